// The layout component: the centred crop, the eight orientations against hand-made goldens, the
// print manager's one-frame case against a plain scale, clipping at the layout and the output's
// edges, the slot rules and errors, the sharpness calls and the events of a threaded run.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit_fixture.h"
#include "qel/com/dispatch.h"
#include "qel/messages/messages.h"
#include "test_component.h"
#include "zop/ZOPAutoSetup.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPLayoutImage.h"

namespace {

class PlotboardTest : public KitTest {
  protected:
    PlotboardTest() : KitTest({"Canvasleaf", "Warpgrid", "Davivarizer", "Plotboard"}) {}

    void SetUp() override {
        KitTest::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_ZOPLayoutImage, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZOPLayoutImage, m_layout.out()),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_ZOPDavivarizerImage, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZOPDavivarizerImage, m_dv.out()),
                  S_OK);
    }
    void TearDown() override {
        m_layout.reset();
        m_dv.reset();
        KitTest::TearDown();
    }

    // A 24-bit picture whose pixel (x, y) tells its position: red x, green x / 256 and y, blue y.
    static qel::ComPtr<IZOPImage> positions(LONG w, LONG h) {
        std::vector<BYTE> rows(static_cast<size_t>(w) * h * 3);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                BYTE* p = &rows[(static_cast<size_t>(y) * w + x) * 3];
                p[0] = BYTE(y), p[1] = BYTE((x >> 8) * 16 + (y >> 8)), p[2] = BYTE(x);
            }
        auto image = newImage();
        EXPECT_EQ(image->Create(rows.data(), w, h, w * 3, 24, 0, 1), S_OK);
        return image;
    }

    // The layout of one canvas in white with the given frames, each with its picture.
    struct Frame {
        LONG sx, sy, w, h, rotate, orientation;
        IZOPImage* image;
    };
    qel::ComPtr<IZOPImage> compose(LONG baseW, LONG baseH, const std::vector<Frame>& frames,
                                   float scale = 1.0f) {
        EXPECT_EQ(m_layout->put_LayoutNum(SHORT(frames.size())), S_OK);
        EXPECT_EQ(m_layout->put_BaseLayoutWidth(baseW), S_OK);
        EXPECT_EQ(m_layout->put_BaseLayoutHeight(baseH), S_OK);
        EXPECT_EQ(m_layout->put_ScaleFactor(scale), S_OK);
        auto out = newImage();
        EXPECT_EQ(m_layout->CreateEditImage(out.get()), S_OK);
        for (SHORT n = 0; n < SHORT(frames.size()); ++n) {
            const Frame& f = frames[n];
            EXPECT_EQ(m_layout->AddLayoutData(f.sx, f.sy, f.w, f.h, f.rotate, f.orientation), S_OK);
            EXPECT_EQ(m_layout->SetImage(n, f.image), S_OK);
        }
        LONG id = 0;
        EXPECT_EQ(m_layout->Exec(0, out.get(), &id), S_OK);
        EXPECT_NE(id, 0);
        EXPECT_EQ(errorCode(m_layout.get()), 0);
        return out;
    }

    // A plain scale of a rectangle of the picture.
    qel::ComPtr<IZOPImage> scaled(IZOPImage* src, LONG cx, LONG mx, LONG cy, LONG my, LONG x,
                                  LONG y, LONG dx, LONG dy) {
        auto dst = newImage();
        LONG id = 0;
        EXPECT_EQ(m_dv->ScaleInterpolationEx(cx, mx, cy, my, x, y, dx, dy, src, dst.get(), 0, &id),
                  S_OK);
        EXPECT_EQ(errorCode(m_dv.get()), 0);
        return dst;
    }

    // Every pixel of two pictures of one size.
    static void expectSamePixels(IZOPImage* a, IZOPImage* b) {
        ASSERT_EQ(width(a), width(b));
        ASSERT_EQ(height(a), height(b));
        for (LONG y = 0; y < height(a); ++y) {
            BYTE *pa = nullptr, *pb = nullptr;
            a->GetPosition(0, y, &pa);
            b->GetPosition(0, y, &pb);
            ASSERT_EQ(std::memcmp(pa, pb, size_t(width(a)) * 3), 0) << "row " << y;
        }
    }

    // Sampled output pixels show the work pixel that map(X, Y) gives, or one of its eight
    // neighbours (the fixed-point mapping may round either way at a pixel's edge).
    template <class Map>
    static void expectShows(IZOPImage* out, IZOPImage* work, LONG step, Map map) {
        const LONG ww = width(work), wh = height(work);
        for (LONG Y = 0; Y < height(out); Y += step)
            for (LONG X = 0; X < width(out); X += step) {
                const auto [i, j] = map(X, Y);
                const RGB seen = pixelOf(out, X, Y);
                bool near = false;
                for (LONG di = -1; di <= 1 && !near; ++di)
                    for (LONG dj = -1; dj <= 1 && !near; ++dj)
                        if (i + di >= 0 && i + di < ww && j + dj >= 0 && j + dj < wh)
                            near = pixelOf(work, i + di, j + dj) == seen;
                ASSERT_TRUE(near) << X << "," << Y;
            }
    }

    qel::ComPtr<IZOPLayoutImage> m_layout;
    qel::ComPtr<IZOPDavivarizerImage> m_dv;
};

