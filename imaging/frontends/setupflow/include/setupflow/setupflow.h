/* Setupflow, the set-up process library: its 17 exported functions, their records and result
 * codes. This header compiles as C (C11) and as C++.
 *
 * The library works on a packed 24-bit DIB in the caller's memory: a 40-byte BITMAPINFOHEADER
 * followed at once by bottom-up rows of blue, green, red bytes, each row padded to a multiple of 4
 * bytes (positive height). Width and height are read from the header; the engine needs both to be
 * 16 pixels or more (else its code 2011). An export that changes the image writes the whole DIB
 * back into the same buffer with the same width and height, 2835 pixels per metre.
 *
 * Calling order: load the library (it binds the image engine Lumaforge from the station's library
 * folder), ISPL_Init, any number of set-up, red-eye and lookup-table calls, ISPL_Finish, unload.
 * ISPL_ManualSetup and ISPL_ManualSetupProc need a finished automatic set-up since ISPL_Init
 * (1004); ISPL_RedEyeUndo needs a red-eye change since ISPL_Init or the last undo (1109).
 * ISPL_OutputProfileProc and ISPL_PrinterProfile with an empty path do nothing and return 0 even
 * before ISPL_Init.
 *
 * The library keeps one state for the whole process; it takes no lock around it and starts no
 * thread: callers make one call at a time. Every export returns an IsplResultCode and leaves it
 * in the library's status word; the public exports ISPL_Init, ISPL_Finish,
 * ISPL_ImgSetupWithRedEye, ISPL_ManualSetup, ISPL_RedEye, ISPL_RedEyeManual, ISPL_RedEyeUndo and
 * ISPL_PrinterProfile return an engine result of 1 as 1011. A failed call leaves the caller's
 * image as it was. Arguments named "reserved" are never read; pass 0.
 *
 * Narrow strings are UTF-8 paths ("\" or "/" as separators; "C:\..." names a drive folder of the
 * station); wide strings are wchar_t paths converted to UTF-8.
 */
#ifndef SETUPFLOW_SETUPFLOW_H
#define SETUPFLOW_SETUPFLOW_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define ISPL_API extern "C" __attribute__((visibility("default")))
#define ISPL_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define ISPL_API extern __attribute__((visibility("default")))
#define ISPL_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* IsplResultCode: besides these, codes of the image engine pass through unchanged. */
enum {
    ISPL_OK = 0,
    ISPL_E_NO_ENGINE = 1001,       /* the engine library or one of its entry points is missing */
    ISPL_E_NOT_INITIALISED = 1002, /* not initialised, or the set-up or profile handle missing */
    ISPL_E_ALREADY_INITIALISED = 1003,
    ISPL_E_NO_SETUP = 1004,        /* manual set-up before a finished automatic set-up */
    ISPL_E_NO_FILE = 1006,         /* a named file does not exist */
    ISPL_E_STATUS_ONE = 1011,      /* an engine result of 1 at a public export */
    ISPL_E_SETUP = 1012,           /* scannerRef 1 without input profile, or set-up 423/708 */
    ISPL_E_RENDERING = 1013,       /* rendering 423/708, or the lookup-table conversion failed */
    ISPL_E_RED_EYE_OBJECT = 1101,  /* the red-eye object could not be created */
    ISPL_E_RED_EYE_3 = 1102,       /* a red-eye code whose lowest four bits are 3 */
    ISPL_E_RED_EYE_IMAGE = 1103,   /* red-eye image-information stage */
    ISPL_E_RED_EYE_DETECT = 1104,  /* red-eye detection stage */
    ISPL_E_RED_EYE_CONVERT = 1105, /* red-eye detection-data conversion stage */
    ISPL_E_RED_EYE_CORRECT = 1106, /* red-eye correction stage */
    ISPL_E_RED_EYE_KIND = 1107,    /* a manual entry of another kind than 0 or 1 */
    ISPL_E_RED_EYE_RECT = 1108,    /* a manual rectangle outside the image or below 2 pixels */
    ISPL_E_NO_UNDO = 1109,         /* nothing to undo, or the last change was a deletion */
    ISPL_E_ADJUST_STEP = 1201,
    ISPL_E_LEVEL_STEP = 1202,
    ISPL_E_USER_STEP = 1203,
    ISPL_E_TONE_KIND = 1204,
    ISPL_E_RESERVED_SHORT1 = 1205,
    ISPL_E_RESERVED_SHORT2 = 1206,
    ISPL_E_RESERVED_SHORT3 = 1207,
    ISPL_E_RESERVED_RATE1 = 1208,
    ISPL_E_RESERVED_RATE2 = 1209,
    ISPL_E_EXIF_READ = 1300, /* the Exif file could not be read */
    ISPL_E_EXIF_SIZE = 1301,
    ISPL_E_EXIF_EXPORT = 1302,
    ISPL_E_ALLOC = 2001,     /* memory ran out */
    ISPL_E_NO_PIXELS = 2002, /* the lookup-table conversion found no pixel data */
    ISPL_E_RESERVED_SWITCH = 2010,
    ISPL_E_RED_EYE_OTHER = 9999 /* a red-eye code of another class */
};

