#include "qoroservice/qoro_service.h"

#include <cstring>
#include <vector>

#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr uint32_t kSameSize = 10000;
constexpr uint32_t kPointwiseToneBit = 4;

const char* const kHybridTone = "HYBRID_LUMIVEX";
const char* const kHybridTone2 = "HYBRID_LUMIVEX2";

bool IsName(const CQoroProfileParam* param, const char* name) {
    return std::strcmp(param->GetName(), name) == 0;
}

// Absent, NOP, or of a point-wise kind.
bool AllowsGrid(const CQoroProfileParam* tone) {
    if (!tone || tone->IsNop()) return true;
    const auto* data = static_cast<const uint8_t*>(tone->GetData());
    if (!data) return false;
    uint32_t word;
    std::memcpy(&word, data, sizeof word);
    return (word & kPointwiseToneBit) != 0;
}

enum class Walked { kInput, kSetup, kPreference, kOutput };

}  // namespace

CQoroAsmBase::CQoroAsmBase(const char* deviceName)
    : m_deviceName(deviceName), m_converter(std::make_unique<CQoroConverter>()) {}

CQoroAsmBase::~CQoroAsmBase() = default;

void CQoroAsmBase::SetProfile(const char* name, CQoroProfile* profile) {
    if (!m_profiles.Set(name, profile)) QORO_THROW(kQoroErrProfileName);
}

CQoroProfile* CQoroAsmBase::GetProfile(const char* name) const {
    return m_profiles.Get(name);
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

void CQoroAsmBase::Run() {
    m_converter->Convert();
}

bool CQoroAsmBase::HasStructureUnits() const {
    return m_profiles.structure && m_profiles.structure->GetUnitCount() != 0;
}

void CQoroAsmBase::AddNamedEngine(const CQoroProfile* profile, const char* name) {
    AddEngine(CreateEngineForParamName(profile, name));
}

void CQoroAsmBase::AddStructureEngines() {
    AddNamedEngine(m_profiles.structure, "USM_DOUBLE");
    AddNamedEngine(m_profiles.structure, "USM");
}

void CQoroDscAssemble::AddStructureEngines() {
    CQoroAsmBase::AddStructureEngines();
    const CQoroProfile* structure = GetProfile("STRUCT_PROFILE");
    AddNamedEngine(structure, "NOISE_REDUCTION");
    AddNamedEngine(structure, "DERMALIS");
}

void CQoroAsmBase::Assemble(uint32_t width, uint32_t height, QoroImageType type, bool allowGrid) {
    uint32_t scale, outWidth, outHeight;
    GetOutputSize(&scale, &outWidth, &outHeight);
    if (outWidth == 0 || outHeight == 0) {
        outWidth = width;
        outHeight = height;
        scale = kSameSize;
    }
    const bool turned = (width >= height) != (outWidth >= outHeight);
    uint64_t pixels;
    if (scale <= kSameSize) {
        AddEngine(CreateTrimResizeEngine(0, 0, int32_t(width), int32_t(height),
                                         int32_t(turned ? outHeight : outWidth),
                                         int32_t(turned ? outWidth : outHeight)));
        pixels = uint64_t(outWidth) * outHeight;
    } else {
        pixels = uint64_t(width) * height;
    }
    AddColorChain(type, allowGrid, pixels);
    if (turned) AddEngine(CreateRotateEngine(outWidth > outHeight ? '!' : '3'));
    if (scale > kSameSize) AddEngine(CreateResizeEngine(int32_t(outWidth), int32_t(outHeight), 0));
    if (HasStructureUnits()) AddStructureEngines();
}

bool CQoroAsmBase::CanUseGridLut(bool allowGrid, uint64_t pixels) const {
    if (!allowGrid || pixels <= kGridPixelThreshold) return false;
    if (!m_profiles.setup) return true;
    return AllowsGrid(m_profiles.setup->Find(kHybridTone)) &&
           AllowsGrid(m_profiles.setup->Find(kHybridTone2));
}

void CQoroAsmBase::AddColorChain(QoroImageType type, bool allowGrid, uint64_t pixels) {
    if (!CanUseGridLut(allowGrid, pixels)) return AddCascadedEngines(*m_converter, 0);
    AddEngine(MakeGridLutEngine(type, [&](CQoroConverter& grid) { AddCascadedEngines(grid, 1); }));
}

void CQoroAsmBase::AddCascadedEngines(CQoroConverter& converter, uint8_t light) const {
    auto run = std::make_unique<CQoroProfileParam>();
    Walked walked = Walked::kInput;
    auto emit = [&] {
        if (!run->IsValid()) return;
        const bool lightTone = (walked == Walked::kSetup && IsName(run.get(), kHybridTone)) ||
                               (walked == Walked::kPreference && IsName(run.get(), kHybridTone2));
        if (lightTone)
            converter.AddEngine(CreateHybridLumivexEngine(run->GetData(), light));
        else
            converter.AddEngine(CreateEngineForParam(run.get()));
    };
    const std::pair<const CQoroProfile*, Walked> profiles[] = {
        {m_profiles.input, Walked::kInput},
        {m_profiles.setup, Walked::kSetup},
        {m_profiles.preference, Walked::kPreference},
        {m_profiles.output, Walked::kOutput}};
    for (const auto& [profile, which] : profiles) {
        if (!profile) continue;
        walked = which;
        for (int32_t i = 0; i < profile->GetCount(); ++i) {
            const CQoroProfileParam* param = profile->GetAt(i);
            if (which == Walked::kSetup && HasStructureUnits()) {
                // Kept where the structure profile lacks the name.
                for (const char* tone : {kHybridTone, kHybridTone2})
                    if (IsName(param, tone))
                        if (const CQoroProfileParam* own = m_profiles.structure->Find(tone))
                            param = own;
            }
            if (!run->CanCascade(param)) {
                emit();
                run = std::make_unique<CQoroProfileParam>();
            }
            run->Cascade(param);
        }
    }
    emit();
}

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

void CQoroServiceImpl::SetOutputSize(int32_t width, int32_t height, int32_t scale10000) {
    m_assembler->SetOutputSize(uint32_t(width), uint32_t(height), double(uint32_t(scale10000)));
}

void CQoroServiceImpl::Assemble(int32_t width, int32_t height, QoroImageType type,
                                int32_t allowGrid) {
    m_assembler->Assemble(uint32_t(width), uint32_t(height), type, allowGrid != 0);
}

void CQoroServiceImpl::Run() {
    m_assembler->Run();
}

std::unique_ptr<CQoroService> NewQoroService(const char* deviceClass, const char* deviceName) {
    return std::make_unique<CQoroServiceImpl>(deviceClass, deviceName);
}

namespace {
// The built-in provider makes this service from here on.
const bool g_serviceHooked = (SetQoroServiceMaker(&NewQoroService), true);
}  // namespace

}  // namespace qoro
