// One print on one printer: placing the image on the paper, handing it over to Pressgate, and
// turning Pressgate's progress reports into status values and broadcasts.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "pressdeck/pressgate_binding.h"
#include "pressdeck/printer/printer_event_thread.h"
#include "pressdeck/printer/wv52_ctrl.h"
#include "pressdeck/settings.h"
#include "qel/base/ini.h"
#include "qel/clock/clock.h"
#include "qel/sync/sync.h"

namespace pressdeck {

// CallbackProc is static and is given a printer number but no object, so this is how it gets back
// to the controller that owns the print. A null result ends the callback before any lock is taken;
// position serves the log line alone.
CWV52Ctrl* FindCallbackController(int printerNo, int* position);

namespace {

// Both constants are compared with a last error masked by 0x1FFFFFFF, so the top three bits play
// no part. This one tells a printer that is still printing from a print setting that really
// failed.
constexpr uint32_t kDetailBusyPrinting = 0x01010003;
// The one failure of the 1D conversion that WV52_SetAndPrint lets pass: the print then goes on
// without that correction.
constexpr uint32_t kDetailNo1dData = 0x04010152;

}  // namespace

// Works on 24-bit pixels and accepts rows stored bottom-up or, with a negative biHeight, top-down.
// The result is bottom-up in both cases, because its biHeight is the positive source width. A 3 x
// 2 image becomes 2 x 3, and its bottom left pixel moves to the top left.
int RotateImageClockwise(const DibHeader* src, DibHeader* dst, const uint8_t* srcBits,
                         std::vector<uint8_t>* dstBits) {
    const int32_t w = src->biWidth;
    const int32_t h = src->biHeight < 0 ? -src->biHeight : src->biHeight;
    const bool topDown = src->biHeight < 0;
    *dst = *src;
    dst->biWidth = h;
    dst->biHeight = w;
    // The resolutions change places with the sides, so that each still belongs to the image
    // direction it was given for.
    dst->biXPelsPerMeter = src->biYPelsPerMeter;
    dst->biYPelsPerMeter = src->biXPelsPerMeter;
    const int32_t srcStride = DibStride(w);
    const int32_t dstStride = DibStride(h);
    dst->biSizeImage = uint32_t(dstStride) * uint32_t(w);
    dstBits->assign(size_t(dstStride) * size_t(w), 0);
    // Destination pixel (x, y) from the top left is source pixel (y, H - 1 - x).
    for (int32_t y = 0; y < w; ++y) {
        uint8_t* row = dstBits->data() + size_t(w - 1 - y) * size_t(dstStride);
        for (int32_t x = 0; x < h; ++x) {
            const int32_t sx = y;
            const int32_t sy = h - 1 - x;  // from the top
            // For h = 2, x = 0 gives sy = 1, the bottom line: that is row 1 of a top-down source
            // but row 0 of a bottom-up one.
            const int32_t srcRow = topDown ? sy : h - 1 - sy;
            const uint8_t* p = srcBits + size_t(srcRow) * size_t(srcStride) + size_t(sx) * 3;
            std::memcpy(row + size_t(x) * 3, p, 3);
        }
    }
    return 1;
}

// The sharpness comes from the parameter file that belongs to the serial number. Where the file or
// its key is missing, the setting for the product applies, and 0 without settings. oneDFile may be
// null; otherwise it gets the full path of an existing data file, or an empty string.
uint16_t CWV52Ctrl::GetPrintParameter(std::string* oneDFile) {
    const std::string folder = GetToneDataFolder();
    std::string dataName, paramName;
    GetToneFileNames(m_szSerialNumber, &dataName, &paramName);
    if (oneDFile) {
        // With an error code passed in, exists() does not throw; a path that cannot be examined
        // counts as missing.
        std::error_code ec;
        const std::string path = folder + dataName;
        *oneDFile = (!dataName.empty() && std::filesystem::exists(path, ec)) ? path : "";
    }
    const CPMSetting* s = GetSetting();
    const int def = s ? s->GetSharpness(uint16_t(m_nProductID)) : 0;
    if (folder.empty() || paramName.empty()) return uint16_t(def);
    const std::string file = folder + paramName;
    // The value is cast back to short when it goes to Pressgate, so a negative one survives the
    // trip: -5 travels as 65531, and the log shows it as that.
    return uint16_t(GetPrivateProfileIntA("PrintParam", "Sharpness", def, file.c_str()));
}

// The turned picture is left in members, where WV52_SetAndPrint fetches it when turned is set;
// each turn overwrites the one before. The caller's w and h and the sizes in info are swapped
// together, since offsets and print setting must both describe the turned image.
void CWV52Ctrl::TurnImage(PrintInfo* info, const DibHeader* header, const uint8_t* bits, int32_t* w,
                          int32_t* h) {
    m_RotatedHeader = DibHeader{};
    RotateImageClockwise(header, &m_RotatedHeader, bits, &m_pRotatedBits);
    std::swap(*w, *h);
    info->imageWidth = *w;
    info->imageHeight = *h;
}

// Centres the image on paper of a fixed size. Paper of 1800 x 1200 with margins of 12 and an image
// of 1200 x 1800: the image is turned, both offsets are 12 and the print area is 1824 x 1224. An
// image as large as that area gets offset 0, from (1800 - 1824) / 2 + 12.
uint32_t CWV52Ctrl::WV52_GetOffsetFixedSize(PrintInfo* info, const DibHeader* header,
                                            const uint8_t* bits, int* turned, int* length,
                                            int* offX, int* offY) {
    int32_t pw = 0, ph = 0, om = 0, os = 0;
    if (const CPMSetting* s = GetSetting())
        s->GetPaperSizeInfo(info->printerName, info->paperName, &pw, &ph, nullptr, &om, &os,
                            nullptr, nullptr);
    if (pw == 0 || ph == 0) {
        WriteLog(&m_log, "[CWV52Ctrl::WV52_GetOffsetFixedSize] paper size not registered [%d][%d]",
                 pw, ph);
        return WV52_MakeErrorCodeAndWrite(WV52_ERR_PAPER_SIZE, 1);
    }
    // One negative margin drops both, so that the print area cannot become smaller than the paper
    // size.
    if (om < 0 || os < 0) om = os = 0;
    int32_t w = info->imageWidth, h = info->imageHeight;
    *turned = (pw > ph) != (w > h);
    // The image is turned when paper and image do not lie the same way. A square image counts as
    // not wide, so it is turned on wide paper, which leaves its size unchanged.
    if (*turned) TurnImage(info, header, bits, &w, &h);
    *offX = (pw - w) / 2 + om;
    *offY = (ph - h) / 2 + os;
    info->printWidth = pw + 2 * om;
    info->printHeight = ph + 2 * os;
    *length = ph + 2 * os;
    WriteLog(&m_log, "[CWV52Ctrl::WV52_GetOffsetFixedSize] final paper length [%d]", *length);
    return 0;
}

// Chooses the print length as well as the place of the image. The comments below follow paper of
// 1200 x 1800 with om = os = 10, lmin = 0 and mm = ms = 35, which makes p1w 1220 and p1h 1820.
uint32_t CWV52Ctrl::WV52_GetOffsetAutoSize(PrintInfo* info, const DibHeader* header,
                                           const uint8_t* bits, int* turned, int* length, int* offX,
                                           int* offY) {
    int32_t pw = 0, ph = 0, om = 0, os = 0, lmin = 0, mm = 35, ms = 35;
    if (const CPMSetting* s = GetSetting())
        s->GetPaperSizeInfo(info->printerName, info->paperName, &pw, &ph, &lmin, &om, &os, &mm,
                            &ms);
    if (pw == 0 || ph == 0) {
        WriteLog(&m_log, "[CWV52Ctrl::WV52_GetOffsetAutoSize] paper size not registered [%d][%d]",
                 pw, ph);
        return WV52_MakeErrorCodeAndWrite(WV52_ERR_PAPER_SIZE, 1);
    }
    if (om < 0 || os < 0) om = os = 0;
    const int32_t p1w = pw + 2 * om, p1h = ph + 2 * os;
    int32_t w = info->imageWidth, h = info->imageHeight;
    *turned = (w > h) ? (w > p1w) : (h <= p1w);
    // A wide image is turned when it is wider than the paper; any other is turned when its height
    // fits across, which shortens the print. 800 x 1000 becomes 1000 x 800, while 1210 x 1500
    // stays as it is.
    if (*turned) TurnImage(info, header, bits, &w, &h);
    int32_t p2w, p2h;
    if (p1w - w >= 2 * om) {
        p2w = p1w - 2 * om;
    } else {
        // The image reaches into the margins, so they shrink to what is left on each side: 1220 -
        // 1210 = 10 gives om = 5 and p2w = 1210.
        om = (p1w - w) / 2;
        p2w = p1w - 2 * om;
    }
    if (p1h - h >= 2 * os) {
        p2h = p1h - 2 * os;
    } else {
        os = (p1h - h) / 2;
        p2h = p1h - 2 * os;
    }
    // A margin is negative here when the image exceeds the paper by two units or more. Both
    // margins are then given up, and the branches below place the image at the edge.
    if (om < 0 || os < 0) om = os = 0;
    // Until the margins are added at the end, l is measured without os. It is the image with ms
    // before and after it, limited by the paper: 800 + 70 = 870. Unless both margins are in use it
    // is the image height alone.
    int32_t l = (om != 0 && os != 0) ? std::min(h + 2 * ms, p2h) : h;
    // p2h follows l, so that the two still agree. The minimum is applied again below, where l may
    // be shortened.
    if (l < lmin) l = p2h = lmin;
    int32_t ox, oy;
    if (om == 0 && os == 0) {
        // A turned image is set against the far side of the paper, as it is in the branch with
        // margins, where mm is kept free on that side.
        ox = *turned ? p2w - w : 0;
        oy = 0;
    } else {
        // When lmin has made the print longer than needed, the image stays ms from the start and
        // the surplus falls behind it. With less room than 2 * ms the image is centred.
        oy = (l - h >= 2 * ms) ? ms : (l - h) / 2;
        if (p2w - w >= 2 * mm)
            ox = *turned ? (p2w - w) - mm : mm;
        else
            ox = (p2w - w) / 2;
        if (!*turned || ox < mm) {
            // The space before the image is cut down to the space beside it. For 1210 x 1500, ox
            // is 0 and oy 35, so oy becomes 0 and l goes from 1570 to 1500. The turned 1000 x 800
            // image has ox = 165 and skips this step.
            const int32_t m = std::min(ox, oy);
            l = std::max(l - 2 * (oy - m), lmin);
            oy = m;
        }
    }
    WriteLog(&m_log, "[CWV52Ctrl::WV52_GetOffsetAutoSize] provisional offsets [%d][%d]", ox, oy);
    // The margins go back in, since the printer measures from the edge of the whole print area.
    // The 800 x 1000 image ends with offsets 175 and 45 and length 890.
    ox += om;
    oy += os;
    l += 2 * os;
    *offX = ox;
    *offY = oy;
    *length = l;
    info->printWidth = p2w + 2 * om;
    // The printer is given the print length: the offsets are measured within it.
    info->printHeight = l;
    WriteLog(&m_log, "[CWV52Ctrl::WV52_GetOffsetAutoSize] final offsets [%d][%d] length [%d]", ox,
             oy, l);
    return 0;
}

// Takes the print as far as a converted image in m_hPrintImage; SendImageAndStartPrint starts it.
// info is a copy, so the turned sizes and the print size do not reach the caller.
// WV52_PRINTER_BUSY comes back without an error being written to the status.
uint32_t CWV52Ctrl::WV52_SetAndPrint(PrintInfo info, const DibHeader* header, const uint8_t* bits) {
    PressgateApiTable& api = Pressgate();
    const CPMSetting* s = GetSetting();
    const std::string autoName = s ? s->GetAutoSize(info.printerName) : std::string();
    const bool automatic = info.paperName.find(autoName) != std::string::npos;
    int turned = 0, length = 0, offX = 0, offY = 0;
    if (const uint32_t r =
            automatic
                ? WV52_GetOffsetAutoSize(&info, header, bits, &turned, &length, &offX, &offY)
                : WV52_GetOffsetFixedSize(&info, header, bits, &turned, &length, &offX, &offY)) {
        WriteLog(&m_log, "[CWV52Ctrl::WV52_SetAndPrint] offset calculation failed [%u]", r);
        return r;
    }
    std::string oneD;
    const uint16_t sharpness = GetPrintParameter(&oneD);
    WriteLog(&m_log, "[CWV52Ctrl::WV52_SetAndPrint] Sharpness/1DFile Parameter: [%d] - [%s]",
             sharpness, oneD.c_str());
    WriteLog(&m_log,
             "[CWV52Ctrl::WV52_SetAndPrint] SendPrintSetting[pMode:%d , OffX: %d , OffY: %d , "
             "SharpNess: %d] ",
             info.printMode, offX, offY, sharpness);
    if (const VqpReturnCode r = api.VQP_SendPrintSetting(
            m_nPrinterNo, uint16_t(info.sheets), info.printWidth, info.printHeight, info.imageWidth,
            info.imageHeight, offX, offY, short(sharpness), 0, short(uint16_t(info.printMode)))) {
        // The return value does not tell a busy printer from a refused setting, so the last error
        // decides. Busy takes the path below and is not recorded as a fault at this point.
        if ((api.VQP_GetLastError(m_nPrinterNo) & 0x1FFFFFFF) != kDetailBusyPrinting) {
            const uint32_t code = WV52_MakeErrorCodeAndWrite(r, 1);
            WriteLog(&m_log, "[CWV52Ctrl::WV52_SetAndPrint] SendPrintSetting Failed[%08X]", code);
            return code;
        }
        WriteLog(&m_log, "[CWV52Ctrl::WV52_SetAndPrint] SendPrintSetting Failed[Printing] %d",
                 int(kDetailBusyPrinting));
        DispatchOneMessage();
        qel::Clock::sleep(1000);
        // After the wait the last error is read again; the setting itself is not sent a second
        // time in this call.
        if ((api.VQP_GetLastError(m_nPrinterNo) & 0x1FFFFFFF) == kDetailBusyPrinting) {
            WriteLog(&m_log, "[CWV52Ctrl::WV52_SetAndPrint] SendPrintSetting Failed[Printing] end");
            return WV52_PRINTER_BUSY;
        }
        return WV52_MakeErrorCodeAndWrite(r, 1);
    }
    // The block must outlive this call, because Pressgate is handed it afterwards, so the old one
    // is freed here when the next print is prepared. The member takes the result of GlobalAlloc
    // even on failure and thus does not keep a freed handle.
    if (m_hPrintImage) GlobalFree(m_hPrintImage);
    const DibHeader* h = turned ? &m_RotatedHeader : header;
    const uint8_t* p = turned ? m_pRotatedBits.data() : bits;
    // biHeight is negative for top-down rows; without the sign change the byte count would wrap to
    // a huge size_t.
    const int32_t absHeight = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    const size_t imageBytes = size_t(DibStride(h->biWidth)) * size_t(absHeight);
    // One block holds the 40 header bytes with the pixel rows directly behind them, since
    // Pressgate is passed a single handle. Movable memory has no fixed address, hence the lock
    // around the copying.
    m_hPrintImage = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, imageBytes + 40);
    if (!m_hPrintImage) return WV52_MakeErrorCodeAndWrite(0x04020001, 1);
    auto* block = static_cast<uint8_t*>(GlobalLock(m_hPrintImage));
    std::memcpy(block, h, 40);
    std::memcpy(block + 40, p, imageBytes);
    GlobalUnlock(m_hPrintImage);
    // Both conversions are given the block that is sent to the printer later, the 1D step before
    // the LUT step.
    if (const VqpReturnCode r = api.VQP_Exec1dConversion(m_nPrinterNo, m_hPrintImage)) {
        const uint32_t detail = api.VQP_GetLastError(0) & 0x1FFFFFFF;
        if (detail != kDetailNo1dData) {
            WriteLog(&m_log, "[CWV52Ctrl::WV52_SetAndPrint] VQP_Exec1dLutConversion Failed[%08X]",
                     detail);
            return WV52_MakeErrorCodeAndWrite(r, 1);
        }
    }
    std::string lut = s ? s->GetLutName(info.printerName) : std::string();
    if (const VqpReturnCode r = api.VQP_LutConversionForPrinter(m_hPrintImage, lut.data())) {
        // The LUT call takes no printer number, so its error is fetched by the variant that asks
        // with 0 instead of m_nPrinterNo.
        const uint32_t code = WV52_MakeErrorCodeAndWriteAny(r);
        WriteLog(&m_log, "[CWV52Ctrl::WV52_SetAndPrint] VQP_LutConversionForPrinter Failed[%08X]",
                 code);
        return code;
    }
    return 0;
}

