/*
 * Checks how TIFF headers and directories are written, parsed and refused, in both byte orders.
 * One group of tests assembles bytes by hand with RawTiff and reads the first directory back. The
 * other builds a file in a memory stream: create the storage, add entries, put values, write the
 * directory and, if the file is to be reopened, store the directory's offset in the header.
 * Offsets in the hand-made files are counted from the layout, so one more entry there moves the
 * data behind it by 12 bytes.
 */
#include "zopfmt/tiff_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace zopfmt::test {
namespace {

// Raw bytes of a TIFF structure in either byte order, for files no writer of ours would make.
struct RawTiff {
    bool big;
    Bytes bytes;
    // The header takes 8 bytes: two order letters, 42 and the offset of the first directory. The
    // default offset 8 points right behind it, so the next u16 a test writes is the entry count.
    explicit RawTiff(bool bigEndian, uint32_t firstIFD = 8) : big(bigEndian) {
        bytes.push_back(big ? 'M' : 'I');
        bytes.push_back(big ? 'M' : 'I');
        u16(42);
        u32(firstIFD);
    }
    void u16(uint32_t v) {
        if (big) {
            bytes.push_back(uint8_t(v >> 8));
            bytes.push_back(uint8_t(v));
        } else {
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(v >> 8));
        }
    }
    void u32(uint32_t v) {
        if (big) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
    // The value field is written as one 32-bit number. A single SHORT in a big-endian file must
    // therefore be shifted by the caller, 640 as 640 << 16, to land in the first two bytes;
    // little-endian files need no shift.
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    }
};

// Members are built in declaration order, and storage is built on stream and ifd on storage, so
// the order has to stay. readRc keeps its initial 0 if open failed, so openRc has to be checked
// too.
struct Opened {
    MemoStream stream;
    TIFF_Storage storage{stream};
    TIFF_Subfile ifd{storage};
    ZopResult openRc = 0;
    ZopResult readRc = 0;
    explicit Opened(const Bytes& bytes) {
        // The capacity is one byte above the data. For the file cut short by one byte this means
        // that a bounds check against the capacity instead of the size would wrongly accept it.
        stream.initialize(uint32_t(bytes.size()) + 1);
        stream.from(uint32_t(bytes.size()), bytes.data());
        openRc = storage.open();
        if (openRc == kOk) readRc = ifd.read(storage.firstIFDOffset());
    }
};

// A value of count items of the type with distinct bytes in every position.
Bytes sampleValue(uint16_t type, uint32_t count) {
    Bytes v(tiffValueSize(type, count));
    // Steps of 7 do not repeat within 256 bytes, so swapped or shifted bytes show up; adding the
    // type sets the types apart. One item of type 3 gives 0x14, 0x1B.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(0x11 + 7 * i + type);
    return v;
}

