// A scriptable stand-in for Pressgate, built as a shared library that the print manager loads
// like the real one. The test reaches its state through ScriptPressgate_Control(): the printers
// it lists, the calls it recorded, scripted results, and fire(), which runs a printer's progress
// callback on a job thread of the stand-in (as Pressgate does) and returns when it has run.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pressgate/pressgate.h"

struct ScriptPrinter {
    int number = 0;
    uint16_t id = 0;
    uint16_t product = 6;
    std::string serial;
    int remain = 100;
    bool open = false;
};

struct ScriptSettingCall {
    int printerNo, copies, paperX, paperY, imageX, imageY, offX, offY;
    short sharpness;
    int reserved;
    short mode;
};

struct ScriptImageCall {
    int printerNo;
    std::vector<uint8_t> dib;  // header and pixels as handed over
};

class ScriptPressgate {
  public:
    std::recursive_mutex lock;
    std::vector<ScriptPrinter> printers;
    std::vector<ScriptSettingCall> settings;
    std::vector<ScriptImageCall> images;
    std::vector<int> cancels;
    std::map<int, VqpPrintCallback> callbacks;
    std::map<int, uint32_t> printerErrors;  // VQP_GetLastError(n)
    uint32_t lastError = 0;                 // VQP_GetLastError(0)
    int statusCalls = 0;

    // Scripted behaviour (empty: success). Each may set the errors above.
    std::function<VqpReturnCode(int printerNo)> onSendPrintSetting;
    std::function<VqpReturnCode(int printerNo, VqpPrinterStatus* status)> onGetPrinterStatus;
    std::function<VqpReturnCode(int printerNo)> onExec1d;
    std::function<void(int printerNo)> onCancel;  // runs inside VQP_CancelPrint
    // Runs inside VQP_SendImageAndPrint once the callback is known (a job thread reporting
    // before the call returns).
    std::function<void(int printerNo)> onSendImage;

    void reset() {
        std::lock_guard g(lock);
        printers.clear();
        settings.clear();
        images.clear();
        cancels.clear();
        callbacks.clear();
        printerErrors.clear();
        lastError = 0;
        statusCalls = 0;
        onSendPrintSetting = nullptr;
        onGetPrinterStatus = nullptr;
        onExec1d = nullptr;
        onCancel = nullptr;
        onSendImage = nullptr;
    }

    ScriptPrinter* find(int number) {
        for (ScriptPrinter& p : printers)
            if (p.number == number) return &p;
        return nullptr;
    }

    // Runs printer's callback on a thread of its own and waits for its end.
    void fire(int printerNo, uint8_t type, uint16_t jobId, uint16_t printed, uint16_t total,
              uint32_t error = 0) {
        std::thread t = fireAsync(printerNo, type, jobId, printed, total, error);
        t.join();
    }
    std::thread fireAsync(int printerNo, uint8_t type, uint16_t jobId, uint16_t printed,
                          uint16_t total, uint32_t error = 0) {
        VqpPrintCallback cb = nullptr;
        {
            std::lock_guard g(lock);
            auto it = callbacks.find(printerNo);
            if (it != callbacks.end()) cb = it->second;
        }
        return std::thread([=] {
            VqpPrintStatusInfo info{};
            info.type = type;
            info.jobId = jobId;
            info.copiesPrinted = printed;
            info.totalCopies = total;
            if (cb) cb(printerNo, &info, error);
        });
    }
};

extern "C" ScriptPressgate* ScriptPressgate_Control();
