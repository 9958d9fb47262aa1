// The two output format writers of this engine build that the engine library has not:
//
// JpegWriter compresses 8-bit RGB (0x120) or Y Cb Cr (0x320) rows into a baseline JPEG through
// libjpeg, into the caller's memory buffer or a file: SOI, one DQT segment with every table used,
// SOF0, one DHT segment with every table of the scan, SOS, the coded data, EOI; no APP segment.
// Apart from the merged segments the bytes are libjpeg's for the same parameters. The memory
// buffer is the whole room: the write fails with 344 as soon as a byte takes its last free place.
// Sampling modes: 1 luminance 2x1 averaged; 2 2x2 decimated; 3 2x1 decimated; any other 2x2
// averaged (chroma always 1x1).
//
// BrixWriter writes the rows unchanged behind a 32-byte header: "DR", 1, 1, int32 32, uint16
// width, uint16 height, uint16 24 for 8-bit samples or 6 otherwise, 18 zero bytes (little-endian);
// rows of ((bits + 7) / 8) x channels x width bytes, top to bottom. It takes RGB of 8, 10 or 12
// bits (0x120, 0x122, 0x124).
//
// Errors (the engine exception, sub-code -1, empty message, the source name JpegWriter,
// BrixWriter, jcmarker_mod or jchuff_mod): 307 a null path, buffer, size or row; 304 width 0; 305
// height 0; 394 a type the writer does not take; 353 the JPEG file cannot be created; 344 the
// JPEG does not fit the memory buffer; libjpeg's own failures 354 with its message number as
// sub-code; the raw frame's streams raise theirs (1 file, 3 a size below 1, 26 buffer full).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "qorofile/qoro_engine_io.h"
#include "qorofile/qoro_format.h"
#include "qorofile/qoro_stream.h"

namespace tagforge {

constexpr int kJpegDefaultQuality = 90;

class JpegWriter : public qoro::CQoroFormatWriter {
  public:
    JpegWriter();
    ~JpegWriter() override;

    void OpenFile(const char* path) override;
    void OpenMemory(void* buffer, uint32_t size) override;
    void Close() override;
    bool IsModeSupported(int mode) const override { return mode == 0 || mode == 1; }
    // Bytes put into the memory buffer by the last finished image (0 otherwise).
    uint32_t GetOutputBytes() const override { return m_written; }
    uint32_t GetImageBytes() const override { return GetRowBytes() * uint32_t(GetHeight()); }
    uint32_t GetRowBytes() const override { return 3 * uint32_t(GetWidth()); }
    void WriteFrame(const void* data, const qoro::CQoroImageInfo& info) override;
    void BeginBands(const qoro::CQoroImageInfo& info) override { Start(info); }
    void WriteBand(const void* row) override { WriteLine(row); }
    void EndBands() override { Finish(); }

    void Start(const qoro::CQoroImageInfo& info);
    void WriteLine(const void* row);
    void Finish();

    void SetQuality(int32_t quality) { m_quality = quality; }
    void SetSamplingMode(int32_t mode) { m_samplingMode = mode; }
    void SetCopyTables(int32_t flag) { m_copyTables = flag; }

  private:
    struct Compressor;
    void CheckType(const qoro::CQoroImageInfo& info) const;
    // Raises the failure of the guarded call that just failed (and drops the compressor).
    [[noreturn]] void Fail(int line);
    void Configure(const qoro::CQoroImageInfo& info);

    int32_t m_quality = kJpegDefaultQuality;
    int32_t m_samplingMode = 0;
    int32_t m_copyTables = 0;
    uint8_t* m_buffer = nullptr;
    uint32_t m_size = 0;
    FILE* m_file = nullptr;
    uint32_t m_written = 0;
    std::unique_ptr<Compressor> m_compressor;
};

class BrixWriter : public qoro::CQoroFormatWriter {
  public:
    static constexpr uint32_t kHeaderBytes = 32;

    void OpenFile(const char* path) override;
    void OpenMemory(void* buffer, uint32_t size) override;
    void Close() override { m_stream.reset(); }
    bool IsModeSupported(int mode) const override { return mode == 0 || mode == 1; }
    uint32_t GetOutputBytes() const override { return GetImageBytes() + kHeaderBytes; }
    uint32_t GetImageBytes() const override { return GetRowBytes() * uint32_t(GetHeight()); }
    uint32_t GetRowBytes() const override;
    void WriteFrame(const void* data, const qoro::CQoroImageInfo& info) override;
    void BeginBands(const qoro::CQoroImageInfo& info) override { Start(info); }
    void WriteBand(const void* row) override;
    void EndBands() override {}

    void Start(const qoro::CQoroImageInfo& info);

  private:
    void CheckType(const qoro::CQoroImageInfo& info) const;

    std::unique_ptr<qoro::CQoroIOStream> m_stream;
};

// Writer engines over the caller's buffer, owning their format writer. A null buffer raises 307.
std::unique_ptr<qoro::CQoroEngineWriter> CreateJpegMemoryWriter(void* buffer, uint32_t size,
                                                                int32_t quality,
                                                                int32_t samplingMode,
                                                                int32_t copyTables);
std::unique_ptr<qoro::CQoroEngineWriter> CreateBrixMemoryWriter(void* buffer, uint32_t size);

}  // namespace tagforge
