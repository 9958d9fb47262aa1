// Print parameters of a port and the job-control commands: copies, print parameters, stop,
// reset with the reset thread, firmware version and total print count.
#include <cstring>

#include "krv_internal.h"
#include "krv_protocol.h"
#include "qel/clock/clock.h"

namespace qel::krv {
namespace {

// The slot a parameter setter works on: the ID's slot (free record included) when the library
// is initialised, else the first slot.
KrvResult setterSlot(const char* name, int ID, int& slot) {
    // Before initialisation no ID is looked up and any ID leads to the first slot. The
    // single-printer exports, which refuse to run once the library is initialised, read their
    // parameters from that same slot, so this is how they receive them.
    slot = 0;
    if (!lib().initialised) return GOOD;
    KrvResult r = GetPortIndex(ID, &slot);
    if (r != GOOD) logLine(kLevelError, ID, "%s error(%d)", name, int(r));
    return r;
}

// A setter of one value with an accepted range.
template <class T, class Store>
KrvResult rangedSetter(const char* name, int ID, T value, T low, T high, const char* refusal,
                       Store store) {
    // Resolves the slot first, so an unknown ID is reported before the value is judged.
    int slot = 0;
    KrvResult r = setterSlot(name, ID, slot);
    if (r != GOOD) return r;
    // Both bounds are inclusive, and a refused value leaves the stored one as it was. Setters that
    // take any value pass 0 with the range 0 to 0, which always succeeds, and let their lambda
    // store the real argument.
    if (value < low || value > high) {
        // The refusal text is used as the format and receives the value as an int, so a weight of
        // 1.5 is logged as 1.
        logLine(kLevelError, ID, refusal, int(value));
        return SET_PARAM_ERROR;
    }
    store(slot);
    trace(ID, "OK %s", name);
    return GOOD;
}

// Builds one internal function per colour value. The export name is pasted into the function name
// and into the log texts, and Field picks the member of the slot's imagePro entry. The range of
// -10 to 10 is checked before the cast to int16_t, so the cast cannot change the value. The
// exports further down forward to these functions.
#define KRV_COLOUR_SETTER(Export, Label, Field)                                               \
    KrvResult colour_##Export(int ID, int value) {                                            \
        trace(ID, "Call " #Export "(ID=%d " Label "=%d)", ID, value);                         \
        return rangedSetter(#Export, ID, value, -10, 10, #Export " error(SET_PARAM_ERROR=%d", \
                            [&](int s) { lib().imagePro[s].Field = int16_t(value); });        \
    }

KRV_COLOUR_SETTER(KRV_SetBrightness, "Brightness", caBrightness)
KRV_COLOUR_SETTER(KRV_SetContrast, "Contrast", caContrast)
KRV_COLOUR_SETTER(KRV_SetSaturation, "Saturation", caSaturation)
KRV_COLOUR_SETTER(KRV_SetRed, "Red", caRed)
KRV_COLOUR_SETTER(KRV_SetGreen, "Green", caGreen)
KRV_COLOUR_SETTER(KRV_SetBlue, "Blue", caBlue)
#undef KRV_COLOUR_SETTER

// The high-quality flag of kinds 10 and 11: item !CNT9 read as 1.
bool readHQItem(int ID) {
    // The results start at -1, so an element that the query does not write cannot be taken for the
    // value 1.
    int result[3] = {-1, -1, -1};
    // A failed query and a value other than 1 give the same answer, false; callers cannot tell a
    // printer that did not reply from one with the mode off.
    if (GetMCdataV(ID, "!CNT9", result, 1) == GOOD && result[0] == 1) {
        logLine(kLevelError, ID, "HQ Mode Print.[!CNT9=%d]", result[0]);
        return true;
    }
    return false;
}

// The checks shared by the quantity and parameter commands, up to the lookup and busy checks.
KrvResult commandChecks(const char* name, int ID, int& slot) {
    if (!lib().initialised) {
        logLine(kLevelError, ID, "%s error(START_DOC_E)", name);
        return START_DOC_E;
    }
    // The status is asked for by ID because the slot is not known yet; checkPort fills it in at
    // the end.
    BYTE record[14] = {};
    KrvResult r = mKRV_Get_StatusEx(ID, record);
    if (r != GOOD) {
        logLine(kLevelError, ID, "%s error(mKRV_Get_StatusEx=%d)", name, int(r));
        return r;
    }
    // Bit 7 of byte 5 refuses the command before anything is sent. imageSend applies the same test
    // to image sends.
    if (record[5] & 0x80) {
        logLine(kLevelError, ID, "%s error(PRINTER_BUFFER_FULL)", name);
        return PRINTER_BUFFER_FULL;
    }
    CheckOptions opt;
    // The library state was tested at the top of this function, so that part of checkPort is
    // switched off.
    opt.initialisedCheck = false;
    return checkPort(name, ID, slot, opt);
}

// Sends frames on the command pipe under the port lock with the attempts of the pattern.
KrvResult sendLocked(const char* name, int ID, int slot,
                     std::initializer_list<std::pair<const BYTE*, DWORD>> frames,
                     const CheckOptions& opt = {}) {
    // No reply is read after these frames; a command counts as done once its last frame is
    // written.
    AttemptRules rules;
    rules.reply = false;
    return lockedExchange(
        name, ID, slot, rules,
        [&](Pipes& pipes) {
            // Frames go out in list order and the first failure ends the attempt, so a payload
            // never follows a header that failed. A new call of the lambda starts again at the
            // first frame. The list holds pointers, so the caller's arrays must stay alive until
            // this function returns.
            for (const auto& [data, length] : frames) {
                if (sendFrame(pipes.cmd, data, length) != GOOD) return TRANSFER_ERROR;
            }
            return GOOD;
        },
        [&](KrvPortInfo&) {
            trace(ID, "OK %s(ID=%d)", name, ID);
            return GOOD;
        },
        opt);
}

// The reset thread: waits for the printer to answer again and compares its identity.
void resetThreadBody(KrvThread& self, KrvPortInfo& p) {
    // The printer gets three seconds before the first inquiry. If the sleep returns false the
    // thread ends without posting, and bResetError keeps the 1 that mKRV_ResetPrinter2 gave it.
    if (!self.sleep(3000)) return;
    BYTE reply[25] = {};
    bool back = false;
    // At most 30 inquiries with three seconds after each failed one: with the first wait that is 3
    // + 30 x 3 = 93 seconds of sleeping, plus the time the inquiries take.
    for (int i = 0; i < 30 && !back; ++i) {
        // Cleared for each try so that bytes of an earlier reply cannot pass the test below.
        std::memset(reply, 0, sizeof reply);
        // A successful call is not enough: the reply must also begin with the bytes 2 and 0,
        // otherwise the printer counts as not back yet.
        if (KRV_Get_Inquiry(p.iIndex, reply) == GOOD && reply[0] == 2 && reply[1] == 0) {
            back = true;
        } else if (!self.sleep(3000)) {
            return;
        }
    }
    if (!back) {
        p.bResetError = 1;
    } else {
        // All 25 bytes must equal the inquiry saved before the reset. Another printer answering at
        // this port therefore leaves the error set, and the port stays refused.
        p.bResetError = std::memcmp(reply, p.bySavedInquiry, 25) == 0 ? 0 : 1;
    }
    // The message carries 0 for a printer that came back as itself and 1 otherwise. A null window
    // needs no test here, since PlatformSystem::postMessage drops it.
    sys().postMessage(p.hWnd, p.Msg, WPARAM(p.iPrinterID), LPARAM(p.bResetError.load()));
}

}  // namespace
}  // namespace qel::krv

