/*
 * Plays the printer's side of a USB protocol. write() feeds host bytes through a mode machine,
 * replies queue up for read(), and prints are jobs whose sheets are counted from the clock. No
 * thread does the printing: advance() brings jobs, held faults and counters up to the present when
 * an entry point calls it. A print needs parameters, an image frame with its data, then the start
 * command; bad input is latched for the next status reply. m_mutex guards this state, while a
 * second mutex and a thread serve the PNG output. Counters, firmware version and saved items live
 * on in a state file.
 */
#include "qel/emulator/printer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "pressgate/remain_tables.h"
#include "qel/clock/clock.h"
#include "qel/emulator/png.h"

namespace qel::emulator {
namespace {

constexpr uint8_t ESC = 0x1B;
// The reset and entry frames look like ordinary seven-byte command headers, so handleFrame
// compares them whole before it reads the second byte as a command code.
constexpr uint8_t kResetFrame[7] = {0x1B, 0x00, 0x01, 0x80, 0x02, 0x40, 0x04};
constexpr uint8_t kEntryFrame[7] = {0x1B, 0xFE, 0x5A, 0xA5, 0x5A, 0xA5, 0x00};
constexpr uint8_t kVersionFrame[10] = {0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
constexpr size_t kFirmwareSize = 1048576;
// firmwareChecksum reads 16 bytes of model and version text from this offset; it must stay at
// least 16 below kFirmwareSize.
constexpr size_t kModelTextOffset = 0x6000;
constexpr size_t kKeptPictures = 16;

// Status byte 6: errors the printer latches until the next status reply.
constexpr uint8_t kParameterError = 0x01;
constexpr uint8_t kCommandError = 0x02;
constexpr uint8_t kTransferError = 0x04;
// Unlike the three bits above, this one is not latched: buildStatus works it out from
// m_recoveredAt, so reading a status does not clear it.
constexpr uint8_t kRecovering = 0x10;

// The rows of the table below must follow the numeric order of Fault, because faultName uses the
// enum value as an index. Rows with byte -1 do not show in the status record; they change how
// write() and reply() behave.
struct FaultBits {
    Fault fault;
    const char* name;
    int byte;  // status byte, -1: none
    uint8_t bit;
    // A letter of 0 also means that the fault neither pauses nor stops printing, as hardFault and
    // blockingFault pass over such rows.
    char letter;       // status byte 1
    bool recoverable;  // the printer holds its prints and goes on once the fault is cleared
};

// Where each fault shows in the status record, and its error letter.
constexpr FaultBits kFaultBits[] = {
    {Fault::PaperEnd, "paper-end", 4, 0x08, 'A', true},
    {Fault::RibbonEnd, "ribbon-end", 4, 0x04, 'B', true},
    {Fault::PaperDoorOpen, "paper-door", 4, 0x40, 'C', true},
    {Fault::RibbonDoorOpen, "ribbon-door", 4, 0x10, 'D', true},
    {Fault::PaperJam, "paper-jam", 4, 0x02, 'E', false},
    {Fault::MediaMismatch, "media-mismatch", 4, 0x01, 'F', true},
    {Fault::HardwareError, "hardware-error", 4, 0x80, 'H', false},
    {Fault::RibbonError, "ribbon-error", 4, 0x20, 'L', false},
    {Fault::SystemError, "system-error", 5, 0x04, 'M', false},
    {Fault::BufferFull, "buffer-full", 5, 0x80, 0, false},
    {Fault::WriteFails, "write-fails", -1, 0, 0, false},
    {Fault::NoReply, "no-reply", -1, 0, 0, false},
    {Fault::SlowReply, "slow-reply", -1, 0, 0, false},
};

// Payload length of each command that carries one.
std::optional<size_t> payloadLength(uint8_t code) {
    switch (code) {
        case 0xEE:
            return 2;
        case 0xE1:
            return 11;
        case 0x15:
            return 13;
        case 0x23:
            return 4;
        case 0x1E:
            return 12;
        // This is the shortest length: write() takes 12 to 16 bytes for this command when the
        // payload comes as a write of its own.
        case 0x2B:
            return 12;
        case 0x24:
            return 4;
        case 0x22:
            return 4;
        case 0xFA:
            return 16;
        // Also the answer for 0xEA, whose 11-byte frame handleFrame reads itself, and for commands
        // that end with their header.
        default:
            return std::nullopt;
    }
}

// Reply length of each query.
std::optional<size_t> replyLength(uint8_t code) {
    switch (code) {
        case 0x12:
            return 25;
        case 0xE0:
            return 14;
        case 0x20:
            return 8;
        case 0x1A:
            return 13;
        case 0x21:
            return 8;
        case 0xC1:
            return 8;
        case 0x44:
            return 20;
        // The item list, 0x29, ends up here as well: its reply grows with the number of items, so
        // its header length is not checked.
        default:
            return std::nullopt;
    }
}

// The name doubles as the test for a known code: write() and handleHeader compare it with "unknown
// command". A new command therefore needs a case here before it is accepted, and the default text
// must not change alone.
const char* commandName(uint8_t code) {
    switch (code) {
        case 0x12:
            return "printer-ID inquiry";
        case 0xE0:
            return "status";
        case 0xEE:
            return "copy quantity";
        case 0xE1:
            return "print parameters";
        case 0x15:
            return "print parameters 2";
        case 0xEA:
            return "image";
        case 0x23:
            return "order/page";
        case 0x1E:
            return "job header";
        case 0x0A:
            return "start print";
        case 0x1F:
            return "stop print";
        case 0x20:
            return "total print count";
        case 0x29:
            return "list items";
        case 0x2B:
            return "item command";
        case 0x28:
            return "save items";
        case 0x1A:
            return "print parameter query";
        case 0x21:
            return "ribbon count";
        case 0x24:
            return "set ribbon count";
        case 0xC1:
            return "temperatures";
        case 0x44:
            return "identification";
        case 0x22:
            return "cut";
        case 0xFA:
            return "firmware download";
        default:
            return "unknown command";
    }
}

void putBE16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void putBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The order number, ribbon count, cut value and firmware length arrive low byte first, unlike
// sizes and copy quantity. The casts keep a top byte of 0x80 or more from overflowing a signed int
// in the shift.
uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string hex(const uint8_t* d, size_t n, size_t max = 24) {
    std::string s;
    // Room for a space, two digits and the closing null.
    char b[4];
    for (size_t i = 0; i < std::min(n, max); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", d[i]);
        s += b;
    }
    if (n > max) s += " ...";
    return s;
}

// Gives the nine characters that completeConfig demands: kind 4 on port 12345 becomes "Q04E12345".
// The remainder keeps the port to five digits.
std::string defaultSerial(int kind, int port) {
    char s[16];
    std::snprintf(s, sizeof s, "Q%02dE%05d", kind, port % 100000);
    return s;
}

}  // namespace

std::optional<Fault> parseFault(std::string_view name) {
    for (const auto& f : kFaultBits)
        if (name == f.name) return f.fault;
    return std::nullopt;
}

const char* faultName(Fault fault) {
    return kFaultBits[static_cast<int>(fault)].name;
}

namespace {

constexpr int kUntabledMediaCount = 700;
constexpr int kUntabledDiameter = 60;

// The table column the printer control API reads for the media code: the link library counts
// the codes of the 8-inch kinds 4 higher, and the API keeps the low three bits.
int remainColumn(int kind, int mediaCode) {
    const bool shifted = kind == 4 || kind == 5 || kind == 8 || kind == 9;
    // For kind 4, code 2 reads column 6 and code 4 reads column 0, since 8 & 7 is 0. Code 0 is not
    // shifted.
    return (shifted && mediaCode != 0 ? mediaCode + 4 : mediaCode) & 7;
}

}  // namespace

// Diameter 0 stands for an unused ribbon, so the table's estimate there is the full count.
int fullMediaCount(int kind, int mediaCode) {
    const pressgate::RemainTable* table = pressgate::RemainTableOfKind(kind);
    const int full = table ? pressgate::RemainPrints(*table, 0, remainColumn(kind, mediaCode)) : 0;
    return full > 0 ? full : kUntabledMediaCount;
}

// Runs the table backwards: from the prints left it finds the first row whose estimate is not
// above them and reports that row's diameter. A host that looks the diameter up again thus arrives
// near the emulated ribbon count. The table needs at least two rows.
int takeupDiameter(int kind, int mediaCode, int ribbonLeft) {
    const pressgate::RemainTable* table = pressgate::RemainTableOfKind(kind);
    const int column = remainColumn(kind, mediaCode);
    if (!table || pressgate::RemainPrints(*table, 0, column) == 0) return kUntabledDiameter;
    // Rows of growing diameter estimate fewer prints; the last row holds 0.
    for (size_t row = 0; row + 1 < table->rows; ++row)
        if (pressgate::RemainPrints(*table, table->bounds[row], column) <= ribbonLeft)
            // A diameter below 1 reads as "unknown": the first row starts above it.
            return row == 0 ? table->bounds[1] / 2 : table->bounds[row];
    // Fewer prints are left than the searched rows estimate, so the largest diameter before the
    // row holding 0 is reported.
    return table->bounds[table->rows - 2];
}

// Fills in what the caller left open and throws std::invalid_argument for values the protocol
// cannot carry. Empty text, a print time of 0 and negative counts or codes mean "use the default",
// whereas a media count of 0 is kept and means empty. The order matters: the instance name comes
// from the checked serial, and the full count depends on the media code.
PrinterConfig completeConfig(PrinterConfig c) {
    const KindInfo* kind = kindInfo(c.kind);
    if (!kind)
        throw std::invalid_argument("printer kind " + std::to_string(c.kind) + " outside 0..11");
    if (c.printerId < 0 || c.printerId > 7)
        throw std::invalid_argument("printer ID " + std::to_string(c.printerId) + " outside 0..7");
    if (c.serial.empty()) c.serial = defaultSerial(c.kind, c.port);
    // Later code relies on both conditions: factoryItems splits the serial into four and five
    // characters and looks each up in the alphabet, and the identification reply copies nine
    // bytes.
    if (c.serial.size() != 9 || c.serial.find_first_not_of(kSerialAlphabet) != std::string::npos)
        throw std::invalid_argument("serial number \"" + c.serial +
                                    "\" is not nine characters of the serial alphabet");
    if (c.instance.empty()) c.instance = c.serial;
    // advance() divides by the print time, so 0 must not get past this point.
    if (c.printTimeMs == 0) c.printTimeMs = kind->printTimeMs;
    if (c.paperCode < 0) c.paperCode = c.kind == 4 || c.kind == 5 || c.kind == 8 ? 2 : 1;
    // The code travels in a single byte of the status record.
    if (c.paperCode > 255)
        throw std::invalid_argument("media code " + std::to_string(c.paperCode) + " above 255");
    const int full = fullMediaCount(c.kind, c.paperCode);
    if (c.paperRemaining < 0) c.paperRemaining = full;
    if (c.ribbonRemaining < 0) c.ribbonRemaining = full;
    return c;
}

EmulatedPrinter::EmulatedPrinter(PrinterConfig config)
    : m_config(completeConfig(std::move(config))) {
    m_kind = kindInfo(m_config.kind);
    m_paper = m_config.paperRemaining;
    m_ribbon = m_config.ribbonRemaining;
    m_version = m_config.firmwareVersion;
    if (!m_config.logFile.empty()) {
        // With the error code, a directory that cannot be made does not throw; the log then stays
        // closed and log() skips the file.
        std::error_code ec;
        std::filesystem::create_directories(m_config.logFile.parent_path(), ec);
        m_log.open(m_config.logFile, std::ios::app);
    }
    // Factory values come first and the state file overrides them, so an item missing from the
    // file keeps its factory value. The file also overrides the media counts and firmware version
    // taken from the configuration above. m_items, the working copy, must be filled last.
    factoryItems();
    loadStore();
    m_items = m_saved;
    char line[160];
    std::snprintf(line, sizeof line,
                  "power on: kind %d (%s), serial %s, printer ID %d, firmware %s", m_kind->kind,
                  m_kind->modelName, m_config.serial.c_str(), printerId(), m_version.c_str());
    log(line);
}

EmulatedPrinter::~EmulatedPrinter() {
    {
        // Setting the flag under the mutex keeps the output thread from missing it between testing
        // its condition and going to sleep.
        std::lock_guard lock(m_outputMutex);
        m_outputStop = true;
    }
    m_outputCv.notify_all();
    if (m_outputThread.joinable()) m_outputThread.join();  // writes what is queued first
}

// ---- Channels ----

DWORD EmulatedPrinter::write(const uint8_t* d, size_t n) {
    std::lock_guard lock(m_mutex);
    // Catching up first lets a fault whose hold time is over stop refusing writes, and lets
    // finished jobs leave the buffer before a new image is judged.
    advance();
    if (m_faults[static_cast<int>(Fault::WriteFails)]) {
        log("rx refused (write fails): " + frameText(d, n));
        return ERROR_GEN_FAILURE;
    }
    switch (m_mode) {
        case Mode::Payload: {
            bool fits = n == m_expected || (m_command == 0x2B && n >= 12 && n <= 16);
            if (fits) {
                handlePayload(d, n);
                return ERROR_SUCCESS;
            }
            // The host may have skipped the payload. If a seven-byte status query arrives where
            // two bytes of copy quantity were due, the error is latched and the query is still
            // answered below.
            latch(kParameterError, "payload of " + std::string(commandName(m_command)) + " has " +
                                       std::to_string(n) + " bytes, " + std::to_string(m_expected) +
                                       " expected");
            m_mode = Mode::Idle;
            break;  // the write is taken as a new frame
        }
        // Pixels can look like a command. Seven bytes with ESC and a known code count as one
        // unless exactly seven image bytes are still due, in which case they are taken as pixels.
        case Mode::ImageData:
            // A command frame in the middle of the data: the image was cut short.
            if (n == 7 && d[0] == ESC && m_expected != 7 &&
                std::string(commandName(d[1])) != "unknown command") {
                latch(kTransferError, "image data cut short: " + std::to_string(m_buffer.size()) +
                                          " of " + std::to_string(m_buffer.size() + m_expected) +
                                          " bytes");
                m_mode = Mode::Idle;
                m_buffer.clear();
                break;
            }
            handleImageData(d, n);
            return ERROR_SUCCESS;
        case Mode::FirmwareData: {
            // Whatever exceeds the announced size is dropped, so the checksum has to come in a
            // separate write.
            size_t take = std::min(n, m_expected);
            m_buffer.insert(m_buffer.end(), d, d + take);
            m_expected -= take;
            ++m_pieces;
            if (take < n) latch(kTransferError, "firmware data beyond 1048576 bytes dropped");
            if (m_expected == 0) {
                log("rx firmware image complete (" + std::to_string(m_pieces) + " pieces)");
                m_mode = Mode::FirmwareChecksum;
            }
            return ERROR_SUCCESS;
        }
        // The next write is the checksum whatever its length; a length other than two gets the
        // "NG" answer.
        case Mode::FirmwareChecksum:
            firmwareChecksum(d, n);
            return ERROR_SUCCESS;
        case Mode::Idle:
            break;
    }
    handleFrame(d, n);
    return ERROR_SUCCESS;
}

// Hands out bytes of one reply per call and leaves the rest queued: a 14-byte status read with a
// limit of 8 comes as 8 and then 6 bytes. False means that nothing is due yet. As the front entry
// alone is looked at, a delayed reply also holds back those behind it, which keeps them in order.
bool EmulatedPrinter::read(size_t maxLength, std::vector<uint8_t>& out) {
    std::lock_guard lock(m_mutex);
    if (m_replies.empty()) return false;
    auto& r = m_replies.front();
    if (Clock::now() < r.availableAt) return false;
    size_t n = std::min(maxLength, r.bytes.size());
    out.assign(r.bytes.begin(), r.bytes.begin() + static_cast<long>(n));
    r.bytes.erase(r.bytes.begin(), r.bytes.begin() + static_cast<long>(n));
    if (r.bytes.empty()) m_replies.pop_front();
    return true;
}

// Tells a waiting reader when to try again; the time may already have passed.
std::optional<uint64_t> EmulatedPrinter::nextReplyAt() {
    std::lock_guard lock(m_mutex);
    if (m_replies.empty()) return std::nullopt;
    return m_replies.front().availableAt;
}

// Takes no lock because it reads nothing but the kind, which is fixed in the constructor.
std::string EmulatedPrinter::deviceId() {
    return std::string("MFG:KESTOVAN;MDL:") + m_kind->modelName + ";CMD:KRV-Original;";
}

// Clears the channel alone: jobs, a completed image, parameters, items and latched errors stay,
// unlike with the reset frame or a power cycle.
void EmulatedPrinter::softReset() {
    std::lock_guard lock(m_mutex);
    log("USB soft reset: " + std::to_string(m_replies.size()) +
        " replies dropped, frame state cleared");
    m_replies.clear();
    m_mode = Mode::Idle;
    m_buffer.clear();
}

// ---- Frames ----

void EmulatedPrinter::handleFrame(const uint8_t* d, size_t n) {
    // The order of the tests matters: fixed frames are matched first, then writes that hold a
    // frame together with its data, which are split, then single frames. What is left over is
    // latched as malformed.
    if (n == 10 && std::memcmp(d, kVersionFrame, 10) == 0) {
        log("rx firmware version query: " + hex(d, n));
        reply(versionReply(), "firmware version");
        return;
    }
    if (n == 7 && std::memcmp(d, kResetFrame, 7) == 0) {
        log("rx printer reset: " + hex(d, n));
        // Item changes that were not saved are lost here, since the working copy is taken from
        // m_saved again. The copy quantity and latched errors stay. Setting m_readyAt makes
        // initialising() true for the reset time, during which start print is refused.
        stopPrinting("reset");
        m_items = m_saved;
        m_written.clear();
        m_replies.clear();
        m_image.reset();
        m_e1.clear();
        m_p15.clear();
        m_frames.clear();
        m_firmwareEntered = false;
        m_readyAt = Clock::now() + m_config.resetTimeMs;
        return;
    }
    if (n == 7 && std::memcmp(d, kEntryFrame, 7) == 0) {
        log("rx firmware entry: " + hex(d, n));
        // Kinds with firmwareEntryFrame set demand this flag at the download header. A checked
        // download, a reset and a power cycle clear it.
        m_firmwareEntered = true;
        return;
    }
    if (n > 11 && d[0] == ESC && d[1] == 0xEA) {
        // The image frame and the first of its data in one write.
        handleFrame(d, 11);
        // The call above leaves the mode at Idle when the frame announces 0 bytes; the data that
        // follows then belongs to no image.
        if (m_mode == Mode::ImageData)
            handleImageData(d + 11, n - 11);
        else
            latch(kTransferError, "image data without an image frame");
        return;
    }
    // The total must match exactly: a copy quantity is 7 + 2 = 9 bytes. An order/page frame is 7 +
    // 4 = 11 bytes, as long as an image frame, so the code byte has to tell them apart.
    if (n > 7 && d[0] == ESC && d[1] != 0xEA && payloadLength(d[1]) &&
        n == 7 + *payloadLength(d[1])) {
        // A header and its payload in one write.
        handleHeader(d);
        // A download header refused for want of the entry frame leaves the mode at Idle, and its
        // payload is then passed over.
        if (m_mode == Mode::Payload) handlePayload(d + 7, n - 7);
        return;
    }
    if (n == 11 && d[0] == ESC && d[1] == 0xEA) {
        // The byte count stands high byte first in bytes 6 to 9.
        uint32_t count = uint32_t(d[6]) << 24 | uint32_t(d[7]) << 16 | uint32_t(d[8]) << 8 | d[9];
        log("rx image frame: " + hex(d, n) + " (" + std::to_string(count) + " bytes)");
        m_frames += "image frame: " + hex(d, n) + " (" + std::to_string(count) + " bytes)\n";
        m_image.reset();
        m_buffer.clear();
        m_pieces = 0;
        // The error is latched but the data is still taken in; otherwise the pixels that follow
        // would be read as frames.
        if (m_jobs.size() >= 2 || m_faults[static_cast<int>(Fault::BufferFull)]) {
            latch(kTransferError, "image refused: buffer full");
        }
        // The picture the parameters announced.
        const auto& p = !m_e1.empty() ? m_e1 : m_p15;
        int w = 0, h = 0;
        // Sizes are high byte first: 09 8C 04 DC reads as 2444 x 1244.
        if (m_e1.size() == 11)
            w = p[7] << 8 | p[8], h = p[9] << 8 | p[10];
        else if (m_p15.size() == 13)
            w = p[9] << 8 | p[10], h = p[11] << 8 | p[12];
        size_t plain = size_t(w) * size_t(h) * 3;
        m_imageWidth = w;
        m_imageHeight = h;
        // For 2444 x 1244 the count must be 9121008, three bytes a pixel, or 12161344 on kinds
        // with a fourth area. A mismatch does not stop the transfer, which follows the frame's own
        // count to keep the stream in step; startPrint turns the image down later.
        m_imageFits =
            w > 0 && (count == plain || (m_kind->fourthArea && count == size_t(w) * h * 4));
        if (!m_imageFits)
            latch(kParameterError, "image frame announces " + std::to_string(count) +
                                       " bytes, the parameters " + std::to_string(w) + " x " +
                                       std::to_string(h));
        // No data will follow, so waiting for it would swallow the next command.
        if (count == 0) return;
        m_expected = count;
        // The count comes from the host, so no more than 64 MiB is set aside ahead; a larger image
        // makes the buffer grow as its data arrives.
        m_buffer.reserve(std::min<size_t>(count, 64u << 20));
        m_mode = Mode::ImageData;
        return;
    }
    if (n == 7 && d[0] == ESC) {
        handleHeader(d);
        return;
    }
    latch(kCommandError, "malformed frame: " + frameText(d, n));
}

// Takes exactly seven bytes, with the announced length in byte 5 and a flag in byte 6. A command
// with a payload just sets up the mode for the next write; the others are carried out or answered
// at once. A wrong announced length is latched, but the lengths in the tables above are what is
// used.
void EmulatedPrinter::handleHeader(const uint8_t* d) {
    uint8_t code = d[1];
    std::string name = commandName(code);
    log("rx " + name + ": " + hex(d, 7));
    if (name == "unknown command") {
        latch(kCommandError, "unknown command 0x" + hex(d + 1, 1));
        return;
    }
    if (auto len = payloadLength(code)) {
        if (d[5] != *len)
            latch(kParameterError, name + " header announces " + std::to_string(d[5]) + " bytes, " +
                                       std::to_string(*len) + " expected");
        m_mode = Mode::Payload;
        m_command = code;
        m_flag = d[6];
        m_expected = *len;
        if (code == 0xFA && m_kind->firmwareEntryFrame && !m_firmwareEntered) {
            latch(kCommandError, "firmware download without the entry frame");
            m_mode = Mode::Idle;
        }
        return;
    }
    if (auto len = replyLength(code); len && d[5] != *len)
        latch(kParameterError, name + " asks " + std::to_string(d[5]) + " bytes, the reply has " +
                                   std::to_string(*len));
    switch (code) {
        case 0x12:
            reply(inquiry(), "inquiry");
            break;
        case 0xE0: {
            // Building the record clears the latched errors, so this reply reports them, including
            // one latched just above for this very request.
            auto s = buildStatus();
            reply({s.begin(), s.end()}, "status");
            break;
        }
        case 0x20: {
            std::vector<uint8_t> r(8, 0);
            putBE32(&r[4], m_total);
            reply(r, "total print count");
            break;
        }
        case 0x0A:
            startPrint();
            break;
        case 0x1F:
            stopPrinting("stop print");
            break;
        case 0x29:
            reply(itemList(), "item list");
            break;
        case 0x28:
            // A flag of 0xFF saves the whole working set, other values just the items written
            // since the last save.
            saveStore(d[6] == 0xFF);
            break;
        case 0x1A: {
            std::vector<uint8_t> r(13, 0);
            // Zeros are sent until a 0x15 payload has been received; E1 parameters are not
            // reported here.
            if (m_p15.size() == 13) r = m_p15;
            reply(r, "print parameters");
            break;
        }
        case 0x21: {
            std::vector<uint8_t> r(8, 0);
            // The count travels with 1000 added: 250 prints left go out as 1250, bytes 00 00 04
            // E2. Command 0x24 takes the 1000 off again.
            putBE32(&r[4], static_cast<uint32_t>(m_ribbon + 1000));
            reply(r, "ribbon count");
            break;
        }
        case 0xC1: {
            std::vector<uint8_t> r(8, 0);
            r[3] = 40 + 10;  // 40 % humidity
            // The same 30 idle, 45 printing and 25 room values are given by sensorReply for HDTEMP
            // and RMTEMP; change them together.
            putBE16(&r[4], m_jobs.empty() ? 30 : 45);
            putBE16(&r[6], 25);
            reply(r, "temperatures");
            break;
        }
        case 0x44: {
            std::vector<uint8_t> r(20, ' ');
            std::string id = m_kind->modelName;
            // Eleven bytes of model name, padded with blanks, and the nine of the serial make up
            // the 20-byte reply.
            std::memcpy(r.data(), id.data(), std::min<size_t>(id.size(), 11));
            std::memcpy(r.data() + 11, m_config.serial.data(), 9);
            reply(r, "identification");
            break;
        }
        default:
            break;
    }
}

// Carries out the command remembered in m_command; the callers have made sure that its full
// payload length is there. The mode goes back to Idle first, so an early return leaves the printer
// ready for a frame, and the firmware download is the one case that sets another mode.
void EmulatedPrinter::handlePayload(const uint8_t* d, size_t n) {
    m_mode = Mode::Idle;
    std::string name = commandName(m_command);
    log("rx " + name + " payload: " + hex(d, n));
    auto sizeOk = [&](int w, int h) {
        for (auto s : m_kind->sizes)
            if (s.width == w && s.height == h) return true;
        return false;
    };
    switch (m_command) {
        case 0xEE: {
            // High byte first: 01 2C is 300 copies. A quantity of 0 leaves the earlier one in
            // force, and an accepted one holds for later prints too.
            int copies = d[0] << 8 | d[1];
            if (copies < 1) {
                latch(kParameterError, "copy quantity 0");
                return;
            }
            m_copies = copies;
            m_frames += "copy quantity: " + std::to_string(copies) + "\n";
            break;
        }
        case 0xE1: {
            int w = d[7] << 8 | d[8], h = d[9] << 8 | d[10];
            if (!sizeOk(w, h))
                latch(kParameterError, "print size " + std::to_string(w) + " x " +
                                           std::to_string(h) + " not taken by this kind");
            // Stored even after a size error, so that the image frame can still be measured
            // against what the host announced.
            m_e1.assign(d, d + n);
            m_frames += "print parameters E1: " + hex(d, n) + " (" + std::to_string(w) + " x " +
                        std::to_string(h) + ")\n";
            break;
        }
        case 0x15: {
            int w = d[9] << 8 | d[10], h = d[11] << 8 | d[12];
            if (!sizeOk(w, h))
                latch(kParameterError, "print size " + std::to_string(w) + " x " +
                                           std::to_string(h) + " not taken by this kind");
            m_p15.assign(d, d + n);
            m_frames += "print parameters 15: " + hex(d, n) + "\n";
            break;
        }
        case 0x1E:
            m_frames += "job header: " + hex(d, n) + "\n";
            break;
        case 0x23:
            // Order number and page flag do not steer printing; they are copied into the print's
            // record and its text file.
            m_orderNo = getLE32(d);
            m_lastPage = m_flag != 0;
            m_frames += "order/page: order " + std::to_string(m_orderNo) + ", last page " +
                        std::to_string(m_flag) + "\n";
            break;
        case 0x2B:
            handleItemCommand(d, n);
            break;
        case 0x24: {
            // Undoes the 1000 added in the ribbon count reply: 1250 sets 250, and values below
            // 1000 end at 0. Saved at once, so that the count outlives the program.
            int v = static_cast<int>(getLE32(d)) - 1000;
            m_ribbon = std::max(0, v);
            log("ribbon count set to " + std::to_string(m_ribbon));
            saveStore(false);
            break;
        }
        case 0x22:
            log("cut " + std::to_string(getLE32(d)));
            break;
        case 0xFA: {
            // A length other than 1048576 leaves the mode at Idle, so firmwareChecksum can rely on
            // a full-size buffer when it reads the model text.
            uint32_t len = getLE32(d + 4);
            if (len != kFirmwareSize) {
                latch(kParameterError, "firmware length " + std::to_string(len));
                return;
            }
            m_mode = Mode::FirmwareData;
            m_expected = kFirmwareSize;
            m_buffer.clear();
            m_buffer.reserve(kFirmwareSize);
            m_pieces = 0;
            break;
        }
        default:
            break;
    }
}

// Collects pixels over as many writes as the host needs. Bytes beyond the announced count are
// dropped, not read as a frame, and the write that brings the rest to 0 completes the image.
void EmulatedPrinter::handleImageData(const uint8_t* d, size_t n) {
    size_t take = std::min(n, m_expected);
    m_buffer.insert(m_buffer.end(), d, d + take);
    m_expected -= take;
    ++m_pieces;
    if (take < n)
        latch(kTransferError,
              std::to_string(n - take) + " image bytes beyond the image frame's count dropped");
    if (m_expected == 0) finishImage();
}

void EmulatedPrinter::finishImage() {
    m_mode = Mode::Idle;
    log("rx image data complete: " + std::to_string(m_buffer.size()) + " bytes in " +
        std::to_string(m_pieces) + " pieces");
    m_frames += "image data: " + std::to_string(m_buffer.size()) + " bytes in " +
                std::to_string(m_pieces) + " pieces\n";
    // The image waits here until start print uses it or a new image frame, reset or power cycle
    // discards it. Clearing after the move puts the buffer back into a known empty state.
    m_image = std::move(m_buffer);
    m_buffer.clear();
}

// Turns the held image into a job. Most refusals keep the image, so the host can try again; one
// that does not fit its parameters is discarded. A hard fault latches nothing because the status
// record already shows it.
void EmulatedPrinter::startPrint() {
    if (initialising()) {
        latch(kCommandError, "start print while initialising");
        return;
    }
    if (!m_image) {
        latch(kCommandError, "start print without an image");
        return;
    }
    if (!m_imageFits) {
        latch(kCommandError, "start print refused: the image does not fit its parameters");
        m_image.reset();
        return;
    }
    if (hardFault()) {
        log("start print refused: the printer reports an error");
        return;
    }
    // Two jobs are the limit: one printing and one waiting. The status record reports the same
    // limit as "no room for another image".
    if (m_jobs.size() >= 2) {
        latch(kCommandError, "start print refused: buffer full");
        return;
    }
    Job job;
    auto& r = job.record;
    r.sequence = ++m_sequence;
    r.width = m_imageWidth;
    r.height = m_imageHeight;
    r.copies = m_copies;
    r.orderNo = m_orderNo;
    r.lastPage = m_lastPage;
    // m_imageFits, tested above, guarantees at least three bytes a pixel, so the copies below stay
    // inside the image. Bytes of a fourth area are not used.
    const size_t pixels = size_t(r.width) * r.height;
    const auto& img = *m_image;
    // Shared, because the print record, the output queue and copies of the record refer to the
    // same pixels; letting go of one does not pull them from under another.
    auto rgb = std::make_shared<std::vector<uint8_t>>(pixels * 3);
    if (!m_kind->planes) {
        std::memcpy(rgb->data(), img.data(), pixels * 3);
    } else {
        // Planes in the order blue, green, red.
        const uint8_t* b = img.data();
        const uint8_t* g = b + pixels;
        const uint8_t* red = g + pixels;
        uint8_t* out = rgb->data();
        // Interleaves the planes: for two pixels, B0 B1 G0 G1 R0 R1 becomes R0 G0 B0 R1 G1 B1.
        for (size_t i = 0; i < pixels; ++i, out += 3) {
            out[0] = red[i];
            out[1] = g[i];
            out[2] = b[i];
        }
    }
    r.rgb = std::move(rgb);
    job.frames = m_frames;
    uint64_t now = Clock::now();
    // Queued behind the print before it: if that one started at 0 with 3 copies of 10000 ms, this
    // one starts at 30000, or now if that is later.
    job.start = m_jobs.empty()
                    ? now
                    : std::max(now, m_jobs.back().start + uint64_t(m_config.printTimeMs) *
                                                              m_jobs.back().record.copies);
    log("print " + std::to_string(r.sequence) + ": " + std::to_string(r.width) + " x " +
        std::to_string(r.height) + ", " + std::to_string(r.copies) + " copies");
    m_jobs.push_back(std::move(job));
    // The next print needs an image of its own, and its frame notes start afresh. Parameters and
    // copy quantity carry over.
    m_image.reset();
    m_frames.clear();
    // Taken into the buffer while a door is open or media is out: it waits with the others.
    if (blockingFault()) pause("print taken while the printer reports an error");
}

// Drops the jobs but retires them first, so sheets already made still show in prints(). Pause and
// recovery end even if no job is there, since neither has meaning without one.
void EmulatedPrinter::stopPrinting(const char* why) {
    m_paused = false;
    m_recoveredAt = 0;
    if (m_jobs.empty()) return;
    log(std::string("printing stopped (") + why + "): " + std::to_string(m_jobs.size()) +
        " jobs dropped");
    for (auto& j : m_jobs) retire(j);
    m_jobs.clear();
}

// Brings the printer up to the present; the caller holds m_mutex. Held faults must end first,
// because that can lift the pause that would otherwise end the call here.
void EmulatedPrinter::advance() {
    endHeldFaults();
    uint64_t now = Clock::now();
    if (m_paused) return;  // nothing prints until the fault is cleared
    if (m_firmwareRestart && now >= m_readyAt) {
        m_firmwareRestart = false;
        log("restarted with firmware " + m_version);
    }
    while (!m_jobs.empty()) {
        auto& job = m_jobs.front();
        if (now < job.start) break;
        // Sheets count once their time is over: 25000 ms after the start, at 10000 ms a sheet, 2
        // are due. The copy count caps this, so one late call can make up a whole print.
        int due = static_cast<int>(
            std::min<uint64_t>((now - job.start) / m_config.printTimeMs, job.record.copies));
        while (job.sheetsDone < due) {
            if (m_paper <= 0 || m_ribbon <= 0) {
                // The sheet is not made: the printer holds its prints until media is loaded.
                pause(m_paper <= 0 ? "paper end" : "ribbon end");
                return;
            }
            // The print's files show what was made: written with its first sheet.
            if (job.sheetsDone == 0) writePrintFiles(job.record, job.frames);
            ++job.sheetsDone;
            ++m_total;
            --m_paper;
            --m_ribbon;
        }
        if (job.sheetsDone < job.record.copies) break;
        log("print " + std::to_string(job.record.sequence) + " done; total print count " +
            std::to_string(m_total));
        // The end comes from the schedule and not from now, so a late call does not push the
        // following prints back. It must be computed before retire() moves the record away.
        const uint64_t end = job.start + uint64_t(m_config.printTimeMs) * job.sheetsDone;
        retire(job);
        m_jobs.pop_front();
        if (!m_jobs.empty()) m_jobs.front().start = std::max(m_jobs.front().start, end);
        saveStore(false);
    }
}

// Moves the record into m_done, so the caller must remove the job afterwards. A job stopped before
// its first sheet is kept as well, without start and end times set here.
void EmulatedPrinter::retire(Job& job) {
    PrintRecord& record = job.record;
    if (job.sheetsDone > 0) {
        record.printStart = job.start;
        record.printEnd = job.start + uint64_t(m_config.printTimeMs) * job.sheetsDone;
    }
    // One record is added per call, so freeing the single picture that leaves the window is
    // enough: at 17 records that is index 0.
    m_done.push_back(std::move(record));
    // A printer that runs for days keeps the pictures of its last prints only.
    if (m_done.size() > kKeptPictures) m_done[m_done.size() - kKeptPictures - 1].rgb.reset();
}

bool EmulatedPrinter::initialising() const {
    return Clock::now() < m_readyAt;
}

// True for a fault that cannot be waited out, such as a jam: applyFault then drops the prints
// instead of holding them.
bool EmulatedPrinter::hardFault() const {
    for (const auto& f : kFaultBits)
        if (f.letter && !f.recoverable && m_faults[static_cast<int>(f.fault)]) return true;
    return false;
}

void EmulatedPrinter::pause(const char* why) {
    // Pausing needs jobs, so resumeIfCleared can take the front job without a check. With none
    // queued, startPrint pauses later if the fault is still there.
    if (m_paused || m_jobs.empty()) return;
    m_paused = true;
    log(std::string("printing paused (") + why + "): " + std::to_string(m_jobs.size()) +
        " prints held");
}

// Does nothing while another fault or empty media still blocks, so it can be called after each
// change.
void EmulatedPrinter::resumeIfCleared() {
    if (!m_paused || blockingFault()) return;
    // The printer recovers first; the sheet that was cut off is made again from its start.
    const uint64_t now = Clock::now();
    m_recoveredAt = now + m_config.recoveryTimeMs;
    // The start is set back by the sheets already made, so that just the rest are due. Recovery
    // ending at 55000 with 2 sheets of 10000 ms done gives a start of 35000, and the third sheet
    // is ready at 65000.
    auto& front = m_jobs.front();
    front.start = m_recoveredAt - uint64_t(m_config.printTimeMs) * front.sheetsDone;
    for (size_t i = 1; i < m_jobs.size(); ++i)
        m_jobs[i].start = std::max(m_jobs[i].start, m_recoveredAt);
    log("fault cleared: recovering, then " + std::to_string(m_jobs.size()) + " held prints go on");
    m_paused = false;
}

bool EmulatedPrinter::blockingFault() const {
    for (const auto& f : kFaultBits)
        if (f.letter && m_faults[static_cast<int>(f.fault)]) return true;
    // Media that ran out blocks just like a fault that was switched on.
    return m_paper <= 0 || m_ribbon <= 0;
}

void EmulatedPrinter::latch(uint8_t bit, const std::string& why) {
    // Bits add up until a status reply reports and clears them, so several errors can show at
    // once.
    m_latched |= bit;
    const char* kind = bit == kParameterError ? "parameter error"
                       : bit == kCommandError ? "command error"
                                              : "transfer error";
    log(std::string("bad input (") + kind + "): " + why);
}

void EmulatedPrinter::reply(std::vector<uint8_t> bytes, const char* what) {
    // The reply is discarded, not delayed: switching the fault off later does not bring it back.
    if (m_faults[static_cast<int>(Fault::NoReply)]) {
        log(std::string("tx ") + what + " withheld (no reply)");
        return;
    }
    uint64_t at = Clock::now();
    // The delay is stored with the reply, so a later change of the setting leaves queued ones as
    // they are.
    if (m_faults[static_cast<int>(Fault::SlowReply)]) at += m_slowReplyMs;
    log(std::string("tx ") + what + " (" + std::to_string(bytes.size()) +
        " bytes): " + hex(bytes.data(), bytes.size(), 48));
    m_replies.push_back({std::move(bytes), at});
}

// ---- Records ----

std::vector<uint8_t> EmulatedPrinter::inquiry() const {
    std::vector<uint8_t> r(25, 0);
    bool ready = !initialising() && !m_firmwareRestart;
    r[0] = ready ? 2 : 1;
    r[1] = 0;
    uint16_t maxW = 0, maxH = 0;
    // The largest width and height are sought separately and need not belong to one size: kind 4
    // gets 2528 from 2528 x 3556 and 3764 from 2444 x 3764.
    for (auto s : m_kind->sizes) maxW = std::max(maxW, s.width), maxH = std::max(maxH, s.height);
    putBE16(&r[8], maxW);
    putBE16(&r[10], maxH);
    putBE16(&r[12], 300);  // resolution
    r[14] = 3;             // three colours
    r[15] = static_cast<uint8_t>(printerId());
    r[18] = m_kind->planes ? 2 : 1;  // planes or packed pixels
    // The last six of the nine serial characters fill bytes 19 to 24, the end of the record.
    std::memcpy(&r[19], m_config.serial.data() + 3, 6);
    return r;
}

// Builds the record from the current state and clears the latched errors on the way. Callers
// advance first, so that job and media figures are up to date.
std::array<uint8_t, 14> EmulatedPrinter::buildStatus() {
    std::array<uint8_t, 14> s{};
    s[0] = 0x0D;  // the mark of every status reply
    bool init = initialising() || m_firmwareRestart;
    for (const auto& f : kFaultBits) {
        if (!m_faults[static_cast<int>(f.fault)] || f.byte < 0) continue;
        s[f.byte] |= f.bit;
        // The first active row in the table wins the letter: with paper end and an open paper door
        // it is 'A', while both bits show in byte 4.
        if (f.letter && !s[1]) s[1] = static_cast<uint8_t>(f.letter);
    }
    // Empty media looks like the matching fault but does not replace a letter that is already
    // there.
    if (m_paper <= 0) s[4] |= 0x08, s[1] = s[1] ? s[1] : 'A';
    if (m_ribbon <= 0) s[4] |= 0x04, s[1] = s[1] ? s[1] : 'B';
    // A firmware restart overrides the error letter, so it must come after the faults.
    if (m_firmwareRestart) s[1] = 0x3D;
    if (init)
        s[2] = 0xE0;
    else if (!m_jobs.empty())
        s[2] = 0x20;
    if (!m_jobs.empty()) {
        s[3] = static_cast<uint8_t>(m_jobs.front().record.copies);
        // Counts from 1 and names the sheet being made: with 2 of 5 done it is 3. It stops at the
        // copy count.
        s[7] = static_cast<uint8_t>(
            std::min(m_jobs.front().sheetsDone + 1, m_jobs.front().record.copies));
    }
    if (!init && m_jobs.empty() && !blockingFault()) s[5] |= 0x20;  // ready to take a print
    if (m_image) s[5] |= 0x40;                                      // an image is held
    if (m_jobs.size() >= 2) s[5] |= 0x80;                           // no room for another image
    s[6] = m_latched;
    if (Clock::now() < m_recoveredAt) s[6] |= kRecovering;
    // Reported once; status() puts the bits back because it merely looks.
    m_latched = 0;
    s[8] = static_cast<uint8_t>(m_config.paperCode);
    s[9] = m_config.ribbonCode;
    putBE16(&s[10], static_cast<unsigned>(std::max(0, m_paper)));
    putBE16(&s[12], static_cast<unsigned>(std::max(0, m_ribbon)));
    return s;
}

std::vector<uint8_t> EmulatedPrinter::versionReply() const {
    std::vector<uint8_t> r(48, 0);
    // With a nine-character model code the version starts at offset 11 of the text, the same place
    // where firmwareChecksum finds it in a firmware image.
    std::string text = std::string(m_kind->modelCode) + "  " + m_version;
    text.resize(32, ' ');
    std::memcpy(&r[14], text.data(), 32);
    return r;
}

// ---- Maintenance items ----

void EmulatedPrinter::factoryItems() {
    // Fills m_saved, overwriting just the keys named here. It has to run before loadStore, whose
    // values take precedence.
    auto& it = m_saved;
    for (const char* k : {"!CNT0", "!CNT1", "!CNT6", "!RBND"}) it[k] = "+0000000";
    it["!RBND"] = "+0000060";
    // The serial number as the printer keeps it: each character's alphabet index split into a
    // tens digit (items !CNT3 and !CNT2) and a units digit (!CNT5 and !CNT4).
    auto digits = [&](size_t from, size_t count, bool tens) {
        // Pads to seven places after the sign. For four characters with indices 3, 12, 0 and 25
        // the tens item is "+0000102" and the units item "+0003205". The lookup succeeds because
        // completeConfig has checked the serial.
        std::string v = "+";
        v += std::string(7 - count, '0');
        for (size_t i = 0; i < count; ++i) {
            auto idx = kSerialAlphabet.find(m_config.serial[from + i]);
            v += static_cast<char>('0' + (tens ? idx / 10 : idx % 10));
        }
        return v;
    };
    it["!CNT3"] = digits(0, 4, true);
    it["!CNT5"] = digits(0, 4, false);
    it["!CNT2"] = digits(4, 5, true);
    it["!CNT4"] = digits(4, 5, false);
    if (m_config.kind == 10 || m_config.kind == 11) it["!CNT9"] = "+0000000";
    std::string id = std::to_string(m_config.printerId);
    // printerId() makes the same split of kinds to choose its key; both places must agree.
    if (m_config.kind == 1 || m_config.kind == 3) {
        it["MX3ID"] = id;
    } else {
        it["KRVID"] = id;
        it["?RVID"] = id;
    }
    for (int n = 0; n < 10; ++n)
        for (char c : {'S', 'D', 'T'}) it["!VR" + std::to_string(n) + c] = "+0000000";
    // These four are the values that @RESET brings back; writeItem repeats their keys.
    it["HDVLT"] = "0128";
    it["PASNS"] = "0050";
    it["PA1QJ"] = "+010";
    it["CENTR"] = "+05";
}

void EmulatedPrinter::writeItem(const std::string& text) {
    // A five-character key is followed directly by its value, so fewer than six characters cannot
    // hold both.
    if (text.size() < 6) {
        latch(kParameterError, "item text \"" + text + "\" too short");
        return;
    }
    std::string key = text.substr(0, 5), value = text.substr(5);
    // "@RESET" is cut like an item, into the key "@RESE" and the value "T".
    if (key == "@RESE" && value == "T") {
        log("item @RESET: adjustment values back to their factory settings");
        for (const char* k : {"HDVLT", "PASNS", "PA1QJ", "CENTR"}) {
            // factoryItems writes to m_saved, so the real map is swapped out while the factory
            // value is read and then put back. The saved values stay untouched; the reset reaches
            // the working copy and is marked for saving.
            std::map<std::string, std::string> saved;
            std::swap(saved, m_saved);
            factoryItems();
            std::string v = m_saved[k];
            std::swap(saved, m_saved);
            m_items[k] = v;
            m_written[k] = true;
        }
        return;
    }
    // Ten characters are what a list record has room for.
    if (value.size() > 10 || value.find_first_not_of("+-0123456789") != std::string::npos) {
        latch(kParameterError, "item value \"" + value + "\" of " + key + " not a number");
        return;
    }
    // Changes the working copy. The value becomes permanent with the next save, and a reset or
    // power cycle before that undoes it.
    m_items[key] = value;
    m_written[key] = true;
    log("item " + key + " = " + value);
}

void EmulatedPrinter::handleItemCommand(const uint8_t* d, size_t n) {
    // The first byte selects the kind of item command; the rest is text that ends at the first
    // null or with the payload.
    std::string text(reinterpret_cast<const char*>(d + 1), n - 1);
    text = text.substr(0, text.find('\0'));
    switch (d[0]) {
        case 0x0B:
            writeItem(text);
            break;
        case 0xF3:
            // The choice holds for the next item list alone, as itemList clears it.
            m_selected = text.substr(0, 5);
            log("item " + *m_selected + " selected for reading");
            break;
        // Actions are checked against the known names and logged; no printer state changes.
        case 0x01: {
            static const char* kActions[] = {
                "DM1RBNONN", "DM1RBNOFF", "PM1PAPONP", "PM1PAPONMMS", "PM1PAPONPMS", "PM1PAPONM",
                "PM1PAPOFF", "DM1CUTONN", "DM1HEDONN", "DM1HEDOND",   "DM1HEDONP",   "DM1HEDONM",
                "DM1HEDSET", "DM1ROLONP", "DM1ROLONM", "FN1MECONN",   "FN1MECOFF",   "PW1MECONN",
                "PW1MECOFF", "FN1HEDONN", "FN1HEDOFF", "DM1RBNRWD",   "DM1RBNONM",   "DM1RBNONP",
                "STMODEONN", "STMODEOFF"};
            if (std::find_if(std::begin(kActions), std::end(kActions),
                             [&](const char* a) { return text == a; }) == std::end(kActions))
                latch(kCommandError, "unknown actuator action \"" + text + "\"");
            else
                log("actuator action " + text);
            break;
        }
        case 0xFF:
            reply(sensorReply(text), "sensor state");
            break;
        default:
            latch(kCommandError, "unknown item selector 0x" + hex(d, 1));
    }
}

// Sends 20-byte records: a mark, two blanks, the length in two digits, a five-character key and up
// to ten of value. HDVLT with "0128" carries length 09. The unused rest is zero.
std::vector<uint8_t> EmulatedPrinter::itemList() {
    std::vector<uint8_t> r;
    auto add = [&](const std::string& key, const std::string& value) {
        uint8_t rec[20] = {};
        rec[0] = 0x01;
        rec[1] = rec[2] = ' ';
        size_t len = key.size() + value.size();
        rec[3] = static_cast<uint8_t>('0' + len / 10);
        rec[4] = static_cast<uint8_t>('0' + len % 10);
        std::memcpy(rec + 5, key.data(), 5);
        std::memcpy(rec + 10, value.data(), std::min<size_t>(value.size(), 10));
        r.insert(r.end(), rec, rec + 20);
    };
    // The take-up spool grows as the ribbon is used: its diameter is measured, not kept.
    auto value = [&](const std::string& key, const std::string& kept) {
        if (key != "!RBND") return kept;
        char text[16];
        std::snprintf(text, sizeof text, "+%07d",
                      takeupDiameter(m_config.kind, m_config.paperCode, std::max(0, m_ribbon)));
        return std::string(text);
    };
    // A selected item that does not exist yields just the closing record, so the host still gets
    // an answer.
    if (m_selected) {
        auto it = m_items.find(*m_selected);
        if (it != m_items.end()) add(it->first, value(it->first, it->second));
        m_selected.reset();
    } else {
        for (const auto& [k, v] : m_items) add(k, value(k, v));
    }
    r.insert(r.end(), 20, 0);  // the record that ends the list
    return r;
}

std::vector<uint8_t> EmulatedPrinter::sensorReply(const std::string& name) {
    static const char* kSwitches[] = {"LS1MGO", "LS2MGO", "LS1HED", "LS2HED", "LS3HED",
                                      "LS1ROL", "LS1HDR", "LS1CUT", "LS1PAP", "LS2PAP"};
    // The name takes the first six bytes and the state ends the record: " ON" or "OFF" from byte
    // 12, or four digits from byte 11.
    std::vector<uint8_t> r(15, ' ');
    std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 6));
    bool sw = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                           [&](const char* s) { return name == s; }) != std::end(kSwitches);
    char value[8];
    if (sw) {
        // The cutter switch reads off, the two paper switches go off when no paper is left, and
        // the others read on.
        bool on = name != "LS1CUT" && !(name.rfind("LS", 0) == 0 &&
                                        name.find("PAP") != std::string::npos && m_paper <= 0);
        std::memcpy(&r[12], on ? " ON" : "OFF", 3);
    } else {
        int v = name == "HDTEMP"              ? (m_jobs.empty() ? 30 : 45)
                : name == "RMTEMP"            ? 25
                : name.rfind("RMARK", 0) == 0 ? 128
                                              : -1;
        // An unknown sensor is latched but still answered, with 0000.
        if (v < 0) latch(kCommandError, "unknown sensor \"" + name + "\"");
        std::snprintf(value, sizeof value, "%04d", std::max(v, 0));
        std::memcpy(&r[11], value, 4);
    }
    return r;
}

