/*
 * Moves raw pixels between a caller's memory and an image of 32-bit samples, with one class for
 * reading and one for writing. AttachMem ties either object to a buffer; after that it is called
 * through the function pointers of its interface section, with `line` as the image passed in. The
 * reader tests set the requested lines against the image height and the attached byte count. The
 * writer tests follow a write position that moves on with each image. A refusal is a non-null
 * result, and its id is read from the error manager.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "iFace_CMemRawReader.h"
#include "iFace_CMemRawWriter.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::Info;
using testing::Obj;
using testing::PipelineEnv;

class MemRawReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each byte holds its own offset, so a sample's value tells where it was read from.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
    }
    void TearDown() override {
        DeleteObject(Obj(reader));
        DeleteObject(Obj(line));
    }
    EngineResult read(std::uint32_t first, std::uint32_t count) {
        return reader->reader.ReadImage(Obj(reader), first, count, line);
    }

    // Declared first because the reader and the image below are built from its env, and destroyed
    // last for the same reason.
    PipelineEnv p;
    iFace_CMemRawReader* reader = new_iFace_CMemRawReader(&p.env);
    iFace_CImage* line = new_iFace_CImage(&p.env);
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(4 * 3 * 2);  // 4 x 3, 2 channels
    const ImageInfo info = Info(8, 4, 3, 2);
};

TEST_F(MemRawReaderTest, ReadsLinesInsideTheImageAndTheAttachedBytes) {
    ASSERT_EQ(iFace_CMemRawReader_AttachMem(reader, pixels.data(), 24, &info), nullptr);
    ASSERT_EQ(read(2, 1), nullptr) << "the last line alone";
    EXPECT_EQ(line->info.height, 1u);
    EXPECT_EQ(line->samples[0], 16);
    EXPECT_EQ(line->samples[7], 23);
    ASSERT_EQ(read(0, 3), nullptr);
    EXPECT_EQ(line->info.height, 3u);
    // 1 + UINT32_MAX wraps to 0, which would pass a plain comparison of the sum with the height.
    // The argument number tells a bad first line (2) from a bad count (3).
    const struct {
        const char* name;
        std::uint32_t first, count, id;
    } refusals[] = {
        {"first line at the height", 3, 1, ArgumentErrorId(2)},
        {"one line more than the height", 0, 4, ArgumentErrorId(3)},
        {"a count that wraps past the height", 1, UINT32_MAX, ArgumentErrorId(3)},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_NE(read(r.first, r.count), nullptr);
        EXPECT_EQ(p.errorId(), r.id);
        // The error record carries this name although the call went in through ReadImage.
        EXPECT_STREQ(p.em->current->function, "iFace_CMemRawReader_IReader_Impl_SeekHead");
    }
}

TEST_F(MemRawReaderTest, AShortAttachmentRefusesWhatReachesPastIt) {
    ASSERT_EQ(iFace_CMemRawReader_AttachMem(reader, pixels.data(), 15, &info), nullptr);
    EXPECT_EQ(read(0, 1), nullptr);
    EXPECT_NE(read(1, 1), nullptr);
    EXPECT_EQ(p.errorId(), kErrReadOutsideMemory);
    EXPECT_NE(read(0, 2), nullptr);
    EXPECT_EQ(p.errorId(), kErrReadOutsideMemory);
}

TEST_F(MemRawReaderTest, NullDataIsRefusedAndLeavesTheReaderNotReady) {
    // Sets the description without AttachMem, the only way here to have a description and no data.
    reader->reader.info = info;
    EXPECT_NE(read(0, 1), nullptr);
    EXPECT_EQ(p.errorId(), kErrNoMemoryAttached) << "a description, no data";
    ASSERT_EQ(iFace_CMemRawReader_AttachMem(reader, pixels.data(), 24, &info), nullptr);
    // The reader was ready just before, so this shows that a refused attachment does not leave the
    // earlier one in force.
    EXPECT_NE(iFace_CMemRawReader_AttachMem(reader, nullptr, 24, &info), nullptr);
    EXPECT_EQ(p.errorId(), ArgumentErrorId(2));
    EXPECT_EQ(reader->reader.ready, 0u);
    EXPECT_EQ(reader->reader.SeekHead(Obj(reader)), nullptr);
    // These entries stay null in this class, so a caller has to test them before calling.
    EXPECT_EQ(reader->reader.IsReadable, nullptr);
    EXPECT_EQ(reader->reader.FileOpen, nullptr);
}

class MemRawWriterTest : public ::testing::Test {
  protected:
    void TearDown() override {
        DeleteObject(Obj(writer));
        DeleteObject(Obj(line));
    }
    // One line of the given depth holding the samples.
    void fill(std::uint32_t depth, std::vector<std::int32_t> samples) {
        const ImageInfo info = Info(depth, static_cast<std::uint32_t>(samples.size()), 1, 1);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(iFace_CImage_SetImageInfo(line, &info), nullptr);
        // Samples take 4 bytes each whatever the depth, so a test can put in values that the depth
        // cannot hold.
        std::memcpy(line->samples, samples.data(), samples.size() * 4);
    }
    EngineResult write() { return writer->writer.WriteImage(Obj(writer), line); }

    PipelineEnv p;
    iFace_CMemRawWriter* writer = new_iFace_CMemRawWriter(&p.env);
    iFace_CImage* line = new_iFace_CImage(&p.env);
    // 0xEE marks the bytes that no write has reached.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(8, 0xEE);
};

TEST_F(MemRawWriterTest, LinesLandBackToBackAndSeekHeadStartsOver) {
    // Output depth 0 means the depth of the image being written.
    ASSERT_EQ(iFace_CMemRawWriter_AttachMem(writer, buffer.data(), 8, 0), nullptr);
    fill(8, {1, 2, 3});
    ASSERT_EQ(write(), nullptr);
    fill(8, {4, 5, 6});
    ASSERT_EQ(write(), nullptr);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));
    // The image still holds three samples, but only 8 - 6 = 2 bytes are left. Nothing is written
    // in part: the position stays at 6.
    EXPECT_NE(write(), nullptr) << "three bytes in a room of two";
    EXPECT_EQ(p.errorId(), kErrImageSize);
    EXPECT_EQ(writer->writePosition, 6u);
    ASSERT_EQ(writer->writer.SeekHead(Obj(writer)), nullptr);
    fill(8, {9});
    ASSERT_EQ(write(), nullptr);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(writer->writePosition, 1u);
}

TEST_F(MemRawWriterTest, TheOutputDepthChoosesTheBytesPerSample) {
    // 70000 is more than 16 bits hold, so this sample shows the clamping at both output depths.
    fill(16, {0x1234, 70000});
    ASSERT_EQ(iFace_CMemRawWriter_AttachMem(writer, buffer.data(), 8, 8), nullptr);
    ASSERT_EQ(write(), nullptr);
    EXPECT_EQ(writer->writePosition, 2u);
    // 0x1234 is 4660 and is clamped to 255; cutting it to its low byte would give 0x34.
    EXPECT_EQ(buffer[0], 255);
    // Attaching again puts the position back to 0: two samples of 2 bytes then end at 4, not at 6.
    ASSERT_EQ(iFace_CMemRawWriter_AttachMem(writer, buffer.data(), 8, 0), nullptr);
    ASSERT_EQ(write(), nullptr);
    EXPECT_EQ(writer->writePosition, 4u);
    std::uint16_t words[2];
    // The words are read back in the byte order of the host.
    std::memcpy(words, buffer.data(), 4);
    EXPECT_EQ(words[0], 0x1234);
    EXPECT_EQ(words[1], 0xFFFF);
}

TEST_F(MemRawWriterTest, CheckImageInfoRefusesOnlyDepthsAbove16) {
    // Width, height and channels of 0 and a sequence of 2 are all accepted, so depth alone
    // decides.
    ImageInfo info = Info(16, 0, 0, 0);
    info.sequence = 2;
    EXPECT_EQ(writer->writer.CheckImageInfo(Obj(writer), &info), nullptr);
    info.depth = 17;
    EXPECT_NE(writer->writer.CheckImageInfo(Obj(writer), &info), nullptr);
    EXPECT_EQ(p.errorId(), kErrImageDepth);
}

TEST_F(MemRawWriterTest, WithoutABufferNothingIsWritten) {
    fill(8, {1});
    // Unlike the reader, the writer takes a null buffer without an error and refuses only when an
    // image is written.
    EXPECT_EQ(iFace_CMemRawWriter_AttachMem(writer, nullptr, 8, 0), nullptr);
    EXPECT_EQ(writer->writer.ready, 0u);
    EXPECT_NE(write(), nullptr);
    EXPECT_EQ(p.errorId(), kErrNoMemoryAttached);
    EXPECT_EQ(writer->writer.GetKind(), 1201u);
    EXPECT_EQ(writer->writer.FileClose, nullptr);
}

}  // namespace
}  // namespace irisweep
