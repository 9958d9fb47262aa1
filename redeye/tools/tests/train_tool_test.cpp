// qel-train-detectors: a quick set-B run on rendered faces is written, read back through the
// detector's loader and measured; the arguments are checked before anything runs.
#include "train/train_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "models/irisweep_models.h"
#include "train/rendered_samples.h"
#include "train/set_a_model.h"
#include "train/set_b_model.h"

namespace irisweep::train {
namespace {

// One folder per process, so that two runs of this program at once (a developer's and a
// build's) never write into each other's models.
std::filesystem::path FreshFolder(const char* name) {
    // The process id is the only thing that keeps two runs apart: within one process, two calls
    // with the same name give the same path, and the second wipes what the first left there.
    const auto folder = std::filesystem::path(testing::TempDir()) /
                        (std::string(name) + "-" + std::to_string(getpid()));
    // Leftovers of an earlier process with the same id would otherwise be read as this run's
    // result. The folder is removed and not made again, so a test that needs it beforehand creates
    // it itself, and the tool has to create its own --out.
    std::filesystem::remove_all(folder);
    return folder;
}

// Runs the tool inside the test process, with args holding just the arguments and no program name.
// Both strings are overwritten on each call, so a test that needs an earlier run's text must copy
// it before calling again.
int RunTool(std::vector<std::string> args, std::string* out, std::string* err) {
    std::ostringstream o, e;
    const int result = TrainDetectorsMain(args, o, e);
    *out = o.str();
    *err = e.str();
    return result;
}

// The rate on the line that begins with what, and its false positives per window.
void RatesOf(const std::string& out, const std::string& what, double* rate, double* fp) {
    // The newline ties what to the start of a line, so the same words in the middle of a progress
    // line do not match. Callers end a direction with " (" so that direction 1 is not found in
    // direction 12.
    const auto line = out.find("\n" + what);
    ASSERT_NE(line, std::string::npos) << what << "\n" << out;
    const auto at = out.find(": held-out detection rate ", line);
    ASSERT_NE(at, std::string::npos) << out;
    int found, positives, falsePositives, negatives;
    // All six numbers must be converted, the four counts included, though just the two rates are
    // handed back. A change to the wording of the report line stops the conversion early and shows
    // here.
    ASSERT_EQ(std::sscanf(out.c_str() + at,
                          ": held-out detection rate %lf (%d of %d), false positives per window "
                          "%lf (%d of %d)",
                          rate, &found, &positives, fp, &falsePositives, &negatives),
              6)
        << out;
}

// Each group's base direction and the derived one measured on the same faces turned or
// mirrored: a derivation that does not match its faces shows as a different rate.
void ExpectGroupRates(const std::string& out, const std::vector<std::pair<int, int>>& pairs,
                      double minRate) {
    for (const auto& [base, derived] : pairs) {
        SCOPED_TRACE(testing::Message() << "directions " << base << " and " << derived);
        // The start values are the worst possible ones. A failed ASSERT in RatesOf returns from
        // that function alone, so this loop carries on, and a rate of 0 and an fp of 1 then fail
        // the limits below as well.
        double rate = 0, fp = 1, derivedRate = 0, derivedFp = 1;
        RatesOf(out, "direction " + std::to_string(base) + " (", &rate, &fp);
        RatesOf(out, "direction " + std::to_string(derived) + " (", &derivedRate, &derivedFp);
        // A handful of weak learners trained on 80 faces: far from the shipped rates, but far
        // from chance too (a blind model accepts faces and backgrounds alike).
        EXPECT_GE(rate, minRate);
        EXPECT_LE(fp, 0.1);
        // Exact equality is meant: both rates are parsed from the same printed format and count
        // the same faces, so one face more or less in the derived direction must show. The false
        // positives are held to the limit but not compared with each other.
        EXPECT_EQ(derivedRate, rate);
        EXPECT_LE(derivedFp, 0.1);
    }
}

TEST(TrainTool, AQuickSetBRunIsWrittenReadBackThroughTheLoaderAndMeasured) {
    const auto folder = FreshFolder("qel-train-quick");
    std::string out, err;
    ASSERT_EQ(RunTool({"--model", "faces-b", "--seed", "5", "--out", folder.string(), "--quick"},
                      &out, &err),
              0)
        << err;
    std::printf("%s", out.c_str());
    EXPECT_NE(out.find("feature 1:"), std::string::npos);  // progress
    // In each pair the first direction is the trained base and the second is derived from it. The
    // last argument is the lowest detection rate accepted for a base.
    ExpectGroupRates(out, {{0, 3}, {1, 2}, {12, 16}, {20, 21}, {24, 25}}, 0.3);

    // The file is the loader's: every direction, with the counts of the set, and no group
    // left closed.
    FaceDetectorModelFront model;
    ASSERT_TRUE(LoadSetB(folder, &model));
    EXPECT_EQ(model.directionCount, 28);
    EXPECT_EQ(model.direction[0].tableSize, FaceSetShapeB().features[0]);
    // INT16_MAX is what a closed group holds: a 16-bit running score cannot exceed it, so next to
    // nothing would pass such a direction.
    for (int d = 0; d < 28; ++d) EXPECT_LT(model.direction[d].thresholds[1], INT16_MAX) << d;
    SetIrisweepModels(nullptr);
    std::ifstream report(folder / "REPORT.md");
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("## faces-b, seed 5 (quick)"), std::string::npos);
    std::filesystem::remove_all(folder);
}

// Two runs with one seed must write the same bytes although the second uses three threads. The
// first run's report then serves as the reference for both halves of the second run's output: the
// compared set's lines and its own.
TEST(TrainTool, AComparedSetIsMeasuredOnTheSameFacesAndWindowsAndThreadsChangeNoByte) {
    struct Case {
        const char* model;
        const char* file;
        const char* set;        // how the report names the compared set
        const char* firstLine;  // the report's first line (the progress names directions too)
    };
    const Case cases[] = {
        {"faces-b", kSetBFileName, "set B of ", "\ndirection 0 ("},
        {"faces-a", kSetAFileName, "set A of ", "\nfirst stage (12 rotations):"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const auto first = FreshFolder("qel-train-compare-a"),
                   second = FreshFolder("qel-train-compare-b");
        std::string out, err;
        ASSERT_EQ(RunTool({"--model", c.model, "--seed", "7", "--out", first.string(), "--quick"},
                          &out, &err),
                  0)
            << err;
        // Taken before the next RunTool, which overwrites out. Progress text before the report is
        // cut off, and the + 1 drops the newline that firstLine starts with, so alone runs from
        // the report's first letter to the end of the output.
        const std::string alone = out.substr(out.find(c.firstLine) + 1);
        ASSERT_EQ(RunTool({"--model", c.model, "--seed", "7", "--out", second.string(), "--quick",
                           "--threads", "3", "--compare", first.string()},
                          &out, &err),
                  0)
            << err;
        SetIrisweepModels(nullptr);
        // A file that cannot be opened reads as an empty string here, without an error.
        auto bytes = [&c](const std::filesystem::path& folder) {
            std::ifstream in(folder / c.file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        // Without this check, two runs that both wrote nothing would compare as equal on the next
        // line.
        EXPECT_FALSE(bytes(first).empty());
        EXPECT_EQ(bytes(second), bytes(first));
        // The compared file's lines, then this run's: the same model gives the same lines twice.
        const auto compared = out.find(c.set + first.string());
        const auto own = out.find("this run's:");
        ASSERT_NE(compared, std::string::npos) << out;
        ASSERT_NE(own, std::string::npos) << out;
        // The part between the two headings: the compared set's heading and lines, up to just
        // before "this run's:".
        const std::string before = out.substr(compared, own - compared);
        // The extra newline is the one that separates the compared set's lines from the heading
        // that follows them.
        EXPECT_EQ(before.substr(before.find(c.firstLine) + 1), alone + "\n");
        // The search starts at own, since the same first line already occurs in the compared set's
        // part. The text is taken to the end of the output, so nothing may be printed after the
        // report.
        EXPECT_EQ(out.substr(out.find(c.firstLine, own) + 1), alone);
        std::filesystem::remove_all(first);
        std::filesystem::remove_all(second);
    }
}

TEST(TrainTool, AQuickSetARunIsWrittenReadBackThroughTheLoaderAndMeasured) {
    const auto folder = FreshFolder("qel-train-quick-a");
    std::string out, err;
    ASSERT_EQ(RunTool({"--model", "faces-a", "--seed", "5", "--out", folder.string(), "--quick"},
                      &out, &err),
              0)
        << err;
    std::printf("%s", out.c_str());
    // Set A asks a verification score of 300 of a frontal face, which a few learners give
    // fewer faces.
    // The turned groups: each base beside a quarter turn of it and its mirror, the other tilt.
    ExpectGroupRates(
        out, {{0, 3}, {1, 2}, {12, 15}, {12, 24}, {13, 35}, {14, 34}, {36, 48}, {37, 59}, {38, 58}},
        0.15);
    // As in ExpectGroupRates, these values make the comparison below fail if the first stage's
    // line is not found.
    double rate = 0, fp = 1;
    RatesOf(out, "first stage (12 rotations)", &rate, &fp);
    // The first stage has no fixed minimum. It must merely do better than chance, because a stage
    // that cannot tell faces from backgrounds passes both at about the same rate.
    EXPECT_GT(rate, fp);

    FaceDetectorModel model;
    ASSERT_TRUE(LoadSetA(folder, &model));
    EXPECT_EQ(model.directionCount, 60);
    EXPECT_EQ(model.first.tableSize, 50);
    for (int d = 0; d < 60; ++d) EXPECT_LT(model.direction[d].thresholds[1], INT16_MAX) << d;
    SetIrisweepModels(nullptr);
    std::ifstream report(folder / "REPORT.md");
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("## faces-a, seed 5 (quick)"), std::string::npos);
    std::filesystem::remove_all(folder);
}

// The cases expect two results: 2 when the arguments themselves are wrong or do not fit together,
// and 1 when they are well formed but name a file or folder that cannot be used. A new case should
// follow the same split.
TEST(TrainTool, BadArgumentsAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"nothing", {}, 2, "--model and --out are required"},
        {"no out", {"--model", "faces-b"}, 2, "--model and --out are required"},
        {"unknown model", {"--model", "faces-z", "--out", "x"}, 2, "unknown model"},
        {"seed not a number", {"--model", "faces-b", "--seed", "5x", "--out", "x"}, 2, "--seed"},
        {"negative seed", {"--model", "faces-b", "--seed", "-1", "--out", "x"}, 2, "--seed"},
        {"missing value", {"--model", "faces-b", "--out"}, 2, "--out needs a value"},
        {"unknown flag", {"--model", "faces-b", "--out", "x", "--fast"}, 2, "unknown argument"},
        {"labels alone", {"--model", "faces-b", "--out", "x", "--labels", "l"}, 2, "go together"},
        {"marked eyes without real data",
         {"--model", "faces-a", "--out", "x", "--marked-eyes"},
         2,
         "give --real-data DIR too"},
        {"no threads", {"--model", "faces-b", "--out", "x", "--threads", "0"}, 2, "--threads"},
        {"threads not a number",
         {"--model", "faces-b", "--out", "x", "--threads", "all"},
         2,
         "--threads"},
        {"compare beside another model",
         {"--model", "features-c", "--out", "x", "--compare", "y"},
         2,
         "--compare"},
        {"compare without a set B",
         {"--model", "faces-b", "--out", "x", "--compare", "/nonexistent/y", "--quick"},
         1,
         "to compare with"},
        {"compare without a set A",
         {"--model", "faces-a", "--out", "x", "--compare", "/nonexistent/y", "--quick"},
         1,
         "no irisweep-faces-a.qelm in"},
        {"rethreshold of another model",
         {"--model", "features-c", "--out", "x", "--rethreshold", "f"},
         2,
         "--rethreshold"},
        {"trained raise alone",
         {"--model", "faces-b", "--out", "x", "--trained-raise", "197"},
         2,
         "goes with --rethreshold"},
        {"trained raise out of range",
         {"--model", "faces-b", "--out", "x", "--rethreshold", "f", "--trained-raise", "40000"},
         2,
         "--trained-raise"},
        {"rethreshold of a quick run",
         {"--model", "faces-a", "--out", "x", "--rethreshold", "f", "--quick"},
         2,
         "--rethreshold takes no"},
        {"rethreshold of a missing file",
         {"--model", "faces-b", "--out", "x", "--rethreshold", "/nonexistent/f.qelm"},
         1,
         "/nonexistent/f.qelm: "},
        {"rescale of another model",
         {"--model", "faces-a", "--out", "x", "--rescale", "f", "--factor", "4"},
         2,
         "--rescale multiplies the scores of a set B only"},
        {"rescale without a factor",
         {"--model", "faces-b", "--out", "x", "--rescale", "f"},
         2,
         "--rescale and --factor go together"},
        {"factor out of range",
         {"--model", "faces-b", "--out", "x", "--rescale", "f", "--factor", "128"},
         2,
         "--factor takes a whole number from 1 to 127"},
        {"rescale of a missing file",
         {"--model", "faces-b", "--out", "x", "--rescale", "/nonexistent/f.qelm", "--factor", "4"},
         1,
         "there is no trained set to rescale"},
        {"labels unreadable",
         {"--model", "faces-b", "--out", "x", "--positives", "p", "--labels", "/nonexistent/l"},
         1,
         "cannot read the labels file"},
    };
    // The message is looked for as a part of the error text, so wording around it may change
    // freely.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, err;
        EXPECT_EQ(RunTool(c.args, &out, &err), c.result);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The cases that give an output folder name it "x", relative to the working directory. A
        // refusal must come before that folder is created, and the check also fails if an "x" was
        // lying there beforehand.
        EXPECT_FALSE(std::filesystem::exists("x"));
    }
    std::string out, err;
    // Asking for help is a success, so the usage text belongs on out and not on err.
    EXPECT_EQ(RunTool({"--help"}, &out, &err), 0);
    EXPECT_NE(out.find("Usage: qel-train-detectors --model NAME --seed N --out DIR"),
              std::string::npos);
}

