/*
 * Supplies the numbered interface texts in English, Japanese and Chinese, and maps job state words
 * and warning codes back to text numbers. A lookup takes the current language, searches a static
 * table and falls back to English where a translation is absent. The language sits in one atomic,
 * which is filled from the locale variables on first use unless SetUiLanguage has already set it.
 * State words are recognised in all three languages, so a word saved under one language still
 * works after a switch to another.
 */
#include "pressdeck/strings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pressdeck {

namespace {

// One text under its number. Some texts contain %d or %s; the lookup functions return these
// unformatted, and the caller has to supply arguments of the matching kind and order. A changed
// placeholder therefore has to be changed at its callers too.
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
    {300, "No QEL Printer was found. %s \nCheck that the printer is switched on and connected, exchange it for a ready printer if needed, then click \"Print restart\". ", nullptr, nullptr},
    {301, "Error occurred during printing. ", nullptr, nullptr},
    {302, "RA-ZI Ver.6.0 QEL Print Manager", nullptr, nullptr},
    {303, "Checking printer. ", nullptr, nullptr},
    {304, "Printing.\nStops after current print job is completed. ", nullptr, nullptr},
    {305, "Printing.\nQuits after current print job is completed. ", nullptr, nullptr},
    {306, "Currently in the print-stop condition. ", nullptr, nullptr},
    {307, "When error occurs, after fixing the error,", nullptr, nullptr},
    {308, "click \"Print restart\" button to restart printing. ", nullptr, nullptr},
    {309, "Do you finish this application?", nullptr, nullptr},
    {600, "Waiting", "待機中", "等待中"},
    {601, "Printing", "印刷中", "打印中"},
    {602, "Print completion", "印刷完了", "打印完成"},
    {603, "Deleted", "削除", "已删除"},
    {604, "Spooling", "スプール中", "假脱机中"},
    {605, "Print restart", "印刷再開", "重新打印"},
    {606, "Pause", "一時停止", "暂停"},
    {607, "Waiting", "待機中", "等待中"},
    {608, "Out of paper", "用紙切れ", "缺纸"},
    {609, "Error", "エラー", "错误"},
    {610, "Warning", "警告", "警告"},
    {611, "Printing", "印刷中", "打印中"},
    {612, "Idle", "アイドル", "空闲"},
    {613, "Time to replace Y-lamp. ", nullptr, nullptr},
    {614, "Time to replace M-lamp. ", nullptr, nullptr},
    {615, "Head power supply overheated", nullptr, nullptr},
    {616, "Head overheated", nullptr, nullptr},
    {618, "Unused printer", "未使用プリンタ", "未使用打印机"},
    {619, "Printer number", "プリンタ番号", "打印机编号"},
    {620, "Printer ID", "プリンタID", "打印机ID"},
    {621, "Paper(Sheets)", "用紙(枚)", "纸张(张)"},
    {622, "Error code", "エラーコード", "错误代码"},
    {623, "Warning / error message", "警告／エラーメッセージ", "警告/错误信息"},
    {624, "File name", "ファイル名", "文件名"},
    {625, "Folder", "フォルダ", "文件夹"},
    {626, "Printer name", "プリンタ名", "打印机名称"},
    {627, "Print size", "プリントサイズ", "打印尺寸"},
    {628, "Number of sheets ordered", "注文枚数", "订购张数"},
    {629, "Number of sheets of print", "印刷枚数", "打印张数"},
    {630, "Receiving time", "受付時刻", "接收时间"},
    {631, "Status", "状態", "状态"},
    {632, "File name", "ファイル名", "文件名"},
    {633, "Folder", "フォルダ", "文件夹"},
    {634, "Printer name", "プリンタ名", "打印机名称"},
    {635, "Print size", "プリントサイズ", "打印尺寸"},
    {636, "Number of sheets ordered", "注文枚数", "订购张数"},
    {637, "Number of sheets of print", "印刷枚数", "打印张数"},
    {638, "Receiving time", "受付時刻", "接收时间"},
    {639, "Print start time", "印刷開始時刻", "打印开始时间"},
    {640, "Print end time", "印刷終了時刻", "打印结束时间"},
    {641, "Status", "状態", "状态"},
    {642, "Print folder", "プリントフォルダ", "打印文件夹"},
    {643, "Arial", nullptr, nullptr},
    {645, "Error code", "エラーコード", "错误代码"},
    {646, "printer error", "プリンタエラー", "打印机错误"},
    {647, "Print size of Print Folder %d is not set.\nSet a print size.", nullptr, nullptr},
    {648, "Cancelling", "キャンセル中", "取消中"},
    {649, "Status", "状態", "状态"},
    {700, "Fail to start Printer Color Correction Tool. \nRestart your PC.", nullptr, nullptr},
    {701, "Printer Color Correction Tool\n%s\ndoes not exist. \nRe-install QEL PM.", nullptr, nullptr},
    {32022, "Ink ribbon door opened.", nullptr, nullptr},
    {32023, "Paper door opened.", nullptr, nullptr},
    {32024, "Ink ribbon ended.", nullptr, nullptr},
    {32025, "Paper ended.", nullptr, nullptr},
    {32026, "Illegal size of paper/ink ribbon is set.", nullptr, nullptr},
    {57345, "Checking printer.\nThe condition setup information is reflected in the screen.", nullptr, nullptr},
};
// clang-format on

