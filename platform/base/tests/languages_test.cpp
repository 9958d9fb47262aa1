/*
 * Checks the lookups between primary language ids, names and ISO codes, then the table that lists
 * them. Sample ids go through the name lookup and, where a code exists, back from the code to the
 * id. The last test compares each table entry with the one before it.
 */
#include "qel/base/languages.h"

#include <gtest/gtest.h>

namespace {

TEST(PrimaryLanguages, NamesAndCodesBothWays) {
    struct Case {
        const char* name;
        unsigned id;
        const char* language;  // null: not a known id
        const char* iso;       // null: no code
    } cases[] = {
        {"neutral", 0, "Neutral", nullptr},        {"english", 9, "English", "en"},
        {"japanese", 17, "Japanese", "ja"},        {"norwegian", 20, "Norwegian", "no"},
        {"three letters", 87, "Konkani", "kok"},   {"a gap in the ids", 23, nullptr, nullptr},
        {"above the table", 88, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* name = qel::primaryLanguageName(c.id);
        if (c.language) {
            EXPECT_STREQ(name, c.language);
        } else {
            EXPECT_EQ(name, nullptr);
        }
        if (c.iso) {
            EXPECT_EQ(qel::primaryLanguageOfIso(c.iso), c.id);
        }
    }
    // A second code for id 20, which the rows above reach through "no": several codes may lead to
    // one id.
    EXPECT_EQ(qel::primaryLanguageOfIso("nb"), 20u);
    EXPECT_EQ(qel::primaryLanguageOfIso(""), 0u) << "the neutral language has no code";
    EXPECT_EQ(qel::primaryLanguageOfIso("xx"), 0u);
    EXPECT_EQ(qel::primaryLanguageOfIso("JA"), 0u) << "codes are lower case";
}

TEST(PrimaryLanguages, TheTableIsInIdOrderWithOneNamePerId) {
    const auto all = qel::primaryLanguages();
    ASSERT_FALSE(all.empty());
    // Starts at 1 so that each entry has a predecessor. Neighbours may share an id, but then they
    // must share the name too.
    for (size_t i = 1; i < all.size(); ++i) {
        EXPECT_GE(all[i].id, all[i - 1].id) << all[i].name;
        if (all[i].id == all[i - 1].id) {
            EXPECT_STREQ(all[i].name, all[i - 1].name);
        }
    }
}

}  // namespace
