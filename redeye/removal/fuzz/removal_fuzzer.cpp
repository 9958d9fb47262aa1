// The red-eye object and the end of the detection over fuzzed small pictures with the tests'
// small cascade: the automatic and the touch-point removal, undo and rebuild; then eye masks of
// fuzzed faces on the picture's own pyramid and the eye-corner suppression over them. Every call
// must end in a result, leave nothing allocated and stay inside its buffers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "detection/iFcomEyeMask.h"
#include "detection/tests/detection_test_support.h"
#include "irisweep/red_eye_removal.h"
#include "support/detect_memory.h"

namespace {

using namespace irisweep;

// Draws a picture with sides of 24 to 160 pixels on a skin or grey ground, with none to six discs
// of fuzzed place, size and colour. A disc's centre may lie on the border, so part of it can fall
// outside.
testing::Picture FuzzedPicture(FuzzedDataProvider& in) {
    const auto w = in.ConsumeIntegralInRange<std::int32_t>(24, 160);
    const auto h = in.ConsumeIntegralInRange<std::int32_t>(24, 160);
    testing::Picture picture(w, h, in.ConsumeBool() ? testing::kSkin : testing::kGrey);
    for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n)
        picture.Disc(in.ConsumeFloatingPointInRange<float>(0, float(w)),
                     in.ConsumeFloatingPointInRange<float>(0, float(h)),
                     in.ConsumeFloatingPointInRange<float>(1, 10),
                     {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                      in.ConsumeIntegral<std::uint8_t>()});
    return picture;
}

// A position up to 8 pixels outside the picture on either end: for a side of 100 it runs from -8
// to 108, so boxes and eyes that cross the border occur too.
float Coordinate(FuzzedDataProvider& in, std::int32_t side) {
    return in.ConsumeFloatingPointInRange<float>(-8, float(side) + 8);
}

// Fills one face record directly, without the face search. The box is square, because the bottom
// is derived from the width, and it may reach far past the right and lower borders.
SFCOMFaceEye FuzzedFace(FuzzedDataProvider& in, std::int32_t w, std::int32_t h) {
    SFCOMFaceEye f{};
    f.left = Coordinate(in, w);
    f.right = f.left + in.ConsumeFloatingPointInRange<float>(0, float(w));
    f.top = Coordinate(in, h);
    f.bottom = f.top + (f.right - f.left);
    f.scale = in.ConsumeFloatingPointInRange<float>(0.05f, 4);
    f.score = in.ConsumeFloatingPointInRange<float>(-10, 2000);
    f.angle = in.ConsumeIntegralInRange<std::int32_t>(0, 359);
    for (int e = 0; e < 2; ++e) {
        // A skipped eye keeps the zeros of f{}, so faces with no eye, one eye and two eyes all
        // reach the mask stage.
        if (in.ConsumeBool()) continue;
        f.eyeScore[e] = in.ConsumeFloatingPointInRange<float>(-1, 4);
        f.eyeScale[e] = in.ConsumeFloatingPointInRange<float>(0.07f, 4);
        f.eyePos[e] = {Coordinate(in, w), Coordinate(in, h)};
        f.expectedEyePos[e] = {Coordinate(in, w), Coordinate(in, h)};
        f.eyeStage1Score[e] = in.ConsumeFloatingPointInRange<float>(-5, 10);
        f.eyeStage2Score[e] = in.ConsumeFloatingPointInRange<float>(-5, 10);
        f.patchFlag[e] = in.ConsumeIntegralInRange(0, 1);
    }
    f.detected = in.ConsumeIntegralInRange(0, 1);
    const std::int32_t profiles[] = {0, 90, -90};
    f.profile = profiles[in.ConsumeIntegralInRange(0, 2)];
    return f;
}

// Runs the public calls on one object, so that the undo and the rebuild work on the corrections
// the two removals before them left. The return codes are ignored: a refusal is as good a result
// as a correction here.
void RunObject(FuzzedDataProvider& in, testing::Picture& picture) {
    std::unique_ptr<CRedEyeRemoval> object(CRedEyeRemoval::CreateInstance(false, nullptr));
    // Exactly as many bytes as the picture, so that a memory sanitizer reports a write past the
    // image.
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info{picture.pixels.data(), picture.width, picture.height, 0x120};
    object->RemovalRedEye(&info, out.data());
    // Stops two short of the side so that the size ranges below stay valid: at width 24 the
    // largest x is 22, which leaves 2 to 2 for the rectangle's width.
    const auto x = in.ConsumeIntegralInRange<std::int32_t>(0, picture.width - 2);
    const auto y = in.ConsumeIntegralInRange<std::int32_t>(0, picture.height - 2);
    object->RemovalRedEyeManual(&info, x, y,
                                in.ConsumeIntegralInRange<std::int32_t>(2, picture.width - x),
                                in.ConsumeIntegralInRange<std::int32_t>(2, picture.height - y),
                                in.ConsumeIntegralInRange(1, 2), out.data());
    // -1 takes the refusal of negative counts, 0 rebuilds without deleting, and a count above the
    // list's length ends at the empty list.
    object->CancelRedEyeRemoval(&info, in.ConsumeIntegralInRange(-1, 3), out.data());
    std::int32_t last = 0, nodes = 0;
    // The list head still belongs to the object. A null head is allowed and gives the plain
    // picture.
    object->MakeRemovalImage(&info, object->GetRedEyeCorrectInfoData(&last, &nodes), out.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the whole process; it exists before the live count is
    // read, so it does not show up as a leak.
    static testing::TestCascade* cascade = new testing::TestCascade();
    (void)cascade;
    FuzzedDataProvider in(data, size);
    testing::Picture picture = FuzzedPicture(in);
    // The count that must be reached again at the end: what the object, the pyramid and the masks
    // allocate after this point has to be released by then.
    const long live = DetectLiveAllocations();
    RunObject(in, picture);

    std::vector<SFCOMFaceEye> faces;
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n)
        faces.push_back(FuzzedFace(in, picture.width, picture.height));
    FcomImageSet set = testing::PyramidOf(picture, 1);
    const FcomImage planar = picture.Planar();
    // Borrows the vector's storage, so the list itself is not released and faces must outlive the
    // mask call.
    SFCOMFaceEyeList list{std::int32_t(faces.size()), faces.data()};
    SFCOMEyeMaskList masks{};
    if (iFace_FCOM_CreateMaskImage(nullptr, &planar, &set, &list, &masks) == kFcomSuccess) {
        const FcomImage interleaved = picture.Interleaved();
        const std::int32_t rejected = SuppressCornerOfEye(&interleaved, &masks);
        if (rejected != 0 && rejected != 1) std::abort();
    } else if (masks.count != 0) {
        // A failed mask creation must leave the list empty.
        std::abort();
    }
    // Released on the failure path as well, which works from the zeroed list above.
    iFace_FCOM_ReleaseEyeMaskList(nullptr, &masks);
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
    if (DetectLiveAllocations() != live) std::abort();
    return 0;
}
