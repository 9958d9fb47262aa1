#include "qoro_export_frame.h"

#include <new>

#include "qorotool/qoro_exception.h"

namespace qoro {

CQoroFpuGuard::CQoroFpuGuard() {
    fegetenv(&m_caller);
    // The default environment: round-to-nearest, every exception masked, no pending flags, no
    // flush-to-zero or denormals-are-zero.
    fesetenv(FE_DFL_ENV);
}

CQoroFpuGuard::~CQoroFpuGuard() {
    Restore();
}

void CQoroFpuGuard::Restore() {
    if (m_restored) return;
    // fesetenv, not feupdateenv: flags raised while the engine worked must not trap in a caller
    // that unmasked them.
    fesetenv(&m_caller);
    m_restored = true;
}

bool QoroIsAllocFailure() noexcept {
    try {
        throw;
    } catch (const CQoroException& e) {
        return e.GetCode() == kQoroErrExportAlloc;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

int QoroResultOfCurrentException() noexcept {
    try {
        throw;
    } catch (const CQoroException& e) {
        return e.GetCode();
    } catch (const std::bad_alloc&) {
        return ZYQORO_E_ALLOC;
    } catch (...) {
        return ZYQORO_E_UNKNOWN;
    }
}

uint64_t CalcExportBufferSize(int kind, uint32_t width, uint32_t height, int bits, int channels) {
    const uint64_t sampleBytes = static_cast<uint64_t>((bits + 7) / 8);
    const uint64_t row = uint64_t{width} * static_cast<uint64_t>(channels) * sampleBytes;
    if (kind == kZyQoroKindRaw) return row * height;
    return uint64_t{height} * ((row + 3) / 4 * 4) + 40;
}

bool QoroIsSetupClass(const char* deviceClass) noexcept {
    return std::strcmp(deviceClass, "Dsc") == 0 || std::strcmp(deviceClass, "Scnrref") == 0;
}

}  // namespace qoro
