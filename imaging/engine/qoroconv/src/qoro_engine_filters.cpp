// The steps that keep the image size: unsharp masks, tone, noise reduction, skin smoothing and
// film sharpness. Their records are the profile parameters' data, read at the offsets below.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/ops/film_sharpness.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel/ops/noise_reduction.h"
#include "kernel/ops/tone.h"
#include "kernel/ops/yusm.h"
#include "kernel/ops/yusm_double.h"
#include "qoro_kernel_call.h"
#include "qoroconv/qoro_engines.h"

namespace qoro {

namespace {

// The kernel's unsharp-mask states are made for 8-bit RGB whatever the image's depth.
constexpr QoroImageType kUsmStateType = kQoroTypeRgb8;

// The bytes are copied out, so the offset needs no alignment for T. The caller must know that the
// record holds sizeof(T) bytes from there.
template <class T>
T ReadAt(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

// The offset counts bytes but count is in elements: four int32_t at offset 4 cover bytes 4 to 19.
template <class T>
std::vector<T> ReadArrayAt(const void* record, size_t offset, size_t count) {
    std::vector<T> values(count);
    std::memcpy(values.data(), static_cast<const uint8_t*>(record) + offset, count * sizeof(T));
    return values;
}

// DeleteKernelParam takes a void**, which a State** does not convert to, so the pointer goes
// through a local. Clearing the caller's own pointer afterwards keeps it from being left dangling,
// since owners may call this more than once.
template <class State>
void FreeKernelParam(State*& state) {
    void* block = state;
    DeleteKernelParam(&block);
    state = nullptr;
}

// Overload resolution prefers this plain function to the template, so AdoptState frees an
// unsharp-mask state with DeleteYUsm and other states with DeleteKernelParam.
void FreeKernelParam(YUsmState*& state) {
    DeleteYUsm(&state);
}

// A tone state made by a kernel create: a refused record still hands a state out, which is
// freed before the refusal is raised.
template <class State, class Record>
State* MakeToneState(int (*create)(const Record*, State**), const void* record) {
    // State and Record are both deduced from the create function passed in, so the untyped record
    // must be of the kind that function reads. The null start covers a create that fails before it
    // stores anything.
    State* state = nullptr;
    if (const int rc = create(static_cast<const Record*>(record), &state); rc != 0) {
        FreeKernelParam(state);
        QORO_THROW(rc);
    }
    return state;
}

// An engine over a state made just before it: the state is freed if the engine cannot be made.
template <class Engine, class State, class... Extra>
std::unique_ptr<Engine> AdoptState(State* state, Extra... extra) {
    try {
        // Once this succeeds the engine owns the state and its destructor frees it; until then the
        // catch block must.
        return std::make_unique<Engine>(state, extra...);
    } catch (...) {
        FreeKernelParam(state);
        throw;
    }
}

// Takes a private copy, so the engine does not depend on how long the parameter's data lives. The
// block must hold at least that many bytes.
std::vector<uint8_t> CopyBlock(const void* block, size_t bytes) {
    const auto* first = static_cast<const uint8_t*>(block);
    return std::vector<uint8_t>(first, first + bytes);
}

}  // namespace

// ---- Unsharp masks ----

CQoroEngineYUsm::~CQoroEngineYUsm() {
    DeleteYUsm(&m_state);
}

// Works in place and ignores the second buffer; without a state the image passes through
// unchanged.
void CQoroEngineYUsm::FrameExecute(void* in, void*) {
    if (!m_state) return;
    // The image's own type goes to the kernel here, although the state was made for kUsmStateType.
    QORO_KERNEL(ExecuteYUsm(in, in, uint32_t(m_width), uint32_t(m_height), GetInType(), m_state));
}

CQoroEngineYUsmDouble::~CQoroEngineYUsmDouble() {
    FreeKernelParam(m_block);
}

void CQoroEngineYUsmDouble::FrameExecute(void* in, void*) {
    if (!m_block) return;
    auto* pixels = static_cast<uint8_t*>(in);
    QORO_KERNEL(ExecuteYUsmDouble(pixels, pixels, uint32_t(m_width), uint32_t(m_height),
                                  GetInType(), m_block));
}

// ---- Tone ----

template <class ToneState>
CQoroEngineToneFilter<ToneState>::~CQoroEngineToneFilter() {
    // Covers runs that never reach FrameEnd, such as one that ends in an exception. After a normal
    // run m_state is already null here.
    FreeKernelParam(m_state);
}

// Gives the state back as soon as the frame is done instead of waiting for the engine's deletion.
// FrameExecute must not follow, as its state is gone.
template <class ToneState>
void CQoroEngineToneFilter<ToneState>::FrameEnd() {
    FreeKernelParam(m_state);
}

// The member definitions live in this source, so the state types in use are instantiated here. A
// tone filter over another state type needs its own line, or it will not link.
template class CQoroEngineToneFilter<LumivexState>;
template class CQoroEngineToneFilter<HybridLumivexState>;

// Reads from one buffer and writes to the other, whereas the light form below changes its input in
// place and leaves out unused.
void CQoroEngineLumivex::FrameExecute(void* in, void* out) {
    QORO_KERNEL(ExecuteLumivex(static_cast<const uint16_t*>(in), static_cast<uint16_t*>(out),
                               uint32_t(m_width), uint32_t(m_height), GetInType(), m_state));
}

void CQoroEngineLumivexLight::FrameExecute(void* in, void*) {
    QORO_KERNEL(ExecuteLumivexLight(static_cast<uint16_t*>(in), uint32_t(m_width),
                                    uint32_t(m_height), GetInType(), m_state));
}

void CQoroEngineHybridLumivex::FrameExecute(void* in, void* out) {
    QORO_KERNEL(ExecuteHybridLumivex(static_cast<const uint16_t*>(in), static_cast<uint16_t*>(out),
                                     uint32_t(m_width), uint32_t(m_height), GetInType(), m_state));
}

void CQoroEngineHybridLumivexLight::FrameExecute(void* in, void*) {
    QORO_KERNEL(ExecuteHybridLumivexLight(static_cast<uint16_t*>(in), uint32_t(m_width),
                                          uint32_t(m_height), GetInType(), m_state, m_lightFlag));
}

// ---- Noise and skin ----

void CQoroEngineNoiseReduction::FrameExecute(void* in, void* out) {
    QORO_KERNEL(ExecuteNoiseReduction(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out),
                                      uint32_t(m_width), uint32_t(m_height), uint32_t(m_first),
                                      uint32_t(m_second)));
}

// As with noise reduction, no image type is passed, unlike the tone and sharpness calls: the
// kernel learns just the size and the parameter.
void CQoroEngineDermalis::FrameExecute(void* in, void* out) {
    QORO_KERNEL(ExecuteDermalis(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out),
                                uint32_t(m_width), uint32_t(m_height), m_parameter));
}

