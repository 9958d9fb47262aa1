/* Tagforge, the Exif-driven automatic set-up library: its 14 exported functions, the two handle
 * kinds, the set-up flags record and the result codes. This header compiles as C (C11) and C++.
 *
 * A caller makes a tag handle (ZyLUDR_T_CreateExifTag, or ZyLUDR_F_ReadTag from a JPEG or TIFF
 * file), fills it with the photo's Exif entries, fills an AutoSetupFlags record with
 * ZyLUDR_ST_InitFlags (and may change fields), runs one of the two AutoSetupWithExifTag exports,
 * reads the result through ZyLUDR_H_GetImagePtr, and deletes both handles. A tag handle may serve
 * several runs: a run copies the tag.
 *
 * Calling rules shared by all exports:
 * - Every export returns an int: 0 on success, one of the TAGFORGE_E_* codes below, or the code
 *   of the engine error that ended the call (1 a file that could not be opened, for instance a
 *   profile or set-up data file under the parameter folder; 11 a short data file; 404 level
 *   correction; 6xx set-up, 7xx profiles, 9xx profile database, 11xx chain service; 101-299
 *   kernel operations). 2001: memory ran out; 9999: any other failure.
 * - Arguments are checked in the order each export documents; the first failing check decides
 *   the result and nothing has been allocated at that point. An out-pointer receives null first
 *   and keeps it unless the call succeeds; a failed run leaves nothing allocated.
 * - While an export works it computes with round-to-nearest and every floating-point exception
 *   masked; on return the caller's floating-point environment is what it was before the call.
 * - The caller's pixels are only read. The library keeps no state between calls, takes no locks
 *   and starts no threads; the caller serialises its calls.
 * - Strings are UTF-8. Paths may use "\" or "/" as separators.
 */
#ifndef TAGFORGE_TAGFORGE_H
#define TAGFORGE_TAGFORGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZYLUDR_API extern "C" __attribute__((visibility("default")))
#define ZYLUDR_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define ZYLUDR_API extern __attribute__((visibility("default")))
#define ZYLUDR_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* Result codes the exports return themselves (LudrResultCode). */
enum {
    TAGFORGE_OK = 0,
    TAGFORGE_E_FILE_OPEN = 1,       /* a file could not be opened */
    TAGFORGE_E_ALLOC = 2001,        /* memory ran out */
    TAGFORGE_E_NULL = 2002,         /* a required pointer is null */
    TAGFORGE_E_EMPTY = 2003,        /* parameter folder or output profile name is empty */
    TAGFORGE_E_ROTATION = 2008,     /* rotation not 0 to 3 */
    TAGFORGE_E_OUT_KIND = 2009,     /* output kind not 1 to 3 */
    TAGFORGE_E_SWITCH = 2010,       /* autoSetup or reservedSwitch not 0 or 1 */
    TAGFORGE_E_CROP_SIZE = 2011,    /* crop width or height below 16 */
    TAGFORGE_E_CROP_X = 2012,       /* crop leaves the rotated image horizontally */
    TAGFORGE_E_CROP_Y = 2013,       /* crop leaves the rotated image vertically */
    TAGFORGE_E_OUT_SIZE = 2014,     /* output width or height below 16 */
    TAGFORGE_E_NO_PIXELS = 2015,    /* the image handle holds no pixels */
    TAGFORGE_E_INPUT_KIND = 2016,   /* not a JPEG or TIFF file, no tags read; or input kind */
    TAGFORGE_E_INPUT_LAYOUT = 2017, /* raw input neither RGB nor YCbCr */
    TAGFORGE_E_DIB_FORM = 2019,     /* DIB bit count above 24 or 1, 4, 8; planes above 3 */
    TAGFORGE_E_IMAGE_SIZE = 2020,   /* image width or height below 16 */
    TAGFORGE_E_IMAGE_MAGIC = 2021,  /* not an image handle */
    TAGFORGE_E_FLAGS_MAGIC = 2023,  /* AutoSetupFlags magic wrong */
    TAGFORGE_E_SETUP_MODE = 2024,   /* setupMode not 1 or 2 */
    TAGFORGE_E_LEVEL = 2026,        /* levelCorrection not 0 or 1 */
    TAGFORGE_E_SHARPNESS = 2027,    /* sharpnessLevel outside 0 to 20 */
    TAGFORGE_E_NO_TAG = 3001,       /* the tag is not in the directory */
    TAGFORGE_E_TAG_TYPE = 3002,     /* tag type outside 1..10, or 6 or 8; count below 1 */
    TAGFORGE_E_TAG_HANDLE = 3003,   /* not a tag handle, or a tag of another kind */
    TAGFORGE_E_UNKNOWN = 9999       /* any other failure */
};

