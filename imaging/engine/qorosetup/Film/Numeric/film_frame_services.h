// The film controllers' routines that the exposure-condition profile calls: rendering a frame
// through its tone curves and rebuilding the weight (face) plane from stored statistics. They
// belong to the negative-film controller; until it is built, the numerics reach them through
// one installable provider, FilmFrameServices(), and tests install fakes. The provider built in
// refuses every call (1), so an exposure-condition profile fails cleanly with 0x7001.
//
// Installing is meant for start-up (or a test's set-up); the provider is read atomically but
// must outlive every call that uses it.
#pragma once

#include <cstdint>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_error.h"
#include "setuprecords/setup_image.h"

namespace qoro {

class CFilmFrameServices {
  public:
    virtual ~CFilmFrameServices() = default;
    // Renders the 16-bit frame through the frame tables and the profile (with the two compact
    // groups) into work (frame size, pixels allocated by the caller). 0 or a non-zero code.
    virtual SetupCode ApplyToneToFrame(const FilmFrameImage& frame, const FrameToneTables& tables,
                                       const FilmToneProfile& profile, const ChannelCoefSet& dcmy,
                                       const ChannelCoefSet& contrastKey, ImageRgb16* work);
    // Allocates the zeroed, bordered double plane of the byte plane's size into *plane and
    // stores the smoothing filter {F, A, pad}. 0, or 17.
    virtual SetupCode AllocFacePlane(const ImagePlane8& mask, ImagePlaneF64* plane,
                                     std::int16_t filter[3]);
    // Fills the plane from the rendered image and the stored face statistics (the weight-plane
    // parameters, whose first byte is the enable flag). 0 or a non-zero code.
    virtual SetupCode BuildFaceLocusPlane(const ImageRgb16& work, const std::uint8_t* faceStats,
                                          ImagePlaneF64* plane);
    // Releases a plane made by AllocFacePlane (KernelFree here) and sets its pointer to null.
    virtual void FreeFacePlane(ImagePlaneF64* plane);
};

// The installed provider, or the built-in one that refuses.
CFilmFrameServices& FilmFrameServices();
// Installs a provider (null: the built-in one again).
void SetFilmFrameServices(CFilmFrameServices* services);

}  // namespace qoro
