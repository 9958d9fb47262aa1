// What the file exports learn about an image file before they read it: its format from the
// file name, and a header check of that format that describes the file (width, height, type
// 0x120 and its tags as the attribute) and refuses what the engine cannot read.
//
// The checks throw CQoroException with the engine's codes: 1 when the file cannot be opened, 11
// (file) or 16 (memory) when it ends inside a header, 2005 (JPEG markers), 2006 (no "BM"), 2007
// (TIFF size, sample or layout tags missing, of a wrong type or count, or unreadable), 2009 (a
// form the engine does not read, or sizes that do not fit its 32-bit buffers) and 2011 (narrower
// or lower than 16 pixels).
#pragma once

#include <cstdint>

#include "qorotool/qoro_image_type.h"

namespace qoro {

enum class QoroFileFormat { kUnknown, kJpeg, kTiff, kBmp };

// The format named by the text after the path's last dot, compared without regard to case:
// "jpg", "jpe", "jpeg"; "tif", "tiff"; "bmp", "dib", "rle". A path without a dot, or ending in
// one, has no known format. A null path is unknown.
QoroFileFormat QoroFileFormatOfPath(const char* path);

// Where a check reads its bytes: a file by path, or a block in memory (which fuzzing and the
// tests use). The block must outlive the check.
struct QoroFileSource {
    const char* path = nullptr;
    const void* data = nullptr;
    int size = 0;
};

// Replaces the description with the file's width, height, type 0x120 and attribute, then
// validates it (see above). On a failure the description may hold what was read so far.
void QoroCheckImageHeader(QoroFileFormat format, const QoroFileSource& source,
                          CQoroImageInfo& info);

// The three checks behind QoroCheckImageHeader.
void QoroCheckJpegHeader(const QoroFileSource& source, CQoroImageInfo& info);
void QoroCheckTiffHeader(const QoroFileSource& source, CQoroImageInfo& info);
void QoroCheckBmpHeader(const QoroFileSource& source, CQoroImageInfo& info);

}  // namespace qoro
