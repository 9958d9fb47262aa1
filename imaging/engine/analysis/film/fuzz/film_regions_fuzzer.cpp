// Drives the film tone kernels over fuzzed inputs: the colour-region search on a small FilmEnd
// image with any samples, a fuzzed colour table and window; labellings and the rectangle
// stages on fuzzed planes; the verification with fuzzed templates and regions; the face marks
// and the positive image with any faces and samples; and a failed allocation anywhere. Nothing
// may read or write outside its buffers or leak, and the region count stays within the table.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "film/colour_regions.h"
#include "film/face_marks.h"
#include "film/mask_morphology.h"
#include "film/region_candidates.h"
#include "film/region_rectangles.h"
#include "film/region_verify.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using namespace qoro;

// Aborts instead of using assert, so the check also works in builds that define NDEBUG, and
// libFuzzer records the abort as a crash with its input.
void Require(bool condition) {
    if (!condition) std::abort();
}

// The bounds are inclusive, so high = 1 gives values 0 and 1. Once the input bytes run out the
// provider returns the lower bound, and the rest of the plane is 0.
std::vector<std::int16_t> FuzzPlane(FuzzedDataProvider& in, std::size_t n, std::int16_t high) {
    std::vector<std::int16_t> plane(n);
    for (auto& v : plane) v = in.ConsumeIntegralInRange<std::int16_t>(0, high);
    return plane;
}

// Runs the search and then the verification on the same frame and region table, so the second
// stage sees regions the first one really produced as well as invented ones.
void FuzzSearch(FuzzedDataProvider& in) {
    const std::int16_t w = in.ConsumeIntegralInRange<std::int16_t>(10, 70);
    const std::int16_t h = in.ConsumeIntegralInRange<std::int16_t>(10, 70);
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(w) * h * 3);
    const bool smooth = in.ConsumeBool();
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Index i - 3 is the same channel of the previous pixel, so the smooth mode yields runs of
        // equal colour that can grow into regions, which independent samples rarely do. The test i
        // >= 3 keeps the first pixel from reading before the buffer.
        pixels[i] = smooth && i >= 3 && in.ConsumeBool()
                        ? pixels[i - 3]
                        : in.ConsumeIntegralInRange<std::uint16_t>(0, 4095);
    }
    std::vector<std::int16_t> table(64 * 64, 0);
    const int cells = in.ConsumeIntegralInRange<int>(0, 300);
    for (int i = 0; i < cells; ++i) {
        // At most 300 of the 4096 cells are drawn and the others stay 0; a cell hit twice keeps
        // the later value.
        table[in.ConsumeIntegralInRange<int>(0, 64 * 64 - 1)] = in.ConsumeIntegral<std::int16_t>();
    }
    FilmFrameImage frame{};
    frame.width = w;
    frame.height = h;
    // The window may be larger than the image (80 against at most 70), and the extents below may
    // be negative or reach past its edge.
    frame.windowWidth = in.ConsumeIntegralInRange<std::int16_t>(3, 80);
    frame.windowHeight = in.ConsumeIntegralInRange<std::int16_t>(3, 80);
    frame.extentX = in.ConsumeIntegralInRange<std::int16_t>(-5, 80);
    frame.extentY = in.ConsumeIntegralInRange<std::int16_t>(-5, 80);
    std::vector<std::uint8_t> map(static_cast<std::size_t>(w) * h);
    std::int16_t regions[100][6] = {};
    std::uint8_t count = 0;
    // Zero is also the value set after the kernel returns, so a drawn 0 runs the search under the
    // same setting as the rest of the harness.
    KernelFailAllocationAfter(in.ConsumeIntegralInRange<int>(0, 40));
    const int rc = ToneFindColourRegions(frame, table.data(), ImageRgb16{pixels.data(), w, h},
                                         ImagePlane8{map.data(), w, h}, regions, &count);
    KernelFailAllocationAfter(0);
    // A search that fails must report no regions, even if it had found some before the failure.
    Require(count <= 100 && (rc == 0 || count == 0));

    // The search received its image as an argument; the verification takes just the frame, so the
    // frame must point at the samples from here on.
    frame.pixels = pixels.data();
    std::vector<std::int16_t> words(kTemplateWordsEnd);
    for (auto& v : words) v = in.ConsumeBool() ? in.ConsumeIntegral<std::int16_t>() : 650;
    const int extra = in.ConsumeIntegralInRange<int>(0, 3);
    // Adds up to three invented regions behind the found ones while the table has room. Their four
    // coordinates run from -3 to 80 and may be reversed or outside the image; the last two columns
    // are left as they are.
    for (int i = 0; i < extra && count < 100; ++i, ++count) {
        for (int k = 0; k < 4; ++k)
            regions[count][k] = in.ConsumeIntegralInRange<std::int16_t>(-3, 80);
    }
    KernelFailAllocationAfter(in.ConsumeIntegralInRange<int>(0, 5));
    ToneVerifyRegions(frame, words, count, regions);
    KernelFailAllocationAfter(0);
}

