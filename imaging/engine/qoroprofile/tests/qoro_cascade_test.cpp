// Folding colour conversions: the hand-off rules, the pairs allowed, and each fold against the two
// conversions applied one after the other.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "param_samples.h"

namespace qoro::test {
namespace {

using Param = std::unique_ptr<CQoroProfileParam>;

// Each vector needs as many entries as the input type has codes, 256 for 0x120. Despite the name,
// other types work when the vectors have the matching length.
Param Table1D8(const char* name, const std::vector<uint16_t>& r, const std::vector<uint16_t>& g,
               const std::vector<uint16_t>& b, QoroImageType in = 0x120,
               QoroImageType out = 0x120) {
    // Table1D declares its pointers without const, hence the casts.
    const Table1D table{const_cast<uint16_t*>(r.data()), const_cast<uint16_t*>(g.data()),
                        const_cast<uint16_t*>(b.data())};
    return Param(CreateTable1DParam(name, in, out, &table));
}

// rows[c][k] is the factor of the k-th power of channel c, so column 0 is the offset.
Param Coef(const char* name, const double (&rows)[3][4], QoroImageType in = 0x120,
           QoroImageType out = 0x120) {
    ColorCoef coef{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k) coef.coef[c][k] = rows[c][k];
    return Param(CreateCoefParam(name, in, out, &coef));
}

// Applies b0 + b1 v + b2 v^2 + b3 v^3 to all three channels, which lets a test state one formula
// and check any channel.
Param SameCoef(const char* name, double b0, double b1, double b2 = 0, double b3 = 0,
               QoroImageType in = 0x120, QoroImageType out = 0x120) {
    const double rows[3][4] = {{b0, b1, b2, b3}, {b0, b1, b2, b3}, {b0, b1, b2, b3}};
    return Coef(name, rows, in, out);
}

// Columns follow the term order used in Evaluate, with the constant in column 3. Rows written with
// four numbers leave the rest zero and so describe a linear matrix.
Param Matrix(const char* name, const double (&rows)[3][10], QoroImageType in = 0x120,
             QoroImageType out = 0x120) {
    ColorMatrix matrix{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 10; ++k) matrix.term[c][k] = rows[c][k];
    return Param(CreateMatrixParam(name, in, out, &matrix));
}

std::vector<uint16_t> Identity(size_t n) {
    return Ramp(n, 1);
}

// Real-valued evaluation of a coefficient set or a matrix on three inputs.
void Evaluate(const CQoroProfileParam& p, const double (&in)[3], double (&out)[3]) {
    // A coefficient set treats each channel alone, while a matrix mixes all three. Anything that
    // is not a coefficient set is read as a matrix, so callers must pass one of these two. Nothing
    // is rounded or clamped.
    if (p.GetDataType() == kQoroParamCoef) {
        for (int c = 0; c < 3; ++c) {
            const double* k = p.GetCoef()->coef[c];
            out[c] = k[0] + k[1] * in[c] + k[2] * in[c] * in[c] + k[3] * in[c] * in[c] * in[c];
        }
        return;
    }
    const double x = in[0], y = in[1], z = in[2];
    // This order must match the columns of term: the linear terms, the constant, the squares, then
    // xy, yz and xz.
    const double terms[10] = {x, y, z, 1, x * x, y * y, z * z, x * y, y * z, x * z};
    for (int c = 0; c < 3; ++c) {
        out[c] = 0;
        for (int k = 0; k < 10; ++k) out[c] += p.GetMatrix()->term[c][k] * terms[k];
    }
}

TEST(Cascade, HandOffRules) {
    auto table = SampleTable1D("T", 0x120, 0x120);
    // Comparing whole stored records catches a change in the name, the types or the data.
    const auto before = RecordOf(*table);
    // Nothing happens for a null, invalid or NOP second parameter.
    CQoroProfileParam invalid;
    std::unique_ptr<CQoroProfileParam> nop(CreateNopParam("N"));
    // Cascade returns the parameter it was called on, even when it did nothing, which allows
    // chained calls.
    EXPECT_EQ(table->Cascade(nullptr), table.get());
    table->Cascade(&invalid);
    table->Cascade(nop.get());
    EXPECT_EQ(RecordOf(*table), before);
    EXPECT_TRUE(table->CanCascade(nullptr));
    EXPECT_TRUE(table->CanCascade(nop.get()));

    // A default parameter becomes a copy of the other one, name included.
    CQoroProfileParam chain;
    EXPECT_TRUE(chain.CanCascade(table.get()));
    chain.Cascade(table.get());
    EXPECT_STREQ(chain.GetName(), "T");
    EXPECT_EQ(RecordOf(chain), before);
    // Different addresses show that the data was duplicated, not shared.
    EXPECT_NE(chain.GetData(), table->GetData());

    // So does a NOP one.
    std::unique_ptr<CQoroProfileParam> off(CreateNopParam("off"));
    off->Cascade(table.get());
    EXPECT_STREQ(off->GetName(), "T");
    EXPECT_FALSE(off->IsNop());
}

TEST(Cascade, ThePairsAndTypesAllowed) {
    const double linear[3][10] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // One square term in one row (0.1 x^2) is enough to make the whole matrix second order.
    const double quadratic[3][10] = {{1, 0, 0, 0, 0.1}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    struct Case {
        const char* name;
        Param a, b;
        bool allowed;
    };
    // Degrees multiply when polynomials are nested. Two coefficient sets may reach 3, so 1 then 3
    // passes and 2 then 2 (degree 4) fails; with a matrix involved the limit is 2, so a cubic set
    // before a linear matrix fails. The first output type must also equal the second input type.
    // In the last case the types do match, so the refusal comes from the kind of parameter.
    Case cases[] = {
        {"1D then 1D", SampleTable1D("a", 0x120, 0x120), SampleTable1D("b", 0x120, 0x120), true},
        {"1D types differ", SampleTable1D("a", 0x120, 0x122), SampleTable1D("b", 0x120, 0x120),
         false},
        {"1D then 3D", SampleTable1D("a", 0x120, 0x120), SampleTable3D("b"), false},
        {"1D then matrix", SampleTable1D("a", 0x120, 0x120), Matrix("b", linear), false},
        {"coef 2 + 2", SameCoef("a", 0, 1, 0.1), SameCoef("b", 0, 1, 0.1), false},
        {"coef 2 + 1", SameCoef("a", 0, 1, 0.1), SameCoef("b", 0, 1), true},
        {"coef 1 + 3", SameCoef("a", 0, 1), SameCoef("b", 0, 1, 0, 0.1), true},
        {"coef then 3D", SameCoef("a", 0, 1), SampleTable3D("b"), false},
        {"coef 2 then linear matrix", SameCoef("a", 0, 1, 0.1), Matrix("b", linear), true},
        {"coef 3 then linear matrix", SameCoef("a", 0, 1, 0, 0.1), Matrix("b", linear), false},
        {"coef 2 then quadratic matrix", SameCoef("a", 0, 1, 0.1), Matrix("b", quadratic), false},
        {"coef 1 then quadratic matrix", SameCoef("a", 0, 1), Matrix("b", quadratic), true},
        {"matrix then 1D", Matrix("a", linear), SampleTable1D("b", 0x120, 0x120), false},
        {"matrix then 3D", Matrix("a", linear), SampleTable3D("b"), false},
        {"linear matrix then coef 2", Matrix("a", linear), SameCoef("b", 0, 1, 0.1), true},
        {"quadratic matrix then coef 2", Matrix("a", quadratic), SameCoef("b", 0, 1, 0.1), false},
        {"orders 2 + 2", Matrix("a", quadratic), Matrix("b", quadratic), false},
        {"orders 1 + 2", Matrix("a", linear), Matrix("b", quadratic), true},
        {"3D then matrix", SampleTable3D("a"), Matrix("b", linear, 0x124), true},
        {"3D then 3D", SampleTable3D("a"), SampleTable3D("b", 3), false},  // 0x124 then 0x120
        {"tone then 1D", SampleFlat<CQoroYUsmParamImp, YUsmData>("a", 1),
         SampleTable1D("b", 0x124, 0x120), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The question is asked before folding, because a successful Cascade changes c.a. The
        // actual call must then agree with the answer.
        EXPECT_EQ(c.a->CanCascade(c.b.get()), c.allowed);
        const auto before = RecordOf(*c.a);
        const int code = CodeOf([&] { c.a->Cascade(c.b.get()); });
        EXPECT_EQ(code, c.allowed ? 0 : kQoroErrCascadeTypes);
        if (!c.allowed) {
            EXPECT_EQ(RecordOf(*c.a), before) << "a refused cascade changes nothing";
        }
    }
}

TEST(Cascade, TheResultTakesAsIdAndTypesFromBoth) {
    auto p = SampleTable1D("P", 0x120, 0x120);
    auto q = SameCoef("Q", 1, 1);
    auto s = SampleTable1D("S", 0x120, 0x122);
    // The second call folds into the already folded p. Each hand-off matches at 0x120, and the
    // final output type comes from the last step.
    p->Cascade(q.get())->Cascade(s.get());
    EXPECT_STREQ(p->GetName(), "P+Q+S");
    EXPECT_EQ(p->GetInType(), 0x120u);
    EXPECT_EQ(p->GetOutType(), 0x122u);
    EXPECT_FALSE(p->IsNop());
}

TEST(Cascade, FastAndGeneralFormsOfACoefficientAfterATable) {
    // b0 = 0.7, b1 = 1.5: the fast form drops the 0.7 (o = 0, k = 6144).
    struct Case {
        const char* name;
        QoroImageType type;
        uint16_t y;
        uint16_t expected;
    } cases[] = {
        {"fast 3", 0x120, 3, 4},
        {"fast 0", 0x120, 0, 0},
        {"fast 200", 0x120, 200, 255},
        {"general 3", 0x128, 3, 5},
        {"general 0", 0x128, 0, 0},
        {"12-bit is fast", 0x124, 3, 4},
        {"general 1000", 0x128, 1000, 1500},
    };
    // Input 3 shows the difference. The fast form computes (3 * 6144) >> 12 = 4, whereas the
    // general form computes 0.7 + 4.5 = 5.2 and cuts it to 5. Input 200 would give 300 and is
    // limited to 255 in the 8-bit type. Type 0x128 takes the general form, the other two types the
    // fast one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = ProfTypeEntries(c.type);
        // Every entry holds the same value, so any index shows the result; the last one also
        // proves the whole table was processed.
        std::vector<uint16_t> values(n, c.y);
        auto a = Table1D8("A", values, values, values, c.type, c.type);
        auto b = SameCoef("B", 0.7, 1.5, 0, 0, c.type, c.type);
        a->Cascade(b.get());
        EXPECT_EQ(a->GetTable1D()->G[n - 1], c.expected);
    }
}

TEST(Cascade, ClampsAndTheCubeTerm) {
    // A negative result clamps to 0; values above the output range to its maximum.
    auto a = Table1D8("A", Identity(256), Identity(256), Identity(256));
    // Subtracts 50: entry 10 would become -40 and is held at 0, while entry 60 becomes 10.
    auto minus = SameCoef("B", -50, 1);
    a->Cascade(minus.get());
    EXPECT_EQ(a->GetTable1D()->R[10], 0);
    EXPECT_EQ(a->GetTable1D()->R[60], 10);

    // The cube term counts when the set is applied to table values (general form, degree 3)...
    auto t = Table1D8("T", Identity(256), Identity(256), Identity(256));
    auto cube = SameCoef("C", 0, 1, 0, 0.001);
    t->Cascade(cube.get());
    EXPECT_EQ(t->GetTable1D()->B[10], 11);  // 10 + 1
    // ...and not when the set is itself turned into a table.
    auto c = SameCoef("C", 0, 1, 0, 0.001);
    auto identity = Table1D8("I", Identity(256), Identity(256), Identity(256));
    // A set followed by a table can't stay a polynomial, so the parameter changes its data type to
    // a 1D table. With the cube term left out, input 10 stays 10 and reads entry 10 of the
    // identity.
    c->Cascade(identity.get());
    EXPECT_EQ(c->GetDataType(), kQoroParamTable1D);
    EXPECT_EQ(c->GetTable1D()->B[10], 10);
    EXPECT_STREQ(c->GetName(), "C+I");
}

TEST(Cascade, TableEntriesBeyondTheNextInputTakeItsLastEntry) {
    // Entries run 0, 4, 8 and so on, so from index 64 they exceed 255, the last index of the next
    // table.
    std::vector<uint16_t> wide = Ramp(256, 4);
    wide[255] = 1023;
    auto a = Table1D8("A", wide, wide, wide, 0x120, 0x120);
    std::vector<uint16_t> b = Ramp(256, 1, 1000);
    auto next = Table1D8("B", b, b, b);
    a->Cascade(next.get());
    // Entry 10 holds 40 and reads b[40] = 1040. Entry 100 holds 400, past the end, and takes
    // b[255] = 1255.
    EXPECT_EQ(a->GetTable1D()->R[10], b[40]);
    EXPECT_EQ(a->GetTable1D()->R[100], b[255]);
    EXPECT_EQ(a->GetTable1D()->R[255], b[255]);
}

TEST(Cascade, CoefficientDegreesAndMatrixOrders) {
    auto deg1 = SameCoef("A", 2, 0.5);
    auto deg3 = SameCoef("B", 1, 2, 0.25, 0.125);
    // Substituting 2 + 0.5v into the cubic gives 7 + 2.25v + 0.25v^2 + 0.015625v^3. At v = 3 that
    // is 7 + 6.75 + 2.25 + 0.421875 = 16.421875, the value expected below.
    deg1->Cascade(deg3.get());
    EXPECT_EQ(deg1->GetDataType(), kQoroParamCoef);
    // Degree 3 needs four columns, so the folded set must grow from its first-degree form.
    EXPECT_EQ(deg1->GetCoef()->cols, 4);
    // B(A(v)) at v = 3: A = 3.5; B = 1 + 7 + 3.0625 + 5.359375.
    const double* k = deg1->GetCoef()->coef[1];
    EXPECT_DOUBLE_EQ(k[0] + 3 * k[1] + 9 * k[2] + 27 * k[3], 16.421875);

    const double linear[3][10] = {{0.5, 0.25, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}};
    // Row 0 is x + 0.5xy and row 2 is z + 0.1y^2, so both a product and a square must be carried
    // through the fold.
    const double quadratic[3][10] = {{1, 0, 0, 0, 0, 0, 0, 0.5}, {0, 1, 0}, {0, 0, 1, 0, 0, 0.1}};
    auto m1 = Matrix("M", linear);
    auto m2 = Matrix("N", quadratic);
    m1->Cascade(m2.get());
    EXPECT_EQ(m1->GetDataType(), kQoroParamMatrix);
    // The first four columns hold the linear terms and the constant; a fifth or later one means
    // second-order terms are present.
    EXPECT_GE(m1->GetMatrix()->cols, 5) << "order 2";
}

// Random chains of coefficient sets and matrices, folded one by one into a default parameter,
// against the conversions evaluated one after the other in real arithmetic.
TEST(Cascade, RandomChainsOfCoefficientsAndMatricesMatchStepByStepEvaluation) {
    // A fixed seed repeats the same chains on each run, and the round number in a failure message
    // identifies the chain.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> term(-0.5, 0.5);
    for (int round = 0; round < 200; ++round) {
        std::vector<Param> chain;
        // Chains have two to four steps.
        const int length = 2 + int(random() % 3);
        for (int i = 0; i < length; ++i) {
            const bool matrix = random() % 2;
            // Order 2 only where it cannot meet another degree above 1.
            const bool curved = i == 0 && random() % 2;
            if (matrix) {
                double rows[3][10] = {};
                // Ten columns fill a second-order matrix, four a linear one. Columns beyond that
                // stay zero from the initialiser.
                for (auto& row : rows)
                    for (int k = 0; k < (curved ? 10 : 4); ++k) row[k] = term(random);
                chain.push_back(Matrix("m", rows));
            } else {
                double rows[3][4] = {};
                // Adding 1 to the linear factor keeps it between 0.5 and 1.5, so a set stays near
                // the identity. A curved set stops at degree 2 because a matrix may follow.
                for (auto& row : rows)
                    for (int k = 0; k < (curved ? 3 : 2); ++k) row[k] = term(random) + (k == 1);
                chain.push_back(Coef("c", rows));
            }
        }
        // Starts as a default parameter, so the first fold copies the first step and the later
        // ones combine with it.
        CQoroProfileParam folded;
        for (const auto& p : chain) {
            ASSERT_TRUE(folded.CanCascade(p.get())) << round;
            folded.Cascade(p.get());
        }
        for (int sample = 0; sample < 5; ++sample) {
            double in[3] = {term(random) * 200, term(random) * 200, term(random) * 200};
            double step[3] = {in[0], in[1], in[2]};
            for (const auto& p : chain) {
                // A matrix reads all three channels for each output, so results are collected here
                // before step is replaced.
                double out[3];
                Evaluate(*p, step, out);
                std::copy(out, out + 3, step);
            }
            double once[3];
            Evaluate(folded, in, once);
            // The tolerance is absolute near zero and relative for large values: about 1e-4 is
            // allowed at 1000. Folding reorders floating-point operations, so exact equality can't
            // be expected.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(once[c], step[c], 1e-7 * (1 + std::fabs(step[c]))) << round;
        }
    }
}

// Random chains of 1D tables and coefficient sets (a first-degree set in its fast form) against
// the table lookups and integer steps done one after the other.
TEST(Cascade, RandomChainsOfTablesMatchStepByStepEvaluation) {
    std::mt19937 random(777);
    for (int round = 0; round < 100; ++round) {
        std::vector<Param> chain;
        // Holds the same conversions as plain functions, added in step with chain, as the
        // reference to compare with.
        std::vector<std::function<uint16_t(int, uint16_t)>> steps;
        for (int i = 0; i < 4; ++i) {
            // The first step must be a table. The folded parameter is then a table throughout, and
            // a later coefficient set works on its integer entries, with rounding at the same
            // places as in the reference.
            if (random() % 3 == 0 && i > 0) {
                const double b0 = double(random() % 40) - 20,
                             b1 = 0.5 + double(random() % 100) / 100;
                chain.push_back(SameCoef("c", b0, b1));
                steps.push_back([b0, b1](int, uint16_t y) {
                    // The factor is held as an integer with 12 fraction bits, and the shift comes
                    // before the offset is added. For y = 100, b1 = 1.5 and b0 = -20 this gives
                    // 614400 >> 12 = 150, then 130.
                    const int32_t product = int32_t(y) * int32_t(b1 * 4096);
                    return uint16_t(std::clamp((product >> 12) + int32_t(b0), 0, 255));
                });
            } else {
                std::vector<uint16_t> curves[3];
                // Values go up to 299, so some exceed index 255 and exercise the rule that the
                // last entry is used.
                for (auto& curve : curves)
                    for (int v = 0; v < 256; ++v) curve.push_back(uint16_t(random() % 300));
                chain.push_back(Table1D8("t", curves[0], curves[1], curves[2]));
                // The curves are captured by value because the arrays end with this loop pass,
                // while the step is called later.
                steps.push_back(
                    [curves](int c, uint16_t y) { return curves[c][std::min<uint16_t>(y, 255)]; });
            }
        }
        CQoroProfileParam folded;
        for (const auto& p : chain) folded.Cascade(p.get());
        const Table1D* table = folded.GetTable1D();
        const uint16_t* channels[3] = {table->R, table->G, table->B};
        for (int c = 0; c < 3; ++c)
            for (uint16_t v = 0; v < 256; ++v) {
                uint16_t y = v;
                for (const auto& step : steps) y = step(c, y);
                // Both sides use integer arithmetic, so the results must match exactly.
                ASSERT_EQ(channels[c][v], y) << round << " " << c << " " << v;
            }
    }
}

TEST(Cascade, ALookupTableThenTablesCoefficientsAndMatrices) {
    auto lut = SampleTable3D("L", 3);  // 8-bit in, values 7, 12, 17, ... up to 412; out 0x124
    const Table3D* grid = lut->GetTable3D();
    // Three colour values for each of the 3 * 3 * 3 grid points.
    const size_t count = 3 * 27;

    std::vector<uint16_t> curve = Ramp(4096, 1, 5);
    auto table = Table1D8("T", curve, curve, curve, 0x124, 0x124);
    // Each conversion starts from its own clone, leaving lut unchanged as the reference.
    auto a = std::make_unique<CQoroProfileParam>(lut->GetImp()->Clone());
    a->Cascade(table.get());
    // A 1D table after a lookup table is applied to the stored grid values. The curve adds 5, and
    // the values are far below 4096, so no limit interferes.
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(a->GetTable3D()->values[i], grid->values[i] + 5);

    auto coef = SameCoef("C", 0.7, 1.5, 0, 0, 0x124, 0x124);
    auto b = std::make_unique<CQoroProfileParam>(lut->GetImp()->Clone());
    b->Cascade(coef.get());
    // The fast form again drops the 0.7: a grid value of 7 becomes (7 * 6144) >> 12 = 10.
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(b->GetTable3D()->values[i], (grid->values[i] * 6144) >> 12);

    const double rows[3][10] = {{0.5, 0.25, 0.25, 3}, {0, 1, 0, 0}, {-1, 0, 0, 10}};
    auto matrix = Matrix("M", rows, 0x124, 0x124);
    auto c = std::make_unique<CQoroProfileParam>(lut->GetImp()->Clone());
    c->Cascade(matrix.get());
    EXPECT_STREQ(c->GetName(), "L+M");
    for (size_t i = 0; i < count; i += 3) {
        const int p = grid->values[i], q = grid->values[i + 1], r = grid->values[i + 2];
        // Factors are scaled by 4096 and summed before one shift, then the constant is added. The
        // first colour 7, 12, 17 gives 44032 >> 12 = 10, plus 3 is 13.
        ASSERT_EQ(c->GetTable3D()->values[i], ((p * 2048 + q * 1024 + r * 1024) >> 12) + 3);
        ASSERT_EQ(c->GetTable3D()->values[i + 1], q);
        // The third row is 10 - p: p = 7 gives 3, but p = 22 at the next point gives -12 and is
        // held at 0.
        ASSERT_EQ(c->GetTable3D()->values[i + 2], std::max(0, ((p * -4096) >> 12) + 10));
    }
    // The axes are A's.
    EXPECT_EQ(std::vector<uint16_t>(c->GetTable3D()->axis2, c->GetTable3D()->axis2 + 3),
              std::vector<uint16_t>(grid->axis2, grid->axis2 + 3));
}

// A table of n points an axis over 16-bit codes whose colours are the 12-bit codes of its points.
Param DeepIdentity(int n) {
    std::vector<uint16_t> axis;
    // The last point would be 65536, which does not fit 16 bits, so it is held at 65535. With n =
    // 9 the points are 0, 8192, 16384 and so on. At least two points are needed, since n - 1 is
    // the divisor.
    for (int i = 0; i < n; ++i) axis.push_back(uint16_t(std::min(65535, 65536 * i / (n - 1))));
    std::vector<uint16_t> values;
    // The third axis runs fastest and each point stores its three channels together. Shifting by 4
    // turns a 16-bit code into a 12-bit one: 8192 becomes 512.
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            for (int c = 0; c < n; ++c)
                for (int v : {a, b, c}) values.push_back(uint16_t(axis[size_t(v)] >> 4));
    const Table3D table{n, axis.data(), n, axis.data(), n, axis.data(), values.data()};
    return Param(CreateTable3DParam("D", 0x128, 0x124, &table));
}

TEST(Cascade, TwoLookupTablesReadTheFirstOnesValuesAsSixteenBitSamples) {
    auto through = DeepIdentity(9);
    for (bool eightBit : {false, true}) {
        SCOPED_TRACE(eightBit ? "8-bit values" : "16-bit values");
        std::vector<uint16_t> axis = {0, 128, 256};
        std::vector<uint16_t> values;
        // Both sets fit 16 bits, with maxima of 240 and 64000. The small set would also fit a
        // byte, which checks that small values are not taken for 8-bit samples and scaled up.
        for (int i = 0; i < 81; ++i) values.push_back(uint16_t(eightBit ? i * 3 : i * 800));
        const Table3D table{3, axis.data(), 3, axis.data(), 3, axis.data(), values.data()};
        Param a(CreateTable3DParam("A", 0x120, 0x128, &table));
        a->Cascade(through.get());
        EXPECT_STREQ(a->GetName(), "A+D");
        EXPECT_EQ(a->GetOutType(), 0x124u);
        // Passing through the identity should just divide by 16: 64000 becomes about 4000 and 240
        // about 15. One unit is allowed for interpolation and rounding.
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(a->GetTable3D()->values[i], values[i] / 16.0, 1.0) << i;
    }
}

TEST(Cascade, AFailedLookupTableCascadeRaisesTheKernelsCode) {
    auto a = SampleTable3D("A", 3);
    std::vector<uint16_t> axis = {0, 65535};
    std::vector<uint16_t> values(24);
    // The first axis has no points while the others have two. Types on both sides are 0x124, so
    // the pair is not refused for its types and the failure comes from the table computation
    // itself.
    Table3D empty{0, axis.data(), 2, axis.data(), 2, axis.data(), values.data()};
    Param b(CreateTable3DParam("B", 0x124, 0x124, &empty));
    const auto before = RecordOf(*a);
    // A table of no points holds no values: the kernel's code for a missing grid.
    EXPECT_EQ(CodeOf([&] { a->Cascade(b.get()); }), 184);
    // A failure during the computation must leave the first table as it was, just as a refused
    // pair does.
    EXPECT_EQ(RecordOf(*a), before);
}

}  // namespace
}  // namespace qoro::test
