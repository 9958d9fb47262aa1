/*
 * Tests the ground the image operations stand on: decoding of image type words, row size
 * arithmetic, the switch over the processor tests, and the kernel allocator. The decoder runs over
 * a table of good and bad words, which also fixes the order in which fields are checked. The
 * allocator tests compare the count of live blocks before and after, so they must free whatever
 * they allocate.
 */
#include <gtest/gtest.h>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/image_type.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

struct TypeCase {
    const char* name;
    QoroImageType word;
    int rc;
    // The zero defaults let failing rows leave these out, as they are not compared there.
    int channels = 0, bits = 0, layout = 0, variant = 0, align = 0, rowOrder = 0;
};

TEST(ImageType, DecodesTheWordsFieldByField) {
    // Taking 0x1200220 apart: depth code 0 is 8 bits, channel code 2 is three channels, and align
    // code 2 is 4 bytes. Layout 0x200 and row order 0x1000000 are returned in place, not shifted
    // down.
    const TypeCase cases[] = {
        {"rgb8", 0x120, 0, 3, 8, 0x100, 0, 1, 0},
        {"rgb16", 0x128, 0, 3, 16, 0x100, 0, 1, 0},
        {"rgb12", 0x124, 0, 3, 12, 0x100, 0, 1, 0},
        {"bitmap rows", 0x1200220, 0, 3, 8, 0x200, 0, 4, 0x1000000},
        {"ycc", 0x320, 0, 3, 8, 0x300, 0, 1, 0},
        {"32-bit", 0x109, 0, 1, 32, 0x100, 0, 1, 0},
        {"flags ignored", 0xF0000120, 0, 3, 8, 0x100, 0, 1, 0},
        {"variant 2, align 2", 0x120120, 0, 3, 8, 0x100, 0x20000, 2, 0},
        {"four channels last layout", 0x1230, 0, 4, 8, 0x1200, 0, 1, 0},
        {"depth code 10", 0x12A, kTypeBadDepth},
        {"depth code 15", 0x12F, kTypeBadDepth},
        {"channel code 4 before depth code 12", 0x14C, kTypeBadChannels},
        {"layout 8", 0x820, kTypeBadLayout},
        {"layout 0x13", 0x1320, kTypeBadLayout},
        {"variant 3", 0x30120, kTypeBadVariant},
        {"align code 3", 0x300120, kTypeBadAlign},
        {"row order 2", 0x2000120, kTypeBadRowOrder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageTypeInfo t;
        t.channels = -1;
        ASSERT_EQ(DecodeImageType(c.word, &t), c.rc);
        if (c.rc) {
            EXPECT_EQ(t.channels, -1);  // nothing written on failure
            continue;
        }
        EXPECT_EQ(t.channels, c.channels);
        EXPECT_EQ(t.bits, c.bits);
        EXPECT_EQ(t.layout, c.layout);
        EXPECT_EQ(t.variant, c.variant);
        EXPECT_EQ(t.alignBytes, c.align);
        EXPECT_EQ(t.rowOrder, c.rowOrder);
    }
    // The fields after a failing one are not written.
    int ch = 0, bits = -1, layout = -1, variant = -1, align = -1, order = -1;
    // Depth code 10 and layout 8 are both bad here, and the answer shows that depth is checked
    // first. Unlike the struct form above, this form leaves what it decoded before the failure in
    // the outputs, so ch is 3.
    EXPECT_EQ(DecodeImageType(0x82A, &ch, &bits, &layout, &variant, &align, &order), kTypeBadDepth);
    EXPECT_EQ(ch, 3);
    EXPECT_EQ(bits, -1);
    EXPECT_EQ(layout, -1);
}

TEST(ImageType, SampleBytesAndRowStride) {
    EXPECT_EQ(BytesPerSample(8), 1);
    EXPECT_EQ(BytesPerSample(12), 2);
    EXPECT_EQ(BytesPerSample(16), 2);
    EXPECT_EQ(BytesPerSample(32), 4);
    // The stride is the row size rounded up to the alignment: 3 x 3 samples of 1 byte are 9 bytes,
    // so 12 at align 4. Align 0 and 1 both mean no padding.
    struct {
        int width, channels, bits, align, stride;
    } cases[] = {{3, 3, 8, 4, 12}, {5, 1, 16, 4, 12}, {5, 1, 16, 1, 10}, {5, 1, 16, 0, 10},
                 {7, 3, 8, 2, 22}, {7, 3, 8, 0, 21},  {1, 4, 32, 4, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(CalcRowBytes(c.width, c.channels, c.bits, c.align), c.stride)
            << c.width << " x " << c.channels << " x " << c.bits << " align " << c.align;
}

TEST(CpuFeatures, OverrideMakesEveryTestAnswerZero) {
    SetKernelPlainLoopsOnly(true);
    EXPECT_EQ(HasMMX(), 0);
    EXPECT_EQ(HasSSE(), 0);
    EXPECT_EQ(HasKernelAVX2(), 0);
    SetKernelPlainLoopsOnly(false);
#if defined(__x86_64__)
    // MMX and SSE belong to the x86-64 baseline, so both must be reported. AVX2 depends on the
    // machine and is not checked.
    EXPECT_EQ(HasMMX(), 1);
    EXPECT_EQ(HasSSE(), 1);
#endif
}

TEST(KernelMemory, AlignedRoundedAndFailingOnRequest) {
    const long live = KernelLiveAllocations();
    void* a = KernelAlloc(1);
    // A request for zero bytes still gives a block of its own, which counts as live and must be
    // freed.
    void* b = KernelAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 32, 0u);
    static_cast<unsigned char*>(a)[31] = 1;  // the whole 32-byte group is usable
    EXPECT_EQ(KernelLiveAllocations(), live + 2);
    // The product does not fit in size_t, so the call must fail and not work with a wrapped size.
    EXPECT_EQ(KernelAllocArray(SIZE_MAX / 2, 4), nullptr);

    // With 2 the first request succeeds and the second fails.
    KernelFailAllocationAfter(2);
    void* first = KernelAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(KernelAlloc(8), nullptr);
    void* third = KernelAlloc(8);  // the hook fires once
    EXPECT_NE(third, nullptr);
    for (void* p : {a, b, first, third}) KernelFree(p);
    KernelFree(nullptr);
    EXPECT_EQ(KernelLiveAllocations(), live);
}

TEST(KernelMemory, DeleteKernelParamFreesOnceAndClears) {
    struct Block {
        int values[40];
    };
    const long live = KernelLiveAllocations();
    Block* block = KernelNewBlock<Block>();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->values[39], 0);
    // The delete call works on the handle, not on block: it clears handle, which is why a second
    // call finds null and does nothing, while block keeps the old address and must not be used
    // again.
    void* handle = block;
    EXPECT_EQ(DeleteKernelParam(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(DeleteKernelParam(&handle), 0);  // twice: nothing more is freed
    void* none = nullptr;
    EXPECT_EQ(DeleteKernelParam(&none), 0);
    EXPECT_EQ(DeleteKernelParam(nullptr), 0);
    EXPECT_EQ(KernelLiveAllocations(), live);
}

}  // namespace
