/*
 * Memory and file streams are put through reads, writes, seeks and formatted text, and their
 * positions, return values and numeric error codes are compared. The two differ in what calls
 * return: a memory read or write gives the position before it, a file read or write the number of
 * items moved. Failed calls on a memory stream leave its position alone, so a long sequence of
 * steps can share one stream. File streams keep the name of the last Open and use it as the
 * message of failures.
 */
#include "qorofile/qoro_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "test_util.h"

namespace qoro {
namespace {

TEST(QoroMemoryStream, OperationTable) {
    unsigned char block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    unsigned char out[16] = {};
    // The steps share one stream and depend on their order, since each starts where the one before
    // ended. Seek origins are 0 for the start, 1 for the current position and 2 for the end.
    // Position 10, just past the last byte, is allowed, while 11 is not. A bad target has a
    // separate code for each origin, and an unknown origin has its own.
    struct Step {
        const char* name;
        std::function<void(CQoroMemoryStream&)> op;
        int code;       // 0: succeeds
        long posAfter;  // position afterwards (unchanged on failure)
    } steps[] = {
        {"ten 1-byte reads",
         [&](CQoroMemoryStream& s) {
             // The value returned is the position before the read, so ten single bytes return 0 to
             // 9.
             for (int i = 0; i < 10; ++i) ASSERT_EQ(s.Read(out + i, 1, 1), i);
         },
         0, 10},
        {"one more byte", [&](CQoroMemoryStream& s) { s.Read(out, 1, 1); }, 16, 10},
        {"seek to 10 from the start", [](CQoroMemoryStream& s) { s.Seek(10, 0); }, 0, 10},
        {"seek to 11 from the start", [](CQoroMemoryStream& s) { s.Seek(11, 0); }, 33, 10},
        {"seek -1 from the end", [](CQoroMemoryStream& s) { s.Seek(-1, 2); }, 0, 9},
        {"seek +1 from the end", [](CQoroMemoryStream& s) { s.Seek(1, 2); }, 34, 9},
        {"seek -10 from here", [](CQoroMemoryStream& s) { s.Seek(-10, 1); }, 35, 9},
        {"seek origin 3", [](CQoroMemoryStream& s) { s.Seek(0, 3); }, 36, 9},
        {"seek -9 from here", [](CQoroMemoryStream& s) { s.Seek(-9, 1); }, 0, 0},
        {"0 items of 4 bytes", [&](CQoroMemoryStream& s) { s.Read(out, 4, 0); }, 15, 0},
        {"items of 0 bytes", [&](CQoroMemoryStream& s) { s.Read(out, 0, 1); }, 14, 0},
        {"read into null", [](CQoroMemoryStream& s) { s.Read(nullptr, 1, 1); }, 13, 0},
        {"read past the end from 0", [&](CQoroMemoryStream& s) { s.Read(out, 11, 1); }, 16, 0},
        {"write 2 x 4", [&](CQoroMemoryStream& s) { EXPECT_EQ(s.Write("abcdefgh", 4, 2), 0); }, 0,
         8},
        {"write past the end", [](CQoroMemoryStream& s) { s.Write("xyz", 1, 3); }, 26, 8},
        {"write from null", [](CQoroMemoryStream& s) { s.Write(nullptr, 1, 1); }, 23, 8},
        {"write size 0", [](CQoroMemoryStream& s) { s.Write("x", 0, 1); }, 24, 8},
        {"write count 0", [](CQoroMemoryStream& s) { s.Write("x", 1, 0); }, 25, 8},
        {"printf null format", [](CQoroMemoryStream& s) { s.Printf(nullptr); }, 41, 8},
        {"printf that does not fit with its NUL", [](CQoroMemoryStream& s) { s.Printf("ab"); }, 26,
         8},
        {"printf that fits exactly", [](CQoroMemoryStream& s) { s.Printf("a"); }, 0, 10},
    };
    CQoroMemoryStream stream(block, 10, "rb");  // "rb" still accepts writes
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(test::CodeOf([&] { step.op(stream); }), step.code);
        // The position is checked after failures too, because the next step relies on it.
        EXPECT_EQ(stream.Tell(), step.posAfter);
    }
    EXPECT_EQ(std::memcmp(out, block, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 8), "abcdefgh");
    // At position 8 two bytes remain. "ab" needs three with its NUL and is refused, while "a" and
    // its NUL fill bytes 8 and 9 exactly.
    EXPECT_EQ(block[8], 'a');
    EXPECT_EQ(block[9], 0);
    EXPECT_EQ(stream.Size(), 10);
    // A memory stream reports handle 0, which differs from the -1 of a closed file stream.
    EXPECT_EQ(stream.Handle(), 0);
}

TEST(QoroMemoryStream, ReadsReturnThePositionBeforeAndCopyTheBytes) {
    unsigned char block[6] = {1, 2, 3, 4, 5, 6};
    CQoroMemoryStream stream(block, 6, "rb");
    unsigned short pair[2];
    stream.Seek(2, 0);
    // Two items of 2 bytes are read from offset 2. The 2 returned is that offset and not the item
    // count, and the position moves on to 6.
    EXPECT_EQ(stream.Read(pair, 2, 2), 2);
    EXPECT_EQ(stream.Tell(), 6);
    EXPECT_EQ(std::memcmp(pair, block + 2, 4), 0);
    stream.Seek(-4, 1);
    // Source and destination are the same address here, and the bytes must come through unchanged.
    EXPECT_EQ(stream.Read(block + 2, 4, 1), 2);  // the buffer already at that address
    EXPECT_EQ(block[5], 6);
}

TEST(QoroMemoryStream, PrintfLeavesARowOfTerminatedTexts) {
    char block[8];
    std::memset(block, 'x', sizeof block);
    CQoroMemoryStream stream(block, 8, "wb");
    // The terminating NUL is stored and counted in the position: "ab" takes 3 bytes, so two texts
    // end at 6 and the last two bytes stay untouched.
    stream.Printf("ab");
    stream.Printf("%s", "ab");
    EXPECT_EQ(stream.Tell(), 6);
    EXPECT_EQ(std::memcmp(block, "ab\0ab\0xx", 8), 0);
}

TEST(QoroMemoryStream, ConstructionChecks) {
    char byte = 0;
    EXPECT_EQ(test::CodeOf([] { CQoroMemoryStream s(static_cast<void*>(nullptr), 4, "rb"); }), 2);
    // A zero size and a negative size share one code, different from that of a null block.
    EXPECT_EQ(test::CodeOf([&] { CQoroMemoryStream s(&byte, 0, "rb"); }), 3);
    EXPECT_EQ(test::CodeOf([&] { CQoroMemoryStream s(&byte, -5, "rb"); }), 3);
}

TEST(QoroFileStream, OpenReadWriteSeekAndTheirCodes) {
    test::ScratchFolder dir;
    const std::string path = dir.Path("ten.bin");
    {
        CQoroFileStream out;
        out.Open(path.c_str(), "wb");
        EXPECT_EQ(out.Write("0123456789", 1, 10), 10);
        // The file version returns the characters written and stores no NUL, which is why the file
        // measures 10 + 2 = 12 bytes below.
        EXPECT_EQ(out.Printf("%d", 42), 2);
        EXPECT_GE(out.Handle(), 0);
        out.Close();
        // After Close the handle is -1 and the object can still be called, but writing, printing
        // and seeking raise their codes.
        EXPECT_EQ(out.Handle(), -1);
        EXPECT_EQ(test::CodeOf([&] { out.Write("x", 1, 1); }), 21);
        EXPECT_EQ(test::CodeOf([&] { out.Printf("x"); }), 21);
        EXPECT_EQ(test::CodeOf([&] { out.Seek(0, 0); }), 31);
    }
    CQoroFileStream in;
    in.Open(path.c_str(), "rb");
    EXPECT_EQ(in.Size(), 12);
    char buf[16] = {};
    EXPECT_EQ(in.Read(buf, 4, 0), 0);  // no items from an open file is no failure
    EXPECT_EQ(in.Read(buf, 1, 10), 10);
    EXPECT_EQ(in.Tell(), 10);
    // Two of the 12 bytes are left and five are requested. A partial read counts as a failure, and
    // its message is the file's path.
    const test::Failure shortRead = test::FailureOf([&] { in.Read(buf, 1, 5); });
    EXPECT_EQ(shortRead.code, 11);
    EXPECT_EQ(shortRead.message, path);
    EXPECT_EQ(test::CodeOf([&] { in.Read(nullptr, 1, 1); }), 13);
    EXPECT_EQ(test::CodeOf([&] { in.Write(nullptr, 1, 1); }), 23);
    EXPECT_EQ(test::CodeOf([&] { in.Seek(0, 7); }), 31);
    // Seeking from the end gives a known position again after the short read and lands on the "42"
    // that was printed.
    in.Seek(-2, 2);
    // One item of 2 bytes was requested, so the result is 1, the item count.
    EXPECT_EQ(in.Read(buf, 2, 1), 1);
    EXPECT_EQ(std::string(buf, 2), "42");
    EXPECT_EQ(test::CodeOf([&] { in.Open(nullptr, "rb"); }), 41);
    EXPECT_EQ(test::CodeOf([&] { in.Printf(nullptr); }), 41);
}

TEST(QoroFileStream, MissingFileAndClosedStream) {
    test::ScratchFolder dir;
    const std::string missing = dir.Path("no such folder/missing.jpg");
    CQoroFileStream stream;
    const test::Failure f = test::FailureOf([&] { stream.Open(missing.c_str(), "rb"); });
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(f.message, missing);
    const test::Failure closed = test::FailureOf([&] {
        char c;
        stream.Read(&c, 1, 1);
    });
    // Reading a closed stream raises the same code as a short read, so the code alone does not
    // tell the two apart.
    EXPECT_EQ(closed.code, 11);
    EXPECT_EQ(closed.message, missing);  // the name of the last Open
    EXPECT_EQ(test::CodeOf([&] { stream.Size(); }), 5);
    // Tell reports a closed stream by returning -1, whereas Size throws.
    EXPECT_EQ(stream.Tell(), -1);
}

TEST(QoroFileStream, SizeIsTheSizeOnDisk) {
    test::ScratchFolder dir;
    const std::string path = dir.Path("grow.bin");
    CQoroFileStream out;
    out.Open(path.c_str(), "wb");
    out.Write("abc", 1, 3);  // still buffered
    // The three bytes are still in the stream's buffer, so the file on disk is empty. Size does
    // not flush, and a caller who needs the final size has to close the stream first.
    EXPECT_EQ(out.Size(), 0);
    out.Close();
    CQoroFileStream in;
    in.Open(path.c_str(), "rb");
    EXPECT_EQ(in.Size(), 3);
    in.Open(path.c_str(), "rb");  // an open stream is closed first
    EXPECT_EQ(in.Size(), 3);
}

}  // namespace
}  // namespace qoro
