// Drives a whole correction run with fuzzed photographs (small sizes, every supported and some
// unsupported layouts, any pixels), fuzzed detections (kinds, boxes, eye points, size factors,
// scores, flags and detection masks) and a failed allocation anywhere, then applies the records,
// also after fuzzed changes to their windows: every call must end in a result code, never in a
// read or write outside its buffers, an undefined operation, a hang or a leak.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "correct/eye_memory.h"
#include "correct/redeye_correct.h"
#include "correct/work_image.h"

namespace {

using namespace irisweep;

// info points into bytes and, for planar 1, at the planes array of the same object. A copied Image
// would therefore still refer to the one it was copied from.
struct Image {
    std::vector<std::uint8_t> bytes;
    std::uint8_t* planes[3] = {};
    CorrectImageInfo info{};

    Image(FuzzedDataProvider& in, std::int32_t w, std::int32_t h, std::int32_t planar,
          std::int32_t order, bool fill)
        : bytes(3 * static_cast<std::size_t>(w) * h) {
        if (fill) {
            // ConsumeBytes returns fewer bytes than asked for when the input runs short. The seed
            // is then repeated over the buffer, and an empty seed gives a fixed pattern instead of
            // one flat colour.
            const std::vector<std::uint8_t> seed = in.ConsumeBytes<std::uint8_t>(bytes.size());
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = seed.empty() ? std::uint8_t(i * 37) : seed[i % seed.size()];
        }
        for (int c = 0; c < 3; ++c) planes[c] = bytes.data() + c * static_cast<std::size_t>(w) * h;
        info = {planar == 1 ? static_cast<void*>(planes) : bytes.data(), w, h, w, planar, order};
    }
};

DetectionEye FuzzedEye(FuzzedDataProvider& in, std::int32_t w, std::int32_t h,
                       std::vector<std::vector<std::uint8_t>>& masks) {
    DetectionEye e{};
    e.x = in.ConsumeIntegralInRange<std::int32_t>(-4, w + 4);
    e.y = in.ConsumeIntegralInRange<std::int32_t>(-4, h + 4);
    e.width = in.ConsumeIntegralInRange<std::int32_t>(0, w);
    e.height = in.ConsumeIntegralInRange<std::int32_t>(0, h);
    e.pointX = in.ConsumeIntegralInRange<std::int32_t>(-2, w + 2);
    e.pointY = in.ConsumeIntegralInRange<std::int32_t>(-2, h + 2);
    e.score = in.ConsumeFloatingPointInRange<float>(0.0f, 2.0f);
    e.weak = in.ConsumeBool();
    if (in.ConsumeBool() && e.width > 0 && e.height > 0) {
        // The whole mask holds one weight. The record only borrows the bytes, so masks must
        // outlive the records; an empty box keeps a null mask.
        masks.emplace_back(static_cast<std::size_t>(e.width) * e.height,
                           in.ConsumeIntegral<std::uint8_t>());
        e.mask = masks.back().data();
    }
    return e;
}

// Runs over all records, including those a failed plan left half filled, because the leak check
// counts what they still hold.
void FreeRecords(std::vector<EyeEditRecord>& edits) {
    for (EyeEditRecord& e : edits) {
        FreeEyePlane(&e.mask);
        FreeEyePlane(&e.sourceMask);
        FreeEyePlane(&e.brightPlane);
        FreeEyePlane(&e.redPlane);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::int32_t w = in.ConsumeIntegralInRange<std::int32_t>(1, 64);
    const std::int32_t h = in.ConsumeIntegralInRange<std::int32_t>(1, 48);
    const std::int32_t planar = in.ConsumeIntegralInRange<std::int32_t>(0, 2);
    const std::int32_t order = in.ConsumeIntegralInRange<std::int32_t>(0, 2);
    const int failAt = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 200) : 0;
    const int faces = in.ConsumeIntegralInRange<int>(0, 3);

    std::vector<std::vector<std::uint8_t>> masks;
    masks.reserve(2 * faces);
    // Without faces there is still one element, so the array passed on is not empty, while the
    // list count stays 0.
    std::vector<DetectionRecord> records(faces ? faces : 1);
    for (int i = 0; i < faces; ++i) {
        DetectionRecord& d = records[i];
        d.eye[0] = FuzzedEye(in, w, h, masks);
        d.eye[1] = FuzzedEye(in, w, h, masks);
        d.kind = in.ConsumeIntegralInRange<std::int32_t>(0, 4);
        d.faceScore = in.ConsumeFloatingPointInRange<float>(0.0f, 2.0f);
        // Zero, a near-zero and a negative factor stand beside ordinary ones to reach the edge
        // cases of the size arithmetic.
        d.sizeFactor = in.PickValueInArray({0.0f, 0.05f, 0.2f, 1.0f, 1e-30f, -0.1f});
        d.pairFlag = in.ConsumeBool();
    }
    const bool mutate = in.ConsumeBool();
    const std::int32_t shiftX = in.ConsumeIntegralInRange<std::int32_t>(-70, 70);
    const std::int32_t shiftY = in.ConsumeIntegralInRange<std::int32_t>(-50, 50);
    // The pixels are drawn after the other parameters, since they may use up the rest of the
    // input.
    Image src(in, w, h, planar, order, true);
    Image scene(in, std::max(1, w / 4), std::max(1, h / 4), planar == 1, order == 1, true);
    DetectionList list{faces, records.data()};
    std::vector<EyeEditRecord> edits(2 * records.size());

    // Taken before the run, so that only allocations made by the run and not released show up as a
    // difference.
    const long live = EyeLiveAllocations();
    EyeFailAllocationAfter(failAt);
    const std::int32_t planned =
        RedeyeAutoCorrect(&src.info, &scene.info, edits.data(), &list, nullptr, nullptr);
    (void)planned;
    // The planner's result is ignored on purpose here: the applier also has to cope with records
    // left by a failed plan.
    if (planar <= 1 && order <= 1) {
        Image out(in, w, h, planar, order, false);
        // out.info points into out.bytes, so this relies on the assignment reusing the buffer,
        // which the equal sizes allow.
        out.bytes = src.bytes;
        if (mutate)
            for (EyeEditRecord& e : edits) {
                // Only the origin moves; size and masks stay. A shift of up to 70 columns can push
                // a window wholly outside an image at most 64 wide.
                e.rect[0] += shiftX;
                e.rect[1] += shiftY;
            }
        EditRedEyeImage(&src.info, edits.data(), static_cast<std::int32_t>(edits.size()), &out.info,
                        nullptr, nullptr);
    }
    // The failure setting stays in force through the applier and is reset before the cleanup.
    EyeFailAllocationAfter(0);
    FreeRecords(edits);
    if (EyeLiveAllocations() != live) std::abort();
    return 0;
}
