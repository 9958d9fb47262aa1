// The print road end to end: the print core with the kit's real components, the printer side,
// the real Pressgate and link library and two emulated kind-6 printers. A JPEG dropped into a
// print folder is printed as the print image the same components make of it, enters the receive
// history and leaves the folder; a burst of pictures is printed once each, over both printers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "../order_lists.h"
#include "../test_registry.h"
#include "../transient_fault.h"
#include "prep/krv_prep.h"
#include "prep/krv_prep_plain.h"
#include "pressdeck/app.h"
#include "pressdeck/control/control.h"
#include "pressdeck/control/core_control.h"
#include "pressdeck/core/main_core.h"
#include "pressdeck/order_list.h"
#include "pressdeck/pressgate_binding.h"
#include "pressdeck/settings.h"
#include "pressdeck/status_file.h"
#include "qel/base/global_memory.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/testsupport.h"
#include "qel/emulator/png.h"
#include "qel/messages/messages.h"
#include "qel/printertest/emulated_printers.h"
#include "qel/printertest/print_support.h"
#include "qelkit/neutral_tables.h"
#include "zop/ZOPImage.h"

namespace pressdeck::test {
namespace {

// A photo-like picture as a JPEG with an Exif block (made by cjpeg, the Exif segment put in
// after the start of image).
void writeJpeg(const std::filesystem::path& file, int w, int h, int seed) {
    const auto ppm = file.string() + ".ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        std::vector<char> row(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                row[size_t(3 * x)] = char((x * 255 / w + seed * 37) & 0xFF);
                row[size_t(3 * x + 1)] = char((y * 255 / h + ((x ^ y) & 15)) & 0xFF);
                row[size_t(3 * x + 2)] = char(((x + y) / 8 + seed * 11) & 0xFF);
            }
            out.write(row.data(), std::streamsize(row.size()));
        }
    }
    const auto plain = file.string() + ".plain";
    const std::string command = "cjpeg -quality 90 -outfile '" + plain + "' '" + ppm + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(ppm);
    std::string jpeg = readFile(plain);
    std::filesystem::remove(plain);
    // APP1 "Exif": a little-endian TIFF block whose IFD0 holds Orientation 1.
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                  0,   1,   0,  0, 0, 1, 0, 0, 0, 0, 0,    0,    0};
    std::string app1 = "Exif";
    app1 += std::string(2, '\0');
    app1.append(reinterpret_cast<const char*>(tiff), sizeof tiff);
    const size_t length = app1.size() + 2;
    std::string segment = "\xFF\xE1";
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += app1;
    jpeg.insert(2, segment);
    writeFile(file, jpeg);
}

class CoreEndToEnd : public qel::linkwarden::test::EmulatedPrinters {
  protected:
    CoreEndToEnd() : EmulatedPrinters(10.0) {}

