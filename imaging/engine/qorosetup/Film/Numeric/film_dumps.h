// The film controllers' parameter dumps: each writer prints one group of curves of a frame's
// reference profile or of its frame tone tables as text through the stream's printf-style
// output, whatever the curve types are ("%6d" table values back to back with no line break
// inside a table, "%lf" coefficients). The writers check nothing and report nothing; each
// hands its whole text to the stream in one Printf, so a memory stream holds it followed by a
// single NUL.
#pragma once

#include "qorofile/qoro_stream.h"
#include "setuprecords/film_records.h"

namespace qoro {

// "FilmEnd(R):\n", the 4,096 R values, "\nFilmEnd(G):\n", ..., the B values, "\n\n".
void DumpFilmEndTables(CQoroIOStream& stream, const FilmToneProfile& profile);
// "GrayBlance(R): p0, p1, p2, p3\n" for R, G, B, "\n", then the same for "Dens", "\n".
void DumpGrayBalanceDensity(CQoroIOStream& stream, const FilmToneProfile& profile);
// "Contrast(R):\n" and its table, as the FilmEnd tables.
void DumpContrastTables(CQoroIOStream& stream, const FilmToneProfile& profile);
// "BLSL(R): ..." for the frame's gray-balance curves, "\n".
void DumpBlslCurves(CQoroIOStream& stream, const FrameToneTables& tables);
// "wghtsh: %lf\n" with the lens shading weight.
void DumpShadingWeight(CQoroIOStream& stream, const FrameToneTables& tables);
// "REVGAMMA(R): ..." for the frame's density curves, "\n".
void DumpRevGammaCurves(CQoroIOStream& stream, const FrameToneTables& tables);

}  // namespace qoro
