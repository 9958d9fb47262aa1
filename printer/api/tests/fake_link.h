// The state of a stand-in for the printer link library that the unit tests drive: up to eight
// printers with a simple print model on the station clock. A printer holds at most two images;
// the first prints for printTimeMs, then the next starts. While a fault is set the printer
// reports it and its print does not advance (it starts over when the fault is cleared).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qel/base/types.h"

struct FakePrinter {
    int id = 0;
    int kind = 6;
    char serial[16] = "S0001";
    int diameter = 400;         // ribbon take-up diameter, 1/10 mm; -1 unknown
    uint8_t statusEx[14] = {};  // byte 8: media code; byte 1: error number; 4-6: detail
    int fault = 0;              // a printer status reported in place of the print state; 0 none
    bool statusBusy = false;    // mKRV_Get_Status answers PRINTER_BUSY
    bool alwaysBusy = false;    // every call of this printer answers PRINTER_BUSY
    int busyCalls = 0;          // the next calls of this printer answering PRINTER_BUSY
    bool dropMessages = false;  // no notification is ever posted
    bool holdMessages = false;  // notifications wait in held until the test posts them
    int transferResult = 0;     // the result word of the transfer message, bits 16 to 31
    int sendResult = 0;         // result of the image sends
    int printCount = 0;
    int headCount = 0;
    uint16_t dataType = 4;
    int held = 0;  // images in the printer
    uint64_t printStart = 0;
    int sends = 0;
    int starts = 0;
    std::vector<uint8_t> lastImage;
};

struct HeldMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct FakeLink {
    std::recursive_mutex mutex;
    int initResult = 0;
    int count = 0;  // printers found
    FakePrinter printers[8];
    uint32_t printTimeMs = 2000;
    std::vector<std::string> calls;  // "name(ID)" of every call, in order
    std::vector<HeldMessage> held;   // notifications of printers that hold them, in order

    void reset() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        initResult = 0;
        count = 0;
        for (int i = 0; i < 8; ++i) {
            printers[i] = FakePrinter();
            printers[i].id = i;
        }
        printTimeMs = 2000;
        calls.clear();
        held.clear();
    }
    std::vector<HeldMessage> takeHeld() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return std::exchange(held, {});
    }
    size_t countCalls(const std::string& call) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        size_t n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};

using FakeLinkStateFn = FakeLink* (*)();
