// A screen over the voters of one step of the illuminant search (illuminant_search.h): it lists,
// in their order, the voters that vote on the gray locus and those that vote on the skin locus
// under the step's gains, so that the count adds up each locus's votes without testing the
// others. A voter votes on a locus when it votes there at all, its b lies in the locus's range
// and its r within the tolerance of the locus value of its b index. The screen makes the count's
// own comparisons on the same values; a voter whose b lies outside 0 .. 1 (or is not a number)
// lies in neither range and is listed nowhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qoro {

// By b index 0 .. 1,000 (trunc(1,000 b)), the r range of each locus: the locus value less and
// plus the tolerance of that b index (the tolerance of index 8 below it, of index 336 above).
struct VoterBounds {
    double grayLow, grayHigh, skinLow, skinHigh;
};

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
    const VoterBounds* bounds;  // 1,001 entries
};

// How many voters each list holds.
struct VoterLists {
    std::size_t gray, skin;
};

// Writes the indexes of the voters 0 .. n - 1 (n a multiple of 4, every array as long) that vote
// on the gray locus to `gray` and of those that vote on the skin locus to `skin`, in order. For
// the processors that run the kernel's AVX2 loops.
VoterLists ScreenVoters_AVX2(const VoterScreen& screen, std::size_t n, std::uint32_t* gray,
                             std::uint32_t* skin);

}  // namespace qoro