// A missing file leaves the defaults in place, as no line can be read. Keys with '#' carry
// counters and the version, while other five-character keys are items. A number that cannot be
// parsed costs just its own line.
void EmulatedPrinter::loadStore() {
    if (m_config.stateDir.empty()) return;
    std::ifstream in(m_config.stateDir / (m_config.instance + ".mc"));
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        try {
            if (key == "#total")
                m_total = static_cast<uint32_t>(std::stoul(value));
            else if (key == "#paper")
                m_paper = std::stoi(value);
            else if (key == "#ribbon")
                m_ribbon = std::stoi(value);
            else if (key == "#version")
                m_version = value;
            else if (key.size() == 5)
                m_saved[key] = value;
        } catch (const std::exception&) {
            log("state file: line \"" + line + "\" ignored");
        }
    }
}

void EmulatedPrinter::saveStore(bool all) {
    // Copies the marked items into the saved set, and with the flag set the whole working copy.
    // This happens without a state directory too, so saved items outlast an emulated power cycle.
    // Callers that merely store a counter also make pending item changes permanent.
    for (auto& [k, w] : m_written)
        if (w || all) m_saved[k] = m_items[k];
    if (all) m_saved = m_items;
    m_written.clear();
    if (m_config.stateDir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(m_config.stateDir, ec);
    auto file = m_config.stateDir / (m_config.instance + ".mc");
    // Written beside the old file and then renamed over it, so the old state stands until the new
    // text is out.
    auto tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "#total=" << m_total << "\n#paper=" << m_paper << "\n#ribbon=" << m_ribbon
            << "\n#version=" << m_version << "\n";
        for (const auto& [k, v] : m_saved) out << k << "=" << v << "\n";
    }
    std::filesystem::rename(tmp, file, ec);
}

