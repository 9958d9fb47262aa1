// The print path end to end: the real transport to emulated printers, the emulator's picture of
// each print against the prepared planes, and the notifications in a window of the test's thread.
#include <fstream>
#include <sstream>

#include "krv_protocol.h"
#include "qel/emulator/png.h"
#include "qel/messages/messages.h"
#include "qel/printertest/emulated_printers.h"
#include "qel/printertest/print_support.h"
#include "qel/testsupport/sanitizers.h"

namespace qel::linkwarden::test {
namespace {

using qel::krv::test::expectedPlanes;
using qel::krv::test::placeRows;
using qel::krv::test::rgbOfPlanes;
using qel::krv::test::testPicture;

constexpr UINT kDone = 0x8001;                 // transfer done, print done, page held
constexpr UINT kPrepared = 0x8002;             // image prepared
// A ceiling rather than an expected duration: the waits below return as soon as their condition
// holds, so a generous value costs time only when a test is failing.
constexpr DWORD kGuardMs = 24u * 3600 * 1000;  // station time; the preparation runs in real time

// One notification as the window received it. The low 16 bits of word carry the printer status,
// the bits above them a failure code, and the top bit marks an aborted run, so a word of 0 means a
// transfer that ended without any of these.
struct Note {
    UINT msg;
    WPARAM wParam;
    DWORD word;
};
// The window procedure is a plain function and cannot reach the fixture, so SetUp points this at
// the fixture's vector. Per thread is enough, because Windows runs a window's procedure on the
// thread that created the window.
thread_local std::vector<Note>* t_notes = nullptr;

// Only the two test messages are kept. Everything else has to reach DefWindowProc, including the
// messages sent while the window is being created: answering WM_NCCREATE with 0 would make
// CreateWindowEx fail.
LRESULT CALLBACK_notes(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (t_notes && (msg == kDone || msg == kPrepared)) {
        t_notes->push_back({msg, wParam, DWORD(lParam)});
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The platform with an observer of every write, to act at a chosen frame.
class ObservedSystem final : public qel::krv::KrvSystem {
  public:
    // The callback is called without a check for emptiness, so it must hold a function; an empty
    // std::function would throw on the first write.
    explicit ObservedSystem(std::function<void(const BYTE*, DWORD)> onWrite)
        : m_real(qel::krv::makePlatformSystem()), m_onWrite(std::move(onWrite)) {}
    bool deviceInterface(DWORD i, std::string& p) override { return m_real->deviceInterface(i, p); }
    bool regKeyExists(const std::string& k) override { return m_real->regKeyExists(k); }
    bool regReadString(const std::string& k, const char* v, std::string& o) override {
        return m_real->regReadString(k, v, o);
    }
    HANDLE openPipe(const std::string& n, DWORD& e) override { return m_real->openPipe(n, e); }
    bool closePipe(HANDLE p, DWORD& e) override { return m_real->closePipe(p, e); }
    // The observer runs on the writing thread and before the write is passed on, so whatever it
    // does takes effect before the frame leaves.
    qel::krv::IoStart startWrite(HANDLE p, const BYTE* d, DWORD n, qel::krv::KrvIo& io) override {
        m_onWrite(d, n);
        return m_real->startWrite(p, d, n, io);
    }
    qel::krv::IoStart startRead(HANDLE p, BYTE* b, DWORD n, qel::krv::KrvIo& io) override {
        return m_real->startRead(p, b, n, io);
    }
    qel::krv::IoWait waitIo(HANDLE p, qel::krv::KrvIo& io, DWORD ms) override {
        return m_real->waitIo(p, io, ms);
    }
    void cancelIo(HANDLE p, qel::krv::KrvIo* io) override { m_real->cancelIo(p, io); }
    void endIo(qel::krv::KrvIo& io) override { m_real->endIo(io); }
    bool softReset(HANDLE p, DWORD& e) override { return m_real->softReset(p, e); }
    HANDLE createLockEvent(const std::string& n) override { return m_real->createLockEvent(n); }
    bool waitLock(HANDLE e, DWORD ms) override { return m_real->waitLock(e, ms); }
    void setLock(HANDLE e) override { m_real->setLock(e); }
    void closeLock(HANDLE e) override { m_real->closeLock(e); }
    void postMessage(HWND h, UINT m, WPARAM w, LPARAM l) override {
        m_real->postMessage(h, m, w, l);
    }

  private:
    std::shared_ptr<qel::krv::KrvSystem> m_real;
    std::function<void(const BYTE*, DWORD)> m_onWrite;
};

class PrintEmulated : public EmulatedPrinters {
  protected:
    // A print moves megabytes through the emulated channels: the clock runs slowly enough that
    // a busy machine still finishes each 4096-byte write within the write time-out.
    PrintEmulated() : EmulatedPrinters(2.0) {}

    void SetUp() override {
        EmulatedPrinters::SetUp();
        // Set before the window exists, so that no notification can arrive without a place to go.
        t_notes = &notes;
        WNDCLASS wc{};
        wc.lpfnWndProc = CALLBACK_notes;
        wc.lpszClassName = "QelPrintTestWindow";
        RegisterClass(&wc);  // once per process; again fails harmlessly
        // A message-only window: it is never shown, yet it has a queue on this thread to which the
        // worker can post.
        window = CreateWindowEx(0, "QelPrintTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    // The window and the vector pointer go last, so a message dispatched during the earlier steps
    // still finds both. DestroyWindow works only on the thread that created the window.
    void TearDown() override {
        EmulatedPrinters::TearDown();
        qel::krv::KrvSetSystem(nullptr);
        DestroyWindow(window);
        t_notes = nullptr;
    }

    // Pumps the test thread's queue until n notifications have come.
    void waitNotes(size_t n) {
        // The count is that of the whole vector, not of new arrivals, and more than n also passes;
        // tests that need an exact number compare the size afterwards. A failed ASSERT leaves only
        // this helper, not the calling test.
        ASSERT_TRUE(qel::pumpUntil([&] { return notes.size() >= n; }, kGuardMs, 10))
            << notes.size() << " notifications";
    }
    // Pumps until the port's run has ended and its worker is gone.
    void waitIdle() {
        // bRunning can drop to 0 while the worker thread is still returning, hence the stop on the
        // thread itself. The pointer may be empty when no worker is left to join.
        auto& port = qel::krv::lib().ports[0];
        ASSERT_TRUE(qel::pumpUntil([&] { return port.bRunning == 0; }, kGuardMs, 10));
        if (port.hThread) port.hThread->stop(kGuardMs);
    }

    // The frames the emulator listed for its print n (its text file).
    std::string printText(const qel::emulator::PrintRecord& r) {
        // A file that cannot be opened gives an empty string, so the caller's searches fail
        // instead of passing unnoticed.
        std::ifstream in(r.text);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    HWND window = nullptr;
    std::vector<Note> notes;
};

TEST_F(PrintEmulated, PrintedPictureIsThePreparedImage) {
    add(6);
    ASSERT_EQ(init(), 1);
    // Under ThreadSanitizer the kind's smallest print: the road is the same for every size.
    const int w = qel::test::kThreadSanitizer ? 1088 : 1832;
    const int h = qel::test::kThreadSanitizer ? 766 : 2748;
    const auto img = testPicture(w, h, 5);
    // The call returns while the run is still going, so img has to stay alive until waitIdle has
    // returned.
    ASSERT_EQ(mKRV_Send_Image_Data_And_Print_Plus(0, int(img.size()), img.data(), window, kDone,
                                                  window, kPrepared),
              GOOD);
    waitNotes(2);
    waitIdle();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].msg, kPrepared);
    EXPECT_EQ(notes[0].word, 0u);
    EXPECT_EQ(notes[1].msg, kDone);
    EXPECT_EQ(notes[1].wParam, WPARAM(0));
    EXPECT_EQ(notes[1].word, DWORD(PRINTING)) << "status in the low word, no failure";

    auto& p = printer(0);
    p.waitForOutput();
    const auto prints = p.prints();
    ASSERT_EQ(prints.size(), 1u);
    // The printer receives prepared planes, so the emulator's picture is compared with those
    // planes turned back into RGB pixels, not with img. The second argument counts pixels, not
    // bytes.
    const auto expected = rgbOfPlanes(expectedPlanes(6, w, h, img).data(), size_t(w) * h);
    ASSERT_TRUE(prints[0].rgb);
    EXPECT_TRUE(*prints[0].rgb == expected);
    int pw = 0, ph = 0;
    std::vector<uint8_t> png;
    // The PNG is decoded as well, which checks the written file separately from the picture held
    // in memory.
    ASSERT_TRUE(qel::emulator::readPng(prints[0].png, pw, ph, png));
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    EXPECT_TRUE(png == expected);

    // The frames in their order, the data in 4096-byte pieces and the final split.
    const std::string text = printText(prints[0]);
    // Three bytes a pixel: 1832 x 2748 x 3 = 15103008 for the large size.
    const size_t bytes = size_t(w) * h * 3;
    const std::string order[] = {
        "copy quantity: 1",
        "print parameters E1",
        "print parameters 15",
        "image frame",
        "image data: " + std::to_string(bytes) + " bytes in " +
            std::to_string(qel::krv::imageChunking(bytes).size()) + " pieces",
    };
    size_t at = 0;
    for (const auto& line : order) {
        // Each search starts at the previous hit, so a line that occurs only earlier counts as
        // missing. A miss leaves the position alone and the remaining lines are still checked.
        const size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in\n" << text;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(PrintEmulated, AbortedRunDoesNotPrint) {
    qel::krv::KrvSetSystem(std::make_shared<ObservedSystem>([](const BYTE* d, DWORD n) {
        // The 11-byte frame starting 1B EA announces the image data, so the abort arrives after
        // the preparation and before the first data piece.
        if (n == 11 && d[0] == 0x1B && d[1] == 0xEA) mKRV_Abort(0);
    }));
    add(6);
    ASSERT_EQ(init(), 1);
    const auto img = testPicture(1832, 1228, 6);
    ASSERT_EQ(mKRV_Send_Image_Data_And_Print(0, int(img.size()), img.data(), window, kDone), GOOD);
    waitNotes(1);
    waitIdle();
    ASSERT_EQ(notes.size(), 1u);
    // Equality with the bare bit also shows that no status and no failure code were reported.
    EXPECT_EQ(notes[0].word, qel::krv::kAbortBit) << "transfer done, aborted";
    EXPECT_TRUE(printer(0).prints().empty());
    EXPECT_EQ(frameLogCount(0, "rx start print"), 0);
}

TEST_F(PrintEmulated, PanelsArePrintedOnOneSheet) {
    // Panels lie 16 rows apart: the second starts at 1244 + 16 = 1260, and three make 3 x 1244 + 2
    // x 16 = 3764 rows. The flush case sends one panel of 1228 rows, so the other 1264 rows of its
    // page stay white.
    struct Case {
        const char* name;
        int kind;
        int mode;
        bool flush;
        int width, panelHeight, pageHeight;
        std::vector<int> rows;
    } cases[] = {
        {"two panels, kind 4", 4, 1, false, 2444, 1244, 2504, {0, 1260}},
        {"three panels, kind 4", 4, 2, false, 2444, 1244, 3764, {0, 1260, 2520}},
        {"flush, kind 6", 6, 1, true, 1832, 1228, 2492, {0}},
    };
    for (const auto& c : cases) {
        // The largest page holds its panels as the two-panel one does: under ThreadSanitizer it
        // is left to the dev build.
        if (qel::test::kThreadSanitizer && c.rows.size() > 2) continue;
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        add(c.kind);
        ASSERT_EQ(init(), 1);
        ASSERT_EQ(mKRV_StartMultiPrintNew(0, c.mode), GOOD);
        std::vector<BYTE> page(size_t(c.width) * c.pageHeight * 3, 255);
        std::vector<std::vector<BYTE>> panels;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // Each panel has its own seed, so swapped panels would show. The outer vector may grow
            // while a run is using a panel, because moving the inner vectors keeps their buffers
            // in place.
            panels.push_back(testPicture(c.width, c.panelHeight, 30 + int(i)));
            placeRows(page, c.width, c.rows[i], panels.back());
            ASSERT_EQ(mKRV_Send_Image_Data_And_Print(0, int(panels.back().size()),
                                                     panels.back().data(), window, kDone),
                      GOOD);
            if (c.flush || i + 1 < c.rows.size()) {
                waitNotes(i + 1);
                waitIdle();
            }
        }
        EXPECT_TRUE(printer(0).prints().empty()) << "held pages print nothing";
        if (c.flush) {
            // Ending the mode prints the held panel although its page is not full.
            ASSERT_EQ(mKRV_EndMultiPrint(0), GOOD);
        }
        waitNotes(c.rows.size() + (c.flush ? 1 : 0));
        waitIdle();
        EXPECT_EQ(notes.back().word >> 16, 0u);
        auto& p = printer(0);
        p.waitForOutput();
        const auto prints = p.prints();
        ASSERT_EQ(prints.size(), 1u);
        EXPECT_EQ(prints[0].width, c.width);
        EXPECT_EQ(prints[0].height, c.pageHeight);
        const size_t pixels = size_t(c.width) * c.pageHeight;
        // The expectation prepares the assembled page as a whole, gaps included, instead of
        // joining panels prepared one by one.
        const auto expected =
            rgbOfPlanes(expectedPlanes(c.kind, c.width, c.pageHeight, page).data(), pixels);
        ASSERT_TRUE(prints[0].rgb);
        EXPECT_TRUE(*prints[0].rgb == expected);
        if (c.flush) {
            EXPECT_TRUE(prints[0].lastPage);
        }
    }
}

}  // namespace
}  // namespace qel::linkwarden::test
