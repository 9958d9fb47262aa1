/* Presetta: the image set-up library. Flat C exports that prepare a print image in place:
 * automatic set-up by the Exif-driven front end, manual adjustments, density curves and the
 * printer's 1D and 3D tables, all through one combined 3D table; the table-file loaders and the
 * stand-alone density and 3D conversions.
 *
 * The library keeps one process-wide state (tables, modes, adjustments, Exif fields). Every export
 * that touches it holds the library lock for its whole run, so two threads never interleave one
 * call; a caller that chains calls (tables, modes, Exif fields, then the set-up) keeps its own
 * lock around the chain. The print manager uses the named mutex "PRESETTA_MUTEX_STR".
 *
 * Folders. The library's data folder is the calling program's folder under the station root
 * (<root>/<program file name>/): the table files "VX1DDATA.DAT" and "VX3D*.DAT" and the front
 * end's parameter folder "Param" live there, and the names given to Set3dFile and Set1dFile are
 * relative to it. The front end "Tagforge" is loaded by absolute path from the folder of this
 * library's own file, never through the library search path.
 *
 * When the library is loaded it reads the first "VX3D*.DAT" and "VX1DDATA.DAT" of the data
 * folder; loading always succeeds, and a missing file shows only in the results (18 and 17) of
 * the operations that need that table.
 *
 * Pixel layouts: 0 = top-down rows of R, G, B bytes, width x 3 bytes a row; 1 (and every "_BGR"
 * export) = the rows of a bottom-up 24-bit device-independent bitmap, B, G, R, each row filled to
 * a multiple of 4 bytes. Exports change the caller's buffer in place and only inside the
 * picture's content rectangle (the bounding box of the pixels that are not pure white). Only 24
 * bits per pixel are accepted: 32 returns 2 from every export that takes a depth.
 *
 * Results (int): see PresettaResult. This header compiles as C and as C++. */
#ifndef PRESETTA_PRESETTA_H
#define PRESETTA_PRESETTA_H

#include <stdint.h>

#ifdef __cplusplus
#define PRESETTA_EXTERN extern "C"
#else
#define PRESETTA_EXTERN extern
#endif
#define PRESETTA_API PRESETTA_EXTERN __attribute__((visibility("default")))

/* Result codes of every export that returns int. */
enum PresettaResult {
    PRESETTA_OK = 0,
    PRESETTA_MAKER_PROCESSED = 1, /* Exif read; the maker's software already set the picture up */
    PRESETTA_BAD_ARGUMENT = 2,    /* null pointer, depth not 24, layout not 0 or 1 */
    PRESETTA_NO_MEMORY = 3,       /* also: the tables could not be allocated at load */
    PRESETTA_BAD_SIZE = 4,        /* width or height outside 16..6144 (colour balance: 92/128) */
    PRESETTA_FILE_ERROR = 7,      /* the image file cannot be opened or read */
    PRESETTA_BAD_PLANES = 9,
    PRESETTA_NO_1D_TABLE = 17,    /* the 1D table is not loaded, or a 1D file cannot be read */
    PRESETTA_NO_3D_TABLE = 18,    /* the 3D table is not loaded, or a 3D file cannot be read */
    PRESETTA_NO_EXIF = 20,        /* the file holds no Exif data that can be read */
    PRESETTA_BAD_ASPECT = 21,     /* width / height above 20 or below 0.05 */
    PRESETTA_NO_FRONT_END = 22,   /* Tagforge or one of its nine entry points is missing */
    PRESETTA_FRONT_END_FILE = 23, /* the front end cannot open a file that it needs */
    PRESETTA_FRONT_END_FAILED = 24,
    PRESETTA_FRONT_END_NO_IMAGE = 25,
    PRESETTA_3DP_FILE_ERROR = -1 /* Load3dpFile only */
};

