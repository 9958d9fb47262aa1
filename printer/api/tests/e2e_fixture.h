// Pressgate over the real link library over in-process emulated printers: a fixture that loads
// Pressgate's objects with the link library of the build, enumerates emulated printers and
// records every print callback.
#pragma once

#include <filesystem>

#include "library.h"
#include "printer_fixture.h"
#include "qel/printertest/emulated_printers.h"

namespace printer_test {

class PressgateE2e : public qel::linkwarden::test::EmulatedPrinters {
  protected:
    explicit PressgateE2e(double clockSpeed = 25.0) : EmulatedPrinters(clockSpeed) {}

    void SetUp() override {
        EmulatedPrinters::SetUp();
        // Pressgate finds the link library through its debug settings beside its own file.
        const auto dir = root() / "lib";
        std::filesystem::create_directories(dir);
        // The link library, once loaded, stays in the program with its state (its named port
        // locks among it, made in the station root of its first load). Each test loads a copy
        // of its own, a library as a program first loads it, with its locks in this test's root.
        const auto library = dir / "libLinkwarden.so";
        std::filesystem::copy_file(LINKWARDEN_FILE, library);
        lut_test::writeFile(dir / "Pressgate_Debug.ini",
                            "[Debug]\r\nDummyDllFileName=" + library.string() + "\r\n");
        pressgate::ProcessAttach(dir / "libPressgate.so");
        Recorder::get().clear();
    }

    // Closes Pressgate's printers and lets it unload the link library while the emulated
    // printers still exist.
    void closeLibrary() override {
        Recorder::get().clear();
        for (int n : m_numbers) VQP_ClosePrinter(n);
        VQP_Finish();
        Recorder::get().clear();
        pressgate::ProcessDetach();
    }

    // VQP_Init, then VQP_EnumPrinter.
    std::vector<int> start() {
        EXPECT_EQ(VQP_Init(), VQP_OK);
        return enumerate();
    }

    // VQP_EnumPrinter; the numbers listed.
    std::vector<int> enumerate() {
        std::vector<int> numbers(8, 0);
        int count = 8;
        EXPECT_EQ(VQP_EnumPrinter(&count, numbers.data()), VQP_OK);
        numbers.resize(static_cast<size_t>(std::max(count, 0)));
        m_numbers = numbers;
        return numbers;
    }

    // One printer of the kind, opened, with a print setting of copies of w x h.
    int startOne(int kind, int copies, int w, int h) {
        add(kind);
        const std::vector<int> numbers = start();
        EXPECT_EQ(numbers.size(), 1u);
        if (numbers.size() != 1) return 0;
        EXPECT_EQ(VQP_OpenPrinter(numbers[0], 0), VQP_OK);
        EXPECT_EQ(setting(numbers[0], copies, w, h), VQP_OK);
        return numbers[0];
    }

    static VqpReturnCode setting(int n, int copies, int w, int h) {
        return VQP_SendPrintSetting(n, copies, w, h, w, h, 0, 0, -1, 0, 0);
    }

  private:
    std::vector<int> m_numbers;
};

// A job prepares its images in real time while the print runs on the clock; the clock runs slower
// than for the short exchanges of the other end-to-end tests, so that a loaded machine prepares
// the next copy well within the time the print of one copy takes on the clock.
class PressgateJobs : public PressgateE2e {
  protected:
    PressgateJobs() : PressgateE2e(10.0) {}
};

}  // namespace printer_test
