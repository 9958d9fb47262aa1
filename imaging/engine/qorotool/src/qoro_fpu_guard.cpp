#include "qorotool/qoro_fpu_guard.h"

#include <new>

#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kResultUnknown = 9999;

}  // namespace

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
        return kQoroErrExportAlloc;
    } catch (...) {
        return kResultUnknown;
    }
}

}  // namespace qoro
