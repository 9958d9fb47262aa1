// The peak rule stage re-learnt on rendered and real pictures: see real_peak_rules.h.
#include "pictures/real_peak_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "detection/eye_redetection.h"
#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMaskImage.h"
#include "detection/iFcomMultiReso.h"
#include "face/face_patch.h"

namespace irisweep::pictures {
namespace {

// The detection's records of one picture, released on every exit.
struct Detection {
    FcomInstance* instance = nullptr;
    FcomImageSet rgb{}, y{};
    SFCOMEyeList candidates{};
    SFCOMFaceEyeList faces{};
    mask::FaceCandidate* first = nullptr;

    // Releases in the reverse of the order in which Run fills the records. The instance goes last
    // because the other release calls still take it. A copied Detection would release the same
    // records twice, so keep one object per picture and do not copy it.
    ~Detection() {
        if (first) FreeFaceCandidates(first);
        iFace_FCOM_ReleaseFaceEyeList(instance, &faces);
        iFace_FCOM_ReleaseEyeList(instance, &candidates);
        iFace_FCOM_ReleaseImageSet(instance, &y);
        iFace_FCOM_ReleaseImageSet(instance, &rgb);
        iFace_FCOM_DeleteInstance(&instance);
    }

    // The steps of the automatic removal up to the rule stage; false when a step fails.
    bool Run(const FcomImage& source) {
        // Both callbacks do nothing, so whatever the detection passes to them is dropped while
        // many pictures run.
        const FcomInstance silent{[](const char*, std::int32_t, void*) {}, nullptr,
                                  [](std::int32_t, std::int32_t, void*) {}, nullptr};
        if (iFace_FCOM_CreateInstance(&silent, &instance) != kFcomSuccess ||
            iFace_FCOM_CreateMultiResoImage(instance, &source, nullptr, &rgb, &y) != kFcomSuccess ||
            iFace_FCOM_DetectRedEye(instance, &rgb, &y, &candidates) != kFcomSuccess)
            return false;
        // Finding nothing is a success, not a failed step: Run returns true and first stays null,
        // which the caller has to check before walking the list.
        if (candidates.count == 0) return true;
        if (iFace_FCOM_DetectFaceEye(instance, &rgb, &y, &candidates, &faces) != kFcomSuccess)
            return false;
        if (faces.count == 0) return true;
        iFace_FCOM_FPTPControlSwitch(instance, 0);
        iFace_FCOM_FPTPControlSetData(instance, 10, 10, 4, 1, 1.0f, 1.0f);
        // The second detection can empty the face list; the conversion is then skipped and first
        // stays null, again as a success.
        return iFace_FCOM_ReDetectRedEye(instance, &source, &rgb, &faces) == kFcomSuccess &&
               (faces.count == 0 ||
                convertFaceEyeListToFaceCandidates(&faces, &first) == kFcomSuccess);
    }
};

// The rendered eye a level-0 point lies on (within two radii and 3 px), or -1.
int EyeAt(const std::vector<RenderedEye>& eyes, float levelScale, float x, float y) {
    // Maps between pixel centres, hence the halves: at a level scale of 0.5, x = 10 becomes 10.5 /
    // 0.5 - 0.5 = 20.5, the middle of source pixels 20 and 21. For an eye of radius 5 the point
    // may lie up to 13 px away. The first eye in list order within reach wins, not the nearest.
    const double sx = (x + 0.5) / levelScale - 0.5, sy = (y + 0.5) / levelScale - 0.5;
    for (std::size_t e = 0; e < eyes.size(); ++e)
        if (std::hypot(sx - eyes[e].x, sy - eyes[e].y) <= 2 * eyes[e].radius + 3) return int(e);
    return -1;
}

// kept counts within trueFaces and removed within falseFaces, so for both pairs a table is better
// the closer the counts are.
struct Rates {
    std::int64_t trueFaces = 0, kept = 0, falseFaces = 0, removed = 0;
};

// Two-eye and one-eye faces are measured apart; samples of the other kind are left out of all four
// counts.
Rates Measure(const PeakRuleTable& table, const std::vector<train::PeakSample>& samples,
              bool twoEyes) {
    Rates r;
    for (const train::PeakSample& s : samples) {
        if (s.twoEyes != twoEyes) continue;
        const bool keep = train::PeakRulesKeep(table, s);
        if (s.redEye)
            ++r.trueFaces, r.kept += keep;
        else
            ++r.falseFaces, r.removed += !keep;
    }
    return r;
}

// Weight is given by repetition: each real face is inserted kRealWeight times, so the fit counts
// it like that many rendered ones. The two vectors must be different objects, as inserting a
// vector's own range into itself is undefined.
void Weigh(const std::vector<train::PeakSample>& real, std::vector<train::PeakSample>* into) {
    for (std::int32_t k = 0; k < kRealWeight; ++k)
        into->insert(into->end(), real.begin(), real.end());
}

}  // namespace

std::vector<train::PeakSample> RealPeakSamples(const RgbImage& picture,
                                               const std::vector<RenderedEye>& eyes) {
    // The source record only points at these pixels, so the copy has to outlive the detection. It
    // is declared before d and therefore destroyed after it.
    RgbImage copy = picture;
    const FcomImage source{copy.width,         copy.height,       3 * copy.width, 3,
                           copy.pixels.data(), kFCOMDataTypeByte, kFcomOrderRgb,  kFcomColorRgb};
    Detection d;
    std::vector<train::PeakSample> samples;
    // A failed detection and a picture without faces both give an empty list; the caller cannot
    // tell them apart.
    if (!d.Run(source) || !d.first) return samples;
    const float s0 = d.rgb.scales[0];
    // The walk stops at the node without a successor and takes no sample from it, so a list of
    // three nodes gives at most two samples. It reads f->next at once, which is why a null first
    // is turned away above.
    for (mask::FaceCandidate* f = d.first; f->next; f = f->next) {
        const int e0 = EyeAt(eyes, s0, f->eyeX[0], f->eyeY[0]);
        const int e1 = EyeAt(eyes, s0, f->eyeX[1], f->eyeY[1]);
        if (f->eyeKind == kFaceEyeBoth) {
            // A two-eye face is true only when its points lie on two different rendered eyes; both
            // points on one eye, or one point on none, make it a false face. In a picture without
            // eyes EyeAt gives -1 throughout, so every face found there is a false one.
            const bool corners = CheckEyeCorners(*f, d.rgb.images[0]) == 1;
            samples.push_back({TwoEyeMeasures(*f), true, e0 >= 0 && e1 >= 0 && e0 != e1, corners});
        } else if (f->eyeKind == kFaceEyeSlot0 || f->eyeKind == kFaceEyeSlot1) {
            // Only the slot in use decides whether a one-eye face is true; the other slot's point
            // is ignored. Faces of other kinds give no sample.
            const int e = f->eyeKind == kFaceEyeSlot0 ? e0 : e1;
            samples.push_back({OneEyeMeasures(*f, f->eyeKind), false, e >= 0, false});
        }
    }
    return samples;
}

int LearnPeakRules(const std::filesystem::path& data, PictureReader read, std::uint64_t seed,
                   const std::filesystem::path& out, std::ostream& report, std::ostream& progress) {
    // Set before any detection below runs, and only when no resizer is there yet, so a caller's
    // own choice is kept. It stays set after the return.
    if (!GetFacePatchResizer()) SetFacePatchResizer(&DetectionPlaneResizer());
    std::vector<train::PeakSample> real[2];
    // The flag also serves as the index: real[0] gets the faces for the fit, real[1] the mirrored
    // ones for the check.
    for (const bool mirrored : {false, true}) {
        std::string error;
        const std::vector<LabelledPicture> pictures =
            RealLearningPictures(data, read, mirrored, &error);
        if (pictures.empty()) {
            progress << "qel-redeye-pictures: " << error << "\n";
            return 1;
        }
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            progress << "[" << i + 1 << "/" << pictures.size() << "] " << pictures[i].name << "\n";
            const auto faces = RealPeakSamples(pictures[i].image, pictures[i].eyes);
            real[mirrored].insert(real[mirrored].end(), faces.begin(), faces.end());
        }
    }
    progress << "rendered pictures (1600 and 600 held out)\n";
    std::vector<train::PeakSample> samples = train::CollectPeakSamples(seed, 1600);
    std::vector<train::PeakSample> heldOut = train::CollectPeakSamples(seed + 0x9e3779b9, 600);
    // Copied before the real faces are mixed into heldOut, so that the report can show rendered
    // and real rates apart.
    const std::vector<train::PeakSample> rendered = heldOut;
    Weigh(real[0], &samples);
    Weigh(real[1], &heldOut);
    const train::LearnedPeakRules rules = train::FitPeakRules(samples, heldOut, 12, 3);

