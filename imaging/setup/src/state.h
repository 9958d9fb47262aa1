// The library's one process-wide state, its lock, and its start and end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "analysis_state.h"
#include "presetta/presetta.h"
#include "qel/sync/sync.h"

namespace presetta {

// A 3D table block: 32 x 32 x 32 nodes of R, G, B bytes (98,304 used); the block is larger so
// that a read one node beyond index 31 stays inside it.
constexpr size_t kLutBlockSize = 107811;
constexpr size_t kLut32Size = 32 * 32 * 32 * 3;
constexpr size_t kLut1dSize = 768;

// Set-up mode bits.
constexpr unsigned kModeColourBalance = 0x01;
constexpr unsigned kModeSaturation = 0x02;
constexpr unsigned kModeFullSaturation = 0x04;
constexpr unsigned kModeDensity = 0x08;
constexpr unsigned kModeTone = 0x10;
constexpr unsigned kModeAllAuto = 0x1F;
constexpr unsigned kModeHalf = 0x20;
constexpr unsigned kModeManual = 0x40;
constexpr unsigned kModeSkin = 0x80;

// The Exif fields of the current picture.
struct ExifFields {
    tagZOP_EXIFPARAM base{};
    char make[260] = {};
    char model[260] = {};
    uint16_t iso = 0;
    uint32_t exposureNum = 0, exposureDen = 0;
    uint32_t fNumberNum = 0, fNumberDen = 0;
    int32_t shutterNum = 0, shutterDen = 0;
    uint32_t apertureNum = 0, apertureDen = 0;
};

struct PresettaState {
    int init_status = 0;
    int lut3d_status = -1;
    int lut1d_status = -1;
    std::unique_ptr<uint8_t[]> printer_lut;   // kLutBlockSize
    std::unique_ptr<uint8_t[]> combined_lut;  // kLutBlockSize
    std::unique_ptr<uint8_t[]> lut1d;         // kLut1dSize

    uint16_t setup_mode = 0;
    int16_t color_conv_mode = 3;
    int16_t gamma = 100;
    int16_t contrast = 0;
    int16_t saturation = 0;
    int16_t cr_shift = 0;
    int16_t cb_shift = 0;
    int16_t density_index[3] = {7, 7, 7};
    int16_t flash = 255;
    int exif_usable = 1;
    ExifFields exif;

    // Curves and analysis results that the combined table reads (neutral values).
    uint8_t tone[256] = {};
    uint8_t gamma_table[256] = {};
    uint16_t sat_coef[100] = {};
    float channel_gain[3] = {1.0f, 1.0f, 1.0f};
    float channel_white[3] = {255.0f, 255.0f, 255.0f};
    int16_t bk_clp = 0;
    int16_t wt_clp = 255;
    int16_t cb_ofs = 0;  // the analysed colour cast: kept, not applied by the table build
    int16_t cr_ofs = 0;

    // Inputs of the automatic tone curve from the analysis.
    int dens_av = 0, dens_eff = 0, dens_sel = 0, sat_av = 0;
    int zone_dens[4] = {};
    int kept_count = 0, sel_count = 0;
    float density_curve[256] = {};

    uint8_t density_table[256][3] = {};

    // The library's own analysis: its results, and its work areas (null when they could not be
    // allocated at load; the analysis exports then return 3).
    AnalysisResults analysis;
    std::unique_ptr<AnalysisWork> work;

    PresettaState();
};

// The last 3D table file that was read to the end, with its table: a file that is unchanged
// (same path, modification time and size) is not parsed again.
struct Parsed3dFile {
    std::filesystem::path path;
    std::filesystem::file_time_type time{};
    uintmax_t size = 0;
    std::vector<uint8_t> table;
};
Parsed3dFile& LastParsed3dFile();

// The state and the lock. The lock is recursive; exports take it with StateLock.
PresettaState& State();
qel::CriticalSection& Lock();

class StateLock {
  public:
    StateLock() { Lock().enter(); }
    ~StateLock() { Lock().leave(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
};

// Start and end of the library: the load entry calls these with the library's own file. Attach
// allocates the tables and loads the default 3D file and "VX1DDATA.DAT"; Detach frees the state
// and the lock.
// Tests call them directly, again and again, to start from a fresh state.
void ProcessAttach(const std::filesystem::path& ownFile);
void ProcessDetach();

// The folder of the library's own file (the front end is loaded from there).
std::filesystem::path OwnFolder();
// The data folder: the calling program's folder under the station root.
std::filesystem::path DataFolder();

}  // namespace presetta
