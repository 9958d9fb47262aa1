/*
 * Fills a caller's buffer from the start of a parameter file and turns each failure into a thrown
 * error.
 */
#include "Dsc/param_file.h"

#include <cstdio>

#include "qorotool/qoro_exception.h"

namespace qoro {

int32_t ReadParamFile(const char* path, int32_t size, void* buffer) {
    if (!path) ThrowQoroError(kQoroErrNullArgument);
    std::FILE* file = std::fopen(path, "rb");
    if (!file) ThrowQoroErrorF(kQoroErrFileOpen, "%s", path);
    bool complete = false;
    if (buffer) {
        // A zero or negative size reads nothing and counts as complete.
        const std::size_t wanted = size > 0 ? static_cast<std::size_t>(size) : 0;
        complete = std::fread(buffer, 1, wanted, file) == wanted;
    }
    // Closing comes first because the throws below would otherwise leak the handle.
    if (!buffer || !complete) {
        std::fclose(file);
        if (!buffer) ThrowQoroError(kQoroErrReadNullBuffer);
        ThrowQoroErrorF(kQoroErrFileRead, "%s", path);
    }
    if (std::fclose(file) != 0) ThrowQoroErrorF(kQoroErrFileClose, "%s", path);
    return 0;
}

}  // namespace qoro
