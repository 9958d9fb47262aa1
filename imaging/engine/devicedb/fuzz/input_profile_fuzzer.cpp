// The input profile of an image from a fuzzed Exif block. The last byte picks the block's form
// (a JPEG or TIFF file when bit 0 is set, else a bare TIFF structure), the image type (8-bit RGB
// or YCbCr), the hub and the class; the bytes before it are the block, so that the engine's
// Exif files seed it as they are. The database is the data kit's, so every road is open: the camera
// look-up, the colour-CD profile with its monitor-ready values, and the computed conversions.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "devicedb/qoro_maker_note.h"
#include "devicedb/qoro_profile_db.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"
#include "qorotools/qoro_datakit.h"

namespace {

qoro::CQoroProfileDbImpl& Database() {
    static qoro::CQoroProfileDbImpl* database = [] {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("qoro-input-fuzz-" + std::to_string(::getpid()));
        qoro::datakit::WriteKit(folder.string(), qoro::datakit::StationFiles(), true);
        return new qoro::CQoroProfileDbImpl(folder.c_str());
    }();
    return *database;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qoro;
    if (size < 1) return 0;
    const uint8_t pick = data[size - 1];
    CQoroExifTag exif;
    try {
        if (exif.ReadMemory(data, int(size - 1), (pick & 1) ? 0 : 1) != 0 && (pick & 8)) return 0;
    } catch (const CQoroException&) {
        return 0;
    }
    (void)IsOndracromCD(&exif);
    (void)ReadMonitorReadyInfo(&exif);
    const QoroImageType type = (pick & 2) ? 0x320 : 0x120;
    const char* hub = (pick & 4) ? "HubClass,7,ExSrgbD,HubImageDepth,2,12"
                                 : "HubClass,8,ExBT709D,HubImageDepth,2,12";
    CQoroProfile profile;
    try {
        Database().GetInputProfile(&exif, (pick & 16) ? "Srgb" : "Dsc", type, hub, &profile);
    } catch (const CQoroException&) {
    }
    return 0;
}
