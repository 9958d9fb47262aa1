// A set of emulated printers, each present as a USB printer of the station (an endpoint in
// run/usb/), with the control commands by which a test or an operator injects faults while they
// run. The library runs in-process (tests) or behind the program qel-printer-emulator.
//
// Control commands (one line each; the answer ends with a line "OK" or is one line "ERR <why>"):
// see controlHelp().
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qel/emulator/printer.h"
#include "qel/usb/endpoint.h"

namespace qel::emulator {

struct EmulatorOptions {
    std::filesystem::path outputDir;  // prints (PNG and text); empty: none written
    std::filesystem::path stateDir;   // non-volatile stores; empty: not kept
    std::filesystem::path logDir;     // "<instance>.log" per printer; empty: none
};

class Emulator {
  public:
    explicit Emulator(EmulatorOptions options);
    ~Emulator();  // stops the control socket and removes every endpoint
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Adds a printer and makes it present. Fills what the config leaves open: port (the lowest
    // number no present printer uses), printer ID (its place among this emulator's printers,
    // modulo 8), serial, instance and the folders of the options. Throws std::invalid_argument or
    // std::runtime_error with a clear text.
    EmulatedPrinter& add(PrinterConfig config);

    size_t size() const;
    EmulatedPrinter& printer(size_t index);
    qel::usb::Endpoint& endpoint(size_t index);
    // "printer 0: QEL-Dune (kind 11) port 1 serial Q11E00001 ID 0 firmware 1.000 sheets 0
    // path \\?\usb#...", with "unplugged" in place of the path while the printer is unplugged.
    std::string describe(size_t index);

    void disconnect(size_t index);
    void reconnect(size_t index);
    void powerCycle(size_t index);

    // Runs one control command (see above) and returns its answer.
    std::string command(const std::string& line);

    // Serves control commands on a Unix stream socket at path until destruction. Throws
    // std::runtime_error when another emulator already serves that socket (one emulator serves a
    // station root).
    void serveControl(const std::filesystem::path& socketPath);

  private:
    struct Entry {
        std::unique_ptr<EmulatedPrinter> printer;
        std::unique_ptr<qel::usb::Endpoint> endpoint;
    };
    Entry& entry(size_t index);
    void controlLoop();

    EmulatorOptions m_options;
    mutable std::recursive_mutex m_mutex;
    std::vector<Entry> m_entries;
    std::filesystem::path m_controlPath;
    int m_controlFd = -1;
    int m_wakeFd = -1;
    std::thread m_controlThread;
};

// The control commands and the fault names, as the usage text lists them.
std::string controlHelp();

// The status record in words: "printing, 2 prints held; paper door open; paper 698, ribbon 698".
std::string statusWords(const std::array<uint8_t, 14>& status);

// Sends one control command to a running emulator; the answer, or "ERR ..." when none came.
std::string sendControl(const std::filesystem::path& socketPath, const std::string& line);

}  // namespace qel::emulator