// Returns 0 when the print was started or all its copies had already been made, WV52_PRINTER_BUSY
// when the job was not taken, and otherwise an error that has also been broadcast. There is room
// for two prints, the current one and one sent ahead; call it with fewer than two held, or the
// second record is overwritten.
uint32_t CWV52Ctrl::SendImageAndStartPrint(PrintInfo info, const DibHeader* header,
                                           const uint8_t* bits) {
    WriteLog(&m_log, "[CWV52Ctrl::SendImageAndStartPrint] called [JobID]%d", info.jobId);
    // The model is checked before anything reaches the printer: a print of the wrong model must
    // not be left in the printer unrecorded.
    const CPMSetting* s = GetSetting();
    if (!s || !s->IsSamePrinterModel(m_strPrinterName, info.printerName)) {
        const uint32_t r = WV52_MakeErrorCodeAndWrite(WV52_ERR_NOT_SET, 1);
        WriteLog(&m_log,
                 "[CWV52Ctrl::SendImageAndStartPrint] another model than the registered one is "
                 "connected [%s][%s]",
                 m_strPrinterName.c_str(), info.printerName.c_str());
        Broadcast(m_msgError, m_byPrinterID, info.jobId);
        return r;
    }
    if (m_dwPrintDebug == 0) {
        // Copies that an interrupted print did produce are taken off: with 5 asked and 2 made, 3
        // are sent. A negative result means the number is not known yet, and sending now could
        // print copies twice.
        const int made = CountCopiesMadeInDoubt(info.jobId, info.jobName);
        if (made < 0) return WV52_PRINTER_BUSY;
        info.sheets -= made;
        if (info.sheets <= 0) return 0;  // every copy was made: counted, nothing to send
    }
    m_bIsCancelEnable = 0;
    // The base of the sheet count: read while the printer holds no print of ours.
    uint32_t total = 0;
    // Noted before anything is sent and checked again when the print is recorded. If a print was
    // held here and ended in the meantime, no total was read, and the base must stay unknown.
    const bool idleBefore = m_nPrintingCount == 0;
    const bool totalRead = m_dwPrintDebug == 0 && idleBefore && ReadTotalPrinted(&total);
    if (m_dwPrintDebug == 0) {
        const uint32_t r = WV52_SetAndPrint(info, header, bits);
        if (r == WV52_PRINTER_BUSY) {
            WV52_WritePrinterStatus(1, PS_PRINTING);
            WV52_WritePrinterStatus(0, PS_LAST_SENT);
            return r;
        }
        if (r != 0) {
            WriteLog(&m_log, "[CWV52Ctrl::SendImageAndStartPrint] failed [%08X]", r);
            Broadcast(m_msgError, m_byPrinterID, info.jobId);
            return r;
        }
    }
    // The print is recorded before Pressgate starts it, so that its first callback finds it;
    // Pressgate is called outside the printing lock (a callback waiting for the lock must never
    // hold up the hand-over).
    LockPrinting();
    // Kept so that the record can be undone if the hand-over below fails.
    const int previousCount = m_nPrintingCount;
    const uint16_t previousId2 = m_wPrintingID2;
    if (m_nPrintingCount == 0) {
        m_wPrintingID1 = info.jobId;
        m_nPrintingCount = 1;
        m_sheetsAsked[0] = info.sheets;
        m_sheetsJob[0] = info.jobName;
        m_sheetBaseKnown = idleBefore && totalRead;
        m_sheetBase = total;
    } else {
        // The sheet base is left alone: it moves on with each sheet reported and goes on serving
        // both prints.
        m_wPrintingID2 = info.jobId;
        m_nPrintingCount = 2;
        m_sheetsAsked[1] = info.sheets;
        m_sheetsJob[1] = info.jobName;
    }
    WriteLog(&m_log, "[CWV52Ctrl::SendImageAndStartPrint] PrintingID Info[%d][%d][%d]",
             m_nPrintingCount, m_wPrintingID1.load(), m_wPrintingID2.load());
    SetPrintingJob(info.jobId);
    // Each change sets its new bit before it clears the old one: the dispatch thread, reading
    // between the two writes, must never see a printer that holds a copy as idle.
    WV52_WritePrinterStatus(1, PS_PRINTING);
    WV52_WritePrinterStatus(0, PS_LAST_SENT);
    UnlockPrinting();
    // In debug mode the print is recorded and shown as printing, but nothing goes to the printer.
    if (m_dwPrintDebug != 0) return 0;
    const VqpReturnCode sent =
        Pressgate().VQP_SendImageAndPrint(m_nPrinterNo, m_hPrintImage, &CWV52Ctrl::CallbackProc);
    if (sent == VQP_OK) return 0;
    LockPrinting();
    // Nothing was started: the record goes again.
    for (int i = 1; i >= 0; --i)
        if (PrintingJobSlots[size_t(i)].bPrint && PrintingJobSlots[size_t(i)].JobID == info.jobId &&
            PrintingJobSlots[size_t(i)].PrinterJobNum == -1) {
            // The slots are searched from the last, so that the later record goes when both carry
            // this job. A PrinterJobNum of -1 means that no report has yet given the record a
            // printer job.
            PrintComplete(i);
            break;
        }
    m_nPrintingCount = previousCount;
    if (previousCount == 0) m_wPrintingID1 = 0xFFFF;
    m_wPrintingID2 = previousId2;
    UnlockPrinting();
    const uint32_t r = WV52_MakeErrorCodeAndWrite(sent, 1);
    WV52_WritePrinterStatus(0, PS_PRINTING);
    WriteLog(&m_log, "[CWV52Ctrl::SendImageAndStartPrint] VQP_SendImageAndPrint failed [%08X]", r);
    Broadcast(m_msgError, m_byPrinterID, info.jobId);
    return r;
}

