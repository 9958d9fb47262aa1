// A scripted stand-in for Pressgate's entries in Curvewright's test program: printers with an ID,
// a product, media and serial, numbered 0x01000001 ... as Pressgate numbers them; jobs whose
// callbacks a test scripts, with job IDs that restart at 1 on VQP_InitPrintSetting; the 1D table
// calls recorded.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "curvewright/printer.h"
#include "curvewright/test_print.h"

namespace curvewright::test {

// One scripted printer. Its place in FakeApi::printers decides its number, so id is only data that
// Info copies out.
struct FakePrinter {
    int id = 0;
    int productId = 6;
    int mediaType = 2;
    std::string serial = "S0001";
    int paper = 50;
    // Set by Open and cleared by Close, so a second Open, or a Close without an Open, fails.
    bool open = false;
};

// What a job does after VQP_SendImageAndPrint: calls cb as it likes (on its own thread).
using FakeJob = std::function<void(int printerNo, VqpPrintCallback cb, uint16_t jobId)>;

// The record lives on this stack frame, so a callback may use the pointer only until it returns.
// With the defaults it reports 0 of 1 copies and no error.
inline void fakeCallback(VqpPrintCallback cb, int printerNo, uint8_t type, uint16_t jobId,
                         uint16_t printed = 0, uint16_t total = 1, uint32_t error = 0) {
    VqpPrintStatusInfo r{type, 0, jobId, printed, total};
    cb(printerNo, &r, error);
}

// One copy printed well: transfer, image processed, printing, ready (READY carries job ID 0).
inline void printOneCopy(int printerNo, VqpPrintCallback cb, uint16_t jobId) {
    fakeCallback(cb, printerNo, VQP_PRINTERSTATUS_SEND_COMPLETE, jobId, 0, 1);
    fakeCallback(cb, printerNo, VQP_PRINTERSTATUS_IMAGE_READY, jobId, 0, 1);
    fakeCallback(cb, printerNo, VQP_PRINTERSTATUS_PRINTING, jobId, 0, 1);
    fakeCallback(cb, printerNo, VQP_PRINTERSTATUS_PRINTING, jobId, 1, 1);
    fakeCallback(cb, printerNo, VQP_PRINTERSTATUS_READY, 0, 1, 1);
}

struct LutCall {
    bool gamma;
    int r, g, b;
};

// The entries are plain function pointers without a context argument, so the static functions
// reach their state through the one instance from get(). A test sets the scripted fields before a
// run, the entries record what they were asked, and Send plays the job on a thread of its own.
// Those threads have to be joined before the records are read as final.
struct FakeApi {
    std::vector<FakePrinter> printers;
    bool initFails = false;
    // How many Setting calls are refused before one is accepted; 1 gives one "busy" and then a
    // "setting".
    int busyRefusals = 0;
    FakeJob job = printOneCopy;
    // Detail of the latest failure. A later success leaves it as it is.
    uint32_t lastError = 0;
    uint32_t deleteFailure = 0;  // detail of a failing VQP_Delete1dDataFile; 0: it succeeds
    bool exec1dMissing = false;  // VQP_Exec1dConversion finds no file
    // Atomic because a job's thread may poll it while Cancel sets it from another thread.
    std::atomic<bool> canceled{false};

    // Held while calls, sentSizes and lut3d are appended to, because a test may count calls during
    // a run.
    std::mutex lock;
    std::vector<std::string> calls;
    // A 60 x 40 image is stored as 600040; width and height stay separable while the height is
    // below 10000.
    std::vector<int> sentSizes;      // (width, height) of each image handed over, as w * 10000 + h
    std::vector<std::string> lut3d;  // files of VQP_LutConversionForPrinter
    std::vector<LutCall> tables;
    std::vector<std::string> folders;  // of Create1dDataFile
    std::vector<std::string> deletes;
    int exec1d = 0;
    uint16_t nextJob = 1;
    std::vector<std::thread> threads;

