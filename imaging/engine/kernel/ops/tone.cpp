/*
 * Turns packed parameter records into tone states and runs the tone loops on an image with such a
 * state. The creates share CreateState, which learns from a RecordLayout where each field lies, so
 * records of different table sizes go through one conversion. The executes share RunTone, which
 * makes its checks, wraps the state in a ToneLoopState and calls the loop for the image's depth.
 * The loops read the tables inside the state itself, so the state has to stay alive and unchanged
 * until the execute returns.
 */
#include "kernel/ops/tone.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "kernel/loops/tone_loops.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

// A packed field read by its offset in the record (the doubles are not aligned).
template <typename T>
T ReadAt(const void* record, std::size_t offset) {
    T v;
    // A byte copy works at any alignment; weight, for one, starts at offset 4, right behind the
    // 32-bit type.
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof v);
    return v;
}

// count is in entries of 2 bytes, so a 1024-entry table copies 2048 bytes and leaves the rest of
// the state's 4096-entry array alone.
void CopyTable(const void* record, std::size_t offset, std::int16_t* table, std::size_t count) {
    std::memcpy(table, static_cast<const unsigned char*>(record) + offset, count * 2);
}

// value x 128 cut towards zero, read as an unsigned number and checked against limit (so a
// negative result fails too); NaN and values beyond 32 bits fail as well.
bool ToFixed(double value, std::uint32_t limit, std::int32_t* out) {
    // For example 0.299 gives 38.272, which is stored as 38.
    const double scaled = value * 128.0;
    // The bounds are those of the cut value, so -2147483648.5 still passes and the cast below
    // stays defined. NaN fails both comparisons and is refused by the negation.
    if (!(scaled > -2147483649.0 && scaled < 2147483648.0)) return false;
    const auto cut = static_cast<std::int32_t>(scaled);
    // As unsigned, -1 becomes 4294967295 and exceeds every limit used here. With limit 255, 2.0
    // gives 256 and fails, while -0.005 gives -0.64, is cut to 0 and passes.
    if (static_cast<std::uint32_t>(cut) > limit) return false;
    *out = cut;
    return true;
}

// The offsets of the fields that every record has, and the state fields they fill.
struct RecordLayout {
    // weight is the offset of the first of three doubles in a row, and AlphaSmall of the first of
    // four (AlphaSmall, HinitSmall, AlphaLarge, HinitLarge); CreateState steps through both by 8
    // bytes.
    std::size_t type, weight, TBL, Delay, AlphaSmall, Lutw;
    std::size_t skin1 = 0, skin2 = 0, AE = 0;  // hybrid only
    // Not an offset but the number of entries in each table of the record; it becomes the state's
    // tableSize.
    std::size_t entries;
};

template <typename R>
RecordLayout ToneLayout() {
    // The values are matched to RecordLayout by position, so both lists must keep the same order.
    return {offsetof(R, type),
            offsetof(R, weight),
            offsetof(R, TBL),
            offsetof(R, Delay),
            offsetof(R, AlphaSmall),
            offsetof(R, Lutw),
            0,
            0,
            0,
            sizeof(R::TBL) / 2};
}

RecordLayout HybridLayout() {
    using R = HybridLumivexParams;
    return {offsetof(R, type),       offsetof(R, weight),
            offsetof(R, TBL),        offsetof(R, Delay),
            offsetof(R, AlphaSmall), offsetof(R, Lutw),
            offsetof(R, TBL_Skin1),  offsetof(R, TBL_Skin2),
            offsetof(R, AE),         4096};
}

