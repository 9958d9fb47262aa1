/*
 * Checks the two text readers for light source data, boost models and confidence curves, by
 * writing small files and reading them back. Both take numbers in sequence and return a code, with
 * 0 for success. A refused model leaves the caller's record as it was, whereas the curve reader
 * hands back its point count even when it then refuses the points.
 */
#include "Dsc/light_models.h"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

#include "Dsc/tests/dsc_test_kit.h"

namespace qoro::test {
namespace {

// Releases the model in the destructor, so a failed ASSERT that leaves the test early does not
// leak it. The result is unset until ReadModelText has run.
struct ModelRead {
    int32_t result;
    LightSourceModel model{};
    ~ModelRead() { FreeLightSourceModel(&model); }
};

// The folder is deleted on return, so the model must hold its data in memory by then.
void ReadModelText(const std::string& text, ModelRead* read) {
    ScopedFolder folder;
    WriteFileBytes(folder.File("m.txt"), text);
    read->result = ReadBoostModelFile(folder.File("m.txt").c_str(), &read->model);
}

TEST(LightModels, ModelFilesReadTheSameOverAnyLineBreaks) {
    // The order is term count, table length, then for each term its value, feature index and
    // table. Here 0.5 and 7 go with 1 2 3, and 1.5 and 9 with 4 5 6; the tables end up one after
    // the other.
    for (const char* text :
         {"2 3 0.5 7 1 2 3 1.5 9 4 5 6", "2\n3\n0.5\t7\n1\n2 3\n\n1.5 9 4\n5 6\n",
          "  2 3\r\n0.5 7 1 2 3 1.5 9 4 5 6 trailing words"}) {
        ModelRead read;
        ReadModelText(text, &read);
        ASSERT_EQ(read.result, 0) << text;
        EXPECT_EQ(read.model.termCount, 2);
        EXPECT_EQ(read.model.tableLength, 3);
        EXPECT_EQ(read.model.termValue[1], 1.5);
        EXPECT_EQ(read.model.featureIndex[0], 7);
        EXPECT_EQ(read.model.featureIndex[1], 9);
        const std::vector<double> tables(read.model.tables, read.model.tables + 6);
        EXPECT_EQ(tables, (std::vector<double>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(read.model.curveX, nullptr);
    }
}

TEST(LightModels, ModelsWithMissingNumbersOrCountsNoModelHoldsAreRefusedBeforeAllocating) {
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so a check on a wrapped product would
    // let it through.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"one table value short", "2 3 0.5 7 1 2 3 1.5 9 4 5"},
        {"no table length", "2"},
        {"a word for a number", "2 x"},
        {"a negative term count", "-1 3"},
        {"terms without table values", "1 0 0.5 7"},
        {"more terms than a model holds", "1048576 1048576"},
        {"a product beyond the value cap", "65536 65536"},
    };
    for (const auto& c : cases) {
        ModelRead read;
        // A marker that a refused read must leave in place.
        read.model.termCount = 42;
        ReadModelText(c.text, &read);
        EXPECT_EQ(read.result, 3) << c.name;
        EXPECT_EQ(read.model.termCount, 42) << c.name;
        EXPECT_EQ(read.model.tables, nullptr) << c.name;
    }
    // Zero terms are accepted when the table length is 1, unlike one term with a table length of
    // 0.
    ModelRead empty;
    ReadModelText("0 1", &empty);
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.model.termCount, 0);
    LightSourceModel untouched{};
    EXPECT_EQ(ReadBoostModelFile("/no/such/model.txt", &untouched), 3);
}

TEST(LightModels, CurvesNeedTwoRisingPointsAndStoreTheCountOnceRead) {
    // Points are x y pairs. In "3 0 0 1 1 1 2" x goes 0, 1, 1 and fails to rise, giving 1001;
    // running out of numbers gives 3. The count stays at the marker -5 only for "x", where none
    // could be read.
    struct Case {
        const char* text;
        int32_t result;
        int32_t points;
    } cases[] = {
        {"2 0 0 1 1", 0, 2},        {"1 0 0", 1001, 1},
        {"3 0 0 1 1 1 2", 1001, 3}, {"3 0 0 1 1", 3, 3},
        {"3 0 0 1 1 2", 3, 3},      {"x", 3, -5},
        {"-4", 1001, -4},           {"2147483647 0 0", 3, 2147483647},
    };
    for (const auto& c : cases) {
        ScopedFolder folder;
        WriteFileBytes(folder.File("c.txt"), c.text);
        double* x = nullptr;
        double* y = nullptr;
        int32_t points = -5;
        EXPECT_EQ(ReadConfidenceCurveFile(folder.File("c.txt").c_str(), &x, &y, &points), c.result)
            << c.text;
        EXPECT_EQ(points, c.points) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(x[1], 1.0);
            EXPECT_EQ(y[0], 0.0);
        } else {
            EXPECT_EQ(x, nullptr) << c.text;
        }
        // The caller owns the arrays. After a refusal x is null, and free accepts null.
        std::free(x);
        std::free(y);
    }
}

TEST(LightModels, NumbersAreReadInTheCLocaleWhateverTheProcessUses) {
    const char* comma = nullptr;
    // Locale names vary between systems, so the first one installed is used. With a decimal comma,
    // a locale-dependent parse of "0.25" would stop after the 0.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    ModelRead read;
    ReadModelText("1 1 0.25 3 1.75", &read);
    // The locale belongs to the whole process, so it is reset before an ASSERT can leave the test.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.model.termValue[0], 0.25);
    EXPECT_EQ(read.model.tables[0], 1.75);
}

}  // namespace
}  // namespace qoro::test