#ifndef QEL_BITMAPINFOHEADER_DEFINED
#define QEL_BITMAPINFOHEADER_DEFINED
/* The 40-byte header of a device-independent bitmap. */
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; /* positive: rows stored bottom-up */
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;
#endif

#ifndef QEL_RECT_DEFINED
#define QEL_RECT_DEFINED
/* A rectangle in pixels. Presetta's rectangles are inclusive: the full rectangle of a w x h
 * picture is 0, 0, w - 1, h - 1. */
typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;
#endif

#pragma pack(push, 1)
/* The Exif 2.2 shooting data of a picture, 40 bytes, little-endian. Flash 255 = no flash
 * information; a rational whose denominator is 0 counts as absent. */
struct tagZOP_EXIFPARAM {
    uint16_t CustomRendered;
    uint16_t reserved0;
    int32_t BrightnessValueNumerator;
    int32_t BrightnessValueDenominator;
    uint16_t LightSource;
    uint16_t Flash;
    uint16_t ExposureMode;
    uint16_t WhiteBalance;
    uint32_t DigitalZoomRatioNumerator;
    uint32_t DigitalZoomRatioDenominator;
    uint16_t SceneCaptureType;
    uint16_t Sharpness;
    uint16_t FocalLengthIn35mmFilm;
    uint16_t SubjectDistanceRange;
    uint16_t Contrast;
    uint16_t Saturation;
};

/* The extended record, 3296 bytes: the 40-byte record, the camera's Make and Model (texts of at
 * most 259 characters; longer ones are cut and always terminated) and five more values. A fresh
 * record is all zero with Flash 255. */
struct ExifParamEx {
    struct tagZOP_EXIFPARAM base;
    char Make[260];
    char Model[260];
    uint16_t ISOSpeedRatings;
    uint16_t reserved1;
    uint32_t ExposureTimeNumerator;
    uint32_t ExposureTimeDenominator;
    uint32_t FNumberNumerator;
    uint32_t FNumberDenominator;
    int32_t ShutterSpeedValueNumerator;
    int32_t ShutterSpeedValueDenominator;
    uint32_t ApertureValueNumerator;
    uint32_t ApertureValueDenominator;
    uint8_t reserved2[2700];
};
#pragma pack(pop)

/* The result of the library's own analysis, 460 bytes: the tone curve (output level per input
 * level), the estimated Cr and Cb cast of the picture, and the saturation gain of chroma step
 * k = 1..100 at index k - 1 (1024 = gain 1.0). */
struct AutoSetupParam {
    uint8_t tone[256];
    int16_t cr_ofs;
    int16_t cb_ofs;
    uint16_t sat_coef[100];
};

/* The analysis thumbnail, 47,104 bytes: four planes of 128 x 92 bytes, row-major, row 0 first.
 * yy is the luminance of each block's neighbourhood; ch1, ch2, ch3 hold the R, G, B of each
 * block's sample pixel when built, and Cr + 128, Y, Cb + 128 after the analysis. */
struct _ThumbnailData {
    uint8_t yy[128 * 92];
    uint8_t ch1[128 * 92];
    uint8_t ch2[128 * 92];
    uint8_t ch3[128 * 92];
};

#ifdef __cplusplus
static_assert(sizeof(tagZOP_EXIFPARAM) == 40, "Exif record layout");
static_assert(sizeof(ExifParamEx) == 3296, "extended Exif record layout");
static_assert(sizeof(AutoSetupParam) == 460, "analysis result layout");
static_assert(sizeof(_ThumbnailData) == 47104, "analysis thumbnail layout");
#else
_Static_assert(sizeof(struct tagZOP_EXIFPARAM) == 40, "Exif record layout");
_Static_assert(sizeof(struct ExifParamEx) == 3296, "extended Exif record layout");
_Static_assert(sizeof(struct AutoSetupParam) == 460, "analysis result layout");
_Static_assert(sizeof(struct _ThumbnailData) == 47104, "analysis thumbnail layout");
#endif

