// The engine's byte streams: one abstract stream and two kinds, over a C runtime FILE* and over a
// caller's memory block.
//
// No operation returns an error: a failure throws (qoro_file_build.h) one of these codes
// (engine / set-up build), and a failed memory operation leaves the position where it was.
//   open a file 1 / 0x1000002         memory stream over null 2 / 0x3000000, size < 1 3 / 0x3000001
//   close a file 4 / 0x1000003        file size 5 (engine only)
//   file read: closed or short 11 / 0x1000004; null buffer 13 / 0x2000001
//   memory read: no block 12 / 0x3000002, null buffer 13 / 0x3000004, size 0 14 / 0x3000003,
//                count 0 15 / 0x3000005, past the end 16 / 0x3000006
//   file write or Printf: closed or short 21 / 0x1000005; null buffer 23 / 0x2000001
//   memory write: no block 22 / 0x3000007, null buffer 23 / 0x3000009, size 0 24 / 0x3000008,
//                 count 0 25 / 0x300000a, past the end 26 / 0x300000b (also a Printf that does
//                 not fit with its NUL)
//   file seek: closed or failed 31 / 0x1000006
//   memory seek: no block 32 and from the start outside 0..size 33 / 0x300000c, from the end
//                34 / 0x300000d, from the current position 35 / 0x300000e, origin 36 / 0x300000f
//   null path, mode or format text 41 / 0x2000000
// The engine's file codes 1, 4, 11 and 21 carry the file name as their message.
#pragma once

#include <cstdio>
#include <string>

#include "qorofile/qoro_file_build.h"

namespace QORO_FILE_NS {

class CQoroIOStream {
  public:
    virtual ~CQoroIOStream() = default;
    virtual int Read(void* buffer, int size, int count) = 0;
    virtual int Write(const void* buffer, int size, int count) = 0;
    // origin 0 from the start, 1 from the current position, 2 from the end.
    virtual void Seek(long offset, int origin) = 0;
    virtual long Tell() = 0;
    virtual int Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual int Handle() { return 0; }
    virtual long Size() { return 0; }
};

class CQoroFileStream : public CQoroIOStream {
  public:
    CQoroFileStream() = default;
    CQoroFileStream(const CQoroFileStream&) = delete;
    CQoroFileStream& operator=(const CQoroFileStream&) = delete;
    // Closes an open file; a failure to close is not reported.
    ~CQoroFileStream() override;

    // Closes a file still open, then fopen(path, mode).
    void Open(const char* path, const char* mode);
#if QORO_SETUP_BUILD
    // Wide path and mode, as UTF-32 text.
    void Open(const wchar_t* path, const wchar_t* mode);
#endif
    // fclose when open; the stream is closed afterwards either way.
    void Close();

    // Returns count.
    int Read(void* buffer, int size, int count) override;
    int Write(const void* buffer, int size, int count) override;
    void Seek(long offset, int origin) override;
    long Tell() override;
    int Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // The file descriptor, -1 when closed.
    int Handle() override;
#if !QORO_SETUP_BUILD
    // The size on disk of the file last opened (not the bytes still buffered).
    long Size() override;
#endif

  private:
    std::FILE* m_file = nullptr;
#if !QORO_SETUP_BUILD
    std::string m_name;
#endif
};

// Over a caller's block, which must outlive the stream. The mode text restricts nothing: a
// stream made with "rb" accepts writes.
class CQoroMemoryStream : public CQoroIOStream {
  public:
#if QORO_SETUP_BUILD
    CQoroMemoryStream() = default;
    void Open(void* data, int size, const char* mode);
#else
    CQoroMemoryStream(void* data, int size, const char* mode);
    CQoroMemoryStream(const void* data, int size, const char* mode)
        : CQoroMemoryStream(const_cast<void*>(data), size, mode) {}
#endif

    // Both return the position from before the transfer.
    int Read(void* buffer, int size, int count) override;
    int Write(const void* buffer, int size, int count) override;
    // Seeking to exactly the size is allowed.
    void Seek(long offset, int origin) override;
    long Tell() override {
        return m_pos;
    }
    // Writes the text and its NUL at the position and moves past both.
    int Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    int Handle() override {
        return 0;
    }
    long Size() override {
        return m_size;
    }

  private:
    void Attach(void* data, int size, const char* mode);

    unsigned char* m_base = nullptr;
    int m_size = 0;
    int m_pos = 0;
    std::string m_mode;
};

}  // namespace QORO_FILE_NS
