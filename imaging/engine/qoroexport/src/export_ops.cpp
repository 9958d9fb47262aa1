// The image operations on buffers in memory: resize, quarter turns, rotated crops and the
// conversions between the two buffer forms. Each export is one template over the buffer kind:
// kind 3 (ZyQORO_B_*) takes a DIB and checks its header, kind 1 (ZyQORO_R_*) raw RGB.
#include "export_ops.h"

#include <cstring>
#include <memory>
#include <utility>

#include "export_chain.h"
#include "export_ops_forms.h"
#include "qoro_export_frame.h"
#include "qoro_handles.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_attributes.h"
#include "qoroprofile/qoro_profile_services.h"

namespace qoro {

// Input and output sizes have the same lower limit but separate results, so a caller can tell
// which of the two records was refused.
int QoroCheckInputSize(const ZyQORO_Size* size) {
    if (!size) return ZYQORO_E_NULL;
    if (size->width < 16 || size->height < 16) return ZYQORO_E_INPUT_SIZE;
    return 0;
}

int QoroCheckOutputSize(const ZyQORO_Size* size) {
    if (!size) return ZYQORO_E_NULL;
    if (size->width < 16 || size->height < 16) return ZYQORO_E_OUTPUT_SIZE;
    return 0;
}

// The header is copied out because the caller's pointer need not be aligned for the structure; 40
// bytes must be readable there. Width and height are signed, so a DIB with a negative height,
// meaning top row first, fails the test against 16. A 32-bit DIB gives ZYQORO_E_FORM.
int QoroCheckDibHeader(const void* dib) {
    QoroBitmapInfoHeader header;
    std::memcpy(&header, dib, sizeof header);
    if (header.width < 16 || header.height < 16) return ZYQORO_E_INPUT_SIZE;
    if (header.bitCount > 24 || header.planes > 3) return ZYQORO_E_FORM;
    return 0;
}

// Width and height must be the size that the steps produce, as they decide the block and the
// handle, while size describes the caller's buffer. Exceptions pass through to the caller's
// QoroGuarded, and the block is freed on the way.
ZyQORO_H_IMG* QoroRunToImage(int kind, const void* pixels, const ZyQORO_Size& size,
                             std::vector<std::unique_ptr<CQoroEngine>> steps, uint32_t width,
                             uint32_t height) {
    const uint32_t bytes = QoroExportBytes(kind, width, height);
    auto block = QoroNewPixelBlock(bytes);
    CQoroConverter converter;
    converter.AddEngine(QoroBufferReader(kind, pixels, size.width, size.height));
    // The steps run in the order of the vector. With no steps the reader feeds the writer directly
    // and the result is a plain copy.
    for (auto& step : steps) converter.AddEngine(std::move(step));
    // The writer gets a bare pointer, so the block must stay owned here until Convert has
    // finished.
    converter.AddEngine(QoroBufferWriter(kind, block.get(), bytes));
    converter.Convert();
    return NewImageHandle(kind, width, height, std::move(block), bytes);
}

}  // namespace qoro

using namespace qoro;

