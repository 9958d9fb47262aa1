// Windows, message queues, timers and registered messages.
//
// Threads and queues. Every thread has one message queue, created the first time the thread uses
// any call of this layer. A window belongs to the thread that created it; messages for a window
// are queued on that thread and its window procedure runs only on that thread (DispatchMessage,
// or a SendMessage that the thread serves while it reads its queue). When a thread ends, its
// windows are destroyed (WM_DESTROY, WM_NCDESTROY run on it) and its timers and queued messages
// are dropped.
//
// Window handles. An HWND names one window of one station process: its value carries the
// process id, so that a handle passed to another process (in a message, a file or a command
// line) still routes a PostMessage to the right place. A handle is never reused while its
// process lives. A call on a handle that names no living window fails with
// ERROR_INVALID_WINDOW_HANDLE and never touches memory of the destroyed window.
//
// Kinds of windows:
//   - top-level: parent NULL, or a window of this process given without WS_CHILD (it is then the
//     owner, returned by GetParent); these receive HWND_BROADCAST;
//   - child: WS_CHILD and a parent window of this process; destroyed with its parent; not
//     broadcast to;
//   - message-only: parent HWND_MESSAGE; never broadcast to, not found by FindWindow; otherwise
//     a full window (posts, sends, timers).
//
// Order of delivery. Messages posted by one thread to one queue arrive in the order posted, also
// across processes. A thread's queue is read in this order: sent messages (served inside
// GetMessage/PeekMessage/WaitMessage and while the thread itself waits in SendMessage), then
// posted messages, then WM_QUIT (once no posted message is left), then WM_TIMER.
//
// Timers. A timer never queues anything: when a thread reads its queue and finds no other
// message that the filter lets through, a timer whose period has run out produces one WM_TIMER
// (so at most one is pending per timer, however long the thread did not look). Taking that
// message (PM_REMOVE, GetMessage) starts the next period. All periods run on the station clock
// (qel::Clock), so tests with a raised clock speed see timers fire accordingly.
//
// Cross-process delivery. Each station process that uses messaging owns one datagram endpoint,
// <root>/run/msg/<pid>.sock (mode 0660), created on first use, served by a receiver thread that
// feeds the target thread queues. Only peers running with this process's user or group are
// heard; datagrams of any other sender are dropped, and each refusal is reported through the
// message log (qel::setMessageLogSink below). An endpoint whose process is gone is removed by
// whoever finds it dead (a failed send, or the sweep that a broadcast makes). A process whose
// QEL_STATION_ROOT changes (tests) moves its endpoint to the new root at its next window creation
// or cross-process call. Calls that wait for another process (SendMessage, IsWindow, FindWindow)
// wait until it answers or dies; a post waits for that process's receiver thread to queue it
// (microseconds: it is not the target thread), so that it reports the same results as in-process.
//
// Strings are UTF-8 (char). Names of classes and registered messages compare without regard to
// ASCII case.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "qel/base/handle.h"  // GetLastError
#include "qel/base/types.h"

struct HWND__;
using HWND = HWND__*;
using HMENU = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;      // the target window; NULL for a thread message
    UINT message;   // message id
    WPARAM wParam;  // first parameter
    LPARAM lParam;  // second parameter
    DWORD time;     // GetTickCount() when the message was posted
    POINT pt;       // always (0, 0): there is no pointer position here
};
using LPMSG = MSG*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Window class: a name and the procedure of its windows; the other fields are accepted and kept
// only where noted.
struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;  // bytes of per-window storage for GetWindowLongPtr(hwnd, offset >= 0)
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct WNDCLASSEX {
    UINT cbSize;  // sizeof(WNDCLASSEX)
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCT {
    LPVOID lpCreateParams;  // the last argument of CreateWindowEx
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

// WM_COPYDATA: lParam points to this record; the data is copied to the receiver (also across
// processes) and valid there only during the call. Only SendMessage carries it.
struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
};

// --- Special window handles. ---
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF));
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

