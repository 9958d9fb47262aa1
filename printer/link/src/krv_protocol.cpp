/*
 * Builds and reads the byte records exchanged with the printers, and holds the per-kind rules for
 * image sizes and modes. The code keeps no state beyond constant tables, so results depend on the
 * arguments alone, and the record fixers change the caller's buffer in place. On the image side, a
 * byte count is turned back into width and height, which then fill the parameter blocks, while the
 * data itself is cut into pieces. The rest turns card records, serial items and firmware numbers
 * into values or text. Buffers arrive as bare pointers, so the caller must supply the full length
 * each function reads.
 */
#include "krv_protocol.h"

#include <cstdio>
#include <cstring>

namespace qel::krv {

// Compares the 17 characters after the first '#' with each kind's id text, case included. No '#'
// and an unknown id both give -1.
int kindOfPath(const char* path) {
    const char* hash = std::strchr(path, '#');
    if (!hash) return -1;
    for (int k = 0; k < kKinds; ++k) {
        if (std::strncmp(hash + 1, kPrinterKinds[k].idText.data(), 17) == 0) return k;
    }
    return -1;
}

// Argument order differs from wire order: byte2 comes last here but lands at index 2, ahead of
// length at 5 and flag at 6.
std::array<BYTE, 7> header(BYTE code, BYTE length, BYTE flag, BYTE byte2) {
    return {0x1B, code, byte2, 0x00, 0x00, length, flag};
}

int statusOfRecord(const BYTE* r) {
    struct Test {
        int byte;
        BYTE mask;
        int status;
    };
    // Row order is priority, because the first set bit wins. With r[4] = 0x42 both PAPER_JAM and
    // PAPER_DOOR_OPEN are flagged, and PAPER_JAM is returned.
    static constexpr Test kTests[] = {
        {6, 0x01, PARAMETER_ERROR},
        {6, 0x02, COMMAND_ERROR},
        {5, 0x04, SYSTEM_ERROR},
        {4, 0x02, PAPER_JAM},
        {4, 0x20, RIBBON_ERROR},
        {4, 0x80, HARDWARE_ERROR},
        {6, 0x04, TRANS_ERROR},
        {6, 0x08, INTERFACE_ERROR},
        {5, 0x01, RIBBON_END},
        {5, 0x02, PAPER_END},
        {4, 0x01, MEDIA_MISS_MATCH},
        {4, 0x04, RIBBON_END},
        {4, 0x08, PAPER_END},
        {4, 0x10, RIBBON_DOOR_OPEN},
        {4, 0x40, PAPER_DOOR_OPEN},
        {5, 0x80, BUFFER_FULL},
        {6, 0x80, 40},
        {6, 0x10, RECOVERY},
    };
    for (const Test& t : kTests) {
        if (r[t.byte] & t.mask) return t.status;
    }
    // Reached only when no table bit is set. The top three bits of r[2] then decide: all set, none
    // set, or a mixture, which counts as printing.
    if ((r[2] & 0xE0) == 0xE0) return INITIALIZING;
    if ((r[2] & 0xE0) == 0) return (r[5] & 0x20) ? READY : READY1;
    return PRINTING;
}

void correctQueriedRecord(BYTE* r) {
    // The tests must stay in this order. If 'K' were handled first, it would become 'I' and then
    // be changed again to 'G'.
    if (r[1] == 'I') r[1] = 'G';
    if (r[1] == 'J') r[1] = 'H';
    if (r[1] == 'K') r[1] = 'I';
    // Clears the bits that statusOfRecord would report as PARAMETER_ERROR, COMMAND_ERROR and
    // TRANS_ERROR, so this has to run before the status is taken.
    r[6] &= 0xF8;
}

void correctRecordForKind(int kind, BYTE* r) {
    switch (kind) {
        case 4:
        case 5:
        case 8:
        case 9:
            // Zero stays zero; other values are shifted. Apply this once per record, since a
            // second call would add the offsets again.
            if (r[8] != 0) r[8] = BYTE(r[8] + 4);
            if (r[9] != 0) r[9] = BYTE(r[9] + 2);
            break;
        case 6:
        case 7:
        case 10:
        case 11:
            if (r[1] != 0) {
                // Clears bits 2 to 4 and keeps the top three, which statusOfRecord reads. One bit
                // is then rebuilt from r[5], where 0x80 takes precedence over 0x40.
                r[2] &= 0xE3;
                if (r[5] & 0x80) {
                    r[2] |= 0x08;
                } else if (r[5] & 0x40) {
                    r[2] |= 0x04;
                }
            }
            break;
        default:
            break;
    }
}

namespace {

bool oneOf(int v, std::initializer_list<int> values) {
    for (int x : values) {
        if (v == x) return true;
    }
    return false;
}

}  // namespace

// Kinds without their own case share the default sizes. These lists are separate from those in
// sendImageSize and differ for kinds 4 and 5, so a new size has to be considered in both.
int checkSize(int w, int h, int kind) {
    bool ok = false;
    switch (kind) {
        case 8:
            ok = w == 2444 && oneOf(h, {2444, 3044, 3104, 3644});
            break;
        case 4:
        case 5:
            ok = w == 2444 &&
                 oneOf(h, {1244, 1544, 1844, 2444, 2504, 2804, 3044, 3104, 3404, 3644, 3704, 3764});
            break;
        case 9:
            ok = w == 2528 && oneOf(h, {1800, 3556, 3616});
            break;
        default:
            ok = (w == 1536 && oneOf(h, {1074, 2130})) ||
                 (w == 1832 && oneOf(h, {1228, 2432, 2492, 2748})) || (w == 1088 && h == 766);
            break;
    }
    return ok ? 0 : SET_PARAM_ERROR;
}

// Sizes are byte counts at three bytes per pixel: 13696032 is 1832 x 2492, 26717808 is 2444 x
// 3644, 22318608 is 2444 x 3044 and 22758528 is 2444 x 3104. The plus form refuses the last one
// for kind 8.
bool multiChopAllows(int kind, int multiChop, int size, bool plus) {
    if (kind != 8) {
        if (multiChop == 0 || multiChop == 1) return true;
        if (multiChop == 2 || multiChop == 3) return size != 13696032;
        return false;
    }
    if (multiChop == 0) return true;
    if (multiChop == 4) return size == 26717808;
    if (multiChop == 1) {
        return size == 22318608 || size == 26717808 || (!plus && size == 22758528);
    }
    return false;
}

// Recovers the dimensions by trying each size of the kind until width x height x 3 equals the byte
// count; 2500224 gives 1088 x 766 for a default kind. On failure the outputs are left untouched.
bool sendImageSize(int kind, int size, int* width, int* height) {
    static const int k1832[][2] = {{1536, 1074}, {1832, 1228}, {1536, 2130}, {1832, 2432},
                                   {1832, 2492}, {1832, 2748}, {1088, 766}};
    auto pick = [&](int w, int h) {
        if (int64_t(w) * h * 3 != size) return false;
        *width = w;
        *height = h;
        return true;
    };
    auto heights = [&](int w, std::initializer_list<int> hs) {
        for (int h : hs) {
            if (pick(w, h)) return true;
        }
        return false;
    };
    switch (kind) {
        case 4:
            return heights(2444, {1244, 1544, 1844, 2444, 2504, 2804, 3044, 3104, 3404, 3644, 3704,
                                  3764}) ||
                   pick(2528, 3556);
        case 5:
            return heights(2444, {1244, 1544, 1844, 2444, 3044, 3104, 3644, 3704});
        case 8:
            return heights(2444, {2444, 3044, 3104, 3644});
        case 9:
            return heights(2528, {1800, 3556, 3616});
        default:
            for (const auto& s : k1832) {
                if (pick(s[0], s[1])) return true;
            }
            return false;
    }
}

std::vector<KrvPiece> imageChunking(size_t total, bool only64) {
    std::vector<KrvPiece> pieces;
    pieces.reserve(total / 4096 + 2);
    size_t at = 0;
    // The strict comparison leaves a final full block to the split rule below: 8192 bytes become
    // pieces of 4096, 48 and 4048. Only a total of zero yields an empty list.
    while (total - at > 4096) {
        pieces.push_back({at, 4096});
        at += 4096;
    }
    const size_t rest = total - at;
    if (rest == 0) return pieces;
    // The printers take a final piece of these lengths only as 48 bytes and the rest.
    const bool split = rest > 48 && (rest % 64 == 0 || (!only64 && rest % 512 < 10));
    if (split) {
        pieces.push_back({at, 48});
        pieces.push_back({at + 48, rest - 48});
    } else {
        pieces.push_back({at, rest});
    }
    return pieces;
}

// The count goes into bytes 6 to 9, high byte first: 2500224 is sent as 00 26 26 80.
std::array<BYTE, 11> imageFrame(uint32_t count) {
    return {0x1B,        0xEA, 0, 0, 0, 0, BYTE(count >> 24), BYTE(count >> 16), BYTE(count >> 8),
            BYTE(count), 0};
}

// For kind 11 these four sizes force mode 1 whatever the caller asked for, which leaves the 0x0C
// bits clear in printParamE1.
int basePrintMode(int kind, int w, int h, int iPrintMode) {
    if (kind == 11 && ((w == 1536 && h == 2130) || (w == 1832 && oneOf(h, {2432, 2492, 2748})))) {
        return 1;
    }
    return iPrintMode;
}

std::array<BYTE, 11> printParamE1(int kind, int w, int h, int multiChop, int separationMode,
                                  int printMode) {
    std::array<BYTE, 11> p{};
    const bool resetKind = oneOf(kind, {6, 7, 10, 11});
    BYTE b1 = (kind == 0 || kind == 1) ? 0x00 : 0x04;
    switch (multiChop) {
        case 1:
            b1 |= 0xA0;
            break;
        case 2:
            b1 |= 0x20;
            break;
        case 3:
            b1 |= 0x40;
            break;
        case 4:
            b1 |= 0xC0;
            break;
        default:
            break;
    }
    // Size bits are OR-ed onto the multiChop bits, not put in their place. Kind 4 at 2444 x 3104
    // with multiChop 0 gives 0x04 | 0xA0 = 0xA4.
    if ((w == 2444 && oneOf(h, {2504, 2804, 3104, 3404, 3704})) || (w == 2528 && h == 3616) ||
        (resetKind && w == 1832 && h == 2492)) {
        b1 |= 0xA0;
    }
    if (w == 2444 && h == 3764) b1 |= 0xC0;
    p[1] = b1;
    BYTE b2 = 0;
    // The meaning of mode 1 is reversed for kinds 6, 7, 10 and 11: there it leaves the bits clear,
    // while for other kinds it sets them.
    if (resetKind ? printMode != 1 : printMode == 1) b2 |= 0x0C;
    if (separationMode != 0) b2 |= 0x20;
    p[2] = b2;
    p[7] = BYTE(w >> 8);
    p[8] = BYTE(w);
    p[9] = BYTE(h >> 8);
    p[10] = BYTE(h);
    return p;
}

// Width and height are big-endian as in printParamE1, but start two bytes later, at index 9.
std::array<BYTE, 13> printParam15(int w, int h) {
    std::array<BYTE, 13> p{};
    p[4] = 0x67;
    p[9] = BYTE(w >> 8);
    p[10] = BYTE(w);
    p[11] = BYTE(h >> 8);
    p[12] = BYTE(h);
    return p;
}

// Reads 20 bytes: length at 3, key at 5 and value text at 10. The key needs room for six
// characters, including the terminator.
void mcItemFromRecord(const BYTE* r, MCdataItem& item) {
    std::memcpy(item.key, r + 5, 5);
    item.key[5] = 0;
    char text[11] = {};
    std::memcpy(text, r + 10, 10);
    item.value = std::atoi(text);
    char len[3] = {char(r[3]), char(r[4]), 0};
    int length = std::atoi(len);
    // atoi stops at a letter, so "0B" first reads as 0 and is then taken as 11.
    if (length == 0 && r[4] >= 'A' && r[4] <= 'F') length = 10 + (r[4] - 'A');
    item.length = length;
}

// Fills three ints: value, sign and digit count. "+0042" gives 42, 1, 4. A value of -2 with a
// count of 0 or above 7 means no usable number; other text after the digits gives -1.
void mcValueFromRecord(const BYTE* r, int* result) {
    int sign = 0;
    int pos = 10;
    if (r[10] == '+') {
        sign = 1;
        pos = 11;
    } else if (r[10] == '-') {
        sign = -1;
        pos = 11;
    }
    int digits = 0;
    long value = 0;
    while (pos + digits < kMcRecordSize && r[pos + digits] >= '0' && r[pos + digits] <= '9') {
        // Digits past the seventh are counted but not added, so the value cannot overflow before
        // the length is rejected.
        if (digits < 7) value = value * 10 + (r[pos + digits] - '0');
        ++digits;
    }
    bool junk = false;
    for (int i = pos + digits; i < kMcRecordSize && r[i] != 0; ++i) junk = true;
    result[1] = sign;
    result[2] = digits;
    if (digits == 0 || digits > 7) {
        result[0] = -2;
    } else if (junk) {
        result[0] = -1;
    } else {
        result[0] = sign < 0 ? -int(value) : int(value);
    }
}

// The length test stops a shorter code from matching a record that has a zero byte at the same
// place. Characters of the code after the fifth are ignored.
bool mcRecordMatches(const BYTE* r, const char* code) {
    return std::strncmp(reinterpret_cast<const char*>(r + 5), code, 5) == 0 &&
           std::strlen(code) >= 5;
}

std::string mcRecordText(const BYTE* r) {
    size_t n = 0;
    while (n < kMcRecordSize && r[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(r), n);
}

// A character's position is its code, so inserting or reordering entries would change decoded
// serials. The bound of 66 in serialChar must follow the length.
const char kSerialAlphabet[67] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_ ?";

char serialChar(int pair) {
    return (pair >= 0 && pair < 66) ? kSerialAlphabet[pair] : '?';
}

// Writes nine characters without a terminator; -1 marks an absent item. With both items of a pair
// present, their digits are interleaved: a = 1234 and b = 5678 give 15, 26, 37, 48, hence "fqBM".
void serialFromItems(int a, int b, int c, int d, char* out) {
    char buf[16];
    auto digit = [](int v, int place) { return (v / place) % 10; };
    if (a != -1 && b != -1) {
        const int places[4] = {1000, 100, 10, 1};
        for (int k = 0; k < 4; ++k) {
            out[k] = serialChar(10 * digit(a, places[k]) + digit(b, places[k]));
        }
    } else if (b != -1) {
        std::snprintf(buf, sizeof buf, "%04d", b);
        std::memcpy(out, buf, 4);
    } else {
        std::memcpy(out, "0000", 4);
    }
    if (c != -1 && d != -1) {
        const int places[5] = {10000, 1000, 100, 10, 1};
        for (int k = 0; k < 5; ++k) {
            out[4 + k] = serialChar(10 * digit(c, places[k]) + digit(d, places[k]));
        }
    } else if (c != -1) {
        std::memcpy(out + 4, "00000", 5);
    } else if (d != -1) {
        std::snprintf(buf, sizeof buf, "%05d", d);
        std::memcpy(out + 4, buf, 5);
    } else {
        // This writes from the start of out, so when c and d are both absent, the characters built
        // from a and b are replaced too.
        std::memcpy(out, "0000\0\0\0\0\0", 9);
    }
}

namespace {

struct ModelEntry {
    int index;
    const char* code;
};
// Codes are padded to nine characters, because modelIndexOf compares exactly nine and
// firmHistoryText appends the version directly.
constexpr ModelEntry kModels[] = {
    {0, "AvlaC1   "},  {1, "AvlaC2   "},  {2, "AvlaC3   "},  {3, "AvlaC4   "},  {4, "AvlaRP   "},
    {5, "AvlaAT41 "},  {6, "AvlaAT42 "},  {7, "AvlaRP41 "},  {8, "AvlaMC31 "},  {9, "AvlaMC32 "},
    {10, "AvlaSS41 "}, {20, "AvlaE1AG "}, {21, "BrioC2   "}, {22, "AvlaE    "}, {23, "BrioC4   "},
    {24, "BrioRP   "}, {25, "BrioAT41 "}, {26, "BrioAT42 "}, {27, "BrioRP41 "}, {28, "AvlaE1MC "},
    {29, "AvlaE2MC "}, {30, "BrioSS41 "}, {31, "AvlaE    "}, {32, "FjelC1   "}, {33, "FjelMC1  "},
    {40, "EbroAG1  "}, {41, "EbroC2   "}, {42, "EbroF1   "}, {43, "EbroC4   "}, {44, "EbroRP   "},
    {45, "EbroAT41 "}, {46, "EbroAT42 "}, {47, "EbroRP41 "}, {48, "EbroMC1  "}, {49, "EbroMC2  "},
    {50, "EbroSS41 "}, {51, "EbroC1S1 "}, {52, "EbroA4   "},
};

}  // namespace

const char* modelName(int index) {
    for (const ModelEntry& m : kModels) {
        if (m.index == index) return m.code;
    }
    return "KRV TEST ";
}

// The first match wins, so "AvlaE    " gives 22 and not 31. An unknown code gives 0, the same as
// the first entry.
int modelIndexOf(const char* code9) {
    for (const ModelEntry& m : kModels) {
        if (std::strncmp(m.code, code9, 9) == 0) return m.index;
    }
    return 0;
}

// The number is model index x 10000 plus version: 61234 becomes "AvlaAT42 1.234". Below 1000 the
// remainder is printed in hex as a test build, so 60031 ends in "Test1F".
std::string firmHistoryText(int v) {
    char buf[64];
    const int r = v % 10000;
    const char* name = modelName(v / 10000);
    if (r < 1000) {
        std::snprintf(buf, sizeof buf, "%sTest%02X", name, unsigned(r % 1000));
    } else {
        std::snprintf(buf, sizeof buf, "%s%1d.%03d", name, r / 1000, r % 1000);
    }
    return buf;
}

std::string firmHistoryDate(int v) {
    // The number reads as YYMMDD with the century changing at 81: 190305 is 2019/03/05, while
    // 810101 falls in 1981.
    const int yy = v / 10000;
    const int year = yy < 81 ? 2000 + yy : 1900 + yy;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", year, (v % 10000) / 100, v % 100);
    return buf;
}

uint32_t storedChecksum(const BYTE* image) {
    return be32(image + KRV_FIRMWARE_SIZE - 4);
}

uint32_t computedChecksum(const BYTE* image) {
    uint32_t sum = 0;
    // Leaves out the last four bytes, which hold the stored sum this result is compared with.
    for (uint32_t i = 0; i < KRV_FIRMWARE_SIZE - 4; ++i) sum += image[i];
    return sum;
}

uint16_t downloadChecksum(const BYTE* image) {
    // Unlike computedChecksum, this starts at 16, includes the stored sum's bytes and keeps only
    // the low 16 bits, so the two are not interchangeable.
    uint32_t sum = 16;
    for (uint32_t i = 0; i < KRV_FIRMWARE_SIZE; ++i) sum += image[i];
    return uint16_t(sum & 0xFFFF);
}

// Codes carry the same nine-character padding as kModels, though the ones for kinds 10 and 11 are
// not in that table. Kinds without a case return null, which callers must check before comparing.
const char* requiredModel(int kind) {
    switch (kind) {
        case 2:
            return "AvlaE    ";
        case 3:
            return "AvlaE1MC ";
        case 4:
            return "EbroF1   ";
        case 5:
            return "EbroMC1  ";
        case 6:
            return "FjelC1   ";
        case 8:
            return "EbroC1S1 ";
        case 10:
            return "GalaC1   ";
        case 11:
            return "DuneF1   ";
        default:
            return nullptr;
    }
}

}  // namespace qel::krv
