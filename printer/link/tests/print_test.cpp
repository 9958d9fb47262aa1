// The print path on recording fake printers: the frames of a run byte for byte, the
// notifications with their words, abort, the failures every run reports, and multi-panel pages.
#include <atomic>
#include <thread>

#include "krv_fixture.h"
#include "qel/printertest/print_support.h"
#include "qel/testsupport/sanitizers.h"

namespace qel::krv::test {
namespace {

HWND const kWindow = reinterpret_cast<HWND>(uintptr_t(0x1100));
HWND const kWindow2 = reinterpret_cast<HWND>(uintptr_t(0x2200));
constexpr UINT kMsg = 0x8001;
constexpr UINT kMsg2 = 0x8002;
// Station time a run may take: the clock runs fast, the preparation of a large print does not.
// Five station days are seven real minutes at the tests' clock speed: a large print under a
// thread sanitizer on a slow, loaded machine took longer than one day's 86 seconds.
constexpr uint64_t kRunMs = 5 * 24ull * 3600 * 1000;

enum class Send { AndPrint, AndPrintPlus, Plain, Plus };

KrvResult send(Send form, const std::vector<BYTE>& img) {
    const int size = int(img.size());
    switch (form) {
        case Send::AndPrint:
            return mKRV_Send_Image_Data_And_Print(0, size, img.data(), kWindow, kMsg);
        case Send::AndPrintPlus:
            return mKRV_Send_Image_Data_And_Print_Plus(0, size, img.data(), kWindow, kMsg, kWindow2,
                                                       kMsg2);
        case Send::Plain:
            return mKRV_Send_Image_Data(0, size, img.data(), kWindow, kMsg);
        case Send::Plus:
            return mKRV_Send_Image_Data_Plus(0, size, img.data(), kWindow, kMsg, kWindow2, kMsg2);
    }
    return SET_PARAM_ERROR;
}

struct Note {
    HWND hWnd;
    DWORD word;
};

class Print : public KrvTest {
  protected:
    void attachKind(int kind) {
        printer = fake->attach(kind, "P", 0, 1);
        ASSERT_EQ(init(), 1);
        printer->clearWrites();
    }

    // Waits for the n-th notification so far and gives all of them (window, word).
    std::vector<Note> notes(size_t n) {
        EXPECT_TRUE(fake->waitForMessages(n, kRunMs)) << "only " << fake->messages().size();
        std::vector<Note> out;
        for (const auto& m : fake->messages()) {
            EXPECT_EQ(m.wParam, WPARAM(0));
            EXPECT_EQ(m.msg, m.hWnd == kWindow ? kMsg : kMsg2);
            out.push_back({m.hWnd, DWORD(m.lParam)});
        }
        return out;
    }

    // Waits until the port's run has ended.
    void waitIdle() {
        const uint64_t start = Clock::now();
        while (lib().ports[0].bRunning && Clock::now() - start < kRunMs) Sleep(10);
        ASSERT_EQ(lib().ports[0].bRunning.load(), 0);
        if (lib().ports[0].hThread) lib().ports[0].hThread->stop(DWORD(kRunMs));
    }

    // The writes of the printer from the first print-parameter frame on.
    std::vector<Bytes> run() {
        std::lock_guard lock(printer->mutex);
        const auto& w = printer->writes;
        for (size_t i = 0; i < w.size(); ++i) {
            if (w[i].size() == 7 && w[i][0] == 0x1B && (w[i][1] == 0xEE || w[i][1] == 0xE1)) {
                return {w.begin() + long(i), w.end()};
            }
        }
        return {};
    }