// A set B of small cascades drawn from a seed: every group the same few weak learners, whose
// running score must stay at or above `floor` after each of them.
SetBCascades DrawnSetB(std::int32_t features, std::int32_t lutReach, std::int16_t floor) {
    // The seed is fixed, so equal arguments give equal cascades. Each feature is drawn just before
    // its look-up values, and changing that order would change every number the tests below work
    // with.
    render::RenderRandom rng(41);
    TrainedCascade cascade;
    for (std::int32_t f = 0; f < features; ++f) {
        cascade.features.push_back(DrawWindowFeature(rng, kWindowSide, 4));
        std::array<std::int8_t, kLutEntries> lut{};
        // The remainder is shifted to lie evenly around zero: with a lutReach of 9 it is taken
        // modulo 19, giving 0 to 18, and becomes -9 to 9.
        for (std::int8_t& v : lut)
            v = std::int8_t(std::int32_t(rng.Next() % std::uint64_t(2 * lutReach + 1)) - lutReach);
        cascade.luts.push_back(lut);
        cascade.thresholds.push_back({floor, floor});
    }
    SetBCascades set;
    // The verification cascades are copies too, so a value known for one group, such as the floor,
    // holds for any group's table under either name.
    set.direction.assign(std::size_t(FaceSetShapeB().groups), cascade);
    set.verify = set.direction;
    return set;
}

