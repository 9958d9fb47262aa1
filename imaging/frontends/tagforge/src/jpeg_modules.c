/*
 * Supplies replacement parts for a libjpeg compressor: a destination over one fixed memory block,
 * writers for the frame header, scan header and trailer, and a downsampler. The header writers
 * first count the tables still unsent, because a merged segment states its length before its
 * content, then write them and mark them sent. Output passes through emit_byte, which works with
 * whichever destination is set. Each header writer raises a flag in the struct behind client_data
 * while it runs, and an error exit leaves that flag raised for the caller to read. The parts must
 * be installed once libjpeg has created its own marker and downsample objects.
 */
#include "jpeg_modules.h"

#include <string.h>

/* After jpeglib.h, which they need. */
#include <jerror.h>
#include <jpegint.h>

/* The marker codes written here. */
enum {
    M_SOF0 = 0xC0,
    M_SOF1 = 0xC1,
    M_SOF2 = 0xC2,
    M_DHT = 0xC4,
    M_SOF9 = 0xC9,
    M_SOF10 = 0xCA,
    M_EOI = 0xD9,
    M_SOS = 0xDA,
    M_DQT = 0xDB,
    M_DRI = 0xDD
};

/* ---- memory destination ---- */

static void dest_init(j_compress_ptr cinfo) {
    /* The cast holds because pub is the first member of the struct. libjpeg calls this from
       jpeg_start_compress, so every image started on the same destination begins again at the
       start of the buffer. */
    struct tagforge_jpeg_memory_dest* dest = (struct tagforge_jpeg_memory_dest*)cinfo->dest;
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->size;
}

static boolean dest_full(j_compress_ptr cinfo) {
    /* The error exit must not return, as libjpeg requires of error_exit; the return value below
       only satisfies the signature. */
    ERREXIT(cinfo, TAGFORGE_JPEG_BUFFER_FULL);
    return FALSE;
}

/* Nothing needs flushing, since the bytes already lie in the caller's buffer. */
static void dest_term(j_compress_ptr cinfo) {
    (void)cinfo;
}

void tagforge_jpeg_set_memory_dest(j_compress_ptr cinfo, struct tagforge_jpeg_memory_dest* dest,
                                   JOCTET* buffer, size_t size) {
    dest->pub.init_destination = dest_init;
    dest->pub.empty_output_buffer = dest_full;
    dest->pub.term_destination = dest_term;
    dest->pub.next_output_byte = buffer;
    dest->pub.free_in_buffer = size;
    dest->buffer = buffer;
    dest->size = size;
    /* The compressor keeps only this pointer, so the struct and the buffer must outlive the
       compression. */
    cinfo->dest = &dest->pub;
}

size_t tagforge_jpeg_memory_written(const struct tagforge_jpeg_memory_dest* dest) {
    /* The difference is the full count because the buffer is never emptied or refilled: size 1000
       with 400 places free means 600 bytes written. */
    return dest->size - dest->pub.free_in_buffer;
}

/* ---- marker writer: headers with merged table segments ---- */

static void emit_byte(j_compress_ptr cinfo, int value) {
    struct jpeg_destination_mgr* dest = cinfo->dest;
    *(dest->next_output_byte)++ = (JOCTET)value;
    /* A full file buffer is flushed; a full memory buffer fails here. */
    if (--dest->free_in_buffer == 0 && !(*dest->empty_output_buffer)(cinfo))
        ERREXIT(cinfo, JERR_CANT_SUSPEND);
}

static void emit_2bytes(j_compress_ptr cinfo, int value) {
    /* JPEG stores 16-bit values high byte first, so a length of 132 goes out as 0x00 0x84. */
    emit_byte(cinfo, (value >> 8) & 0xFF);
    emit_byte(cinfo, value & 0xFF);
}

static void emit_marker(j_compress_ptr cinfo, int marker) {
    emit_byte(cinfo, 0xFF);
    emit_byte(cinfo, marker);
}

/* Valid only after tagforge_jpeg_install_modules, which claims client_data; other code must not
   reuse that field during the compression. */
static struct tagforge_jpeg_modules* modules_of(j_compress_ptr cinfo) {
    return (struct tagforge_jpeg_modules*)cinfo->client_data;
}

static JQUANT_TBL* quant_table(j_compress_ptr cinfo, int index) {
    JQUANT_TBL* table = cinfo->quant_tbl_ptrs[index];
    if (table == NULL) ERREXIT1(cinfo, JERR_NO_QUANT_TABLE, index);
    return table;
}

