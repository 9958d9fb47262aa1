// The chain steps at both ends of a chain: a reader engine over a format reader and a writer
// engine over a format writer. Each owns its format object. Which of them stream rows is the
// format's choice (IsModeSupported for rows).
#pragma once

#include <cstdint>
#include <memory>

#include "qorofile/qoro_format.h"
#include "qorofile/qoro_shared_buffer.h"
#include "qorotool/qoro_engine.h"

namespace qoro {

class CQoroEngineReader : public CQoroEngine {
  public:
    // A null format reader raises 307.
    explicit CQoroEngineReader(std::unique_ptr<CQoroFormatReader> reader);
    ~CQoroEngineReader() override;

    int GetKind() const override { return kQoroEngineReader; }
    const char* GetName() const override { return "CQoroEngineReader"; }
    bool IsBandCapable() const override;
    void FrameStart(CQoroImageInfo& info) override;
    // Reads the whole image into in.
    void FrameExecute(void* in, void* out) override;
    // Releases the format reader.
    void FrameEnd() override;
    // Bytes of the image the format reader describes.
    uint32_t GetOutputSize() const override;
    void BandStart(CQoroImageInfo& info, CQoroLog* log) override;
    // Streams every row through the chain; 396 without a next step.
    void BandExecute(CQoroLog* log) override;
    void BandEnd(CQoroLog* log) override;

    // The first call reads the header into the description; later calls give back the same
    // width, height and type and leave the attribute alone. A null description raises 307.
    virtual void SetInput(CQoroImageInfo* info);
    // The whole image into the buffer (307 for null).
    void ReadImage(void* buffer);
    // The format reader's byte count of the whole image.
    uint32_t GetImageBytes();

    bool IsPrepared() const { return m_prepared; }

  private:
    CQoroFormatReader& Reader() const;

    bool m_prepared = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bitsPerSample = 0;
    std::unique_ptr<CQoroFormatReader> m_reader;
};

class CQoroEngineWriter : public CQoroEngine {
  public:
    // A null format writer raises 307.
    explicit CQoroEngineWriter(std::unique_ptr<CQoroFormatWriter> writer);
    ~CQoroEngineWriter() override;

    int GetKind() const override { return kQoroEngineWriter; }
    const char* GetName() const override { return "CQoroEngineWriter"; }
    bool IsBandCapable() const override;
    void FrameStart(CQoroImageInfo& info) override;
    // Writes the image in in.
    void FrameExecute(void* in, void* out) override;
    // Closes the output.
    void FrameEnd() override;
    // Bytes of the image received, so that the runner's buffer holds it.
    uint32_t GetOutputSize() const override;
    // 397 when the format's row is 0 bytes; the row buffer from the C heap (40).
    void BandStart(CQoroImageInfo& info, CQoroLog* log) override;
    void BandExecute(CQoroLog* log) override;
    void BandEnd(CQoroLog* log) override;
    void* GetBandBuffer() override { return m_row.GetData(); }

    // Only the first call acts: it keeps the received description. 307 for null.
    virtual void SetInput(CQoroImageInfo* info);
    // Writes a whole image described by info (307 when either is null).
    void WriteImage(const void* data, CQoroImageInfo* info);
    // The format writer's total of bytes written.
    uint32_t GetWrittenBytes() const;

  private:
    const CQoroImageInfo& Received() const;

    bool m_prepared = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bitsPerSample = 0;
    std::unique_ptr<CQoroFormatWriter> m_writer;
    std::unique_ptr<CQoroImageInfo> m_received;
    CQoroSharedBuffer m_row;
};

}  // namespace qoro
