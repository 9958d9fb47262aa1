// Exif (libExif.so): the station's outside picture reader of the image module, loaded by name.
// It reads a baseline JPEG file through libjpeg into a packed 24-bit DIB (40-byte header, rows
// bottom-up, blue-green-red, padded to 4 bytes) in a movable global block.
//
// Status: 0 success; 1900 the file cannot be opened; 1901 it cannot be read (empty, cut short,
// its picture data ending at a marker before the last row, or not a JPEG libjpeg can decode);
// 2000 no memory for the picture; 1 any other failure (a picture libjpeg decodes to other than
// three or one components, or a null argument).
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "curveimage/dib_transform.h"
// libjpeg's header needs FILE and size_t declared before it.
#include "jpeglib.h"
// After it: the message codes.
#include "jerror.h"

namespace {

constexpr int16_t kOk = 0;
constexpr int16_t kOther = 1;
constexpr int16_t kMissing = 1900;
constexpr int16_t kUnreadable = 1901;
constexpr int16_t kNoMemory = 2000;

struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}
void onMessage(j_common_ptr) {}
// A stream cut short, or whose picture data ends at a marker before its last row, is unreadable:
// libjpeg would only warn and pad the picture with grey to the height its header claims, however
// large that is.
void onEmit(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// Rows decoded before the picture's block is taken, in chunks of this many DIB rows.
constexpr uint64_t kChunkRows = 64;

struct Decode {
    jpeg_decompress_struct info{};
    ErrorJump error{};
    std::FILE* file = nullptr;
    HGLOBAL block = nullptr;
    // The decoded rows: here, not on the stack of a step that may jump out.
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    ~Decode() {
        jpeg_destroy_decompress(&info);
        if (file) std::fclose(file);
        if (block) GlobalFree(block);
    }
};

// The steps that may jump out on a decoding error; the result stays in d.block. A header may
// claim up to 65535 x 65535 pixels whatever data follows it, so the rows are kept in chunks as
// they are decoded and the picture's block is taken only once all of them are there: memory
// follows the rows the file really holds, and a stream that ends early fails at its end.
int16_t decodeInto(Decode& d) {
    using curveimage::DibStride;
    jpeg_read_header(&d.info, TRUE);
    d.info.out_color_space = JCS_EXT_BGR;  // the DIB's byte order
    jpeg_start_decompress(&d.info);
    if (d.info.output_components != 3) return kOther;
    const uint64_t w = d.info.output_width;
    const uint64_t h = d.info.output_height;
    const uint64_t stride = uint64_t(DibStride(int64_t(w)));
    d.chunks.reserve((h + kChunkRows - 1) / kChunkRows);
    while (d.info.output_scanline < d.info.output_height) {
        const uint64_t y = d.info.output_scanline;
        if (y % kChunkRows == 0) {
            const uint64_t rows = std::min(kChunkRows, h - y);
            d.chunks.emplace_back(new (std::nothrow) uint8_t[rows * stride]());
            if (!d.chunks.back()) return kNoMemory;
        }
        JSAMPROW row = d.chunks.back().get() + (y % kChunkRows) * stride;
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    jpeg_finish_decompress(&d.info);

    d.block = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(curveimage::kDibHeaderSize + stride * h));
    if (!d.block) return kNoMemory;
    auto* bytes = static_cast<uint8_t*>(GlobalLock(d.block));
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = LONG(w);
    header.biHeight = LONG(h);
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biSizeImage = DWORD(stride * h);
    header.biXPelsPerMeter = header.biYPelsPerMeter = 3780;  // 96 dots an inch
    std::memcpy(bytes, &header, sizeof header);
    for (uint64_t y = 0; y < h; ++y) {  // bottom-up
        const uint8_t* row = d.chunks[y / kChunkRows].get() + (y % kChunkRows) * stride;
        std::memcpy(bytes + curveimage::kDibHeaderSize + (h - 1 - y) * stride, row, stride);
        if (y % kChunkRows == kChunkRows - 1) d.chunks[y / kChunkRows].reset();
    }
    GlobalUnlock(d.block);
    d.chunks.clear();
    return kOk;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int16_t ExiftoolReadImage(const char* path,
                                                                            HGLOBAL* image) {
    if (!path || !image) return kOther;
    *image = nullptr;
    Decode d;
    d.file = std::fopen(path, "rb");
    if (!d.file) return kMissing;
    d.info.err = jpeg_std_error(&d.error.mgr);
    d.error.mgr.error_exit = onError;
    d.error.mgr.output_message = onMessage;
    d.error.mgr.emit_message = onEmit;
    if (setjmp(d.error.jump)) return kUnreadable;
    jpeg_create_decompress(&d.info);
    jpeg_stdio_src(&d.info, d.file);
    const int16_t status = decodeInto(d);
    if (status == kOk) {
        *image = d.block;
        d.block = nullptr;
    }
    return status;
}