/* One DQT segment with every unsent table the components use, in their order of first use.
 * Returns whether a table holds a value above 255. */
static int emit_merged_dqt(j_compress_ptr cinfo) {
    /* Counting by table number keeps a table shared by several components, such as Cb and Cr, from
       being counted twice before sent_table is set. */
    int counted[NUM_QUANT_TBLS] = {0};
    int tables = 0, prec = 0, ci, i;
    jpeg_component_info* comp;
    for (ci = 0, comp = cinfo->comp_info; ci < cinfo->num_components; ci++, comp++) {
        JQUANT_TBL* table = quant_table(cinfo, comp->quant_tbl_no);
        for (i = 0; i < DCTSIZE2; i++)
            if (table->quantval[i] > 255) prec = 1;
        if (!table->sent_table && !counted[comp->quant_tbl_no]) {
            counted[comp->quant_tbl_no] = 1;
            tables++;
        }
    }
    /* An empty DQT segment is avoided when all tables in use were sent earlier. */
    if (tables == 0) return prec;
    emit_marker(cinfo, M_DQT);
    /* Each table takes one byte of precision and number plus 64 values, and the length counts its
       own two bytes: two tables give 2 + 130 = 132. */
    emit_2bytes(cinfo, 2 + 65 * tables);
    for (ci = 0, comp = cinfo->comp_info; ci < cinfo->num_components; ci++, comp++) {
        JQUANT_TBL* table = quant_table(cinfo, comp->quant_tbl_no);
        if (table->sent_table) continue;
        emit_byte(cinfo, comp->quant_tbl_no);
        /* The values are held in natural order, while the file wants zigzag order, hence the
           lookup. */
        for (i = 0; i < DCTSIZE2; i++)
            emit_byte(cinfo, table->quantval[jpeg_natural_order[i]] & 0xFF);
        /* Setting this inside the loop makes the next component with the same table skip it, which
           keeps the output equal to the counted length. */
        table->sent_table = TRUE;
    }
    return prec;
}

static void emit_sof(j_compress_ptr cinfo, int code) {
    int ci;
    jpeg_component_info* comp;
    emit_marker(cinfo, code);
    /* Eight fixed bytes plus three per component: 17 for three components. */
    emit_2bytes(cinfo, 3 * cinfo->num_components + 2 + 5 + 1);
    /* The size fields hold 16 bits, so larger dimensions must stop here before emit_2bytes would
       cut them. */
    if ((long)cinfo->image_height > 65535L || (long)cinfo->image_width > 65535L)
        ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, (unsigned int)65535);
    emit_byte(cinfo, cinfo->data_precision);
    emit_2bytes(cinfo, (int)cinfo->image_height);
    emit_2bytes(cinfo, (int)cinfo->image_width);
    emit_byte(cinfo, cinfo->num_components);
    for (ci = 0, comp = cinfo->comp_info; ci < cinfo->num_components; ci++, comp++) {
        emit_byte(cinfo, comp->component_id);
        /* The horizontal factor sits in the high four bits: 2x1 sampling gives 0x21. */
        emit_byte(cinfo, (comp->h_samp_factor << 4) + comp->v_samp_factor);
        emit_byte(cinfo, comp->quant_tbl_no);
    }
}

static void write_frame_header(j_compress_ptr cinfo) {
    int ci, baseline;
    jpeg_component_info* comp;
    modules_of(cinfo)->in_markers = 1;
    /* The tables go out before the frame marker, and the result also helps to choose that marker. */
    const int prec = emit_merged_dqt(cinfo);
    if (cinfo->arith_code || cinfo->progressive_mode || cinfo->data_precision != 8) {
        baseline = FALSE;
    } else {
        baseline = TRUE;
        /* Baseline allows only Huffman tables 0 and 1 of each class and 8-bit quantizers; a
           sequential Huffman frame beyond that is announced as SOF1. */
        for (ci = 0, comp = cinfo->comp_info; ci < cinfo->num_components; ci++, comp++)
            if (comp->dc_tbl_no > 1 || comp->ac_tbl_no > 1) baseline = FALSE;
        if (prec && baseline) baseline = FALSE;
    }
    if (cinfo->arith_code)
        emit_sof(cinfo, cinfo->progressive_mode ? M_SOF10 : M_SOF9);
    else if (cinfo->progressive_mode)
        emit_sof(cinfo, M_SOF2);
    else
        emit_sof(cinfo, baseline ? M_SOF0 : M_SOF1);
    modules_of(cinfo)->in_markers = 0;
}