using namespace qel::krv;

int CheckSize(int Width, int Height, int kind) {
    // Gives the result of checkSize unchanged; mKRV_SendParameter takes 0 as accepted and anything
    // else as a refused size.
    return checkSize(Width, Height, kind);
}

KrvResult KRV_SetUnsharp(int ID, int Unsharp) {
    trace(ID, "Call KRV_SetUnsharp(ID=%d Unsharp=%d)", ID, Unsharp);
    // The zeros are placeholders that always pass the range check. Any non-zero argument is stored
    // as 1, the value prepareColour compares with.
    return rangedSetter("KRV_SetUnsharp", ID, 0, 0, 0, "",
                        [&](int s) { lib().unsharp[s].bUnsharp = Unsharp != 0 ? 1 : 0; });
}

KrvResult KRV_SetRange(int ID, int Range) {
    trace(ID, "Call KRV_SetRange(ID=%d Range=%d)", ID, Range);
    return rangedSetter("KRV_SetRange", ID, Range, 1, 20, "KRV_SetRange error(SET_PARAM_ERROR=%d)",
                        [&](int s) { lib().unsharp[s].iRange = Range; });
}

KrvResult KRV_SetRef(int ID, int Ref) {
    trace(ID, "Call KRV_SetRef(ID=%d, Ref=%d)", ID, Ref);
    return rangedSetter("KRV_SetRef", ID, Ref, 0, 255, "KRV_SetRef error(SET_PARAM_ERROR=%d",
                        [&](int s) { lib().unsharp[s].dRef = Ref; });
}

