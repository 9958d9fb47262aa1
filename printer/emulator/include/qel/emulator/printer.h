// One emulated printer: the protocol of the station's printers as the printer itself answers it.
//
// The printer takes frames written on its command channel one write at a time (an ESC header,
// then its payload in the next write or in the same one; the image frame and its data in
// pieces, the first piece in the frame's write or after it; the fixed reset,
// firmware-version and firmware-entry frames) and queues its replies for the reply channel. Time
// (printing, resets, slow replies) runs on the station clock and is brought up to date on every
// call, so a test that drives the clock by hand sees the printer move exactly with it.
//
// What it keeps: the maintenance items (volatile as written, non-volatile once saved, in the file
// "<state folder>/<instance>.mc"), counters, paper and ribbon left, the received print
// parameters, image and order frames, the firmware version. Every print is also written to the
// output folder as "<instance>/print-NNNN.png" with "print-NNNN.txt" (its parameters and the
// frames received), and every frame received or sent goes to the log file, one readable line each.
//
// Bad input is answered as a printer would: an unknown command or a malformed frame sets the
// command-error bit of the status, a payload of the wrong length or values outside what the kind
// takes the parameter-error bit, image data that do not match the image frame the transfer-error
// bit (reported once by the next status reply); a firmware image with a wrong checksum is refused
// in the download reply. Nothing a client sends can make it crash or stop answering.
//
// The prints a full roll and ribbon of the media code hold on a printer of the kind: what the
// printer control API's table gives for an empty take-up spool, or 700 for a kind or code the
// API has no table for.
int fullMediaCount(int kind, int mediaCode);

// The take-up spool diameter (1/10 mm, as the maintenance item "!RBND" holds it) of a printer of
// the kind whose ribbon of the media code has the prints left: the smallest diameter at which
// the printer control API estimates no more prints than are left, so that its estimate follows
// the ribbon and never promises more. A kind or code without a table keeps 6 mm.
int takeupDiameter(int kind, int mediaCode, int ribbonLeft);

// Faults as a printer meets them: paper or ribbon running out, an open door or a media mismatch
// hold the prints (nothing is made; prints sent meanwhile wait too) until the fault is cleared;
// the printer then recovers (status "recovering" for recoveryTimeMs) and makes the sheets left,
// the one cut off from its start. A jam or a hardware, ribbon or system error drops the prints,
// as do a stop print, a reset and a power cycle. Unplugging loses the replies not yet read, and
// so does a host that closes the printer: the next connection starts clean.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/emulator/kinds.h"
#include "qel/usb/endpoint.h"

