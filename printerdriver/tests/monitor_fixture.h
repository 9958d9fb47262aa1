// A monitor with a fake port monitor and spooler on a temporary station root, the station clock
// fast, so that the monitor's waits take no real time.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_port_monitor.h"
#include "qel/clock/clock.h"
#include "qel/testsupport/temp_station_root.h"

namespace portsentry::test {

class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_fakePort = &fake;
        MonInstallServices(spooler.services());
    }
    void TearDown() override {
        if (port) MonClosePort(port);
        MonInstallServices({});
        g_fakePort = nullptr;
    }

    HANDLE open(const char* name = "USB001") {
        const MONITOR m = fakeMonitor();
        EXPECT_TRUE(MonOpenPortEx(name, "P", &port, &m));
        return port;
    }
    BOOL start(const char* printer = "P", DWORD jobId = 12) {
        return MonStartDocPort(port, printer, jobId, 1, &doc);
    }
    BOOL write(const std::vector<BYTE>& data, DWORD* written = nullptr) {
        DWORD w = 0;
        const BOOL ok = MonWritePort(port, data.data(), DWORD(data.size()), &w);
        if (written) *written = w;
        return ok;
    }
    MonPort& record() { return *static_cast<MonPort*>(port); }

    qel::test::TempStationRoot root;
    qel::ScopedClockSpeed fastClock{1000.0};
    FakePort fake;
    FakeSpooler spooler;
    HANDLE port = nullptr;
    DOC_INFO_1 doc{"photo", nullptr, "RAW"};
};

}  // namespace portsentry::test