namespace {

// Fits the picture into outSize, turning it first if its orientation differs, and replaces outSize
// with the fitted size. The order of the checks decides which result a call with several bad
// arguments gets.
template <int Kind>
int ResizeImage(const void* pixels, const ZyQORO_Size* size, ZyQORO_Size* outSize, int32_t fitMode,
                ZyQORO_H_IMG** out) {
    if (int rc = QoroFirstChecks(pixels, out)) return rc;
    return QoroGuarded([&]() -> int {
        if (int rc = QoroCheckInputSize(size)) return rc;
        if (int rc = QoroCheckOutputSize(outSize)) return rc;
        if (fitMode != 0 && fitMode != 1) return ZYQORO_E_FIT;
        // Kind is fixed at compile time. Raw pixels have no header to check, so the test applies
        // to the DIB form only.
        if (Kind == kZyQoroKindDib)
            if (int rc = QoroCheckDibHeader(pixels)) return rc;

        // A landscape picture for a portrait output, or the reverse, is turned first.
        uint32_t width = size->width, height = size->height;
        // A 4000 x 3000 picture for a 600 x 800 output is turned and fitted as 3000 x 4000. If
        // either the picture or the output is square, turning gains nothing and is left out.
        const bool turn = width != height && outSize->width != outSize->height &&
                          (width > height) != (outSize->width > outSize->height);
        if (turn) std::swap(width, height);
        uint32_t fitWidth = 0, fitHeight = 0;
        double scale = 0;
        // The export's fit modes 0 and 1 become the service's 0 and 2. The scale is a by-product
        // that this operation does not use.
        CQoroService::CalcOutputSize(width, height, outSize->width, outSize->height,
                                     fitMode == 0 ? 0 : 2, &fitWidth, &fitHeight, &scale);
        outSize->width = fitWidth;
        outSize->height = fitHeight;

        std::vector<std::unique_ptr<CQoroEngine>> steps;
        // The turn must come before the resize because the fitted size was worked out for the
        // turned picture. The reader still gets the unturned size, which is how the caller's rows
        // lie.
        if (turn) steps.push_back(CreateTurnEngine(1));
        steps.push_back(CreateResizeEngine(int32_t(fitWidth), int32_t(fitHeight), 0));
        *out = QoroRunToImage(Kind, pixels, *size, std::move(steps), fitWidth, fitHeight);
        return 0;
    });
}

// Turns the picture by 0 to 3 quarter turns and, after success, writes the new width and height
// into the caller's size record.
template <int Kind>
int RotateImage(const void* pixels, ZyQORO_Size* size, int32_t turn, ZyQORO_H_IMG** out) {
    if (int rc = QoroFirstChecks(pixels, out)) return rc;
    return QoroGuarded([&]() -> int {
        if (int rc = QoroCheckInputSize(size)) return rc;
        if (turn < 0 || turn > 3) return ZYQORO_E_TURN;
        if (Kind == kZyQoroKindDib)
            if (int rc = QoroCheckDibHeader(pixels)) return rc;

        const ZyQORO_Size input = *size;
        // Only the odd turns exchange the sides: 640 x 480 becomes 480 x 640 for turn 1 or 3 and
        // stays 640 x 480 for 0 or 2.
        const bool quarter = turn == 1 || turn == 3;
        const uint32_t width = quarter ? input.height : input.width;
        const uint32_t height = quarter ? input.width : input.height;
        std::vector<std::unique_ptr<CQoroEngine>> steps;
        // Turn 0 adds no step, so the caller still receives a new handle with a copy of the
        // pixels.
        if (turn != 0) steps.push_back(CreateTurnEngine(turn));
        *out = QoroRunToImage(Kind, pixels, input, std::move(steps), width, height);
        // Reached only when the chain has run, so after a failure the record still describes the
        // caller's buffer.
        size->width = width;
        size->height = height;
        return 0;
    });
}

// Cuts a rectangle, given by its centre, size and angle, out of the picture and scales it to
// exactly the output size. No fitting takes place, which is why outSize is const here.
template <int Kind>
int FreeCropImage(const void* pixels, const ZyQORO_Size* size, const ZyQORO_Size* outSize,
                  const ZyQORO_CropRect* crop, int32_t angle, ZyQORO_H_IMG** out) {
    if (int rc = QoroFirstChecks(pixels, out)) return rc;
    return QoroGuarded([&]() -> int {
        if (int rc = QoroCheckInputSize(size)) return rc;
        if (int rc = QoroCheckOutputSize(outSize)) return rc;
        if (!crop) return ZYQORO_E_NULL;
        if (crop->width < 16 || crop->height < 16) return ZYQORO_E_CROP_SIZE;
        // The position is judged for the upright rectangle, as the angle is not passed.
        if (int rc = QoroCheckCropPosition(size->width, size->height, crop->centreX, crop->centreY,
                                           crop->width, crop->height))
            return rc;
        if (Kind == kZyQoroKindDib)
            if (int rc = QoroCheckDibHeader(pixels)) return rc;

        // The trimming keeps the input's size; the resize brings the crop to the output size.
        std::vector<std::unique_ptr<CQoroEngine>> steps;
        // The casts of the centre keep its value: the crop is at least 16 wide and high, and the
        // position check requires the centre to be at least half of that, so it is 8 or more both
        // ways.
        steps.push_back(CreateFreeTrimmingEngine(
            int32_t(size->width), int32_t(size->height), crop->width, crop->height,
            uint32_t(crop->centreX), uint32_t(crop->centreY), int16_t(angle), 0, nullptr));
        steps.push_back(CreateResizeEngine(int32_t(outSize->width), int32_t(outSize->height), 0));
        *out =
            QoroRunToImage(Kind, pixels, *size, std::move(steps), outSize->width, outSize->height);
        return 0;
    });
}

// The other form of the same pixels. Only the size record is checked: it, not a DIB's header,
// decides the rows read.
template <int FromKind>
int FormatConversion(const void* pixels, const ZyQORO_Size* size, ZyQORO_H_IMG** out) {
    if (int rc = QoroFirstChecks(pixels, out)) return rc;
    return QoroGuarded([&]() -> int {
        if (int rc = QoroCheckInputSize(size)) return rc;
        constexpr int kToKind = FromKind == kZyQoroKindDib ? kZyQoroKindRaw : kZyQoroKindDib;
        // The block is sized for the target form, which differs from the source's. For 101 x 50
        // the raw pixels take 15150 bytes, but the DIB takes 40 + 304 x 50 = 15240.
        const uint32_t bytes = QoroExportBytes(kToKind, size->width, size->height);
        auto block = QoroNewPixelBlock(bytes);
        if (FromKind == kZyQoroKindDib)
            QoroDibToRaw(pixels, size->width, size->height, block.get());
        else
            QoroRawToDib(pixels, size->width, size->height, block.get());
        *out = NewImageHandle(kToKind, size->width, size->height, std::move(block), bytes);
        return 0;
    });
}

}  // namespace

