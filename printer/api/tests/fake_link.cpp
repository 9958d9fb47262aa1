// A stand-in for the printer link library with the entry points the printer objects call, over
// the printers of fake_link.h. Image sends post their notifications at once.
#include "fake_link.h"

#include <cstring>

#include "qel/clock/clock.h"
#include "qel/messages/messages.h"

// Every call that names a printer passes through one gate: it takes the shared lock, logs the
// call, checks the id and the busy settings, and brings the printer's print model up to date
// before the entry point acts. No thread runs the model, so copies finish only when some later
// call looks. Tests steer the answers and read the results through the one state object.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeLink g_link;

// kGood must stay zero, because ENTER lets a call go on only when the result is zero.
constexpr int kGood = 0, kNoPrinter = 4, kBusy = 8, kSetParam = 9;

void advance(FakePrinter& p) {
    const uint64_t now = GetTickCount64();
    if (p.fault != 0) {
        // Moving the start along at each call under the fault means a full printTimeMs is counted
        // again from the last such call.
        p.printStart = now;
        return;
    }
    // One call may finish several copies. With two held, a start at 1000, 2000 ms per print and
    // now at 5500, the first ends at 3000 and the second at 5000, since the start moves by the
    // print time and not to now.
    while (p.held > 0 && now - p.printStart >= g_link.printTimeMs) {
        --p.held;
        ++p.printCount;
        ++p.headCount;
        p.printStart += g_link.printTimeMs;
    }
}

void notify(FakePrinter& p, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (p.holdMessages)
        g_link.held.push_back({hwnd, msg, wParam, lParam});
    else
        PostMessage(hwnd, msg, wParam, lParam);
}

// Looks the printer up, records the call and answers busy when the printer says so; the caller
// goes on only when the result is good.
int enter(const char* name, int id, FakePrinter** out) {
    // Logged before the checks, so refused calls count in countCalls too.
    g_link.calls.push_back(std::string(name) + "(" + std::to_string(id) + ")");
    // The id is the index into printers, not the id field that mKRV_SetPrinterID changes.
    if (id < 0 || id >= 8 || id >= g_link.count) return kNoPrinter;
    FakePrinter& p = g_link.printers[id];
    if (p.alwaysBusy) return kBusy;
    if (p.busyCalls > 0) {
        --p.busyCalls;
        return kBusy;
    }
    advance(p);
    *out = &p;
    return kGood;
}

// Declares the lock in the entry point itself, so it is held until that returns. The entry point's
// parameter must be called ID.
#define ENTER(name)                                           \
    std::lock_guard<std::recursive_mutex> lock(g_link.mutex); \
    FakePrinter* p = nullptr;                                 \
    if (int r = enter(name, ID, &p)) return r

int printState(const FakePrinter& p) {
    if (p.fault) return p.fault;
    return p.held == 0 ? 0 : p.held == 1 ? 2 : 4;  // READY, PRINTING, BUFFER_FULL
}

void startPrint(FakePrinter& p) {
    // Only an empty printer takes a new start time; otherwise the copy in print would begin again.
    if (p.held == 0) p.printStart = GetTickCount64();
    // With two held, a further start raises starts but not held.
    if (p.held < 2) ++p.held;
    ++p.starts;
}

}  // namespace

FAKE_EXPORT FakeLink* FakeLink_State() {
    return &g_link;
}

FAKE_EXPORT int KRV_SetDebugMode(int, const char*) {
    return 0;
}

FAKE_EXPORT int mKRV_Init_Not_Semaphore(int* count) {
    std::lock_guard<std::recursive_mutex> lock(g_link.mutex);
    g_link.calls.push_back("mKRV_Init_Not_Semaphore");
    *count = g_link.count;
    return g_link.initResult;
}

FAKE_EXPORT int mKRV_GetPrinterID(int* ids) {
    std::lock_guard<std::recursive_mutex> lock(g_link.mutex);
    // Fills eight slots whatever the count: with two printers, slots 2 to 7 become -1.
    for (int i = 0; i < 8; ++i) ids[i] = i < g_link.count ? g_link.printers[i].id : -1;
    return kGood;
}

FAKE_EXPORT int mKRV_Get_Status(int ID, int* status) {
    ENTER("mKRV_Get_Status");
    // Checked after ENTER, so the print model has already advanced and only this call reports
    // busy.
    if (p->statusBusy) return kBusy;
    *status = printState(*p);
    return kGood;
}

FAKE_EXPORT int mKRV_Get_StatusEx(int ID, uint8_t* record) {
    ENTER("mKRV_Get_StatusEx");
    std::memcpy(record, p->statusEx, 14);
    return kGood;
}

