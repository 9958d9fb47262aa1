// Job dispatch and printer choice: which printers print a spooled job, how its copies are spread,
// and the hand-over of each part to its printer's controller.
#include <cstring>

#include "pressdeck/order_list.h"
#include "pressdeck/printer/print_core_services.h"
#include "pressdeck/printer/wv52_manager.h"
#include "pressdeck/strings.h"
#include "pressdeck/utilities.h"
#include "qel/sync/sync.h"
#include "zop/ZOPImage.h"

namespace pressdeck {

namespace {

// The image object's picture through its IZOPImage interface.
bool readImageObject(IUnknown* image, PrintImage* out) {
    // Returns false for a null object, for one without IZOPImage, and when a getter fails or
    // yields a null pointer. *out is written only after all four getters have succeeded, so a
    // failed read leaves it as it was.
    if (!image) return false;
    IZOPImage* zop = nullptr;
    if (FAILED(image->QueryInterface(IID_IZOPImage, reinterpret_cast<void**>(&zop))) || !zop)
        return false;
    LONG w = 0, h = 0;
    BYTE* bits = nullptr;
    BITMAPINFOHEADER* info = nullptr;
    const bool ok = SUCCEEDED(zop->get_ImageWidth(&w)) && SUCCEEDED(zop->get_ImageHeight(&h)) &&
                    SUCCEEDED(zop->GetImageBits(&bits)) && SUCCEEDED(zop->GetBitmapInfo(&info)) &&
                    bits && info;
    if (ok) {
        // The header is copied, but the pixels are handed on as the pointer GetImageBits gave, so
        // *out is usable only while the image keeps that memory.
        std::memcpy(static_cast<void*>(&out->header), info, sizeof out->header);
        out->bits = bits;
        out->width = w;
        out->height = h;
    }
    // QueryInterface added a reference that has to be given back whether or not the getters
    // worked, which is why their failures are gathered in ok and do not return early.
    zop->Release();
    return ok;
}

// DispatchPass reads job pictures through this pointer, so another source can be put in its place
// without touching the dispatch code.
PrintImageReader g_imageReader = &readImageObject;

// Both halves matter: an entry taken back from a busy printer has the waiting status again but
// kNoPrinterId, and is passed over until it has been given a printer id.
bool isWaiting(const SlotPrinterEntry& e) {
    return e.printerId != kNoPrinterId && IsJobState(e.status, ids::kWaiting);
}

}  // namespace

void CWV52Manager::SetPrintImageReader(PrintImageReader reader) {
    // Passing null brings the built-in reader back, so g_imageReader can be called without a null
    // check.
    g_imageReader = reader ? reader : &readImageObject;
}

// Decides whether a controller may serve a folder: its model must match the folder's printer name
// and its id must be switched on in the folder's usage table. Without settings there is no model
// comparison, and the names must be equal.
bool CWV52Manager::sameModelAllowed(const CWV52Ctrl& c, const std::string& name,
                                    const PrinterIdUsage& usage) const {
    const CPMSetting* s = GetSetting();
    const bool same =
        s ? s->IsSamePrinterModel(name, c.m_strPrinterName) : name == c.m_strPrinterName;
    // The range test has to stand before the lookup, because a controller id outside 0 to
    // kPrinterIdCount - 1 would index past the usage table.
    return same && c.m_nPrinterID >= 0 && c.m_nPrinterID < kPrinterIdCount &&
           usage[size_t(c.m_nPrinterID)] != 0;
}

// Fills the record from the registry values under the given key. The printer's name and id index
// are not read here; GetPrinter adds them from the controller.
ManagerPrinterInfo* CWV52Manager::GetPrinterInfo(ManagerPrinterInfo* info, const std::string& key) {
    *info = ManagerPrinterInfo{};
    info->wScsiID = uint16_t(ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "SCSI-ID") & 0xFFFF);
    info->nEnable = int32_t(ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "EnablePrinter"));
    info->nStatus = int32_t(ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "PrinterStatus") & 0xFFFF);
    info->nErrorCode = int32_t(ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "ErrorCode"));
    info->nWarningCode = int32_t(ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "WarningCode"));
    info->nPaperRest = int32_t(ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "PaperRest"));
    // A printer whose status is exactly PS_WARNING with code 0x10 and nothing else is reported as
    // idle, so it competes on equal terms in ComparePrinter. Code 0x11 stays a warning.
    if (info->nStatus == PS_WARNING && info->nWarningCode == 0x10) info->nStatus = PS_IDLE;
    return info;
}

