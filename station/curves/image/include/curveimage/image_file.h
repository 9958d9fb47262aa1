// Reading a picture file into a packed 24-bit DIB in a global memory block, and the two
// operations that bring it to a print size (and the two in the order a test print uses them).
//
// ReadImageFile sends a file whose last extension is ".BMP" (any case) to the module's own BMP
// reader, any other file to the outside reader "Exif" (libExif.so in the station's library
// folder, entry ExiftoolReadImage) when that library and its entry are there, else to the BMP
// reader too. The block handed out is the caller's (GlobalFree). Every failure is a result code;
// the module shows nothing.
//
// BMP reader: a "BM" file with an information header of 40, 108 or 124 bytes, 24 bits a pixel,
// no colour table (biClrUsed 0), width and height above 0, and its rows at the file header's
// pixel offset (right behind the information header when the offset points into the headers).
// Every size is checked in 64 bits against the file before a block is allocated. The block
// handed out holds the usual 40-byte header (biSize 40) and the rows behind it.
//
// Reader state: one per process, without a lock. LoadExifReader and FreeExifReader run only
// while no other thread reads an image; ReadImageFile and the DIB operations keep no state and may
// run on any thread.
#pragma once

#include <string>

#include "curveimage/dib_transform.h"

namespace curveimage {

// Results of ReadImageFile (0 is success).
inline constexpr DWORD ImageErrNotReady = 0x20000001;     // LoadExifReader has not run
inline constexpr DWORD ImageErrNotFound = 0x20000002;     // the file cannot be opened
inline constexpr DWORD ImageErrAccess = 0x20000003;       // cannot be read, or a wrong size
inline constexpr DWORD ImageErrNoMemory = 0x20000004;     // no memory for the image
inline constexpr DWORD ImageErrUnsupported = 0x20000005;  // not an image the module accepts

// The outside reader's entry: 0 and a movable block holding a packed DIB, or an error number
// (1900 missing, 1901 and 1907 unreadable, 1002 and 2000 memory, any other unsupported); a block
// returned with an error is freed by the caller too.
using ExiftoolReadImageFn = int16_t (*)(const char* path, HGLOBAL* image);

// Makes the reader ready: loads the outside reader by name and looks up its entry; ready
// whether or not either was found.
void LoadExifReader();
// Frees the outside reader and clears the ready flag (nothing when not ready).
void FreeExifReader();
// Whether the outside reader and its entry are loaded.
bool ExifReaderPresent();
// The library name LoadExifReader loads ("Exif" unless changed; tests name another file, or a
// missing one).
void SetExifReaderLibrary(const std::string& nameOrFile);

// Reads the file; on success hands the block out (freed at once when image is null) and copies
// its header to *header (when not null).
DWORD ReadImageFile(const char* path, HGLOBAL* image, BITMAPINFOHEADER* header);
// The two readers behind it.
DWORD ReadBmpFile(const char* path, HGLOBAL* image, BITMAPINFOHEADER* header);
DWORD ReadImageViaExifDll(const char* path, HGLOBAL* image, BITMAPINFOHEADER* header);

// A quarter turn clockwise into *result (CDibTransform::Rotate90).
DWORD RotateDib90(HGLOBAL source, HGLOBAL* result);
// The centred part of the aspect width : height, scaled to width x height
// (CDibTransform::CropToAspectAndResize).
DWORD FitDibToSize(HGLOBAL source, int width, int height, HGLOBAL* result, int* resultWidth,
                   int* resultHeight);

// The picture of a w x h source as a test print sends it on W x H paper: turned a quarter turn
// (RotateDib90) when its orientation differs from the paper's (landscape: height < width), then
// fitted (FitDibToSize) unless it already has the paper's size. Takes the source over. On success
// *result is the picture (the source itself when neither step was needed) and *resultWidth x
// *resultHeight its size; on failure the source and every block made on the way are freed,
// *result is null, the sizes are left alone and the failing step's code is returned.
DWORD TurnAndFitDibToPaper(HGLOBAL source, int w, int h, int W, int H, HGLOBAL* result,
                           int* resultWidth, int* resultHeight);

}  // namespace curveimage
