/*
 * Builds parameter folders, test profiles and fuzzer seeds in memory as lists of path and bytes,
 * and writes such a list to disk. Small helpers make single parameters, the profile builders
 * collect them and set device tags, and StoredForm or BlockBytes turns the result into file
 * contents. The station, Tagforge, Setupflow, test and seed lists are put together from those
 * builders, so one builder may feed several lists. WriteKit is the one function that writes to the
 * file system. Nothing is cached between calls, and a list is rebuilt each time it is asked for.
 */
#include "qorotools/qoro_datakit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>

#include "devicedb/qoro_input_conversion.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "setup_kit.h"

namespace qoro::datakit {

namespace fs = std::filesystem;

namespace {

using Param = std::unique_ptr<CQoroProfileParam>;

// The tag that holds the parameter list inside a stored profile. StoredFormVersion0 takes the list
// out under it and puts the shortened list back.
constexpr uint32_t kDataTag = QoroTagId("DATA");
// The NOP flag and the reserved bytes that version-1 records carry after InType and OutType.
constexpr uint32_t kVersion1HeaderExtra = 36;

// Calls curve once for each channel and input code. The input type alone sets the table length, so
// curve must return values that fit the output type, as nothing here clamps them.
Param Table1DParam(const char* name, QoroImageType in, QoroImageType out,
                   const std::function<uint16_t(int channel, uint32_t code)>& curve) {
    const uint32_t entries = ProfTypeEntries(in);
    std::vector<uint16_t> channels[3];
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < entries; ++i) channels[c].push_back(curve(c, i));
    // The table only points into the three local vectors, which end with this function, so the
    // created parameter must not depend on these pointers afterwards.
    const Table1D table{channels[0].data(), channels[1].data(), channels[2].data()};
    return Param(CreateTable1DParam(name, in, out, &table));
}

// Fills a record with a repeatable byte sequence: seed 1 gives 1, 14, 27 and so on, modulo 256. As
// 13 is odd, 256 bytes pass before the sequence repeats, so a shifted or swapped field shows.
// Record must be a plain data type, since its bytes are overwritten directly.
template <class Record>
void Pattern(Record& record, uint8_t seed) {
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) bytes[i] = uint8_t(seed + i * 13);
}

// A lookup table of n points an axis over 8-bit codes (the last at 256) whose grid colour is a
// mild, channel-mixing change of the grid point's own colour.
Param Lut(const char* name, int n) {
    std::vector<uint16_t> axis;
    // n must be at least 2, because the step divides by n - 1. Five points give 0, 64, 128, 192
    // and 256; seventeen points give steps of 16.
    for (int i = 0; i < n; ++i) axis.push_back(uint16_t(256 * i / (n - 1)));
    std::vector<uint16_t> values;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            for (int c = 0; c < n; ++c) {
                const int r = axis[size_t(a)], g = axis[size_t(b)], bl = axis[size_t(c)];
                // Each set of weights sums to 8, so a grey point keeps its level, apart from the
                // last one at 256, which is cut to 255. The point (64, 0, 0) becomes (56, 0, 8).
                values.push_back(uint16_t(std::min(255, (r * 7 + g) / 8)));
                values.push_back(uint16_t(std::min(255, (g * 6 + bl * 2) / 8)));
                values.push_back(uint16_t(std::min(255, (bl * 7 + r) / 8)));
            }
    // The same axis serves all three dimensions. The values lie with c running fastest, so point
    // (a, b, c) starts at 3 * ((a * n + b) * n + c).
    const Table3D table{n, axis.data(), n, axis.data(), n, axis.data(), values.data()};
    return Param(CreateTable3DParam(name, 0x120, 0x120, &table));
}

Param Matrix(const char* name) {
    ColorMatrix matrix{};
    // The first three terms of the rows sum to 1, 1 and 0.95, and the fourth terms differ in size
    // and sign, so exchanged rows or columns change the result.
    const double rows[3][4] = {{0.8, 0.15, 0.05, 2}, {0.1, 0.85, 0.05, -3}, {0.05, 0.1, 0.8, 5}};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k) matrix.term[c][k] = rows[c][k];
    return Param(CreateMatrixParam(name, 0x120, 0x120, &matrix));
}

// Makes a parameter whose whole content is one fixed-size record. Callers pass different seeds, so
// two kinds that share a record type, such as LUMIVEX and LUMIVEX_LIGHT, still hold different
// bytes.
template <class Imp, class Record>
Param Flat(const char* name, uint8_t seed) {
    auto record = std::make_unique<Record>();
    Pattern(*record, seed);
    return std::make_unique<CQoroProfileParam>(new Imp(name, 0x124, 0x124, *record));
}

}  // namespace

// GetDataSize gives the room to reserve and the export reports what it used, so the result is
// trimmed to the reported length. written starts at 0, so an export that reports nothing yields an
// empty result.
Bytes StoredForm(CQoroProfile& profile) {
    Bytes bytes(profile.GetDataSize());
    uint32_t written = 0;
    profile.ExportData(bytes.data(), uint32_t(bytes.size()), &written);
    bytes.resize(written);
    return bytes;
}

