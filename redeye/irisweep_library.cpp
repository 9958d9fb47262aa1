// Pieces of the shared library that belong to neither object library: the face library's patch
// cut resizes through the detection component's plane resizer, which the face library cannot
// name itself (the detection objects link the face objects, not the other way round).
#include "detection/iFcomMultiReso.h"
#include "face/face_patch.h"

namespace irisweep {
namespace {

struct InstallPlaneResizer {
    InstallPlaneResizer() { SetFacePatchResizer(&DetectionPlaneResizer()); }
} g_installPlaneResizer;

}  // namespace
}  // namespace irisweep