KrvResult KRV_SetWeight(int ID, double Weight) {
    trace(ID, "Call KRV_SetWeight(ID=%d)", ID);
    // NaN fails both comparisons of the range check, so it is refused explicitly.
    if (Weight != Weight) Weight = -1.0;
    return rangedSetter("KRV_SetWeight", ID, Weight, 0.0, 1.0,
                        "KRV_SetWeight error(SET_PARAM_ERROR=%d",
                        [&](int s) { lib().unsharp[s].iWeight = Weight; });
}

KrvResult KRV_SetBrightness(int ID, int v) {
    return colour_KRV_SetBrightness(ID, v);
}
KrvResult KRV_SetContrast(int ID, int v) {
    return colour_KRV_SetContrast(ID, v);
}
KrvResult KRV_SetSaturation(int ID, int v) {
    return colour_KRV_SetSaturation(ID, v);
}
KrvResult KRV_SetRed(int ID, int v) {
    return colour_KRV_SetRed(ID, v);
}
KrvResult KRV_SetGreen(int ID, int v) {
    return colour_KRV_SetGreen(ID, v);
}
KrvResult KRV_SetBlue(int ID, int v) {
    return colour_KRV_SetBlue(ID, v);
}

KrvResult KRV_SetSharpness(int ID, int value) {
    trace(ID, "Call KRV_SetSharpness(ID=%d Sharpness=%d)", ID, value);
    // The range is not the one of the colour values: -1 to 8. On kinds 10 and 11 the stored value
    // is also handed to prep::SmearControlFast.
    return rangedSetter("KRV_SetSharpness", ID, value, -1, 8,
                        "KRV_SetSharpness error(SET_PARAM_ERROR=%d",
                        [&](int s) { lib().imagePro[s].caSharpness = int16_t(value); });
}

KrvResult KRV_SetColorCorrection(int ID, int Correction) {
    trace(ID, "Call KRV_SetColorCorrection(ID=%d Correction=%d)", ID, Correction);
    // The stored flag decides whether prepareColour runs the 3D conversion; as with
    // KRV_SetUnsharp, the range check is given placeholders.
    return rangedSetter("KRV_SetColorCorrection", ID, 0, 0, 0, "",
                        [&](int s) { lib().unsharp[s].bConvert = Correction != 0 ? 1 : 0; });
}