void EmulatedPrinter::firmwareChecksum(const uint8_t* d, size_t n) {
    // The download ends here whatever the result: another attempt needs its header again, and the
    // entry frame on kinds that ask for it.
    m_mode = Mode::Idle;
    m_firmwareEntered = false;
    std::vector<uint8_t> r(48, 0);
    uint32_t sum = 16;
    for (uint8_t b : m_buffer) sum += b;
    // The sum starts at 16 and its low 16 bits count: a total of 70000 leaves 4464, which the host
    // sends as 11 70, high byte first.
    uint16_t want = static_cast<uint16_t>(sum);
    std::string model(reinterpret_cast<const char*>(&m_buffer[kModelTextOffset]), 16);
    bool checksumOk = n == 2 && (d[0] << 8 | d[1]) == want;
    bool modelOk = !m_kind->modelCodeChecked || model.compare(0, 9, m_kind->modelCode) == 0;
    // The version digits are characters 11 and 13 to 15; character 12 is not checked and a point
    // takes its place, so "1x234" becomes 1.234.
    bool digitsOk = std::isdigit(static_cast<unsigned char>(model[11])) &&
                    std::isdigit(static_cast<unsigned char>(model[13])) &&
                    std::isdigit(static_cast<unsigned char>(model[14])) &&
                    std::isdigit(static_cast<unsigned char>(model[15]));
    log("rx firmware checksum: " + hex(d, n) + ", computed " +
        hex(reinterpret_cast<uint8_t*>(&want), 0) + std::to_string(want));
    if (checksumOk && modelOk && digitsOk) {
        m_version = std::string{model[11], '.', model[13], model[14], model[15]};
        std::memcpy(r.data(), "OK", 2);
        log("firmware " + model.substr(0, 9) + " " + m_version + " written; restarting");
        // Until advance() finds the restart time over, inquiry answers not ready and the status
        // shows the restart. stopPrinting also lifts a pause, which would keep advance() from
        // getting that far.
        m_firmwareRestart = true;
        m_readyAt = Clock::now() + m_config.firmwareRestartMs;
        stopPrinting("firmware update");
        saveStore(false);
    } else {
        std::memcpy(r.data(), "NG", 2);
        latch(kTransferError,
              !checksumOk ? "firmware checksum wrong"
              : !modelOk  ? "firmware model \"" + model.substr(0, 9) + "\" not for this kind"
                          : "firmware version digits unreadable");
    }
    m_buffer.clear();
    reply(r, "firmware download result");
}

