// The set-up entries, the modes and the Exif parameter exports.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion.h"
#include "exif_block.h"
#include "exif_param_reader.h"
#include "image_setup_run.h"
#include "maker_note_check.h"
#include "presetta/presetta.h"
#include "state.h"

using namespace presetta;

namespace {

// The tables that the colour-conversion mode needs: mode 0 both, 1 the 1D, 2 the 3D table.
int missingTable(const PresettaState& s) {
    // In mode 0 a failed 1D table is reported ahead of a failed 3D table. Modes other than 0 to 2
    // demand no table and pass.
    switch (s.color_conv_mode) {
        case 0:
            return s.lut1d_status != 0 ? s.lut1d_status : s.lut3d_status;
        case 1:
            return s.lut1d_status;
        case 2:
            return s.lut3d_status;
        default:
            return 0;
    }
}

// The clamp comes before the narrowing: 65636 would wrap to 100 as a 16-bit value, but as a gamma
// it is held to 130.
int16_t held(int v, int lo, int hi) {
    return static_cast<int16_t>(std::clamp(v, lo, hi));
}

// Copies a text of at most 259 characters and always terminates it.
void copyText(char (&to)[260], const char (&from)[260]) {
    // The bounded length keeps the read inside an unterminated source, and the cleared target
    // supplies the terminator and leaves no rest of an earlier text.
    const size_t len = strnlen(from, sizeof from - 1);
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from, len);
}

// A path of at most 260 characters, readable as text.
bool readablePath(const char* path) {
    // Looking at 261 characters is enough to tell an allowed length of 260 from a longer one,
    // without running on through an unterminated buffer.
    return path && strnlen(path, 261) <= 260;
}

int resultOf(uint32_t status) {
    switch (status) {
        case kExifReadOk:
            return PRESETTA_OK;
        case kExifCannotOpen:
            return PRESETTA_FILE_ERROR;
        case kExifNoMemory:
            return PRESETTA_NO_MEMORY;
        default:
            return PRESETTA_NO_EXIF;
    }
}

// Reads the file's Exif values into *out with the reader; see GetExifParam in the header.
template <class Record>
int readExif(const char* path, Record* out, uint32_t (*load)(const char*, Record*)) {
    StateLock lock;
    // Reset before the arguments are checked, so even a refused call drops the verdict of the
    // previous file.
    State().exif_usable = 1;
    if (!readablePath(path) || !out) return PRESETTA_BAD_ARGUMENT;
    std::string native(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    // This test relies on PRESETTA_OK being zero; other results end the call before the maker-note
    // check.
    if (int r = resultOf(load(native.c_str(), out))) return r;
    if (native.empty()) return PRESETTA_OK;
    // The maker-note check reads the file's Exif block as its tag classes rebuild it. The
    // values just read stay valid when the block cannot be rebuilt, so the picture keeps its
    // Exif-driven set-up.
    std::vector<uint8_t> block;
    if (int r = RebuildExifBlock(native.c_str(), block)) {
        std::fprintf(stderr,
                     "Presetta: the Exif block of \"%s\" cannot be read again (result %d); the "
                     "maker-note check is skipped and the Exif values are kept\n",
                     native.c_str(), r);
        return PRESETTA_OK;
    }
    // *out is already filled at this point, so the caller gets the values together with this
    // result. The cleared flag makes RunImageSetup strip the automatic modes until another file is
    // read.
    if (CheckMakerNoteProcessed(block.data(), uint32_t(block.size())) == 1) {
        State().exif_usable = 0;
        return PRESETTA_MAKER_PROCESSED;
    }
    return PRESETTA_OK;
}

}  // namespace