    void SetUp() override {
        EmulatedPrinters::SetUp();
        static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << dlerror();
        addPrinters();
        inbox = root() / "in";
        staging = root() / "staging";
        std::filesystem::create_directories(inbox);
        std::filesystem::create_directories(staging);
        setNumber("Printer", "PrinterNum", 1);
        setText("Printer", "PrinterName1", "QEL-Corvo");
        const std::string model = "Printer\\QEL-Corvo";
        setNumber(model, "ProductID", 6);
        setNumber(model, "Sharpness", 0);
        setNumber(model, "PaperNum", 1);
        setText(model, "PaperSize1", "4x6");
        setNumber(model, "4x6_Width", 1800);
        setNumber(model, "4x6_Height", 1200);
        setNumber(model + "\\OverLap", "4x6_OverLapMain", 16);
        setNumber(model + "\\OverLap", "4x6_OverLapSub", 14);
        setText(model, "AutoSize", "AUTO");
        setNumber(model, "PaperSizeMin", 1200);
        setText(model, "LutName", "KR3DCorvo.dat");
        setText("SpoolInfo", "FileExtension", "jpg");
        setNumber("SpoolInfo", "FolderCheckTime", 1000);
        setNumber("SpoolInfo", "SpoolCheckTime", 500);
        folderSettings(1, inbox, 1);
        folderSettings(2, staging, 0);  // the test's own folder for the expected print image
        CreateSetting()->LoadSetting();
        EnsurePrinterStatusKeys();
        for (int n = 1; n <= 2; ++n)
            setNumber("Printer\\Status\\Printer" + std::to_string(n), "EnablePrinter", 1);
        std::filesystem::create_directories(GetSetting()->infoFolder);
        std::filesystem::create_directories(GetSetting()->programFolder + "Log");
        // Neutral colour tables where the print manager checks them and where the printer
        // control API reads them (the folder named like the running program).
        const std::string neutral = qelkit::Neutral3dTableText();
        writeFile(GetSetting()->programFolder + "KR3DCorvo.dat", neutral);
        writeFile(qel::programDir(qel::programFile().filename().string()) / "KR3DCorvo.dat",
                  neutral);
        ASSERT_TRUE(qel::test::registerComponents(
            {"Faultdesk", "Kitroster", "Canvasleaf", "Warpgrid", "Davivarizer", "Tagleaf",
             "Jpegleaf", "Lumaleaf", "Chromaleaf", "Bitleaf", "Cardbay"}));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        if (std::getenv("PRESSDECK_E2E_ECHO")) SetLogEcho(true);
        SetPrintManagerFactory(&CreateWV52ManagerPort);
        station = std::make_unique<CPMCoreControl>();
        core = &station->core();
        core->setPresettaLibrary(FAKE_PRESETTA_FILE);
        if (initializeCore) {
            ASSERT_EQ(core->Initialize(&log), 0);
        }
    }
    virtual void addPrinters() {
        add(6);
        add(6);
    }
    void folderSettings(int n, const std::filesystem::path& path, int enabled) {
        const std::string key = "SpoolInfo\\SpoolInfo" + std::to_string(n);
        setNumber(key, "CheckEnable", DWORD(enabled));
        setText(key, "Folder", path.string());
        setNumber(key, "ColorType", 0);
        // Pictures larger than the paper print centred, without scaling.
        setNumber(key, "EnableResize", 1);
        setText(key, "CurrentPrinter", "QEL-Corvo");
        setText(key, "CurrentPaperSize", "4x6");
        setNumber(key, "UsePrinterID0", 1);
        setNumber(key, "UsePrinterID1", 1);
    }
    void closeLibrary() override {
        if (core) {
            if (core->spoolWatchRunning() || core->jobMngRunning()) {
                core->End();
                qel::pumpUntil([this] { return !core->ending(); }, 120000, 50);
            }
        }
        core = nullptr;
        station.reset();
        SetPrintManagerFactory(nullptr);
        FreePressgate();
        CoUninitialize();
        DeleteSetting();
    }

    // The print image the core makes of a picture, as the printer must print it: packed R, G, B
    // after the kind's tone table and smear compensation.
    std::vector<uint8_t> expectedPrint(const std::filesystem::path& picture, int* w, int* h) {
        const auto copy = staging / ("expected-" + picture.filename().string());
        std::filesystem::copy_file(picture, copy);
        PMOrderRecord r;
        InitOrderRecord(&r);
        r.Fname = copy.filename().string();
        r.FolderNo = 2;
        r.PrinterName = "QEL-Corvo";
        r.PrintSize = "4x6";
        EXPECT_EQ(core->MakePrintImage1(r, false), 0);
        IZOPImage* canvas = core->canvas();
        LONG cw = 0, ch = 0;
        canvas->get_ImageWidth(&cw);
        canvas->get_ImageHeight(&ch);
        *w = cw;
        *h = ch;
        // The printer side runs the model's 3D table over the picture through the printer
        // control API before it hands it over: the same call on the same bitmap here.
        BITMAPINFOHEADER* header = nullptr;
        BYTE* bits = nullptr;
        canvas->GetBitmapInfo(&header);
        canvas->GetImageBits(&bits);
        const size_t stride = size_t(ZOPStride(cw, 24));
        HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + stride * size_t(ch));
        auto* block = static_cast<uint8_t*>(GlobalLock(dib));
        std::memcpy(block, header, 40);
        std::memcpy(block + 40, bits, stride * size_t(ch));
        EXPECT_EQ(LoadPressgate(), 1) << PressgateLoadError();
        char lut[] = "KR3DCorvo.dat";
        EXPECT_EQ(Pressgate().VQP_LutConversionForPrinter(dib, lut), VQP_OK);
        std::vector<uint8_t> rgb(size_t(cw) * size_t(ch) * 3);
        for (LONG y = 0; y < ch; ++y)
            for (LONG x = 0; x < cw; ++x) {
                const uint8_t* p = block + 40 + size_t(ch - 1 - y) * stride + size_t(x) * 3;
                uint8_t* o = &rgb[(size_t(y) * size_t(cw) + size_t(x)) * 3];
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            }
        GlobalUnlock(dib);
        GlobalFree(dib);
        namespace prep = qel::krv::prep;
        uint8_t tone[prep::kToneTableSize];
        prep::LoadToneTable(0, 6, tone, 0);
        const size_t pixels = size_t(cw) * size_t(ch);
        std::vector<uint8_t> planes(pixels * 3);
        prep::plain::SmearControlNew(rgb.data(), cw, ch, 0, 6, tone, planes.data(),
                                     int(planes.size()));
        return qel::krv::test::rgbOfPlanes(planes.data(), pixels);
    }

    std::vector<PMOrderRecord> history() { return readHistory(); }
    // Pumps the core's window (this thread) until the history holds n records.
    bool waitForHistory(size_t n) {
        return qel::pumpUntil([&] { return history().size() >= n; }, 6000000, 50);
    }

    std::filesystem::path inbox, staging;
    DailyLogFile log;
    // The print core as the program runs it; a fixture that runs the control leaves its start
    // to the control.
    std::unique_ptr<CPMCoreControl> station;
    CPMMainCore* core = nullptr;
    bool initializeCore = true;
};

