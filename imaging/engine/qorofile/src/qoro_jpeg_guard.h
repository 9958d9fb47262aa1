/* The JPEG reader's bridge to libjpeg: every libjpeg call that can fail runs here, in C, under a
 * setjmp, and the reader's error handlers leave libjpeg by longjmp back to that call, as
 * libjpeg's contract asks (an error handler never returns into the library). The C++ reader
 * then raises the failure with the message code recorded here.
 *
 * Error modes (the message codes are libjpeg's, by their names):
 *   error_exit: every mode fails with the message code; mode 0 also keeps the message text.
 *   output_message (only the first warning of a decode reaches it):
 *     modes 0 and 1: JWRN_HIT_MARKER clears the pending marker so that decoding goes on with
 *                    the bytes that follow; every other warning is dropped;
 *     mode 2: fails, except for JWRN_EXTRANEOUS_DATA, which is dropped;
 *     mode 3: fails.
 *
 * The memory source offers the whole block at once and never rewinds: asked for more, or to
 * skip past the end, it supplies an EOI marker and warns JWRN_JPEG_EOF, so that a truncated
 * file decodes in bounded time. */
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
    struct jpeg_error_mgr mgr; /* first: the decoder's err points at it */
    jmp_buf jump;
    int mode;
    int code;                   /* message code of the failure, -1 while none */
    char text[JMSG_LENGTH_MAX]; /* its formatted message */
};

/* Standard error manager with the mode's handlers, made the decoder's. */
void qoro_jpeg_guard_install(j_decompress_ptr cinfo, struct qoro_jpeg_guard* guard, int mode);

/* Each returns 1 on success and 0 after a failure (the guard holds its code). */
int qoro_jpeg_guarded_create(j_decompress_ptr cinfo);
int qoro_jpeg_guarded_memory_source(j_decompress_ptr cinfo, const unsigned char* data, size_t size);
int qoro_jpeg_guarded_read_header(j_decompress_ptr cinfo);
int qoro_jpeg_guarded_start(j_decompress_ptr cinfo);
int qoro_jpeg_guarded_read_row(j_decompress_ptr cinfo, JSAMPROW row);
int qoro_jpeg_guarded_finish(j_decompress_ptr cinfo);

#ifdef __cplusplus
}
#endif

#endif
