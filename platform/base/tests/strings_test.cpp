/*
 * Checks the conversions between UTF-8 and UTF-16 and the string helpers that ignore ASCII case.
 * Conversions are tried directly and through the Windows calls, which add rules for lengths,
 * buffers and errors. Comparisons run through several functions that must agree on the order, and
 * the same order then serves as the key order of a map.
 */
#include "qel/base/strings.h"

#include <gtest/gtest.h>

#include <map>

#include "qel/base/handle.h"

namespace {

TEST(Utf, ConvertsBothWaysAndReplacesInvalidSequences) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ascii", "Pressdeck 1.0", u"Pressdeck 1.0"},
        {"empty", "", u""},
        {"latin", "caf\xC3\xA9", u"caf\u00E9"},
        {"japanese", "\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x9E\xE3\x83\xBC",
         u"\u30BF\u30A4\u30DE\u30FC"},
        {"astral pair", "\xF0\x9F\x93\xB7", u"\U0001F4F7"},
        {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qel::utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(qel::utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(Utf, InvalidInputBecomesReplacementCharacters) {
    const std::u16string R = u"\uFFFD";
    // A sequence that begins correctly and breaks off becomes one replacement: E3 82 before "z"
    // gives a single one. Where the second byte can never follow the first, each byte counts
    // alone: E0 may not be followed by 80, so E0 80 AF gives three.
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string expected;
    } cases[] = {
        {"stray continuation", "a\x80z", u"a" + R + u"z"},
        {"truncated at end", "a\xE3\x82", u"a" + R},
        {"truncated before ascii", "\xE3\x82z", R + u"z"},
        {"overlong slash", "\xC0\xAF", R + R},
        {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
        {"encoded surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"invalid lead bytes", "\xFF\xFE", R + R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qel::utf8ToUtf16(c.utf8), c.expected);
    }
    EXPECT_EQ(qel::utf16ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");  // lone high surrogate
    EXPECT_EQ(qel::utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

TEST(Utf, WindowsConversionCallsFollowTheBufferRules) {
    char16_t wide[8];
    // A length of -1 means up to and including the NUL: a, b, e-acute and NUL make 4 units. A null
    // buffer of size 0 only asks for that count. CP_ACP is treated as UTF-8, like CP_UTF8 below.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xC3\xA9", -1, nullptr, 0), 4);  // with the NUL
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"ab\u00E9");
    // With an explicit length of 6 no NUL is added, but 6 units do not fit into 3, so the result
    // is 0.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", 6, wide, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    char narrow[8];
    // Starts as TRUE so that the check below proves the call cleared it.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9", -1, nullptr, 0, nullptr, &usedDefault), 3);
    EXPECT_FALSE(usedDefault);
    // Two units become 1 + 2 bytes with no NUL behind them, so the string has to be built from the
    // count.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"x\u00E9", 2, narrow, 8, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(narrow, 3), "x\xC3\xA9");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcd", -1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(NoCase, ComparesAsciiFoldedToLowerCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Pressdeck.INI", "pressdeck.ini", 0},
        {"abc", "ABD", -1},
        {"abc", "AB", 1},
        {"", "", 0},
        {"_x", "ax", -1},              // '_' sorts before letters once folded to lower case
        {"\xC3\x89", "\xC3\xA9", -1},  // only ASCII folds: E-acute and e-acute differ
        {"JPG", "jpg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Only the sign of a comparison is fixed, not its size, so results are reduced to -1, 0 or
        // 1.
        const auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(qel::compareNoCase(c.a, c.b)), c.sign);
        EXPECT_EQ(sign(_stricmp(c.a, c.b)), c.sign);
        EXPECT_EQ(sign(lstrcmpiA(c.a, c.b)), c.sign);
        EXPECT_EQ(qel::equalsNoCase(c.a, c.b), c.sign == 0);
    }
    // The limit of 3 stops before the x and y that differ.
    EXPECT_EQ(_strnicmp("ABCx", "abcy", 3), 0);
    EXPECT_EQ(_stricmp(nullptr, nullptr), 0);
    // Null sorts before text and equals only another null in these checks.
    EXPECT_LT(_stricmp(nullptr, "a"), 0);
    EXPECT_TRUE(qel::endsWithNoCase("photo.JPG", ".jpg"));
    EXPECT_TRUE(qel::startsWithNoCase("KRVSDKLog_1.txt", "krvsdklog_"));
    // A suffix longer than the text is simply no match.
    EXPECT_FALSE(qel::endsWithNoCase("g", ".jpg"));

    // Under this order "Folder" and "FOLDER" are one key, so the lookup finds the entry in either
    // spelling.
    std::map<std::string, int, qel::LessNoCase> keys{{"Folder", 1}};
    EXPECT_EQ(keys.count("FOLDER"), 1u);
    EXPECT_EQ(qel::trimmed(" \t value \r\n"), "value");
}

}  // namespace
