// The error-information dialog 148 "Error Information": the printer, the function, the return
// code broken into its flag, information and recovery texts, and the detail text, each from the
// program's string table with Curvewright's tables of the error catalogue. A detail without a row
// shows string 40002 "System Error ( Error code : %08Xh )" filled with the code.
#pragma once

#include <string>

#include "qel/ui/dialog.h"

namespace curvewright {

qel::ui::DialogTemplate ErrorInfoTemplate();

struct ErrorInfoTexts {
    std::string flag;
    std::string info;
    std::string recovery;
    std::string functionName;
    std::string printerId;
    std::string detail;
};

// The texts of a report (the dialog's initialisation); printerNumber -1: none.
ErrorInfoTexts DecodeErrorInfo(const std::string& functionName, int printerNumber,
                               uint32_t returnCode, uint32_t detailCode);

class CErrorInfoDlg : public qel::ui::Dialog {
  public:
    explicit CErrorInfoDlg(qel::ui::Dialog* owner = nullptr);
    ~CErrorInfoDlg() override;
    void SetReport(const std::string& functionName, int printerNumber, uint32_t returnCode,
                   uint32_t detailCode);
    const ErrorInfoTexts& texts() const { return m_texts; }

  protected:
    BOOL OnInitDialog() override;

  private:
    std::string m_functionName;
    int m_printerNumber = -1;
    uint32_t m_returnCode = 0;
    uint32_t m_detailCode = 0;
    ErrorInfoTexts m_texts;
};

// How many error-information dialogs are open (any thread).
int OpenErrorInformationCount();
// The user-interface thread's part of CloseErrorInformationDialogs.
void CancelOpenErrorInformation();

}  // namespace curvewright
