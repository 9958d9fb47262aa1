// The computed input conversions: their tables, matrices and the solver under them.
#include <gtest/gtest.h>

#include <cmath>

#include "devicedb/qoro_input_conversion.h"
#include "devicedb_test_files.h"

namespace {

using namespace devicedb_test;

// The three channel pointers of the table lead to one vector, so a maker that fills the channels
// alike leaves its curve once in values. A copy of the struct would still point into the vector of
// the original, so the tests pass it by reference.
struct SharedCurve {
    explicit SharedCurve(size_t n) : values(n) {
        // The pointers hold only while values keeps its size; a resize could move the storage and
        // leave the table dangling.
        table = {values.data(), values.data(), values.data()};
    }
    std::vector<uint16_t> values;
    Table1D table;
};

TEST(InputConversion, DecodeAndDensityTables) {
    // Code 768 stands for 0 and 1792 = 768 + 1024 for 1. The mirrored case is code 0, or -0.75:
    // ((0.75 + 0.099) / 1.099)^2.2 = 0.5668, and 768 - 0.5668 x 1024 = 187.6 rounds to 188.
    SharedCurve decode12(4096), decode8(256), density(4096);
    MakeDecodeTable12(2.2, &decode12.table);
    MakeDecodeTable8(2.2, &decode8.table);
    MakeLumiToDensTable(&density.table);
    const struct {
        const char* name;
        const SharedCurve& curve;
        size_t code;
        uint16_t value;
    } cases[] = {
        {"decode12 zero", decode12, 768, 768},      {"decode12 one", decode12, 1792, 1792},
        {"decode12 mirrored", decode12, 0, 188},    {"decode12 clamped", decode12, 4095, 4095},
        {"decode8 black", decode8, 0, 768},         {"decode8 white", decode8, 255, 1792},
        {"density top", density, 4095, 506},        {"density at one", density, 1792, 768},
        {"density first step", density, 769, 2310}, {"density negative", density, 100, 2560},
        {"density zero", density, 768, 2560},
    };
    for (const auto& c : cases) EXPECT_EQ(c.curve.values[c.code], c.value) << c.name;
    // Entry 20 lies on the linear segment: 20 / 255 / 4.5 x 1024 + 768 + 0.5.
    EXPECT_EQ(decode8.values[20], uint16_t(20.0 / 255 / 4.5 * 1024 + 768.5));
    // Density falls as the code rises. The loop starts at 770 so that its first comparison is with
    // 769, the first code above zero.
    for (int i = 770; i < 4096; ++i) ASSERT_LE(density.values[i], density.values[i - 1]) << i;
    // This overwrites the curve that the cases refer to, so it must follow their loop. One stays
    // one under any exponent, hence 1792 again.
    MakeDecodeTable12(1.0, &decode12.table);
    EXPECT_EQ(decode12.values[1792], 1792);
}

TEST(InputConversion, LumaCoefficientsGiveTheStandardMatrix) {
    ColorMatrix computed, fixed;
    MakeYccToRgb12Matrix(0.299, 0.587, 0.114, &computed);
    MakeStandardYccMatrix(&fixed);
    EXPECT_EQ(computed.cols, 4);
    // The tolerance is absolute for terms up to 1 and relative above: a term of 200 may differ by
    // 0.1.
    for (int r = 0; r < 3; ++r)
        for (int t = 0; t < 10; ++t)
            EXPECT_NEAR(computed.term[r][t], fixed.term[r][t],
                        5e-4 * std::max(1.0, std::fabs(fixed.term[r][t])))
                << r << "," << t;
}

TEST(InputConversion, SingularInputsRaiseTheirCodes) {
    // Three identical columns (0.3, 0.3, 0.4) make the determinant zero, so the matrix has no
    // inverse.
    const double equal[3][3] = {{0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}, {0.4, 0.4, 0.4}};
    const double white[3] = {0.95, 1.0, 1.09};
    ColorMatrix out;
    EXPECT_EQ(CodeOf([&] { MakeRgbToXyzMatrix(equal, white, &out); }), 912);
    EXPECT_EQ(CodeOf([&] { MakeYccToRgb12Matrix(0.0, 0.0, 0.0, &out); }), 911);
}

TEST(InputConversion, DescriptionsAreClampedAndChecked) {
    CQoroExifTag exif;
    DescribeOwnColours(exif);
    OwnColorDescription d;
    ASSERT_EQ(ReadOwnColorDescription(&exif, &d), 0);
    EXPECT_NEAR(d.white[0], 0.3127, 1e-9);
    EXPECT_NEAR(d.white[1], 0.329, 1e-9);
    EXPECT_NEAR(d.white[2], 1 - 0.3127 - 0.329, 1e-9);
    EXPECT_DOUBLE_EQ(d.gamma, 2.2);
    EXPECT_EQ(ReadOwnColorDescription(nullptr, &d), 908);

    auto withWhite = [](uint32_t xn, uint32_t xd, uint32_t yn, uint32_t yd) {
        auto tag = std::make_unique<CQoroExifTag>();
        DescribeOwnColours(*tag);
        // Two rationals as numerator and denominator pairs, x before y, which is why the count
        // below is 2 for four numbers.
        const uint32_t w[4] = {xn, xd, yn, yd};
        tag->Data().SetTag(QoroExifIfd::kMain, 318, 5, 2, w);
        return tag;
    };
    // 6 / 10 = 0.6 is cut to 0.5 and accepted, whereas a zero denominator or a zero y is refused
    // with 913.
    ASSERT_EQ(ReadOwnColorDescription(withWhite(6, 10, 33, 100).get(), &d), 0);
    EXPECT_DOUBLE_EQ(d.white[0], 0.5);
    EXPECT_EQ(ReadOwnColorDescription(withWhite(3, 0, 33, 100).get(), &d), 913);
    EXPECT_EQ(ReadOwnColorDescription(withWhite(3, 10, 0, 100).get(), &d), 913);

    CQoroExifTag lumaOne;
    DescribeOwnColours(lumaOne, 1.5, 0.0, 0.1);
    EXPECT_EQ(ReadOwnColorDescription(&lumaOne, &d), 913);
    CQoroProfile profile;
    EXPECT_EQ(BuildOwnColorConversion(&lumaOne, 0x100, kHubBt709, &profile), 913);
    // A refused description leaves no partial chain of parameters in the profile.
    EXPECT_EQ(profile.GetCount(), 0);
}

// An image that describes BT.709 primaries at D65 comes out (nearly) unchanged: its matrix is
// close to the identity around the 768 offset.
TEST(InputConversion, Bt709DescriptionGivesANearIdentityMatrix) {
    CQoroExifTag exif;
    DescribeOwnColours(exif);
    CQoroProfile profile;
    ASSERT_EQ(BuildOwnColorConversion(&exif, 0x100, kHubBt709, &profile), 0);
    const ColorMatrix* m = profile.Find("INPUT_MTX")->GetMatrix();
    EXPECT_EQ(profile.Find("INPUT_MTX")->GetInType(), 0x124u);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m->term[r][c], r == c ? 1.0 : 0.0, 3e-3);
        // The constant has a wider limit because a slope error acts on the 768 offset: 0.003 x 768
        // is already 2.3 codes.
        EXPECT_NEAR(m->term[r][3], 0.0, 3.0);
    }
}

