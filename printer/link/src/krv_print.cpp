// The print path: the image-send exports, the port's print thread that prepares the image for the
// printer kind and sends it, the print-done routine, the start-print exports and the
// notifications posted to the caller's windows.
#include <cstdio>
#include <cstring>

#include "krv_internal.h"
#include "krv_protocol.h"
#include "qel/clock/clock.h"

namespace qel::krv {

// Returns null instead of throwing, and the callers turn that into MEMORY_E. The zero filling
// matters: the fourth area of a send buffer is never written and must go out as zeros.
std::unique_ptr<BYTE[]> allocZeroed(size_t bytes, const char* what) {
    // An installed hook can make a chosen allocation fail, selected by the name in `what`.
    if (lib().allocationFault && lib().allocationFault(what)) return nullptr;
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[bytes]());
}

// Works by the distance from the start of the ports array, so it needs a reference into that array
// and not a copy of the record.
int slotOf(const KrvPortInfo& p) {
    return int(&p - lib().ports);
}

void notify(KrvPortInfo& p, HWND hWnd, UINT msg, DWORD word, const char* logFormat) {
    // An aborted run is marked in every word sent from here, in addition to the result. The trace
    // is written even when there is no window to post to.
    if (p.bAbort) word |= kAbortBit;
    if (logFormat) {
        trace(p.iPrinterID, logFormat, unsigned(uintptr_t(hWnd)), unsigned(msg), unsigned(word));
    }
    if (hWnd) sys().postMessage(hWnd, msg, WPARAM(p.iPrinterID), LPARAM(word));
}

