// A scripted stand-in for the printer control API's entries that the printer-ID form binds:
// printers with an ID, a product and a serial each, listed as Pressgate lists them (one per ID,
// numbered 0x01000001 ... in the order of the list), with failures on demand.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qelsettings/printer_api_client.h"

namespace qelsettings::test {

struct FakePrinter {
    int id = 0;
    int productId = 4;
    std::string serial;
    int mediaType = 6;
};

struct FakeApi {
    std::vector<FakePrinter> printers;
    int infoFailsAt = -1;  // the call number (0 first) of VQP_GetPrinterInfo that fails
    int setFailsAt = -1;   // the same for VQP_SetUsbNo
    bool enumFails = false;
    bool initFails = false;
    bool setIgnored = false;  // VQP_SetUsbNo answers OK but the printer keeps its ID
    int infoCalls = 0;
    int enumCalls = 0;
    std::vector<std::pair<int, int>> sets;  // (printer number, new ID)
    // Listed printers of the last enumeration, by number.
    std::vector<size_t> listed;

    static FakeApi& get() {
        static FakeApi api;
        return api;
    }
    void reset() { *this = FakeApi{}; }

    static VqpReturnCode Init() { return get().initFails ? 0x24000000u : VQP_OK; }
    static VqpReturnCode Finish() { return VQP_OK; }
    // Printers that share an ID are listed once, the first of them.
    static VqpReturnCode Enum(int* count, int* numbers) {
        auto& a = get();
        ++a.enumCalls;
        if (a.enumFails) return 0x24000000u;
        a.listed.clear();
        std::vector<int> seen;
        for (size_t i = 0; i < a.printers.size(); ++i) {
            const int id = a.printers[i].id;
            bool dup = false;
            for (int s : seen) dup = dup || s == id;
            if (dup) continue;
            seen.push_back(id);
            a.listed.push_back(i);
        }
        const int n = std::min<int>(int(a.listed.size()), *count);
        for (int i = 0; i < n; ++i) numbers[i] = 0x01000001 + i;
        *count = n;
        return VQP_OK;
    }
    static VqpReturnCode Info(int number, VqpPrinterInfo* info) {
        auto& a = get();
        if (a.infoCalls++ == a.infoFailsAt) return 0x24000000u;
        const size_t i = size_t(number - 0x01000001);
        if (i >= a.listed.size()) return 0x24000000u;
        const FakePrinter& p = a.printers[a.listed[i]];
        std::memset(info, 0, sizeof *info);
        info->printerId = uint16_t(p.id);
        info->productId = uint16_t(p.productId);
        info->mediaType = uint16_t(p.mediaType);
        std::snprintf(info->serialNumber, sizeof info->serialNumber, "%s", p.serial.c_str());
        return VQP_OK;
    }
    static VqpReturnCode SetUsbNo(int number, int id) {
        auto& a = get();
        const int call = int(a.sets.size());
        a.sets.emplace_back(number, id);
        if (call == a.setFailsAt) return 0x24000000u;
        const size_t i = size_t(number - 0x01000001);
        if (i >= a.listed.size()) return 0x24000000u;
        if (!a.setIgnored) a.printers[a.listed[i]].id = id;
        return VQP_OK;
    }

    // Installs the entries as the loaded Pressgate of the printer-ID form.
    static void install() {
        PressgateCheckedTable t;
        t.VQP_Init = &Init;
        t.VQP_Finish = &Finish;
        t.VQP_EnumPrinter = &Enum;
        t.VQP_GetPrinterInfo = &Info;
        t.VQP_SetUsbNo = &SetUsbNo;
        InstallPressgateChecked(t);
    }
};

}  // namespace qelsettings::test