TEST_F(PlotboardTest, SquareFrameCutsTheCentreOfAWidePicture) {
    // 2400 x 1600 into 1200 x 1200: scale 0.75 to the height, columns 400..1999 kept.
    auto src = positions(2400, 1600);
    auto out = compose(1200, 1200, {{0, 0, 1200, 1200, 0, 1, src.get()}});
    auto expected = scaled(src.get(), 1200, 1600, 1200, 1600, 400, 0, 1600, 1600);
    expectSamePixels(out.get(), expected.get());
}

TEST_F(PlotboardTest, TurnedFrameCutsAndTurnsTheWorkImage) {
    // 2400 x 1600 into 1200 x 800 turned (orientation 6): the crop is columns 667..1732 and
    // all rows, scaled to a 799 x 1200 work image whose columns run down the frame.
    auto src = positions(2400, 1600);
    auto work = scaled(src.get(), 1200, 1600, 800, 1066, 667, 0, 1066, 1600);
    ASSERT_EQ(width(work.get()), 799);
    ASSERT_EQ(height(work.get()), 1200);
    auto out = compose(1200, 800, {{0, 0, 1200, 800, 0, 6, src.get()}});
    ASSERT_EQ(width(out.get()), 1200);
    ASSERT_EQ(height(out.get()), 800);
    // Output (X, Y) shows work (g - Y * g / 799, X * h / 1199).
    expectShows(out.get(), work.get(), 41, [](LONG X, LONG Y) {
        return std::pair<LONG, LONG>{798 - Y * 798 / 799, X};
    });
    EXPECT_EQ(pixelOf(out.get(), 0, 0), pixelOf(work.get(), 798, 0));
    EXPECT_EQ(pixelOf(out.get(), 0, 799), pixelOf(work.get(), 0, 0));
}

TEST_F(PlotboardTest, EightOrientationsOnAThreeByTwoPicture) {
    // Pixels a b c / d e f, drawn at (2, 1) of a white 6 x 5 canvas; frames 3 x 2 for the
    // upright orientations, 2 x 3 for the turned ones. Rows of the expected frame, top first.
    const RGB px[6] = {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}, {50, 0, 0}, {60, 0, 0}};
    auto src = picture(3, 2, 24, [&](LONG x, LONG y) { return px[y * 3 + x]; });
    struct Case {
        LONG orientation;
        const char* rows;
    } cases[] = {
        {1, "abc/def"},  {2, "cba/fed"},  {3, "fed/cba"},  {4, "def/abc"},
        {5, "ad/be/cf"}, {6, "cf/be/ad"}, {7, "fc/eb/da"}, {8, "da/eb/fc"},
    };
    const RGB white{255, 255, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const bool turned = c.orientation > 4;
        const LONG fw = turned ? 2 : 3, fh = turned ? 3 : 2;
        auto out = compose(6, 5, {{2, 1, fw, fh, 0, c.orientation, src.get()}});
        std::vector<std::string> rows;
        std::string row;
        for (const char* p = c.rows;; ++p) {
            if (*p == '/' || !*p) {
                rows.push_back(row), row.clear();
                if (!*p) break;
            } else {
                row += *p;
            }
        }
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 6; ++x) {
                const bool inside = x >= 2 && x < 2 + fw && y >= 1 && y < 1 + fh;
                const RGB want = inside ? px[rows[y - 1][x - 2] - 'a'] : white;
                EXPECT_EQ(pixelOf(out.get(), x, y), want) << x << "," << y;
            }
    }
}