PRESETTA_API int ImageSetupExecEx(unsigned char* bits, int width, int height, int stride,
                                  int bitsPerPixel, int layout, int setupMode, int gamma,
                                  int contrast, int saturation, int crShift, int cbShift,
                                  int density1, int density2, int density3) {
    StateLock lock;
    PresettaState& s = State();
    // Checked before anything is stored, so a missing table leaves the previous adjustments in
    // place.
    if (int e = missingTable(s)) return e;
    s.setup_mode = static_cast<uint16_t>(std::clamp(setupMode, 0, 255));
    s.gamma = held(gamma, 70, 130);
    s.contrast = held(contrast, -30, 30);
    s.saturation = held(saturation, -150, 150);
    s.cr_shift = held(crShift, -7, 7);
    s.cb_shift = held(cbShift, -7, 7);
    // Steps -7..7 become indices 0..14: a step of 3 is stored as 10, and -9 is first held to -7
    // and stored as 0.
    s.density_index[0] = static_cast<int16_t>(HoldStep(density1) + 7);
    s.density_index[1] = static_cast<int16_t>(HoldStep(density2) + 7);
    s.density_index[2] = static_cast<int16_t>(HoldStep(density3) + 7);
    return RunImageSetup(bits, width, height, stride, bitsPerPixel, layout);
}

// Runs with the mode and adjustments already in the state, such as those left by ImageSetupExecEx.
// The flash argument and the two after it are ignored; the flash value comes from SetExifParam or
// SetExifParamEx.
PRESETTA_API int AutoSetupExecEx(unsigned char* bits, int width, int height, int stride,
                                 int bitsPerPixel, int layout, short /*flash*/, long, long) {
    StateLock lock;
    return RunImageSetup(bits, width, height, stride, bitsPerPixel, layout);
}

PRESETTA_API int ImageDataConvert(unsigned char* bits, int width, int height) {
    StateLock lock;
    PresettaState& s = State();
    // Both modes stay in the state after the call, even when the table status ends it early, so
    // later set-ups start from them.
    s.setup_mode = 0xDF;
    s.color_conv_mode = 1;
    if (s.lut1d_status != 0) return s.lut1d_status;
    return RunImageSetup(bits, width, height, static_cast<int>(RowBytes(width, kLayoutBgr)), 24,
                         kLayoutBgr);
}

PRESETTA_API int SetColorConvMode(short mode) {
    StateLock lock;
    // Stored unchecked; missingTable interprets the value at the next ImageSetupExecEx.
    State().color_conv_mode = mode;
    return 0;
}

PRESETTA_API int SetExifParam(tagZOP_EXIFPARAM param) {
    StateLock lock;
    PresettaState& s = State();
    // Replaces only the base fields. Make, model, ISO and the exposure values keep what an earlier
    // SetExifParamEx stored, and fillExifTag still passes them on.
    s.exif.base = param;
    s.flash = static_cast<int16_t>(param.Flash);
    return 0;
}

PRESETTA_API int SetExifParamEx(ExifParamEx param) {
    StateLock lock;
    PresettaState& s = State();
    ExifFields& e = s.exif;
    e.base = param.base;
    // Flash is kept a second time outside the Exif fields because fillExifTag reads it from there.
    s.flash = static_cast<int16_t>(param.base.Flash);
    copyText(e.make, param.Make);
    copyText(e.model, param.Model);
    e.iso = param.ISOSpeedRatings;
    e.exposureNum = param.ExposureTimeNumerator;
    e.exposureDen = param.ExposureTimeDenominator;
    e.fNumberNum = param.FNumberNumerator;
    e.fNumberDen = param.FNumberDenominator;
    e.shutterNum = param.ShutterSpeedValueNumerator;
    e.shutterDen = param.ShutterSpeedValueDenominator;
    e.apertureNum = param.ApertureValueNumerator;
    e.apertureDen = param.ApertureValueDenominator;
    return 0;
}

// Fills only the caller's record; a set-up sees the values once they are handed to SetExifParam.
PRESETTA_API int GetExifParam(const char* path, tagZOP_EXIFPARAM* out) {
    return readExif(path, out, LoadExifParam);
}

PRESETTA_API int GetExifParamEx(const char* path, ExifParamEx* out) {
    return readExif(path, out, LoadExifParamEx);
}