/* The set-up run.
 * setupMode bits (held to 0..255): 0x01 colour balance, 0x02 saturation curve, 0x04 full-strength
 * saturation, 0x08 density, 0x10 tone curve (all five: the front end's automatic set-up), 0x20
 * half strength, 0x40 manual adjustments, 0x80 skin colour. gamma 70..130 (100 neutral),
 * contrast -30..30, saturation -150..150 (tenths), crShift and cbShift -7..7, density1..3 the
 * density steps -7..7 of red, green and blue; values outside are held to the range.
 * Checks first the tables that the colour-conversion mode needs (17, 18), then the arguments (2,
 * 4, 21); needs the front end on every run (22), even without automatic set-up. The stride is
 * not used: rows follow from width and layout. */
PRESETTA_API int ImageSetupExecEx(unsigned char* bits, int width, int height, int stride,
                                  int bitsPerPixel, int layout, int setupMode, int gamma,
                                  int contrast, int saturation, int crShift, int cbShift,
                                  int density1, int density2, int density3);
/* The set-up run on the adjustments in force; flash and the two values are not used. */
PRESETTA_API int AutoSetupExecEx(unsigned char* bits, int width, int height, int stride,
                                 int bitsPerPixel, int layout, short flash, long brightness1,
                                 long brightness2);
/* Sets set-up mode 0xDF and colour-conversion mode 1 (also when it fails), needs the 1D table
 * (17), and runs the set-up on a 24-bit layout-1 image. */
PRESETTA_API int ImageDataConvert(unsigned char* bits, int width, int height);

/* Colour-conversion mode: bit 0 set = no printer 3D table, bit 1 set = no 1D table after the
 * density curves; 3 (the start value) applies neither. Modes 0 and 2 keep every pixel that is not
 * pure white at most 254 in each channel. Returns 0. */
PRESETTA_API int SetColorConvMode(short mode);
/* Store the Exif fields for the next set-up runs; SetExifParam keeps Make, Model and the
 * extended fields of an earlier SetExifParamEx. Return 0. */
PRESETTA_API int SetExifParam(struct tagZOP_EXIFPARAM param);
PRESETTA_API int SetExifParamEx(struct ExifParamEx param);
/* Read the Exif shooting data of a JPEG or TIFF file into *out; they do not change the state
 * (pass the record on with SetExifParam(Ex)). A backslash in the path separates folders. Results:
 * 0; 1 when the maker-note check finds the picture already set up by the maker's software (the
 * record is filled, and the next set-up runs apply the manual adjustments only); 2; 3; 7 (the
 * file cannot be opened: *out not written); 20 (no Exif: *out gets a fresh record, all zero with
 * Flash 255; Exif data that cannot be parsed: *out not written). When the values were read but
 * the Exif block cannot be read a second time for the maker-note check, the result is 0 with the
 * values kept and a line on standard error. */
PRESETTA_API int GetExifParam(const char* path, struct tagZOP_EXIFPARAM* out);
PRESETTA_API int GetExifParamEx(const char* path, struct ExifParamEx* out);

/* Table files, names relative to the data folder. Set3dFile: a "3D" text file of 33 x 33 x 33
 * nodes reduced to the library's 32-point grid (null name: the first "VX3D*.DAT"); the table in
 * force is replaced only when the whole file was read: 0, or 18 with the previous table kept.
 * Set3dFile_old keeps all 33 points (a layout no conversion of the library reads). Set1dFile: a
 * "1D" text file of 256 lines "index,R,G,B": 0 or 17. Load3dpFile: a binary table in the system
 * folder (offset at byte 16, data at offset + 8): 0, -1 file error, 3 no table. */
PRESETTA_API int Set3dFile(const char* name);
PRESETTA_API int Set3dFile_old(const char* name);
PRESETTA_API int Set1dFile(const char* name);
PRESETTA_API int Load3dpFile(const char* name);

