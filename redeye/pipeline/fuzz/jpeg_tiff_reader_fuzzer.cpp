// The JPEG and TIFF reader over file bytes: open, then lines forward, one behind the decoder
// (a restart for a JPEG) and the last.
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"
#include "iFace_CExifJpegReader.h"

using namespace irisweep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 22)) return 0;
    fuzzing::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    MemManager* mm = CreateMemManager(602);
    ErrManager* em = CreateErrManager(602);
    const EngineEnv env{mm, em};
    iFace_CExifJpegReader* reader = new_iFace_CExifJpegReader(&env);
    iFace_CImage* line = new_iFace_CImage(&env);
    if (reader != nullptr && line != nullptr &&
        iFace_CExifJpegReader_Open(reader, file.path()) == nullptr) {
        const ImageInfo& info = reader->reader.info;
        // Bounded work: pictures of at most 2^22 samples.
        if (std::uint64_t{info.width} * info.height * info.channels <= (1u << 22)) {
            const std::uint32_t lines = info.height < 8 ? info.height : 8;
            for (std::uint32_t y = 0; y < lines; ++y)
                reader->reader.ReadImage(&reader->object, y, 1, line);
            reader->reader.ReadImage(&reader->object, 0, 1, line);
            reader->reader.ReadImage(&reader->object, info.height - 1, 1, line);
        }
    }
    delete_iFace_CImage(line);
    delete_iFace_CExifJpegReader(reader);
    DeleteErrManager(em);
    DeleteMemManager(mm);
    return 0;
}