namespace qel::emulator {

struct PrinterConfig {
    int kind = 11;
    std::string serial;    // nine characters of the serial alphabet; default from the index
    std::string instance;  // device instance; default: the serial number
    int port = 0;          // printer-class port number; 0: given by the emulator
    int printerId = 0;     // 0..7, kept in the maintenance items
    std::string firmwareVersion = "1.000";  // d.ddd
    // Status byte 8, the code of the loaded media; -1: the kind's usual one, a code the printer
    // control API has a table column for (2 on the kinds 4, 5 and 8, 1 on the others).
    int paperCode = -1;
    uint8_t ribbonCode = 1;  // status byte 9
    // Prints left on roll and ribbon; -1: a full set of the loaded media (fullMediaCount).
    int paperRemaining = -1;
    int ribbonRemaining = -1;
    uint32_t printTimeMs = 0;           // time of one print; 0: the kind's default
    uint32_t resetTimeMs = 0;           // initialising after the reset frame
    uint32_t powerOnTimeMs = 2000;      // initialising after power on (power cycle)
    uint32_t firmwareRestartMs = 3000;  // restarting after a firmware download
    uint32_t recoveryTimeMs = 1500;     // recovering after a cleared paper, ribbon or door fault
    std::filesystem::path stateDir;     // non-volatile store; empty: not kept across restarts
    std::filesystem::path outputDir;    // prints; empty: not written
    std::filesystem::path logFile;      // frame log; empty: no log
    // Called with each frame-log line (also without a log file) on the thread whose frame or
    // call it records, before the printer goes on: lets a test act at an exact point of an
    // exchange. It must not call the printer.
    std::function<void(const std::string& line)> onLogLine;
};

enum class Fault {
    PaperEnd,
    RibbonEnd,
    PaperDoorOpen,
    RibbonDoorOpen,
    PaperJam,
    MediaMismatch,
    HardwareError,
    RibbonError,
    SystemError,
    BufferFull,
    WriteFails,  // every write on the command channel fails
    NoReply,     // replies are never sent
    SlowReply,   // replies come after the slow-reply delay
};

// "paper-end", "ribbon-end", "paper-door", "ribbon-door", "paper-jam", "media-mismatch",
// "hardware-error", "ribbon-error", "system-error", "buffer-full", "write-fails", "no-reply",
// "slow-reply".
std::optional<Fault> parseFault(std::string_view name);
const char* faultName(Fault fault);

struct PrintRecord {
    int sequence = 0;
    int width = 0;
    int height = 0;
    int copies = 1;
    uint32_t orderNo = 0;
    bool lastPage = false;
    // The picture as received, packed R, G, B, top row first (shared: records are copied often);
    // kept for the last 16 prints, null for older ones.
    std::shared_ptr<const std::vector<uint8_t>> rgb;
    // Written when the print's first sheet is made (empty until then, and for a print dropped
    // before): the planes as received, as R, G, B (for byte comparisons); a positive preview (the
    // densities of the plane kinds turned back into light); the parameters and frames.
    std::filesystem::path png;
    std::filesystem::path preview;
    std::filesystem::path text;
    // Station clock (ms) at which the print engine began this record's first sheet and finished
    // its last one: what an idle-time measurement of the engine adds up. Both 0 until the record
    // is done or stopped, and for a record stopped before its first sheet came out.
    uint64_t printStart = 0;
    uint64_t printEnd = 0;
};

// The config with what it leaves open filled in (serial from kind and port, instance from the
// serial, the kind's print time). Throws std::invalid_argument for a bad kind, serial or ID.
PrinterConfig completeConfig(PrinterConfig config);

class EmulatedPrinter : public qel::usb::EmulatedDevice {
  public:
    // Throws std::invalid_argument for a bad kind, serial or printer ID.
    explicit EmulatedPrinter(PrinterConfig config);
    ~EmulatedPrinter() override;

    // The command and reply channels.
    DWORD write(const uint8_t* data, size_t length) override;
    bool read(size_t maxLength, std::vector<uint8_t>& out) override;
    void softReset() override;
    std::optional<uint64_t> nextReplyAt() override;
    // A new host connection starts clean, as after a reset of the printer's USB side: the
    // replies an earlier host left unread and a frame it cut off are gone.
    void connected() override;
    // "MFG:KESTOVAN;MDL:<model name>;CMD:KRV-Original;".
    std::string deviceId() override;

    // Faults set or cleared by a test or an operator. A fault set with holdMs clears by itself once
    // that much station time has passed (seen, like printing, at the printer's next call), as
    // setFault(fault, false) would: a hold in the printer's own time keeps its ratio to the print
    // and reply times and to the station's time-outs at any clock speed, where an operator's hold
    // in real time lasts QEL_CLOCK_SPEED times longer for the printer (0: held until cleared).
    void setFault(Fault fault, bool on, uint64_t holdMs = 0);
    bool fault(Fault fault) const;
    void setSlowReplyMs(uint32_t ms);
    void setMedia(int paperRemaining, int ribbonRemaining);
    // Power off and on: unsaved maintenance items are lost, prints stop, the printer initialises.
    void powerCycle();
    // The USB connection went away (unplugged, or the printer reset its side): replies not yet
    // read and a frame cut off in the middle are gone, so that the host starts clean.
    void connectionLost();

    // What the printer holds now.
    std::array<uint8_t, 14> status();
    // Every print so far, oldest first. A print's files are written once its first sheet is
    // made, its PNGs in the background: call waitForOutput() before reading them.
    std::vector<PrintRecord> prints() const;
    // Waits until the files of every print made so far are written; on a running clock also for
    // the first sheet of each print the printer holds (unless a fault holds it).
    void waitForOutput();
    uint32_t totalPrintCount();
    int paperRemaining();
    int ribbonRemaining();
    std::string itemValue(const std::string& key) const;  // volatile value text; "" when none
    std::string firmwareVersion() const;
    int printerId() const;

    const PrinterConfig& config() const { return m_config; }
    const KindInfo& kind() const { return *m_kind; }

