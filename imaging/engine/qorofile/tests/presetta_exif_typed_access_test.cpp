// Typed set and get of the entries of the six reachable directories, in the image set-up
// library's build of the tag classes: every field type, counts at the edges, the wrong type, a
// missing tag, both byte orders on the way in and out, and round trips through the block writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "exif_test_support.h"
#include "qorofile/setup_build.h"
#include "test_util.h"

namespace presetta::qoro {
namespace {

using test::Bytes;
namespace zt = zopfmt::test;

constexpr QoroExifIfd kAllIfds[] = {QoroExifIfd::kMain,          QoroExifIfd::kExif,
                                    QoroExifIfd::kGps,           QoroExifIfd::kInterop,
                                    QoroExifIfd::kThumbnailMain, QoroExifIfd::kThumbnailExif};

// The enum value is the index into the name table, and nothing checks its range, so only the six
// directories of kAllIfds may be passed. The invalid casts in the refused-argument test carry
// their own case names for this reason.
const char* IfdName(QoroExifIfd ifd) {
    static const char* const kNames[] = {"IFD0", "EXIF",          "GPS", "interoperability",
                                         "IFD1", "thumbnail EXIF"};
    return kNames[int(ifd)];
}

// A tag no default, pointer or removed image-data tag uses.
constexpr uint16_t kFirstTag = 0xC000;

// Copies the numbers exactly as they lie in memory, so the bytes follow the machine's order: on a
// little-endian machine Raw<uint16_t>({0x0102}) gives 02 01. The getters are expected to return
// this form whatever order the file had.
template <typename T>
Bytes Raw(std::initializer_list<T> values) {
    Bytes out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

// One value of a field type as the machine holds it.
struct TypedValue {
    const char* name;
    uint16_t type;
    // Counts values of the field type, not array elements: the RATIONAL row has count 2 but four
    // 32-bit numbers, 16 bytes in all.
    uint32_t count;
    Bytes value;
};

// The position in this table fixes the tag: row i is stored under kFirstTag + i. Some tests use
// literal offsets, such as 2 for SHORT, 4 for RATIONAL, 9 for SRATIONAL and 10 for FLOAT, so a row
// inserted or moved in the middle breaks them.
const std::vector<TypedValue>& EveryType() {
    static const std::vector<TypedValue> kValues = {
        {"BYTE", kQoroByte, 3, {0, 0x7F, 0xFF}},
        {"ASCII", kQoroAscii, 6, {'K', 'V', '-', '1', '0', 0}},
        {"SHORT", kQoroShort, 2, Raw<uint16_t>({0x0102, 0xFFFF})},
        {"LONG", kQoroLong, 2, Raw<uint32_t>({0x01020304, 0x80000001})},
        {"RATIONAL", kQoroRational, 2, Raw<uint32_t>({72, 1, 0xFFFFFFFF, 2})},
        {"SBYTE", kQoroSByte, 1, {0x80}},
        {"UNDEFINED", kQoroUndefined, 4, {'0', '2', '3', '0'}},
        {"SSHORT", kQoroSShort, 1, Raw<int16_t>({-2})},
        {"SLONG", kQoroSLong, 1, Raw<int32_t>({-70000})},
        {"SRATIONAL", kQoroSRational, 1, Raw<int32_t>({-1, 3})},
        {"FLOAT", kQoroFloat, 2, Raw<float>({1.5f, -0.25f})},
        {"DOUBLE", kQoroDouble, 1, Raw<double>({2.0 / 3})},
    };
    return kValues;
}

// Copies the span's bytes without converting them, so getters of different element types can be
// compared with TypedValue::value. An empty span gives empty Bytes.
template <typename T>
Bytes AsBytes(std::span<const T> values) {
    const auto* p = reinterpret_cast<const uint8_t*>(values.data());
    return Bytes(p, p + values.size_bytes());
}

// The six typed getters with the field types each accepts.
struct Getter {
    const char* name;
    // Field types the getter must accept. ExpectEveryType expects an error for a type absent from
    // this set, so the set states the refusals as well.
    std::set<uint16_t> types;
    std::function<Bytes(const CQoroExifData&, QoroExifIfd, uint16_t)> get;
};

// GetLongs and GetRationals accept the same four types, so a LONG or a RATIONAL entry is read
// through both and must give the same bytes each time. The other four getters share no type with
// one another.
const std::vector<Getter>& Getters() {
    static const std::vector<Getter> kGetters = {
        {"GetBytes",
         {1, 2, 6, 7},
         [](const CQoroExifData& d, QoroExifIfd i, uint16_t t) {
             return AsBytes(d.GetBytes(i, t));
         }},
        {"GetShorts",
         {3, 8},
         [](const CQoroExifData& d, QoroExifIfd i, uint16_t t) {
             return AsBytes(d.GetShorts(i, t));
         }},
        {"GetLongs",
         {4, 5, 9, 10},
         [](const CQoroExifData& d, QoroExifIfd i, uint16_t t) {
             return AsBytes(d.GetLongs(i, t));
         }},
        {"GetRationals",
         {4, 5, 9, 10},
         [](const CQoroExifData& d, QoroExifIfd i, uint16_t t) {
             return AsBytes(d.GetRationals(i, t));
         }},
        {"GetFloats",
         {11},
         [](const CQoroExifData& d, QoroExifIfd i, uint16_t t) {
             return AsBytes(d.GetFloats(i, t));
         }},
        {"GetDoubles",
         {12},
         [](const CQoroExifData& d, QoroExifIfd i, uint16_t t) {
             return AsBytes(d.GetDoubles(i, t));
         }},
    };
    return kGetters;
}

// ASSERT_EQ needs a function returning void and leaves only this helper: after a failed set the
// calling test goes on, with the remaining types unset.
void SetEveryType(CQoroExifData& data, QoroExifIfd ifd) {
    for (size_t i = 0; i < EveryType().size(); ++i) {
        const TypedValue& v = EveryType()[i];
        ASSERT_EQ(data.SetTag(ifd, uint16_t(kFirstTag + i), v.type, v.count, v.value.data()), 0);
    }
}

// Every value of every type reads back from the directory with its type and count through the
// getter of its type, and every other getter refuses it without a change.
void ExpectEveryType(const CQoroExifData& data, QoroExifIfd ifd) {
    for (size_t i = 0; i < EveryType().size(); ++i) {
        const TypedValue& v = EveryType()[i];
        SCOPED_TRACE(v.name);
        const uint16_t tag = uint16_t(kFirstTag + i);
        const CQoroTagEntry* entry = data.FindTag(ifd, tag);
        // Stops here when the tag is missing, since the checks below dereference the entry.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Type(), v.type);
        EXPECT_EQ(entry->Count(), v.count);
        for (const Getter& g : Getters()) {
            SCOPED_TRACE(g.name);
            if (g.types.count(v.type)) {
                // Compares bytes rather than numbers, which covers signed values and
                // floating-point values without conversion or rounding.
                EXPECT_EQ(g.get(data, ifd, tag), v.value);
            } else {
                EXPECT_EQ(test::CodeOf([&] { g.get(data, ifd, tag); }), 0x4000001);
            }
        }
        // The same pointer must come back after all the getters ran, refused calls included, so
        // reading neither replaces nor moves the entry.
        EXPECT_EQ(data.FindTag(ifd, tag), entry);
    }
}

TEST(PresettaExifTypedAccess, EveryTypeInEveryDirectory) {
    for (QoroExifIfd ifd : kAllIfds) {
        SCOPED_TRACE(IfdName(ifd));
        // A fresh object for each directory, so that an entry landing in the wrong one shows up in
        // the emptiness checks below.
        CQoroExifData data;
        SetEveryType(data, ifd);
        ExpectEveryType(data, ifd);
        // The count equals the number of values set, so SetTag brings in no default or pointer
        // entries by itself.
        EXPECT_EQ(data.Directory(ifd).GetCount(), int(EveryType().size()));
        for (QoroExifIfd other : kAllIfds) {
            if (other == ifd) continue;
            EXPECT_TRUE(data.Directory(other).Empty()) << IfdName(other);
        }
    }
    // Element counts: one a value, two a rational.
    CQoroExifData data;
    SetEveryType(data, QoroExifIfd::kExif);
    EXPECT_EQ(data.GetShorts(QoroExifIfd::kExif, kFirstTag + 2).size(), 2u);
    EXPECT_EQ(data.GetRationals(QoroExifIfd::kExif, kFirstTag + 4).size(), 4u);
    // GetLongs hands out unsigned elements. Offset 9 is the SRATIONAL -1/3, whose numerator -1
    // therefore reads as 0xFFFFFFFF.
    EXPECT_EQ(data.GetLongs(QoroExifIfd::kExif, kFirstTag + 9)[0], uint32_t(-1));
    EXPECT_EQ(data.GetFloats(QoroExifIfd::kExif, kFirstTag + 10)[1], -0.25f);
}

TEST(PresettaExifTypedAccess, MissingTagsAndRefusedArguments) {
    CQoroExifData data;
    const uint16_t one = 1;
    // The only entry in the object: the GPS directory has tag 5 and the main one stays empty,
    // which gives the two situations the loop below needs for the missing tag 6.
    data.SetTag(QoroExifIfd::kGps, 5, kQoroShort, 1, &one);
    // A missing tag is no failure: every getter gives no values, in an empty directory and
    // beside other tags.
    for (QoroExifIfd ifd : {QoroExifIfd::kMain, QoroExifIfd::kGps}) {
        SCOPED_TRACE(IfdName(ifd));
        EXPECT_EQ(data.FindTag(ifd, 6), nullptr);
        for (const Getter& g : Getters()) {
            SCOPED_TRACE(g.name);
            // The inner check tests the result and the outer one that the call ends without an
            // error code, so a getter that reported a missing tag as a failure would be caught.
            EXPECT_EQ(test::CodeOf([&] { EXPECT_TRUE(g.get(data, ifd, 6).empty()); }), 0);
        }
    }

    // Differs from the stored 1, so the value check after each case would reveal a set that
    // reached the GPS entry despite the bad directory.
    const uint16_t two = 2;
    struct Case {
        const char* name;
        std::function<void()> call;
        // Two codes are told apart: 0x2000000 for an argument that is refused outright, and
        // 0x4000001 for an existing entry of a type the getter does not take.
        int code;
    } cases[] = {
        {"null value", [&] { data.SetTag(QoroExifIfd::kGps, 5, kQoroShort, 1, nullptr); },
         0x2000000},
        {"null value of no bytes",
         [&] { data.SetTag(QoroExifIfd::kGps, 5, kQoroShort, 0, nullptr); }, 0x2000000},
        {"SHORT asked for as LONG", [&] { data.GetLongs(QoroExifIfd::kGps, 5); }, 0x4000001},
        {"SHORT asked for as DOUBLE", [&] { data.GetDoubles(QoroExifIfd::kGps, 5); }, 0x4000001},
        {"set in a directory outside the six",
         [&] { data.SetTag(QoroExifIfd(6), 5, kQoroShort, 1, &two); }, 0x2000000},
        {"get from a directory outside the six", [&] { data.GetShorts(QoroExifIfd(9), 5); },
         0x2000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one object and run in sequence, so each one also depends on the earlier
        // ones having left the entry alone.
        EXPECT_EQ(test::CodeOf(c.call), c.code);
        // Nothing changed: the entry holds its one SHORT.
        ASSERT_EQ(data.GetShorts(QoroExifIfd::kGps, 5).size(), 1u);
        EXPECT_EQ(data.GetShorts(QoroExifIfd::kGps, 5)[0], 1);
        EXPECT_EQ(data.Directory(QoroExifIfd::kGps).GetCount(), 1);
    }
}

TEST(PresettaExifTypedAccess, CountsAndReplacement) {
    CQoroExifData data;
    // Nine bytes with the terminating zero, enough for the largest count read from it below, which
    // is 6.
    const char text[] = "Kestovan";
    const auto ifd = QoroExifIfd::kMain;
    const CQoroTagDirectory& ifd0 = data.Directory(ifd);
    // The bytes a value takes outside the directory follow its count across the 4-byte field.
    struct Step {
        const char* name;
        uint32_t count;
        // A directory with one entry takes 2 bytes for the entry count, 12 for the entry and 4 for
        // the link to the next, 18 together. Five bytes of text no longer fit the entry's 4-byte
        // field and are padded to an even 6, hence 18 + 6 = 24.
        uint32_t byteSize;
    } steps[] = {
        {"four bytes stand in the field", 4, 18},
        {"five take six outside", 5, 24},
        {"six take six", 6, 24},
        {"one stands in the field", 1, 18},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // The steps reuse one tag. The last goes from 6 bytes back to 1, and the size must fall to
        // 18 again, so the outside bytes of the replaced value no longer count.
        EXPECT_EQ(data.SetTag(ifd, 271, kQoroAscii, s.count, text), 0);
        EXPECT_EQ(ifd0.GetCount(), 1);  // replaced, not added
        EXPECT_EQ(data.GetBytes(ifd, 271).size(), s.count);
        EXPECT_EQ(ifd0.GetByteSize(), s.byteSize);
    }
    // A different type replaces the entry too.
    const uint32_t longs[2] = {7, 8};
    data.SetTag(ifd, 271, kQoroLong, 2, longs);
    EXPECT_EQ(test::CodeOf([&] { data.GetBytes(ifd, 271); }), 0x4000001);
    EXPECT_EQ(data.GetLongs(ifd, 271)[1], 8u);
    // After five sets of the same tag the entry found by tag is still the one at index 0.
    EXPECT_EQ(ifd0.EntryAt(0), data.FindTag(ifd, 271));

    // A count of 0 and a type outside 1..12 are kept without values, and the block cannot be
    // written with them.
    struct Unwritable {
        const char* name;
        uint16_t type;
        uint32_t count;
    } unwritable[] = {{"count 0", kQoroShort, 0}, {"type 13", 13, 3}};
    for (const auto& u : unwritable) {
        SCOPED_TRACE(u.name);
        CQoroExifTag tag;
        const uint16_t dimension = 8;
        // Both pixel dimensions are present, as in the round-trip test whose export succeeds,
        // which leaves the entry under test as the cause of the failing export.
        tag.Data().SetTag(QoroExifIfd::kExif, 40962, kQoroShort, 1, &dimension);
        tag.Data().SetTag(QoroExifIfd::kExif, 40963, kQoroShort, 1, &dimension);
        ASSERT_EQ(tag.Data().SetTag(QoroExifIfd::kMain, kFirstTag, u.type, u.count, text), 0);
        const CQoroTagEntry* entry = tag.Data().FindTag(QoroExifIfd::kMain, kFirstTag);
        ASSERT_NE(entry, nullptr);
        // Zero even for type 13 with its count of 3: an unknown type has no element width from
        // which a size could follow.
        EXPECT_EQ(entry->ValueSize(), 0u);
        // Only the count 0 case can be read back, since none of the getters lists type 13.
        if (u.type == kQoroShort) {
            EXPECT_TRUE(tag.Data().GetShorts(QoroExifIfd::kMain, kFirstTag).empty());
        }
        uint32_t size = 0;
        // Sizing succeeds in spite of the entry without values. The error comes only from
        // ExportData, so a caller cannot take a successful size as proof that the block can be
        // written.
        ASSERT_EQ(tag.GetDataSize(&size), 0);
        Bytes block(size);
        EXPECT_EQ(tag.ExportData(block.data(), size), 0x600000d);
    }
}

// The values of an entry in a TIFF builder's form for one byte order: numbers for the integer
// types, and FLOAT and DOUBLE as the bytes of that order.
zt::TiffValue BuilderValue(const TypedValue& v, uint16_t tag, bool bigEndian) {
    zt::TiffValue out;
    out.tag = tag, out.type = v.type, out.count = v.count;
    // Reads element i of the given width into the low bytes of a zeroed 64-bit number, which holds
    // on a little-endian machine. There is no sign extension: the SSHORT -2 becomes 0xFFFE.
    const auto unit = [&](size_t width, size_t i) {
        uint64_t n = 0;
        std::memcpy(&n, v.value.data() + width * i, width);
        return n;
    };
    switch (v.type) {
        case kQoroShort:
        case kQoroSShort:
            for (uint32_t i = 0; i < v.count; ++i) out.numbers.push_back(unit(2, i));
            break;
        case kQoroLong:
        case kQoroSLong:
            for (uint32_t i = 0; i < v.count; ++i) out.numbers.push_back(unit(4, i));
            break;
        case kQoroRational:
        case kQoroSRational:
            // The builder takes a rational as one 64-bit number with the numerator in the upper
            // half, so 72/1 becomes 0x4800000001. Elements 2i and 2i + 1 are the two halves of
            // value i.
            for (uint32_t i = 0; i < v.count; ++i)
                out.numbers.push_back(unit(4, 2 * i) << 32 | unit(4, 2 * i + 1));
            break;
        case kQoroFloat:
        case kQoroDouble: {
            const size_t width = v.type == kQoroFloat ? 4 : 8;
            out.bytes = v.value;
            // Each element is reversed on its own, since reversing the whole array would also swap
            // the values. The FLOAT 1.5 goes from 00 00 C0 3F to 3F C0 00 00.
            if (bigEndian)
                for (size_t at = 0; at < out.bytes.size(); at += width)
                    std::reverse(out.bytes.begin() + long(at),
                                 out.bytes.begin() + long(at + width));
            break;
        }
        default:
            // Types with one-byte elements have no byte order and pass through unchanged.
            out.bytes = v.value;
            break;
    }
    return out;
}

// A camera's TIFF structure with every type in each of the six directories and a thumbnail.
Bytes EveryTypeTiff(bool bigEndian) {
    // Items: 0 IFD0, 1 EXIF, 2 GPS, 3 interoperability, 4 IFD1, 5 thumbnail EXIF, 6 thumbnail.
    std::vector<zt::TiffItem> items(7);
    for (int d = 0; d < 6; ++d)
        for (size_t i = 0; i < EveryType().size(); ++i)
            items[size_t(d)].entries.push_back(
                BuilderValue(EveryType()[i], uint16_t(kFirstTag + i), bigEndian));
    // Filled before the entries of item 4, because tag 514 takes its length, 7, from this blob.
    items[6].blob = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    // TIFF entries stand in ascending tag order. The pointer tags are below kFirstTag (0xC000), so
    // they go in front of the typed entries, here and in the two inserts that follow.
    items[0].entries.insert(items[0].entries.begin(),
                            {zt::pointerValue(34665, 1), zt::pointerValue(34853, 2)});
    items[1].entries.insert(items[1].entries.begin(), zt::pointerValue(40965, 3));
    items[4].entries.insert(items[4].entries.begin(),
                            {zt::pointerValue(513, 6), zt::longValue(514, {items[6].blob.size()}),
                             zt::pointerValue(34665, 5)});
    // IFD1 is reached through the link at the end of IFD0, not through a pointer tag like the
    // other directories.
    items[0].next = 4;
    return zt::buildTiff(items, {0, 1, 2, 3, 4, 5, 6}, 0, bigEndian);
}

TEST(PresettaExifTypedAccess, ValuesReadInEitherByteOrderAreHeldInTheMachines) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        const Bytes tiff = EveryTypeTiff(bigEndian);
        CQoroExifData data;
        ASSERT_EQ(data.ReadTiffBlock(tiff.data(), int(tiff.size())), 0);
        for (QoroExifIfd ifd : kAllIfds) {
            SCOPED_TRACE(IfdName(ifd));
            // The expected bytes are the same in both passes, so a big-endian file passes only if
            // every multi-byte value was swapped on reading.
            ExpectEveryType(data, ifd);
        }
        EXPECT_EQ(AsBytes(data.Thumbnail()), Bytes({0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9}));
    }
}

TEST(PresettaExifTypedAccess, BigEndianDirectoriesWriteAndReadBack) {
    CQoroExifData data;
    for (QoroExifIfd ifd :
         {QoroExifIfd::kMain, QoroExifIfd::kExif, QoroExifIfd::kGps, QoroExifIfd::kInterop})
        SetEveryType(data, ifd);
    // Comes before the sizing below, so that entries it supplies are included. The test reads tag
    // 282 from the result without ever setting it.
    data.Complete();
    // The 8 bytes are the TIFF header, which the test writes itself because WriteDirectorySet
    // writes only the directories and their values.
    Bytes block(8 + data.m_setA.GetByteSize());
    CQoroMemoryStream out;
    out.Open(block.data(), int(block.size()), "wb");
    out.Write("MM\0\x2A\0\0\0\x08", 1, 8);
    uint32_t end = 0;
    ASSERT_EQ(WriteDirectorySet(out, data.m_setA, true, 8, &end, 0), 0);
    // The end offset must meet the computed size exactly, which ties GetByteSize to what is really
    // written.
    EXPECT_EQ(end, block.size());
    // The 12 bytes of an IFD0 entry.
    const auto entryBytes = [&](uint16_t tag) {
        // The search has no upper bound, so it may be used only for tags known to be in IFD0.
        int index = 0;
        while (data.m_setA.m_main.EntryAt(index)->Tag() != tag) ++index;
        // Entries start at 10, after the 8-byte header and the 2-byte entry count, and take 12
        // bytes each. The index from memory serves for the block because both are in the same
        // order.
        const auto at = block.begin() + 10 + 12 * index;
        return Bytes(at, at + 12);
    };
    // A SHORT stands in its field high byte first; a RATIONAL outside it, each half so.
    EXPECT_EQ(entryBytes(kFirstTag + 2),
              Bytes({0xC0, 0x02, 0, 3, 0, 0, 0, 2, 0x01, 0x02, 0xFF, 0xFF}));
    const Bytes resolution = entryBytes(282);
    EXPECT_EQ(Bytes(resolution.begin(), resolution.begin() + 8),
              Bytes({0x01, 0x1A, 0, 5, 0, 0, 0, 1}));
    // The last four bytes of the entry are the value's offset from the start of the block, high
    // byte first.
    const size_t at = size_t(resolution[8]) << 24 | size_t(resolution[9]) << 16 |
                      size_t(resolution[10]) << 8 | resolution[11];
    // The halves are 0x000AFC80 = 720000 and 0x2710 = 10000, a resolution of 72.
    EXPECT_EQ(Bytes(block.begin() + long(at), block.begin() + long(at) + 8),
              Bytes({0, 0x0A, 0xFC, 0x80, 0, 0, 0x27, 0x10}));

    CQoroExifData back;
    ASSERT_EQ(back.ReadTiffBlock(block.data(), int(block.size())), 0);
    for (QoroExifIfd ifd :
         {QoroExifIfd::kMain, QoroExifIfd::kExif, QoroExifIfd::kGps, QoroExifIfd::kInterop}) {
        SCOPED_TRACE(IfdName(ifd));
        ExpectEveryType(back, ifd);
    }
}

TEST(PresettaExifTypedAccess, RoundTripsThroughTheExportedBlock) {
    const Bytes thumbnail = {0xFF, 0xD8, 9, 8, 7, 0xFF, 0xD9};
    for (QoroExifIfd ifd : kAllIfds) {
        SCOPED_TRACE(IfdName(ifd));
        CQoroExifTag tag;
        CQoroExifData& data = tag.Data();
        data.m_thumbnail.Assign(thumbnail.data(), uint32_t(thumbnail.size()));
        const uint16_t width = 640, height = 480;
        data.SetTag(QoroExifIfd::kExif, 40962, kQoroShort, 1, &width);
        data.SetTag(QoroExifIfd::kExif, 40963, kQoroShort, 1, &height);
        SetEveryType(data, ifd);
        // A long value beside them: 40000 SHORTs.
        std::vector<uint16_t> many(40000);
        // The product wraps at 16 bits: element 9362 is 65534 and element 9363 is 5. The 80000
        // bytes of this value also exceed what a 16-bit length or offset could express.
        for (size_t i = 0; i < many.size(); ++i) many[i] = uint16_t(i * 7);
        data.SetTag(ifd, kFirstTag + 100, kQoroShort, uint32_t(many.size()), many.data());

        uint32_t size = 0;
        ASSERT_EQ(tag.GetDataSize(&size), 0);
        Bytes block(size);
        ASSERT_EQ(tag.ExportData(block.data(), size), 0);
        // ExportData writes little-endian, which is why the big-endian test calls
        // WriteDirectorySet directly.
        ASSERT_EQ(std::memcmp(block.data(), "II\x2A\0", 4), 0);

        CQoroExifData back;
        ASSERT_EQ(back.ReadTiffBlock(block.data(), int(block.size())), 0);
        ExpectEveryType(back, ifd);
        const std::span<const uint16_t> read = back.GetShorts(ifd, kFirstTag + 100);
        // The form of std::equal with both ends also compares the lengths, so a shortened value
        // fails instead of matching as a prefix.
        EXPECT_TRUE(std::equal(read.begin(), read.end(), many.begin(), many.end()));
        EXPECT_EQ(AsBytes(back.Thumbnail()), thumbnail);
        // The stored dimensions come back as LONG.
        EXPECT_EQ(back.GetLongs(QoroExifIfd::kExif, 40962)[0], 640u);
        EXPECT_EQ(back.GetLongs(QoroExifIfd::kExif, 40963)[0], 480u);
    }
}

}  // namespace
}  // namespace presetta::qoro
