// The film controllers' inspection files: text dumps of a frame's analysis statistics, tone
// results, combined profile and feature vector, and a binary copy of a frame's exposure block.
// Text goes through a CQoroFileStream opened "wt" with the C formats of each printer (tables of
// 4,096 values as "%6d" with no separator of their own, coefficients as "%lf"); the exposure
// files are exactly the block's bytes.
//
// Raised with the file stream's codes: 41 a null path, 1 a file that cannot be opened (the
// path), 4 a failing close (the name), 23 / 21 a null or short write, 13 / 11 a null buffer or
// a short read. The file is closed on every path; an interrupted text dump leaves a partial file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "Film/nega_records.h"
#include "qorofile/qoro_stream.h"
#include "setuprecords/film_records.h"

namespace qoro {

// The statistics block of a negative frame's analysis: 17 value lines ("%4d") in 6 groups.
void DumpAnalysisStats(CQoroIOStream& stream, const FilmFrameAnalysis& analysis);
// "Contrast(R): %lf, %lf, %lf, %lf\n" for R, G, B of the CONTRAST set, "\n".
void DumpContrastCoef(CQoroIOStream& stream, const FilmToneProfile& profile);
// "UnderOver(R):\n" and the UNDER_OVER tables, "\n\n".
void DumpUnderOver(CQoroIOStream& stream, const FrameToneBlock& tone);
// "wghtsh: %lf\n" with the lens weight, then "\n" (DumpLensWeightLine without the "\n").
void DumpLensWeight(CQoroIOStream& stream, const FrameToneBlock& tone);
void DumpLensWeightLine(CQoroIOStream& stream, const FrameToneBlock& tone);
// "RevGamma(R): ..." of the RANGE_ADJ set, "\n"; DumpRangeAdjCoef the same as "REVGAMMA(R)".
void DumpRevGamma(CQoroIOStream& stream, const FrameToneBlock& tone);
void DumpRangeAdjCoef(CQoroIOStream& stream, const FrameToneBlock& tone);
// "Clip(R):\n" and the 12TO10_1DTBL tables, "\n\n".
void DumpClip(CQoroIOStream& stream, const FrameToneBlock& tone);
// "BLSL(R): ..." of the tone block's BLSL set, "\n".
void DumpBlsl(CQoroIOStream& stream, const FrameToneBlock& tone);
// "\n[FeatureData]\n" and the 81 bytes unsigned as "%d ", no final line break.
void DumpFeatureData(CQoroIOStream& stream, const std::uint8_t* data);

// The job on the file opened with the mode, closed on every path.
void WithFile(const char* path, const char* mode, const std::function<void(CQoroIOStream&)>& job);
// One "wt" file written by the printer.
void WriteTextDump(const char* path, const std::function<void(CQoroIOStream&)>& print);
// "wt" file with DumpFeatureData of the 81-byte vector.
void WriteFeatureFile(const char* path, const std::uint8_t* data);
// "wb" file of the block's bytes in one write; "rb" read of that many bytes (the first of a
// longer file).
void WriteExpCondFile(const char* path, const void* data, std::size_t bytes);
void ReadExpCondFile(const char* path, void* buffer, std::size_t bytes);

// The controllers' Dump slot: kind 0 the analysis dump, 1 the tone dump, 2 the set-up dump (each
// path, frame); 3 the feature file (path, 81 bytes); 4 / 5 write / read the exposure block
// (path, expCondBytes); any other kind nothing. ReadFilmDumpArgs takes the kind's arguments
// from the list (and raises nothing, so the caller's va_end always runs); RunFilmDump acts.
struct FilmDumpArgs {
    std::int32_t kind;
    const char* path;
    std::int32_t frame;
    void* data;
};
FilmDumpArgs ReadFilmDumpArgs(std::int32_t kind, va_list args);
struct FilmDumpSlots {
    std::function<void(const char*, std::int32_t)> analysis;
    std::function<void(const char*, std::int32_t)> tone;
    std::function<void(const char*, std::int32_t)> setup;
    std::size_t expCondBytes;
};
void RunFilmDump(const FilmDumpArgs& args, const FilmDumpSlots& slots);

}  // namespace qoro
