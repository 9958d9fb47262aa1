// The EXIF attribute's parse, size and export of a camera-sized JPEG's Exif block (a
// 4000 x 3000 picture with a 160 x 120 thumbnail, a 16 KiB maker note and GPS data), against the
// format library's Exif reader opening the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorofile/qoro_tag.h"
#include "qorotest/test_jpeg.h"
#include "zopfmt/exif_info.h"
#include "zopfmt/io_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The picture is computed from the coordinates, so each run encodes the same input: two channels
// are ramps (x = 2000 of 4000 gives 127) and the third is a fine XOR pattern that adds detail.
Bytes EncodeJpeg(int width, int height) {
    return qoro::test::EncodeTestJpeg(width, height, 3, 85, [&](int x, int y, int c) {
        return c == 0 ? x * 255 / width : c == 1 ? y * 255 / height : (x ^ y) & 0xFF;
    });
}

// A little-endian TIFF structure laid out as cameras write it.
struct Tiff {
    // The buffer starts with the TIFF header, so an index into it is also the file offset that the
    // entries store.
    Bytes b;
    void u16(uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); }
    // Overwrites four bytes already written, and so fills in an offset once its target's place is
    // known. The position must lie inside the buffer.
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    struct Entry {
        uint16_t tag, type;
        // Counts values of the type, not bytes: one rational has count 1 and 8 bytes of value.
        uint32_t count;
        Bytes value;  // little-endian bytes
    };
    // Writes an IFD at the end with its values after it; returns the offsets of the value fields
    // by entry index.
    std::vector<size_t> Ifd(const std::vector<Entry>& entries, uint32_t next) {
        const size_t at = b.size();
        u16(uint16_t(entries.size()));
        std::vector<size_t> fields;
        for (const Entry& e : entries) {
            u16(e.tag), u16(e.type), u32(e.count);
            // The position of each value field is kept because the values can only be placed after
            // the whole table and its next offset.
            fields.push_back(b.size());
            u32(0);
        }
        u32(next);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Bytes& v = entries[i].value;
            // Values of up to four bytes sit in the field itself, left-aligned over the zeros: the
            // SHORT 1 becomes 01 00 00 00.
            if (v.size() <= 4) {
                std::memcpy(&b[fields[i]], v.data(), v.size());
            } else {
                // The offset must be taken before the insertion, while the buffer's end is still
                // the place where the value will start.
                put32(fields[i], uint32_t(b.size()));
                b.insert(b.end(), v.begin(), v.end());
                // An odd-sized value gets a padding byte, so the next value or directory starts at
                // an even offset, as TIFF asks.
                if (b.size() & 1) b.push_back(0);
            }
        }
        (void)at;
        return fields;
    }
};

