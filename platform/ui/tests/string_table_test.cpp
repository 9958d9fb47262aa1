/*
 * Checks the parsing of string tables, their loading with English as the fallback, the
 * program-wide table behind LoadResString, and the choice of a language. Parsing works on text in
 * memory; the loading tests read files from the test data folder or the default string folder. Log
 * lines are part of the expected result, so a LogCapture is created just before the calls whose
 * lines count. The program table and the locale variables belong to the whole process, so the
 * tests that change them reset or restore them.
 */
#include "qel/ui/string_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "log_capture.h"

namespace qel::ui {
namespace {

using test::LogCapture;

std::filesystem::path dataFolder() {
    return QEL_UI_TEST_DATA;
}

TEST(StringTableParse, LinesAndEscapes) {
    struct Case {
        const char* name;
        std::string text;
        std::map<uint32_t, std::string> expected;
        // Exact count: a rejected, repeated or cut line logs one line, and parsing goes on with
        // the next.
        size_t logLines;
    };
    const std::string long300(300, 'x');
    std::string longJapanese;
    for (int i = 0; i < 300; ++i) longJapanese += "あ";
    std::string cutJapanese;
    // Each of these characters takes three bytes in UTF-8, so 255 of them are 765 bytes; a cut at
    // 255 bytes would leave 85 and fail the case.
    for (int i = 0; i < 255; ++i) cutJapanese += "あ";
    const std::vector<Case> cases = {
        {"plain", "302 \"RA-ZI\"\n", {{302, "RA-ZI"}}, 0},
        {"trailing blank kept", "101 \"PM. \"", {{101, "PM. "}}, 0},
        {"escapes", R"(1 "a\nb\tc\"d\\e")", {{1, "a\nb\tc\"d\\e"}}, 0},
        {"comments, blanks, CRLF, BOM",
         "\xEF\xBB\xBF# c\r\n\r\n  \t# d\r\n7\t\"x\"\r\n",
         {{7, "x"}},
         0},
        {"empty text", "5 \"\"", {{5, ""}}, 0},
        {"utf-8 kept", "9 \"一時停止\"", {{9, "一時停止"}}, 0},
        {"no quotes", "5 text\n6 \"ok\"", {{6, "ok"}}, 1},
        {"no id", "\"text\"", {}, 1},
        {"id too large", "65536 \"x\"\n65535 \"y\"", {{65535, "y"}}, 1},
        {"unterminated", "5 \"abc\n6 \"ok\"", {{6, "ok"}}, 1},
        {"unknown escape", R"(5 "a\qb")", {}, 1},
        {"text after quote", "5 \"a\" b", {}, 1},
        {"repeated id keeps first", "5 \"a\"\n5 \"b\"", {{5, "a"}}, 1},
        {"cut to 255 characters", "5 \"" + long300 + "\"", {{5, std::string(255, 'x')}}, 1},
        {"cut counts characters, not bytes", "5 \"" + longJapanese + "\"", {{5, cutJapanese}}, 1},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(StringTable::parse(c.text, "t.strings"), c.expected) << c.name;
        EXPECT_EQ(log.lines.size(), c.logLines) << c.name;
        for (const auto& l : log.lines) EXPECT_NE(l.find("t.strings:"), std::string::npos) << l;
    }
}

TEST(StringTableLoad, JapaneseFallsBackToEnglishAndMissingIdsAreEmpty) {
    StringTable t;
    ASSERT_TRUE(t.load(dataFolder(), "UiTest", Language::Japanese));
    EXPECT_EQ(t.text(605), "印刷再開");
    EXPECT_TRUE(t.hasOwn(605));
    // Id 308 has no Japanese text, so text() gives the English one; has() counts that fallback and
    // hasOwn() does not.
    EXPECT_EQ(t.text(308), "click \"Print restart\" button to restart printing. ");
    EXPECT_FALSE(t.hasOwn(308));
    EXPECT_TRUE(t.has(308));
    LogCapture log;
    EXPECT_EQ(t.text(4711), "");
    // ASSERT ends the test here on a mismatch, since lines[0] below must not be read from an empty
    // list.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("4711"), std::string::npos);
    EXPECT_NE(log.lines[0].find("UiTest"), std::string::npos);
}

TEST(StringTableLoad, MissingLanguageFileIsEnglishOnlyAndMissingEnglishFails) {
    StringTable t;
    {
        LogCapture log;
        ASSERT_TRUE(t.load(dataFolder(), "UiTest", Language::Chinese));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("UiTest.zh.strings"), std::string::npos);
    }
    EXPECT_EQ(t.text(606), "Pause");
    LogCapture log;
    StringTable none;
    EXPECT_FALSE(none.load(dataFolder(), "NoSuchProgram", Language::English));
    // A table whose load failed can still be asked and gives empty text.
    EXPECT_EQ(none.text(606), "");
}

TEST(StringTableGlobal, LoadResStringUsesTheProgramTableFromTheSharedFolder) {
    StringTable t;
    // The build puts the tables where an installed program finds them.
    ASSERT_TRUE(t.load(defaultStringFolder(), "UiTest", Language::English));
    setProgramStrings(t);
    EXPECT_EQ(LoadResString(302), "QEL Test Dialog");
    setProgramStrings(StringTable{});
}

TEST(Language, SettingsAndLocale) {
    struct Case {
        const char* setting;
        std::optional<Language> expected;
    };
    // Numbers are read as decimal or, with 0x, as hexadecimal. An unsupported language gives
    // nullopt, while "C" counts as English.
    const Case cases[] = {
        {"en", Language::English},
        {"JA", Language::Japanese},
        {"zh_CN.UTF-8", Language::Chinese},
        {"ja_JP.UTF-8", Language::Japanese},
        {"Japanese", Language::Japanese},
        {"chinese", Language::Chinese},
        {"1041", Language::Japanese},
        {"0x0804", Language::Chinese},
        {"1033", Language::English},
        {"C", Language::English},
        {"", std::nullopt},
        {"fr_FR", std::nullopt},
        {"0x040C", std::nullopt},
        {"99999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseLanguage(c.setting), c.expected) << c.setting;

    const char* saved[3];
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string keep[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = std::getenv(names[i]);
        // The pointer from getenv may go stale once the environment changes, so the text is
        // copied; later saved[i] only tells whether the variable was set.
        if (saved[i]) keep[i] = saved[i];
        unsetenv(names[i]);
    }
    setenv("LANG", "zh_TW.UTF-8", 1);
    EXPECT_EQ(chooseLanguage(""), Language::Chinese);
    EXPECT_EQ(chooseLanguage("ja"), Language::Japanese);  // the station's setting wins
    // LC_ALL outranks LANG, which still holds zh_TW here. Unlike parseLanguage, languageFromLocale
    // turns an unsupported language into English.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(languageFromLocale(), Language::English);  // a language without tables
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], keep[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

}  // namespace
}  // namespace qel::ui
