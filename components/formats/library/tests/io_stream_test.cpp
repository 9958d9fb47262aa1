/*
 * Exercises the byte streams that the format code reads from and writes to: a file, a
 * fixed-capacity memory block, and a window onto another stream. All work with a 32-bit position,
 * and much of the checking is about ranges near its limit, where an unguarded addition would wrap
 * and pass a bounds test. The window keeps no position of its own but uses that of its base, so
 * moving either one moves both. Copying between streams goes through their common interface in
 * chunks.
 */
#include "zopfmt/io_stream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "test_support.h"

namespace zopfmt::test {
namespace {

TEST(FileStreamTest, ShortReadIsReportedAndLeavesNoStaleBytes) {
    ScratchDir dir;
    const auto path = dir.path("data.bin");
    Bytes data(200);
    // Values equal their offsets, since 200 entries fit in a byte without wrapping.
    std::iota(data.begin(), data.end(), 0);
    writeFile(path, data);
    FileStream f;
    ASSERT_EQ(f.open(path.c_str(), "rb"), kOk);
    EXPECT_EQ(f.size(), 200u);
    ASSERT_EQ(f.movePosition(190), kOk);
    EXPECT_EQ(f.size(), 200u);
    EXPECT_EQ(f.position(), 190u);  // size leaves the position alone
    // The 0xEE fill makes untouched bytes visible. Ten bytes are left at position 190; they are
    // delivered, the other 90 are set to zero, and the call still reports an error.
    Bytes buffer(100, 0xEE);
    EXPECT_EQ(f.readByte(100, buffer.data()), kBadArgument);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], 190 + i);
    for (int i = 10; i < 100; ++i) ASSERT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(f.close(), kOk);
    // Closing a stream that is already closed succeeds.
    EXPECT_EQ(f.close(), kOk);
    EXPECT_EQ(f.open(dir.path("missing/none.bin").c_str(), "rb"), FileStream::kFileFailure);
}

TEST(FileStreamTest, WritesAndReadsBackInUpdateMode) {
    ScratchDir dir;
    FileStream f;
    ASSERT_EQ(f.open(dir.path("out.bin").c_str(), "w+b"), kOk);
    const Bytes data = {1, 2, 3, 4, 5};
    ASSERT_EQ(f.writeByte(5, data.data()), kOk);
    EXPECT_EQ(f.size(), 5u);
    // C's update modes require a reposition or flush between a write and a following read, and
    // this move provides it. Reading three bytes from offset 1 then yields 2, 3, 4.
    ASSERT_EQ(f.movePosition(1), kOk);
    uint8_t b[3];
    ASSERT_EQ(f.readByte(3, b), kOk);
    EXPECT_EQ(b[2], 4);
    ASSERT_EQ(f.tail(), kOk);
    EXPECT_EQ(f.position(), 5u);
}

TEST(MemoStreamTest, BoundsOfCapacityAndSize) {
    MemoStream m;
    ASSERT_EQ(m.initialize(16), kOk);
    Bytes sixteen(16, 7);
    // Writes are limited by the capacity and reads by the size. Filling the block exactly is
    // allowed, and one more byte is refused.
    EXPECT_EQ(m.writeByte(16, sixteen.data()), kOk);
    EXPECT_EQ(m.size(), 16u);
    EXPECT_EQ(m.writeByte(1, sixteen.data()), kNoMemory);
    ASSERT_EQ(m.movePosition(4), kOk);
    uint8_t b[16];
    EXPECT_EQ(m.readByte(12, b), kOk);
    EXPECT_EQ(m.readByte(1, b), kBadArgument);
    // A write below the size does not lower it.
    ASSERT_EQ(m.movePosition(2), kOk);
    EXPECT_EQ(m.writeByte(3, sixteen.data()), kOk);
    EXPECT_EQ(m.size(), 16u);
    // Positions far out cannot wrap the checks around.
    ASSERT_EQ(m.movePosition(0xFFFFFFF0u), kOk);
    // The move itself is accepted; the read and write must refuse. In 32 bits 0xFFFFFFF0 + 0x20
    // wraps to 16, which would look like a request that just fits.
    Bytes big(0x20);
    EXPECT_EQ(m.readByte(0x20, big.data()), kBadArgument);
    EXPECT_EQ(m.writeByte(0x20, sixteen.data()), kNoMemory);
    ASSERT_EQ(m.movePosition(8), kOk);
    // Here the count is the large part: 8 + 0xFFFFFFFF would wrap to 7, inside the data.
    EXPECT_EQ(m.readByte(0xFFFFFFFFu, b), kBadArgument);
    // This clears the contents; it is not a query.
    m.empty();
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.from(17, sixteen.data()), kBadArgument);
}

