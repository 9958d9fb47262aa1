// make_setup_kit: writes the set-up data kit into a device class folder.
#include <cstdio>
#include <cstring>

#include "setup_kit.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: make_setup_kit <class folder>\n"
                 "Writes the set-up data kit into <class folder> (made when missing; kit files\n"
                 "already there are replaced):\n");
    for (const qoro::SetupKitFile& file : qoro::SetupKitFiles())
        std::fprintf(to, "  %s\n", file.name);
    std::fprintf(to,
                 "The light-source models have no terms and confidence curves at 0, so the scene\n"
                 "correction sees no light-source bias; the dotage files give films no dotage;\n"
                 "the exposure model is neutral (key shifts 0, base shift 0) while the density\n"
                 "shift's fixed rules still apply; the camera tone weights are zero and its\n"
                 "filter rows the controller's constants; the print-scan renewal (Renewal.dat,\n"
                 "for the Scnrref class folder) is an untuned stretch (1, 50 and 99 %% of each\n"
                 "channel onto densities 0.10, 0.70 and 2.00). The camera white-balance data\n"
                 "(Awb.dat) holds an sRGB camera's sensitivities, gray locus and gray-locus\n"
                 "temperatures from the CIE observer, Planckian radiators and CIE daylight, but\n"
                 "corrects nothing yet: its final offset limits and gray-balance gain are 0.\n"
                 "Needs no environment variables.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(stderr, "make_setup_kit: give exactly one class folder (see --help)\n");
        return 2;
    }
    const std::string failure = qoro::WriteSetupKit(argv[1], [](const std::filesystem::path& path) {
        std::printf("wrote %s\n", path.c_str());
    });
    if (!failure.empty()) {
        std::fprintf(stderr, "make_setup_kit: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
