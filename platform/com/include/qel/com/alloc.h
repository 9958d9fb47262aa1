// The task allocator: memory that one component allocates and another frees (image blocks,
// strings handed out by the layer). Thread-safe; any thread may free what another allocated.
#pragma once

#include "qel/base/types.h"

// A block of size bytes (size 0 gives a valid, unique block); null when out of memory.
LPVOID CoTaskMemAlloc(SIZE_T size);
// Resizes a block (null block: allocates; size 0: frees and returns null). Null when out of memory,
// the old block then stays valid.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
// Frees a block; null is accepted.
void CoTaskMemFree(LPVOID block);
