// A scripted stand-in for Pressgate's entries in the test program: printers with an ID, a
// product, media and serial, numbered 0x01000001 ... as Pressgate numbers them, and jobs whose
// callbacks a test scripts.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qel/clock/clock.h"
#include "servicekit/pressgate_entries.h"
#include "servicekit/test_print.h"
#include "servicekit_fixture.h"

namespace servicekit::test {

// Emulates the printer control API in memory, so the tool's real dialog and print code can run
// without a library or a device. The entries are static functions that reach the one shared
// FakeApi object, where a test scripts printers, refusals and the job, and later reads what was
// seen. Send starts the job on a thread of its own, and that thread reports progress through the
// callback; Close joins these threads before it returns. A test fills in the printers before it
// opens the dialog and the script before it prints, and FakeApiTest empties everything around each
// test.
struct FakePrinter {
    int id = 0;
    int productId = 6;
    int mediaType = 2;
    std::string serial = "S0001";
    std::string errorText = "";
    uint32_t detailStatus = 0;
    bool open = false;
};

// What a job does after VQP_SendImageAndPrint: calls cb(printerNo, record, error) as it likes.
using FakeJob = std::function<void(int printerNo, VqpPrintCallback cb, HGLOBAL image)>;

// The record lives on this function's stack, so the pointer the callback gets is good only during
// the call. The error travels beside the record as an argument of its own, and 0 stands for no
// error.
inline void callback(VqpPrintCallback cb, int printerNo, uint8_t type, uint16_t printed = 0,
                     uint16_t total = 1, uint32_t error = 0, uint16_t jobId = 1) {
    VqpPrintStatusInfo r{type, 0, jobId, printed, total};
    cb(printerNo, &r, error);
}

// The steps of one copy printed well: transfer, image processed, printing, ready.
inline void printOneCopy(int printerNo, VqpPrintCallback cb, HGLOBAL) {
    callback(cb, printerNo, VQP_PRINTERSTATUS_SEND_COMPLETE);
    callback(cb, printerNo, VQP_PRINTERSTATUS_IMAGE_READY);
    callback(cb, printerNo, VQP_PRINTERSTATUS_PRINTING, 0, 1);
    callback(cb, printerNo, VQP_PRINTERSTATUS_PRINTING, 1, 1);
    callback(cb, printerNo, VQP_PRINTERSTATUS_READY, 1, 1);
}

struct SentSetting {
    int copies, paperW, paperH, imageW, imageH, offX, offY;
};

struct FakeApi {
    std::vector<FakePrinter> printers;
    bool initFails = false;
    bool enumFails = false;
    bool openFails = false;
    // Counted down with each refusal. A negative value is never counted down, so -1 refuses for
    // good.
    int busyRefusals = 0;           // settings refused as busy printing before one is taken
    bool printingAfterBusy = true;  // a printing callback frees the printer after a refusal
    FakeJob job = printOneCopy;
    uint32_t lastError = 0;
    // Indexed like printers. It has eight places and fail() writes by printer index, so a test has
    // to stay within eight printers.
    std::vector<uint32_t> printerLastError = std::vector<uint32_t>(8, 0);

    // Seen.
    std::vector<SentSetting> settings;
    std::vector<std::string> lutFiles;
    std::vector<int> sentImageSizes;  // bytes of each image handed over
    std::vector<uint8_t> firstImage;  // the first image's block as handed over
    std::atomic<int> cancels{0};
    int closes = 0;
    // Holds only open, close, setting and send, in the order they came; a refused setting is
    // listed too. The other entries leave no trace here, so tests can compare exact sequences.
    std::vector<std::string> calls;
    std::vector<std::thread> threads;