/* Set-up parameters (40 bytes), checked in field order; the first failing field decides. */
typedef struct IsplSetupParam {
    int16_t adjustStep1;     /* -9..9 (1201) */
    int16_t adjustStep2;     /* -9..9 (1201) */
    int16_t adjustStep3;     /* -9..9 (1201) */
    int16_t levelStep;       /* -9..9 (1202) */
    int16_t userStep;        /* -9..9 (1203) */
    int32_t toneKind;        /* 0..2 (1204) */
    int16_t reservedShort1;  /* -50..50 (1205) */
    int16_t reservedShort2;  /* -9..9 (1206) */
    int16_t reservedShort3;  /* -500..500 (1207) */
    int32_t reservedSwitch1; /* 0 or 1 (2010) */
    int16_t reservedRate1;   /* 0..100 (1208), default 100 */
    int32_t reservedSwitch2; /* 0 or 1 (2010) */
    int16_t reservedRate2;   /* 0..100 (1209), default 100 */
} IsplSetupParam;

/* A manual red-eye entry (20 bytes): kind 0 removes red eye at the rectangle, 1 drops the
 * corrections inside the rectangles. The rectangle's x, y are its top-left corner counted from
 * the picture's top-left corner (the last row stored in the DIB). */
typedef struct IsplRedEyeEntry {
    uint8_t kind;
    uint8_t padding[3];
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} IsplRedEyeEntry;

/* One corrected face (48 bytes), in the entries' coordinates; an eye whose point is (0, 0) is
 * absent. */
typedef struct IsplRedEyeRecord {
    int32_t leftEyeX, leftEyeY, leftBoxX, leftBoxY, leftBoxWidth, leftBoxHeight;
    int32_t rightEyeX, rightEyeY, rightBoxX, rightBoxY, rightBoxWidth, rightBoxHeight;
} IsplRedEyeRecord;

/* The red-eye exports' result: records points at the library's own 50 records, valid until the
 * next red-eye export; count of them are filled. */
typedef struct IsplRedEyeResult {
    int32_t count;
    IsplRedEyeRecord* records;
} IsplRedEyeResult;

ISPL_STATIC_ASSERT(sizeof(IsplSetupParam) == 40, "IsplSetupParam is 40 bytes");
ISPL_STATIC_ASSERT(offsetof(IsplSetupParam, toneKind) == 12, "toneKind at 12");
ISPL_STATIC_ASSERT(offsetof(IsplSetupParam, reservedShort1) == 16, "reservedShort1 at 16");
ISPL_STATIC_ASSERT(offsetof(IsplSetupParam, reservedSwitch1) == 24, "reservedSwitch1 at 24");
ISPL_STATIC_ASSERT(offsetof(IsplSetupParam, reservedRate1) == 28, "reservedRate1 at 28");
ISPL_STATIC_ASSERT(offsetof(IsplSetupParam, reservedSwitch2) == 32, "reservedSwitch2 at 32");
ISPL_STATIC_ASSERT(offsetof(IsplSetupParam, reservedRate2) == 36, "reservedRate2 at 36");
ISPL_STATIC_ASSERT(sizeof(IsplRedEyeEntry) == 20, "IsplRedEyeEntry is 20 bytes");
ISPL_STATIC_ASSERT(sizeof(IsplRedEyeRecord) == 48, "IsplRedEyeRecord is 48 bytes");