// ---- Output ----

void EmulatedPrinter::writePrintFiles(PrintRecord& r, const std::string& details) {
    // Called with the first sheet, while m_mutex is held. Without an output directory the record's
    // paths are not set.
    if (m_config.outputDir.empty()) return;
    auto dir = m_config.outputDir / m_config.instance;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    char base[32];
    std::snprintf(base, sizeof base, "print-%04d", r.sequence);
    r.png = dir / (std::string(base) + ".png");
    r.preview = dir / (std::string(base) + ".preview.png");
    r.text = dir / (std::string(base) + ".txt");
    {
        // Encoded on the output thread, so that the printer keeps answering meanwhile.
        std::lock_guard lock(m_outputMutex);
        // The queue entry shares the pixels, so they stay alive even if the record lets go of its
        // picture before the file is written.
        m_outputQueue.push_back({r.png, r.preview, !m_kind->planes, r.width, r.height, r.rgb});
        if (!m_outputThread.joinable()) m_outputThread = std::thread([this] { writeOutputs(); });
    }
    m_outputCv.notify_all();
    std::ofstream t(r.text);
    t << "printer: " << m_kind->modelName << " (kind " << m_kind->kind << "), serial "
      << m_config.serial << ", instance " << m_config.instance << "\n"
      << "size: " << r.width << " x " << r.height << "\n"
      << "copies: " << r.copies << "\n"
      << "order: " << r.orderNo << (r.lastPage ? " (last page)" : "") << "\n"
      << "frames:\n"
      << details;
}

