// Multi-panel pages: the mode exports and the layout step of the print thread that holds panels
// in the port's front buffer, lays the next one into it and prints the combined page.
#include <cstring>

#include "krv_internal.h"
#include "krv_protocol.h"

namespace qel::krv {

namespace {

constexpr size_t kNarrowFrontSize = 1832 * 2492 * 3;  // 13,696,032
constexpr size_t kNarrowPanelSize = 1832 * 1228 * 3;  // 6,749,088
constexpr size_t kNarrowSecondPanel = 1264 * 1832 * 3;
constexpr int kGap = 16;  // white rows between panels

bool wideKind(int kind) {
    return kind == 4 || kind == 5 || kind == 9;
}

// A first page of these sizes waits for a second one; larger pages print alone.
bool holdable(int w, int h) {
    return (w == 2444 && (h == 1244 || h == 1544 || h == 1844 || h == 2444)) ||
           (w == 2528 && h == 1800);
}

struct Pair {
    int width, front, page, combined, separation;
    bool setHere;  // false: the panel swap sets the combined size
};
constexpr Pair kPairs[] = {
    {2444, 1244, 1244, 2504, 0, true},  {2444, 1244, 1544, 2804, 1, false},
    {2444, 1244, 1844, 3104, 1, false}, {2444, 1244, 2444, 3704, 1, false},
    {2444, 1544, 1244, 2804, 1, true},  {2444, 1544, 1544, 3104, 0, true},
    {2444, 1544, 1844, 3404, 1, false}, {2444, 1844, 1244, 3104, 1, true},
    {2444, 2444, 1244, 3704, 1, true},  {2444, 1844, 1544, 3404, 1, true},
    {2444, 1844, 1844, 3704, 0, true},  {2528, 1800, 1800, 3616, 0, true},
};

const Pair* findPair(int frontWidth, int frontHeight, int width, int height) {
    for (const Pair& c : kPairs) {
        if (c.width == frontWidth && c.width == width && c.front == frontHeight &&
            c.page == height) {
            return &c;
        }
    }
    return nullptr;
}

// Ends the run with the page held: the caller hears of it on both windows.
Layout hold(KrvPortInfo& p, KrvThread& self, int nextFlag, const char* logFormat) {
    p.iPageFlag = nextFlag;
    p.bRunning = 0;
    self.releaseLock();
    const DWORD word = p.dwThreadStatus;
    notify(p, p.hWnd2, p.Msg2, word, nullptr);
    notify(p, p.hWnd, p.Msg, word, logFormat);
    Layout out;
    out.held = true;
    return out;
}

// Copies as much of `bytes` from `src` to `offset` of the front buffer as fits in it.
void placePanel(BYTE* front, size_t frontSize, size_t offset, const BYTE* src, size_t bytes,
                bool flush) {
    if (offset >= frontSize) return;
    bytes = std::min(bytes, frontSize - offset);
    if (flush) {
        std::memset(front + offset, 255, bytes);
    } else {
        std::memcpy(front + offset, src, bytes);
    }
}

}  // namespace

prep::PanelPage panelPage(KrvPortInfo& p) {
    prep::PanelPage page;
    page.Width = p.Width;
    page.Height = p.Height;
    page.Size = p.Size;
    page.iFrontWidth = p.iFrontWidth;
    page.iFrontHeight = p.iFrontHeight;
    page.iSeparationMode = p.iSeparationMode;
    page.pFrontBuffer = p.pFrontBuffer.get();
    return page;
}

void takePanelPage(KrvPortInfo& p, const prep::PanelPage& page) {
    p.Width = page.Width;
    p.Height = page.Height;
    p.Size = page.Size;
    p.iSeparationMode = page.iSeparationMode;
}

Layout layoutPage(KrvPortInfo& p, KrvThread& self) {
    Layout out;
    const bool wide = wideKind(p.iPrinterKind);
    const size_t frontSize = wide ? prep::kFrontBufferSize : kNarrowFrontSize;
    // Panels are held only in a front buffer; a state that claims panels without one (a transfer
    // of the combined page failed) starts again with a first page.
    if (!p.pFrontBuffer) p.iPageFlag = 0;

    if (p.iPageFlag == 0) {
        auto front = allocZeroed(frontSize, "front");
        if (!front) {
            out.failed = true;
            return out;
        }
        std::memset(front.get(), 255, frontSize);
        if (!wide) {
            std::memcpy(front.get(), p.pImageData, std::min(kNarrowPanelSize, size_t(p.Size)));
            p.pFrontBuffer = std::move(front);
            return hold(p, self, 1, "PostMessage_1 pPort->hWnd=%x pPort->Msg=%x lParam=%x");
        }
        std::memcpy(front.get(), p.pImageData, std::min(frontSize, size_t(p.Size)));
        p.pFrontBuffer = std::move(front);
        p.iFrontWidth = p.Width;
        p.iFrontHeight = p.Height;
        if (holdable(p.Width, p.Height)) {
            return hold(p, self, p.iMultiPrint == 2 ? 2 : 1,
                        "PostMessage_1 pPort->hWnd=%x pPort->Msg=%x lParam=%x");
        }
        out.fromFront = true;
        return out;
    }

    BYTE* front = p.pFrontBuffer.get();
    if (p.iPageFlag == 2) {
        const size_t at = size_t(p.iFrontHeight + kGap) * size_t(p.iFrontWidth) * 3;
        placePanel(front, frontSize, at, p.pImageData, size_t(p.Size), false);
        p.iFrontWidth = 2444;
        p.iFrontHeight = 2504;
        return hold(p, self, 1, "PostMessage_2 pPort->hWnd=%x pPort->Msg=%x lParam=%x");
    }

    const bool flush = p.iPageFlag == 3;
    out.fromFront = true;
    if (!wide) {
        p.Width = 1832;
        p.Height = 2492;
        p.Size = int(kNarrowFrontSize);
        placePanel(front, frontSize, kNarrowSecondPanel, p.pImageData, kNarrowPanelSize, flush);
        return out;
    }
    if (p.iMultiPrint == 2) {
        const size_t pageBytes = size_t(p.Size);
        p.Width = 2444;
        p.Height = 3764;
        p.Size = int(prep::kFrontBufferSize);
        placePanel(front, frontSize, size_t(2520) * 2444 * 3, p.pImageData, pageBytes, flush);
    } else if (const Pair* c = findPair(p.iFrontWidth, p.iFrontHeight, p.Width, p.Height)) {
        const size_t at = size_t(p.iFrontHeight + kGap) * size_t(p.iFrontWidth) * 3;
        placePanel(front, frontSize, at, p.pImageData, flush ? frontSize - at : size_t(p.Size),
                   flush);
        p.iSeparationMode = c->separation;
        p.Size = c->width * c->combined * 3;
        if (c->setHere) {
            p.Width = c->width;
            p.Height = c->combined;
        }
    } else {
        // The held page prints alone. An ordinary page then starts again as a first page; the
        // flush has no page of its own, so the held page is all it prints.
        if (!flush) {
            out.postponed = true;
            out.width = p.Width;
            out.height = p.Height;
        }
        p.Width = p.iFrontWidth;
        p.Height = p.iFrontHeight;
        p.Size = p.Width * p.Height * 3;
        p.iSeparationMode = 0;
        p.bPrintImmediately = 1;
    }
    trace(p.iPrinterID, "Change Image Data");
    prep::PanelPage page = panelPage(p);
    prep::SwapDividedPanels(page);
    takePanelPage(p, page);
    return out;
}

namespace {

KrvResult startMulti(const char* name, int ID, int mode) {
    trace(ID, "Call %s(ID=%d)", name, ID);
    BYTE record[14] = {};
    KrvResult r = mKRV_Get_StatusEx(ID, record);
    if (r != GOOD) return r;
    int slot = 0;
    if ((r = GetPortIndex(ID, &slot)) != GOOD) {
        logLine(kLevelError, ID, "NG %s sts=%d", name, int(r));
        return r;
    }
    KrvPortInfo& p = lib().ports[slot];
    // Only the 2444-wide kinds have a place for a third panel.
    if (mode < 0 || mode > 2 || (mode == 2 && !wideKind(p.iPrinterKind))) {
        logLine(kLevelError, ID, "NG %s sts=%d", name, int(SET_PARAM_ERROR));
        return SET_PARAM_ERROR;
    }
    p.iMultiPrint = mode;
    trace(ID, "OK %s(ID=%d)", name, ID);
    return GOOD;
}

}  // namespace
}  // namespace qel::krv

