// The engine's data kit: the profile files a station starts with and the test profiles that tests
// and fuzz seeds are made of, all written through the profile's own stored form.
//
// The station files are neutral: they change no colour. Sites replace them under the same names
// with their measured profiles.
//   Output/Identity8.prf     one 1D table "IDENTITY_8BIT", 8-bit RGB in and out, v -> v
//   Output/Neutral10To8.prf  one 1D table "NEUTRAL_10TO8", 10-bit RGB in, 8-bit out,
//                            v -> round(v x 255 / 1023)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
std::vector<KitFile> StationFiles();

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