/* Text-record helpers of the table files; they keep no state and take no lock.
 * Get_Next_Record: the next line of the data at *cursor (remaining bytes in *remaining) into line,
 * a buffer of 260 bytes, without its CR/LF; returns its length, 0 when nothing remains, and
 * (unsigned long)-1 for a line longer than 259 characters (the cursor then stands after it).
 * Classify_String: the next comma-separated field of the NUL-terminated text at *cursor into
 * field (260 bytes); returns its length, or (unsigned long)-1 for a field longer than 259.
 * Load_3D_LUT: fields 4..6 of a record of six or more fields (0, else 18); Load_1D_LUT: fields
 * 2..4 of four (0, else 17); each value kept as its low 8 bits. */
PRESETTA_API unsigned long Get_Next_Record(char** cursor, unsigned long* remaining, char* line);
PRESETTA_API unsigned long Classify_String(char** cursor, char* field);
PRESETTA_API int Load_3D_LUT(char* record, unsigned char* r, unsigned char* g, unsigned char* b);
PRESETTA_API int Load_1D_LUT(char* record, unsigned char* r, unsigned char* g, unsigned char* b);

/* Stand-alone conversions of the content rectangle (layout 0; "_BGR" layout 1). The step forms
 * hold each step to -7..7 and keep them as the density steps of the next set-up. */
PRESETTA_API int Den2QJ(unsigned char* bits, int width, int height);
PRESETTA_API int Den2QJ_BGR(unsigned char* bits, int width, int height);
PRESETTA_API int Vorn2QJ(unsigned char* bits, int width, int height);
PRESETTA_API int Vorn2QJ_BGR(unsigned char* bits, int width, int height);
PRESETTA_API int Den2Vorn(unsigned char* bits, int width, int height);
PRESETTA_API int Den2Vorn_BGR(unsigned char* bits, int width, int height);
PRESETTA_API int Den2QJEx(unsigned char* bits, int width, int height, int step1, int step2,
                          int step3);
PRESETTA_API int Den2QJ_BGREx(unsigned char* bits, int width, int height, int step1, int step2,
                              int step3);
PRESETTA_API int Den2VornEx(unsigned char* bits, int width, int height, int step1, int step2,
                            int step3);
PRESETTA_API int Den2Vorn_BGREx(unsigned char* bits, int width, int height, int step1, int step2,
                                int step3);
PRESETTA_API int ColorBalanceAdj(unsigned char* bits, int width, int height, int step1, int step2,
                                 int step3);
PRESETTA_API int ColorBalanceAdj_BGR(unsigned char* bits, int width, int height, int step1,
                                     int step2, int step3);
/* Row order in place: layout-1 rows become layout-0 rows and back; the buffer holds the filled
 * layout-1 size. Nothing happens for a null buffer or a width or height below 1. */
PRESETTA_API void BgrRgbConversion(unsigned char* bits, int width, int height);
PRESETTA_API void RgbBgrConversion(unsigned char* bits, int width, int height);

/* The library's own two-step automatic set-up.
 * GetAtParamEx analyses a picture of top-down R, G, B rows (width x 3 bytes a row) with the
 * set-up mode in force (the bits of ImageSetupExecEx) and the given Exif Flash (255 = unknown)
 * and BrightnessValue (brightnessChild / brightnessMother; denominator 0 = unknown), and writes
 * the result into *out. The analysis stays in the library's state (curves, gains, levels), the
 * mode may lose automatic bits the picture does not suit, and flash and brightness are stored
 * as the current picture's. Results: 0; 2 (null pointer, width or height outside 1..32767);
 * 3 (no memory); 4 (not at least 128 x 92 or 92 x 128, or a side above 6144). The content
 * rectangle (the bounding box of the pixels that are not pure white) is analysed.
 * GetAtParam is GetAtParamEx with Flash 255 and no BrightnessValue. The FromDIBits forms do the
 * same on the rows of a bottom-up 24-bit bitmap (B, G, R, rows filled to 4 bytes). */