    // Checks the frames of one print: [quantity], E1, 0x15, image frame, data pieces, [order],
    // [start print]; returns the position after them.
    size_t expectPage(const std::vector<Bytes>& w, size_t at, bool quantity, int width, int height,
                      const std::vector<BYTE>& data, bool start) {
        auto next = [&]() -> const Bytes& {
            static const Bytes none;
            return at < w.size() ? w[at++] : none;
        };
        if (quantity) {
            EXPECT_EQ(next(), bytes({0x1B, 0xEE, 0, 0, 0, 2, 0}));
            EXPECT_EQ(next(), bytes({0, 1}));
        }
        EXPECT_EQ(next(), bytes({0x1B, 0xE1, 0, 0, 0, 0x0B, 0}));
        const Bytes e1 = next();
        EXPECT_EQ(e1.size(), 11u);
        if (e1.size() == 11) {
            EXPECT_EQ((e1[7] << 8) | e1[8], width);
            EXPECT_EQ((e1[9] << 8) | e1[10], height);
        }
        EXPECT_EQ(next(), bytes({0x1B, 0x15, 0, 0, 0, 0x0D, 0}));
        const auto p15 = printParam15(width, height);
        EXPECT_EQ(next(), Bytes(p15.begin(), p15.end()));
        const auto frame = imageFrame(uint32_t(data.size()));
        EXPECT_EQ(next(), Bytes(frame.begin(), frame.end()));
        size_t offset = 0;
        bool same = true;
        for (const KrvPiece& piece : imageChunking(data.size())) {
            const Bytes& got = next();
            EXPECT_EQ(got.size(), piece.length) << "piece at " << piece.offset;
            if (got.size() != piece.length) return at;
            same = same && std::memcmp(got.data(), data.data() + offset, got.size()) == 0;
            offset += got.size();
        }
        EXPECT_TRUE(same) << "image data differ";
        if (width == 1832 && height == 2492) {
            EXPECT_EQ(next(), bytes({0x1B, 0x23, 0, 0, 0, 4, 1}));
            EXPECT_EQ(next(), bytes({0xFF, 0xFF, 0xFF, 0xFF}));  // order number -1
        }
        if (start) {
            EXPECT_EQ(next(), bytes({0x1B, 0x0A, 0, 0, 0, 0, 0}));
        }
        return at;
    }

