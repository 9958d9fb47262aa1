/*
 * Checks the image type word, which packs sample depth, channels, layout, sequence, row order,
 * alignment and flags into separate bit fields, and CQoroImageInfo, which joins such a word to a
 * size and an owned attribute. The type tests compare with literal words and so pin the bit
 * positions. The ownership test hangs CountedTag objects on the info and follows their shared live
 * count through copies, replacements and destruction.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qorotool/qoro_image_type.h"

namespace qoro {
namespace {

// A row takes width x channels x bytes per sample, rounded up to the alignment. For 17 RGB pixels
// that is 51 bytes: padded to 52, two rows give 104; packed, they give 102. Three one-channel
// bytes padded to 2 take 4, so two rows give 8.
TEST(QoroImageType, ByteSizes) {
    struct Case {
        const char* name;
        QoroImageType type;
        int width, height;
        // 0 is the result for an unknown depth or channel code, whereas an unknown alignment code
        // still gives a size.
        uint32_t size;
    } cases[] = {
        {"DIB rows padded to 4", kQoroTypeDibRows, 17, 2, 104},
        {"packed RGB", kQoroTypeRgb8, 17, 2, 102},
        {"10-bit samples take 2 bytes", 0x122, 10, 1, 60},
        {"12-bit samples take 2 bytes", 0x124, 10, 1, 60},
        {"16-bit RGB", kQoroTypeRgb16, 3, 3, 54},
        {"32-bit one channel", 0x009, 3, 1, 12},
        {"depth code 15 has no bytes", 0x12F, 17, 2, 0},
        {"unknown channel code", 0x1F0, 17, 2, 0},
        {"unknown alignment leaves rows unpadded", 0x00F00120, 17, 2, 102},
        {"rows padded to 2", 0x00100100, 3, 2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CalcImageByteSize(c.width, c.height, c.type), c.size);
    }
}

// Depth and alignment are stored as codes, not as numbers: alignments 1, 2 and 4 are codes 0, 1
// and 2. Depth 20 becomes code 9, which reads back as 32 bits. Unsupported channel counts and
// alignments store 15, which the getters report as 0.
TEST(QoroImageType, SettersChangeOnlyTheirField) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so each row can bind
        // its own setter and argument.
        void (*set)(QoroImageType*);
        QoroImageType want;  // from 0x01200220
    } cases[] = {
        {"depth 7 stores code 0", [](QoroImageType* t) { QoroTypeSetDepth(t, 7); }, 0x01200220},
        {"depth 12 stores code 4", [](QoroImageType* t) { QoroTypeSetDepth(t, 12); }, 0x01200224},
        {"depth 20 stores code 9", [](QoroImageType* t) { QoroTypeSetDepth(t, 20); }, 0x01200229},
        {"channels 1", [](QoroImageType* t) { QoroTypeSetChannels(t, 1); }, 0x01200200},
        {"channels 5 stores 15", [](QoroImageType* t) { QoroTypeSetChannels(t, 5); }, 0x012002F0},
        {"alignment 1", [](QoroImageType* t) { QoroTypeSetAlignment(t, 1); }, 0x01000220},
        {"alignment 2", [](QoroImageType* t) { QoroTypeSetAlignment(t, 2); }, 0x01100220},
        {"alignment 3 stores 15", [](QoroImageType* t) { QoroTypeSetAlignment(t, 3); }, 0x01F00220},
        {"layout", [](QoroImageType* t) { QoroTypeSetLayout(t, kQoroLayoutYcc); }, 0x01200320},
        {"sequence", [](QoroImageType* t) { QoroTypeSetSequence(t, kQoroSequencePlane); },
         0x01220220},
        {"row order", [](QoroImageType* t) { QoroTypeSetRowOrder(t, kQoroRowsTopDown); },
         0x00200220},
        {"flags", [](QoroImageType* t) { QoroTypeSetFlags(t, 0x30000000); }, 0x31200220},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh word, and the whole word is compared, so a setter that
        // disturbs a neighbouring field fails. Row order and flags share the top byte: adding
        // 0x30000000 must keep the 0x01000000 bit.
        QoroImageType t = kQoroTypeDibRows;
        c.set(&t);
        EXPECT_EQ(t, c.want);
    }
}

// Depth, channels and alignment come back decoded, with 0 for an unknown code; layout, sequence
// and row order come back as bits left in place, such as 0x200.
TEST(QoroImageType, Getters) {
    EXPECT_EQ(QoroTypeDepthBits(0x120), 8);
    EXPECT_EQ(QoroTypeDepthBits(0x129), 32);
    EXPECT_EQ(QoroTypeDepthBits(0x12F), 0);
    EXPECT_EQ(QoroTypeChannels(0x120), 3);
    EXPECT_EQ(QoroTypeChannels(0x1F0), 0);
    EXPECT_EQ(QoroTypeAlignment(kQoroTypeDibRows), 4);
    EXPECT_EQ(QoroTypeAlignment(0x00F00120), 0);
    EXPECT_EQ(QoroTypeLayout(kQoroTypeDibRows), 0x200u);
    EXPECT_EQ(QoroTypeSequence(0x20120), 0x20000u);
    EXPECT_EQ(QoroTypeRowOrder(kQoroTypeDibRows), 0x1000000u);
    QoroImageType t = kQoroTypeRgb8;
    QoroTypeSetChannels(&t, 5);
    EXPECT_EQ(QoroTypeChannels(t), 0);
    EXPECT_EQ(CalcImageByteSize(17, 2, t), 0u);
}

// A stand-in attribute that counts the live copies.
class CountedTag : public CQoroImageTag {
  public:
    explicit CountedTag(int value) : m_value(value) { ++s_live; }
    // Has to count as well, since Clone creates its object here and the destructor counts every
    // object down.
    CountedTag(const CountedTag& other) : CQoroImageTag(other), m_value(other.m_value) { ++s_live; }
    ~CountedTag() override { --s_live; }
    const char* GetKind() const override { return "RAW"; }
    CQoroImageTag* Clone() const override { return new CountedTag(*this); }
    int m_value;
    static int s_live;
};
int CountedTag::s_live = 0;

TEST(QoroImageInfo, StartsEmptyAndCopiesItsAttribute) {
    {
        // The inner block destroys both infos before the final count is read.
        CQoroImageInfo a;
        EXPECT_EQ(a.m_width, 0);
        EXPECT_EQ(a.m_height, 0);
        EXPECT_EQ(a.GetType(), kQoroTypeUnknown);
        EXPECT_EQ(a.m_attribute, nullptr);

        a.m_width = 17;
        a.m_height = 2;
        a.SetType(kQoroTypeRgb8);
        a.m_attribute = new CountedTag(7);

        // Going through a reference avoids the warning some compilers give for a plain
        // self-assignment.
        CQoroImageInfo& self = a;
        a = self;  // assignment to itself keeps the attribute
        ASSERT_NE(a.m_attribute, nullptr);
        EXPECT_EQ(static_cast<CountedTag*>(a.m_attribute)->m_value, 7);

        CQoroImageInfo b;
        b = a;
        EXPECT_EQ(b.m_width, 17);
        EXPECT_EQ(b.GetType(), kQoroTypeRgb8);
        ASSERT_NE(b.m_attribute, nullptr);
        EXPECT_NE(b.m_attribute, a.m_attribute);
        // One tag belongs to each info; the self-assignment before must not have left an extra
        // one.
        EXPECT_EQ(CountedTag::s_live, 2);

        b = CQoroImageInfo();  // one without an attribute removes the target's
        EXPECT_EQ(b.m_attribute, nullptr);
        EXPECT_EQ(b.GetType(), kQoroTypeUnknown);
        EXPECT_EQ(CountedTag::s_live, 1);

        // The source is the object being replaced, so it must be cloned before it is deleted.
        a.CopyAttribute(a.m_attribute);  // its own attribute: replaced by a copy
        ASSERT_NE(a.m_attribute, nullptr);
        EXPECT_EQ(static_cast<CountedTag*>(a.m_attribute)->m_value, 7);
        EXPECT_TRUE(QoroTagIsKind(a.m_attribute, "RAW"));
        // A longer name that starts with the kind must not match.
        EXPECT_FALSE(QoroTagIsKind(a.m_attribute, "RAWX"));
        EXPECT_FALSE(QoroTagIsKind(a.m_attribute, "EXIF"));
        a.CopyAttribute(nullptr);
        EXPECT_EQ(a.m_attribute, nullptr);
        EXPECT_EQ(CountedTag::s_live, 0);
        // Without a new tag the count would already be 0, and the check after the block would
        // prove nothing about the destructor.
        a.m_attribute = new CountedTag(1);
    }
    EXPECT_EQ(CountedTag::s_live, 0);  // the destructor deletes the attribute
}

TEST(QoroImageInfo, AccessorsReadTheWord) {
    CQoroImageInfo info;
    info.SetType(kQoroTypeDibRows);
    // Depth 16 is code 8, so 0x01200220 becomes 0x01200228 and the getters below must still find
    // the other fields unchanged.
    info.SetDepth(16);
    EXPECT_EQ(info.GetType(), 0x01200228u);
    EXPECT_EQ(info.GetDepthBits(), 16);
    EXPECT_EQ(info.GetChannels(), 3);
    EXPECT_EQ(info.GetAlignment(), 4);
    EXPECT_EQ(info.GetLayout(), kQoroLayoutBgr);
    EXPECT_EQ(info.GetSequence(), kQoroSequencePixel);
    EXPECT_EQ(info.GetRowOrder(), kQoroRowsBottomUp);
}

}  // namespace
}  // namespace qoro