// ---- Film sharpness ----

CQoroEngineFilmAcutrix::CQoroEngineFilmAcutrix(const void* block)
    : m_block(CopyBlock(block, kBlockBytes)) {}

void CQoroEngineFilmAcutrix::FrameExecute(void* in, void* out) {
    // An empty vector may still return a non-null data(), so emptiness is turned into a null
    // pointer explicitly. The cast relies on the vector's heap storage being aligned for ordinary
    // types.
    const auto* params =
        m_block.empty() ? nullptr : reinterpret_cast<const FilmAcutrixParam*>(m_block.data());
    QORO_KERNEL(ExecuteFilmAcutrix(static_cast<const uint16_t*>(in), static_cast<uint16_t*>(out),
                                   uint32_t(m_width), uint32_t(m_height), GetInType(), params));
}

CQoroEngineFilmYMixAcutrix::CQoroEngineFilmYMixAcutrix(const void* block)
    : m_block(CopyBlock(block, kBlockBytes)) {}

void CQoroEngineFilmYMixAcutrix::FrameExecute(void* in, void* out) {
    const auto* params =
        m_block.empty() ? nullptr : reinterpret_cast<const FilmYMixAcutrixParam*>(m_block.data());
    QORO_KERNEL(ExecuteFilmYMixAcutrix(static_cast<const uint16_t*>(in),
                                       static_cast<uint16_t*>(out), uint32_t(m_width),
                                       uint32_t(m_height), GetInType(), params));
}