TEST_F(PlotboardTest, OneFullSizeFrameEqualsAPlainScale) {
    // The print manager's use: one frame of the whole print, orientation 1, no sharpening.
    // Reductions give a work image of the frame's size, copied as it is.
    struct Case {
        LONG sw, sh, w, h;
    } cases[] = {{1800, 1200, 1200, 800}, {1000, 700, 500, 350}, {640, 480, 640, 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h);
        auto src = positions(c.sw, c.sh);
        auto out = compose(c.w, c.h, {{0, 0, c.w, c.h, 0, 1, src.get()}});
        auto expected = scaled(src.get(), c.w, c.sw, c.h, c.sh, 0, 0, c.sw, c.sh);
        expectSamePixels(out.get(), expected.get());
    }
}

TEST_F(PlotboardTest, EnlargedFrameStretchesThePlainScaleToTheFrame) {
    // Enlarging interpolates between pixel centres, so the work image falls short of the frame
    // (598 x 398 for 600 x 400) and is spread over the whole frame (the mapping's three-decimal
    // fixed point may stop a pixel short of the work image's far corner).
    auto src = positions(300, 200);
    auto out = compose(600, 400, {{0, 0, 600, 400, 0, 1, src.get()}});
    auto work = scaled(src.get(), 600, 300, 400, 200, 0, 0, 300, 200);
    ASSERT_EQ(width(work.get()), 598);
    EXPECT_EQ(pixelOf(out.get(), 0, 0), pixelOf(work.get(), 0, 0));
    expectShows(out.get(), work.get(), 13, [](LONG X, LONG Y) {
        return std::pair<LONG, LONG>{X * 597 / 599, Y * 397 / 399};
    });
}

TEST_F(PlotboardTest, ScaleFactorBelowOneStaysInsideTheOutput) {
    // Base 100 x 50 at 0.5: a 50 x 25 canvas. The upright frame fills it with the picture
    // halved; the frame turned by 90 degrees reaches past the canvas's bottom (not past the base
    // layout's), and is cut at the canvas.
    auto src = positions(100, 50);
    auto out = compose(100, 50, {{0, 0, 100, 50, 0, 1, src.get()}}, 0.5f);
    ASSERT_EQ(width(out.get()), 50);
    ASSERT_EQ(height(out.get()), 25);
    auto half = scaled(src.get(), 100, 100, 50, 50, 0, 0, 100, 50);
    EXPECT_EQ(pixelOf(out.get(), 0, 0), pixelOf(half.get(), 0, 0));
    EXPECT_NE(pixelOf(out.get(), 49, 24), (RGB{255, 255, 255}));

    m_layout->ClearLayoutData();
    auto turned = compose(100, 50, {{0, 0, 100, 50, 90, 1, src.get()}}, 0.5f);
    ASSERT_EQ(height(turned.get()), 25);
    // The turned 25 x 50 box is centred on (25, 12): columns 0..12 stay white.
    EXPECT_EQ(pixelOf(turned.get(), 5, 12), (RGB{255, 255, 255}));
    EXPECT_NE(pixelOf(turned.get(), 25, 0), (RGB{255, 255, 255}));
    EXPECT_NE(pixelOf(turned.get(), 25, 24), (RGB{255, 255, 255}));
}

