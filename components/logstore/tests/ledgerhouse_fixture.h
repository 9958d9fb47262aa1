// Shared set-up of the server's tests: a fresh station root with the error-message component
// registered, and log database files made from the committed schema and fixture.
#pragma once

#include <filesystem>
#include <string>

#include "ledgerhouse/LedgerhouseMng.h"
#include "qel/com/ptr.h"
#include "qel/testsupport/temp_station_root.h"

namespace lhtest {

// Makes a database file from schema.sql and tests/fixture.sql.
void makeDatabase(const std::filesystem::path& file);

// The error code, extended code and level of the last call.
struct Triple {
    LONG code;
    LONG ex;
    SHORT level;
    bool operator==(const Triple&) const = default;
};
Triple lastError(IUnknown* object);

class LedgerhouseTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A new object (in this process) with a database open on a fresh fixture file.
    void openFixture();

    std::filesystem::path m_file;
    qel::ComPtr<IZOPLedgerhouseMng> m_mng;
    qel::ComPtr<IZOPLedgerhouseWrite> m_write;
    qel::ComPtr<IZOPLedgerhouseWriteEx> m_writeEx;
    qel::ComPtr<IZOPLedgerhouseRead> m_read;
    qel::ComPtr<IZOPLedgerhouseReadEx> m_readEx;
    qel::ComPtr<IZOPLedgerhouseMaintenance> m_maint;
    qel::ComPtr<IZOPErrInfo> m_err;
};

}  // namespace lhtest
