// The writer that closes the band chain of a frame-mode pre-pass: the step before it writes each
// row straight into the destination, which ends up holding the image in the layout of its type.
#pragma once

#include <cstdint>

#include "qorotool/qoro_engine.h"

namespace qoro {

class CQoroRawPtrWriterFast : public CQoroEngine {
  public:
    // The destination is not owned and must hold the whole image the writer receives.
    explicit CQoroRawPtrWriterFast(void* destination)
        : m_destination(static_cast<uint8_t*>(destination)) {}

    int GetKind() const override { return kQoroEngineWriter; }
    const char* GetName() const override { return "CQoroRawPtrWriterFast"; }
    bool IsBandCapable() const override { return true; }
    // Runs in band chains only.
    void FrameExecute(void*, void*) override {}
    // Takes the row length of the received image; it is the chain's end and forwards nothing.
    void BandStart(CQoroImageInfo& info, CQoroLog*) override {
        m_rowBytes = CalcImageByteSize(info.m_width, 1, info.m_type);
    }
    void BandExecute(CQoroLog*) override { m_destination += m_rowBytes; }
    void BandEnd(CQoroLog*) override {}
    void* GetBandBuffer() override { return m_destination; }

  private:
    uint8_t* m_destination;
    uint32_t m_rowBytes = 0;
};

}  // namespace qoro