TEST(TiffContainerTest, EveryFieldTypeRoundTripsInBothByteOrders) {
    for (uint16_t order : {kTiffII, kTiffMM}) {
        MemoStream stream;
        ASSERT_EQ(stream.initialize(1 << 16), kOk);
        TIFF_Storage storage(stream);
        ASSERT_EQ(storage.createAs(order), kOk);
        EXPECT_EQ(storage.createAs(order), kBadState);
        TIFF_Subfile ifd(storage);
        // Inline (count 1) and offset (count 5) values of each type, tags added out of order.
        for (uint16_t type = 12; type >= 1; --type) {
            // Two entries for each of the 12 types give the 24 expected below. Types of 8 bytes
            // are stored by offset even with count 1, since an entry has room for 4.
            ASSERT_EQ(ifd.add(uint16_t(0x9000 + type), type, 5), kOk);
            ASSERT_EQ(ifd.add(uint16_t(0x100 + type), type, 1), kOk);
        }
        // The values are put after this first write, so the test also covers changing a directory
        // that already has its place.
        ASSERT_EQ(ifd.write(), kOk);
        for (uint16_t type = 1; type <= 12; ++type) {
            ASSERT_EQ(ifd.atPut(uint16_t(0x100 + type), sampleValue(type, 1).data()), kOk);
            ASSERT_EQ(ifd.atPut(uint16_t(0x9000 + type), sampleValue(type, 5).data()), kOk);
        }
        ASSERT_EQ(ifd.write(), kOk);
        ASSERT_EQ(storage.setFirstIFDOffset(ifd.ifdOffset()), kOk);
        EXPECT_EQ(ifd.ifdOffset() % 2, 0u);
        for (uint32_t i = 0; i < ifd.entryCount(); ++i) {
            const auto* e = ifd.indexAt(i);
            if (tiffValueSize(e->type, e->count) > 4) {
                EXPECT_EQ(e->value % 2, 0u) << e->tag;
            }
        }

        Bytes file(stream.data(), stream.data() + stream.size());
        EXPECT_EQ(file[0], order == kTiffII ? 'I' : 'M');
        Opened back(file);
        ASSERT_EQ(back.openRc, kOk);
        ASSERT_EQ(back.readRc, kOk);
        EXPECT_EQ(back.storage.fileByteOrder(), order);
        ASSERT_EQ(back.ifd.entryCount(), 24);
        for (uint32_t i = 1; i < back.ifd.entryCount(); ++i)
            EXPECT_LT(back.ifd.indexAt(i - 1)->tag, back.ifd.indexAt(i)->tag);
        for (uint16_t type = 1; type <= 12; ++type) {
            for (uint32_t count : {1u, 5u}) {
                const uint16_t tag = uint16_t((count == 1 ? 0x100 : 0x9000) + type);
                const Bytes want = sampleValue(type, count);
                Bytes got(want.size(), 0);
                EXPECT_EQ(back.ifd.typeAt(tag), type);
                EXPECT_EQ(back.ifd.countAt(tag), count);
                ASSERT_EQ(back.ifd.valueAt(tag, got.data(), uint32_t(got.size())), kOk);
                EXPECT_EQ(got, want) << "order " << order << " type " << type << " count " << count;
            }
        }
    }
}

TEST(TiffContainerTest, BigEndianValuesComeOutInMachineOrder) {
    RawTiff raw(true);
    raw.u16(4);
    raw.entry(0x100, kTiffShort, 2, 0x01020304);  // two SHORTs 0x0102, 0x0304
    raw.entry(0x101, kTiffLong, 1, 0xA1B2C3D4);
    // The rational lies right behind the directory: 8 header bytes, 2 for the count, 4 entries of
    // 12 and 4 for the next offset make 62.
    raw.entry(0x11A, kTiffRational, 1, 62);
    raw.entry(0x200, kTiffFloat, 1, 0x3F800000);  // bytes as stored: 3F 80 00 00
    raw.u32(0);
    raw.u32(300);
    raw.u32(7);
    Opened f(raw.bytes);
    ASSERT_EQ(f.openRc, kOk);
    ASSERT_EQ(f.readRc, kOk);
    uint16_t shorts[2];
    // Each SHORT has to be swapped by itself; swapping the field as one 32-bit number would
    // exchange the two items on a little-endian machine.
    ASSERT_EQ(f.ifd.valueAt(0x100, shorts, sizeof shorts), kOk);
    EXPECT_EQ(shorts[0], 0x0102);
    EXPECT_EQ(shorts[1], 0x0304);
    uint32_t lng;
    ASSERT_EQ(f.ifd.valueAt(0x101, &lng, 4), kOk);
    EXPECT_EQ(lng, 0xA1B2C3D4u);
    TIFF_Rational r;
    ASSERT_EQ(f.ifd.valueAt(0x11A, &r, sizeof r), kOk);
    EXPECT_EQ(r.numerator, 300u);
    EXPECT_EQ(r.denominator, 7u);
    uint8_t fl[4];
    // A FLOAT is handed out in the file's byte order, unlike the integer types above, so the first
    // byte is 0x3F whatever the machine.
    ASSERT_EQ(f.ifd.valueAt(0x200, fl, 4), kOk);
    EXPECT_EQ(fl[0], 0x3F);
    EXPECT_EQ(fl[1], 0x80);
    uint32_t wide[2];
    ASSERT_EQ(f.ifd.intValueAt(0x100, wide, 2), kOk);
    EXPECT_EQ(wide[0], 0x0102u);
    EXPECT_EQ(wide[1], 0x0304u);
}

