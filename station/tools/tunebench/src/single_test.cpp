// The unit test dialog and the error window.
#include <cstdio>

#include "linkwarden/linkwarden.h"
#include "qel/clock/clock.h"
#include "qel/ui/message_box.h"
#include "tunebench/app_state.h"
#include "tunebench/dialogs.h"
#include "tunebench/templates.h"

namespace tunebench {

namespace {

// The two timer ids belong to different windows: 4 drives the status poll of CSingleTest, 3 the
// check of CErrorMsgDlg. Each OnTimer compares the id before it acts.
constexpr UINT_PTR kStatusTimer = 4;
constexpr UINT_PTR kErrorTimer = 3;

// The check box of each switch sensor 0..9.
constexpr int kSensorBox[10] = {1038, 1039, 1050, 1051, 1052, 1042, 1046, 1045, 1041, 1040};
constexpr int kRibbonText = 1031;  // sensors 10..13 in 1031..1034

}  // namespace

CSingleTest::CSingleTest(PrinterVariant variant, int printerId, qel::ui::Dialog* owner)
    : Dialog(SingleTestTemplate(), owner), m_variant(variant), m_id(printerId) {}

// Prepares the printer, hides the controls the variant does not use, reads the ribbon threshold
// and fills the display. If the threshold cannot be read the dialog ends with 5, before any sensor
// is shown and before the poll timer starts.
BOOL CSingleTest::OnInitDialog() {
    // Pairs with "?SNPC1" in OnDestroy, which tests the same variant condition; change both
    // together.
    if (HasTwoResistances(m_variant)) {
        mKRV_WriteMCdata(m_id, "?SNPC0");
        PumpingWait(500);
    }
    // Large formats lose the boxes of sensors 0 and 1. The others lose the Rewind and Set Head
    // Unit buttons and the box of sensor 4. Hidden boxes are still updated by refresh(), since
    // sensor() does not look at the variant.
    const std::vector<int> hidden = IsLargeFormat(m_variant) ? std::vector<int>{1038, 1039}
                                                             : std::vector<int>{1029, 1057, 1052};
    for (int id : hidden) GetDlgItem(id)->ShowWindow(SW_HIDE);
    KrvMcValue threshold;
    if (ReadMcValue(m_id, UsesRibbonThresholdRbnad(m_variant) ? "RBNAD" : "?BNAD", threshold) !=
        GOOD) {
        EndDialog(5);
        return TRUE;
    }
    // Must be set before refresh(), which compares the ribbon sensors with it.
    m_threshold = threshold.value;
    refresh();
    SetTimer(kStatusTimer, 500);
    return TRUE;
}

void CSingleTest::OnDestroy() {
    KillTimer(kStatusTimer);
    if (HasTwoResistances(m_variant)) {
        mKRV_WriteMCdata(m_id, "?SNPC1");
        PumpingWait(500);
    }
}

void CSingleTest::OnTimer(UINT_PTR id) {
    // A sequence's waits pump the queue: its ticks wait until the sequence is over.
    if (id != kStatusTimer || m_busy) return;
    // Only the return code matters here; the status bytes are not looked at. A failed call closes
    // the dialog with 1, the same result as the Exit button.
    BYTE status[14];
    if (mKRV_Get_StatusEx(m_id, status) != GOOD) EndDialog(1);
}

// Reports a failed action to the operator but returns nothing, so a sequence goes on with its next
// step after the message box.
void CSingleTest::action(int number) {
    const int r = mKRV_ActuatorAction(m_id, number);
    if (r == GOOD) return;
    char text[120];
    std::snprintf(text, sizeof text, "Printer ID[%d] ActuatorAction is bad status.(%d)\n", m_id, r);
    qel::ui::MessageBox(this, text, "Adjustment tool", MB_OK | MB_ICONERROR);
}

// Reads one sensor and mirrors it in its check box. Returns the state, or -1 when the call fails,
// so callers that test for "> 0" treat a silent sensor like one that reads 0. Numbers from 10 up
// have no box and are only returned.
int CSingleTest::sensor(int number) {
    int state = 0;
    if (mKRV_SensorState(m_id, number, &state) != GOOD) {
        // A sensor that does not answer shows as off.
        if (number < 10) CheckDlgButton(kSensorBox[number], BST_UNCHECKED);
        return -1;
    }
    if (number < 10) CheckDlgButton(kSensorBox[number], state ? BST_CHECKED : BST_UNCHECKED);
    return state;
}

// Index 0 goes to the head field and index 1 to the room field. If the read fails, both keep their
// earlier text.
void CSingleTest::showTemperatures() {
    WORD t[2] = {};
    if (mKRV_GetTemperature(m_id, t) != GOOD) return;
    SetDlgItemText(1048, TenthsText(t[0]));
    SetDlgItemText(1049, TenthsText(t[1]));
}

// Splits a count of tenths without floating point: 253 gives "25.3" and 5 gives "0.5".
std::string TenthsText(unsigned tenths) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d", int(tenths / 10), int(tenths % 10));
    return text;
}

