/*
 * Keeps the one state object that the exports share, from ProcessAttach, which resets it and binds
 * the engine, to ProcessDetach, which frees it. Results reach the caller through StorePublic and
 * PublicStatus, and profile blocks reach the rendering as the chain that ProfileList links. The
 * rest are helpers for DIB headers and file names.
 */
#include "state.h"

#include <cstring>
#include <new>

#include "engine.h"

namespace setupflow {

namespace {

// Made at the first use (the load entry), freed by the unload; never a static object, whose
// destruction order against the unload entry would be unknown.
IsplState* g_state = nullptr;

}  // namespace

// A pointer from Head() holds only until the next Append or Clear, as growth can move the nodes.
void ProfileList::Append(int32_t kind, std::vector<uint8_t> data) {
    m_data.push_back(std::move(data));
    m_nodes.push_back(
        {kind, m_data.back().data(), static_cast<int32_t>(m_data.back().size()), nullptr});
    // The vectors may have moved their elements: link the nodes again.
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        m_nodes[i].data = m_data[i].data();
        m_nodes[i].next = i + 1 < m_nodes.size() ? &m_nodes[i + 1] : nullptr;
    }
}

IsplState& State() {
    if (!g_state) g_state = new IsplState;
    return *g_state;
}

void ProcessAttach(const std::filesystem::path& ownFile, const std::string& engine) {
    IsplState& s = State();
    s = IsplState{};
    s.paramFolder = (ownFile.parent_path() / "Param").string();
    s.bindError = BindEngine(engine);
}

void ProcessDetach() {
    UnbindEngine();
    delete g_state;
    g_state = nullptr;
}

int PublicStatus() {
    IsplState& s = State();
    if (s.status == 1) s.status = ISPL_E_STATUS_ONE;
    return s.status;
}

// A result of 0 leaves the status word alone, so callers clear it first.
int StorePublic(int result) {
    if (result != 0) State().status = result;
    return PublicStatus();
}

DibSize DibSizeOf(const void* dib) {
    DibSize size;
    // Copied bytewise because the header need not be aligned; dib must not be null.
    std::memcpy(&size.width, static_cast<const uint8_t*>(dib) + 4, 4);
    std::memcpy(&size.height, static_cast<const uint8_t*>(dib) + 8, 4);
    return size;
}

size_t DibBytes(DibSize size) {
    if (size.width <= 0 || size.height <= 0) return 0;
    // Rows of 3 bytes a pixel are padded to a multiple of 4: width 5 gives 15, padded to 16.
    const size_t stride = (static_cast<size_t>(size.width) * 3 + 3) & ~size_t{3};
    return 40 + stride * static_cast<size_t>(size.height);
}

std::string NarrowPath(const wchar_t* wide) {
    std::string out;
    for (; wide && *wide; ++wide) {
        uint32_t c = static_cast<uint32_t>(*wide);
        // Runs before the length is chosen, so a replaced value is written as the three bytes EF
        // BF BD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool IsEmpty(const char* s) {
    return !s || !*s;
}

bool IsEmpty(const wchar_t* s) {
    return !s || !*s;
}

}  // namespace setupflow