// Takes one Pressgate report for one printer. The printing lock is held from here on and is not a
// scoped guard, so each way out must release it. Errors are dealt with first and return; the other
// reports are told apart by kind.
void CWV52Ctrl::CallbackProc(int printerNo, VqpPrintStatusInfo* status, uint32_t error) {
    int position = 0;
    CWV52Ctrl* self = FindCallbackController(printerNo, &position);
    if (!self || !status) return;
    CWV52Ctrl& c = *self;
    c.LockPrinting();
    const uint8_t kind = status->type;
    const uint16_t printed = status->copiesPrinted;
    const uint16_t requested = status->totalCopies;
    WriteLog(&c.m_log,
             "[CallbackProc] Callback Start: [Printer%d - 0x%08X] [Job%d - %d/%d] [0x%02X - "
             "0x%08X]",
             position, printerNo, status->jobId, printed, requested, kind, error);
    PTINTINGJOB record;
    record.PrinterJobNum = status->jobId;
    record.PrintedNum = printed;
    record.RequestNum = requested;
    // Tests the flag so that the status is cleared once when the trouble has passed, rather than
    // written again on each good report.
    const auto clearWarning = [&c] {
        if (c.m_bWarning) {
            c.m_bWarning = 0;
            c.WV52_MakeErrorCodeAndWrite(0, 1);
        }
    };
    // The last sheet is under way once all but one are printed and no second print waits: at
    // report 2 of 3 copies, or at report 0 of a single copy.
    const auto lastSent = [&c](int sheets, int total) {
        if (c.m_nPrintingCount <= 1 && sheets >= total - 1) {
            c.WV52_WritePrinterStatus(1, PS_LAST_SENT);
            c.WV52_WritePrinterStatus(0, PS_PRINTING);
        }
    };
    if (error != 0) {
        WriteLog(&c.m_log, "[CallbackProc] ERROR Event [%d][%d]", c.m_wPrintingID1.load(),
                 c.m_wPrintingID2.load());
        const uint32_t detail = GetDetailCode(printerNo);
        // Paper or ribbon ended, an open door or a wrong size during a print does not end it. Ids,
        // count and slots stay, and m_bWarning lets the next good report clear the warning.
        if (detail >= 0x1200000A && detail <= 0x1200000E) {
            c.m_bWarning = 1;
            c.WV52_MakeErrorCodeAndWrite(error, 1);
            c.UnlockPrinting();
            WriteLog(&c.m_log,
                     "[CallbackProc] ERROR Event  END. (****VQP_ERR_DOOR_OPEN_IN_PRINTING***)");
            return;
        }
        c.m_bWarning = 0;
        c.WV52_MakeErrorCodeAndWrite(error, 1);
        c.WV52_WritePrinterStatus(0, PS_PRINTING);
        c.WV52_WritePrinterStatus(0, PS_LAST_SENT);
        // Asked before anything is forgotten: if just the print sent ahead failed, the first one
        // keeps its record and its sheets are still expected.
        if (c.ForgetFailedPrintSentAhead(status->jobId)) {
            c.UnlockPrinting();
            return;
        }
        // Has to run before the ids and the count are reset below, because it reads them.
        c.NoteCopiesInDoubt();
        if (c.m_nPrintingCount >= 1) c.Broadcast(c.m_msgError, c.m_byPrinterID, c.m_wPrintingID1);
        if (c.m_nPrintingCount == 2) c.Broadcast(c.m_msgError, c.m_byPrinterID, c.m_wPrintingID2);
        if (c.m_fCancel && c.m_nPrintingCount >= 1)
            c.Broadcast(c.m_msgStopComplete, c.m_byPrinterID, 0);
        // The print is over, so a cancel waiting for it is answered here. Its flag is dropped, or
        // it could strike a later print with the same id.
        if (c.m_fJobCancel && c.m_wCancelJobID == c.m_wPrintingID1) {
            c.Broadcast(c.m_msgJobCancel, c.m_byPrinterID, c.m_wPrintingID1);
            c.m_fJobCancel = 0;
        }
        c.m_wPrintingID1 = 0xFFFF;
        c.m_wPrintingID2 = 0xFFFF;
        c.m_nPrintingCount = 0;
        c.ClearPrintingJob(0);
        c.ClearPrintingJob(1);
        c.m_bIsCancelEnable = 1;
        c.UnlockPrinting();
        c.m_bInitPrinter = 1;
        return;
    }
    switch (kind) {
        case VQP_PRINTERSTATUS_SEND_COMPLETE:
            c.SetPrintingJob(record, 0);
            lastSent(printed, requested);
            clearWarning();
            c.m_bIsCancelEnable = 1;
            break;
        case VQP_PRINTERSTATUS_PRINTING:
            c.SetPrintingJob(record, 1);
            c.m_bIsCancelEnable = 1;
            if (printed == 0) {
                // Starting from 0 makes the first report of 1 sheet differ from the stored number,
                // so that it is counted.
                c.m_wPrintedSheets = 0;
                c.Broadcast(c.m_msgStart, c.m_byPrinterID, c.m_wPrintingID1);
                lastSent(0, requested);
            } else if (printed != c.m_wPrintedSheets && c.m_nPrintingCount != 0) {
                // Repeated reports carry the same number and do not get here, so a sheet is not
                // counted twice. The base moves along, which keeps the printer's total minus the
                // base at the sheets made but not reported.
                c.m_wPrintedSheets = printed;
                ++c.m_sheetBase;
                c.Broadcast(c.m_msgCompleteOne, c.m_byPrinterID, c.m_wPrintingID1);
                if (c.m_wPrintedSheets == requested) {
                    // The print finished before the cancel took hold, so the request lapses.
                    if (c.m_fJobCancel && c.m_wCancelJobID == c.m_wPrintingID1) c.m_fJobCancel = 0;
                    // The print sent ahead moves up: its id, number of sheets and name go from the
                    // second place to the first.
                    c.m_wPrintingID1 = c.m_wPrintingID2.load();
                    c.m_wPrintingID2 = 0xFFFF;
                    c.m_sheetsAsked = {c.m_sheetsAsked[1], 0};
                    c.m_sheetsJob = {std::move(c.m_sheetsJob[1]), std::string()};
                    --c.m_nPrintingCount;
                    c.PrintComplete(0);
                    c.ClearPrintingJob(1);
                    c.m_wPrintedSheets = 0;
                }
                lastSent(c.m_wPrintedSheets, requested);
                c.WV52_GetPaperInformation();
            } else if (printed != c.m_wPrintedSheets) {
                WriteLog(&c.m_log, "[CallbackProc] progress of a print that is not held");
            }
            clearWarning();
            break;
        case VQP_PRINTERSTATUS_JOB_CANCEL:
            // A sheet that came out before the cancel took hold still counts as made.
            if (printed != c.m_wPrintedSheets && c.m_nPrintingCount != 0) {
                c.m_wPrintedSheets = printed;
                ++c.m_sheetBase;
                c.Broadcast(c.m_msgCompleteOne, c.m_byPrinterID, c.m_wPrintingID1);
            }
            if (c.m_fJobCancel && c.m_wCancelJobID == c.m_wPrintingID1) {
                c.Broadcast(c.m_msgJobCancel, c.m_byPrinterID, c.m_wPrintingID1);
                c.m_wPrintingID1 = c.m_wPrintingID2.load();
                c.m_wPrintingID2 = 0xFFFF;
                c.m_fJobCancel = 0;
                c.m_bInitPrinter = 1;
                if (c.m_nPrintingCount > 0) --c.m_nPrintingCount;
                c.m_wPrintedSheets = 0;
            }
            clearWarning();
            break;
        case VQP_PRINTERSTATUS_READY: {
            c.m_bWarning = 0;
            c.WV52_GetPaperInformation();
            const DWORD word =
                c.ReadStatusValue(HKEY_LOCAL_MACHINE, c.m_strStatusKey, "PrinterStatus");
            // During a pause the status bits and the error stay as they are; the timer set here
            // ends the pause in OnTimer.
            if (word & PS_PAUSE) {
                if (c.m_hWnd) SetTimer(c.m_hWnd, kTimerContinuity, c.m_dwContinuitySleep, nullptr);
            } else {
                c.WV52_WritePrinterStatus(0, PS_PRINTING);
                c.WV52_WritePrinterStatus(0, PS_LAST_SENT);
                c.WV52_MakeErrorCodeAndWrite(0, 1);
            }
            c.m_fJobCancel = 0;
            if (c.m_nPrintingCount > 0) {
                WriteLog(&c.m_log, "[CallbackProc] print information inconsistent at completion");
            } else {
                c.m_wPrintingID1 = 0xFFFF;
                c.m_wPrintingID2 = 0xFFFF;
                c.m_nPrintingCount = 0;
                c.ClearPrintingJob(0);
                c.ClearPrintingJob(1);
                c.m_wPrintedSheets = 0;
            }
            // A stop is reported complete once fewer than two prints are recorded. With two, the
            // flag stays set for a later ready report.
            if (c.m_bStopPending && c.m_nPrintingCount < 2) {
                c.m_nPrintingCount = 0;
                c.m_bStopPending = 0;
                c.Broadcast(c.m_msgStopComplete, c.m_byPrinterID, 0);
            }
            break;
        }
        default:
            WriteLog(&c.m_log, "[CallbackProc] ignored event [0x%02X]", kind);
            break;
    }
    c.UnlockPrinting();
}