KrvResult KRV_SetMultiChop(int ID, int MultiChop) {
    const char* name = "KRV_SetMultiChop";
    trace(ID, "Call KRV_SetMultiChop(ID=%d MultiChop=%d)", ID, MultiChop);
    int slot = 0;
    KrvResult r = setterSlot(name, ID, slot);
    if (r != GOOD) return r;
    const int kind = lib().ports[slot].iPrinterKind;
    // The kinds that accept a multi-cut setting above 0. Before initialisation this looks at
    // whatever kind the first slot holds.
    const bool cuts = kind == 1 || kind == 3 || kind == 5 || kind == 7 || kind == 8;
    // The kind is tested before the range, so a value of 9 on kind 4 is logged as error 1 and not
    // as error 2. The value 0 passes on every kind, which lets a caller clear the setting
    // anywhere.
    if (MultiChop > 0 && !cuts) {
        logLine(kLevelError, ID, "KRV_SetMultiChop error(SET_PARAM_ERROR_1=%d)", kind);
        return SET_PARAM_ERROR;
    }
    // Negative values get past the kind test above and are caught here; 0 to 4 remain.
    if (MultiChop < 0 || MultiChop > 4) {
        logLine(kLevelError, ID, "KRV_SetMultiChop error(SET_PARAM_ERROR_2=%d)", MultiChop);
        return SET_PARAM_ERROR;
    }
    lib().unsharp[slot].iMultiChop = MultiChop;
    trace(ID, "OK %s", name);
    return GOOD;
}

KrvResult KRV_SetPrintMode(int ID, int DPI, int iPrintMode) {
    const char* name = "KRV_SetPrintMode";
    trace(ID, "Call KRV_SetPrintMode(ID=%d DPI=%d iPrintMode=%d)", ID, DPI, iPrintMode);
    int slot = 0;
    KrvResult r = setterSlot(name, ID, slot);
    if (r != GOOD) return r;
    KrvPortInfo& p = lib().ports[slot];
    const int kind = p.iPrinterKind;
    Unsharp_Param& u = lib().unsharp[slot];
    // Stored as given, without a range check.
    u.iDPI = DPI;
    // On these kinds the requested mode is replaced by 0 and the call still returns GOOD, so the
    // caller is not told that the mode was dropped.
    const bool noFineMode = kind == 4 || kind == 5 || kind == 7 || kind == 8 || kind == 9;
    u.iPrintMode = noFineMode ? 0 : iPrintMode;
    // This setter talks to the printer on kinds 10 and 11. A failed query clears bHQMode in the
    // same way as a reading of 0.
    if (kind == 10 || kind == 11) p.bHQMode = readHQItem(ID) ? 1 : 0;
    trace(ID, "OK %s", name);
    return GOOD;
}

KrvResult KRV_SetMXPrintMode(int ID, int MX) {
    trace(ID, "Call KRV_SetMXPrintMode(ID=%d, MX=%d)", ID, MX);
    // Any value is stored; printPage acts on 1 and 2, and then just for the kinds of
    // fourthAreaKind.
    return rangedSetter("KRV_SetMXPrintMode", ID, 0, 0, 0, "",
                        [&](int s) { lib().unsharp[s].iMXPrintMode = MX; });
}

KrvResult mKRV_SetGammaModeMode(int ID, int Mode) {
    trace(ID, "Call mKRV_SetGammaModeMode(ID=%d Mode=%d)", ID, Mode);
    int slot = 0;
    // The ID is looked up in any library state, without the first-slot fallback that setterSlot
    // gives the other setters. The mode itself is stored unchecked.
    KrvResult r = GetPortIndex(ID, &slot);
    if (r != GOOD) {
        logLine(kLevelError, ID, "NG mKRV_SetGammaModeMode sts=%d", int(r));
        return r;
    }
    lib().ports[slot].iGammaMode = Mode;
    trace(ID, "OK mKRV_SetGammaModeMode(ID=%d Mode=%d)", ID, Mode);
    return GOOD;
}

