// Feeds arbitrary bytes to the Exif block scanner with the maker-note check, and, as the
// contents of a file, to the Exif parameter reader and the block rebuild of the maker-note check:
// every damaged block must end in a result, never in a read outside it, a fault or a loop.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "exif_block.h"
#include "exif_param_reader.h"
#include "maker_note_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    presetta::CheckMakerNoteProcessed(data, uint32_t(size));

    // The readers open files by name: the bytes as an anonymous in-memory file.
    const int fd = memfd_create("exif", 0);
    if (fd < 0) return 0;
    if (size == 0 || write(fd, data, size) == ssize_t(size)) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        ExifParamEx record;
        presetta::LoadExifParamEx(path, &record);
        std::vector<uint8_t> block;
        if (presetta::RebuildExifBlock(path, block) == 0)
            presetta::CheckMakerNoteProcessed(block.data(), uint32_t(block.size()));
    }
    close(fd);
    return 0;
}