// The function may be absent from the Pressgate table; the result is then false and the sheet base
// stays unknown. total counts only when true is returned.
bool CWV52Ctrl::ReadTotalPrinted(uint32_t* total) {
    PressgateApiTable& api = Pressgate();
    return api.VQP_ReceivePrintedInfo && api.VQP_ReceivePrintedInfo(m_nPrinterNo, total) == VQP_OK;
}

// Relies on the printing lock that CallbackProc holds. With 5 sheets asked and 2 reported, 3 of
// the first print are in doubt; of a second print it is all of them.
void CWV52Ctrl::NoteCopiesInDoubt() {
    // Without a base, a later total could not be turned into a number of sheets, so nothing is
    // noted.
    if (!m_sheetBaseKnown || m_nPrintingCount < 1) return;
    m_inDoubt.push_back({m_wPrintingID1, m_sheetsAsked[0] - m_wPrintedSheets, m_sheetsJob[0]});
    if (m_nPrintingCount == 2)
        m_inDoubt.push_back({m_wPrintingID2, m_sheetsAsked[1], m_sheetsJob[1]});
    // The value of m_sheetBase stays, as CountCopiesMadeInDoubt subtracts it. The flag keeps a
    // second error from using it before a print from idle has read a new total.
    m_sheetBaseKnown = false;
    WriteLog(&m_log, "[CallbackProc] copies in doubt until the printer's count is read [%d][%d]",
             m_wPrintingID1.load(), m_wPrintingID2.load());
}

