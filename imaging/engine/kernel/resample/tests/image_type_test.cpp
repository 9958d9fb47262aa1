/*
 * Checks how a 32-bit image type word is taken apart and how line lengths follow from the result.
 * SplitImageType runs the single-field decoders in a fixed order (channels, depth, layout,
 * sequence, alignment, row order) and stops at the first one that refuses. Callers can therefore
 * see partly written results, and the tests pin down exactly which outputs are touched.
 * BitsToBytes and CalcLineBytes then turn the decoded numbers into storage sizes.
 */
#include "kernel/resample/image_type.h"

#include <gtest/gtest.h>

namespace irisweep {
namespace {

// Outputs start from a marker pattern, so a field the decoder never stored can be told from one
// stored as 0.
struct Split {
    std::uint32_t rc;
    std::uint16_t channels = 0xAAAA, bits = 0xAAAA, alignment = 0xAAAA;
    std::uint32_t layout = 0xAAAAAAAA, sequence = 0xAAAAAAAA, rowOrder = 0xAAAAAAAA;
};

Split SplitOf(QoroImageType type) {
    // Empty braces keep the marker initialisers of the members and set just `rc` to zero.
    Split s{};
    s.rc = SplitImageType(type, &s.channels, &s.bits, &s.layout, &s.sequence, &s.alignment,
                          &s.rowOrder);
    return s;
}

// These must stay equal to the initial values in Split, or the written-or-not checks compare
// against the wrong pattern.
constexpr std::uint16_t kUnwritten16 = 0xAAAA;
constexpr std::uint32_t kUnwritten32 = 0xAAAAAAAA;

TEST(SplitImageType, DecodesEveryFieldOfAnInterleavedRgbWord) {
    const Split s = SplitOf(0x0120);
    EXPECT_EQ(s.rc, 0u);
    EXPECT_EQ(s.channels, 3);
    EXPECT_EQ(s.bits, 8);
    EXPECT_EQ(s.layout, 0x100u);
    EXPECT_EQ(s.sequence, 0u);
    EXPECT_EQ(s.alignment, 1);
    EXPECT_EQ(s.rowOrder, 0u);
    // The top four bits are flags the decoders never look at.
    const Split flagged = SplitOf(0xF0000120);
    EXPECT_EQ(flagged.rc, 0u);
    EXPECT_EQ(flagged.channels, 3);
    EXPECT_EQ(flagged.layout, 0x100u);
    EXPECT_EQ(flagged.rowOrder, 0u);
}

TEST(SplitImageType, StopsAtTheFirstBadFieldWithTheEarlierOnesWritten) {
    struct Case {
        const char* name;
        QoroImageType type;
        std::uint32_t rc;
        // A refused layout, sequence or row order counts as written, because its masked value is
        // stored before the check. Refused channels, depth or alignment do not count. That is why
        // a bad sequence gives 4 and so does a bad alignment, the next field.
        int fieldsWritten;  // in decoding order
    };
    const Case cases[] = {
        {"bad channels and bad depth: channels come first", 0x004A, kResampleBadChannels, 0},
        {"good channels, depth code 10", 0x003A, kResampleBadDepth, 1},
        {"layout 0x800", 0x0820, kResampleBadLayout, 3},
        {"layout 0x1300", 0x1330, kResampleBadLayout, 3},
        {"sequence 0x30000", 0x30120, kResampleBadSequence, 4},
        {"alignment code 3", 0x300120, kResampleBadAlignment, 4},
        {"row order 2", 0x2000120, kResampleBadRowOrder, 6},
    };
    for (const Case& c : cases) {
        const Split s = SplitOf(c.type);
        EXPECT_EQ(s.rc, c.rc) << c.name;
        EXPECT_EQ(s.channels != kUnwritten16, c.fieldsWritten >= 1) << c.name;
        EXPECT_EQ(s.bits != kUnwritten16, c.fieldsWritten >= 2) << c.name;
        EXPECT_EQ(s.layout != kUnwritten32, c.fieldsWritten >= 3) << c.name;
        EXPECT_EQ(s.sequence != kUnwritten32, c.fieldsWritten >= 4) << c.name;
        EXPECT_EQ(s.alignment != kUnwritten16, c.fieldsWritten >= 5) << c.name;
        EXPECT_EQ(s.rowOrder != kUnwritten32, c.fieldsWritten >= 6) << c.name;
    }
}

TEST(ImageTypeDecoders, MaskedFieldsAreStoredEvenWhenRefused) {
    std::uint32_t layout = 0, sequence = 0, rowOrder = 0;
    EXPECT_EQ(GetImageTypeLayout(0x0900, &layout), kResampleBadLayout);
    EXPECT_EQ(layout, 0x900u);
    EXPECT_EQ(GetImageTypeSequence(0x50000, &sequence), kResampleBadSequence);
    EXPECT_EQ(sequence, 0x50000u);
    EXPECT_EQ(GetImageTypeRowOrder(0x3000000, &rowOrder), kResampleBadRowOrder);
    EXPECT_EQ(rowOrder, 0x3000000u);
    // These three are translated from a code to a number, so a refused code has nothing to store
    // and the old 7 remains.
    std::uint16_t channels = 7, bits = 7, alignment = 7;
    EXPECT_EQ(GetImageTypeChannels(0x50, &channels), kResampleBadChannels);
    EXPECT_EQ(GetImageTypeBits(0x0F, &bits), kResampleBadDepth);
    EXPECT_EQ(GetImageTypeAlignment(0xF00000, &alignment), kResampleBadAlignment);
    EXPECT_EQ(channels, 7);
    EXPECT_EQ(bits, 7);
    EXPECT_EQ(alignment, 7);
}

TEST(ImageTypeDecoders, CheckTheirOutPointerBeforeTheField) {
    // Words that would also fail their own field: the null pointer wins.
    EXPECT_EQ(GetImageTypeChannels(0xF0, nullptr), kResampleNullPointer);
    EXPECT_EQ(GetImageTypeBits(0x0F, nullptr), kResampleNullPointer);
    EXPECT_EQ(GetImageTypeLayout(0xFF00, nullptr), kResampleNullPointer);
    EXPECT_EQ(GetImageTypeSequence(0xF0000, nullptr), kResampleNullPointer);
    EXPECT_EQ(GetImageTypeAlignment(0xF00000, nullptr), kResampleNullPointer);
    EXPECT_EQ(GetImageTypeRowOrder(0xF000000, nullptr), kResampleNullPointer);
}

TEST(ImageTypeDecoders, DepthCodesAndAlignmentCodes) {
    // Codes 0 to 8 mean 8 to 16 bits, one bit per step; code 9 breaks the pattern and means 32.
    for (std::uint32_t code = 0; code <= 8; ++code) {
        std::uint16_t bits = 0;
        EXPECT_EQ(GetImageTypeBits(code, &bits), 0u);
        EXPECT_EQ(bits, code + 8);
    }
    std::uint16_t bits = 0;
    EXPECT_EQ(GetImageTypeBits(9, &bits), 0u);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(BitsToBytes(bits), 4);
    const std::uint16_t aligned[] = {1, 2, 4};
    for (std::uint32_t code = 0; code <= 2; ++code) {
        std::uint16_t alignment = 0;
        EXPECT_EQ(GetImageTypeAlignment(code << 20, &alignment), 0u);
        EXPECT_EQ(alignment, aligned[code]);
    }
    // Channel code 3 stands for four channels. The layouts 0x1000, 0x1100 and 0x1200 decode, while
    // 0x1300 is refused in the test above.
    const QoroImageType fourChannelLayouts[] = {0x1030, 0x1130, 0x1230};
    for (QoroImageType type : fourChannelLayouts) EXPECT_EQ(SplitOf(type).rc, 0u) << type;
}

TEST(BitsToBytes, RoundsUpToWholeBytes) {
    EXPECT_EQ(BitsToBytes(8), 1);
    EXPECT_EQ(BitsToBytes(9), 2);
    EXPECT_EQ(BitsToBytes(16), 2);
    EXPECT_EQ(BitsToBytes(32), 4);
}

TEST(CalcLineBytes, PadsToTheAlignmentWithZeroCountedAsOne) {
    struct Case {
        std::uint32_t width;
        std::uint16_t channels, bits, alignment;
        std::uint32_t bytes;
    };
    // Five RGB pixels take 15 bytes and are padded to 16 on a 4-byte alignment. Five 16-bit
    // samples take 10 and become 12.
    const Case cases[] = {
        {5, 3, 8, 4, 16}, {5, 3, 8, 0, 15}, {5, 1, 16, 4, 12}, {101, 3, 8, 4, 304}, {7, 1, 8, 2, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalcLineBytes(c.width, c.channels, c.bits, c.alignment), c.bytes)
            << c.width << " x " << c.channels << " x " << c.bits << " / " << c.alignment;
    // 32-bit unsigned arithmetic: a product past 2^32 wraps, as the line length's type says.
    EXPECT_EQ(CalcLineBytes(0x80000000u, 2, 8, 1), 0u);
}

}  // namespace
}  // namespace irisweep