// Derives the older form from the newer one: it exports the profile, opens the bytes as a tag
// container, rewrites the parameter list and exports the container again. The other tags pass
// through untouched.
Bytes StoredFormVersion0(CQoroProfile& profile) {
    const Bytes version1 = StoredForm(profile);
    CQoroProfTag tags;
    tags.Import(version1.data(), uint32_t(version1.size()));
    uint32_t size = 0;
    const auto* list = static_cast<const uint8_t*>(tags.GetTag(kDataTag, &size));
    // The list's counts are copied as they are; each record, whose length its parameter gives,
    // loses the 36 bytes after its types.
    Bytes out;
    size_t at = 0;
    // Appends the next four bytes of the list to the output, steps past them and returns them as a
    // number in the machine's byte order. It serves the counts only; records are copied below.
    auto copyWord = [&] {
        out.insert(out.end(), list + at, list + at + 4);
        uint32_t word;
        std::memcpy(&word, list + at, 4);
        at += 4;
        return word;
    };
    // Runs on across the units and is not reset for each one, because GetAt counts the parameters
    // of the whole profile. It must stay in step with the records in the list.
    int32_t index = 0;
    // The list is a unit count, then for each unit a parameter count followed by that many records
    // laid end to end.
    const uint32_t units = copyWord();
    for (uint32_t u = 0; u < units; ++u) {
        const uint32_t count = copyWord();
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t length = profile.GetAt(index++)->GetSize();
            uint32_t idLength;
            std::memcpy(&idLength, list + at + 4, 4);
            // A record starts with two words, the second being the id length, then come the id and
            // the two type words. An id length of 8 puts the cut at 24, so bytes 24 to 59 are left
            // out.
            const size_t cut = 8 + idLength + 8;
            out.insert(out.end(), list + at, list + at + cut);
            out.insert(out.end(), list + at + cut + kVersion1HeaderExtra, list + at + length);
            // Moves by the full version-1 length, not the shortened one, since the list being read
            // still has the 36 bytes in every record.
            at += length;
        }
    }
    // The new list is complete before it replaces the tag, because list was handed out for this
    // same tag and is not read again after this call.
    tags.SetTag(kDataTag, out.data(), uint32_t(out.size()));
    Bytes bytes(tags.GetSize());
    uint32_t written = 0;
    tags.Export(bytes.data(), uint32_t(bytes.size()), &written);
    // Patched last, in the exported bytes, so that the export cannot write the old version over
    // it. One byte is enough for a low-byte-first word holding 1.
    bytes[4] = 0;  // the version word
    return bytes;
}

std::unique_ptr<CQoroProfile> Identity8Profile() {
    auto profile = std::make_unique<CQoroProfile>();
    profile->Add(Table1DParam("IDENTITY_8BIT", 0x120, 0x120,
                              [](int, uint32_t code) { return uint16_t(code); }));
    return profile;
}

namespace {

// The device tags of the neutral output profile: the film structure builder finds the output
// device's sharpness table under them (or under the printer class "Prtr" with the same tags).
constexpr std::pair<const char*, const char*> kOutputDeviceTags[] = {
    {"DEVC", "Printer"}, {"MAKE", "None"}, {"MODL", "None"}, {"MATR", "None"},
    {"DDEP", "10"},      {"HUBC", "None"}, {"HDEP", "8"}};

// Stores each text with its terminating zero, so "8" takes two bytes. Each id must have at least
// four characters, which are copied to a terminated buffer for QoroTagId.
void SetDeviceTags(CQoroProfile& profile,
                   std::span<const std::pair<const char*, const char*>> tags) {
    for (const auto& [id, text] : tags) {
        const char name[5] = {id[0], id[1], id[2], id[3], '\0'};
        profile.SetTag(QoroTagId(name), text, uint32_t(std::strlen(text) + 1));
    }
}

}  // namespace

std::unique_ptr<CQoroProfile> Neutral10To8Profile() {
    auto profile = std::make_unique<CQoroProfile>();
    // Scales the full range 0 to 1023 onto 0 to 255 and rounds to nearest. Code 511 gives 127.4
    // and becomes 127, while 512 gives 127.6 and becomes 128.
    profile->Add(Table1DParam("NEUTRAL_10TO8", 0x122, 0x120, [](int, uint32_t code) {
        return uint16_t(std::lround(double(code) * 255.0 / 1023.0));
    }));
    SetDeviceTags(*profile, kOutputDeviceTags);
    return profile;
}