// The lists and the base leave together, since the copies can be counted only from that base.
// Afterwards this controller holds no doubtful copies.
std::optional<CWV52Ctrl::SheetsInDoubt> CWV52Ctrl::TakeSheetsInDoubt() {
    qel::LockGuard lock(printingLock());
    if (m_inDoubt.empty() && m_madeInDoubt.empty()) return std::nullopt;
    SheetsInDoubt sheets{std::move(m_inDoubt), std::move(m_madeInDoubt), m_sheetBase};
    m_inDoubt.clear();
    m_madeInDoubt.clear();
    // The spool slots go with the stop: from now on the picture names the job.
    for (auto* list : {&sheets.inDoubt, &sheets.made})
        for (CopiesInDoubt& d : *list) d.jobId = kNoJob;
    return sheets;
}

// Replaces the lists and the base instead of merging them, so it belongs before this controller
// has doubtful copies of its own.
void CWV52Ctrl::AdoptSheetsInDoubt(SheetsInDoubt sheets) {
    qel::LockGuard lock(printingLock());
    m_inDoubt = std::move(sheets.inDoubt);
    m_madeInDoubt = std::move(sheets.made);
    m_sheetBase = sheets.base;
    WriteLog(&m_log, "[CWV52Ctrl::Initialize] copies in doubt taken over: %d prints, %d made",
             int(m_inDoubt.size()), int(m_madeInDoubt.size()));
}

