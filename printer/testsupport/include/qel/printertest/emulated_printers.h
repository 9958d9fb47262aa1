// Linkwarden over emulated printers: a test fixture that runs the link library's real transport
// (device enumeration, the two channels, the registry keys of the port numbers, the named port
// locks) against printers of the in-process emulator.
//
// Each test gets its own station root (registry, run/usb endpoints, lock events), a station clock
// 25 times faster than real time, only emulated printers (the Linux USB back end is off) and, in
// teardown, every worker thread of the library stopped before the printers go away.
//
//   class MyTest : public qel::linkwarden::test::EmulatedPrinters {};
//   TEST_F(MyTest, Counts) {
//       add(6);
//       add(4, 3);  // a kind-4 printer with printer ID 3
//       ASSERT_EQ(init(), 2);
//       fault(1, "paper-end");
//       ...
//   }
//
// Built into the link library's own tests (which see its sources) the fixture also puts the
// library back into its just-loaded state with the real platform before each test. A test
// program that loads the shared library instead (no view of its sources, or one that sees them
// only for other headers and defines QEL_LINKWARDEN_LOADED_BY_NAME) overrides closeLibrary()
// with its own way of letting go of the printers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "linkwarden/linkwarden.h"
#include "qel/clock/clock.h"
#include "qel/emulator/emulator.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/usb/usb.h"

#if __has_include("krv_internal.h") && !defined(QEL_LINKWARDEN_LOADED_BY_NAME)
#include "krv_internal.h"
#define QEL_LINKWARDEN_TEST_INTERNALS 1
#endif

namespace qel::linkwarden::test {

class EmulatedPrinters : public ::testing::Test {
  protected:
    // The emulated channels share the station clock (a transfer takes no station time, and a
    // reply is never later on the clock than the printer makes it), so the speed bounds only what
    // runs in real time against the library's waits: preparing print images and the threads
    // between its calls. A test that waits out long time-outs on purpose may raise the speed for
    // that stretch (qel::ScopedClockSpeed).
    explicit EmulatedPrinters(double clockSpeed = 25.0) : m_fast(clockSpeed) {}

    void SetUp() override {
        qel::usb::setLinuxBackendEnabled(false);
        options.outputDir = root() / "prints";
        options.stateDir = root() / "state";
        options.logDir = root() / "emulator-logs";
#ifdef QEL_LINKWARDEN_TEST_INTERNALS
        // The lock events are made anew in this test's root, on the real platform.
        qel::krv::KrvSetSystem(nullptr);
        resetLibraryState();
#endif
    }

    void TearDown() override {
        closeLibrary();
        m_emulator.reset();
        qel::usb::setLinuxBackendEnabled(true);
    }

    // Stops the library's threads while the printers still exist.
    virtual void closeLibrary() {
#ifdef QEL_LINKWARDEN_TEST_INTERNALS
        resetLibraryState();
#endif
    }

    // Adds a printer of this kind (the emulator fills port, serial and ID the config leaves
    // open: the n-th printer gets ID n modulo 8 unless the config names one).
    qel::emulator::EmulatedPrinter& add(int kind, qel::emulator::PrinterConfig config = {}) {
        config.kind = kind;
        return emulator().add(std::move(config));
    }

    // A printer of this kind with this printer ID (1..7; 0 is what the emulator gives the first
    // printer when left open) on this USB port number (0: the lowest free one).
    qel::emulator::EmulatedPrinter& add(int kind, int printerId, int port = 0) {
        qel::emulator::PrinterConfig config;
        config.printerId = printerId;
        config.port = port;
        return add(kind, std::move(config));
    }

    qel::emulator::Emulator& emulator() {
        if (!m_emulator) m_emulator = std::make_unique<qel::emulator::Emulator>(options);
        return *m_emulator;
    }
    qel::emulator::EmulatedPrinter& printer(size_t n) {
        return emulator().printer(n);
    }

    // Sets or clears an emulator fault ("paper-end", "write-fails", "no-reply", ...) of printer n.
    void fault(size_t n, const std::string& name, bool on = true) {
        const std::string line = "fault " + std::to_string(n) + " " + name + (on ? " on" : " off");
        ASSERT_EQ(emulator().command(line), "OK\n") << line;
    }

    // mKRV_Init_Not_Semaphore (the printer control API's initialisation); the count, or -1 when
    // the call failed.
    int init() {
        int count = -1;
        return mKRV_Init_Not_Semaphore(&count) == GOOD ? count : -1;
    }

    // The IDs mKRV_GetPrinterID lists, without the unused -1 entries.
    std::vector<int> printerIds() {
        int id[8];
        std::vector<int> out;
        if (mKRV_GetPrinterID(id) != GOOD) return out;
        for (int v : id) {
            if (v >= 0) out.push_back(v);
        }
        return out;
    }

    // How often printer n's frame log holds this text ("rx refused (write fails)",
    // "USB soft reset", "rx printer reset", ...).
    int frameLogCount(size_t n, const std::string& what) {
        std::ifstream in(printer(n).config().logFile);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        int count = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) {
            ++count;
        }
        return count;
    }

    const std::filesystem::path& root() const {
        return m_root.path();
    }

    qel::emulator::EmulatorOptions options;

  private:
#ifdef QEL_LINKWARDEN_TEST_INTERNALS
    static void resetLibraryState() {
        qel::krv::KrvLibrary& l = qel::krv::lib();
        qel::krv::KRV_Close_All();
        l.initialised = false;
        l.printerCount = 0;
        for (int s = 0; s < qel::krv::kSlots; ++s) qel::krv::setFreeSlotDefaults(s);
        KRV_SetDebugMode(0, nullptr);
    }
#endif

    qel::test::TempStationRoot m_root;
    qel::ScopedClockSpeed m_fast;
    std::unique_ptr<qel::emulator::Emulator> m_emulator;
};

}  // namespace qel::linkwarden::test
