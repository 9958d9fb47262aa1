/*
 * Tests whether a boot sector that calls itself FAT16 has a cluster count that agrees. The sector
 * of a drive is read, its fields are decoded into a FATStruct, and the type computed from them is
 * compared with the type text. The functions share no state, and 0 means "no error found", which
 * includes drives that could not be tested.
 */
#include "FAT16Check.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "zop/MediaDrives.h"

namespace cardbay {

namespace {
uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

FATStruct CFAT16ErrCheck::SetFATPara(const uint8_t* s, size_t size) {
    FATStruct f;
    // The last byte read is at offset 86, so 90 bytes cover every field below.
    if (!s || size < 90) return f;
    f.bytesPerSector = u16(s + 11);
    f.sectorsPerCluster = s[13];
    f.reservedSectors = u16(s + 14);
    f.numberOfFATs = s[16];
    f.rootEntries = u16(s + 17);
    f.totalSectors16 = u16(s + 19);
    f.sectorsPerFAT16 = u16(s + 22);
    f.totalSectors32 = u32(s + 32);
    f.sectorsPerFAT32Low = u16(s + 36);
    // Five characters go into six zeroed bytes, so the text stays terminated.
    std::memcpy(f.fsType, s + 54, 5);
    std::memcpy(f.fat32Type, s + 82, 5);
    return f;
}

CFAT16ErrCheck::FatType CFAT16ErrCheck::AnalizeFilSysType(const FATStruct& f) {
    if (f.bytesPerSector == 0 || f.sectorsPerCluster == 0) return kNone;
    // Root entries take 32 bytes each, rounded up to whole sectors: 512 entries at 512 bytes per
    // sector make 32.
    const uint32_t rootSectors =
        (uint32_t(f.rootEntries) * 32 + f.bytesPerSector - 1) / f.bytesPerSector;
    const uint32_t fatSize = f.sectorsPerFAT16 ? f.sectorsPerFAT16 : f.sectorsPerFAT32Low;
    const uint32_t total = f.totalSectors16 ? f.totalSectors16 : f.totalSectors32;
    const uint32_t data =
        total - (f.reservedSectors + uint32_t(f.numberOfFATs) * fatSize + rootSectors);
    const uint32_t clusters = data / f.sectorsPerCluster;
    if (clusters == 0) return kNone;
    // The type depends on the cluster count alone: 4084 is still FAT12, 4085 is FAT16 and 65525 is
    // FAT32.
    if (clusters < 4085) return kFAT12;
    if (clusters < 65525) return kFAT16;
    return kFAT32;
}

int CFAT16ErrCheck::CheckSector(const std::vector<uint8_t>& sector) {
    const FATStruct f = SetFATPara(sector.data(), sector.size());
    std::string type(f.fsType);
    for (char& c : type) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Other type texts, and the empty one of a short sector, are never reported.
    if (type != "FAT16") return 0;
    return AnalizeFilSysType(f) != kFAT16 ? 1 : 0;
}

int CFAT16ErrCheck::CheckFAT16Error(const CMediaDrives& drives, char letter) {
    const char drive = char(std::toupper(static_cast<unsigned char>(letter)));
    if (drive < 'A' || drive > 'Z') return 0;
    std::vector<uint8_t> sector;
    std::string why;
    if (!drives.ReadBootSector(drive, sector, why)) {
        // An empty reason stays silent.
        if (!why.empty())
            std::fprintf(stderr,
                         "[CFAT16ErrCheck::CheckFAT16Error] drive %c: boot sector not read (%s); "
                         "test skipped\n",
                         drive, why.c_str());
        return 0;
    }
    return CheckSector(sector);
}

}  // namespace cardbay
