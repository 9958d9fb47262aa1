#include "Film/tests/film_test_drivers.h"

#include <algorithm>
#include <cstring>

#include "Film/rev_corrections.h"

namespace qoro::test {

namespace {

FilmDriverLog g_log;

SetupCode FakeAnalyze(const NegaFrameImage*, const std::int32_t*, const std::uint8_t*,
                      FilmFrameAnalysis*, ExpCondData* expCond, std::uint8_t* featureVector) {
    ++g_log.analyses;
    // A feature vector 1, 2, 3, ... and an exposure block that names the analysis.
    for (std::size_t i = 0; i < kFeatureVectorBytes; ++i) {
        featureVector[i] = static_cast<std::uint8_t>(i + 1);
    }
    // The counter was raised first, so the first analysis writes 1, the second 2. A block that
    // still holds 1 after another request shows that the frame was not analysed again.
    expCond->width = static_cast<std::int16_t>(g_log.analyses);
    return g_log.analyzeResult;
}

SetupCode FakeTone(const NegaFrameImage*, const NegaFrameCondition*, const FilmStructRecord*,
                   FilmFrameAnalysis* const*, const FrameSet* list, const std::uint8_t*,
                   const std::uint8_t*, const NegaAwbTables*, const std::uint8_t*, FrameToneBlock*,
                   FilmToneProfile*, FilmToneResult*, ExpCondData*) {
    ++g_log.toneCalls;
    // The list is copied because the pointer is only known to be good during the call. The output
    // blocks stay untouched, even when the result reports success.
    g_log.toneLists.push_back(*list);
    return g_log.toneResult;
}

// Three instantiations share one counter and one list log, so lastCombiner alone tells which of
// them ran last.
template <const char* Name>
SetupCode FakeCombine(FilmToneProfile* const*, FilmToneResult* const*, const FrameSet* list,
                      const std::uint8_t*, FilmToneProfile*, FilmToneResult*, ExpCondData*) {
    ++g_log.combines;
    g_log.combineLists.push_back(*list);
    g_log.lastCombiner = Name;
    return g_log.combineResult;
}

SetupCode FakeExpCond(const NegaFrameImage*, const ExpCondSnapshot*, const FilmStructRecord*,
                      const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint32_t,
                      ExpCondWork*) {
    ++g_log.expCondCalls;
    return g_log.expCondResult;
}

SetupCode FakeRevTone(const NegaFrameImage* frame, const NegaFrameCondition* condition,
                      const FilmStructRecord*, const FrameSet* list, const std::uint8_t*,
                      FrameToneBlock*, FilmToneProfile* profile, RevFeatureBlock* features,
                      RevExpCondData* expCond) {
    ++g_log.revToneCalls;
    g_log.revToneLists.push_back(*list);
    for (int c = 0; c < 3; ++c) {
        profile->density[c].type = 1;
        // An image 100 wide gives 100, 101 and 102 for the three channels, so a result can be
        // traced to its frame and channel.
        profile->density[c].p[0] = FakeRevDensity(frame->width, c);
        profile->density[c].p[1] = 1.0;
        // All four coefficients are copied, but only the first two are set here, so the other two
        // pass through as the caller left them.
        std::copy_n(profile->density[c].p, 4, expCond->density[c]);
    }
    const std::int16_t selector = condition->filmKey == 0 ? 1 : 0;
    // memcpy writes the 16-bit selector at its byte offset without depending on alignment or on
    // the block's declared type.
    std::memcpy(reinterpret_cast<std::uint8_t*>(features) + kRevSelector, &selector, 2);
    return g_log.revToneResult;
}

SetupCode FakeRevExpCond(const NegaFrameImage*, const RevExpCondSnapshot*, const std::uint8_t*,
                         std::uint8_t*, RevFeatureBlock* features, RevExpCondWork*) {
    ++g_log.revExpCondCalls;
    // The driver may rewrite the frame's feature block; CancelExpCond restores it.
    reinterpret_cast<std::uint8_t*>(features)[100] = 0x5A;
    return g_log.revExpCondResult;
}

std::int32_t CountedCompose(double* outCoef, std::int16_t* outTable, std::int32_t kindA,
                            const double* coefA, const std::int16_t* tableA, std::int32_t bitsA,
                            std::int32_t kindB, const double* coefB, const std::int16_t* tableB,
                            std::int32_t bitsB) {
    // Only calls through the driver table are counted. A test that calls TestComposeCurves
    // directly for its expected value leaves the count alone.
    ++g_log.composeCalls;
    return TestComposeCurves(outCoef, outTable, kindA, coefA, tableA, bitsA, kindB, coefB, tableB,
                             bitsB);
}

// These are named arrays because a string literal cannot be a template argument. They live as long
// as the program, so the pointer kept in the log stays valid.
constexpr char kWindow[] = "window";
constexpr char kRoll[] = "roll";
constexpr char kGroup[] = "group";

}  // namespace

double FakeRevDensity(int width, int channel) {
    return width + channel;
}

std::int32_t TestComposeCurves(double* outCoef, std::int16_t* outTable, std::int32_t kindA,
                               const double* coefA, const std::int16_t* tableA, std::int32_t bitsA,
                               std::int32_t kindB, const double* coefB, const std::int16_t* tableB,
                               std::int32_t) {
    // The first curve's depth sets the table length, 4096 entries for 12 bits, for the output and
    // for both inputs. A table passed for the second curve must therefore be at least as long.
    const int n = 1 << bitsA;
    const auto copyOf = [&](std::int32_t kind, const double* coef, const std::int16_t* table) {
        if (kind == 1) std::copy_n(coef, 4, outCoef);
        if (kind == 2) std::copy_n(table, n, outTable);
        // With both kinds outside 1 and 2 the result is 0 and neither output is written.
        return kind == 1 || kind == 2 ? kind : 0;
    };
    if (kindA != 1 && kindA != 2) return copyOf(kindB, coefB, tableB);
    if (kindB != 1 && kindB != 2) return copyOf(kindA, coefA, tableA);
    const auto eval = [&](std::int32_t kind, const double* coef, const std::int16_t* table,
                          double x) {
        if (kind == 1) return coef[0] + coef[1] * x + coef[2] * x * x + coef[3] * x * x * x;
        // The index is rounded and then held inside the table, so a first curve that yields -3
        // reads entry 0.
        return static_cast<double>(table[std::clamp(RoundHalfAway(x), 0, n - 1)]);
    };
    if (kindA == 1 && kindB == 1 && coefA[2] == 0 && coefA[3] == 0 && coefB[2] == 0 &&
        coefB[3] == 0) {
        // With A = 10 + 2x and B = 5 + 3y this gives 35 + 6x. At x = 4, A is 18 and B is 59, the
        // same as 35 + 24.
        outCoef[0] = coefB[0] + coefB[1] * coefA[0];
        outCoef[1] = coefB[1] * coefA[1];
        outCoef[2] = outCoef[3] = 0;
        return 1;
    }
    for (int k = 0; k < n; ++k) {
        // A is evaluated first and its unrounded value goes into B, so two cubic curves are
        // rounded just once, when the entry is stored.
        const double y = eval(kindB, coefB, tableB, eval(kindA, coefA, tableA, k));
        outTable[k] = static_cast<std::int16_t>(RoundHalfAway(y));
    }
    return 2;
}

FilmDriverLog& FilmLog() {
    return g_log;
}

FakeFilmDrivers::FakeFilmDrivers() {
    g_log = FilmDriverLog{};
    // The table starts out zeroed, so a driver that is not assigned below is null while the fakes
    // are installed.
    SetupDriverTable table{};
    table.filmAnalyzeFrame = &FakeAnalyze;
    table.filmCalcToneProfile = &FakeTone;
    table.filmCombineWindow = &FakeCombine<kWindow>;
    table.filmCombineRoll = &FakeCombine<kRoll>;
    table.filmCombineGroup = &FakeCombine<kGroup>;
    table.filmCalcExpCond = &FakeExpCond;
    table.revCalcToneProfile = &FakeRevTone;
    table.revCalcExpCond = &FakeRevExpCond;
    table.composeCurves = &CountedCompose;
    m_previous = SetSetupDrivers(&table);
}

FakeFilmDrivers::~FakeFilmDrivers() {
    // Nested instances must end in reverse order of creation, as scopes do; otherwise an older
    // table would be put back too early.
    SetSetupDrivers(&m_previous);
}

}  // namespace qoro::test