namespace {

// A device profile of the sharpness folder: the tags and one table the film builder reads.
std::unique_ptr<CQoroProfile> SharpnessDeviceProfile(
    std::span<const std::pair<const char*, const char*>> tags, const char* name,
    const std::string& table) {
    auto profile = std::make_unique<CQoroProfile>();
    // The table goes in as raw bytes with its exact length and no added terminator, unlike the
    // device tags, so zero bytes within it are kept.
    profile->Add(std::make_unique<CQoroProfileParam>(new CQoroOpaqueParamImp(
        0x10000005, name, 0x120, 0x120, table.data(), uint32_t(table.size()))));
    SetDeviceTags(*profile, tags);
    return profile;
}

// The film scanner's and the printer's sharpness tables: the neutral user tables of the kit.
std::unique_ptr<CQoroProfile> FilmScannerSharpnessProfile() {
    constexpr std::pair<const char*, const char*> tags[] = {
        {"DEVC", "Scnrrv"}, {"MAKE", "None"},    {"MODL", "None"}, {"MATR", "None"},
        {"DDEP", "12"},     {"HUBC", "StatusM"}, {"HDEP", "12"}};
    return SharpnessDeviceProfile(tags, "USEREX_YMIX_ACUTRIX_INPUT", NeutralFilmSharpInputTable());
}

std::unique_ptr<CQoroProfile> PrinterSharpnessProfile() {
    // A changeable copy of the output device tags, so that both profiles keep the same values for
    // everything but the class.
    std::pair<const char*, const char*> tags[std::size(kOutputDeviceTags)];
    std::copy(std::begin(kOutputDeviceTags), std::end(kOutputDeviceTags), tags);
    // Relies on DEVC being the first entry of kOutputDeviceTags; reordering that array would put
    // the class name into another tag.
    tags[0].second = "Prtr";
    return SharpnessDeviceProfile(tags, "USEREX_ACUTRIX_OUTPUT", NeutralFilmSharpOutputTable());
}

}  // namespace

// An identity table from 0x124 to 0x124, so applying the profile leaves the codes as they are. Its
// use lies in being found through its tags.
std::unique_ptr<CQoroProfile> DscClassWideModelProfile() {
    auto profile = std::make_unique<CQoroProfile>();
    profile->Add(Table1DParam("MODEL_DEPEND", 0x124, 0x124,
                              [](int, uint32_t code) { return uint16_t(code); }));
    // The device tags the device index keys the profile by: class "Dsc", every camera.
    const std::pair<const char*, const char*> tags[] = {
        {"DEVC", "Dsc"}, {"MAKE", "None"},     {"MODL", "None"}, {"MATR", "None"},
        {"DDEP", "12"},  {"HUBC", "ExBT709D"}, {"HDEP", "12"}};
    for (const auto& [id, text] : tags) {
        const char name[5] = {id[0], id[1], id[2], id[3], '\0'};
        profile->SetTag(QoroTagId(name), text, uint32_t(std::strlen(text) + 1));
    }
    return profile;
}

namespace {

// Rounds halves upwards and then limits the result to 12 bits: 2.5 becomes 3, and 33149 becomes
// 4095. Clamping comes before the cast, as converting an out-of-range double to uint16_t is
// undefined.
uint16_t Code12(double value) {
    return uint16_t(std::clamp(std::floor(value + 0.5), 0.0, 4095.0));
}

// Grid points hold their own axis positions.
void IdentityGrid(ColorGridBlock& grid) {
    for (ColorGridAxis& axis : grid.axis) {
        axis.count = kGridPoints;
        // With 32 points the positions run 0, 32 and so on to 960, and then 1023. The last one is
        // set apart so that the axis reaches the top 10-bit code, which makes the last step 63
        // wide.
        for (int n = 0; n < kGridPoints; ++n)
            axis.position[n] = uint16_t(n == kGridPoints - 1 ? 1023 : 32 * n);
    }
    // The axes must be filled first, since the points copy their positions. Point [31][2][1]
    // therefore holds 1023, 64 and 32.
    for (int i = 0; i < kGridPoints; ++i)
        for (int j = 0; j < kGridPoints; ++j)
            for (int k = 0; k < kGridPoints; ++k) {
                uint16_t* point = grid.point[i][j][k];
                point[0] = grid.axis[0].position[i];
                point[1] = grid.axis[1].position[j];
                point[2] = grid.axis[2].position[k];
            }
}

// The points here are evenly spaced at 64 with no special last value, so index 16 holds 1024,
// where IdentityGrid would stop at 1023.
void IdentityBlend(ColorBlendTable& table) {
    for (ColorBlendAxis& axis : table.axis)
        for (int n = 0; n < kBlendPoints; ++n) axis.position[n] = uint16_t(64 * n);
    for (int i = 0; i < kBlendPoints; ++i)
        for (int j = 0; j < kBlendPoints; ++j)
            for (int k = 0; k < kBlendPoints; ++k) {
                uint16_t* point = table.point[i][j][k];
                point[0] = uint16_t(64 * i);
                point[1] = uint16_t(64 * j);
                point[2] = uint16_t(64 * k);
            }
}

// N is taken from the array type, so one function serves curves of different lengths. Entries are
// 16 bits wide, so N must not exceed 65,536 or the values would wrap.
template <int N>
void IdentityCurves(uint16_t (&curves)[3][N]) {
    for (auto& channel : curves)
        for (int n = 0; n < N; ++n) channel[n] = uint16_t(n);
}

const HubFactors kNeutralFactors{0.01, 0.01, 0.01, 0.01};

// The encoded value of a linear light level: the inverse of the decode curve
// L = ((v + 0.099) / 1.099)^2.2 above v = 0.081 and L = v / 4.5 below it.
double EncodeLinear(double light) {
    // Light 1 encodes to exactly 1, and light 0.01 takes the straight part and gives 0.045. Light
    // above 1 gives more than 1, so callers clamp the result.
    if (light > 0.081 / 4.5) return 1.099 * std::pow(light, 1.0 / 2.2) - 0.099;
    return 4.5 * light;
}

}  // namespace

