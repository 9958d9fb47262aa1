/*
 * Runs a test print from a dialog: it finds and checks a bitmap, sets up the printer, hands the
 * pixels to the link library and waits for the paper. The work is split in two. SendTestImage
 * returns while the transfer is still running, and the library's window message later enters
 * WindowProc, which starts the print and polls for its end. Both halves share the image buffer and
 * the pending flag, so the buffer has to stay unchanged until that message arrives.
 */
#include "tunebench/test_print.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "linkwarden/linkwarden.h"
#include "qel/base/ini.h"
#include "qel/ui/message_box.h"
#include "tunebench/app_state.h"
#include "tunebench/items.h"

namespace tunebench {

namespace {

constexpr int kCopiesEdit = 1008;
constexpr int kCopiesSpin = 1007;

}  // namespace

// The file name from the settings wins over the numbered default. The key carries no variant, so
// one entry replaces the image of all variants; without it, variant 18 gets tstprintD1.bmp in
// m_folder.
std::filesystem::path PrintTestSettings::TestImageFile(PrinterVariant variant) const {
    const std::string fallback =
        (m_folder / ("tstprintD" + std::to_string(TestImageNumber(variant)) + ".bmp")).string();
    char path[260] = {};
    GetPrivateProfileStringA("DefaultFile", "tstprintD", fallback.c_str(), path, sizeof path,
                             m_file.string().c_str());
    return path;
}

unsigned PrintTestSettings::V1sen() const {
    return GetPrivateProfileIntA("DefaultData", "V1sen", 326, m_file.string().c_str());
}

unsigned PrintTestSettings::W(PrinterVariant variant) const {
    int fallback = 171432757;
    // The large formats are 4, 9 and 14, so this test and the next cannot both apply and their
    // order is free.
    if (IsLargeFormat(variant)) fallback = 173933470;
    if (variant == 6 || variant == 13) fallback = 148165080;
    return GetPrivateProfileIntA("DefaultData", "W", fallback, m_file.string().c_str());
}

// The first line ends the wait on certain raised bits alone. Otherwise s[5] must be exactly 0x20:
// an all-zero status is not over, while 0x20 with the other bytes zero is.
bool PrintIsOver(const uint8_t s[14]) {
    if (s[4] != 0 || (s[5] & 0x07) != 0 || (s[6] & 0x0F) != 0) return true;
    return (s[2] & 0xE0) == 0 && s[5] == 0x20 && (s[6] & 0x1F) == 0;
}

CTestPrintDialog::CTestPrintDialog(qel::ui::DialogTemplate tpl, PrinterVariant variant,
                                   int printerId, qel::ui::Dialog* owner)
    : Dialog(std::move(tpl), owner),
      m_variant(variant),
      m_id(printerId),
      m_spin(*this, kCopiesSpin, kCopiesEdit) {}

BOOL CTestPrintDialog::OnInitDialog() {
    m_spin.SetRange(1, 99);
    UpdateData(false);
    return TRUE;
}

void CTestPrintDialog::UpdateData(bool take) {
    if (take) {
        m_copies = static_cast<unsigned>(m_spin.GetPos());
    }
    // Also runs after taking, so the control shows the number that will be printed.
    m_spin.SetPos(static_cast<int>(m_copies));
}

void CTestPrintDialog::ShowError(const std::string& text) {
    qel::ui::MessageBox(this, text, "Adjustment tool", MB_OK | MB_ICONERROR);
}

std::filesystem::path CTestPrintDialog::ChooseTestImageFile() const {
    const TunebenchState& app = TheApp();
    return PrintTestSettings(app.programFolder, app.settingsPath).TestImageFile(m_variant);
}

void CTestPrintDialog::EnablePrintControls(bool enable) {
    for (int id : PrintControls()) {
        if (id == kCopiesSpin) {
            m_spin.EnableWindow(enable);
        } else if (auto* c = GetDlgItem(id)) {
            c->EnableWindow(enable);
        }
    }
}

bool CTestPrintDialog::SendTestImage(const std::filesystem::path& path, UINT message) {
    char text[600];
    UpdateData(true);
    const int loaded = LoadTestBitmap(path, m_image);
    if (loaded != 0) {
        std::snprintf(text, sizeof text, "Invails bitmap file. File name=%s Status=%d",
                      path.string().c_str(), loaded);
        ShowError(text);
        return false;
    }
    if (!IsAcceptedTestImageSize(m_image.width, m_image.height)) {
        std::snprintf(text, sizeof text, "Invalid image data size. File name=%s",
                      path.string().c_str());
        ShowError(text);
        m_image = {};
        return false;
    }
    EnablePrintControls(false);
    // Undoes what was done since the controls were disabled. It returns false so that a caller can
    // leave with its result.
    auto fail = [&](const char* format, int status) {
        std::snprintf(text, sizeof text, format, status);
        ShowError(text);
        m_image = {};
        EnablePrintControls(true);
        OnPrintStopped(false);
        return false;
    };
    BYTE status[14] = {};
    int r = mKRV_Get_StatusEx(m_id, status);
    // The message shows the call's result, so a refusal through bit 0x80 reports the value of
    // GOOD.
    if (r != GOOD || (status[5] & 0x80)) return fail("Invalid answer from printer. Status=%d", r);
    mKRV_SetGammaModeMode(m_id, 1);
    r = mKRV_SendParameter(m_id, m_image.width, m_image.height);
    if (r == GOOD) r = mKRV_SetPrintQuantity(m_id, static_cast<int>(m_copies));
    if (r != GOOD) return fail("Invalid answer from printer. Status=%d", r);
    // Set before the call, so a completion handled while the call still runs is not overwritten
    // afterwards.
    m_transferPending = true;
    r = mKRV_nSendImageData(m_id, static_cast<int>(m_image.rgb.size()), m_image.rgb.data(),
                            GetSafeHwnd(), message);
    if (r != GOOD) {
        m_transferPending = false;
        return fail("111:Invalid answer from printer. Status=%d", r);
    }
    return true;
}

void CTestPrintDialog::WaitForPrintEnd() {
    m_transferPending = false;
    const int limit = IsLargeFormat(m_variant) ? 60 : 30;
    mKRV_Start_Print(m_id, nullptr, 0);
    m_polls = 0;
    for (int i = 0; i < limit; ++i) {
        UpdateWindow();
        PumpingWait(1000);
        // Counted before the status is read, so even a print found over at once leaves 1. A failed
        // status call just costs one round.
        ++m_polls;
        BYTE status[14] = {};
        if (mKRV_Get_StatusEx(m_id, status) == GOOD && PrintIsOver(status)) break;
    }
    // Reached at the limit too: a timeout frees the image and reports the stop like a normal end.
    m_image = {};
    UpdateData(false);
    EnablePrintControls(true);
    OnPrintStopped(true);
}

LRESULT CTestPrintDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == TestImageSentMessage) {
        WaitForPrintEnd();
        return 0;
    }
    return Dialog::WindowProc(message, wParam, lParam);
}

void CTestPrintDialog::OnClose() {
    // The library reads the image buffer until it has sent it: the dialog stays until then.
    if (m_transferPending) return;
    Dialog::OnClose();
}

}  // namespace tunebench
