// The printer models and their paper sizes. The sizes are the image sizes each printer kind
// takes (the printer link library refuses any other): width + 2 * overlapMain by
// height + 2 * overlapSub is such a size, with the paper's nominal size in inches (or the ISO
// size) at 300 dpi as width and height and the rest as the overlap printed past each edge.
// Composite sizes that only a multi-panel layout fills are left out.
#include <cstdlib>
#include <string>

#include "qel/base/strings.h"
#include "qelkit/setup.h"

namespace qelkit {

namespace {

// Kinds 2, 6 and 11: a 6-inch head (1832 dots across with the overlaps).
const std::vector<PaperDefault> k6InchPapers = {
    {"4x6", 1800, 1200, 16, 14}, {"3.5x5", 1500, 1050, 18, 12}, {"5x7", 1500, 2100, 18, 15},
    {"6x8", 1800, 2400, 16, 16}, {"6x9", 1800, 2700, 16, 24},   {"2.5x3.5", 1050, 750, 19, 8},
};

// Kind 4: an 8-inch head (2444 dots), and A4 on its 2528-dot width.
const std::vector<PaperDefault> k8InchPapers = {
    {"6x8", 2400, 1800, 22, 22}, {"4x8", 2400, 1200, 22, 22},  {"5x8", 2400, 1500, 22, 22},
    {"8x8", 2400, 2400, 22, 22}, {"8x10", 2400, 3000, 22, 22}, {"8x12", 2400, 3600, 22, 22},
    {"A4", 2480, 3508, 24, 24},
};

// Kind 9: the A4-wide head (2528 dots).
const std::vector<PaperDefault> kA4Papers = {
    {"A4", 2480, 3508, 24, 24},
    {"A5", 2480, 1748, 24, 26},
};

}  // namespace

const std::vector<ModelDefault>& Models() {
    // Sharpness: the print manager's own default for each kind when the value is missing.
    static const std::vector<ModelDefault> models = {
        {"QEL-Brio", 2, 0, "KR3DBrio.dat", "KR3DBrioHQ.dat", "4x6", k6InchPapers},
        {"QEL-Ebro", 4, 2, "KR3DEbro.dat", "KR3DEbroHQ.dat", "6x8", k8InchPapers},
        {"QEL-Corvo", 6, 4, "KR3DCorvo.dat", "KR3DCorvoHQ.dat", "4x6", k6InchPapers},
        {"QEL-EbroA", 9, 0, "KR3DEbroA.dat", "KR3DEbroAHQ.dat", "A4", kA4Papers},
        {"QEL-Dune", 11, 4, "KR3DDune.dat", "KR3DDuneHQ.dat", "4x6", k6InchPapers},
    };
    return models;
}

const ModelDefault* FindModel(const std::string& nameOrKind) {
    char* end = nullptr;
    const long kind = std::strtol(nameOrKind.c_str(), &end, 10);
    const bool isNumber = !nameOrKind.empty() && end && *end == '\0';
    for (const ModelDefault& m : Models()) {
        if (isNumber ? kind == m.productId : qel::equalsNoCase(nameOrKind, m.name)) return &m;
    }
    return nullptr;
}

}  // namespace qelkit
