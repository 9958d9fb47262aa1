// An image with pixels in memory, and the writer engine that fills one at the end of a chain.
#pragma once

#include <cstdint>
#include <memory>

#include "qorofile/qoro_shared_buffer.h"
#include "qorotool/qoro_engine.h"

namespace qoro {

class CQoroImage {
  public:
    // Width 0, height 0, type kQoroTypeUnknown, no attribute, no pixels.
    CQoroImage();
    CQoroImage(const CQoroImage&) = delete;
    CQoroImage& operator=(const CQoroImage&) = delete;
    virtual ~CQoroImage();

    // Builds the type word from its parts (flags 0), drops the attribute when dropAttribute is
    // 1, releases the old pixels and allocates new ones of the image's byte size from the C heap
    // (none for 0 bytes; 40 on failure). `sequence` and `rowOrder` are shifted field values, as
    // the type setters take them.
    void Create(int32_t width, int32_t height, int bitsPerSample, int channels, uint32_t layout,
                uint32_t sequence, int alignment, uint32_t rowOrder, int dropAttribute);
    uint32_t GetByteSize() const;
    // Keeps a clone of the attribute, or none for null.
    void SetAttribute(const CQoroImageTag* attribute);
    const CQoroImageTag* GetAttribute() const;

    void* GetPixels() const;
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    QoroImageType GetType() const;

  private:
    struct Record;
    std::unique_ptr<Record> m_record;
};

// Last step of a frame chain: recreates its target image from the description it receives and
// copies the image into it.
class CQoroEngineImageWriter : public CQoroEngine {
  public:
    // The target is not owned and must outlive the engine's run.
    explicit CQoroEngineImageWriter(CQoroImage* target) : m_target(target) {}

    int GetKind() const override { return kQoroEngineWriter; }
    const char* GetName() const override { return "CQoroEngineImageWriter"; }
    void FrameStart(CQoroImageInfo& info) override;
    void FrameExecute(void* in, void* out) override;
    uint32_t GetOutputSize() const override { return m_target->GetByteSize(); }

  private:
    CQoroImage* m_target;
};

// A writer engine for the image; empty for a null image.
std::unique_ptr<CQoroEngineImageWriter> CreateImageWriterEngine(CQoroImage* image);

}  // namespace qoro
