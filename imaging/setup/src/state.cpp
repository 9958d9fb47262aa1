#include "state.h"

#include <cstring>
#include <new>

#include "lut_files.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"

namespace fs = std::filesystem;

namespace presetta {

namespace {

struct Library {
    PresettaState state;
    qel::CriticalSection lock;
    fs::path ownFolder;
    Parsed3dFile parsed3d;
};

// Made at the first use (the load entry), freed by the unload; never a static object, whose
// destruction order against the unload entry would be unknown.
Library* g_library = nullptr;

Library& TheLibrary() {
    if (!g_library) g_library = new Library;
    return *g_library;
}

std::unique_ptr<uint8_t[]> zeroedBlock(size_t size) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
    if (block) std::memset(block.get(), 0, size);
    return block;
}

}  // namespace

PresettaState::PresettaState() {
    for (int i = 0; i < 256; ++i) tone[i] = gamma_table[i] = static_cast<uint8_t>(i);
    for (auto& c : sat_coef) c = 1024;
    // The density table that the start values build (step 0 on every channel, no 1D table), so
    // that a conversion by a stored analysis before any set-up run does not turn every pixel
    // black.
    for (int v = 0; v < 256; ++v)
        for (auto& c : density_table[v]) c = static_cast<uint8_t>(v);
    work.reset(new (std::nothrow) AnalysisWork{});
}

PresettaState& State() {
    return TheLibrary().state;
}

qel::CriticalSection& Lock() {
    return TheLibrary().lock;
}

Parsed3dFile& LastParsed3dFile() {
    return TheLibrary().parsed3d;
}

fs::path OwnFolder() {
    return TheLibrary().ownFolder;
}

fs::path DataFolder() {
    return qel::programDir(qel::programFile().filename().string());
}

void ProcessAttach(const fs::path& ownFile) {
    StateLock lock;
    Library& lib = TheLibrary();
    lib.ownFolder = ownFile.parent_path();
    lib.state = PresettaState();
    PresettaState& s = lib.state;
    s.combined_lut = zeroedBlock(kLutBlockSize);
    if (!s.combined_lut) {
        s.init_status = PRESETTA_NO_MEMORY;
    } else {
        s.printer_lut = zeroedBlock(kLutBlockSize);
        if (!s.printer_lut) {
            s.init_status = PRESETTA_NO_MEMORY;
        } else {
            s.lut3d_status = Load3dTable(nullptr);
            s.lut1d = zeroedBlock(kLut1dSize);
            if (!s.lut1d)
                s.init_status = PRESETTA_NO_MEMORY;
            else
                s.lut1d_status = Load1dTable("VX1DDATA.DAT");
        }
    }
    std::memset(s.exif.make, 0, sizeof s.exif.make);
    std::memset(s.exif.model, 0, sizeof s.exif.model);
}

void ProcessDetach() {
    // The library is being unloaded: no other call runs any more.
    delete g_library;
    g_library = nullptr;
}

}  // namespace presetta
