// The scriptable stand-in for Pressgate (script_pressgate.h).
#include "script_pressgate.h"

namespace {

// The one state object of the library: the exported VQP functions and the test, through
// ScriptPressgate_Control, work on the same instance, so printers, records and hooks stay until
// reset() clears them.
ScriptPressgate g_script;

constexpr VqpReturnCode kFailure = 0x243F3F00;

}  // namespace

// C linkage and default visibility keep this symbol findable by its plain name in the loaded
// library, even when the build hides other symbols.
extern "C" __attribute__((visibility("default"))) ScriptPressgate* ScriptPressgate_Control() {
    return &g_script;
}

VQP_API VqpReturnCode VQP_Init() {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_Finish() {
    return VQP_OK;
}
VQP_API VqpDetailCode VQP_GetLastError(int printerNo) {
    std::lock_guard g(g_script.lock);
    if (printerNo == 0) return g_script.lastError;
    // Looked up with find rather than operator[], so asking about a printer with no scripted error
    // gives 0 and adds no map entry.
    auto it = g_script.printerErrors.find(printerNo);
    return it == g_script.printerErrors.end() ? 0 : it->second;
}
// count works both ways: the room in numbers on entry, the entries written on return. With three
// printers and *count at 2, two numbers are written and 2 comes back, without a sign of the third.
VQP_API VqpReturnCode VQP_EnumPrinter(int* count, int* numbers) {
    std::lock_guard g(g_script.lock);
    int n = 0;
    for (const ScriptPrinter& p : g_script.printers)
        if (n < *count) numbers[n++] = p.number;
    *count = n;
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_OpenPrinter(int printerNo, int) {
    std::lock_guard g(g_script.lock);
    ScriptPrinter* p = g_script.find(printerNo);
    if (!p || p->open) return kFailure;
    p->open = true;
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_ClosePrinter(int printerNo) {
    std::lock_guard g(g_script.lock);
    ScriptPrinter* p = g_script.find(printerNo);
    if (!p || !p->open) return kFailure;
    p->open = false;
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_GetPrinterInfo(int printerNo, VqpPrinterInfo* info) {
    std::lock_guard g(g_script.lock);
    // Cleared before the lookup, so the caller gets a zeroed record even when the printer is
    // unknown. It also supplies the ending zero for the strncpy below, which copies at most one
    // byte less than the field holds.
    std::memset(info, 0, sizeof *info);
    ScriptPrinter* p = g_script.find(printerNo);
    if (!p) return kFailure;
    info->printerId = p->id;
    info->productId = p->product;
    info->mediaType = 1;
    std::strncpy(info->serialNumber, p->serial.c_str(), sizeof info->serialNumber - 1);
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_InitPrintSetting(int) {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_SendPrintSetting(int printerNo, int copies, int px, int py, int ix,
                                           int iy, int ox, int oy, short sharpness, int reserved,
                                           short mode) {
    // The hook is copied under the lock but run after the guard is gone. It may call fire(), which
    // waits for a callback on another thread; if that callback calls back into the library while
    // this thread still held the lock, both would wait forever, and a recursive mutex helps only
    // its own thread.
    std::function<VqpReturnCode(int)> hook;
    {
        std::lock_guard g(g_script.lock);
        g_script.settings.push_back(
            {printerNo, copies, px, py, ix, iy, ox, oy, sharpness, reserved, mode});
        hook = g_script.onSendPrintSetting;
    }
    return hook ? hook(printerNo) : VQP_OK;
}
VQP_API VqpReturnCode VQP_SendImageAndPrint(int printerNo, HGLOBAL image,
                                            VqpPrintCallback callback) {
    std::function<void(int)> hook;
    {
        std::lock_guard g(g_script.lock);
        const auto* block = static_cast<const uint8_t*>(GlobalLock(image));
        g_script.images.push_back(
            {printerNo, std::vector<uint8_t>(block, block + GlobalSize(image))});
        GlobalUnlock(image);
        // Stored before the hook runs, because a hook that calls fire() looks the callback up
        // here. A later image for the same printer replaces it.
        g_script.callbacks[printerNo] = callback;
        hook = g_script.onSendImage;
    }
    if (hook) hook(printerNo);
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_GetPrinterStatus(int printerNo, VqpPrinterStatus* s) {
    std::function<VqpReturnCode(int, VqpPrinterStatus*)> hook;
    {
        std::lock_guard g(g_script.lock);
        ++g_script.statusCalls;
        hook = g_script.onGetPrinterStatus;
    }
    *s = 0;
    return hook ? hook(printerNo, s) : VQP_OK;
}
// An unknown printer still gives VQP_OK; only the value -1 in *r tells it apart.
VQP_API VqpReturnCode VQP_GetPaperRemain(int printerNo, int* r) {
    std::lock_guard g(g_script.lock);
    ScriptPrinter* p = g_script.find(printerNo);
    *r = p ? p->remain : -1;
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_CancelPrint(int printerNo) {
    std::function<void(int)> hook;
    {
        std::lock_guard g(g_script.lock);
        g_script.cancels.push_back(printerNo);
        hook = g_script.onCancel;
    }
    if (hook) hook(printerNo);
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_LutConversionForPrinter(HGLOBAL, char*) {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_Exec1dConversion(int printerNo, HGLOBAL) {
    std::function<VqpReturnCode(int)> hook;
    {
        std::lock_guard g(g_script.lock);
        hook = g_script.onExec1d;
    }
    return hook ? hook(printerNo) : VQP_OK;
}
