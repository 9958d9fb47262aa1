// The adjustment tool's dialogs. Each is constructed with the variant and the printer ID, shown
// modally by the frame's view and answers with a result: 5 means that the printer no longer
// answered; the maintenance-data dialog answers 1 (Finish) or 2 (the printer must be found
// again).
#pragma once

#include <memory>
#include <string>

#include "qel/ui/animation.h"
#include "qel/ui/spin_button.h"
#include "tunebench/items.h"
#include "tunebench/test_print.h"

namespace tunebench {

// --- Paper question (dialog 145). ---
class CSizeSelect : public qel::ui::Dialog {
  public:
    CSizeSelect(int kind, qel::ui::Dialog* owner);

  protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;

  private:
    int m_kind;
};

// --- About box (dialog 100). ---
class CAboutDlg : public qel::ui::Dialog {
  public:
    explicit CAboutDlg(qel::ui::Dialog* owner);
};

// --- Print mode (dialog 142). ---
class CDataTransfer : public CTestPrintDialog {
  public:
    enum : int { kStatus = 1013, kHighSpeed = 1011, kHighQuality = 1012, kAnimation = 1015 };
    CDataTransfer(PrinterVariant variant, int printerId, qel::ui::Dialog* owner = nullptr);
    ~CDataTransfer() override;
    qel::ui::AnimateCtrl& animation() { return m_animate; }
    int animationResource() const { return m_avi; }

  protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    void OnPaint(qel::ui::PaintContext& surface) override;
    std::vector<int> PrintControls() const override;
    void OnPrintStopped(bool printed) override;

  private:
    void print(int mode);
    qel::ui::AnimateCtrl m_animate;
    int m_avi = 149;
};

// --- The three adjustments (dialogs 132, 134, 135). ---
class CAdjustDialog : public CTestPrintDialog {
  public:
    bool unsaved() const { return m_unsaved; }

  protected:
    using CTestPrintDialog::CTestPrintDialog;
    void OnCommand(int id, UINT code) override;
    void OnClose() override;
    // Reads the items at start; false ends the dialog with 5.
    virtual bool ReadItems() = 0;
    // Writes the value(s); false when a value was refused (nothing printed).
    virtual bool WriteItems() = 0;
    // A step button: true when the id is one.
    virtual bool Step(int id) = 0;
    BOOL OnInitDialog() override;
    // Whether a value fits its item; shows the refusal otherwise.
    bool CheckFits(const char* key, const KrvMcValue& read, int value);
    int EditInt(int id) const;
    void SetEditInt(int id, int value);
    void finish();
    // False when unsaved changes are kept (the operator cancelled the question).
    bool mayLeave();

    bool m_unsaved = false;
};

class CHeadVoltage : public CAdjustDialog {
  public:
    enum : int {
        kValue = 1006,
        kUp = 1001,
        kDown = 1002,
        kR1 = 1022,
        kR2 = 1023,
        kOld = 1044,
        kNew = 1045,
        kSet = 1005,
        kPrint = 1004
    };
    CHeadVoltage(PrinterVariant variant, int printerId, qel::ui::Dialog* owner = nullptr);
    int value() const { return m_value; }
    // The new value that "Set" computes from the resistances (and the printer's "!HDVC").
    int ComputeVoltage(unsigned r1, unsigned r2, unsigned h, int hdvc) const;
    // The enabling rule of "Set".
    bool SetAllowed() const;

  protected:
    bool ReadItems() override;
    bool WriteItems() override;
    bool Step(int id) override;
    void OnCommand(int id, UINT code) override;
    std::vector<int> PrintControls() const override;
    void EnablePrintControls(bool enable) override;
    void UpdateData(bool take) override;

  private:
    void set();
    KrvMcValue m_read;
    int m_value = 0;
    unsigned m_r1 = 0, m_r2 = 0;
};

class CPrintPosition : public CAdjustDialog {
  public:
    enum : int {
        kPa1qj = 1009,
        kCentr = 1010,
        kPaDown = 1001,
        kPaUp = 1002,
        kCeUp = 1006,
        kCeDown = 1011,
        kPrint = 1004
    };
    CPrintPosition(PrinterVariant variant, int printerId, qel::ui::Dialog* owner = nullptr);

