// The data records of the tone, sharpening, lens, face, unsharp-mask, noise and skin parameters.
//
// The flat records are byte images: stored and handed to the engines exactly as laid out here,
// so every field sits at a fixed offset (checked below) and the structs have no padding. Doubles
// at offsets that are not multiples of 8 are kept as 8 raw bytes and reached through memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qoro {

// A double stored at any offset.
struct PackedDouble {
    uint8_t bytes[8];
    double Get() const {
        double value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    void Set(double value) { std::memcpy(bytes, &value, sizeof value); }
};
static_assert(sizeof(PackedDouble) == 8 && alignof(PackedDouble) == 1);

// Tone (0x700); the light tone (0xE00) uses type, weight and TBL only and keeps the rest zero.
struct LumivexData {
    int32_t type;
    PackedDouble weight[3];
    int16_t TBL[1024];
    int32_t Delay;
    PackedDouble AlphaSmall;
    PackedDouble HinitSmall;
    PackedDouble AlphaLarge;
    PackedDouble HinitLarge;
    int16_t Lutw[1024];
};
// The bytes of a light tone record that belong to it.
constexpr uint32_t kLumivexLightBytes = 2076;

// Hybrid tone (0x701).
struct HybridLumivexData {
    int32_t type;
    PackedDouble weight[3];
    int16_t TBL[4096];
    int16_t TBL_Skin1[4096];
    int16_t TBL_Skin2[4096];
    int32_t AE;
    int32_t Delay;
    PackedDouble AlphaSmall;
    PackedDouble HinitSmall;
    PackedDouble AlphaLarge;
    PackedDouble HinitLarge;
    int16_t Lutw[4096];
};

// Film sharpness (0xA00).
struct FilmAcutrixData {
    uint8_t dirLut[2047];
    uint8_t dirTbl[55 * 55];
    uint8_t aveMax;
    uint8_t ave[6][8][10];  // Hx, Hy, Lx, Ly, Mx, My
    uint8_t gainM[3][512];
    uint8_t gainH[3][512];
    uint8_t pad;
    int16_t prgMode;
    int16_t lpf9[5];
    int16_t lpf3[3];
    int16_t gdd[3][256];
    int16_t dnsDpnGain[3][256];
    int16_t clipM[3][1024];
    int16_t clipH[3][1024];
    uint8_t reserved[572];
};

// Film sharpness with luminance mix (0xA01).
struct FilmYMixAcutrixData {
    uint8_t dirLut[2047];
    uint8_t dirTbl[55 * 55];
    uint8_t ave[6][8][10];
    uint8_t gainM[3][512];
    uint8_t gainH[3][512];
    uint8_t mixWM[512];
    uint8_t mixWH[512];
    uint8_t gainD[256];
    int16_t prgMode;
    int16_t aveMax;
    int16_t lpfLTapN;
    int16_t lpfLShift;
    int16_t lpfL[9];
    int16_t lpfHTapN;
    int16_t lpfHShift;
    int16_t lpfH[5];
    int16_t clipHL;
    int16_t clipHH;
    int16_t gdd[3][256];
    int16_t gamhY[256];
    uint8_t reserved[292];
};

// Two-mask unsharp mask (0xC00).
struct YUsmDoubleData {
    int32_t maskSizeL;
    int32_t maskL[64];
    int32_t maskSizeML;
    int32_t maskML[64];
    float mPower;
    int16_t mDen[1024];
    int16_t mCon[2048];
    float hPower;
    int16_t hDen[1024];
    int16_t hCon[2048];
};

// Unsharp mask (0xD00).
struct YUsmData {
    int32_t maskSize;
    int32_t mask[64];
    float hPower;
    int16_t den[1024];
    int16_t con[2048];
};

// Noise reduction (0xF00).
struct NoiseReductionData {
    int32_t Ae;
    int32_t Scale;
};

// Skin smoothing (0x1000).
struct DermalisData {
    int32_t flag;
};

// Lens data (0x800): the mask entry for i < w, j < h at index i x h + j.
struct LensData {
    double weight;
    int32_t w;
    int32_t h;
    uint16_t* mask;
    int32_t DPM;
};

// Face data (0x900): mask index as for LensData.
struct FaceData {
    double yWeight[3];
    int16_t TBL[1024];
    int32_t w;
    int32_t h;
    uint8_t* mask;
    int32_t DPM;
};

#define QORO_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #field)
static_assert(sizeof(LumivexData) == 4160);
QORO_AT(LumivexData, weight, 4);
QORO_AT(LumivexData, TBL, 28);
QORO_AT(LumivexData, Delay, 2076);
QORO_AT(LumivexData, AlphaSmall, 2080);
QORO_AT(LumivexData, HinitSmall, 2088);
QORO_AT(LumivexData, AlphaLarge, 2096);
QORO_AT(LumivexData, HinitLarge, 2104);
QORO_AT(LumivexData, Lutw, 2112);

static_assert(sizeof(HybridLumivexData) == 32836);
QORO_AT(HybridLumivexData, weight, 4);
QORO_AT(HybridLumivexData, TBL, 28);
QORO_AT(HybridLumivexData, TBL_Skin1, 8220);
QORO_AT(HybridLumivexData, TBL_Skin2, 16412);
QORO_AT(HybridLumivexData, AE, 24604);
QORO_AT(HybridLumivexData, Delay, 24608);
QORO_AT(HybridLumivexData, AlphaSmall, 24612);
QORO_AT(HybridLumivexData, HinitSmall, 24620);
QORO_AT(HybridLumivexData, AlphaLarge, 24628);
QORO_AT(HybridLumivexData, HinitLarge, 24636);
QORO_AT(HybridLumivexData, Lutw, 24644);

static_assert(sizeof(FilmAcutrixData) == 24576);
QORO_AT(FilmAcutrixData, dirTbl, 2047);
QORO_AT(FilmAcutrixData, aveMax, 5072);
QORO_AT(FilmAcutrixData, ave, 5073);
QORO_AT(FilmAcutrixData, gainM, 5553);
QORO_AT(FilmAcutrixData, gainH, 7089);
QORO_AT(FilmAcutrixData, pad, 8625);
QORO_AT(FilmAcutrixData, prgMode, 8626);
QORO_AT(FilmAcutrixData, lpf9, 8628);
QORO_AT(FilmAcutrixData, lpf3, 8638);
QORO_AT(FilmAcutrixData, gdd, 8644);
QORO_AT(FilmAcutrixData, dnsDpnGain, 10180);
QORO_AT(FilmAcutrixData, clipM, 11716);
QORO_AT(FilmAcutrixData, clipH, 17860);
QORO_AT(FilmAcutrixData, reserved, 24004);

static_assert(sizeof(FilmYMixAcutrixData) == 12288);
QORO_AT(FilmYMixAcutrixData, dirTbl, 2047);
QORO_AT(FilmYMixAcutrixData, ave, 5072);
QORO_AT(FilmYMixAcutrixData, gainM, 5552);
QORO_AT(FilmYMixAcutrixData, gainH, 7088);
QORO_AT(FilmYMixAcutrixData, mixWM, 8624);
QORO_AT(FilmYMixAcutrixData, mixWH, 9136);
QORO_AT(FilmYMixAcutrixData, gainD, 9648);
QORO_AT(FilmYMixAcutrixData, prgMode, 9904);
QORO_AT(FilmYMixAcutrixData, aveMax, 9906);
QORO_AT(FilmYMixAcutrixData, lpfLTapN, 9908);
QORO_AT(FilmYMixAcutrixData, lpfLShift, 9910);
QORO_AT(FilmYMixAcutrixData, lpfL, 9912);
QORO_AT(FilmYMixAcutrixData, lpfHTapN, 9930);
QORO_AT(FilmYMixAcutrixData, lpfHShift, 9932);
QORO_AT(FilmYMixAcutrixData, lpfH, 9934);
QORO_AT(FilmYMixAcutrixData, clipHL, 9944);
QORO_AT(FilmYMixAcutrixData, clipHH, 9946);
QORO_AT(FilmYMixAcutrixData, gdd, 9948);
QORO_AT(FilmYMixAcutrixData, gamhY, 11484);
QORO_AT(FilmYMixAcutrixData, reserved, 11996);

static_assert(sizeof(YUsmDoubleData) == 12816);
QORO_AT(YUsmDoubleData, maskL, 4);
QORO_AT(YUsmDoubleData, maskSizeML, 260);
QORO_AT(YUsmDoubleData, maskML, 264);
QORO_AT(YUsmDoubleData, mPower, 520);
QORO_AT(YUsmDoubleData, mDen, 524);
QORO_AT(YUsmDoubleData, mCon, 2572);
QORO_AT(YUsmDoubleData, hPower, 6668);
QORO_AT(YUsmDoubleData, hDen, 6672);
QORO_AT(YUsmDoubleData, hCon, 8720);

static_assert(sizeof(YUsmData) == 6408);
QORO_AT(YUsmData, mask, 4);
QORO_AT(YUsmData, hPower, 260);
QORO_AT(YUsmData, den, 264);
QORO_AT(YUsmData, con, 2312);

static_assert(sizeof(NoiseReductionData) == 8);
QORO_AT(NoiseReductionData, Scale, 4);
static_assert(sizeof(DermalisData) == 4);
#undef QORO_AT

}  // namespace qoro
