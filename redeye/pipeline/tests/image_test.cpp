/*
 * Checks the image class, which keeps each sample as a 32-bit integer whatever the depth of the
 * raw data. SetImageInfo has to come first: it sizes the sample buffer and fixes the depth,
 * alignment and sequence that import and export work by. Raw bytes are widened into the samples on
 * import and clamped to the output depth on export. Calls return null on success, and otherwise
 * the error id is read from the environment. The closing test holds the AVX2 conversion loops to
 * the results of the plain ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "iFace_CImage.h"
#include "iFace_CImage_loops.h"
#include "kernel/loops/cpu_features.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::Info;
using testing::PipelineEnv;

TEST(ImageInfoTest, DerivedSizes) {
    const struct {
        const char* name;
        ImageInfo info;
        std::uint32_t bytesPerSample;
        std::uint64_t lineBytes, dataSize;
        std::uint32_t maxValue;
    } cases[] = {
        {"8-bit RGB", {8, 10, 3, 3, 0, 1, 10}, 1, 30, 90, 255},
        {"12-bit grey, alignment 4", {12, 5, 2, 1, 0, 4, 0}, 2, 12, 24, 4095},
        {"alignment 0 counts as 1", {1, 3, 1, 1, 0, 0, 0}, 1, 3, 3, 1},
        {"16-bit", {16, 2, 2, 4, 0, 1, 0}, 2, 16, 32, 65535},
        {"32-bit", {32, 1, 1, 1, 0, 1, 0}, 4, 4, 4, 0xFFFFFFFFu},
        {"sizes past 32 bits stay exact",
         {16, 65536, 65536, 4, 0, 1, 0},
         2,
         524288,
         std::uint64_t{524288} * 65536,
         65535},
    };
    // For the 12-bit case, a sample takes 2 bytes, 5 samples take 10, alignment 4 raises the line
    // to 12, two lines make 24, and the largest value is 2^12 - 1 = 4095. The last case gives 2^19
    // * 2^16 = 2^35, which needs 64-bit arithmetic throughout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InfoBytesPerSample(&c.info), c.bytesPerSample);
        EXPECT_EQ(CalcInfoLineBytes(&c.info), c.lineBytes);
        EXPECT_EQ(CalcDataSize(&c.info), c.dataSize);
        EXPECT_EQ(CalcMaxValue(&c.info), c.maxValue);
    }
    // Starts from a picture of one byte, so the 0 below can only come from the clearing.
    ImageInfo info{8, 1, 1, 1, 1, 1, 1};
    ClearImageInfo(&info);
    EXPECT_EQ(CalcDataSize(&info), 0u);
}

class ImageTest : public ::testing::Test {
  protected:
    void TearDown() override { DeleteObject(testing::Obj(image)); }
    EngineResult size(const ImageInfo& info) { return iFace_CImage_SetImageInfo(image, &info); }

    PipelineEnv p;
    iFace_CImage* image = new_iFace_CImage(&p.env);
};

// Capacity counts samples: 10 * 1 * 3 = 30. A smaller picture keeps both buffer and capacity, so
// pointers into the samples stay valid until a size needs more than the capacity.
TEST_F(ImageTest, TheSampleBufferOnlyGrows) {
    ASSERT_EQ(size(Info(8, 10, 1, 3)), nullptr);
    std::int32_t* first = image->samples;
    EXPECT_EQ(image->capacity, 30u);
    ASSERT_EQ(size(Info(8, 5, 1, 3)), nullptr);
    EXPECT_EQ(image->capacity, 30u);
    EXPECT_EQ(image->samples, first);
    ASSERT_EQ(size(Info(8, 20, 1, 3)), nullptr);
    EXPECT_EQ(image->capacity, 60u);
    EXPECT_EQ(image->info.width, 20u);
}

TEST_F(ImageTest, ASizeWhoseBytesDoNotFitIsRefusedWithoutChange) {
    ASSERT_EQ(size(Info(8, 4, 1, 1)), nullptr);
    // 65536 * 65536 is 2^32 samples, already past 32 bits before the 4 bytes of each are counted.
    // The refusal comes before the old buffer is touched, unlike a growth that fails in the
    // allocator.
    const ImageInfo huge = Info(8, 65536, 65536, 1);
    ASSERT_NE(size(huge), nullptr);
    EXPECT_EQ(p.errorId(), kErrNoMemory);
    EXPECT_EQ(image->info.width, 4u);
    EXPECT_EQ(image->capacity, 4u);
}

TEST_F(ImageTest, AFailedGrowthLeavesNoSamples) {
    ASSERT_EQ(size(Info(8, 4, 1, 1)), nullptr);
    // The next allocation fails. By then the old buffer has been given up, so pointer and capacity
    // must both be reset, while the info keeps the old width. After such a failure the info alone
    // does not show that samples exist.
    p.mm->SetFailSerial(p.mm, p.mm->nextSerial);
    ASSERT_NE(size(Info(8, 8, 1, 1)), nullptr);
    EXPECT_EQ(p.errorId(), kErrNoMemory);
    EXPECT_EQ(image->samples, nullptr);
    EXPECT_EQ(image->capacity, 0u);
    EXPECT_EQ(image->info.width, 4u);
}

TEST_F(ImageTest, GetPixelAnswersInsideTheImageOnly) {
    EXPECT_EQ(iFace_CImage_GetPixel(image, 0, 0), nullptr) << "no samples yet";
    ASSERT_EQ(size(Info(8, 4, 2, 3)), nullptr);
    EXPECT_EQ(iFace_CImage_GetPixel(image, 3, 0), image->samples + 9);
    // The index is (y * width + x) * channels, here (1 * 4 + 1) * 3 = 15.
    EXPECT_EQ(iFace_CImage_GetPixel(image, 1, 1), image->samples + 15);
    // Width and height are themselves the first positions outside, so x = 4 and y = 2 give null.
    EXPECT_EQ(iFace_CImage_GetPixel(image, 4, 0), nullptr);
    EXPECT_EQ(iFace_CImage_GetPixel(image, 0, 2), nullptr);
    EXPECT_EQ(iFace_CImage_GetFirst(image), image->samples);
    ImageInfo out{};
    iFace_CImage_GetImageInfo(image, &out);
    EXPECT_EQ(out.channels, 3u);
    // A null target has to be accepted; there is no result to compare, only that the call returns.
    iFace_CImage_GetImageInfo(image, nullptr);
}

TEST_F(ImageTest, ExportClampsToTheOutputDepth) {
    ASSERT_EQ(size(Info(16, 3, 1, 1)), nullptr);
    const std::int32_t values[] = {-5, 0, 300};
    std::memcpy(image->samples, values, sizeof values);
    std::uint8_t bytes[3] = {9, 9, 9};
    std::uint32_t written = 0;
    // Depth 8 limits the values to 0 to 255, so -5 becomes 0 and 300 becomes 255.
    ASSERT_EQ(iFace_CImage_ExportRaw(image, bytes, 3, 8, &written), nullptr);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 3), (std::vector<std::uint8_t>{0, 0, 255}));
    std::uint16_t words[3] = {};
    // Depth 0 stands for the image's own depth, here 16, so 300 survives and three samples take 6
    // bytes.
    ASSERT_EQ(iFace_CImage_ExportRaw(image, reinterpret_cast<std::uint8_t*>(words), 6, 0, &written),
              nullptr);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(std::vector<std::uint16_t>(words, words + 3),
              (std::vector<std::uint16_t>{0, 0, 300}));
}

TEST_F(ImageTest, ExportRefusals) {
    ASSERT_EQ(size(Info(8, 4, 2, 1)), nullptr);
    // The picture needs 8 bytes at 8 bits and 16 at 16 bits, so capacities 7 and 15 are each one
    // short. The last case claims 15 bytes although room has 8, so the size check has to come
    // before any write.
    std::vector<std::uint8_t> room(8, 0xAA);
    const struct {
        const char* name;
        std::uint8_t* raw;
        std::uint32_t capacity, depth;
        std::uint32_t id;
    } cases[] = {
        {"null destination", nullptr, 8, 0, ArgumentErrorId(2)},
        {"depth 17", room.data(), 8, 17, kErrImageDepth},
        {"one byte short", room.data(), 7, 0, kErrImageSize},
        {"one byte short at 16 bits", room.data(), 15, 16, kErrImageSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker value, to show that a refused export leaves the count alone.
        std::uint32_t written = 77;
        EXPECT_NE(iFace_CImage_ExportRaw(image, c.raw, c.capacity, c.depth, &written), nullptr);
        EXPECT_EQ(p.errorId(), c.id);
        EXPECT_EQ(written, 77u);
        EXPECT_EQ(room, std::vector<std::uint8_t>(8, 0xAA)) << "nothing written";
    }
    ImageInfo lines = Info(8, 4, 2, 1);
    // Setting this sequence succeeds; only the conversion refuses it, and with the same id as a
    // bad depth.
    lines.sequence = 1;
    ASSERT_EQ(size(lines), nullptr);
    EXPECT_NE(iFace_CImage_ExportRaw(image, room.data(), 8, 0, nullptr), nullptr);
    EXPECT_EQ(p.errorId(), kErrImageDepth);
}

TEST_F(ImageTest, ImportReadsMachineOrderWordsAndRefusesWhatItCannotConvert) {
    const std::uint8_t raw[] = {0x34, 0x12, 0xFF, 0xFF};
    EXPECT_NE(iFace_CImage_ImportRaw(image, raw), nullptr);
    EXPECT_EQ(p.errorId(), kErrImageDepth) << "depth 0 before any SetImageInfo";
    ASSERT_EQ(size(Info(16, 2, 1, 1)), nullptr);
    ASSERT_EQ(iFace_CImage_ImportRaw(image, raw), nullptr);
    // Low byte first, as on a little-endian processor. The next sample shows that words are
    // widened without sign: 0xFFFF becomes 65535 and not -1.
    EXPECT_EQ(image->samples[0], 0x1234);
    EXPECT_EQ(image->samples[1], 0xFFFF);
    EXPECT_NE(iFace_CImage_ImportRaw(image, nullptr), nullptr);
    EXPECT_EQ(p.errorId(), ArgumentErrorId(2));
    ImageInfo lines = Info(16, 2, 1, 1);
    lines.sequence = 1;
    ASSERT_EQ(size(lines), nullptr);
    EXPECT_NE(iFace_CImage_ImportRaw(image, raw), nullptr);
    EXPECT_EQ(p.errorId(), kErrImageDepth);
}

TEST(ImageImportOrder, WithoutSamplesImportIsACallOrderError) {
    PipelineEnv p;
    iFace_CImage* image = new_iFace_CImage(&p.env);
    // An empty picture is accepted but leaves the image without samples. Its depth of 8 is valid,
    // so import gets past the depth check and fails for the missing buffer.
    const ImageInfo empty = Info(8, 0, 0, 1);
    ASSERT_EQ(iFace_CImage_SetImageInfo(image, &empty), nullptr);
    const std::uint8_t raw[1] = {};
    EXPECT_NE(iFace_CImage_ImportRaw(image, raw), nullptr);
    EXPECT_EQ(p.errorId(), kErrCallOrder);
    DeleteObject(testing::Obj(image));
}

// Three bytes per line are padded to 4 in the raw data only. Import skips the padding and packs
// the samples as 3 + 3, and export counts it again, writing 8 bytes and not 6.
TEST_F(ImageTest, AlignedRawLinesStepByTheAlignedLineSize) {
    ImageInfo info = Info(8, 3, 2, 1);
    info.alignment = 4;
    ASSERT_EQ(size(info), nullptr);
    const std::uint8_t raw[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    ASSERT_EQ(iFace_CImage_ImportRaw(image, raw), nullptr);
    EXPECT_EQ(std::vector<std::int32_t>(image->samples, image->samples + 6),
              (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    std::uint8_t out[8] = {};
    std::uint32_t written = 0;
    ASSERT_EQ(iFace_CImage_ExportRaw(image, out, 8, 0, &written), nullptr);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(std::memcmp(out, raw, 8), 0);
}

// Sequences 0 and 3 have conversions and 1 and 2 have none. Sample sizes other than 1, 2 and 4
// bytes give null too, so a caller must test the result before using it.
TEST(ImageConversions, SelectionBySequenceAndSampleSize) {
    EXPECT_EQ(iFace_CImage_SelectReadFunc(nullptr, 0, 1), iFace_CImage_ReadFunc_CpuDepend_1Byte);
    EXPECT_EQ(iFace_CImage_SelectReadFunc(nullptr, 3, 2), iFace_CImage_ReadFunc_CpuDepend_2Byte);
    EXPECT_EQ(iFace_CImage_SelectReadFunc(nullptr, 0, 4), iFace_CImage_ReadFunc_CpuDepend_4Byte);
    EXPECT_EQ(iFace_CImage_SelectWriteFunc(nullptr, 0, 2), iFace_CImage_WriteFunc_CpuDepend_2Byte);
    for (std::uint32_t sequence : {1u, 2u}) {
        EXPECT_EQ(iFace_CImage_SelectReadFunc(nullptr, sequence, 1), nullptr);
        EXPECT_EQ(iFace_CImage_SelectWriteFunc(nullptr, sequence, 1), nullptr);
    }
    EXPECT_EQ(iFace_CImage_SelectReadFunc(nullptr, 0, 3), nullptr);
    EXPECT_EQ(iFace_CImage_SelectWriteFunc(nullptr, 0, 8), nullptr);
}

// The AVX2 twins against the plain loops, byte for byte, over lengths around the vector widths.
TEST(ImageLoopsTwins, FastLoopsGiveThePlainLoopsBytes) {
    if (!HasKernelAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
    // A fixed seed, so a mismatch comes back with the same data on the next run.
    std::mt19937 rng(7);
    for (std::size_t n : {1u, 7u, 8u, 15u, 16u, 31u, 33u, 1000u}) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> raw(2 * n);
        for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
        // Widening unsigned data cannot give -1, so an element that only one of the loops skips
        // shows up as a difference.
        std::vector<std::int32_t> plain(n, -1), fast(n, -1);
        WidenBytes(raw.data(), plain.data(), n);
        WidenBytes_AVX2(raw.data(), fast.data(), n);
        EXPECT_EQ(plain, fast);
        WidenWords(raw.data(), plain.data(), n);
        WidenWords_AVX2(raw.data(), fast.data(), n);
        EXPECT_EQ(plain, fast);

        std::vector<std::int32_t> samples(n);
        // Reaches below 0 and above 65535, so both ends of the clamp are exercised at every limit.
        std::uniform_int_distribution<std::int32_t> any(-70000, 70000);
        for (auto& s : samples) s = any(rng);
        // 1000 is not one less than a power of two, so masking bits in place of comparing would
        // show. Limits above 255 go to the byte loops as well, where the twins must agree on how
        // such values are narrowed.
        for (std::int32_t limit : {255, 127, 65535, 4095, 1000}) {
            // The byte loops have n bytes to write and the buffers hold 2 * n, so a twin that
            // writes past its end disturbs the 0xEE filling and the comparison fails.
            std::vector<std::uint8_t> a(2 * n, 0xEE), b(2 * n, 0xEE);
            ClampToBytes(samples.data(), a.data(), limit, n);
            ClampToBytes_AVX2(samples.data(), b.data(), limit, n);
            EXPECT_EQ(a, b) << "bytes, limit " << limit;
            ClampToWords(samples.data(), a.data(), limit, n);
            ClampToWords_AVX2(samples.data(), b.data(), limit, n);
            EXPECT_EQ(a, b) << "words, limit " << limit;
        }
    }
}

}  // namespace
}  // namespace irisweep
