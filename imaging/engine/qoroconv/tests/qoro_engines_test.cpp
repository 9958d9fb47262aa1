/*
 * Checks the image engines by running each on a small generated picture and, in most tests,
 * comparing its bytes with those of the kernel function called directly with the same values.
 * Single engines mostly go through RunFrame, which drives FrameStart, FrameExecute and FrameEnd.
 * Engines that take a binary parameter block get one from a record builder that writes values at
 * fixed byte offsets, and the matching tests repeat those values by hand, so builder and
 * expectation must change together. The last tests join engines in a converter, from bitmap reader
 * to bitmap writer, and read its log to see which steps ran by bands and which by whole frames.
 */
#include "qoroconv/qoro_engines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_formats.h"
#include "kernel/ops/film_sharpness.h"
#include "kernel/ops/free_trimming.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel/ops/noise_reduction.h"
#include "kernel/ops/resize.h"
#include "kernel/ops/tone.h"
#include "kernel/ops/yusm.h"
#include "kernel/ops/yusm_double.h"
#include "qel/clock/clock.h"
#include "qoroconv/qoro_converter.h"
#include "qorofile/qoro_file.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"
#include "record_param.h"

namespace qoro::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A code of 0 with an empty message means that the call returned normally, so an expected error
// that never comes shows up as a mismatch with 0.
struct Failure {
    int code = 0;
    std::string message;
};

// Only CQoroException is turned into a Failure; another exception type passes through and fails
// the test. What the callable creates is gone when it returns, so an engine made inside it cannot
// be used later.
Failure FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CQoroException& e) {
        return {e.GetCode(), e.GetMessage()};
    }
    return {};
}

// The bytes are copied because record fields need not be aligned for their type: the doubles of a
// tone record start at offset 4. The offset is not checked, so the caller keeps offset plus
// sizeof(T) within the record. T decides how many bytes are written, which is why most callers
// name it.
template <class T>
void PutAt(Bytes& record, size_t offset, const T& value) {
    std::memcpy(record.data() + offset, &value, sizeof value);
}
// The count is in elements, not bytes: 1024 int16_t values from offset 264 fill bytes 264 to 2311,
// and the next field can start at 2312.
template <class T>
void FillAt(Bytes& record, size_t offset, size_t count, T value) {
    for (size_t i = 0; i < count; ++i) PutAt(record, offset + i * sizeof(T), value);
}

CQoroImageInfo Description(int width, int height, QoroImageType type) {
    CQoroImageInfo info;
    info.m_width = width;
    info.m_height = height;
    info.m_type = type;
    return info;
}

// A textured picture of any type: each sample a pattern value within the type's depth.
Bytes Picture(int width, int height, QoroImageType type) {
    // The buffer length comes from the type, so one helper serves 8-bit samples and the deeper
    // ones, which are stored two bytes each.
    Bytes bytes(CalcImageByteSize(width, height, type));
    const int bits = QoroTypeDepthBits(type);
    if (bits == 8) {
        // Values stay within 0 to 250, and the i / 97 term shifts the pattern as it goes on.
        // Sample 97 is (3589 + 11) % 251 = 86. The conversion test relies on the upper bound: 250
        // times 4 still fits in 10 bits.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t((i * 37 + (i / 97) * 11) % 251);
        return bytes;
    }
    auto* samples = reinterpret_cast<uint16_t*>(bytes.data());
    // The second modulo keeps each sample within the depth. Sample 61 is (23729 + 97) % 4093 =
    // 3361, which becomes 289 at 10 bits and stays 3361 at 12 bits. At 12 bits or more the values
    // end at 4092.
    for (size_t i = 0; i < bytes.size() / 2; ++i)
        samples[i] = uint16_t(((i * 389 + (i / 61) * 97) % 4093) % (1u << bits));
    return bytes;
}

// Runs one engine over an image in frame mode and returns the image it delivers.
Bytes RunFrame(CQoroEngine& engine, const Bytes& picture, int width, int height, QoroImageType type,
               CQoroImageInfo* outInfo = nullptr) {
    CQoroImageInfo info = Description(width, height, type);
    // FrameStart must come first: it rewrites info from the input description to the output one,
    // and the output size asked for below belongs to the image just announced.
    engine.FrameStart(info);
    Bytes in = picture;
    // The engine gets a copy, so the caller's picture stays intact for comparison. The copy is
    // grown to the output size because an engine that needs no new buffer leaves its result in
    // this one.
    in.resize(std::max<size_t>(in.size(), engine.GetOutputSize()));
    Bytes out(engine.NeedsNewBuffer() ? engine.GetOutputSize() : 0);
    // An engine that works in place gets null as its destination; its result is then read from the
    // input buffer.
    engine.FrameExecute(in.data(), out.empty() ? nullptr : out.data());
    engine.FrameEnd();
    if (outInfo) *outInfo = info;
    // Cuts off input bytes beyond the delivered image, so that comparing whole vectors compares
    // only the output.
    if (!engine.NeedsNewBuffer()) in.resize(engine.GetOutputSize());
    return engine.NeedsNewBuffer() ? out : in;
}

// ---- Geometry ----

TEST(Engines, ResizeFitsTheCropInsideOrCoveringOrExactly) {
    // A 2400 by 1600 image meets a 900 by 900 box. Fit 1 scales by 900 / 2400 = 0.375 and gives
    // 900 by 600, inside the box. Fit 2 scales by 900 / 1600 = 0.5625 and gives 1350 by 900,
    // covering it. Fit 0 takes the box as it is, and fit 7 gives the same size as fit 2.
    struct Case {
        int fit;
        int width, height;
    } cases[] = {{1, 900, 600}, {2, 1350, 900}, {0, 900, 900}, {7, 1350, 900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fit);
        auto engine = CreateResizeEngine(900, 900, c.fit);
        CQoroImageInfo info = Description(2400, 1600, kQoroTypeRgb8);
        engine->FrameStart(info);
        EXPECT_EQ(info.m_width, c.width);
        EXPECT_EQ(info.m_height, c.height);
        EXPECT_EQ(info.m_type, kQoroTypeRgb8);
        // Rows are packed without padding, three bytes a pixel: 900 by 600 gives 1,620,000 bytes.
        EXPECT_EQ(engine->GetOutputSize(), uint32_t(c.width * c.height * 3));
        EXPECT_EQ(engine->GetKind(), kQoroEngineFilter);
        EXPECT_TRUE(engine->IsBandCapable());
        EXPECT_TRUE(engine->NeedsNewBuffer());
    }
}

