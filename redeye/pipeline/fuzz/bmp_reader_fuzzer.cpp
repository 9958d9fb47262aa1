// The BMP reader over file bytes: open, then lines in an order the input chooses.
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"
#include "iFace_CBMPReader.h"

using namespace irisweep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 22)) return 0;
    fuzzing::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    MemManager* mm = CreateMemManager(601);
    ErrManager* em = CreateErrManager(601);
    const EngineEnv env{mm, em};
    iFace_CBMPReader* reader = new_iFace_CBMPReader(&env);
    iFace_CImage* line = new_iFace_CImage(&env);
    if (reader != nullptr && line != nullptr &&
        iFace_CBMPReader_Open(reader, file.path()) == nullptr) {
        const ImageInfo& info = reader->reader.info;
        // Bounded work: at most 64 lines of at most 2^16 pixels.
        if (info.width <= (1u << 16)) {
            // For 100 rows the step is 7, which gives 15 passes, pairing row 0 with 99, 7 with 92
            // and so on, so the reader jumps back and forth. The count n matters for huge heights:
            // at 0xFFFFFFFF the step is 2^28, and sixteen steps wrap y back to 0.
            const std::uint32_t step = info.height / 16 + 1;
            for (std::uint32_t y = 0, n = 0; y < info.height && n < 32; y += step, ++n) {
                // The result is dropped, since a refused line is an ordinary outcome here.
                reader->reader.ReadImage(&reader->object, y, 1, line);
                reader->reader.ReadImage(&reader->object, info.height - 1 - y, 1, line);
            }
        }
    }
    delete_iFace_CImage(line);
    delete_iFace_CBMPReader(reader);
    DeleteErrManager(em);
    DeleteMemManager(mm);
    return 0;
}