/* ---- State ---- */

/* Creates the set-up handle (class "Dsc"), the profile handle and the red-eye object. 1003 when
 * already initialised; 1001 without the engine; 1101 when the red-eye object cannot be made (the
 * library then stays initialised, and the red-eye exports return 1101). */
ISPL_API int ISPL_Init(void);
/* Releases everything; valid in any state (0 without ISPL_Init). */
ISPL_API int ISPL_Finish(void);
/* The defaults: both rates 100, everything else 0. */
ISPL_API int ISPL_SetDefaultParam(IsplSetupParam* param);

/* ---- Set-up ---- */

/* Automatic (or, with autoSetup 0, all-off) set-up of analysisImage (only read; may be image),
 * then image rendered in place. useDefaults 1 takes the engine's default parameters; scannerRef 0
 * class "Dsc", 1 "Scnrref" with inputProfile as input profile (the set-up handle is made again),
 * other values "Scnrref" on the present handle. exifFile (may be null) is the source file whose
 * Exif data go into the set-up. outputProfile null or empty: the library's default. */
ISPL_API int ISPL_ImgSetupProc(int useDefaults, int autoSetup, void* image,
                               const void* analysisImage, int scannerRef, const wchar_t* exifFile,
                               IsplSetupParam param, const char* inputProfile,
                               const char* outputProfile);
/* New parameters on the last set-up; image rendered in place. */
ISPL_API int ISPL_ManualSetupProc(void* image, int scannerRef, IsplSetupParam param,
                                  const char* outputProfile);
/* Set-up with the default parameters, automatic red-eye removal when withRedEye is 1 and the
 * output lookup table outputLut (null or empty: none). 1006 when a named file does not exist. */
ISPL_API int ISPL_ImgSetupWithRedEye(int autoSetup, int withRedEye, void* image,
                                     const void* analysisImage, int scannerRef,
                                     const wchar_t* exifFile, IsplSetupParam param,
                                     IsplRedEyeResult* redEyeResult, const wchar_t* inputProfile,
                                     const wchar_t* outputLut);
/* ISPL_ManualSetupProc with the default output profile. */
ISPL_API int ISPL_ManualSetup(void* image, int reserved1, int scannerRef, int reserved2,
                              IsplSetupParam param);

/* ---- Red eye. out may be null: the image and the undo state change all the same. ---- */

ISPL_API int ISPL_RedEyeAutoRemoval(void* image, IsplRedEyeResult* out);
ISPL_API int ISPL_RedEyeManualRemoval(void* image, const IsplRedEyeEntry* entry,
                                      IsplRedEyeResult* out);
ISPL_API int ISPL_RedEyeDeleteRemoval(void* image, int count, const IsplRedEyeEntry* entries,
                                      IsplRedEyeResult* out);
ISPL_API int ISPL_RedEyeUndoRemoval(void* image, IsplRedEyeResult* out);
/* Automatic removal; the records list the faces that this run detected. */
ISPL_API int ISPL_RedEyeProc(void* image, IsplRedEyeResult* out);
ISPL_API int ISPL_RedEye(void* image, int reserved1, int reserved2, int reserved3,
                         IsplRedEyeResult* out);
/* Entries in order: kind 0 removes at its rectangle, kind 1 (as the last entry) drops the
 * corrections inside the rectangles of the call's kind-1 entries. */
ISPL_API int ISPL_RedEyeManual(void* image, int reserved1, int reserved2, int reserved3, int count,
                               const IsplRedEyeEntry* entries, IsplRedEyeResult* out);
ISPL_API int ISPL_RedEyeUndo(void* image, int reserved1, int reserved2, int reserved3,
                             IsplRedEyeResult* out);

/* ---- Output lookup table ("3D" file). A relative path is taken beside the host program. ---- */

ISPL_API int ISPL_OutputProfileProc(void* image, const char* lutPath);
/* As ISPL_OutputProfileProc after checking that the file exists as named (relative to the
 * current directory): 1006 when it does not. */
ISPL_API int ISPL_PrinterProfile(void* image, int reserved1, int reserved2, int reserved3,
                                 int reserved4, const wchar_t* lutPath);

#endif /* SETUPFLOW_SETUPFLOW_H */