namespace {

bool fourthAreaKind(int kind) {
    return kind == 4 || kind == 5 || kind == 8 || kind == 9;
}

// The print-done notification of a run: the status of the printer in the low word and, in bits
// 16-30, the transfer's failure when there was one, else the status query's result.
void catchPrintDone(KrvPortInfo& p, KrvThread& self, KrvResult transfer) {
    trace(p.iPrinterID, "Catch Print Done Start!! PortNo=%d", p.PortNo);
    int status = 0;
    KrvResult r = GOOD;
    // The printer is asked for its status only if a window will hear of it and the run was not
    // aborted; otherwise the status stays 0.
    if (p.hWnd && !p.bAbort) {
        BYTE record[14] = {};
        r = KRV_Get_StatusEx(slotOf(p), record);
        if (r == GOOD) Set_KRV_Status(record, &status);
    }
    // A failed transfer outweighs whatever the status query returned.
    if (transfer != GOOD) r = transfer;
    // A result of 2 with a status of 5 becomes 0x00020005.
    const DWORD value = (DWORD(r) << 16) | (DWORD(status) & 0xFFFF);
    p.dwThreadStatus = value;
    // Cleared before the message is posted, so a caller that reacts to the message already finds
    // the run ended.
    p.bRunning = 0;
    // A result of 0 with a status of 0 is posted as 1, while dwThreadStatus keeps the 0.
    notify(p, p.hWnd, p.Msg, value == 0 ? 1 : value, nullptr);
    trace(p.iPrinterID, "PostMessage_6(Print start) pPort->hWnd=%x pPort->Msg=%x",
          unsigned(uintptr_t(p.hWnd)), unsigned(p.Msg));
    trace(p.iPrinterID, "Catch Print Done End!! PortNo=%d", p.PortNo);
    // Comes last because the status query above still runs under the port lock.
    self.releaseLock();
}

void logThreadData(const KrvPortInfo& p) {
    const int id = p.iPrinterID;
    if (lib().logLevel < 1) return;
    trace(id, "[Print thread data]");
    trace(id, "Size:%d", p.Size);
    trace(id, "Width:%d", p.Width);
    trace(id, "Height:%d", p.Height);
    trace(id, "OutFile:%s", p.OutFile);
    trace(id, "bRunning:%d", p.bRunning.load());
    trace(id, "bPrintImmediately:%d", p.bPrintImmediately);
    trace(id, "bParameter:%d", p.bParameter);
    trace(id, "bAbort:%d", p.bAbort.load());
    trace(id, "hWnd:%x", unsigned(uintptr_t(p.hWnd)));
    trace(id, "Msg:%x", unsigned(p.Msg));
    trace(id, "hWnd2:%x", unsigned(uintptr_t(p.hWnd2)));
    trace(id, "Msg2:%x", unsigned(p.Msg2));
    trace(id, "iPrinterID:%d", p.iPrinterID);
    trace(id, "bResetError:%d", p.bResetError.load());
    trace(id, "iPrinterKind:%d", p.iPrinterKind);
    trace(id, "iOrderNo:%d", p.iOrderNo);
    trace(id, "iMultiPrint:%d", p.iMultiPrint);
    trace(id, "iPageFlag:%d", p.iPageFlag);
    trace(id, "iFrontWidth:%d", p.iFrontWidth);
    trace(id, "iFrontHeight:%d", p.iFrontHeight);
    trace(id, "iSeparationMode:%d", p.iSeparationMode);
    trace(id, "iGammaMode:%d", p.iGammaMode);
}

void logParams(int id, int slot, const ImagePro_Param& ip) {
    if (lib().logLevel < 1) return;
    trace(id, "[_Param.ImagePro_Param(%d)])", slot);
    trace(id, "biWidth:%d", ip.biWidth);
    trace(id, "biHeight:%d", ip.biHeight);
    trace(id, "caBrightness:%d", ip.caBrightness);
    trace(id, "caContrast:%d", ip.caContrast);
    trace(id, "caSaturation:%d", ip.caSaturation);
    trace(id, "caRed:%d", ip.caRed);
    trace(id, "caGreen:%d", ip.caGreen);
    trace(id, "caBlue:%d", ip.caBlue);
    trace(id, "caSharpness:%d", ip.caSharpness);
}

void logParams(int id, int slot, const Unsharp_Param& u) {
    if (lib().logLevel < 1) return;
    trace(id, "[_Param.Unsharp_Param(%d)])", slot);
    trace(id, "bUnsharp:%d", u.bUnsharp);
    trace(id, "Color:%d", u.Color);
    trace(id, "Type:%d", u.Type);
    trace(id, "Width:%d", u.Width);
    trace(id, "Height:%d", u.Height);
    trace(id, "iRange:%d", u.iRange);
    trace(id, "dRef:%d", u.dRef);
    trace(id, "iWeight:%.2f", u.iWeight);
    trace(id, "bConvert:%d", u.bConvert);
    trace(id, "iMultiChop:%d", u.iMultiChop);
    trace(id, "iDPI:%d", u.iDPI);
    trace(id, "iPrintMode:%d", u.iPrintMode);
    trace(id, "iMXPrintMode:%d", u.iMXPrintMode);
}

// Both row numbers are inclusive, hence the + 1 for the end. One byte other than 255 in any colour
// makes the range count as printed.
bool rowsWhite(const BYTE* image, int width, int from, int to) {
    const size_t stride = size_t(width) * 3;
    const BYTE* p = image + size_t(from) * stride;
    const BYTE* end = image + size_t(to + 1) * stride;
    for (; p < end; ++p) {
        if (*p != 255) return false;
    }
    return true;
}

// The space check of the 1832 x 2492 page of two 1832 x 1228 panels: a blank upper panel is
// replaced by the lower one. 0: only one panel is printed; 1: the page is printed whole.
int check1832Page(KrvPortInfo& p, BYTE* work) {
    if (p.Width != 1832 || p.Height != 2492) return 1;
    // A page with both panels blank also ends up here, and its blank lower panel is printed.
    if (rowsWhite(work, 1832, 0, 1244)) {
        const size_t stride = 1832 * 3;
        // The lower panel fills the last 1228 rows, from row 1264 to the page end, as 1264 + 1228
        // = 2492. It is moved to the top, where the printing of a single panel begins.
        std::memmove(work, work + 1264 * stride, 1228 * stride);
        return 0;
    }
    // The upper panel is already in place, so nothing is moved.
    if (rowsWhite(work, 1832, 1246, 2491)) return 0;
    return 1;
}

KrvResult writeImage(HANDLE pipe, const BYTE* data, size_t count, bool only64 = false) {
    // The frame announces the full byte count before the data, so every piece must follow. The
    // first failed piece gives up the image, and a repeat has to start with a new frame.
    const auto frame = imageFrame(uint32_t(count));
    if (sendFrame(pipe, frame.data(), 11) != GOOD) return TRANSFER_ERROR;
    for (const KrvPiece& piece : imageChunking(count, only64)) {
        if (sendFrame(pipe, data + piece.offset, DWORD(piece.length)) != GOOD) {
            return TRANSFER_ERROR;
        }
    }
    return GOOD;
}

// What the preparation of one image works with.
struct PrepJob {
    // Used for log lines; the single-printer send has no ID and passes -1.
    int id;
    int kind;
    int width;
    int height;
    int size;
    int printMode;
    int gammaMode;
    // References to the library's own entries and not copies, so the sizes that prepareColour
    // writes stay in the slot's parameters.
    ImagePro_Param& ip;
    Unsharp_Param& u;
};

PrepJob prepJob(KrvPortInfo& p, int printMode) {
    const int slot = slotOf(p);
    return {p.iPrinterID,
            p.iPrinterKind,
            p.Width,
            p.Height,
            p.Size,
            printMode,
            p.iGammaMode,
            lib().imagePro[slot],
            lib().unsharp[slot]};
}

// Colour adjustment, 3D conversion and unsharp mask of the work buffer (the steps before the
// tone). The 2444-wide kinds always take the colour pass with their sharpening.
void prepareColour(const PrepJob& j, int slot, BYTE* work, bool colourFlag) {
    logParams(j.id, slot, j.ip);
    // The colour pass receives just the parameters and the buffer, so the image size has to be put
    // into the parameters first.
    j.ip.biWidth = j.width;
    j.ip.biHeight = j.height;
    if (fourthAreaKind(j.kind)) {
        prep::GetColorAdjImage(&j.ip, work, 1);
    } else if (colourFlag) {
        // Kinds 6 and 7 use mode 2, kinds 10 and 11 mode 3, and kinds 0 to 3 mode 0. The 2444-wide
        // kinds were handled above with mode 1.
        const int mode = (j.kind == 6 || j.kind == 7) ? 2 : (j.kind == 10 || j.kind == 11) ? 3 : 0;
        prep::GetColorAdjImage(&j.ip, work, mode);
    }
    logParams(j.id, slot, j.u);
    if (j.u.bConvert != 0) {
        BYTE map[prep::kDmapSize] = {};
        // If no table could be set up, the image goes on unconverted and no error is reported.
        if (prep::InitDmapTbl(map, prep::kDmapSize, j.kind, j.printMode, j.gammaMode) != 0) {
            // True for kinds 4 to 7 and 9 to 11.
            const bool improved = !(j.kind <= 3 || j.kind == 8);
            prep::ConvertImage3D(map, work, size_t(j.width) * j.height, improved);
        }
    }
    if ((j.kind == 0 || j.kind == 1) && j.u.bUnsharp == 1) {
        j.u.Width = uint16_t(j.width);
        j.u.Height = uint16_t(j.height);
        prep::fnUnsharp(&j.u, work);
    }
}

// For these kinds prepareTone writes the finished planes into the send buffer itself; calling
// SplitPlanes as well would overwrite them.
bool planesByKernel(int kind) {
    return kind == 6 || kind == 7 || kind == 10 || kind == 11;
}

// Tone and smear compensation of kinds 2 to 11; the kinds whose smear kernel does not write the
// planes have them split afterwards (splitAfter).
void prepareTone(const PrepJob& j, BYTE* work, BYTE* send) {
    BYTE tone[prep::kToneTableSize] = {};
    prep::LoadToneTable(j.gammaMode, j.kind, tone, j.printMode);
    if (!planesByKernel(j.kind)) {
        // Works within the work buffer alone. The send buffer stays empty until the caller runs
        // SplitPlanes.
        prep::SmearControl(work, j.width, j.height, j.printMode, j.kind, tone);
    } else if (j.kind == 6 || j.kind == 7) {
        prep::SmearControlNew(work, j.width, j.height, j.printMode, j.kind, tone, send, j.size);
    } else {
        prep::SmearControlFast(work, j.width, j.height, j.printMode, j.kind, tone, send, j.size,
                               j.ip.caSharpness);
    }
}

// The order frame after the image: on the 2444-wide kinds only the page state moves on; on the
// others the 1832 x 2492 page tells the printer whether it is the last one.
KrvResult orderFrame(KrvPortInfo& p, HANDLE pipe, int flag1832) {
    if (fourthAreaKind(p.iPrinterKind)) {
        if (p.iMultiPrint != 0) {
            // Page flag 3 closes the multi-print job; the other flags leave iMultiPrint set for
            // the next page.
            if (p.iPageFlag == 3) p.iMultiPrint = 0;
            p.iPageFlag = 0;
        }
        return GOOD;
    }
    if (p.Width != 1832 || p.Height != 2492) return GOOD;
    // An ordinary page with both panels printed needs no order frame.
    if (p.iMultiPrint == 0 && flag1832 != 0) return GOOD;
    BYTE last = 0;
    // Flag 3 marks the closing page of a multi-print job. A page reduced to one panel (flag1832 of
    // 0) counts as last too, without ending the job. Other multi-print pages go out with 0.
    if (p.iPageFlag == 3) {
        last = 1;
        p.iMultiPrint = 0;
    } else if (flag1832 == 0) {
        last = 1;
    }
    p.iPageFlag = 0;
    const auto head = header(0x23, 4, last);
    const bool headOut = sendFrame(pipe, head.data(), 7) == GOOD;
    // The pause lies between header and payload and is kept even when the header failed.
    Sleep(100);
    if (!headOut) return TRANSFER_ERROR;
    const uint32_t order = uint32_t(p.iOrderNo);
    // The order number goes out low byte first: 300 is sent as 0x2C 0x01 0x00 0x00.
    const BYTE payload[4] = {BYTE(order), BYTE(order >> 8), BYTE(order >> 16), BYTE(order >> 24)};
    return sendFrame(pipe, payload, 4);
}

// One pass of the print thread over the page now in the port record (steps after the layout).
KrvResult printPage(KrvPortInfo& p, const Layout& layout, int printMode) {
    const int slot = slotOf(p);
    const int kind = p.iPrinterKind;
    const Unsharp_Param& u = lib().unsharp[slot];
    // Decided before prepareColour writes the image size into the same parameters.
    const bool colourFlag = prep::NeedsColorAdjust(lib().imagePro[slot]);

    auto work = allocZeroed(size_t(p.Size), "work");
    if (!work) {
        logLine(kLevelError, p.iPrinterID, "Printer port data error_2!!");
        return MEMORY_E;
    }
    // The page to print may be one held back from an earlier send. Its buffer is freed after the
    // copy, so it cannot be printed twice. Otherwise the caller's own image is copied, and the
    // steps below change just the copy.
    if (layout.fromFront && p.pFrontBuffer) {
        std::memcpy(work.get(), p.pFrontBuffer.get(), size_t(p.Size));
        p.pFrontBuffer.reset();
    } else {
        std::memcpy(work.get(), p.pImageData, size_t(p.Size));
    }

    // These defaults mean a whole page with no blank panel, for whichever check the kind does not
    // run.
    int spaceFlag = 0, lowerBlank = 0, flag1832 = 1;
    // Kind 8 is 2444 wide as well but takes the other branch, where check1832Page returns 1 for
    // any size but 1832 x 2492.
    if (kind == 4 || kind == 5 || kind == 9) {
        // The panel check works on a separate page description; takePanelPage brings its outcome
        // back into the port record.
        prep::PanelPage page = panelPage(p);
        int size = p.Size;
        prep::CheckBlankPanels(page, work.get(), &size, &spaceFlag, &lowerBlank);
        takePanelPage(p, page);
        trace(p.iPrinterID, "Space check (bSpaceFlag=%d)", 0);
    } else {
        flag1832 = check1832Page(p, work.get());
        trace(p.iPrinterID, "Space check (bSpaceFlag=%d)", flag1832);
    }

    const PrepJob job = prepJob(p, printMode);
    prepareColour(job, slot, work.get(), colourFlag);

    KrvResult r = GOOD;
    // A failed open is only remembered here. Preparation goes on, so the second window still gets
    // its message, now carrying the error.
    HANDLE pipe = OpenPort(0, p.szDevicePath);
    if (pipe == INVALID_HANDLE_VALUE) r = PRINTER_OPEN_E;
    // Parameters are sent if the export asked for them, if a blank panel was found, or for page
    // flags 1 and 2. The quantity of 1 belongs to the first case alone, so a quantity the caller
    // set with mKRV_SetPrintQuantity is not replaced in the others.
    if (r == GOOD &&
        (p.bParameter == 1 || spaceFlag || lowerBlank || p.iPageFlag == 1 || p.iPageFlag == 2)) {
        const auto quantity = header(0xEE, 2);
        const BYTE one[2] = {0, 1};
        const auto e1Head = header(0xE1, 0x0B);
        const auto e1 =
            printParamE1(kind, p.Width, p.Height, u.iMultiChop, p.iSeparationMode, printMode);
        const auto p15Head = header(0x15, 0x0D);
        const auto p15 = printParam15(p.Width, p.Height);
        if (p.bParameter == 1 &&
            (sendFrame(pipe, quantity.data(), 7) != GOOD || sendFrame(pipe, one, 2) != GOOD)) {
            r = TRANSFER_ERROR;
        } else if (sendFrame(pipe, e1Head.data(), 7) != GOOD ||
                   sendFrame(pipe, e1.data(), 11) != GOOD ||
                   sendFrame(pipe, p15Head.data(), 7) != GOOD ||
                   sendFrame(pipe, p15.data(), 13) != GOOD) {
            r = TRANSFER_ERROR;
        }
    }

    // Kinds 0 and 1 take the prepared image as it is; the others take planes, and the 2444-wide
    // kinds in the MX print modes a fourth area that nothing fills (sent as zeros).
    std::unique_ptr<BYTE[]> send;
    // Three bytes per pixel by default. The fourth area adds one more per pixel: for 2444 x 1244
    // that is 9121008 + 3040336 = 12161344 bytes.
    size_t sendSize = size_t(p.Size);
    const BYTE* data = work.get();
    if (kind != 0 && kind != 1) {
        if (fourthAreaKind(kind) && (u.iMXPrintMode == 1 || u.iMXPrintMode == 2)) {
            sendSize += size_t(p.Width) * p.Height;
        }
        send = allocZeroed(sendSize, "send");
        // An earlier error, such as a failed open, is kept in preference to the memory error.
        if (!send && r == GOOD) r = MEMORY_E;
        data = send.get();
    }
    if (kind != 0 && kind != 1) {
        // Without a send buffer there is nothing to prepare into; the caller still hears of it.
        if (send) prepareTone(job, work.get(), send.get());
        // Tells the second window that the image is prepared, before the transfer begins. The word
        // holds the result so far in its high half. Kinds 0 and 1 post nothing here.
        notify(p, p.hWnd2, p.Msg2, DWORD(r) << 16,
               planesByKernel(kind)
                   ? "PostMessage_4(Image) pPort->hWnd2=%x pPort->Msg2=%x lParam=%x"
                   : "PostMessage_3(Image) pPort->hWnd2=%x pPort->Msg2=%x lParam=%x");
        if (send && !planesByKernel(kind))
            prep::SplitPlanes(work.get(), size_t(p.Width) * p.Height, send.get());
    }

    // The data pointer is null if the send buffer could not be allocated, but then the result is
    // no longer GOOD and this write is skipped.
    if (r == GOOD) r = writeImage(pipe, data, sendSize);
    send.reset();
    if (r == GOOD) r = orderFrame(p, pipe, flag1832);
    // The start command is the last step, so an abort noticed by now leaves the image sent but not
    // printed.
    if (r == GOOD && !p.bAbort && p.bPrintImmediately) {
        const auto start = header(0x0A, 0);
        r = sendFrame(pipe, start.data(), 7);
    }
    // The reset needs the open pipe and so comes before the close. It is done on write failures
    // only, not for a memory error.
    if (pipe != INVALID_HANDLE_VALUE) {
        if (isResetKind(kind) && r == TRANSFER_ERROR) ResetUSBPort(pipe);
        ClosePort(pipe);
    }
    if (r != GOOD) logLine(kLevelError, p.iPrinterID, "KRV_Send_Image_Data Error=%d", int(r));
    return r;
}

// The end of a run: the print-done routine for a run that prints, else the transfer-done
// notification with the result.
void endRun(KrvPortInfo& p, KrvThread& self, KrvResult r) {
    // An aborted run goes to the transfer-done branch below even if it was meant to print.
    if (!p.bAbort && p.bPrintImmediately) {
        Sleep(100);
        catchPrintDone(p, self, r);
        return;
    }
    p.dwThreadStatus = DWORD(r) << 16;
    // As in catchPrintDone, the run is marked as ended before the window hears of it, and the lock
    // is given back last.
    p.bRunning = 0;
    notify(p, p.hWnd, p.Msg, DWORD(r) << 16,
           "PostMessage_5(Transfer) pPort->hWnd=%x pPort->Msg=%x lParam=%x");
    trace(p.iPrinterID, "Print Thread End!! PortNo=%d", p.PortNo);
    self.releaseLock();
}

void printThread(KrvThread& self, KrvPortInfo& p) {
    trace(p.iPrinterID, "Print Thread Start!! PortNo=%d", p.PortNo);
    // The mode is settled once, before the lock, and used for every pass of the loop below.
    int printMode =
        basePrintMode(p.iPrinterKind, p.Width, p.Height, lib().unsharp[slotOf(p)].iPrintMode);
    if (p.bHQMode) printMode = 1;
    HANDLE lock = lockHandle(p.PortNo);
    // The wait has no time limit, as the export has long returned. A failure can be reported only
    // by message, and both windows get 0x10000, a 1 in the high word.
    if (!lock || !sys().waitLock(lock, INFINITE)) {
        p.dwThreadStatus = 0x10000;
        notify(p, p.hWnd2, p.Msg2, 0x10000, nullptr);
        notify(p, p.hWnd, p.Msg, 0x10000, nullptr);
        logLine(kLevelError, p.iPrinterID, "WaitForSingleObject error!! PortNo=%d", p.PortNo);
        p.bRunning = 0;
        return;
    }
    // From here on the thread object holds the lock, which endRun or catchPrintDone gives back.
    self.holdLock(lock);
    for (;;) {
        logThreadData(p);
        Layout layout;
        // Layout concerns multi-print pages, and kind 8 never takes part. For other runs the
        // default layout prints the page as it stands, in one pass.
        if (p.iMultiPrint != 0 && p.iPrinterKind != 8) {
            layout = layoutPage(p, self);
            // A held page is not printed in this run. The thread leaves without endRun, so this
            // branch itself posts nothing and does not clear bRunning.
            if (layout.held) return;
            if (layout.failed) {
                logLine(kLevelError, p.iPrinterID, "Printer port data error_2!!");
                endRun(p, self, MEMORY_E);
                return;
            }
        }
        const KrvResult r = printPage(p, layout, printMode);
        // A postponed layout means that printPage has just sent the earlier page, and the current
        // one still needs a pass of its own. The lock is kept in between.
        if (!layout.postponed) {
            endRun(p, self, r);
            return;
        }
        // The held page went out alone; the current page starts again as a first page.
        p.Width = layout.width;
        p.Height = layout.height;
        // The record still described the page just sent, so the size is worked out again at three
        // bytes per pixel.
        p.Size = layout.width * layout.height * 3;
        p.iPageFlag = 0;
    }
}

// The export's own checks shared by the six image sends.
struct SendForm {
    const char* name;
    // Selects the trace with the second window and is also passed to multiChopAllows, so it can
    // influence which sizes are accepted.
    bool plus;
    // Makes printPage send quantity and print parameters ahead of the image. The nSend forms leave
    // it off, so their callers send these themselves with mKRV_SendParameter and
    // mKRV_SetPrintQuantity.
    bool parameter;
    // Makes printPage send the start command after the image. Without it the print is started
    // separately with mKRV_Start_Print.
    bool immediately;
    const char* chopSuffix;
};

// How an export treats an active multi-print: NSend refuses it on every kind but 8, None leaves
// the matter to mKRV_Send_Print, and AndPrint requires the 2444 x 1244 size when iMultiPrint is 2.
enum class MultiRule { NSend, None, AndPrint };

KrvResult imageSend(const SendForm& f, MultiRule rule, int ID, int Size, const BYTE* image,
                    HWND hWnd, UINT Msg, HWND hWnd2, UINT Msg2) {
    if (f.plus) {
        trace(ID, "Call %s(ID=%d Size=%d hWnd=%x Msg=%x hWnd2=%x Msg2=%x)", f.name, ID, Size,
              unsigned(uintptr_t(hWnd)), unsigned(Msg), unsigned(uintptr_t(hWnd2)), unsigned(Msg2));
    } else {
        trace(ID, "Call %s(ID=%d Size=%d hWnd=%x Msg=%x)", f.name, ID, Size,
              unsigned(uintptr_t(hWnd)), unsigned(Msg));
    }
    KrvLibrary& l = lib();
    if (!l.initialised) {
        logLine(kLevelError, ID, "%s error(START_DOC_E)", f.name);
        return START_DOC_E;
    }
    // The printer is asked before the slot is looked up, so its errors come ahead of the parameter
    // errors below.
    BYTE record[14] = {};
    KrvResult r = mKRV_Get_StatusEx(ID, record);
    if (r != GOOD) {
        logLine(kLevelError, ID, "%s error(mKRV_Get_StatusEx=%d)", f.name, int(r));
        return r;
    }
    if (record[5] & 0x80) {
        logLine(kLevelError, ID, "%s error(PRINTER_BUFFER_FULL)", f.name);
        return PRINTER_BUFFER_FULL;
    }
    int slot = 0;
    if ((r = GetPortIndex(ID, &slot)) != GOOD) {
        logLine(kLevelError, ID, "%s error(%d)", f.name, int(r));
        return r;
    }
    KrvPortInfo& p = l.ports[slot];
    if (p.bResetError) {
        logLine(kLevelError, ID, "%s error(RESET_ERROR)", f.name);
        return RESET_ERROR;
    }
    const int kind = p.iPrinterKind;
    if (rule == MultiRule::NSend && kind != 8 && p.iMultiPrint != 0) {
        logLine(kLevelError, ID, "%s error(SET_PARAM_ERROR_1)", f.name);
        return SET_PARAM_ERROR;
    }
    if (!multiChopAllows(kind, l.unsharp[slot].iMultiChop, Size, f.plus)) {
        logLine(kLevelError, ID, "%s error(%s)", f.name, f.chopSuffix);
        return SET_PARAM_ERROR;
    }
    // 9121008 is 2444 x 1244 x 3, one page at three bytes per pixel.
    if (rule == MultiRule::AndPrint && p.iMultiPrint == 2 && Size != 9121008) {
        logLine(kLevelError, ID, "%s error(SET_PARAM_ERROR_2)", f.name);
        return SET_PARAM_ERROR;
    }
    p.OutFile[0] = 0;
    // Both flags stay in the port record for the print thread, which has no other way of knowing
    // which export was called.
    p.bParameter = f.parameter ? 1 : 0;
    p.bPrintImmediately = f.immediately ? 1 : 0;
    return mKRV_Send_Print(Size, slot, image, hWnd, Msg, hWnd2, Msg2);
}

const SendForm kNSend{"mKRV_nSendImageData", false, false, false, "SET_PARAM_ERROR_3"};
const SendForm kNSendPlus{"mKRV_nSendImageDataPlus", true, false, false, "SET_PARAM_ERROR_3"};
const SendForm kSend{"mKRV_Send_Image_Data", false, true, false, "SET_PARAM_ERROR"};
const SendForm kSendPrint{"mKRV_Send_Image_Data_And_Print", false, true, true, "SET_PARAM_ERROR_1"};
const SendForm kSendPlus{"mKRV_Send_Image_Data_Plus", true, true, false, "SET_PARAM_ERROR"};
const SendForm kSendPrintPlus{"mKRV_Send_Image_Data_And_Print_Plus", true, true, true,
                              "SET_PARAM_ERROR_1"};

// Up to three attempts of the start-print command; a reset kind whose write fails has its pipe
// reset and makes no further attempt. `attempt` receives the index of the last attempt.
KrvResult startPrintAttempts(const char* devicePath, int kind, int* attempt) {
    const auto start = header(0x0A, 0);
    KrvResult r = GOOD;
    int a = 0;
    // After three failures the counter stands at 3; a success at the first attempt leaves it at 0.
    // A failed open uses up an attempt and is followed by the next one without a pause.
    for (; a < 3; ++a) {
        HANDLE pipe = OpenPort(0, devicePath);
        if (pipe == INVALID_HANDLE_VALUE) {
            r = PRINTER_OPEN_E;
            continue;
        }
        r = sendFrame(pipe, start.data(), 7);
        // The pipe has to be reset while it is still open, and the write error is returned as it
        // is.
        if (r != GOOD && isResetKind(kind)) {
            ResetUSBPort(pipe);
            ClosePort(pipe);
            break;
        }
        ClosePort(pipe);
        if (r == GOOD) break;
    }
    if (attempt) *attempt = a;
    return r;
}

}  // namespace