static JHUFF_TBL* huff_table(j_compress_ptr cinfo, int index, int ac) {
    JHUFF_TBL* table = ac ? cinfo->ac_huff_tbl_ptrs[index] : cinfo->dc_huff_tbl_ptrs[index];
    /* AC tables are reported with 0x10 added, so a missing AC table 1 appears as 17 and a missing
       DC table 1 as 1. */
    if (table == NULL) ERREXIT1(cinfo, JERR_NO_HUFF_TABLE, index + (ac ? 0x10 : 0));
    return table;
}

static int huff_values(const JHUFF_TBL* table) {
    int n = 0, i;
    /* bits[i] is the number of codes of length i; bits[0] is not used, so the sum starts at 1. */
    for (i = 1; i <= 16; i++) n += table->bits[i];
    return n;
}

/* The tables of the scan in component order, DC before AC, each once. */
struct scan_table {
    int index, ac;
};

static int scan_tables(j_compress_ptr cinfo, struct scan_table* out) {
    int counted[2][NUM_HUFF_TBLS] = {{0}};
    int n = 0, i, ac;
    for (i = 0; i < cinfo->comps_in_scan; i++) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[i];
        for (ac = 0; ac < 2; ac++) {
            /* DC tables are needed only by a first pass that includes coefficient 0, AC tables by
               any scan that reaches past it. A sequential scan, with Ss 0, Se 63 and Ah 0, needs
               both. */
            const int wanted = ac ? cinfo->Se != 0 : (cinfo->Ss == 0 && cinfo->Ah == 0);
            const int index = ac ? comp->ac_tbl_no : comp->dc_tbl_no;
            if (!wanted) continue;
            JHUFF_TBL* table = huff_table(cinfo, index, ac);
            /* With table numbers 0, 1, 1 for three sequential components, the third adds nothing
               and the list is DC 0, AC 0, DC 1, AC 1. */
            if (table->sent_table || counted[ac][index]) continue;
            counted[ac][index] = 1;
            out[n].index = index;
            out[n].ac = ac;
            n++;
        }
    }
    return n;
}

static void emit_merged_dht(j_compress_ptr cinfo) {
    /* Each component adds at most one DC and one AC table, which bounds the list. */
    struct scan_table tables[2 * MAX_COMPS_IN_SCAN];
    const int n = scan_tables(cinfo, tables);
    int length = 2, t, i;
    if (n == 0) return;
    /* Each table takes one byte of class and number, 16 counts and its values. The standard
       tables, with 12 DC and 162 AC values, give 2 + 2 x (29 + 179) = 418 for two pairs. */
    for (t = 0; t < n; t++)
        length += 17 + huff_values(huff_table(cinfo, tables[t].index, tables[t].ac));
    emit_marker(cinfo, M_DHT);
    emit_2bytes(cinfo, length);
    for (t = 0; t < n; t++) {
        JHUFF_TBL* table = huff_table(cinfo, tables[t].index, tables[t].ac);
        const int values = huff_values(table);
        emit_byte(cinfo, (tables[t].ac << 4) | tables[t].index);
        for (i = 1; i <= 16; i++) emit_byte(cinfo, table->bits[i]);
        for (i = 0; i < values; i++) emit_byte(cinfo, table->huffval[i]);
        table->sent_table = TRUE;
    }
}

static void emit_sos(j_compress_ptr cinfo) {
    int i;
    emit_marker(cinfo, M_SOS);
    /* Six fixed bytes plus two per component: 12 for three components. */
    emit_2bytes(cinfo, 2 * cinfo->comps_in_scan + 2 + 1 + 3);
    emit_byte(cinfo, cinfo->comps_in_scan);
    for (i = 0; i < cinfo->comps_in_scan; i++) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[i];
        emit_byte(cinfo, comp->component_id);
        emit_byte(cinfo, (comp->dc_tbl_no << 4) + comp->ac_tbl_no);
    }
    emit_byte(cinfo, cinfo->Ss);
    emit_byte(cinfo, cinfo->Se);
    emit_byte(cinfo, (cinfo->Ah << 4) + cinfo->Al);
}