// The output size is read and then overwritten with the fitted one, so a caller who repeats the
// call must set it again.
ZYQORO_API int ZyQORO_B_ResizeImage(const void* dib, const ZyQORO_Size* size, ZyQORO_Size* outSize,
                                    int32_t fitMode, ZyQORO_H_IMG** out) {
    return ResizeImage<kZyQoroKindDib>(dib, size, outSize, fitMode, out);
}
ZYQORO_API int ZyQORO_R_ResizeImage(const void* rgb, const ZyQORO_Size* size, ZyQORO_Size* outSize,
                                    int32_t fitMode, ZyQORO_H_IMG** out) {
    return ResizeImage<kZyQoroKindRaw>(rgb, size, outSize, fitMode, out);
}

// The size record goes in as the input's size and comes back as the result's, ready to be passed
// on with the new image.
ZYQORO_API int ZyQORO_B_RotateImage(const void* dib, ZyQORO_Size* size, int32_t turn,
                                    ZyQORO_H_IMG** out) {
    return RotateImage<kZyQoroKindDib>(dib, size, turn, out);
}
ZYQORO_API int ZyQORO_R_RotateImage(const void* rgb, ZyQORO_Size* size, int32_t turn,
                                    ZyQORO_H_IMG** out) {
    return RotateImage<kZyQoroKindRaw>(rgb, size, turn, out);
}

// Both size records are only read. The result has exactly the output size.
ZYQORO_API int ZyQORO_B_FreeCropImage(const void* dib, const ZyQORO_Size* size,
                                      const ZyQORO_Size* outSize, const ZyQORO_CropRect* crop,
                                      int32_t angle, ZyQORO_H_IMG** out) {
    return FreeCropImage<kZyQoroKindDib>(dib, size, outSize, crop, angle, out);
}
ZYQORO_API int ZyQORO_R_FreeCropImage(const void* rgb, const ZyQORO_Size* size,
                                      const ZyQORO_Size* outSize, const ZyQORO_CropRect* crop,
                                      int32_t angle, ZyQORO_H_IMG** out) {
    return FreeCropImage<kZyQoroKindRaw>(rgb, size, outSize, crop, angle, out);
}

// The result is the other kind: this one returns raw RGB, and its twin below returns a DIB.
ZYQORO_API int ZyQORO_B_FormatConversion(const void* dib, const ZyQORO_Size* size,
                                         ZyQORO_H_IMG** out) {
    return FormatConversion<kZyQoroKindDib>(dib, size, out);
}

ZYQORO_API int ZyQORO_R_FormatConversion(const void* rgb, const ZyQORO_Size* size,
                                         ZyQORO_H_IMG** out) {
    return FormatConversion<kZyQoroKindRaw>(rgb, size, out);
}