// ---- Factories ----

std::unique_ptr<CQoroEngineYUsm> CreateYUsmParamEngine(const void* data) {
    if (!data) return nullptr;
    // Byte layout of this record: a word at 0, coefficients from 4, a float at 260, the level
    // table from 264 and the gain table from 2312. The gap from 264 to 2312 is 2048 bytes, room
    // for 1024 int16_t values, so the entry constants must agree with these offsets.
    const auto coefficients = ReadArrayAt<int32_t>(data, 4, kYUsmMaxMask);
    const auto level = ReadArrayAt<int16_t>(data, 264, kYUsmLevelEntries);
    const auto gain = ReadArrayAt<int16_t>(data, 2312, kYUsmGainEntries);
    YUsmState* state = nullptr;
    QORO_KERNEL(CreateYUsm(kUsmStateType, ReadAt<int32_t>(data, 0), coefficients.data(),
                           ReadAt<float>(data, 260), level.data(), gain.data(), &state));
    return AdoptState<CQoroEngineYUsm>(state);
}

// Takes curves where CreateYUsmParamEngine takes finished tables. The word at 0, the coefficients
// at 4 and the float at 260 sit at the same offsets in both records; what follows differs.
std::unique_ptr<CQoroEngineYUsm> CreateYUsmEngine(const void* curves) {
    if (!curves) return nullptr;
    // The record holds 128 points a curve; a larger count reads no further than that.
    constexpr int32_t kMaxPoints = 128;
    // A stored count of 200 becomes 128 and one of 40 stays 40. The full 128 points are copied
    // below in either case.
    const int32_t levelCount = std::min(ReadAt<int32_t>(curves, 264), kMaxPoints);
    const int32_t gainCount = std::min(ReadAt<int32_t>(curves, 2316), kMaxPoints);
    // Points start right after their count, at 264 + 4. The 2048 bytes up to the next count at
    // 2316 give 16 bytes a point, which YUsmCurvePoint must match.
    const auto levelCurve = ReadArrayAt<YUsmCurvePoint>(curves, 268, kMaxPoints);
    const auto gainCurve = ReadArrayAt<YUsmCurvePoint>(curves, 2320, kMaxPoints);
    std::vector<int16_t> level(kYUsmLevelEntries, 0);
    std::vector<int16_t> gain(kYUsmGainEntries, 0);
    // Expands the two curves into the level and gain tables that CreateYUsm wants, so this must
    // come before it.
    QORO_KERNEL(MakeYUsmTables(kUsmStateType, levelCount, levelCurve.data(), gainCount,
                               gainCurve.data(), level.data(), gain.data()));
    const auto coefficients = ReadArrayAt<int32_t>(curves, 4, kYUsmMaxMask);
    YUsmState* state = nullptr;
    QORO_KERNEL(CreateYUsm(kUsmStateType, ReadAt<int32_t>(curves, 0), coefficients.data(),
                           ReadAt<float>(curves, 260), level.data(), gain.data(), &state));
    return AdoptState<CQoroEngineYUsm>(state);
}

std::unique_ptr<CQoroEngineYUsmDouble> CreateYUsmDoubleEngine(const void* data) {
    if (!data) return nullptr;
    // Copying into a real record gives aligned access to its fields however data is aligned. The
    // copy lives on the heap and goes when this function returns.
    const auto record = std::make_unique<YUsmDoubleParamRecord>();
    std::memcpy(record.get(), data, sizeof *record);
    YUsmDoubleBlock* block = nullptr;
    QORO_KERNEL(CreateYUsmDouble(kUsmStateType, record->maskLSize, record->maskL,
                                 record->maskMLSize, record->maskML, record->midPower,
                                 record->midLevel, record->midGain, record->highPower,
                                 record->highLevel, record->highGain, &block));
    return AdoptState<CQoroEngineYUsmDouble>(block);
}

