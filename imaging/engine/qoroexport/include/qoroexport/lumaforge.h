/* Lumaforge, the image engine library: its 48 exported functions, their handles, records and
 * result codes. This header compiles as C (C11) and as C++.
 *
 * Every export returns an int: 0 on success, otherwise one of the ZYQORO_E_* codes below, or the
 * code of an error raised inside the engine (1 a file that cannot be opened, 11 a short read,
 * 101-299 kernel operations, 603-651 set-up, 701-726 profiles, 801-811 device hubs and user
 * corrections, 901-913 the profile database, 1101-1114 the profile service).
 *
 * Calling rules shared by all exports:
 * - The first pointer argument and the out-pointer are checked first (2002); a non-null
 *   out-pointer receives null (or 0) before anything else and keeps it unless the call succeeds.
 *   These first checks leave the caller's floating-point environment untouched.
 * - A handle of the wrong kind is refused with 3001 right after those checks; the other
 *   arguments are then checked in the order each export documents, the first failing check
 *   deciding the result.
 * - While an export works it computes with round-to-nearest and every floating-point exception
 *   masked; on return the caller's floating-point environment (rounding, exception masks and
 *   flags) is what it was before the call. An allocation failure anywhere returns 2001.
 * - A failed export does not roll back what it completed before the failure.
 * - Buffers whose length an export cannot know (pixel buffers, export buffers) must hold the size
 *   that the matching size query reports or that the size records describe; the exports do not
 *   check them.
 * - The library keeps no state between calls other than its handles; it takes no locks and starts
 *   no threads. A handle must not be used by two calls at once.
 * - Handles belong to the caller and are released by the matching delete export, which never
 *   changes the caller's variable: clear it yourself after the call.
 *
 * Pixel buffers come in two kinds:
 * - kind 1, raw: top-down rows of R, G, B bytes, no padding; width x height x 3 bytes;
 * - kind 3, DIB: a packed device-independent bitmap, a 40-byte BITMAPINFOHEADER followed at once
 *   by bottom-up rows of B, G, R bytes, each row padded with zeros to a multiple of 4 bytes;
 *   height x (((width x 3 + 3) / 4) x 4) + 40 bytes.
 * The ZyQORO_R_* exports take raw buffers, the ZyQORO_B_* exports DIBs.
 */
#ifndef QOROEXPORT_LUMAFORGE_H
#define QOROEXPORT_LUMAFORGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZYQORO_API extern "C" __attribute__((visibility("default")))
#define ZYQORO_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define ZYQORO_API extern __attribute__((visibility("default")))
#define ZYQORO_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* Result codes the exports return themselves (besides the engine's own codes, see above). */
enum {
    ZYQORO_OK = 0,
    ZYQORO_E_ALLOC = 2001,            /* an allocation failed */
    ZYQORO_E_NULL = 2002,             /* a required pointer is null */
    ZYQORO_E_EMPTY = 2003,            /* a required string is empty */
    ZYQORO_E_JPEG_MARKER = 2005,      /* a JPEG file without SOI, or a bad marker */
    ZYQORO_E_BMP_MARK = 2006,         /* a BMP file without "BM" */
    ZYQORO_E_TIFF_TAGS = 2007,        /* TIFF size, sample or layout tags missing or unreadable */
    ZYQORO_E_EXTENSION = 2008,        /* a file name without a known extension */
    ZYQORO_E_FORM = 2009,             /* image form not supported */
    ZYQORO_E_KIND2 = 2010,            /* output kind 2 asked for */
    ZYQORO_E_INPUT_SIZE = 2011,       /* input narrower or lower than 16 pixels */
    ZYQORO_E_OUTPUT_SIZE = 2012,      /* output size below 16 pixels */
    ZYQORO_E_CROP_SIZE = 2013,        /* crop rectangle below 16 pixels */
    ZYQORO_E_CROP_X = 2014,           /* crop rectangle leaves the image horizontally */
    ZYQORO_E_CROP_Y = 2015,           /* crop rectangle leaves the image vertically */
    ZYQORO_E_NO_PIXELS = 2016,        /* an image handle holds no pixels */
    ZYQORO_E_NO_EXIF = 2017,          /* a tag handle holds no EXIF attribute */
    ZYQORO_E_NO_TAG = 2018,           /* tag absent, or EXIF export without pixel dimensions */
    ZYQORO_E_DIRECTORY = 2019,        /* tag directory neither 0 nor 1 */
    ZYQORO_E_TAG_ID = 2020,           /* tag id not among the readable tags */
    ZYQORO_E_MAGIC = 3001,            /* handle of the wrong kind */
    ZYQORO_E_SWITCH = 3002,           /* ImagePrm autoFlag or UserPrm userSwitch not 0 or 1 */
    ZYQORO_E_KIND = 3003,             /* output kind not 1, 2 or 3 */
    ZYQORO_E_FIT = 3004,              /* fit mode not 0 or 1 */
    ZYQORO_E_TURN = 3005,             /* quarter-turn code not 0 to 3 */
    ZYQORO_E_MODE = 3006,             /* ImagePrm mode not 0 to 2 */
    ZYQORO_E_TONE_KIND = 3007,        /* UserPrm toneKind not 0 to 3 */
    ZYQORO_E_CORRECTION_KIND = 3008,  /* UserPrm correctionKind not 0 to 4 */
    ZYQORO_E_OUTPUT_MODE = 3010,      /* OutputPrm outputMode not 0 to 2 */
    ZYQORO_E_CLASS = 3011,            /* device class neither "Dsc" nor "Scnrref" */
    ZYQORO_E_PROFILE_KIND = 3013,     /* profile kind not 1 to 6 */
    ZYQORO_E_ADJUST_SWITCH = 3014,    /* UserPrm adjustSwitch not 0 or 1 */
    ZYQORO_E_NOT_SET_UP = 3015,       /* manual set-up before any automatic set-up or import */
    ZYQORO_E_UNKNOWN = 9999           /* an exception the engine does not know */
};