KrvResult mKRV_Send_Print(int Size, int slot, const BYTE* image, HWND hWnd, UINT Msg, HWND hWnd2,
                          UINT Msg2) {
    KrvLibrary& l = lib();
    // The slot is not validated until further down, so this trace guards its own array access.
    if (slot >= 0 && slot < kSlots)
        trace(l.ports[slot].iPrinterID, "Call mKRV_Send_Print(ID=%d)", l.ports[slot].iPrinterID);
    if (!l.initialised) {
        logLine(kLevelError, -1, "mKRV_Send_Print error(START_DOC_E)");
        return START_DOC_E;
    }
    if (!image) {
        logLine(kLevelError, -1, "mKRV_Send_Print error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    if (slot < 0 || slot > 7 || slot >= l.printerCount) {
        logLine(kLevelError, -1, "mKRV_Send_Print error(NO_PRINTER_1)");
        return NO_PRINTER;
    }
    KrvPortInfo& p = l.ports[slot];
    const int ID = p.iPrinterID;
    const int kind = p.iPrinterKind;
    const bool wide = fourthAreaKind(kind);
    // 6749088 is 1832 x 1228 x 3, a single panel. Multi-print on these kinds builds its page from
    // such panels, so no other size is taken.
    if (!wide && p.iMultiPrint != 0 && Size != 6749088) {
        logLine(kLevelError, ID, "mKRV_Send_Print error(SIZE_ERROR_2)");
        return SIZE_ERROR;
    }
    if (wide && p.iMultiPrint == 2 && Size != 9121008) {
        logLine(kLevelError, ID, "mKRV_Send_Print error(SIZE_ERROR_1)");
        return SIZE_ERROR;
    }
    int width = 0, height = 0;
    // Width and height are not passed in; they follow from the kind and the byte count, and a
    // count that fits no size of the kind is refused.
    if (!sendImageSize(kind, Size, &width, &height)) {
        const char* suffix = kind == 4   ? "_3"
                             : kind == 9 ? "_4"
                             : kind == 8 ? "_5"
                             : kind == 5 ? "_6"
                                         : "_7";
        logLine(kLevelError, ID, "mKRV_Send_Print error(SIZE_ERROR%s)", suffix);
        return SIZE_ERROR;
    }
    // Must come before the port fields are written, because a print thread still running for this
    // port reads them. PRINTER_BUSY leaves that run as it is.
    if (!reapPortThread(p)) {
        logLine(kLevelError, ID, "mKRV_Get_Status error(PRINTER_BUSY_3)");
        return PRINTER_BUSY;
    }
    p.Width = width;
    p.Height = height;
    p.hWnd = hWnd;
    p.Msg = Msg;
    p.Size = Size;
    // Only the pointer is stored. The print thread copies the image later, so the caller must keep
    // it unchanged after this function returns.
    p.pImageData = image;
    p.hWnd2 = hWnd2;
    p.Msg2 = Msg2;
    // The mode is read again for each job, so a change made at the printer takes effect without
    // another KRV_SetPrintMode.
    if (kind == 10 || kind == 11) {
        int result[3] = {-1, -1, -1};
        if (GetMCdataV(ID, "!CNT9", result, 1) == GOOD && result[0] == 1) {
            logLine(kLevelError, ID, "HQ Mode Print.[!CNT9=%d]", 1);
            p.bHQMode = 1;
        } else {
            p.bHQMode = 0;
        }
    }
    // Set before the start, since the thread clears bRunning itself and a later write here could
    // mark an ended run as running.
    p.bRunning = 1;
    p.bAbort = 0;
    auto thread = std::make_unique<KrvThread>();
    if (!thread->start([&p](KrvThread& self) { printThread(self, p); })) {
        p.bRunning = 0;
        return TRANSFER_ERROR;
    }
    p.dwThreadId = thread->id();
    setPortThread(p, std::move(thread));
    // GOOD means that the thread was started. The result of the transfer arrives by window message
    // and in dwThreadStatus.
    return GOOD;
}

}  // namespace qel::krv