  protected:
    bool ReadItems() override;
    bool WriteItems() override;
    bool Step(int id) override;
    std::vector<int> PrintControls() const override;
    void UpdateData(bool take) override;

  private:
    KrvMcValue m_readPa, m_readCe;
    bool m_paRead = false;
    int m_pa = 0, m_ce = 0;
};

class CSlugLength : public CAdjustDialog {
  public:
    enum : int { kValue = 1000, kUp = 1001, kDown = 1002, kPrint = 1004 };
    CSlugLength(PrinterVariant variant, int printerId, qel::ui::Dialog* owner = nullptr);

  protected:
    bool ReadItems() override;
    bool WriteItems() override;
    bool Step(int id) override;
    std::vector<int> PrintControls() const override;
    void UpdateData(bool take) override;

  private:
    KrvMcValue m_read;
    int m_value = 0;
};

// --- Maintenance data (dialog 162). ---
class CReadMCData : public qel::ui::Dialog {
  public:
    enum : int {
        kKey = 1075,
        kValue = 1033,
        kValueSpin = 1073,
        kNewId = 1034,
        kIdSpin = 1077,
        kSerial = 1035,
        kHead = 1022,
        kCutter = 1023,
        kCounter = 1027,
        kHq = 1045,
        kSetMc = 1060,
        kSave = 1071,
        kLoad = 1074,
        kSetId = 1061,
        kSetSerial = 1062,
        kSetHead = 1063,
        kResetHead = 1064,
        kSetCutter = 1065,
        kResetCutter = 1066,
        kSetCounter = 1067,
        kResetCounter = 1068
    };
    CReadMCData(PrinterVariant variant, int printerId, qel::ui::Dialog* owner = nullptr);
    bool resetFlag() const { return m_reset; }
    // The key edit changed (the view calls it on every change; tests after setting the text).
    void OnKeyChanged();

  protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnClose() override;

  private:
    void UpdateData(bool take);
    void setItem();
    void setSerial();
    void saveFile();
    void loadFile();
    void showError(const char* text);

    PrinterVariant m_variant;
    int m_id;
    std::string m_key;
    int m_value = 0;
    KrvMcValue m_read;
    int m_newId = 0;
    std::string m_serial;
    unsigned m_head = 0, m_cutter = 0, m_counter = 0;
    bool m_hq = false;
    bool m_reset = false;
    qel::ui::SpinButton m_valueSpin, m_idSpin;
};

// --- Unit test (dialog 160). ---
class CSingleTest : public qel::ui::Dialog {
  public:
    CSingleTest(PrinterVariant variant, int printerId, qel::ui::Dialog* owner = nullptr);
    int threshold() const { return m_threshold; }
    // The station time the feed sequence waits at most for the cut position to clear.
    static constexpr unsigned kCutWaitLimitMs = 10000;

  protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

  private:
    void action(int number);
    int sensor(int number);  // reads and shows a sensor; -1 when the query failed
    void refresh();
    void refreshRibbonValues();
    void ribbonDashes();
    void showTemperatures();
    void headNormalSteps();
    void headUpSteps();
    void feedAndRewind();
    void waitWhileAbove(int number);

    PrinterVariant m_variant;
    int m_id;
    int m_threshold = 0;
    bool m_busy = false;
};

// --- Error window (dialog 144), modeless. ---
class CErrorMsgDlg : public qel::ui::Dialog {
  public:
    enum : int { kText = 1018 };
    explicit CErrorMsgDlg(int printerId);
    int printerId() const { return m_id; }
    // A printer found again under another ID (after a change of its ID) is watched under it.
    void setPrinterId(int id) { m_id = id; }
    // One check of the timer (also for tests).
    void check();

  protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnTimer(UINT_PTR id) override;

  private:
    int m_id;
};

// A temperature in tenths of a degree as the unit test shows it ("%d.%d": 253 is "25.3").
std::string TenthsText(unsigned tenths);

// The error window's text for status byte 1, or "" for nothing to report.
std::string ErrorText(int number);

}  // namespace tunebench