// --- Message ids. ---
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Keyboard messages.
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_DEADCHAR = 0x0103;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_SYSDEADCHAR = 0x0107;
constexpr UINT WM_UNICHAR = 0x0108;
constexpr UINT WM_KEYLAST = 0x0108;

// Mouse messages.
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSELAST = 0x0209;

// Registered messages take ids in this range.
constexpr UINT QEL_REGISTERED_MESSAGE_FIRST = 0xC000;
constexpr UINT QEL_REGISTERED_MESSAGE_LAST = 0xFFFF;

// PeekMessage options.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// GetWindowLongPtr / SetWindowLongPtr indices (offsets >= 0 address the cbWndExtra bytes).
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// Window styles that this layer looks at (all others are kept and returned only).
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// MsgWaitForMultipleObjects(Ex) masks and flags. Every mask that names any input is treated
// as QS_ALLINPUT: the wait ends when any message, sent message or due timer is there.
constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_INPUT = 0x0407;
constexpr DWORD QS_ALLEVENTS = 0x04BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD MWMO_WAITALL = 0x0001;
constexpr DWORD MWMO_ALERTABLE = 0x0002;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

// SendMessageTimeout flags (accepted; the call always behaves as SMTO_NORMAL).
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// --- Classes and windows. ---

// Registers a class for this process. Returns a non-zero atom, or 0 with
// ERROR_CLASS_ALREADY_EXISTS (name taken) or ERROR_INVALID_PARAMETER (no name or procedure).
ATOM RegisterClass(const WNDCLASS* wc);
ATOM RegisterClassEx(const WNDCLASSEX* wc);
// Fails with ERROR_CLASS_DOES_NOT_EXIST for an unknown class. Existing windows keep working.
BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);

// Creates a window owned by the calling thread. The window procedure gets WM_NCCREATE (FALSE
// fails the creation) and WM_CREATE (-1 fails it; the window is then destroyed) with a
// CREATESTRUCT, synchronously. Parent NULL: top-level; HWND_MESSAGE: message-only; a window of
// this process: a child with WS_CHILD, else an owned top-level window. Returns NULL with
// ERROR_CANNOT_FIND_WND_CLASS, ERROR_INVALID_WINDOW_HANDLE (bad parent) or the creation failure.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param);
inline HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu,
                          instance, param);
}

// Destroys a window of the calling thread: its children first, then WM_DESTROY and WM_NCDESTROY
// to it; then its timers and the messages queued for it are dropped and the handle dies. From
// another thread it fails with ERROR_ACCESS_DENIED (post WM_CLOSE instead).
BOOL DestroyWindow(HWND hwnd);

// TRUE for a living window of any station process (for another process, that process's receiver
// thread is asked; a process that is gone has no windows).
BOOL IsWindow(HWND hwnd);

// The thread id (and, when processId is given, the process id) of the window's owner; 0 for a
// dead window. Also works for windows of other station processes (asked of their process).
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
// Returns the previous value. GWLP_WNDPROC replaces the window procedure (subclassing); the new
// procedure is used from the next message on. Windows of this process only.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

// The default processing: WM_CLOSE destroys the window, WM_NCCREATE answers TRUE, WM_SETTEXT /
// WM_GETTEXT / WM_GETTEXTLENGTH work on the title, everything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Calls a window procedure (for subclassing procedures that pass messages on).
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The first top-level window (not message-only) of any station process whose class and title
// match (NULL matches any); class without regard to case, title exactly. Windows of this process
// are searched first.
HWND FindWindow(LPCSTR className, LPCSTR windowName);

HWND GetParent(HWND hwnd);

// Title of a window of this process.
BOOL SetWindowText(HWND hwnd, LPCSTR text);
// Copies at most maxCount-1 bytes and a terminating 0; returns the bytes copied.
int GetWindowText(HWND hwnd, LPSTR text, int maxCount);
int GetWindowTextLength(HWND hwnd);

// --- Registered messages. ---

