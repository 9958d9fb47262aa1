/*
 * Checks the run log and the base engine's frame timing and band walking. A small filter step
 * advances a manually driven clock by set amounts, so the logged seconds can be compared as exact
 * text. A helper turns a thrown engine error into its code, so that null-argument cases compare
 * like plain values.
 */
#include "qorotool/qoro_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "qel/clock/clock.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"

namespace qoro {
namespace {

// Returns 0 when nothing is thrown, a value that no QoroErrorCode has. Exceptions of other types
// pass through to the test framework.
template <class F>
int CodeOf(F&& f) {
    try {
        f();
    } catch (const CQoroException& e) {
        return e.GetCode();
    }
    return 0;
}

// Puts the clock in manual mode before each test and resets it afterwards, because the setting
// belongs to the class and would otherwise carry over into later tests.
class ManualClock : public ::testing::Test {
  protected:
    void SetUp() override { qel::Clock::setManual(true); }
    void TearDown() override { qel::Clock::reset(); }
};

TEST(QoroLog, AppendsTextAndFormattedPiecesOfAnyLength) {
    CQoroLog log;
    EXPECT_EQ(log.GetText(), "");
    log.Write("[BandStart]\n");
    const std::string longName(600, 'x');
    log.Printf("%s|%d\n", longName.c_str(), 42);
    EXPECT_EQ(log.GetText(), "[BandStart]\n" + longName + "|42\n");
    log.Printf("%s", "");
    // The marker line has 12 characters, the name 600, and the bar, 42 and newline 4; the empty
    // piece adds nothing.
    EXPECT_EQ(log.GetText().size(), 12u + 600u + 4u);
}

TEST(QoroLog, NullTextOrFormatRaises41) {
    CQoroLog log;
    const char* none = nullptr;
    EXPECT_EQ(CodeOf([&] { log.Write(none); }), kQoroErrNullArgument);
    EXPECT_EQ(CodeOf([&] { log.Printf(none); }), kQoroErrNullArgument);
    // The refused calls must not have appended anything.
    EXPECT_EQ(log.GetText(), "");
}

// A step whose frame operations take a set amount of station time.
class SlowEngine : public CQoroEngine {
  public:
    SlowEngine(const char* name, uint64_t startMs, uint64_t executeMs, uint64_t endMs)
        : m_name(name), m_startMs(startMs), m_executeMs(executeMs), m_endMs(endMs) {}
    int GetKind() const override { return kQoroEngineFilter; }
    const char* GetName() const override { return m_name; }
    void FrameStart(CQoroImageInfo& info) override {
        // Leaves a trace that FrameStart ran: the width is 7 afterwards and stays 0 otherwise.
        info.m_width = 7;
        qel::Clock::advance(m_startMs);
    }
    void FrameExecute(void* in, void* out) override {
        seenIn = in;
        seenOut = out;
        qel::Clock::advance(m_executeMs);
    }
    void FrameEnd() override { qel::Clock::advance(m_endMs); }
    // The address of band identifies this step, so a test can tell whose buffer was returned.
    void* GetBandBuffer() override { return &band; }

    void* seenIn = nullptr;
    void* seenOut = nullptr;
    int band = 0;

  private:
    // Holds the pointer without copying the text, so the name must outlive the step; the tests
    // pass string literals.
    const char* m_name;
    uint64_t m_startMs, m_executeMs, m_endMs;
};

TEST_F(ManualClock, TimedFrameStepsLogTheirSecondsWithThreeDecimals) {
    // 12345 checks a whole part of two digits, and 0 checks that a step taking no time still gets
    // a line with three decimals.
    SlowEngine engine("CQoroEngineSlow", 1250, 12345, 0);
    CQoroLog log;
    CQoroImageInfo info;
    int in = 0, out = 0;
    engine.TimedFrameStart(info, &log);
    engine.TimedFrameExecute(&in, &out, &log);
    engine.TimedFrameEnd(&log);
    EXPECT_EQ(info.m_width, 7);
    EXPECT_EQ(engine.seenIn, &in);
    EXPECT_EQ(engine.seenOut, &out);
    EXPECT_EQ(log.GetText(),
              "FrameStart::CQoroEngineSlow : 1.250\n"
              "FrameExecute::CQoroEngineSlow : 12.345\n"
              "FrameEnd::CQoroEngineSlow : 0.000\n");
}

TEST_F(ManualClock, TimedStepsAndWalkersRefuseANullLog) {
    SlowEngine engine("CQoroEngineSlow", 0, 0, 0);
    CQoroImageInfo info;
    EXPECT_EQ(CodeOf([&] { engine.TimedFrameStart(info, nullptr); }), kQoroErrNullArgument);
    EXPECT_EQ(CodeOf([&] { engine.TimedFrameExecute(nullptr, nullptr, nullptr); }),
              kQoroErrNullArgument);
    EXPECT_EQ(CodeOf([&] { engine.TimedFrameEnd(nullptr); }), kQoroErrNullArgument);
    EXPECT_EQ(CodeOf([&] { engine.StartBandChain(info, nullptr); }), kQoroErrNullArgument);
    EXPECT_EQ(CodeOf([&] { engine.EndBandChain(nullptr); }), kQoroErrNullArgument);
    // A width still at 0 shows that the log was checked before FrameStart ran.
    EXPECT_EQ(info.m_width, 0);
}

TEST(QoroEngine, BaseStateAndBandWalkersForwardAlongTheChain) {
    SlowEngine first("CQoroEngineFirst", 0, 0, 0);
    SlowEngine second("CQoroEngineSecond", 0, 0, 0);
    EXPECT_EQ(first.GetNext(), nullptr);
    EXPECT_EQ(first.GetInType(), kQoroTypeUnknown);
    EXPECT_EQ(first.GetOutType(), kQoroTypeUnknown);
    EXPECT_FALSE(first.IsBandCapable());
    EXPECT_FALSE(first.NeedsNewBuffer());
    EXPECT_EQ(first.GetOutputSize(), 0u);
    // Null although this step has a buffer of its own, because the search starts at the next step.
    EXPECT_EQ(first.NextBandBuffer(), nullptr);

    first.SetNext(&second);
    EXPECT_EQ(first.NextBandBuffer(), &second.band);
    EXPECT_EQ(second.FindBandBuffer(), &second.band);
    CQoroLog log;
    CQoroImageInfo info;
    first.StartBandChain(info, &log);
    // Adds no names, so the log below holds the start pass and the end pass, each in chain order.
    first.ExecuteBandChain(&log);
    first.EndBandChain(&log);
    EXPECT_EQ(log.GetText(),
              "CQoroEngineFirst\nCQoroEngineSecond\nCQoroEngineFirst\nCQoroEngineSecond\n");
}

}  // namespace
}  // namespace qoro
