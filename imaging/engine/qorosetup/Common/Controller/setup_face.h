// The face correction of a negative frame: where the frame analysis found faces, a density
// correction of the face area, an 8-bit mask of that area and the correction curve, computed
// from the frame's 10-bit work image. CalcFaceRecord runs the whole analysis and keeps its
// statistics in the frame's exposure-condition block; RefreshFaceRecord recomputes only the
// correction from them. C-style: the routines return 0 or a code and raise nothing.
#pragma once

#include <cstdint>

#include "Controller/setup_lumivex.h"
#include "setuprecords/setup_curves.h"

namespace qoro {

// {film key 0..3 (0: corrected); face switch 0/1}.
using FaceInput = SelectFlag;

enum : SetupCode {
    kFaceNullArgument = 0x5021,
    kFaceStep = 0x5000,
    kFaceFitFailed = 999,  // the colour locus has a single bin
};

struct FaceRecord {
    std::uint8_t enabled;
    double face[3];
    std::int32_t kind;  // 0 no curve, 2 curve
    std::int16_t table[1024];
    std::uint8_t* mask;  // width x height bytes, the caller's
    std::int16_t width;
    std::int16_t height;
};

// The face statistics kept at byte 1,848 of ExpCondData (faceStats).
struct FaceStats {
    std::uint8_t found;
    std::int32_t density;
    std::int32_t weight;
    double redLine[2];  // R = c0 + c1 G
    double blueLine[2];
    double redFit;
    double blueFit;
    std::int16_t highG[3];
    std::int16_t lowG[3];
    std::int16_t histogramPoints[3];  // below 95 %, 5 %, 1 %
    double partialSums[2];
    double gSpan;
    double reliability;
};
template <typename IO, RecordOf<FaceStats> R>
void VisitFields(IO& io, R& s) {
    io.Field(s.found);
    io.Pad(3);
    io.Field(s.density);
    io.Field(s.weight);
    io.Pad(4);
    io.Field(s.redLine);
    io.Field(s.blueLine);
    io.Field(s.redFit);
    io.Field(s.blueFit);
    io.Field(s.highG);
    io.Field(s.lowG);
    io.Field(s.histogramPoints);
    io.Pad(6);
    io.Field(s.partialSums);
    io.Pad(56);
    io.Field(s.gSpan);
    io.Field(s.reliability);
}
FaceStats LoadFaceStats(const ExpCondData& data);
void StoreFaceStats(const FaceStats& stats, ExpCondData* data);

// The smoothing plane: (width + p - 1) x (height + p - 1) doubles, p = 4 x clamp(height / 115,
// 1, 255), zero-filled; freed by FreeFacePlane.
struct FacePlane {
    ImagePlaneF64 plane{};
    std::int16_t p = 0;
};
int FacePlanePitch(std::int16_t height);
// 0, or 17 when memory is short.
SetupCode AllocFacePlane(const FaceRecord& mask, FacePlane* plane);
void FreeFacePlane(FacePlane* plane);
void SmoothFacePlane(FacePlane* plane);
// The plane from the colour locus of stats (the work image's size). Returns 0.
SetupCode BuildFaceLocusPlane(const NegaWorkImage& work, const FaceStats& stats, FacePlane* plane);

// Results: 0; 0x5021 a null argument; a failed check's code | 0x5000; 17 short of memory; 999
// a colour locus of one bin. On an error after the checks the mask is cleared and enabled is 0.
// param is the bytes of "NegaRefParam.dat".
SetupCode CalcFaceRecord(const NegaWorkImage* work, const FaceInput* input,
                         const std::uint8_t* param, const ChannelCoefSet* dcmy, FaceRecord* record,
                         const FrameFeatureBlock* features, ExpCondData* expCond);
SetupCode RefreshFaceRecord(const FaceInput* input, const std::uint8_t* param,
                            const ChannelCoefSet* dcmy, const ExpCondData* expCond,
                            FaceRecord* record);

}  // namespace qoro
