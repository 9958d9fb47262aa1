// What the profile services of both engine builds share: the five named profiles of one
// rendering, and the colour stage evaluated once on a grid of colours.
#pragma once

#include <functional>
#include <memory>

#include "qorotool/qoro_engine.h"
#include "qorotool/qoro_image_type.h"

namespace qoro {

class CQoroConverter;
class CQoroProfile;

// "INPUT_PROFILE", "SETUP_PROFILE", "PRERFERENCE_PROFILE", "STRUCT_PROFILE", "OUTPUT_PROFILE";
// the profiles stay the caller's.
struct QoroNamedProfiles {
    CQoroProfile* input = nullptr;
    CQoroProfile* setup = nullptr;
    CQoroProfile* preference = nullptr;
    CQoroProfile* structure = nullptr;
    CQoroProfile* output = nullptr;

    // False for any other name (null included), which changes nothing.
    bool Set(const char* name, CQoroProfile* profile);
    // Null for any other name.
    CQoroProfile* Get(const char* name) const;

  private:
    CQoroProfile* const* Slot(const char* name) const;
};

// The 33 x 33 x 33 grid of colours (axis positions 0, 7, 15, ..., 247, 255) as an image one
// pixel wide and 35,937 rows high, run once through the stage that `stage` adds to a converter
// of its own, and the 3D lookup-table engine (type in and out) of the results widened to 16 bits.
std::unique_ptr<CQoroEngine> MakeGridLutEngine(
    QoroImageType type, const std::function<void(CQoroConverter& converter)>& stage);

}  // namespace qoro
