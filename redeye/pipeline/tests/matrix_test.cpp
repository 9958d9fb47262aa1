/*
 * Checks matrix bounds, inversion, multiplication and copying on small values worked out by hand.
 * `make` sizes a matrix and fills it row by row, and `values` reads it back in the same order, so
 * whole matrices compare as vectors. Matrices entered in `made` are deleted in TearDown, before
 * the environment checks its block list. The functions answer 1 for done and 0 for refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "iFace_CMatrix.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::Obj;
using testing::PipelineEnv;

class MatrixTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (iFace_CMatrix* m : made) DeleteObject(Obj(m));
    }
    iFace_CMatrix* make(std::uint32_t rows, std::uint32_t columns,
                        const std::vector<double>& values = {}) {
        iFace_CMatrix* m = new_iFace_CMatrix(&p.env);
        made.push_back(m);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(iFace_CMatrix_SetSize(m, rows, columns), 1);
        // Element i goes to row i / columns and column i % columns: in a 2 x 3 matrix i = 4 lands
        // in row 1, column 1. Without values the matrix is only sized.
        for (std::size_t i = 0; i < values.size(); ++i)
            iFace_CMatrix_Set(m, std::uint32_t(i / columns), std::uint32_t(i % columns), values[i]);
        return m;
    }
    static std::vector<double> values(const iFace_CMatrix* m) {
        std::vector<double> v;
        // The bounds come from the matrix itself, so the length of the result also tells its
        // current size.
        for (std::uint32_t r = 0; r < m->rows; ++r)
            for (std::uint32_t c = 0; c < m->columns; ++c) v.push_back(iFace_CMatrix_Get(m, r, c));
        return v;
    }

    PipelineEnv p;
    std::vector<iFace_CMatrix*> made;
};

TEST_F(MatrixTest, SizeElementsAndIdentityStayInsideTheirBounds) {
    iFace_CMatrix* m = new_iFace_CMatrix(&p.env);
    made.push_back(m);
    EXPECT_EQ(iFace_CMatrix_GetRows(m), 0u);
    EXPECT_STREQ(m->object.className, "iFace_CMatrix");
    EXPECT_EQ(iFace_CMatrix_SetSize(m, 11, 3), 0);
    EXPECT_EQ(iFace_CMatrix_GetRows(m), 0u) << "refused size leaves the size";
    ASSERT_EQ(iFace_CMatrix_SetSize(m, 3, 3), 1);
    // Reading outside the size answers 0 instead of failing; row 3 is the first one outside.
    EXPECT_EQ(iFace_CMatrix_Get(m, 3, 0), 0.0);
    iFace_CMatrix_Set(m, 0, 3, 1.0);
    // In row order, row 0 and column 3 is element 3, where a write that got through would show.
    EXPECT_EQ(m->elements[3], 0.0) << "set outside the size changes nothing";
    iFace_CMatrix* wide = make(2, 3);
    // Only a square matrix has an identity, so 2 x 3 is refused.
    EXPECT_EQ(iFace_CMatrix_SetIdentity(wide), 0);
    EXPECT_EQ(iFace_CMatrix_SetIdentity(m), 1);
    EXPECT_EQ(values(m), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST_F(MatrixTest, InverseOfTellingMatrices) {
    // {1, 2, 2, 4} has the determinant 1 * 4 - 2 * 2 = 0. {1e-7, 0, 0, 1} could be inverted in
    // exact arithmetic, but so small a pivot counts as none. In the cycle, the 2 at row 0, column
    // 2 becomes 0.5 at row 2, column 0: each entry is inverted and changes row with column.
    const struct {
        const char* name;
        std::uint32_t n;
        std::vector<double> source;
        std::int32_t result;
        std::vector<double> inverse;  // empty: not checked
    } cases[] = {
        {"one exchange, undone on the columns", 2, {0, 1, 1, 0}, 1, {0, 1, 1, 0}},
        {"second pivot 0", 2, {1, 2, 2, 4}, 0, {}},
        {"pivot below the threshold", 2, {1e-7, 0, 0, 1}, 0, {}},
        {"diagonal", 3, {2, 0, 0, 0, 4, 0, 0, 0, 1}, 1, {0.5, 0, 0, 0, 0.25, 0, 0, 0, 1}},
        {"cycle of three exchanges",
         3,
         {0, 0, 2, 4, 0, 0, 0, 5, 0},
         1,
         {0, 0.25, 0, 0, 0, 0.2, 0.5, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        iFace_CMatrix* source = make(c.n, c.n, c.source);
        // Starts at 1 x 1, so the size comparison below shows that the inversion gives the
        // destination the source's size.
        iFace_CMatrix* inverse = make(1, 1);
        EXPECT_EQ(iFace_CMatrix_Inverse(inverse, source), c.result);
        if (c.inverse.empty()) continue;
        const std::vector<double> got = values(inverse);
        ASSERT_EQ(got.size(), c.inverse.size());
        // EXPECT_DOUBLE_EQ leaves room for a few units of rounding in the last place.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.inverse[i]) << i;
    }
    iFace_CMatrix* one = make(1, 1, {2});
    iFace_CMatrix* out = make(1, 1);
    // The number 2 has the inverse 0.5, yet a 1 x 1 source is refused.
    EXPECT_EQ(iFace_CMatrix_Inverse(out, one), 0) << "1 x 1";
    EXPECT_EQ(iFace_CMatrix_Inverse(one, one), 0) << "in place";
}

TEST_F(MatrixTest, MultiplyKeepsTheDestinationSizeAndRefusesAliases) {
    iFace_CMatrix* a = make(2, 3, {1, 2, 3, 4, 5, 6});
    iFace_CMatrix* b = make(3, 1, {1, 0, -1});
    // The nines mark the elements that the product must leave alone.
    iFace_CMatrix* d = make(3, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9});
    ASSERT_EQ(iFace_CMatrix_Multiply(d, a, b), 1);
    // Row 0 gives 1 * 1 + 2 * 0 + 3 * -1 = -2 and row 1 gives 4 * 1 + 5 * 0 + 6 * -1 = -2. The
    // product is 2 x 1, so both land in column 0.
    EXPECT_EQ(values(d), (std::vector<double>{-2, 9, 9, -2, 9, 9, 9, 9, 9}))
        << "outside a's rows x b's columns kept";
    EXPECT_EQ(iFace_CMatrix_GetRows(d), 3u);
    const std::vector<double> before = values(a);
    // A destination that is also a factor would be overwritten while its elements are still
    // needed, so either alias is refused.
    EXPECT_EQ(iFace_CMatrix_Multiply(a, a, b), 0);
    EXPECT_EQ(iFace_CMatrix_Multiply(b, a, b), 0);
    EXPECT_EQ(iFace_CMatrix_Multiply(d, b, a), 0) << "columns 1, rows 2";
    EXPECT_EQ(values(a), before);
}

TEST_F(MatrixTest, CopyTakesTheWholeRecord) {
    iFace_CMatrix* a = make(2, 2, {1, 2, 3, 4});
    PipelineEnv other;
    // Kept out of `made`, because b is freed by hand below and TearDown would delete it a second
    // time.
    iFace_CMatrix* b = new_iFace_CMatrix(&other.env);
    iFace_CMatrix_Copy(b, a);
    EXPECT_EQ(values(b), values(a));
    EXPECT_EQ(b->object.memManager, p.mm) << "reports to the source's managers";
    // It is now a block of the source's manager's list record: freed through the copy's own.
    other.mm->Free(other.mm, b);
}

}  // namespace
}  // namespace irisweep
