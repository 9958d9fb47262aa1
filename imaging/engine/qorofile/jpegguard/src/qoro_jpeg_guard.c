/*
 * Each wrapper arms a setjmp in its own frame and makes one libjpeg call; the handlers installed
 * here record the failure in the guard and longjmp back, which turns it into a return of 0. The
 * codec's err pointer is the only link between the two sides, so the guard has to be installed
 * before any wrapper runs and must live as long as the codec. For decoding from memory a custom
 * source manager hands libjpeg the caller's block without copying it, so that block must stay
 * valid until decoding ends.
 */
#include "qoro_jpeg_guard.h"

#include <jerror.h>
#include <string.h>

/* The cast back from err works only while mgr stays the first member of the guard. */
static struct qoro_jpeg_guard* guard_of(j_common_ptr cinfo) {
    return (struct qoro_jpeg_guard*)cinfo->err;
}

/* Never returns. Code and text are taken before the jump, while the manager still holds the
   message parameters; statements after a call to it are not reached. */
static void fail(j_common_ptr cinfo) {
    struct qoro_jpeg_guard* guard = guard_of(cinfo);
    guard->code = guard->mgr.msg_code;
    (*guard->mgr.format_message)(cinfo, guard->text);
    longjmp(guard->jump, 1);
}

static void on_error_exit(j_common_ptr cinfo) {
    fail(cinfo);
}

static void on_output_message(j_common_ptr cinfo) {
    struct qoro_jpeg_guard* guard = guard_of(cinfo);
    const int code = guard->mgr.msg_code;
    switch (guard->mode) {
        case 0:
        case 1:
            /* Compressors share this handler, so is_decompressor must be tested before the cast. */
            if (code == JWRN_HIT_MARKER && cinfo->is_decompressor)
                ((j_decompress_ptr)cinfo)->unread_marker = 0;
            return;
        case 2:
            if (code == JWRN_EXTRANEOUS_DATA) return;
            fail(cinfo);
            return;
        default:
            fail(cinfo);
            return;
    }
}

/* jpeg_std_error fills in every handler, so the two overrides must come after it. Code starts at
   -1 because 0 is itself a libjpeg message code. */
static struct jpeg_error_mgr* make_manager(struct qoro_jpeg_guard* guard, int mode) {
    struct jpeg_error_mgr* mgr = jpeg_std_error(&guard->mgr);
    guard->mgr.error_exit = on_error_exit;
    guard->mgr.output_message = on_output_message;
    guard->mode = mode;
    guard->code = -1;
    guard->text[0] = '\0';
    return mgr;
}

void qoro_jpeg_guard_install(j_decompress_ptr cinfo, struct qoro_jpeg_guard* guard, int mode) {
    cinfo->err = make_manager(guard, mode);
}

void qoro_jpeg_guard_install_compress(j_compress_ptr cinfo, struct qoro_jpeg_guard* guard,
                                      int mode) {
    cinfo->err = make_manager(guard, mode);
}

/* ---- memory source ---- */

struct qoro_jpeg_source {
    /* Must stay first: libjpeg hands back a pointer to pub, which the callbacks cast to the whole
       struct. */
    struct jpeg_source_mgr pub;
    const JOCTET* data;
    size_t size;
};

static const JOCTET k_fake_eoi[2] = {0xFF, JPEG_EOI};

/* libjpeg calls this when it starts reading the header; until then the source reports no bytes. */
static void source_init(j_decompress_ptr cinfo) {
    struct qoro_jpeg_source* src = (struct qoro_jpeg_source*)cinfo->src;
    src->pub.next_input_byte = src->data;
    src->pub.bytes_in_buffer = src->size;
}

static boolean source_fill(j_decompress_ptr cinfo) {
    /* Everything was offered at once: more is asked for only past the end. */
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = k_fake_eoi;
    cinfo->src->bytes_in_buffer = 2;
    /* TRUE tells libjpeg that bytes are available; FALSE would suspend decoding. In modes 2 and 3
       the warning above can leave by longjmp, and then the marker is never supplied. */
    return TRUE;
}

