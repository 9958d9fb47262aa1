// The printer objects' pattern of one link-library call: its log lines and the busy-retry.
#pragma once

#include <climits>
#include <string>

#include "printer.h"
#include "qel/clock/clock.h"
#include "sdk_log.h"

namespace pressgate {

// LinkOnce's result when the loaded library lacks the entry point.
constexpr int32_t kMissingEntry = INT32_MIN;

// The callback after runs only on a good result, since its text may describe values the call
// filled in; any other result is logged without it.
template <class F, class... A>
int32_t CPrinter::LinkOnce(LinkEntry e, const std::function<std::string()>& after, A... args) {
    const char* name = kLinkEntryNames[static_cast<int>(e)];
    int32_t r = 0;
    if (!m_table.Call<F>(e, &r, args...)) return kMissingEntry;
    const std::string extra = r == KRV_GOOD && after ? after() : std::string();
    SdkLog50("[%d]\t\t%s() return %d \"%s\"%s", m_device.ID, name, r, KrvResultName(r),
             extra.c_str());
    return r;
}

// Each attempt gets the same args again, so pointers among them must stay valid until this
// returns.
template <class F, class... A>
PRINTER_RET CPrinter::LinkWith(LinkEntry e, bool retry, const std::function<std::string()>& after,
                               A... args) {
    // Both counts are taken before the first attempt, so a close or finish during the call or the
    // wait ends the retries.
    const uint32_t closes = m_closeCount.load();
    const uint32_t finishes = FinishCount().load();
    for (;;) {
        SdkLog50("[%d]\t\t%s()", m_device.ID, kLinkEntryNames[static_cast<int>(e)]);
        const int32_t r = LinkOnce<F>(e, after, args...);
        if (r == kMissingEntry) return PRINTER_RET_NO_LIBRARY;
        if (r == KRV_PRINTER_BUSY && retry && !Interrupted(closes, finishes)) {
            SdkLog50("\t\t\t!!!!!!!! Retry printer error. !!!!!!!!");
            Sleep(500);
            if (!Interrupted(closes, finishes)) continue;
        }
        // A busy result that is not retried also lands here and becomes the last error, while a
        // missing entry leaves m_lastError untouched.
        if (r != KRV_GOOD) {
            m_lastError = r;
            return PRINTER_RET_LINK_FAILED;
        }
        return PRINTER_OK;
    }
}

}  // namespace pressgate