PRESETTA_API int GetAtParam(const unsigned char* rgb, int width, int height,
                            struct AutoSetupParam* out);
PRESETTA_API int GetAtParamEx(const unsigned char* rgb, int width, int height,
                              struct AutoSetupParam* out, short flash, long brightnessMother,
                              long brightnessChild);
PRESETTA_API int GetAtParamFromDIBits(unsigned char* bits, int width, int height,
                                      struct AutoSetupParam* out);
PRESETTA_API int GetAtParamFromDIBitsEx(unsigned char* bits, int width, int height,
                                        struct AutoSetupParam* out, short flash,
                                        long brightnessMother, long brightnessChild);

/* The three planes of a YCbCr picture for ImageDataConvertEx layout 1. The Y plane holds
 * width x height bytes row by row; Cb and Cr one byte per sample, a sample for each
 * hFactor x vFactor block (factors 1 or 2), ceil(width / hFactor) samples a row. */
struct YCbCrPlanes {
    unsigned char* y;
    unsigned char* cb;
    unsigned char* cr;
    uint32_t ySize;
    uint32_t cbSize;
    uint32_t crSize;
    int16_t hFactor;
    int16_t vFactor;
};

/* Applies a stored analysis (*autoSetupParam, as GetAtParamEx wrote it) to a picture through the
 * combined table, with the rest of the state (gamma curve, channel gains, levels, density table)
 * as the last table build or analysis left it. Layout 0: top-down R, G, B rows; 2: bottom-up
 * bitmap rows; both converted inside *content. Layout 1: image is a struct YCbCrPlanes, and the
 * picture's size is that of *full. Results: 0; 2 (null pointer, layout not 0..2, a rectangle
 * outside the picture or empty); 3 (tables not allocated); 4 (size as GetAtParamEx); 9 (a plane
 * missing, smaller than the picture needs or above 2^31 - 1 bytes, or a factor not 1 or 2). */
PRESETTA_API int ImageDataConvertEx(void* image, int width, int height, int layout,
                                    void* autoSetupParam, RECT* content, RECT* full);

/* Writes the last analysis for inspection, the file names joined to folder without a separator
 * (folder + baseName + suffix): "_AutoSetupParam.txt" (the analysis values, tone curve and
 * saturation gains), then "_ThumbYCC128x92.raw" (the thumbnail's ch1, ch2, ch3 as triples),
 * "_ThumbRGB128x92.raw" (the generic builders' RGB copy) and "_th_yy128x92.raw" (the yy plane).
 * Stops silently at the first file that cannot be created. */
PRESETTA_API void DumpAutoSetupParam(const char* folder, const char* baseName, RECT* content,
                                     struct _ThumbnailData* thumbnail);

/* Scales a 24-bit bottom-up bitmap (rows of B, G, R filled to 4 bytes) so that it fills
 * newWidth x newHeight: the source is cropped around its centre to the target's aspect ratio and
 * the window resampled by the scale s = newWidth / window width: s > 1 enlarges, 0.5 < s <= 1
 * interpolates linearly, 1/3 < s <= 0.5 averages runs of 2 or 3 pixels, s <= 1/3 averages boxes
 * (whose output size can differ from the one asked by a pixel). dstBits must hold the output
 * rows; *dstHeader becomes *srcHeader with the output width and height. Takes no lock.
 * 0; 2 for a null pointer, a size below 1 or a window without a pixel; 3 no memory. */
PRESETTA_API int ResizeExec(const BITMAPINFOHEADER* srcHeader, const void* srcBits,
                            BITMAPINFOHEADER* dstHeader, void* dstBits, int newWidth,
                            int newHeight);

#endif /* PRESETTA_PRESETTA_H */