TEST_F(PlotboardTest, FramePartlyOutsideTheLayoutIsClipped) {
    auto src = picture(4, 4, 24, [](LONG, LONG) { return RGB{1, 2, 3}; });
    auto out = compose(6, 6, {{4, -2, 4, 4, 0, 1, src.get()}, {-1, 3, 4, 4, 45, 1, src.get()}});
    EXPECT_EQ(pixelOf(out.get(), 5, 0), (RGB{1, 2, 3}));
    EXPECT_EQ(pixelOf(out.get(), 5, 1), (RGB{1, 2, 3}));
    EXPECT_EQ(pixelOf(out.get(), 3, 0), (RGB{255, 255, 255}));
    EXPECT_EQ(pixelOf(out.get(), 0, 5), (RGB{1, 2, 3}));
}

TEST_F(PlotboardTest, CallersPicturesKeepTheirPixels) {
    // The first frame uses its picture as it is; the second needs a scaled work image, which
    // must not be made in the first frame's picture.
    auto exact = picture(3, 2, 24, [](LONG x, LONG y) { return RGB{BYTE(x), BYTE(y), 7}; });
    auto big = positions(12, 8);
    auto out = compose(9, 2, {{0, 0, 3, 2, 0, 1, exact.get()}, {3, 0, 6, 2, 0, 1, big.get()}});
    ASSERT_EQ(width(exact.get()), 3);
    SHORT bits = 0;
    exact->get_bitsPerPixel(&bits);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(pixelOf(exact.get(), 2, 1), (RGB{2, 1, 7}));
    EXPECT_EQ(pixelOf(out.get(), 2, 1), (RGB{2, 1, 7}));
    exact->get_bitsPerPixel(&bits);
    big->get_bitsPerPixel(&bits);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(width(big.get()), 12);
}

TEST_F(PlotboardTest, SlotsAndArgumentsAreChecked) {
    auto image = newImage();
    // No slots yet.
    EXPECT_EQ(m_layout->AddLayoutData(0, 0, 1, 1, 0, 1), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), 32755);
    EXPECT_EQ(m_layout->put_LayoutNum(0), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), ZOPErrorCode(32756, 1));
    EXPECT_EQ(errorLevel(m_layout.get()), 2);

    ASSERT_EQ(m_layout->put_LayoutNum(2), S_OK);
    EXPECT_EQ(m_layout->AddLayoutData(1, 2, 3, 4, 5, 9), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), ZOPErrorCode(32756, 6));
    EXPECT_EQ(m_layout->AddLayoutData(1, 2, 3, 4, 5, 0), E_FAIL);
    ASSERT_EQ(m_layout->AddLayoutData(1, 2, 3, 4, 5, 6), S_OK);
    LONG v[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(m_layout->GetLayoutData(0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), S_OK);
    EXPECT_EQ(std::vector<LONG>(v, v + 6), (std::vector<LONG>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(m_layout->GetLayoutData(1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), S_OK);
    EXPECT_EQ(std::vector<LONG>(v, v + 6), (std::vector<LONG>(6, 0)));
    EXPECT_EQ(m_layout->GetLayoutData(2, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), ZOPErrorCode(32756, 1));

    // Pictures only for added frames, and only image objects.
    EXPECT_EQ(m_layout->SetImage(1, image.get()), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), ZOPErrorCode(32756, 1));
    EXPECT_EQ(m_layout->SetImage(0, m_dv.get()), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), ZOPErrorCode(32756, 2));
    EXPECT_EQ(m_layout->ClearImage(1), E_FAIL);
    EXPECT_EQ(m_layout->SetImage(0, image.get()), S_OK);
    EXPECT_EQ(m_layout->ClearImage(0), S_OK);
    ASSERT_EQ(m_layout->AddLayoutData(0, 0, 1, 1, 0, 1), S_OK);
    EXPECT_EQ(m_layout->AddLayoutData(0, 0, 1, 1, 0, 1), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), 32755);
    ASSERT_EQ(m_layout->ClearLayoutData(), S_OK);
    ASSERT_EQ(m_layout->GetLayoutData(0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), S_OK);
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(m_layout->AddLayoutData(0, 0, 1, 1, 0, 1), S_OK);

    LONG id = 0;
    EXPECT_EQ(m_layout->Exec(0, m_dv.get(), &id), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), ZOPErrorCode(32756, 2));
    EXPECT_EQ(m_layout->CreateEditImage(nullptr), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), ZOPErrorCode(32756, 1));
    EXPECT_EQ(m_layout->put_Sharpness(image.get()), E_FAIL);
    EXPECT_EQ(errorCode(m_layout.get()), ZOPErrorCode(32756, 1));
    IUnknown* held = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(m_layout->get_Sharpness(&held), S_OK);
    EXPECT_EQ(held, nullptr);

    qel::ComPtr<IZOPErrInfo> info;
    ASSERT_EQ(m_layout->QueryInterface(IID_IZOPErrInfo, info.out()), S_OK);
    SHORT category = -1;
    info->get_ComCategory(&category);
    EXPECT_EQ(category, 2);
}