KrvResult mKRV_SetSeparationMode(int ID, int Mode) {
    trace(ID, "Call mKRV_SetSeparationMode(ID=%d Mode=%d)", ID, Mode);
    BYTE record[14] = {};
    // The record is not examined; the query serves as a gate, so the mode changes only if the
    // printer's status could be read.
    KrvResult r = mKRV_Get_StatusEx(ID, record);
    if (r != GOOD) return r;
    int slot = 0;
    r = GetPortIndex(ID, &slot);
    if (r != GOOD) {
        logLine(kLevelError, ID, "NG mKRV_SetSeparationMode sts=%d", int(r));
        return r;
    }
    lib().ports[slot].iSeparationMode = Mode;
    trace(ID, "OK mKRV_SetSeparationMode(ID=%d Mode=%d)", ID, Mode);
    return GOOD;
}

KrvResult mKRV_SetPrintQuantity(int ID, int Quantity) {
    const char* name = "mKRV_SetPrintQuantity";
    trace(ID, "Call mKRV_SetPrintQuantity(ID=%d Quantity=%d)", ID, Quantity);
    int slot = 0;
    KrvResult r = commandChecks(name, ID, slot);
    if (r != GOOD) return r;
    // Checked after the printer checks, so a bad quantity on a busy or unreachable printer is
    // reported as the printer's error. The range also makes the cast to a byte exact.
    if (Quantity < 1 || Quantity > 99) {
        logLine(kLevelError, ID, "mKRV_SetPrintQuantity error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    // The second argument is the length of the payload that follows, here 2 bytes. A quantity of
    // 12 is sent as the bytes 0 and 12.
    const auto head = header(0xEE, 2);
    const BYTE payload[2] = {0, BYTE(Quantity)};
    return sendLocked(name, ID, slot, {{head.data(), 7}, {payload, 2}});
}

KrvResult mKRV_SendParameter(int ID, int Width, int Height) {
    const char* name = "mKRV_SendParameter";
    trace(ID, "Call mKRV_SendParameter(ID=%d Width=%d Height=%d)", ID, Width, Height);
    int slot = 0;
    KrvResult r = commandChecks(name, ID, slot);
    if (r != GOOD) return r;
    KrvPortInfo& p = lib().ports[slot];
    Unsharp_Param& u = lib().unsharp[slot];
    const int kind = p.iPrinterKind;
    if (checkSize(Width, Height, kind) != 0) {
        logLine(kLevelError, ID, "mKRV_SendParameter error(SET_PARAM_ERROR_1)");
        return SET_PARAM_ERROR;
    }
    // The mode stored by KRV_SetPrintMode is only an input here; kind and page size can change
    // what is sent.
    int printMode = basePrintMode(kind, Width, Height, u.iPrintMode);
    if (kind == 10 || kind == 11) {
        // A reading of 1 selects mode 1 for this command without storing it. Any other reading
        // clears p.bHQMode, so that an older flag cannot force mode 1 below.
        if (readHQItem(ID)) {
            printMode = 1;
        } else {
            p.bHQMode = 0;
        }
    }
    if (p.bHQMode) printMode = 1;
    // With iMultiPrint at 2 a page must be 2444 x 1244, which is 9121008 bytes at three bytes per
    // pixel, the size that the send path demands in the same state. Kind 8 is exempt.
    if (kind != 8 && p.iMultiPrint == 2 && !(Width == 2444 && Height == 1244)) {
        logLine(kLevelError, ID, "mKRV_SendParameter error(SET_PARAM_ERROR_2)");
        return SET_PARAM_ERROR;
    }
    // The check works on bytes, not pixels: 1832 x 1228 gives 1832 x 1228 x 3 = 6749088.
    if (!multiChopAllows(kind, u.iMultiChop, Width * Height * 3, false)) {
        logLine(kLevelError, ID, "mKRV_SendParameter error(SET_PARAM_ERROR_3)");
        return SET_PARAM_ERROR;
    }
    const auto e1Head = header(0xE1, 0x0B);
    const auto e1 = printParamE1(kind, Width, Height, u.iMultiChop, p.iSeparationMode, printMode);
    const auto p15Head = header(0x15, 0x0D);
    const auto p15 = printParam15(Width, Height);
    // The four frames go out in one locked exchange, so no other holder of the port lock can write
    // between a header and its payload. The lengths 11 and 13 match the 0x0B and 0x0D announced in
    // the headers.
    return sendLocked(name, ID, slot,
                      {{e1Head.data(), 7}, {e1.data(), 11}, {p15Head.data(), 7}, {p15.data(), 13}});
}

KrvResult mKRV_StopPrint(int ID) {
    const char* name = "mKRV_StopPrint";
    trace(ID, "Call mKRV_StopPrint(ID=%d)", ID);
    int slot = 0;
    CheckOptions opt;
    // The same options serve the check and the locked send, so both treat a busy port alike.
    opt.quietBusy = true;
    KrvResult r = checkPort(name, ID, slot, opt);
    if (r != GOOD) return r;
    // A length of 0 means that no payload follows: the seven bytes are the whole command.
    const auto frame = header(0x1F, 0);
    return sendLocked(name, ID, slot, {{frame.data(), 7}}, opt);
}

KrvResult mKRV_ResetPrinter(int ID) {
    const char* name = "mKRV_ResetPrinter";
    trace(ID, "Call mKRV_ResetPrinter(ID=%d)", ID);
    int slot = 0;
    KrvResult r = checkPort(name, ID, slot);
    if (r != GOOD) return r;
    KrvPortInfo& p = lib().ports[slot];
    BYTE saved[25] = {};
    // The identity has to be read before the reset frame goes out, as there is nothing to compare
    // with afterwards. If it cannot be read, the printer is not reset.
    r = KRV_Get_Inquiry(slot, saved);
    if (r != GOOD) {
        logLine(kLevelError, ID, "mKRV_ResetPrinter error(KRV_Get_Inquiry=%d)", int(r));
        return r;
    }
    AttemptRules rules;
    rules.reply = false;
    r = lockedExchange(
        name, ID, slot, rules,
        [&](Pipes& pipes) { return sendFrame(pipes.cmd, kResetFrame.data(), 7); },
        [&](KrvPortInfo&) {
            // Reset only when the printer answers again as the same printer. A reset frame that
            // did not go out is reported as such; the printer was not reset.
            BYTE again[25] = {};
            if (KRV_Get_Inquiry(slot, again, true) == GOOD && std::memcmp(again, saved, 25) == 0) {
                p.bResetError = 0;
                trace(ID, "OK mKRV_ResetPrinter(ID=%d)", ID);
                return GOOD;
            }
            // The flag outlives this call: imageSend answers RESET_ERROR while it is set.
            // mKRV_ResetPrinter2 leaves that check out and can be used to try again.
            p.bResetError = 1;
            return RESET_ERROR;
        });
    // Only the lock gives PRINTER_BUSY here: a printer never sent the reset needs no wait.
    if (r == PRINTER_BUSY) return r;
    // The caller is blocked for 30 seconds on success and on failure alike.
    Sleep(30000);
    return r;
}

KrvResult mKRV_ResetPrinter2(int ID, HWND hWnd, UINT Msg) {
    const char* name = "mKRV_ResetPrinter2";
    KrvLibrary& l = lib();
    if (!l.initialised) return START_DOC_E;
    trace(ID, "Call mKRV_ResetPrinter2(ID=%d hWnd=%d Msg=%d)", ID, int(intptr_t(hWnd)), int(Msg));
    int slot = 0;
    CheckOptions opt;
    // A port still marked with a reset error must be able to be reset again, so that check is left
    // out here.
    opt.resetErrorCheck = false;
    KrvResult r = checkPort(name, ID, slot, opt);
    if (r != GOOD) return r;
    BYTE saved[25] = {};
    r = KRV_Get_Inquiry(slot, saved);
    if (r != GOOD) {
        logLine(kLevelError, ID, "mKRV_ResetPrinter2 error(%d)", int(r));
        return r;
    }
    AttemptRules rules;
    rules.reply = false;
    // Tells whether the port lock was obtained, which the result alone does not say. It decides
    // below whether a reset thread is needed.
    bool locked = false;
    r = lockedExchange(
        name, ID, slot,
        [&](KrvPortInfo& p) {
            locked = true;
            // Every export of the port answers RESET_ERROR until the reset thread has seen the
            // printer come back as itself, also when the frame did not go out.
            p.bResetError = 1;
            return attempts(p, rules, [&](Pipes& pipes) {
                return sendFrame(pipes.cmd, kResetFrame.data(), 7);
            });
        },
        [&](KrvPortInfo&) {
            trace(ID, "OK mKRV_ResetPrinter2(ID=%d)", ID);
            return GOOD;
        },
        opt);
    // Without the lock no frame was sent and bResetError was not touched, so there is nothing to
    // watch for.
    if (!locked) return r;
    // Guards the shared list of reset threads until this function returns, including the start and
    // insertion of the new one.
    std::lock_guard lock(l.resetThreadsMutex);
    // Reset threads that have ended are collected here, before the port's fields that an earlier
    // one read are set again.
    std::erase_if(l.resetThreads, [](const auto& t) { return t->finished() && t->stop(0); });
    // The fields are set before the thread starts because resetThreadBody reads them: the window
    // and message to post, and the inquiry to compare with.
    KrvPortInfo& p = l.ports[slot];
    p.hWnd = hWnd;
    p.Msg = Msg;
    p.hWnd2 = nullptr;
    p.Msg2 = 0;
    std::memcpy(p.bySavedInquiry, saved, 25);
    auto thread = std::make_unique<KrvThread>();
    // The thread starts even when the frame failed, since bResetError is 1 by then and only a
    // matching inquiry clears it. If the start itself fails, the thread object is destroyed and
    // the error stays set.
    if (thread->start([&p](KrvThread& self) { resetThreadBody(self, p); }))
        l.resetThreads.push_back(std::move(thread));
    // This is the result of sending the frame. The outcome of the reset arrives later through the
    // window message.
    return r;
}

KrvResult mKRV_GetVersion(int ID, char* version) {
    const char* name = "mKRV_GetVersion";
    trace(ID, "Call mKRV_GetVersion(ID=%d)", ID);
    if (!version) {
        logLine(kLevelError, ID, "mKRV_GetVersion error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    // Of the 48 reply bytes, the 32 from offset 14 on are the text handed out.
    BYTE reply[48] = {};
    return runExport(
        name, ID, {},
        [&](Pipes& pipes) {
            if (sendFrame(pipes.cmd, kVersionFrame.data(), 10) != GOOD) return TRANSFER_ERROR;
            return readReply(pipes.reply, reply, 48);
        },
        [&](KrvPortInfo&) {
            std::memcpy(version, reply + 14, 32);
            // The caller's buffer must hold 33 characters: 32 copied bytes and this terminator.
            version[32] = 0;
            trace(ID, "OK mKRV_GetVersion(ID=%d)", ID);
        });
}

KrvResult mKRV_GetPrintCount(int ID, int* count) {
    const char* name = "mKRV_GetPrintCount";
    trace(ID, "Call mKRV_GetPrintCount(ID=%d)", ID);
    // Refused before the printer is contacted. The count is written in the last callback only, so
    // an earlier failure leaves the caller's variable unchanged.
    if (!count) {
        logLine(kLevelError, ID, "mKRV_GetPrintCount error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    BYTE reply[8] = {};
    // The 8 is the length of the reply read below and not of a payload; after the header nothing
    // more is sent. The count is taken from the last four of those eight bytes.
    const auto head = header(0x20, 8);
    return runExport(
        name, ID, {},
        [&](Pipes& pipes) {
            if (sendFrame(pipes.cmd, head.data(), 7) != GOOD) return TRANSFER_ERROR;
            return readReply(pipes.reply, reply, 8);
        },
        [&](KrvPortInfo&) {
            *count = int(be32(reply + 4));
            trace(ID, "OK mKRV_GetPrintCount(ID=%d count=%d)", ID, *count);
        });
}