    static FakeApi& get() {
        static FakeApi api;
        return api;
    }
    void reset() {
        // Joined first, because running job threads may still use the state cleared below and
        // objects of the test that scripted them.
        join();
        printers.clear();
        initFails = enumFails = openFails = false;
        busyRefusals = 0;
        printingAfterBusy = true;
        job = printOneCopy;
        lastError = 0;
        printerLastError.assign(8, 0);
        settings.clear();
        lutFiles.clear();
        sentImageSizes.clear();
        firstImage.clear();
        cancels = 0;
        closes = 0;
        calls.clear();
    }
    void join() {
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
    }
    // Turns a printer number into a place in printers: 0x01000001 gives 0, 0x01000002 gives 1. The
    // number 0 gives a negative index, which printer() answers with null.
    static int index(int printerNo) { return printerNo - 0x01000001; }
    FakePrinter* printer(int printerNo) {
        const int i = index(printerNo);
        return i >= 0 && i < int(printers.size()) ? &printers[size_t(i)] : nullptr;
    }
    // Stores the detail for LastError and hands back the return code, so an entry can fail in one
    // statement. The detail also goes to the printer's own slot if the number is known; with 0, as
    // Enum passes it, only the general one changes.
    VqpReturnCode fail(int printerNo, uint32_t code, uint32_t detail) {
        lastError = detail;
        if (printer(printerNo)) printerLastError[size_t(index(printerNo))] = detail;
        return code;
    }

    static VqpReturnCode Init() { return get().initFails ? 0x24010100u : VQP_OK; }
    static VqpReturnCode Finish() { return VQP_OK; }
    static VqpReturnCode Enum(int* count, int* numbers) {
        auto& a = get();
        if (a.enumFails) return a.fail(0, 0x24010100u, 0x04010001);
        // On entry *count is the room in numbers, on return it is how many were filled in. With no
        // printers the call succeeds with 0.
        const int n = std::min<int>(int(a.printers.size()), *count);
        for (int i = 0; i < n; ++i) numbers[i] = 0x01000001 + i;
        *count = n;
        return VQP_OK;
    }
    static VqpReturnCode Open(int n, int) {
        auto& a = get();
        a.calls.push_back("open");
        FakePrinter* p = a.printer(n);
        if (!p) return a.fail(n, 0x21020500u, 0x04010301);
        // A second Open without a Close between fails just as a scripted failure does, so a
        // printer left open shows up at the next print.
        if (a.openFails || p->open) return a.fail(n, 0x24010500u, 0x04010203);
        p->open = true;
        return VQP_OK;
    }
    static VqpReturnCode Close(int n) {
        auto& a = get();
        a.calls.push_back("close");
        ++a.closes;
        // Waits for the job threads before the printer is marked closed, so no callback of theirs
        // arrives after Close has returned. For that reason a job must not call Close from its own
        // thread.
        a.join();
        FakePrinter* p = a.printer(n);
        if (!p || !p->open) return a.fail(n, 0x24010500u, 0x04010204);
        p->open = false;
        return VQP_OK;
    }
    static VqpReturnCode Info(int n, VqpPrinterInfo* info) {
        auto& a = get();
        FakePrinter* p = a.printer(n);
        if (!p) return a.fail(n, 0x21020500u, 0x04010301);
        std::memset(info, 0, sizeof *info);
        info->printerId = uint16_t(p->id);
        info->productId = uint16_t(p->productId);
        info->mediaType = uint16_t(p->mediaType);
        std::snprintf(info->serialNumber, sizeof info->serialNumber, "%s", p->serial.c_str());
        return VQP_OK;
    }
    static VqpReturnCode Ok(int) { return VQP_OK; }
    // Takes or refuses the setting. Only an accepted one goes into settings, so that list's size
    // tells how many got through, while calls counts every attempt.
    static VqpReturnCode Setting(int n, int copies, int pw, int ph, int iw, int ih, int ox, int oy,
                                 short, int, short) {
        auto& a = get();
        a.calls.push_back("setting");
        if (a.busyRefusals != 0) {
            if (a.busyRefusals > 0) --a.busyRefusals;
            const VqpReturnCode code = a.fail(n, 0x21010300u, 0x01010003);
            if (a.printingAfterBusy) {
                // Another job's sheet comes out a little later and frees the printer.
                a.threads.emplace_back([n] {
                    Sleep(2000);
                    callback(TestPrintCallback, n, VQP_PRINTERSTATUS_PRINTING, 1, 2, 0, 7);
                });
            }
            return code;
        }
        a.settings.push_back({copies, pw, ph, iw, ih, ox, oy});
        return VQP_OK;
    }
    // Returns at once while the job runs on its thread, so the first callback may come before the
    // tool has seen the return value.
    static VqpReturnCode Send(int n, HGLOBAL image, VqpPrintCallback cb) {
        auto& a = get();
        a.calls.push_back("send");
        a.sentImageSizes.push_back(int(GlobalSize(image)));
        // The bytes are copied while the handle is still valid, since the tool frees the image
        // later and the tests compare it after the print.
        if (a.firstImage.empty()) {
            const auto* bytes = static_cast<const uint8_t*>(GlobalLock(image));
            a.firstImage.assign(bytes, bytes + GlobalSize(image));
            GlobalUnlock(image);
        }
        // The thread gets its own copy of the job, so a later change to the script does not touch
        // a job under way.
        FakeJob job = a.job;
        a.threads.emplace_back([job, n, cb, image] { job(n, cb, image); });
        return VQP_OK;
    }
    static VqpReturnCode Printed(int, uint32_t* count) {
        *count = 1234;
        return VQP_OK;
    }
    static VqpReturnCode Version(int, char* buffer) {
        // Three texts in fixed fields of 64 bytes, at 0, 64 and 128; the caller's buffer must hold
        // all 192.
        std::memset(buffer, 0, 192);
        std::strcpy(buffer, "FW 1.02");
        std::strcpy(buffer + 64, "MAIN 2.00");
        std::strcpy(buffer + 128, "SUB 0.9");
        return VQP_OK;
    }
    // Number 0 asks for the last failure of any call, a printer's number for its own. An unknown
    // number gets the same detail that Open records for one.
    static VqpDetailCode LastError(int n) {
        auto& a = get();
        if (n == 0) return a.lastError;
        return a.printer(n) ? a.printerLastError[size_t(index(n))] : 0x04010301;
    }
    static VqpReturnCode Cancel(int) {
        ++get().cancels;
        return VQP_OK;
    }
    // Notes the table's name and leaves the image as it is, which lets a test compare the sent
    // image with one that was never converted.
    static VqpReturnCode Lut(HGLOBAL, char* file) {
        get().lutFiles.push_back(file);
        return VQP_OK;
    }
    static VqpReturnCode SetUsb(int n, int id) {
        FakePrinter* p = get().printer(n);
        if (!p) return 0x21020500u;
        // Kept in the printer, so the next Info reports the new number.
        p->id = id;
        return VQP_OK;
    }
    static VqpReturnCode PrinterError(int n, char* text, uint32_t* status) {
        FakePrinter* p = get().printer(n);
        if (!p) return 0x21020500u;
        // At most three characters and the terminator are written, whatever the length of
        // errorText.
        std::snprintf(text, 4, "%s", p->errorText.c_str());
        *status = p->detailStatus;
        return VQP_OK;
    }

