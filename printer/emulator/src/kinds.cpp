/*
 * Holds the fixed table of printer kinds and turns numbers or names into rows of it. The table is
 * indexed by kind number, so kindInfo is a range check and an array access, and parseKind hands
 * out a number only if a row exists for it. Each row is built with one of the size lists above it,
 * against which announced print sizes are later checked.
 */
#include "qel/emulator/kinds.h"

#include <cctype>
#include <charconv>
#include <iterator>

namespace qel::emulator {
namespace {

// The size lists must stay above kKinds: objects of one source file are initialised in order of
// definition, and the rows are built from these lists.
const std::vector<PrintSize> k1832Sizes = {{1536, 1074}, {1832, 1228}, {1536, 2130}, {1832, 2432},
                                           {1832, 2492}, {1832, 2748}, {1088, 766}};
const std::vector<PrintSize> kKind4Sizes = {{2444, 1244}, {2444, 1544}, {2444, 1844}, {2444, 2444},
                                            {2444, 2504}, {2444, 2804}, {2444, 3044}, {2444, 3104},
                                            {2444, 3404}, {2444, 3644}, {2444, 3704}, {2444, 3764},
                                            {2528, 3556}};
const std::vector<PrintSize> kKind5Sizes = {{2444, 1244}, {2444, 1544}, {2444, 1844}, {2444, 2444},
                                            {2444, 2504}, {2444, 2804}, {2444, 3044}, {2444, 3104},
                                            {2444, 3404}, {2444, 3644}, {2444, 3704}, {2444, 3764}};
const std::vector<PrintSize> kKind8Sizes = {{2444, 2444}, {2444, 3044}, {2444, 3104}, {2444, 3644}};
const std::vector<PrintSize> kKind9Sizes = {{2528, 1800}, {2528, 3556}, {2528, 3616}};

// A row's position is its kind number, because kindInfo indexes the array with it; a row put in
// the wrong place would answer for another kind.
const KindInfo kKinds[] = {
    {qel::usb::kPrinterKinds[0], 0, "AvlaC1   ", false, false, false, false, 20000, k1832Sizes},
    {qel::usb::kPrinterKinds[1], 1, "AvlaMC31 ", false, false, false, false, 20000, k1832Sizes},
    {qel::usb::kPrinterKinds[2], 2, "AvlaE    ", true, true, false, false, 15000, k1832Sizes},
    {qel::usb::kPrinterKinds[3], 3, "AvlaE1MC ", true, true, false, false, 15000, k1832Sizes},
    {qel::usb::kPrinterKinds[4], 4, "EbroF1   ", true, true, true, true, 25000, kKind4Sizes},
    {qel::usb::kPrinterKinds[5], 5, "EbroMC1  ", true, true, true, true, 25000, kKind5Sizes},
    {qel::usb::kPrinterKinds[6], 6, "FjelC1   ", true, true, false, true, 12000, k1832Sizes},
    {qel::usb::kPrinterKinds[7], 7, "FjelMC1  ", false, true, false, true, 12000, k1832Sizes},
    {qel::usb::kPrinterKinds[8], 8, "EbroC1S1 ", true, true, true, true, 25000, kKind8Sizes},
    {qel::usb::kPrinterKinds[9], 9, "EbroA4   ", false, true, true, true, 25000, kKind9Sizes},
    {qel::usb::kPrinterKinds[10], 10, "GalaC1   ", true, true, false, true, 10000, k1832Sizes},
    {qel::usb::kPrinterKinds[11], 11, "DuneF1   ", true, true, false, true, 10000, k1832Sizes},
};
// kindInfo checks its range against kPrinterKindCount and not against the array, so the two counts
// must agree.
static_assert(std::size(kKinds) == qel::usb::kPrinterKindCount);

// Compares without regard to case. The casts matter because std::tolower is undefined for negative
// char values.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

const KindInfo* kindInfo(int kind) {
    return kind >= 0 && kind < qel::usb::kPrinterKindCount ? &kKinds[kind] : nullptr;
}

std::optional<int> parseKind(std::string_view text) {
    int n = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number: "4" gives 4, "12" is refused at once, and "4x" goes on to
    // the name lookups.
    if (ec == std::errc() && end == text.data() + text.size()) {
        if (kindInfo(n)) return n;
        return std::nullopt;
    }
    // Model names name the kinds the station takes (QEL-Brio is kind 2, its packed-RGB forerunner
    // is reached by number or device name).
    for (int k : {2, 4, 6, 9, 11}) {
        // Cutting four characters lets "Brio" match as well as "QEL-Brio"; a model name listed
        // here needs at least four characters, or substr throws.
        std::string_view model = kKinds[k].modelName;
        if (sameText(text, model) || sameText(text, model.substr(4))) return k;
    }
    for (const auto& k : kKinds)
        if (sameText(text, k.deviceName)) return k.kind;
    return std::nullopt;
}

}  // namespace qel::emulator