TEST_F(PlotboardTest, EditImageIsTheScaledBaseInTheBaseColour) {
    ASSERT_EQ(m_layout->put_BaseLayoutWidth(100), S_OK);
    ASSERT_EQ(m_layout->put_BaseLayoutHeight(50), S_OK);
    ASSERT_EQ(m_layout->put_ScaleFactor(2.0f), S_OK);
    ASSERT_EQ(m_layout->SetBaseLayoutColor(9, 8, 7), S_OK);
    auto out = newImage();
    ASSERT_EQ(m_layout->CreateEditImage(out.get()), S_OK);
    EXPECT_EQ(width(out.get()), 200);
    EXPECT_EQ(height(out.get()), 100);
    EXPECT_EQ(pixelOf(out.get(), 199, 99), (RGB{9, 8, 7}));

    LONG flag = -1;
    qel::ComPtr<IZOPLayoutImageEX> ex;
    ASSERT_EQ(m_layout->QueryInterface(IID_IZOPLayoutImageEX, ex.out()), S_OK);
    EXPECT_EQ(ex->get_EnableColorSetup(&flag), S_OK);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(m_layout->put_EnableSharpness(7), S_OK);
    m_layout->get_EnableSharpness(&flag);
    EXPECT_EQ(flag, 0);
}

// A sharpness object that records its calls.
class CRecordingSharpness : public qel::ComObject<IZOPSharpness> {
  public:
    HRESULT Reserved1() override { return S_OK; }
    HRESULT Reserved2() override { return S_OK; }
    HRESULT Reserved5() override { return S_OK; }
    HRESULT SetArea(IUnknown* image, LONG l, LONG t, LONG w, LONG h) override {
        return record("area", image, {l, t, w, h});
    }
    HRESULT SetOrigin(IUnknown* image, LONG x, LONG y) override {
        return record("origin", image, {x, y});
    }
    HRESULT Sharpen(float m, LONG w, LONG h) override {
        magnification = m;
        return record("sharpen", nullptr, {w, h});
    }
    HRESULT record(const char* what, IUnknown* image, std::vector<LONG> values) {
        std::string line = what;
        if (image) {
            qel::ComPtr<IZOPImage> picture;
            image->QueryInterface(IID_IZOPImage, picture.out());
            LONG w = 0, h = 0;
            picture->get_ImageWidth(&w);
            picture->get_ImageHeight(&h);
            line += " " + std::to_string(w) + "x" + std::to_string(h);
        }
        for (LONG v : values) line += " " + std::to_string(v);
        calls.push_back(line);
        return S_OK;
    }
    std::vector<std::string> calls;
    float magnification = 0;
};

TEST_F(PlotboardTest, SharpeningRunsOnTheScaledWorkImage) {
    qel::ComPtr<IZOPSharpness> sharp;
    ASSERT_EQ(qel::createInstance<CRecordingSharpness>(IID_IZOPSharpness, sharp.out()), S_OK);
    auto* recorder = static_cast<CRecordingSharpness*>(sharp.get());
    ASSERT_EQ(m_layout->put_Sharpness(sharp.get()), S_OK);
    ASSERT_EQ(m_layout->put_EnableSharpness(1), S_OK);
    auto src = positions(40, 20);
    compose(20, 10, {{0, 0, 20, 10, 0, 1, src.get()}});
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"area 20x10 0 0 20 10", "origin 20x10 0 0",
                                                         "sharpen 40 20"}));
    EXPECT_FLOAT_EQ(recorder->magnification, 0.5f);
}

