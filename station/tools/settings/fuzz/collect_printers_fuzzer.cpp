// Feeds arbitrary bytes as the print manager's shared printer table to the settings program's
// printer-list client: whatever the count and the records say, CollectPrinters reads inside the
// table, counts at most six printers and fills only the slots of printer IDs 0 to 7.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pressdeck/pressgate_binding.h"
#include "qelsettings/printer_api_client.h"
#include "qelsettings/registry_values.h"

namespace {

void configure() {
    using namespace qelsettings;
    // Product IDs that a sign-extended 16-bit product meets only as a 32-bit value.
    const std::vector<std::pair<std::string, int>> models = {
        {"QEL-Ebro", 4}, {"QEL-EbroA", 9}, {"QEL-Dune", 11}, {"QEL-Any", -1}, {"QEL-Wide", 0xFFFF}};
    WriteRegistryNumber(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterNum", int(models.size()));
    for (size_t i = 0; i < models.size(); ++i) {
        WriteRegistryText(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterName" + std::to_string(i + 1),
                          models[i].first);
        WriteRegistryNumber(HKEY_LOCAL_MACHINE, std::string(kPrinterKey) + "\\" + models[i].first,
                            "ProductID", models[i].second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string root = "/tmp/qel-collect-fuzz-XXXXXX";
    if (!mkdtemp(root.data())) abort();
    setenv("QEL_STATION_ROOT", root.c_str(), 1);
    atexit([] {
        pressdeck::CloseSharedMemory();
        std::filesystem::remove_all(root);
    });
    configure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole table each time: the input, then zeros.
    std::vector<uint8_t> table(pressdeck::kSharedTableSize - 1, 0);
    std::memcpy(table.data(), data, std::min(size, table.size()));
    if (!pressdeck::WriteSharedMemory(table.data(), int(table.size()), 0)) abort();

    qelsettings::CPrinterApiClient client(qelsettings::CPrinterApiClient::Form::Ruleboard);
    qelsettings::PrinterSlotTable slots;
    int connected = -1;
    const BOOL ok = client.CollectPrinters(&connected, &slots);
    if (!ok) {
        // Only an empty table fails, and then the outputs are untouched.
        if (connected != -1 || slots.count != 0) abort();
        return 0;
    }
    if (connected < 1 || connected > pressdeck::kSharedTableMaxPrinters) abort();
    int present = 0;
    for (int id = 0; id < qelsettings::kPrinterIdCount; ++id) {
        if (slots.present[size_t(id)] != 0 && slots.present[size_t(id)] != 1) abort();
        present += slots.present[size_t(id)];
    }
    // A printer can match two models (the sign-extended product against -1 and 0xFFFF do not
    // both match), so the matches are at most the printers times the models.
    if (slots.count < present || slots.count > connected * 5) abort();
    client.Finish();
    return 0;
}