using namespace qel::krv;

KrvResult mKRV_StartMultiPrint(int ID) {
    return startMulti("mKRV_StartMultiPrint", ID, 1);
}

KrvResult mKRV_StartMultiPrintNew(int ID, int mode) {
    return startMulti("mKRV_StartMultiPrintNew", ID, mode);
}

KrvResult mKRV_EndMultiPrint(int ID) {
    const char* name = "mKRV_EndMultiPrint";
    trace(ID, "Call mKRV_EndMultiPrint(ID=%d)", ID);
    int slot = 0;
    KrvResult r = GetPortIndex(ID, &slot);
    if (r != GOOD) {
        logLine(kLevelError, ID, "NG %s sts=%d", name, int(r));
        return r;
    }
    KrvPortInfo& p = lib().ports[slot];
    if (!reapPortThread(p)) {
        logLine(kLevelError, ID, "mKRV_EndMultiPrint error(PRINTER_BUSY_1)");
        return PRINTER_BUSY;
    }
    if (p.iMultiPrint != 0) {
        if (p.pFrontBuffer && (p.iPageFlag == 1 || p.iPageFlag == 2)) {
            BYTE record[14] = {};
            if (mKRV_Get_StatusEx(ID, record) != GOOD || (record[5] & 0x80)) {
                logLine(kLevelError, ID, "mKRV_EndMultiPrint error(PRINTER_BUSY_2)");
                return PRINTER_BUSY;
            }
            const int held = p.iPageFlag;
            p.iPageFlag = 3;
            // A flush that could not start is the caller's to know: the panels stay held.
            r = mKRV_Send_Print(p.Size, slot, p.pImageData, p.hWnd, p.Msg, nullptr, 0);
            if (r != GOOD) {
                p.iPageFlag = held;
                logLine(kLevelError, ID, "NG %s sts=%d", name, int(r));
                return r;
            }
        } else if (!p.pFrontBuffer) {
            p.iMultiPrint = 0;
        }
    }
    trace(-1, "OK mKRV_EndMultiPrint(ID=%d)", ID);
    return GOOD;
}