const ModelTableSource& TableNamed(const std::vector<ModelTableSource>& tables,
                                   const std::string& name) {
    for (const ModelTableSource& t : tables)
        if (t.name == name) return t;
    // Static, because the function returns a reference that must outlive the call. ADD_FAILURE
    // marks the test as failed but does not stop it, so the caller goes on with an empty table.
    static const ModelTableSource none{};
    ADD_FAILURE() << "no table " << name;
    return none;
}

// The windows of direction 0 whose running score never falls below a threshold, with their
// scores, as the frontal scan's feature evaluation computes them from the tables.
std::vector<FrontCandidate> Survivors(const std::vector<ModelTableSource>& tables,
                                      const SampleMosaic& windows) {
    // Records and types are stored per direction, thresholds and look-up values per group.
    // Direction 0 is evaluated with the tables of group 0.
    const auto& records = TableNamed(tables, "direction00.records").bytes;
    const auto& types = TableNamed(tables, "direction00.types").bytes;
    const auto& thresholds = TableNamed(tables, "group0.thresholds").bytes;
    const auto& luts = TableNamed(tables, "group0.luts").bytes;
    std::vector<FrontCandidate> items;
    for (std::int32_t i = 0; i < windows.count(); ++i) items.push_back(windows.CandidateOf(i, 0));
    // The set points into items and copies nothing. The evaluation moves the survivors to the
    // front of that storage and lowers the count, so items must not grow in between and is cut to
    // the count afterwards.
    FrontCandidateSet set{items.data(), windows.count(), windows.count()};
    // Thresholds are 16-bit values kept as bytes, hence half as many entries as bytes. They are
    // copied out because a byte buffer need not be read directly as int16.
    std::vector<std::int16_t> limits(thresholds.size() / 2);
    std::memcpy(limits.data(), thresholds.data(), thresholds.size());
    ApplyFaceHistNewMain2_Front(windows.levels(), 0, &set, records.data(), limits.data(),
                                reinterpret_cast<const std::int8_t*>(luts.data()), types.data(), 0,
                                FaceSetShapeB().features[0] - 1, 1);
    items.resize(std::size_t(set.count));
    return items;
}