    std::shared_ptr<FakePrinter> printer;
};

// A full-size page's split and the rule's edges.
TEST(ImageChunking, FinalPiecesFollowTheRule) {
    struct Case {
        const char* name;
        size_t total;
        bool only64;
        std::vector<size_t> tail;
    } cases[] = {
        {"1536 x 1074 planes", 4948992, false, {4096, 48, 976}},
        {"remainder multiple of 64", 4096 + 128, false, {4096, 48, 80}},
        {"remainder just past 512", 4096 + 1029, false, {4096, 48, 981}},
        {"just past 512, 64-only rule", 4096 + 1029, true, {4096, 1029}},
        {"plain remainder", 4096 + 1000, false, {4096, 1000}},
        {"last piece of 4096", 8192, false, {4096, 48, 4048}},
    };
    for (const auto& c : cases) {
        const auto pieces = imageChunking(c.total, c.only64);
        size_t sum = 0, at = 0;
        for (const auto& p : pieces) {
            EXPECT_EQ(p.offset, at) << c.name;
            at += p.length;
            sum += p.length;
        }
        EXPECT_EQ(sum, c.total) << c.name;
        ASSERT_GE(pieces.size(), c.tail.size()) << c.name;
        for (size_t i = 0; i < c.tail.size(); ++i) {
            EXPECT_EQ(pieces[pieces.size() - c.tail.size() + i].length, c.tail[i]) << c.name;
        }
    }
    EXPECT_EQ(imageChunking(4948992).size(), 1210u);
}

// One run of each form: frames in order, byte for byte, and the notifications it posts.
TEST_F(Print, RunsSendTheirFramesAndNotify) {
    struct Case {
        const char* name;
        int kind;
        int width, height;
        Send form;
        bool start;
        std::vector<Note> notes;  // expected in order
    } cases[] = {
        {"and print, kind 6", 6, 1536, 1074, Send::AndPrint, true, {{kWindow, 2}}},
        {"plus, kind 6", 6, 1832, 2748, Send::Plus, false, {{kWindow2, 0}, {kWindow, 0}}},
        {"plain, kind 0, interleaved", 0, 1536, 1074, Send::Plus, false, {{kWindow, 0}}},
        {"and print plus, kind 4",
         4,
         2444,
         1244,
         Send::AndPrintPlus,
         true,
         {{kWindow2, 0}, {kWindow, 2}}},
        {"plain, kind 11", 11, 1088, 766, Send::Plain, false, {{kWindow, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        attachKind(c.kind);
        printer->status[2] = 0x40;  // printing: status 2 in the print-done word
        const auto img = testPicture(c.width, c.height, 1);
        ASSERT_EQ(send(c.form, img), GOOD);
        const auto got = notes(c.notes.size());
        waitIdle();
        ASSERT_EQ(got.size(), c.notes.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].hWnd, c.notes[i].hWnd) << i;
            EXPECT_EQ(got[i].word, c.notes[i].word) << i;
        }
        const auto data = c.kind == 0 ? img : expectedPlanes(c.kind, c.width, c.height, img);
        const auto w = run();
        const size_t end = expectPage(w, 0, true, c.width, c.height, data, c.start);
        // After the run only the status query of the print-done routine.
        for (size_t i = end; i < w.size(); ++i) EXPECT_NE(w[i][1], 0x0A) << "late start print";
        TearDown();
    }
}

TEST_F(Print, RefusalsStartNoRun) {
    attachKind(6);
    const auto img = testPicture(1832, 1228, 0);
    EXPECT_EQ(mKRV_Send_Image_Data(0, int(img.size()) - 3, img.data(), kWindow, kMsg), SIZE_ERROR);
    EXPECT_EQ(mKRV_Send_Image_Data(0, int(img.size()), nullptr, kWindow, kMsg), SET_PARAM_ERROR);
    printer->status[5] = 0x80;
    EXPECT_EQ(mKRV_Send_Image_Data(0, int(img.size()), img.data(), kWindow, kMsg),
              PRINTER_BUFFER_FULL);
    EXPECT_FALSE(lib().ports[0].hThread);
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(fake->messages().empty());
}

// The MX print modes of the 2444-wide kinds add a fourth area, sent as zeros.
TEST_F(Print, FourthAreaIsAnnouncedAndZero) {
    attachKind(4);
    ASSERT_EQ(KRV_SetMXPrintMode(0, 1), GOOD);
    const auto img = testPicture(2444, 1244, 2);
    ASSERT_EQ(send(Send::Plain, img), GOOD);
    notes(1);
    waitIdle();
    auto data = expectedPlanes(4, 2444, 1244, img);
    data.resize(data.size() + 2444 * 1244, 0);
    expectPage(run(), 0, true, 2444, 1244, data, false);
}

// An abort during the transfer: the data go out, the print does not start, bit 31 is set.
TEST_F(Print, AbortedRunSendsNoStartPrint) {
    attachKind(6);
    printer->onWrite = [](const Bytes& w) -> DWORD {
        if (w.size() == 11 && w[1] == 0xEA) mKRV_Abort(0);
        return 0;
    };
    const auto img = testPicture(1536, 1074, 3);
    ASSERT_EQ(send(Send::AndPrint, img), GOOD);
    const auto got = notes(1);
    waitIdle();
    EXPECT_EQ(got[0].hWnd, kWindow);
    EXPECT_EQ(got[0].word, kAbortBit);
    EXPECT_EQ(printer->countHeaders(0x0A), 0);
    const auto w = run();
    expectPage(w, 0, true, 1536, 1074, expectedPlanes(6, 1536, 1074, img), false);
}

// Every run that fails tells its caller, with the failure in bits 16-30.
TEST_F(Print, FailuresReachTheCaller) {
    struct Case {
        const char* name;
        Send form;
        const char* failAllocation;  // or nullptr
        bool failImageFrame;
        std::vector<Note> notes;
    } cases[] = {
        {"no work buffer, transfer done", Send::Plus, "work", false, {{kWindow, MEMORY_E << 16}}},
        {"no work buffer, print done",
         Send::AndPrint,
         "work",
         false,
         {{kWindow, (MEMORY_E << 16) | 2}}},
        {"no send buffer",
         Send::Plus,
         "send",
         false,
         {{kWindow2, MEMORY_E << 16}, {kWindow, MEMORY_E << 16}}},
        {"transfer fails, print done",
         Send::AndPrint,
         nullptr,
         true,
         {{kWindow, (TRANSFER_ERROR << 16) | 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        attachKind(4);
        printer->status[2] = 0x40;
        if (c.failAllocation) {
            const std::string what = c.failAllocation;
            lib().allocationFault = [what](const char* w) { return what == w; };
        }
        if (c.failImageFrame) {
            printer->onWrite = [](const Bytes& w) -> DWORD {
                return (w.size() == 11 && w[1] == 0xEA) ? ERROR_GEN_FAILURE : 0;
            };
        }
        const auto img = testPicture(2444, 1244, 4);
        ASSERT_EQ(send(c.form, img), GOOD);
        const auto got = notes(c.notes.size());
        waitIdle();
        lib().allocationFault = nullptr;
        ASSERT_EQ(got.size(), c.notes.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].hWnd, c.notes[i].hWnd) << i;
            EXPECT_EQ(got[i].word, c.notes[i].word) << i;
        }
        EXPECT_EQ(printer->countHeaders(0x0A), 0);
        TearDown();
    }
}

TEST_F(Print, StartPrintWithPrintDone) {
    attachKind(6);
    ASSERT_EQ(mKRV_Start_Print(0, nullptr, 0), GOOD);
    EXPECT_EQ(printer->countHeaders(0x0A), 1);
    ASSERT_EQ(mKRV_Start_Print(0, kWindow, kMsg), GOOD);
    const auto got = notes(1);
    waitIdle();
    EXPECT_EQ(got[0].word, DWORD(READY1));
    EXPECT_EQ(printer->countHeaders(0x0A), 2);
}

// A status poll and a job's next call on two threads both find the last run's worker finished:
// one of them joins it, and neither sees it half dropped.
TEST_F(Print, TwoThreadsMeetingAFinishedWorkerEndItOnce) {
    attachKind(6);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(mKRV_Start_Print(0, kWindow, kMsg), GOOD);
        std::atomic<int> good{0};
        auto poll = [&] {
            int status = 0;
            while (mKRV_Get_Status(0, &status) != GOOD) std::this_thread::yield();
            ++good;
        };
        std::thread a(poll), b(poll);
        a.join();
        b.join();
        EXPECT_EQ(good.load(), 2);
        EXPECT_FALSE(lib().ports[0].hThread) << round;
    }
}

// The single-printer forms work on the first printer before initialisation, under its port's lock.
TEST_F(Print, SingleFormsBeforeInitialisation) {
    printer = fake->attach(6, "S", 0, 2);
    const auto img = testPicture(1536, 1074, 7);
    ASSERT_EQ(Send_Image_Data(int(img.size()), img.data()), GOOD);
    const auto w = run();
    expectPage(w, 0, true, 1536, 1074, expectedPlanes(6, 1536, 1074, img), false);
    EXPECT_EQ(printer->countHeaders(0x0A), 0);
    EXPECT_EQ(Send_Image_Data(int(img.size()) - 3, img.data()), SIZE_ERROR);
    ASSERT_EQ(Start_Print(), GOOD);
    EXPECT_EQ(printer->countHeaders(0x0A), 1);
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(Send_Image_Data(int(img.size()), img.data()), START_DOC_E);
    EXPECT_EQ(Start_Print(), START_DOC_E);
}

// The single-printer send forms E1 byte 2 as the print thread does: the print mode bits of the
// kind and the separation bit of slot 0.
TEST_F(Print, SingleImageSendCarriesTheSeparationBit) {
    printer = fake->attach(6, "S", 0, 2);
    const auto img = testPicture(1536, 1074, 7);
    struct Case {
        int separation;
        BYTE byte2;
    } cases[] = {{0, 0x0C}, {1, 0x2C}, {3, 0x2C}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.separation);
        lib().ports[0].iSeparationMode = c.separation;
        printer->clearWrites();
        ASSERT_EQ(Send_Image_Data(int(img.size()), img.data()), GOOD);
        const auto w = run();
        ASSERT_GE(w.size(), 4u);
        ASSERT_EQ(w[2], bytes({0x1B, 0xE1, 0, 0, 0, 0x0B, 0}));
        EXPECT_EQ(w[3][2], c.byte2);
    }
}

// --- Multi-panel pages ---

TEST_F(Print, MultiPanelModesAreChecked) {
    attachKind(6);
    EXPECT_EQ(mKRV_StartMultiPrintNew(0, 3), SET_PARAM_ERROR);
    EXPECT_EQ(mKRV_StartMultiPrintNew(0, -1), SET_PARAM_ERROR);
    EXPECT_EQ(mKRV_StartMultiPrintNew(0, 2), SET_PARAM_ERROR);
    EXPECT_EQ(mKRV_StartMultiPrintNew(0, 1), GOOD);
    EXPECT_EQ(lib().ports[0].iMultiPrint, 1);
    EXPECT_EQ(mKRV_EndMultiPrint(0), GOOD);  // nothing held: the mode ends
    EXPECT_EQ(lib().ports[0].iMultiPrint, 0);
}

// Pages in multi-panel mode: held ones post page held; the sheet holds them at their rows.
TEST_F(Print, PanelsMakeOnePage) {
    struct Case {
        const char* name;
        int kind;
        int mode;
        bool flush;  // the mode is ended with the panels held
        int width, panelHeight, pageHeight;
        std::vector<int> rows;  // rows of the panels sent, on the page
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
        SetUp();
        attachKind(c.kind);
        printer->status[2] = 0x40;
        ASSERT_EQ(mKRV_StartMultiPrintNew(0, c.mode), GOOD);
        const int pages = int(c.rows.size());
        std::vector<BYTE> page(size_t(c.width) * c.pageHeight * 3, 255);
        std::vector<std::vector<BYTE>> panels;  // kept until their run has ended
        for (int i = 0; i < pages; ++i) {
            panels.push_back(testPicture(c.width, c.panelHeight, 10 + i));
            placeRows(page, c.width, c.rows[size_t(i)], panels.back());
            ASSERT_EQ(send(Send::AndPrint, panels.back()), GOOD);
            if (c.flush || i + 1 < pages) {
                const auto held = notes(size_t(i) + 1);
                waitIdle();
                EXPECT_EQ(held.back().word, 0u) << "page held " << i;
                EXPECT_TRUE(run().empty()) << "a held page sends nothing";
            }
        }
        if (c.flush) {
            ASSERT_EQ(mKRV_EndMultiPrint(0), GOOD);
        }
        const auto got = notes(size_t(pages) + (c.flush ? 1 : 0));
        waitIdle();
        EXPECT_EQ(got.back().word, 2u);
        expectPage(run(), 0, true, c.width, c.pageHeight,
                   expectedPlanes(c.kind, c.width, c.pageHeight, page), true);
        EXPECT_EQ(lib().ports[0].iPageFlag, 0);
        EXPECT_EQ(lib().ports[0].iMultiPrint, c.flush ? 0 : c.mode);
        TearDown();
    }
}

// A held page that does not pair with the next one prints alone; the next starts a sheet.
TEST_F(Print, UnpairedPagePrintsTheHeldOneAlone) {
    attachKind(4);
    printer->status[2] = 0x40;
    ASSERT_EQ(mKRV_StartMultiPrint(0), GOOD);
    const auto first = testPicture(2444, 1244, 20);
    const auto second = testPicture(2444, 3104, 21);
    ASSERT_EQ(send(Send::AndPrint, first), GOOD);
    notes(1);
    waitIdle();
    ASSERT_EQ(send(Send::AndPrint, second), GOOD);
    const auto got = notes(2);
    waitIdle();
    EXPECT_EQ(got.back().word, 2u);
    const auto w = run();
    size_t at = expectPage(w, 0, true, 2444, 1244, expectedPlanes(4, 2444, 1244, first), true);
    expectPage(w, at, true, 2444, 3104, expectedPlanes(4, 2444, 3104, second), true);
}

}  // namespace
}  // namespace qel::krv::test
