// The fixture of the link library's tests: a fresh station root, the recording fake system in
// place of the platform, a fast station clock and a library in its just-loaded state.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_system.h"
#include "krv_internal.h"
#include "krv_protocol.h"
#include "qel/clock/clock.h"
#include "qel/testsupport/temp_station_root.h"

namespace qel::krv::test {

class KrvTest : public ::testing::Test {
  protected:
    KrvTest() : m_fast(1000.0) {}

    void SetUp() override {
        fake = std::make_shared<FakeSystem>();
        KrvSetSystem(fake);
        KrvLibrary& l = lib();
        KRV_Close_All();
        l.initialised = false;
        l.printerCount = 0;
        for (int s = 0; s < kSlots; ++s) {
            setFreeSlotDefaults(s);
            l.unsharp[s] = Unsharp_Param{};
            l.imagePro[s] = ImagePro_Param{};
        }
        l.unsharp[0].iRange = 15;
        l.unsharp[0].dRef = 5;
        l.unsharp[0].iWeight = 0.15;
        KRV_SetDebugMode(0, nullptr);
    }

    void TearDown() override {
        KRV_Close_All();
        lib().initialised = false;
    }

    // Initialises the library with the attached printers (slot rule); returns the count.
    int init() {
        int count = -1;
        mKRV_Init_Not_Semaphore(&count);
        return count;
    }

    // Logs everything into the test's log folder.
    std::filesystem::path logToFolder(int level = 3) {
        const auto folder = m_root.path() / "log";
        std::filesystem::create_directories(folder);
        KRV_SetDebugMode(level, folder.c_str());
        return folder;
    }

    // Everything the link log holds so far (all daily files).
    std::string logText() {
        std::string all;
        const auto folder = m_root.path() / "log";
        if (!std::filesystem::exists(folder)) return all;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }

    uint64_t elapsedSince(uint64_t start) const { return Clock::now() - start; }

    const std::filesystem::path& root() const { return m_root.path(); }

    std::shared_ptr<FakeSystem> fake;

  private:
    qel::test::TempStationRoot m_root;
    qel::ScopedClockSpeed m_fast;
};

inline Bytes bytes(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(BYTE(x));
    return b;
}

}  // namespace qel::krv::test
