/*
 * Gives files and memory blocks the same read, write, seek and print calls, with failures raised
 * as exceptions. Each failure carries an engine code and a setup code, and the build decides which
 * one is reported. The file stream owns its FILE handle, while the memory stream works in place on
 * a block it does not own, keeping its position between 0 and the block's size. Return values
 * differ: file reads and writes give the item count, memory ones the position before the transfer.
 */
#include "qorofile/qoro_stream.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

namespace QORO_FILE_NS {

namespace {

#if QORO_SETUP_BUILD
#define QORO_FAIL_NAMED(engine, setup) QoroFail((engine), (setup), __FILE__, __LINE__)

// A wide text (UTF-32 on this platform) as UTF-8, for fopen.
std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) {
        const uint32_t c = uint32_t(*text);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three-byte form: 0x20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | ((c >> 18) & 0x07));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
#else
// Uses m_name, so it works only inside the file stream's methods; setup builds do not set a name
// and report the source position instead.
#define QORO_FAIL_NAMED(engine, setup) QoroFailNamed((engine), (setup), m_name)
#endif

}  // namespace

// ---- file stream ----

CQoroFileStream::~CQoroFileStream() {
    // Closes directly instead of through Close, which can throw and must not do so from a
    // destructor.
    if (m_file) std::fclose(m_file);
}

void CQoroFileStream::Open(const char* path, const char* mode) {
    if (!path || !mode) QORO_FAIL(41, 0x2000000);
    if (m_file) Close();
#if !QORO_SETUP_BUILD
    // Stored after the old file is closed, so a failed close is still reported under the old name.
    // Size depends on it too.
    m_name = path;
#endif
    m_file = std::fopen(path, mode);
    if (!m_file) QoroFailNamed(1, 0x1000002, path);
}

#if QORO_SETUP_BUILD
void CQoroFileStream::Open(const wchar_t* path, const wchar_t* mode) {
    if (!path || !mode) QORO_FAIL(41, 0x2000000);
    Open(Utf8(path).c_str(), Utf8(mode).c_str());
}
#endif

void CQoroFileStream::Close() {
    if (!m_file) return;
    std::FILE* file = m_file;
    // Cleared before fclose, so that after a failed close the destructor does not close the same
    // handle again.
    m_file = nullptr;
    if (std::fclose(file) != 0) QORO_FAIL_NAMED(4, 0x1000003);
}

int CQoroFileStream::Read(void* buffer, int size, int count) {
    if (!buffer) QORO_FAIL(13, 0x2000001);
    if (!m_file) QORO_FAIL_NAMED(11, 0x1000004);
    if (size < 0 || count < 0) QORO_FAIL_NAMED(11, 0x1000004);
    // fread counts whole items, so a partial last item is a failure. A size of 0 with a positive
    // count also fails, since fread then returns 0.
    if (std::fread(buffer, size_t(size), size_t(count), m_file) < size_t(count))
        QORO_FAIL_NAMED(11, 0x1000004);
    return count;
}

int CQoroFileStream::Write(const void* buffer, int size, int count) {
    if (!buffer) QORO_FAIL(23, 0x2000001);
    if (!m_file) QORO_FAIL(21, 0x1000005);
    if (size < 0 || count < 0) QORO_FAIL_NAMED(21, 0x1000005);
    if (std::fwrite(buffer, size_t(size), size_t(count), m_file) < size_t(count))
        QORO_FAIL_NAMED(21, 0x1000005);
    return count;
}

void CQoroFileStream::Seek(long offset, int origin) {
    if (!m_file) QORO_FAIL(31, 0x1000006);
    const int whence = origin == 0   ? SEEK_SET
                       : origin == 1 ? SEEK_CUR
                       : origin == 2 ? SEEK_END
                                     : -1;
    if (whence < 0 || std::fseek(m_file, offset, whence) != 0) QORO_FAIL_NAMED(31, 0x1000006);
}

long CQoroFileStream::Tell() {
    return m_file ? std::ftell(m_file) : -1;
}

int CQoroFileStream::Printf(const char* format, ...) {
    if (!format) QORO_FAIL(41, 0x2000000);
    if (!m_file) QORO_FAIL_NAMED(21, 0x1000005);
    va_list args;
    va_start(args, format);
    // A write error is not raised here: the caller gets vfprintf's negative result.
    const int written = std::vfprintf(m_file, format, args);
    va_end(args);
    return written;
}

int CQoroFileStream::Handle() {
    return m_file ? fileno(m_file) : -1;
}