/* Handles: opaque to callers. */
typedef struct ZyQORO_H_TAG ZyQORO_H_TAG; /* an image's EXIF tags */
typedef struct ZyQORO_H_IMG ZyQORO_H_IMG; /* pixels with their description */
typedef struct ZyQORO_H_SUP ZyQORO_H_SUP; /* one device class's set-up state */
typedef struct ZyQORO_H_PRF ZyQORO_H_PRF; /* the six profile slots of a set-up */

/* A size in pixels. */
typedef struct ZyQORO_Size {
    uint32_t width;
    uint32_t height;
} ZyQORO_Size;

/* A rectangle of the input image given by its centre, in pixels. */
typedef struct ZyQORO_CropRect {
    int32_t centreX;
    int32_t centreY;
    uint32_t width;
    uint32_t height;
} ZyQORO_CropRect;

/* One node of a caller-owned list of serialised profile data: kind 1 input, 2 set-up,
 * 3 preference, 4 set-up structure, 5 and 6 kept for the caller. */
typedef struct ZyQORO_PrfBlock {
    int32_t kind;
    const void* data;
    int32_t size;
    const struct ZyQORO_PrfBlock* next;
} ZyQORO_PrfBlock;

/* Image set-up parameters (32 bytes). */
typedef struct ZyQORO_ImagePrm {
    int32_t autoFlag;         /* 0 or 1 (3002): automatic set-up on */
    int16_t autoRate1;        /* 0 to 100 (clamped) */
    int16_t autoRate2;        /* 0 to 100 (clamped) */
    int16_t adjustValues[9];  /* nine adjustment values */
    int16_t adjustExtra;      /* one further adjustment value */
    int32_t mode;             /* 0 to 2 (3006) */
} ZyQORO_ImagePrm;

/* User correction values (48 bytes). */
typedef struct ZyQORO_UserPrm {
    int32_t toneKind;          /* 0 to 3 (3007); the tone correction is on when not 0 */
    int16_t toneValues[3];     /* -100 to 100 (clamped) */
    uint8_t unused10[2];       /* left as they are by ZyQORO_ST_DefaultParameter */
    int32_t correctionKind;    /* 0 to 4 (3008) */
    int16_t adjustValues[3];   /* -50 to 100 (clamped) */
    int16_t adjustTriple1[3];  /* -50 to 50 (clamped) */
    int16_t adjustTriple2[3];  /* -50 to 50 (clamped) */
    int16_t adjustValue;       /* -50 to 50 (clamped) */
    int32_t adjustSwitch;      /* 0 or 1 (3014) */
    int16_t level;             /* -9 to 9 (clamped) */
    uint8_t unused42[2];       /* left as they are by ZyQORO_ST_DefaultParameter */
    int32_t userSwitch;        /* 0 or 1 (3002) */
} ZyQORO_UserPrm;

