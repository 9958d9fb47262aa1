// Fuzzed entry texts through AddFields and back through GetFields, on a fixture database made
// once per run; the first byte picks the category table, the rest is the text. The same bytes
// also go through VariantToText as a VARIANT.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ledgerhouse/LogTables.h"
#include "qel/com/safearray.h"

namespace {

std::string fileText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ledgerhouse::CLogDatabase& database() {
    static ledgerhouse::CLogDatabase db;
    static bool made = [] {
        char path[] = "/tmp/ledgerhouse-fuzz-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0) close(fd);
        sqlite3* raw = nullptr;
        sqlite3_open(path, &raw);
        const std::string sql = fileText(LEDGERHOUSE_SCHEMA) + fileText(LEDGERHOUSE_FIXTURE);
        sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        int code = 0;
        std::string message;
        db.open(path, &code, &message);
        unlink(path);  // the open connection keeps it
        return true;
    }();
    (void)made;
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const LONG categories[] = {2, 3, 4, 5, 6, 9};
    const LONG category = categories[data[0] % 6];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ledgerhouse::CLogTable table(database(), category);
    LONG id = 0;
    if (table.AddFields(text, &id)) {
        std::string back;
        table.GetFields(id, &back);
        table.DeleteById(id);
    }
    VARIANT v;
    VariantInit(&v);
    if (size >= 1 + sizeof v.llVal) {
        v.vt = static_cast<VARTYPE>(data[0] | (data[1] << 8)) & ~(VT_BYREF | VT_ARRAY);
        std::memcpy(&v.llVal, data + 1, sizeof v.llVal);
        if (v.vt == VT_BSTR) v.vt = VT_I8;  // no pointers from fuzzed bytes
        ledgerhouse::VariantToText(v);
    }
    return 0;
}
