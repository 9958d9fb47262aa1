/*
 * Checks how waiting jobs are picked from the slots and how their copies are spread over printers.
 * put() fills a slot and gives it a fixed time stamp; GetNextJob then chooses a job by age, model,
 * folder and printer ids and writes printer and planned copies into the slot's entries.
 * CountPrintedCopy and CancelPrinterEntries move those entries on, and their status texts show the
 * result. Each slot also owns a reference to its job's image, which the tests follow through the
 * counters of FakeImage.
 */
#include "pressdeck/spool_area.h"

#include <gtest/gtest.h>

#include "pressdeck/strings.h"
#include "test_registry.h"

namespace pressdeck {
namespace {

// A counted stand-in for the job's image object.
struct FakeImage : IUnknown {
    // Starts at 1 for the creator's reference, which a slot takes over when SetSlotJob succeeds.
    // Release never deletes the object, so a test can still read a count of 0 afterwards.
    int refs = 1;
    HRESULT QueryInterface(const IID&, void** out) override {
        *out = this;
        ++refs;
        return 0;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
};

class SpoolAreaTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        // The tests compare status texts such as "Waiting", so the language must be fixed.
        SetUiLanguage(UiLanguage::English);
        test::setNumber("Printer", "PrinterNum", 2);
        test::setText("Printer", "PrinterName1", "QEL-Ebro");
        test::setText("Printer", "PrinterName2", "QEL-Kasa");
        CreateSetting()->LoadSetting();
        // As many slots as there are images; index 12 is therefore the first invalid one.
        area.InitSlots(12);
    }
    void TearDown() override {
        // Members are destroyed in reverse order, images before area, so the slots must give up
        // their image pointers here.
        area.ReleaseAllSlots();
        DeleteSetting();
    }

    // Puts a job into a slot and stamps it with the given second.
    SpoolSlot* put(uint16_t index, int copies, int second, const std::string& printer = "QEL-Ebro",
                   int folder = 1, uint16_t fixedId = kNoPrinterId) {
        PMOrderRecord job;
        job.FolderNo = uint16_t(folder);
        job.OrderCount = copies;
        job.mspool.CurrentPrinter = printer;
        job.mspool.UsePrinterID = {1, 1, 1, 1, 0, 0, 0, 0};
        job.PrinterNo = fixedId;
        // An image whose slot was released stands at 0; a reused one needs a fresh reference for
        // the slot to take over.
        images[index].refs = 1;
        EXPECT_EQ(area.SetSlotJob(&images[index], job, index), index);
        SpoolSlot* s = area.GetSlot(index);
        // Set after SetSlotJob, so that a job's age comes from the test's second and not from the
        // clock or the order of the calls.
        s->stamp = SYSTEMTIME{2009, 8, 4, 13, 10, 0, WORD(second), 0};
        return s;
    }