std::unique_ptr<CQoroEngineLumivex> CreateLumivexEngine(const void* data) {
    if (!data) return nullptr;
    // MakeToneState runs first and raises a refusal itself, so AdoptState is reached just with an
    // accepted state.
    return AdoptState<CQoroEngineLumivex>(MakeToneState(&CreateLumivex, data));
}

std::unique_ptr<CQoroEngineLumivexLight> CreateLumivexLightEngine(const void* data) {
    if (!data) return nullptr;
    return AdoptState<CQoroEngineLumivexLight>(MakeToneState(&CreateLumivexLight, data));
}

std::unique_ptr<CQoroEngine> CreateHybridLumivexEngine(const void* data, uint8_t lightFlag) {
    if (!data) return nullptr;
    // Bits 2 and 3 of the first byte choose the engine: 0x08 gives 2, the hybrid one, 0x0C gives
    // 3, its light form, 0x00 gives 0, the plain one, and 0x04 gives 1, the plain light one.
    // lightFlag matters for variant 3 alone.
    const int variant = (*static_cast<const uint8_t*>(data) >> 2) & 3;
    if (variant == 2)
        return AdoptState<CQoroEngineHybridLumivex>(MakeToneState(&CreateHybridLumivex, data));
    if (variant == 3)
        return AdoptState<CQoroEngineHybridLumivexLight>(
            MakeToneState(&CreateHybridLumivexLight, data), lightFlag);

    // The plain tone engines read a 4096-entry tone record taken out of the hybrid one: its flags,
    // weights and tone table, then its smoothing fields and weight table (the skin tables and
    // exposure shift stay behind).
    static_assert(sizeof(LumivexParams2) == 16448 && sizeof(HybridLumivexParams) == 32836);
    // The three copies below fill this buffer exactly: 8220 + 36 + 8192 = 16448.
    std::vector<uint8_t> tone(sizeof(LumivexParams2));
    const auto* hybrid = static_cast<const uint8_t*>(data);
    std::memcpy(tone.data(), hybrid, 8220);                 // type, weights, TBL
    // Skips the 16388 hybrid bytes from 8220 to 24608, which have no place in the plain record.
    std::memcpy(tone.data() + 8220, hybrid + 24608, 36);    // Delay, the four doubles
    // Ends at 24644 + 8192 = 32836, the last byte of the hybrid record. A change to either
    // structure must be carried into these offsets; the assertion above catches just a change of
    // size.
    std::memcpy(tone.data() + 8256, hybrid + 24644, 8192);  // Lutw
    if (variant == 0)
        return AdoptState<CQoroEngineLumivex>(MakeToneState(&CreateLumivex2, tone.data()));
    return AdoptState<CQoroEngineLumivexLight>(MakeToneState(&CreateLumivexLight2, tone.data()));
}

std::unique_ptr<CQoroEngineNoiseReduction> CreateNoiseReductionEngine(int32_t first,
                                                                      int32_t second) {
    return std::make_unique<CQoroEngineNoiseReduction>(first, second);
}

std::unique_ptr<CQoroEngineDermalis> CreateDermalisEngine(int32_t parameter) {
    return std::make_unique<CQoroEngineDermalis>(parameter);
}

std::unique_ptr<CQoroEngineFilmAcutrix> CreateFilmAcutrixEngine(const void* data) {
    // Must come before the constructor, which copies kBlockBytes from the pointer at once.
    if (!data) return nullptr;
    return std::make_unique<CQoroEngineFilmAcutrix>(data);
}

std::unique_ptr<CQoroEngineFilmYMixAcutrix> CreateFilmYMixAcutrixEngine(const void* data) {
    if (!data) return nullptr;
    return std::make_unique<CQoroEngineFilmYMixAcutrix>(data);
}

}  // namespace qoro