// Fills a new state from the record that f describes. rc keeps the first failure, yet the tables,
// type and Delay are still handled after it, so a state handed out with kToneBadParam is filled as
// far as possible.
template <typename State>
int CreateState(const void* params, const RecordLayout& f, State** out) {
    if (!out) return kToneNullPointer;
    *out = nullptr;
    // *out is already null here, so a caller that ignores the code does not keep an old pointer.
    if (!params) return kToneNullPointer;
    State* s = KernelNewBlock<State>();
    if (!s) return kKernelOutOfMemory;
    int rc = kKernelOk;
    s->type = ReadAt<std::int32_t>(params, f.type);
    s->tableSize = static_cast<std::int32_t>(f.entries);
    // The loop ends at the first bad weight: if the second is 2.0, the third is not converted.
    for (int k = 0; k < 3 && rc == kKernelOk; ++k)
        if (!ToFixed(ReadAt<double>(params, f.weight + 8 * k), 255, &s->weight[k]))
            rc = kToneBadParam;
    CopyTable(params, f.TBL, s->TBL, f.entries);
    // Has to be a compile-time choice, since LumivexState has no skin tables or AE and the branch
    // would not compile for it.
    if constexpr (std::is_same_v<State, HybridLumivexState>) {
        CopyTable(params, f.skin1, s->TBL_Skin1, f.entries);
        CopyTable(params, f.skin2, s->TBL_Skin2, f.entries);
        s->AE = ReadAt<std::int32_t>(params, f.AE);
    }
    const auto delay = ReadAt<std::int32_t>(params, f.Delay);
    if (delay >= 0)
        s->Delay = delay;
    else
        rc = kToneBadParam;  // the loops need 0 or more; the state keeps 0
    if (rc == kKernelOk) {
        // The order must be that of the doubles in the record, because field k is read 8 * k bytes
        // after AlphaSmall.
        std::int32_t* const fixed[4] = {&s->AlphaSmall, &s->HinitSmall, &s->AlphaLarge,
                                        &s->HinitLarge};
        // With the factor 128, an alpha has to be below 1.0 and a start factor below 256.0.
        const std::uint32_t limit[4] = {127, 32767, 127, 32767};
        for (int k = 0; k < 4 && rc == kKernelOk; ++k)
            if (!ToFixed(ReadAt<double>(params, f.AlphaSmall + 8 * k), limit[k], fixed[k]))
                rc = kToneBadParam;
    }
    CopyTable(params, f.Lutw, s->Lutw, f.entries);
    *out = s;
    return rc;
}

// Builds the view of a state that the loops take. The casts to unsigned keep the values of a state
// made by CreateState, which lets no negative number into these fields.
template <typename State>
ToneLoopState LoopState(const State& s) {
    ToneLoopState t;
    t.delay = static_cast<std::uint32_t>(s.Delay);
    t.alphaSmall = static_cast<std::uint32_t>(s.AlphaSmall);
    t.hinitSmall = static_cast<std::uint32_t>(s.HinitSmall);
    t.alphaLarge = static_cast<std::uint32_t>(s.AlphaLarge);
    t.hinitLarge = static_cast<std::uint32_t>(s.HinitLarge);
    t.w0 = static_cast<std::uint32_t>(s.weight[0]);
    t.w1 = static_cast<std::uint32_t>(s.weight[1]);
    t.w2 = static_cast<std::uint32_t>(s.weight[2]);
    // The tables are not copied; these refer to the arrays inside s.
    t.lutw = s.Lutw;
    t.tbl = s.TBL;
    t.type = s.type;
    if constexpr (std::is_same_v<State, HybridLumivexState>) {
        t.skin1 = s.TBL_Skin1;
        t.skin2 = s.TBL_Skin2;
        t.ae = s.AE;
    }
    return t;
}

// The checks after the pointers and sizes: the type word, then the pairing of the state's
// tables with the depth. Gives the depth and the row stride in samples.
template <typename State>
int CheckImage(QoroImageType type, const State& s, std::uint32_t width, int* bits,
               std::size_t* rowStride) {
    // Must come first: it proves that the type word decodes, which is why the result of the second
    // decode below is not tested.
    if (int rc = CheckToneType(type)) return rc;
    ImageTypeInfo t;
    DecodeImageType(type, &t);
    // Only 10 and 12 bits get this far, so the second case means 12.
    if (s.tableSize != (t.bits == 10 ? 1024 : 4096)) return kToneBadDepth;
    // A pixel takes 6 bytes, three samples of 2. A width of 5 with 4-byte alignment gives 30
    // bytes, rounded up to 32, and so a stride of 16 samples. Widening width first keeps the
    // product from wrapping at 32 bits where size_t is larger.
    const std::size_t align = static_cast<std::size_t>(t.alignBytes);
    const std::size_t rowBytes = (std::size_t{width} * 6 + align - 1) / align * align;
    *bits = t.bits;
    *rowStride = rowBytes / 2;
    return kKernelOk;
}