static void write_scan_header(j_compress_ptr cinfo) {
    modules_of(cinfo)->in_markers = 1;
    /* The frame header can announce arithmetic coding, but compression ends here with an error
       before any scan is written. */
    if (cinfo->arith_code) ERREXIT(cinfo, JERR_ARITH_NOTIMPL);
    emit_merged_dht(cinfo);
    /* Every scan with a nonzero interval gets its own DRI segment; an interval of 0 writes none. */
    if (cinfo->restart_interval) {
        emit_marker(cinfo, M_DRI);
        emit_2bytes(cinfo, 4);
        emit_2bytes(cinfo, (int)cinfo->restart_interval);
    }
    emit_sos(cinfo);
    modules_of(cinfo)->in_markers = 0;
}

static void write_file_trailer(j_compress_ptr cinfo) {
    modules_of(cinfo)->in_markers = 1;
    emit_marker(cinfo, M_EOI);
    modules_of(cinfo)->in_markers = 0;
}

/* ---- decimating downsampler ---- */

/* Repeats each row's last sample from input_cols up to output_cols. */
static void expand_right_edge(JSAMPARRAY rows, int count, JDIMENSION input_cols,
                              JDIMENSION output_cols) {
    int r;
    if (output_cols <= input_cols) return;
    for (r = 0; r < count; r++) {
        JSAMPROW row = rows[r];
        /* Needs at least one input column, and rows allocated up to output_cols, as libjpeg's
           padded input buffers are. */
        memset(row + input_cols, row[input_cols - 1], output_cols - input_cols);
    }
}

static void downsample_component(j_compress_ptr cinfo, const jpeg_component_info* comp,
                                 JSAMPARRAY in, JSAMPARRAY out) {
    const int hx = cinfo->max_h_samp_factor / comp->h_samp_factor;
    const int vx = cinfo->max_v_samp_factor / comp->v_samp_factor;
    const JDIMENSION out_cols = comp->width_in_blocks * DCTSIZE;
    const int decimate = hx == 2 && (vx == 1 || vx == 2);
    int r, dy, dx;
    JDIMENSION c;
    /* Padding goes to whole blocks at input resolution. An image 13 wide with 2x1 chroma has 8
       output columns, so columns 13 to 15 repeat column 12. */
    expand_right_edge(in, cinfo->max_v_samp_factor, cinfo->image_width, out_cols * hx);
    for (r = 0; r < comp->v_samp_factor; r++) {
        JSAMPROW dst = out[r];
        if (hx == 1 && vx == 1) {
            memcpy(dst, in[r], out_cols);
        } else if (decimate) {
            /* For 2x2, output row r reads input row 2r and the odd rows are ignored; for 2x1, each
               input row is used. */
            const JSAMPROW src = in[r * vx];
            for (c = 0; c < out_cols; c++) dst[c] = src[c * 2];
        } else {
            const int pixels = hx * vx;
            for (c = 0; c < out_cols; c++) {
                /* Starting at half the divisor rounds to nearest, with halves going up: 10, 10,
                   11, 11 gives (2 + 42) / 4 = 11. */
                long sum = pixels / 2;
                for (dy = 0; dy < vx; dy++)
                    for (dx = 0; dx < hx; dx++) sum += in[r * vx + dy][c * hx + dx];
                dst[c] = (JSAMPLE)(sum / pixels);
            }
        }
    }
}

static void decimating_downsample(j_compress_ptr cinfo, JSAMPIMAGE input_buf,
                                  JDIMENSION in_row_index, JSAMPIMAGE output_buf,
                                  JDIMENSION out_row_group_index) {
    int ci;
    jpeg_component_info* comp;
    /* The input index counts rows and the output index counts row groups: group 3 starts at row 6
       for a component with vertical factor 2, and at row 3 for factor 1. */
    for (ci = 0, comp = cinfo->comp_info; ci < cinfo->num_components; ci++, comp++)
        downsample_component(cinfo, comp, input_buf[ci] + in_row_index,
                             output_buf[ci] + out_row_group_index * comp->v_samp_factor);
}

void tagforge_jpeg_install_modules(j_compress_ptr cinfo, struct tagforge_jpeg_modules* modules,
                                   int decimate) {
    modules->in_markers = 0;
    cinfo->client_data = modules;
    /* libjpeg delays the frame and scan headers until the first row is written, so replacing the
       pointers after jpeg_start_compress still catches them. */
    cinfo->marker->write_frame_header = write_frame_header;
    cinfo->marker->write_scan_header = write_scan_header;
    cinfo->marker->write_file_trailer = write_file_trailer;
    if (decimate) cinfo->downsample->downsample = decimating_downsample;
}
