/*
 * Exercises the image check, the callback reports and the allocators. Layout tests compare
 * addresses inside a returned block with offsets worked out by hand, and write to the last element
 * to show that the size covers it. Failure tests arm the allocation hook, make the call, then
 * switch the hook off so that it cannot hit a later request. They look for blocks left behind or
 * for an output pointer reset to nullptr.
 */
#include "support/detect_support.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/detect_memory.h"

namespace irisweep {
namespace {

// Three one-byte channels at width 100 fill the stride of 300 exactly, so a stride one byte
// shorter must fail. The four-byte array only supplies a non-null pointer, as the check does not
// read samples; it is static so that the pointer outlives this function.
FCOMImage ValidRgb() {
    static std::uint8_t pixels[4];
    return FCOMImage{100, 10, 300, 3, pixels, 1, 1, 1};
}

TEST(ValidateFCOMImage, ChecksEachFieldAndTheStride) {
    struct Case {
        const char* name;
        void (*change)(FCOMImage&);
        FCOMError expected;
    };
    // Each case alters the valid image just enough to hit one rule. One channel of 32-bit samples
    // needs 100 x 4 = 400 bytes, so 399 fails, while three channels of 16-bit samples need 100 x 2
    // x 3 = 600, which fits exactly.
    const Case cases[] = {
        {"rgb order 1 stride 300", [](FCOMImage&) {}, kFcomSuccess},
        {"rgb order 1 stride 299", [](FCOMImage& i) { i.stride = 299; }, kFcomImageInvalid},
        {"planar order 3 stride 100",
         [](FCOMImage& i) {
             i.dataOrder = 3;
             i.stride = 100;
         },
         kFcomSuccess},
        {"32-bit samples need four bytes",
         [](FCOMImage& i) {
             i.channels = 1;
             i.dataType = 4;
             i.stride = 399;
         },
         kFcomImageInvalid},
        {"16-bit samples", [](FCOMImage& i) { i.dataType = 2, i.stride = 600; }, kFcomSuccess},
        {"data type 7", [](FCOMImage& i) { i.dataType = 7; }, kFcomImageInvalid},
        {"colour code 0", [](FCOMImage& i) { i.colorCode = 0; }, kFcomImageInvalid},
        {"colour code 9", [](FCOMImage& i) { i.colorCode = 9; }, kFcomImageInvalid},
        {"5 channels", [](FCOMImage& i) { i.channels = 5; }, kFcomImageInvalid},
        {"no data", [](FCOMImage& i) { i.data = nullptr; }, kFcomImageInvalid},
        {"width 0", [](FCOMImage& i) { i.width = 0; }, kFcomImageInvalid},
        {"height 0", [](FCOMImage& i) { i.height = 0; }, kFcomImageInvalid},
        {"order 5", [](FCOMImage& i) { i.dataOrder = 5; }, kFcomImageInvalid},
        {"stride 0", [](FCOMImage& i) { i.stride = 0; }, kFcomImageInvalid},
    };
    for (const Case& c : cases) {
        // A fresh image for each case keeps one change from carrying over into the next.
        FCOMImage image = ValidRgb();
        c.change(image);
        EXPECT_EQ(ValidateFCOMImage(&image), c.expected) << c.name;
    }
    EXPECT_EQ(ValidateFCOMImage(nullptr), kFcomImageInvalid);
}

// Records what the callbacks receive. The text is stored up to its terminating zero and the length
// as passed, so a test can compare the two.
struct TextSink {
    std::vector<std::string> texts;
    std::vector<std::int32_t> lengths;
    std::vector<std::pair<std::int32_t, std::int32_t>> progress;
};

// The lambdas capture nothing, which lets them convert to plain function pointers; the sink
// reaches them as the context of both callbacks. It must therefore outlive the instance.
FCOMInstance SinkInstance(TextSink* sink) {
    return FCOMInstance{[](const char* text, std::int32_t length, void* context) {
                            auto* s = static_cast<TextSink*>(context);
                            s->texts.emplace_back(text);
                            s->lengths.push_back(length);
                        },
                        sink,
                        [](std::int32_t done, std::int32_t total, void* context) {
                            static_cast<TextSink*>(context)->progress.emplace_back(done, total);
                        },
                        sink};
}

TEST(ReportFCOMError, FormatsModuleAndErrorInFourDigitsAndCutsLongTexts) {
    TextSink sink;
    const FCOMInstance instance = SinkInstance(&sink);
    ReportFCOMError(&instance, kFcomDetectionOutOfMemory, "face.cpp", "no memory");
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0],
              "\nModule ID = 0354\nError ID = 0010\nError File Name = face.cpp\nError Message = "
              "no memory\n");
    EXPECT_EQ(sink.lengths[0], static_cast<std::int32_t>(sink.texts[0].size()));

