// The labels file: the documented line form read back, and every fault refused with its line.
#include "train/labels.h"

#include <gtest/gtest.h>

namespace irisweep::train {
namespace {

// Five lines give three faces: the comment line and the empty line add none, and the faces keep
// the order of the text.
TEST(Labels, FacesWithBoxesEyesAndLandmarksAreReadWithCommentsAndBlankLines) {
    // Covers a tab as separator, a CRLF ending, a comment after the fields and a last line without
    // a newline.
    const char* text =
        "# site photographs\n"
        "\n"
        "party/a.jpg 10 20 64 64.5 30 40 50 40.25   # two eyes\n"
        "b.png\t0 0 1 1 0 0 1 1 10:3.5,4 27:5,6\r\n"
        "party/a.jpg 100 20 30 30 110 30 120 30";
    std::vector<LabelledFace> faces;
    std::string error;
    ASSERT_TRUE(ParseLabels(text, &faces, &error)) << error;
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].picture, "party/a.jpg");
    // 64.5 and 40.25 are exact in binary, so plain equality holds without a tolerance.
    EXPECT_EQ(faces[0].boxHeight, 64.5);
    EXPECT_EQ(faces[0].leftEye.y, 40.25);
    EXPECT_TRUE(faces[0].landmarks.empty());
    ASSERT_EQ(faces[1].landmarks.size(), 2u);
    EXPECT_EQ(faces[1].landmarks[0].featureClass, 10);
    EXPECT_EQ(faces[1].landmarks[0].point.x, 3.5);
    EXPECT_EQ(faces[1].landmarks[1].point.y, 6);
    // A picture named twice gives two separate entries; they are not merged.
    EXPECT_EQ(faces[2].boxX, 100);
}

TEST(Labels, FaultsAreRefusedWithTheirLineAndLeaveNoFaces) {
    struct Case {
        const char* name;
        // A std::string, since the last row builds its text from kMaxLabelLine at run time.
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"too few fields", "a.jpg 1 2 3 4 5 6 7", "line 1: a face needs"},
        {"not a number", "a.jpg 1 2 3 4 5 6 7 x", "line 1: field 9"},
        {"negative", "a.jpg -1 2 3 4 5 6 7 8", "line 1: field 2"},
        {"plus sign", "a.jpg +1 2 3 4 5 6 7 8", "line 1: field 2"},
        {"above the limit", "a.jpg 65536 2 3 4 5 6 7 8", "line 1: field 2"},
        {"exponent", "a.jpg 1e3 2 3 4 5 6 7 8", "line 1: field 2"},
        {"no area", "ok.jpg 1 2 0 4 5 6 7 8", "line 1: the box has no area"},
        {"parent folder", "../etc/x.jpg 1 2 3 4 5 6 7 8", "line 1: picture"},
        {"inner parent", "a/../../x.jpg 1 2 3 4 5 6 7 8", "line 1: picture"},
        {"absolute", "/etc/x.jpg 1 2 3 4 5 6 7 8", "line 1: picture"},
        {"empty part", "a//x.jpg 1 2 3 4 5 6 7 8", "line 1: picture"},
        {"control byte", "a\x01.jpg 1 2 3 4 5 6 7 8", "line 1: picture"},
        {"class too big", "a.jpg 1 2 3 4 5 6 7 8 64:1,2", "line 1: landmark"},
        {"class twice", "a.jpg 1 2 3 4 5 6 7 8 3:1,2 3:4,5", "line 1: class 3 appears twice"},
        {"landmark form", "a.jpg 1 2 3 4 5 6 7 8 3:1", "line 1: landmark"},
        {"second line", "a.jpg 1 2 3 4 5 6 7 8\n\nb.jpg 1", "line 3: a face needs"},
        {"long line", "a.jpg 1 2 3 4 5 6 7 8 #" + std::string(kMaxLabelLine, 'x'),
         "line 1: longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LabelledFace> faces;
        std::string error;
        EXPECT_FALSE(ParseLabels(c.text, &faces, &error));
        // rfind from position 0 can match only at the start, so the reason must be a prefix and
        // the rest of the message is free.
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
        EXPECT_TRUE(faces.empty());
    }
}

}  // namespace
}  // namespace irisweep::train