/* Output parameters (32 bytes). */
typedef struct ZyQORO_OutputPrm {
    double scale;         /* overwritten by the rendering exports with the scale they compute */
    int32_t outputMode;   /* 0 to 2 (3010) */
    int32_t outputValue;  /* handed on with outputMode */
    int32_t outputFlag1;  /* not 0: first output flag */
    int32_t unused20;
    int32_t outputFlag2;  /* not 0: second output flag */
    int32_t unused28;
} ZyQORO_OutputPrm;

ZYQORO_STATIC_ASSERT(sizeof(ZyQORO_Size) == 8, "ZyQORO_Size is 8 bytes");
ZYQORO_STATIC_ASSERT(sizeof(ZyQORO_CropRect) == 16, "ZyQORO_CropRect is 16 bytes");
ZYQORO_STATIC_ASSERT(sizeof(ZyQORO_ImagePrm) == 32, "ZyQORO_ImagePrm is 32 bytes");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_ImagePrm, autoRate1) == 4, "autoRate1 at 4");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_ImagePrm, autoRate2) == 6, "autoRate2 at 6");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_ImagePrm, adjustValues) == 8, "adjustValues at 8");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_ImagePrm, adjustExtra) == 26, "adjustExtra at 26");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_ImagePrm, mode) == 28, "mode at 28");
ZYQORO_STATIC_ASSERT(sizeof(ZyQORO_UserPrm) == 48, "ZyQORO_UserPrm is 48 bytes");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, toneValues) == 4, "toneValues at 4");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, unused10) == 10, "unused bytes at 10");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, correctionKind) == 12, "correctionKind at 12");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, adjustValues) == 16, "adjustValues at 16");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, adjustTriple1) == 22, "adjustTriple1 at 22");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, adjustTriple2) == 28, "adjustTriple2 at 28");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, adjustValue) == 34, "adjustValue at 34");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, adjustSwitch) == 36, "adjustSwitch at 36");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, level) == 40, "level at 40");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, unused42) == 42, "unused bytes at 42");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_UserPrm, userSwitch) == 44, "userSwitch at 44");
ZYQORO_STATIC_ASSERT(sizeof(ZyQORO_OutputPrm) == 32, "ZyQORO_OutputPrm is 32 bytes");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_OutputPrm, outputMode) == 8, "outputMode at 8");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_OutputPrm, outputValue) == 12, "outputValue at 12");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_OutputPrm, outputFlag1) == 16, "outputFlag1 at 16");
ZYQORO_STATIC_ASSERT(offsetof(ZyQORO_OutputPrm, outputFlag2) == 24, "outputFlag2 at 24");

/* ---- Image operations on a packed DIB (kind 3) and on raw RGB (kind 1). Each returns a new image
 * handle of its input's kind in *out (FormatConversion: of the other kind). ---- */

/* Resize to *outSize; fit 0 keeps the proportions inside *outSize (the size reached is written
 * back), fit 1 fills it exactly. A landscape input for a portrait output (or the reverse) is
 * turned a quarter first. Checks: dib, out 2002; size 2002, below 16 2011; outSize 2002, below 16
 * 2012; fit 3004; DIB header 2011, 2009. */
ZYQORO_API int ZyQORO_B_ResizeImage(const void* dib, const ZyQORO_Size* size, ZyQORO_Size* outSize,
                                    int32_t fitMode, ZyQORO_H_IMG** out);
ZYQORO_API int ZyQORO_R_ResizeImage(const void* rgb, const ZyQORO_Size* size, ZyQORO_Size* outSize,
                                    int32_t fitMode, ZyQORO_H_IMG** out);
/* Quarter turns 0 to 3 (3005); *size receives the turned size. */
ZYQORO_API int ZyQORO_B_RotateImage(const void* dib, ZyQORO_Size* size, int32_t turn,
                                    ZyQORO_H_IMG** out);
