// The Tagforge build's profile service: its front and its three class chains.
#include <cstring>
#include <vector>

#include "devicedb/qoro_maker_note.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroservice/qoro_service.h"
#include "qoroservice/qoro_usm_params.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"

static_assert(qoro::kTagforgeBuild, "this source belongs to the Tagforge build");

namespace qoro {

namespace {

constexpr uint32_t kSameSize = 10000;
constexpr int kGridAxis = 33;
constexpr int kGridColours = kGridAxis * kGridAxis * kGridAxis;
constexpr uint32_t kGridBytes = kGridColours * 3;
constexpr QoroImageType kRgb8 = 0x120;

const char* const kTenBitTable = "12TO10_1DTBL";
const char* const kToneNames[] = {"LUMIVEX", "LUMIVEX2", "LUMIVEX_LIGHT", "LUMIVEX_LIGHT2"};

struct OutputSize {
    uint32_t scale, width, height;
    bool set;
};

OutputSize ReadOutputSize(const CQoroAsmBase& assembler) {
    OutputSize s{};
    assembler.GetOutputSize(&s.scale, &s.width, &s.height);
    s.set = s.width != 0 && s.height != 0;
    if (!s.set) s.scale = kSameSize;
    return s;
}

std::unique_ptr<CQoroEngine> Resize(const OutputSize& s) {
    return CreateResizeEngine(int32_t(s.width), int32_t(s.height), 0);
}

// Absent or NOP.
bool ToneIsOff(const CQoroProfile* profile, const char* name) {
    const CQoroProfileParam* param = profile->Find(name);
    return !param || param->IsNop();
}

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

CQoroAsmBase::CQoroAsmBase(const char* deviceName)
    : m_deviceName(deviceName), m_converter(std::make_unique<CQoroConverter>()) {}

CQoroAsmBase::~CQoroAsmBase() = default;

void CQoroAsmBase::SetProfile(const char* name, CQoroProfile* profile) {
    const std::string n = name ? name : "";
    if (n == "INPUT_PROFILE")
        m_input = profile;
    else if (n == "SETUP_PROFILE")
        m_setup = profile;
    else if (n == "PRERFERENCE_PROFILE")
        m_preference = profile;
    else if (n == "STRUCT_PROFILE")
        m_structure = profile;
    else if (n == "OUTPUT_PROFILE")
        m_output = profile;
    else
        QORO_THROW(kQoroErrProfileName);
}

CQoroProfile* CQoroAsmBase::GetProfile(const char* name) const {
    const std::string n = name ? name : "";
    if (n == "INPUT_PROFILE") return m_input;
    if (n == "SETUP_PROFILE") return m_setup;
    if (n == "PRERFERENCE_PROFILE") return m_preference;
    if (n == "STRUCT_PROFILE") return m_structure;
    if (n == "OUTPUT_PROFILE") return m_output;
    return nullptr;
}

void CQoroAsmBase::SetOutputSize(uint32_t width, uint32_t height, double scale) {
    m_outWidth = width;
    m_outHeight = height;
    m_scale = scale;
}

void CQoroAsmBase::GetOutputSize(uint32_t* scale, uint32_t* width, uint32_t* height) const {
    *scale = static_cast<uint32_t>(m_scale);
    *width = m_outWidth;
    *height = m_outHeight;
}

void CQoroAsmBase::SetMode(uint8_t sharpen, int16_t strength) {
    m_sharpen = sharpen;
    m_strength = strength;
}

CQoroLog* CQoroAsmBase::GetLog() const {
    return m_converter->GetLog();
}

void CQoroAsmBase::AddEngine(std::unique_ptr<CQoroEngine> engine) {
    m_converter->AddEngine(std::move(engine));
}

void CQoroAsmBase::Run(CQoroImageInfo& output) {
    m_converter->Convert(output);
}

bool CQoroAsmBase::HasStructureUnits() const {
    return m_structure && m_structure->GetUnitCount() != 0;
}

void CQoroAsmBase::AddNamedEngine(const CQoroProfile* profile, const char* name) {
    AddEngine(CreateEngineForParamName(profile, name));
}

void CQoroAsmBase::RequireTenBitChain(const char* module) const {
    if (!m_setup) ThrowQoroErrorAt(kQoroErrNoSetupProfile, -1, "", module, __LINE__);
    if (!m_output) ThrowQoroErrorAt(kQoroErrNoOutputProfile, -1, "", module, __LINE__);
    if (!m_setup->Find(kTenBitTable))
        ThrowQoroErrorAt(kQoroErrNoTenBitTable, -1, "", module, __LINE__);
}

// ---- camera ----

void CQoroDscAssemble::Assemble(const CQoroImageTag*, uint8_t allowGrid) {
    const OutputSize s = ReadOutputSize(*this);
    uint64_t pixels = 0;
    if (s.scale <= kSameSize && s.set) {
        AddEngine(Resize(s));
        pixels = uint64_t(s.width) * s.height;
    } else if (s.set) {
        const double w = double(s.width) * kSameSize / s.scale;
        const double h = double(s.height) * kSameSize / s.scale;
        pixels = uint64_t(w) * uint64_t(h);
    }
    AddColorStage(allowGrid, pixels);
    if (s.scale > kSameSize && s.set) AddEngine(Resize(s));
    if (HasStructureUnits()) {
        AddNamedEngine(GetProfile("STRUCT_PROFILE"), "USM_DOUBLE");
        AddNamedEngine(GetProfile("STRUCT_PROFILE"), "USM");
    }
}

bool CQoroDscAssemble::UsesGrid(uint8_t allowGrid, uint64_t pixels) const {
    if (!allowGrid) return false;
    const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
    const CQoroProfile* structure = GetProfile("STRUCT_PROFILE");
    const bool byCount = GetProfile("INPUT_PROFILE") && GetProfile("OUTPUT_PROFILE") &&
                         pixels > kGridPixelThreshold && ToneIsOff(setup, "LUMIVEX");
    // Only "LUMIVEX" is looked at: an active "LUMIVEX2" then runs on the grid.
    const bool byStructure = structure && ToneIsOff(structure, "LUMIVEX");
    return byCount || byStructure;
}

void CQoroDscAssemble::AddColorStage(uint8_t allowGrid, uint64_t pixels) {
    if (!GetProfile("SETUP_PROFILE"))
        ThrowQoroErrorAt(kQoroErrNoSetupProfile, -1, "", "qoroservice/DscAssemble", __LINE__);
    if (!UsesGrid(allowGrid, pixels)) return AddCameraChain(*GetConverter());
    std::vector<uint8_t> grid = GridColours();
    {
        CQoroConverter local;
        local.AddEngine(CreateRawReader(grid.data(), kGridBytes, 1, kGridColours, kRgb8));
        AddCameraChain(local);
        local.AddEngine(CreateRawWriter(grid.data(), kGridBytes));
        local.Convert();
    }
    std::vector<uint16_t> axis(kGridAxis), values(grid.begin(), grid.end());
    for (int k = 0; k < kGridAxis; ++k) axis[size_t(k)] = GridAxis(k);
    const Table3D table{kGridAxis, axis.data(), kGridAxis,    axis.data(),
                        kGridAxis, axis.data(), values.data()};
    AddEngine(CreateConvColor3DEngine(&table, kRgb8, kRgb8));
}

void CQoroDscAssemble::AddCameraChain(CQoroConverter& converter) const {
    RequireTenBitChain("qoroservice/DscAssemble");
    const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
    converter.AddProfile(GetProfile("INPUT_PROFILE"));
    CQoroProfileParam colour;
    for (const char* name :
         {"MODEL_DEPEND", "GRAY_BALANCE", "DENSITY", "DCMY", "CONTRAST", kTenBitTable})
        if (const CQoroProfileParam* param = setup->Find(name)) colour.Cascade(param);
    if (colour.IsValid()) converter.AddEngine(CreateEngineForParam(&colour));
    const CQoroProfile* tones = HasStructureUnits() ? GetProfile("STRUCT_PROFILE") : setup;
    for (const char* name : kToneNames) converter.AddEngine(CreateEngineForParamName(tones, name));
    converter.AddProfile(GetProfile("PRERFERENCE_PROFILE"));
    converter.AddProfile(GetProfile("OUTPUT_PROFILE"));
}

// ---- sRGB ----

void CQoroSrgbAssemble::Assemble(const CQoroImageTag* exif, uint8_t) {
    RequireTenBitChain("qoroservice/SrgbAssemble");
    const OutputSize s = ReadOutputSize(*this);
    CQoroLog* log = GetLog();
    const bool cd = exif && IsMakerProcessed(exif);
    log->Write(cd ? "<Ondracrom-CD>\n" : "<Media>\n");
    log->Printf("<Magnify=%d>\n", int(s.scale));
    if (s.scale <= kSameSize && s.set) {
        log->Write("<ToSmall>\n");
        AddEngine(Resize(s));
    }
    CQoroConverter& converter = *GetConverter();
    const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
    converter.AddProfile(GetProfile("INPUT_PROFILE"));
    if (const CQoroProfileParam* dcmy = setup->Find("DCMY"); dcmy && !dcmy->IsNop()) {
        CQoroProfileParam alone;
        alone.Cascade(dcmy);
        AddEngine(CreateEngineForParam(&alone));
    }
    AddNamedEngine(setup, kTenBitTable);
    converter.AddProfile(GetProfile("PRERFERENCE_PROFILE"));
    converter.AddProfile(GetProfile("OUTPUT_PROFILE"));
    if (s.scale > kSameSize) {
        log->Write("<ToBig>\n");
        if (cd) {
            log->Write("<ResizeUsmForOcd>\n");
            AddOcdResizeUsm(converter, s.width, s.height, s.scale, GetSharpen(), GetStrength(),
                            exif, log);
        } else {
            log->Write("<ResizeUsmForMedia>\n");
            AddMediaResizeUsm(converter, s.width, s.height, s.scale, GetSharpen(), GetStrength(),
                              exif, log);
        }
    } else if (cd) {
        log->Write("<UsmForOcd>\n");
        AddOcdResizeUsm(converter, 0, 0, s.scale, GetSharpen(), GetStrength(), exif, log);
    }
}

// ---- reflection scan ----

void CQoroReflectAssemble::Assemble(const CQoroImageTag*, uint8_t) {
    RequireTenBitChain("qoroservice/ReflectAssemble");
    const OutputSize s = ReadOutputSize(*this);
    if (s.scale <= kSameSize && s.set) AddEngine(Resize(s));
    CQoroConverter& converter = *GetConverter();
    const CQoroProfile* setup = GetProfile("SETUP_PROFILE");
    converter.AddProfile(GetProfile("INPUT_PROFILE"));
    CQoroProfileParam renewal;
    renewal.Cascade(setup->Find("DCMY"));
    renewal.Cascade(setup->Find("RENEWAL_1DTBL"));
    if (renewal.IsValid()) AddEngine(CreateEngineForParam(&renewal));
    AddNamedEngine(setup, "RENEWAL_MTX");
    AddNamedEngine(setup, kTenBitTable);
    converter.AddProfile(GetProfile("PRERFERENCE_PROFILE"));
    converter.AddProfile(GetProfile("OUTPUT_PROFILE"));
    if (s.scale > kSameSize && s.set) AddEngine(Resize(s));
}

// ---- front ----

std::unique_ptr<CQoroAsmBase> CreateAssembler(const char* deviceClass, const char* deviceName) {
    if (!deviceClass || !deviceName) return nullptr;
    const std::string name = deviceClass;
    if (name == "Dsc") return std::make_unique<CQoroDscAssemble>(deviceName);
    if (name == "Srgb") return std::make_unique<CQoroSrgbAssemble>(deviceName);
    if (name == "Scnrref") return std::make_unique<CQoroReflectAssemble>(deviceName);
    return nullptr;
}

CQoroServiceImpl::CQoroServiceImpl(const char* deviceClass, const char* deviceName) {
    if (!deviceClass || !deviceName) QORO_THROW(kQoroErrServiceNull);
    if (!*deviceName) QORO_THROW(kQoroErrServiceEmpty);
    m_assembler = CreateAssembler(deviceClass, deviceName);
    if (!m_assembler) QORO_THROW(kQoroErrNoAssembler);
}

CQoroServiceImpl::~CQoroServiceImpl() = default;

void CQoroServiceImpl::SetProfile(const char* name, CQoroProfile* profile) {
    if (!name || !profile) QORO_THROW(kQoroErrServiceNull);
    if (!*name) QORO_THROW(kQoroErrServiceEmpty);
    m_assembler->SetProfile(name, profile);
}

void CQoroServiceImpl::SetMode(int32_t sharpen, int16_t strength) {
    m_assembler->SetMode(uint8_t(sharpen), strength);
}

void CQoroServiceImpl::AddEngine(std::unique_ptr<CQoroEngine> engine) {
    m_assembler->AddEngine(std::move(engine));
}

void CQoroServiceImpl::AddProfile(const CQoroProfile* profile) {
    m_assembler->GetConverter()->AddProfile(profile);
}

void CQoroServiceImpl::SetOutputSize(int32_t width, int32_t height, int32_t scale10000) {
    m_assembler->SetOutputSize(uint32_t(width), uint32_t(height), double(uint32_t(scale10000)));
}

void CQoroServiceImpl::Assemble(const CQoroImageTag* exif, int32_t allowGrid) {
    m_assembler->Assemble(exif, uint8_t(allowGrid));
}

void CQoroServiceImpl::Run(CQoroImageInfo& output) {
    m_assembler->Run(output);
}

std::unique_ptr<CQoroService> NewQoroService(const char* deviceClass, const char* deviceName) {
    return std::make_unique<CQoroServiceImpl>(deviceClass, deviceName);
}

namespace {
// The built-in provider makes this service from here on.
const bool g_serviceHooked = (SetQoroServiceMaker(&NewQoroService), true);
}  // namespace

}  // namespace qoro