void EmulatedPrinter::writeOutputs() {
    std::unique_lock lock(m_outputMutex);
    for (;;) {
        m_outputCv.wait(lock, [&] { return m_outputStop || !m_outputQueue.empty(); });
        // The stop flag alone does not end the thread; it leaves once the queue is empty too.
        if (m_outputQueue.empty()) return;
        // The entry stays in the queue until its files are done, so that waitForOutput does not
        // see an empty queue too early. The lock is released during encoding to let new prints
        // queue up.
        auto job = m_outputQueue.front();
        lock.unlock();
        auto tmp = job.file;
        tmp += ".tmp";
        std::string error;
        std::error_code ec;
        bool ok = writePng(tmp, job.width, job.height, job.rgb->data(), &error);
        // Renaming after a complete write keeps a half-written picture from appearing under the
        // final name.
        if (ok) std::filesystem::rename(tmp, job.file, ec);
        if (ok && !ec) {
            // The plane kinds receive densities (white paper is 0): the preview turns them back.
            std::vector<uint8_t> light(*job.rgb);
            if (!job.positive)
                for (uint8_t& v : light) v = static_cast<uint8_t>(255 - v);
            tmp = job.preview;
            tmp += ".tmp";
            ok = writePng(tmp, job.width, job.height, light.data(), &error);
            if (ok) std::filesystem::rename(tmp, job.preview, ec);
        }
        if (!ok || ec) {
            // m_outputMutex is not held here. writePrintFiles takes it while holding m_mutex, so
            // taking the two the other way round could deadlock.
            std::lock_guard logLock(m_mutex);
            log("cannot write " + job.file.string() + ": " + (ok ? ec.message() : error));
        }
        lock.lock();
        m_outputQueue.pop_front();
        m_outputCv.notify_all();
    }
}

