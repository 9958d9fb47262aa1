// The packed image layout word and the engine's pixel-less image description.
//
// QoroImageType (uint32), bit fields:
//   0-3   depth code: n = 0..8 gives 8 + n bits a sample, 9 gives 32, 15 gives none (size 0)
//   4-7   channel code: 0..3 for 1..4 channels, 15 for a count the setter does not know
//   8-15  colour layout: 0 one channel, 1 R G B, 2 B G R, 3 Y Cb Cr, 4-7 further three-channel
//         layouts, 16-18 four-channel layouts
//   16-19 sample sequence: 0 pixel-interleaved, 1 line-sequential, 2 plane-sequential
//   20-23 row alignment: 0 any byte, 1 rows padded to 2 bytes, 2 to 4 bytes, 15 unknown
//   24-27 row order: 0 first row at the top, 1 first row at the bottom
//   28-31 flags: 0 for every image made through the setters
// 0xFFFFFFFF means "not yet known"; descriptions and engines start with it.
#pragma once

#include <cstdint>

namespace qoro {

using QoroImageType = uint32_t;

constexpr QoroImageType kQoroTypeUnknown = 0xFFFFFFFFu;
constexpr QoroImageType kQoroTypeRgb8 = 0x00000120u;     // raw RGB rows, top-down
constexpr QoroImageType kQoroTypeRgb16 = 0x00000128u;    // 16-bit RGB
constexpr QoroImageType kQoroTypeYcc8 = 0x00000320u;     // 8-bit Y Cb Cr
constexpr QoroImageType kQoroTypeYcc16 = 0x00000328u;    // 16-bit Y Cb Cr
constexpr QoroImageType kQoroTypeDibRows = 0x01200220u;  // B G R rows padded to 4, bottom-up

// Field values already shifted into place, as the layout, sequence and row-order setters take them.
constexpr uint32_t kQoroLayoutOneChannel = 0x0000;
constexpr uint32_t kQoroLayoutRgb = 0x0100;
constexpr uint32_t kQoroLayoutBgr = 0x0200;
constexpr uint32_t kQoroLayoutYcc = 0x0300;
constexpr uint32_t kQoroSequencePixel = 0x00000;
constexpr uint32_t kQoroSequenceLine = 0x10000;
constexpr uint32_t kQoroSequencePlane = 0x20000;
constexpr uint32_t kQoroRowsTopDown = 0x0000000;
constexpr uint32_t kQoroRowsBottomUp = 0x1000000;

// Setters: each changes only its own field of *type.
void QoroTypeSetDepth(QoroImageType* type, int bits);          // <8: code 0; 8..16: bits-8; >16: 9
void QoroTypeSetChannels(QoroImageType* type, int channels);   // 1..4: code 0..3; else 15
void QoroTypeSetAlignment(QoroImageType* type, int bytes);     // 1, 2, 4: code 0, 1, 2; else 15
void QoroTypeSetLayout(QoroImageType* type, uint32_t layout);  // value in bits 8-15
void QoroTypeSetSequence(QoroImageType* type, uint32_t sequence);  // value in bits 16-19
void QoroTypeSetRowOrder(QoroImageType* type, uint32_t order);     // value in bits 24-27
void QoroTypeSetFlags(QoroImageType* type, uint32_t flags);        // value in bits 28-31

// Getters.
int QoroTypeDepthBits(QoroImageType type);      // code 15: 0; code 9: 32; else code + 8
int QoroTypeChannels(QoroImageType type);       // codes 0..3: 1..4; else 0
int QoroTypeAlignment(QoroImageType type);      // codes 0, 1, 2: 1, 2, 4; else 0
uint32_t QoroTypeLayout(QoroImageType type);    // type & 0x0000ff00
uint32_t QoroTypeSequence(QoroImageType type);  // type & 0x000f0000
uint32_t QoroTypeRowOrder(QoroImageType type);  // type & 0x0f000000

// Bytes of an image: rows of channels x width x whole bytes a sample, padded to the alignment
// when it is known, times the height. An unknown channel code or depth code 15 gives 0.
uint32_t CalcImageByteSize(int width, int height, QoroImageType type);

// The attribute that can hang on a description: the file's EXIF or TIFF tags, its JPEG or BMP
// headers, or a bare RAW mark.
class CQoroImageTag {
  public:
    virtual ~CQoroImageTag() = default;
    // "EXIF", "TIFF", "JPEG", "BMP" or "RAW".
    virtual const char* GetKind() const = 0;
    // A new copy that the caller owns.
    virtual CQoroImageTag* Clone() const = 0;

  protected:
    CQoroImageTag() = default;
    CQoroImageTag(const CQoroImageTag&) = default;
    // Copies nothing: derived classes copy their own data.
    CQoroImageTag& operator=(const CQoroImageTag&) { return *this; }
};

// True when the attribute is of the named kind (its kind text equals the name and its zero).
bool QoroTagIsKind(const CQoroImageTag* tag, const char* kind);

// Width, height, type word and an owned attribute: what readers fill and engines pass on.
class CQoroImageInfo {
  public:
    CQoroImageInfo() = default;
    CQoroImageInfo(const CQoroImageInfo& other);
    // Copies sizes and type and stores a clone of the other's attribute; no effect on itself.
    CQoroImageInfo& operator=(const CQoroImageInfo& other);
    virtual ~CQoroImageInfo();

    QoroImageType GetType() const { return m_type; }
    void SetType(QoroImageType type) { m_type = type; }
    void SetDepth(int bits) { QoroTypeSetDepth(&m_type, bits); }
    int GetDepthBits() const { return QoroTypeDepthBits(m_type); }
    int GetChannels() const { return QoroTypeChannels(m_type); }
    int GetAlignment() const { return QoroTypeAlignment(m_type); }
    uint32_t GetLayout() const { return QoroTypeLayout(m_type); }
    uint32_t GetSequence() const { return QoroTypeSequence(m_type); }
    uint32_t GetRowOrder() const { return QoroTypeRowOrder(m_type); }

    // Deletes the current attribute and stores a clone of the given one (none for null).
    void CopyAttribute(const CQoroImageTag* attribute);

    int32_t m_width = 0;
    int32_t m_height = 0;
    QoroImageType m_type = kQoroTypeUnknown;
    // Owned. A user that replaces it deletes the old one first.
    CQoroImageTag* m_attribute = nullptr;
};

}  // namespace qoro
