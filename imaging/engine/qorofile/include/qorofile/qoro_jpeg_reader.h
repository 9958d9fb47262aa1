// The JPEG format reader on libjpeg, and its scaled variant that decodes at 1/2, 1/4 or 1/8
// when the requested size allows.
//
// The reader decodes from the whole file in memory (read at OpenFile, or the caller's block).
// Error modes 0 to 3 choose which libjpeg errors and warnings fail a read (354 with libjpeg's
// message code as sub-code): mode 0 fails on errors only, keeping libjpeg's message text, and
// tolerates a repeated SOI, a second SOF (the later one describes the image), an unsupported
// marker segment in the header and a second scan in a single-scan file (decoding ends with the
// first scan); mode 1 fails on errors; mode 2 also on every warning but extraneous data; mode 3
// on every warning. A truncated file ends in every mode, with its missing rows filled by libjpeg;
// in modes 2 and 3 it fails.
//
// The description gets an "EXIF" attribute when the file's EXIF block reads, else a "JPEG"
// attribute with the file's APP0 to APP15 segments; both carry quantization tables 0 and 1 and
// the sampling word. Output rows are three bytes a pixel, unpadded: R G B (a grey file repeats
// its value), or with layout 3 Y Cb Cr (a grey file gives Y, 128, 128).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qorofile/qoro_format.h"
#include "qorofile/qoro_shared_buffer.h"

namespace qoro {

class CQoroJpegReader : public CQoroFormatReader {
  public:
    // layout: kQoroLayoutRgb or kQoroLayoutYcc; errorMode 0 to 3.
    CQoroJpegReader(uint32_t layout, int errorMode);
    ~CQoroJpegReader() override;

    // 307 null path; stream errors 41, 1, 5, 11, 4; 391 an empty file; 40 no memory.
    void OpenFile(const char* path) override;
    // Keeps the caller's block, which must outlive the reads; 307 for null.
    void OpenMemory(const void* data, uint32_t size) override;
    void Close() override {}
    bool IsModeSupported(int mode) const override { return mode == 0 || mode == 1; }
    // 392 for a component count other than 1 and 3.
    void ReadHeader(CQoroImageInfo& info) override;
    uint32_t GetFrameBytes() const override { return CalcFrameBytes(); }
    uint32_t GetRowBytes() const override { return CalcRowBytes(); }
    void ReadFrame(void* buffer) override { ReadAllRows(buffer); }
    void BeginBands() override { BeginDecode(); }
    void ReadBand(void* row) override { ReadRow(row); }
    void EndBands() override { EndDecode(); }

    virtual uint32_t CalcFrameBytes() const;
    virtual uint32_t CalcRowBytes() const;
    virtual void ReadAllRows(void* buffer);
    // 304 width 0, 305 height 0, 306 no sample bits.
    virtual void BeginDecode();
    virtual void ReadRow(void* row);
    virtual void EndDecode();
    virtual void InstallErrorHandlers();
    virtual void ReadJpegHeader();
    virtual void AttachAttribute(CQoroImageInfo& info);

  protected:
    // The image's size in the file, known after ReadJpegHeader.
    int32_t ImageWidth() const;
    int32_t ImageHeight() const;
    // Decodes at 1/denominator (1, 2, 4 or 8).
    void SetScale(int denominator);

  private:
    struct Decoder;
    // Raises the failure the last guarded libjpeg call recorded.
    [[noreturn]] void RaiseDecoderFailure() const;

    std::unique_ptr<Decoder> m_decoder;
    CQoroSharedBuffer m_file;
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    // The bytes decoded in mode 0 when the marker stream needed repair.
    std::vector<uint8_t> m_repaired;
    int m_errorMode;
    uint32_t m_layout;
};

class CQoroScaledJpegReader : public CQoroJpegReader {
  public:
    // A requested size of 0 in either direction decodes at full size.
    CQoroScaledJpegReader(uint32_t layout, int errorMode, uint32_t width, uint32_t height)
        : CQoroJpegReader(layout, errorMode), m_requestedWidth(width), m_requestedHeight(height) {}
    // The description gets the decoded size.
    void ReadHeader(CQoroImageInfo& info) override;

  private:
    uint32_t m_requestedWidth;
    uint32_t m_requestedHeight;
};

// The decode denominator for an image of W x H requested at w x h: 1 unless both are smaller,
// else the largest of 8, 4, 2 not above min(W / w, H / h).
int QoroJpegScaleDenominator(uint32_t imageWidth, uint32_t imageHeight, uint32_t width,
                             uint32_t height);

// The marker stream with the header faults that error mode 0 tolerates repaired: a repeated SOI
// dropped, a supported SOF followed by another before the scan dropped (the later one holds),
// unsupported marker segments of the header dropped, and a single-scan file cut before its second
// scan with an EOI. Empty when nothing needed repair.
std::vector<uint8_t> QoroRepairJpegMarkers(const uint8_t* data, size_t size);

}  // namespace qoro
