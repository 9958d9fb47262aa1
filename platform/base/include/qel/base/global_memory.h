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
#pragma once

#include <cstddef>

#include "qel/base/types.h"

using HGLOBAL = void*;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);