// A missing size or a null block is answered with a null engine and not with an exception, so
// callers have to test the pointer. One zero side is enough, and for the trim with resize a zero
// output side counts although the window itself is valid. Turn code 0 also gives no engine.
TEST(Engines, FactoriesWithoutASizeMakeNoEngine) {
    EXPECT_EQ(CreateResizeEngine(0, 10, 0), nullptr);
    EXPECT_EQ(CreateResizeEngine(10, 0, 1), nullptr);
    EXPECT_EQ(CreateBsplineResizeEngine(0, 10, 0.5, 0), nullptr);
    EXPECT_EQ(CreateTrimEngine(0, 0, 0, 10), nullptr);
    EXPECT_EQ(CreateTrimResizeEngine(0, 0, 10, 10, 10, 0), nullptr);
    EXPECT_EQ(CreateTurnEngine(0), nullptr);
    EXPECT_EQ(CreateFreeTrimmingEngine(0, 10, 0, 0, 0, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(CreateConvColor1DEngine(nullptr, kQoroTypeRgb8, kQoroTypeRgb8), nullptr);
    EXPECT_EQ(CreateConvColorCoefEngine(nullptr, kQoroTypeRgb8, kQoroTypeRgb8), nullptr);
    EXPECT_EQ(CreateConvColor3DEngine(nullptr, kQoroTypeRgb8, kQoroTypeRgb8), nullptr);
    EXPECT_EQ(CreateConvColorMtxEngine(nullptr, kQoroTypeRgb8, kQoroTypeRgb8), nullptr);
    EXPECT_EQ(CreateYUsmParamEngine(nullptr), nullptr);
    EXPECT_EQ(CreateYUsmEngine(nullptr), nullptr);
    EXPECT_EQ(CreateYUsmDoubleEngine(nullptr), nullptr);
    EXPECT_EQ(CreateLumivexEngine(nullptr), nullptr);
    EXPECT_EQ(CreateLumivexLightEngine(nullptr), nullptr);
    EXPECT_EQ(CreateHybridLumivexEngine(nullptr, 1), nullptr);
    EXPECT_EQ(CreateFilmAcutrixEngine(nullptr), nullptr);
    EXPECT_EQ(CreateFilmYMixAcutrixEngine(nullptr), nullptr);
}

TEST(Engines, TrimCutsItsWindowOut) {
    const Bytes picture = Picture(800, 600, kQoroTypeRgb8);
    auto engine = CreateTrimEngine(100, 50, 640, 480);
    CQoroImageInfo info;
    const Bytes out = RunFrame(*engine, picture, 800, 600, kQoroTypeRgb8, &info);
    EXPECT_EQ(info.m_width, 640);
    EXPECT_EQ(info.m_height, 480);
    // This has to stop the test on a wrong size, because the loop below reads rows at offsets that
    // a shorter buffer would not hold.
    ASSERT_EQ(out.size(), 640u * 480 * 3);
    // Output row y must equal 640 pixels of source row y + 50 from column 100 on. For y = 47 the
    // source offset is (97 * 800 + 100) * 3 = 233,100 bytes. A step of 47 samples eleven rows,
    // from 0 to 470.
    for (int y = 0; y < 480; y += 47)
        EXPECT_EQ(0, std::memcmp(&out[size_t(y) * 640 * 3],
                                 &picture[(size_t(y + 50) * 800 + 100) * 3], 640 * 3))
            << "row " << y;
}

TEST(Engines, TrimResizeScalesItsWindowToTheExactSize) {
    const Bytes picture = Picture(200, 150, kQoroTypeRgb8);
    // The 120 by 90 window becomes 60 by 60, so width shrinks to a half and height to two thirds:
    // the window's proportions are not kept.
    auto engine = CreateTrimResizeEngine(20, 10, 120, 90, 60, 60);
    CQoroImageInfo info;
    const Bytes out = RunFrame(*engine, picture, 200, 150, kQoroTypeRgb8, &info);
    EXPECT_EQ(info.m_width, 60);
    EXPECT_EQ(info.m_height, 60);
    Bytes expected(60 * 60 * 3);
    // The kernel takes the window after the output size and type, whereas the engine factory takes
    // the window first; keep the two orders apart when changing numbers.
    ASSERT_EQ(ExecuteResize(picture.data(), 200, 150, expected.data(), 60, 60, kQoroTypeRgb8, 20,
                            10, 120, 90),
              0);
    EXPECT_EQ(out, expected);
}

TEST(Engines, BsplineResizeEnlargesThroughItsTableAndReducesByTheCubic) {
    const Bytes picture = Picture(40, 30, kQoroTypeRgb8);
    auto table = std::make_unique<ResizeKernelTable>();
    // The table is made with the same 0.25 that the engines get, so the enlarged picture can match
    // byte for byte only if the engine builds its table from that argument.
    ASSERT_EQ(CreateBsplineTable(0.25f, table.get()), 0);
    Bytes enlarged(80 * 60 * 3), reduced(20 * 15 * 3);
    ASSERT_EQ(ExecuteResizeTable(picture.data(), 40, 30, enlarged.data(), 80, 60, kQoroTypeRgb8, 0,
                                 0, 40, 30, table.get(), 1.0f, 4),
              0);
    // The reduction is expected from the plain resize call, which takes no table: at 20 by 15 the
    // 0.25 given to the engine must not affect the result.
    ASSERT_EQ(
        ExecuteResize(picture.data(), 40, 30, reduced.data(), 20, 15, kQoroTypeRgb8, 0, 0, 40, 30),
        0);
    auto enlarge = CreateBsplineResizeEngine(80, 60, 0.25, 0);
    auto reduce = CreateBsplineResizeEngine(20, 15, 0.25, 0);
    // Unlike the plain resize engine, this one cannot run by bands.
    EXPECT_FALSE(enlarge->IsBandCapable());
    EXPECT_EQ(RunFrame(*enlarge, picture, 40, 30, kQoroTypeRgb8), enlarged);
    EXPECT_EQ(RunFrame(*reduce, picture, 40, 30, kQoroTypeRgb8), reduced);
}

TEST(Engines, RotateTurnsOnlyImagesThatMeetItsCondition) {
    // '!' turns portrait images to landscape by code 1, and '#' does so by code 3. '1' turns
    // landscape images to portrait, and '3' is shown leaving an image that is portrait already
    // alone. An image that meets the wanted shape gets code 0 and passes through unchanged.
    struct Case {
        char orientation;
        int width, height;
        int outWidth, outHeight;
        int code;  // the kernel code the frame is turned by
    } cases[] = {
        {'!', 100, 200, 200, 100, 1}, {'!', 200, 100, 200, 100, 0}, {'#', 100, 200, 200, 100, 3},
        {'1', 200, 100, 100, 200, 1}, {'3', 100, 200, 100, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.orientation) + " " + std::to_string(c.width));
        auto engine = CreateRotateEngine(c.orientation);
        const Bytes picture = Picture(c.width, c.height, kQoroTypeRgb8);
        CQoroImageInfo info;
        const Bytes out = RunFrame(*engine, picture, c.width, c.height, kQoroTypeRgb8, &info);
        EXPECT_EQ(info.m_width, c.outWidth);
        EXPECT_EQ(info.m_height, c.outHeight);
        // The code depends on the image as well as on the orientation, so it is read after the
        // run: '!' gives 1 for 100 by 200 and 0 for 200 by 100.
        EXPECT_EQ(engine->GetTurnCode(), c.code);
        if (c.code == 0) {
            EXPECT_EQ(out, picture);
        }
        if (c.code == 1) {  // a counter-clockwise quarter turn: the top-right pixel comes first
            EXPECT_EQ(0, std::memcmp(&out[0], &picture[size_t(c.width - 1) * 3], 3));
        }
    }
    // The whole character has to match. The last value is 'a', which is '!' with one more bit set,
    // and '2' and '"' lie right beside accepted characters; a test on some of the bits alone could
    // let them through.
    for (char other : {'\0', ' ', '2', 'A', '"', char(0x21 | 0x40)})
        EXPECT_EQ(FailureOf([&] { CreateRotateEngine(other); }).code, kQoroErrOrientation)
            << int(other);
}

TEST(Engines, TurnExchangesTheSidesForOddCodes) {
    for (int code = 1; code < 8; ++code) {
        auto engine = CreateTurnEngine(code);
        CQoroImageInfo info = Description(30, 20, kQoroTypeRgb8);
        engine->FrameStart(info);
        // Odd codes make 30 by 20 into 20 by 30, while even codes keep the size. Code 0 is left
        // out because the factory gives no engine for it.
        EXPECT_EQ(info.m_width, code % 2 ? 20 : 30) << code;
        EXPECT_EQ(info.m_height, code % 2 ? 30 : 20) << code;
    }
}

TEST(Engines, FreeTrimmingWithoutRegionTakesTheWholeImage) {
    const Bytes picture = Picture(64, 48, kQoroTypeRgb8);
    const int32_t background[2] = {0, 0};
    // The region arguments are all zero, which stands for the whole image.
    auto engine = CreateFreeTrimmingEngine(32, 24, 0, 0, 0, 0, 0, 1, background);
    CQoroImageInfo info;
    const Bytes out = RunFrame(*engine, picture, 64, 48, kQoroTypeRgb8, &info);
    EXPECT_EQ(info.m_width, 32);
    EXPECT_EQ(info.m_height, 24);
    Bytes expected(32 * 24 * 3);
    const uint16_t bg[4] = {};
    // The zero region must reach the kernel as the full 64 by 48. The 31 and 23 that follow are
    // (64 - 1) / 2 and (48 - 1) / 2 in whole numbers, so rounding them up instead would break the
    // match.
    ASSERT_EQ(ExecuteFreeTrimming(picture.data(), 64, 48, expected.data(), 32, 24, 64, 48, 31, 23,
                                  kQoroTypeRgb8, 0, 1, bg),
              0);
    EXPECT_EQ(out, expected);
}

// ---- Colour conversions ----

TEST(Engines, AConversionEngineRefusesAnotherImageTypeWithBothTypesInTheMessage) {
    auto param = std::make_unique<CQoroProfileParam>(
        new Table3DParamImp("lut", kQoroTypeRgb8, kQoroTypeRgb8, 5));
    auto engine = CreateEngineForParam(param.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_STREQ(engine->GetName(), "CQoroEngineConvColor3D");
    CQoroImageInfo info = Description(8, 8, kQoroTypeRgb16);
    // The type is compared in FrameStart, before any pixel is handed over. In the message the
    // image's type comes first and the engine's second, each with its depth.
    const Failure f = FailureOf([&] { engine->FrameStart(info); });
    EXPECT_EQ(f.code, kQoroErrImageTypeMismatch);
    EXPECT_EQ(f.message, "InImageType:0x128(d=16) != EngineImageType:0x120(d=8)");

    // The identity table gives the picture back.
    const Bytes picture = Picture(16, 8, kQoroTypeRgb8);
    // A second engine is made from the same parameter, so the refused FrameStart above has no part
    // in this run.
    auto identity = CreateEngineForParam(param.get());
    EXPECT_EQ(RunFrame(*identity, picture, 16, 8, kQoroTypeRgb8), picture);
}

TEST(Engines, A3DTableOfThreeValuesAPointCannotFeedFourChannels) {
    QoroImageType four = kQoroTypeRgb8;
    QoroTypeSetChannels(&four, 4);
    QoroTypeSetLayout(&four, 0x1000);
    Table3DParamImp imp("lut", kQoroTypeRgb8, four, 3);
    auto* table = static_cast<Table3D*>(imp.GetData());
    // The refusal comes from the factory itself, with the kernel's code, and not from the first
    // frame. The table belongs to imp's data, and imp is still alive here.
    EXPECT_EQ(FailureOf([&] { CreateConvColor3DEngine(table, kQoroTypeRgb8, four); }).code, 148);
}

TEST(Engines, ConversionEnginesWriteTheirOutputTypeAndCheckTheSize) {
    ColorCoef coef{};
    ColorMatrix matrix{};
    for (int c = 0; c < 3; ++c) {
        // Column 1 is the factor applied to the sample; column 0 stays zero and adds nothing.
        coef.coef[c][1] = 4.0;  // 8 to 10 bits
        matrix.term[c][c] = 4.0;
    }
    coef.cols = 2;
    matrix.cols = 3;
    const QoroImageType tenBit = 0x122;
    std::vector<std::unique_ptr<CQoroEngine>> engines;
    engines.push_back(CreateConvColorCoefEngine(&coef, kQoroTypeRgb8, tenBit));
    engines.push_back(CreateConvColorMtxEngine(&matrix, kQoroTypeRgb8, tenBit));
    const Bytes picture = Picture(4, 2, kQoroTypeRgb8);
    for (auto& engine : engines) {
        SCOPED_TRACE(engine->GetName());
        CQoroImageInfo info;
        const Bytes out = RunFrame(*engine, picture, 4, 2, kQoroTypeRgb8, &info);
        EXPECT_EQ(info.m_type, tenBit);
        // Eight pixels of three samples, two bytes each, make 48 bytes; the loop below reads 24
        // samples, so a shorter result must stop the test.
        ASSERT_EQ(out.size(), 4u * 2 * 3 * 2);
        const auto* samples = reinterpret_cast<const uint16_t*>(out.data());
        // Both engines must multiply exactly: the second sample, 37, becomes 148. The largest
        // pattern value gives 250 * 4 = 1000, below 1024, so no clipping can hide an error.
        for (size_t i = 0; i < picture.size(); ++i) EXPECT_EQ(samples[i], picture[i] * 4);
    }
    // One engine serves both sizes, with a new FrameStart each time. FrameStart accepts a zero
    // side, and FrameExecute raises the error before it needs its buffers, so null pointers are
    // enough.
    auto empty = CreateConvColorCoefEngine(&coef, kQoroTypeRgb8, tenBit);
    CQoroImageInfo zeroWide = Description(0, 2, kQoroTypeRgb8);
    empty->FrameStart(zeroWide);
    EXPECT_EQ(FailureOf([&] { empty->FrameExecute(nullptr, nullptr); }).code,
              kQoroErrInputWidthZero);
    CQoroImageInfo zeroHigh = Description(2, 0, kQoroTypeRgb8);
    empty->FrameStart(zeroHigh);
    EXPECT_EQ(FailureOf([&] { empty->FrameExecute(nullptr, nullptr); }).code,
              kQoroErrInputHeightZero);
    // The kernel's refusal of a type is raised unchanged.
    EXPECT_EQ(FailureOf([&] { CreateConvColorCoefEngine(&coef, 0x110, tenBit); }).code, 155);
}

// ---- Profile parameters ----

Bytes YUsmRecord() {
    // The layout is a mask length at 0, room for 64 mask words from 4 to 259, a float at 260, 1024
    // level values from 264 and 2048 gain values from 2312. The last table ends at 2312 + 4096 =
    // 6408, exactly the record's size.
    Bytes record(6408, 0);
    PutAt<int32_t>(record, 0, 3);
    // The weights add up to 128, as do those of both masks in the double record.
    const int32_t mask[3] = {32, 64, 32};
    std::memcpy(&record[4], mask, sizeof mask);
    PutAt<float>(record, 260, 2.5f);
    FillAt<int16_t>(record, 264, 1024, 128);
    for (int i = 0; i < 2048; ++i) PutAt<int16_t>(record, 2312 + 2 * size_t(i), int16_t(i / 16));
    return record;
}

Bytes YUsmDoubleRecord() {
    // Offsets are written as 4 times a word index. Each mask has its length word and 64 words of
    // room, so the second length is word 65. Then come a float at word 130, tables at words 131
    // and 643, and the second stage in the same order from word 1667. The end is 2180 + 1024 =
    // 3204 words, or 12,816 bytes.
    Bytes record(12816, 0);
    const int32_t maskL[11] = {1, 3, 8, 15, 23, 28, 23, 15, 8, 3, 1};
    const int32_t maskML[3] = {32, 64, 32};
    PutAt<int32_t>(record, 0, 11);
    std::memcpy(&record[4], maskL, sizeof maskL);
    PutAt<int32_t>(record, 4 * 65, 3);
    std::memcpy(&record[4 * 66], maskML, sizeof maskML);
    PutAt<float>(record, 4 * 130, 1.5f);
    FillAt<int16_t>(record, 4 * 131, 1024, 128);
    FillAt<int16_t>(record, 4 * 643, 2048, 160);
    PutAt<float>(record, 4 * 1667, 2.0f);
    FillAt<int16_t>(record, 4 * 1668, 1024, 128);
    FillAt<int16_t>(record, 4 * 2180, 2048, 96);
    return record;
}

// A tone record of n table entries at the offsets of the 4,160-byte (n = 1024) record.
Bytes ToneRecord() {
    // Three doubles fill bytes 4 to 27, the first table 28 to 2075, one word 2076 to 2079, four
    // doubles 2080 to 2111, and the last table the 2048 bytes up to 4160. No padding aligns the
    // doubles to 8, so the fields cannot simply be shifted to a naturally aligned struct.
    Bytes record(4160, 0);
    const double weight[3] = {0.3, 0.59, 0.11};
    std::memcpy(&record[4], weight, sizeof weight);
    for (int i = 0; i < 1024; ++i) PutAt<int16_t>(record, 28 + 2 * size_t(i), int16_t(i % 200));
    PutAt<int32_t>(record, 2076, 1);
    const double filter[4] = {0.5, 0.25, 0.5, 0.25};
    std::memcpy(&record[2080], filter, sizeof filter);
    FillAt<int16_t>(record, 2112, 1024, 64);
    return record;
}

Bytes HybridRecord(uint8_t type) {
    // Four tables of 4096 int16_t take 8192 bytes each: they start at 28, 8220, 16412 and 24644,
    // the last ending at 32,836. The two words and four doubles sit between the third and fourth
    // tables, at 24604 to 24643.
    Bytes record(32836, 0);
    record[0] = type;
    const double weight[3] = {0.25, 0.5, 0.25};
    std::memcpy(&record[4], weight, sizeof weight);
    for (int i = 0; i < 4096; ++i) {
        // Each table repeats with its own period, so reading one table at another's offset gives
        // different values.
        PutAt<int16_t>(record, 28 + 2 * size_t(i), int16_t(i % 300));
        PutAt<int16_t>(record, 8220 + 2 * size_t(i), int16_t(i % 50));
        PutAt<int16_t>(record, 16412 + 2 * size_t(i), int16_t(i % 70));
        PutAt<int16_t>(record, 24644 + 2 * size_t(i), int16_t(32 + i % 64));
    }
    PutAt<int32_t>(record, 24604, 16);
    // This word and the four doubles after it return as Delay, AlphaSmall, HinitSmall, AlphaLarge
    // and HinitLarge in the test of the plain tone engines; changing them here means changing them
    // there.
    PutAt<int32_t>(record, 24608, 2);
    const double filter[4] = {0.5, 0.75, 0.25, 0.5};
    std::memcpy(&record[24612], filter, sizeof filter);
    return record;
}

TEST(Engines, EachDataTypeMakesItsEngineAndLensFaceAndNopMakeNone) {
    ColorCoef coef{};
    ColorMatrix matrix{};
    for (int c = 0; c < 3; ++c) coef.coef[c][1] = matrix.term[c][c] = 1.0;
    std::vector<uint16_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[size_t(i)] = uint16_t(i);
    // Each case owns its parameter until the loop moves it into the profile, so c.param is null
    // once its case is done.
    struct Case {
        std::unique_ptr<CQoroProfileParam> param;
        const char* engine;  // null: no engine
    };
    Case cases[] = {
        {MakeTable1DParam("1d", kQoroTypeRgb8, kQoroTypeRgb8, identity), "CQoroEngineConvColor1D"},
        {MakeParam(kQoroParamCoef, "coef", kQoroTypeRgb8, kQoroTypeRgb8, BytesOf(coef)),
         "CQoroEngineConvColorCoef"},
        {std::make_unique<CQoroProfileParam>(
             new Table3DParamImp("3d", kQoroTypeRgb8, kQoroTypeRgb8, 3)),
         "CQoroEngineConvColor3D"},
        {MakeParam(kQoroParamMatrix, "mtx", kQoroTypeRgb8, kQoroTypeRgb8, BytesOf(matrix)),
         "CQoroEngineConvColorMtx"},
        {MakeParam(kQoroParamLumivex, "tone", 0, 0, ToneRecord()), "CQoroEngineLumivex"},
        {MakeParam(kQoroParamHybridLumivex, "hybrid", 0, 0, HybridRecord(0x0C)),
         "CQoroEngineHybridLumivexLight"},
        {MakeParam(kQoroParamFilmAcutrix, "film", 0, 0, Bytes(24576)), "CQoroEngineFilmAcutrix"},
        {MakeParam(kQoroParamFilmYMixAcutrix, "ymix", 0, 0, Bytes(12288)),
         "CQoroEngineFilmYMixAcutrix"},
        {MakeParam(kQoroParamYUsmDouble, "usm2", 0, 0, YUsmDoubleRecord()),
         "CQoroEngineYUsmDouble"},
        {MakeParam(kQoroParamYUsm, "usm", 0, 0, YUsmRecord()), "CQoroEngineYUsm"},
        {MakeParam(kQoroParamLumivexLight, "light", 0, 0, ToneRecord()), "CQoroEngineLumivexLight"},
        {MakeParam(kQoroParamNoiseReduction, "noise", 0, 0, Bytes(8)), "CQoroEngineNoiseReduction"},
        {MakeParam(kQoroParamDermalis, "skin", 0, 0, Bytes(4)), "CQoroEngineDermalis"},
        {MakeParam(kQoroParamLens, "lens", 0, 0, Bytes(32)), nullptr},
        {MakeParam(kQoroParamFace, "face", 0, 0, Bytes(2088)), nullptr},
        {MakeParam(0x10000005, "opaque", 0, 0, Bytes(10)), nullptr},
        {MakeParam(kQoroParamNop, "nop", 0, 0, {}, true), nullptr},
        {MakeTable1DParam("off", kQoroTypeRgb8, kQoroTypeRgb8, identity), nullptr},
        {std::make_unique<CQoroProfileParam>(), nullptr},
    };
    // Index 17 is the "off" table, so adding or removing a case above it moves this switch to the
    // wrong parameter. The table is valid and would otherwise make an engine, as "1d" does; only
    // the switch prevents it.
    cases[17].param->SetNop(true);
    CQoroProfile profile;
    for (Case& c : cases) {
        SCOPED_TRACE(c.param->IsValid() ? c.param->GetName() : "invalid");
        auto engine = CreateEngineForParam(c.param.get());
        if (c.engine) {
            ASSERT_NE(engine, nullptr);
            EXPECT_STREQ(engine->GetName(), c.engine);
            EXPECT_EQ(engine->GetKind(), kQoroEngineFilter);
        } else {
            EXPECT_EQ(engine, nullptr);
        }
        // The last case, a parameter without data, is not valid and stays out of the profile. The
        // others are kept so that the lookups by name below have something to search.
        if (c.param->IsValid()) profile.Add(std::move(c.param));
    }
    EXPECT_EQ(CreateEngineForParam(nullptr), nullptr);
    // Lookup by name gives null for a missing profile, a missing name and an unknown name, and
    // also for a name that is found but whose parameter makes no engine, as with "lens".
    EXPECT_EQ(CreateEngineForParamName(nullptr, "usm"), nullptr);
    EXPECT_EQ(CreateEngineForParamName(&profile, nullptr), nullptr);
    EXPECT_EQ(CreateEngineForParamName(&profile, "absent"), nullptr);
    EXPECT_EQ(CreateEngineForParamName(&profile, "lens"), nullptr);
    EXPECT_STREQ(CreateEngineForParamName(&profile, "usm")->GetName(), "CQoroEngineYUsm");

    // A profile of lens, face, opaque and switched-off parameters adds nothing to a chain.
    CQoroProfile inert;
    inert.Add(MakeParam(kQoroParamLens, "lens", 0, 0, Bytes(32)));
    inert.Add(MakeParam(kQoroParamFace, "face", 0, 0, Bytes(2088)));
    inert.Add(MakeParam(kQoroParamNop, "nop", 0, 0, {}, true));
    CQoroConverter converter;
    converter.AddProfile(&inert);  // nothing added: no reader needed yet
    // Converting a chain without steps must return without an exception and leave the log empty.
    converter.Convert();
    EXPECT_EQ(converter.GetLog()->GetText(), "");
}

TEST(Engines, TheUnsharpMaskRecordIsReadAtItsOffsetsAndItsStateIsMadeFor8BitRgb) {
    const Bytes record = YUsmRecord();
    const int32_t mask[3] = {32, 64, 32};
    // These repeat the level and gain tables that YUsmRecord writes at offsets 264 and 2312, and
    // so must be changed along with it.
    std::vector<int16_t> level(1024, 128), gain(2048);
    for (int i = 0; i < 2048; ++i) gain[size_t(i)] = int16_t(i / 16);
    for (QoroImageType type : {kQoroTypeRgb8, QoroImageType(0x124)}) {
        SCOPED_TRACE(type);
        const Bytes picture = Picture(40, 30, type);
        auto engine = CreateYUsmParamEngine(record.data());
        EXPECT_FALSE(engine->NeedsNewBuffer());
        const Bytes out = RunFrame(*engine, picture, 40, 30, type);
        // Guards the comparisons below: if sharpening changed nothing, they would say little about
        // the state.
        EXPECT_NE(out, picture);
        // For a 12-bit picture the state made for kQoroTypeRgb8 must match and the one made for
        // the picture's own type must not, which shows that the engine does not fit its state to
        // the image. For an 8-bit picture both passes use the same type and expect equality.
        for (QoroImageType stateType : {kQoroTypeRgb8, type}) {
            YUsmState* state = nullptr;
            ASSERT_EQ(CreateYUsm(stateType, 3, mask, 2.5f, level.data(), gain.data(), &state), 0);
            Bytes expected = picture;
            // Source and destination are the same buffer, just as for the engine, which reports
            // that it needs no new one.
            ASSERT_EQ(ExecuteYUsm(expected.data(), expected.data(), 40, 30, type, state), 0);
            DeleteYUsm(&state);
            if (stateType == kQoroTypeRgb8)
                EXPECT_EQ(out, expected);
            else
                EXPECT_NE(out, expected);  // a 12-bit state would sharpen differently
        }
    }
}

TEST(Engines, TheUnsharpMaskCurvesBuildTheTablesOfTheEngine) {
    // Here the tables are replaced by curves: a point count at 264 with 2048 bytes of points from
    // 268, and a second count at 2316 with as many bytes from 2320, ending at 4368.
    Bytes curves(4368, 0);
    PutAt<int32_t>(curves, 0, 3);
    const int32_t mask[3] = {32, 64, 32};
    std::memcpy(&curves[4], mask, sizeof mask);
    PutAt<float>(curves, 260, 3.25f);
    const YUsmCurvePoint level[2] = {{0, 1}, {1, 1}};
    // The gain is 0 between -0.022 and 0.022 and 1 from 0.059 outwards on both sides, while the
    // level curve is flat at 1.
    const YUsmCurvePoint gain[6] = {{-1, 1},    {-0.059, 1}, {-0.022, 0},
                                    {0.022, 0}, {0.059, 1},  {1, 1}};
    PutAt<int32_t>(curves, 264, 2);
    std::memcpy(&curves[268], level, sizeof level);
    PutAt<int32_t>(curves, 2316, 6);
    std::memcpy(&curves[2320], gain, sizeof gain);

    std::vector<int16_t> levelTable(1024, 0), gainTable(2048, 0);
    // The kernel's own table builder supplies the expected tables, so the engine must turn its
    // curves into tables in the same way, for 8-bit RGB.
    ASSERT_EQ(MakeYUsmTables(kQoroTypeRgb8, 2, level, 6, gain, levelTable.data(), gainTable.data()),
              0);
    YUsmState* state = nullptr;
    ASSERT_EQ(
        CreateYUsm(kQoroTypeRgb8, 3, mask, 3.25f, levelTable.data(), gainTable.data(), &state), 0);
    const Bytes picture = Picture(40, 30, kQoroTypeRgb8);
    Bytes expected = picture;
    ASSERT_EQ(ExecuteYUsm(expected.data(), expected.data(), 40, 30, kQoroTypeRgb8, state), 0);
    DeleteYUsm(&state);
    auto engine = CreateYUsmEngine(curves.data());
    EXPECT_EQ(RunFrame(*engine, picture, 40, 30, kQoroTypeRgb8), expected);

    // The record has room for 64 mask words between offsets 4 and 260, so 65 is one too many. The
    // code comes out of the factory, before there is a frame.
    PutAt<int32_t>(curves, 0, 65);  // a mask the kernel refuses
    EXPECT_EQ(FailureOf([&] { CreateYUsmEngine(curves.data()); }).code, 122);
}

TEST(Engines, TheDoubleUnsharpMaskRecordIsReadAsWords) {
    const int32_t maskL[11] = {1, 3, 8, 15, 23, 28, 23, 15, 8, 3, 1};
    const int32_t maskML[3] = {32, 64, 32};
    const std::vector<int16_t> midLevel(1024, 128), midGain(2048, 160), highLevel(1024, 128),
        highGain(2048, 96);
    YUsmDoubleBlock* block = nullptr;
    ASSERT_EQ(CreateYUsmDouble(kQoroTypeRgb8, 11, maskL, 3, maskML, 1.5f, midLevel.data(),
                               midGain.data(), 2.0f, highLevel.data(), highGain.data(), &block),
              0);
    const Bytes picture = Picture(48, 32, kQoroTypeRgb8);
    Bytes expected = picture;
    ASSERT_EQ(ExecuteYUsmDouble(expected.data(), expected.data(), 48, 32, kQoroTypeRgb8, block), 0);
    // DeleteKernelParam takes the address of a void pointer, hence the copy. The block variable
    // still holds the old address afterwards and must not be used again.
    void* handle = block;
    DeleteKernelParam(&handle);
    // Without this, an engine that left the picture untouched could pass the comparison below.
    EXPECT_NE(expected, picture);

    const Bytes record = YUsmDoubleRecord();
    auto engine = CreateYUsmDoubleEngine(record.data());
    EXPECT_FALSE(engine->NeedsNewBuffer());
    EXPECT_EQ(RunFrame(*engine, picture, 48, 32, kQoroTypeRgb8), expected);
}

TEST(Engines, TheHybridToneRecordChoosesTheToneEngineByBits2And3) {
    // Bit 2 (0x04) selects the light engine, which works in place, and bit 3 (0x08) the hybrid
    // one; 0x0C selects both. Other bits do not count: 0x05 has bit 0 set as well and still gives
    // the plain light engine.
    struct Case {
        uint8_t type;
        const char* name;
        bool newBuffer;
    } cases[] = {{0x00, "CQoroEngineLumivex", true},
                 {0x05, "CQoroEngineLumivexLight", false},
                 {0x08, "CQoroEngineHybridLumivex", true},
                 {0x0C, "CQoroEngineHybridLumivexLight", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is a temporary that ends with this statement, so the engine must take what it
        // needs from it while it is being made.
        auto engine = CreateHybridLumivexEngine(HybridRecord(c.type).data(), 1);
        EXPECT_STREQ(engine->GetName(), c.name);
        EXPECT_EQ(engine->NeedsNewBuffer(), c.newBuffer);
    }
    auto light = CreateHybridLumivexEngine(HybridRecord(0x0C).data(), 1);
    // The factory's second argument comes back as the light flag. The cast relies on type 0x0C
    // giving this class, which the loop above has checked by name.
    EXPECT_EQ(static_cast<CQoroEngineHybridLumivexLight&>(*light).GetLightFlag(), 1);
}

TEST(Engines, ThePlainToneEnginesOfAHybridRecordReadItsToneFields) {
    const QoroImageType twelveBit = 0x124;
    const Bytes picture = Picture(40, 24, twelveBit);
    for (uint8_t type : {uint8_t(0x00), uint8_t(0x04)}) {
        SCOPED_TRACE(int(type));
        const Bytes hybrid = HybridRecord(type);
        // The 4,096-entry tone record with the hybrid record's values, field by field.
        LumivexParams2 tone{};
        tone.type = type;
        tone.weight[0] = 0.25, tone.weight[1] = 0.5, tone.weight[2] = 0.25;
        // Only the tables at 28 and 24644 appear here. The record's two others, filled with i % 50
        // and i % 70, belong to no field of the plain tone record, so they must not affect the
        // result.
        for (int i = 0; i < 4096; ++i) {
            tone.TBL[i] = int16_t(i % 300);
            tone.Lutw[i] = int16_t(32 + i % 64);
        }
        tone.Delay = 2;
        tone.AlphaSmall = 0.5, tone.HinitSmall = 0.75, tone.AlphaLarge = 0.25,
        tone.HinitLarge = 0.5;
        LumivexState* state = nullptr;
        // Starts as a copy because the light function works in place on it; the other function
        // reads the picture and overwrites this buffer.
        Bytes expected = picture;
        if (type == 0) {
            ASSERT_EQ(CreateLumivex2(&tone, &state), 0);
            ASSERT_EQ(ExecuteLumivex(reinterpret_cast<const uint16_t*>(picture.data()),
                                     reinterpret_cast<uint16_t*>(expected.data()), 40, 24,
                                     twelveBit, state),
                      0);
        } else {
            ASSERT_EQ(CreateLumivexLight2(&tone, &state), 0);
            ASSERT_EQ(ExecuteLumivexLight(reinterpret_cast<uint16_t*>(expected.data()), 40, 24,
                                          twelveBit, state),
                      0);
        }
        void* handle = state;
        DeleteKernelParam(&handle);
        EXPECT_NE(expected, picture);
        // With neither the hybrid bit set nor a light flag given, the engine must behave as one
        // made from the plain tone record, on a 12-bit picture.
        auto engine = CreateHybridLumivexEngine(hybrid.data(), 0);
        EXPECT_EQ(RunFrame(*engine, picture, 40, 24, twelveBit), expected);
    }
}

TEST(Engines, AToneRecordTheKernelRefusesRaisesItsCode) {
    Bytes record = ToneRecord();
    // Replaces the first weight, the double at offset 4. The limit is 255 / 128, a little under 2,
    // so 3.0 is out of range, and both factories must refuse it at once.
    PutAt<double>(record, 4, 3.0);  // a weight above 255 / 128
    EXPECT_EQ(FailureOf([&] { CreateLumivexEngine(record.data()); }).code, kToneBadParam);
    EXPECT_EQ(FailureOf([&] { CreateLumivexLightEngine(record.data()); }).code, kToneBadParam);
}

TEST(Engines, NoiseAndSkinParametersAreTheFirstWordsOfTheirData) {
    const Bytes picture = Picture(160, 140, kQoroTypeRgb8);
    Bytes noise(8), skin(4);
    PutAt<int32_t>(noise, 0, 300);
    PutAt<int32_t>(noise, 4, 13000);
    PutAt<int32_t>(skin, 0, 3);
    // The parameter is a temporary destroyed at the end of this statement, while the engine runs
    // only further down, so the engine has to keep the two numbers itself.
    auto noiseEngine =
        CreateEngineForParam(MakeParam(kQoroParamNoiseReduction, "n", 0, 0, noise).get());
    auto skinEngine = CreateEngineForParam(MakeParam(kQoroParamDermalis, "s", 0, 0, skin).get());
    Bytes expectedNoise(picture.size()), expectedSkin(picture.size());
    // The words at offsets 0 and 4 arrive as the last two arguments, in that order; swapping 300
    // and 13000 would change the call.
    ASSERT_EQ(ExecuteNoiseReduction(picture.data(), expectedNoise.data(), 160, 140, 300, 13000), 0);
    ASSERT_EQ(ExecuteDermalis(picture.data(), expectedSkin.data(), 160, 140, 3), 0);
    EXPECT_EQ(RunFrame(*noiseEngine, picture, 160, 140, kQoroTypeRgb8), expectedNoise);
    EXPECT_EQ(RunFrame(*skinEngine, picture, 160, 140, kQoroTypeRgb8), expectedSkin);
}

TEST(Engines, FilmEnginesWorkOnTheirOwnCopyOfTheBlock) {
    const QoroImageType film = 0x122;
    const Bytes picture = Picture(32, 24, film);
    Bytes block(24576);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 % 64);
    Bytes expected(picture.size());
    ASSERT_EQ(ExecuteFilmAcutrix(reinterpret_cast<const uint16_t*>(picture.data()),
                                 reinterpret_cast<uint16_t*>(expected.data()), 32, 24, film,
                                 reinterpret_cast<const FilmAcutrixParam*>(block.data())),
              0);
    auto engine = CreateFilmAcutrixEngine(block.data());
    // The caller's block is cleared between making the engine and running it. An engine that kept
    // only the pointer would now work with zeros instead of the values used for the expected
    // picture.
    std::fill(block.begin(), block.end(), 0);
    EXPECT_EQ(RunFrame(*engine, picture, 32, 24, film), expected);

    Bytes ymix(12288, 0);
    ymix[9904] = 1;  // the record's refusal flag
    // The factory accepts the flagged record; the refusal is raised only once a frame is run,
    // which is why only RunFrame is inside FailureOf.
    auto refused = CreateFilmYMixAcutrixEngine(ymix.data());
    EXPECT_EQ(FailureOf([&] { RunFrame(*refused, picture, 32, 24, film); }).code, kFilmRefused);
}

// ---- Real chains ----

// A 24-bit bitmap (info header and bottom-up B, G, R rows padded to 4 bytes) of an RGB picture.
Bytes Dib(int width, int height, const Bytes& rgb) {
    // Rounds each row up to a multiple of 4 bytes. A width of 150 needs 450 bytes and gets 452; a
    // width of 40 needs exactly 120. Padding bytes keep the zero they were created with, and they
    // take part in later comparisons.
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    Bytes dib(40 + stride * size_t(height), 0);
    PutAt<uint32_t>(dib, 0, 40);
    PutAt<int32_t>(dib, 4, width);
    // In this format a positive height means that the bottom row is stored first, which the row
    // index below follows.
    PutAt<int32_t>(dib, 8, height);
    PutAt<uint16_t>(dib, 12, 1);
    PutAt<uint16_t>(dib, 14, 24);
    // Picture row y goes to stored row height - 1 - y, and channel c to byte 2 - c, which swaps
    // red and blue. In a picture 64 rows high, row 0 becomes stored row 63.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                dib[40 + size_t(height - 1 - y) * stride + size_t(x) * 3 + size_t(2 - c)] =
                    rgb[(size_t(y) * width + x) * 3 + c];
    return dib;
}

struct ChainRun {
    Bytes rows;  // the written bitmap's rows
    std::string log;
};

ChainRun RunDibChain(const Bytes& dib, int outWidth, int outHeight, bool identityAfter) {
    // The buffer has 64 bytes more than the bitmap needs, and the writer is given the full length.
    // They are cut off after the run, so they never reach the comparison.
    Bytes out(40 + ((size_t(outWidth) * 3 + 3) & ~size_t(3)) * size_t(outHeight) + 64, 0);
    CQoroConverter converter;
    // Engines are added in the order in which the picture passes through them: reader first,
    // writer last.
    converter.AddEngine(CreateDibReader(dib.data(), uint32_t(dib.size()), kQoroTypeRgb8));
    converter.AddEngine(CreateResizeEngine(outWidth, outHeight, 0));
    if (identityAfter) {
        // The profile ends with this block, before Convert runs, so AddProfile must leave the
        // converter nothing that points into it.
        CQoroProfile profile;
        std::vector<uint16_t> identity(256);
        for (int i = 0; i < 256; ++i) identity[size_t(i)] = uint16_t(i);
        profile.Add(MakeTable1DParam("identity", kQoroTypeRgb8, kQoroTypeRgb8, identity));
        converter.AddProfile(&profile);
    }
    converter.AddEngine(CreateDibWriter(out.data(), uint32_t(out.size())));
    converter.Convert();
    out.resize(out.size() - 64);
    // The 40 header bytes are dropped, so a chain is judged by its rows alone. The log is taken
    // here because the converter ends with this function.
    return {Bytes(out.begin() + 40, out.end()), converter.GetLog()->GetText()};
}

// The clock is switched through static calls and so is shared with the other tests of the program;
// TearDown has to hand it back even when a test fails.
class RealChains : public ::testing::Test {
  protected:
    void SetUp() override { qel::Clock::setManual(true); }
    void TearDown() override { qel::Clock::reset(); }
};

TEST_F(RealChains, DibResizeDibStreamsAndEveryFormGivesTheKernelsBytes) {
    const int width = 96, height = 64;
    const Bytes rgb = MakePicture(width, height);
    const Bytes dib = Dib(width, height, rgb);
    struct Case {
        int outWidth, outHeight;
    } cases[] = {{40, 30}, {150, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outWidth);
        Bytes resized(size_t(c.outWidth) * c.outHeight * 3);
        ASSERT_EQ(ExecuteResize(rgb.data(), width, height, resized.data(), c.outWidth, c.outHeight,
                                kQoroTypeRgb8, 0, 0, width, height),
                  0);
        // The kernel's RGB result is put through the same bitmap builder as the source, so row
        // order, channel order and padding are part of what the writer has to match.
        const Bytes written = Dib(c.outWidth, c.outHeight, resized);
        const Bytes expected(written.begin() + 40, written.end());

        // With only reader, resize and writer, every step can run by bands, so the log must open
        // with the band section and hold no frame start.
        const ChainRun bands = RunDibChain(dib, c.outWidth, c.outHeight, false);
        EXPECT_EQ(bands.rows, expected);
        EXPECT_EQ(bands.log.find("FrameStart::"), std::string::npos);
        // Searching backwards from position 0 finds the text only at the very start, so this is a
        // test of the log's beginning.
        EXPECT_EQ(bands.log.rfind("[BandStart]\nCQoroEngineReader\nCQoroEngineResize\n"
                                  "CQoroEngineWriter\n[BandExecute]\nNo print...\n",
                                  0),
                  0u);

        // A frame-only step after the resize: a reduction streams the reader into the resize
        // first, an enlargement resizes the whole frame.
        const ChainRun frames = RunDibChain(dib, c.outWidth, c.outHeight, true);
        // The identity table changes no sample, so the same rows are expected whichever way the
        // steps were grouped.
        EXPECT_EQ(frames.rows, expected);
        // From a width of 96, 40 is a reduction and 150 an enlargement; together the two cases
        // cover both ways of splitting the chain.
        const bool reduces = c.outWidth < width;
        EXPECT_EQ(frames.log.find("[BandStart]") != std::string::npos, reduces);
        EXPECT_EQ(frames.log.find("FrameExecute::CQoroEngineResize") != std::string::npos,
                  !reduces);
        EXPECT_NE(frames.log.find("FrameExecute::CQoroEngineConvColor1D"), std::string::npos);
    }
}

TEST_F(RealChains, ABandResizeOfAnEmptyInputRaises402And403) {
    for (int side = 0; side < 2; ++side) {
        auto engine = CreateResizeEngine(10, 10, 0);
        // The first pass has no width and the second no height, so each side is shown to raise its
        // own code.
        CQoroImageInfo info = Description(side == 0 ? 0 : 10, side == 0 ? 10 : 0, kQoroTypeRgb8);
        CQoroLog log;
        // The kernel refuses the band state of an empty image; the step checks the size itself
        // when it is asked for a row.
        EXPECT_NE(FailureOf([&] { engine->BandStart(info, &log); }).code, 0);
        // BandExecute is called on the engine whose BandStart has just failed, so that engine must
        // still hold the image size it was given.
        EXPECT_EQ(FailureOf([&] { engine->BandExecute(&log); }).code,
                  side == 0 ? kQoroErrInputWidthZero : kQoroErrInputHeightZero);
    }
}

}  // namespace
}  // namespace qoro::test