std::unique_ptr<ScnrrefColorData> NeutralScnrrefColorData() {
    auto data = std::make_unique<ScnrrefColorData>();
    // Fields not set below stay zero, and the padding bytes are zeroed too, which keeps the
    // block's memory the same from run to run.
    std::memset(data.get(), 0, sizeof *data);
    for (int c = 0; c < 4096; ++c) {
        // Code 768 is density 0 and 512 codes make one density unit. Code 1792 is thus density 2,
        // or light 0.01, which encodes to 46 of 1023. Codes below 768 mean light above 1 and clamp
        // to 1023.
        const double density = (c - 768) / 512.0;
        const double light = std::pow(10.0, -density);
        const double encoded = std::clamp(std::round(1023.0 * EncodeLinear(light)), 0.0, 1023.0);
        // Linear light is held as 768 + 1024 * light: code 768 gives 1792 and code 1792 gives 778.
        // Bright codes pass the 12-bit limit, so code 0 is held at 4095.
        uint16_t den2srgb = Code12(1024.0 * light + 768.0);
        // The default for codes up to 768, which stand for zero or negative light and have no
        // finite logarithm.
        uint16_t srgb2den = 2560;
        // A fixed entry: the formula below would give 2309 here. From 770 on the formula applies,
        // for example 768 at code 1792 and 506 at code 4095.
        if (c == 769) srgb2den = 2310;
        if (c >= 770) srgb2den = Code12(768.0 + 512.0 * -std::log10((c - 768) / 1024.0));
        for (int channel = 0; channel < 3; ++channel) {
            // All sets and channels get the same values, so a grey input stays grey whichever set
            // is picked.
            for (auto& set : data->curves) set[channel][c] = uint16_t(encoded);
            data->den2srgb[channel][c] = den2srgb;
            data->srgb2den[channel][c] = srgb2den;
        }
    }
    for (auto& table : data->toning) IdentityCurves(table);
    for (auto& grid : data->grid) IdentityGrid(grid);
    IdentityBlend(data->blend);
    for (auto& set : data->thresholds) {
        set[0] = 726;
        set[1] = 592;
        set[2] = 459;
    }
    data->factors = kNeutralFactors;
    return data;
}

// The curves are plain identities here, whereas those of NeutralScnrrefColorData turn densities
// into encoded levels. The two block types are not interchangeable, although both are written as
// colour data of the same kind.
std::unique_ptr<TagforgeScnrrefColorData> NeutralTagforgeScnrrefColorData() {
    auto data = std::make_unique<TagforgeScnrrefColorData>();
    std::memset(data.get(), 0, sizeof *data);
    for (auto& set : data->curves) IdentityCurves(set);
    for (auto& table : data->toning) IdentityCurves(table);
    for (auto& grid : data->grid) IdentityGrid(grid);
    IdentityBlend(data->blend);
    return data;
}

std::unique_ptr<FilmColorData> NeutralFilmColorData() {
    auto data = std::make_unique<FilmColorData>();
    std::memset(data.get(), 0, sizeof *data);
    for (auto& set : data->negativeCurves) IdentityCurves(set);
    for (auto& set : data->reversalCurves) IdentityCurves(set);
    for (auto& table : data->toning) IdentityCurves(table);
    for (auto& grid : data->negativeGrid) IdentityGrid(grid);
    for (auto& grid : data->reversalGrid) IdentityGrid(grid);
    IdentityGrid(data->monotoneGrid);
    IdentityBlend(data->blend);
    for (int set = 0; set < 2; ++set)
        for (int n = 0; n < 3; ++n) {
            // The negative anchors fall, 768, 512, 256, and the reversal anchors rise, 256, 512,
            // 768; both sets of each get the same three values.
            data->negativeAnchors[set][n] = 768 - 256 * n;
            data->reversalAnchors[set][n] = 256 + 256 * n;
        }
    data->negativeFactors = kNeutralFactors;
    data->reversalFactors = kNeutralFactors;
    return data;
}