TEST(MemoStreamTest, WriteBeyondTheDataZeroFillsTheGap) {
    MemoStream m;
    ASSERT_EQ(m.initialize(32), kOk);
    const Bytes one = {9};
    // Moving past the end is legal and leaves the size alone; the write then extends it to 6 and
    // zeroes offsets 0 to 4.
    ASSERT_EQ(m.movePosition(5), kOk);
    ASSERT_EQ(m.writeByte(1, one.data()), kOk);
    EXPECT_EQ(contents(m), (Bytes{0, 0, 0, 0, 0, 9}));
}

TEST(SubstreamTest, WindowOnTheBaseStream) {
    MemoStream base;
    Bytes data(100);
    std::iota(data.begin(), data.end(), 0);
    load(base, data);
    // The window starts at base offset 12 and runs to the end of the base, hence 100 - 12 = 88
    // bytes.
    IO_Substream sub(base, 12);
    EXPECT_EQ(sub.size(), 88u);
    ASSERT_EQ(sub.movePosition(0), kOk);
    EXPECT_EQ(base.position(), 12u);
    EXPECT_EQ(sub.position(), 0u);
    uint8_t b = 0;
    ASSERT_EQ(sub.readByte(1, &b), kOk);
    EXPECT_EQ(b, 12);
    // Offsets are checked: no wrap, nothing read in front of the window.
    EXPECT_EQ(sub.movePosition(0xFFFFFFF8u), kBadArgument);
    ASSERT_EQ(base.movePosition(3), kOk);
    // With the base in front of the window, the position reads as 0 instead of 3 - 12 wrapped to a
    // huge number, and reading is refused. A window that starts past the end likewise has size 0.
    EXPECT_EQ(sub.position(), 0u);
    EXPECT_EQ(sub.readByte(1, &b), kBadArgument);
    IO_Substream beyond(base, 500);
    EXPECT_EQ(beyond.size(), 0u);
}

// Records the chunks that reach it.
class ChunkStream : public IO_Stream {
public:
    // Byte counts in order of arrival; the data itself is dropped.
    std::vector<uint32_t> chunks;
    ZopResult readByte(uint32_t, void*) override { return kBadState; }
    ZopResult writeByte(uint32_t count, const void*) override {
        chunks.push_back(count);
        return kOk;
    }
    uint32_t position() override { return 0; }
    ZopResult movePosition(uint32_t) override { return kOk; }
    uint32_t size() override { return 0; }
    ZopResult tail() override { return kOk; }
};

TEST(StreamCopyTest, CopiesInBufferSizedChunks) {
    MemoStream source;
    load(source, Bytes(40000, 1));
    ChunkStream sink;
    EXPECT_EQ(source.copyTo(sink, 0), kOk);
    EXPECT_TRUE(sink.chunks.empty());
    EXPECT_EQ(source.copyTo(sink), kOk);
    // 40000 is two full buffers of 16384 and a remainder of 7232. The explicit count of 0 before
    // it sent nothing, whereas leaving the count out copies the whole stream.
    EXPECT_EQ(sink.chunks, (std::vector<uint32_t>{16384, 16384, 7232}));
    // Copying past the end stops with the reading stream's code.
    ASSERT_EQ(source.movePosition(39990), kOk);
    // Ten bytes remain for a request of 20. The sink accepts whatever it is given, so the error
    // has to come from the source.
    EXPECT_EQ(source.copyTo(sink, 20), kBadArgument);
}

}  // namespace
}  // namespace zopfmt::test