    const std::filesystem::path file = out / "peak-rules-table.inc";
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    {
        std::ofstream source(file, std::ios::binary);
        source << "// Learned by qel-redeye-pictures peak-rules --seed " << seed
               << " (rendered and real pictures)\n"
               << train::PeakRulesSource(rules);
        // A table that cannot be written ends the run here, before anything is measured or added
        // to the report.
        if (!source) {
            progress << "qel-redeye-pictures: cannot write " << file.string() << "\n";
            return 1;
        }
    }
    const PeakRuleTable& handSet = HandSetPeakRuleTable();
    // The learnt rows are measured joined with the hand-set ones, not on their own.
    const train::JoinedPeakRules joined = train::JoinWithHandSet(rules);
    const PeakRuleTable learnt = joined.Table();
    std::ostringstream text;
    text << "## peak-rules on rendered and real pictures (seed " << seed << ")\n\n"
         << real[0].size() << " real training faces and " << real[1].size()
         << " mirrored ones for the check (each weighing " << kRealWeight << " rendered faces); "
         << rules.twoEye.size() << " two-eye, " << rules.veto.size() << " veto and "
         << rules.oneEye.size() << " one-eye rows learnt.\n\n"
         << "| faces | table | true faces kept | false faces removed |\n|---|---|---|---|\n";
    const struct {
        const char* name;
        const PeakRuleTable* table;
    } tables[] = {
        {"hand-set", &handSet}, {"built in", &DefaultPeakRuleTable()}, {"learnt", &learnt}};
    const struct {
        const char* name;
        const std::vector<train::PeakSample>* samples;
    } sets[] = {{"rendered held out", &rendered}, {"real, mirrored", &real[1]}};
    // Gives 2 sets x 2 face kinds x 3 tables = 12 rows. Rates are printed as counts, so a set
    // without faces of a kind shows 0 of 0 and nothing is divided by zero.
    for (const auto& set : sets)
        for (const bool two : {true, false})
            for (const auto& t : tables) {
                const Rates r = Measure(*t.table, *set.samples, two);
                text << "| " << set.name << (two ? ", two eyes" : ", one eye") << " | " << t.name
                     << " | " << r.kept << " of " << r.trueFaces << " | " << r.removed << " of "
                     << r.falseFaces << " |\n";
            }
    report << text.str();
    // Appends, so repeated runs into one folder collect their sections here, while the table file
    // is replaced each time.
    std::ofstream(out / "REPORT.md", std::ios::app) << text.str() << "\n";
    return 0;
}

}  // namespace irisweep::pictures
