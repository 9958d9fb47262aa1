// Shared memory by name: file mappings backed by memory (not by a file of the caller's), shared by
// every process of the station that opens the same name.
//
// CreateFileMapping(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, size, name) makes a mapping of
// size zero bytes, or returns a handle to the existing mapping of that name (its size unchanged)
// with GetLastError() ERROR_ALREADY_EXISTS; 0 otherwise. Names follow qel/sync/sync.h ("Global\"
// and "Local\" dropped, any character allowed); NULL or "" makes an unnamed mapping of this
// process. OpenFileMapping of a name that does not exist fails with ERROR_FILE_NOT_FOUND.
//
// A named mapping exists while some living process has a handle to it or a view of it; after the
// last one is closed (or its process died) the next Create makes a new, zeroed mapping. The memory
// lives in a file under <station root>/run/shm/, so roots of parallel tests never meet.
//
// MapViewOfFile maps `bytes` (0: up to the end) from a page-aligned offset; each call returns a new
// address, which UnmapViewOfFile gives back. A view keeps its mapping alive after CloseHandle.
// Writes through any view are seen at once by every view of every process. Only memory-backed
// mappings are provided: another file handle than INVALID_HANDLE_VALUE fails with
// ERROR_INVALID_HANDLE.
#pragma once

#include "qel/base/handle.h"
#include "qel/base/types.h"
#include "qel/sync/sync.h"

constexpr DWORD PAGE_READONLY = 0x02u;
constexpr DWORD PAGE_READWRITE = 0x04u;
constexpr DWORD PAGE_WRITECOPY = 0x08u;

constexpr DWORD FILE_MAP_COPY = 0x0001u;
constexpr DWORD FILE_MAP_WRITE = 0x0002u;
constexpr DWORD FILE_MAP_READ = 0x0004u;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001Fu;

constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// protect: PAGE_READWRITE (or PAGE_READONLY / PAGE_WRITECOPY, which give read-only or private
// views). The size is (maximumSizeHigh << 32) | maximumSizeLow and must not be 0.
HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                         DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMapping(DWORD access, BOOL inherit, LPCSTR name);

// access: FILE_MAP_ALL_ACCESS / FILE_MAP_WRITE (read and write), FILE_MAP_READ (read only),
// FILE_MAP_COPY (private copy). The offset must be a multiple of the page size
// (ERROR_MAPPED_ALIGNMENT); a view past the end fails with ERROR_ACCESS_DENIED. NULL on failure.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
// FALSE with ERROR_INVALID_ADDRESS for an address that MapViewOfFile did not return.
BOOL UnmapViewOfFile(LPCVOID address);
// Views share the page cache with every process; this only asks the kernel to write it back.
BOOL FlushViewOfFile(LPCVOID address, SIZE_T bytes);