void EmulatedPrinter::waitForOutput() {
    // On a running clock the first sheet of each print still held is awaited (a test on the
    // manual clock advances it first); a print held by a fault is not.
    const uint64_t limit = Clock::now() + 10 * 60 * 1000;
    // m_mutex is released between rounds, so the host can go on talking meanwhile. After ten
    // minutes the loop gives up on prints still held.
    for (;;) {
        bool waiting = false;
        {
            std::lock_guard lock(m_mutex);
            advance();
            waiting = !m_paused && std::any_of(m_jobs.begin(), m_jobs.end(),
                                               [](const Job& j) { return j.sheetsDone == 0; });
        }
        if (!waiting || Clock::manual() || Clock::now() >= limit) break;
        Clock::sleep(10);
    }
    // The first part made the prints queue their pictures; this one waits, without a time limit,
    // until they are written.
    std::unique_lock lock(m_outputMutex);
    m_outputCv.wait(lock, [&] { return m_outputQueue.empty(); });
}

void EmulatedPrinter::log(const std::string& line) {
    // Entry points call this with m_mutex held, so a slow callback holds up the other calls.
    if (m_config.onLogLine) m_config.onLogLine(line);
    if (!m_log.is_open()) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10llu ", static_cast<unsigned long long>(Clock::now()));
    m_log << stamp << "[" << m_config.instance << "] " << line << "\n";
    // Flushed line by line, so the log is complete up to the last event if the program ends
    // abruptly.
    m_log.flush();
}

