// Byte order, typed stream I/O, and the reading, writing and dumping of TIFF directory entries
// and directories.
//
// bigEndian is true for "MM" data; values in memory are always little-endian. The typed I/O
// functions return 0 and let stream failures through. Result codes (engine / set-up build):
//   376 / 0x4000004  entry with a type outside 1..12, count 0, a value size above 31 bits or a
//                    value reaching past the end of the data (the entry is skipped)
//   377 / 0x4000005  entry that cannot be written (value size 0)
//   378 / 0x4000003  directory with an entry that cannot be written
#pragma once

#include <cstdint>
#include <set>

#include "qorofile/qoro_file_build.h"
#include "qorofile/qoro_tag.h"

namespace QORO_FILE_NS {

class CQoroIOStream;

void SwapShorts(void* array, uint32_t count, bool bigEndian);
void SwapLongs(void* array, uint32_t count, bool bigEndian);
void SwapRationals(void* array, uint32_t count, bool bigEndian);  // each 4-byte half
void SwapDoubles(void* array, uint32_t count, bool bigEndian);
void ByteSwap16(uint16_t* value);  // always

int ReadShorts(CQoroIOStream& stream, void* array, uint32_t count, bool bigEndian);
int ReadLongs(CQoroIOStream& stream, void* array, uint32_t count, bool bigEndian);
int ReadRationals(CQoroIOStream& stream, void* array, uint32_t count, bool bigEndian);
int ReadDoubles(CQoroIOStream& stream, void* array, uint32_t count, bool bigEndian);
// Swap in place, write, swap back: the caller's array is unchanged afterwards.
int WriteShorts(CQoroIOStream& stream, void* array, uint32_t count, bool bigEndian);
int WriteLongs(CQoroIOStream& stream, void* array, uint32_t count, bool bigEndian);
int WriteRationals(CQoroIOStream& stream, void* array, uint32_t count, bool bigEndian);
int WriteDoubles(CQoroIOStream& stream, void* array, uint32_t count, bool bigEndian);
int ReadBytes(CQoroIOStream& stream, void* buffer, uint32_t size);
int WriteBytes(CQoroIOStream& stream, const void* buffer, uint32_t size);
// The count bytes, the last one written as zero when it is not.
int WriteAscii(CQoroIOStream& stream, const void* text, uint32_t count);
int SeekTo(CQoroIOStream& stream, long offset, int origin);

int ReadEntry(CQoroIOStream& stream, CQoroTagEntry& entry, bool bigEndian, uint32_t entryOffset);
// Reads the directory at offset, dropping entries that fail with 376; *next gets the next-IFD
// offset. The set-up build keeps the entries read before a stream failure and returns its code.
int ReadIfd(CQoroIOStream& stream, CQoroTagDirectory& directory, bool bigEndian, uint32_t offset,
            uint32_t* next);
int WriteEntry(CQoroIOStream& stream, const CQoroTagEntry& entry, bool bigEndian,
               uint32_t entryOffset, uint32_t* valuePosition);
// An empty directory writes nothing and leaves *end alone.
int WriteIfd(CQoroIOStream& stream, const CQoroTagDirectory& directory, bool bigEndian,
             uint32_t offset, uint32_t* end, uint32_t next);
// Text of one entry through the stream's Printf, for instance "296(128):SHORT:1:2(2),\n".
int DumpEntry(CQoroIOStream& stream, const CQoroTagEntry& entry);

// The main directory at offset, then the EXIF (and its interoperability) and GPS directories
// it points to. Offsets in `visited` are not read again. Returns 0.
int ReadDirectorySet(CQoroIOStream& stream, CQoroDirectorySet& set, bool bigEndian, uint32_t offset,
                     uint32_t* next, std::set<uint32_t>* visited = nullptr);
// TIFF header, set A at IFD0 and, when IFD0 has a next offset, set B there.
// 332 / 0x6000000 no "II" or "MM"; 333 / 0x6000001 magic not 42.
int ReadTiffStructure(CQoroIOStream& stream, CQoroDirectorySet& setA, CQoroDirectorySet& setB);
// Main, EXIF, interoperability and GPS directories one after the other from offset, with the
// pointer tags filled; *end gets the end of the last.
int WriteDirectorySet(CQoroIOStream& stream, CQoroDirectorySet& set, bool bigEndian,
                      uint32_t offset, uint32_t* end, uint32_t next);

}  // namespace QORO_FILE_NS
