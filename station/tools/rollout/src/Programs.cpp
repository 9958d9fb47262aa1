/*
 * Finds the program to start in a Windows command line, a desktop entry or an OutApp.ini, and
 * checks through named mutexes whether one of three programs is running. The two text parsers keep
 * no state and give an empty list or string when the text holds no program. The running check
 * takes its message from the string table in the station's language; when it finds nothing
 * running, it moves its mutex handles to a list that lives as long as the process.
 */
#include <cstdio>
#include <vector>

#include "qel/base/errors.h"
#include "qel/base/ini.h"
#include "qel/sync/sync.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"
#include "rollout/RolloutCore.h"

namespace rollout {

namespace {

struct Strings {
    int id;
    const char* english;
    const char* japanese;
};
// CheckIsRun uses string 1 as a printf format with one program name, so each language's text must
// hold exactly one %s.
constexpr Strings kStrings[] = {
    {1, "%s is running.\nPlease close all program running on the Computer.\nSetup is canceld.\n",
     "%s が実行中です。\nコンピュータで実行中のプログラムをすべて終了してください。\n"
     "セットアップを中止します。\n"},
    {2, "The QEL print manager", "QEL プリントマネージャー"},
    {3, "The QEL printer ID setup", "QEL プリンターID設定"},
    {4, "The QEL print condition setup", "QEL 印刷条件設定"},
    {5, "RA-ZI", "RA-ZI"},
};

// The mutexes of the three programs, in the order they are tested, with their name strings.
struct Program {
    const char* mutex;
    // The id of the program's name in kStrings, not an index into it.
    int name;
};
constexpr Program kPrograms[] = {
    {"PM_MUTEX_QELID_KRV", 3},
    {"PM_MUTEX_CONFIG_KRV", 4},
    {"PM_MUTEX_PMMANAGER_KRV", 2},
};

// The mutexes of programs found not running: held until the process ends, so that those
// programs cannot start meanwhile.
std::vector<HANDLE>& heldMutexes() {
    // Allocated and never deleted, so no static destructor takes the list down while the process
    // is ending.
    static std::vector<HANDLE>* held = new std::vector<HANDLE>;
    return *held;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::string RolloutString(int id) {
    const bool japanese = qel::ui::languageFromLocale() == qel::ui::Language::Japanese;
    for (const Strings& s : kStrings)
        if (s.id == id) return japanese ? s.japanese : s.english;
    return "";
}

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && isBlank(line[i])) ++i;
    // Nothing but blanks gives no arguments at all, which runAndWait reports as a failed start.
    if (i == n) return args;
    // The program: quotes group, backslashes are plain.
    std::string program;
    bool quoted = false;
    // A backslash is no escape in the program, so "C:\My Tools\a.exe" /s gives C:\My Tools\a.exe,
    // and a backslash right before the closing quote would not keep it from closing.
    for (; i < n && (quoted || !isBlank(line[i])); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            program += line[i];
    }
    args.push_back(std::move(program));
    for (;;) {
        while (i < n && isBlank(line[i])) ++i;
        if (i >= n) break;
        std::string arg;
        quoted = false;
        while (i < n && (quoted || !isBlank(line[i]))) {
            // The whole run is counted first, because its meaning depends on whether a quote
            // follows. In a\\\"b the three backslashes give 3 / 2 = 1 backslash, and the odd one
            // makes the quote literal: a\"b.
            size_t slashes = 0;
            while (i < n && line[i] == '\\') ++slashes, ++i;
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';  // "" inside quotes
                    // Skips both quotes and stays inside the quoted part, so "a""b c" is the one
                    // argument a"b c.
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(slashes, '\\');
                // Tested again because the backslashes moved i: a blank outside quotes must end
                // the argument here and not be added to it.
                if (i < n && (quoted || !isBlank(line[i]))) arg += line[i++];
            }
        }
        // Added even when empty, so "" on the command line arrives as an empty argument.
        args.push_back(std::move(arg));
    }
    return args;
}