TEST(TiffContainerTest, ShortWrittenBigEndianIsLeftJustified) {
    MemoStream stream;
    ASSERT_EQ(stream.initialize(4096), kOk);
    TIFF_Storage storage(stream);
    ASSERT_EQ(storage.createAs(kTiffMM), kOk);
    TIFF_Subfile ifd(storage);
    ASSERT_EQ(ifd.add(0x0112, kTiffShort, 1), kOk);
    const uint16_t v = 0x1234;
    ASSERT_EQ(ifd.atPut(0x0112, &v), kOk);
    ASSERT_EQ(ifd.write(), kOk);
    // Skips the 2-byte entry count, then the tag, type and count of the first entry, 8 bytes
    // together, to reach its value field. The SHORT fills the first two bytes and the rest is
    // zero.
    const uint8_t* field = stream.data() + ifd.ifdOffset() + 2 + 8;
    EXPECT_EQ(field[0], 0x12);
    EXPECT_EQ(field[1], 0x34);
    EXPECT_EQ(field[2], 0);
    EXPECT_EQ(field[3], 0);
}

TEST(TiffContainerTest, OpenChecksTheHeaderAndDirectoryBounds) {
    RawTiff raw(false);
    raw.u16(2);
    raw.entry(0x100, kTiffShort, 1, 640);
    raw.entry(0x101, kTiffShort, 1, 480);
    raw.u32(0);
    // That makes 38 bytes, of which the last 4 are the next-directory offset; losing one of them
    // must already make open fail.
    ASSERT_EQ(raw.bytes.size(), 8u + 2 + 12 * 2 + 4);
    EXPECT_EQ(Opened(raw.bytes).openRc, kOk);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes shortByOne(raw.bytes.begin(), raw.bytes.end() - 1);
    Bytes sevenBytes(raw.bytes.begin(), raw.bytes.begin() + 7);
    Bytes badOrder = raw.bytes;
    badOrder[0] = 'X';
    Bytes badMagic = raw.bytes;
    badMagic[2] = 43;
    Bytes lowOffset = raw.bytes;
    lowOffset[4] = 6;
    Bytes farOffset = raw.bytes;
    farOffset[7] = 0xFF;
    const Case cases[] = {{"seven bytes", sevenBytes},      {"directory cut short", shortByOne},
                          {"byte order", badOrder},         {"magic", badMagic},
                          {"first IFD below 8", lowOffset}, {"first IFD past the end", farOffset}};
    for (const auto& c : cases) {
        Opened f(c.bytes);
        EXPECT_EQ(f.openRc, kNotTiff) << c.name;
        EXPECT_FALSE(f.storage.isOpen()) << c.name;
    }
}

TEST(TiffContainerTest, EntriesOfUnknownTypeAreSkipped) {
    RawTiff raw(false);
    raw.u16(3);
    raw.entry(0x100, kTiffShort, 1, 640);
    // This entry's offset lies far outside the file, yet the read succeeds: an entry of unknown
    // type is dropped without its value being checked, and its neighbours stay readable.
    raw.entry(0x105, 13, 100, 0xFFFFFFFF);
    raw.entry(0x110, kTiffLong, 1, 0xDEADBEEF);
    raw.u32(0);
    Opened f(raw.bytes);
    ASSERT_EQ(f.readRc, kOk);
    ASSERT_EQ(f.ifd.entryCount(), 2);
    uint32_t v[1];
    ASSERT_EQ(f.ifd.intValueAt(0x100, v, 1), kOk);
    EXPECT_EQ(v[0], 640u);
    ASSERT_EQ(f.ifd.intValueAt(0x110, v, 1), kOk);
    EXPECT_EQ(v[0], 0xDEADBEEFu);
    EXPECT_EQ(f.ifd.search(0x105), nullptr);
}

