/* Tagforge's own pieces inside a libjpeg compressor, in C because libjpeg leaves them by longjmp
 * on failure (through the error manager of the shared libjpeg bridge):
 *
 * - a memory destination over the caller's fixed buffer: there is no second buffer, and the
 *   moment a byte takes the buffer's last free place the compression fails with
 *   TAGFORGE_JPEG_BUFFER_FULL (so the buffer must be one byte larger than the stream);
 * - the marker writer's frame and scan headers with all quantization tables in one DQT segment
 *   and all Huffman tables of a scan in one DHT segment, otherwise libjpeg's bytes (the file
 *   trailer is its EOI too);
 * - a downsampler that decimates the chroma planes (2x1: the first sample of each horizontal
 *   pair; 2x2: the first sample of each pair of the first row of each row pair) and copies
 *   full-size planes; other integral factors average with rounding; no smoothing.
 *
 * The table segments carry one-byte entries: tables must hold values of 1 to 255. */
#ifndef TAGFORGE_JPEG_MODULES_H
#define TAGFORGE_JPEG_MODULES_H

#include <stddef.h>
#include <stdio.h>

/* After the headers of size_t and FILE, which it uses. */
#include <jpeglib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The message code of a full memory destination (outside libjpeg's own codes). */
#define TAGFORGE_JPEG_BUFFER_FULL 0x7344

struct tagforge_jpeg_memory_dest {
    struct jpeg_destination_mgr pub;
    JOCTET* buffer;
    size_t size;
};

struct tagforge_jpeg_modules {
    int in_markers; /* 1 while the marker writer runs: a failure then is the marker writer's */
};

/* Makes the destination the compressor's (no libjpeg call). */
void tagforge_jpeg_set_memory_dest(j_compress_ptr cinfo, struct tagforge_jpeg_memory_dest* dest,
                                   JOCTET* buffer, size_t size);
/* Bytes put into the buffer so far. */
size_t tagforge_jpeg_memory_written(const struct tagforge_jpeg_memory_dest* dest);

/* After jpeg_start_compress and before the first row: the merged header writers (and the
 * decimating downsampler when decimate is 1) take the places of libjpeg's. Uses client_data. */
void tagforge_jpeg_install_modules(j_compress_ptr cinfo, struct tagforge_jpeg_modules* modules,
                                   int decimate);

#ifdef __cplusplus
}
#endif

#endif