  private:
    struct Job {
        PrintRecord record;
        std::string frames;  // the frames of the print, for its text file
        uint64_t start = 0;
        int sheetsDone = 0;
    };
    struct Reply {
        std::vector<uint8_t> bytes;
        uint64_t availableAt = 0;
    };
    enum class Mode { Idle, Payload, ImageData, FirmwareData, FirmwareChecksum };

    void handleFrame(const uint8_t* d, size_t n);
    void handleHeader(const uint8_t* d);
    void handlePayload(const uint8_t* d, size_t n);
    void handleImageData(const uint8_t* d, size_t n);
    void handleItemCommand(const uint8_t* d, size_t n);
    void startPrint();
    void finishImage();
    void firmwareChecksum(const uint8_t* d, size_t n);

    void reply(std::vector<uint8_t> bytes, const char* what);
    void advance();  // brings printing, initialising and held faults up to the clock
    void applyFault(Fault fault, bool on);
    void endHeldFaults();
    bool initialising() const;
    bool blockingFault() const;
    // Paper, ribbon, door and media faults (blockingFault without hardFault) hold the prints
    // (printing pauses and goes on after a recovery once they are cleared); a jam or a hardware
    // error drops them.
    bool hardFault() const;
    void pause(const char* why);
    void resumeIfCleared();
    void stopPrinting(const char* why);
    void retire(Job& job);
    void latch(uint8_t bit, const std::string& why);
    // Drops the replies not read and a frame cut off (m_mutex held).
    void dropHostState(const char* why);

    std::vector<uint8_t> inquiry() const;
    std::array<uint8_t, 14> buildStatus();
    std::vector<uint8_t> versionReply() const;
    std::vector<uint8_t> itemList();
    std::vector<uint8_t> sensorReply(const std::string& name);
    void writeItem(const std::string& text);
    void factoryItems();
    void loadStore();
    void saveStore(bool all);
    void writePrintFiles(PrintRecord& r, const std::string& details);

    void writeOutputs();
    void log(const std::string& line);
    std::string frameText(const uint8_t* d, size_t n) const;

    PrinterConfig m_config;
    const KindInfo* m_kind;
    mutable std::mutex m_mutex;
    std::ofstream m_log;

    std::array<bool, 13> m_faults{};
    std::array<uint64_t, 13> m_faultEnds{};  // station time at which a held fault clears; 0: none
    uint32_t m_slowReplyMs = 3000;
    std::deque<Reply> m_replies;

    Mode m_mode = Mode::Idle;
    uint8_t m_command = 0;  // the header whose payload is awaited
    uint8_t m_flag = 0;
    size_t m_expected = 0;  // payload / image / firmware bytes awaited
    std::vector<uint8_t> m_buffer;
    size_t m_pieces = 0;

    // Print data received since the last print.
    std::vector<uint8_t> m_e1, m_p15;
    int m_copies = 1;
    uint32_t m_orderNo = 0;
    bool m_lastPage = false;
    std::optional<std::vector<uint8_t>> m_image;  // complete image data
    bool m_imageFits = false;
    int m_imageWidth = 0, m_imageHeight = 0;
    std::string m_frames;  // readable list of the frames of the print
    int m_sequence = 0;

    std::deque<Job> m_jobs;
    std::vector<PrintRecord> m_done;
    uint32_t m_total = 0;
    int m_paper, m_ribbon;
    uint8_t m_latched = 0;       // status byte 6 bits 0-2, reported once
    uint64_t m_readyAt = 0;      // initialising until then
    bool m_paused = false;       // printing held by a fault
    uint64_t m_recoveredAt = 0;  // recovering until then
    bool m_firmwareRestart = false;
    bool m_firmwareEntered = false;
    std::string m_version;

    struct OutputJob {
        std::filesystem::path file;
        std::filesystem::path preview;
        bool positive;  // the data are light already (packed kinds): the preview is the picture
        int width, height;
        std::shared_ptr<const std::vector<uint8_t>> rgb;
    };
    std::mutex m_outputMutex;
    std::condition_variable m_outputCv;
    std::deque<OutputJob> m_outputQueue;
    bool m_outputStop = false;
    std::thread m_outputThread;

    std::map<std::string, std::string> m_items;  // key -> value text (volatile)
    std::map<std::string, std::string> m_saved;  // non-volatile
    std::map<std::string, bool> m_written;       // written since the last save
    std::optional<std::string> m_selected;       // item chosen for the next listing
};

}  // namespace qel::emulator