// Shows the ribbon sensors as On when the reading is at or below m_threshold: with a threshold of
// 100, a reading of 100 is On and 101 is Off. A failed read also shows Off.
void CSingleTest::refresh() {
    showTemperatures();
    for (int n : {6, 0, 1, 9, 8, 5, 7, 2, 3, 4}) sensor(n);
    for (int n = 10; n <= 13; ++n) {
        int value = 0;
        const bool on = mKRV_SensorState(m_id, n, &value) == GOOD && value <= m_threshold;
        SetDlgItemText(kRibbonText + n - 10, on ? "On" : "Off");
    }
}

// Writes the raw readings into the same four fields that refresh() fills with On or Off, so the
// operator can compare the numbers themselves.
void CSingleTest::refreshRibbonValues() {
    for (int n = 10; n <= 13; ++n) {
        int value = 0;
        SetDlgItemText(kRibbonText + n - 10, mKRV_SensorState(m_id, n, &value) == GOOD
                                                 ? std::to_string(value)
                                                 : std::string("Off"));
    }
}

// Clears the ribbon readings ahead of a ribbon motion. The dashes stay until refresh() or
// refreshRibbonValues() writes new text.
void CSingleTest::ribbonDashes() {
    for (int n = 0; n < 4; ++n) SetDlgItemText(kRibbonText + n, "-");
}

// Same action, wait and sensor reads as the Head Normal button, 1056. The second of waiting comes
// before sensors 2 and 3 are read, so the boxes show the state after the move.
void CSingleTest::headNormalSteps() {
    action(11);
    PumpingWait(1000);
    sensor(2);
    sensor(3);
}

void CSingleTest::headUpSteps() {
    action(9);
    PumpingWait(1000);
    sensor(2);
    sensor(3);
}

// Reads the sensor every 100 ms while it reads above 0, for at most kCutWaitLimitMs of station
// time; at the limit the feed is stopped (the caller's next step) and the operator told.
void CSingleTest::waitWhileAbove(int number) {
    const ULONGLONG start = GetTickCount64();
    // A failed read returns -1 and ends the wait just as a reading of 0 does.
    while (sensor(number) > 0) {
        if (GetTickCount64() - start >= kCutWaitLimitMs) {
            // Sent before the message box opens, so the stop does not wait for the operator to
            // answer. The caller then sends action 6 once more.
            action(6);
            qel::ui::MessageBox(this, "The paper did not reach the cut position in time.",
                                "Adjustment tool", MB_OK | MB_ICONERROR);
            return;
        }
        PumpingWait(100);
    }
}

