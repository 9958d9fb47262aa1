/*
 * Checks a printer command stream against a fixed set of frames and copies through what passes.
 * The gate gathers the bytes of a header, has checkHeader judge them, and then copies the payload
 * that header announced in bulk. Its state lives in members, so a frame may be split anywhere
 * between two calls of take. The first refusal sets m_failed, after which take copies nothing more
 * and returns false.
 */
#include "portsentry/job_stream.h"

#include <algorithm>
#include <cstdio>

namespace portsentry {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kImage = 0xEA, kQuantity = 0xEE, kStartPrint = 0x0A;
constexpr size_t kHeaderBytes = 7, kImageHeaderBytes = 11;
// The largest image the printer takes: 1832 x 2748 dots of three bytes.
constexpr uint64_t kLargestImage = uint64_t(1832) * 2748 * 3;

// The payload is both the value required in header byte 5 and the number of bytes that follow the
// seven header bytes.
struct Command {
    uint8_t code;
    uint8_t payload;
};
constexpr Command kFilterCommands[] = {
    {0x1E, 12},  // job header
    {0xEE, 2},   // copy quantity
    {0xE1, 11},  // print parameters
    {0x15, 13},  // print parameters 2
    {0x23, 4},   // order/page
    {0x0A, 0},   // start print
};

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
        s += b;
    }
    return s;
}

}  // namespace

// On one byte this is called just when that byte is not ESC, so the first test returns before h[2]
// is read.
bool JobStreamGate::checkHeader() {
    const auto& h = m_header;
    auto refuse = [&](const char* what) {
        char at[32];
        // m_offset already counts the header bytes gathered so far; taking them off gives the byte
        // where the frame began.
        std::snprintf(at, sizeof at, "%llu", static_cast<unsigned long long>(m_offset - h.size()));
        m_problem = std::string(what) + " at byte " + at + " (" + hex(h) + ")";
        m_failed = true;
        return false;
    };
    if (h[0] != kEsc) return refuse("not a command frame of the printer's filter");
    if (h[2] != 0 || h[3] != 0 || h[4] != 0) return refuse("a malformed command frame");
    if (h[1] == kImage) {
        if (h.size() < kImageHeaderBytes) return true;  // the count is still to come
        if (h[5] != 0 || h[10] != 0) return refuse("a malformed image frame");
        // Big-endian in bytes 6 to 9: 00 E6 74 20 is 15103008, exactly the largest image accepted.
        const uint64_t count =
            uint64_t(h[6]) << 24 | uint64_t(h[7]) << 16 | uint64_t(h[8]) << 8 | h[9];
        if (count == 0 || count > kLargestImage) return refuse("an image larger than a print");
        m_payloadLeft = count;
        return true;
    }
    for (const auto& c : kFilterCommands)
        if (c.code == h[1]) {
            if (h[5] != c.payload) return refuse("a command frame of a wrong length");
            m_payloadLeft = c.payload;
            return true;
        }
    return refuse("a command the printer's filter does not write");
}

bool JobStreamGate::take(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (!m_failed && i < length) {
        if (m_payloadLeft > 0) {
            const size_t n = size_t(std::min<uint64_t>(m_payloadLeft, length - i));
            if (m_command == kQuantity)
                for (size_t k = 0; k < n; ++k) m_quantityRead = m_quantityRead << 8 | data[i + k];
            // The quantity counts once its last byte is in, even if the bytes came in two calls:
            // 00 then 03 gives 3.
            if (m_command == kQuantity && m_payloadLeft == n) m_quantity = m_quantityRead;
            out.insert(out.end(), data + i, data + i + n);
            m_payloadLeft -= n;
            m_offset += n;
            i += n;
            continue;
        }
        m_header.push_back(data[i++]);
        ++m_offset;
        // A header is judged as soon as its bytes say enough; it is passed once it is whole.
        const size_t whole =
            m_header.size() >= 2 && m_header[1] == kImage ? kImageHeaderBytes : kHeaderBytes;
        if (m_header.size() == 1 && m_header[0] != kEsc) checkHeader();
        if (m_header.size() < kHeaderBytes) continue;
        // An image header is judged twice: its fixed bytes at seven, its count at eleven.
        if (m_header.size() == kHeaderBytes || m_header.size() == whole) {
            if (!checkHeader()) break;
        }
        if (m_header.size() == whole && !m_failed) {
            m_command = m_header[1];
            m_quantityRead = 0;
            // Each start adds the quantity last read, so a repeated start counts the same copies
            // again.
            if (m_command == kStartPrint) m_sheets += m_quantity;
            out.insert(out.end(), m_header.begin(), m_header.end());
            m_header.clear();
        }
    }
    return !m_failed;
}

}  // namespace portsentry