TEST_F(PlotboardTest, ThreadedRunReportsProgressAndEndOnTheCallersThread) {
    qel::ComPtr<IZOPEvent> sinkEvent;
    ASSERT_EQ(qel::createInstance<CZOPTestSink>(IZOPEvent::iid, sinkEvent.out()), S_OK);
    auto* sink = static_cast<CZOPTestSink*>(sinkEvent.get());
    DWORD cookie = 0;
    ASSERT_EQ(qel::connectionAdvise(m_layout.get(), sinkEvent.get(), IZOPEvent::iid, &cookie),
              S_OK);
    auto src = positions(60, 40);
    ASSERT_EQ(m_layout->put_LayoutNum(2), S_OK);
    ASSERT_EQ(m_layout->put_BaseLayoutWidth(60), S_OK);
    ASSERT_EQ(m_layout->put_BaseLayoutHeight(20), S_OK);
    auto out = newImage();
    ASSERT_EQ(m_layout->CreateEditImage(out.get()), S_OK);
    for (SHORT n = 0; n < 2; ++n) {
        ASSERT_EQ(m_layout->AddLayoutData(30 * n, 0, 30, 20, 0, 1), S_OK);
        ASSERT_EQ(m_layout->SetImage(n, src.get()), S_OK);
    }
    LONG id = 0;
    ASSERT_EQ(m_layout->Exec(1, out.get(), &id), S_OK);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(qel::pumpUntil(
        [&] { return !sink->seen.empty() && sink->seen.back().kind == "end"; }, INFINITE, 1));
    const DWORD self = qel::currentThreadId();
    std::vector<LONG> progress;
    ASSERT_EQ(sink->seen.front().kind, "start");
    for (const SeenEvent& e : sink->seen) {
        EXPECT_EQ(e.processID, id);
        EXPECT_EQ(e.thread, self);
        if (e.kind == "process") progress.push_back(e.value);
    }
    // Each frame counts its rows from 10 to 100 again.
    const std::vector<LONG> tenths = {10, 21, 31, 42, 52, 63, 73, 84, 94, 100};
    std::vector<LONG> both = tenths;
    both.insert(both.end(), tenths.begin(), tenths.end());
    EXPECT_EQ(progress, both);
    EXPECT_EQ(pixelOf(out.get(), 45, 10), pixelOf(out.get(), 15, 10));
    // The composition thread is gone before the test ends (its id is the process id).
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(id);
    EXPECT_TRUE(qel::pumpUntil([&] { return !std::filesystem::exists(task); }, 60000, 1));
    qel::connectionUnadvise(m_layout.get(), IZOPEvent::iid, cookie);
}

// The auto set-up component, standing in for the outside one: notes each picture it is given.
class CNotingAutoSetup : public qel::ComObject<IZOPAutoSetup> {
  public:
    HRESULT GetAutoSetupParam(IUnknown*) override { return S_OK; }
    HRESULT AutoSetup(IUnknown* image) override {
        qel::ComPtr<IZOPImage> picture;
        image->QueryInterface(IID_IZOPImage, picture.out());
        LONG w = 0, h = 0, flag = 0;
        picture->get_ImageWidth(&w);
        picture->get_ImageHeight(&h);
        picture->get_AutosetupParamFlg(&flag);
        seen.push_back(std::to_string(w) + "x" + std::to_string(h) + " flag " +
                       std::to_string(flag));
        return S_OK;
    }
    HRESULT AutoSetupEx(IUnknown*) override { return S_OK; }
    HRESULT Initialize() override {
        seen.push_back("initialize");
        return S_OK;
    }
    static inline std::vector<std::string> seen;
};