namespace {
// Masks out the three tolerated bits and accepts the code if nothing is left: 0x03 gives 0 and
// passes, 0x04 or 0x05 leaves 0x04 and is refused. A code of 0 passes too.
bool warningAllowsPrint(int32_t warning) {
    return (warning & ~(0x01 | 0x02 | 0x10)) == 0;
}
}  // namespace

// A disabled printer is refused in both modes. The lenient test asks only that there is no error,
// no supply error and no blocking warning, so it also accepts printers that are occupied at the
// moment; the strict one wants idle, last sent or a tolerated warning.
int CWV52Manager::IsEnablePrint(const ManagerPrinterInfo& r, int lenient) {
    if (!r.nEnable) return 0;
    if (lenient)
        return (r.nStatus != PS_ERROR && !(r.nStatus & PS_SUPPLY_ERROR) &&
                (!(r.nStatus & PS_WARNING) || warningAllowsPrint(r.nWarningCode)))
                   ? 1
                   : 0;
    return (r.nStatus == PS_IDLE || r.nStatus == PS_LAST_SENT ||
            ((r.nStatus & PS_WARNING) && warningAllowsPrint(r.nWarningCode)))
               ? 1
               : 0;
}

// -1 means that c goes ahead of f. With equal status the printer with less paper left wins, and a
// tie keeps f in front. With different status f stays ahead only if it is idle and c is last sent.
// Paper is compared unsigned, so a negative count ranks as the largest.
int CWV52Manager::ComparePrinter(const ManagerPrinterInfo& f, const ManagerPrinterInfo& c) {
    if (f.nStatus == c.nStatus) return uint32_t(c.nPaperRest) < uint32_t(f.nPaperRest) ? -1 : 1;
    return (f.nStatus == PS_IDLE && c.nStatus == PS_LAST_SENT) ? 1 : -1;
}

int CWV52Manager::ComparePrinterById(const ManagerPrinterInfo& a, const ManagerPrinterInfo& b) {
    return a.nIdIndex > b.nIdIndex ? -1 : 1;
}