/* Output kinds of the two set-up exports. */
enum {
    TAGFORGE_OUT_RAW = 1, /* packed 8-bit R G B rows, width x height x 3 bytes */
    TAGFORGE_OUT_YCC = 2, /* the same bytes, labelled Y Cb Cr */
    TAGFORGE_OUT_DIB = 3  /* 40-byte info header and bottom-up B G R rows padded to 4 bytes */
};

/* Opaque handles, made and freed by the library. */
typedef struct ExifTagHandle ExifTagHandle; /* the Exif entries of one photo */
typedef struct ZyQORO_H_IMG ZyQORO_H_IMG;   /* a result image */

#define TAGFORGE_FLAGS_MAGIC 0x1005346u

/* The set-up switches: 256 bytes, offsets part of the interface. ZyLUDR_ST_InitFlags writes the
 * defaults given per field. */
typedef struct AutoSetupFlags {
    uint32_t magic;          /* TAGFORGE_FLAGS_MAGIC (else 2023) */
    int32_t autoSetup;       /* 1; 0 forces the sRGB set-up without camera analysis (0, 1) */
    int32_t setupMode;       /* 1; 1 or 2, handed to the set-up as mode value 0 or 1 */
    int32_t levelCorrection; /* 0; 1: automatic level correction for camera photos */
    uint8_t reserved1[120];  /* 0, not read */
    int32_t reservedSwitch;  /* 1; 0 or 1, checked only */
    int32_t sharpnessLevel;  /* 10; 0..20: the profiles' sharpening scaled by level / 10 */
    uint8_t reserved2[112];  /* 0, not read */
} AutoSetupFlags;

ZYLUDR_STATIC_ASSERT(sizeof(AutoSetupFlags) == 256, "AutoSetupFlags is 256 bytes");
ZYLUDR_STATIC_ASSERT(offsetof(AutoSetupFlags, magic) == 0, "magic at 0");
ZYLUDR_STATIC_ASSERT(offsetof(AutoSetupFlags, autoSetup) == 4, "autoSetup at 4");
ZYLUDR_STATIC_ASSERT(offsetof(AutoSetupFlags, setupMode) == 8, "setupMode at 8");
ZYLUDR_STATIC_ASSERT(offsetof(AutoSetupFlags, levelCorrection) == 12, "levelCorrection at 12");
ZYLUDR_STATIC_ASSERT(offsetof(AutoSetupFlags, reservedSwitch) == 136, "reservedSwitch at 136");
ZYLUDR_STATIC_ASSERT(offsetof(AutoSetupFlags, sharpnessLevel) == 140, "sharpnessLevel at 140");

/* A crop in the coordinates of the image as it looks after the requested rotation. */
typedef struct CropRect {
    uint32_t x, y, width, height;
} CropRect;

/* The size of the result after rotation. */
typedef struct OutputSize {
    uint32_t width, height;
} OutputSize;

/* Fills all 256 bytes: the defaults above, zero elsewhere. 2002 for null. */
ZYLUDR_API int ZyLUDR_ST_InitFlags(AutoSetupFlags* flags);

/* A new empty tag handle into *out (null first). 2002. */
ZYLUDR_API int ZyLUDR_T_CreateExifTag(ExifTagHandle** out);
/* Deletes the handle and sets *handle to null. 2002 null pointer or handle, 3003 not a tag
 * handle (nothing freed). */
ZYLUDR_API int ZyLUDR_T_DeleteExifTag(ExifTagHandle** handle);

