/*
 * Packs and unpacks the image type word, computes an image's byte size from it and manages the
 * attribute a description owns. The setters share one masked write, and the getters reverse their
 * codes, answering 0 for unknown channel and alignment codes, which the size calculation relies
 * on. Copying a description clones its attribute, so each one deletes its own.
 */
#include <cstring>

#include "qorotool/qoro_image_type.h"

namespace qoro {

namespace {
// Bits of value outside the mask are dropped, so a stray value cannot spill into neighbouring
// fields.
void SetField(QoroImageType* type, uint32_t mask, uint32_t value) {
    *type = (*type & ~mask) | (value & mask);
}
}  // namespace

void QoroTypeSetDepth(QoroImageType* type, int bits) {
    // Depths above 16 share one code, so the exact number is lost: 12 is stored as 4 and reads
    // back as 12, but 24 is stored as 9 and reads back as 32.
    const uint32_t code = bits < 8 ? 0 : bits <= 16 ? uint32_t(bits - 8) : 9;
    SetField(type, 0x0000000Fu, code);
}

void QoroTypeSetChannels(QoroImageType* type, int channels) {
    const uint32_t code = channels >= 1 && channels <= 4 ? uint32_t(channels - 1) : 15;
    SetField(type, 0x000000F0u, code << 4);
}

void QoroTypeSetAlignment(QoroImageType* type, int bytes) {
    // For example, 4 bytes becomes code 2, stored as 0x00200000, while 8 bytes becomes 15 and
    // reads back as 0.
    const uint32_t code = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 15;
    SetField(type, 0x00F00000u, code << 20);
}

void QoroTypeSetLayout(QoroImageType* type, uint32_t layout) {
    SetField(type, 0x0000FF00u, layout);
}
void QoroTypeSetSequence(QoroImageType* type, uint32_t sequence) {
    SetField(type, 0x000F0000u, sequence);
}
void QoroTypeSetRowOrder(QoroImageType* type, uint32_t order) {
    SetField(type, 0x0F000000u, order);
}
void QoroTypeSetFlags(QoroImageType* type, uint32_t flags) {
    SetField(type, 0xF0000000u, flags);
}

int QoroTypeDepthBits(QoroImageType type) {
    const int code = int(type & 0xF);
    return code == 15 ? 0 : code == 9 ? 32 : code + 8;
}

int QoroTypeChannels(QoroImageType type) {
    const int code = int((type >> 4) & 0xF);
    return code <= 3 ? code + 1 : 0;
}

int QoroTypeAlignment(QoroImageType type) {
    switch ((type >> 20) & 0xF) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        default:
            return 0;
    }
}

uint32_t QoroTypeLayout(QoroImageType type) {
    return type & 0x0000FF00u;
}
uint32_t QoroTypeSequence(QoroImageType type) {
    return type & 0x000F0000u;
}
uint32_t QoroTypeRowOrder(QoroImageType type) {
    return type & 0x0F000000u;
}

uint32_t CalcImageByteSize(int width, int height, QoroImageType type) {
    // Depths are rounded up to whole bytes, so 12 bits take 2 bytes a sample.
    uint32_t row = uint32_t(QoroTypeChannels(type)) * uint32_t(width) *
                   uint32_t((QoroTypeDepthBits(type) + 7) / 8);
    const uint32_t a = uint32_t(QoroTypeAlignment(type));
    // Rounds the row up to a multiple of the alignment: 5 pixels of kQoroTypeDibRows need 15
    // bytes, and (15 + 3) / 4 * 4 gives 16. An alignment of 0 means unknown and must skip this, as
    // it would divide by zero.
    if (a != 0) row = (row + a - 1) / a * a;
    return row * uint32_t(height);
}

bool QoroTagIsKind(const CQoroImageTag* tag, const char* kind) {
    // Compares up to the kind's terminating zero, never past it.
    return tag && kind && std::strncmp(tag->GetKind(), kind, 5) == 0;
}

CQoroImageInfo::CQoroImageInfo(const CQoroImageInfo& other)
    : m_width(other.m_width),
      m_height(other.m_height),
      m_type(other.m_type),
      m_attribute(other.m_attribute ? other.m_attribute->Clone() : nullptr) {}

CQoroImageInfo& CQoroImageInfo::operator=(const CQoroImageInfo& other) {
    if (this == &other) return *this;
    m_width = other.m_width;
    m_height = other.m_height;
    m_type = other.m_type;
    CopyAttribute(other.m_attribute);
    return *this;
}

CQoroImageInfo::~CQoroImageInfo() {
    delete m_attribute;
}

void CQoroImageInfo::CopyAttribute(const CQoroImageTag* attribute) {
    // Cloned before the old one goes, so that passing the description's own attribute is safe.
    CQoroImageTag* copy = attribute ? attribute->Clone() : nullptr;
    delete m_attribute;
    m_attribute = copy;
}

}  // namespace qoro