TEST_F(CoreEndToEnd, ADroppedPhotoIsPrintedAsItsPrintImage) {
    const auto source = staging / "photo.jpg";
    writeJpeg(source, 4000, 3000, 1);
    int w = 0, h = 0;
    const std::vector<uint8_t> expected = expectedPrint(source, &w, &h);
    ASSERT_EQ(w, 1832);
    ASSERT_EQ(h, 1228);
    ASSERT_EQ(core->Start(), 0);
    std::filesystem::rename(source, inbox / "photo.jpg");
    ASSERT_TRUE(waitForHistory(1));
    const auto records = history();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Fname, "photo.jpg");
    EXPECT_EQ(records[0].Status, "Print completion");
    EXPECT_EQ(records[0].PrintedCount, 1);
    EXPECT_FALSE(std::filesystem::exists(inbox / "photo.jpg"));
    std::vector<qel::emulator::PrintRecord> prints;
    for (size_t i = 0; i < 2; ++i) {
        printer(i).waitForOutput();
        for (const auto& p : printer(i).prints()) prints.push_back(p);
    }
    ASSERT_EQ(prints.size(), 1u);
    int pw = 0, ph = 0;
    std::vector<uint8_t> png;
    ASSERT_TRUE(qel::emulator::readPng(prints[0].png, pw, ph, png)) << prints[0].png;
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    size_t differ = 0, maxDiff = 0, firstAt = 0;
    for (size_t i = 0; i < std::min(png.size(), expected.size()); ++i) {
        const size_t d = size_t(std::abs(int(png[i]) - int(expected[i])));
        if (d) {
            if (!differ) firstAt = i;
            ++differ;
            maxDiff = std::max(maxDiff, d);
        }
    }
    EXPECT_TRUE(png == expected) << "the printed sheet differs from the print image: " << differ
                                 << " bytes, at most by " << maxDiff << ", first at " << firstAt;
}

TEST_F(CoreEndToEnd, ABurstOfTwentyPhotosIsPrintedOnceEachOverBothPrinters) {
    ASSERT_EQ(core->Start(), 0);
    for (int i = 0; i < 20; ++i) {
        const auto staged = staging / ("p" + std::to_string(i) + ".tmp");
        writeJpeg(staged, 1200, 900, i);
        std::filesystem::rename(staged, inbox / ("p" + std::to_string(i) + ".jpg"));
    }
    ASSERT_TRUE(waitForHistory(20));
    std::set<std::string> printed;
    for (const auto& r : history()) {
        EXPECT_EQ(r.Status, "Print completion") << r.Fname;
        printed.insert(r.Fname);
    }
    EXPECT_EQ(printed.size(), 20u);
    size_t total = 0;
    for (size_t i = 0; i < 2; ++i) {
        printer(i).waitForOutput();
        const size_t n = printer(i).prints().size();
        EXPECT_GT(n, 0u) << "printer " << i << " printed nothing";
        total += n;
    }
    EXPECT_EQ(total, 20u);
    EXPECT_TRUE(std::filesystem::is_empty(inbox));
}

