/*
 * Reads and copies the metadata carried with an image: TIFF tag directories, JPEG application
 * segments with optional quantization tables, and BMP headers. The TIFF part funnels a file or a
 * memory block into one stream reader that walks the chain of directories. The JPEG part sorts a
 * libjpeg marker list into slots by marker number. The JPEG and BMP parts hold optional data
 * through unique pointers, so their copy operations clone it and no two tags share it.
 */
#include "qorofile/qoro_attributes.h"

#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "qorofile/qoro_stream.h"
#include "qorofile/qoro_tag_io.h"

namespace qoro {

// ---- TIFF ----

int CQoroTiffTag::ReadFile(const char* path) {
    if (!path) QORO_THROW(kQoroErrNullPointer);
    CQoroFileStream file;
    file.Open(path, "rb");
    const int r = Read(file);
    file.Close();
    return r;
}

int CQoroTiffTag::ReadMemory(const void* data, int size) {
    if (!data) QORO_THROW(kQoroErrNullPointer);
    CQoroMemoryStream memory(data, size, "rb");
    return Read(memory);
}

// Returns 0 on success, 372 for an unknown byte order mark and 373 when the magic number is not
// 42. Null arguments to the two callers above throw instead.
int CQoroTiffTag::Read(CQoroIOStream& s) {
    s.Seek(0, 0);
    char mark[2];
    s.Read(mark, 2, 1);
    bool bigEndian;
    if (mark[0] == 'I' && mark[1] == 'I')
        bigEndian = false;
    else if (mark[0] == 'M' && mark[1] == 'M')
        bigEndian = true;
    else
        return 372;
    uint16_t magic;
    s.Read(&magic, 2, 1);
    if (bigEndian) ByteSwap16(&magic);
    if (magic != 42) return 373;
    uint32_t offset;
    s.Read(&offset, 4, 1);
    SwapLongs(&offset, 1, bigEndian);
    // Cleared only after the header has passed, so a rejected stream leaves the directories of an
    // earlier read in place.
    m_directories.clear();
    // A chain that comes back to a directory already read ends there.
    std::set<uint32_t> visited;
    do {
        // Offsets 8, 200, 8 give two directories: the second 8 is already in the set and ends the
        // loop.
        if (!visited.insert(offset).second) break;
        auto directory = std::make_shared<CQoroTagDirectory>();
        uint32_t next = 0;
        ReadIfd(s, *directory, bigEndian, offset, &next);
        m_directories.push_back(std::move(directory));
        offset = next;
    } while (offset != 0);
    return 0;
}

// An index outside the directories read gives null instead of a throw.
const CQoroTagEntry* CQoroTiffTag::FindTag(int index, uint16_t tag) const {
    if (index < 0 || index >= GetDirectoryCount()) return nullptr;
    return m_directories[size_t(index)]->Find(tag);
}

// ---- JPEG ----

CQoroJpegTag::CQoroJpegTag(const jpeg_marker_struct* markers)
    : CQoroJpegTag(markers, nullptr, nullptr, 0) {}

// The marker list may be null, which leaves the slots unfilled. The tables are kept only when both
// pointers are given, and each must then cover the full size of its destination array.
CQoroJpegTag::CQoroJpegTag(const jpeg_marker_struct* markers, const uint16_t* quant0,
                           const uint16_t* quant1, int32_t sampling) {
    for (const jpeg_marker_struct* m = markers; m; m = m->next) {
        // Only APP0 to APP15 have a slot: marker 0xE1 goes to slot 1, while a comment marker,
        // 0xFE, is passed over.
        if (m->marker < 0xE0 || m->marker > 0xEF) continue;
        m_slots[m->marker - 0xE0].Assign(m->data, m->data_length);
    }
    if (quant0 && quant1) {
        m_tables = std::make_unique<CQoroJpegTables>();
        std::memcpy(m_tables->m_quant0, quant0, sizeof m_tables->m_quant0);
        std::memcpy(m_tables->m_quant1, quant1, sizeof m_tables->m_quant1);
        m_tables->m_sampling = sampling;
    }
}

CQoroJpegTag::CQoroJpegTag(const CQoroJpegTag& other) : CQoroImageTag(other) {
    *this = other;
}

CQoroJpegTag& CQoroJpegTag::operator=(const CQoroJpegTag& other) {
    if (this == &other) return *this;
    for (int i = 0; i < 16; ++i)
        if (other.m_slots[i].Size() != 0) m_slots[i] = other.m_slots[i];
    // Cloned so that each tag owns its tables; a source without tables drops those held here.
    m_tables = other.m_tables ? std::make_unique<CQoroJpegTables>(*other.m_tables) : nullptr;
    return *this;
}

// ---- BMP ----

CQoroBmpTag::CQoroBmpTag(const QoroBitmapFileHeader* file, const QoroBitmapInfoHeader& info)
    : m_info(std::make_unique<QoroBitmapInfoHeader>(info)) {
    if (file) m_file = std::make_unique<QoroBitmapFileHeader>(*file);
}

// The constructor above always fills m_info, so it is copied without a check, while m_file may be
// null and is tested.
CQoroBmpTag::CQoroBmpTag(const CQoroBmpTag& other)
    : CQoroImageTag(other), m_info(std::make_unique<QoroBitmapInfoHeader>(*other.m_info)) {
    if (other.m_file) m_file = std::make_unique<QoroBitmapFileHeader>(*other.m_file);
}

}  // namespace qoro
