// The station's default configuration and its setup: what a fresh station root needs so that the
// print manager starts and prints on the printers the printer control API knows.
//
// Setup adds what is missing and never changes what exists: every registry value is written only
// when it is absent, every file only when there is none, so that running it again changes nothing
// and a value or table a site changed survives. It writes, under the station root:
//   - the print manager's registry tree (HKEY_LOCAL_MACHINE\SOFTWARE\KESTOVAN\Pressdeck): log,
//     spool and folder-watch settings, the names of the colour types 0 to 3 (every type a folder
//     may be given), file extensions, one enabled print folder (colour type 1, automatic set-up),
//     the printer models with their paper sizes, margins, sharpness and lookup-table names, and
//     the automatic-recovery settings;
//   - the print folder "print/" and the print manager's program folder with Info/, Log/, Control/;
//   - neutral colour tables (neutral_tables.h) under every lookup-table name the models carry;
//   - the image engine's neutral profile files (its data kit) under Lumaforge/Data/, with the
//     camera and reflection-scan set-up data under Lumaforge/Data/Setup/Dsc and /Scnrref;
//   - the automatic set-up's neutral parameter kit (share/qel-station/Param of the installation)
//     under pressdeck/Param, the folder the image set-up library hands to its front end;
//   - the adjustment tool's test images tstprintD1..5.bmp under tunebench/, when installed;
//   - the printers' test tool's folder servicekit/: its test picture SampleImage.bmp beside the
//     neutral tables;
//   - the component registrations of the kit's libraries, from the library folder.
// Folders it makes get mode 0770 and files 0660; with a station group they belong to it, and
// the print system's user lp (which runs the CUPS backend) is put in that group when setup runs
// as root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qelkit {

// One paper size: its name, its print size in dots without overlap (width across the paper, the
// main scanning direction) and the overlap on each edge, so that width + 2 * overlapMain by
// height + 2 * overlapSub is an image size the printer kind accepts.
struct PaperDefault {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t overlapMain;
    int32_t overlapSub;
};

// One printer model as the print manager registers it; productId is the printer kind.
struct ModelDefault {
    const char* name;
    uint16_t productId;
    uint16_t sharpness;
    const char* lutName;
    const char* hqLutName;
    const char* defaultPaper;
    std::vector<PaperDefault> papers;
};

// Every model of the printer control API, in registry order.
const std::vector<ModelDefault>& Models();
// The model of a name (without regard to case) or of a printer kind ("6"); null when none.
const ModelDefault* FindModel(const std::string& nameOrKind);

struct SetupOptions {
    std::string model = "QEL-Corvo";  // the print folder's printer model
    std::string paper;                // its paper size; empty: the model's default
    std::string group;                // owning group of what setup makes; empty: none
    // The kit's component libraries (file names in the library folder, or absolute paths).
    std::vector<std::string> components;
    // Progress lines for a person (null: none).
    std::function<void(const std::string&)> progress;
};

struct SetupResult {
    bool ok = true;
    std::string error;  // what failed, naming the file, library or value
    int valuesWritten = 0;
    int valuesKept = 0;
    int filesWritten = 0;
    int filesKept = 0;
    int componentsRegistered = 0;
    std::filesystem::path printFolder;
};

// Sets up the station root of QEL_STATION_ROOT (see qel/base/station_root.h).
SetupResult SetupStation(const SetupOptions& options);

// The component list installed with the programs: one library file name a line, "#" comments.
// The default file is <program folder>/../share/qel-station/components.txt.
std::filesystem::path DefaultComponentList();
bool ReadComponentList(const std::filesystem::path& file, std::vector<std::string>* components,
                       std::string* error);

}  // namespace qelkit