FAKE_EXPORT int mKRV_GetPrinterKind(int ID, int* kind) {
    ENTER("mKRV_GetPrinterKind");
    *kind = p->kind;
    return kGood;
}

FAKE_EXPORT int mKRV_GetSerialNo(int ID, char* serial) {
    ENTER("mKRV_GetSerialNo");
    // Nine bytes hold at most eight characters and the terminator.
    std::memcpy(serial, p->serial, 9);
    return kGood;
}

FAKE_EXPORT int mKRV_GetTakeupDiameter(int ID, int* d) {
    ENTER("mKRV_GetTakeupDiameter");
    *d = p->diameter;
    return kGood;
}

FAKE_EXPORT int mKRV_GetPrintCount(int ID, int* c) {
    ENTER("mKRV_GetPrintCount");
    *c = p->printCount;
    return kGood;
}

FAKE_EXPORT int mKRV_GetHeadCount(int ID, int* c) {
    ENTER("mKRV_GetHeadCount");
    *c = p->headCount;
    return kGood;
}

FAKE_EXPORT int mKRV_GetVersion(int ID, char* v) {
    ENTER("mKRV_GetVersion");
    std::strcpy(v, "1.23");
    return kGood;
}

struct Inquiry {
    uint16_t resolution, colorType, dataType, maxX, maxY;
};

FAKE_EXPORT int mKRV_GetInquiry(int ID, Inquiry* q) {
    ENTER("mKRV_GetInquiry");
    *q = {300, 0, p->dataType, 1832, 2748};
    return kGood;
}

FAKE_EXPORT int mKRV_SetPrinterID(int ID, int newId) {
    ENTER("mKRV_SetPrinterID");
    if (newId < 0 || newId > 7) return kSetParam;
    p->id = newId;
    return kGood;
}

FAKE_EXPORT int KRV_SetSharpness(int ID, int) {
    ENTER("KRV_SetSharpness");
    return kGood;
}

FAKE_EXPORT int KRV_SetPrintMode(int ID, int, int) {
    ENTER("KRV_SetPrintMode");
    return kGood;
}

FAKE_EXPORT int mKRV_StopPrint(int ID) {
    ENTER("mKRV_StopPrint");
    return kGood;
}

FAKE_EXPORT int mKRV_Send_Image_Data_Plus(int ID, int size, const uint8_t* image, HWND hwnd,
                                          UINT msg, HWND hwnd2, UINT msg2) {
    ENTER("mKRV_Send_Image_Data_Plus");
    // A refused send leaves sends and lastImage as they were and posts nothing.
    if (p->sendResult) return p->sendResult;
    ++p->sends;
    p->lastImage.assign(image, image + size);
    if (!p->dropMessages) {
        // The optional second window is told first; the transfer result follows in the other
        // message. A transferResult of 0x8000 gives an lParam of 0x80000000, and the unsigned cast
        // keeps that shift within range.
        if (hwnd2 && msg2) notify(*p, hwnd2, msg2, static_cast<WPARAM>(ID), 0);
        notify(*p, hwnd, msg, static_cast<WPARAM>(ID),
               static_cast<LPARAM>(static_cast<uint32_t>(p->transferResult) << 16));
    }
    return kGood;
}

FAKE_EXPORT int mKRV_Send_Image_Data_And_Print(int ID, int size, const uint8_t* image, HWND hwnd,
                                               UINT msg) {
    ENTER("mKRV_Send_Image_Data_And_Print");
    if (p->sendResult) return p->sendResult;
    ++p->sends;
    p->lastImage.assign(image, image + size);
    if (!p->dropMessages && hwnd)
        notify(*p, hwnd, msg, static_cast<WPARAM>(ID),
               static_cast<LPARAM>(static_cast<uint32_t>(p->transferResult) << 16 | 1));
    return kGood;
}

FAKE_EXPORT int mKRV_Start_Print(int ID, HWND, UINT) {
    ENTER("mKRV_Start_Print");
    startPrint(*p);
    return kGood;
}

// Starts no print: images sent before mKRV_EndMultiPrint come out as one held image and one start.
FAKE_EXPORT int mKRV_StartMultiPrint(int ID) {
    ENTER("mKRV_StartMultiPrint");
    return kGood;
}

FAKE_EXPORT int mKRV_StartMultiPrintNew(int ID, int) {
    ENTER("mKRV_StartMultiPrintNew");
    return kGood;
}

FAKE_EXPORT int mKRV_EndMultiPrint(int ID) {
    ENTER("mKRV_EndMultiPrint");
    startPrint(*p);
    return kGood;
}
