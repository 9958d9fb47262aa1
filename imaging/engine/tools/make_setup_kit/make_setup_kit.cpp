// make_setup_kit: writes the set-up data kit into a device class folder.
#include <cstdio>
#include <cstring>

#include "setup_kit.h"

namespace {

// The file names come from SetupKitFiles, the table WriteSetupKit also walks, so a new entry there
// is listed here by itself; the prose below it has to be kept in step by hand.
void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: make_setup_kit <class folder>\n"
                 "Writes the set-up data kit into <class folder> (made when missing; kit files\n"
                 "already there are replaced):\n");
    for (const qoro::SetupKitFile& file : qoro::SetupKitFiles())
        std::fprintf(to, "  %s\n", file.name);
    // This text is a printf format, so a percent sign is doubled: "99 %%" prints as "99 %".
    std::fprintf(to,
                 "The tungsten model (tung-bst.txt: one scene feature, the largest blue relative\n"
                 "to the brightest luminance), the exposure model (DscAeClst.dat: clipped red,\n"
                 "and a cluster for dark faces in frames without light tones) and the key shift\n"
                 "of bright frames (Dkeyshift.dat) are the ones qel-setup-fit fitted on real\n"
                 "photos with known faults; the sunlight model has no term and a confidence\n"
                 "curve at 0; the dotage files give films no dotage; the camera\n"
                 "tone weights are zero and its filter rows the controller's constants; the\n"
                 "print-scan renewal (Renewal.dat, for the Scnrref class folder) is an untuned\n"
                 "stretch (1, 50 and 99 %% of each channel onto densities 0.10, 0.70 and 2.00).\n"
                 "The camera white-balance data (Awb.dat) holds an sRGB camera's sensitivities,\n"
                 "gray locus and temperatures from the CIE observer, Planckian radiators and CIE\n"
                 "daylight, a skin locus from skin measured on real portraits, and the\n"
                 "estimator's strengths chosen on the training photos of qel-setup-eval.\n"
                 "Needs no environment variables.\n");
}

}  // namespace

// Exit status: 0 for help or a complete kit, 1 when writing fails, 2 for a wrong command line.
int main(int argc, char** argv) {
    // Tested before the leading dash below, which would otherwise refuse "--help" with status 2.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    // The count is tested first, so argv[1] exists when read. A folder whose name starts with a
    // dash can be given as "./-kit".
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(stderr, "make_setup_kit: give exactly one class folder (see --help)\n");
        return 2;
    }
    // Files are written in table order up to the first failure; those already reported stay in the
    // folder.
    const std::string failure = qoro::WriteSetupKit(argv[1], [](const std::filesystem::path& path) {
        std::printf("wrote %s\n", path.c_str());
    });
    if (!failure.empty()) {
        std::fprintf(stderr, "make_setup_kit: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