// Runs one of two sequences. Variants with two print modes do three one-second steps of action 2,
// then action 3 until sensor 8 drops, and stop. The others work between "!PMCT2" and "!PMCT0",
// press the pinch roller, feed by an amount that depends on the variant, rewind to the cut
// position and release the roller.
void CSingleTest::feedAndRewind() {
    if (HasTwoPrintModes(m_variant)) {
        for (int i = 0; i < 3; ++i) {
            action(2);
            PumpingWait(1000);
        }
        action(3);
        waitWhileAbove(8);
        action(6);
        return;
    }
    const bool headSteps = HasHeadNormalStep(m_variant);
    if (headSteps) headNormalSteps();
    mKRV_WriteMCdata(m_id, "!PMCT2");
    // With sensor 9 at 0 or silent, all paper motion is skipped, but the head step and "!PMCT0"
    // below still run.
    if (sensor(9) > 0) {
        action(14);
        if (sensor(5) > 0) {
            // Feed time by variant: 3 s in one run for large formats, 1 s with two resistances,
            // two runs of 1 s for variants 6 and 13, and no feed for the rest.
            if (IsLargeFormat(m_variant)) {
                action(2);
                PumpingWait(3000);
            } else if (HasTwoResistances(m_variant)) {
                action(2);
                PumpingWait(1000);
            } else if (m_variant == 6 || m_variant == 13) {
                for (int i = 0; i < 2; ++i) {
                    action(2);
                    PumpingWait(1000);
                }
            }
        }
        // Variants with two resistances skip the run back to the cut position and go straight to
        // the stop.
        if (!HasTwoResistances(m_variant)) {
            action(3);
            waitWhileAbove(8);
        }
        action(6);
        PumpingWait(500);
        action(13);
        PumpingWait(1000);
        sensor(5);
    }
    if (headSteps) headUpSteps();
    // No path returns between "!PMCT2" and here, so the mode is set back whichever branches ran.
    // An early return added above would have to send this too.
    mKRV_WriteMCdata(m_id, "!PMCT0");
}

void CSingleTest::OnCommand(int id, UINT code) {
    // Holds m_busy for the length of the command, which makes OnTimer skip its status poll. The
    // destructor clears it, so the cases below can return from anywhere.
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(m_busy);
    // Shared by both mark buttons: head to normal, ribbon motor on for one second, motor off, then
    // the action that looks for the mark, 23 for yellow and 22 for the other.
    auto markSteps = [&](int mark) {
        headNormalSteps();
        ribbonDashes();
        action(0);
        PumpingWait(1000);
        action(1);
        action(mark);
    };
    switch (id) {
        case 1026:
            headNormalSteps();
            ribbonDashes();
            return action(0);
        case 1027:
            return markSteps(23);
        case 1028:
            return markSteps(22);
        case 1029:
            ribbonDashes();
            return action(21);
        case 1030:
            return action(1);
        case 1060:
            return refreshRibbonValues();
        case 1035:
            return feedAndRewind();
        case 1043:
            // Pressure is applied only while sensor 9 reads above 0, the same condition
            // feedAndRewind() uses before action 14.
            if (sensor(9) <= 0) return;
            action(14);
            PumpingWait(1000);
            sensor(5);
            return;
        case 1059:
        case 1044: {
            // Two buttons share these steps: 1059 sends 13, waits 1000 ms and reads sensor 5,
            // while 1044 sends 7, waits 800 ms and reads sensor 7.
            action(id == 1059 ? 13 : 7);
            PumpingWait(id == 1059 ? 1000 : 800);
            sensor(id == 1059 ? 5 : 7);
            return;
        }
        case 1053:
        case 1054:
        case 1055:
        case 1056: {
            // Indexed by id - 1053, so the four button ids must stay consecutive: 1055 picks entry
            // 2, action 9, as headUpSteps() does.
            static const int actions[] = {8, 10, 9, 11};
            action(actions[id - 1053]);
            PumpingWait(1000);
            sensor(2);
            sensor(3);
            return;
        }
        case 1057:
            action(12);
            PumpingWait(2000);
            sensor(4);
            return;
        case 1058:
            return refresh();
        case IDOK:
            return EndDialog(1);
        default:
            Dialog::OnCommand(id, code);
    }
}

// ---- Error window ----

