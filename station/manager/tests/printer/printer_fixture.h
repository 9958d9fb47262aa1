// The printer side's test fixture: a station root, the print manager's settings with one
// printer model, the scriptable Pressgate stand-in, a stand-in print core, a listener that
// records the print manager's broadcasts, and small pictures for the spool area.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../test_registry.h"
#include "pressdeck/pressgate_binding.h"
#include "pressdeck/printer/print_core_services.h"
#include "pressdeck/printer/wv52_manager.h"
#include "pressdeck/settings.h"
#include "qel/base/module.h"
#include "qel/clock/clock.h"
#include "qel/messages/messages.h"
#include "script_pressgate.h"

namespace pressdeck::test {

inline constexpr const char* kModel = "QEL-Ebro";
inline constexpr const char* kPaper = "4x6";
// A wait for something that must come: long in station time (registry writes and image copies
// take real time, which the fast clock multiplies), so that only a fault reaches its end.
inline constexpr DWORD kLongWait = 3600000;

// A picture of the spool area: a reference-counted object holding a packed 24-bit bitmap.
class FakeImage final : public IUnknown {
  public:
    FakeImage(int w, int h) {
        header.biWidth = w;
        header.biHeight = h;
        header.biSizeImage = uint32_t(DibStride(w) * h);
        bits.resize(size_t(DibStride(w)) * size_t(h));
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i * 7 + 3);
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        const int n = --m_refs;
        if (n == 0) delete this;
        return ULONG(n);
    }
    static bool Read(IUnknown* image, PrintImage* out) {
        auto* f = static_cast<FakeImage*>(image);
        if (!f) return false;
        out->header = f->header;
        out->bits = f->bits.data();
        out->width = f->header.biWidth;
        out->height = f->header.biHeight;
        return true;
    }
    virtual ~FakeImage() = default;
    DibHeader header;
    std::vector<uint8_t> bits;

  private:
    std::atomic<int> m_refs{1};
};

// The print core as the printer side sees it.
class TestServices : public CPrintCoreServices {
  public:
    void BeginDispatchTurn() override { ++turns; }
    void EndDispatchTurn() override {}
    int OnJobStsChange(uint16_t jobId, int) override {
        stsJobs.push_back(jobId);
        return stsResult;
    }
    // As the core does: a thread timer of the calling thread that asks the manager once a second.
    void RestartPrinterCancelTimer() override {
        ++timerRestarts;
        s_current = this;
        if (timerId) KillTimer(nullptr, timerId);
        timerId = SetTimer(nullptr, 1000, 1000, &TestServices::Tick);
    }
    DWORD HwCheckFlag() const override { return hwCheck; }
    CRITICAL_SECTION* PrintingLock() override { return printing.get(); }

    static void Tick(HWND, UINT, UINT_PTR, DWORD) {
        TestServices* self = s_current;
        if (!self || !self->timerId) return;
        KillTimer(nullptr, self->timerId);
        self->timerId = 0;
        const int r = self->manager->CheckPrinterCancel();
        if (r == 2 || r == 3) {
            self->timerId = SetTimer(nullptr, 1000, 1000, &TestServices::Tick);
        } else if (r == 1) {
            self->manager->SetStopAllDone();
            ++self->timeoutStops;
            PostMessage(HWND_BROADCAST, RegisterWindowMessage("WM_PRESSDECK_STOPALL_COMPLETE"), 0,
                        0);
        }
    }

    CWV52Manager* manager = nullptr;
    qel::CriticalSection printing;
    std::atomic<int> turns{0};
    int timerRestarts = 0;
    int timeoutStops = 0;
    UINT_PTR timerId = 0;
    std::vector<uint16_t> stsJobs;
    int stsResult = 0;
    DWORD hwCheck = 0;
    static inline TestServices* s_current = nullptr;
};

struct Heard {
    std::string name;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Heard& o) const {
        return name == o.name && wParam == o.wParam && lParam == o.lParam;
    }
};
inline std::ostream& operator<<(std::ostream& os, const Heard& h) {
    return os << h.name << "(" << h.wParam << "," << h.lParam << ")";
}