// Multiplying scores and thresholds by the same positive whole number changes no decision. With a
// threshold of -14 and a factor of 3, a running score of -14 passes as -42 against -42, and -15
// fails as -45.
TEST(TrainTool, ARescaledSetBKeepsEveryWindowWithItsScoreTimesTheFactor) {
    std::string error;
    const auto tables = BuildSetBTables(DrawnSetB(12, 9, -14), &error);
    ASSERT_TRUE(tables) << error;
    // RescaleFaceSetB works in place, so it gets a copy and the original tables stay available for
    // comparison.
    auto scaled = *tables;
    ASSERT_TRUE(RescaleFaceSetB(&scaled, 3, &error)) << error;

    // Every look-up value and trained threshold three times over; the thresholds of the
    // features that change nothing stay open.
    const auto& luts = TableNamed(*tables, "group0.luts").bytes;
    const auto& scaledLuts = TableNamed(scaled, "group0.luts").bytes;
    ASSERT_EQ(luts.size(), scaledLuts.size());
    for (std::size_t i = 0; i < luts.size(); ++i)
        ASSERT_EQ(std::int8_t(scaledLuts[i]), 3 * std::int8_t(luts[i])) << i;
    // Each feature has two thresholds of two bytes, and 12 features are trained, so byte 2 * 2 *
    // 12 = 48 is the first threshold after them. The trained one goes from -14 to -42. The open
    // one must stay INT16_MIN, since three times that does not fit in 16 bits.
    std::int16_t trained, padding;
    std::memcpy(&trained, TableNamed(scaled, "verifygroup3.thresholds").bytes.data(), 2);
    std::memcpy(&padding, TableNamed(scaled, "verifygroup3.thresholds").bytes.data() + 2 * 2 * 12,
                2);
    EXPECT_EQ(trained, -42);
    EXPECT_EQ(padding, INT16_MIN);
    EXPECT_EQ(TableNamed(scaled, "direction05.records").bytes,
              TableNamed(*tables, "direction05.records").bytes);

    // Faces and backgrounds: the same windows survive, each with three times its score.
    render::RenderRandom rng(43);
    const auto faces = RenderFaceTiles(rng, 40, 0, 0, 0);
    // Room for the 40 faces and the 40 noise tiles added below.
    SampleMosaic windows(80);
    windows.AddAll(faces);
    for (std::int32_t i = 0; i < 40; ++i) {
        std::vector<std::uint8_t> noise(std::size_t(kTileSide) * kTileSide);
        for (std::uint8_t& v : noise) v = std::uint8_t(rng.Next() % 256);
        windows.Add(noise.data());
    }
    const auto before = Survivors(*tables, windows);
    const auto after = Survivors(scaled, windows);
    // Some windows must survive and some must fall. If none survived, the loop below would check
    // nothing, and if all did, scaled thresholds that were wrong but still low enough would go
    // unnoticed.
    ASSERT_GT(before.size(), 0u);
    ASSERT_LT(before.size(), 80u);  // the thresholds decide something
    ASSERT_EQ(before.size(), after.size());
    // Survivors are compared by index, so their order must agree as well. The positions in the
    // mosaic tell which window each one is.
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].x, before[i].x);
        EXPECT_EQ(after[i].y, before[i].y);
        EXPECT_EQ(after[i].score, 3 * before[i].score);
    }
}

