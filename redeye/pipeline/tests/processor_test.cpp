/*
 * Sends whole images from memory to memory through the processor, with none, one or two cropping
 * engines in between, and compares the bytes that come out. `add` appends an engine to the
 * processor's list, while the fixture stays its owner. After a run, good or failed, the list must
 * have no reader or writer left. The last test builds its own environments and repeats one
 * complete run with the forced allocation failure one step later each time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "iFace_CImageProcessor.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::Info;
using testing::Obj;
using testing::PipelineEnv;

// 7 has no common factor with 256, so any 256 bytes in a row are all different and a shifted copy
// shows up.
std::vector<std::uint8_t> Ramp(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7);
    return v;
}

class ProcessorTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The processor's list points to the engines, so it goes first, while they still exist.
        DeleteObject(Obj(processor));
        for (void* e : engines) DeleteObject(Obj(e));
    }
    testing::CropEngine* add(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        testing::CropEngine* e = testing::NewCropEngine(&p.env, x, y, w, h);
        engines.push_back(e);
        EXPECT_EQ(
            iFace_CEngineList_AddEngine(iFace_CImageProcessor_GetEngineList(processor), Obj(e)),
            nullptr);
        return e;
    }
    // The engines are not looked at here: they stay on the list for the next run.
    void expectListCleared() {
        iFace_CEngineList* list = iFace_CImageProcessor_GetCurrentEngineList(processor);
        EXPECT_EQ(list, iFace_CImageProcessor_GetEngineList(processor));
        EXPECT_EQ(list->reader, nullptr);
        EXPECT_EQ(list->writer, nullptr);
    }

    PipelineEnv p;
    iFace_CImageProcessor* processor = new_iFace_CImageProcessor(&p.env);
    std::vector<void*> engines;
};

// All six exist as soon as the processor is constructed, before any run needs them.
TEST_F(ProcessorTest, OwnsOneReaderAndWriterOfEachClass) {
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->bmpReader->reader.GetKind(), 1102u);
    EXPECT_EQ(processor->exifJpegReader->reader.GetKind(), 1103u);
    EXPECT_EQ(processor->bmpWriter->writer.GetKind(), 1202u);
    EXPECT_EQ(processor->exifJpegWriter->writer.GetKind(), 1203u);
    EXPECT_EQ(processor->memReader->reader.GetKind(), 1101u);
    EXPECT_EQ(processor->memWriter->writer.GetKind(), 1201u);
    EXPECT_STREQ(processor->object.className, "iFace_CImageProcessor");
}

TEST_F(ProcessorTest, WithoutEnginesASixteenBitSourceIsClampedAtTheOutputDepth) {
    // Values are clamped to 8 bits, not scaled or cut: 200 stays 200, and 256 becomes 255 where
    // its low byte would be 0.
    const std::uint16_t source[6] = {0, 200, 255, 256, 4000, 65535};
    const ImageInfo info = Info(16, 3, 2, 1);
    std::uint8_t out[6] = {};
    ASSERT_EQ(iFace_CImageProcessor_MemToMem(
                  processor, reinterpret_cast<const std::uint8_t*>(source), &info, out, 6, 8),
              nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6),
              (std::vector<std::uint8_t>{0, 200, 255, 255, 255, 255}));
    expectListCleared();
}

TEST_F(ProcessorTest, ArgumentsAndATooSmallBufferFailAndClearTheList) {
    const std::vector<std::uint8_t> source = Ramp(12);
    const ImageInfo info = Info(8, 4, 3, 1);
    std::uint8_t out[12];
    // The image needs 4 * 3 = 12 bytes, so a capacity of 11 is the largest that must fail.
    // Argument numbers count the processor as 1.
    const struct {
        const char* name;
        const std::uint8_t* pixels;
        const ImageInfo* info;
        std::uint8_t* buffer;
        std::uint32_t capacity, id;
    } cases[] = {
        {"null pixels", nullptr, &info, out, 12, ArgumentErrorId(2)},
        {"null info", source.data(), nullptr, out, 12, ArgumentErrorId(3)},
        {"null buffer", source.data(), &info, nullptr, 12, ArgumentErrorId(4)},
        {"one byte short", source.data(), &info, out, 11, kErrImageSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(
            iFace_CImageProcessor_MemToMem(processor, c.pixels, c.info, c.buffer, c.capacity, 0),
            nullptr);
        EXPECT_EQ(p.errorId(), c.id);
        expectListCleared();
    }
}

TEST_F(ProcessorTest, AnEngineRunsAgainOnASecondRunAndTwoRunInOrder) {
    const std::vector<std::uint8_t> source = Ramp(6 * 5 * 3);
    const ImageInfo info = Info(8, 6, 5, 3);
    testing::CropEngine* first = add(1, 1, 4, 3);
    std::vector<std::uint8_t> out(4 * 3 * 3);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(iFace_CImageProcessor_MemToMem(processor, source.data(), &info, out.data(),
                                                 static_cast<std::uint32_t>(out.size()), 0),
                  nullptr);
        // The engine is told about the image once in each run, even when the description has not
        // changed.
        EXPECT_EQ(first->infoChanges, static_cast<std::uint32_t>(run + 1));
        for (std::uint32_t y = 0; y < 3; ++y)
            EXPECT_EQ(std::memcmp(&out[y * 12], &source[((y + 1) * 6 + 1) * 3], 12), 0) << y;
    }
    // This window is counted in the first engine's output, so its (2, 1) is (3, 2) in the source
    // and its first byte is (2 * 6 + 3) * 3 = 45.
    testing::CropEngine* second = add(2, 1, 2, 2);
    std::vector<std::uint8_t> small(2 * 2 * 3);
    ASSERT_EQ(iFace_CImageProcessor_MemToMem(processor, source.data(), &info, small.data(),
                                             static_cast<std::uint32_t>(small.size()), 0),
              nullptr);
    // The second engine sees the 4 pixels the first one puts out, not the source's 6.
    EXPECT_EQ(second->engine.srcInfo.width, 4u);
    EXPECT_EQ(std::memcmp(&small[0], &source[(2 * 6 + 3) * 3], 6), 0);
    EXPECT_EQ(std::memcmp(&small[6], &source[(3 * 6 + 3) * 3], 6), 0);
    expectListCleared();
}

// One whole run: environment, processor with two cropping engines, MemToMem, tear-down. Every
// allocation that can fail is made to fail in turn: each run ends in success or error 7 and
// leaves nothing on the block list.
TEST(ProcessorFailedAllocations, EveryRunEndsCleanlyWithSuccessOr7) {
    const std::vector<std::uint8_t> source = Ramp(8 * 6 * 3);
    const ImageInfo info = Info(8, 8, 6, 3);
    // The two windows both start at (1, 1), which adds up to (2, 2) in the source. The last one is
    // 3 x 2, so each of the two lines is 9 bytes, the first from source byte (2 * 8 + 2) * 3 = 54.
    const std::vector<std::uint8_t> expected = [&] {
        std::vector<std::uint8_t> e(3 * 2 * 3);
        for (std::uint32_t y = 0; y < 2; ++y)
            std::memcpy(&e[y * 9], &source[((y + 2) * 8 + 2) * 3], 9);
        return e;
    }();
    bool completed = false;
    // The bound of 500 keeps the loop finite if no run ever gets through; the check after the loop
    // then fails.
    for (std::uint32_t serial = 1; !completed && serial < 500; ++serial) {
        SCOPED_TRACE(serial);
        MemManager* mm = CreateMemManager(501);
        ErrManager* em = CreateErrManager(501);
        const EngineEnv env{mm, em};
        // Set only when both managers exist, so their own creation is not among the failures
        // tried.
        mm->SetFailSerial(mm, serial);
        // Each step either succeeds or leaves error 7 current; nothing runs after a failure.
        bool ok = true;
        auto step = [&](bool done) {
            if (!ok) return;
            ok = done;
            if (!ok) {
                // Returns from the lambda only; `ok` is false by then, so the remaining steps are
                // still skipped.
                ASSERT_NE(em->current, nullptr);
                EXPECT_EQ(em->current->id, kErrNoMemory);
            }
        };
        iFace_CImageProcessor* processor = new_iFace_CImageProcessor(&env);
        step(processor != nullptr);
        iFace_CEngineList* list = ok ? iFace_CImageProcessor_GetEngineList(processor) : nullptr;
        testing::CropEngine* a = ok ? testing::NewCropEngine(&env, 1, 1, 6, 4) : nullptr;
        step(a != nullptr);
        testing::CropEngine* b = ok ? testing::NewCropEngine(&env, 1, 1, 3, 2) : nullptr;
        step(b != nullptr);
        if (ok) step(iFace_CEngineList_AddEngine(list, Obj(a)) == nullptr);
        if (ok) step(iFace_CEngineList_AddEngine(list, Obj(b)) == nullptr);
        std::vector<std::uint8_t> out(expected.size());
        if (ok)
            step(iFace_CImageProcessor_MemToMem(processor, source.data(), &info, out.data(),
                                                static_cast<std::uint32_t>(out.size()),
                                                0) == nullptr);
        if (ok) {
            EXPECT_EQ(out, expected);
            // If a run makes n allocations, it leaves nextSerial at n + 1, so it first completes
            // with serial n + 1.
            completed = mm->nextSerial <= serial;  // the failure was never reached
        }
        // After an early failure any of these three can be null. The processor goes first, since
        // its list may point to both engines.
        DeleteObject(Obj(processor));
        DeleteObject(Obj(a));
        DeleteObject(Obj(b));
        // Checked before the manager is deleted, since that also frees the blocks still on its
        // list.
        EXPECT_EQ(mm->blocks, nullptr);
        DeleteErrManager(em);
        DeleteMemManager(mm);
    }
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace irisweep
