/*
 * Checks the text dumps of film tone curves character by character. A test starts from a zeroed
 * record, sets a few values and passes it with a writer function to Dump, which runs the writer on
 * a memory stream and returns the text for comparison with an expected string. The table dumps are
 * checked for cell width, headings and line breaks, the coefficient dumps for which group feeds
 * which label and for six decimals.
 */
#include "Film/Numeric/film_dumps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qoro {
namespace {

// Runs the writer into a memory stream and returns what it holds up to the NUL the stream
// writes after a Printf.
template <typename Record>
std::string Dump(void (*writer)(CQoroIOStream&, const Record&), const Record& record) {
    // The 0x7F fill makes the NUL check below meaningful: a zero at the end can only come from the
    // stream. The size leaves room for three tables of 4096 six-character cells, about 74,000
    // bytes.
    std::vector<char> block(200000, '\x7F');
    CQoroMemoryStream stream(block.data(), static_cast<int>(block.size()), "wb");
    writer(stream, record);
    // The position counts the closing NUL, so the text is one character shorter than Tell reports.
    const long end = stream.Tell();
    EXPECT_GT(end, 0);
    EXPECT_EQ(block[static_cast<std::size_t>(end - 1)], '\0');
    return std::string(block.data(), static_cast<std::size_t>(end - 1));
}

// Gives the cells of one table without heading or line break. A 16-bit value needs at most six
// characters (-32768), so a cell stays six wide.
std::string Table(const std::int16_t* values) {
    std::string text;
    char cell[16];
    for (int i = 0; i < kDensityCodes; ++i) {
        std::snprintf(cell, sizeof cell, "%6d", values[i]);
        text += cell;
    }
    return text;
}

std::unique_ptr<FilmToneProfile> IdentityProfile() {
    auto profile = std::make_unique<FilmToneProfile>();
    std::memset(static_cast<void*>(profile.get()), 0, sizeof *profile);
    for (auto& c : profile->filmEnd) {
        c.type = kCurveTable;
        for (int j = 0; j < kDensityCodes; ++j) c.table[j] = static_cast<std::int16_t>(j);
    }
    return profile;
}

TEST(FilmDumps, IdentityFilmEndTables) {
    auto profile = IdentityProfile();
    const std::string text = Dump(DumpFilmEndTables, *profile);
    std::string identity;
    // The padding is spelled out instead of using "%6d", so the expected text does not rest on the
    // same format: 7 gets five spaces, 4095 gets two.
    for (int j = 0; j < kDensityCodes; ++j)
        identity += std::string(j < 10     ? 5
                                : j < 100  ? 4
                                : j < 1000 ? 3
                                           : 2,
                                ' ') +
                    std::to_string(j);
    EXPECT_EQ(text.substr(0, 12 + 30), "FilmEnd(R):\n     0     1     2     3     4");
    EXPECT_EQ(text, "FilmEnd(R):\n" + identity + "\nFilmEnd(G):\n" + identity + "\nFilmEnd(B):\n" +
                        identity + "\n\n");
    // Three headings of 12 characters with their tables of 24576, two line breaks between the
    // tables and two at the end: 73768.
    EXPECT_EQ(text.size(), 3 * (12 + 6 * 4096) + 2 + 2);
}

TEST(FilmDumps, ValuesKeepTheirWidthOrPrintWhole) {
    auto profile = IdentityProfile();
    for (auto& c : profile->contrast) c.type = kCurveNone;  // printed like any other
    profile->contrast[1].table[0] = -1;
    profile->contrast[1].table[1] = -32768;
    profile->contrast[1].table[2] = 32767;
    profile->contrast[1].table[3] = 12345;
    const std::string text = Dump(DumpContrastTables, *profile);
    // The search string is 14 characters long with both line breaks, and 30 characters are the
    // first five cells.
    const std::string green = text.substr(text.find("\nContrast(G):\n") + 14, 30);
    // -32768 fills its whole cell, so it follows -1 with no space between; a reader must split by
    // width, not by blanks.
    EXPECT_EQ(green, "    -1-32768 32767 12345     0");
    EXPECT_EQ(text.substr(0, 19), "Contrast(R):\n     0");
    EXPECT_EQ(text.substr(text.size() - 8), "     0\n\n");
    EXPECT_EQ(Table(profile->contrast[1].table).substr(0, 30), green);
}

TEST(FilmDumps, CoefficientGroups) {
    auto profile = IdentityProfile();
    profile->grayBalance[0].p[0] = 1.5;
    profile->grayBalance[2].p[3] = -0.25;
    // 1e-7 is below the six printed decimals and comes out as 0.000000.
    profile->density[1] = CompactCurve{kCurveCubic, {}, {12.0, 1.0, 0.0, 1e-7}};
    EXPECT_EQ(Dump(DumpGrayBalanceDensity, *profile),
              "GrayBlance(R): 1.500000, 0.000000, 0.000000, 0.000000\n"
              "GrayBlance(G): 0.000000, 0.000000, 0.000000, 0.000000\n"
              "GrayBlance(B): 0.000000, 0.000000, 0.000000, -0.250000\n"
              "\n"
              "Dens(R): 0.000000, 0.000000, 0.000000, 0.000000\n"
              "Dens(G): 12.000000, 1.000000, 0.000000, 0.000000\n"
              "Dens(B): 0.000000, 0.000000, 0.000000, 0.000000\n"
              "\n");

    // The same two groups of the frame tables appear under other labels: grayBalance as BLSL and
    // density as REVGAMMA.
    auto tables = std::make_unique<FrameToneTables>();
    std::memset(static_cast<void*>(tables.get()), 0, sizeof *tables);
    tables->grayBalance[1].p[1] = 2.0;
    tables->density[2].p[0] = -3.125;
    tables->shading.weight = 0.75;
    EXPECT_EQ(Dump(DumpBlslCurves, *tables),
              "BLSL(R): 0.000000, 0.000000, 0.000000, 0.000000\n"
              "BLSL(G): 0.000000, 2.000000, 0.000000, 0.000000\n"
              "BLSL(B): 0.000000, 0.000000, 0.000000, 0.000000\n"
              "\n");
    EXPECT_EQ(Dump(DumpRevGammaCurves, *tables),
              "REVGAMMA(R): 0.000000, 0.000000, 0.000000, 0.000000\n"
              "REVGAMMA(G): 0.000000, 0.000000, 0.000000, 0.000000\n"
              "REVGAMMA(B): -3.125000, 0.000000, 0.000000, 0.000000\n"
              "\n");
    EXPECT_EQ(Dump(DumpShadingWeight, *tables), "wghtsh: 0.750000\n");
}

}  // namespace
}  // namespace qoro
