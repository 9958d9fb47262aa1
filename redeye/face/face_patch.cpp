/*
 * Cuts a small upright patch around a face from an 8-bit image, given the two eye points.
 * CutFacePatch takes scale, angle and centre from FacePatchGeometryOf, and CutRotatedPatch then
 * runs the pixels through an oversized clamped crop, a resize by the installed PlaneResizer, a
 * rotation by the affine engine and a crop to the final size. Each step makes a new plane, and the
 * one before it is freed once it has been used. The resizer pointer is the state shared between
 * calls and has to be set before the first cut.
 */
#include "face/face_patch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "iFace_CAffineEngine.h"
#include "iFace_CImage.h"
#include "iFace_CImageProcessor.h"

namespace irisweep {

namespace {

constexpr std::uint32_t kPatchManagerNumber = 501;
const PlaneResizer* g_resizer = nullptr;

}  // namespace

// Only the pointer is kept, so the PlaneResizer has to outlive every cut made after this call.
// Passing null makes later cuts return 1.
void SetFacePatchResizer(const PlaneResizer* resizer) {
    g_resizer = resizer;
}

const PlaneResizer* GetFacePatchResizer() {
    return g_resizer;
}

// Measures the line's deviation from the vertical with atan, adds half a turn when the second
// point is lower, then takes off 90 so that a level line to the right is 0. With y growing
// downwards, angles increase clockwise in the image. (0, 0) to (10, 10): atan(-1) gives -45.003,
// plus 180, minus 90, is 44.997, which the cast cuts to 44.
std::int16_t EyeLineAngle(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    if (y0 == y1) return x0 <= x1 ? 0 : 180;
    double t = std::atan(static_cast<double>(x1 - x0) / static_cast<double>(y0 - y1)) * 57.3;
    if (y0 < y1) t += 180.0;
    t -= 90.0;
    if (t < 0.0) t += 360.0;
    return static_cast<std::int16_t>(t);
}

std::int32_t RotatePointAbout(double centreX, double centreY, double* x, double* y, double angle) {
    const double r = angle / 57.2958;
    // Both offsets are taken before *x is overwritten, since the new y needs the old x as well.
    // (10, 0) about the origin by 90 gives (0, 10).
    const double dx = *x - centreX;
    const double dy = *y - centreY;
    *x = centreX + dx * std::cos(r) - dy * std::sin(r);
    *y = centreY + dx * std::sin(r) + dy * std::cos(r);
    return 0;
}

std::int32_t CropPlaneClamped(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                              std::uint8_t** out, std::int32_t outWidth, std::int32_t outHeight,
                              std::int32_t centreX, std::int32_t centreY, std::int32_t channels) {
    *out = nullptr;
    if (width < 1 || height < 1 || outWidth < 1 || outHeight < 1 || channels < 1) return 1;
    const std::size_t bytes = static_cast<std::size_t>(outWidth) * outHeight * channels;
    auto* plane = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!plane) return 1;
    // The sample at centreX goes to output column (outWidth + 1) / 2: 100 for a width of 200, 3
    // for a width of 5.
    const std::int32_t left = centreX - (outWidth + 1) / 2;
    const std::int32_t top = centreY - (outHeight + 1) / 2;
    for (std::int32_t y = 0; y < outHeight; ++y) {
        std::int32_t row = top + y;
        // Rows outside the source repeat its first or last row, so reads stay inside the plane
        // even when the window lies wholly outside it.
        row = row < 0 ? 0 : row >= height ? height - 1 : row;
        const std::uint8_t* line = source + static_cast<std::size_t>(row) * width * channels;
        std::uint8_t* to = plane + static_cast<std::size_t>(y) * outWidth * channels;
        for (std::int32_t x = 0; x < outWidth; ++x) {
            std::int32_t column = left + x;
            column = column < 0 ? 0 : column >= width ? width - 1 : column;
            std::memcpy(to + static_cast<std::size_t>(x) * channels,
                        line + static_cast<std::size_t>(column) * channels,
                        static_cast<std::size_t>(channels));
        }
    }
    *out = plane;
    return 0;
}

