// Result codes and the progress hook shared by every reader and writer of the format library.
//
// The library throws no exceptions and writes no log: each operation returns one 16-bit code,
// 0 for success, and the first failing code travels up unchanged.
#pragma once

#include <cstdint>

namespace zopfmt {

using ZopResult = uint16_t;

inline constexpr ZopResult kOk = 0;
inline constexpr ZopResult kStopped = 1;  // the progress hook asked to stop
inline constexpr ZopResult kBadArgument = 1000;
inline constexpr ZopResult kBadState = 1001;
inline constexpr ZopResult kNoMemory = 1002;
inline constexpr ZopResult kUnsupported = 1003;
inline constexpr ZopResult kInvalidValue = 1004;
inline constexpr ZopResult kThumbnailTooLarge = 1007;
inline constexpr ZopResult kNotExif = 1100;
inline constexpr ZopResult kExifVersion = 1101;
inline constexpr ZopResult kJpegWithoutExif = 1102;
inline constexpr ZopResult kTiffWithoutExif = 1103;
inline constexpr ZopResult kNotTiff = 1200;
inline constexpr ZopResult kSubfileKind = 1201;
inline constexpr ZopResult kSubfileData = 1202;
inline constexpr ZopResult kTagAbsent = 1203;
inline constexpr ZopResult kTagRegistered = 1204;
inline constexpr ZopResult kFieldType = 1205;
inline constexpr ZopResult kFieldCount = 1206;
inline constexpr ZopResult kNotJpeg = 1300;
inline constexpr ZopResult kBadMarker = 1301;
inline constexpr ZopResult kBadEntropyData = 1302;
inline constexpr ZopResult kHuffmanTable = 1303;
inline constexpr ZopResult kRestartMarker = 1304;
// Internal to the bit reader; reported to callers as 1302.
inline constexpr ZopResult kEndOfData = 1305;

// Largest single block the library allocates for pixels (1 GiB). Sizes read from files are
// multiplied in 64 bits and refused above this before anything is allocated.
inline constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 30;

// Progress: the decoder and encoder call callback(done, total) between rows of MCUs; a nonzero
// answer stops the operation with kStopped. Each format module installs its own hook; with none
// installed the library never stops.
using ProgressHook = int (*)(uint32_t done, uint32_t total);
void setProgressHook(ProgressHook hook);
int callback(uint32_t done, uint32_t total);

}  // namespace zopfmt
