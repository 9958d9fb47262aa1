// Global memory handles: movable blocks that callers pass between libraries as one handle and
// reach through a lock (a packed device-independent bitmap travels this way).
//
// GlobalAlloc gives a handle to a block of the requested size (zero-filled with GMEM_ZEROINIT;
// a size of 0 gives a valid, empty block). GlobalLock returns the block's address and counts the
// lock; GlobalUnlock drops one count and returns whether locks remain. GlobalSize is the block's
// size in bytes. GlobalFree releases the block (NULL on success, the handle on failure). Every
// call on a handle that GlobalAlloc did not give out (or that was freed) fails: NULL / 0 / FALSE
// with ERROR_INVALID_HANDLE, so a caller can check a handle before it trusts the block. The blocks
// never move, and any thread may use any handle.
//
// The header is C as well as C++ (C interfaces hand images over as these handles).
#pragma once

#ifdef __cplusplus
#include <cstddef>

#include "qel/base/types.h"
#define QEL_GLOBAL_MEMORY_API extern "C"
#else
#include <stddef.h>
#include <stdint.h>
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef size_t SIZE_T;
typedef void* LPVOID;
#define QEL_GLOBAL_MEMORY_API
#endif

typedef void* HGLOBAL;

static const UINT GMEM_FIXED = 0x0000;
static const UINT GMEM_MOVEABLE = 0x0002;
static const UINT GMEM_ZEROINIT = 0x0040;
static const UINT GHND = 0x0042;  // GMEM_MOVEABLE | GMEM_ZEROINIT

QEL_GLOBAL_MEMORY_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
QEL_GLOBAL_MEMORY_API LPVOID GlobalLock(HGLOBAL mem);
QEL_GLOBAL_MEMORY_API BOOL GlobalUnlock(HGLOBAL mem);
QEL_GLOBAL_MEMORY_API SIZE_T GlobalSize(HGLOBAL mem);
QEL_GLOBAL_MEMORY_API HGLOBAL GlobalFree(HGLOBAL mem);