    static FakeApi& get() {
        static FakeApi api;
        return api;
    }
    // The instance outlives each test, so everything goes back to its default here. Joining comes
    // first, since a job still running could use the state being cleared.
    void reset() {
        join();
        printers.clear();
        initFails = false;
        busyRefusals = 0;
        job = printOneCopy;
        lastError = 0;
        deleteFailure = 0;
        exec1dMissing = false;
        canceled = false;
        calls.clear();
        sentSizes.clear();
        lut3d.clear();
        tables.clear();
        folders.clear();
        deletes.clear();
        exec1d = 0;
        nextJob = 1;
    }
    // Call it when no further Send can happen, as Send appends to the vector walked here. Joining
    // before clear() matters: destroying a joinable std::thread ends the program.
    void join() {
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
    }
    void note(const std::string& call) {
        std::lock_guard g(lock);
        calls.push_back(call);
    }
    int count(const std::string& call) {
        std::lock_guard g(lock);
        return int(std::count(calls.begin(), calls.end(), call));
    }
    // 0x01000001 gives 0 and 0x01000003 gives 2; smaller numbers turn negative and are rejected by
    // printer().
    static int index(int printerNo) { return printerNo - 0x01000001; }
    FakePrinter* printer(int printerNo) {
        const int i = index(printerNo);
        return i >= 0 && i < int(printers.size()) ? &printers[size_t(i)] : nullptr;
    }
    // Keeps the detail for LastError and hands the code back, so an entry can fail in one return
    // statement.
    VqpReturnCode fail(uint32_t code, uint32_t detail) {
        lastError = detail;
        return code;
    }

