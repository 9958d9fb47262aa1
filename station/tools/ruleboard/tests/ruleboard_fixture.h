// The settings program's test fixture: a station root, the English string table, a registry
// with configured printers and papers, and message boxes answered without a person.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pressdeck/pressgate_binding.h"
#include "qel/messages/messages.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"
#include "qelsettings/registry_values.h"
#include "ruleboard/condition_settings.h"

namespace ruleboard::test {

// The model matches papers by size plus twice the overlap, main with width and sub with height:
// 1800 x 1200 with 16 and 14 counts as 1832 x 1228.
struct PaperSpec {
    std::string name;
    int width, height, overlapMain, overlapSub;
};

// Sub goes in without a leading backslash and may itself hold several levels, as in "Printer\\" +
// name.
inline std::string pm(const std::string& sub) {
    return std::string(qelsettings::kPressdeckKey) + "\\" + sub;
}

inline void setNumber(const std::string& key, const std::string& name, int v) {
    qelsettings::WriteRegistryNumber(HKEY_LOCAL_MACHINE, key, name, v);
}
inline void setText(const std::string& key, const std::string& name, const std::string& v) {
    qelsettings::WriteRegistryText(HKEY_LOCAL_MACHINE, key, name, v);
}
inline unsigned number(const std::string& key, const std::string& name) {
    return qelsettings::ReadRegistryNumber(HKEY_LOCAL_MACHINE, key, name);
}
inline std::string text(const std::string& key, const std::string& name) {
    return qelsettings::ReadRegistryText(HKEY_LOCAL_MACHINE, key, name);
}
// n counts from 1, so folderKey(3) belongs to folders[2] of the model.
inline std::string folderKey(int n) {
    return pm("SpoolInfo\\SpoolInfo" + std::to_string(n));
}

// A configured printer model, appended to "PrinterNum".
inline void addPrinterModel(const std::string& name, int productId,
                            const std::vector<PaperSpec>& papers, int highQuality = 0) {
    // No earlier step writes PrinterNum, so the first model relies on a missing number reading as
    // 0 and becomes number 1. The order of calls thus fixes the order of the printers and of the
    // merged paper choices.
    const int n = int(number(pm("Printer"), "PrinterNum")) + 1;
    setNumber(pm("Printer"), "PrinterNum", n);
    setText(pm("Printer"), "PrinterName" + std::to_string(n), name);
    const std::string key = pm("Printer\\" + name);
    setNumber(key, "ProductID", productId);
    // HighQuality is stored as text, unlike the numbers around it.
    setText(key, "HighQuality", std::to_string(highQuality));
    // Papers without a name are counted too, so their numbered places remain.
    setNumber(key, "PaperNum", int(papers.size()));
    for (size_t k = 0; k < papers.size(); ++k) {
        const PaperSpec& p = papers[k];
        setText(key, "PaperSize" + std::to_string(k + 1), p.name);
        // The size values take their names from the paper, so an unnamed one gets just its blank
        // PaperSize entry.
        if (p.name.empty()) continue;
        setNumber(key, p.name + "_Width", p.width);
        setNumber(key, p.name + "_Height", p.height);
        setNumber(key + "\\OverLap", p.name + "_OverLapMain", p.overlapMain);
        setNumber(key + "\\OverLap", p.name + "_OverLapSub", p.overlapSub);
    }
}

inline VqpPrinterInfo printerInfo(int id, int product, int media) {
    // The braces zero every field not set below, so no stray bytes reach the shared table.
    VqpPrinterInfo i{};
    i.printerId = uint16_t(id);
    i.productId = uint16_t(product);
    i.mediaType = uint16_t(media);
    return i;
}

// The print manager's shared printer table with these records.
inline void writeSharedTable(const std::vector<VqpPrinterInfo>& records) {
    // The table is a 4-byte count followed by 72-byte records, so record 2 starts at 4 + 72 x 2 =
    // 148. The 72 has to stay equal to the size of VqpPrinterInfo. A failed ASSERT leaves this
    // helper only; the calling test runs on.
    const int32_t count = int32_t(records.size());
    ASSERT_TRUE(pressdeck::WriteSharedMemory(&count, 4, 0));
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_TRUE(pressdeck::WriteSharedMemory(&records[i], 72, 4 + 72 * int(i)));
}

// Dispatches what is queued, taking a WM_QUIT away; true when one was there.
inline bool drainQueue() {
    MSG m;
    bool quit = false;
    // PeekMessage does not wait, so an empty queue ends the loop at once. A WM_QUIT is noted but
    // does not stop it, and messages behind it are still dispatched.
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT)
            quit = true;
        else
            DispatchMessage(&m);
    }
    return quit;
}

// The English table and the settings program's limits.
inline void prepareRuleboard() {
    // The strings have to be in place before a dialog or message is made, because tests compare
    // the English texts.
    qel::ui::StringTable table;
    ASSERT_TRUE(table.load(RULEBOARD_STRINGS, "Ruleboard", qel::ui::Language::English));
    qel::ui::setProgramStrings(std::move(table));
    setNumber(pm("SpoolInfo"), "PrintSize_PrinterNum_Max", 6);
    setNumber(pm("SpoolInfo"), "WaitUpdateTimeout", 10000);
}

// A derived fixture that overrides SetUp or TearDown has to call these as well, as ManagerHandOver
// does after setting up its station; otherwise the strings and limits are missing.
class RuleboardTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override { prepareRuleboard(); }
    void TearDown() override { DeleteConditionSettings(); }

    void addPrinter(const std::string& name, int productId, const std::vector<PaperSpec>& papers,
                    int highQuality = 0) {
        addPrinterModel(name, productId, papers, highQuality);
    }

    // As a member it exists before SetUp and through TearDown. Tests queue an answer with push()
    // before the call that shows the box, and read the texts back from shown().
    qel::ui::MessageBoxAnswers boxes;
};

// These texts identify a paper and also begin its registry value names, such as the one ending in
// _Width, so tests should use the constants and not retype them.
inline const char* const k4x6 = "4\"x6\"Size(102mm x 152mm)";
inline const char* const k6x8 = "6\"x8\"Size(152mm x 203mm)";
inline const char* const k8x10 = "8\"x10\"Size(203mm x 254mm)";

}  // namespace ruleboard::test
