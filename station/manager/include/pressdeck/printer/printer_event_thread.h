// The printer-event thread: one long-lived thread of the process with a message loop, on which
// the per-printer controllers' hidden windows (and so their timers) live. It starts at its first
// use and ends with the process, so that a window never dies with a short-lived thread that
// happened to create it.
#pragma once

#include <functional>

namespace pressdeck {

// Runs fn on the printer-event thread and returns when it has run (on that thread itself fn
// runs at once).
void RunOnPrinterEventThread(const std::function<void()>& fn);

// Takes one waiting message of the calling thread's queue, if there is one, and dispatches it;
// keyboard (0x0100..0x0108) and mouse (0x0200..0x0209) messages are dropped. The short waits of
// the printer side call it so that the waiting thread's own windows stay served.
void DispatchOneMessage();

}  // namespace pressdeck
