/*
 * Runs the converter over fake readers, filters and writers and checks both the bytes that come
 * out and the way the steps were driven. The fakes note protocol calls and buffer sizes in a
 * Journal shared by the chain, and frame work moves a manual clock by a set time, so the log's
 * timings can be compared as exact text. The same small picture goes through rows, whole frames or
 * a row pre-pass followed by frames, and must give the same result. Journal and output must
 * outlive the converter, because the engines keep plain pointers to them and note their own
 * deletion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's run time knows the size asked for each block it handed out.
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

#include "fake_formats.h"
#include "qel/clock/clock.h"
#include "qoroconv/qoro_converter.h"
#include "qorofile/qoro_engine_io.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"
#include "record_param.h"
#include "test_util.h"

namespace qoro::test {
namespace {

// The bytes asked for a heap block, when the build can tell (the sanitizer builds); -1
// otherwise; 0 for null.
long AllocatedSize(const void* p) {
    if (!p) return 0;
#if defined(__SANITIZE_ADDRESS__)
    // A pointer that is not a live heap block gives -2. The tests skip just -1, so -2 fails their
    // size checks instead of passing unnoticed.
    return __sanitizer_get_ownership(p) ? long(__sanitizer_get_allocated_size(p)) : -2;
#else
    return -1;
#endif
}

// The byte counts come from AllocatedSize and are -1 when the build cannot tell, whereas outIsNull
// is exact in every build.
struct Execution {
    std::string name;
    long inBytes;
    long outBytes;
    bool outIsNull;
};

// One journal serves all engines of a chain, so the order of calls between steps can be checked as
// well as within one.
struct Journal {
    std::vector<std::string> calls;
    std::vector<Execution> executions;
};

// A step that notes every protocol call and spends a set station time on its work.
class RecordingEngine : public CQoroEngine {
  public:
    RecordingEngine(std::string name, int kind, bool band, Journal* journal, uint64_t workMs)
        : m_name(std::move(name)),
          m_kind(kind),
          m_band(band),
          m_journal(journal),
          m_workMs(workMs) {}
    // Shows when the converter deletes a step, both in the destruction order and for an engine it
    // refused.
    ~RecordingEngine() override { m_journal->calls.push_back("~" + m_name); }

    int GetKind() const override { return m_kind; }
    const char* GetName() const override { return m_name.c_str(); }
    bool IsBandCapable() const override { return m_band; }
    void FrameEnd() override { Note("FrameEnd"); }
    // Three bytes a pixel without row padding: 6x4 gives 72.
    uint32_t GetOutputSize() const override { return uint32_t(m_outWidth * m_outHeight * 3); }
    // Null until BandStart has sized m_row. The fake reader leaves it so, having no step before it
    // to receive rows from.
    void* GetBandBuffer() override { return m_row.empty() ? nullptr : m_row.data(); }

  protected:
    void Note(const char* what) { m_journal->calls.push_back(m_name + "." + what); }
    // Notes the call before any work is done, so a step that fails afterwards still appears in the
    // journal.
    void NoteExecute(void* in, void* out) {
        Note("FrameExecute");
        m_journal->executions.push_back(
            {m_name, AllocatedSize(in), AllocatedSize(out), out == nullptr});
        qel::Clock::advance(m_workMs);
    }
    // Takes the incoming description and describes the output of the given size.
    void Describe(CQoroImageInfo& info, int outWidth, int outHeight) {
        // The input size is taken before info is overwritten with the output's description further
        // down.
        m_inWidth = info.m_width;
        m_inHeight = info.m_height;
        m_outWidth = outWidth;
        m_outHeight = outHeight;
        SetInType(info.m_type);
        SetOutType(kQoroTypeRgb8);
        info.m_width = outWidth;
        info.m_height = outHeight;
        info.m_type = kQoroTypeRgb8;
    }

    std::string m_name;
    int m_kind;
    bool m_band;
    Journal* m_journal;
    uint64_t m_workMs;
    int m_inWidth = 0, m_inHeight = 0, m_outWidth = 0, m_outHeight = 0;
    std::vector<uint8_t> m_row;
};

// Source of the chain. The picture is made once at construction, and both run forms copy from it.
class FakeReader : public RecordingEngine {
  public:
    FakeReader(int width, int height, bool band, Journal* journal, uint64_t workMs = 0)
        : RecordingEngine("FakeReader", kQoroEngineReader, band, journal, workMs),
          m_picture(MakePicture(width, height)),
          m_width(width),
          m_height(height) {}
    void FrameStart(CQoroImageInfo& info) override {
        Note("FrameStart");
        Describe(info, m_width, m_height);
    }
    // The reader writes into the first buffer, the one the next step will read; out is just noted.
    void FrameExecute(void* in, void* out) override {
        NoteExecute(in, out);
        std::memcpy(in, m_picture.data(), m_picture.size());
    }
    void BandStart(CQoroImageInfo& info, CQoroLog* log) override {
        Note("BandStart");
        Describe(info, m_width, m_height);
        CQoroEngine::BandStart(info, log);
    }
    // Drives the whole image in a single call: each row is put in the next step's buffer and the
    // chain after it is run. The journal thus holds one BandExecute for the reader however many
    // rows there are, and the work time is spent once.
    void BandExecute(CQoroLog* log) override {
        Note("BandExecute");
        const size_t rowBytes = size_t(m_width) * 3;
        for (int y = 0; y < m_height; ++y) {
            std::memcpy(NextBandBuffer(), m_picture.data() + y * rowBytes, rowBytes);
            GetNext()->ExecuteBandChain(log);
        }
        qel::Clock::advance(m_workMs);
    }
    void BandEnd(CQoroLog* log) override {
        Note("BandEnd");
        CQoroEngine::BandEnd(log);
    }

  private:
    std::vector<uint8_t> m_picture;
    int m_width, m_height;
};

// Nearest-neighbour scaling by 1/2 or 2, into a new buffer.
class FakeScale : public RecordingEngine {
  public:
    FakeScale(bool enlarge, bool band, Journal* journal, uint64_t workMs = 0)
        : RecordingEngine(enlarge ? "FakeEnlarge" : "FakeHalve", kQoroEngineFilter, band, journal,
                          workMs),
          m_enlarge(enlarge) {}
    // Asks for a separate output, since the size changes and enlarging in place would overwrite
    // pixels still to be read.
    bool NeedsNewBuffer() const override { return true; }
    void FrameStart(CQoroImageInfo& info) override {
        Note("FrameStart");
        Plan(info);
    }
    void FrameExecute(void* in, void* out) override {
        NoteExecute(in, out);
        for (int y = 0; y < m_outHeight; ++y)
            ScaleRow(static_cast<uint8_t*>(in) + size_t(SourceRow(y)) * m_inWidth * 3,
                     static_cast<uint8_t*>(out) + size_t(y) * m_outWidth * 3);
    }
    // m_row takes one input row. The row counter restarts here because BandExecute works out its
    // output rows from it.
    void BandStart(CQoroImageInfo& info, CQoroLog* log) override {
        Note("BandStart");
        Plan(info);
        m_row.assign(size_t(m_inWidth) * 3, 0);
        m_received = 0;
        CQoroEngine::BandStart(info, log);
    }
    // Sends on the output rows that come from the input row just received. Enlarging, input row 1
    // gives rows 2 and 3; halving, row 1 gives none and row 2 gives row 1. The call is not noted
    // and spends no work time, unlike FrameExecute.
    void BandExecute(CQoroLog* log) override {
        const int source = m_received++;
        for (int y = 0; y < m_outHeight; ++y) {
            if (SourceRow(y) != source) continue;
            ScaleRow(m_row.data(), static_cast<uint8_t*>(NextBandBuffer()));
            // Runs once for every row written, so the next step consumes it before its buffer is
            // filled again.
            CQoroEngine::BandExecute(log);
        }
    }
    void BandEnd(CQoroLog* log) override {
        Note("BandEnd");
        CQoroEngine::BandEnd(log);
    }

  private:
    // Halving rounds down: a width of 5 becomes 2, and the last column is not used.
    void Plan(CQoroImageInfo& info) {
        if (m_enlarge)
            Describe(info, info.m_width * 2, info.m_height * 2);
        else
            Describe(info, info.m_width / 2, info.m_height / 2);
    }
    int SourceRow(int y) const { return m_enlarge ? y / 2 : y * 2; }
    void ScaleRow(const uint8_t* in, uint8_t* out) const {
        for (int x = 0; x < m_outWidth; ++x) {
            const int sx = m_enlarge ? x / 2 : x * 2;
            std::memcpy(out + x * 3, in + sx * 3, 3);
        }
    }

    bool m_enlarge;
    int m_received = 0;
};

// Inverts every byte in place; may fail its frame work.
class FakeInvert : public RecordingEngine {
  public:
    FakeInvert(bool band, Journal* journal, uint64_t workMs = 0, bool fail = false)
        : RecordingEngine("FakeInvert", kQoroEngineFilter, band, journal, workMs), m_fail(fail) {}
    void FrameStart(CQoroImageInfo& info) override {
        Note("FrameStart");
        Describe(info, info.m_width, info.m_height);
    }
    void FrameExecute(void* in, void* out) override {
        NoteExecute(in, out);
        // Comes after the call is noted and before any byte is changed.
        if (m_fail) QORO_THROW(123);
        auto* bytes = static_cast<uint8_t*>(in);
        for (uint32_t i = 0; i < GetOutputSize(); ++i) bytes[i] = uint8_t(255 - bytes[i]);
    }
    void BandStart(CQoroImageInfo& info, CQoroLog* log) override {
        Note("BandStart");
        Describe(info, info.m_width, info.m_height);
        m_row.assign(size_t(m_outWidth) * 3, 0);
        CQoroEngine::BandStart(info, log);
    }
    // Reads its own m_row, which the step before has filled, and writes straight into the next
    // step's buffer, so it needs a step after it.
    void BandExecute(CQoroLog* log) override {
        auto* out = static_cast<uint8_t*>(NextBandBuffer());
        for (size_t i = 0; i < m_row.size(); ++i) out[i] = uint8_t(255 - m_row[i]);
        CQoroEngine::BandExecute(log);
    }

  private:
    bool m_fail;
};

class FakeWriter : public RecordingEngine {
  public:
    FakeWriter(bool band, Journal* journal, std::vector<uint8_t>* out, uint64_t workMs = 0)
        : RecordingEngine("FakeWriter", kQoroEngineWriter, band, journal, workMs), m_out(out) {}
    void FrameStart(CQoroImageInfo& info) override {
        Note("FrameStart");
        Receive(info);
    }
    // The image arrives in the first buffer; a writer produces no other, so out is just noted.
    void FrameExecute(void* in, void* out) override {
        NoteExecute(in, out);
        const auto* bytes = static_cast<const uint8_t*>(in);
        m_out->assign(bytes, bytes + GetOutputSize());
    }
    void BandStart(CQoroImageInfo& info, CQoroLog* log) override {
        Note("BandStart");
        Receive(info);
        m_row.assign(size_t(m_outWidth) * 3, 0);
        // Rows are appended one by one, so what an earlier run left must go first.
        m_out->clear();
        CQoroEngine::BandStart(info, log);
    }
    void BandExecute(CQoroLog* log) override {
        m_out->insert(m_out->end(), m_row.begin(), m_row.end());
        CQoroEngine::BandExecute(log);
    }
    void BandEnd(CQoroLog* log) override {
        Note("BandEnd");
        CQoroEngine::BandEnd(log);
    }

  private:
    // Takes info as const and leaves it alone, so after a run the caller's description is that of
    // the image given to the writer. The size goes into the output members because GetOutputSize
    // works from them.
    void Receive(const CQoroImageInfo& info) {
        m_outWidth = info.m_width;
        m_outHeight = info.m_height;
        SetInType(info.m_type);
    }
    std::vector<uint8_t>* m_out;
};

// The picture scaled by nearest neighbour (1/2 or 2) and inverted, as every run form must give.
std::vector<uint8_t> Expected(int width, int height, bool enlarge) {
    const int w = enlarge ? width * 2 : width / 2;
    const int h = enlarge ? height * 2 : height / 2;
    std::vector<uint8_t> bytes;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int sx = enlarge ? x / 2 : x * 2;
                const int sy = enlarge ? y / 2 : y * 2;
                // Scaling moves whole pixels without mixing them, so inverting after it gives the
                // same bytes as inverting before.
                bytes.push_back(uint8_t(255 - PictureByte(sx, sy, c)));
            }
    return bytes;
}

// Holds the journal and output outside the test bodies, so they are still there when a local
// converter deletes its engines.
class Converter : public ::testing::Test {
  protected:
    // With the manual clock, time passes just when a fake advances it. The reset afterwards keeps
    // this from reaching other tests.
    void SetUp() override { qel::Clock::setManual(true); }
    void TearDown() override { qel::Clock::reset(); }

    Journal journal;
    std::vector<uint8_t> out;
};

TEST_F(Converter, OnlyAReaderMayComeFirstAndOnlyOnce) {
    {
        CQoroConverter converter;
        // A refused engine is deleted by the converter, even when passed as a plain pointer; the
        // journal check below proves it.
        EXPECT_EQ(CodeOf([&] { converter.AddEngine(new FakeInvert(true, &journal)); }),
                  kQoroErrFirstNotReader);
        EXPECT_EQ(journal.calls, std::vector<std::string>{"~FakeInvert"});
        // A null engine is ignored and does not count as the first step. The cast picks the plain
        // pointer overload, which a bare nullptr would leave ambiguous.
        converter.AddEngine(static_cast<CQoroEngine*>(nullptr));
        converter.AddEngine(std::make_unique<FakeReader>(2, 2, false, &journal));
        EXPECT_EQ(CodeOf([&] { converter.AddEngine(new FakeReader(2, 2, false, &journal)); }),
                  kQoroErrSecondReader);
        EXPECT_EQ(journal.calls.back(), "~FakeReader");
        converter.AddEngine(new FakeInvert(false, &journal));
        converter.AddEngine(new FakeWriter(false, &journal, &out));
        // Drops the earlier deletions, so that just those made at the end of this scope are
        // compared.
        journal.calls.clear();
    }
    // Deleted from the last to the first.
    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{"~FakeWriter", "~FakeInvert", "~FakeReader"}));
}

TEST_F(Converter, AnEmptyChainDoesNothingAndNoConverterRunsTwice) {
    CQoroConverter empty;
    // Even a run without engines uses up the converter, so the second one below is refused.
    empty.Convert();
    EXPECT_EQ(empty.GetLog()->GetText(), "");
    CQoroImageInfo info;
    EXPECT_EQ(CodeOf([&] { empty.Convert(info); }), kQoroErrConverterRunTwice);

    CQoroConverter chain;
    chain.AddEngine(new FakeReader(4, 2, true, &journal));
    chain.AddEngine(new FakeWriter(true, &journal, &out));
    chain.Convert(info);
    EXPECT_EQ(CodeOf([&] { chain.Convert(); }), kQoroErrConverterRunTwice);
    EXPECT_EQ(out, MakePicture(4, 2));
}

TEST_F(Converter, AChainOfStreamingStepsRunsRowByRowAndNeverStartsAFrame) {
    CQoroConverter converter;
    converter.AddEngine(new FakeReader(6, 4, true, &journal, 1500));
    converter.AddEngine(new FakeScale(false, true, &journal));
    converter.AddEngine(new FakeInvert(true, &journal));
    converter.AddEngine(new FakeWriter(true, &journal, &out));
    CQoroImageInfo info;
    converter.Convert(info);

    EXPECT_EQ(out, Expected(6, 4, false));
    // The rows themselves leave no trace here, as the filters and the writer do not note
    // BandExecute. FakeInvert has no BandEnd of its own, so it is missing from this list although
    // the log text names it.
    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{"FakeReader.BandStart", "FakeHalve.BandStart",
                                        "FakeInvert.BandStart", "FakeWriter.BandStart",
                                        "FakeReader.BandExecute", "FakeReader.BandEnd",
                                        "FakeHalve.BandEnd", "FakeWriter.BandEnd"}));
    // The total is the 1500 ms that the reader spends once for all its rows.
    EXPECT_EQ(converter.GetLog()->GetText(),
              "[BandStart]\nFakeReader\nFakeHalve\nFakeInvert\nFakeWriter\n"
              "[BandExecute]\nNo print...\n"
              "[BandEnd]\nFakeReader\nFakeHalve\nFakeInvert\nFakeWriter\n"
              "\nTotal       : 1.500\n");
    // The description of the image handed to the writer.
    EXPECT_EQ(info.m_width, 3);
    EXPECT_EQ(info.m_height, 2);
}

TEST_F(Converter, AReducingFirstFilterStreamsFromTheReaderIntoAWorkBufferThenRunsFrames) {
    CQoroConverter converter;
    converter.AddEngine(new FakeReader(6, 4, true, &journal, 1000));
    // The 9000 ms would be spent in FrameExecute alone, so a pre-pass total of 1.000 shows that
    // the scaler ran by rows.
    converter.AddEngine(new FakeScale(false, true, &journal, 9000));
    converter.AddEngine(new FakeInvert(false, &journal, 250));
    converter.AddEngine(new FakeWriter(true, &journal, &out, 125));
    CQoroImageInfo info;
    converter.Convert(info);

    EXPECT_EQ(out, Expected(6, 4, false));
    // Every step has its FrameStart before the pre-pass begins. Reader and scaler then run by rows
    // and get no FrameExecute, while the inverter and the writer work on the finished frame;
    // FrameEnd still reaches all four.
    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{
                  "FakeReader.FrameStart", "FakeHalve.FrameStart", "FakeInvert.FrameStart",
                  "FakeWriter.FrameStart", "FakeReader.BandStart", "FakeHalve.BandStart",
                  "FakeReader.BandExecute", "FakeReader.BandEnd", "FakeHalve.BandEnd",
                  "FakeInvert.FrameExecute", "FakeWriter.FrameExecute", "FakeReader.FrameEnd",
                  "FakeHalve.FrameEnd", "FakeInvert.FrameEnd", "FakeWriter.FrameEnd"}));
    // During the pre-pass CQoroRawPtrWriterFast takes the place of the remaining steps. The last
    // total adds up the phases: 1.000 for the pre-pass, 0.250 for the inverter and 0.125 for the
    // writer give 1.375.
    EXPECT_EQ(converter.GetLog()->GetText(),
              "FrameStart::FakeReader : 0.000\n"
              "FrameStart::FakeHalve : 0.000\n"
              "FrameStart::FakeInvert : 0.000\n"
              "FrameStart::FakeWriter : 0.000\n"
              "[BandStart]\nFakeReader\nFakeHalve\nCQoroRawPtrWriterFast\n"
              "[BandExecute]\nNo print...\n"
              "[BandEnd]\nFakeReader\nFakeHalve\nCQoroRawPtrWriterFast\n"
              "\nTotal       : 1.000\n"
              "FrameExecute::FakeInvert : 0.250\n"
              "FrameExecute::FakeWriter : 0.125\n"
              "FrameEnd::FakeReader : 0.000\n"
              "FrameEnd::FakeHalve : 0.000\n"
              "FrameEnd::FakeInvert : 0.000\n"
              "FrameEnd::FakeWriter : 0.000\n"
              "\nTotal : 1.375\n");
    // After the pre-pass the description is the first filter's output.
    EXPECT_EQ(info.m_width, 3);
    EXPECT_EQ(info.m_height, 2);
    // The reduced image is the only one held: one buffer of its size, the other without memory.
    ASSERT_EQ(journal.executions.size(), 2u);
    for (const Execution& e : journal.executions) {
        SCOPED_TRACE(e.name);
        if (e.inBytes != -1) {
            // The halved image is 3x2 at three bytes a pixel, so 18 bytes and not the 72 of the
            // full picture.
            EXPECT_EQ(e.inBytes, 18);
        }
        EXPECT_TRUE(e.outIsNull);
    }
}

TEST_F(Converter, FrameModeWithoutPrePassSizesTwoBuffersToTheLargestImageEachHolds) {
    // The first index of bytes is the step in chain order, the second is 0 for in and 1 for out.
    // The scaler asks for a new buffer, so the two change places after it and the last two steps
    // see the pair reversed.
    struct Case {
        const char* name;
        bool readerStreams;
        bool enlarge;
        // Bytes of in and out seen by the reader, the scaler, the inverter and the writer.
        long bytes[4][2];
    } cases[] = {
        // Reader 72 bytes into A; the enlargement 288 into B; then in place in B.
        {"an enlarging first filter", true, true, {{72, 288}, {72, 288}, {288, 72}, {288, 72}}},
        // A reader that cannot stream is read whole even before a reduction.
        {"a reader without rows", false, false, {{72, 18}, {72, 18}, {18, 72}, {18, 72}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal belongs to the fixture, so calls from the previous case must be cleared.
        journal = {};
        CQoroConverter converter;
        converter.AddEngine(new FakeReader(6, 4, c.readerStreams, &journal));
        converter.AddEngine(new FakeScale(c.enlarge, true, &journal));
        converter.AddEngine(new FakeInvert(false, &journal));
        converter.AddEngine(new FakeWriter(true, &journal, &out));
        converter.Convert();
        EXPECT_EQ(out, Expected(6, 4, c.enlarge));
        // The scaler and the writer can stream in both cases, yet no step may be driven by rows.
        for (const std::string& call : journal.calls)
            EXPECT_EQ(call.find("Band"), std::string::npos) << call;
        ASSERT_EQ(journal.executions.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            const Execution& e = journal.executions[i];
            SCOPED_TRACE(e.name);
            if (e.inBytes != -1) {
                EXPECT_EQ(e.inBytes, c.bytes[i][0]);
            }
            if (e.outBytes != -1) {
                EXPECT_EQ(e.outBytes, c.bytes[i][1]);
            }
        }
    }
}

TEST_F(Converter, FrameModeWithNothingToHoldRaises422) {
    CQoroConverter converter;
    // A width of 0 makes every image 0 bytes long, so there is no size to make a work buffer for.
    // The error must come before any FrameExecute.
    converter.AddEngine(new FakeReader(0, 4, true, &journal));
    converter.AddEngine(new FakeWriter(false, &journal, &out));
    EXPECT_EQ(CodeOf([&] { converter.Convert(); }), kQoroErrNoWorkBuffer);
    EXPECT_TRUE(journal.executions.empty());
}

TEST_F(Converter, AnEngineFailureLeavesWithoutEndingTheFramesAndTheChainStays) {
    CQoroConverter converter;
    converter.AddEngine(new FakeReader(6, 4, false, &journal));
    converter.AddEngine(new FakeInvert(false, &journal, 0, true));
    converter.AddEngine(new FakeWriter(false, &journal, &out));
    // The engine's own error number comes out of Convert unchanged.
    EXPECT_EQ(CodeOf([&] { converter.Convert(); }), 123);
    for (const std::string& call : journal.calls)
        EXPECT_EQ(call.find("FrameEnd"), std::string::npos) << call;
    // Being the last entry, it also shows that neither the writer ran nor any engine was deleted.
    EXPECT_EQ(journal.calls.back(), "FakeInvert.FrameExecute");
    // A failed run uses the converter up just as a completed one does.
    EXPECT_EQ(CodeOf([&] { converter.Convert(); }), kQoroErrConverterRunTwice);
}

// A stand-in for the profile's parameter list: the converter asks only for the count, each
// parameter and the engine made for it.
// Byte inversion as an 8-bit 1D table.
std::vector<uint16_t> InvertCurve() {
    std::vector<uint16_t> curve(256);
    // Entry 0 is 255 and entry 255 is 0, so applying the curve twice gives back the first value.
    for (int i = 0; i < 256; ++i) curve[size_t(i)] = uint16_t(255 - i);
    return curve;
}

TEST_F(Converter, AProfileAddsTheEngineOfEachParameterInOrder) {
    CQoroProfile profile;
    profile.Add(MakeTable1DParam("invert", kQoroTypeRgb8, kQoroTypeRgb8, InvertCurve()));
    profile.Add(MakeParam(kQoroParamLens, "lens", 0, 0, std::vector<uint8_t>(32)));
    // Puts the parameters that follow into another unit, so the test also covers a profile of more
    // than one.
    profile.NextUnit();
    auto nop = MakeTable1DParam("switched off", kQoroTypeRgb8, kQoroTypeRgb8, InvertCurve());
    nop->SetNop(true);
    profile.Add(std::move(nop));
    profile.Add(MakeTable1DParam("invert again", kQoroTypeRgb8, kQoroTypeRgb8, InvertCurve()));
    CQoroProfile none;
    CQoroConverter converter;
    converter.AddEngine(new FakeReader(2, 2, false, &journal));
    // Neither a null profile nor an empty one adds a step or raises an error.
    converter.AddProfile(nullptr);
    converter.AddProfile(&none);
    converter.AddProfile(&profile);
    converter.AddEngine(new FakeWriter(false, &journal, &out));
    converter.Convert();
    // Two inversions give the picture back; the lens data and the switched-off table add nothing.
    EXPECT_EQ(out, MakePicture(2, 2));
    const std::string& log = converter.GetLog()->GetText();
    size_t count = 0;
    // Moving on by one character after a match keeps the search from finding the same entry again.
    for (size_t at = 0; (at = log.find("FrameStart::CQoroEngineConvColor1D", at)) != log.npos; ++at)
        ++count;
    EXPECT_EQ(count, 2u);

    CQoroConverter empty;
    // A profile's engines obey the same rule as single ones, so a profile cannot begin a chain.
    EXPECT_EQ(CodeOf([&] { empty.AddProfile(&profile); }), kQoroErrFirstNotReader);
}

TEST_F(Converter, ReaderAndWriterEnginesOverFormatObjectsRunInEitherMode) {
    // The same flag goes to the format reader and the format writer, so both can stream or neither
    // can, and that alone selects the mode.
    for (bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "band" : "frame");
        std::vector<const void*> rowPointers;
        CQoroConverter converter;
        converter.AddEngine(std::make_unique<CQoroEngineReader>(
            std::make_unique<FakeFormatReader>(5, 3, rows, nullptr)));
        converter.AddEngine(std::make_unique<CQoroEngineWriter>(
            std::make_unique<FakeFormatWriter>(rows, &out, &rowPointers)));
        converter.Convert();
        EXPECT_EQ(out, MakePicture(5, 3));
        // Three rows mean three row pointers when streaming; a whole frame leaves none.
        EXPECT_EQ(rowPointers.size(), rows ? 3u : 0u);
        // Checks that the total is the last thing in the log, by its distance from the end. The
        // clock stands still, so the time is 0.000: label, five characters and newline make 21
        // characters in the band form and 15 in the frame form.
        EXPECT_EQ(converter.GetLog()->GetText().rfind(rows ? "\nTotal       : " : "\nTotal : "),
                  converter.GetLog()->GetText().size() - (rows ? 21 : 15));
    }
}

}  // namespace
}  // namespace qoro::test
