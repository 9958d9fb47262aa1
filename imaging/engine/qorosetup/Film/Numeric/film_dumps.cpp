/*
 * Turns curve groups into text in a local std::string and hands the finished string to the stream.
 * Table groups go through AppendTables and four-coefficient groups through AppendCoefficients;
 * both format with Append, and Emit makes the stream call. Nothing is kept between calls, so the
 * dumps can be written in any order.
 */
#include "Film/Numeric/film_dumps.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace qoro {

namespace {

constexpr const char* kChannelNames[3] = {"R", "G", "B"};

// Formats twice: the first vsnprintf has no buffer and yields the length, the second writes into
// the enlarged string, so long text is not cut off. The first pass uses up args, hence the copy
// for the second. A zero or negative length leaves the text unchanged.
__attribute__((format(printf, 2, 3))) void Append(std::string& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        const std::size_t at = text.size();
        // The extra character takes the NUL that vsnprintf writes; the second resize drops it so
        // the next append continues directly behind the text.
        text.resize(at + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data() + at, static_cast<std::size_t>(length) + 1, format, again);
        text.resize(at + static_cast<std::size_t>(length));
    }
    va_end(again);
}

void Emit(CQoroIOStream& stream, const std::string& text) {
    stream.Printf("%s", text.c_str());
}

void AppendTables(std::string& text, const char* label, const ChannelCurveSet& curves) {
    for (int c = 0; c < 3; ++c) {
        Append(text, c == 0 ? "%s(%s):\n" : "\n%s(%s):\n", label, kChannelNames[c]);
        // An int16 needs at most six characters (-32768), so the columns stay six wide and can be
        // split without separators.
        for (std::int16_t value : curves[c].table) Append(text, "%6d", static_cast<int>(value));
    }
    text += "\n\n";
}

void AppendCoefficients(std::string& text, const char* label, const ChannelCoefSet& curves) {
    for (int c = 0; c < 3; ++c) {
        const double* p = curves[c].p;
        Append(text, "%s(%s): %lf, %lf, %lf, %lf\n", label, kChannelNames[c], p[0], p[1], p[2],
               p[3]);
    }
    text += "\n";
}

}  // namespace

void DumpFilmEndTables(CQoroIOStream& stream, const FilmToneProfile& profile) {
    std::string text;
    AppendTables(text, "FilmEnd", profile.filmEnd);
    Emit(stream, text);
}

void DumpGrayBalanceDensity(CQoroIOStream& stream, const FilmToneProfile& profile) {
    std::string text;
    AppendCoefficients(text, "GrayBlance", profile.grayBalance);
    AppendCoefficients(text, "Dens", profile.density);
    Emit(stream, text);
}

void DumpContrastTables(CQoroIOStream& stream, const FilmToneProfile& profile) {
    std::string text;
    AppendTables(text, "Contrast", profile.contrast);
    Emit(stream, text);
}

void DumpBlslCurves(CQoroIOStream& stream, const FrameToneTables& tables) {
    std::string text;
    AppendCoefficients(text, "BLSL", tables.grayBalance);
    Emit(stream, text);
}

void DumpShadingWeight(CQoroIOStream& stream, const FrameToneTables& tables) {
    std::string text;
    Append(text, "wghtsh: %lf\n", tables.shading.weight);
    Emit(stream, text);
}

void DumpRevGammaCurves(CQoroIOStream& stream, const FrameToneTables& tables) {
    std::string text;
    AppendCoefficients(text, "REVGAMMA", tables.density);
    Emit(stream, text);
}

}  // namespace qoro
