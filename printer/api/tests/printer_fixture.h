// A fixture with the library initialised over the stand-in link library of fake_link.h, the
// station clock raised, and a recorder of print callbacks.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "fake_link.h"
#include "library.h"
#include "pressgate/pressgate.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "qel/printertest/lut_helpers.h"
#include "qel/testsupport/temp_station_root.h"
#include "sdk_log.h"

namespace printer_test {

struct Callback {
    int printerNo;
    uint8_t type;
    uint16_t jobId, done, total;
    uint32_t error;
    bool operator==(const Callback&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Callback& c) {
    return o << "{" << std::hex << c.printerNo << " type " << int(c.type) << std::dec << " job "
             << c.jobId << " " << c.done << "/" << c.total << " error " << std::hex << c.error
             << "}";
}

// Every callback of every printer, in arrival order.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Callback> calls;
    std::function<void(const Callback&)> hook;  // runs on the job thread, inside the callback

    static Recorder& get() {
        static Recorder r;
        return r;
    }
    static void callback(int printerNo, VqpPrintStatusInfo* s, uint32_t error) {
        Recorder& r = get();
        const Callback c{printerNo, s->type, s->jobId, s->copiesPrinted, s->totalCopies, error};
        if (r.hook) r.hook(c);
        std::lock_guard<std::mutex> lock(r.mutex);
        r.calls.push_back(c);
        r.cv.notify_all();
    }
    std::vector<Callback> of(int printerNo) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Callback> out;
        for (const auto& c : calls)
            if (c.printerNo == printerNo) out.push_back(c);
        return out;
    }
    // Waits until the printer has a callback of the type; false when none came within ms of
    // station time and at least two real minutes. The real floor matters on a loaded machine:
    // the job's own work costs real time, which a fast station clock turns into many station
    // seconds, so a station bound alone fails a callback that was merely late.
    bool waitFor(int printerNo, uint8_t type, uint64_t ms = 10 * 60 * 1000, size_t count = 1) {
        const auto realFloor = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::unique_lock<std::mutex> lock(mutex);
        auto arrived = [&] {
            size_t n = 0;
            for (const auto& c : calls) n += c.printerNo == printerNo && c.type == type;
            return n >= count;
        };
        return qel::Clock::waitFor(lock, cv, ms, arrived) ||
               cv.wait_until(lock, realFloor, arrived);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
        hook = nullptr;
    }
};

// A bitmap whose pixel (x, y of the picture, top row 0) is (x, y, x + y) in R, G, B.
class Picture {
  public:
    Picture(int w, int h) : m_w(w), m_h(h) {
        const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
        m_handle = GlobalAlloc(GHND, 40 + stride * static_cast<size_t>(h));
        auto* b = static_cast<uint8_t*>(GlobalLock(m_handle));
        const int32_t header = 40;
        const uint16_t planes = 1, bits = 24;
        std::memcpy(b, &header, 4);
        std::memcpy(b + 4, &w, 4);
        std::memcpy(b + 8, &h, 4);
        std::memcpy(b + 12, &planes, 2);
        std::memcpy(b + 14, &bits, 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = b + 40 + stride * static_cast<size_t>(h - 1 - y) + 3 * x;
                p[0] = static_cast<uint8_t>(x + y), p[1] = static_cast<uint8_t>(y),
                p[2] = static_cast<uint8_t>(x);
            }
        GlobalUnlock(m_handle);
    }
    ~Picture() { GlobalFree(m_handle); }
    HGLOBAL handle() const { return m_handle; }
    // The picture as packed R, G, B, top row first.
    std::vector<uint8_t> rgb() const {
        std::vector<uint8_t> v;
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                v.insert(v.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                   static_cast<uint8_t>(x + y)});
        return v;
    }

  private:
    int m_w, m_h;
    HGLOBAL m_handle;
};

class PrinterApi : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        const auto dir = qel::stationRoot() / "lib";
        std::filesystem::create_directories(dir);
        lut_test::writeFile(dir / "Pressgate_Debug.ini",
                            std::string("[Debug]\r\nDummyDllFileName=") + FAKE_LINK_FILE + "\r\n");
        pressgate::ProcessAttach(dir / "libPressgate.so");
        m_fake = dlopen(FAKE_LINK_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_fake, nullptr) << dlerror();
        link = reinterpret_cast<FakeLinkStateFn>(dlsym(m_fake, "FakeLink_State"))();
        link->reset();
        Recorder::get().clear();
        ASSERT_EQ(VQP_Init(), VQP_OK);
    }
    void TearDown() override {
        for (int n : m_numbers) VQP_ClosePrinter(n);
        VQP_Finish();
        Recorder::get().clear();
        pressgate::ProcessDetach();
        if (m_fake) dlclose(m_fake);
    }

    // Printers of the given kinds at IDs 0, 1, ...; enumerates them.
    std::vector<int> printers(std::initializer_list<int> kinds) {
        std::lock_guard<std::recursive_mutex> lock(link->mutex);
        int i = 0;
        for (int kind : kinds) link->printers[i++].kind = kind;
        link->count = i;
        return enumerate();
    }
    std::vector<int> enumerate(int capacity = 8) {
        std::vector<int> numbers(8, 0);
        int count = capacity;
        EXPECT_EQ(VQP_EnumPrinter(&count, numbers.data()), VQP_OK);
        numbers.resize(static_cast<size_t>(count));
        m_numbers = numbers;
        return numbers;
    }
    // Opens the printer and sends a setting of copies of w x h.
    void ready(int printerNo, int copies, int w = 8, int h = 4) {
        ASSERT_EQ(VQP_OpenPrinter(printerNo, 0), VQP_OK);
        ASSERT_EQ(VQP_SendPrintSetting(printerNo, copies, w, h, w, h, 0, 0, -1, 0, 0), VQP_OK);
    }
    std::string log() const { return lut_test::readFile(pressgate::SdkLogObject()->FilePath()); }

    FakeLink* link = nullptr;
    qel::ScopedClockSpeed m_fast{100.0};

  private:
    void* m_fake = nullptr;
    std::vector<int> m_numbers;
};

}  // namespace printer_test
