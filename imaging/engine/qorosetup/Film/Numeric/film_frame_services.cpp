/*
 * Keeps one process-wide provider pointer beside a fallback object that refuses tone and plane
 * work with code 1, and chooses between them at each fetch, so an install reaches callers from
 * their next fetch on.
 */
#include "Film/Numeric/film_frame_services.h"

#include <atomic>

#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

constexpr SetupCode kNotBuilt = 1;

std::atomic<CFilmFrameServices*> g_services{nullptr};

}  // namespace

SetupCode CFilmFrameServices::ApplyToneToFrame(const FilmFrameImage&, const FrameToneTables&,
                                               const FilmToneProfile&, const ChannelCoefSet&,
                                               const ChannelCoefSet&, ImageRgb16*) {
    return kNotBuilt;
}

SetupCode CFilmFrameServices::AllocFacePlane(const ImagePlane8&, ImagePlaneF64*, std::int16_t*) {
    return kNotBuilt;
}

SetupCode CFilmFrameServices::BuildFaceLocusPlane(const ImageRgb16&, const std::uint8_t*,
                                                  ImagePlaneF64*) {
    return kNotBuilt;
}

void CFilmFrameServices::FreeFacePlane(ImagePlaneF64* plane) {
    KernelFree(plane->data);
    plane->data = nullptr;
}

CFilmFrameServices& FilmFrameServices() {
    static CFilmFrameServices builtIn;
    // Pairs with the release store in SetFilmFrameServices, so a thread that sees the new pointer
    // also sees the provider fully constructed.
    CFilmFrameServices* installed = g_services.load(std::memory_order_acquire);
    return installed ? *installed : builtIn;
}

void SetFilmFrameServices(CFilmFrameServices* services) {
    g_services.store(services, std::memory_order_release);
}

}  // namespace qoro