// Both printers are unplugged while photos print and plugged in again once the print manager has
// stopped printing and its automatic recovery runs: the recovery finds them again and every photo
// is printed. (The print manager's window stops printing when every printer fails and its command
// poller starts the recovery: done here by hand, as they do.)
TEST_F(CoreEndToEnd, PrintersUnpluggedAndPluggedInAgainPrintAgainAfterTheRecovery) {
    ASSERT_EQ(core->Start(), 0);
    constexpr size_t kPhotos = 6;
    for (size_t i = 0; i < kPhotos; ++i) {
        const auto staged = staging / ("r" + std::to_string(i) + ".tmp");
        writeJpeg(staged, 1200, 900, int(i));
        std::filesystem::rename(staged, inbox / ("r" + std::to_string(i) + ".jpg"));
    }
    ASSERT_TRUE(waitForHistory(1));
    emulator().disconnect(0);
    emulator().disconnect(1);
    const auto slotStatus = [](int slot, const char* name) {
        return ReadRegNumberAt(HKEY_LOCAL_MACHINE,
                               PmKey("Printer\\Status\\Printer" + std::to_string(slot)), name);
    };
    ASSERT_TRUE(qel::pumpUntil(
        [&] {
            return (slotStatus(1, "PrinterStatus") & 0x6) && (slotStatus(2, "PrinterStatus") & 0x6);
        },
        600000, 50));
    core->Pause();
    ASSERT_TRUE(qel::pumpUntil([&] { return !core->spoolWatchRunning() && !core->jobMngRunning(); },
                               600000, 50));
    core->StartHwCheckThread();
    // The recovery's first run finds no printer: the slots are left without printer ID.
    ASSERT_TRUE(qel::pumpUntil([&] { return slotStatus(1, "SCSI-ID") > 7; }, 600000, 50));
    emulator().reconnect(0);
    emulator().reconnect(1);
    // Within two recovery periods (and the time of one recovery run) printing has restarted.
    // The run itself works in real time (it opens and asks both printers): on a loaded machine
    // it takes minutes of the fast station clock.
    ASSERT_TRUE(qel::pumpUntil([&] { return core->spoolWatchRunning(); }, 2 * 20000 + 150000, 50))
        << "the recovery did not restart printing";
    ASSERT_TRUE(waitForHistory(kPhotos));
    core->StopHwCheckThread();
    qel::pumpUntil([&] { return !core->hwCheckRunning(); }, 600000, 50);
    core->WaitHwCheckThread();
    std::set<std::string> printed;
    for (const auto& r : history()) printed.insert(r.Fname);
    EXPECT_EQ(printed.size(), kPhotos);
}

// The station as the program runs it: the control over the print core, one printer, five photos,
// and a transient fault at a moment of a transfer, cleared three seconds later. Nothing restarts
// the program: the print manager's own recovery (the control's command poller and the core's
// printer check) takes printing up again within two recovery periods of the clear, and every
// photo comes out once.
CPMControl* g_control = nullptr;

// A front end without a window on screen: the end closes nothing.
class NoView : public IControlView {
    void CloseFrontEnd() override {}
};