    // Far longer than the report buffer, so the text that arrives must be exactly kFcomReportChars
    // long.
    const std::string longMessage(5000, 'x');
    ReportFCOMError(&instance, kFcomImageInvalid, "f", longMessage.c_str());
    ASSERT_EQ(sink.texts.size(), 2u);
    EXPECT_EQ(sink.texts[1].size(), kFcomReportChars);

    // None of these four calls may reach the callback, so the count stays at the two texts sent
    // above.
    ReportFCOMError(&instance, 1, nullptr, "m");
    ReportFCOMError(&instance, 1, "f", nullptr);
    ReportFCOMError(nullptr, 1, "f", "m");
    SendFCOMText(&instance, nullptr);
    EXPECT_EQ(sink.texts.size(), 2u);

    NotifyFCOMProgress(&instance, 0, 100);
    NotifyFCOMProgress(nullptr, 100, 100);
    // Only the call with an instance is recorded; the (100, 100) sent to nullptr is not.
    EXPECT_EQ(sink.progress, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 100}}));
}

TEST(AllocImagePlanes, OneBlockOfTablesThenRowsRoundedToFourBytes) {
    std::uint8_t*** planes = AllocImagePlanes(2, 3, 5, 1);
    ASSERT_NE(planes, nullptr);
    auto* block = reinterpret_cast<std::uint8_t*>(planes);
    auto** rowPointers = reinterpret_cast<std::uint8_t**>(planes + 2);
    EXPECT_EQ(planes[0], rowPointers);
    EXPECT_EQ(planes[1], rowPointers + 3);
    // Two plane pointers and 2 x 3 row pointers come before the samples. A 5-byte row takes 8
    // bytes, so row r of plane p starts at (p x 3 + r) x 8.
    std::uint8_t* rows = block + 2 * sizeof(void*) + 6 * sizeof(void*);
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 3; ++r) EXPECT_EQ(planes[p][r], rows + (p * 3 + r) * 8) << p << r;
    // Row 2 of plane 1 starts at byte 40 of the 48 sample bytes, and its byte 7 is number 47.
    planes[1][2][7] = 1;  // the last byte of the block is writable
    FreeImagePlanes(planes);
    FreeImagePlanes(nullptr);
    // The byte count would be near 2^95, so the size check answers nullptr before memory is
    // requested.
    EXPECT_EQ(AllocImagePlanes(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 4), nullptr);
}

TEST(AllocInt32Matrix, RowsIntoOneDataBlockAndNothingLeftOnFailure) {
    std::int32_t** m = AllocInt32Matrix(3, 4);
    ASSERT_NE(m, nullptr);
    // Row 2 starts 2 x 4 = 8 samples into the shared data block.
    EXPECT_EQ(m[2], m[0] + 8);
    FreeInt32Matrix(m);
    FreeInt32Matrix(nullptr);
    const long live = DetectLiveAllocations();
    // Request 1 is the row table and request 2 the data; when the second fails, the table already
    // obtained must be given back.
    for (int failAt : {1, 2}) {
        DetectFailAllocationAfter(failAt);
        EXPECT_EQ(AllocInt32Matrix(3, 4), nullptr) << failAt;
        DetectFailAllocationAfter(0);
        EXPECT_EQ(DetectLiveAllocations(), live) << failAt;
    }
}

