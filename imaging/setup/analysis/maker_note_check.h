// The maker-note processing check: whether the maker's own software has already processed a
// picture, decided from its Exif block (a TIFF structure in memory).
#pragma once

#include <cstdint>

namespace presetta {

// 1 when the picture was already processed by the maker's software, 0 when not, also for every
// block that cannot be read. The maker's own maker note decides by its format code and
// processing mark; otherwise an Exif SceneType of 3 does. Reads nothing outside the block and
// does not change it.
int CheckMakerNoteProcessed(const uint8_t* block, uint32_t size);

}  // namespace presetta
