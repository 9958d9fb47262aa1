// The multi-resolution image and the red-eye candidate detection over fuzzed small pictures
// (32 to 300 pixels a side, fuzzed content with red discs, interleaved or planar, sometimes a
// data order the entry refuses) with the tests' small cascade: every call must end in a result,
// leave nothing allocated, and never read or write outside its buffers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomMultiReso.h"
#include "detection/tests/detection_test_support.h"
#include "support/detect_memory.h"

namespace {

using namespace irisweep;

testing::Picture FuzzedPicture(FuzzedDataProvider& in) {
    const auto w = in.ConsumeIntegralInRange<std::int32_t>(32, 300);
    const auto h = in.ConsumeIntegralInRange<std::int32_t>(32, 300);
    testing::Picture picture(w, h, in.ConsumeBool() ? testing::kSkin : testing::kGrey);
    // A few blocks of fuzzed colour, then a few red discs.
    for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) {
        const auto x = in.ConsumeIntegralInRange<std::int32_t>(0, w - 1);
        const auto y = in.ConsumeIntegralInRange<std::int32_t>(0, h - 1);
        const auto side = in.ConsumeIntegralInRange<std::int32_t>(1, 64);
        const testing::Rgb colour{in.ConsumeIntegral<std::uint8_t>(),
                                  in.ConsumeIntegral<std::uint8_t>(),
                                  in.ConsumeIntegral<std::uint8_t>()};
        picture.Fill(x, y, std::min(x + side, w), std::min(y + side, h), colour);
    }
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n)
        picture.Disc(in.ConsumeFloatingPointInRange<float>(0, float(w)),
                     in.ConsumeFloatingPointInRange<float>(0, float(h)),
                     in.ConsumeFloatingPointInRange<float>(1, 14), testing::kPupilRed);
    return picture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TestCascade* cascade = new testing::TestCascade();
    (void)cascade;
    FuzzedDataProvider in(data, size);
    testing::Picture picture = FuzzedPicture(in);
    FcomImage source = in.ConsumeBool() ? picture.Planar() : picture.Interleaved();
    source.dataOrder = in.ConsumeIntegralInRange<std::int32_t>(1, 4);
    if (source.dataOrder >= 3) source.stride = source.width;
    const long live = DetectLiveAllocations();

    // The pyramid as the run driver asks for it (level 0 of at most 3000 x 900).
    FcomImageSet rgb{}, y{};
    if (iFace_FCOM_CreateMultiResoImage(nullptr, &source, nullptr, &rgb, &y) == kFcomSuccess &&
        (rgb.count < 5 || y.count != rgb.count))
        std::abort();
    iFace_FCOM_ReleaseImageSet(nullptr, &rgb);
    iFace_FCOM_ReleaseImageSet(nullptr, &y);

    // The detection on the picture's own pyramid, without the scaling to level 0.
    FcomImageSet set = testing::PyramidOf(picture, in.ConsumeIntegralInRange<std::int32_t>(1, 6));
    SFCOMEyeList list{};
    if (iFace_FCOM_DetectRedEye(nullptr, &set, nullptr, &list) == kFcomSuccess)
        for (std::int32_t i = 1; i < list.count; ++i)
            if (list.items[i - 1].score < list.items[i].score) std::abort();
    iFace_FCOM_ReleaseEyeList(nullptr, &list);
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
    if (DetectLiveAllocations() != live) std::abort();
    return 0;
}