std::string desktopEntryProgram(std::string_view text) {
    bool inEntry = false, sawGroup = false;
    size_t pos = 0;
    // With <= an empty text or one ending in a line break gets a last round with an empty line,
    // which is skipped. After that pos is size + 1 and the loop ends.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        if (line[first] == '[') {
            if (!sawGroup && line.substr(first) != "[Desktop Entry]") return "";
            // True for the first group only. Any later header turns it off, so an Exec line in a
            // following group is not taken.
            inEntry = !sawGroup;
            sawGroup = true;
            continue;
        }
        if (!sawGroup) return "";  // an entry begins with its group
        if (!inEntry) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
        // The npos test guards substr, which throws when it starts past the end: a line such as
        // "=x" has an empty key and is simply passed over. The whole key must match, so TryExec
        // does not count.
        if (key.substr(key.find_first_not_of(" \t") == std::string_view::npos
                           ? key.size()
                           : key.find_first_not_of(" \t")) != "Exec")
            continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
        // The first word: a quoted one keeps its blanks, \", \`, \$ and \\ unescaped.
        std::string program;
        size_t i = 0;
        if (!value.empty() && value[0] == '"') {
            for (i = 1; i < value.size() && value[i] != '"'; ++i) {
                // Takes the character after the backslash as it is, so an escaped quote does not
                // end the word. A backslash at the very end has nothing to escape and is kept.
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                program += value[i];
            }
        } else {
            for (; i < value.size() && !isBlank(value[i]); ++i) program += value[i];
        }
        return program;
    }
    return "";
}

std::string outAppProgram(const std::string& folder) {
    const std::string ini = folder + "OutApp.ini";
    const int level = static_cast<int>(GetPrivateProfileIntA("App", "Level", 0, ini.c_str()));
    char buffer[260] = {};
    GetPrivateProfileStringA("App", "Path", "", buffer, sizeof buffer, ini.c_str());
    std::string path = buffer;
    // Doubled separators are written by some installers; each stands for one.
    for (size_t at; (at = path.find("\\\\")) != std::string::npos;) path.erase(at, 1);
    // Each search above starts from the front again, so a run of four backslashes has already
    // shrunk to one, and the path gets no doubled slashes from it.
    for (char& c : path)
        if (c == '\\') c = '/';
    std::string base = folder;
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    // Trailing separators are gone by now, so each round removes a real folder: /opt/qel/setup/
    // with Level 1 and Path bin\run gives /opt/qel/bin/run. Once no separator is left the base
    // becomes empty and stays so in further rounds.
    for (int i = 0; i < level; ++i) {
        const size_t cut = base.find_last_of("/\\");
        base = cut == std::string::npos ? std::string() : base.substr(0, cut);
    }
    return base + "/" + path;
}

bool CheckIsRun() {
    std::vector<HANDLE> created;
    for (const Program& p : kPrograms) {
        HANDLE h = CreateMutex(nullptr, TRUE, p.mutex);
        // CreateMutex hands out a handle for an existing mutex too; only the last error tells the
        // two apart, so it must be read before any other call can change it.
        const bool existed = h && GetLastError() == ERROR_ALREADY_EXISTS;
        // Only a mutex newly made here means that the program is not running; a failed creation
        // takes the same way out as an existing mutex.
        if (h && !existed) {
            created.push_back(h);
            continue;
        }
        if (h) CloseHandle(h);
        // A program runs: the mutexes taken so far are given back.
        for (HANDLE c : created) {
            // Done before the message box opens, so the programs already tested are not kept from
            // starting while the box waits for the user.
            ReleaseMutex(c);
            CloseHandle(c);
        }
        char text[512];
        std::snprintf(text, sizeof text, RolloutString(1).c_str(), RolloutString(p.name).c_str());
        qel::ui::MessageBox(nullptr, text, RolloutString(5), MB_OK);
        return true;
    }
    // Reached only when all the mutexes were new. The handles stay open on purpose: closing the
    // last handle would remove the mutex, and with it the hold on that program.
    heldMutexes().insert(heldMutexes().end(), created.begin(), created.end());
    return false;
}

}  // namespace rollout