TEST(Matrix, SolvePivotsAndRefusesSingularSystems) {
    CQoroMatrix a(2, 2), b(2, 1), x(2, 1);
    // The equations are 2y = 4 and 3x + y = 5, so x = 1 and y = 2. The zero in the first pivot
    // position rules out elimination without an exchange of rows.
    a.Set(0, 0, 0.0), a.Set(0, 1, 2.0), a.Set(1, 0, 3.0), a.Set(1, 1, 1.0);
    b.Set(0, 0, 4.0), b.Set(1, 0, 5.0);
    ASSERT_EQ(a.Solve(&b, &x), 0);  // needs the row swap
    EXPECT_DOUBLE_EQ(x.Get(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(x.Get(1, 0), 2.0);

    CQoroMatrix singular(2, 2), zeroRow(2, 2), wide(2, 3);
    singular.Set(0, 0, 1.0), singular.Set(0, 1, 2.0), singular.Set(1, 0, 2.0),
        singular.Set(1, 1, 4.0);
    // Only the first row is set; the second counts on a new matrix being filled with zeros.
    zeroRow.Set(0, 0, 1.0), zeroRow.Set(0, 1, 1.0);
    EXPECT_EQ(singular.Solve(&b, &x), -1);
    EXPECT_EQ(zeroRow.Solve(&b, &x), -1);
    EXPECT_EQ(wide.Solve(&b, &x), -1);
    EXPECT_EQ(a.Solve(nullptr, &x), -1);
    EXPECT_EQ(wide.SetIdentity(), -1);
    EXPECT_EQ(a.SwapRows(0, 2), -1);
    EXPECT_THROW(a.Get(2, 0), int);
    EXPECT_THROW(CQoroMatrix(0, 3), int);
}

}  // namespace