// A top-level window on the test's thread that records the print manager's broadcasts.
class Listener {
  public:
    Listener() {
        for (const char* n : kNames) m_ids.push_back(RegisterWindowMessage(n));
        WNDCLASS wc{};
        wc.lpfnWndProc = &Listener::Proc;
        wc.lpszClassName = "PressdeckTestListener";
        RegisterClass(&wc);
        m_hwnd = CreateWindowEx(0, "PressdeckTestListener", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
        SetWindowLongPtr(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Listener() { DestroyWindow(m_hwnd); }

    // Every broadcast heard, the status refreshes left out unless asked for.
    std::vector<Heard> heard(bool withRefresh = false) const {
        std::vector<Heard> out;
        for (const Heard& h : m_heard)
            if (withRefresh || h.name != "PRESSDECK_PRINTERSTATUS_REFRESH") out.push_back(h);
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const Heard& h : m_heard) n += h.name == name;
        return n;
    }
    void clear() { m_heard.clear(); }

  private:
    static constexpr const char* kNames[] = {
        "WM_PRESSDECK_PRINT_START",        "WM_PRESSDECK_PRINT_COMPLETE",
        "WM_PRESSDECK_PRINT_COMPLETE_ONE", "WM_PRESSDECK_PRINT_ERROR",
        "WM_PRESSDECK_PRINT_JOB_ERR",      "WM_PRESSDECK_PRINT_JOB_CANCEL",
        "WM_PRESSDECK_STOP_COMPLETE",      "WM_PRESSDECK_STOPALL_COMPLETE",
        "WM_PRESSDECK_OVERHEAT_CANCEL",    "WM_PRESSDECK_PAUSE_START",
        "PRESSDECK_PRINTERSTATUS_REFRESH"};
    static LRESULT Proc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<Listener*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        if (self)
            for (size_t i = 0; i < self->m_ids.size(); ++i)
                if (self->m_ids[i] == m) self->m_heard.push_back({kNames[i], w, l});
        return DefWindowProc(hwnd, m, w, l);
    }
    HWND m_hwnd = nullptr;
    std::vector<UINT> m_ids;
    std::vector<Heard> m_heard;
};

inline std::string FolderKey(int n) {
    return "SpoolInfo\\SpoolInfo" + std::to_string(n);
}
inline std::string StatusKey(int slot) {
    return "Printer\\Status\\Printer" + std::to_string(slot);
}
inline void WriteModel(const std::string& model, DWORD product, const std::string& autoSize = "-",
                       DWORD paperW = 1844, DWORD paperH = 1240) {
    const std::string key = "Printer\\" + model;
    setNumber(key, "ProductID", product);
    setNumber(key, "PaperNum", 2);
    setText(key, "PaperSize1", kPaper);
    setNumber(key, kPaper + std::string("_Width"), paperW);
    setNumber(key, kPaper + std::string("_Height"), paperH);
    setText(key, "PaperSize2", "5x7");
    setNumber(key, "5x7_Width", 1548);
    setNumber(key, "5x7_Height", 2140);
    setNumber(key, "PaperSizeMin", paperH);
    setText(key, "LutName", "VX3D_A.DAT");
    setText(key, "AutoSize", autoSize);
}
// One model, print folder 1 enabled on it with every printer ID, six enabled slots.
inline void ConfigurePrinterSide(const std::filesystem::path& root, DWORD paperW = 1844,
                                 DWORD paperH = 1240) {
    setNumber("Printer", "PrinterNum", 1);
    setText("Printer", "PrinterName1", kModel);
    WriteModel(kModel, 6, "-", paperW, paperH);
    for (int n = 1; n <= kFolderCount; ++n) setNumber(FolderKey(n), "CheckEnable", n == 1);
    setText(FolderKey(1), "Folder", (root / "in").string());
    setText(FolderKey(1), "CurrentPrinter", kModel);
    setText(FolderKey(1), "CurrentPaperSize", kPaper);
    for (int id = 0; id < kPrinterIdCount; ++id)
        setNumber(FolderKey(1), "UsePrinterID" + std::to_string(id), 1);
    for (int slot = 1; slot <= kMaxPrinters; ++slot) setNumber(StatusKey(slot), "EnablePrinter", 1);
}

// A value of a slot's status key.
inline DWORD SlotValue(int slot, const char* name) {
    return ReadRegNumberAt(HKEY_LOCAL_MACHINE, PmKey(StatusKey(slot)), name);
}

// A print order of the model's paper.
inline PrintInfo PrintOf(uint16_t job, int sheets, int w = 1200, int h = 1800,
                         const std::string& paper = kPaper) {
    PrintInfo info;
    info.sheets = sheets;
    info.imageWidth = w;
    info.imageHeight = h;
    info.jobId = job;
    info.printerName = kModel;
    info.paperName = paper;
    return info;
}

// Hands a landscape picture of `sheets` copies to the controller; its result.
inline uint32_t HandOver(CWV52Ctrl* c, uint16_t job, int sheets = 1) {
    FakeImage image(1800, 1200);
    return c->SendImageAndStartPrint(PrintOf(job, sheets, 1800, 1200), &image.header,
                                     image.bits.data());
}

// Slot printers: (number, printer ID).
struct SlotPrinter {
    int number;
    uint16_t id;
};

#ifdef SCRIPT_PRESSGATE_FILE
class PrinterSideTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        qel::Clock::setSpeed(200);
        if (getenv("PRINTER_TEST_ECHO")) SetLogEcho(true);
        static HMODULE keep = LoadLibraryA(SCRIPT_PRESSGATE_FILE);  // the state outlives reloads
        script = qel::getProc<ScriptPressgate* (*)()>(keep, "ScriptPressgate_Control")();
        script->reset();
        CWV52Ctrl::SetPressgateLibraryFile(SCRIPT_PRESSGATE_FILE);
        CWV52Manager::SetPrintImageReader(&FakeImage::Read);
        configure();
        CreateSetting();
        LoadSetting();
    }
    void TearDown() override {
        manager.reset();
        CWV52Ctrl::FinishPrinterApi();
        DeleteSetting();
        qel::Clock::reset();
    }

    virtual void configure() { ConfigurePrinterSide(root()); }
    static std::string folderKey(int n) { return FolderKey(n); }
    static std::string statusKey(int slot) { return StatusKey(slot); }
    DWORD status(int slot, const char* name) const {
        return ReadRegNumberAt(HKEY_LOCAL_MACHINE, PmKey(statusKey(slot)), name);
    }

    // The printers the stand-in lists, then a started manager with their controllers.
    void startManager(const std::vector<SlotPrinter>& printers) {
        for (const SlotPrinter& p : printers)
            script->printers.push_back({p.number, p.id, 6, "S" + std::to_string(p.id), 100, false});
        manager = std::make_unique<CWV52Manager>();
        services.manager = manager.get();
        ASSERT_TRUE(manager->Initialize());
        manager->SetCoreServices(&services);
        ASSERT_EQ(manager->WV52CtrlInit(), 1);
        spool.InitSlots(12);
        manager->m_pSpoolArea = &spool;
    }

    // A job in spool slot index: copies of the picture for folder 1.
    void addJob(uint16_t index, int copies, uint16_t printerId = kNoPrinterId, int w = 400,
                int h = 600) {
        PMOrderRecord job;
        InitOrderRecord(&job);
        job.Fname = "job" + std::to_string(index) + ".jpg";
        job.FolderNo = 1;
        job.OrderCount = copies;
        job.PrintSize = kPaper;
        job.PrinterNo = printerId;
        job.mspool = GetSetting()->folders[0];
        EnterCriticalSection(SpoolAreaLock());
        spool.SetSlotJob(new FakeImage(w, h), job, index);
        LeaveCriticalSection(SpoolAreaLock());
    }

    void pump() { qel::pumpMessagesFor(50); }

    ScriptPressgate* script = nullptr;
    TestServices services;
    SpoolArea spool;
    std::unique_ptr<CWV52Manager> manager;
};
#endif

}  // namespace pressdeck::test
