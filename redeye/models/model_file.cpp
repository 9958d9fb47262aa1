/*
 * Packs named tables into one checksummed byte block and unpacks such a block into table views.
 * Load collects a file's bytes and passes them to Parse, which checks length, magic, version and
 * checksum before it trusts the directory, then copies the bytes and records a view per entry.
 * Find and Table search those views. WriteModelFile produces the same layout, so a change to the
 * entry fields at 32, 36 and 40 has to be made in both it and Parse.
 */
#include "models/model_file.h"

#include <array>
#include <cstring>
#include <fstream>
#include <set>

namespace irisweep {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kEntryBytes = 48;
constexpr char kMagic[4] = {'Q', 'E', 'L', 'M'};

std::uint32_t ReadU32(const std::uint8_t* p) {
    // Each byte is widened before its shift; left as int, a top byte of 0x80 or more would be
    // shifted into the sign bit. Reading by bytes also works at an unaligned address and on a host
    // of either byte order.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Overwrites four existing bytes and never grows the vector, so the caller must have sized it to
// at least at + 4.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // One step per bit of n, lowest bit first, with the polynomial in its bit-reversed
            // form to match.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

std::optional<QelModelFile> Fail(std::string* error, const char* reason) {
    if (error) *error = reason;
    return std::nullopt;
}

}  // namespace

std::size_t ModelElementSize(ModelElement type) {
    switch (type) {
        case ModelElement::kInt8:
        case ModelElement::kUInt8:
            return 1;
        case ModelElement::kInt16:
        case ModelElement::kUInt16:
            return 2;
        case ModelElement::kInt32:
        case ModelElement::kUInt32:
        case ModelElement::kFloat32:
            return 4;
    }
    return 0;
}

// The register starts and ends inverted, so leading zero bytes change the result; for size 0 the
// two inversions cancel and the result is 0.
std::uint32_t ModelCrc32(const std::uint8_t* data, std::size_t size) {
    const auto& table = CrcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::optional<QelModelFile> QelModelFile::Parse(std::span<const std::uint8_t> bytes,
                                                std::string* error) {
    const std::size_t size = bytes.size();
    // At least 16 bytes, header plus checksum, are needed for the fixed reads below and to keep
    // body - kHeaderBytes from wrapping.
    if (size < kHeaderBytes + 4) return Fail(error, "too short for a model file");
    if (std::memcmp(bytes.data(), kMagic, 4) != 0) return Fail(error, "not a model file");
    if (ReadU32(bytes.data() + 4) != kModelFileVersion)
        return Fail(error, "unknown model file version");
    const std::size_t body = size - 4;
    if (ModelCrc32(bytes.data(), body) != ReadU32(bytes.data() + body))
        return Fail(error, "checksum mismatch");
    const std::uint64_t count = ReadU32(bytes.data() + 8);
    // Dividing avoids a product of an unchecked count. With a body of 108 bytes, (108 - 12) / 48
    // allows 2 entries and a count of 3 is refused.
    if (count > (body - kHeaderBytes) / kEntryBytes)
        return Fail(error, "table directory runs past the end");

    QelModelFile file;
    // Allocated as 64-bit words, rounded up (17 bytes take 3 words), so that an offset that is a
    // multiple of the element size gives an aligned address. Copies of the object share the block,
    // which keeps the data pointers in their m_tables valid.
    file.m_bytes = std::shared_ptr<std::uint64_t[]>(new std::uint64_t[(size + 7) / 8]);
    auto* copy = reinterpret_cast<std::uint8_t*>(file.m_bytes.get());
    std::memcpy(copy, bytes.data(), size);
    std::set<std::string, std::less<>> names;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = copy + kHeaderBytes + i * kEntryBytes;
        const auto* name = reinterpret_cast<const char*>(entry);
        const std::size_t nameLength = strnlen(name, kModelNameBytes);
        // strnlen returns the full 32 when no NUL is found; an empty name is refused with the same
        // reason.
        if (nameLength == kModelNameBytes || nameLength == 0)
            return Fail(error, "table name not terminated");
        const auto type = static_cast<ModelElement>(ReadU32(entry + 32));
        const std::size_t elementSize = ModelElementSize(type);
        // Must come before the modulo below, which would otherwise divide by zero.
        if (elementSize == 0) return Fail(error, "unknown element type");
        const std::uint64_t elements = ReadU32(entry + 36);
        const std::uint64_t offset = ReadU32(entry + 40);
        if (offset % elementSize != 0) return Fail(error, "misaligned table");
        // The offset is compared with body before the subtraction, which therefore cannot wrap. A
        // table of no elements may start exactly at body.
        if (offset < kHeaderBytes + count * kEntryBytes || offset > body ||
            elements * elementSize > body - offset)
            return Fail(error, "table outside the file");
        std::string key(name, nameLength);
        if (!names.insert(key).second) return Fail(error, "duplicate table name");
        file.m_tables.push_back(
            {std::move(key), type, static_cast<std::uint32_t>(elements), copy + offset});
    }
    return file;
}

std::optional<QelModelFile> QelModelFile::Load(const std::filesystem::path& path,
                                               std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot be opened");
    // Read in large blocks: a byte-wise read is slow under the sanitizers, and many programs
    // read the shipped models.
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + kBlock);
        in.read(reinterpret_cast<char*>(bytes.data() + at), std::streamsize(kBlock));
        // Drops the unread part of the block. A file of exactly 65536 bytes needs a second round,
        // which reads 0 bytes and sets the end state that stops the loop.
        bytes.resize(at + std::size_t(in.gcount()));
        if (!in) break;
    }
    // Reaching the end sets the fail bit as well, so only the bad bit tells a real read error.
    if (in.bad()) return Fail(error, "cannot be read");
    return Parse(bytes, error);
}