// Lists the matching printers that can take work right now and are not yet assigned in this round.
// Both arrays are filled in parallel and need room for m_nPrinterNum entries; numbers receives
// positions counted from 1, as used in printerNumber of a job's entries.
int CWV52Manager::GetPrinter(ManagerPrinterInfo* records, int* numbers, const std::string& name,
                             const PrinterIdUsage& usage) {
    if (!records || !numbers) return 0;
    StatusMutexHold hold;
    int count = 0;
    for (int i = 0; i < m_nPrinterNum; ++i) {
        const CWV52Ctrl& c = *m_pWV52Ctrl[size_t(i)];
        if (!sameModelAllowed(c, name, usage)) continue;
        ManagerPrinterInfo r;
        GetPrinterInfo(&r, CtrlStatusKey(i + 1));
        r.strPrinterName = c.m_strPrinterName;
        r.nIdIndex = c.m_nPrinterID;
        if (c.m_bAssigned == 1 || !IsEnablePrint(r)) continue;
        // The newcomer is compared with the front record alone: it either takes the front,
        // shifting the rest back by one, or is appended.
        if (count > 0 && ComparePrinter(records[0], r) == -1) {
            for (int k = count; k > 0; --k) {
                records[k] = records[k - 1];
                numbers[k] = numbers[k - 1];
            }
            records[0] = r;
            numbers[0] = i + 1;
        } else {
            records[count] = r;
            numbers[count] = i + 1;
        }
        ++count;
    }
    // The list leaves in ascending id order: ids 3, 1, 2 come back as 1, 2, 3. Each swap is made
    // in both arrays so that an index still means the same printer in each.
    for (int i = 0; i + 1 < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (ComparePrinterById(records[i], records[j]) == -1) {
                std::swap(records[i], records[j]);
                std::swap(numbers[i], numbers[j]);
            }
    return count;
}

// Counts the leniently printable printers not yet assigned, and starts a new round when the
// current one is used up. DispatchPass calls it before GetPrinter, which would otherwise still
// skip the printers whose flags are cleared here.
int CWV52Manager::GetTotalPrinter(const std::string& name, int lenient,
                                  const PrinterIdUsage& usage) {
    {
        StatusMutexHold hold;
        int total = 0, taken = 0;
        for (int i = 0; i < m_nPrinterNum; ++i) {
            const CWV52Ctrl& c = *m_pWV52Ctrl[size_t(i)];
            if (!sameModelAllowed(c, name, usage)) continue;
            ManagerPrinterInfo r;
            GetPrinterInfo(&r, CtrlStatusKey(i + 1));
            if (IsEnablePrint(r, lenient)) ++total;
            if (IsEnablePrint(r) && c.m_bAssigned) ++taken;
        }
        // With two idle printers, one of them assigned, total is 2 and taken is 1, so the flags
        // stay and the result is 1. Once both are assigned, 2 equals 2, the flags are cleared and
        // the count below gives 2. An assigned printer that fails the strict test is not in taken
        // and so holds the new round back.
        if (total == taken)
            for (int i = 0; i < m_nPrinterNum; ++i)
                if (sameModelAllowed(*m_pWV52Ctrl[size_t(i)], name, usage))
                    m_pWV52Ctrl[size_t(i)]->m_bAssigned = 0;
    }
    StatusMutexHold hold;
    int count = 0;
    for (int i = 0; i < m_nPrinterNum; ++i) {
        const CWV52Ctrl& c = *m_pWV52Ctrl[size_t(i)];
        if (!sameModelAllowed(c, name, usage) || c.m_bAssigned == 1) continue;
        ManagerPrinterInfo r;
        GetPrinterInfo(&r, CtrlStatusKey(i + 1));
        if (IsEnablePrint(r, lenient)) ++count;
    }
    return count;
}

int CWV52Manager::IsJobPrinterPresent(const std::string& name, uint16_t wantedId, int anyState,
                                      const PrinterIdUsage& usage) {
    // An id of 0xFFFF accepts any matching printer; another value must equal the controller's
    // m_wPrinterID. With anyState at 0, controllers whose m_bState is 0 do not count.
    for (int i = 0; i < m_nPrinterNum; ++i) {
        const CWV52Ctrl& c = *m_pWV52Ctrl[size_t(i)];
        if (!anyState && !c.m_bState) continue;
        if (sameModelAllowed(c, name, usage) && (wantedId == 0xFFFF || c.m_wPrinterID == wantedId))
            return 1;
    }
    return 0;
}

int CWV52Manager::FindReplacementPrinter(std::string* name, const PrinterIdUsage& usage) {
    // The first pass keeps the name if an active printer of that model is allowed. Only when there
    // is none does the second pass ignore the model and write the first active, allowed printer's
    // name into *name. On 0 the name is unchanged.
    for (int i = 0; i < m_nPrinterNum; ++i) {
        const CWV52Ctrl& c = *m_pWV52Ctrl[size_t(i)];
        if (c.m_bState && sameModelAllowed(c, *name, usage)) return 1;
    }
    for (int i = 0; i < m_nPrinterNum; ++i) {
        const CWV52Ctrl& c = *m_pWV52Ctrl[size_t(i)];
        if (c.m_bState && c.m_nPrinterID >= 0 && c.m_nPrinterID < kPrinterIdCount &&
            usage[size_t(c.m_nPrinterID)] != 0) {
            *name = c.m_strPrinterName;
            return 1;
        }
    }
    return 0;
}

void CWV52Manager::GetPrintInfo(PrintInfo* info) {
    *info = PrintInfo{};
}

// --- The dispatch thread ---

int CWV52Manager::ThreadJobWatch(CWV52Manager* self) {
    WriteLog(&self->m_log, "[CWV52Manager::ThreadJobWatch] called [引数]0x%p",
             static_cast<void*>(self));
    for (;;) {
        // Settings are fetched anew each round, so a changed JobProcessTime applies from the next
        // wait. Zero, a negative value or missing settings give 100 ms.
        const CPMSetting* s = GetSetting();
        const DWORD period = (s && s->JobProcessTime > 0) ? DWORD(s->JobProcessTime) : 100;
        // One wait serves as both the pause between passes and the stop signal. Anything but a
        // timeout, a failed wait included, ends the thread.
        if (WaitForSingleObject(self->m_hStopEvent, period) != WAIT_TIMEOUT) return 0;
        if (!self->m_pSpoolArea) continue;
        bool endThread = false;
        // The turn is opened before the spool-area lock is taken and closed after it is released,
        // and endThread is acted on only then, so the thread cannot exit holding either.
        if (self->m_pServices) self->m_pServices->BeginDispatchTurn();
        EnterCriticalSection(SpoolAreaLock());
        self->DispatchPass(&endThread);
        LeaveCriticalSection(SpoolAreaLock());
        if (self->m_pServices) self->m_pServices->EndDispatchTurn();
        if (endThread) return 0;
    }
}

void CWV52Manager::UpdateSpoolList(const SpoolSlot& job) {
    const CPMSetting* s = GetSetting();
    if (!s) return;
    CPMOrderList list;
    list.Initialize(s->spoolFilePath, kSpoolListMutex, kSpoolRefreshMessage, &m_log);
    // Another user of the list may hold its lock; in that case the stored printer name simply
    // stays as it was. After a successful Lock, Unlock is reached even if Open fails or the record
    // is not found.
    if (!list.Lock()) return;
    if (list.Open()) {
        if (PMOrderRecord* r = list.FindData(job.job.Fname, job.job.FolderNo)) {
            PMOrderRecord copy = *r;
            copy.PrinterName = job.job.mspool.CurrentPrinter;
            copy.mspool.CurrentPrinter = job.job.mspool.CurrentPrinter;
            list.SetData(job.job.Fname, job.job.FolderNo, copy);
            list.Save();
        }
    }
    list.Unlock();
}

// Runs with the spool-area lock held by ThreadJobWatch and handles at most one job. True means
// that the job's entries were worked through; false means that the pass ended earlier, with
// *endThread set if the thread should finish too.
bool CWV52Manager::DispatchPass(bool* endThread) {
    SpoolArea& area = *m_pSpoolArea;
    // A job whose printer is absent is reported first. The posted error carries the slot index as
    // LPARAM, and OnPrintJobErr releases that slot once this pass has given up the lock. With
    // print mode off, a pause is announced as well and the thread ends.
    if (SpoolSlot* oldest = area.GetOldestUndispatched()) {
        const PrintFolderSetting& f = oldest->job.mspool;
        if (!IsJobPrinterPresent(f.CurrentPrinter, oldest->job.PrinterNo, 0, f.UsePrinterID)) {
            WriteLog(&m_log, "[CWV52Manager::ThreadJobWatch] %s,scsiId =%d",
                     f.CurrentPrinter.c_str(), oldest->job.PrinterNo);
            if (IsPrintModeOn()) {
                WriteLog(&m_log, "[CWV52Manager::ThreadJobWatch] エラーメッセージ発行");
                PostMessage(HWND_BROADCAST, m_msgJobErr, oldest->job.PrinterNo, oldest->index);
                return false;
            }
            PostMessage(HWND_BROADCAST, m_msgJobErr, oldest->job.PrinterNo, oldest->index);
            PostMessage(HWND_BROADCAST, m_msgPauseStart, 0, 0);
            WriteLog(&m_log, "[CWV52Manager::ThreadJobWatch] 一時停止メッセージ発行");
            *endThread = true;
            return false;
        }
    }
    const CPMSetting* s = GetSetting();
    if (!s) return false;
    SpoolSlot* job = nullptr;
    // The first folder that yields a job ends the search, so lower folder numbers go first. The
    // folder number given to GetNextJob counts from 1, while the settings array counts from 0.
    for (int k = 1; k <= kFolderCount && !job; ++k) {
        const PrintFolderSetting& f = s->folders[size_t(k - 1)];
        if (f.CheckEnable != 1) continue;
        const int count = GetTotalPrinter(f.CurrentPrinter, 1, f.UsePrinterID);
        if (count == 0) continue;
        ManagerPrinterInfo records[kMaxPrinters];
        int numbers[kMaxPrinters] = {};
        const int n = GetPrinter(records, numbers, f.CurrentPrinter, f.UsePrinterID);
        WV52PrinterRecord offered[kMaxPrinters];
        for (int i = 0; i < n; ++i) {
            offered[i].printerId = uint16_t(records[i].nIdIndex);
            offered[i].printerName = records[i].strPrinterName;
        }
        job = area.GetNextJob(n, numbers, offered, count, f.UsePrinterID.data(), k);
    }
    if (!job) return false;

    // Only the first waiting entry is used: its printer becomes the job's current printer, in the
    // slot and in the stored list, before the services are told about the job.
    for (const SlotPrinterEntry& e : job->entries) {
        if (!isWaiting(e)) continue;
        if (e.printerNumber > 0 && e.printerNumber <= m_nPrinterNum) {
            WriteLog(&m_log, "nPrinterNo: %d, pJob->wJobID: %d", e.printerNumber, job->index);
            job->job.mspool.CurrentPrinter =
                m_pWV52Ctrl[size_t(e.printerNumber - 1)]->m_strPrinterName;
            WriteLog(&m_log, "[CWV52Manager::ThreadJobWatch] %s -> %s", job->job.Fname.c_str(),
                     job->job.mspool.CurrentPrinter.c_str());
            UpdateSpoolList(*job);
        }
        break;
    }
    if (m_pServices) {
        // 1 drops the job and frees its slot, 2 ends the thread and leaves the slot alone, and
        // other results let the job go on to printing.
        const int r = m_pServices->OnJobStsChange(job->index, 0);
        if (r == 1) {
            area.ReleaseSlot(job->index);
            return false;
        }
        if (r == 2) {
            *endThread = true;
            return false;
        }
    }
    PrintInfo info;
    GetPrintInfo(&info);
    PrintImage image;
    if (!g_imageReader(job->image, &image)) {
        WriteLog(&m_log, "[CWV52Manager::ThreadJobWatch] the job's picture cannot be read [%d]",
                 job->index);
        return false;
    }
    info.imageWidth = image.width;
    info.imageHeight = image.height;
    info.jobId = job->index;
    // The picture and when it was received: a later picture of the same name is another job.
    info.jobName =
        job->job.Fname + "|" + std::to_string(job->job.FolderNo) + "|" + job->job.ReceiveTime;
    info.printerName = job->job.mspool.CurrentPrinter;
    info.paperName =
        job->job.PrintSize.empty() ? job->job.mspool.CurrentPaperSize : job->job.PrintSize;
    info.resize = job->job.mspool.EnableResize;
    info.printMode = job->job.mspool.PrinterPrintMode;
    for (size_t t = 0; t < job->entries.size(); ++t) {
        SlotPrinterEntry& e = job->entries[t];
        if (!isWaiting(e)) continue;
        const int p = e.printerNumber;
        if (p <= 0 || p > m_nPrinterNum) continue;
        CWV52Ctrl& c = *m_pWV52Ctrl[size_t(p - 1)];
        // Only what is still owed is sent: 5 planned, 1 given up and 2 printed leave 2 sheets. The
        // other fields of info are shared by all parts of the job.
        info.sheets = e.planned - e.givenUp - e.printed;
        info.printerName = c.m_strPrinterName;
        job->job.mspool.CurrentPrinter = c.m_strPrinterName;
        WriteLog(&m_log, "task:%d, pJob->mrec.Fname: %s", int(t), job->job.Fname.c_str());
        WriteLog(&m_log, "task: %d, pJob->mrec.mspool.CurrentPrinter: %s", int(t),
                 job->job.mspool.CurrentPrinter.c_str());
        UpdateSpoolList(*job);
        e.status = LoadResString(ids::kSpooling);
        WriteLog(
            &m_log,
            "[CWV52Manager::ThreadJobWatch] [PrinterNo]%d [印刷枚数]%d [プリンタ名]%s [用紙名]%s "
            "[画像の幅]%d [画像の高さ]%d [OffsetX]%d [OffsetY]%d [JobID]%d",
            p, info.sheets, info.printerName.c_str(), info.paperName.c_str(), info.imageWidth,
            info.imageHeight, info.offsetX, info.offsetY, info.jobId);
        // The flag is set before sending and stays set even if the printer turns out to be busy,
        // so later passes offer other printers until GetTotalPrinter starts a new round.
        c.m_bAssigned = 1;
        if (c.SendImageAndStartPrint(info, &image.header, image.bits) == WV52_PRINTER_BUSY) {
            WriteLog(&m_log, "[CWV52Manager::ThreadJobWatch] %s , %s -> %s", job->job.Fname.c_str(),
                     LoadResString(ids::kSpooling).c_str(), LoadResString(ids::kWaiting).c_str());
            // Dropping the printer id along with the status detaches the part from the busy
            // printer. Other results of the call are not looked at, and the entry remains marked
            // as spooling.
            e.printerId = kNoPrinterId;
            e.status = LoadResString(ids::kWaiting);
        }
    }
    return true;
}

}  // namespace pressdeck
