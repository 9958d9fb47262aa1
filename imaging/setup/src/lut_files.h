// The table-file loaders and their text-record helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace presetta {

// A length that the record helpers return for a line or field that does not fit its buffer.
constexpr unsigned long kRecordTooLong = static_cast<unsigned long>(-1);
// The record buffers of the exported helpers: 259 characters and the NUL.
constexpr size_t kRecordBufferSize = 260;

// The helpers with their buffer sizes (the exports pass kRecordBufferSize). A line or field that
// does not fit with its NUL gives kRecordTooLong, an empty buffer, and the cursor after it.
unsigned long NextRecord(char** cursor, unsigned long* remaining, char* line, size_t lineSize);
unsigned long NextField(char** cursor, char* field, size_t fieldSize);
// Fields 4..6 of six (3D) or 2..4 of four (1D) as low bytes; false for a missing, empty or
// too long field.
bool ParseRecord(char* record, int fields, int first, uint8_t out[3]);

// The loaders, with the library lock held by the caller. Load3dTable: null name = the default
// 3D file. Both replace their table only after the whole file was read.
int Load3dTable(const char* name);
int Load3dTableOld(const char* name);
int Load1dTable(const char* name);
int LoadBinary3dTable(const char* name);

// A table path: the data folder and the name (a '\' read as '/').
std::filesystem::path DataPath(const char* name);

}  // namespace presetta
