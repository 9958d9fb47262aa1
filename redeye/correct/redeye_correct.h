// The correction core's entry points. The red-eye interface plans the corrections of a run
// with RedeyeAutoCorrect (no pixel changes) and applies them to its output pixels with
// EditRedEyeImage, again whenever it rebuilds an image from the records it kept; it frees the
// records' planes with FreeEditBuffer. Neither call keeps state: the same records on the same
// source give the same pixels every time.
#pragma once

#include <cstdint>

#include "correct/correct_error.h"
#include "correct/eye_records.h"
#include "irisweep/redeye_records.h"

namespace irisweep {

// The largest side of a photograph: window corners travel packed into 16 bits.
constexpr std::int32_t kMaxPhotoSide = 65535;

// Plans every detection into edits (zero-filled, two records per detection: left eye, right
// eye). kCorrectBadArgument (260) for a missing or empty argument (nothing logged); 0 with every
// record empty when there is no detection or the source's layout is not supported (planar and
// colour-order flags other than 0 and 1); else 0 or the first planner failure, with the records
// filled so far.
std::int32_t RedeyeAutoCorrect(const CorrectImageInfo* src, const CorrectImageInfo* scene,
                               EyeEditRecord* edits, const DetectionList* detections,
                               RedEyeLogCallback log, void* context);
// One eye of a side face (kind 1: the left box, kind 2: the right box); kCorrectBadArgument
// (260) without a detection or record.
std::int32_t AutoCorrectOneEye(const CorrectImageInfo* src, const DetectionRecord* detection,
                               EyeEditRecord* edit, const SceneCharInfo* sceneInfo,
                               std::int32_t margin, RedEyeLogCallback log, void* context);
// Both eyes of a face; edit points to the pair. kCorrectBadArgument (260) without a
// detection or records.
std::int32_t AutoCorrectBothEye(const CorrectImageInfo* src, const DetectionRecord* detection,
                                EyeEditRecord* edit, const SceneCharInfo* sceneInfo,
                                std::int32_t margin, RedEyeLogCallback log, void* context);
// The scene's exposure: per channel the tone-curve value of the first level that more than 3 %
// of the pixels reach or stay below, and the integer mean tone-curve value (128 when empty).
// Returns 0.
std::int32_t GetSceneChar(const CorrectImageInfo* scene, SceneCharInfo* out);

// Applies the records in array order to out (which holds a copy of src, with the same size and
// flags). 0; kApplyBadRecord (0x404) for a bad argument or a malformed record (records before it
// stay applied); a failing step's code | kMarkApply (0x400).
std::int32_t EditRedEyeImage(const CorrectImageInfo* src, const EyeEditRecord* records,
                             std::int32_t count, const CorrectImageInfo* out, RedEyeLogCallback log,
                             void* context);
// Blends every pixel of a tone-mapped window towards the record's colour transform with the
// mask as weight (at most 0.9); a mask of 255 everywhere leaves the window as it is. Returns 0.
std::int32_t DoRedEyeCorrect(EyeImage* window, const EyeEditRecord* record);
// Logged steps that leave the window and the record as they are. Return 0.
std::int32_t GetCatchLight(EyeImage* window, const EyeEditRecord* record);
std::int32_t SetCatchLight(EyeImage* window, const EyeEditRecord* record);
// Writes the interleaved R, G, B window into out at origin (row in the low 16 bits, column in
// the high 16), in out's layout; the window's bytes are rearranged on the way. 0, or
// kCorrectNoPlaneMemory (35) when a planar output's split cannot have its copy (then nothing is
// written).
std::int32_t PasteEyeImage(EyeImage* window, std::uint32_t origin, const CorrectImageInfo* out);

}  // namespace irisweep
