/*
 * Draws a 32 x 32 face pattern on a gray plane and builds two models from what the features read
 * there. HistFeatureBin and WaveletFeatureClasses report the bin or class pair found on the
 * pattern, and the table entries at those places get a gain while the rest get a penalty. The
 * pattern must be on the plane before MakePatternHistModel reads it, whereas
 * MakePatternWaveletModel redraws it on copies, once for each quarter turn. The PatternModels
 * constructor runs the whole chain and installs the result.
 */
#include "face_test_models.h"

#include "face/face_verify.h"
#include "face/hist_cascade.h"
#include "face/wavelet_cascade.h"

namespace qoro::face_test {

namespace {

// Low byte first. The masks keep the two's complement bits of a negative value: -100 is 0xFF9C and
// goes out as 0x9C, 0xFF.
void PutInt16(std::vector<std::uint8_t>& out, std::int16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

const HistDescriptor kPatternFeatures[] = {
    {0, 0, 8, 8}, {0, 1, 12, 4}, {0, 2, 2, 16}, {1, 0, 4, 4},   {1, 1, 6, 2},   {1, 2, 1, 8},
    {2, 0, 2, 2}, {2, 1, 3, 0},  {2, 2, 0, 4},  {3, 1, 5, 3},   {4, 2, 10, 12}, {5, 0, 3, 3},
    {5, 1, 4, 1}, {6, 0, 6, 6},  {6, 3, 8, 8},  {0, 0, 11, 20}, {0, 2, 20, 14}, {4, 1, 23, 9},
};

const WaveletPairFeature kPatternPairs[] = {
    {{3, 0, 12, 8}, {3, 1, 12, 8}},   {{3, 1, 5, 16}, {3, 0, 9, 20}},
    {{3, 0, 22, 12}, {3, 1, 21, 16}}, {{2, 1, 2, 5}, {2, 0, 6, 4}},
    {{2, 0, 11, 8}, {2, 1, 7, 10}},   {{1, 1, 1, 3}, {1, 0, 3, 3}},
    {{2, 1, 5, 3}, {1, 1, 5, 4}},     {{3, 1, 26, 6}, {3, 0, 14, 26}},
};

}  // namespace

// The three arrays follow one another whole, with no count in front: 4 bytes a descriptor, 10 a
// threshold row, 100 a table. A model of n features takes 114 x n bytes.
std::vector<std::uint8_t> StoreHistModel(const FaceHistModel& model) {
    std::vector<std::uint8_t> out;
    for (const HistDescriptor& d : model.descriptors)
        out.insert(out.end(), {d.type, d.variant, d.v, d.u});
    for (const auto& t : model.thresholds)
        for (std::int8_t b : t) out.push_back(static_cast<std::uint8_t>(b));
    for (const auto& t : model.tables)
        for (std::int8_t b : t) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

std::vector<std::uint8_t> StoreWaveletModel(const WaveletPairModel& model) {
    std::vector<std::uint8_t> out;
    for (const WaveletPairFeature& f : model.records)
        for (const WaveletPoint& p : {f.a, f.b})
            for (std::int16_t v : {p.level, p.channel, p.row, p.column}) PutInt16(out, v);
    for (const auto& t : model.thresholds)
        for (std::int16_t v : t) PutInt16(out, v);
    for (const auto& t : model.tables)
        for (std::int16_t v : t) PutInt16(out, v);
    return out;
}

// The eye and mouth spans mirror about the middle (columns 6..12 and 19..25 swap under 31 - u), so
// a left-right flip changes nothing, while the hair rows tell top from bottom.
std::uint8_t PatternValue(int u, int v) {
    if (v < 6) return 60;                                                                // hair
    if (v >= 10 && v <= 14 && ((u >= 6 && u <= 12) || (u >= 19 && u <= 25))) return 40;  // eyes
    if (v >= 22 && v <= 25 && u >= 10 && u <= 21) return 70;                             // mouth
    return 190;
}

// The whole window must lie inside the plane, since at() does not check its range. Each turn maps
// the window onto itself one to one, so a new drawing fully replaces an older one at the same
// place. Turn 1 sends the top row, v = 0, to column 31.
void DrawPattern(Plane& plane, int x, int y, int quarterTurn) {
    for (int v = 0; v < 32; ++v) {
        for (int u = 0; u < 32; ++u) {
            int c = u, r = v;  // where pattern point (u, v) lands in the window
            switch (quarterTurn) {
                case 1:
                    c = 31 - v, r = u;
                    break;
                case 2:
                    c = 31 - u, r = 31 - v;
                    break;
                case 3:
                    c = v, r = 31 - u;
                    break;
                default:
                    break;
            }
            plane.at(x + c, y + r) = PatternValue(u, v);
        }
    }
}

FaceHistModel MakePatternHistModel(const Plane& plane, int x, int y) {
    UcharPyramid* pyramid =
        CreateUcharPyramid(plane.pixels.data(), plane.width, plane.height, 1, 6);
    FaceHistModel model;
    int i = 0;
    for (const HistDescriptor& d : kPatternFeatures) {
        const int bin = HistFeatureBin(*pyramid, 0, x, y, d, HistOrientation::O0);
        model.descriptors.push_back(d);
        std::array<std::int8_t, 10> t{};
        // Feature 0 gets the threshold 5: from a score of 0, a hit gives 10 and passes, a miss
        // gives -50 and fails.
        t.fill(static_cast<std::int8_t>(10 * (i + 1) - 5));
        model.thresholds.push_back(t);
        std::array<std::int8_t, 100> table{};
        table.fill(-50);
        table[bin] = 10;
        model.tables.push_back(table);
        ++i;
    }
    FreeUcharPyramid(pyramid);
    return model;
}

WaveletPairModel MakePatternWaveletModel(const Plane& plane, int x, int y) {
    // The codes of a turned patch are not the turned codes of the upright one, so each feature
    // accepts what it reads on the pattern at each of the four turns.
    WaveletPairModel model;
    for (std::size_t i = 0; i < std::size(kPatternPairs); ++i) {
        model.records.push_back(kPatternPairs[i]);
        // Half a gain below a full run of hits: after the second feature that run stands at 100
        // against a threshold of 75, while a miss there leaves 50 - 100 = -50.
        const auto t = static_cast<std::int16_t>(50 * (i + 1) - 25);
        model.thresholds.push_back({t, t});
        std::array<std::int16_t, 256> table{};
        table.fill(-100);
        model.tables.push_back(table);
    }
    for (int turn = 0; turn < 4; ++turn) {
        Plane turned = plane;
        DrawPattern(turned, x, y, turn);
        std::vector<std::uint8_t> patch(44 * 44);
        std::int32_t pw = 44, ph = 44;
        // A margin of 6 on each side (6 + 32 + 6 = 44) puts the window at (6, 6) of the patch,
        // where the features are read below. This needs x and y of at least 6, because a negative
        // corner is moved to the plane's edge.
        CopyPatchClamped(turned.pixels.data(), turned.width, turned.height, patch.data(), x - 6,
                         y - 6, &pw, &ph);
        UcharPyramid* codes = WaveletImage(patch.data(), pw, ph, 3);
        for (std::size_t i = 0; i < std::size(kPatternPairs); ++i) {
            const WaveletClasses c = WaveletFeatureClasses(*codes, 0, kPatternPairs[i], 6, 6,
                                                           static_cast<std::int16_t>(turn));
            // Turns that read the same class pair set the same entry again, so a feature ends up
            // with one to four accepted entries.
            model.tables[i][16 * c.a + c.b] = 50;
        }
        FreeUcharPyramid(codes);
    }
    return model;
}

PatternModels::PatternModels() {
    Plane plane(416, 416);
    DrawPattern(plane, 96, 96, 0);
    auto models = std::make_shared<FaceModels>();
    models->frontal = MakePatternHistModel(plane, 96, 96);
    models->wavelet = MakePatternWaveletModel(plane, 96, 96);
    m_models = models;
    SetFaceModels(m_models);
}

PatternModels::~PatternModels() {
    SetFaceModels(nullptr);
}

std::vector<std::uint8_t> ToRgb(const Plane& plane) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(plane.pixels.size() * 3);
    for (std::uint8_t p : plane.pixels) rgb.insert(rgb.end(), {p, p, p});
    return rgb;
}

}  // namespace qoro::face_test