// The checks of every execute, in their order, then the loop for the image's depth.
template <typename State, typename Loop>
int RunTone(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width, std::uint32_t height,
            QoroImageType type, const State* state, Loop loop) {
    if (!src || !dst) return kToneNullPointer;
    if (width == 0 || height == 0) return kToneSize;
    // Tested after the size, so an empty image with a null state reports kToneSize.
    if (!state) return kToneNullPointer;
    int bits = 0;
    std::size_t stride = 0;
    if (int rc = CheckImage(type, *state, width, &bits, &stride)) return rc;
    return loop(ToneImage{src, dst, width, height, stride}, LoopState(*state), bits);
}

}  // namespace

int CheckToneType(QoroImageType type) {
    ImageTypeInfo t;
    // t is used only once the decoder has succeeded, so its own codes come before the tone codes.
    if (int rc = DecodeImageType(type, &t)) return rc;
    if (t.channels != 3) return kToneBadChannels;
    if (t.bits != 10 && t.bits != 12) return kToneBadDepth;
    if (t.layout != static_cast<int>(kLayoutRgb) && t.layout != static_cast<int>(kLayoutBgr))
        return kToneBadLayout;
    if (t.variant != 0) return kToneBadVariant;
    return kKernelOk;
}

int CreateLumivex(const LumivexParams* params, LumivexState** out) {
    return CreateState(params, ToneLayout<LumivexParams>(), out);
}
int CreateLumivex2(const LumivexParams2* params, LumivexState** out) {
    return CreateState(params, ToneLayout<LumivexParams2>(), out);
}
// Makes the same state as CreateLumivex, so the smoothing values in the record must be valid here
// too.
int CreateLumivexLight(const LumivexParams* params, LumivexState** out) {
    return CreateState(params, ToneLayout<LumivexParams>(), out);
}
int CreateLumivexLight2(const LumivexParams2* params, LumivexState** out) {
    return CreateState(params, ToneLayout<LumivexParams2>(), out);
}
int CreateHybridLumivex(const HybridLumivexParams* params, HybridLumivexState** out) {
    return CreateState(params, HybridLayout(), out);
}
// The same conversion as CreateHybridLumivex, again with 4096 entries, so the state fits 12-bit
// images only.
int CreateHybridLumivexLight(const HybridLumivexParams* params, HybridLumivexState** out) {
    return CreateState(params, HybridLayout(), out);
}

int ExecuteLumivex(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
                   std::uint32_t height, QoroImageType type, const LumivexState* state) {
    return RunTone(src, dst, width, height, type, state,
                   [](const ToneImage& img, const ToneLoopState& s, int bits) {
                       return bits == 10 ? ExecuteLumivex10(img, s) : ExecuteLumivex12(img, s);
                   });
}

int ExecuteLumivexLight(std::uint16_t* image, std::uint32_t width, std::uint32_t height,
                        QoroImageType type, const LumivexState* state) {
    // The image is passed as both source and destination, which makes the loop work in place.
    return RunTone(image, image, width, height, type, state,
                   [](const ToneImage& img, const ToneLoopState& s, int bits) {
                       return bits == 10 ? ExecuteLumivexLight10(img, s)
                                         : ExecuteLumivexLight12(img, s);
                   });
}

int ExecuteHybridLumivex(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
                         std::uint32_t height, QoroImageType type,
                         const HybridLumivexState* state) {
    return RunTone(src, dst, width, height, type, state,
                   [](const ToneImage& img, const ToneLoopState& s, int bits) {
                       return bits == 10 ? ExecuteHybridLumivex10(img, s)
                                         : ExecuteHybridLumivex12(img, s);
                   });
}

int ExecuteHybridLumivexLight(std::uint16_t* image, std::uint32_t width, std::uint32_t height,
                              QoroImageType type, const HybridLumivexState* state,
                              std::uint8_t flag) {
    return RunTone(image, image, width, height, type, state,
                   [flag](const ToneImage& img, const ToneLoopState& s, int bits) {
                       return bits == 10 ? ExecuteHybridLumivexLight10(img, s, flag)
                                         : ExecuteHybridLumivexLight12(img, s, flag);
                   });
}