/* Writes an entry into the primary directory (Tiffifd) or the Exif directory (Exififd),
 * replacing one of the same id; copies count x (size of the type) bytes from data. 2002 null
 * handle or data; 3002 type outside 1..10, type 6 or 8, or count below 1 (checked before the
 * handle); 3003 not a tag handle. */
ZYLUDR_API int ZyLUDR_T_SetTiffifdTag(ExifTagHandle* h, int tagId, int type, int count,
                                      const void* data);
ZYLUDR_API int ZyLUDR_T_SetExififdTag(ExifTagHandle* h, int tagId, int type, int count,
                                      const void* data);

/* Type and count of an entry (both set to 0 first). 2002, 3003, 3001 absent, 3002 a refused
 * type. */
ZYLUDR_API int ZyLUDR_T_GetTiffifdTagProp(ExifTagHandle* h, int tagId, int* type, int* count);
ZYLUDR_API int ZyLUDR_T_GetExififdTagProp(ExifTagHandle* h, int tagId, int* type, int* count);
/* Copies count x (size of the type) bytes of an entry into buffer, sized from the Prop call.
 * 2002, 3003, 3001, 3002. */
ZYLUDR_API int ZyLUDR_T_GetTiffifdTagValue(ExifTagHandle* h, int tagId, void* buffer);
ZYLUDR_API int ZyLUDR_T_GetExififdTagValue(ExifTagHandle* h, int tagId, void* buffer);

/* Reads the directories of a JPEG ("jpg", "jpe", "jpeg") or TIFF ("tif", "tiff") file, the
 * extension compared without regard to case, into a new handle in *out (null first). 2002 null
 * out or path; 2016 any other name, or a file whose tags cannot be read (no Exif data); 1 a file
 * that cannot be opened. */
ZYLUDR_API int ZyLUDR_F_ReadTag(const char* path, ExifTagHandle** out);

/* The automatic set-up of a packed DIB (the 40-byte info header directly followed by 24-bit
 * rows) or of packed R G B rows (size = {width, height}, no padding). paramDir: the parameter
 * folder; rotation 0..3 (1 a quarter turn counter-clockwise, 2 half, 3 clockwise); crop and
 * outSize may be null; outKind 1..3; outputProfile: a file name under
 * paramDir\Profiles\Output. On success *out receives a new image handle that owns its buffer.
 * Checks, in this order: out 2002; tag 2002, 3003; image (and size) 2002; width or height below
 * 16 (DIB: signed) 2020; DIB bit count above 24, a palette DIB (1, 4, 8 bits) or planes above 3
 * 2019 (16 bits reach the reader: 311); paramDir 2002 or
 * empty 2003; rotation 2008; outSize below 16 2014; outKind 2009; outputProfile 2002, 2003;
 * flags 2002, 2023, 2010, 2024, 2026, 2010, 2027; an image or result too large for 32-bit sizes
 * 2001; crop 2011, 2012, 2013. */
ZYLUDR_API int ZyLUDR_B_AutoSetupWithExifTag(const void* dib, const char* paramDir,
                                             uint32_t rotation, const CropRect* crop,
                                             const OutputSize* outSize, int outKind,
                                             const char* outputProfile, const AutoSetupFlags* flags,
                                             ExifTagHandle* tag, ZyQORO_H_IMG** out);
ZYLUDR_API int ZyLUDR_R_AutoSetupWithExifTag(const uint8_t* rgb, const uint32_t* size,
                                             const char* paramDir, uint32_t rotation,
                                             const CropRect* crop, const OutputSize* outSize,
                                             int outKind, const char* outputProfile,
                                             const AutoSetupFlags* flags, ExifTagHandle* tag,
                                             ZyQORO_H_IMG** out);

/* The handle's bytes (kind 3 begins with the 40-byte header), owned by the handle. *ptr null
 * first; 2002, 2021 not an image handle, 2015 no pixels. */
ZYLUDR_API int ZyLUDR_H_GetImagePtr(ZyQORO_H_IMG* h, uint8_t** ptr);
/* Frees the handle and its bytes and sets *h to null. 2002, 2021 (nothing freed). */
ZYLUDR_API int ZyLUDR_H_DeleteHandle(ZyQORO_H_IMG** h);

#endif
