/*
 * Holds what the assemblers have in common: the profile slots, the output size and mode, and the
 * converter that collects engines in the order they are added. AddSrgbChain and the class chains
 * read these settings while they add engines, so profiles, size and mode must be set beforehand.
 * MakeGridLutEngine runs a whole colour stage once over a lattice of colours and returns one table
 * engine in its place.
 */
#include "qoroservice/qoro_service_parts.h"

#include <string>
#include <vector>

#include "devicedb/qoro_maker_note.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qoroservice/qoro_usm_params.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"

namespace qoro {

namespace {

constexpr int kGridAxis = 33;
// 33 x 33 x 33 is 35,937 colours, or 107,811 bytes at three bytes each.
constexpr int kGridColours = kGridAxis * kGridAxis * kGridAxis;
constexpr uint32_t kGridBytes = kGridColours * 3;

// Axis positions 0, 7, 15, ..., 247, 255.
uint16_t GridAxis(int k) {
    // Zero needs its own case, as 8 x 0 - 1 would wrap to 65,535. The last position, 8 x 32 - 1 =
    // 255, still fits the bytes of the grid.
    return uint16_t(k == 0 ? 0 : 8 * k - 1);
}

// The third component changes fastest: (0, 0, 0), (0, 0, 7), and so on. The colour (i, j, k)
// starts at byte 3 x (33 x (33 x i + j) + k), and the table in MakeGridLutEngine is handed over in
// this same order, so the loops must not be swapped.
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
    // A null name becomes an empty string, which matches no slot. The spelling PRERFERENCE_PROFILE
    // is the key the chains use, so it has to change everywhere or nowhere.
    const std::string n = name ? name : "";
    if (n == "INPUT_PROFILE") return &input;
    if (n == "SETUP_PROFILE") return &setup;
    if (n == "PRERFERENCE_PROFILE") return &preference;
    if (n == "STRUCT_PROFILE") return &structure;
    if (n == "OUTPUT_PROFILE") return &output;
    return nullptr;
}

bool QoroNamedProfiles::Set(const char* name, CQoroProfile* profile) {
    // Slot is const so that Get can share it; Set is not const itself, so casting the constness
    // away to write is allowed. An earlier pointer is replaced without being freed.
    CQoroProfile* const* slot = Slot(name);
    if (!slot) return false;
    *const_cast<CQoroProfile**>(slot) = profile;
    return true;
}

CQoroProfile* QoroNamedProfiles::Get(const char* name) const {
    CQoroProfile* const* slot = Slot(name);
    // Null stands both for an unknown name and for a slot that was not set.
    return slot ? *slot : nullptr;
}

CQoroAsmCore::CQoroAsmCore(const char* deviceName)
    : m_deviceName(deviceName), m_converter(std::make_unique<CQoroConverter>()) {}

CQoroAsmCore::~CQoroAsmCore() = default;

void CQoroAsmCore::SetProfile(const char* name, CQoroProfile* profile) {
    if (!m_profiles.Set(name, profile)) QORO_THROW(kQoroErrProfileName);
}

CQoroProfile* CQoroAsmCore::GetProfile(const char* name) const {
    return m_profiles.Get(name);
}

void CQoroAsmCore::SetOutputSize(uint32_t width, uint32_t height, double scale) {
    m_outWidth = width;
    m_outHeight = height;
    m_scale = scale;
}

void CQoroAsmCore::GetOutputSize(uint32_t* scale, uint32_t* width, uint32_t* height) const {
    *scale = static_cast<uint32_t>(m_scale);
    *width = m_outWidth;
    *height = m_outHeight;
}

void CQoroAsmCore::SetMode(uint8_t sharpen, int16_t strength) {
    m_sharpen = sharpen;
    m_strength = strength;
}

CQoroLog* CQoroAsmCore::GetLog() const {
    return m_converter->GetLog();
}

void CQoroAsmCore::AddEngine(std::unique_ptr<CQoroEngine> engine) {
    m_converter->AddEngine(std::move(engine));
}

bool CQoroAsmCore::HasStructureUnits() const {
    // A structure profile with no units counts as absent.
    return m_profiles.structure && m_profiles.structure->GetUnitCount() != 0;
}

void CQoroAsmCore::AddNamedEngine(const CQoroProfile* profile, const char* name) {
    AddEngine(CreateEngineForParamName(profile, name));
}

QoroOutputSize ReadOutputSize(const CQoroAsmCore& assembler) {
    QoroOutputSize s{};
    assembler.GetOutputSize(&s.scale, &s.width, &s.height);
    s.set = s.width != 0 && s.height != 0;
    // Forcing the scale here means that a scale above kQoroSameScale implies a set size, which
    // AddSrgbChain relies on when it enlarges without testing s.set.
    if (!s.set) s.scale = kQoroSameScale;
    return s;
}

std::unique_ptr<CQoroEngine> CreateOutputResize(const QoroOutputSize& size) {
    return CreateResizeEngine(int32_t(size.width), int32_t(size.height), 0);
}

// Keeps a fixed order: reduction, input profile, the caller's colour step, preference and output
// profiles, then enlargement and mask. An image without a tag block is handled as ordinary media.
void AddSrgbChain(CQoroAsmCore& assembler, const CQoroImageTag* exif,
                  const std::function<void()>& colour) {
    const QoroOutputSize s = ReadOutputSize(assembler);
    CQoroLog* log = assembler.GetLog();
    const bool cd = exif && IsOndracromCD(exif);
    log->Write(cd ? "<Ondracrom-CD>\n" : "<Media>\n");
    log->Printf("<Magnify=%d>\n", int(s.scale));
    if (s.scale <= kQoroSameScale && s.set) {
        log->Write("<ToSmall>\n");
        assembler.AddEngine(CreateOutputResize(s));
    }
    CQoroConverter& converter = *assembler.GetConverter();
    converter.AddProfile(assembler.GetProfile("INPUT_PROFILE"));
    // The callback must add its engines to this same converter, as both callers do through the
    // assembler; its position here decides where the colour step runs.
    colour();
    converter.AddProfile(assembler.GetProfile("PRERFERENCE_PROFILE"));
    converter.AddProfile(assembler.GetProfile("OUTPUT_PROFILE"));
    const uint8_t sharpen = assembler.GetSharpen();
    const int16_t strength = assembler.GetStrength();
    if (s.scale > kQoroSameScale) {
        log->Write("<ToBig>\n");
        if (cd) {
            log->Write("<ResizeUsmForOcd>\n");
            AddOcdResizeUsm(converter, s.width, s.height, s.scale, sharpen, strength, exif, log);
        } else {
            log->Write("<ResizeUsmForMedia>\n");
            AddMediaResizeUsm(converter, s.width, s.height, s.scale, sharpen, strength, exif, log);
        }
    } else if (cd) {
        log->Write("<UsmForOcd>\n");
        // Width and height of 0 ask for the mask alone. Other media that are not enlarged get no
        // mask at all.
        AddOcdResizeUsm(converter, 0, 0, s.scale, sharpen, strength, exif, log);
    }
}

std::unique_ptr<CQoroEngine> MakeGridLutEngine(
    QoroImageType type, const std::function<void(CQoroConverter& converter)>& stage) {
    std::vector<uint8_t> grid = GridColours();
    {
        CQoroConverter local;
        // The reader and the writer below share the grid buffer, so the conversion replaces each
        // lattice colour with its result in place.
        local.AddEngine(CreateRawReader(grid.data(), kGridBytes, 1, kGridColours, type));
        stage(local);
        local.AddEngine(CreateRawWriter(grid.data(), kGridBytes));
        local.Convert();
    }
    // The results are widened from bytes to 16 bits only after the local converter has run and
    // been destroyed.
    std::vector<uint16_t> axis(kGridAxis), values(grid.begin(), grid.end());
    for (int k = 0; k < kGridAxis; ++k) axis[size_t(k)] = GridAxis(k);
    const Table3D table{kGridAxis, axis.data(), kGridAxis,    axis.data(),
                        kGridAxis, axis.data(), values.data()};
    return CreateConvColor3DEngine(&table, type, 0x120);
}

}  // namespace qoro