ZYQORO_API int ZyQORO_R_RotateImage(const void* rgb, ZyQORO_Size* size, int32_t turn,
                                    ZyQORO_H_IMG** out);
/* The crop rectangle turned by angle (tenths of a degree), scaled to *outSize. */
ZYQORO_API int ZyQORO_B_FreeCropImage(const void* dib, const ZyQORO_Size* size,
                                      const ZyQORO_Size* outSize, const ZyQORO_CropRect* crop,
                                      int32_t angle, ZyQORO_H_IMG** out);
ZYQORO_API int ZyQORO_R_FreeCropImage(const void* rgb, const ZyQORO_Size* size,
                                      const ZyQORO_Size* outSize, const ZyQORO_CropRect* crop,
                                      int32_t angle, ZyQORO_H_IMG** out);
/* Rendering: the engine chain of a set-up's profiles (blocks), the output profile file and the
 * parameter blocks; outputPrm->scale receives the scale used. */
ZYQORO_API int ZyQORO_B_Rendering(const char* deviceClass, const char* dataFolder, const void* dib,
                                  const ZyQORO_Size* size, const ZyQORO_Size* outSize,
                                  const ZyQORO_PrfBlock* blocks, const char* outputProfile,
                                  const ZyQORO_ImagePrm* imagePrm, ZyQORO_OutputPrm* outputPrm,
                                  ZyQORO_H_IMG** out);
ZYQORO_API int ZyQORO_R_Rendering(const char* deviceClass, const char* dataFolder, const void* rgb,
                                  const ZyQORO_Size* size, const ZyQORO_Size* outSize,
                                  const ZyQORO_PrfBlock* blocks, const char* outputProfile,
                                  const ZyQORO_ImagePrm* imagePrm, ZyQORO_OutputPrm* outputPrm,
                                  ZyQORO_H_IMG** out);
/* As Rendering, with the profile kinds 1 to 4 of a profile handle. */
ZYQORO_API int ZyQORO_B_RenderingEx(const char* deviceClass, const char* dataFolder,
                                    const void* dib, const ZyQORO_Size* size,
                                    const ZyQORO_Size* outSize, ZyQORO_H_PRF* profiles,
                                    const char* outputProfile, const ZyQORO_ImagePrm* imagePrm,
                                    ZyQORO_OutputPrm* outputPrm, ZyQORO_H_IMG** out);
ZYQORO_API int ZyQORO_R_RenderingEx(const char* deviceClass, const char* dataFolder,
                                    const void* rgb, const ZyQORO_Size* size,
                                    const ZyQORO_Size* outSize, ZyQORO_H_PRF* profiles,
                                    const char* outputProfile, const ZyQORO_ImagePrm* imagePrm,
                                    ZyQORO_OutputPrm* outputPrm, ZyQORO_H_IMG** out);
/* The input through the engines of one profile file, same size. */
ZYQORO_API int ZyQORO_B_CSConversion(const void* dib, const ZyQORO_Size* size,
                                     const char* profilePath, ZyQORO_H_IMG** out);
ZYQORO_API int ZyQORO_R_CSConversion(const void* rgb, const ZyQORO_Size* size,
                                     const char* profilePath, ZyQORO_H_IMG** out);
/* B: the raw RGB of a DIB; R: a DIB of raw RGB. */
ZYQORO_API int ZyQORO_B_FormatConversion(const void* dib, const ZyQORO_Size* size,
                                         ZyQORO_H_IMG** out);
ZYQORO_API int ZyQORO_R_FormatConversion(const void* rgb, const ZyQORO_Size* size,
                                         ZyQORO_H_IMG** out);

/* ---- Image files (JPEG, TIFF, BMP by the extension of the path). ---- */

/* 0 when ZyQORO_F_ReadImage can read the file; the tag handle then holds the file's tags. */
ZYQORO_API int ZyQORO_F_CheckSupport(const char* path, ZyQORO_H_TAG* tags);
/* The whole file as an image of kind 1 or 3 (kind 2: 2010, others 3003). */
ZYQORO_API int ZyQORO_F_ReadImage(const char* path, int32_t kind, ZyQORO_H_IMG** out);
/* The file read at reduced size to fit inside *outSize (the size reached is written back). */
ZYQORO_API int ZyQORO_F_ResizeImageFast(const char* path, ZyQORO_Size* outSize, int32_t fitMode,
                                        int32_t kind, ZyQORO_H_IMG** out);
