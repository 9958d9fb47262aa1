/*
 * Pins the shape of the 64 x 64 redness table, so that a shifted, cut or mistyped row is noticed.
 * Rows below 24 must be zero, the rows from 24 on are compared with the runs in kRuns, and a last
 * test fixes the peak. Inside a run only the two end values are exact; the others need just be
 * above 0 and no higher than the peak.
 */
#include "correct/redness_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace irisweep {
namespace {

struct RednessRun {
    int row;
    // Both ends belong to the run: row 24 is non-zero in columns 31 and 32 only, with 11 and 13.
    // From row 47 on the run reaches column 63, the last one, so zeros remain only on its left.
    int first;  // columns first..last are the run
    int last;
    int firstValue;
    int lastValue;
};

// Every row from 24 on: one unbroken run of non-zero likelihoods, zero outside it.
constexpr RednessRun kRuns[] = {
    {24, 31, 32, 11, 13},   {25, 30, 34, 13, 24},   {26, 29, 36, 13, 34},   {27, 29, 37, 19, 42},
    {28, 28, 38, 20, 51},   {29, 28, 40, 24, 58},   {30, 28, 41, 28, 66},   {31, 28, 42, 31, 74},
    {32, 28, 44, 34, 79},   {33, 28, 45, 37, 86},   {34, 29, 46, 47, 94},   {35, 29, 47, 48, 102},
    {36, 30, 49, 57, 105},  {37, 30, 50, 57, 112},  {38, 31, 51, 65, 119},  {39, 32, 52, 73, 126},
    {40, 32, 54, 72, 122},  {41, 33, 55, 78, 125},  {42, 34, 56, 85, 126},  {43, 35, 57, 92, 127},
    {44, 36, 59, 99, 117},  {45, 36, 60, 96, 118},  {46, 37, 61, 102, 119}, {47, 38, 63, 108, 108},
    {48, 39, 63, 113, 121}, {49, 40, 63, 119, 133}, {50, 41, 63, 125, 146}, {51, 42, 63, 127, 158},
    {52, 43, 63, 130, 171}, {53, 43, 63, 119, 186}, {54, 44, 63, 119, 199}, {55, 45, 63, 118, 211},
    {56, 46, 63, 117, 223}, {57, 47, 63, 116, 233}, {58, 48, 63, 115, 244}, {59, 49, 63, 115, 249},
    {60, 50, 63, 113, 246}, {61, 51, 63, 112, 238}, {62, 52, 63, 111, 230}, {63, 53, 63, 111, 219},
};

TEST(RednessTable, RowsBelowTwentyFourHoldNoRed) {
    for (int row = 0; row < 24; ++row)
        for (int col = 0; col < 64; ++col)
            EXPECT_EQ(RednessTable[row][col], 0) << row << ", " << col;
}

TEST(RednessTable, EachRowIsOneRunWithItsBoundsAndEndValues) {
    for (const auto& r : kRuns) {
        for (int col = 0; col < 64; ++col) {
            if (col < r.first || col > r.last)
                EXPECT_EQ(RednessTable[r.row][col], 0) << "row " << r.row << " column " << col;
            else
                EXPECT_GT(RednessTable[r.row][col], 0) << "row " << r.row << " column " << col;
        }
        // The bounds alone would miss a run whose values slid along inside it; the end values
        // catch that.
        EXPECT_EQ(RednessTable[r.row][r.first], r.firstValue) << "row " << r.row;
        EXPECT_EQ(RednessTable[r.row][r.last], r.lastValue) << "row " << r.row;
    }
}

TEST(RednessTable, PeaksAtTwoHundredFiftyForStronglyRedColours) {
    int peak = 0;
    for (const auto& row : RednessTable)
        for (int v : row) peak = std::max(peak, v);
    EXPECT_EQ(peak, 250);
    EXPECT_EQ(RednessTable[52][55], 250);
}

}  // namespace
}  // namespace irisweep
