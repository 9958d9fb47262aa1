#include "qoroservice/qoro_service_parts.h"

#include <string>
#include <vector>

#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"

namespace qoro {

namespace {

constexpr int kGridAxis = 33;
constexpr int kGridColours = kGridAxis * kGridAxis * kGridAxis;
constexpr uint32_t kGridBytes = kGridColours * 3;

// Axis positions 0, 7, 15, ..., 247, 255.
uint16_t GridAxis(int k) {
    return uint16_t(k == 0 ? 0 : 8 * k - 1);
}

std::vector<uint8_t> GridColours() {
    std::vector<uint8_t> grid(kGridBytes);
    size_t at = 0;
    for (int i = 0; i < kGridAxis; ++i)
        for (int j = 0; j < kGridAxis; ++j)
            for (int k = 0; k < kGridAxis; ++k) {
                grid[at++] = uint8_t(GridAxis(i));
                grid[at++] = uint8_t(GridAxis(j));
                grid[at++] = uint8_t(GridAxis(k));
            }
    return grid;
}

}  // namespace

CQoroProfile* const* QoroNamedProfiles::Slot(const char* name) const {
    const std::string n = name ? name : "";
    if (n == "INPUT_PROFILE") return &input;
    if (n == "SETUP_PROFILE") return &setup;
    if (n == "PRERFERENCE_PROFILE") return &preference;
    if (n == "STRUCT_PROFILE") return &structure;
    if (n == "OUTPUT_PROFILE") return &output;
    return nullptr;
}

bool QoroNamedProfiles::Set(const char* name, CQoroProfile* profile) {
    CQoroProfile* const* slot = Slot(name);
    if (!slot) return false;
    *const_cast<CQoroProfile**>(slot) = profile;
    return true;
}

CQoroProfile* QoroNamedProfiles::Get(const char* name) const {
    CQoroProfile* const* slot = Slot(name);
    return slot ? *slot : nullptr;
}

std::unique_ptr<CQoroEngine> MakeGridLutEngine(
    QoroImageType type, const std::function<void(CQoroConverter& converter)>& stage) {
    std::vector<uint8_t> grid = GridColours();
    {
        CQoroConverter local;
        local.AddEngine(CreateRawReader(grid.data(), kGridBytes, 1, kGridColours, type));
        stage(local);
        local.AddEngine(CreateRawWriter(grid.data(), kGridBytes));
        local.Convert();
    }
    std::vector<uint16_t> axis(kGridAxis), values(grid.begin(), grid.end());
    for (int k = 0; k < kGridAxis; ++k) axis[size_t(k)] = GridAxis(k);
    const Table3D table{kGridAxis, axis.data(), kGridAxis,    axis.data(),
                        kGridAxis, axis.data(), values.data()};
    return CreateConvColor3DEngine(&table, type, 0x120);
}

}  // namespace qoro
