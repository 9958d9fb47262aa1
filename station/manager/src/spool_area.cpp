/*
 * Holds print jobs in a fixed set of slots, picks the next one to print and divides its copies
 * among printers. SetSlotJob fills and timestamps a slot, GetNextJob chooses one and assigns
 * printers to its entries, and CountPrintedCopy and CancelPrinterEntries update those entries as
 * work proceeds. Each used slot owns one reference to its image. The methods do not take
 * SpoolAreaLock themselves, so locking is up to the caller.
 */
#include "pressdeck/spool_area.h"

#include <tuple>

#include "pressdeck/settings.h"
#include "pressdeck/strings.h"

namespace pressdeck {

CRITICAL_SECTION* SpoolAreaLock() {
    static qel::CriticalSection lock;
    return lock.get();
}

void SpoolArea::resetEntries(SpoolSlot& slot) {
    for (SlotPrinterEntry& e : slot.entries) e = SlotPrinterEntry{};
}

void SpoolArea::resetSlot(SpoolSlot& slot) {
    // Only clears the pointer; the caller must already hold it in order to release it.
    slot.image = nullptr;
    slot.splitDone = false;
    slot.stamp = SYSTEMTIME{};
    resetEntries(slot);
}

void SpoolArea::InitSlots(int count) {
    // Must run before the assign, which would otherwise drop the image pointers without releasing
    // them.
    ReleaseAllSlots();
    m_slots.assign(size_t(count > 0 ? count : 0), SpoolSlot{});
    for (size_t i = 0; i < m_slots.size(); ++i) {
        m_slots[i].index = uint16_t(i);
        m_slots[i].job.PrinterNo = kNoPrinterId;
        m_slots[i].job.JobType = "TYPE_PHOTO";
    }
}

int SpoolArea::SetSlotJob(IUnknown* image, const PMOrderRecord& job, uint16_t index) {
    if (index >= m_slots.size()) return -1;
    SpoolSlot& slot = m_slots[index];
    // There is no AddRef, so the slot takes over the caller's reference. Setting the same image
    // again must not release it.
    if (slot.image && slot.image != image) slot.image->Release();
    slot.job = job;
    slot.image = image;
    GetSystemTime(&slot.stamp);
    slot.splitDone = false;
    resetEntries(slot);
    return index;
}

void SpoolArea::ReleaseSlot(uint16_t index) {
    if (index >= m_slots.size() || !m_slots[index].inUse()) return;
    SpoolSlot& slot = m_slots[index];
    // The slot is emptied before Release, so it never points to an object that is being destroyed.
    IUnknown* image = slot.image;
    resetSlot(slot);
    image->Release();
}

void SpoolArea::ReleaseAllSlots() {
    for (size_t i = 0; i < m_slots.size(); ++i) ReleaseSlot(uint16_t(i));
}

SpoolSlot* SpoolArea::GetSlot(int index) {
    return (index >= 0 && size_t(index) < m_slots.size()) ? &m_slots[size_t(index)] : nullptr;
}

int SpoolArea::CountFreeSlots() const {
    int free = 0;
    for (const SpoolSlot& s : m_slots)
        if (!s.inUse() && HasNoPrinterAssigned(s)) ++free;
    return free;
}

int SpoolArea::HasNoPrinterAssigned(const SpoolSlot& slot) {
    for (const SlotPrinterEntry& e : slot.entries)
        if (e.printerId != kNoPrinterId) return 0;
    return 1;
}

// True once the copies are split and no entry with copies left lacks a printer. An entry with 5
// planned, 2 printed and no printer still has 3 to place, so the answer is 0.
int SpoolArea::IsFullyDispatched(const SpoolSlot& slot) {
    if (!slot.splitDone) return 0;
    for (const SlotPrinterEntry& e : slot.entries)
        if (e.planned > 0 && e.planned - e.printed - e.givenUp > 0 && e.printerId == kNoPrinterId)
            return 0;
    return 1;
}

int SpoolArea::SharesPrinterId(const int32_t* a, const int32_t* b) {
    if (!a || !b) return 0;
    for (int id = 0; id < kPrinterIdCount; ++id)
        if (a[id] != 0 && b[id] != 0) return 1;
    return 0;
}

int SpoolArea::IsNotLater(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    auto key = [](const SYSTEMTIME& t) {
        // Fields run from most to least significant so the tuple compares chronologically; the
        // weekday is left out.
        return std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                               t.wMilliseconds);
    };
    return key(a) <= key(b) ? 1 : 0;
}

SpoolSlot* SpoolArea::GetOldestUndispatched() {
    SpoolSlot* choice = nullptr;
    for (SpoolSlot& s : m_slots) {
        if (!s.inUse() || !HasNoPrinterAssigned(s)) continue;
        // Equal stamps count as not later, so the last of several tied slots is chosen.
        if (!choice || IsNotLater(s.stamp, choice->stamp)) choice = &s;
    }
    return choice;
}

