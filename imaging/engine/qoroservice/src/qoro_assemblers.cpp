// How a profile service is made, and the service calls that both builds share. This unit is
// compiled in each build, over that build's assemblers.
#include <string>

#include "qoroservice/qoro_service.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

// Matches the class name exactly, case included. A null argument or an unknown class gives null
// rather than an exception; the CQoroServiceImpl constructor turns that null into
// kQoroErrNoAssembler.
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
    // Past this check m_assembler is set, so the forwarding methods below use it without testing
    // it.
    if (!m_assembler) QORO_THROW(kQoroErrNoAssembler);
}

CQoroServiceImpl::~CQoroServiceImpl() = default;

void CQoroServiceImpl::SetProfile(const char* name, CQoroProfile* profile) {
    if (!name || !profile) QORO_THROW(kQoroErrServiceNull);
    if (!*name) QORO_THROW(kQoroErrServiceEmpty);
    // An unknown name raises kQoroErrProfileName further down. The slot keeps the bare pointer, so
    // the caller must keep the profile alive until the chain has run.
    m_assembler->SetProfile(name, profile);
}

void CQoroServiceImpl::SetMode(int32_t sharpen, int16_t strength) {
    // The cast keeps the low eight bits, so 257 arrives as 1, the one value the sRGB mask helpers
    // take as on.
    m_assembler->SetMode(uint8_t(sharpen), strength);
}

void CQoroServiceImpl::AddEngine(std::unique_ptr<CQoroEngine> engine) {
    m_assembler->AddEngine(std::move(engine));
}

void CQoroServiceImpl::SetOutputSize(int32_t width, int32_t height, int32_t scale10000) {
    // The scale passes through uint32_t first, so -1 becomes 4,294,967,295.0 and not a negative
    // double.
    m_assembler->SetOutputSize(uint32_t(width), uint32_t(height), double(uint32_t(scale10000)));
}

std::unique_ptr<CQoroService> NewQoroService(const char* deviceClass, const char* deviceName) {
    return std::make_unique<CQoroServiceImpl>(deviceClass, deviceName);
}

namespace {
// The built-in provider makes this service from here on.
const bool g_serviceHooked = (SetQoroServiceMaker(&NewQoroService), true);
}  // namespace

}  // namespace qoro
