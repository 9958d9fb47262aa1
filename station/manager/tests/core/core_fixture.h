// The print core's test fixture: a station root with one printer model and print folders, the
// kit's components registered, a stand-in multi-printer manager and the stand-in image set-up
// library, and helpers to drop files and read the lists.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../order_lists.h"
#include "../test_registry.h"
#include "pressdeck/core/main_core.h"
#include "pressdeck/order_list.h"
#include "pressdeck/settings.h"
#include "pressdeck/strings.h"
#include "qel/com/com.h"
#include "qel/com/testsupport.h"
#include "qel/registry/registry.h"
#include "zop/ZOPImage.h"

namespace pressdeck::test {

// A new, empty image object of the kit's image component.
inline qel::ComPtr<IZOPImage> newZopImage() {
    // Needs COM initialised and the components registered, which CoreTest::SetUp does. Failures
    // are only recorded by EXPECT, since gtest's ASSERT macros need a function returning void, so
    // the caller can get an empty pointer back in a test that already counts as failed.
    qel::ComPtr<IZOPImage> image;
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Canvasleaf.ZOPImage", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage, image.out()),
              S_OK);
    return image;
}

// The multi-printer manager as the tests set it up.
struct FakeManagerState {
    int totalPrinters = 1;
    // The answer and the name are independent: the name is handed out whenever it is not empty,
    // even with replacement false.
    bool replacement = true;
    std::string replacementName;
    bool cancelPrint = false;
    bool folderPrinter = true;
    // These only count up and are shared by every manager the factory makes, so a test compares
    // them with earlier values or with each other.
    int ctrlInits = 0, ctrlUninits = 0, startPrints = 0;
    // Slot and job id of each CancelPrintJob call, in call order.
    std::vector<std::pair<int, uint16_t>> cancels;
};

// Holds no state of its own: answers are read from the shared FakeManagerState at each call, so a
// test can change them while the core owns the manager, and can still read the counters after the
// manager is gone.
class FakeManager : public CPrintManagerPort {
  public:
    explicit FakeManager(std::shared_ptr<FakeManagerState> state) : m_state(std::move(state)) {}
    BOOL Initialize() override { return TRUE; }
    void SetCore(SpoolArea*, HWND) override {}
    BOOL WV52CtrlInit() override {
        ++m_state->ctrlInits;
        return TRUE;
    }
    void WV52CtrlUninit() override { ++m_state->ctrlUninits; }
    void HWCheckAll() override {}
    void HWCheck() override {}
    BOOL CheckFolderPrinter() override { return m_state->folderPrinter; }
    void StartPrint() override { ++m_state->startPrints; }
    BOOL CancelPrint() override { return m_state->cancelPrint; }
    int CheckPrinterCancel() override { return 1; }
    void SetStopReported() override {}
    void CancelPrintJob(int slot, uint16_t id) override { m_state->cancels.emplace_back(slot, id); }
    void CancelJobExec() override {}
    int IsCancelJobEnd() override { return 1; }
    // Folder, name and number are ignored; one total answers for every folder.
    int GetTotalPrinter(const PrintFolderSetting&, const std::string&, int) override {
        return m_state->totalPrinters;
    }
    BOOL FindReplacementPrinter(const PrintFolderSetting&, std::string* name) override {
        // With an empty replacementName the caller's string stays as it was, even when the answer
        // is true.
        if (!m_state->replacementName.empty()) *name = m_state->replacementName;
        return m_state->replacement;
    }
    void OutPrtStatusFile(const std::string&) override {}

  private:
    std::shared_ptr<FakeManagerState> m_state;
};

// The position is part of the key: 2 writes under Printer\Status\Printer2. The three values are
// written one after another, not as a unit.
inline void setPrinterStatus(int position, DWORD enable, DWORD id, DWORD status) {
    const std::string key = "Printer\\Status\\Printer" + std::to_string(position);
    setNumber(key, "EnablePrinter", enable);
    setNumber(key, "SCSI-ID", id);
    setNumber(key, "PrinterStatus", status);
}

