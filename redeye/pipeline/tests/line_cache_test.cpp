/*
 * Drives the line cache through its free functions and looks straight into its slots, so that a
 * slot index can stand for a cached line. The fixture's `describe` sets the slot maximum and then
 * the image description, and `reserve` asks for a line and turns the image it gets back into the
 * index of its slot. The tests follow the order in which slots are reused, what a new description
 * drops, and what is left after a failed allocation.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "iFace_CLineCache.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::Info;
using testing::PipelineEnv;

class LineCacheTest : public ::testing::Test {
  protected:
    // Runs before the fixture's members are destroyed, so the cache's blocks are off the list when
    // p's destructor checks it.
    void TearDown() override { DeleteObject(testing::Obj(cache)); }
    EngineResult describe(std::uint32_t max, std::uint32_t height) {
        // The maximum goes in first so that the description is applied with it; only the second
        // call's result is returned.
        iFace_CLineCache_SetCacheMax(cache, max);
        const ImageInfo info = Info(8, 4, height, 1);
        return iFace_CLineCache_SetImageInfo(cache, &info);
    }
    // The slot index standing for the line after reserving it.
    int reserve(std::uint32_t line) {
        iFace_CImage* image = iFace_CLineCache_ReserveLine(cache, line);
        // The image pointer identifies the slot. With no slots the loop does not run and the
        // answer is -1.
        for (std::uint32_t i = 0; i < cache->slotCount; ++i)
            if (cache->slots[i].image == image) return static_cast<int>(i);
        return -1;
    }

    PipelineEnv p;
    iFace_CLineCache* cache = new_iFace_CLineCache(&p.env);
};

TEST_F(LineCacheTest, ReplacementIsStrictlyRoundRobin) {
    ASSERT_EQ(describe(3, 10), nullptr);
    EXPECT_EQ(reserve(0), 0);
    EXPECT_EQ(reserve(1), 1);
    EXPECT_EQ(reserve(2), 2);
    EXPECT_EQ(reserve(3), 0);
    EXPECT_EQ(iFace_CLineCache_GetLine(cache, 0), nullptr);
    EXPECT_EQ(iFace_CLineCache_GetLine(cache, 3), cache->slots[0].image);
    EXPECT_EQ(reserve(1), 1) << "a held line keeps its slot";
    EXPECT_EQ(reserve(5), 2) << "and the ring goes on from there";
    EXPECT_EQ(iFace_CLineCache_GetLine(cache, 2), nullptr);
    EXPECT_EQ(iFace_CLineCache_GetLine(cache, 1), cache->slots[1].image);
    EXPECT_EQ(iFace_CLineCache_GetLine(cache, 1), cache->slots[1].image) << "the last hit";
    // A slot's image is one line high although the described image has 10 lines; the width of 4 is
    // taken over.
    EXPECT_EQ(cache->slots[0].image->info.height, 1u);
    EXPECT_EQ(cache->slots[0].image->info.width, 4u);
}

TEST_F(LineCacheTest, LinesAtTheHeightAreNeverCached) {
    ASSERT_EQ(describe(2, 10), nullptr);
    // With height 10 the valid lines are 0 to 9, so 10 is the first one outside.
    EXPECT_EQ(iFace_CLineCache_GetLine(cache, 10), nullptr);
    EXPECT_EQ(iFace_CLineCache_ReserveLine(cache, 10), nullptr);
}

TEST_F(LineCacheTest, ANewDescriptionKeepsTheSlotsAndEmptiesTheCache) {
    ASSERT_EQ(describe(2, 4), nullptr);
    reserve(0);
    reserve(3);
    iFace_CImage* kept = cache->slots[0].image;
    ASSERT_EQ(describe(2, 20), nullptr);
    EXPECT_EQ(cache->slots[0].image, kept);
    for (std::uint32_t line = 0; line < 20; ++line)
        EXPECT_EQ(iFace_CLineCache_GetLine(cache, line), nullptr) << line;
    EXPECT_EQ(reserve(7), 0) << "the ring starts at slot 0 again";
}

TEST_F(LineCacheTest, WithoutSlotsNothingIsReserved) {
    ASSERT_EQ(describe(0, 10), nullptr);
    EXPECT_EQ(iFace_CLineCache_ReserveLine(cache, 0), nullptr);
    ASSERT_EQ(describe(2, 10), nullptr);
    EXPECT_EQ(reserve(0), 0);
    ASSERT_EQ(describe(0, 10), nullptr);
    EXPECT_EQ(cache->slotCount, 0u);
    EXPECT_EQ(iFace_CLineCache_GetLine(cache, 0), nullptr);
}

TEST_F(LineCacheTest, FailedSlotsLeaveACacheThatHoldsNothing) {
    ASSERT_EQ(describe(2, 10), nullptr);
    reserve(4);
    // If the next serial is n, allocations n and n + 1 pass and n + 2 fails, so the change from
    // two slots to three stops halfway.
    p.mm->SetFailSerial(p.mm, p.mm->nextSerial + 2);  // the slot array and one image succeed
    ASSERT_NE(describe(3, 10), nullptr);
    EXPECT_EQ(p.errorId(), kErrNoMemory);
    EXPECT_EQ(cache->slotCount, 0u);
    EXPECT_EQ(iFace_CLineCache_GetLine(cache, 4), nullptr) << "no entry names a freed slot";
    EXPECT_EQ(iFace_CLineCache_ReserveLine(cache, 4), nullptr);
    // Serial 0 lifts the failure; the same cache object must then accept the description that
    // failed.
    p.mm->SetFailSerial(p.mm, 0);
    ASSERT_EQ(describe(3, 10), nullptr);
    EXPECT_EQ(reserve(4), 0);
}

}  // namespace
}  // namespace irisweep
