// The camera file-name rules of the media control, on the drive form of a path
// ("X:\DCIM\100ABCDE\ABCD0001.JPG", MediaDrives.h). Positions count from 0; letters compare
// without regard to case unless stated.
#pragma once

#include <string>

namespace cardbay {

// The text in upper case (ASCII), as names are compared on the cards' file systems.
std::string Upper(std::string s);

// X:\DCIM\nnnAAAAA\AAAAnnnn.JPG (or .TIF): 29 characters, the folder number 100 to 999 at 8 to
// 10, the file number 0001 to 9999 at 21 to 24, A any of 0-9, A-Z, a-z and underscore.
bool IsDCFFileName(const std::string& path);
// X:\DC97\CTGnnnnn\AAAnnnnn.JPG, "_" allowed in place of the first digit of either number; the
// folder number 0 to 99899, the file number within the 50 numbers of the folder (folder number f
// modulo 2000: 50 f + 1 to 50 f + 50). "DC97" and "CTG" in upper case.
bool IsCiffFileName(const std::string& path);
// X:\IMxxxxxx\NAME.JPG (or .TIF): one first-level folder of 8 letters or digits beginning "IM",
// a file name of at most 8 letters or digits.
bool IsExifFileName(const std::string& path);
// A file name beginning "THM": the thumbnail beside a CIFF picture.
bool IsCiffThumbnailFileName(const std::string& path);
// A folder, at any depth, whose name is "Trash" or "RECYCLED": never walked.
bool IsRootTrashDir(const std::string& path);
// X:\DCIM\nnnAAAAA\PREVIEW: the preview folder some cameras keep beside their pictures.
bool IsCameraPreviewDir(const std::string& path);

}  // namespace cardbay