// Returns how many copies of this job the printer has already made, or -1 while that cannot be
// told. It takes the printing lock itself, in two short holds, and asks the printer in between
// without it.
int CWV52Ctrl::CountCopiesMadeInDoubt(uint16_t jobId, const std::string& jobName) {
    bool unresolved = false;
    {
        qel::LockGuard lock(printingLock());
        unresolved = !m_inDoubt.empty();
    }
    // The printer makes the sheets it holds also while it cannot tell us: its count is final
    // only once it is idle.
    VqpPrinterStatus state = 1;
    uint32_t total = 0;
    // The total is read only after the state has come back as 0. If any of the three steps fails,
    // the lists stay as they are for the next attempt.
    if (unresolved && (Pressgate().VQP_GetPrinterStatus(m_nPrinterNo, &state) != VQP_OK ||
                       state != 0 || !ReadTotalPrinted(&total))) {
        WriteLog(&m_log, "[CWV52Ctrl::SendImageAndStartPrint] copies in doubt: count later");
        return -1;
    }
    int counted = 0;
    {
        qel::LockGuard lock(printingLock());
        // The numbers are unsigned: a total below the base would wrap to a huge count, so it is
        // taken as no sheets made.
        uint32_t made = total > m_sheetBase ? total - m_sheetBase : 0;
        for (const CopiesInDoubt& d : m_inDoubt) {
            // Sheets are credited in the order of the prints. With base 102 and total 104, 2 were
            // made: a first print with 3 in doubt gets both, and a second with 4 gets none.
            const int taken = int(std::min<uint32_t>(made, uint32_t(std::max(d.copies, 0))));
            made -= uint32_t(taken);
            WriteLog(&m_log, "[CWV52Ctrl::SendImageAndStartPrint] [JobID]%d: %d of %d made",
                     d.jobId, taken, d.copies);
            if (taken > 0) m_madeInDoubt.push_back({d.jobId, taken, d.jobName});
        }
        m_inDoubt.clear();
        // Entries of other jobs wait here until their own job is sent again. Those of this job are
        // removed as they are added up, so they count once. An entry without a job id is matched
        // by name, and an empty name matches nothing.
        std::erase_if(m_madeInDoubt, [&](const CopiesInDoubt& d) {
            const bool ofJob =
                d.jobId == kNoJob ? !jobName.empty() && d.jobName == jobName : d.jobId == jobId;
            if (!ofJob) return false;
            counted += d.copies;
            return true;
        });
    }
    // One message for each copy, as the callback sends for a printed sheet, and sent after the
    // lock is released.
    for (int i = 0; i < counted; ++i) Broadcast(m_msgCompleteOne, m_byPrinterID, jobId);
    return counted;
}

