/*
 * Moves bytes through one stream interface over three kinds of storage: a C file, a memory block
 * of fixed capacity, and a window that starts at an offset inside another stream. Calls return
 * kOk, which tests as false, or an error code, so steps chain as "if (r) return r". Reads and
 * writes advance a single position per stream; the window has none of its own and moves that of
 * its base. The process-wide progress hook also lives here, for long operations to poll.
 */
#include "zopfmt/io_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace zopfmt {

namespace {
// Null means that no progress is reported and that nothing can ask for a stop.
ProgressHook g_progressHook = nullptr;
}

void setProgressHook(ProgressHook hook) {
    g_progressHook = hook;
}

// Without a hook the answer is 0, which tells the caller to go on; the YCC decompressor ends with
// kStopped on a non-zero answer.
int callback(uint32_t done, uint32_t total) {
    return g_progressHook ? g_progressHook(done, total) : 0;
}

// ---- IO_Stream ----------------------------------------------------------------------------

ZopResult IO_Stream::copyTo(IO_Stream& destination) {
    // A position at or past the end gives a count of 0, not a wrapped unsigned difference, and the
    // copy then succeeds without moving data.
    const uint32_t here = position();
    const uint32_t end = size();
    return copyTo(destination, end > here ? end - here : 0);
}

// Both positions advance as chunks pass. After an error neither is put back, so the destination
// may hold part of the data.
ZopResult IO_Stream::copyTo(IO_Stream& destination, uint32_t count) {
    // The transfer buffer shrinks when memory is short; a small stack buffer is the last resort.
    uint8_t stackBuffer[512];
    std::unique_ptr<uint8_t[]> heap;
    uint32_t bufferSize = 16384;
    while (bufferSize >= 1024) {
        heap.reset(new (std::nothrow) uint8_t[bufferSize]);
        if (heap) break;
        bufferSize /= 2;
    }
    uint8_t* buffer = heap ? heap.get() : stackBuffer;
    if (!heap) bufferSize = sizeof stackBuffer;

    while (count > 0) {
        // With the full buffer, 40000 bytes go as 16384, 16384 and 7232.
        const uint32_t chunk = std::min(count, bufferSize);
        if (ZopResult r = readByte(chunk, buffer)) return r;
        if (ZopResult r = destination.writeByte(chunk, buffer)) return r;
        count -= chunk;
    }
    return kOk;
}

// ---- FileStream ---------------------------------------------------------------------------

FileStream::~FileStream() {
    close();
}

ZopResult FileStream::open(const char* path, const char* mode) {
    // An earlier file is closed first so that its handle is not lost; the result of that close is
    // dropped.
    close();
    m_file = path && mode ? std::fopen(path, mode) : nullptr;
    return m_file ? kOk : kFileFailure;
}

ZopResult FileStream::close() {
    if (!m_file) return kOk;
    const int r = std::fclose(m_file);
    // The handle is cleared even when fclose fails, because a FILE may not be used after fclose; a
    // second close then returns kOk.
    m_file = nullptr;
    return r == 0 ? kOk : kFileFailure;
}

ZopResult FileStream::readByte(uint32_t count, void* buffer) {
    if (!m_file) return kBadState;
    const size_t got = std::fread(buffer, 1, count, m_file);
    // Tested before the short count, to tell a device error from the end of the file.
    if (std::ferror(m_file)) return kFileError;
    if (got < count) {
        // The end of the file came first: no stale bytes are left in the caller's buffer.
        std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
        return kBadArgument;
    }
    return kOk;
}

ZopResult FileStream::writeByte(uint32_t count, const void* buffer) {
    if (!m_file) return kBadState;
    std::fwrite(buffer, 1, count, m_file);
    // Buffered bytes may reach the disk only in fclose, so a full disk can first show in the
    // result of close().
    return std::ferror(m_file) ? kFileError : kOk;
}

uint32_t FileStream::position() {
    if (!m_file) return 0;
    const long p = std::ftell(m_file);
    return p < 0 ? 0 : static_cast<uint32_t>(std::min<long>(p, UINT32_MAX));
}

ZopResult FileStream::movePosition(uint32_t position) {
    if (!m_file) return kFileFailure;
    return std::fseek(m_file, static_cast<long>(position), SEEK_SET) == 0 ? kOk : kFileFailure;
}