TEST(CreateInt32Image, ZeroFilledWithTheLargerStrideAndPlanesInOrder) {
    Int32Image* image = nullptr;
    // Five columns need 20 bytes, more than the requested 8, so the stride is 20 and a plane of
    // three rows takes 60.
    ASSERT_EQ(CreateInt32Image(&image, 3, 5, 8, 2), kFcomSuccess);
    EXPECT_EQ(image->stride, 20);
    EXPECT_EQ(image->planeBytes, 60);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(image->planes),
              reinterpret_cast<std::uint8_t*>(image) + sizeof(Int32Image));
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(image->planes[1]) -
                  reinterpret_cast<std::uint8_t*>(image->planes[0]),
              60);
    // A plane holds 60 / 4 = 15 samples, so 30 steps from plane 0 run on through plane 1, which
    // follows without a gap.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(image->planes[0][i], 0);
    EXPECT_EQ(ReleaseInt32Image(image), kFcomSuccess);

    ASSERT_EQ(CreateInt32Image(&image, 2, 2, 64, 1), kFcomSuccess);
    EXPECT_EQ(image->stride, 64);
    ReleaseInt32Image(image);

    // Each set has one bad argument, in turn rows 0, columns 0, stride -1 and planes 0.
    for (auto args : {std::array<int, 4>{0, 1, 0, 1}, {1, 0, 0, 1}, {1, 1, -1, 1}, {1, 1, 0, 0}})
        EXPECT_EQ(CreateInt32Image(&image, args[0], args[1], args[2], args[3]), kFcomImageInvalid);
    EXPECT_EQ(CreateInt32Image(nullptr, 1, 1, 0, 1), kFcomImageInvalid);
    EXPECT_EQ(ReleaseInt32Image(nullptr), kFcomImageInvalid);

    // A non-null marker that is never dereferenced: it shows that the failing call itself stored
    // nullptr. The line size alone, 0x7FFFFFFF x 4 bytes, already exceeds the 32-bit limit.
    image = reinterpret_cast<Int32Image*>(std::uintptr_t{8});
    EXPECT_EQ(CreateInt32Image(&image, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0x7FFFFFFF),
              kFcomImageOutOfMemory);
    EXPECT_EQ(image, nullptr);
    // The image is a single block, so failing the next request covers its only allocation.
    DetectFailAllocationAfter(1);
    image = reinterpret_cast<Int32Image*>(std::uintptr_t{8});
    EXPECT_EQ(CreateInt32Image(&image, 2, 2, 0, 1), kFcomImageOutOfMemory);
    DetectFailAllocationAfter(0);
    EXPECT_EQ(image, nullptr);
}

TEST(CreateEyeWorkBuffer, Int32ArrayThenInt16ArrayOfTheRectanglesSize) {
    const std::int32_t rectangle[4] = {10, 20, 16, 24};  // h 4, w 9: 14 x 9 entries each
    EyeWorkBuffer* buffer = nullptr;
    ASSERT_EQ(CreateEyeWorkBuffer(&buffer, rectangle), kFcomSuccess);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(buffer->values),
              reinterpret_cast<std::uint8_t*>(buffer) + sizeof(EyeWorkBuffer));
    // The int16 array must start right after 14 x 9 = 126 int32 entries; the write below touches
    // its last word, number 125.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(buffer->words),
              reinterpret_cast<std::uint8_t*>(buffer->values + 14 * 9));
    buffer->words[14 * 9 - 1] = 1;
    ReleaseEyeWorkBuffer(buffer);

    DetectFailAllocationAfter(1);
    buffer = reinterpret_cast<EyeWorkBuffer*>(std::uintptr_t{8});
    EXPECT_EQ(CreateEyeWorkBuffer(&buffer, rectangle), kFcomDetectionOutOfMemory);
    DetectFailAllocationAfter(0);
    EXPECT_EQ(buffer, nullptr);
    // Here h = -20 gives -34 rows and w = -7. Their product would be a harmless-looking 238, so
    // the signs have to be tested before multiplying.
    const std::int32_t inverted[4] = {10, 20, 0, 0};
    EXPECT_EQ(CreateEyeWorkBuffer(&buffer, inverted), kFcomDetectionOutOfMemory);
}

TEST(AllocWordTable, TakesItsSizesAsSixteenBitValues) {
    std::int16_t* table = AllocWordTable(3, 7);
    ASSERT_NE(table, nullptr);
    // 3 x 7 = 21 words, so index 20 is the last one.
    table[20] = 1;
    FreeWordTable(table);
}

}  // namespace
}  // namespace irisweep
