#include "Film/tests/film_test_drivers.h"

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
    expCond->width = static_cast<std::int16_t>(g_log.analyses);
    return g_log.analyzeResult;
}

SetupCode FakeTone(const NegaFrameImage*, const NegaFrameCondition*, const FilmStructRecord*,
                   FilmFrameAnalysis* const*, const FrameSet* list, const std::uint8_t*,
                   const std::uint8_t*, const NegaAwbTables*, const std::uint8_t*, FrameToneBlock*,
                   FilmToneProfile*, FilmToneResult*, ExpCondData*) {
    ++g_log.toneCalls;
    g_log.toneLists.push_back(*list);
    return g_log.toneResult;
}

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

constexpr char kWindow[] = "window";
constexpr char kRoll[] = "roll";
constexpr char kGroup[] = "group";

}  // namespace

FilmDriverLog& FilmLog() {
    return g_log;
}

FakeFilmDrivers::FakeFilmDrivers() {
    g_log = FilmDriverLog{};
    SetupDriverTable table{};
    table.filmAnalyzeFrame = &FakeAnalyze;
    table.filmCalcToneProfile = &FakeTone;
    table.filmCombineWindow = &FakeCombine<kWindow>;
    table.filmCombineRoll = &FakeCombine<kRoll>;
    table.filmCombineGroup = &FakeCombine<kGroup>;
    table.filmCalcExpCond = &FakeExpCond;
    m_previous = SetSetupDrivers(&table);
}

FakeFilmDrivers::~FakeFilmDrivers() {
    SetSetupDrivers(&m_previous);
}

}  // namespace qoro::test