#if !QORO_SETUP_BUILD
long CQoroFileStream::Size() {
    struct stat info {};
    // Asks by path, not by handle, so it leaves the position alone and works after Close, but does
    // not count bytes still in the stdio buffer.
    if (::stat(m_name.c_str(), &info) != 0) QORO_FAIL_NAMED(5, 0);
    return long(info.st_size);
}
#endif

// ---- memory stream ----

#if QORO_SETUP_BUILD
void CQoroMemoryStream::Open(void* data, int size, const char* mode) {
    Attach(data, size, mode);
}
#else
CQoroMemoryStream::CQoroMemoryStream(void* data, int size, const char* mode) {
    Attach(data, size, mode);
}
#endif

void CQoroMemoryStream::Attach(void* data, int size, const char* mode) {
    if (!data) QORO_FAIL(2, 0x3000000);
    if (size < 1) QORO_FAIL(3, 0x3000001);
    // Only the pointer is kept, so the block must outlive the stream.
    m_base = static_cast<unsigned char*>(data);
    m_size = size;
    m_pos = 0;
    m_mode = mode ? mode : "";
}

int CQoroMemoryStream::Read(void* buffer, int size, int count) {
    if (!m_base) QORO_FAIL(12, 0x3000002);
    if (!buffer) QORO_FAIL(13, 0x3000004);
    if (size == 0) QORO_FAIL(14, 0x3000003);
    if (count == 0) QORO_FAIL(15, 0x3000005);
    // Multiplied in 64 bits: 65536 items of 65536 bytes would overflow an int and slip past the
    // bounds test.
    const int64_t bytes = int64_t(size) * count;
    if (size < 0 || count < 0 || m_pos + bytes > m_size) QORO_FAIL(16, 0x3000006);
    const int before = m_pos;
    // A caller may pass the stream's own current address, which needs no copy; memmove allows for
    // other overlaps.
    if (buffer != m_base + m_pos) std::memmove(buffer, m_base + m_pos, size_t(bytes));
    m_pos += int(bytes);
    // The old position is returned, so a successful first read gives 0; failure is signalled only
    // by an exception.
    return before;
}

int CQoroMemoryStream::Write(const void* buffer, int size, int count) {
    if (!m_base) QORO_FAIL(22, 0x3000007);
    if (!buffer) QORO_FAIL(23, 0x3000009);
    if (size == 0) QORO_FAIL(24, 0x3000008);
    if (count == 0) QORO_FAIL(25, 0x300000a);
    const int64_t bytes = int64_t(size) * count;
    if (size < 0 || count < 0 || m_pos + bytes > m_size) QORO_FAIL(26, 0x300000b);
    const int before = m_pos;
    if (buffer != m_base + m_pos) std::memmove(m_base + m_pos, buffer, size_t(bytes));
    m_pos += int(bytes);
    return before;
}

void CQoroMemoryStream::Seek(long offset, int origin) {
    if (!m_base) QORO_FAIL(32, 0x300000c);
    // The target is worked out and checked before m_pos changes, so a failed seek leaves the
    // position as it was. The end itself is allowed: in a block of 100, offset -10 from origin 2
    // gives 90, and offset 0 gives 100.
    int64_t target = 0;
    switch (origin) {
        case 0:
            target = offset;
            if (target < 0 || target > m_size) QORO_FAIL(33, 0x300000c);
            break;
        case 1:
            target = int64_t(m_pos) + offset;
            if (target < 0 || target > m_size) QORO_FAIL(35, 0x300000e);
            break;
        case 2:
            target = int64_t(m_size) + offset;
            if (target < 0 || target > m_size) QORO_FAIL(34, 0x300000d);
            break;
        default:
            QORO_FAIL(36, 0x300000f);
    }
    m_pos = int(target);
}

int CQoroMemoryStream::Printf(const char* format, ...) {
    if (!format) QORO_FAIL(41, 0x2000000);
    if (!m_base) QORO_FAIL(22, 0x3000007);
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, which must be ended
    // on the failure path too.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // The text and its NUL must fit before the end; otherwise the block stays as it was.
    if (length < 0 || int64_t(m_pos) + length + 1 > m_size) {
        va_end(again);
        QORO_FAIL(26, 0x300000b);
    }
    std::vsnprintf(reinterpret_cast<char*>(m_base + m_pos), size_t(length) + 1, format, again);
    va_end(again);
    // The position passes the NUL but the result leaves it out: printing "abc" advances by 4 and
    // returns 3, so successive texts stay separate strings.
    m_pos += length + 1;
    return length;
}

}  // namespace QORO_FILE_NS
