// Byte streams of the format library: every reader and writer moves its bytes through IO_Stream.
//
// Positions, sizes and counts are unsigned 32-bit byte values. Operations that can fail return a
// library result code (result.h). Streams are used by one thread at a time and borrowed by the
// readers and writers that use them; they never log or retry.
//
// A read either delivers every requested byte or fails: a read that cannot deliver them all
// returns kBadArgument (1000), and a file read that met the end of the file zero-fills the part it
// could not read, so no stale bytes are ever taken for data.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zopfmt/result.h"

namespace zopfmt {

class IO_Stream {
  public:
    virtual ~IO_Stream() = default;

    // Reads count bytes into buffer at the current position and advances it.
    virtual ZopResult readByte(uint32_t count, void* buffer) = 0;
    // Writes count bytes at the current position and advances it.
    virtual ZopResult writeByte(uint32_t count, const void* buffer) = 0;
    virtual uint32_t position() = 0;
    virtual ZopResult movePosition(uint32_t position) = 0;
    // Total length of the data in bytes.
    virtual uint32_t size() = 0;
    // Moves the position to the end of the data.
    virtual ZopResult tail() = 0;

    // Copies from the current position to the end (size - position bytes; nothing when the
    // position lies beyond the end).
    ZopResult copyTo(IO_Stream& destination);
    // Copies count bytes from the current position to the destination's current position, in
    // chunks of a transfer buffer of up to 16384 bytes.
    ZopResult copyTo(IO_Stream& destination, uint32_t count);
};

// A buffered file of the C library. open/close/movePosition/tail report failures as 0xFFFF (-1);
// read and write report 32 when the file's error indicator is set. A read that meets the end of
// the file zero-fills the rest and returns kBadArgument.
class FileStream final : public IO_Stream {
  public:
    static constexpr ZopResult kFileFailure = 0xFFFF;
    static constexpr ZopResult kFileError = 32;

    FileStream() = default;
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    ZopResult open(const char* path, const char* mode);
    ZopResult close();
    bool isOpen() const { return m_file != nullptr; }

    ZopResult readByte(uint32_t count, void* buffer) override;
    ZopResult writeByte(uint32_t count, const void* buffer) override;
    uint32_t position() override;
    ZopResult movePosition(uint32_t position) override;
    uint32_t size() override;
    ZopResult tail() override;

  private:
    std::FILE* m_file = nullptr;
};

// A memory block of fixed capacity. Reads past the valid data return kBadArgument, writes past
// the capacity kNoMemory; the bounds checks cannot wrap. A write that starts beyond the valid
// data zero-fills the gap, so the block never exposes bytes nobody wrote.
class MemoStream final : public IO_Stream {
  public:
    MemoStream() = default;
    ~MemoStream() override;
    MemoStream(const MemoStream&) = delete;
    MemoStream& operator=(const MemoStream&) = delete;

    // Replaces the block by a new one of capacity bytes; kNoMemory when it cannot be had (the
    // stream then has no block and capacity 0).
    ZopResult initialize(uint32_t capacity);
    void release();
    // Forgets the data; the block stays.
    void empty();
    // Copies count bytes to the start of the block (position and size become count); kBadArgument
    // when count exceeds the capacity.
    ZopResult from(uint32_t count, const void* source);
    // Copies count bytes from the start of the block; kBadArgument when count exceeds the size.
    ZopResult to(uint32_t count, void* destination) const;

    const uint8_t* data() const { return m_buffer; }
    uint32_t capacity() const { return m_capacity; }

    ZopResult readByte(uint32_t count, void* buffer) override;
    ZopResult writeByte(uint32_t count, const void* buffer) override;
    uint32_t position() override { return m_position; }
    ZopResult movePosition(uint32_t position) override;
    uint32_t size() override { return m_size; }
    ZopResult tail() override;

  private:
    uint8_t* m_buffer = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_position = 0;
    uint32_t m_size = 0;
};

// A window on another stream whose position 0 is the base stream's position baseOffset. The base
// stream is borrowed and must outlive the substream. Offsets are checked: a base position below
// the window reads as position 0 and makes reads and writes fail with kBadArgument, a move whose
// target does not fit in 32 bits fails with kBadArgument, and the size of a base stream shorter
// than the offset is 0.
class IO_Substream final : public IO_Stream {
  public:
    IO_Substream(IO_Stream& base, uint32_t baseOffset) : m_base(base), m_baseOffset(baseOffset) {}

    ZopResult readByte(uint32_t count, void* buffer) override;
    ZopResult writeByte(uint32_t count, const void* buffer) override;
    uint32_t position() override;
    ZopResult movePosition(uint32_t position) override;
    uint32_t size() override;
    ZopResult tail() override { return m_base.tail(); }

  private:
    IO_Stream& m_base;
    uint32_t m_baseOffset;
};

}  // namespace zopfmt
