/*
 * Holds one image in memory, as dimensions, a packed type, an optional attribute and a pixel
 * buffer, and provides the engine stage that fills it. FrameStart shapes the target image from the
 * incoming description through Create, and FrameExecute then copies the frame into the buffer that
 * Create allocated, so they must run in that order.
 */
#include "qorofile/qoro_image.h"

#include <cstring>

namespace qoro {

struct CQoroImage::Record {
    int32_t width = 0;
    int32_t height = 0;
    QoroImageType type = kQoroTypeUnknown;
    std::unique_ptr<CQoroImageTag> attribute;
    CQoroSharedBuffer pixels;
};

CQoroImage::CQoroImage() : m_record(new Record) {}
CQoroImage::~CQoroImage() = default;

void CQoroImage::Create(int32_t width, int32_t height, int bitsPerSample, int channels,
                        uint32_t layout, uint32_t sequence, int alignment, uint32_t rowOrder,
                        int dropAttribute) {
    Record& r = *m_record;
    r.width = width;
    r.height = height;
    QoroImageType type = kQoroTypeUnknown;
    QoroTypeSetDepth(&type, bitsPerSample);
    QoroTypeSetChannels(&type, channels);
    QoroTypeSetLayout(&type, layout);
    QoroTypeSetSequence(&type, sequence);
    QoroTypeSetAlignment(&type, alignment);
    QoroTypeSetRowOrder(&type, rowOrder);
    QoroTypeSetFlags(&type, 0);
    r.type = type;
    // Only the value 1 drops the attribute; with any other value the old one stays with the newly
    // shaped image.
    if (dropAttribute == 1) r.attribute.reset();
    // The old pixels are let go before the new block is allocated, so this image never holds both.
    // If the allocation throws, the new size and type are already set and GetPixels returns null.
    r.pixels.Release();
    const uint32_t bytes = GetByteSize();
    if (bytes != 0) r.pixels = CQoroSharedBuffer(bytes);
}

uint32_t CQoroImage::GetByteSize() const {
    return CalcImageByteSize(m_record->width, m_record->height, m_record->type);
}

void CQoroImage::SetAttribute(const CQoroImageTag* attribute) {
    // The image owns a clone. It is made before reset deletes the old attribute, so passing the
    // image's own attribute works; null clears it.
    m_record->attribute.reset(attribute ? attribute->Clone() : nullptr);
}

const CQoroImageTag* CQoroImage::GetAttribute() const {
    return m_record->attribute.get();
}

void* CQoroImage::GetPixels() const {
    return m_record->pixels.GetData();
}
int32_t CQoroImage::GetWidth() const {
    return m_record->width;
}
int32_t CQoroImage::GetHeight() const {
    return m_record->height;
}
QoroImageType CQoroImage::GetType() const {
    return m_record->type;
}

void CQoroEngineImageWriter::FrameStart(CQoroImageInfo& info) {
    SetInType(info.m_type);
    m_target->Create(info.m_width, info.m_height, info.GetDepthBits(), info.GetChannels(),
                     info.GetLayout(), info.GetSequence(), info.GetAlignment(), info.GetRowOrder(),
                     1);
    m_target->SetAttribute(info.m_attribute);
    SetOutType(kQoroTypeUnknown);
}

void CQoroEngineImageWriter::FrameExecute(void* in, void*) {
    const uint32_t bytes = GetOutputSize();
    // With no input or a zero size the pixels keep the uninitialised contents that malloc gave
    // them.
    if (bytes != 0 && in) std::memcpy(m_target->GetPixels(), in, bytes);
}

std::unique_ptr<CQoroEngineImageWriter> CreateImageWriterEngine(CQoroImage* image) {
    if (!image) return nullptr;
    return std::make_unique<CQoroEngineImageWriter>(image);
}

}  // namespace qoro