namespace {

// An image that describes BT.709 primaries, D65 white and gamma 2.2 (the sRGB-like image).
std::unique_ptr<CQoroExifTag> Bt709Description() {
    auto exif = std::make_unique<CQoroExifTag>();
    // Type 5 is the TIFF rational, a numerator and a denominator of 32 bits each, so the count is
    // half the number of values and pairs must have an even length.
    auto put = [&](QoroExifIfd ifd, uint16_t tag, std::vector<uint32_t> pairs) {
        exif->Data().SetTag(ifd, tag, 5, uint32_t(pairs.size() / 2), pairs.data());
    };
    const uint16_t uncalibrated = 0xFFFF;
    // Type 2 is text, and its count of 4 includes the terminating zero.
    exif->Data().SetTag(QoroExifIfd::kInterop, 1, 2, 4, "R03");
    // Colour space 0xFFFF means uncalibrated in Exif, so no standard space is named and the white
    // point, primaries and gamma tags below have to describe the colour.
    exif->SetExifTag(40961, 3, 1, &uncalibrated);
    put(QoroExifIfd::kMain, 318, {3127, 10000, 3290, 10000});
    put(QoroExifIfd::kMain, 319, {64, 100, 33, 100, 30, 100, 60, 100, 15, 100, 6, 100});
    put(QoroExifIfd::kMain, 529, {2126, 10000, 7152, 10000, 722, 10000});
    put(QoroExifIfd::kExif, 42240, {22, 10});
    return exif;
}

// The array reference accepts only literals of four characters plus the terminator, so a tag name
// of the wrong length does not compile. The text is stored with its terminating zero.
void SetText(CQoroProfile& profile, const char (&tag)[5], const std::string& text) {
    profile.SetTag(QoroTagId(tag), text.c_str(), uint32_t(text.size() + 1));
}

}  // namespace

// The conversion depends on the hub alone; deviceClass goes only into the DEVC tag. Profiles of
// two classes at one hub therefore hold the same tables.
std::unique_ptr<CQoroProfile> DefaultInputProfile(const std::string& deviceClass,
                                                  const std::string& hub) {
    auto profile = std::make_unique<CQoroProfile>();
    // The descriptor is a run of key, value length and value. For the hub ExSrgbD it reads
    // "HubClass,7,ExSrgbD,HubImageDepth,2,12", where 2 is the length of "12".
    const std::string hubClass =
        "HubClass," + std::to_string(hub.size()) + "," + hub + ",HubImageDepth,2,12";
    // Any non-zero result stops the build of the kit, so no file is made from a partly filled
    // profile. The temporary description lives until the call returns.
    if (int rc = BuildOwnColorConversion(Bt709Description().get(), 0x100, hubClass.c_str(),
                                         profile.get()))
        throw std::runtime_error("the default input conversion failed with " + std::to_string(rc));
    SetText(*profile, "DEVC", deviceClass);
    SetText(*profile, "MAKE", "None");
    SetText(*profile, "MODL", "None");
    SetText(*profile, "MATR", "None");
    SetText(*profile, "DDEP", "8");
    SetText(*profile, "HUBC", hub);
    SetText(*profile, "HDEP", "12");
    return profile;
}

std::vector<KitFile> StationFiles() {
    // The tests read these first five entries by index, so new files belong further down the list.
    std::vector<KitFile> files = {
        {"Output/Identity8.prf", StoredForm(*Identity8Profile())},
        {"Output/Neutral10To8.prf", StoredForm(*Neutral10To8Profile())},
        {std::string("Preference/Common/") + ScnrrefColorData::kFileName,
         BlockBytes(*NeutralScnrrefColorData())},
        {std::string("Preference/Common/") + FilmColorData::kFileName,
         BlockBytes(*NeutralFilmColorData())},
        {"Setup/Dsc/DscNoneNone.prf", StoredForm(*DscClassWideModelProfile())}};
    // One file for each pair of class and hub, named like Profiles/Dsc_ExBT709D.prf. A new class
    // or hub lengthens the kit, and the file count in the tests must follow.
    for (const char* deviceClass : kDefaultProfileClasses)
        for (const char* hub : kDefaultProfileHubs)
            files.push_back({std::string("Profiles/") + deviceClass + "_" + hub + ".prf",
                             StoredForm(*DefaultInputProfile(deviceClass, hub))});
    files.push_back(
        {"Sharpness/Profiles/ScnrrvSharpness.prf", StoredForm(*FilmScannerSharpnessProfile())});
    files.push_back(
        {"Sharpness/Profiles/PrtrSharpness.prf", StoredForm(*PrinterSharpnessProfile())});
    return files;
}

std::unique_ptr<CQoroProfile> TagforgeOutputProfile() {
    auto profile = std::make_unique<CQoroProfile>();
    profile->Add(Table1DParam("OUTPUT_10TO8", 0x122, 0x120, [](int, uint32_t code) {
        // A code stands for the four 12-bit codes that the depth cut rounds to it (4 code - 2
        // to 4 code + 1): converting their middle leaves the levels unbiased.
        const double density = (4.0 * code - 0.5 - 768.0) / 512.0;
        const double encoded = EncodeLinear(std::pow(10.0, -density));
        return uint16_t(std::clamp(std::round(255.0 * encoded), 0.0, 255.0));
    }));
    return profile;
}