TEST(TiffContainerTest, AllocationStartsEvenAndZeroFilled) {
    MemoStream stream;
    ASSERT_EQ(stream.initialize(4096), kOk);
    TIFF_Storage storage(stream);
    uint32_t offset = 0;
    EXPECT_EQ(storage.allocate(4, offset), kBadState);
    ASSERT_EQ(storage.createAs(0), kOk);
    EXPECT_EQ(storage.fileByteOrder(), kTiffII);
    const uint8_t odd = 0x77;
    ASSERT_EQ(storage.tail(), kOk);
    ASSERT_EQ(storage.writeByte(1, &odd), kOk);  // the end is now at 9
    // The end at 9 is odd, so one padding byte comes first: the block starts at 10 and ends at 10
    // + 300 = 310. The loop below starts at 9 to cover the padding too.
    ASSERT_EQ(storage.allocate(300, offset), kOk);
    EXPECT_EQ(offset, 10u);
    EXPECT_EQ(stream.size(), 310u);
    for (uint32_t i = 9; i < 310; ++i) ASSERT_EQ(stream.data()[i], 0) << i;
}

TEST(TiffContainerTest, WrittenDirectoryIsSortedAndKeepsItsPlace) {
    MemoStream stream;
    ASSERT_EQ(stream.initialize(4096), kOk);
    TIFF_Storage storage(stream);
    ASSERT_EQ(storage.createAs(kTiffII), kOk);
    TIFF_Subfile ifd(storage);
    ASSERT_EQ(ifd.add(0x0132, kTiffAscii, 20), kOk);
    ASSERT_EQ(ifd.add(0x0100, kTiffShort, 1), kOk);
    ASSERT_EQ(ifd.add(0x8769, kTiffLong, 1), kOk);
    EXPECT_EQ(ifd.add(0x0100, kTiffLong, 1), kTagRegistered);
    EXPECT_EQ(ifd.add(0x0101, kTiffShort, 0), kFieldCount);
    EXPECT_EQ(ifd.add(0x0101, 0, 1), kFieldType);
    EXPECT_EQ(ifd.add(0x0101, 13, 1), kFieldType);
    EXPECT_EQ(ifd.add(0x0101, kTiffDouble, 0x40000000), kFieldCount);  // size overflows
    ASSERT_EQ(ifd.write(), kOk);
    // A written directory accepts no new tag; the place behind its entries is taken by the next
    // offset.
    EXPECT_EQ(ifd.add(0x0101, kTiffShort, 1), kBadState);
    const uint8_t* d = stream.data() + ifd.ifdOffset();
    EXPECT_EQ(d[0], 3);
    const uint16_t want[] = {0x0100, 0x0132, 0x8769};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d[2 + 12 * i] | d[3 + 12 * i] << 8, want[i]);
    const uint32_t place = ifd.ifdOffset();
    ASSERT_EQ(ifd.setNextIFDOffset(0x1234), kOk);
    ASSERT_EQ(ifd.write(), kOk);
    EXPECT_EQ(ifd.ifdOffset(), place);
    const uint8_t* next = stream.data() + place + 2 + 12 * 3;
    EXPECT_EQ(next[0] | next[1] << 8, 0x1234);
}

