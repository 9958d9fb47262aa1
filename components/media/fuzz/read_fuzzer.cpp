// Feeds arbitrary bytes to the print manager's read: ReadImageEx3 of a memory file through the
// media control and every format component (the file has no extension, so each component's
// acceptance test sees it). Every input must end in a result, never in a fault, a leak or a
// loop; pictures above 4096 pixels a side are refused by the size limit before they are decoded.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../common/register_modules.h"
#include "qel/com/bstr.h"
#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPMediaControl.h"

namespace {

std::string s_root;

struct Station {
    qel::ComPtr<IZOPMediaControl3> media;
    int fd = -1;
    std::string path;

    Station() {
        char root[] = "/tmp/qel-cardbay-fuzz-XXXXXX";
        if (!mkdtemp(root)) std::abort();
        setenv("QEL_STATION_ROOT", root, 1);
        s_root = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(s_root, ec);
        });
        cardbay::registerModules(QEL_FUZZ_MODULES);
        if (CoInitialize(nullptr) != S_OK) std::abort();
        qel::ComPtr<IZOPMediaControl> control;
        if (FAILED(CoCreateInstance(CLSID_ZOPMediaControl, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZOPMediaControl, control.out())))
            std::abort();
        control->SetMaxImageSize(4096, 4096);
        media = control.as<IZOPMediaControl3>();
        fd = memfd_create("cardbay-fuzz", 0);
        if (fd < 0 || !media) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Station station;
    if (size > (1u << 20)) return 0;
    if (ftruncate(station.fd, 0) != 0 || pwrite(station.fd, data, size, 0) != ssize_t(size))
        return 0;
    qel::ComPtr<IZOPImage> image;
    if (FAILED(CoCreateInstance(CLSID_ZOPImage, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage,
                                image.out())))
        std::abort();
    qel::Bstr path(station.path);
    LONG id = 1;
    station.media->ReadImageEx3(path.get(), 0, 0, image.get(), &id);
    return 0;
}
