#include "train/road_scans.h"

#include <algorithm>
#include <utility>

#include "face/detector_a.h"
#include "face/frontal_scan.h"
#include "face/local_contrast.h"
#include "kernel/loops/halve_plane.h"

namespace irisweep::train {

std::vector<t_FaceInfo> SetBCropFaces(const std::vector<std::uint8_t>& crop) {
    std::vector<t_FaceInfo> faces(20);
    std::int32_t count = 20;
    if (DetectFrontalFaces(crop.data(), kRoadCrop, kRoadCrop, 2, 2, -1, 0, 1, 1, 1, 0, faces.data(),
                           &count) != 0)
        return {};
    faces.resize(std::clamp(count, 0, 20));
    return faces;
}

std::vector<FaceListItem> SetACropFaces(const std::vector<std::uint8_t>& crop,
                                        std::int32_t tiltMode) {
    constexpr std::int32_t kCrop = kRoadCrop;
    FaceDetectorModel model;
    InitFaceDetectorModel(&model);
    SetDirectionMask(&model, 1, -1, tiltMode);
    const std::int32_t half = kCrop / 2, quarter = kCrop / 4;
    std::vector<std::uint8_t> p0(crop), p1(half * half), p2(quarter * quarter);
    HalvePlane(p0.data(), kCrop, kCrop, p1.data());
    HalvePlane(p1.data(), half, half, p2.data());
    std::vector<std::int32_t> work(3 * kCrop * kCrop);
    for (auto [plane, side] :
         {std::pair{p0.data(), kCrop}, {p1.data(), half}, {p2.data(), quarter}})
        NormaliseLocalContrast(plane, side, side, plane, 9, work.data(),
                               work.data() + kCrop * kCrop, work.data() + 2 * kCrop * kCrop);
    const PlaneRecord pyramid[3] = {{p0.data(), kCrop, kCrop, 1024},
                                    {p1.data(), half, half, 512},
                                    {p2.data(), quarter, quarter, 256}};
    auto candidate = [&](std::int32_t x, std::int32_t y, std::int16_t direction) {
        return FaceCandidate{std::int16_t(x),
                             std::int16_t(y),
                             0,
                             0,
                             direction,
                             std::int16_t(y * kCrop + x),
                             std::int16_t((y / 2) * half + x / 2),
                             std::int16_t((y / 4) * quarter + x / 4)};
    };
    std::vector<FaceCandidate> a(kCrop * kCrop), b(kCrop * kCrop);
    CandidateSet seeds{a.data(), 0, kCrop * kCrop}, wide{b.data(), 0, kCrop * kCrop};
    for (std::int32_t y = 14; y < 26; y += 4)
        for (std::int32_t x = 2; x < 26; x += 4) seeds.items[seeds.count++] = candidate(x, y, -1);
    for (const auto stage : {kStageDirectionChoice, kStageSecondSegment})
        ApplyFaceHistNew2(&model, pyramid, 0, 1, &seeds, &wide, stage);
    std::vector<std::int16_t> mark(kCrop * kCrop, -1);
    for (std::int32_t i = 0; i < seeds.count; ++i)
        for (std::int32_t dy = -2; dy <= 2; ++dy)
            for (std::int32_t dx = -2; dx <= 2; ++dx)
                mark[(seeds.items[i].y + dy) * kCrop + seeds.items[i].x + dx] =
                    seeds.items[i].direction;
    wide.count = 0;
    for (std::int32_t y = 0; y < 26; ++y)
        for (std::int32_t x = 0; x < 26; ++x)
            if (mark[y * kCrop + x] >= 0)
                wide.items[wide.count++] = candidate(x, y, mark[y * kCrop + x]);
    for (const auto stage :
         {kStageDirectionChoice, kStageSecondSegment, kStageFullRescoring, kStageVerification})
        ApplyFaceHistNew2(&model, pyramid, 0, 1, &wide, &seeds, stage);
    std::vector<FaceListItem> items(200);
    CandidateList list{items.data(), std::int32_t(sizeof(FaceListItem)), 200, 0};
    candidates_clear(&list);
    std::int16_t hint = -1;
    AppendFaceList2(&model, &wide, 1024, &hint, &list);
    items.resize(list.count);
    return items;
}

double SetAFaceScore(const FaceListItem& item) {
    const double sum = 5.0 * item.score + 2.0 * item.verifyScore;
    return item.tilt == 0 ? sum / 30 : sum / 27;
}

}  // namespace irisweep::train