TEST(TiffContainerTest, NextOffsetOfAPlacedDirectoryGoesAfterItsEntries) {
    MemoStream stream;
    ASSERT_EQ(stream.initialize(4096), kOk);
    TIFF_Storage storage(stream);
    ASSERT_EQ(storage.createAs(kTiffMM), kOk);
    TIFF_Subfile ifd(storage);
    for (uint16_t tag = 1; tag <= 5; ++tag) ASSERT_EQ(ifd.add(tag, kTiffByte, 1), kOk);
    ASSERT_EQ(ifd.write(), kOk);
    ASSERT_EQ(ifd.setNextIFDOffset(0x0A0B0C0D), kOk);
    // 62 is 2 + 5 * 12, just behind the entries. There is no second write: setting the next offset
    // of a placed directory must reach the stream at once.
    const uint8_t* at = stream.data() + ifd.ifdOffset() + 62;
    EXPECT_EQ(at[0], 0x0A);
    EXPECT_EQ(at[3], 0x0D);
}

TEST(TiffContainerTest, DirectoryHoldsAtMost2048Entries) {
    MemoStream stream;
    ASSERT_EQ(stream.initialize(1 << 16), kOk);
    TIFF_Storage storage(stream);
    ASSERT_EQ(storage.createAs(kTiffII), kOk);
    TIFF_Subfile ifd(storage);
    for (uint32_t tag = 1; tag <= kTiffMaxEntries; ++tag)
        ASSERT_EQ(ifd.add(uint16_t(tag), kTiffByte, 1), kOk);
    // 0xF000 is not among the tags added, so the refusal comes from the limit and not from a
    // duplicate.
    EXPECT_EQ(ifd.add(0xF000, kTiffByte, 1), kNoMemory);
}

TEST(TiffContainerTest, DescriptorsCheckTypeAndCount) {
    RawTiff raw(false);
    // Five entries end the directory at 8 + 2 + 5 * 12 + 4 = 74. The three SHORTs lie there, and
    // the text follows at 80.
    raw.u16(5);
    raw.entry(0x100, kTiffShort, 1, 640);
    raw.entry(0x101, kTiffLong, 1, 480);
    raw.entry(0x102, kTiffShort, 3, 74);
    raw.entry(0x10E, kTiffAscii, 20, 80);
    raw.entry(0x10F, kTiffAscii, 40, 80);
    raw.u32(0);
    raw.u16(8);
    raw.u16(8);
    raw.u16(8);
    std::string text = "a picture of twenty.";
    text.resize(60, 'y');
    raw.bytes.insert(raw.bytes.end(), text.begin(), text.end());
    Opened f(raw.bytes);
    ASSERT_EQ(f.readRc, kOk);

    // Type 0 accepts SHORT as well as LONG, and a zero tag ends the table. The get that takes a
    // tag searches from the descriptor it is called on, so it is called on the first.
    const TIFF_Entry table[] = {{0x100, 0, 1, nullptr},          {0x101, 0, 1, nullptr},
                                {0x102, kTiffShort, 3, nullptr}, {0x103, kTiffShort, 1, nullptr},
                                {0x106, kTiffShort, 1, nullptr}, {0, 0, 0, nullptr}};
    uint32_t v = 0;
    EXPECT_EQ(table[0].get(0x100, &v, f.ifd), kOk);
    EXPECT_EQ(v, 640u);
    EXPECT_EQ(table[0].get(0x101, &v, f.ifd), kOk);
    EXPECT_EQ(v, 480u);
    uint32_t bits[3];
    ASSERT_EQ(f.ifd.intValueAt(0x102, bits, 3), kOk);
    EXPECT_EQ(bits[2], 8u);
    EXPECT_EQ(f.ifd.intValueAt(0x102, bits, 2), kBadArgument);  // capacity too small
    const TIFF_Entry shortOnly = {0x101, kTiffShort, 1, nullptr};
    uint16_t s;
    EXPECT_EQ(shortOnly.get(&s, f.ifd), kFieldType);
    // A tag listed in the table but absent from the file and a tag missing from the table give
    // different errors.
    EXPECT_EQ(table[0].get(0x103, &s, f.ifd), kTagAbsent);
    EXPECT_EQ(table[0].get(0x999, &s, f.ifd), kBadArgument);
    const TIFF_Entry twoBits = {0x102, kTiffShort, 2, nullptr};
    uint16_t two[2];
    EXPECT_EQ(twoBits.get(two, f.ifd), kFieldCount);

    char name[32] = {};
    // With the variable-count flag the count is the capacity on the way in and the actual count on
    // the way out, here 32 and then 20. A longer value, the 40 bytes below, is refused.
    TIFF_Entry list[] = {{0x10E, kTiffAscii | kTiffVariableCount, 32, name}, {0, 0, 0, nullptr}};
    ASSERT_EQ(f.ifd.getAll(list, nullptr), kOk);
    EXPECT_EQ(list[0].count, 20u);
    EXPECT_EQ(std::memcmp(name, text.data(), 20), 0);
    TIFF_Entry tooLong[] = {{0x10F, kTiffAscii | kTiffVariableCount, 32, name}, {0, 0, 0, nullptr}};
    EXPECT_EQ(f.ifd.getAll(tooLong, nullptr), kFieldCount);

    // Defaults fill absent tags; a missing default or one of another type is an error.
    static const uint16_t orientation = 1;
    const TIFF_Entry defaults[] = {{0x112, kTiffShort, 1, &orientation}, {0, 0, 0, nullptr}};
    uint16_t got = 0;
    TIFF_Entry withDefault[] = {{0x112, kTiffShort, 1, &got}, {0, 0, 0, nullptr}};
    ASSERT_EQ(f.ifd.getAll(withDefault, defaults), kOk);
    EXPECT_EQ(got, 1);
    TIFF_Entry noDefault[] = {{0x113, kTiffShort, 1, &got}, {0, 0, 0, nullptr}};
    EXPECT_EQ(f.ifd.getAll(noDefault, defaults), kTagAbsent);
    TIFF_Entry otherType[] = {{0x112, kTiffLong, 1, &v}, {0, 0, 0, nullptr}};
    EXPECT_EQ(f.ifd.getAll(otherType, defaults), kFieldType);
    // Without a defaults table an absent tag is no error; a count of 0 tells the caller.
    TIFF_Entry absent[] = {{0x113, kTiffShort, 1, &got}, {0, 0, 0, nullptr}};
    ASSERT_EQ(f.ifd.getAll(absent, nullptr), kOk);
    EXPECT_EQ(absent[0].count, 0u);
}