TEST(TrainTool, ARescaleThatWouldLeaveTheCascadesRangeIsRefused) {
    struct Case {
        const char* name;
        std::int32_t features, lutReach, factor;
        const char* message;
    };
    // With a reach of 43 and a factor of 3, only the extremes fail: 43 becomes 129, past int8's
    // 127, while 42 becomes 126. With a reach of 60 and a factor of 2, each value still fits at
    // 120, but 300 features can add up to 36000, past int16's 32767.
    const Case cases[] = {
        {"a look-up value past int8", 4, 43, 3, "leaves int8"},
        {"scores that reach the clamp", 300, 60, 2, "leave the cascade's range"},
        {"no factor", 4, 9, 0, "at least 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // A floor of INT16_MIN leaves the trained thresholds open, so the refusals come from the
        // look-up values, their sums or the factor and not from a threshold.
        const auto tables = BuildSetBTables(DrawnSetB(c.features, c.lutReach, INT16_MIN), &error);
        ASSERT_TRUE(tables) << error;
        auto scaled = *tables;
        EXPECT_FALSE(RescaleFaceSetB(&scaled, c.factor, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A refused rescale must leave the tables byte for byte as they were, including those that
        // come before the one that caused the refusal.
        for (std::size_t t = 0; t < tables->size(); ++t)
            EXPECT_EQ(scaled[t].bytes, (*tables)[t].bytes) << (*tables)[t].name;
    }
}

TEST(TrainTool, LabelsNamingAPictureOutsideTheirFolderAreRefused) {
    const auto folder = FreshFolder("qel-train-labels");
    std::filesystem::create_directories(folder / "photos");
    // The picture's content is not a JPEG. The error expected below is about b.jpg, which the
    // folder lacks, so a.jpg just has to exist under its name.
    std::ofstream(folder / "photos" / "a.jpg") << "x";
    // The stream is a temporary that closes at the end of the statement, so the labels are on disk
    // before the tool runs. Each line holds a picture's name, the face's box as left, top, width
    // and height, and the two eye points.
    std::ofstream(folder / "labels.txt") << "a.jpg 1 2 3 4 5 6 7 8\nb.jpg 1 2 3 4 5 6 7 8\n";
    std::string out, err;
    EXPECT_EQ(RunTool({"--model", "faces-b", "--out", (folder / "out").string(), "--positives",
                       (folder / "photos").string(), "--labels", (folder / "labels.txt").string()},
                      &out, &err),
              1);
    EXPECT_NE(err.find("picture b.jpg is not in"), std::string::npos) << err;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace irisweep::train