// Measures by seeking to the end and back, so the caller's position is kept. No file, or a failed
// seek, gives 0.
uint32_t FileStream::size() {
    if (!m_file) return 0;
    const long here = std::ftell(m_file);
    if (here < 0 || std::fseek(m_file, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(m_file);
    std::fseek(m_file, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint32_t>(std::min<long>(end, UINT32_MAX));
}

ZopResult FileStream::tail() {
    if (!m_file) return kFileFailure;
    return std::fseek(m_file, 0, SEEK_END) == 0 ? kOk : kFileFailure;
}

// ---- MemoStream ---------------------------------------------------------------------------

MemoStream::~MemoStream() {
    release();
}

ZopResult MemoStream::initialize(uint32_t capacity) {
    release();
    // A capacity of 0 still allocates one byte, while m_capacity stays 0 and refuses any data.
    m_buffer = new (std::nothrow) uint8_t[capacity ? capacity : 1];
    if (!m_buffer) return kNoMemory;
    m_capacity = capacity;
    m_position = m_size = 0;
    return kOk;
}

void MemoStream::release() {
    delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = m_position = m_size = 0;
}

// Keeps the block and its capacity for reuse, unlike release().
void MemoStream::empty() {
    m_position = m_size = 0;
}

ZopResult MemoStream::from(uint32_t count, const void* source) {
    if (count > m_capacity) return kBadArgument;
    if (count) std::memcpy(m_buffer, source, count);
    // The position ends up behind the data: a write appends, and a read needs movePosition(0)
    // first.
    m_position = m_size = count;
    return kOk;
}

// Copies from the start of the block whatever the position is, and leaves the position alone.
ZopResult MemoStream::to(uint32_t count, void* destination) const {
    if (count > m_size) return kBadArgument;
    if (count) std::memcpy(destination, m_buffer, count);
    return kOk;
}

ZopResult MemoStream::readByte(uint32_t count, void* buffer) {
    // The first test keeps the subtraction from wrapping. With size 10 and position 8, a read of 2
    // succeeds; a read of 3 fails and moves nothing.
    if (m_position > m_size || count > m_size - m_position) return kBadArgument;
    if (count) std::memcpy(buffer, m_buffer + m_position, count);
    m_position += count;
    return kOk;
}

ZopResult MemoStream::writeByte(uint32_t count, const void* buffer) {
    if (m_position > m_capacity || count > m_capacity - m_position) return kNoMemory;
    // Clears the gap left by a move past the end: with size 4 and position 10, bytes 4 to 9 become
    // 0 before the new data lands.
    if (m_position > m_size) std::memset(m_buffer + m_size, 0, m_position - m_size);
    if (count) std::memcpy(m_buffer + m_position, buffer, count);
    m_position += count;
    m_size = std::max(m_size, m_position);
    return kOk;
}

ZopResult MemoStream::movePosition(uint32_t position) {
    m_position = position;  // bounds are checked by the next read or write
    return kOk;
}

ZopResult MemoStream::tail() {
    m_position = m_size;
    return kOk;
}

// ---- IO_Substream -------------------------------------------------------------------------

ZopResult IO_Substream::readByte(uint32_t count, void* buffer) {
    // The base can be moved from outside, so its position is checked against the window's start
    // each time. Only the start is bounded; the window runs to the end of the base.
    if (m_base.position() < m_baseOffset) return kBadArgument;
    return m_base.readByte(count, buffer);
}

ZopResult IO_Substream::writeByte(uint32_t count, const void* buffer) {
    if (m_base.position() < m_baseOffset) return kBadArgument;
    return m_base.writeByte(count, buffer);
}

uint32_t IO_Substream::position() {
    const uint32_t p = m_base.position();
    return p < m_baseOffset ? 0 : p - m_baseOffset;
}

ZopResult IO_Substream::movePosition(uint32_t position) {
    // Refuses a position whose sum with the offset would wrap round to a place before the window.
    if (position > UINT32_MAX - m_baseOffset) return kBadArgument;
    return m_base.movePosition(position + m_baseOffset);
}

uint32_t IO_Substream::size() {
    const uint32_t s = m_base.size();
    return s < m_baseOffset ? 0 : s - m_baseOffset;
}

}  // namespace zopfmt
