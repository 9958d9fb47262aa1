// Pieces of the shared library that belong to neither object library: the face library's patch
// cut resizes through the detection component's plane resizer, which the face library cannot
// name itself (the detection objects link the face objects, not the other way round).
#include "detect/detect_memory.h"
#include "detection/iFcomMultiReso.h"
#include "face/face_patch.h"

namespace irisweep {
namespace {

const PlaneResizer kDetectionPlaneResizer{ResizeUcharPlane, DetectFree};

struct InstallPlaneResizer {
    InstallPlaneResizer() { SetFacePatchResizer(&kDetectionPlaneResizer); }
} g_installPlaneResizer;

}  // namespace
}  // namespace irisweep
