// The gate of the backend's job stream: only the command frames the raster filter writes pass
// to the printer.
//
// The filter writes, for each page, a job header (1B 1E, 12 bytes), a copy quantity (1B EE, 2),
// print parameters (1B E1, 11) and print parameters 2 (1B 15, 13), the image frame (1B EA with a
// 4-byte count at bytes 6..9) and its count of image bytes, the order/page frame (1B 23, 4) and
// the start print (1B 0A). A frame is a 7-byte header (ESC, the command, three zero bytes, the
// payload length, a flag) and its payload; the image frame is 11 bytes. Anything else (a
// maintenance command such as "set ribbon count", a firmware download, a stream of another
// format) stops the stream before its first byte is passed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace portsentry {

class JobStreamGate {
  public:
    // Takes the next bytes of the stream and appends to `out` every byte of frames that are the
    // filter's (a frame header is passed once it is whole). False once the stream holds
    // something else: nothing from the first byte of that frame on is passed, and problem()
    // says what it was.
    bool take(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
    // Whether the stream so far ends where a frame ends (a stream cut inside a frame is not
    // whole).
    bool atFrameEnd() const { return !m_failed && m_header.empty() && m_payloadLeft == 0; }
    bool failed() const { return m_failed; }
    // The sheets the start-print frames passed so far ask for: each the copy quantity then set
    // (1 before any).
    uint64_t sheets() const { return m_sheets; }
    const std::string& problem() const { return m_problem; }

  private:
    bool checkHeader();

    std::vector<uint8_t> m_header;  // the header read so far
    uint64_t m_payloadLeft = 0;     // bytes of the current frame's payload still to pass
    uint64_t m_offset = 0;          // of the next byte in the stream
    uint8_t m_command = 0;          // of the frame whose payload passes
    uint32_t m_quantity = 1, m_quantityRead = 0;
    uint64_t m_sheets = 0;
    bool m_failed = false;
    std::string m_problem;
};

}  // namespace portsentry