using namespace qel::krv;

KrvResult mKRV_nSendImageData(int ID, int Size, const BYTE* image, HWND hWnd, UINT Msg) {
    return imageSend(kNSend, MultiRule::NSend, ID, Size, image, hWnd, Msg, nullptr, 0);
}

KrvResult mKRV_nSendImageDataPlus(int ID, int Size, const BYTE* image, HWND hWnd, UINT Msg,
                                  HWND hWnd2, UINT Msg2) {
    return imageSend(kNSendPlus, MultiRule::NSend, ID, Size, image, hWnd, Msg, hWnd2, Msg2);
}

KrvResult mKRV_Send_Image_Data(int ID, int Size, const BYTE* image, HWND hWnd, UINT Msg) {
    return imageSend(kSend, MultiRule::None, ID, Size, image, hWnd, Msg, nullptr, 0);
}

KrvResult mKRV_Send_Image_Data_And_Print(int ID, int Size, const BYTE* image, HWND hWnd, UINT Msg) {
    return imageSend(kSendPrint, MultiRule::AndPrint, ID, Size, image, hWnd, Msg, nullptr, 0);
}

KrvResult mKRV_Send_Image_Data_Plus(int ID, int Size, const BYTE* image, HWND hWnd, UINT Msg,
                                    HWND hWnd2, UINT Msg2) {
    return imageSend(kSendPlus, MultiRule::None, ID, Size, image, hWnd, Msg, hWnd2, Msg2);
}