std::int32_t RotatePlaneWithManagers(const EngineEnv& env, const std::uint8_t* samples,
                                     std::int32_t width, std::int32_t height, std::int16_t depth,
                                     std::int16_t channels, std::uint8_t** out,
                                     std::int32_t* outWidth, std::int32_t* outHeight,
                                     std::int16_t angle, const std::int16_t* background,
                                     std::int16_t interpolation) {
    // Rejected arguments leave *out as it was, so a caller that frees it afterwards has to start
    // it at null. Negative angles pass this test.
    if (!samples || width < 4 || height < 4 || depth < 8 || depth > 16 || channels < 1 ||
        channels > 3 || !out || angle >= 360 || interpolation < 1 || interpolation > 3)
        return 2;
    iFace_CImageProcessor* processor = new_iFace_CImageProcessor(&env);
    iFace_CAffineEngine* engine = new_iFace_CAffineEngine(&env);
    std::int32_t result = -1;
    if (processor && engine) {
        std::uint32_t rotatedWidth = 0, rotatedHeight = 0;
        iFace_CAffineEngine_SetRotateFitParam(
            engine, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
            static_cast<double>(angle), &rotatedWidth, &rotatedHeight);
        static constexpr std::uint32_t kKinds[3][2] = {{1, 0}, {2, 0}, {3, 4}};
        iFace_CAffineEngine_SetInterpolation(
            engine, static_cast<std::int32_t>(kKinds[interpolation - 1][0]),
            kKinds[interpolation - 1][1]);
        if (background) {
            std::uint32_t colour[4] = {};
            for (std::int32_t k = 0; k < channels; ++k)
                colour[k] = static_cast<std::uint32_t>(background[k]);
            iFace_CAffineEngine_SetBackColor(engine, colour);
        }
        iFace_CEngineList_AddEngine(iFace_CImageProcessor_GetEngineList(processor),
                                    &engine->object);
        const auto d = static_cast<std::uint32_t>(depth);
        const auto c = static_cast<std::uint32_t>(channels);
        const ImageInfo source{
            d, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), c, 0, 1, 0};
        const ImageInfo rotated{d, rotatedWidth, rotatedHeight, c, 0, 1, 0};
        // The run takes its output size as 32 bits, so a larger result is refused here with -3
        // instead of being cut short.
        const std::uint64_t size = CalcDataSize(&rotated);
        *out = size > 0 && size <= UINT32_MAX
                   ? static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)))
                   : nullptr;
        if (!*out) {
            result = -3;
        } else if (iFace_CImageProcessor_MemToMem(processor, samples, &source, *out,
                                                  static_cast<std::uint32_t>(size), d) != nullptr) {
            std::free(*out);
            *out = nullptr;
        } else {
            if (outWidth) *outWidth = static_cast<std::int32_t>(rotatedWidth);
            if (outHeight) *outHeight = static_cast<std::int32_t>(rotatedHeight);
            result = 0;
        }
    }
    // The processor was handed the engine for its list and is deleted before it.
    DeleteObject(processor ? &processor->object : nullptr);
    DeleteObject(engine ? &engine->object : nullptr);
    return result;
}

std::int32_t RotatePlaneThroughEngine(const std::uint8_t* samples, std::int32_t width,
                                      std::int32_t height, std::int16_t depth,
                                      std::int16_t channels, std::uint8_t** out,
                                      std::int32_t* outWidth, std::int32_t* outHeight,
                                      std::int16_t angle, const std::int16_t* background,
                                      std::int16_t interpolation) {
    MemManager* mm = CreateMemManager(kPatchManagerNumber);
    ErrManager* em = CreateErrManager(kPatchManagerNumber);
    if (!mm || !em) {
        DeleteErrManager(em);
        DeleteMemManager(mm);
        return 1;
    }
    em->SetCallLog(em, nullptr);
    const std::int32_t result =
        RotatePlaneWithManagers(EngineEnv{mm, em}, samples, width, height, depth, channels, out,
                                outWidth, outHeight, angle, background, interpolation);
    // RotatePlaneWithManagers has deleted its processor and engine by now, so the managers can go.
    DeleteErrManager(em);
    DeleteMemManager(mm);
    return result;
}

