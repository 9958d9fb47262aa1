/*
 * Forwards profile sizing, export, import and file loading to the profile itself through one
 * current service object that callers can swap. Databases and services are built by two separately
 * installed maker functions, and a request made with no maker installed raises an error. The
 * current object and both makers are file-level pointers with no lock, so installing must not
 * overlap with use on another thread. The output size calculation stands apart and uses none of
 * that state.
 */
#include "qoroprofile/qoro_profile_services.h"

#include <algorithm>

#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kDatabaseMissing = 706;
constexpr int kServiceNullArgument = 1111;
constexpr int kServiceEmptyName = 1112;
constexpr int kServiceNoAssembler = 1101;
constexpr int kServiceSourceWidth = 1113;
constexpr int kServiceSourceHeight = 1114;

CQoroProfileServices g_builtIn;
// Stays non-null because the setter turns null into the built-in object, so the accessor can
// dereference it unchecked.
CQoroProfileServices* g_current = &g_builtIn;
// Constant-initialised, so a maker installed by another file's start-up code always stays.
QoroProfileDbMaker g_databaseMaker = nullptr;
QoroServiceMaker g_serviceMaker = nullptr;

}  // namespace

uint32_t CQoroProfileServices::GetDataSize(CQoroProfile& profile) {
    return profile.GetDataSize();
}
void CQoroProfileServices::ExportData(const CQoroProfile& profile, void* buffer, uint32_t size,
                                      uint32_t* written) {
    profile.ExportData(buffer, size, written);
}
void CQoroProfileServices::ImportData(CQoroProfile& profile, const void* data, uint32_t size) {
    profile.ImportData(data, size);
}
void CQoroProfileServices::LoadFile(CQoroProfile& profile, const char* path) {
    profile.LoadFile(path);
}
std::unique_ptr<CQoroProfileDb> CQoroProfileServices::NewProfileDb(const char* dataFolder) {
    if (g_databaseMaker) return g_databaseMaker(dataFolder);
    ThrowQoroErrorF(kDatabaseMissing, "device profile database not built");
}
std::unique_ptr<CQoroService> CQoroProfileServices::NewService(const char* deviceClass,
                                                               const char* dataFolder) {
    // Argument errors come before the missing-maker error, and the null test must precede the
    // dereference of dataFolder. An empty deviceClass is passed on to the maker.
    if (!deviceClass || !dataFolder) QORO_THROW(kServiceNullArgument);
    if (!*dataFolder) QORO_THROW(kServiceEmptyName);
    if (g_serviceMaker) return g_serviceMaker(deviceClass, dataFolder);
    ThrowQoroErrorF(kServiceNoAssembler, "no assembler for the class %s", deviceClass);
}

// Returns the old maker so a caller can put it back later. Installing null makes NewProfileDb
// raise 706 again.
QoroProfileDbMaker SetQoroProfileDbMaker(QoroProfileDbMaker maker) {
    const QoroProfileDbMaker previous = g_databaseMaker;
    g_databaseMaker = maker;
    return previous;
}

QoroServiceMaker SetQoroServiceMaker(QoroServiceMaker maker) {
    const QoroServiceMaker previous = g_serviceMaker;
    g_serviceMaker = maker;
    return previous;
}

// With source 4000x2000 and target 1000x1000 the ratios are 0.25 and 0.5. Mode 0 takes the smaller
// and gives 1000x500, mode 2 gives exactly 1000x1000 with scale 0.5, and other modes give
// 2000x1000. Fractions of a pixel are cut off.
void CQoroService::CalcOutputSize(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth,
                                  uint32_t targetHeight, int mode, uint32_t* outWidth,
                                  uint32_t* outHeight, double* outScale) {
    if (!outWidth || !outHeight || !outScale) QORO_THROW(kServiceNullArgument);
    // Both source sides are divisors below, so zero must be refused first.
    if (sourceWidth == 0) QORO_THROW(kServiceSourceWidth);
    if (sourceHeight == 0) QORO_THROW(kServiceSourceHeight);
    // A zero on either target side means no scaling, whatever the mode.
    if (targetWidth == 0 || targetHeight == 0) {
        *outWidth = sourceWidth;
        *outHeight = sourceHeight;
        *outScale = 1.0;
        return;
    }
    const double rx = double(targetWidth) / double(sourceWidth);
    const double ry = double(targetHeight) / double(sourceHeight);
    const double scale = mode == 0 ? std::min(rx, ry) : std::max(rx, ry);
    *outScale = scale;
    if (mode == 2) {
        *outWidth = targetWidth;
        *outHeight = targetHeight;
    } else {
        *outWidth = static_cast<uint32_t>(double(sourceWidth) * scale);
        *outHeight = static_cast<uint32_t>(double(sourceHeight) * scale);
    }
}

CQoroProfileServices& QoroProfileServices() {
    return *g_current;
}

CQoroProfileServices* SetQoroProfileServices(CQoroProfileServices* services) {
    // The built-in object is reported as null, so the result can be handed back to this function
    // to restore the earlier state. The pointer is kept without ownership, so the installed object
    // must outlive its use.
    CQoroProfileServices* previous = g_current == &g_builtIn ? nullptr : g_current;
    g_current = services ? services : &g_builtIn;
    return previous;
}

}  // namespace qoro
