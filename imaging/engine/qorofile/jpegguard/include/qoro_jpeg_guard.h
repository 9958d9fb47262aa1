/* The bridge to libjpeg shared by every JPEG reader and writer of the station: every libjpeg call
 * that can fail runs here, in C, under a setjmp, and the error handlers leave libjpeg by longjmp
 * back to that call, as libjpeg's contract asks (an error handler never returns into the
 * library). The C++ caller then raises the failure with the message code recorded here. Plain C:
 * the header compiles as C and as C++.
 *
 * Error modes (the message codes are libjpeg's, by their names):
 *   error_exit: every mode fails with the message code; mode 0 also keeps the message text.
 *   output_message (only the first warning of a decode reaches it):
 *     modes 0 and 1: JWRN_HIT_MARKER clears the pending marker of a decoder so that decoding
 *                    goes on with the bytes that follow; every other warning is dropped;
 *     mode 2: fails, except for JWRN_EXTRANEOUS_DATA, which is dropped;
 *     mode 3: fails.
 *
 * The memory source offers the whole block at once and never rewinds: asked for more, or to
 * skip past the end, it supplies an EOI marker and warns JWRN_JPEG_EOF, so that a truncated
 * file decodes in bounded time. The stdio source and destination are libjpeg's own.
 *
 * Every guarded call returns 1 on success and 0 after a failure (the guard holds its code and
 * text). After a failure the codec object is left as libjpeg left it: abort or destroy it, never
 * go on with it. Destroying and aborting cannot fail and need no guard (jpeg_destroy_*,
 * jpeg_abort_*). */
#ifndef QORO_JPEG_GUARD_H
#define QORO_JPEG_GUARD_H

#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>

/* After the headers of size_t and FILE, which it uses. */
#include <jpeglib.h>

#ifdef __cplusplus
extern "C" {
#endif

struct qoro_jpeg_guard {
    struct jpeg_error_mgr mgr; /* first: the codec's err points at it */
    jmp_buf jump;
    int mode;
    int code;                   /* message code of the failure, -1 while none */
    char text[JMSG_LENGTH_MAX]; /* its formatted message */
};

/* Standard error manager with the mode's handlers, made the codec's. Call before creating it. */
void qoro_jpeg_guard_install(j_decompress_ptr cinfo, struct qoro_jpeg_guard* guard, int mode);
void qoro_jpeg_guard_install_compress(j_compress_ptr cinfo, struct qoro_jpeg_guard* guard,
                                      int mode);

/* ---- decompression ---- */
int qoro_jpeg_guarded_create(j_decompress_ptr cinfo);
int qoro_jpeg_guarded_memory_source(j_decompress_ptr cinfo, const unsigned char* data, size_t size);
int qoro_jpeg_guarded_stdio_source(j_decompress_ptr cinfo, FILE* file);
int qoro_jpeg_guarded_read_header(j_decompress_ptr cinfo);
int qoro_jpeg_guarded_start(j_decompress_ptr cinfo);
int qoro_jpeg_guarded_read_row(j_decompress_ptr cinfo, JSAMPROW row);
/* Up to count rows; *read (may be NULL) receives how many libjpeg delivered. */
int qoro_jpeg_guarded_read_rows(j_decompress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count,
                                JDIMENSION* read);
int qoro_jpeg_guarded_read_raw_data(j_decompress_ptr cinfo, JSAMPIMAGE planes, JDIMENSION count,
                                    JDIMENSION* read);
int qoro_jpeg_guarded_finish(j_decompress_ptr cinfo);

/* ---- compression ---- */
int qoro_jpeg_guarded_create_compress(j_compress_ptr cinfo);
int qoro_jpeg_guarded_stdio_dest(j_compress_ptr cinfo, FILE* file);
/* libjpeg's growing memory destination: *buffer (malloc'ed by libjpeg unless given) and *size
 * hold the whole stream after finishing; the caller frees *buffer. */
int qoro_jpeg_guarded_memory_dest(j_compress_ptr cinfo, unsigned char** buffer,
                                  unsigned long* size);
/* jpeg_set_defaults: in_color_space and input_components must be set first. */
int qoro_jpeg_guarded_set_defaults(j_compress_ptr cinfo);
int qoro_jpeg_guarded_set_colorspace(j_compress_ptr cinfo, J_COLOR_SPACE space);
int qoro_jpeg_guarded_set_quality(j_compress_ptr cinfo, int quality, int force_baseline);
int qoro_jpeg_guarded_start_compress(j_compress_ptr cinfo, int write_all_tables);
int qoro_jpeg_guarded_write_marker(j_compress_ptr cinfo, int marker, const JOCTET* data,
                                   unsigned int length);
int qoro_jpeg_guarded_write_row(j_compress_ptr cinfo, JSAMPROW row);
/* *written (may be NULL) receives how many rows libjpeg took. */
int qoro_jpeg_guarded_write_rows(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count,
                                 JDIMENSION* written);
/* Raw (already downsampled) planes, with raw_data_in set before starting: count is at least
 * max_v_samp_factor * DCTSIZE lines of the largest plane. */
int qoro_jpeg_guarded_write_raw_data(j_compress_ptr cinfo, JSAMPIMAGE planes, JDIMENSION count,
                                     JDIMENSION* written);
int qoro_jpeg_guarded_finish_compress(j_compress_ptr cinfo);

#ifdef __cplusplus
}
#endif

#endif