/* Writes a buffer (kind 1 raw RGB, any other kind a DIB) as a BMP file. */
ZYQORO_API int ZyQORO_DEBUG_Write2Bmp(int32_t kind, const char* path, const void* pixels,
                                      uint32_t width, uint32_t height);

/* ---- Tag handles. ---- */

ZYQORO_API int ZyQORO_H_TAG_CreateHandle(ZyQORO_H_TAG** out);
/* Byte size of the EXIF block ExportData writes; 0 when the handle holds no EXIF tags. */
ZYQORO_API int ZyQORO_H_TAG_GetDataSize(ZyQORO_H_TAG* tags, int32_t* size);
/* Writes the EXIF block (buffer of GetDataSize's size); nothing without EXIF tags. 2018 when
 * PixelXDimension or PixelYDimension is missing from the EXIF directory. */
ZYQORO_API int ZyQORO_H_TAG_ExportData(ZyQORO_H_TAG* tags, void* buffer);
/* Takes over the tags of an EXIF block (a JPEG file with an Exif segment, an Exif TIFF file, or
 * a block as ExportData writes it); whatever directories parse are kept. */
ZYQORO_API int ZyQORO_H_TAG_ImportData(ZyQORO_H_TAG* tags, const void* data, int32_t size);
ZYQORO_API int ZyQORO_H_TAG_DeleteHandle(ZyQORO_H_TAG** tags);
/* directory 0: the EXIF directory, 1: IFD0. Readable tags: 271 Make, 272 Model, 33434, 33437,
 * 34855, 37377, 37378, 37379, 37385, 40962, 40963, 41985, 41990 (others 2020). valueType:
 * BYTE/SBYTE 0, ASCII 1, SHORT/SSHORT 2, LONG 3, RATIONAL 4, UNDEFINED and others 5, SLONG 6,
 * SRATIONAL/FLOAT/DOUBLE 7. */
ZYQORO_API int ZyQORO_H_TAG_GetTagProp(ZyQORO_H_TAG* tags, int32_t directory, int32_t tagId,
                                       int32_t* valueType, int32_t* count);
/* The tag's value bytes (count x the width of its type, as GetTagProp gives them). */
ZYQORO_API int ZyQORO_H_TAG_GetTagValue(ZyQORO_H_TAG* tags, int32_t directory, int32_t tagId,
                                        void* buffer);

/* ---- Image handles. ---- */

ZYQORO_API int ZyQORO_H_IMG_CreateHandle(ZyQORO_H_IMG** out);
ZYQORO_API int ZyQORO_H_IMG_GetDataSize(ZyQORO_H_IMG* image, int32_t* size);
/* Copies the pixel block (GetDataSize bytes; a DIB with its header) into the buffer. */
ZYQORO_API int ZyQORO_H_IMG_ExportData(ZyQORO_H_IMG* image, void* buffer);
/* Replaces pixels and description with raw RGB of *size: byteCount must be at least
 * width x height x 3 (else 2002); width or height below 16: 2011. */
ZYQORO_API int ZyQORO_H_IMG_ImportData(ZyQORO_H_IMG* image, const void* data, uint32_t byteCount,
                                       const ZyQORO_Size* size);
/* {0, 0} for a handle that holds no image yet. */
ZYQORO_API int ZyQORO_H_IMG_GetImageSize(ZyQORO_H_IMG* image, ZyQORO_Size* size);
/* The pixel block, owned by the handle (for a DIB its header); 2016 when there is none. */
ZYQORO_API int ZyQORO_H_IMG_GetImagePtr(ZyQORO_H_IMG* image, void** pixels);
ZYQORO_API int ZyQORO_H_IMG_DeleteHandle(ZyQORO_H_IMG** image);

/* ---- Profile handles: kinds 1, 2, 3, 5, 6 profiles, kind 4 the set-up structure (229,980
 * bytes serialised). ---- */