    static PressgateEntries entries() {
        PressgateEntries e;
        // Merely a value that is not null; no library stands behind it.
        e.module = reinterpret_cast<void*>(1);
        e.VQP_Init = Init;
        e.VQP_Finish = Finish;
        e.VQP_EnumPrinter = Enum;
        e.VQP_OpenPrinter = Open;
        e.VQP_ClosePrinter = Close;
        e.VQP_GetPrinterInfo = Info;
        e.VQP_InitPrintSetting = Ok;
        e.VQP_SendPrintSetting = Setting;
        e.VQP_InitPrinterMemory = Ok;
        e.VQP_SendImageAndPrint = Send;
        e.VQP_ReceivePrintedInfo = Printed;
        e.VQP_ReceiveVerInfo = Version;
        e.VQP_GetLastError = LastError;
        e.VQP_CancelPrint = Cancel;
        e.VQP_LutConversionForPrinter = Lut;
        e.VQP_SetUsbNo = SetUsb;
        e.VQP_GetPrinterError = PrinterError;
        return e;
    }
};

// The tool over the stand-in API, fresh for every test.
class FakeApiTest : public ServicekitTest {
  protected:
    void SetUp() override {
        ServicekitTest::SetUp();
        FakeApi::get().reset();
        InstallPressgateEntries(FakeApi::entries());
    }
    void TearDown() override {
        // The base closes the dialog first, while the entries are still installed and the state is
        // intact. Only then are the threads joined and the entries removed.
        ServicekitTest::TearDown();
        FakeApi::get().reset();
        FreePressgateEntries();
    }
    FakeApi& api() { return FakeApi::get(); }
};

}  // namespace servicekit::test
