// The project's model container: one file of named, typed tables that a library maps read-only.
//
// Layout, little-endian:
//   0   "QELM"                      magic
//   4   uint32 version              kModelFileVersion
//   8   uint32 table count
//   12  directory, 48 bytes a table: name (32 bytes, NUL-padded, at least one NUL), element
//       type (uint32, ModelElement), element count (uint32), offset of the data from the file
//       start (uint32, a multiple of the element size), 4 reserved bytes (0)
//   ... table data
//   end uint32 CRC-32 (IEEE 802.3, as zlib computes it) of every byte before it
//
// A file is accepted only whole: the magic, the version, the directory and every table inside
// the file, the names unique and the checksum right. Parse copies the bytes into a block of its
// own, so table views stay valid as long as the QelModelFile lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace irisweep {

constexpr std::uint32_t kModelFileVersion = 1;
constexpr std::size_t kModelNameBytes = 32;

enum class ModelElement : std::uint32_t {
    kInt8 = 1,
    kUInt8 = 2,
    kInt16 = 3,
    kUInt16 = 4,
    kInt32 = 5,
    kUInt32 = 6,
    kFloat32 = 7,
};

// Bytes of one element, 0 for a value outside the enumeration.
std::size_t ModelElementSize(ModelElement type);

std::uint32_t ModelCrc32(const std::uint8_t* data, std::size_t size);

struct ModelTable {
    std::string name;
    ModelElement type;
    std::uint32_t count;
    const void* data;
};

class QelModelFile {
  public:
    // nullopt with a one-line reason in *error when the bytes are not a whole container.
    static std::optional<QelModelFile> Parse(std::span<const std::uint8_t> bytes,
                                             std::string* error);
    // Reads and parses a file; the reason names what failed (the caller names the file).
    static std::optional<QelModelFile> Load(const std::filesystem::path& path, std::string* error);

    const std::vector<ModelTable>& tables() const { return m_tables; }
    const ModelTable* Find(std::string_view name) const;

    // The table of that name when its element type and count are the ones given, else null.
    const void* Table(std::string_view name, ModelElement type, std::uint32_t count) const;

  private:
    std::shared_ptr<std::uint64_t[]> m_bytes;  // 8-byte aligned copy of the file
    std::vector<ModelTable> m_tables;
};

// One table to write: its name (below 32 bytes), type and raw bytes (a whole number of
// elements).
struct ModelTableSource {
    std::string name;
    ModelElement type;
    std::vector<std::uint8_t> bytes;
};

// The container bytes of the tables, in the order given, each table 8-byte aligned.
std::vector<std::uint8_t> WriteModelFile(const std::vector<ModelTableSource>& tables);

template <typename T>
ModelTableSource MakeModelTable(std::string name, ModelElement type, std::span<const T> values) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(values.data());
    return {std::move(name), type, std::vector<std::uint8_t>(first, first + values.size_bytes())};
}

}  // namespace irisweep
