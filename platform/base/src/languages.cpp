/*
 * Keeps a fixed table that links numeric primary language ids, English names and ISO codes, and
 * answers lookups from it in both directions. Both lookups scan the table from the top and stop at
 * the first match, so row order decides which row wins when an id occurs more than once. The table
 * is constant, so nothing needs locking or setting up.
 */
#include "qel/base/languages.h"

namespace qel {

namespace {

// The ids have gaps (22 is followed by 24) and 20 stands in three rows, so a row's position is not
// its id and the table must be searched, not indexed.
constexpr PrimaryLanguage kLanguages[] = {
    {0, "Neutral", ""},       {1, "Arabic", "ar"},      {2, "Bulgarian", "bg"},
    {3, "Catalan", "ca"},     {4, "Chinese", "zh"},     {5, "Czech", "cs"},
    {6, "Danish", "da"},      {7, "German", "de"},      {8, "Greek", "el"},
    {9, "English", "en"},     {10, "Spanish", "es"},    {11, "Finnish", "fi"},
    {12, "French", "fr"},     {13, "Hebrew", "he"},     {14, "Hungarian", "hu"},
    {15, "Icelandic", "is"},  {16, "Italian", "it"},    {17, "Japanese", "ja"},
    {18, "Korean", "ko"},     {19, "Dutch", "nl"},      {20, "Norwegian", "nb"},
    {20, "Norwegian", "no"},  {20, "Norwegian", "nn"},  {21, "Polish", "pl"},
    {22, "Portuguese", "pt"}, {24, "Romanian", "ro"},   {25, "Russian", "ru"},
    {26, "Croatian", "hr"},   {27, "Slovak", "sk"},     {28, "Albanian", "sq"},
    {29, "Swedish", "sv"},    {30, "Thai", "th"},       {31, "Turkish", "tr"},
    {32, "Urdu", "ur"},       {33, "Indonesian", "id"}, {34, "Ukrainian", "uk"},
    {35, "Belarusian", "be"}, {36, "Slovenian", "sl"},  {37, "Estonian", "et"},
    {38, "Latvian", "lv"},    {39, "Lithuanian", "lt"}, {41, "Farsi", "fa"},
    {42, "Vietnamese", "vi"}, {43, "Armenian", "hy"},   {44, "Azeri", "az"},
    {45, "Basque", "eu"},     {47, "Macedonian", "mk"}, {54, "Afrikaans", "af"},
    {55, "Georgian", "ka"},   {56, "Faeroese", "fo"},   {57, "Hindi", "hi"},
    {62, "Malay", "ms"},      {63, "Kazak", "kk"},      {65, "Swahili", "sw"},
    {67, "Uzbek", "uz"},      {68, "Tatar", "tt"},      {70, "Punjabi", "pa"},
    {71, "Gujarati", "gu"},   {73, "Tamil", "ta"},      {74, "Telugu", "te"},
    {75, "Kannada", "kn"},    {78, "Marathi", "mr"},    {79, "Sanskrit", "sa"},
    {87, "Konkani", "kok"},
};

}  // namespace

std::span<const PrimaryLanguage> primaryLanguages() {
    return kLanguages;
}

// Gives nullptr for an id without a row, such as 23, so callers must check before using the text.
const char* primaryLanguageName(unsigned id) {
    for (const auto& l : kLanguages)
        if (l.id == id) return l.name;
    return nullptr;
}

// The match is exact and case-sensitive: "nn" gives 20, while "EN" or "en-US" finds no row and
// gives 0, the same id as Neutral.
unsigned primaryLanguageOfIso(std::string_view iso) {
    if (iso.empty()) return 0;
    for (const auto& l : kLanguages)
        if (iso == l.iso) return l.id;
    return 0;
}

}  // namespace qel
