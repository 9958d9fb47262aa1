/*
 * Keeps a dated text log whose switch, start name and retention come from the registry. SetUp may
 * pass a configured name to Open, which trims an existing file or makes sure its folder exists,
 * then remembers the name without holding the file open. Note does a whole write by itself: it
 * opens for append, writes one stamped line and closes. OpenAppend does nothing until an Open has
 * succeeded, because it needs m_name.
 */
#include "ledgerhouse/TextLog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "qel/clock/clock.h"
#include "qel/registry/registry.h"

namespace ledgerhouse {

namespace {

namespace fs = std::filesystem;

// Open, OpenAppend and WriteLine each ask again, so the switch is not cached in the object.
bool useLogOn() {
    const auto v = qel::regReadString(HKEY_LOCAL_MACHINE, kLogKey, "UseLog");
    return v && *v == "1";
}

std::string dateText(const SYSTEMTIME& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d", t.wYear, t.wMonth, t.wDay);
    return buf;
}

}  // namespace

void CTextLog::SetUp() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLogKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD use = 0, type = 0, size = sizeof use;
    const bool on = RegQueryValueExA(key, "UseLog", nullptr, &type, reinterpret_cast<LPBYTE>(&use),
                                     &size) == ERROR_SUCCESS &&
                    type == REG_DWORD && use == 1;
    // A registry string may be stored without its terminator; the zeroed buffer and the size one
    // short of it guarantee one.
    char name[260] = {};
    DWORD nameSize = sizeof name - 1;
    const bool named =
        on && RegQueryValueExA(key, "StartLogName", nullptr, &type, reinterpret_cast<LPBYTE>(name),
                               &nameSize) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (named) Open(name);
}

bool CTextLog::Open(const std::string& name) {
    if (!useLogOn()) return false;
    Close();
    std::error_code ec;
    bool ok;
    if (fs::exists(name, ec)) {
        ok = Trim(name);
    } else {
        const fs::path folder = fs::path(name).parent_path();
        ok = folder.empty() || fs::is_directory(folder, ec) || fs::create_directories(folder, ec);
    }
    // On failure the earlier name stays, so later appends still go to the previous log.
    if (ok) m_name = name;
    return ok;
}

bool CTextLog::Trim(const std::string& name) {
    const auto days = qel::regReadDword(HKEY_LOCAL_MACHINE, kLogKey, "LifeTime");
    const bool keyOpens = qel::regReadString(HKEY_LOCAL_MACHINE, kLogKey, "UseLog").has_value();
    // With keep 7 on 2024-03-10 the cut-off is 2024-03-03, and that day's lines stay. Without
    // LifeTime keep is 0 and only today's lines onward survive; -1 moves the cut-off to tomorrow.
    const int64_t keep = !keyOpens ? -1 : days ? static_cast<int32_t>(*days) : 0;
    const SYSTEMTIME cut = qel::toSystemTime(qel::Clock::wallNow() - keep * 86400 * 1000,
                                             qel::Clock::utcOffsetSecondsAt(qel::Clock::wallNow()));
    const std::string cutOff = dateText(cut);

    std::ifstream in(name, std::ios::binary);
    const std::string newName = name + "_new";
    std::ofstream out(newName, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    std::string line;
    bool keeping = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Zero-padded dates sort correctly as text. Tab-led lines continue a dropped entry, so
        // they go with it; after the first kept line everything is copied unchecked.
        if (!keeping) {
            if (!line.empty() && line[0] == '\t') continue;
            if (line.substr(0, 10) < cutOff) continue;
            keeping = true;
        }
        out << line << "\r\n";
    }
    // Both streams must be closed first, since Windows refuses to delete or rename a file held
    // open this way.
    in.close();
    out.close();
    std::error_code ec;
    if (!fs::remove(name, ec)) return false;
    fs::rename(newName, name, ec);
    return !ec;
}

void CTextLog::OpenAppend() {
    if (!useLogOn() || m_name.empty()) return;
    Close();
    m_file = std::fopen(m_name.c_str(), "ab");
}

void CTextLog::WriteLine(std::string_view text) {
    if (!m_file || !useLogOn()) return;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    std::string line = dateText(t);
    char clock[32];
    std::snprintf(clock, sizeof clock, " %.2d:%.2d:%.2d ", t.wHour, t.wMinute, t.wSecond);
    line += clock;
    line += text;
    // Removes at most one line ending, so "abc", "abc\n" and "abc\r\n" are all stored alike.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

void CTextLog::Close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

// Any handle left from an earlier OpenAppend is closed too, so a later WriteLine needs a new
// OpenAppend.
void CTextLog::Note(std::string_view text) {
    OpenAppend();
    WriteLine(text);
    Close();
}

}  // namespace ledgerhouse
