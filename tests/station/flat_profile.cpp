// station_flat_profile: writes an output profile of the automatic set-up that maps every 10-bit
// code of every channel to one 8-bit value, so that a station test can tell from a sheet that
// the set-up's chain ran (the sheet comes out flat).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_param.h"
#include "qorotool/qoro_exception.h"

namespace {

int usage(FILE* to, int rc) {
    std::fprintf(
        to,
        "Usage: station_flat_profile OUT.prf VALUE\n"
        "\n"
        "Writes OUT.prf, an output profile (10-bit RGB in, 8-bit out) mapping every code\n"
        "to VALUE (0 to 255), in place of the set-up kit's Profiles/Output/sRGB10_8.prf.\n");
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(stdout, 0);
    if (argc != 3) return usage(stderr, 2);
    char* end = nullptr;
    const long value = std::strtol(argv[2], &end, 10);
    if (*end || value < 0 || value > 255) {
        std::fprintf(stderr, "station_flat_profile: VALUE must be 0 to 255, not \"%s\"\n", argv[2]);
        return 2;
    }
    try {
        std::vector<uint16_t> codes(1024, uint16_t(value));
        const qoro::Table1D table{codes.data(), codes.data(), codes.data()};
        qoro::CQoroProfile profile;
        profile.Add(qoro::CreateTable1DParam("OUTPUT_10TO8", 0x122, 0x120, &table));
        std::vector<uint8_t> bytes(profile.GetDataSize());
        uint32_t written = 0;
        profile.ExportData(bytes.data(), uint32_t(bytes.size()), &written);
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(written));
        if (!out) {
            std::fprintf(stderr, "station_flat_profile: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const qoro::CQoroException& e) {
        std::fprintf(stderr, "station_flat_profile: the profile failed with engine error %d\n",
                     e.GetCode());
        return 1;
    }
    return 0;
}
