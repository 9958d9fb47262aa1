// The BMP and the Exif JPEG and TIFF readers and writers, as far as this build has them: objects
// with their interface section and kind number whose other slots are empty, so that the image
// processor can own one of each. Nothing in the library opens a file through them; reading and
// writing files is not built yet (README).
#pragma once

#include <cstdint>

#include "iFace_IReader.h"
#include "iFace_IWriter.h"

namespace irisweep {

inline constexpr std::uint32_t kKindBMPReader = 1102;
inline constexpr std::uint32_t kKindExifJpegReader = 1103;
inline constexpr std::uint32_t kKindBMPWriter = 1202;
inline constexpr std::uint32_t kKindExifJpegWriter = 1203;

struct iFace_CBMPReader {
    iFace_IObject object;
    iFace_IReader reader;
};
struct iFace_CExifJpegReader {
    iFace_IObject object;
    iFace_IReader reader;
};
struct iFace_CBMPWriter {
    iFace_IObject object;
    iFace_IWriter writer;
};
struct iFace_CExifJpegWriter {
    iFace_IObject object;
    iFace_IWriter writer;
};

iFace_CBMPReader* new_iFace_CBMPReader(const EngineEnv* env);
void delete_iFace_CBMPReader(iFace_CBMPReader* reader);
iFace_CExifJpegReader* new_iFace_CExifJpegReader(const EngineEnv* env);
void delete_iFace_CExifJpegReader(iFace_CExifJpegReader* reader);
iFace_CBMPWriter* new_iFace_CBMPWriter(const EngineEnv* env);
void delete_iFace_CBMPWriter(iFace_CBMPWriter* writer);
iFace_CExifJpegWriter* new_iFace_CExifJpegWriter(const EngineEnv* env);
void delete_iFace_CExifJpegWriter(iFace_CExifJpegWriter* writer);

}  // namespace irisweep
