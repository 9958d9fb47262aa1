// The code maps against the table of failure codes, entry by entry.
#include "codes.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "printers.h"

using namespace pressgate;

namespace {

// One detail code, the return code it belongs to and the result keys that lead to it. Several
// groups share a return code, so the detail cannot be told from the code alone: 0x21010300 stands
// for four details.
struct Group {
    VqpDetailCode detail;
    VqpReturnCode code;
    std::vector<std::pair<int, int>> keys;  // (result, last error); none: reached by detail only
};

// The table as the callers know it, grouped by detail code.
const std::vector<Group> kGroups = {
    {0x01010001, 0x21010300, {{10, 0}, {5, 3}, {5, 6}}},
    {0x01010003, 0x21010300, {{4, 8}, {4, 11}, {5, 1}, {5, 2}, {5, 4}, {8, 0}, {9, 0}, {22, 0}}},
    {0x010100F1, 0x21010300, {{11, 0}}},
    {0x010100FF, 0x21010300, {{12, 0}}},
    {0x01020001, 0x21022300, {{7, 0}, {4, 4}, {4, 5}, {5, 30}}},
    {0x0200000A, 0x22111100, {{5, 10}}},
    {0x0200000B, 0x22111100, {{5, 11}}},
    {0x0200000C, 0x22031100, {{5, 12}}},
    {0x0200000D, 0x22031100, {{5, 13}}},
    {0x0200000E, 0x22031200, {{5, 14}}},
    {0x02000014, 0x22021200, {{5, 20}}},
    {0x02000015, 0x22021200, {{5, 21}}},
    {0x02000016, 0x22011200, {{5, 22}, {5, 23}}},
    {0x1200000A, 0x32111100, {{6, 10}}},
    {0x1200000B, 0x32111100, {{6, 11}}},
    {0x1200000C, 0x32031100, {{6, 12}}},
    {0x1200000D, 0x32031100, {{6, 13}}},
    {0x1200000E, 0x32031100, {{6, 14}}},
    {0x03010101, 0x23012300, {{4, 1}, {4, 2}, {4, 6}, {5, 24}, {5, 25}, {5, 26}, {5, 27}}},
    {0x04010001, 0x24012100, {{3, 0}}},
    {0x04010152, 0x24012100, {}},
    {0x04010153, 0x24012100, {}},
    {0x04010201, 0x24012900, {}},
    {0x04010202, 0x24012900, {{13, 0}}},
    {0x04010203, 0x24012900, {{14, 0}}},
    {0x04010204, 0x24012900, {}},
    {0x04010205, 0x24012900, {{15, 0}}},
    {0x04010301, 0x24012900, {}},
    {0x04010302, 0x24012900, {{1, 0}, {4, 7}, {4, 9}}},
    {0x04010303, 0x24012900, {}},
    {0x04010304, 0x24012900, {{16, 0}}},
    {0x04010305, 0x24012900, {}},
    {0x04010306, 0x24012900, {{17, 0}, {18, 0}}},
    {0x04020001, 0x24021300, {{19, 0}, {4, 3}}},
    {0x04020002, 0x24021300, {{20, 0}}},
    {0x04FFFFFF, 0x243F3F00, {{2, 0}, {23, 0}}},
};

// Only these results are looked up together with a last error; the keys of all other results in
// the table have 0 there.
bool carriesLastError(int result) {
    return result == 4 || result == 5 || result == 6;
}

}  // namespace

TEST(CodeTable, HoldsEveryEntryOnce) {
    size_t entries = 0;
    // A group without keys still has one row in kCodeTable, so it counts as 1, while 0x01010001
    // with its three keys counts as 3.
    for (const auto& g : kGroups) entries += g.keys.empty() ? 1 : g.keys.size();
    EXPECT_EQ(entries, std::size(kCodeTable));
    std::set<std::pair<int, int>> keys;
    for (const auto& e : kCodeTable)
        if (e.result != 0) {
            EXPECT_TRUE(keys.insert({e.result, e.lastError}).second) << e.result;
        }
}

