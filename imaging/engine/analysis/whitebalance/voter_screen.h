// A screen over the voters of one step of the illuminant search (illuminant_search.h): the voters
// that cannot vote under the step's gains are passed over without the count's tests. A voter
// may vote on a locus when it votes there at all, its b lies in the locus's range and its r
// within the tolerance of the locus value of its b index; one whose b lies outside 0 .. 1 is
// always left to the count. The screen makes the count's own comparisons on the same values, so
// every voter it passes over is one the count casts no vote for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qoro {

struct VoterScreen {
    // The voters' linear colours and the step's gains (blue's is 1); the screen writes their
    // chromaticities r = R / (R + G + B) and b = B / (R + G + B) under the gains to r and b, as
    // the count's own pass computes them.
    const double* red;
    const double* green;
    const double* blue;
    double gainGreen, gainRed;
    double* r;
    double* b;
    const double* votesGray;  // 1 where the voter votes on the gray locus at all, else 0
    const double* votesSkin;
    // By b index 0 .. 1,000 (trunc(1,000 b)): the loci and the tolerance.
    const double* grayLocus;
    const double* skinLocus;
    const double* tolerance;
    double lowTolerance;   // the tolerance below the gray locus's range
    double highTolerance;  // and above the skin locus's
};

// Writes the indexes of the voters 0 .. n - 1 (n a multiple of 4, every array as long) that may
// vote, in order, to `out`; returns how many. For the processors that run the kernel's AVX2
// loops.
std::size_t ScreenVoters_AVX2(const VoterScreen& screen, std::size_t n, std::uint32_t* out);

}  // namespace qoro