KrvResult mKRV_Send_Image_Data_And_Print_Plus(int ID, int Size, const BYTE* image, HWND hWnd,
                                              UINT Msg, HWND hWnd2, UINT Msg2) {
    return imageSend(kSendPrintPlus, MultiRule::AndPrint, ID, Size, image, hWnd, Msg, hWnd2, Msg2);
}

KrvResult mKRV_Start_Print(int ID, HWND hWnd, UINT Msg) {
    const char* name = "mKRV_Start_Print";
    trace(ID, "Call mKRV_Start_Print(ID=%d)", ID);
    int slot = 0;
    KrvResult r = checkPort(name, ID, slot);
    if (r != GOOD) return r;
    // The lock is taken on the calling thread and must be given back on each way out, or be passed
    // on to the print-done thread.
    if ((r = lockPort(name, ID, slot)) != GOOD) return r;
    KrvPortInfo& p = lib().ports[slot];
    int attempt = 0;
    r = startPrintAttempts(p.szDevicePath, p.iPrinterKind, &attempt);
    if (r != GOOD) {
        releaseLock(p.PortNo);
        logLine(kLevelError, ID, "mKRV_Start_Print error(error=%d)", int(r));
        return r;
    }
    // With no window to notify there is nothing to wait for, so the call ends here without a
    // thread.
    if (!hWnd) {
        releaseLock(p.PortNo);
        trace(ID, "OK mKRV_Start_Print(retry=%d)", attempt);
        return GOOD;
    }
    p.bRunning = 1;
    p.bAbort = 0;
    p.hWnd = hWnd;
    p.Msg = Msg;
    p.hWnd2 = nullptr;
    p.Msg2 = 0;
    auto thread = std::make_unique<KrvThread>();
    HANDLE lock = lockHandle(p.PortNo);
    // The thread takes over the lock already held, so the port stays locked until catchPrintDone
    // has queried the status. GOOD is passed because the start command did go out.
    if (!thread->start([&p, lock](KrvThread& self) {
            self.holdLock(lock);
            catchPrintDone(p, self, GOOD);
        })) {
        // The thread never ran, so the lock is still this function's to release.
        p.bRunning = 0;
        releaseLock(p.PortNo);
        logLine(kLevelError, ID, "mKRV_Start_Print error(Thread error!!)");
        return TRANSFER_ERROR;
    }
    p.dwThreadId = thread->id();
    setPortThread(p, std::move(thread));
    trace(ID, "OK mKRV_Start_Print(thread start)");
    return GOOD;
}

