#include "maker_note_check.h"

#include <cstring>

#include "exif_block_scanner.h"

namespace presetta {

namespace {

constexpr uint16_t kTagSceneType = 0xA301;
constexpr uint16_t kTagFormatCode = 0x8000;
constexpr uint16_t kTagProcessingMark = 0x8021;
constexpr uint8_t kSceneProcessed = 3;
constexpr uint16_t kMarkProcessed = 3;
// A maker-note directory this short comes from the maker's software, not from a camera.
constexpr uint16_t kCameraMakerEntries = 8;

// The format codes of the maker's pictures, compared exactly in this order.
constexpr char kFormatCodes[][10] = {"135_C", "135_H", "135_P", "APS_C",   "APS_H",
                                     "APS_P", "DSC",   "UNDEF", "KESTOVAN"};

// The format code of the maker note, "" when absent or when its bytes lie outside the block.
void formatCode(ExifBlockScanner& scanner, char (&code)[260]) {
    std::memset(code, 0, sizeof code);
    ExifScanEntry entry;
    entry.tag = kTagFormatCode;
    if (!scanner.FindMakerNoteEntry(entry)) return;
    const uint32_t taken = entry.count < sizeof code - 1 ? entry.count : sizeof code - 1;
    if (entry.count < 5) {
        std::memcpy(code, entry.value, entry.count);
        return;
    }
    // Longer codes lie at the offset counted from the first byte of the maker note.
    const uint64_t noteOffset = uint64_t(scanner.makerIfd.start - scanner.base);
    const uint64_t offset = noteOffset + ExifScanValue32(entry);
    if (offset > scanner.size || taken > scanner.size - offset) return;
    std::memcpy(code, scanner.base + offset, taken);
}

}  // namespace

int CheckMakerNoteProcessed(const uint8_t* block, uint32_t size) {
    ExifBlockScanner scanner;
    ExifScanIfd ifd0, ifd1, exifIfd, makerIfd;
    ifd0.start = scanner.ParseHeader(block, size);
    if (!ifd0.start || !scanner.ReadMainIfds(ifd0, ifd1)) return 0;
    ExifScanEntry entry;
    scanner.ReadExifIfd(exifIfd, entry);

    ExifScanEntry scene;
    scene.tag = kTagSceneType;
    const uint8_t sceneType = scanner.FindEntry(scene) ? scene.value[0] : 1;
    const int bySceneType = sceneType == kSceneProcessed ? 1 : 0;

    char makerName[10];
    if (!scanner.ReadMakerNoteIfd(makerIfd, entry, makerName)) return bySceneType;

    char code[260];
    formatCode(scanner, code);
    ExifScanEntry mark;
    mark.tag = kTagProcessingMark;
    const uint16_t processingMark =
        scanner.FindMakerNoteEntry(mark) ? uint16_t(mark.value[0] | mark.value[1] << 8) : 1;
    for (const char* known : kFormatCodes) {
        if (std::strcmp(code, known) != 0) continue;
        return makerIfd.count < kCameraMakerEntries || processingMark == kMarkProcessed ? 1 : 0;
    }
    return bySceneType;
}

}  // namespace presetta