class CNotingFactory : public qel::ComObject<IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        return qel::createInstance<CNotingAutoSetup>(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(PlotboardTest, ColourSetupRunsOnTheSmallerOfPictureAndFrame) {
    qel::ComPtr<IClassFactory> factory;
    ASSERT_EQ(qel::createInstance<CNotingFactory>(IID_IClassFactory, factory.out()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_ZOPAutoSetup, factory.get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    CNotingAutoSetup::seen.clear();
    m_layout.reset();
    ASSERT_EQ(CoCreateInstance(CLSID_ZOPLayoutImage, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZOPLayoutImage, m_layout.out()),
              S_OK);
    auto src = positions(40, 20);
    ASSERT_EQ(src->put_AutosetupParamFlg(7), S_OK);
    // A smaller frame: the scaled copy, after the picture's record went onto it. A larger one:
    // the caller's picture itself, before scaling.
    compose(100, 40, {{0, 0, 20, 10, 0, 1, src.get()}, {20, 0, 80, 40, 0, 1, src.get()}});
    EXPECT_EQ(CNotingAutoSetup::seen,
              (std::vector<std::string>{"initialize", "20x10 flag 7", "40x20 flag 7"}));

    // Switched off, it is not called.
    CNotingAutoSetup::seen.clear();
    ASSERT_EQ(m_layout.as<IZOPLayoutImageEX>()->put_EnableColorSetup(0), S_OK);
    m_layout->ClearLayoutData();
    compose(20, 10, {{0, 0, 20, 10, 0, 1, src.get()}});
    EXPECT_TRUE(CNotingAutoSetup::seen.empty());
    m_layout.reset();
    CoRevokeClassObject(cookie);
}

TEST_F(PlotboardTest, LateBoundCallsReachTheSlots) {
    auto dispatch = m_layout.as<IDispatch>();
    auto call = [&](DISPID id, WORD flags, std::initializer_list<VARIANT> args,
                    VARIANT* result = nullptr) {
        return qel::invokeById(dispatch.get(), id, flags, args, result);
    };
    EXPECT_EQ(call(8, DISPATCH_PROPERTYPUT, {qel::Variant::fromI2(1)}), S_OK);
    EXPECT_EQ(call(6, DISPATCH_PROPERTYPUT, {qel::Variant::fromI4(64)}), S_OK);
    qel::Variant width;
    EXPECT_EQ(call(6, DISPATCH_PROPERTYGET, {}, &width), S_OK);
    EXPECT_EQ(width.vt, VT_I4);
    EXPECT_EQ(width.lVal, 64);
    using V = qel::Variant;
    EXPECT_EQ(
        call(2, DISPATCH_METHOD,
             {V::fromI4(1), V::fromI4(2), V::fromI4(3), V::fromI4(4), V::fromI4(0), V::fromI4(9)}),
        E_FAIL);  // no orientation 9
    EXPECT_EQ(errorCode(m_layout.get()), ZOPErrorCode(32756, 6));
    EXPECT_EQ(
        call(2, DISPATCH_METHOD,
             {V::fromI4(1), V::fromI4(2), V::fromI4(3), V::fromI4(4), V::fromI4(0), V::fromI4(8)}),
        S_OK);
    LONG sx = 0, sy = 0, w = 0, h = 0, rotate = -1, orientation = 0;
    ASSERT_EQ(m_layout->GetLayoutData(0, &sx, &sy, &w, &h, &rotate, &orientation), S_OK);
    EXPECT_EQ(orientation, 8);
    EXPECT_EQ(call(13, DISPATCH_PROPERTYPUT, {V::fromI4(1)}), DISP_E_TYPEMISMATCH);
}

TEST_F(PlotboardTest, EmptyPictureOrFrameDrawsNothing) {
    auto empty = newImage();
    auto src = positions(4, 4);
    auto out = compose(4, 4, {{0, 0, 4, 4, 0, 1, empty.get()}, {0, 0, 0, 4, 0, 1, src.get()}});
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 4; ++x) EXPECT_EQ(pixelOf(out.get(), x, y), (RGB{255, 255, 255}));
}

}  // namespace
