/*
 * Exercises the planning half of the correction: which records each kind of detection fills, which
 * arguments are refused, what is logged, and what remains after a failed allocation. Most tests go
 * through Planning, which owns a picture with drawn pupils, collects detections through Add and
 * plans them through Run; its destructor releases the records. Scene measurement and the logged
 * steps are also called directly. LogLines collects each log line with the length passed along
 * with it, and the allocation tests use process-wide counters and a failure setting that must be
 * reset after use.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "correct/correct_error.h"
#include "correct/eye_log.h"
#include "correct/eye_memory.h"
#include "correct/redeye_correct.h"
#include "photo_test_support.h"

namespace irisweep {
namespace {

using test::LogLines;
using test::Photo;

// An eye detection around a drawn pupil: a 12 x 12 box centred on the point.
DetectionEye EyeAt(std::int32_t x, std::int32_t y, float score = 0.9f) {
    DetectionEye e{};
    e.x = x - 6;
    e.y = y - 6;
    e.width = e.height = 12;
    e.pointX = x;
    e.pointY = y;
    // The candidate lies off the eye point, to the right and above, so the logged coordinates
    // reveal any mix-up between the two.
    e.candidateX = x + 1;
    e.candidateY = y - 1;
    e.score = score;
    return e;
}

DetectionRecord Face(std::int32_t kind, DetectionEye left, DetectionEye right) {
    DetectionRecord d{};
    d.eye[0] = left;
    d.eye[1] = right;
    d.kind = kind;
    // 0.75 has an exact binary form, so it survives the conversion between float and double
    // unchanged.
    d.faceScore = 0.75f;
    d.sizeFactor = 0.05f;
    return d;
}

// A 320 x 240 picture with three pairs of red pupils and a small grey scene.
struct Planning {
    Photo photo{320, 240};
    Photo scene{40, 30, {120, 110, 100}};
    std::vector<DetectionRecord> faces;
    std::vector<EyeEditRecord> edits;
    LogLines log;
    // -1 marks a plan that has not run, so a forgotten Run cannot pass for the success value 0.
    std::int32_t result = -1;

    Planning() {
        // These rows and columns are the ones Add is meant for; a detection on another row would
        // point at plain skin.
        for (int y : {50, 120, 190}) {
            photo.Eye(80, y, test::kRedPupil);
            photo.Eye(140, y, test::kRedPupil);
        }
    }
    ~Planning() { test::FreeRecords(edits.data(), edits.size()); }
    // Both eyes are always filled in, whatever the kind, so only kind can decide which records the
    // planner fills.
    void Add(std::int32_t kind, std::int32_t y) {
        faces.push_back(Face(kind, EyeAt(80, y), EyeAt(140, y)));
    }
    // Call this once per object: assign overwrites the records without freeing the masks that an
    // earlier run left in them.
    void Run(bool logged = true) {
        edits.assign(2 * faces.size(), EyeEditRecord{});
        CorrectImageInfo src = photo.Info(), sceneInfo = scene.Info();
        DetectionRecord none{};  // a record pointer even for an empty list
        DetectionList list{static_cast<std::int32_t>(faces.size()),
                           faces.empty() ? &none : faces.data()};
        // data() of an empty vector may be null, and a null record pointer is refused with 260.
        // The spare record lets an empty detection list reach the planner as a valid call.
        EyeEditRecord spare{};
        result = RedeyeAutoCorrect(&src, &sceneInfo, edits.empty() ? &spare : edits.data(), &list,
                                   logged ? LogLines::Keep : nullptr, &log);
    }
};

TEST(RedeyeAutoCorrect, FillsTheRecordsOfEachKind) {
    struct Case {
        const char* name;
        // Kind 3 fills both records, 1 the left, 2 the right, and an unknown kind neither. Slots
        // follow the detection's position, so for {4, 1} the first filled record is number 2, not
        // 0.
        std::vector<std::int32_t> kinds;
        std::vector<bool> filled;
    } cases[] = {
        {"kinds 3, 1, 3", {3, 1, 3}, {true, true, true, false, true, true}},
        {"one kind 2", {2}, {false, true}},
        {"an unknown kind", {4, 1}, {false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Planning p;
        // 50 + 70 * i gives 50, 120 and 190, the rows with drawn pupils, so a case can hold three
        // detections at most.
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            p.Add(c.kinds[i], 50 + 70 * static_cast<std::int32_t>(i));
        p.Run();
        ASSERT_EQ(p.result, 0);
        for (std::size_t k = 0; k < c.filled.size(); ++k) {
            EXPECT_EQ(p.edits[k].size != 0, c.filled[k]) << k;
            EXPECT_EQ(p.edits[k].faceScore, c.filled[k] ? 0.75f : 0.0) << k;
            // The other branch is a double, so 0.9f is widened exactly; the comparison is with the
            // float's value, not with the decimal 0.9.
            EXPECT_EQ(p.edits[k].eyeScore, c.filled[k] ? 0.9f : 0.0) << k;
        }
    }
}

TEST(RedeyeAutoCorrect, RefusesMissingOrEmptyArgumentsWithoutLogging) {
    Planning p;
    p.Add(3, 50);
    // The records are prepared by hand because this test calls the planner directly, without Run.
    p.edits.assign(2, EyeEditRecord{});
    CorrectImageInfo src = p.photo.Info(), scene = p.scene.Info();
    DetectionList list{1, p.faces.data()};
    // Each copy spoils one field of an otherwise valid descriptor, so a refusal can come only from
    // that field. 65,536 is the first size past the limit named in the cases.
    CorrectImageInfo noWidth = src, noHeight = scene, tooWide = src, tooHigh = src;
    noWidth.width = 0;
    noHeight.height = 0;
    tooWide.width = 65536;
    tooHigh.height = 65536;
    // The count promises one record but the pointer is null, so this is refused, unlike an empty
    // list that comes with a valid pointer.
    DetectionList noRecords{1, nullptr};
    struct Case {
        const char* name;
        const CorrectImageInfo *src, *scene;
        EyeEditRecord* edits;
        const DetectionList* list;
    } cases[] = {
        {"no source", nullptr, &scene, p.edits.data(), &list},
        {"no scene", &src, nullptr, p.edits.data(), &list},
        {"no records", &src, &scene, nullptr, &list},
        {"no detections", &src, &scene, p.edits.data(), nullptr},
        {"no detection records", &src, &scene, p.edits.data(), &noRecords},
        {"source of width 0", &noWidth, &scene, p.edits.data(), &list},
        {"scene of height 0", &src, &noHeight, p.edits.data(), &list},
        {"source wider than 65,535", &tooWide, &scene, p.edits.data(), &list},
        {"source higher than 65,535", &tooHigh, &scene, p.edits.data(), &list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RedeyeAutoCorrect(c.src, c.scene, c.edits, c.list, LogLines::Keep, &p.log), 260);
        EXPECT_TRUE(p.log.lines.empty());
        EXPECT_EQ(p.edits[0].size, 0);
    }
}

TEST(RedeyeAutoCorrect, NothingToDo) {
    {
        Planning p;
        // No Add call comes first, so the list has a count of 0. That is a success with one log
        // line, not an argument error.
        p.Run();
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.log.lines, std::vector<std::string>{"\tNon Detected Eyes \n"});
    }
    for (std::int32_t planar : {0, 2}) {
        Planning p;
        p.photo.planar = planar;
        // Only one field is unusual at a time: blueFirst 3 with planar 0, then planar 2 with
        // blueFirst 0. Both still return 0, and not even the detections are logged.
        p.photo.blueFirst = planar ? 0 : 3;
        p.Add(3, 50);
        p.Add(1, 120);
        p.Run();
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.log.lines, std::vector<std::string>{"\tNot Supported Image Type \n"});
        for (const EyeEditRecord& e : p.edits) EXPECT_EQ(e.size, 0);
    }
}

TEST(GetSceneChar, OneGreyLevelGivesDarkAndMeanOfItsCurveValue) {
    for (std::int32_t planar : {0, 1}) {
        for (std::int32_t blueFirst : {0, 1}) {
            SCOPED_TRACE(planar * 2 + blueFirst);
            // All 17 * 9 = 153 pixels share one level, so the dark point and the mean must both
            // land on that level's curve value, whatever the layout.
            Photo scene(17, 9, {90, 90, 90}, planar, blueFirst);
            CorrectImageInfo info = scene.Info();
            SceneCharInfo out{};
            EXPECT_EQ(GetSceneChar(&info, &out), 0);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(out.dark[c], EyeToneCurves[c][90]);
                EXPECT_EQ(out.mean[c], EyeToneCurves[c][90]);
            }
        }
    }
}

TEST(GetSceneChar, DarkPointPastThreePercentAndChannelOrder) {
    // 100 pixels: t = 3. Four dark pixels (10, 20, 30) push the walk past t at their level.
    Photo scene(10, 10, {200, 150, 100}, 0, 1);
    // The colours are given red first although this picture stores blue first, and the expected
    // results below are red first too, so a missed channel swap shows up in dark[0] and dark[2].
    for (int x = 0; x < 4; ++x) scene.Set(x, 0, {10, 20, 30});
    CorrectImageInfo info = scene.Info();
    SceneCharInfo out{};
    GetSceneChar(&info, &out);
    EXPECT_EQ(out.dark[0], EyeToneCurves[0][10]);
    EXPECT_EQ(out.dark[1], EyeToneCurves[1][20]);
    EXPECT_EQ(out.dark[2], EyeToneCurves[2][30]);
    // Curve values are averaged, not pixel levels: 4 dark and 96 light pixels make up the 100. The
    // division comes before the conversion to double, so with integer curve entries the fraction
    // is dropped.
    EXPECT_EQ(out.mean[0], double((4 * EyeToneCurves[0][10] + 96 * EyeToneCurves[0][200]) / 100));
    EXPECT_EQ(out.mean[2], double((4 * EyeToneCurves[2][30] + 96 * EyeToneCurves[2][100]) / 100));
}

TEST(RedeyeAutoCorrect, LogsTheRunAndPlansTheSameWithoutALog) {
    Planning logged, silent;
    for (Planning* p : {&logged, &silent}) {
        p->Add(3, 50);
        p->Add(1, 120);
    }
    logged.Run(true);
    silent.Run(false);
    ASSERT_EQ(logged.result, 0);
    ASSERT_EQ(silent.result, 0);
    EXPECT_TRUE(silent.log.lines.empty());
    // Two detections give four records. The fourth, the right eye of the kind 1 detection, is
    // empty in both runs.
    for (std::size_t k = 0; k < 4; ++k) {
        const EyeEditRecord &a = logged.edits[k], &b = silent.edits[k];
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.offset, b.offset);
        // Comparing bytes demands identical bits, stricter than comparing the numbers: 0 and -0
        // would count as different.
        EXPECT_EQ(0, std::memcmp(a.matrix, b.matrix, sizeof(a.matrix)));
        // An empty record has no mask to compare, so its data pointer is left alone.
        if (a.size) {
            EXPECT_EQ(0, std::memcmp(a.mask.data, b.mask.data, std::size_t(a.size)));
        }
    }
    const std::vector<std::string>& lines = logged.log.lines;
    // The numbers are eye point, box corner, box size, candidate and score: 80 50, then 80 - 6 =
    // 74 and 50 - 6 = 44, 12 12, 81 49. The second detection is kind 1, yet its right eye is
    // listed as well, because this listing does not depend on the kind.
    const std::vector<std::string> head = {
        "\t[Detection Info Number= 1]\n",
        "\tDETECT INFO LEFT  EYE:80 50 74 44 12 12 81 49 0.900000\n",
        "\tDETECT INFO RIGHT EYE:140 50 134 44 12 12 141 49 0.900000\n",
        "\t[Detection Info Number= 2]\n",
        "\tDETECT INFO LEFT  EYE:80 120 74 114 12 12 81 119 0.900000\n",
        "\tDETECT INFO RIGHT EYE:140 120 134 114 12 12 141 119 0.900000\n",
        "\tAutoCorrect Main Function::Start RedeyeAutoCorrect() \n",
        "\t\tCore Function::Start GetSceneChar() \n",
        "\t\tCore Function::End GetSceneChar() \n",
    };
    // Stops the test before the iterator range and the two lines after the head could run past the
    // end of a short log.
    ASSERT_GT(lines.size(), head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    char scene[256];
    // The scene is a single colour, (120, 110, 100), so the three means and the three dark points
    // print the same curve values.
    std::snprintf(scene, sizeof(scene), "\tSCENE CHARA INFO:%f %f %f %f %f %f\n",
                  double(EyeToneCurves[0][120]), double(EyeToneCurves[1][110]),
                  double(EyeToneCurves[2][100]), double(EyeToneCurves[0][120]),
                  double(EyeToneCurves[1][110]), double(EyeToneCurves[2][100]));
    EXPECT_EQ(lines[head.size()], scene);
    EXPECT_EQ(lines[head.size() + 1], "\t\tCore Function::Start CorrectBothEye() \n");
    // The dump: four records of four lines, then the end line.
    ASSERT_GT(lines.size(), 17u);
    // Four records of four lines plus the closing line make 17, so this is the index of the first
    // record's heading, counted from the end because the number of step lines before it is not
    // fixed here.
    const std::size_t dump = lines.size() - 17;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lines[dump + 4 * k], "\t[Correct EditNumber = " + std::to_string(k + 1) + "]\n");
        EXPECT_EQ(lines[dump + 4 * k + 1].rfind("\tRECT:", 0), 0u);
        EXPECT_EQ(lines[dump + 4 * k + 2].rfind("\tEDIT:", 0), 0u);
        EXPECT_EQ(lines[dump + 4 * k + 3].rfind("\tMTX :", 0), 0u);
    }
    // Record k has its RECT line at dump + 4 * k + 1, so 5 belongs to the second record and 13,
    // below, to the fourth.
    EXPECT_EQ(lines[dump + 5], "\tRECT:" + std::to_string(logged.edits[1].rect[0]) + " " +
                                   std::to_string(logged.edits[1].rect[1]) + " 41 41 " +
                                   std::to_string(logged.edits[1].catchX) + " " +
                                   std::to_string(logged.edits[1].catchY) + "\n");
    EXPECT_EQ(lines[dump + 13], "\tRECT:0 0 0 0 0 0\n");  // the empty right record of kind 1
    EXPECT_EQ(lines.back(), "\tAutoCorrect Main Function::End RedeyeAutoCorrect() \n");
    // Formatted lines pass their buffer's size, fixed ones their own.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Only fixed lines contain the word Function. A fixed line passes its length plus the
        // terminating null, a formatted one its 256-byte buffer size. A new formatted line
        // containing that word would need another way to tell them apart.
        const bool fixed = lines[i].find("Function") != std::string::npos;
        EXPECT_EQ(logged.log.lengths[i], fixed ? std::int32_t(lines[i].size() + 1) : 256)
            << lines[i];
    }
}

TEST(RedeyeAutoCorrect, SourceLayoutsPlanAlike) {
    Planning reference;
    reference.Add(3, 50);
    reference.Add(1, 120);
    reference.Run(false);
    ASSERT_EQ(reference.result, 0);
    // The low bit selects planar and the next one blueFirst: 1 is planar, 2 is blue first, 3 is
    // both.
    for (std::int32_t layout = 1; layout < 4; ++layout) {
        SCOPED_TRACE(layout);
        Planning p;
        Photo other(320, 240, test::kSkinColour, layout & 1, layout >> 1);
        for (std::int32_t y = 0; y < 240; ++y)
            for (std::int32_t x = 0; x < 320; ++x) other.Set(x, y, reference.photo.Get(x, y));
        // The bytes are meaningful only together with the two layout fields, so all three are
        // taken over from the rearranged picture.
        p.photo.bytes = other.bytes;
        p.photo.planar = other.planar;
        p.photo.blueFirst = other.blueFirst;
        p.Add(3, 50);
        p.Add(1, 120);
        p.Run(false);
        ASSERT_EQ(p.result, 0);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(p.edits[k].size, reference.edits[k].size);
            EXPECT_EQ(p.edits[k].offset, reference.edits[k].offset);
            if (p.edits[k].size) {
                EXPECT_EQ(0, std::memcmp(p.edits[k].mask.data, reference.edits[k].mask.data,
                                         std::size_t(p.edits[k].size)));
            }
        }
    }
}

TEST(RedeyeAutoCorrect, APlannerFailureStopsTheRunAndKeepsWhatWasPlanned) {
    // Holds the number of allocations in a run that plans one pair, measured instead of written
    // down so that the test follows changes in the planner.
    long allocationsOfFirst = 0;
    {
        Planning p;
        p.Add(3, 50);
        const long before = EyeAllocationCount();
        p.Run(false);
        allocationsOfFirst = EyeAllocationCount() - before;
    }
    Planning p;
    p.Add(3, 50);
    p.Add(3, 120);
    p.Add(3, 190);
    // Taken after the fixture is built and before planning, so the final comparison covers only
    // what this run allocated.
    const long live = EyeLiveAllocations();
    // One more than a single-pair run needs, so the failure falls in the second detection: if one
    // pair took 40 allocations, the 41st would fail.
    EyeFailAllocationAfter(static_cast<int>(allocationsOfFirst + 1));
    p.Run();
    // The failure setting is global, so it is cleared before the checks; otherwise it could reach
    // later allocations, even in other tests.
    EyeFailAllocationAfter(0);
    // The failing step's code 35 combined with the marker 0x300 gives 0x323, or 803.
    EXPECT_EQ(p.result, 35 | 0x300);
    EXPECT_GT(p.edits[0].size, 0);
    EXPECT_GT(p.edits[1].size, 0);
    // The third detection's left record. It stays empty because the run stops at the failure
    // instead of moving on to the next face.
    EXPECT_EQ(p.edits[4].size, 0);
    // Only the first detection's pair is dumped, and the run still ends its log.
    EXPECT_EQ(std::count(p.log.lines.begin(), p.log.lines.end(), "\t[Correct EditNumber = 2]\n"),
              1);
    EXPECT_EQ(std::count(p.log.lines.begin(), p.log.lines.end(), "\t[Correct EditNumber = 3]\n"),
              0);
    EXPECT_EQ(p.log.lines.back(), "\tAutoCorrect Main Function::End RedeyeAutoCorrect() \n");
    // Freed here, before the destructor does it, so that the live count can be compared. The
    // destructor calls FreeRecords on the same records again, so it has to accept records already
    // freed.
    test::FreeRecords(p.edits.data(), p.edits.size());
    EXPECT_EQ(EyeLiveAllocations(), live);
}

// Each logged step writes its Start line on entry and its End line on every way out, except
// when it gives up before its work: then the log holds its Start line alone.
TEST(LoggedStep, EndsOnEveryExitButAFailureBeforeTheWork) {
    Photo src(64, 64, test::kSkinColour), out(src);
    const CorrectImageInfo s = src.Info(), o = out.Info();
    EyeEditRecord edits[2] = {};
    DetectionRecord none{};
    const SceneCharInfo scene{};
    const std::string oneEye = "\t\tCore Function::Start CorrectOneEye() \n";
    const std::string bothEyes = "\t\tCore Function::Start CorrectBothEye() \n";
    const std::string apply = "\tAutoCorrect Main Function::Start EditRedEyeImage() \n";
    struct Case {
        const char* name;
        // The lambdas capture the locals above by reference, so the cases can be run only within
        // this test.
        std::function<std::int32_t(LogLines*)> run;
        std::int32_t result;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one eye without a detection",
         [&](LogLines* log) {
             return AutoCorrectOneEye(&s, nullptr, edits, &scene, 0, LogLines::Keep, log);
         },
         kCorrectBadArgument,
         {oneEye}},
        {"both eyes without records",
         [&](LogLines* log) {
             // The detection is a valid empty record, which leaves the missing edit records as the
             // only reason for the refusal.
             return AutoCorrectBothEye(&s, &none, nullptr, &scene, 0, LogLines::Keep, log);
         },
         kCorrectBadArgument,
         {bothEyes}},
        {"applying without records",
         [&](LogLines* log) { return EditRedEyeImage(&s, nullptr, 1, &o, LogLines::Keep, log); },
         kApplyBadRecord,
         {apply}},
        {"a step that ran",
         [&](LogLines* log) {
             // LogStep hands back what the wrapped function returns, here 7, after writing the End
             // line.
             const EyeLog eyeLog(LogLines::Keep, log);
             return LogStep(eyeLog, "GetCatchLight", [] { return 7; });
         },
         7,
         {"\t\tCore Function::Start GetCatchLight() \n",
          "\t\tCore Function::End GetCatchLight() \n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        EXPECT_EQ(c.run(&log), c.result);
        EXPECT_EQ(log.lines, c.lines);
        // Every line in these cases is a fixed one, so each length is the text plus its
        // terminating null.
        for (std::size_t i = 0; i < log.lines.size(); ++i)
            EXPECT_EQ(log.lengths[i], std::int32_t(log.lines[i].size() + 1));
    }
}

}  // namespace
}  // namespace irisweep
