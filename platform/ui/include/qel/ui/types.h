// Geometry, colours, fonts and the Windows-named constants of the dialog layer.
//
// Every coordinate of this layer is in pixels unless a name says dialog units. Rectangles are
// half-open, as on Windows: (left, top) is inside, (right, bottom) is the first pixel outside.
#pragma once

#include <cstdint>
#include <string>

#include "qel/base/types.h"
#include "qel/messages/messages.h"

namespace qel::ui {

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    Rect moved(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool operator==(const Rect&) const = default;
};

inline Rect rectXYWH(int x, int y, int width, int height) {
    return {x, y, x + width, y + height};
}

struct Color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Color&) const = default;
};

// A font as the dialogs ask for it. The face is the design's name ("Arial", "MS Shell Dlg"); the
// toolkit maps it to an installed family (see Application::setFontFamily). pixelHeight is the
// character height in pixels (a Windows LOGFONT height of -12 is 12 here).
struct Font {
    std::string face;
    int pixelHeight = 12;
    int weight = 400;  // 400 normal, 700 bold
    bool italic = false;
    bool underline = false;
    bool operator==(const Font&) const = default;
};

// Points of a template font in pixels: the design's screens were 96 dots per inch.
constexpr int pointsToPixels(int points) {
    return (points * 96 + 36) / 72;
}

}  // namespace qel::ui

// --- ShowWindow commands. ---
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// --- SetWindowPos. ---
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// --- WM_SIZE types. ---
constexpr UINT SIZE_RESTORED = 0;
constexpr UINT SIZE_MINIMIZED = 1;

// --- Dialog results and command ids. ---
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// --- WM_COMMAND notification codes (HIWORD of wParam). ---
constexpr UINT BN_CLICKED = 0;

// --- Check states. ---
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

// --- Virtual keys (the wParam of WM_KEYDOWN; letters and digits are their ASCII upper case). ---
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;

constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high) {
    return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr unsigned LOWORD(uintptr_t v) {
    return static_cast<unsigned>(v & 0xFFFFu);
}
constexpr unsigned HIWORD(uintptr_t v) {
    return static_cast<unsigned>((v >> 16) & 0xFFFFu);
}