// Each number gives its lowest bytes, lowest first: Le({72, 1}, 4) is 48 00 00 00 01 00 00 00, the
// rational 72/1.
Bytes Le(std::initializer_list<uint32_t> values, int width) {
    Bytes out;
    for (uint32_t v : values)
        for (int i = 0; i < width; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}
// Pads with zeros up to the count, or cuts there. A text as long as its count, such as "0230" with
// 4, gets no terminator.
Bytes Text(const std::string& s, size_t count) {
    Bytes out(s.begin(), s.end());
    out.resize(count, 0);
    return out;
}

// Directories are appended one after another, and a pointer to a later one is first written as 0
// and patched when that directory's start is known. The patches name entries by position, so
// inserting or moving an entry means changing the indexes too.
Bytes CameraJpeg() {
    const Bytes thumbnail = EncodeJpeg(160, 120);
    Tiff t;
    // Little-endian mark, magic 42 and the first directory's offset, 8, which is right behind this
    // header.
    t.b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    using E = Tiff::Entry;
    auto ifd0 =
        t.Ifd({E{271, 2, 20, Text("Kestovan", 20)}, E{272, 2, 20, Text("KV-10 Mark II", 20)},
               E{274, 3, 1, Le({1}, 2)}, E{282, 5, 1, Le({72, 1}, 4)}, E{283, 5, 1, Le({72, 1}, 4)},
               E{296, 3, 1, Le({2}, 2)}, E{305, 2, 32, Text("Firmware 1.02", 32)},
               E{306, 2, 20, Text("2026:12:15 10:00:00", 20)}, E{531, 3, 1, Le({2}, 2)},
               E{34665, 4, 1, Le({0}, 4)}, E{34853, 4, 1, Le({0}, 4)}},
              0);
    const size_t ifd1Next = ifd0.back() + 4 + 0;  // patched below
    (void)ifd1Next;
    const uint32_t exifAt = uint32_t(t.b.size());
    // Index 9 is entry 34665, the pointer to the EXIF directory that is appended next.
    t.put32(ifd0[9], exifAt);
    Bytes makerNote(16384);
    // The bytes vary, repeating after 256, rather than being one constant.
    for (size_t i = 0; i < makerNote.size(); ++i) makerNote[i] = uint8_t(i * 7);
    auto exif = t.Ifd({E{33434, 5, 1, Le({1, 250}, 4)},
                       E{33437, 5, 1, Le({28, 10}, 4)},
                       E{34850, 3, 1, Le({2}, 2)},
                       E{34855, 3, 1, Le({200}, 2)},
                       E{36864, 7, 4, Text("0230", 4)},
                       E{36867, 2, 20, Text("2026:12:15 10:00:00", 20)},
                       E{36868, 2, 20, Text("2026:12:15 10:00:00", 20)},
                       E{37121, 7, 4, Le({0x00030201}, 4)},
                       E{37377, 10, 1, Le({8, 1}, 4)},
                       E{37378, 5, 1, Le({3, 1}, 4)},
                       E{37380, 10, 1, Le({0, 3}, 4)},
                       E{37383, 3, 1, Le({5}, 2)},
                       E{37385, 3, 1, Le({16}, 2)},
                       E{37386, 5, 1, Le({50, 1}, 4)},
                       E{37500, 7, uint32_t(makerNote.size()), makerNote},
                       E{37510, 7, 64, Text("ASCII\0\0\0user comment", 64)},
                       E{40960, 7, 4, Text("0100", 4)},
                       E{40961, 3, 1, Le({1}, 2)},
                       E{40962, 4, 1, Le({4000}, 4)},
                       E{40963, 4, 1, Le({3000}, 4)},
                       E{40965, 4, 1, Le({0}, 4)},
                       E{41495, 3, 1, Le({2}, 2)},
                       E{41728, 7, 1, Le({3}, 1)},
                       E{41729, 7, 1, Le({1}, 1)},
                       E{41985, 3, 1, Le({0}, 2)},
                       E{41986, 3, 1, Le({0}, 2)},
                       E{41987, 3, 1, Le({0}, 2)},
                       E{41990, 3, 1, Le({0}, 2)}},
                      0);
    const uint32_t interopAt = uint32_t(t.b.size());
    // Index 20 is entry 40965, the interoperability pointer.
    t.put32(exif[20], interopAt);
    t.Ifd({E{1, 2, 4, Text("R98", 4)}, E{2, 7, 4, Text("0100", 4)}}, 0);
    const uint32_t gpsAt = uint32_t(t.b.size());
    // Index 10 of IFD0 is entry 34853, the GPS pointer.
    t.put32(ifd0[10], gpsAt);
    t.Ifd({E{0, 1, 4, Le({2, 3, 0, 0}, 1)}, E{1, 2, 2, Text("N", 2)},
           E{2, 5, 3, Le({35, 1, 40, 1, 3000, 100}, 4)}, E{3, 2, 2, Text("E", 2)},
           E{4, 5, 3, Le({139, 1, 45, 1, 1200, 100}, 4)}},
          0);
    const uint32_t ifd1At = uint32_t(t.b.size());
    // IFD0 starts at 8 with a 2-byte count and 11 entries of 12 bytes, so its next offset is at
    // 142. The 11 must follow the number of entries.
    t.put32(8 + 2 + 12 * 11, ifd1At);  // IFD0's next offset
    auto ifd1 = t.Ifd({E{259, 3, 1, Le({6}, 2)}, E{282, 5, 1, Le({72, 1}, 4)},
                       E{283, 5, 1, Le({72, 1}, 4)}, E{296, 3, 1, Le({2}, 2)},
                       E{513, 4, 1, Le({0}, 4)}, E{514, 4, 1, Le({uint32_t(thumbnail.size())}, 4)}},
                      0);
    // Index 4 is entry 513, the thumbnail's offset. It is set just before the bytes are appended,
    // while the end of the buffer is their start.
    t.put32(ifd1[4], uint32_t(t.b.size()));
    t.b.insert(t.b.end(), thumbnail.begin(), thumbnail.end());

    const Bytes body = EncodeJpeg(4000, 3000);
    Bytes file = {0xFF, 0xD8, 0xFF, 0xE1};
    // The segment length counts its own 2 bytes and the 6 of the Exif signature. It is big-endian,
    // unlike the TIFF data, and has 16 bits, so the whole block with its thumbnail must stay
    // within 65535.
    const size_t length = t.b.size() + 8;
    file.push_back(uint8_t(length >> 8));
    file.push_back(uint8_t(length));
    // The explicit length 6 keeps the two zero bytes, which a plain C string would lose.
    for (char c : std::string("Exif\0\0", 6)) file.push_back(uint8_t(c));
    file.insert(file.end(), t.b.begin(), t.b.end());
    file.insert(file.end(), body.begin() + 2, body.end());  // after the body's own SOI
    return file;
}

// Built on first use and then shared, so the costly encoding runs once and the benchmarks read
// identical bytes. Each calls it before its loop to keep that work out of the timing.
const Bytes& File() {
    static const Bytes file = CameraJpeg();
    return file;
}

void BM_QoroExifParseSizeExport(benchmark::State& state) {
    const Bytes& file = File();
    Bytes block;
    for (auto _ : state) {
        // A new attribute each time makes every pass start from an empty state.
        qoro::CQoroExifTag tag;
        if (tag.ReadMemory(file.data(), int(file.size()), 0) != 0) state.SkipWithError("parse");
        const int size = tag.GetDataSize(0);
        // The vector lives outside the loop, so passes after the first reuse its memory and
        // allocation hardly counts.
        block.resize(size_t(size));
        tag.ExportData(block.data(), size, 4000, 3000, 0);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["block_bytes"] = double(block.size());
}
BENCHMARK(BM_QoroExifParseSizeExport)->Unit(benchmark::kMicrosecond);

// The parse alone; the distance to the benchmark above is the cost of sizing and export.
void BM_QoroExifParse(benchmark::State& state) {
    const Bytes& file = File();
    for (auto _ : state) {
        qoro::CQoroExifTag tag;
        benchmark::DoNotOptimize(tag.ReadMemory(file.data(), int(file.size()), 0));
    }
}
BENCHMARK(BM_QoroExifParse)->Unit(benchmark::kMicrosecond);

void BM_FormatLibraryExifOpen(benchmark::State& state) {
    const Bytes& file = File();
    for (auto _ : state) {
        zopfmt::MemoStream stream;
        // The stream is set up inside the loop, so its cost is part of the measured time. It is
        // rewound before the reader starts.
        stream.initialize(uint32_t(file.size()));
        stream.from(uint32_t(file.size()), file.data());
        stream.movePosition(0);
        zopfmt::Exif_Information info(stream);
        if (info.open() != 0) state.SkipWithError("format library open");
        benchmark::DoNotOptimize(info.thumbnailByteCount());
    }
}
BENCHMARK(BM_FormatLibraryExifOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