namespace qel::krv {
namespace {

// The first printer of the single-printer forms; NO_PRINTER when none is attached.
KrvResult firstPrinter(KrvDeviceScan& scan) {
    // Cleared so that no field of the scan is left undefined if the search fills only part of it.
    std::memset(&scan, 0, sizeof scan);
    if (!GetSymbolicName(&scan) || scan.iKind < 0) return NO_PRINTER;
    return GOOD;
}

// The print parameters of the single-printer image send: the multi-cut bits of modes 1 to 3 and
// the divided sizes 2444 x 2504 and 3104 only; byte 2 as the print thread forms it.
std::array<BYTE, 11> singleE1(int kind, int w, int h, int multiChop, int separationMode,
                              int printMode) {
    // The common builder is called with a multi-cut of 0, and byte 1 is then replaced entirely by
    // the value formed below.
    auto e1 = printParamE1(kind, w, h, 0, separationMode, printMode);
    // On kind 5 a multi-cut of 2 gives 0x04 | 0x20 = 0x24, and with a multi-cut of 0 a page of
    // 2444 x 2504 gives 0x04 | 0xA0 = 0xA4. A multi-cut of 4 adds no bits here.
    BYTE b1 = (kind == 0 || kind == 1) ? 0x00 : 0x04;
    if (multiChop == 1) b1 |= 0xA0;
    if (multiChop == 2) b1 |= 0x20;
    if (multiChop == 3) b1 |= 0x40;
    if (w == 2444 && (h == 2504 || h == 3104)) b1 |= 0xA0;
    e1[1] = b1;
    return e1;
}

}  // namespace
}  // namespace qel::krv