std::string EmulatedPrinter::frameText(const uint8_t* d, size_t n) const {
    return std::to_string(n) + " bytes: " + hex(d, n);
}

// ---- Control ----

void EmulatedPrinter::setFault(Fault fault, bool on, uint64_t holdMs) {
    std::lock_guard lock(m_mutex);
    // Sheets that were due before the change are counted first, under the old faults.
    advance();
    applyFault(fault, on);
    // A hold time of 0 means until switched off. A new call replaces an earlier end time.
    m_faultEnds[static_cast<int>(fault)] = on && holdMs ? Clock::now() + holdMs : 0;
    if (on && holdMs)
        log(std::string("fault ") + faultName(fault) + " held " + std::to_string(holdMs) + " ms");
}

// Runs within advance(), so a held fault ends with the first call after its time, not at the exact
// moment.
void EmulatedPrinter::endHeldFaults() {
    const uint64_t now = Clock::now();
    for (size_t f = 0; f < m_faultEnds.size(); ++f)
        if (m_faultEnds[f] && now >= m_faultEnds[f]) {
            m_faultEnds[f] = 0;
            applyFault(static_cast<Fault>(f), false);
        }
}

void EmulatedPrinter::applyFault(Fault fault, bool on) {
    m_faults[static_cast<int>(fault)] = on;
    log(std::string("fault ") + faultName(fault) + (on ? " on" : " off"));
    // A hard fault drops the jobs and a recoverable one holds them. In the remaining cases
    // resumeIfCleared decides, which also covers one of two blocking faults going away: the pause
    // then stays.
    if (hardFault())
        stopPrinting(faultName(fault));
    else if (on && blockingFault())
        pause(faultName(fault));
    else
        resumeIfCleared();
}