namespace {

Bytes Zeros(size_t size) {
    return Bytes(size, 0);
}

// Three little-endian int16 tables of 4,096 entries, entry i = (i + 2) / 4 up to 1,023: the
// nearest 10-bit code. Dropping the two low bits instead would lighten every level by half a
// 10-bit step on average, a whole 8-bit level on four of ten levels after the output conversion.
Bytes DepthCut12To10() {
    Bytes bytes;
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 4096; ++i) {
            // The limit matters for the last two entries: 4094 + 2 divided by 4 is 1024, which
            // would not fit 10 bits.
            const int value = std::min((i + 2) / 4, 1023);
            // The low byte is written first by hand, so the file does not depend on the machine's
            // byte order.
            bytes.push_back(uint8_t(value & 0xFF));
            bytes.push_back(uint8_t(value >> 8));
        }
    return bytes;
}

// Looks for an exact, case-sensitive name and throws when there is none, so a renamed set-up file
// stops the build instead of yielding an empty one.
Bytes SetupKitBytes(const char* name) {
    for (const SetupKitFile& file : SetupKitFiles())
        if (std::strcmp(file.name, name) == 0) {
            const std::string contents = file.contents();
            return Bytes(contents.begin(), contents.end());
        }
    throw std::runtime_error(std::string("the set-up kit has no ") + name);
}

}  // namespace

// Several paths also occur in StationFiles, and ColorDataExSrgbD.dat holds a different block with
// a different size there. The two kits therefore need separate folders.
std::vector<KitFile> TagforgeParamFiles() {
    std::vector<KitFile> files = {
        {"Setup/Dsc/Awb.dat", Zeros(53048)},
        {"Setup/Dsc/Ae.dat", Zeros(800)},
        {"Setup/Dsc/Dkeyshift.dat", SetupKitBytes("Dkeyshift.dat")},
        {"Setup/Dsc/Face_tmplate.dat", Zeros(4000)},
        {"Setup/Dsc/Face_carea.dat", Zeros(8192)},
        {"Setup/Dsc/Setup12_10.dat", DepthCut12To10()},
        {"Setup/Dsc/FilterPrm.dat", SetupKitBytes("FilterPrm.dat")},
        {"Setup/Dsc/lutw.dat", Zeros(2048)},
        {"Setup/Dsc/DscNoneNone.prf", StoredForm(*DscClassWideModelProfile())},
        {"Setup/General/Setup12_10.dat", DepthCut12To10()},
        {std::string("Preference/Common/") + TagforgeScnrrefColorData::kFileName,
         BlockBytes(*NeutralTagforgeScnrrefColorData())},
        {"Profiles/Output/sRGB10_8.prf", StoredForm(*TagforgeOutputProfile())}};
    for (const char* deviceClass : kDefaultProfileClasses)
        for (const char* hub : kDefaultProfileHubs)
            files.push_back({std::string("Profiles/") + deviceClass + "_" + hub + ".prf",
                             StoredForm(*DefaultInputProfile(deviceClass, hub))});
    return files;
}

std::vector<KitFile> SetupflowParamFiles() {
    std::vector<KitFile> files = StationFiles();
    for (const SetupKitFile& file : SetupKitFiles()) {
        // Set-up files without a station class have no folder here and are left out.
        if (!file.stationClass) continue;
        const std::string contents = file.contents();
        files.push_back({std::string("Setup/") + file.stationClass + "/" + file.name,
                         Bytes(contents.begin(), contents.end())});
    }
    // The TagforgeParamFiles kit uses the same path for TagforgeOutputProfile; here it is the
    // plain 10-to-8-bit scaling, byte for byte the same as Output/Neutral10To8.prf.
    files.push_back({"Profiles/Output/sRGB10_8.prf", StoredForm(*Neutral10To8Profile())});
    return files;
}

