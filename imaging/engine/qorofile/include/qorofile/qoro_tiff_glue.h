// libtiff opened on a file descriptor or over a memory block, for the engine's TIFF reader.
//
// Errors that libtiff reports on a handle are recorded on that handle only (no process-wide
// handler: another copy of the engine in the process shares libtiff) and raised as 388 by
// CheckTiff once libtiff has returned, so that no exception crosses libtiff's frames. Warnings
// are dropped.
//
// A descriptor is read as libtiff reads one it opens itself (mapped when libtiff asks). Over
// memory the handle reads through its own procedures: a read copies what is left up to the
// count asked; a seek outside 0..size leaves the position and answers 0; nothing is mapped.
#pragma once

#include <tiffio.h>

#include <cstdint>

namespace qoro {

// Seeks the descriptor to 0 and opens it (named "stream"); the descriptor stays the caller's.
// 388 for a negative descriptor, a bad mode or any error libtiff reports while opening.
TIFF* OpenTiffDescriptor(int fd, const char* mode);
// Reads the block, which must outlive the handle (named "dummy", mode "r"). 389 when the source
// cannot be allocated; 388 for any error libtiff reports while opening.
TIFF* OpenTiffMemory(const void* block, uint32_t size);
// Release the handle and what it holds; the descriptor is not closed. Null is ignored.
void CloseTiffDescriptor(TIFF* handle);
void CloseTiffMemory(TIFF* handle);
// 388 when libtiff reported an error on the handle since it was opened or last checked.
void CheckTiff(TIFF* handle);
// Whether libtiff reported an error since the last check; clears the record.
bool TakeTiffError(TIFF* handle);

}  // namespace qoro