const ModelTable* QelModelFile::Find(std::string_view name) const {
    for (const ModelTable& table : m_tables)
        if (table.name == name) return &table;
    return nullptr;
}

const void* QelModelFile::Table(std::string_view name, ModelElement type,
                                std::uint32_t count) const {
    const ModelTable* table = Find(name);
    return table && table->type == type && table->count == count ? table->data : nullptr;
}

std::vector<std::uint8_t> WriteModelFile(const std::vector<ModelTableSource>& tables) {
    std::size_t at = kHeaderBytes + tables.size() * kEntryBytes;
    std::vector<std::uint8_t> out(at, 0);
    std::memcpy(out.data(), kMagic, 4);
    PutU32(out, 4, kModelFileVersion);
    PutU32(out, 8, static_cast<std::uint32_t>(tables.size()));
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const ModelTableSource& table = tables[i];
        // Rounds up to a multiple of 8: two entries end at 12 + 96 = 108, so the first table
        // starts at 112.
        at = (at + 7) & ~std::size_t{7};
        out.resize(at, 0);
        const std::size_t entry = kHeaderBytes + i * kEntryBytes;
        // At most 31 bytes are copied, so the zero fill always leaves a terminator.
        std::memcpy(out.data() + entry, table.name.data(),
                    std::min(table.name.size(), kModelNameBytes - 1));
        const std::size_t elementSize = ModelElementSize(table.type);
        PutU32(out, entry + 32, static_cast<std::uint32_t>(table.type));
        PutU32(out, entry + 36,
               static_cast<std::uint32_t>(elementSize ? table.bytes.size() / elementSize : 0));
        PutU32(out, entry + 40, static_cast<std::uint32_t>(at));
        out.insert(out.end(), table.bytes.begin(), table.bytes.end());
        at = out.size();
    }
    // Computed before the four checksum bytes are appended, since it must not cover itself.
    const std::uint32_t crc = ModelCrc32(out.data(), out.size());
    out.resize(out.size() + 4);
    PutU32(out, out.size() - 4, crc);
    return out;
}

}  // namespace irisweep