bool EmulatedPrinter::fault(Fault fault) const {
    std::lock_guard lock(m_mutex);
    return m_faults[static_cast<int>(fault)];
}

void EmulatedPrinter::setSlowReplyMs(uint32_t ms) {
    std::lock_guard lock(m_mutex);
    m_slowReplyMs = ms;
}

void EmulatedPrinter::setMedia(int paper, int ribbon) {
    std::lock_guard lock(m_mutex);
    // Sheets made until now must come off the old media before the counts are replaced.
    advance();
    m_paper = paper;
    m_ribbon = ribbon;
    log("media set: paper " + std::to_string(paper) + ", ribbon " + std::to_string(ribbon));
    resumeIfCleared();
    saveStore(false);
}

void EmulatedPrinter::powerCycle() {
    std::lock_guard lock(m_mutex);
    advance();
    // Sheets already made stay counted. What a printer keeps without power survives: saved items,
    // media counts, total and version. Faults that were switched on also stay on.
    stopPrinting("power off");
    m_items = m_saved;
    m_written.clear();
    m_replies.clear();
    m_mode = Mode::Idle;
    m_buffer.clear();
    m_image.reset();
    m_e1.clear();
    m_p15.clear();
    m_frames.clear();
    m_latched = 0;
    m_copies = 1;
    m_firmwareEntered = m_firmwareRestart = false;
    m_readyAt = Clock::now() + m_config.powerOnTimeMs;
    m_recoveredAt = 0;
    log("power cycle");
}

void EmulatedPrinter::connectionLost() {
    std::lock_guard lock(m_mutex);
    advance();
    // Touches the channel alone: prints go on and a completed image is kept.
    dropHostState("USB connection lost");
}

void EmulatedPrinter::connected() {
    std::lock_guard lock(m_mutex);
    advance();
    // Without leftovers from the last connection there is nothing to drop or log.
    if (!m_replies.empty() || m_mode != Mode::Idle) dropHostState("new connection");
}

void EmulatedPrinter::dropHostState(const char* why) {
    log(std::string(why) + ": " + std::to_string(m_replies.size()) + " replies dropped" +
        (m_mode != Mode::Idle ? ", a frame cut off dropped" : ""));
    m_replies.clear();
    // The part received so far cannot be continued by a new sender, whose first write must be read
    // as a frame.
    if (m_mode != Mode::Idle) {
        m_mode = Mode::Idle;
        m_buffer.clear();
    }
}

std::array<uint8_t, 14> EmulatedPrinter::status() {
    std::lock_guard lock(m_mutex);
    advance();
    uint8_t latched = m_latched;
    auto s = buildStatus();
    m_latched = latched;  // looking does not take the latched bits
    return s;
}

// Joins finished, dropped and queued prints in the order they were started. It does not advance,
// so the records are as of the last call that did, and older ones may have lost their picture to
// the limit in retire().
std::vector<PrintRecord> EmulatedPrinter::prints() const {
    std::lock_guard lock(m_mutex);
    std::vector<PrintRecord> all = m_done;
    for (const auto& j : m_jobs) all.push_back(j.record);
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return all;
}

uint32_t EmulatedPrinter::totalPrintCount() {
    std::lock_guard lock(m_mutex);
    // Counts the sheets that have become due since the last call.
    advance();
    return m_total;
}

int EmulatedPrinter::paperRemaining() {
    std::lock_guard lock(m_mutex);
    advance();
    return m_paper;
}

int EmulatedPrinter::ribbonRemaining() {
    std::lock_guard lock(m_mutex);
    advance();
    return m_ribbon;
}

// Gives the working value, saved or not, and empty text for an unknown key. For !RBND this is the
// kept value, not the diameter that itemList works out.
std::string EmulatedPrinter::itemValue(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(key);
    return it == m_items.end() ? "" : it->second;
}

std::string EmulatedPrinter::firmwareVersion() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

// Takes no lock itself, as it is used inside locked calls and the constructor.
int EmulatedPrinter::printerId() const {
    // The ID the printer reports is the one kept in its non-volatile items.
    const char* key = m_config.kind == 1 || m_config.kind == 3 ? "MX3ID" : "KRVID";
    auto it = m_saved.find(key);
    if (it == m_saved.end() || it->second.empty()) return m_config.printerId;
    // The last character is the ID, so "+0000003" and "3" both give 3; one outside 0 to 7 falls
    // back to the configuration. As m_saved is read, a newly written ID counts once it is saved.
    int id = it->second.back() - '0';
    return id >= 0 && id <= 7 ? id : m_config.printerId;
}

}  // namespace qel::emulator
