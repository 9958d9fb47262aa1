// The image engine's one exception class and the four functions that throw it.
//
// Every failure inside the engine is reported by throwing CQoroException; the exported functions
// catch it and return its code, so the code is the engine's whole error vocabulary towards its
// callers. The exception owns a heap record with five fields (code, sub-code, message, module,
// line); a copy owns a record of its own, so the thrown object and every copy the run time makes
// are freed independently.
#pragma once

#include <memory>

namespace qoro {

class CQoroException {
  public:
    // Both texts must be non-null C strings; they are copied.
    CQoroException(int code, int subCode, const char* message, const char* module, int line);
    CQoroException(const CQoroException& other);
    CQoroException& operator=(const CQoroException& other);
    virtual ~CQoroException();

    int GetCode() const;
    int GetSubCode() const;
    const char* GetMessage() const;
    const char* GetModule() const;
    int GetLine() const;

  private:
    struct Detail;
    std::unique_ptr<Detail> m_detail;
};

// code; sub-code 0; "Unknown diagnostic message."; "Unknown module name."; line -1.
[[noreturn]] void ThrowQoroError(int code);
// As ThrowQoroError with the printf-formatted text as the message (any length).
[[noreturn]] void ThrowQoroErrorF(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// As ThrowQoroError with the given sub-code.
[[noreturn]] void ThrowQoroErrorSub(int code, int subCode);
// All five fields as given.
[[noreturn]] void ThrowQoroErrorAt(int code, int subCode, const char* message, const char* path,
                                   int line);

// How the engine raises a code from its own code: sub-code -1, empty message, this source file
// and line.
#define QORO_THROW(code) ::qoro::ThrowQoroErrorAt((code), -1, "", __FILE__, __LINE__)

// The codes the framework raises; the engine's other parts use the ranges 101-299 (kernel
// operations), 603-651 (set-up), 701-726 (profiles), 801-811 (device hubs and user corrections),
// 901-913 (profile and device database) and 1101-1114 (profile service).
enum QoroErrorCode : int {
    kQoroErrFileOpen = 1,
    kQoroErrNullData = 2,
    kQoroErrSizeBelowOne = 3,
    kQoroErrFileClose = 4,
    kQoroErrFileSize = 5,
    kQoroErrFileRead = 11,
    kQoroErrReadNoBlock = 12,
    kQoroErrReadNullBuffer = 13,
    kQoroErrReadSizeZero = 14,
    kQoroErrReadCountZero = 15,
    kQoroErrReadPastEnd = 16,
    kQoroErrFileWrite = 21,
    kQoroErrWriteNoBlock = 22,
    kQoroErrWriteNullBuffer = 23,
    kQoroErrWriteSizeZero = 24,
    kQoroErrWriteCountZero = 25,
    kQoroErrWritePastEnd = 26,
    kQoroErrFileSeek = 31,
    kQoroErrSeekNoBlock = 32,
    kQoroErrSeekFromStart = 33,
    kQoroErrSeekFromEnd = 34,
    kQoroErrSeekFromCurrent = 35,
    kQoroErrSeekOrigin = 36,
    kQoroErrAlloc = 40,
    kQoroErrNullArgument = 41,
    kQoroErrWidthZero = 304,
    kQoroErrHeightZero = 305,
    kQoroErrNoSampleDepth = 306,
    kQoroErrNullPointer = 307,
    kQoroErrNoBmMark = 308,
    kQoroErrDibSize = 309,
    kQoroErrDibBitCount = 311,
    kQoroErrDibCompression = 312,
    kQoroErrJpegLibrary = 354,
    kQoroErrTagWrongType = 355,
    kQoroErrTagFloatValues = 385,
    kQoroErrTagNullOutput = 390,
    kQoroErrExifReadMode = 398,
    kQoroErrExifExportFormat = 399,
    kQoroErrNotTiff = 372,
    kQoroErrTiffNoWidth = 382,
    kQoroErrTiffNoLength = 383,
    kQoroErrTiffLzw = 384,
    kQoroErrTiffScanline = 386,
    kQoroErrTiffRgba = 387,
    kQoroErrTiffLibrary = 388,
    kQoroErrTiffSourceAlloc = 389,
    kQoroErrJpegEmpty = 391,
    kQoroErrJpegComponents = 392,
    kQoroErrNoBandRead = 393,
    kQoroErrNoBandWrite = 394,
    kQoroErrReaderNoNext = 396,
    kQoroErrWriterRowZero = 397,
    kQoroErrOrientation = 401,
    kQoroErrInputWidthZero = 402,
    kQoroErrInputHeightZero = 403,
    kQoroErrFirstNotReader = 411,
    kQoroErrSecondReader = 412,
    kQoroErrConverterRunTwice = 421,
    kQoroErrNoWorkBuffer = 422,
    kQoroErrImageTypeMismatch = 423,
    kQoroErrExportAlloc = 2001,
};

}  // namespace qoro