static void source_skip(j_decompress_ptr cinfo, long count) {
    struct jpeg_source_mgr* src = cinfo->src;
    if (count <= 0) return;
    /* With 10 bytes left, skipping 10 empties the buffer and the next request gets the EOI;
       skipping 11 supplies it at once and drops the rest of the skip, which would otherwise run
       past the two marker bytes. */
    if ((unsigned long)count > (unsigned long)src->bytes_in_buffer) {
        (void)source_fill(cinfo);
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= (size_t)count;
}

static void source_term(j_decompress_ptr cinfo) {
    (void)cinfo;
}

/* ---- guarded calls ---- */

#define GUARDED(cinfo, call)                                                   \
    do {                                                                       \
        struct qoro_jpeg_guard* guard = (struct qoro_jpeg_guard*)(cinfo)->err; \
        if (setjmp(guard->jump)) return 0;                                     \
        call;                                                                  \
        return 1;                                                              \
    } while (0)

/* GUARDED is a macro because setjmp must run in a frame that is still live when the handler jumps.
   The jump buffer is armed anew by each wrapper, and both returns come from the macro. */
int qoro_jpeg_guarded_create(j_decompress_ptr cinfo) {
    GUARDED(cinfo, jpeg_create_decompress(cinfo));
}

/* Allocates from the codec's permanent pool, so the codec must already be created and destroying
   it frees the source. Allocation can fail through error_exit, hence the call under the guard. */
static void make_source(j_decompress_ptr cinfo, const unsigned char* data, size_t size) {
    struct qoro_jpeg_source* src = (struct qoro_jpeg_source*)(*cinfo->mem->alloc_small)(
        (j_common_ptr)cinfo, JPOOL_PERMANENT, sizeof(struct qoro_jpeg_source));
    src->pub.init_source = source_init;
    src->pub.fill_input_buffer = source_fill;
    src->pub.skip_input_data = source_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = source_term;
    src->pub.next_input_byte = NULL;
    src->pub.bytes_in_buffer = 0;
    src->data = data;
    src->size = size;
    cinfo->src = &src->pub;
}

int qoro_jpeg_guarded_memory_source(j_decompress_ptr cinfo, const unsigned char* data,
                                    size_t size) {
    GUARDED(cinfo, make_source(cinfo, data, size));
}

int qoro_jpeg_guarded_stdio_source(j_decompress_ptr cinfo, FILE* file) {
    GUARDED(cinfo, jpeg_stdio_src(cinfo, file));
}

int qoro_jpeg_guarded_read_header(j_decompress_ptr cinfo) {
    /* TRUE makes a stream that holds only tables, without an image, an error. */
    GUARDED(cinfo, (void)jpeg_read_header(cinfo, TRUE));
}

int qoro_jpeg_guarded_start(j_decompress_ptr cinfo) {
    GUARDED(cinfo, (void)jpeg_start_decompress(cinfo));
}

int qoro_jpeg_guarded_read_row(j_decompress_ptr cinfo, JSAMPROW row) {
    GUARDED(cinfo, (void)jpeg_read_scanlines(cinfo, &row, 1));
}

static void store_count(JDIMENSION* out, JDIMENSION count) {
    if (out) *out = count;
}

int qoro_jpeg_guarded_read_rows(j_decompress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count,
                                JDIMENSION* read) {
    /* Cleared before the setjmp, since a failure jumps over the store and the caller must then see
       0. */
    store_count(read, 0);
    GUARDED(cinfo, store_count(read, jpeg_read_scanlines(cinfo, rows, count)));
}

/* Needs raw_data_out set before starting, and count must cover a full iMCU row: 2 x 8 = 16 lines
   at full scale with a vertical factor of 2. */
int qoro_jpeg_guarded_read_raw_data(j_decompress_ptr cinfo, JSAMPIMAGE planes, JDIMENSION count,
                                    JDIMENSION* read) {
    store_count(read, 0);
    GUARDED(cinfo, store_count(read, jpeg_read_raw_data(cinfo, planes, count)));
}

/* Fails when scanlines are still unread; to stop early, abort the codec instead. */
int qoro_jpeg_guarded_finish(j_decompress_ptr cinfo) {
    GUARDED(cinfo, (void)jpeg_finish_decompress(cinfo));
}

/* ---- compression ---- */

int qoro_jpeg_guarded_create_compress(j_compress_ptr cinfo) {
    GUARDED(cinfo, jpeg_create_compress(cinfo));
}

int qoro_jpeg_guarded_stdio_dest(j_compress_ptr cinfo, FILE* file) {
    GUARDED(cinfo, jpeg_stdio_dest(cinfo, file));
}

/* libjpeg keeps both pointers and fills them in on finishing, so the variables they point at must
   outlive the compression. */
int qoro_jpeg_guarded_memory_dest(j_compress_ptr cinfo, unsigned char** buffer,
                                  unsigned long* size) {
    GUARDED(cinfo, jpeg_mem_dest(cinfo, buffer, size));
}

int qoro_jpeg_guarded_set_defaults(j_compress_ptr cinfo) {
    GUARDED(cinfo, jpeg_set_defaults(cinfo));
}

int qoro_jpeg_guarded_set_colorspace(j_compress_ptr cinfo, J_COLOR_SPACE space) {
    GUARDED(cinfo, jpeg_set_colorspace(cinfo, space));
}

int qoro_jpeg_guarded_set_quality(j_compress_ptr cinfo, int quality, int force_baseline) {
    GUARDED(cinfo, jpeg_set_quality(cinfo, quality, force_baseline ? TRUE : FALSE));
}

int qoro_jpeg_guarded_start_compress(j_compress_ptr cinfo, int write_all_tables) {
    GUARDED(cinfo, jpeg_start_compress(cinfo, write_all_tables ? TRUE : FALSE));
}

/* libjpeg accepts markers only after starting and before the first row. */
int qoro_jpeg_guarded_write_marker(j_compress_ptr cinfo, int marker, const JOCTET* data,
                                   unsigned int length) {
    GUARDED(cinfo, jpeg_write_marker(cinfo, marker, data, length));
}

int qoro_jpeg_guarded_write_row(j_compress_ptr cinfo, JSAMPROW row) {
    GUARDED(cinfo, (void)jpeg_write_scanlines(cinfo, &row, 1));
}

int qoro_jpeg_guarded_write_rows(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count,
                                 JDIMENSION* written) {
    store_count(written, 0);
    GUARDED(cinfo, store_count(written, jpeg_write_scanlines(cinfo, rows, count)));
}

int qoro_jpeg_guarded_write_raw_data(j_compress_ptr cinfo, JSAMPIMAGE planes, JDIMENSION count,
                                     JDIMENSION* written) {
    store_count(written, 0);
    GUARDED(cinfo, store_count(written, jpeg_write_raw_data(cinfo, planes, count)));
}

/* Fails if fewer rows than image_height were written. */
int qoro_jpeg_guarded_finish_compress(j_compress_ptr cinfo) {
    GUARDED(cinfo, jpeg_finish_compress(cinfo));
}
