// Runs the file exports' JPEG, TIFF and BMP header checks over the same fuzzed file bytes; each
// must end in a description or an engine error, never read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <new>

#include "export_file_checks.h"
#include "qorotool/qoro_exception.h"

using namespace qoro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    for (QoroFileFormat format :
         {QoroFileFormat::kJpeg, QoroFileFormat::kTiff, QoroFileFormat::kBmp}) {
        CQoroImageInfo info;
        try {
            QoroCheckImageHeader(format, {nullptr, data, int(size)}, info);
            if (info.m_width < 16 || info.m_height < 16 || !info.m_attribute) __builtin_trap();
        } catch (const CQoroException&) {
        }
    }
    return 0;
}
