/*
 * Supplies the dialogs with printer names and print sizes looked up by product number, and with
 * small text helpers. A print size list opens with two fixed rows, and the choice of a starting
 * row relies on that order. The bitmap folder is the one value here that changes at run time.
 */
#include <cctype>
#include <cstdio>

#include "curvewright/dialogs.h"
#include "curvewright/strings.h"
#include "qel/ui/string_table.h"

namespace curvewright {

namespace {
std::string g_bitmapFolder;
}  // namespace

const std::array<PrinterTypeRow, 6> PrinterTypeTable = {{
    {0, "KRV-Avla", true},
    {2, "QEL-Brio", true},
    {4, "QEL-Ebro", true},
    {6, "QEL-Corvo", true},
    {9, "QEL-EbroA", true},
    {11, "QEL-Dune", true},
}};

std::string PrinterTypeName(int productId) {
    for (const PrinterTypeRow& row : PrinterTypeTable)
        if (row.productId == productId) return row.name;
    return "Unknown";
}

// Pads the name to ten columns and adds eight spaces, so "QEL-Brio" puts its number at column 18;
// a name over ten characters pushes the number right.
std::string PrinterListLine(const std::string& typeName, int displayNumber) {
    char line[64];
    std::snprintf(line, sizeof line, "%-10s        %d", typeName.c_str(), displayNumber);
    return line;
}

std::vector<PrintSizeRow> PrintSizeTableFor(int productId) {
    std::vector<PrintSizeRow> rows = {{5199, 0, 0, -1, true}, {5198, 0, 0, 0, true}};
    if (productId == 9) {
        rows.push_back({5003, 2528, 3556, 0, false});
    } else if (productId == 4) {
        rows.push_back({5010, 2444, 3044, 6, false});
        rows.push_back({5011, 2444, 3644, 7, false});
    } else {
        rows.insert(rows.end(), {{5000, 1536, 1074, 1, false},
                                 {5001, 1832, 1228, 2, false},
                                 {5002, 1536, 2130, 3, false},
                                 {5008, 1832, 2432, 4, false},
                                 {5004, 1832, 2748, 4, false}});
    }
    return rows;
}

int InitialPrintSizeRow(const std::vector<PrintSizeRow>& table, int mediaType) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].mediaCode == int16_t(mediaType)) return int(i);
    // Index 2 is the first size that depends on the product, just after the two fixed rows.
    return 2;
}

int ParseDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    // The limit is tested before each digit is added, so the largest result is 999999999, which
    // fits an int; "1234567890" stops at 123456789.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) &&
           value < 100000000)
        value = value * 10 + (text[i++] - '0');
    return int(negative ? -value : value);
}

std::string BitmapFolder() {
    // An empty folder counts as not set, so storing "" brings the default back.
    if (!g_bitmapFolder.empty()) return g_bitmapFolder;
    return (qel::ui::defaultStringFolder().parent_path() / "curvewright" / "").string();
}

void SetBitmapFolder(const std::string& folder) {
    g_bitmapFolder = folder;
}

}  // namespace curvewright