ZYQORO_API int ZyQORO_H_PRF_CreateHandle(ZyQORO_H_PRF** out);
ZYQORO_API int ZyQORO_H_PRF_GetDataSize(ZyQORO_H_PRF* profiles, int32_t kind, int32_t* size);
ZYQORO_API int ZyQORO_H_PRF_ExportData(ZyQORO_H_PRF* profiles, int32_t kind, void* buffer);
/* Imports at most six nodes in list order; a node of a kind outside 1 to 6 ends it with 3013,
 * the nodes before it imported. */
ZYQORO_API int ZyQORO_H_PRF_ImportData(ZyQORO_H_PRF* profiles, const ZyQORO_PrfBlock* list);
ZYQORO_API int ZyQORO_H_PRF_DeleteHandle(ZyQORO_H_PRF** profiles);

/* ---- Set-up handles, for the device classes "Dsc" (camera images) and "Scnrref" (print
 * scans). ---- */

ZYQORO_API int ZyQORO_H_SUP_CreateHandle(const char* deviceClass, const char* dataFolder,
                                         ZyQORO_H_SUP** out);
/* Registers a profile file for a kind 1 to 6; kind 1 is the input profile of AutoSetup. */
ZYQORO_API int ZyQORO_H_SUP_SetProfile(ZyQORO_H_SUP* setup, const char* fileName, int32_t kind);
/* 0 before any set-up or import, else 112 + the set-up state's size. */
ZYQORO_API int ZyQORO_H_SUP_GetDataSize(ZyQORO_H_SUP* setup, int32_t* size);
/* The three blocks (112 bytes) followed by the set-up state. */
ZYQORO_API int ZyQORO_H_SUP_ExportData(ZyQORO_H_SUP* setup, void* buffer);
/* Restores a buffer that ExportData wrote for the same class. */
ZYQORO_API int ZyQORO_H_SUP_ImportData(ZyQORO_H_SUP* setup, const void* data);
/* Automatic set-up of raw RGB pixels of *size (with the picture's EXIF block, or null / 0);
 * the results go into the profile handle's kinds 1 to 4. */
ZYQORO_API int ZyQORO_H_SUP_AutoSetup(ZyQORO_H_SUP* setup, const ZyQORO_ImagePrm* imagePrm,
                                      const ZyQORO_UserPrm* userPrm,
                                      const ZyQORO_OutputPrm* outputPrm, const void* pixels,
                                      const ZyQORO_Size* size, const void* exif, int32_t exifSize,
                                      ZyQORO_H_PRF* profiles);
/* Re-derives kinds 2 to 4 from changed blocks without analysing the image again; 3015 before
 * any automatic set-up or import. */
ZYQORO_API int ZyQORO_H_SUP_ManualSetup(ZyQORO_H_SUP* setup, const ZyQORO_ImagePrm* imagePrm,
                                        const ZyQORO_UserPrm* userPrm,
                                        const ZyQORO_OutputPrm* outputPrm, ZyQORO_H_PRF* profiles);
/* The blocks of the last set-up or import (zero blocks before any). */
ZYQORO_API int ZyQORO_H_SUP_RestoreParameter(ZyQORO_H_SUP* setup, ZyQORO_ImagePrm* imagePrm,
                                             ZyQORO_UserPrm* userPrm, ZyQORO_OutputPrm* outputPrm);
ZYQORO_API int ZyQORO_H_SUP_DeleteHandle(ZyQORO_H_SUP** setup);

/* ---- Parameter presets for a device class. ---- */

/* The class's default set-up; bytes 10-11 and 42-43 of *userPrm are left as they were. */
ZYQORO_API int ZyQORO_ST_DefaultParameter(const char* deviceClass, ZyQORO_ImagePrm* imagePrm,
                                          ZyQORO_UserPrm* userPrm, ZyQORO_OutputPrm* outputPrm);
/* Every image-quality correction off. */
ZYQORO_API int ZyQORO_ST_ZyOffParameter(const char* deviceClass, ZyQORO_ImagePrm* imagePrm,
                                        ZyQORO_UserPrm* userPrm, ZyQORO_OutputPrm* outputPrm);

#endif /* QOROEXPORT_LUMAFORGE_H */