// The id of a message name: the same id in every station process and after restarts, from the
// table <root>/messages.tbl (one line "C0A1 name" per name, appended under a file lock). Returns
// 0 with ERROR_INVALID_PARAMETER for an empty name, a name longer than 255 bytes or with a line
// break, ERROR_NOT_ENOUGH_MEMORY when the 16384 ids are used up, ERROR_CANTWRITE when the table
// cannot be written.
UINT RegisterWindowMessage(LPCSTR name);

// --- Posting and sending. ---

// Queues a message for the window's thread and returns at once. hwnd NULL: a thread message to
// the calling thread. HWND_BROADCAST: to every top-level window of every station process (this
// one included), asynchronously; message-only and child windows are skipped. Fails with
// ERROR_INVALID_WINDOW_HANDLE for a dead window, ERROR_TOO_MANY_POSTS when the target queue holds
// 10000 messages, in this process and in another alike: a post to another process returns once
// that process has queued the message (or refused it), without running the caller's window
// procedures meanwhile; ERROR_TIMEOUT when a living process does not answer within 5 s (it is
// stopped: the message may still arrive when it runs again). Pointers in
// wParam/lParam mean nothing in another process; messages whose lParam must point to data
// (WM_CREATE, WM_NCCREATE, WM_SETTEXT, WM_GETTEXT, WM_COPYDATA) cannot be posted
// (ERROR_INVALID_PARAMETER), and of them only WM_COPYDATA can be sent to another process.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a thread message (hwnd NULL) for a thread of this or another station process. Fails
// with ERROR_INVALID_THREAD_ID when the thread is gone or has no queue yet, ERROR_TOO_MANY_POSTS
// when its queue is full (another process is answered for as PostMessage).
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Posts WM_QUIT (wParam = exitCode) to the calling thread; it is read after all posted messages.
void PostQuitMessage(int exitCode);

// Calls the window procedure and returns its result. Same thread: a direct call. Another thread of
// this process: the message is handed to that thread, which runs it the next time it reads its
// queue; meanwhile the caller serves messages sent to its own thread. Another process: the same
// over the endpoints (WM_COPYDATA's data is carried along; other pointers are not). Returns 0
// (ERROR_INVALID_WINDOW_HANDLE) when the window is dead or dies before it answers.
// HWND_BROADCAST: posted to every top-level window, returns 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// As SendMessage, but gives up after timeoutMs of station time (returns 0, ERROR_TIMEOUT). The
// result goes to *result when given. Returns non-zero on success.
LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, DWORD_PTR* result);

// Same thread: a direct call. Otherwise handed over like SendMessage, without waiting.
BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- Reading the queue. ---

// Filters: hwnd NULL takes messages of any window of the thread and thread messages;
// (HWND)-1 only thread messages; a window only that window's (and its children's) messages.
// min/max: message range, 0/0 for all. WM_QUIT passes any hwnd filter but not a range that
// excludes it.

// Blocks until a message passes the filter. Returns 0 for WM_QUIT, -1 (ERROR_INVALID_WINDOW_HANDLE)
// for a hwnd filter that names no window of this thread, non-zero otherwise.
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT min, UINT max);

// Serves sent messages, then looks for a message without blocking. TRUE when one was found
// (removed with PM_REMOVE, left in place with PM_NOREMOVE).
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT removeFlags);

// Nothing to translate here: no keyboard. Returns FALSE.
BOOL TranslateMessage(const MSG* msg);

// Runs the message: a WM_TIMER with a timer procedure calls that procedure (only while the timer
// lives); a window message calls the window procedure of the (still living) window; a thread
// message does nothing. Returns the procedure's result (0 otherwise).
LRESULT DispatchMessage(const MSG* msg);

// Returns at once when the queue holds a message or a due timer; otherwise blocks until one
// arrives (sent messages that arrive meanwhile are served).
BOOL WaitMessage();