// *patch stays null until the last step, so a return of 1 leaves the caller nothing to free.
std::int32_t CutRotatedPatch(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                             std::int16_t angle, double scale, std::int32_t centreX,
                             std::int32_t centreY, std::int32_t patchWidth,
                             std::int32_t patchHeight, std::uint8_t** patch) {
    *patch = nullptr;
    const PlaneResizer* resizer = GetFacePatchResizer();
    if (!resizer || !resizer->resize || !resizer->release || !(scale > 0.0)) return 1;
    // The crop covers 1.4 patch sides after scaling, close to a square's diagonal, so that the
    // turn brings image samples rather than background into nearly all of the patch. Patch 200 at
    // scale 0.5: f = 2.8, crop 560, resized 280.
    const double f = 1.4 / scale;
    const auto cropWidth = static_cast<std::int32_t>(patchWidth * f + 0.5);
    const auto cropHeight = static_cast<std::int32_t>(patchHeight * f + 0.5);
    std::uint8_t* crop = nullptr;
    if (CropPlaneClamped(image, width, height, &crop, cropWidth, cropHeight, centreX, centreY, 1) !=
        0)
        return 1;
    // Only a request: the resizer writes the size it really made back into these, and the rotation
    // has to use that size.
    std::int32_t resizedWidth = static_cast<std::int32_t>(cropWidth * scale + 0.5);
    std::int32_t resizedHeight = static_cast<std::int32_t>(cropHeight * scale + 0.5);
    std::uint8_t* resized = nullptr;
    const std::int32_t resizedResult =
        resizer->resize(crop, cropWidth, cropHeight, &resizedWidth, &resizedHeight, &resized);
    std::free(crop);
    if (resizedResult != 0 || !resized) return 1;

    static constexpr std::int16_t kBlack[3] = {0, 0, 0};
    std::uint8_t* rotated = nullptr;
    std::int32_t rotatedWidth = 0, rotatedHeight = 0;
    const std::int32_t rotation =
        RotatePlaneThroughEngine(resized, resizedWidth, resizedHeight, 8, 1, &rotated,
                                 &rotatedWidth, &rotatedHeight, angle, kBlack, 2);
    resizer->release(resized);
    if (rotation != 0) {
        std::free(rotated);
        return 1;
    }
    std::uint8_t* final = nullptr;
    if (CropPlaneClamped(rotated, rotatedWidth, rotatedHeight, &final, patchWidth, patchHeight,
                         (rotatedWidth + 1) / 2, (rotatedHeight + 1) / 2, 1) != 0) {
        std::free(rotated);
        return 1;
    }
    std::free(rotated);
    const std::size_t bytes = static_cast<std::size_t>(patchWidth) * patchHeight;
    auto* out = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!out) {
        std::free(final);
        return 1;
    }
    std::memcpy(out, final, bytes);
    std::free(final);
    *patch = out;
    return 0;
}

// Rotates the eye midpoint into a frame where the eye line is level, moves it down there and
// rotates it back, so that down follows the face. Eyes at (100, 100) and (220, 100): distance 120,
// scale 0.5, angle 0, midpoint (160.5, 100.5), moved down by 60, centre (161, 161).
FacePatchGeometry FacePatchGeometryOf(std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                      std::int32_t y1, std::int16_t tilt) {
    FacePatchGeometry g{};
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    g.distance = std::sqrt(dx * dx + dy * dy);
    // With whole coordinates this happens only when the points coincide; returning here avoids
    // dividing by zero and leaves the other fields 0.
    if (g.distance < 1.0) return g;
    g.scale = 60.0 / g.distance;
    g.angle = EyeLineAngle(x0, y0, x1, y1);
    // The added 1 is two half pixels: pixel x has its centre at x + 0.5.
    g.midpointX = (x0 + 1 + x1) / 2.0;
    g.midpointY = (y0 + 1 + y1) / 2.0;
    double mx = g.midpointX;
    double my = g.midpointY;
    // Half-profile faces get their centre 20 patch pixels lower, converted to whole image pixels:
    // 40 at scale 0.5.
    const double o =
        (tilt == 45 || tilt == -45) ? static_cast<std::int32_t>(20.0 / g.scale + 0.5) : 0;
    RotatePointAbout(0.0, 0.0, &mx, &my, -g.angle);
    my += o + g.distance / 2;
    RotatePointAbout(0.0, 0.0, &mx, &my, g.angle);
    g.centreX = static_cast<std::int32_t>(mx + 0.5);
    g.centreY = static_cast<std::int32_t>(my + 0.5);
    return g;
}

std::int32_t CutFacePatch(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                          std::uint8_t** patch, std::int32_t patchWidth, std::int32_t patchHeight,
                          std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                          double* scale, double* angle, std::int32_t* centreX,
                          std::int32_t* centreY, std::int16_t tilt) {
    *patch = nullptr;
    const FacePatchGeometry g = FacePatchGeometryOf(x0, y0, x1, y1, tilt);
    if (g.distance < 1.0) return 1;
    // The four results below are written only after a successful cut; on 1 they keep the caller's
    // values.
    if (CutRotatedPatch(image, width, height, g.angle, g.scale, g.centreX, g.centreY, patchWidth,
                        patchHeight, patch) != 0)
        return 1;
    *scale = g.scale;
    *angle = g.angle;
    *centreX = g.centreX;
    *centreY = g.centreY;
    return 0;
}

}  // namespace irisweep
