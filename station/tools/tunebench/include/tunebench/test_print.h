// The test print that every printing dialog of the adjustment tool shares: load a 24-bit test
// bitmap, check its size, send the print parameters, the copy count and the image through the
// printer link library, then, on the library's transfer notification, start the print and poll
// the status until the printer is done.
//
// The dialogs run on the user-interface thread; the wait for the print pumps the queue (input
// dropped) on the station clock, one status poll a second.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qel/ui/dialog.h"
#include "qel/ui/spin_button.h"
#include "tunebench/files.h"
#include "tunebench/variant.h"

namespace tunebench {

// The message the link library posts when the image has been transferred.
constexpr UINT TestImageSentMessage = 1124;

// "PrintTest.ini" of the program folder (only read).
class PrintTestSettings {
  public:
    PrintTestSettings(std::filesystem::path programFolder, std::filesystem::path file)
        : m_folder(std::move(programFolder)), m_file(std::move(file)) {}
    // DefaultFile/tstprintD, else the program folder's "tstprintD<n>.bmp" of the variant.
    std::filesystem::path TestImageFile(PrinterVariant variant) const;
    unsigned V1sen() const;                    // DefaultData/V1sen, 326
    unsigned W(PrinterVariant variant) const;  // DefaultData/W by variant

  private:
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
};

// Whether a status reply tells that the print is over: an error or a warning, or idle and ready.
bool PrintIsOver(const uint8_t status[14]);

// The base of the four printing dialogs: copy count (edit 1008, spin 1007, 1..99), image buffer,
// SendTestImage and WaitForPrintEnd.
class CTestPrintDialog : public qel::ui::Dialog {
  public:
    CTestPrintDialog(qel::ui::DialogTemplate tpl, PrinterVariant variant, int printerId,
                     qel::ui::Dialog* owner);

    unsigned copies() const { return m_copies; }
    bool transferPending() const { return m_transferPending; }
    const TestImage& image() const { return m_image; }
    qel::ui::SpinButton& spin() { return m_spin; }
    int pollsOfLastWait() const { return m_polls; }

    // Loads the file and starts the transfer; false (after its message) when nothing was sent.
    bool SendTestImage(const std::filesystem::path& path, UINT message);
    void WaitForPrintEnd();

  protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;
    // Finish ends the dialog with 1, modal or not.
    void OnOK() override { EndDialog(IDOK); }
    // The copy count from its edit (TRUE) or to it (FALSE).
    virtual void UpdateData(bool take);
    // The controls disabled while a print runs.
    virtual std::vector<int> PrintControls() const = 0;
    virtual void EnablePrintControls(bool enable);
    // After a failure of the send, and after the print ended.
    virtual void OnPrintStopped(bool /*printed*/) {}
    std::filesystem::path ChooseTestImageFile() const;
    void ShowError(const std::string& text);

    PrinterVariant m_variant;
    int m_id;
    unsigned m_copies = 1;
    TestImage m_image;
    qel::ui::SpinButton m_spin;
    bool m_transferPending = false;
    int m_polls = 0;
};

}  // namespace tunebench
