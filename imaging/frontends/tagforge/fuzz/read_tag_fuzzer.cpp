// Reads fuzzed files through the tag export (as a JPEG or, by the first byte, a TIFF name) and
// asks every query export about the entries a set-up reads; each call must end in a result code,
// never read outside the file or the entries.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tagforge/tagforge.h"

namespace {

const int kTagIds[] = {271,   272,   274,   282,   34665, 33434, 33437, 34855, 36867,
                       37377, 37378, 37379, 37382, 37385, 37500, 40962, 40963, 41729,
                       41985, 41986, 41987, 41990, 0,     65535};

void Query(ExifTagHandle* h, bool exif, int id) {
    int type = 0, count = 0;
    const int rc = exif ? ZyLUDR_T_GetExififdTagProp(h, id, &type, &count)
                        : ZyLUDR_T_GetTiffifdTagProp(h, id, &type, &count);
    if (rc != 0 || count <= 0 || count > (1 << 24)) return;
    const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8};
    std::string buffer(size_t(count) * size_t(sizes[type]), '\0');
    const int value = exif ? ZyLUDR_T_GetExififdTagValue(h, id, buffer.data())
                           : ZyLUDR_T_GetTiffifdTagValue(h, id, buffer.data());
    if (value != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const bool tiff = size > 0 && (data[0] == 'I' || data[0] == 'M');
    const std::string path = "/tmp/tagforge_read_tag_fuzz_" + std::to_string(getpid()) +
                             (tiff ? ".tif" : ".jpg");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    ExifTagHandle* h = nullptr;
    if (ZyLUDR_F_ReadTag(path.c_str(), &h) == 0) {
        for (int id : kTagIds) {
            Query(h, false, id);
            Query(h, true, id);
        }
        if (ZyLUDR_T_DeleteExifTag(&h) != 0) __builtin_trap();
    } else if (h) {
        __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