// In out-of-order mode, jobs are filtered by model, printer ID and folder before the oldest is
// taken. Otherwise the oldest unfinished job is taken first, and if it needs another model the
// result is null, so younger jobs wait behind it. The model comes from records[0] and stands for
// all n printers.
SpoolSlot* SpoolArea::GetNextJob(int n, const int* numbers, const WV52PrinterRecord* records,
                                 int splitCount, const int32_t* idSet, int folderNo) {
    if (n <= 0 || !numbers || !records) return nullptr;
    const std::string& model = records[0].printerName;
    const CPMSetting* setting = GetSetting();
    auto sameModel = [&](const SpoolSlot& s) {
        return setting ? setting->IsSamePrinterModel(s.job.mspool.CurrentPrinter, model)
                       : s.job.mspool.CurrentPrinter == model;
    };
    SpoolSlot* choice = nullptr;
    const bool outOfOrder = IsOutOfOrderOn();
    for (SpoolSlot& s : m_slots) {
        if (!s.inUse() || IsFullyDispatched(s)) continue;
        if (outOfOrder &&
            (!sameModel(s) || !SharesPrinterId(s.job.mspool.UsePrinterID.data(), idSet) ||
             s.job.FolderNo != folderNo))
            continue;
        if (!choice || IsNotLater(s.stamp, choice->stamp)) choice = &s;
    }
    if (!choice) return nullptr;
    if (!outOfOrder && !sameModel(*choice)) return nullptr;

    // A job tied to one printer is not split: its full count goes into the first entry, including
    // copies already printed.
    if (choice->job.PrinterNo != kNoPrinterId) {
        for (int i = 0; i < n; ++i) {
            if (records[i].printerId != choice->job.PrinterNo) continue;
            SlotPrinterEntry& e = choice->entries[0];
            e.printerNumber = numbers[i];
            e.printerId = records[i].printerId;
            e.planned = choice->job.OrderCount;
            e.printed = choice->job.PrintedCount;
            e.status = LoadResString(ids::kWaiting);
            choice->splitDone = true;
            break;
        }
        return choice;
    }
    AssignPrinters(choice, n, numbers, records, splitCount);
    return choice;
}

void SpoolArea::AssignPrinters(SpoolSlot* slot, int n, const int* numbers,
                               const WV52PrinterRecord* records, int splitCount) {
    if (!slot || n <= 0 || !numbers || !records || splitCount <= 0) return;
    // Does nothing once the job is split, so a later call just fills entries still without a
    // printer, such as those freed by CancelPrinterEntries.
    SplitCopies(slot, splitCount);
    for (int i = 0; i < n; ++i) {
        for (SlotPrinterEntry& e : slot->entries) {
            if (e.printerId != kNoPrinterId || e.planned - e.printed - e.givenUp <= 0) continue;
            e.printerNumber = numbers[i];
            e.printerId = records[i].printerId;
            // Each printer takes at most one entry per call.
            break;
        }
    }
}

// Shares the unprinted copies as evenly as possible, with the remainder going to the first
// entries. Of 10 ordered with 3 printed, 7 remain; for k = 3 that gives 3, 2 and 2.
void SpoolArea::SplitCopies(SpoolSlot* slot, int k) {
    if (!slot || k <= 0 || slot->splitDone) return;
    if (k > kSlotEntryCount) k = kSlotEntryCount;
    const int remaining = slot->job.OrderCount - slot->job.PrintedCount;
    resetEntries(*slot);
    const int q = remaining > 0 ? remaining / k : 0;
    const int r = remaining > 0 ? remaining % k : 0;
    const std::string waiting = LoadResString(ids::kWaiting);
    if (q > 0) {
        for (int j = 0; j < k; ++j) {
            SlotPrinterEntry& e = slot->entries[size_t(j)];
            e.planned = j < r ? q + 1 : q;
            e.status = waiting;
        }
    } else {
        // Fewer copies than printers: the first r entries get one each and the rest stay empty.
        for (int j = 0; j < r; ++j) {
            SlotPrinterEntry& e = slot->entries[size_t(j)];
            e.planned = 1;
            e.status = waiting;
        }
    }
    slot->splitDone = true;
}

void SpoolArea::CountPrintedCopy(uint16_t printerId, uint16_t index) {
    SpoolSlot* slot = GetSlot(index);
    if (!slot || !slot->inUse()) return;
    // The job total rises even if no entry belongs to this printer.
    ++slot->job.PrintedCount;
    for (SlotPrinterEntry& e : slot->entries) {
        if (e.printerId != printerId) continue;
        ++e.printed;
        if (e.printed == e.planned) e.status = LoadResString(ids::kPrintCompletion);
        return;
    }
}

void SpoolArea::CancelPrinterEntries(uint16_t printerId, uint16_t index) {
    SpoolSlot* slot = GetSlot(index);
    if (!slot) return;
    for (SlotPrinterEntry& e : slot->entries) {
        if (e.printerId != printerId) continue;
        // The planned and printed counts stay, so AssignPrinters can give the remaining copies to
        // another printer.
        e.printerId = kNoPrinterId;
        e.status =
            LoadResString(IsJobState(e.status, ids::kCancelling) ? ids::kDeleted : ids::kWaiting);
    }
}

int SpoolArea::HasNoCancelling(uint16_t index) const {
    // An invalid index gives 0, the same answer as a slot that is still cancelling.
    if (index >= m_slots.size()) return 0;
    for (const SlotPrinterEntry& e : m_slots[index].entries)
        if (IsJobState(e.status, ids::kCancelling)) return 0;
    return 1;
}

}  // namespace pressdeck