    SpoolArea area;
    FakeImage images[12];
    int numbers[3] = {1, 2, 3};
    WV52PrinterRecord ebros[3] = {{1, "QEL-Ebro 1"}, {2, "QEL-Ebro 2"}, {3, "QEL-Ebro 3"}};
    int32_t allIds[8] = {1, 1, 1, 1, 1, 1, 1, 1};
};

// 7 copies on 3 printers give 2 each with 1 left over, so 3, 2, 2. With 2 copies on 3 printers the
// quotient is 0 and the first two get one each; the third entry plans nothing and keeps
// kNoPrinterId.
TEST_F(SpoolAreaTest, CopiesAreSplitQuotientFirstRemainderToTheFirst) {
    struct Case {
        int copies;
        int offered;
        std::vector<int> planned;  // per entry, in order
        std::vector<uint16_t> ids;
    } cases[] = {
        {7, 3, {3, 2, 2}, {1, 2, 3}},
        {2, 3, {1, 1, 0}, {1, 2, kNoPrinterId}},
        {6, 3, {2, 2, 2}, {1, 2, 3}},
        {1, 1, {1}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copies);
        put(0, c.copies, 1);
        SpoolSlot* s = area.GetNextJob(c.offered, numbers, ebros, c.offered, allIds, 1);
        ASSERT_EQ(s, area.GetSlot(0));
        for (size_t i = 0; i < c.planned.size(); ++i) {
            EXPECT_EQ(s->entries[i].planned, c.planned[i]) << i;
            EXPECT_EQ(s->entries[i].printerId, c.ids[i]) << i;
        }
        for (size_t i = c.planned.size(); i < s->entries.size(); ++i)
            EXPECT_EQ(s->entries[i].planned, 0) << i;
        EXPECT_TRUE(SpoolArea::IsFullyDispatched(*s));
        area.ReleaseSlot(0);
        EXPECT_EQ(images[0].refs, 0);
    }
}

// By stamp the order is slot 1, 2, 0. The Kasa job in slot 1 holds back the Ebro jobs until a Kasa
// printer takes it; a fully dispatched job no longer blocks and is not returned again.
TEST_F(SpoolAreaTest, OldestJobFirstAndItBlocksOtherModels) {
    put(0, 1, 30);
    put(1, 1, 10, "QEL-Kasa");
    put(2, 1, 20);
    // The oldest waiting job wants another model: nothing for the Ebro printers.
    EXPECT_EQ(area.GetNextJob(1, numbers, ebros, 1, allIds, 1), nullptr);
    WV52PrinterRecord kasa[1] = {{5, "QEL-Kasa 5"}};
    EXPECT_EQ(area.GetNextJob(1, numbers, kasa, 1, allIds, 1), area.GetSlot(1));
    EXPECT_EQ(area.GetNextJob(1, numbers, ebros, 1, allIds, 1), area.GetSlot(2));
    EXPECT_EQ(area.GetNextJob(1, numbers, ebros, 1, allIds, 1), area.GetSlot(0));
    EXPECT_EQ(area.GetNextJob(1, numbers, ebros, 1, allIds, 1), nullptr);
}

// With this option the older Kasa job in slot 0 is passed over, and slot 1 stays out because it
// belongs to folder 2. Slot 3 is filled before slot 2, so the tie can't go to the job put in last.
TEST_F(SpoolAreaTest, OutOfOrderConsidersOnlyMatchingJobsOfTheFolder) {
    test::setNumber("SpoolInfo", "OutOfOrder", 1);
    put(0, 1, 10, "QEL-Kasa");
    put(1, 1, 20, "QEL-Ebro", 2);
    put(3, 1, 20, "QEL-Ebro", 1);
    put(2, 1, 20, "QEL-Ebro", 1);
    // Same time stamp: the higher slot index wins.
    EXPECT_EQ(area.GetNextJob(1, numbers, ebros, 1, allIds, 1), area.GetSlot(3));
    // Only id 6 is set here, while the jobs allow ids 0 to 3. Slot 2 still waits in folder 1 but
    // shares no id, so nothing is returned.
    const int32_t otherIds[8] = {0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(area.GetNextJob(1, numbers, ebros, 1, otherIds, 1), nullptr);
    EXPECT_EQ(area.GetNextJob(1, numbers, ebros, 1, allIds, 2), area.GetSlot(1));
}

// The job is bound to printer 3. If that printer is not offered, GetNextJob still returns the job
// but assigns no entry, so a caller must ask HasNoPrinterAssigned before printing. Once offered,
// it gets all 4 copies in one entry, with the 1 already printed carried over.
TEST_F(SpoolAreaTest, FixedPrinterTakesTheWholeJobOrNothing) {
    SpoolSlot* s = put(0, 4, 1, "QEL-Ebro", 1, 3);
    s->job.PrintedCount = 1;
    WV52PrinterRecord twoOthers[2] = {{1, "QEL-Ebro 1"}, {2, "QEL-Ebro 2"}};
    EXPECT_EQ(area.GetNextJob(2, numbers, twoOthers, 2, allIds, 1), s);
    EXPECT_TRUE(SpoolArea::HasNoPrinterAssigned(*s));
    EXPECT_EQ(area.GetNextJob(3, numbers, ebros, 3, allIds, 1), s);
    EXPECT_EQ(s->entries[0].printerId, 3);
    EXPECT_EQ(s->entries[0].printerNumber, 3);
    EXPECT_EQ(s->entries[0].planned, 4);
    EXPECT_EQ(s->entries[0].printed, 1);
    EXPECT_EQ(s->entries[1].printerId, kNoPrinterId);
}

// The 7 copies are split 3, 2, 2, and printer 2 fails after one of its two. Its entry loses the
// printer id but keeps its counts, so printer 4 takes over with 2 planned and 1 printed; a single
// further copy completes it.
TEST_F(SpoolAreaTest, AFailedPrinterHandsItsRemainingCopiesToTheNext) {
    SpoolSlot* s = put(0, 7, 1);
    area.GetNextJob(3, numbers, ebros, 3, allIds, 1);
    area.CountPrintedCopy(2, 0);
    EXPECT_EQ(s->entries[1].printed, 1);
    EXPECT_EQ(s->job.PrintedCount, 1);
    area.CancelPrinterEntries(2, 0);  // printer 2 failed
    EXPECT_EQ(s->entries[1].printerId, kNoPrinterId);
    EXPECT_EQ(s->entries[1].printerNumber, 2);
    EXPECT_EQ(s->entries[1].status, "Waiting");
    EXPECT_FALSE(SpoolArea::IsFullyDispatched(*s));
    WV52PrinterRecord spare[1] = {{4, "QEL-Ebro 4"}};
    int spareNumber[1] = {4};
    EXPECT_EQ(area.GetNextJob(1, spareNumber, spare, 1, allIds, 1), s);
    EXPECT_EQ(s->entries[1].printerId, 4);
    EXPECT_EQ(s->entries[1].planned, 2);  // not split again
    EXPECT_EQ(s->entries[1].printed, 1);
    area.CountPrintedCopy(4, 0);
    EXPECT_EQ(s->entries[1].status, "Print completion");
}

// The status decides what cancelling does: a "Cancelling" entry ends as "Deleted" and does not go
// back to "Waiting" for another printer. HasNoCancelling also gives 0 for a slot that does not
// exist, so 0 does not prove that a cancel is pending.
TEST_F(SpoolAreaTest, CancellingEntriesBecomeDeleted) {
    SpoolSlot* s = put(0, 2, 1);
    area.GetNextJob(2, numbers, ebros, 2, allIds, 1);
    s->entries[0].status = "Cancelling";
    EXPECT_EQ(area.HasNoCancelling(0), 0);
    area.CancelPrinterEntries(1, 0);
    EXPECT_EQ(s->entries[0].status, "Deleted");
    EXPECT_EQ(area.HasNoCancelling(0), 1);
    EXPECT_EQ(area.HasNoCancelling(12), 0);
}

// A refused SetSlotJob returns -1 and leaves the reference with the caller, who must still release
// it. ReleaseSlot ignores an index out of range, and TearDown releases the already empty slots
// once more.
TEST_F(SpoolAreaTest, SlotsAndTheirReferences) {
    PMOrderRecord job;
    FakeImage extra;
    EXPECT_EQ(area.SetSlotJob(&extra, job, 12), -1);
    EXPECT_EQ(extra.refs, 1);  // not taken
    EXPECT_EQ(area.CountFreeSlots(), 12);
    put(5, 1, 1);
    EXPECT_EQ(area.CountFreeSlots(), 11);
    EXPECT_EQ(area.GetOldestUndispatched(), area.GetSlot(5));
    area.ReleaseSlot(12);
    area.ReleaseAllSlots();
    EXPECT_EQ(images[5].refs, 0);
    EXPECT_EQ(area.GetSlot(12), nullptr);
    EXPECT_EQ(area.GetOldestUndispatched(), nullptr);
}

// The two times differ only in the day of the week at first, which must not count; equal times are
// "not later". One millisecond less in b turns the answer. Id sets match by position, so x with id
// 1 and y with id 0 share nothing.
TEST_F(SpoolAreaTest, TimeAndIdSetHelpers) {
    const SYSTEMTIME a{2009, 8, 1, 13, 10, 0, 0, 5};
    SYSTEMTIME b = a;
    b.wDayOfWeek = 3;
    EXPECT_TRUE(SpoolArea::IsNotLater(a, b));
    b.wMilliseconds = 4;
    EXPECT_FALSE(SpoolArea::IsNotLater(a, b));
    const int32_t x[8] = {0, 1, 0, 0, 0, 0, 0, 0}, y[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(SpoolArea::SharesPrinterId(x, y));
    EXPECT_TRUE(SpoolArea::SharesPrinterId(x, x));
}

}  // namespace
}  // namespace pressdeck