UiLanguage languageFromLocale() {
    // The POSIX order of precedence. The first variable that is set decides, even when it names
    // neither Japanese nor Chinese: LC_ALL=C with LANG=ja_JP.UTF-8 gives English.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // A variable that is set but empty counts as unset, so the next one is asked.
        if (!v || !*v) continue;
        // Only the first two letters count, so ja and ja_JP.UTF-8 are alike, and zh_CN and zh_TW
        // share the one Chinese column.
        if (std::strncmp(v, "ja", 2) == 0) return UiLanguage::Japanese;
        if (std::strncmp(v, "zh", 2) == 0) return UiLanguage::Chinese;
        return UiLanguage::English;
    }
    return UiLanguage::English;
}

// -1 means not decided yet. The enumerators of UiLanguage must stay non-negative, or GetUiLanguage
// would take a chosen language for an undecided one.
std::atomic<int> g_language{-1};

// A linear search, so the table needs no sorting, and the first of two equal ids would win. The
// pointer refers to static data and stays valid while the program runs.
const Entry* find(unsigned id) {
    for (const Entry& e : kTable)
        if (e.id == id) return &e;
    return nullptr;
}

// The states JobStateOf can report. Some words occur twice in the table: 600 and 607 are both
// "Waiting", 601 and 611 both "Printing". Only 600 and 601 are listed, so those words have one
// answer.
constexpr unsigned kStates[] = {600, 601, 602, 603, 604, 646, 648};

// Codes are compared as whole numbers, not as bit masks. 0x60 has its own text, 32024, although it
// equals 0x20 | 0x40, and a sum such as 0x3 has no entry and gets no text.
constexpr std::pair<unsigned long, unsigned> kWarningTexts[] = {
    {0x1, 613},    {0x2, 614},    {0x4, 615},    {0x8, 616},   {0x20, 32022},
    {0x40, 32023}, {0x60, 32024}, {0x80, 32025}, {0xA0, 32026}};

}  // namespace

UiLanguage GetUiLanguage() {
    int v = g_language.load();
    // The environment is read only while nothing is stored. Later changes to the locale variables
    // therefore have no effect on a running process.
    if (v < 0) {
        v = int(languageFromLocale());
        g_language.store(v);
    }
    return UiLanguage(v);
}

// Replaces the language for the whole process. Called before the first lookup, it keeps the locale
// variables from being consulted at all.
void SetUiLanguage(UiLanguage language) {
    g_language.store(int(language));
}

// Returns an empty string both for an unknown id and for a text without a translation. It does not
// fall back to English, because IsJobState needs the exact word of each language; LoadResString
// adds the fallback.
std::string LoadResStringIn(unsigned id, UiLanguage language) {
    const Entry* e = find(id);
    if (!e) return {};
    const char* text = language == UiLanguage::Japanese  ? e->ja
                       : language == UiLanguage::Chinese ? e->zh
                                                         : e->en;
    std::string s = text ? text : "";
    // The limit counts bytes, not characters, and applies before a caller fills in %d or %s.
    if (s.size() > 254) s.resize(254);
    return s;
}

std::string LoadResString(unsigned id) {
    std::string s = LoadResStringIn(id, GetUiLanguage());
    // Id 613 under Japanese has no translation, comes back empty and is read again in English. An
    // unknown id is empty both times, so an empty result remains the sign of an unknown id.
    return s.empty() ? LoadResStringIn(id, UiLanguage::English) : s;
}

unsigned WarningTextId(unsigned long warningCode) {
    for (const auto& [code, id] : kWarningTexts)
        if (code == warningCode) return id;
    // 0 is not an id in the table, so it can stand for "no text". Warning code 0 also ends here.
    return 0;
}

// Tests against every language instead of the current one: "印刷中" matches state 601 even while the
// interface is English. The comparison is exact, including case and spaces.
bool IsJobState(const std::string& statusText, unsigned stateId) {
    for (UiLanguage l : {UiLanguage::English, UiLanguage::Japanese, UiLanguage::Chinese}) {
        const std::string word = LoadResStringIn(stateId, l);
        // Without the check for an empty word, an empty status text would match any id that lacks
        // a translation.
        if (!word.empty() && word == statusText) return true;
    }
    return false;
}

unsigned JobStateOf(const std::string& statusText) {
    // Anything after the first semicolon is detail and is dropped: "printer error;12" is looked up
    // as "printer error" and gives 646. Without a semicolon, find returns npos and substr keeps
    // the whole text.
    const std::string head = statusText.substr(0, statusText.find(';'));
    for (unsigned id : kStates)
        if (IsJobState(head, id)) return id;
    return 0;
}

}  // namespace pressdeck
