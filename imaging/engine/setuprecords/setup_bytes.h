// Explicit little-endian byte forms of the stored set-up records. Each record lists its fields
// once, in a Visit function template, and the two walkers below turn that list into a store
// (pad bytes written as zero, whatever the record holds there) or a load (pad bytes skipped).
// The byte form is the same on every machine; the record layout itself is pinned by the
// static_asserts of each header.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace qoro {

class ByteStore {
  public:
    explicit ByteStore(std::uint8_t* out) : m_out(out) {}

    template <typename T>
    requires std::is_arithmetic_v<T>
    void Field(const T& value) {
        using U = std::conditional_t<
            sizeof(T) == 1, std::uint8_t,
            std::conditional_t<sizeof(T) == 2, std::uint16_t,
                               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        const U bits = std::bit_cast<U>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            m_out[m_at++] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }
    template <typename T, std::size_t N>
    void Field(const T (&values)[N]) {
        for (const T& v : values) Field(v);
    }
    void Pad(std::size_t bytes) {
        std::memset(m_out + m_at, 0, bytes);
        m_at += bytes;
    }
    std::size_t Offset() const { return m_at; }

  private:
    std::uint8_t* m_out;
    std::size_t m_at = 0;
};

class ByteLoad {
  public:
    explicit ByteLoad(const std::uint8_t* in) : m_in(in) {}

    template <typename T>
    requires std::is_arithmetic_v<T>
    void Field(T& value) {
        using U = std::conditional_t<
            sizeof(T) == 1, std::uint8_t,
            std::conditional_t<sizeof(T) == 2, std::uint16_t,
                               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        U bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bits = static_cast<U>(bits | static_cast<U>(static_cast<U>(m_in[m_at++]) << (8 * i)));
        }
        value = std::bit_cast<T>(bits);
    }
    template <typename T, std::size_t N>
    void Field(T (&values)[N]) {
        for (T& v : values) Field(v);
    }
    void Pad(std::size_t bytes) { m_at += bytes; }
    std::size_t Offset() const { return m_at; }

  private:
    const std::uint8_t* m_in;
    std::size_t m_at = 0;
};

}  // namespace qoro

namespace qoro {

// A visitor of the fields of record type T, with T const (store) or not (load).
template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// The byte form of a stored record (found by its VisitFields overload); out and in hold
// exactly sizeof(Record) bytes, which the record's static_assert pins to its stored size.
template <typename Record>
void StoreRecord(const Record& record, std::span<std::uint8_t, sizeof(Record)> out) {
    ByteStore io(out.data());
    VisitFields(io, record);
}

template <typename Record>
Record LoadRecord(std::span<const std::uint8_t, sizeof(Record)> in) {
    Record record{};
    ByteLoad io(in.data());
    VisitFields(io, record);
    return record;
}

}  // namespace qoro
