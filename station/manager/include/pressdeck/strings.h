// The print manager's string table: messages, captions and the job state words, in English,
// Japanese and Chinese under the same ids. The running language is chosen once from the locale
// (LC_ALL, LC_MESSAGES, LANG: "ja..." Japanese, "zh..." Chinese, anything else English) and can
// be set by the program or a test.
#pragma once

#include <string>

namespace pressdeck {

enum class UiLanguage { English, Japanese, Chinese };

UiLanguage GetUiLanguage();
void SetUiLanguage(UiLanguage language);

// The text of a string id in the running language (English where a language has none), at most
// 254 characters; "" for an id without text.
std::string LoadResString(unsigned id);
// The text of an id in a given language ("" when that language has none).
std::string LoadResStringIn(unsigned id, UiLanguage language);

// String ids used across the print manager.
namespace ids {
inline constexpr unsigned kFolderMissingOnDisk = 102;
inline constexpr unsigned kFolderNotSet = 103;
inline constexpr unsigned kColorTypeNotSet = 104;
inline constexpr unsigned kPrinterNotSet = 111;
inline constexpr unsigned kRegistryDataMissing = 112;
inline constexpr unsigned kSpoolFileInit = 113;
inline constexpr unsigned kNoFolderEnabled = 117;
inline constexpr unsigned kPrinterIdToolActive = 119;
inline constexpr unsigned kNoUsablePrinter = 300;
inline constexpr unsigned kCaption = 302;
inline constexpr unsigned kWaiting = 600;
inline constexpr unsigned kPrinting = 601;
inline constexpr unsigned kPrintCompletion = 602;
inline constexpr unsigned kDeleted = 603;
inline constexpr unsigned kSpooling = 604;
inline constexpr unsigned kErrorCode = 645;
inline constexpr unsigned kPrinterError = 646;
inline constexpr unsigned kPrintSizeNotSet = 647;
inline constexpr unsigned kCancelling = 648;
}  // namespace ids

// The text id of a printer slot's "WarningCode" that is one warning bit or one value of the
// field of errors reported while printing (0x20 ink ribbon door opened ... 0xA0 illegal size);
// 0 for any other word.
unsigned WarningTextId(unsigned long warningCode);

// The job state of a list's status text, matched against the state words of all three languages
// (so that records written before a language change keep their state); 0 when it is none of
// 600..604, 646, 648. A text "<state>;<Deleted>" gives the first state.
unsigned JobStateOf(const std::string& statusText);
// The status text equals the given state's word in any language.
bool IsJobState(const std::string& statusText, unsigned stateId);

}  // namespace pressdeck