// SetUp leaves the core initialised but not started; a test changes the manager's answers through
// the manager member and the stored settings through the helpers.
class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folderRoot = m_root.path() / "in";
        // The folder root must be set before this, as addFolder builds its paths from it. The call
        // takes its default argument from this class, so an override gets 3 whatever default it
        // declares itself.
        configure();
        // Loads what configure has just stored, so this order must stay.
        CreateSetting()->LoadSetting();
        ASSERT_TRUE(qel::test::registerComponents(
            {"Faultdesk", "Kitroster", "Canvasleaf", "Warpgrid", "Davivarizer", "Tagleaf",
             "Jpegleaf", "Lumaleaf", "Chromaleaf", "Bitleaf", "Cardbay"}));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        manager = std::make_shared<FakeManagerState>();
        // The lambda keeps its own pointer to the state: change the fields of manager in a test,
        // because assigning a new object to it would not reach the factory.
        SetPrintManagerFactory([m = manager] { return std::make_unique<FakeManager>(m); });
        std::filesystem::create_directories(GetSetting()->infoFolder);
        std::filesystem::create_directories(GetSetting()->programFolder + "Log");
        // The name must match the model's LutName in configure; the content is only a placeholder.
        writeFile(GetSetting()->programFolder + "VX3D_A.DAT", "lut");
        core = std::make_unique<CPMMainCore>();
        core->setPresettaLibrary(FAKE_PRESETTA_FILE);
        ASSERT_EQ(core->Initialize(&log), 0);
    }
    void TearDown() override {
        // The core goes first, while COM, the factory and the settings it was set up with still
        // exist.
        core.reset();
        SetPrintManagerFactory(nullptr);
        CoUninitialize();
        DeleteSetting();
    }

    // Model "QEL-Ebro", paper "4x6" of 1844 x 1240 with overlaps 18 and 12 and the auto-size
    // paper "AUTO"; folders 1..n enabled on in/f<n>.
    virtual void configure(int folders = 3) {
        setNumber("Printer", "PrinterNum", 1);
        setText("Printer", "PrinterName1", "QEL-Ebro");
        const std::string model = "Printer\\QEL-Ebro";
        setNumber(model, "ProductID", 6);
        setNumber(model, "PaperNum", 2);
        setText(model, "PaperSize1", "4x6");
        // The size name is the prefix of its value names, so renaming a paper means changing its
        // width, height and overlap entries too.
        setNumber(model, "4x6_Width", 1844);
        setNumber(model, "4x6_Height", 1240);
        setNumber(model + "\\OverLap", "4x6_OverLapMain", 18);
        setNumber(model + "\\OverLap", "4x6_OverLapSub", 12);
        setText(model, "PaperSize2", "AUTO4x6");
        setNumber(model, "AUTO4x6_Width", 1844);
        setNumber(model, "AUTO4x6_Height", 1240);
        setText(model, "AutoSize", "AUTO");
        setNumber(model, "PaperSizeMin", 1240);
        setText(model, "LutName", "VX3D_A.DAT");
        setText("SpoolInfo", "FileExtension", "jpg;bmp;iif");
        for (int n = 1; n <= folders; ++n) addFolder(n);
    }
    // Creates the directory and stores the settings only. Called from a test body, it comes after
    // SetUp's LoadSetting.
    void addFolder(int n, int colorType = 0, int enableResize = 0) {
        const std::string key = "SpoolInfo\\SpoolInfo" + std::to_string(n);
        const auto path = folder(n);
        std::filesystem::create_directories(path);
        setNumber(key, "CheckEnable", 1);
        setText(key, "Folder", path.string());
        setNumber(key, "ColorType", DWORD(colorType));
        setNumber(key, "EnableResize", DWORD(enableResize));
        setText(key, "CurrentPrinter", "QEL-Ebro");
        setText(key, "CurrentPaperSize", "4x6");
        setNumber(key, "UsePrinterID0", 1);
        setNumber(key, "UsePrinterID1", 1);
    }
    std::filesystem::path folder(int n) const { return folderRoot / ("f" + std::to_string(n)); }
    // The folder must exist already, as addFolder leaves it. The default content is one byte, not
    // a picture that can be decoded.
    std::filesystem::path drop(int n, const std::string& name, const std::string& content = "x") {
        const auto p = folder(n) / name;
        writeFile(p, content);
        return p;
    }

    // Everything a daily log of the program folder's Log folder whose name starts with stem
    // holds (the log adds the date to its name).
    std::string logText(const std::string& stem) {
        std::string text;
        for (const auto& e :
             std::filesystem::directory_iterator(GetSetting()->programFolder + "Log"))
            if (e.path().filename().string().rfind(stem, 0) == 0) text += readFile(e.path());
        return text;
    }
    std::vector<PMOrderRecord> spool() { return readSpoolList(); }
    std::vector<PMOrderRecord> history() { return readHistory(); }
    void writeSpool(const std::vector<PMOrderRecord>& records) {
        CPMOrderList list;
        list.Initialize(GetSetting()->spoolFilePath, kSpoolListMutex, nullptr, nullptr);
        // The lock is held from opening to saving, so the whole update happens under the list's
        // named mutex.
        list.Lock();
        list.Open();
        for (const auto& r : records) list.AddData(r);
        list.Save();
        list.Unlock();
    }
    // Folder numbers start at 1: folderNo 2 copies folders[1], while 0 would wrap to a huge index.
    // The settings must be loaded and the folder configured.
    PMOrderRecord record(const std::string& name, int folderNo, int ordered = 1, int printed = 0,
                         unsigned state = ids::kWaiting) {
        PMOrderRecord r;
        InitOrderRecord(&r);
        r.Fname = name;
        r.FolderNo = uint16_t(folderNo);
        r.PrinterName = "QEL-Ebro";
        r.PrintSize = "4x6";
        r.OrderCount = ordered;
        r.PrintedCount = printed;
        // Every record gets the same time, so a test that depends on receive order must set its
        // own.
        r.ReceiveTime = "2026/12/15 10:00:00";
        // The record holds the status as text, so the id is turned into its string here.
        r.Status = LoadResString(state);
        r.mspool = GetSetting()->folders[size_t(folderNo - 1)];
        return r;
    }

    qel::test::TempStationRoot m_root;
    std::filesystem::path folderRoot;
    // The core is given a pointer to this log. Members are destroyed in reverse order, so keep it
    // declared before core.
    DailyLogFile log;
    std::shared_ptr<FakeManagerState> manager;
    std::unique_ptr<CPMMainCore> core;
};

}  // namespace pressdeck::test
