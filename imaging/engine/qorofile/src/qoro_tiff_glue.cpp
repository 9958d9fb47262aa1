/*
 * Lets libtiff work on an open descriptor or on a block of memory, through a set of client
 * procedures for each. Every handle carries a heap-allocated TiffSource as its client data, where
 * the procedures find their bytes and the error handler counts errors. Both openers go through
 * Open, which frees the source when it fails; after a success Release frees it along with the
 * handle. Errors after opening are only counted, so callers must ask through TakeTiffError or
 * CheckTiff.
 */
#include "qorofile/qoro_tiff_glue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

// What a handle reads from, with the count of errors libtiff reported on it.
struct TiffSource {
    int fd;
    const uint8_t* data;
    uint32_t size;
    // Kept at or below size by MemoryRead and MemorySeek; the unsigned subtraction in MemoryRead
    // depends on it.
    uint32_t position;
    int errors;
};

TiffSource* SourceOf(TIFF* handle) {
    return static_cast<TiffSource*>(TIFFClientdata(handle));
}

// Counts the error and drops the message. Throwing here would unwind through libtiff's C frames,
// so the failure is raised later. Returning 1 keeps libtiff from calling its global handler as
// well.
int OnError(TIFF*, void* user, const char*, const char*, va_list) {
    ++static_cast<TiffSource*>(user)->errors;
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// ---- memory procedures ----

tmsize_t MemoryRead(thandle_t client, void* buffer, tmsize_t count) {
    auto* s = static_cast<TiffSource*>(client);
    if (count <= 0) return 0;
    // At size 100 and position 90, a request for 16 bytes copies 10 and leaves the position at
    // 100; the next read returns 0.
    const uint64_t left = s->size - s->position;
    const uint64_t n = std::min<uint64_t>(uint64_t(count), left);
    if (n) std::memcpy(buffer, s->data + s->position, size_t(n));
    s->position += uint32_t(n);
    return tmsize_t(n);
}

toff_t MemorySeek(thandle_t client, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(client);
    int64_t target;
    if (whence == SEEK_SET) {
        // Checked before narrowing to 32 bits, so no high bits are lost. The refused offset is
        // above zero, so the 0 returned cannot equal it.
        if (offset > s->size) return 0;
        s->position = uint32_t(offset);
        return offset;
    }
    // A backward step arrives as a wrapped unsigned offset, which the cast makes negative again:
    // from position 10, an offset of -4 gives 6.
    if (whence == SEEK_CUR)
        target = int64_t(s->position) + int64_t(offset);
    else if (whence == SEEK_END)
        target = int64_t(s->size) + int64_t(offset);
    else
        return 0;
    if (target < 0 || target > int64_t(s->size)) return 0;
    s->position = uint32_t(target);
    return toff_t(target);
}

int MemoryClose(thandle_t client) {
    auto* s = static_cast<TiffSource*>(client);
    s->data = nullptr;
    s->size = 0;
    s->position = 0;
    return 0;
}

toff_t MemorySize(thandle_t client) {
    return static_cast<TiffSource*>(client)->size;
}

int MemoryMap(thandle_t client, void** base, toff_t* size) {
    auto* s = static_cast<TiffSource*>(client);
    *base = const_cast<uint8_t*>(s->data);
    *size = s->size;
    return 0;  // not mapped: libtiff reads through read and seek
}

void MemoryUnmap(thandle_t, void*, toff_t) {}

// ---- descriptor procedures ----

tmsize_t FdRead(thandle_t client, void* buffer, tmsize_t count) {
    const int fd = static_cast<TiffSource*>(client)->fd;
    auto* out = static_cast<uint8_t*>(buffer);
    tmsize_t done = 0;
    // One read may deliver less than asked, so it is repeated. An interrupted call is retried; end
    // of file or an error ends the loop with a short count, not -1.
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

tmsize_t FdWrite(thandle_t client, void* buffer, tmsize_t count) {
    const int fd = static_cast<TiffSource*>(client)->fd;
    const auto* in = static_cast<const uint8_t*>(buffer);
    tmsize_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, in + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

toff_t FdSeek(thandle_t client, toff_t offset, int whence) {
    return toff_t(::lseek(static_cast<TiffSource*>(client)->fd, off_t(offset), whence));
}

int FdClose(thandle_t) {
    return 0;  // the descriptor belongs to its stream
}

toff_t FdSize(thandle_t client) {
    struct stat st;
    if (::fstat(static_cast<TiffSource*>(client)->fd, &st) != 0) return 0;
    return toff_t(st.st_size);
}

// The file mapped for reading, as libtiff maps a descriptor it opens itself.
int FdMap(thandle_t client, void** base, toff_t* size) {
    const toff_t bytes = FdSize(client);
    // An empty file, or one whose size cannot be told, is not mapped; the 0 makes libtiff use read
    // and seek.
    if (bytes == 0 || bytes > toff_t(SIZE_MAX)) return 0;
    void* p = ::mmap(nullptr, size_t(bytes), PROT_READ, MAP_PRIVATE,
                     static_cast<TiffSource*>(client)->fd, 0);
    if (p == MAP_FAILED) return 0;
    *base = p;
    *size = bytes;
    return 1;
}

void FdUnmap(thandle_t, void* base, toff_t size) {
    ::munmap(base, size_t(size));
}

TiffSource* NewSource(int failureCode) {
    auto* s = static_cast<TiffSource*>(_TIFFmalloc(sizeof(TiffSource)));
    if (!s) ThrowQoroError(failureCode);
    *s = TiffSource{-1, nullptr, 0, 0, 0};
    return s;
}

// Opens with the error handlers on the source; the source is freed on failure.
TIFF* Open(TiffSource* source, const char* name, const char* mode, TIFFReadWriteProc read,
           TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
           TIFFMapFileProc map, TIFFUnmapFileProc unmap) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        _TIFFfree(source);
        ThrowQoroError(kQoroErrAlloc);
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, source);
    TIFF* handle =
        TIFFClientOpenExt(name, mode, source, read, write, seek, close, size, map, unmap, options);
    // The handle keeps its own copy of the handlers and the source pointer, so the options can go
    // now, but the source must outlive the handle.
    TIFFOpenOptionsFree(options);
    if (!handle || source->errors != 0) {
        if (handle) TIFFCleanup(handle);
        _TIFFfree(source);
        QORO_THROW(kQoroErrTiffLibrary);
    }
    return handle;
}

void Release(TIFF* handle) {
    if (!handle) return;
    // Fetched first, because the handle is gone after TIFFCleanup; freed last, because the cleanup
    // can still call the procedures, for example to unmap.
    TiffSource* source = SourceOf(handle);
    TIFFCleanup(handle);
    _TIFFfree(source);
}

}  // namespace