std::string ErrorText(int n) {
    // Stays null only on the default path, which returns before the formatting below. Numbers 1 to
    // 16 get an E prefix and those from 50 up a W: 5 becomes "E05:Paper jam during feeding."
    const char* format = nullptr;
    switch (n) {
        case 1:
            format = "E%02d:Print head does not work. (up)";
            break;
        case 2:
            format = "E%02d:Print head does not work. (down)";
            break;
        case 3:
            format = "E%02d:Please check the position of ink ribbon";
            break;
        case 4:
            format = "E%02d:Error in head controller.";
            break;
        case 5:
            format = "E%02d:Paper jam during feeding.";
            break;
        case 6:
            format = "E%02d:Paper jam during rewinding.";
            break;
        case 7:
            format = "E%02d:Paper cutter is abnormal.";
            break;
        case 8:
            format = "E%02d:Internal command error.";
            break;
        case 9:
            format = "E%02d:Error in writing flash ROM.";
            break;
        case 10:
            format = "E%02d:Failure in power supply.";
            break;
        case 11:
            format = "E%02d:Failure in grip roller movement.";
            break;
        // Codes that share a text still differ on screen, because the number is printed: E12 or
        // E13.
        case 12:
        case 13:
            format = "E%02d:Please check the room-temperature thermistor.";
            break;
        case 14:
        case 15:
            format = "E%02d:Please check the print-head thermistor.";
            break;
        case 16:
            format = "E%02d:Error in writing EEPROM.";
            break;
        case 50:
            format = "W%02d:Printer not ready";
            break;
        case 51:
            format = "W%02d:Ink ribbon run out.";
            break;
        case 52:
        case 57:
            format = "W%02d:Please place a proper size of paper and ink ribbon.";
            break;
        case 53:
        case 58:
            format = "W%02d:Front door is open.";
            break;
        case 54:
            format = "W%02d:Ink ribbon is not set.";
            break;
        case 55:
            format = "W%02d:Paper roll is empty.";
            break;
        case 56:
            format = "W%02d:Paper is not loaded properly.";
            break;
        case 59:
            format = "W%02d:Received an invalid command.";
            break;
        case 60:
            format = "W%02d:Received an invalid parameter.";
            break;
        case 73:
            format = "W%02d:Failed to detect the ribbon mark.";
            break;
        case 74:
            format = "W%02d:USB cable is not connected.";
            break;
        case 75:
            format = "W%02d:Data transfer failed.";
            break;
        case 78:
            format = "W%02d:Ink ribbon is abnormal.";
            break;
        case 79:
            format = "W%02d:Head unit position is abnormal.";
            break;
        default:
            // An empty text means there is nothing to show; CErrorMsgDlg::check() hides the window
            // on it.
            return {};
    }
    char text[100];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

CErrorMsgDlg::CErrorMsgDlg(int printerId) : Dialog(ErrorMessageTemplate()), m_id(printerId) {}

BOOL CErrorMsgDlg::OnInitDialog() {
    SetTimer(kErrorTimer, 1000);
    return TRUE;
}

// Without a connection the window is left as it is. Otherwise byte 1 of the status is the code
// given to ErrorText(), and a failed status read hides the window just like a code without text.
void CErrorMsgDlg::check() {
    if (TheApp().connected != 1) return;
    BYTE status[14];
    const std::string text =
        mKRV_Get_StatusEx(m_id, status) == GOOD ? ErrorText(status[1]) : std::string();
    if (text.empty()) {
        ShowWindow(SW_HIDE);
        return;
    }
    SetDlgItemText(kText, text);
    ShowWindow(SW_SHOW);
}

void CErrorMsgDlg::OnTimer(UINT_PTR id) {
    if (id == kErrorTimer) check();
}

void CErrorMsgDlg::OnCommand(int id, UINT code) {
    if (id != IDOK) return Dialog::OnCommand(id, code);
    // "Hide": the window goes and the error display is switched off.
    TunebenchState& app = TheApp();
    app.errorDisplay = 0;
    // Ends only the window; the object itself is handed over below and lives on until the view
    // frees it.
    DestroyWindow();
    // Freed by the view later: this object is still on the stack of its own message.
    if (app.errorWindow.get() == this) app.retiredErrorWindow = std::move(app.errorWindow);
}

}  // namespace tunebench