// Runs under the lock taken by CallbackProc. With printer jobs 7 and 8 in the slots, an error for
// 8 drops the second print and returns true; an error for 7, or for 0, returns false and the
// caller forgets both.
bool CWV52Ctrl::ForgetFailedPrintSentAhead(uint16_t printerJobNum) {
    const PTINTINGJOB& first = PrintingJobSlots[0];
    const PTINTINGJOB& second = PrintingJobSlots[1];
    // Pressgate's jobs end one by one: the failure of the print sent ahead (its image did not
    // go through, for instance) does not end the one before it, which is still in the printer
    // and reports its sheets when they are made. Forgetting that one too would put a photo
    // already printed back in the queue. The failing job must be the second print's (or, before
    // its send completed, another than the first print's); an error naming no job forgets both.
    const bool secondFailed = second.PrinterJobNum == -1 || second.PrinterJobNum == printerJobNum;
    if (m_nPrintingCount != 2 || !first.bPrint || first.PrinterJobNum < 0 ||
        first.PrinterJobNum == printerJobNum || printerJobNum == 0 || !second.bPrint ||
        !secondFailed)
        return false;
    WriteLog(&m_log, "[CallbackProc] the print sent ahead failed [%d]; [%d] goes on",
             m_wPrintingID2.load(), m_wPrintingID1.load());
    Broadcast(m_msgError, m_byPrinterID, m_wPrintingID2);
    m_wPrintingID2 = 0xFFFF;
    // The first print keeps its slot, and the caller returns before NoteCopiesInDoubt, so the
    // sheet base remains in use.
    m_nPrintingCount = 1;
    ClearPrintingJob(1);
    WritePrintingJobList();
    m_bIsCancelEnable = 1;
    m_bInitPrinter = 1;
    return true;
}

// Windows timers repeat until they are killed, so each is stopped first and acts once; the
// overheat timer is set again while the printer is still too hot.
void CWV52Ctrl::OnTimer(UINT_PTR id) {
    if (id == kTimerOverheat) {
        KillTimer(m_hWnd, kTimerOverheat);
        const uint32_t r = WV52_BusyCheck(1);
        if (GetOverheatClass(r) != 0) {
            SetTimer(m_hWnd, kTimerOverheat, m_dwOverheatWait, nullptr);
        } else {
            // 0xEC covers the overheat bits 0x04 and 0x08 and the bits for trouble during a print,
            // 0x20, 0x40 and 0x80. A warning word of 0x15 becomes 0x11.
            WV52_WriteWarningCode(0, 0xEC);
            Broadcast(m_msgOverheatCancel, m_byPrinterID, 0);
        }
    } else if (id == kTimerContinuity) {
        KillTimer(m_hWnd, kTimerContinuity);
        WV52_BusyCheck(1);
        // Ends the pause that the ready report left standing. If no other bit remains, the status
        // word falls back to idle.
        WV52_WritePrinterStatus(0, PS_PAUSE);
    }
}

}  // namespace pressdeck