std::unique_ptr<CQoroProfile> EveryKindProfile() {
    auto profile = std::make_unique<CQoroProfile>();
    profile->Add(Table1DParam("CURVE_1D", 0x120, 0x122, [](int c, uint32_t code) {
        // The channel number is added so that the three curves differ. The highest value, 255 * 4
        // + 2 = 1022, still fits 10 bits.
        return uint16_t(code * 4 + uint32_t(c));
    }));
    ColorCoef coef{};
    coef.coef[0][0] = 0.5;
    coef.coef[0][1] = 1.25;
    coef.coef[1][1] = 1.0;
    coef.coef[2][1] = 0.75;
    coef.coef[2][2] = 0.001;
    profile->Add(Param(CreateCoefParam("COEF", 0x122, 0x122, &coef)));
    profile->Add(Lut("LUT_3D", 5));
    profile->Add(Matrix("MATRIX"));
    profile->Add(Flat<CQoroLumivexParamImp, LumivexData>("LUMIVEX", 1));
    profile->Add(Flat<CQoroHybridLumivexParamImp, HybridLumivexData>("HYBRID_LUMIVEX", 2));
    // Six mask values for the 3 by 2 size given below; the mask length must match the product of
    // the two.
    std::vector<uint16_t> lensMask = {1, 2, 3, 4, 5, 6};
    const LensData lens{0.75, 3, 2, lensMask.data(), 2835};
    profile->Add(Param(CreateLensParam("LENS", 0, 0, &lens)));
    // Closes the first unit after seven parameters; the ten that follow go to a second one, so the
    // stored list has more than one unit to walk.
    profile->NextUnit();
    std::vector<uint8_t> faceMask = {9, 8, 7, 6};
    FaceData face{};
    face.yWeight[0] = 0.3;
    face.yWeight[1] = 0.59;
    face.yWeight[2] = 0.11;
    // Runs from -512 to 511, so that negative entries are stored and read back too.
    for (int i = 0; i < 1024; ++i) face.TBL[i] = int16_t(i - 512);
    face.w = 2;
    face.h = 2;
    face.mask = faceMask.data();
    face.DPM = 11811;
    profile->Add(Param(CreateFaceParam("FACE", 0, 0, &face)));
    profile->Add(Flat<CQoroFilmAcutrixParamImp, FilmAcutrixData>("ACUTRIX", 3));
    profile->Add(Flat<CQoroFilmYMixAcutrixParamImp, FilmYMixAcutrixData>("YMIX_ACUTRIX", 4));
    profile->Add(Flat<CQoroYUsmDoubleParamImp, YUsmDoubleData>("YUSM_DOUBLE", 5));
    profile->Add(Flat<CQoroYUsmParamImp, YUsmData>("YUSM", 6));
    profile->Add(Flat<CQoroLumivexLightParamImp, LumivexData>("LUMIVEX_LIGHT", 7));
    profile->Add(Flat<CQoroNoiseReductionParamImp, NoiseReductionData>("NOISE_REDUCTION", 8));
    profile->Add(Flat<CQoroDermalisParamImp, DermalisData>("DERMALIS", 9));
    profile->Add(Param(CreateNopParam("NOP")));
    const uint8_t opaque[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    profile->Add(std::make_unique<CQoroProfileParam>(
        new CQoroOpaqueParamImp(0x10000005, "OPAQUE", 0x120, 0x120, opaque, sizeof opaque)));
    // sizeof counts the terminating zero, so this tag is 16 bytes long.
    const char sharp[] = "sharpness table";
    profile->SetTag(QoroTagId("SHRP"), sharp, sizeof sharp);
    // Starts with a zero byte, so only the stored size, and not a search for a terminator, gives
    // the tag's length.
    const uint8_t v2bp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    profile->SetTag(QoroTagId("V2bP"), v2bp, sizeof v2bp);
    return profile;
}

std::unique_ptr<CQoroProfile> Curve8Profile() {
    auto profile = std::make_unique<CQoroProfile>();
    profile->Add(Table1DParam("CURVE_8BIT", 0x120, 0x120, [](int c, uint32_t code) {
        const double x = double(code) / 255.0;
        // The exponents are 0.8, 0.9 and 1.0, so the channels differ and the last is an identity.
        // Code 128 becomes 147, 137 and 128, while 0 and 255 stay put in each channel.
        return uint16_t(std::lround(255.0 * std::pow(x, 0.8 + 0.1 * c)));
    }));
    return profile;
}

std::unique_ptr<CQoroProfile> Lut17Profile() {
    auto profile = std::make_unique<CQoroProfile>();
    profile->Add(Lut("LUT_17", 17));
    return profile;
}

std::unique_ptr<CQoroProfile> Matrix8Profile() {
    auto profile = std::make_unique<CQoroProfile>();
    profile->Add(Matrix("MATRIX_8BIT"));
    return profile;
}

std::vector<KitFile> TestFiles() {
    // Both stored versions come from this one object, so they differ in format and not in content.
    auto every = EveryKindProfile();
    return {{"Test/EveryKind.prf", StoredForm(*every)},
            {"Test/EveryKindV0.prf", StoredFormVersion0(*every)},
            {"Test/Curve8.prf", StoredForm(*Curve8Profile())},
            {"Test/Lut17.prf", StoredForm(*Lut17Profile())},
            {"Test/Matrix8.prf", StoredForm(*Matrix8Profile())}};
}

namespace {

Bytes RecordOf(const CQoroProfileParam& param) {
    Bytes record(param.GetSize());
    uint32_t written = 0;
    param.Export(record.data(), uint32_t(record.size()), &written);
    return record;
}

// A version-1 record without its NOP flag and reserved bytes.
Bytes Version0Record(const Bytes& record) {
    uint32_t idLength;
    std::memcpy(&idLength, record.data() + 4, 4);
    const size_t cut = 8 + idLength + 8;
    Bytes out(record.begin(), record.begin() + long(cut));
    out.insert(out.end(), record.begin() + long(cut + kVersion1HeaderExtra), record.end());
    return out;
}

std::string FileName(const char* name) {
    std::string file = name;
    // The cast is needed because tolower is undefined for negative char values other than EOF.
    for (char& c : file) c = char(std::tolower(static_cast<unsigned char>(c)));
    return file;
}

}  // namespace

std::vector<KitFile> FuzzSeeds() {
    std::vector<KitFile> seeds;
    // files is a copy of the list element, whose elements are const, so the bytes can be moved out
    // below.
    for (auto files : {StationFiles(), TestFiles()})
        for (KitFile& file : files) {
            // Only profiles seed the profile import; the hubs' colour data is no profile, and the
            // device database's defaults hold only kinds the other seeds have.
            if (file.path.size() < 4 || file.path.compare(file.path.size() - 4, 4, ".prf") != 0 ||
                file.path.rfind("Profiles/", 0) == 0 || file.path.rfind("Sharpness/", 0) == 0)
                continue;
            // Folders are dropped, so file names must differ across both lists or two seeds would
            // share a path.
            const std::string name = file.path.substr(file.path.rfind('/') + 1);
            seeds.push_back({"profile_import_fuzzer_corpus/" + name, std::move(file.bytes)});
        }
    auto every = EveryKindProfile();
    for (int32_t i = 0; i < every->GetCount(); ++i) {
        const CQoroProfileParam& param = *every->GetAt(i);
        const Bytes record = RecordOf(param);
        for (uint8_t version : {0, 1}) {
            // The braces make a single byte holding the version; parentheses would make that many
            // zero bytes. The record in the matching layout follows that byte.
            Bytes seed{version};
            const Bytes body = version ? record : Version0Record(record);
            seed.insert(seed.end(), body.begin(), body.end());
            seeds.push_back({"param_import_fuzzer_corpus/" + FileName(param.GetName()) + "_v" +
                                 std::to_string(version),
                             seed});
        }
    }
    // Pairs the cascade folds, all 8-bit RGB in and out.
    const double rows[3][4] = {{3, 0.9}, {-2, 1.1}, {0, 1}};
    ColorCoef coef{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k) coef.coef[c][k] = rows[c][k];
    const Param coefParam(CreateCoefParam("COEF_8BIT", 0x120, 0x120, &coef));
    const auto curve = Curve8Profile();
    const auto lut = Lut17Profile();
    const auto matrix = Matrix8Profile();
    // These are borrowed pointers, so the profiles and coefParam above must outlive the loop over
    // the pairs.
    const std::pair<const char*, const CQoroProfileParam*> parts[] = {{"curve", curve->GetAt(0)},
                                                                      {"coef", coefParam.get()},
                                                                      {"lut", lut->GetAt(0)},
                                                                      {"matrix", matrix->GetAt(0)}};
    // Each entry holds two indices into parts, first and then second: {1, 3} is coef followed by
    // matrix and is saved as coef_matrix.
    const int pairs[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 3}, {2, 0},
                            {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 3}};
    for (const auto& pair : pairs) {
        const Bytes first = RecordOf(*parts[pair[0]].second);
        const Bytes second = RecordOf(*parts[pair[1]].second);
        // A seed is the first record's length in four bytes, then both records. The second needs
        // no length, as it takes up the rest.
        Bytes seed(4);
        const uint32_t length = uint32_t(first.size());
        std::memcpy(seed.data(), &length, 4);
        seed.insert(seed.end(), first.begin(), first.end());
        seed.insert(seed.end(), second.begin(), second.end());
        seeds.push_back({std::string("param_cascade_fuzzer_corpus/") + parts[pair[0]].first + "_" +
                             parts[pair[1]].first,
                         seed});
    }
    return seeds;
}

// Returns the number of files written, not counting those skipped because they exist. A failure
// throws and leaves the files already written in place. An empty progress function is allowed.
int WriteKit(const std::string& folder, const std::vector<KitFile>& files, bool overwrite,
             const std::function<void(const std::string&)>& progress) {
    int written = 0;
    for (const KitFile& file : files) {
        const fs::path path = fs::path(folder) / file.path;
        if (!overwrite && fs::exists(path)) continue;
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) throw std::runtime_error("cannot create " + path.parent_path().string());
        // Written beside the file and renamed over it, so that a reader never sees half a file.
        const fs::path temporary = path.string() + ".new";
        {
            // The inner block closes the stream before the rename. The check after flush also
            // catches a failed open, since a stream that did not open stays in its failed state.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.bytes.data()),
                      std::streamsize(file.bytes.size()));
            if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
        }
        // The temporary file lies in the target's own folder, so the rename stays within one
        // directory and replaces an existing file.
        fs::rename(temporary, path, error);
        if (error) throw std::runtime_error("cannot write " + path.string());
        ++written;
        if (progress) progress(path.string());
    }
    return written;
}

}  // namespace qoro::datakit
