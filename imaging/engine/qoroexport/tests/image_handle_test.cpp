// Image handles: creation, import, the size and pointer queries, export and delete.
#include <gtest/gtest.h>

#include "export_test_util.h"
#include "fpu_env.h"
#include "qoro_handles.h"
#include "qorotool/qoro_image_type.h"

namespace {

using namespace qoro::test;

// Drives an image handle through its C exports, from creation through import and queries to export
// and delete. NewImage hands each test an owned, empty handle, which most tests then fill with
// RawPicture bytes and read back through the queries or directly from the record's fields. Failing
// calls are checked for what they leave behind as well as for their code: the old pixels, a nulled
// out pointer, the caller's floating-point state.
ImageHandle NewImage() {
    ZyQORO_H_IMG* h = nullptr;
    EXPECT_EQ(ZyQORO_H_IMG_CreateHandle(&h), 0);
    return ImageHandle(h);
}

TEST(LumaforgeImageHandle, AFreshHandleHasNoPixelsAndSizeZero) {
    auto image = NewImage();
    // Every out variable here starts with a value other than the expected one, so a call that
    // wrote nothing would be noticed.
    ZyQORO_Size size{5, 5};
    EXPECT_EQ(ZyQORO_H_IMG_GetImageSize(image.get(), &size), 0);
    EXPECT_EQ(size.width, 0u);
    EXPECT_EQ(size.height, 0u);
    int dummy;
    void* pixels = &dummy;
    // An empty handle has a valid size of 0 by 0 but no pixel address: this query fails, and still
    // nulls the out pointer.
    EXPECT_EQ(ZyQORO_H_IMG_GetImagePtr(image.get(), &pixels), ZYQORO_E_NO_PIXELS);
    EXPECT_EQ(pixels, nullptr);
    int32_t bytes = 9;
    EXPECT_EQ(ZyQORO_H_IMG_GetDataSize(image.get(), &bytes), 0);
    EXPECT_EQ(bytes, 0);
}

TEST(LumaforgeImageHandle, ImportTakesRawPixelsAndReplacesTheDescription) {
    auto image = NewImage();
    const auto first = RawPicture(16, 20);
    ZyQORO_Size size{16, 20};
    ASSERT_EQ(ZyQORO_H_IMG_ImportData(image.get(), first.data(), first.size(), &size), 0);
    const auto second = RawPicture(32, 16, 9);
    size = {32, 16};
    // The second import goes into the same handle with a different size (1536 bytes after 960) and
    // seed, so anything left of the first would show in the queries below.
    ASSERT_EQ(ZyQORO_H_IMG_ImportData(image.get(), second.data(), second.size(), &size), 0);

    ZyQORO_Size got{};
    EXPECT_EQ(ZyQORO_H_IMG_GetImageSize(image.get(), &got), 0);
    EXPECT_EQ(got.width, 32u);
    EXPECT_EQ(got.height, 16u);
    int32_t bytes = 0;
    EXPECT_EQ(ZyQORO_H_IMG_GetDataSize(image.get(), &bytes), 0);
    EXPECT_EQ(bytes, int32_t(second.size()));
    std::vector<uint8_t> exported(second.size());
    EXPECT_EQ(ZyQORO_H_IMG_ExportData(image.get(), exported.data()), 0);
    EXPECT_EQ(exported, second);
    void* pixels = nullptr;
    EXPECT_EQ(ZyQORO_H_IMG_GetImagePtr(image.get(), &pixels), 0);
    // The query hands out the handle's own buffer, not a copy.
    EXPECT_EQ(pixels, image->pixels.get());
    ASSERT_TRUE(image->info);
    EXPECT_EQ(image->info->m_type, qoro::kQoroTypeRgb8);
    EXPECT_TRUE(qoro::QoroTagIsKind(image->info->m_attribute, "RAW"));
}

TEST(LumaforgeImageHandle, ARefusedImportLeavesTheHandleAsItWas) {
    auto image = NewImage();
    const auto pixels = RawPicture(16, 16);
    ZyQORO_Size size{16, 16};
    ASSERT_EQ(ZyQORO_H_IMG_ImportData(image.get(), pixels.data(), pixels.size(), &size), 0);
    // The address is kept as well as the size, to show that a refused import neither frees nor
    // replaces the old block.
    const uint8_t* block = image->pixels.get();
    // 40 * 40 * 3 = 4800 bytes, more than the 1800 that 15 by 40 needs, so the first two cases can
    // fail only on the side below 16. The third offers 4799 bytes and fails on the count.
    const auto big = RawPicture(40, 40);
    struct Case {
        const char* name;
        ZyQORO_Size size;
        uint32_t bytes;
        int expected;
    } cases[] = {
        {"15 wide", {15, 40}, uint32_t(big.size()), ZYQORO_E_INPUT_SIZE},
        {"15 high", {40, 15}, uint32_t(big.size()), ZYQORO_E_INPUT_SIZE},
        {"one byte short", {40, 40}, uint32_t(big.size() - 1), ZYQORO_E_NULL},
        {"no bytes", {40, 40}, 0, ZYQORO_E_NULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZyQORO_H_IMG_ImportData(image.get(), big.data(), c.bytes, &c.size), c.expected);
        EXPECT_EQ(image->pixels.get(), block);
        EXPECT_EQ(image->byteSize, pixels.size());
        ZyQORO_Size got{};
        ZyQORO_H_IMG_GetImageSize(image.get(), &got);
        EXPECT_EQ(got.width, 16u);
        EXPECT_EQ(got.height, 16u);
    }
}

TEST(LumaforgeImageHandle, ChecksRunInTheirOrder) {
    auto image = NewImage();
    ForeignHandle tag(qoro::kZyQoroMagicTag);
    const auto pixels = RawPicture(16, 16);
    const ZyQORO_Size small{15, 15};
    // Most rows break more than one rule, and the code shows which check came first. The last row
    // passes 15 by 15 and a count of 1: it gets the size error, so the dimensions are judged
    // before the byte count, whose failure would give ZYQORO_E_NULL.
    struct Case {
        const char* name;
        ZyQORO_H_IMG* handle;
        const void* data;
        const ZyQORO_Size* size;
        int expected;
    } cases[] = {
        {"null handle before everything", nullptr, nullptr, nullptr, ZYQORO_E_NULL},
        {"null data", image.get(), nullptr, &small, ZYQORO_E_NULL},
        {"magic before the size", tag.As<ZyQORO_H_IMG>(), pixels.data(), nullptr, ZYQORO_E_MAGIC},
        {"null size", image.get(), pixels.data(), nullptr, ZYQORO_E_NULL},
        {"small size", image.get(), pixels.data(), &small, ZYQORO_E_INPUT_SIZE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZyQORO_H_IMG_ImportData(c.handle, c.data, 1, c.size), c.expected) << c.name;
}

TEST(LumaforgeImageHandle, DeleteNeverTouchesTheCallersVariable) {
    ZyQORO_H_IMG* h = nullptr;
    EXPECT_EQ(ZyQORO_H_IMG_DeleteHandle(nullptr), ZYQORO_E_NULL);
    // A null handle in a valid variable is a successful no-op; only a null address of the variable
    // is refused.
    EXPECT_EQ(ZyQORO_H_IMG_DeleteHandle(&h), 0);
    ASSERT_EQ(ZyQORO_H_IMG_CreateHandle(&h), 0);
    ZyQORO_H_IMG* const kept = h;
    EXPECT_EQ(ZyQORO_H_IMG_DeleteHandle(&h), 0);
    // The variable still holds the old address after the delete, so a caller must clear or
    // overwrite it before any further use.
    EXPECT_EQ(h, kept);
}

TEST(LumaforgeImageHandle, TheCallersEnvironmentSurvivesEveryResult) {
    // Created before the caller's environment is set, and so destroyed after that has been reset.
    auto image = NewImage();
    CallerEnvironment caller;
    const FpuState before = FpuState::Now();
    void* pixels = nullptr;
    ZyQORO_H_IMG* fresh = nullptr;
    // Three kinds of exit are compared with the same snapshot: a refused argument, a failure found
    // in the handle, and success.
    EXPECT_EQ(ZyQORO_H_IMG_GetImagePtr(image.get(), nullptr), ZYQORO_E_NULL);
    EXPECT_EQ(FpuState::Now(), before);
    EXPECT_EQ(ZyQORO_H_IMG_GetImagePtr(image.get(), &pixels), ZYQORO_E_NO_PIXELS);
    EXPECT_EQ(FpuState::Now(), before);
    EXPECT_EQ(ZyQORO_H_IMG_CreateHandle(&fresh), 0);
    EXPECT_EQ(FpuState::Now(), before);
    // Takes ownership last; being the youngest object it is deleted first, while the unusual
    // environment is still in force.
    ImageHandle owned(fresh);
}

}  // namespace
