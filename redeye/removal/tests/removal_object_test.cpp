/*
 * Runs the removal object from the input image to the corrected output, the face list and the list
 * of corrections. A run either copies the image through, when the size gate, the type or an empty
 * search stops it, or corrects it and leaves one node per kept face, from which MakeRemovalImage
 * and CancelRedEyeRemoval rebuild images out of the uncorrected input. Most tests replace the
 * detection with scripted faces; others use drawn pupils or rejecting classifier tables. Scripts
 * and models are process-wide settings and must be in place before the run they are meant for.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "correct/eye_records.h"
#include "detection_test_support.h"
#include "qel/base/module.h"
#include "removal/red_eye_removal_imp.h"
#include "removal_test_support.h"

namespace irisweep {
namespace {

using testing::RgbPicture;
using testing::ScriptedDetection;
using testing::ScriptedFace;

std::unique_ptr<CRedEyeRemoval> NewObject(bool logging = false, const char* path = nullptr) {
    return std::unique_ptr<CRedEyeRemoval>(CRedEyeRemoval::CreateInstance(logging, path));
}

// Three faces of kinds 3, 1 (a side face with its left eye) and 3.
RgbPicture ThreeFaces(ScriptedDetection&) {
    // The unnamed parameter makes the caller hold a ScriptedDetection already, since the faces go
    // into its static list. An x1 of zero means that there is no second eye to draw.
    RgbPicture picture(480, 360);
    const ScriptedFace faces[] = {{80, 100, 140, 100}, {300, 100, 0, 0, 90}, {120, 260, 180, 260}};
    for (const ScriptedFace& f : faces) {
        picture.Eye(f.x0, f.y0, 4);
        if (f.x1) picture.Eye(f.x1, f.y1, 4);
        ScriptedDetection::faces().push_back(f);
    }
    return picture;
}

const EyeEditRecord* Edits(const RedEyeCorrectInfoData* node) {
    return static_cast<const EyeEditRecord*>(node->editData);
}

TEST(RedEyeRemoval, ImagesOutsideTheSizeGateAreCopiedAndFindNothing) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    testing::TempFolder folder;
    const auto log = folder.path / "gate.txt";
    struct Case {
        std::int32_t w, h;
    } cases[] = {{31, 100}, {10801, 500}, {3000, 511}};
    for (const Case& c : cases) {
        auto object = NewObject(true, log.c_str());
        RgbPicture picture(c.w, c.h);
        // One odd byte makes the picture uneven, so that the comparison below proves a real copy.
        picture.pixels[7] = 9;
        std::vector<std::uint8_t> out(picture.pixels.size());
        const RedEyeImageInfo info = picture.Info();
        EXPECT_EQ(object->RemovalRedEye(&info, out.data()), 0) << c.w;
        EXPECT_EQ(out, picture.pixels) << c.w;
        std::int32_t last = -1, nodes = -1;
        object->GetRedEyeCorrectInfoData(&last, &nodes);
        EXPECT_EQ(last, 0);
    }
    // The three objects were given the same log path and append to one file, hence a count of
    // three for each message.
    const auto lines = testing::LogLines(log);
    EXPECT_EQ(
        testing::CountLines(lines, "Warning::Image size or Aspect ratio is outside the range"), 3);
    EXPECT_EQ(
        testing::CountLines(lines, "CRedEyeRemovalImp::RemovalRedEye() EXIT(Not Found RedEye)"), 3);
    // The accepted cases pin the limits: a shorter side of 32, a longer side of 10800, and an
    // aspect ratio between 3000 / 512, about 5.859, which passes, and 3000 / 511, about 5.871,
    // which does not.
    struct Gate {
        std::int32_t w, h;
        bool accepted;
    } gates[] = {{3000, 512, true},  {10800, 10800, true}, {32, 32, true},
                 {3000, 511, false}, {10801, 5000, false}, {31, 100, false}};
    for (const Gate& g : gates) {
        // The gate looks at the dimensions alone, so no pixels are needed, even for 10800 x 10800.
        FcomImage image{};
        image.width = g.w;
        image.height = g.h;
        EXPECT_EQ(CheckImageSizeAndAspect(image), g.accepted) << g.w << " x " << g.h;
    }
}

TEST(RedEyeRemoval, OtherTypesPassThroughAndBgrIsRefusedByTheDetection) {
    auto object = NewObject();
    // The two bytes of 0x1234 differ, and the buffer is twice as long as an 8-bit one, so a copy
    // that took the samples for single bytes would show.
    std::vector<std::uint16_t> wide(40 * 40 * 3, 0x1234);
    std::vector<std::uint16_t> wideOut(wide.size());
    const RedEyeImageInfo sixteen{wide.data(), 40, 40, 0x128};
    EXPECT_EQ(object->RemovalRedEye(&sixteen, wideOut.data()), 0);
    EXPECT_EQ(wideOut, wide);
    RgbPicture picture(64, 64);
    picture.pixels[5] = 1;
    std::vector<std::uint8_t> out(picture.pixels.size());
    RedEyeImageInfo bgr = picture.Info(0x220);
    // The call fails with the detection's error code, but the output has still been filled with
    // the input.
    EXPECT_EQ(object->RemovalRedEye(&bgr, out.data()), 0x1602003);
    EXPECT_EQ(out, picture.pixels);
    // For a planar type the data pointer leads to an array of three plane pointers, for the input
    // and for the output alike. The marked byte lies in the second plane, so copying the first
    // plane alone would not pass.
    std::vector<std::uint8_t> planes(64 * 64 * 3), outPlanes(planes.size());
    planes[64 * 64 + 3] = 200;
    std::uint8_t* in[3] = {&planes[0], &planes[64 * 64], &planes[2 * 64 * 64]};
    std::uint8_t* to[3] = {&outPlanes[0], &outPlanes[64 * 64], &outPlanes[2 * 64 * 64]};
    const RedEyeImageInfo planarBgr{in, 64, 64, 0x10220};
    EXPECT_EQ(object->RemovalRedEye(&planarBgr, to), 0x1602003);
    EXPECT_EQ(outPlanes, planes);
    EXPECT_EQ(object->RemovalRedEye(nullptr, out.data()), kRedEyeNoImage);
    // The same image gave 0x1602003 above. With no output the answer is kRedEyeNoOutput, so the
    // arguments are checked before the detection runs.
    EXPECT_EQ(object->RemovalRedEye(&bgr, nullptr), kRedEyeNoOutput);
    std::int32_t count = -1;
    EXPECT_EQ(object->GetRedEyeInfoData(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(RedEyeRemoval, RunRecordsEachFaceWithItsEditRecordsAndUndoes) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    ScriptedDetection script;
    RgbPicture picture = ThreeFaces(script);
    ScriptedDetection::faces().push_back({400, 300, 0, 0});  // a frontal face with one eye: dropped
    picture.Eye(400, 300, 4);
    auto object = NewObject();
    const RedEyeImageInfo info = picture.Info();
    std::vector<std::uint8_t> out(picture.pixels.size());
    // Clears the process-wide control values first, so that the numbers read after the run must
    // have been set by it.
    iFace_FCOM_FPTPControlSetData(nullptr, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(object->RemovalRedEye(&info, out.data()), 0);
    EXPECT_NE(out, picture.pixels);
    // The run set the strict values with a detection floor of 1.
    const FPTPControl& fptp = GetFPTPControl();
    EXPECT_EQ(
        std::vector<float>({float(fptp.minHits), float(fptp.minDetections), float(fptp.hitFloor),
                            float(fptp.detectionFloor), fptp.detectionWeight, fptp.hitWeight}),
        std::vector<float>({10, 10, 4, 1, 1, 1}));
    std::int32_t count = 0;
    const RedEyeInfoData* faces = object->GetRedEyeInfoData(&count);
    ASSERT_EQ(count, 3);
    ASSERT_NE(faces, nullptr);
    EXPECT_NEAR(faces[0].leftEyeX, 80, 1);
    EXPECT_NEAR(faces[0].rightEyeX, 140, 1);
    EXPECT_NEAR(faces[1].leftEyeX, 300, 1);
    // An eye that the face does not have is reported as zeros, in its position as well as in its
    // box.
    EXPECT_EQ(faces[1].rightEyeX, 0);
    EXPECT_EQ(faces[1].rightBox[2], 0);

    std::int32_t last = 0, nodes = 0;
    // The nodes follow the order of the faces. The pointer is not const because the caller may
    // switch a correction off through a node's active field, as is done below.
    RedEyeCorrectInfoData* head = object->GetRedEyeCorrectInfoData(&last, &nodes);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(nodes, 3);
    ASSERT_NE(head, nullptr);
    const RedEyeCorrectInfoData* n[3] = {head, head->next, head->next->next};
    EXPECT_EQ(n[2]->next, nullptr);
    for (const auto* node : n) {
        EXPECT_EQ(node->active, 1);
        EXPECT_EQ(node->editDataSize, std::int32_t(2 * sizeof(EyeEditRecord)));
    }
    EXPECT_GT(Edits(n[0])[0].size, 0);
    EXPECT_GT(Edits(n[0])[1].size, 0);
    EXPECT_GT(Edits(n[1])[0].size, 0);
    // A one-eyed face still carries two records. The slot of the absent eye has size 0 and a null
    // mask, which readers of the list must expect.
    EXPECT_EQ(Edits(n[1])[1].size, 0);
    EXPECT_EQ(Edits(n[1])[1].mask.data, nullptr);
    EXPECT_GT(Edits(n[2])[1].size, 0);

    // The list rebuilds the run's output; with every correction off, the input.
    std::vector<std::uint8_t> rebuilt(out.size());
    EXPECT_EQ(object->MakeRemovalImage(&info, head, rebuilt.data()), 0);
    EXPECT_EQ(rebuilt, out);
    // Switching nodes off keeps them in the list; just the image built from the list changes. A
    // null list, tried next, is accepted as well.
    for (RedEyeCorrectInfoData* node = head; node; node = node->next) node->active = 0;
    EXPECT_EQ(object->MakeRemovalImage(&info, head, rebuilt.data()), 0);
    EXPECT_EQ(rebuilt, picture.pixels);
    EXPECT_EQ(object->MakeRemovalImage(&info, nullptr, rebuilt.data()), 0);
    // The first correction has to be on again. Otherwise both images compared below would be the
    // plain input, and the undo would prove nothing.
    head->active = 1;

    // Undoing the last two faces leaves the first one.
    EXPECT_EQ(object->CancelRedEyeRemoval(&info, -1, rebuilt.data()), kRedEyeBadDeletionNumber);
    // Cancelling zero faces is allowed and changes no count, while a negative number is refused.
    EXPECT_EQ(object->CancelRedEyeRemoval(&info, 0, rebuilt.data()), 0);
    EXPECT_EQ(object->CancelRedEyeRemoval(&info, 2, rebuilt.data()), 0);
    object->GetRedEyeCorrectInfoData(&last, &nodes);
    EXPECT_EQ(nodes, 1);
    // The number passed is subtracted from last: 3 - 2 = 1. Cancelling 5 further down gives 1 - 5
    // = -4, although a single node was left to remove; nodes is then 0.
    EXPECT_EQ(last, 1);
    // The head pointer fetched before the undo is still good here, because nodes are removed from
    // the end of the list.
    std::vector<std::uint8_t> first(out.size());
    EXPECT_EQ(object->MakeRemovalImage(&info, head, first.data()), 0);
    EXPECT_EQ(rebuilt, first);
    // More than the list holds empties it; the count drops by what was removed.
    EXPECT_EQ(object->CancelRedEyeRemoval(&info, 5, rebuilt.data()), 0);
    EXPECT_EQ(object->GetRedEyeCorrectInfoData(&last, &nodes), nullptr);
    EXPECT_EQ(nodes, 0);
    EXPECT_EQ(last, -4);
    EXPECT_EQ(rebuilt, picture.pixels);
    EXPECT_EQ(object->CancelRedEyeRemoval(&info, last, rebuilt.data()), kRedEyeBadDeletionNumber);
    std::int32_t untouched = 7;
    // With one of the two pointers null the call returns null and leaves the other value as it
    // was.
    EXPECT_EQ(object->GetRedEyeCorrectInfoData(&untouched, nullptr), nullptr);
    EXPECT_EQ(untouched, 7);
}

TEST(RedEyeRemoval, CorrectsInPlaceAndCancelsARunOfThreeFaces) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    ScriptedDetection script;
    RgbPicture picture = ThreeFaces(script);
    const std::vector<std::uint8_t> original = picture.pixels;
    auto object = NewObject();
    RedEyeImageInfo info = picture.Info();
    // Input and output are the same buffer, so the run overwrites its own source.
    ASSERT_EQ(object->RemovalRedEye(&info, picture.pixels.data()), 0);
    EXPECT_NE(picture.pixels, original);
    std::vector<std::uint8_t> out(original.size());
    // Undoing starts from the image passed in, which therefore has to be the uncorrected copy; the
    // picture's own pixels are already corrected. The cast is needed because RedEyeImageInfo takes
    // a pointer to non-const data.
    RedEyeImageInfo source{const_cast<std::uint8_t*>(original.data()), 480, 360, 0x120};
    EXPECT_EQ(object->CancelRedEyeRemoval(&source, 3, out.data()), 0);
    EXPECT_EQ(out, original);
}

TEST(RedEyeRemoval, APupilThatTwoFacesCarryIsCorrectedByTheFirstAlone) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    // Three pupils in a row: the face step gives a face of the first two and one of the last
    // two, the middle pupil in the second face's first slot under another score, so that the
    // rule stage keeps both faces.
    const auto remove = [](const std::vector<ScriptedFace>& faces, std::int32_t* count) {
        ScriptedDetection script;
        RgbPicture picture(480, 360);
        for (const float x : {100.0f, 160.0f, 220.0f}) picture.Eye(x, 150, 4);
        ScriptedDetection::faces() = faces;
        auto object = NewObject();
        const RedEyeImageInfo info = picture.Info();
        std::vector<std::uint8_t> out(picture.pixels.size());
        EXPECT_EQ(object->RemovalRedEye(&info, out.data()), 0);
        const RedEyeInfoData* found = object->GetRedEyeInfoData(count);
        // Applies to the run with two faces. The second face loses the shared pupil from its left
        // slot and is kept for its right eye at 220.
        if (*count == 2) {
            EXPECT_EQ(found[1].leftEyeX, 0);
            EXPECT_NEAR(found[1].rightEyeX, 220, 1);
        }
        return std::pair{picture.pixels, out};
    };
    std::int32_t count = 0, alone = 0;
    const auto [before, both] = remove({{100, 150, 160, 150}, {160, 150, 220, 150}}, &count);
    // The run with the first face alone provides the reference for the shared pupil: had the
    // second face corrected it again, the pixels would differ.
    const auto [unused, first] = remove({{100, 150, 160, 150}}, &alone);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(alone, 1);
    // The middle pupil and its ring as the first face alone corrects them; the last pupil
    // corrected by the second face.
    const auto at = [](std::int32_t x, std::int32_t y) { return std::size_t(y * 480 + x) * 3; };
    // Compares the 21 x 21 square around the middle pupil's centre at (160, 150). ASSERT stops at
    // the first difference instead of reporting up to 441 pixels.
    for (std::int32_t y = 140; y <= 160; ++y)
        for (std::int32_t x = 150; x <= 170; ++x)
            ASSERT_EQ(0, std::memcmp(&both[at(x, y)], &first[at(x, y)], 3)) << x << ", " << y;
    EXPECT_NE(0, std::memcmp(&both[at(220, 150)], &before[at(220, 150)], 3));
}

TEST(RedEyeRemoval, TwoObjectsOnTwoThreads) {
    ScriptedDetection script;
    script.UseTinyPyramids();
    RgbPicture picture = ThreeFaces(script);
    testing::TempFolder folder;
    // Both threads read one picture and one script, which outlive them because of the joins below.
    // Object, output buffer and log file are separate for each thread.
    const auto work = [&picture, &folder](const char* name) {
        // Both log: the formatted lines share one buffer of the process.
        auto object = NewObject(true, (folder.path / name).c_str());
        std::vector<std::uint8_t> out(picture.pixels.size());
        RedEyeImageInfo info = picture.Info();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(object->RemovalRedEye(&info, out.data()), 0);
            // The rectangle from (70, 90) with sides of 20 surrounds the first face's left eye at
            // (80, 100).
            EXPECT_EQ(object->RemovalRedEyeManual(&info, 70, 90, 20, 20, 1, out.data()), 0);
            EXPECT_EQ(object->CancelRedEyeRemoval(&info, 0, out.data()), 0);
        }
    };
    std::thread a(work, "a.txt"), b(work, "b.txt");
    a.join();
    b.join();
    // Both threads do the same work, so their logs must match line for line. Text that leaked from
    // one object's line into the other's would break the match.
    EXPECT_EQ(testing::LogLines(folder.path / "a.txt"), testing::LogLines(folder.path / "b.txt"));
}

TEST(RedEyeRemoval, ImageTypeDecoderSplitsTheType) {
    ImageTypeDecoder d;
    // The value is the sum of its fields: 0x1000000 + 0xF00000 + 0x10000 + 0x200 + 0x30 + 6. The
    // channel bits 0x30 stand for four channels.
    d.Decode(0x1F10236);
    EXPECT_EQ(d.depthCode, 6);
    EXPECT_EQ(d.channels, 4);
    EXPECT_EQ(d.layout, 0x200);
    EXPECT_EQ(d.sequence, 0x10000);
    EXPECT_EQ(d.alignment, 0xF00000);
    EXPECT_EQ(d.rowOrder, 0x1000000);
    // The channel count is the second hex digit plus one, as 0x20 gives 3, except that 0x40 gives
    // 3 as well.
    const std::pair<std::uint32_t, std::int32_t> channels[] = {
        {0x00, 1}, {0x10, 2}, {0x20, 3}, {0x40, 3}};
    for (auto [type, n] : channels) {
        d.Decode(type);
        EXPECT_EQ(d.GetChannels(), n) << type;
    }
}

// Positions and radii are in picture pixels. For the 400 x 400 picture the short side sets the
// scale of level 0, 900 / 400 = 2.25, so a radius of 1.33 becomes about 3 and one of 2.67 about 6.
struct Pupil {
    float x, y, radius;
};
// Three faces on skin, red pupils with white around them, the last one turned 90 degrees;
// level 0 is the picture scaled by 2.25, so the pupils have radii 3 and 6 there.
constexpr Pupil kPupils[] = {{100.2f, 120.2f, 1.33f}, {180.2f, 120.2f, 1.33f},
                             {120.4f, 280.4f, 2.67f}, {280.4f, 280.4f, 2.67f},
                             {330.2f, 60.2f, 1.33f},  {330.2f, 140.2f, 1.33f}};

RgbPicture DrawnFaces() {
    RgbPicture picture(400, 400);
    for (const Pupil& p : kPupils) picture.Eye(p.x, p.y, p.radius);
    return picture;
}

TEST(RedEyeRemoval, DrawnPupilsAreFoundCorrectedAndMaskedWhereTheyAre) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    ScriptedDetection script;
    // No faces are put into the script here, so the three faces have to come from the candidates
    // found in the drawn picture.
    script.UseCandidatePairs();
    testing::TestCascade cascade;
    RgbPicture picture = DrawnFaces();
    auto object = NewObject();
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info = picture.Info();
    ASSERT_EQ(object->RemovalRedEye(&info, out.data()), 0);
    std::int32_t count = 0;
    const RedEyeInfoData* faces = object->GetRedEyeInfoData(&count);
    ASSERT_EQ(count, 3);
    // Entries 2f and 2f + 1 of kPupils are the left and right eye of face f, and faces are
    // expected in that order. For the turned face the eyes share x = 330.2, and the upper one
    // counts as the left.
    for (int f = 0; f < 3; ++f) {
        const Pupil& l = kPupils[2 * f];
        const Pupil& r = kPupils[2 * f + 1];
        EXPECT_NEAR(faces[f].leftEyeX, l.x, 1) << f;
        EXPECT_NEAR(faces[f].leftEyeY, l.y, 1) << f;
        EXPECT_NEAR(faces[f].rightEyeX, r.x, 1) << f;
        EXPECT_NEAR(faces[f].rightEyeY, r.y, 1) << f;
    }
    EXPECT_NE(out, picture.pixels);
}

// Classifier tables that reject every window at their first feature.
class NeutralModels {
  public:
    // Fills five tables in the sizes that kClassifierShapes gives: ten zeros per feature, and -100
    // in all bins, so that the outcome does not depend on the bin a window falls into. The models
    // hold bare pointers into the vectors, which must not be resized afterwards.
    NeutralModels() {
        for (std::size_t k = 0; k < 5; ++k) {
            const auto n = std::size_t(kClassifierShapes[k].features);
            features_[k].assign(n * 10, 0);
            lut_[k].assign(n * std::size_t(kClassifierShapes[k].bins), -100);
            models_.classifier[k] = {features_[k].data(), lut_[k].data()};
        }
        SetIrisweepModels(&models_);
    }
    // The destructor's body runs before the members are destroyed, so the models are withdrawn
    // while the tables they point to still exist.
    ~NeutralModels() { SetIrisweepModels(nullptr); }

  private:
    IrisweepModels models_{};
    std::vector<std::int16_t> features_[5], lut_[5];
};

TEST(RedEyeRemoval, NeutralModelsFindNothing) {
    IRISWEEP_SINGLE_THREADED_ONLY();
    // Must outlive the run, as the tables are in use for as long as this object exists. The drawn
    // pupils are those of the test above, yet with these tables the run succeeds, copies the
    // picture and reports no face.
    NeutralModels neutral;
    RgbPicture picture = DrawnFaces();
    auto object = NewObject();
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info = picture.Info();
    EXPECT_EQ(object->RemovalRedEye(&info, out.data()), 0);
    EXPECT_EQ(out, picture.pixels);
    std::int32_t count = -1;
    EXPECT_EQ(object->GetRedEyeInfoData(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(RedEyeRemoval, ObjectComesFromTheSharedLibrary) {
    const auto path = qel::libraryFolder() / "libIrisweep.so";
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so the function has to be
    // fetched through the handle.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Create = CRedEyeRemoval* (*)(bool, const char*);
    // The string is the mangled name of CreateInstance(bool, const char*). It is a static member,
    // so a plain function pointer can call it. A change of namespace, class or parameters changes
    // the name and makes the lookup fail.
    const auto create = reinterpret_cast<Create>(
        dlsym(library, "_ZN8irisweep14CRedEyeRemoval14CreateInstanceEbPKc"));
    ASSERT_NE(create, nullptr);
    // The detection's internals stay inside.
    EXPECT_EQ(
        dlsym(library, "_ZN8irisweep19SuppressCornerOfEyeEPKNS_9FCOMImageEPNS_16SFCOMEyeMaskListE"),
        nullptr);
    CRedEyeRemoval* object = create(false, nullptr);
    ASSERT_NE(object, nullptr);
    RgbPicture picture(31, 100);
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info = picture.Info();
    EXPECT_EQ(object->RemovalRedEye(&info, out.data()), 0);
    EXPECT_EQ(out, picture.pixels);
    // The object's code lives in the library, so it has to be deleted before dlclose may unload
    // it.
    delete object;
    dlclose(library);
}

}  // namespace
}  // namespace irisweep
