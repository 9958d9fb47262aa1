/*
 * Prints analysis and tone data as text, copies exposure blocks to and from binary files, and
 * routes a numbered dump request to the right one. File access goes through WithFile, which owns
 * the stream and hands it to a job. A request is handled in two steps: ReadFilmDumpArgs takes the
 * arguments from the variadic list, then RunFilmDump acts on them and may raise.
 */
#include "Film/film_setup_dumps.h"

#include <cstring>

#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr const char* kChannel[3] = {"R", "G", "B"};

void PrintTables(CQoroIOStream& stream, const char* label, const ChannelCurveSet& set) {
    for (int c = 0; c < 3; ++c) {
        // The second and third headings start with a line break because the values before them end
        // without one.
        stream.Printf(c == 0 ? "%s(%s):\n" : "\n%s(%s):\n", label, kChannel[c]);
        for (std::int16_t v : set[c].table) stream.Printf("%6d", static_cast<int>(v));
    }
    stream.Printf("\n\n");
}

template <typename Set>
void PrintCoefficients(CQoroIOStream& stream, const char* label, const Set& set) {
    for (int c = 0; c < 3; ++c) {
        const double* p = set[c].p;
        stream.Printf("%s(%s): %lf, %lf, %lf, %lf\n", label, kChannel[c], p[0], p[1], p[2], p[3]);
    }
    stream.Printf("\n");
}

}  // namespace

void DumpAnalysisStats(CQoroIOStream& stream, const FilmFrameAnalysis& analysis) {
    // The statistics are viewed as 46 consecutive int32 values, so the indexes below depend on the
    // field order of the struct. The assertion catches a change of size but not a reordering. For
    // example, MAX_D1 at 6 prints v[6], v[7] and v[8].
    std::int32_t v[46];
    static_assert(sizeof v == sizeof analysis.stats);
    std::memcpy(v, &analysis.stats, sizeof v);
    const auto three = [&](const char* label, int at) {
        stream.Printf("%-16s: %4d, %4d, %4d\n", label, v[at], v[at + 1], v[at + 2]);
    };
    three("AVERAGE", 39);
    three("GRAY AVERAGE", 42);
    stream.Printf("GRAY SUM        : %4d\n\n", v[45]);
    three("MAX_D", 0);
    three("MAX_D1", 6);
    three("MAX_D2", 12);
    stream.Printf("\n");
    three("MIN_D", 3);
    three("MIN_D1", 9);
    three("MIN_D2", 15);
    stream.Printf("\n");
    three("DR", 27);
    three("DR1", 30);
    three("DR2", 33);
    stream.Printf("\n");
    three("HL_D", 21);
    three("SD_D", 24);
    three("HSDR", 36);
    stream.Printf("\n");
    stream.Printf("COL_NO          : %4d\n", v[18]);
    stream.Printf("COL_POINT_NO    : %4d\n", v[20]);
}

void DumpContrastCoef(CQoroIOStream& stream, const FilmToneProfile& profile) {
    PrintCoefficients(stream, "Contrast", profile.contrast);
}

void DumpUnderOver(CQoroIOStream& stream, const FrameToneBlock& tone) {
    PrintTables(stream, "UnderOver", tone.underOver);
}

void DumpLensWeightLine(CQoroIOStream& stream, const FrameToneBlock& tone) {
    stream.Printf("wghtsh: %lf\n", tone.lens.weight);
}

void DumpLensWeight(CQoroIOStream& stream, const FrameToneBlock& tone) {
    DumpLensWeightLine(stream, tone);
    stream.Printf("\n");
}

void DumpRevGamma(CQoroIOStream& stream, const FrameToneBlock& tone) {
    PrintCoefficients(stream, "RevGamma", tone.rangeAdj);
}

void DumpRangeAdjCoef(CQoroIOStream& stream, const FrameToneBlock& tone) {
    PrintCoefficients(stream, "REVGAMMA", tone.rangeAdj);
}

void DumpClip(CQoroIOStream& stream, const FrameToneBlock& tone) {
    PrintTables(stream, "Clip", tone.to10Table);
}

void DumpBlsl(CQoroIOStream& stream, const FrameToneBlock& tone) {
    PrintCoefficients(stream, "BLSL", tone.blsl);
}

void DumpFeatureData(CQoroIOStream& stream, const std::uint8_t* data) {
    stream.Printf("\n[FeatureData]\n");
    for (std::size_t i = 0; i < kFeatureVectorBytes; ++i) {
        stream.Printf("%d ", static_cast<int>(data[i]));
    }
}

// Runs the job on the file opened with the mode; the file is closed on every path (a close that
// fails after a failed job does not hide the job's error).
void WithFile(const char* path, const char* mode, const std::function<void(CQoroIOStream&)>& job) {
    CQoroFileStream stream;
    stream.Open(path, mode);
    try {
        job(stream);
    } catch (...) {
        // A second error from Close is swallowed here so that the rethrow below passes on the
        // job's own error.
        try {
            stream.Close();
        } catch (...) {
        }
        throw;
    }
    // After a job that succeeded, a failing close does reach the caller, so an incomplete file is
    // not taken for a finished one.
    stream.Close();
}

void WriteTextDump(const char* path, const std::function<void(CQoroIOStream&)>& print) {
    WithFile(path, "wt", print);
}

void WriteFeatureFile(const char* path, const std::uint8_t* data) {
    WithFile(path, "wt", [&](CQoroIOStream& s) {
        // The check runs inside the job, after the open, so a null vector leaves an empty file
        // behind when the error is raised.
        if (!data) ThrowQoroError(kQoroErrWriteNullBuffer);
        DumpFeatureData(s, data);
    });
}

void WriteExpCondFile(const char* path, const void* data, std::size_t bytes) {
    WithFile(path, "wb", [&](CQoroIOStream& s) { s.Write(data, static_cast<int>(bytes), 1); });
}

void ReadExpCondFile(const char* path, void* buffer, std::size_t bytes) {
    WithFile(path, "rb", [&](CQoroIOStream& s) { s.Read(buffer, static_cast<int>(bytes), 1); });
}

FilmDumpArgs ReadFilmDumpArgs(std::int32_t kind, va_list args) {
    FilmDumpArgs read{kind, nullptr, 0, nullptr};
    // The argument types of other kinds are unknown, so nothing is taken from the list for them.
    if (kind < 0 || kind > 5) return read;
    read.path = va_arg(args, const char*);
    // Kinds 0 to 2 carry a frame number and 3 to 5 a pointer; reading the wrong type from the list
    // would be undefined behaviour.
    if (kind <= 2) {
        read.frame = va_arg(args, std::int32_t);
    } else {
        read.data = va_arg(args, void*);
    }
    return read;
}

void RunFilmDump(const FilmDumpArgs& a, const FilmDumpSlots& slots) {
    switch (a.kind) {
        case 0:
            return slots.analysis(a.path, a.frame);
        case 1:
            return slots.tone(a.path, a.frame);
        case 2:
            return slots.setup(a.path, a.frame);
        case 3:
            return WriteFeatureFile(a.path, static_cast<const std::uint8_t*>(a.data));
        case 4:
            return WriteExpCondFile(a.path, a.data, slots.expCondBytes);
        case 5:
            return ReadExpCondFile(a.path, a.data, slots.expCondBytes);
        default:
            return;
    }
}

}  // namespace qoro