// Waits until one of the handles is signalled (WAIT_OBJECT_0 + i), input is in the queue
// (WAIT_OBJECT_0 + count) or the time runs out (WAIT_TIMEOUT, station time). With MWMO_WAITALL
// it waits until every handle is signalled (WAIT_OBJECT_0). Input is any message or due timer
// already in the queue, read or not (as if MWMO_INPUTAVAILABLE were always given), so a caller
// that took only part of its queue is not left waiting. Sent messages are served during the wait.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask,
                                  DWORD flags);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask);

// --- Timers. ---

// Window timer (hwnd given, a window of this process): WM_TIMER with wParam = id to the window
// (or the procedure, when given, runs inside DispatchMessage). Setting an existing id of the
// window again re-arms it with the new period. Returns id (1 when id is 0).
// Thread timer (hwnd NULL): the id argument names an existing thread timer of the calling thread
// to re-arm, otherwise it is ignored and a new id is made; the returned id is the one to kill.
// The procedure runs on the calling thread inside DispatchMessage.
// Period 0 fires on the next read of the queue; a timer repeats no faster than every 10 ms.
// Returns 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc);
// Fails (FALSE) for an unknown timer. A thread timer may be killed from any thread of the process
// (its id is unique in the process). A WM_TIMER already taken but not yet dispatched does not run
// the procedure of a killed timer.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

namespace qel {

// The calling thread's id as used by this layer: the kernel thread id, as GetCurrentThreadId().
DWORD currentThreadId();

// Dispatches every message now in the calling thread's queue, dropping keyboard (0x0100..0x0108)
// and mouse (0x0200..0x0209) messages. Returns false when it met WM_QUIT, which it posts again
// (PostQuitMessage with the same code) so that the thread's own loop ends too.
bool pumpMessages();

// Pumps (as above) for ms of station time. Returns false when WM_QUIT ended it early.
bool pumpMessagesFor(DWORD ms);

// Pumps until pred() holds, checking it at least every pollMs (and after every burst of messages),
// for at most ms (INFINITE: no limit). Returns pred() at the end; stops early (false) on WM_QUIT.
bool pumpUntil(const std::function<bool()>& pred, DWORD ms, DWORD pollMs);

// Installs (or, with an empty function, removes) a wake-up callback for the calling thread's
// queue: it is called, on the posting thread and without locks held, whenever a message is posted
// or sent to the queue, and when a timer is set. A toolkit's event loop uses it to schedule a
// PeekMessage pass on its own thread, and nextTimerDue() to schedule the next timer pass.
void setQueueWakeHandler(std::function<void()> handler);

// Installs (or, with an empty function, removes) the calling thread's toolkit pass: the pumping
// waits above (pumpMessages, pumpMessagesFor, pumpUntil) on this thread call it after each pass
// over the queue, and while they wait they wake at least every 20 ms of real time to call it, so
// that a toolkit's windows keep painting during a wait. The pass runs on this thread, must not
// block, and may read this thread's queue itself.
void setToolkitPass(std::function<void()> pass);

// Station ms until the calling thread's earliest timer is due (0 when due now), or INFINITE.
DWORD nextTimerDue();

// The endpoint of this process, created when missing (first use of messaging does this too).
// Returns false when <root>/run/msg cannot be used; messaging then works inside the process only.
bool ensureMessageEndpoint();

// Where the layer reports the datagrams it refuses (a sender of another user and group, so that
// an operator sees why a command did nothing). A program points it at its own log; until then the
// lines go to standard error, prefixed "qel messages: ". Lines name the sender's uid and pid, the
// message (its registered name where it has one) and the target. Per sending uid at most one line
// is written a second (station time); the refusals held back meanwhile are counted in the next
// line. The sink is process-wide, called on the endpoint's receiver thread; it must not block for
// long nor call back into this layer.
using MessageLogSink = std::function<void(std::string_view line)>;
// Installs the sink (an empty function restores standard error). Returns the previous sink.
MessageLogSink setMessageLogSink(MessageLogSink sink);

}  // namespace qel