KrvResult Send_Image_Data(int Size, const BYTE* image) {
    KrvLibrary& l = lib();
    // The reverse of the other exports: this form works only while the library is not initialised.
    // It finds the printer itself and takes its settings from the first slot.
    if (l.initialised) return START_DOC_E;
    if (!image) return SET_PARAM_ERROR;
    KrvDeviceScan scan;
    if (firstPrinter(scan) != GOOD) return NO_PRINTER;
    const int kind = scan.iKind;
    int width = 0, height = 0;
    if (!sendImageSize(kind, Size, &width, &height)) return SIZE_ERROR;
    auto work = allocZeroed(size_t(Size), "work");
    if (!work) return MEMORY_E;
    std::memcpy(work.get(), image, size_t(Size));

    Unsharp_Param& u = l.unsharp[0];
    ImagePro_Param& ip = l.imagePro[0];
    const int printMode = basePrintMode(kind, width, height, u.iPrintMode);
    // The preparation steps are shared with the print thread, but run here on the caller's thread
    // with the first slot's parameters.
    const PrepJob job{-1, kind, width, height, Size, printMode, l.ports[0].iGammaMode, ip, u};
    prepareColour(job, 0, work.get(), fourthAreaKind(kind) || prep::NeedsColorAdjust(ip));
    std::unique_ptr<BYTE[]> send;
    const BYTE* data = work.get();
    if (kind != 0 && kind != 1) {
        send = allocZeroed(size_t(Size), "send");
        if (!send) return MEMORY_E;
        prepareTone(job, work.get(), send.get());
        if (!planesByKernel(kind))
            prep::SplitPlanes(work.get(), size_t(width) * height, send.get());
        data = send.get();
    }

    // Taken after the preparation, so the port is locked for the transfer alone and the earlier
    // returns have nothing to release.
    if (!takeLock(scan.iPortNo)) return PRINTER_BUSY;
    const auto quantity = header(0xEE, 2);
    const BYTE one[2] = {0, 1};
    const auto e1Head = header(0xE1, 0x0B);
    const auto e1 =
        singleE1(kind, width, height, u.iMultiChop, l.ports[0].iSeparationMode, printMode);
    const auto p15Head = header(0x15, 0x0D);
    const auto p15 = printParam15(width, height);
    KrvResult r = GOOD;
    // An attempt repeats the whole sequence from the quantity on, with the image prepared once and
    // reused.
    for (int attempt = 0; attempt < 3; ++attempt) {
        HANDLE pipe = OpenPort(0, scan.szDevicePath);
        if (pipe == INVALID_HANDLE_VALUE) {
            r = PRINTER_OPEN_E;
            continue;
        }
        // Assumed failed until the last frame is through; the chain stops at the first frame that
        // fails.
        r = TRANSFER_ERROR;
        if (sendFrame(pipe, quantity.data(), 7) == GOOD && sendFrame(pipe, one, 2) == GOOD &&
            sendFrame(pipe, e1Head.data(), 7) == GOOD && sendFrame(pipe, e1.data(), 11) == GOOD &&
            sendFrame(pipe, p15Head.data(), 7) == GOOD && sendFrame(pipe, p15.data(), 13) == GOOD) {
            r = writeImage(pipe, data, size_t(Size), true);
        }
        if (r != GOOD && isResetKind(kind)) {
            ResetUSBPort(pipe);
            ClosePort(pipe);
            break;
        }
        ClosePort(pipe);
        if (r == GOOD) break;
    }
    // Each path after the lock was taken leads here, including three failed opens.
    releaseLock(scan.iPortNo);
    return r;
}

KrvResult Start_Print() {
    if (lib().initialised) return START_DOC_E;
    KrvDeviceScan scan;
    if (firstPrinter(scan) != GOOD) return NO_PRINTER;
    if (!takeLock(scan.iPortNo)) return PRINTER_BUSY;
    // The printer was found by a scan of its own, so an image sent earlier with Send_Image_Data is
    // printed only if the scan finds the same printer again. The attempt count is not wanted here,
    // hence the null.
    const KrvResult r = startPrintAttempts(scan.szDevicePath, scan.iKind, nullptr);
    releaseLock(scan.iPortNo);
    return r;
}