LRESULT controlWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (g_control && g_control->HandleMessage(message, wParam, lParam, &result)) return result;
    if (message == WM_CLOSE) return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class StationRecoveryE2e : public CoreEndToEnd,
                           public ::testing::WithParamInterface<TransientFault> {
  protected:
    static constexpr DWORD kRecoveryPeriod = 20000;
    StationRecoveryE2e() { initializeCore = false; }

    void addPrinters() override {
        qel::emulator::PrinterConfig config;
        config.printTimeMs = 3000;
        config.onLogLine = moment.watcher();
        add(6, std::move(config));
    }

    void SetUp() override {
        CoreEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        setNumber("Printer\\Status\\Setting", "EnableAutoReset", 1);
        setNumber("Printer\\Status\\Setting", "AutoResetTimer", kRecoveryPeriod / 1000);
        GetSetting()->LoadSetting();
        static const ATOM atom = [] {
            WNDCLASS wc{};
            wc.lpfnWndProc = controlWndProc;
            wc.lpszClassName = "PressdeckRecoveryTest";
            return RegisterClass(&wc);
        }();
        ASSERT_NE(atom, 0);
        window = CreateWindowEx(0, "PressdeckRecoveryTest", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        app.SetMessageSink([](const std::string&, const std::string&) {});
        control = std::make_unique<CPMControl>(app, *station, view);
        control->Attach(window);
        g_control = control.get();
    }

    void closeLibrary() override {
        if (control) {
            control->OnButtonEnd();
            qel::pumpUntil([this] { return !core->ending() && !core->hwCheckRunning(); }, 600000,
                           50);
            core->WaitHwCheckThread();
        }
        g_control = nullptr;
        control.reset();
        if (window) DestroyWindow(window);
        CoreEndToEnd::closeLibrary();
    }

    static DWORD queueStatus() {
        return ReadRegNumberAt(HKEY_LOCAL_MACHINE, PmKey("SpoolInfo"), "QueueStatus");
    }
    static DWORD slotStatus(const char* name) {
        return ReadRegNumberAt(HKEY_LOCAL_MACHINE, PmKey("Printer\\Status\\Printer1"), name);
    }

    const FaultMoment moment{GetParam().moment};
    CPMApp app;
    NoView view;
    HWND window = nullptr;
    std::unique_ptr<CPMControl> control;
};

TEST_P(StationRecoveryE2e, PrintingGoesOnAfterTheClearAndEveryPhotoIsPrintedOnce) {
    const TransientFault& c = GetParam();
    constexpr size_t kPhotos = 5;
    ASSERT_TRUE(control->Initialize());
    control->StartPrinting();
    ASSERT_TRUE(qel::pumpUntil([] { return queueStatus() == 0; }, 600000, 50))
        << "printing never started";
    std::atomic<uint64_t> clearedAt{0};
    std::thread injector([&] {
        if (strikeTransientFault(emulator(), 0, moment, c, 3000, 600000))
            clearedAt = qel::Clock::now();
    });
    for (size_t i = 0; i < kPhotos; ++i) {
        const auto staged = staging / ("t" + std::to_string(i) + ".tmp");
        writeJpeg(staged, 1200, 900, int(i));
        std::filesystem::rename(staged, inbox / ("t" + std::to_string(i) + ".jpg"));
    }
    const auto sheets = [&] { return printer(0).totalPrintCount(); };
    // The first sheet after the clear, within two recovery periods and the time of one print
    // (the transfer works in real time: on a loaded machine it takes minutes of the fast clock).
    const bool struck = qel::pumpUntil([&] { return clearedAt != 0; }, 700000, 50);
    const uint32_t before = sheets();
    const uint64_t cleared = clearedAt;
    injector.join();
    ASSERT_TRUE(struck) << "the moment never came";
    if (before < kPhotos) {
        EXPECT_TRUE(
            qel::pumpUntil([&] { return sheets() > before; }, 2 * kRecoveryPeriod + 150000, 50))
            << "no sheet within two recovery periods of the clear; queue status " << queueStatus()
            << ", printer status " << slotStatus("PrinterStatus");
    }
    ASSERT_TRUE(qel::pumpUntil([&] { return history().size() >= kPhotos; },
                               4 * kRecoveryPeriod + 600000, 50))
        << history().size() << " in the history, " << sheets() << " sheets, "
        << qel::Clock::now() - cleared << " ms after the clear";
    std::set<std::string> printed;
    for (const auto& r : history()) {
        EXPECT_EQ(r.Status, "Print completion") << r.Fname;
        EXPECT_EQ(r.PrintedCount, 1) << r.Fname;
        printed.insert(r.Fname);
    }
    EXPECT_EQ(printed.size(), kPhotos);
    printer(0).waitForOutput();
    EXPECT_EQ(sheets(), kPhotos);
    // The printer ends idle and ready, the queue printing.
    EXPECT_TRUE(qel::pumpUntil([] { return slotStatus("PrinterStatus") == 1; }, 60000, 50))
        << "printer status " << slotStatus("PrinterStatus");
    EXPECT_EQ(slotStatus("SCSI-ID"), 0u);
    EXPECT_EQ(queueStatus(), 0u);
}

const TransientFault kStationFaults[] = {
    {"WriteFailsDuringTheData", "write-fails", kDuringTheData, 0},
    {"WriteFailsAfterTheLastByte", "write-fails", kPrintTaken, 0},
    {"WriteFailsWhilePrinting", "write-fails", kPrintTaken, 1500},
    {"UnpluggedDuringTheData", "disconnect", kDuringTheData, 0},
    {"UnpluggedAfterTheLastByte", "disconnect", kPrintTaken, 0},
    {"UnpluggedWhilePrinting", "disconnect", kPrintTaken, 1500},
    {"NoReplyDuringTheData", "no-reply", kDuringTheData, 0},
    {"NoReplyAfterTheLastByte", "no-reply", kPrintTaken, 0},
    {"NoReplyWhilePrinting", "no-reply", kPrintTaken, 1500},
};
INSTANTIATE_TEST_SUITE_P(Faults, StationRecoveryE2e, ::testing::ValuesIn(kStationFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pressdeck::test
