// File mappings: a named mapping is the content of its NamedObjectFile (which also gives its
// presence across processes); an unnamed one is a memfd of this process. Each view is its own
// mmap of that file and holds its mapping object.
#include "qel/shm/shm.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "qel/sync/named_object_file.h"

namespace {

// Where the descriptor and the size come from depends on whether the object has a name. With a
// name both are read from its NamedObjectFile; without one they come from m_memfd and m_size.
class FileMappingObject : public qel::NamedKernelObject {
  public:
    FileMappingObject(DWORD protect, uint64_t size) : m_protect(protect), m_size(size) {}
    ~FileMappingObject() override {
        // Only an unnamed mapping has a memfd to close; a named one keeps -1 here, because its
        // descriptor belongs to file().
        if (m_memfd >= 0) ::close(m_memfd);
    }

    int fd() const { return isNamed() ? file()->fd() : m_memfd; }
    // The requested size must not be used for a named mapping: OpenFileMapping passes 0, and a
    // Create that finds the name may have asked for another size.
    uint64_t size() const { return isNamed() ? file()->size() : m_size; }
    DWORD protect() const { return m_protect; }
    void setMemfd(int fd) { m_memfd = fd; }

  private:
    DWORD m_protect;
    uint64_t m_size;
    int m_memfd = -1;
};

// UnmapViewOfFile gets only an address, so the length for munmap is kept here. The shared_ptr is
// what keeps the mapping and its name alive after CloseHandle.
struct View {
    std::shared_ptr<FileMappingObject> mapping;
    size_t length;
};

struct Views {
    std::mutex mutex;
    std::map<const void*, View> byAddress;
};

Views& views() {
    static Views* v = new Views;  // never destroyed: views may be unmapped at exit
    return *v;
}

DWORD errorFromErrno(int err) {
    switch (err) {
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace

HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, LPCSTR name) {
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296 bytes.
    const uint64_t size = (uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
    const DWORD kind = protect & 0xFFu;
    if (size == 0 || (kind != PAGE_READWRITE && kind != PAGE_READONLY && kind != PAGE_WRITECOPY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto mapping = std::make_shared<FileMappingObject>(kind, size);
    if (name && *name) {
        // The final false leaves the file unmapped in the NamedObjectFile, as each view makes its
        // own mmap. If this process already has the name open, its existing object is used and the
        // new one is dropped, along with the protection asked for here.
        return qel::openNamedObject("shm", name, qel::NamedObjectFile::Mode::CreateOrOpen, size,
                                    mapping, {}, {}, false);
    }
    int fd = ::memfd_create("qel-file-mapping", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // errno is read before close, which could overwrite it.
        SetLastError(errorFromErrno(errno));
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    mapping->setMemfd(fd);
    SetLastError(0);
    return qel::registerHandle(std::move(mapping));
}

HANDLE OpenFileMapping(DWORD, BOOL, LPCSTR name) {
    return qel::openNamedObject("shm", name, qel::NamedObjectFile::Mode::OpenExisting, 0,
                                std::make_shared<FileMappingObject>(PAGE_READWRITE, 0), {}, {},
                                false);
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto mapping = qel::lookupHandleAs<FileMappingObject>(handle);
    // An object inherited through fork() is refused here, as it belongs to the parent.
    if (!mapping || !mapping->usable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const uint64_t offset = (uint64_t{offsetHigh} << 32) | offsetLow;
    if (offset % static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    const uint64_t size = mapping->size();
    // Testing the offset first keeps size - offset from wrapping, and no sum is formed that could
    // overflow. With 4096 bytes, offset 0 and 4097 bytes fail, and so does offset 4096 even with
    // bytes 0.
    if (offset >= size || bytes > size - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const size_t length = bytes ? bytes : static_cast<size_t>(size - offset);
    // FILE_MAP_ALL_ACCESS contains the FILE_MAP_COPY bit (0x1), so the bit alone does not mean a
    // private copy; the full mask is a shared writable view.
    const bool copy =
        (access & FILE_MAP_COPY) != 0 && (access & FILE_MAP_ALL_ACCESS) != FILE_MAP_ALL_ACCESS;
    const bool write = !copy && (access & FILE_MAP_WRITE) != 0;
    if ((write && mapping->protect() != PAGE_READWRITE) ||
        (copy && mapping->protect() == PAGE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const int prot = (write || copy) ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, mapping->fd(),
                     static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        SetLastError(errorFromErrno(errno));
        return nullptr;
    }
    // Tracking lets a forked child replace its shared view at once, so that it does not keep the
    // parent's locks alive.
    if (!copy) qel::trackSharedMapping(p, length, true);
    auto& v = views();
    std::lock_guard lock(v.mutex);
    v.byAddress[p] = View{std::move(mapping), length};
    return p;
}

namespace {

// The view that starts at address, taken out of the table when remove is set; nullopt (with
// ERROR_INVALID_ADDRESS) when MapViewOfFile did not return address.
std::optional<View> findView(LPCVOID address, bool remove) {
    auto& v = views();
    std::lock_guard lock(v.mutex);
    auto it = v.byAddress.find(address);
    if (it == v.byAddress.end()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return std::nullopt;
    }
    // The copy holds its own reference, so erasing the entry cannot destroy the mapping while the
    // table's mutex is held.
    View view = it->second;
    if (remove) v.byAddress.erase(it);
    return view;
}

}  // namespace

BOOL UnmapViewOfFile(LPCVOID address) {
    // The entry leaves the table before munmap. Afterwards the kernel may give the same address to
    // another thread's new view, whose entry would then be the one erased.
    auto view = findView(address, true);
    if (!view) return FALSE;
    qel::trackSharedMapping(const_cast<void*>(address), view->length, false);
    ::munmap(const_cast<void*>(address), view->length);
    return TRUE;  // the mapping goes with the view's reference when it was the last one
}

BOOL FlushViewOfFile(LPCVOID address, SIZE_T bytes) {
    auto view = findView(address, false);
    if (!view) return FALSE;
    // Zero or too many bytes mean the whole view: for a view of 4096 bytes, 100 stays 100 and 8192
    // becomes 4096.
    const size_t length = bytes && bytes < view->length ? bytes : view->length;
    return ::msync(const_cast<void*>(address), length, MS_ASYNC) == 0 ? TRUE : FALSE;
}