TEST(CodeTable, EveryResultKeyMapsToItsDetailAndCode) {
    for (const auto& g : kGroups)
        for (auto [result, lastError] : g.keys) {
            SCOPED_TRACE(testing::Message() << "result " << result << " last error " << lastError);
            CPrinterObject printer;
            printer.m_lastError = lastError;
            // Cleared because keys of one group give the same detail; otherwise the value left by
            // the previous key could pass the check below.
            SetLastDetail(0);
            EXPECT_EQ(MapPrinterResult(result, &printer), g.code);
            EXPECT_EQ(printer.m_lastDetail, g.detail);
            EXPECT_EQ(LastDetail(), g.detail);
            if (carriesLastError(result)) {
                // Without a printer object the container's last link result is the last error.
                Container().SetLastLinkResult(lastError);
                EXPECT_EQ(MapPrinterResult(result, nullptr), g.code);
                EXPECT_EQ(LastDetail(), g.detail);
                Container().SetLastLinkResult(0);
            }
        }
}

// Also covers the groups without keys, such as 0x04010152, which the test over result keys cannot
// reach.
TEST(CodeTable, EveryDetailMapsToItsCode) {
    for (const auto& g : kGroups) {
        CPrinterObject printer;
        EXPECT_EQ(MapDetailCode(g.detail, &printer), g.code) << std::hex << g.detail;
        EXPECT_EQ(printer.m_lastDetail, g.detail);
        EXPECT_EQ(LastDetail(), g.detail);
    }
}

// Covers a result with no row at all (21) and results that have rows, but none for this last
// error: (4, 99) and (5, 0). The unknown detail must reach both the printer object and the shared
// last detail.
TEST(CodeTable, UnknownSourcesGiveTheUnknownError) {
    struct Case {
        const char* name;
        int result;
        int lastError;
    } cases[] = {
        {"result without entry", 21, 0},
        {"link failure with unknown last error", 4, 99},
        {"error status with unknown status", 5, 0},
    };
    for (const auto& c : cases) {
        CPrinterObject printer;
        printer.m_lastError = c.lastError;
        EXPECT_EQ(MapPrinterResult(c.result, &printer), VQP_UNKNOWN_ERROR) << c.name;
        EXPECT_EQ(printer.m_lastDetail, VQP_UNKNOWN_DETAIL) << c.name;
        EXPECT_EQ(LastDetail(), VQP_UNKNOWN_DETAIL) << c.name;
    }
    // A plain result ignores the last error.
    CPrinterObject printer;
    // Result 10 is listed with last error 0 only. If the 3 took part in the lookup, no row would
    // match and the unknown error would come back.
    printer.m_lastError = 3;
    EXPECT_EQ(MapPrinterResult(10, &printer), 0x21010300u);
    // Cleared so that the unknown detail checked below must come from the call with the null
    // printer, which still has to store it.
    SetLastDetail(0);
    EXPECT_EQ(MapDetailCode(0x01234567, nullptr), VQP_UNKNOWN_ERROR);
    EXPECT_EQ(LastDetail(), VQP_UNKNOWN_DETAIL);
}

// A LUT code is turned into a detail first, and the detail gives the return code. Two LUT codes
// may share a detail, as LUT_NO_PRODUCER and LUT_NO_IMAGE do. Numbers that are not known LUT
// codes, 0x21000009 and 7, end at 0x04FFFFFF, the detail that results 2 and 23 also give.
TEST(CodeTable, LutCodesMapThroughTheirDetails) {
    struct Case {
        uint32_t lut;
        VqpDetailCode detail;
        VqpReturnCode code;
    } cases[] = {
        {LUT_MEMORY, 0x04020001, 0x24021300},
        {LUT_NO_PRODUCER, 0x04010202, 0x24012900},
        {LUT_NO_IMAGE, 0x04010202, 0x24012900},
        {LUT_1D_NOT_READ, 0x04010152, 0x24012100},
        {LUT_3D_NOT_READ, 0x04010153, 0x24012100},
        {0x21000009, 0x04FFFFFF, 0x243F3F00},
        {7, 0x04FFFFFF, 0x243F3F00},
    };
    for (const auto& c : cases) {
        CPrinterObject printer;
        EXPECT_EQ(MapLutCode(c.lut, &printer), c.code) << std::hex << c.lut;
        EXPECT_EQ(printer.m_lastDetail, c.detail) << std::hex << c.lut;
    }
}
