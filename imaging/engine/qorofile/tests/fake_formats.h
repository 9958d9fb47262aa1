// Format objects over memory for the engine tests: a reader that delivers a generated 0x120
// image and a writer that collects what it receives, both recording their calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qorofile/qoro_format.h"
#include "qorotool/qoro_image_type.h"

namespace qoro::test {

// The test picture's byte at (x, y, channel).
inline uint8_t PictureByte(int x, int y, int c) {
    // The cast keeps the low eight bits: (1, 1, 1) gives 7 + 13 + 101 = 121, and (40, 0, 0) gives
    // 280 - 256 = 24.
    return uint8_t(x * 7 + y * 13 + c * 101);
}

// Rows from the top, three bytes a pixel, no padding: at width 4, (1, 1, 2) lies at (1 * 4 + 1) *
// 3 + 2 = 17.
inline std::vector<uint8_t> MakePicture(int width, int height) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) bytes.push_back(PictureByte(x, y, c));
    return bytes;
}

// With rows false only mode 0 is supported and the band calls go to the base class. The journal is
// borrowed and may be null; otherwise it must outlive the reader, whose destructor still writes to
// it.
class FakeFormatReader : public CQoroFormatReader {
  public:
    FakeFormatReader(int width, int height, bool rows, std::vector<std::string>* journal)
        : m_picture(MakePicture(width, height)),
          m_width(width),
          m_height(height),
          m_rows(rows),
          m_journal(journal) {}
    ~FakeFormatReader() override { Note("~reader"); }

    // The picture comes from the constructor, so opening and closing have nothing to do.
    void OpenFile(const char*) override {}
    void OpenMemory(const void*, uint32_t) override {}
    void Close() override {}
    bool IsModeSupported(int mode) const override { return mode == 0 || m_rows; }
    void ReadHeader(CQoroImageInfo& info) override {
        Note("ReadHeader");
        info.m_width = m_width;
        info.m_height = m_height;
        info.m_type = kQoroTypeRgb8;
    }
    uint32_t GetFrameBytes() const override { return uint32_t(m_picture.size()); }
    uint32_t GetRowBytes() const override { return uint32_t(m_width * 3); }
    void ReadFrame(void* buffer) override {
        Note("ReadFrame");
        std::memcpy(buffer, m_picture.data(), m_picture.size());
    }
    void BeginBands() override {
        if (!m_rows) return CQoroFormatReader::BeginBands();
        Note("BeginBands");
        // Restarts at the first row, so the image can be delivered again.
        m_next = 0;
    }
    void ReadBand(void* row) override {
        if (!m_rows) return CQoroFormatReader::ReadBand(row);
        // Rows come in order through m_next with no check against the height, so at most m_height
        // calls may follow BeginBands. These calls are not journalled.
        std::memcpy(row, m_picture.data() + size_t(m_next++) * GetRowBytes(), GetRowBytes());
    }
    void EndBands() override {
        if (!m_rows) return CQoroFormatReader::EndBands();
        Note("EndBands");
    }

  private:
    void Note(const char* what) const {
        if (m_journal) m_journal->push_back(what);
    }

    std::vector<uint8_t> m_picture;
    int m_width, m_height;
    bool m_rows;
    int m_next = 0;
    std::vector<std::string>* m_journal;
};

// Collects the image's bytes; rowBytes 0 makes a writer that cannot tell its row size.
class FakeFormatWriter : public CQoroFormatWriter {
  public:
    // out must not be null, as frames and bands are stored there; rowPointers may be null. Neither
    // is owned, so both must live as long as the writer is used.
    FakeFormatWriter(bool rows, std::vector<uint8_t>* out, std::vector<const void*>* rowPointers,
                     bool rowBytesKnown = true)
        : m_rows(rows), m_out(out), m_rowPointers(rowPointers), m_rowBytesKnown(rowBytesKnown) {}

    void OpenFile(const char*) override {}
    void OpenMemory(void*, uint32_t) override {}
    void Close() override { ++closed; }
    bool IsModeSupported(int mode) const override { return mode == 0 || m_rows; }
    uint32_t GetOutputBytes() const override { return uint32_t(m_out->size()); }
    uint32_t GetImageBytes() const override {
        return CalcImageByteSize(GetWidth(), GetHeight(), GetType());
    }
    uint32_t GetRowBytes() const override {
        return m_rowBytesKnown ? CalcImageByteSize(GetWidth(), 1, GetType()) : 0;
    }
    void WriteFrame(const void* data, const CQoroImageInfo& info) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Sized from the info passed in, whereas bands are sized from the writer's own width and
        // type, which must therefore be set before WriteBand.
        m_out->assign(bytes, bytes + CalcImageByteSize(info.m_width, info.m_height, info.m_type));
    }
    void BeginBands(const CQoroImageInfo& info) override {
        if (!m_rows) return CQoroFormatWriter::BeginBands(info);
        m_out->clear();
    }
    void WriteBand(const void* row) override {
        if (!m_rows) return CQoroFormatWriter::WriteBand(row);
        // Keeps the address as well as the bytes, which shows whether the caller hands over the
        // same buffer for different rows.
        if (m_rowPointers) m_rowPointers->push_back(row);
        const auto* bytes = static_cast<const uint8_t*>(row);
        // With rowBytesKnown false this length is 0, so the band adds nothing to m_out.
        m_out->insert(m_out->end(), bytes, bytes + GetRowBytes());
    }
    void EndBands() override {
        if (!m_rows) return CQoroFormatWriter::EndBands();
    }

    int closed = 0;

  private:
    bool m_rows;
    std::vector<uint8_t>* m_out;
    std::vector<const void*>* m_rowPointers;
    bool m_rowBytesKnown;
};

}  // namespace qoro::test