void FuzzPlanes(FuzzedDataProvider& in) {
    const std::int32_t w = in.ConsumeIntegralInRange<std::int32_t>(1, 40);
    const std::int32_t h = in.ConsumeIntegralInRange<std::int32_t>(1, 40);
    const std::size_t n = static_cast<std::size_t>(w) * h;
    // Both draws end as a plane of 0 and 255 but differ in density: with high = 1 about half the
    // samples are set, with high = 255 about 255 of 256 are.
    std::vector<std::int16_t> plane = FuzzPlane(in, n, in.ConsumeBool() ? 1 : 255);
    for (auto& v : plane) v = v != 0 ? 255 : 0;
    std::vector<std::int16_t> work(n);
    std::int32_t count = 0;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            MaskLabel4(plane.data(), w, h, &count);
            break;
        case 1:
            MaskLabel8(plane.data(), w, h, &count);
            break;
        case 2:
            MaskLabelFramed(plane.data(), w, h, in.ConsumeBool(), &count);
            break;
        default:
            MaskErode4Framed(plane.data(), w, h, work.data());
            break;
    }
    // The homogeneous labelling and the rectangle stages on a fuzzed mask and red plane.
    std::vector<std::int16_t> mask = FuzzPlane(in, n, 1);
    for (auto& v : mask) v = v != 0 ? 255 : 0;
    const std::vector<std::int16_t> red = FuzzPlane(in, n, 1023);
    std::int32_t regionCount = 0;
    // Runs before a failed allocation is set up, so the rectangle stages start from a complete
    // labelling and its own region count.
    if (RegionLabelHomogeneous(red.data(), mask.data(), w, h, &regionCount) != 0) return;
    RegionRectList list{};
    KernelFailAllocationAfter(in.ConsumeIntegralInRange<int>(0, 30));
    int rc = RegionBuildRectangles(mask.data(), w, h, regionCount, &list);
    // 4n bytes hold 2w columns by 2h rows, matching the row step of w * 2 passed below: a 40 x 40
    // mask has n = 1600 and a map of 80 x 80 = 6400 bytes.
    std::vector<std::uint8_t> map(n * 4);
    // The failure setting stays in force across both stages, so the failed allocation can fall in
    // the refinement too, which runs only on a list that was built without error.
    if (rc == 0) rc = RegionRefineRectangles(mask.data(), w, h, &list, map.data(), w * 2, 2);
    KernelFailAllocationAfter(0);
    // Holds after a failed stage as well: the count must stay below kEntries, not merely reach it.
    Require(list.count() >= 0 && list.count() < RegionRectList::kEntries);
}

void FuzzFaceMarks(FuzzedDataProvider& in) {
    const std::int16_t w = in.ConsumeIntegralInRange<std::int16_t>(1, 60);
    const std::int16_t h = in.ConsumeIntegralInRange<std::int16_t>(1, 60);
    std::vector<std::uint8_t> map(static_cast<std::size_t>(w) * h);
    std::vector<std::uint8_t> faceMap(map.size());
    FaceRectList faces{};
    // The count is drawn apart from the entries, which are filled whatever it says, so negative
    // and large counts both occur with arbitrary int32 rectangles.
    faces.count = in.ConsumeIntegralInRange<std::int32_t>(-1, 25);
    for (FaceRect& f : faces.entry) {
        // A braced list is evaluated left to right, so the same input bytes reach the same fields
        // with every compiler.
        f = {in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>(),
             in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>(),
             in.ConsumeIntegral<std::int32_t>()};
    }
    auto result = std::make_unique<FilmToneResult>();
    result->regionCount = in.ConsumeIntegral<std::uint8_t>();
    // The result merely borrows this buffer; faceMap is declared earlier and therefore outlives
    // it.
    result->faceMap = faceMap.data();
    ToneMarkFaceRegions(ImagePlane8{map.data(), w, h},
                        in.ConsumeIntegralInRange<std::int32_t>(0, 100),
                        in.ConsumeIntegralInRange<std::int32_t>(0, 100), faces, result.get());
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(w) * h * 3);
    for (auto& v : pixels) v = in.ConsumeIntegral<std::uint16_t>();
    const std::int32_t reference[3] = {in.ConsumeIntegral<std::int32_t>(), 0,
                                       in.ConsumeIntegral<std::int32_t>()};
    std::vector<std::uint8_t> out(pixels.size());
    // The factor can be any finite double, negative or huge, but not NaN or infinity, since the
    // provider draws between the lowest and the largest finite value.
    ToneDensityImage(ImageRgb16{pixels.data(), w, h}, out.data(), reference,
                     in.ConsumeFloatingPoint<double>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Comparing with the count at entry, not with 0, leaves blocks held from before this input out
    // of the check.
    const long live = KernelLiveAllocations();
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            FuzzSearch(in);
            break;
        case 1:
            FuzzPlanes(in);
            break;
        default:
            FuzzFaceMarks(in);
            break;
    }
    // The helpers have returned by now, so their own buffers are gone and a difference means a
    // kernel kept a block.
    Require(KernelLiveAllocations() == live);
    return 0;
}