TEST(TiffContainerTest, CopyEntriesCarriesValuesToANewFile) {
    RawTiff raw(true);
    raw.u16(3);
    // 640 sits in the upper half because the file is big-endian. The directory ends at 8 + 2 + 3 *
    // 12 + 4 = 50, where the text starts; its 6 bytes put the rational at 56.
    raw.entry(0x100, kTiffShort, 1, 640u << 16);
    raw.entry(0x10F, kTiffAscii, 6, 50);
    raw.entry(0x11A, kTiffRational, 1, 56);
    raw.u32(0);
    raw.bytes.insert(raw.bytes.end(), {'M', 'a', 'k', 'e', 'r', 0});
    raw.u32(72);
    raw.u32(1);
    Opened source(raw.bytes);
    ASSERT_EQ(source.readRc, kOk);

    MemoStream stream;
    ASSERT_EQ(stream.initialize(4096), kOk);
    TIFF_Storage storage(stream);
    ASSERT_EQ(storage.createAs(kTiffII), kOk);
    TIFF_Subfile copy(storage);
    // These descriptors choose what to copy and carry no buffers. The copy goes from a big-endian
    // to a little-endian file, so the numbers have to be stored in the other order.
    const TIFF_Entry wanted[] = {{0x100, 0, 1, nullptr},
                                 {0x10F, kTiffAscii | kTiffVariableCount, 64, nullptr},
                                 {0x11A, kTiffRational, 1, nullptr},
                                 {0, 0, 0, nullptr}};
    ASSERT_EQ(copy.copyEntries(source.ifd, wanted), kOk);
    ASSERT_EQ(copy.write(), kOk);
    ASSERT_EQ(storage.setFirstIFDOffset(copy.ifdOffset()), kOk);
    Opened back(Bytes(stream.data(), stream.data() + stream.size()));
    ASSERT_EQ(back.readRc, kOk);
    uint16_t width = 0;
    ASSERT_EQ(back.ifd.valueAt(0x100, &width, 2), kOk);
    EXPECT_EQ(width, 640);
    char make[6];
    ASSERT_EQ(back.ifd.valueAt(0x10F, make, 6), kOk);
    EXPECT_STREQ(make, "Maker");
    TIFF_Rational r;
    ASSERT_EQ(back.ifd.valueAt(0x11A, &r, 8), kOk);
    EXPECT_EQ(r.numerator, 72u);
}

