// The refinement of the face-eye list (duplicates, assignments, partners, merges of one face's
// assignments and of side faces, the rebuild), then both merges of re-detected eye candidates into
// the refined faces, over fuzzed faces and red-eye candidates: counts
// from 0 to 64, positions anywhere, zero, negative and NaN scales and scores, every profile.
// Every call must end in a result, leave nothing allocated, keep the list within its candidates
// and never read or write outside its buffers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMaskImage.h"
#include "fuzzed_value.h"
#include "support/detect_memory.h"

namespace {

using namespace irisweep;
using fuzzing::FuzzedValue;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    SFCOMFaceEyeList faces{};
    if (iFace_FCOM_InitFaceEyeList(&faces) != kFcomSuccess) return 0;
    const long live = DetectLiveAllocations();
    faces.count = in.ConsumeIntegralInRange(0, 64);
    // Faces clustered in a small area so that pairs overlap.
    for (std::int32_t i = 0; i < faces.count; ++i) {
        SFCOMFaceEye& f = faces.items[i];
        f = {};
        const float cx = in.ConsumeFloatingPointInRange<float>(0, 400);
        const float cy = in.ConsumeFloatingPointInRange<float>(0, 400);
        f.scale = FuzzedValue(in, 0.05f, 2.0f);
        const float half = 16 / (f.scale == 0 ? 1 : f.scale);
        f.left = cx - half;
        f.right = cx + half;
        f.top = cy - half;
        f.bottom = cy + half;
        f.score = FuzzedValue(in, 0, 800);
        f.angle = in.ConsumeIntegralInRange(-360, 360);
        static const std::int32_t kProfiles[] = {0, -90, 90, 45};
        f.profile = kProfiles[in.ConsumeIntegralInRange(0, 3)];
        for (auto& e : f.expectedEyePos)
            e = {cx + in.ConsumeFloatingPointInRange<float>(-40, 40),
                 cy + in.ConsumeFloatingPointInRange<float>(-40, 40)};
        if (f.profile != 0) f.expectedEyePos[1] = f.expectedEyePos[0];
    }
    std::vector<SFCOMRedEyeCandidate> eyes(in.ConsumeIntegralInRange<std::size_t>(0, 64));
    for (SFCOMRedEyeCandidate& c : eyes) {
        c.x = in.ConsumeFloatingPointInRange<float>(-10, 420);
        c.y = in.ConsumeFloatingPointInRange<float>(-10, 420);
        c.scale = FuzzedValue(in, 0.1f, 4.0f);
        c.score = FuzzedValue(in, 0, 6);
        c.skinShare = in.ConsumeIntegral<std::uint8_t>();
        c.stage1Score = FuzzedValue(in, -5, 10);
        c.stage2Score = FuzzedValue(in, -5, 10);
    }
    if (in.ConsumeBool()) DetectFailAllocationAfter(in.ConsumeIntegralInRange(1, 3));
    const SFCOMEyeList list{std::int32_t(eyes.size()), eyes.data()};
    const FCOMError result = refineFaceEyeList(&faces, &list);
    DetectFailAllocationAfter(0);
    if (result == kFcomSuccess && faces.count > std::int32_t(eyes.size())) std::abort();
    if (DetectLiveAllocations() != live) std::abort();
    // The refined faces as a face candidate list, given the candidates as recoloured eyes.
    if (result == kFcomSuccess) {
        mask::FaceCandidate* first = nullptr;
        if (convertFaceEyeListToFaceCandidates(&faces, &first) == kFcomSuccess) {
            std::vector<SFCOMCandidateNode> nodes(eyes.size() + 1);
            for (std::size_t i = 0; i < eyes.size(); ++i) {
                nodes[i].x = eyes[i].x;
                nodes[i].y = eyes[i].y;
                nodes[i].scale = eyes[i].scale;
                nodes[i].score = eyes[i].score;
                nodes[i].stage1Score = eyes[i].stage1Score;
                nodes[i].stage2Score = eyes[i].stage2Score;
            }
            for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
                nodes[i].next = &nodes[i + 1];
                nodes[i + 1].prev = &nodes[i];
            }
            mergeEyeCandidates(first, nodes.data());
            mergeRecolouredEyeCandidates(first, nodes.data());
            FreeFaceCandidates(first);
        }
    }
    FcomInstance instance{};
    iFace_FCOM_ReleaseFaceEyeList(&instance, &faces);
    return 0;
}
