// The engine's data kit: the profile files a station starts with and the test profiles that tests
// and fuzz seeds are made of, all written through the profile's own stored form.
//
// The station files are neutral: they change no colour. Sites replace them under the same names
// with their measured profiles.
//   Output/Identity8.prf     one 1D table "IDENTITY_8BIT", 8-bit RGB in and out, v -> v
//   Output/Neutral10To8.prf  one 1D table "NEUTRAL_10TO8", 10-bit RGB in, 8-bit out,
//                            v -> round(v x 255 / 1023)
//   Preference/Common/ColorDataExSrgbD.dat, Preference/Common/ColorData.dat
//                            the device hubs' colour data (below): no preference correction
//                            of their own; the user's gains act through factors of 0.01
//   Setup/Dsc/DscNoneNone.prf  the camera set-up's class-wide model-dependent profile: one 1D
//                            table "MODEL_DEPEND", 12-bit RGB in and out, v -> v, with the
//                            device tags of class "Dsc", maker and model "None", depths 12 and
//                            hub class "ExBT709D" (without it a camera set-up fails with 643)
//   Profiles/<class>_<hub>.prf
//                            the device database's class-level input profiles for "Dsc",
//                            "Srgb" and "Scnrref" at the hubs "ExBT709D" and "ExSrgbD" (12
//                            bits): the computed conversion of an 8-bit RGB image that
//                            describes BT.709 primaries, D65 white and gamma 2.2; no
//                            calibration of any device
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicedb/qoro_color_data.h"
#include "qoroprofile/qoro_profile.h"

namespace qoro::datakit {

using Bytes = std::vector<uint8_t>;

struct KitFile {
    std::string path;  // relative to the kit's folder, '/' separated
    Bytes bytes;
};

// The profile's container after GetDataSize.
Bytes StoredForm(CQoroProfile& profile);
// The same container with version 0: its records without NOP flags and reserved bytes.
Bytes StoredFormVersion0(CQoroProfile& profile);

// The station's neutral profiles.
std::unique_ptr<CQoroProfile> Identity8Profile();
std::unique_ptr<CQoroProfile> Neutral10To8Profile();
std::unique_ptr<CQoroProfile> DscClassWideModelProfile();
// The device database's default profile of a class at a hub: device tags class, "None" three
// times, "8", hub, "12".
inline constexpr const char* kDefaultProfileClasses[] = {"Dsc", "Srgb", "Scnrref"};
inline constexpr const char* kDefaultProfileHubs[] = {"ExBT709D", "ExSrgbD"};
std::unique_ptr<CQoroProfile> DefaultInputProfile(const std::string& deviceClass,
                                                  const std::string& hub);
std::vector<KitFile> StationFiles();

// The Scnrref hub's neutral colour data. Six equal curve sets take a 12-bit density code c
// (D = (c - 768) / 512) to round(1023 E(10^-D)), E the inverse of the exponent-2.2 decode curve
// of the standard input conversion, so they undo the default input profile; "DEN2SRGB" is
// 1024 x 10^-D + 768 and "SRGB2DEN" the input conversion's luminance-to-density table; identity
// toning tables, grids (axes 32 n, the last at 1,023) and blend table (axes 64 n); thresholds
// 726, 592, 459 in both sets; every factor 0.01. Unread regions are zero.
std::unique_ptr<ScnrrefColorData> NeutralScnrrefColorData();
// The Tagforge build's neutral colour data: identity curves and toning tables (10 bits), the
// identity grids and blend table above.
std::unique_ptr<TagforgeScnrrefColorData> NeutralTagforgeScnrrefColorData();
// The Tagforge build's neutral output profile: one 1D table "OUTPUT_10TO8", 10-bit RGB in, 8-bit
// out, the inverse of the default input conversion after the 12-bit to 10-bit cut (a code c is
// the density (4 c - 768) / 512).
std::unique_ptr<CQoroProfile> TagforgeOutputProfile();
// The parameter folder of the Exif-driven set-up library (installed as share/qel-station/Param):
//   Setup/Dsc/Awb.dat, Ae.dat, Face_tmplate.dat, Face_carea.dat   zeros at their sizes (kept by
//                            the camera set-up, not interpreted)
//   Setup/Dsc/Dkeyshift.dat  the camera key shifts 0, 0, 14 (the set-up kit's)
//   Setup/Dsc/Setup12_10.dat, Setup/General/Setup12_10.dat
//                            three int16 tables of 4,096 entries, i -> min((i + 2) / 4, 1023):
//                            the depth cut to the nearest 10-bit code
//   Setup/Dsc/FilterPrm.dat  the set-up kit's five equal filter rows {63, 104, 122}
//   Setup/Dsc/lutw.dat       a zero tone weight table of 1,024 entries
//   Setup/Dsc/DscNoneNone.prf  the class-wide model-dependent profile (above)
//   Preference/Common/ColorDataExSrgbD.dat  the neutral colour data above (473,404 bytes)
//   Profiles/<class>_<hub>.prf  the class-level input profiles of both hubs (above)
//   Profiles/Output/sRGB10_8.prf  the neutral output profile above
// Sites replace files under the same names with their measured data.
std::vector<KitFile> TagforgeParamFiles();
// The parameter folder of the set-up process library (installed as lib/Param beside it): the
// station files above, the set-up kit's camera and reflection-scan files under Setup/<class>/,
// and Profiles/Output/sRGB10_8.prf, the library's default output profile, here the 10-bit to
// 8-bit profile Output/Neutral10To8.prf under that name (the engine renders 10-bit RGB).
std::vector<KitFile> SetupflowParamFiles();
// The film hubs' neutral colour data: identity curves, toning tables, grids and blend table,
// anchors (768, 512, 256) negative and (256, 512, 768) reversal, every factor 0.01.
std::unique_ptr<FilmColorData> NeutralFilmColorData();
// The bytes of a colour data block.
template <class Block>
Bytes BlockBytes(const Block& block) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    return Bytes(bytes, bytes + sizeof block);
}

// Test profiles: a profile of every data type (a NOP and an opaque bit-28 parameter included) in
// two units with the tags "SHRP" and "V2bP"; an 8-bit 1D curve; a 17 x 17 x 17 lookup table; a
// linear colour matrix; each with patterned, not neutral, data.
std::unique_ptr<CQoroProfile> EveryKindProfile();
std::unique_ptr<CQoroProfile> Curve8Profile();
std::unique_ptr<CQoroProfile> Lut17Profile();
std::unique_ptr<CQoroProfile> Matrix8Profile();
// "Test/EveryKind.prf", "Test/EveryKindV0.prf", "Test/Curve8.prf", "Test/Lut17.prf",
// "Test/Matrix8.prf".
std::vector<KitFile> TestFiles();

// Seeds of the profile fuzz targets, one folder a target:
//   profile_import_fuzzer_corpus/   containers (the test and station files)
//   param_import_fuzzer_corpus/     a version byte (0 or 1), then one parameter record
//   param_cascade_fuzzer_corpus/    the length of the first record (uint32), then two records
std::vector<KitFile> FuzzSeeds();

// Writes the files under folder, creating folders. Files that exist are left alone unless
// overwrite is set. progress, when given, hears each file written. Returns the number written;
// throws std::runtime_error naming the path on a failure.
int WriteKit(const std::string& folder, const std::vector<KitFile>& files, bool overwrite,
             const std::function<void(const std::string&)>& progress = {});

}  // namespace qoro::datakit