TEST(TiffContainerTest, DamagedDirectoriesAreRefused) {
    // The count is passed apart from the entries, so a case can claim 2049 entries and write none.
    auto withEntries = [](uint32_t n, auto fill) {
        RawTiff raw(false);
        raw.u16(n);
        fill(raw);
        raw.u32(0);
        return raw.bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        ZopResult readRc;  // of TIFF_Subfile::read
        uint16_t tag;      // then valueAt of this tag
        ZopResult valueRc;
    };
    // The first three directories read well and fail later, when the value is fetched. In the
    // first, 8 * 0x40000000 does not fit in 32 bits; in the third, 0xFFFFFFF8 + 16 wraps to 8,
    // which a check on the 32-bit sum would take for a place inside the file.
    const Case cases[] = {
        {"count overflows 32 bits",
         withEntries(1, [](RawTiff& r) { r.entry(0x100, kTiffDouble, 0x40000000, 8); }), kOk, 0x100,
         kBadArgument},
        {"value past the end",
         withEntries(1, [](RawTiff& r) { r.entry(0x100, kTiffLong, 4, 0x7FFFFFF0); }), kOk, 0x100,
         kNotTiff},
        {"value offset plus size wraps",
         withEntries(1, [](RawTiff& r) { r.entry(0x100, kTiffByte, 16, 0xFFFFFFF8); }), kOk, 0x100,
         kNotTiff},
        {"more than 2048 entries", withEntries(2049, [](RawTiff&) {}), kNotTiff, 0, 0},
    };
    for (const auto& c : cases) {
        // Pad so the directory itself lies within the stream: only the named fault remains.
        Bytes bytes = c.bytes;
        // The 2049-entry file has 14 bytes of its own; with 2049 * 12 more its directory ends
        // exactly at the end of the data.
        bytes.resize(bytes.size() + 2049 * 12, 0);
        MemoStream stream;
        ASSERT_EQ(stream.initialize(uint32_t(bytes.size())), kOk);
        ASSERT_EQ(stream.from(uint32_t(bytes.size()), bytes.data()), kOk);
        TIFF_Storage storage(stream);
        ASSERT_EQ(storage.open(), kOk) << c.name;
        TIFF_Subfile ifd(storage);
        EXPECT_EQ(ifd.read(storage.firstIFDOffset()), c.readRc) << c.name;
        if (c.readRc != kOk) {
            EXPECT_EQ(ifd.entryCount(), 0) << c.name;
            EXPECT_FALSE(ifd.isPlaced()) << c.name;
            continue;
        }
        // 64 bytes are enough for the 16-byte values of the second and third case, so the buffer's
        // size is not what fails there.
        Bytes big(64, 0xEE);
        EXPECT_EQ(ifd.valueAt(c.tag, big.data(), uint32_t(big.size())), c.valueRc) << c.name;
        EXPECT_EQ(big, Bytes(64, 0xEE)) << c.name << ": nothing is copied";
    }
    // A directory whose entries run past the end of the stream.
    RawTiff cut(false);
    cut.u16(3);
    cut.entry(0x100, kTiffShort, 1, 1);
    Opened f(cut.bytes);
    EXPECT_EQ(f.openRc, kNotTiff);
}

}  // namespace
}  // namespace zopfmt::test
