#include "pressdeck/strings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace pressdeck {

namespace {

struct Entry {
    unsigned id;
    const char* en;
    const char* ja;  // null: the English text
    const char* zh;
};

// clang-format off
const Entry kTable[] = {
    {101, "Required file(s) does not exist in QEL PM.\nRe-install QEL PM. ", nullptr, nullptr},
    {102, "A specified folder is not found in Print Folder %d.\nSet an existing folder using the QEL Print Condition Setup.", nullptr, nullptr},
    {103, "Print Folder %d is not set.\nSet the Print Folder using the QEL Print Condition Setup.", nullptr, nullptr},
    {104, "Image processing for Print Folder %d is not set.\nSet the image processing using the QEL Print Condition Setup.", nullptr, nullptr},
    {111, "Printer to be used of Print Folder %d is not set.\nSet the printer name to be used using the QEL Print Condition Setup.", nullptr, nullptr},
    {112, "Required registry data for the QEL PM does not exist.\nRe-install QEL PM. ", nullptr, nullptr},
    {113, "Fail to initialize the spool list file.\nRe-start QEL PM. ", nullptr, nullptr},
    {114, "Fail to delete the spooled job.\nDelete again. ", nullptr, nullptr},
    {115, "Fail to access to spooled list file.\nRe-start QEL PM.", nullptr, nullptr},
    {116, "Fail to access to history file.\nRe-start QEL PM.", nullptr, nullptr},
    {117, "Print folder is not set.\nSet the Print Folder using QEL Print Condition Setup, and restart the QEL PM.", nullptr, nullptr},
    {119, "QEL Printer ID Setup are active.\nStart after terminating the QEL Printer ID Setup.", nullptr, nullptr},
    {200, "Error occurred when reading the image. Delete concerned JOB, check the image file and restart the print. ", nullptr, nullptr},
    {201, "Incompatible image format file. Delete concerned JOB, check the image format and restart the print.", nullptr, nullptr},
    {202, "Image data is broken. Delete concerned JOB,check image file and restart the print. ", nullptr, nullptr},
    {203, "Image size is larger than print size. Delete concerned JOB,check image size and restart the print. ", nullptr, nullptr},
    {204, "Memory size for image processing is not sufficient.Delete concerned JOB,check memory size and restart the print.", nullptr, nullptr},
    {205, "Image size is too small.(It needs greater than 128 pixels x 92 pixels).Delete concerned JOB,check image size and restart the print.", nullptr, nullptr},
    {206, "Invalid IIF file. Delete concerned JOB, check the IIF file and restart the print.", nullptr, nullptr},
    {302, "RA-ZI Ver.6.0 QEL Print Manager", nullptr, nullptr},
    {600, "Waiting", "待機中", "等待中"},
    {601, "Printing", "印刷中", "打印中"},
    {602, "Print completion", "印刷完了", "打印完成"},
    {603, "Deleted", "削除", "已删除"},
    {604, "Spooling", "スプール中", "假脱机中"},
    {645, "Error code", "エラーコード", "错误代码"},
    {646, "printer error", "プリンタエラー", "打印机错误"},
    {647, "Print size of Print Folder %d is not set.\nSet a print size.", nullptr, nullptr},
    {648, "Cancelling", "キャンセル中", "取消中"},
};
// clang-format on

UiLanguage languageFromLocale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        if (std::strncmp(v, "ja", 2) == 0) return UiLanguage::Japanese;
        if (std::strncmp(v, "zh", 2) == 0) return UiLanguage::Chinese;
        return UiLanguage::English;
    }
    return UiLanguage::English;
}

std::atomic<int> g_language{-1};

const Entry* find(unsigned id) {
    for (const Entry& e : kTable)
        if (e.id == id) return &e;
    return nullptr;
}

constexpr unsigned kStates[] = {600, 601, 602, 603, 604, 646, 648};

}  // namespace

UiLanguage GetUiLanguage() {
    int v = g_language.load();
    if (v < 0) {
        v = int(languageFromLocale());
        g_language.store(v);
    }
    return UiLanguage(v);
}

void SetUiLanguage(UiLanguage language) {
    g_language.store(int(language));
}

std::string LoadResStringIn(unsigned id, UiLanguage language) {
    const Entry* e = find(id);
    if (!e) return {};
    const char* text = language == UiLanguage::Japanese  ? e->ja
                       : language == UiLanguage::Chinese ? e->zh
                                                         : e->en;
    std::string s = text ? text : "";
    if (s.size() > 254) s.resize(254);
    return s;
}

std::string LoadResString(unsigned id) {
    std::string s = LoadResStringIn(id, GetUiLanguage());
    return s.empty() ? LoadResStringIn(id, UiLanguage::English) : s;
}

bool IsJobState(const std::string& statusText, unsigned stateId) {
    for (UiLanguage l : {UiLanguage::English, UiLanguage::Japanese, UiLanguage::Chinese}) {
        const std::string word = LoadResStringIn(stateId, l);
        if (!word.empty() && word == statusText) return true;
    }
    return false;
}

unsigned JobStateOf(const std::string& statusText) {
    const std::string head = statusText.substr(0, statusText.find(';'));
    for (unsigned id : kStates)
        if (IsJobState(head, id)) return id;
    return 0;
}

}  // namespace pressdeck