// Rewinds the descriptor, since libtiff reads the header from the current position. The descriptor
// stays the caller's and must remain open until the handle is closed.
TIFF* OpenTiffDescriptor(int fd, const char* mode) {
    if (fd < 0 || !mode) QORO_THROW(kQoroErrTiffLibrary);
    ::lseek(fd, 0, SEEK_SET);
    TiffSource* source = NewSource(kQoroErrAlloc);
    source->fd = fd;
    return Open(source, "stream", mode, FdRead, FdWrite, FdSeek, FdClose, FdSize, FdMap, FdUnmap);
}

// The block is not copied and must outlive the handle. A null block gets size 0, so the header
// read finds nothing and the open throws.
TIFF* OpenTiffMemory(const void* block, uint32_t size) {
    TiffSource* source = NewSource(kQoroErrTiffSourceAlloc);
    source->data = static_cast<const uint8_t*>(block);
    source->size = block ? size : 0;
    return Open(source, "dummy", "r", MemoryRead, MemoryRead, MemorySeek, MemoryClose, MemorySize,
                MemoryMap, MemoryUnmap);
}

void CloseTiffDescriptor(TIFF* handle) {
    Release(handle);
}

void CloseTiffMemory(TIFF* handle) {
    Release(handle);
}

// Reading the count also clears it, so a call tells only of errors since the previous one.
bool TakeTiffError(TIFF* handle) {
    if (!handle) QORO_THROW(kQoroErrNullPointer);
    TiffSource* source = SourceOf(handle);
    const bool failed = source->errors != 0;
    source->errors = 0;
    return failed;
}

void CheckTiff(TIFF* handle) {
    if (TakeTiffError(handle)) QORO_THROW(kQoroErrTiffLibrary);
}

}  // namespace qoro
