// The boot-sector test of the insertion watch: a card whose boot sector calls it FAT16 while its
// geometry (the count of clusters) makes it FAT12 or FAT32 has a damaged boot sector, which
// cameras write and many readers then misread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CMediaDrives;

namespace cardbay {

// The boot-sector fields the test reads (little-endian at their sector offsets).
struct FATStruct {
    uint16_t bytesPerSector = 0;      // 11
    uint8_t sectorsPerCluster = 0;    // 13
    uint16_t reservedSectors = 0;     // 14
    uint16_t sectorsPerFAT16 = 0;     // 22
    uint16_t sectorsPerFAT32Low = 0;  // 36, the low half of the 32-bit field
    uint8_t numberOfFATs = 0;         // 16
    uint16_t rootEntries = 0;         // 17
    uint32_t totalSectors16 = 0;      // 19, zero-extended
    uint32_t totalSectors32 = 0;      // 32
    char fsType[6] = {};              // 54, five characters
    char fat32Type[6] = {};           // 82, five characters
};

class CFAT16ErrCheck {
  public:
    enum FatType { kNone = 0, kFAT12 = 1, kFAT16 = 2, kFAT32 = 3 };

    // The fields of a sector of at least 90 bytes (shorter: all zero).
    static FATStruct SetFATPara(const uint8_t* sector, size_t size);
    // The FAT type by the count of clusters.
    static FatType AnalizeFilSysType(const FATStruct& fat);
    // 1 when the sector's type text is "FAT16" (any case) and its geometry is not FAT16.
    static int CheckSector(const std::vector<uint8_t>& sector);
    // The test on the volume of a drive: 0 when its boot sector cannot be read (the reason goes
    // to standard error: the test is skipped, never run with more rights).
    static int CheckFAT16Error(const CMediaDrives& drives, char letter);
};

}  // namespace cardbay