    static VqpReturnCode Init() { return get().initFails ? 0x24010100u : VQP_OK; }
    static VqpReturnCode Finish() { return VQP_OK; }
    static VqpReturnCode Enum(int* count, int* numbers) {
        auto& a = get();
        // The count is the array's capacity on entry and the number filled in on return: three
        // printers with room for two give two.
        const int n = std::min<int>(int(a.printers.size()), *count);
        for (int i = 0; i < n; ++i) numbers[i] = 0x01000001 + i;
        *count = n;
        return VQP_OK;
    }
    static VqpReturnCode Open(int n, int) {
        auto& a = get();
        // Noted before the check, so refused attempts are counted too.
        a.note("open");
        FakePrinter* p = a.printer(n);
        if (!p || p->open) return a.fail(0x24010500u, 0x04010203);
        p->open = true;
        return VQP_OK;
    }
    static VqpReturnCode Close(int n) {
        auto& a = get();
        a.note("close");
        FakePrinter* p = a.printer(n);
        if (!p || !p->open) return a.fail(0x24010500u, 0x04010204);
        p->open = false;
        return VQP_OK;
    }
    static VqpReturnCode Info(int n, VqpPrinterInfo* info) {
        auto& a = get();
        FakePrinter* p = a.printer(n);
        if (!p) return a.fail(0x21020500u, 0x04010301);
        // Fields not set below read as zero instead of whatever the caller's memory held.
        std::memset(info, 0, sizeof *info);
        info->printerId = uint16_t(p->id);
        info->productId = uint16_t(p->productId);
        info->mediaType = uint16_t(p->mediaType);
        std::snprintf(info->serialNumber, sizeof info->serialNumber, "%s", p->serial.c_str());
        return VQP_OK;
    }
    static VqpReturnCode Memory(int) {
        get().note("memory");
        return VQP_OK;
    }
    static VqpReturnCode InitSetting(int) {
        auto& a = get();
        a.note("init-setting");
        a.nextJob = 1;
        return VQP_OK;
    }
    static VqpReturnCode Setting(int, int, int, int, int iw, int ih, int, int, short, int, short) {
        auto& a = get();
        if (a.busyRefusals > 0) {
            // Refusals are noted as "busy" and not as "setting", which lets a test tell retries
            // from the accepted call.
            --a.busyRefusals;
            a.note("busy");
            return a.fail(0x21010300u, 0x01010003);
        }
        // Locks directly instead of calling note(), which would lock the same non-recursive mutex
        // again and hang.
        std::lock_guard g(a.lock);
        a.calls.push_back("setting");
        a.sentSizes.push_back(iw * 10000 + ih);
        return VQP_OK;
    }
    static VqpReturnCode Send(int n, HGLOBAL, VqpPrintCallback cb) {
        auto& a = get();
        a.note("send");
        // The ID is taken before the thread starts, so IDs follow the order of sending however the
        // threads are scheduled.
        const uint16_t jobId = a.nextJob++;
        // The thread gets its own copy of the script. Whatever the script captured by reference
        // must still live until join().
        FakeJob job = a.job;
        a.threads.emplace_back([job, n, cb, jobId] { job(n, cb, jobId); });
        return VQP_OK;
    }
    static VqpReturnCode Paper(int n, int* remain) {
        FakePrinter* p = get().printer(n);
        *remain = p ? p->paper : -1;
        return VQP_OK;
    }
    static VqpDetailCode LastError(int) { return get().lastError; }
    // Only raises the flag. The job's script has to send the cancel callbacks itself.
    static VqpReturnCode Cancel(int) {
        auto& a = get();
        a.note("cancel");
        a.canceled = true;
        return VQP_OK;
    }
    static VqpReturnCode Lut(HGLOBAL, char* file) {
        auto& a = get();
        std::lock_guard g(a.lock);
        a.lut3d.push_back(file);
        return VQP_OK;
    }
    static VqpReturnCode Exec1d(int, HGLOBAL) {
        auto& a = get();
        // Counted before the missing-file check, so failed attempts show up as well.
        ++a.exec1d;
        if (a.exec1dMissing) return a.fail(0x24012100u, 0x04010152);
        return VQP_OK;
    }
    static VqpReturnCode Linear(unsigned char*, int r, int g, int b) {
        get().tables.push_back({false, r, g, b});
        return VQP_OK;
    }
    static VqpReturnCode Gamma(unsigned char*, int r, int g, int b) {
        get().tables.push_back({true, r, g, b});
        return VQP_OK;
    }
    static VqpReturnCode Create(int, unsigned char*, char* folder) {
        get().folders.push_back(folder);
        // The folder was recorded above without the name; the caller's buffer needs room for four
        // more characters and the terminator.
        std::strcat(folder, "file");  // Pressgate appends the name in place
        return VQP_OK;
    }
    static VqpReturnCode Delete(int, char* folder) {
        auto& a = get();
        a.deletes.push_back(folder);
        if (a.deleteFailure) return a.fail(0x24012100u, a.deleteFailure);
        return VQP_OK;
    }

    static pressgatebind::PressgateEntries entries() {
        pressgatebind::PressgateEntries e;
        // Only a non-null marker; there is no module behind it to call into or unload.
        e.module = reinterpret_cast<void*>(1);
        e.VQP_Init = Init;
        e.VQP_Finish = Finish;
        e.VQP_EnumPrinter = Enum;
        e.VQP_OpenPrinter = Open;
        e.VQP_ClosePrinter = Close;
        e.VQP_GetPrinterInfo = Info;
        e.VQP_InitPrintSetting = InitSetting;
        e.VQP_SendPrintSetting = Setting;
        e.VQP_InitPrinterMemory = Memory;
        e.VQP_SendImageAndPrint = Send;
        e.VQP_GetPaperRemain = Paper;
        e.VQP_GetLastError = LastError;
        e.VQP_CancelPrint = Cancel;
        e.VQP_LutConversionForPrinter = Lut;
        e.VQP_Exec1dConversion = Exec1d;
        e.VQP_Make1dDataLinear = Linear;
        e.VQP_Make1dDataGammaCurve = Gamma;
        e.VQP_Create1dDataFile = Create;
        e.VQP_Delete1dDataFile = Delete;
        return e;
    }
};

}  // namespace curvewright::test
