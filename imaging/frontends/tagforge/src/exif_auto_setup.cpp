/*
 * Renders the caller's picture in two passes. The first shrinks it to a small work image, from
 * which the set-up and structure profiles are derived; the second reads the same bytes again at
 * full size and renders them through those profiles into a new buffer. The drivers check the
 * arguments, wrap the caller's memory in an input handle and go through Drive, where exceptions
 * become result codes. RunObjects carries the profiles from one pass to the next and ChainPlan the
 * choices of class, rectangle and scale, so both must be filled before RunFinalChain.
 */
#include "exif_auto_setup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "frame_writers.h"
#include "level_correct.h"
#include "qel/base/station_root.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qorofile/qoro_image.h"
#include "qorofile/qoro_jpeg_reader.h"
#include "qorofile/qoro_tag.h"
#include "qorofile/qoro_tiff_reader.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"
#include "run_services.h"

namespace tagforge {

namespace {

using qoro::CQoroImageInfo;
using qoro::CQoroImageTag;
using qoro::CQoroProfile;

constexpr double kLevelLow = 0.005;
constexpr double kLevelHigh = 0.995;
constexpr int kLevelDepth = 8;
constexpr int32_t kInputResolution = 2835;    // 72 dpi in pixels a metre
constexpr int32_t kOutputResolution = 11811;  // 300 dpi

// The fields of a packed DIB's info header that the checks read.
struct DibFields {
    int32_t width, height;
    uint16_t planes, bitCount;
};

// Copies the fields out byte by byte, as the caller's pointer need not be aligned for 32-bit
// reads. The first 16 bytes of the header must be readable.
DibFields ReadDibFields(const void* dib) {
    const auto* b = static_cast<const uint8_t*>(dib);
    DibFields f;
    std::memcpy(&f.width, b + 4, 4);
    std::memcpy(&f.height, b + 8, 4);
    std::memcpy(&f.planes, b + 12, 2);
    std::memcpy(&f.bitCount, b + 14, 2);
    return f;
}

// A side of 16 passes and 15 fails. It takes unsigned sides; the DIB driver compares its signed
// header fields itself.
bool IsSideTooSmall(uint32_t side) {
    return side < 16;
}

// The checks after the image, in order (paramDir to sharpnessLevel).
int CheckArgs(const RunArgs& a, bool anyKind) {
    // The order of these tests decides which code a caller gets when several arguments are wrong.
    // The crop is not looked at here: CheckCropRect does that later, inside the guarded run.
    if (!a.paramDir) return TAGFORGE_E_NULL;
    if (!*a.paramDir) return TAGFORGE_E_EMPTY;
    // The rotation is unsigned, so a negative value from a caller arrives as a huge one and fails
    // this single test.
    if (a.rotation > 3) return TAGFORGE_E_ROTATION;
    if (a.outSize && (IsSideTooSmall(a.outSize->width) || IsSideTooSmall(a.outSize->height)))
        return TAGFORGE_E_OUT_SIZE;
    if (a.outKind < kOutputRaw || a.outKind > (anyKind ? kOutputBrix : kOutputDib))
        return TAGFORGE_E_OUT_KIND;
    if (!a.outputProfile) return TAGFORGE_E_NULL;
    if (!*a.outputProfile) return TAGFORGE_E_EMPTY;
    const AutoSetupFlags* f = a.flags;
    if (!f) return TAGFORGE_E_NULL;
    // The magic is tested before the other fields, so that a structure of another form is refused
    // before its contents are read as switches.
    if (f->magic != TAGFORGE_FLAGS_MAGIC) return TAGFORGE_E_FLAGS_MAGIC;
    if (f->autoSetup != 0 && f->autoSetup != 1) return TAGFORGE_E_SWITCH;
    if (f->setupMode != 1 && f->setupMode != 2) return TAGFORGE_E_SETUP_MODE;
    if (f->levelCorrection != 0 && f->levelCorrection != 1) return TAGFORGE_E_LEVEL;
    if (f->reservedSwitch != 0 && f->reservedSwitch != 1) return TAGFORGE_E_SWITCH;
    if (f->sharpnessLevel < 0 || f->sharpnessLevel > 20) return TAGFORGE_E_SHARPNESS;
    return 0;
}

// The result's size before any crop check: the output size, the crop or the input. Sizes that
// do not fit the handle's 32-bit byte count are refused as an allocation failure up front.
bool FitsHandle(uint64_t inputBytes, const RunArgs& a, uint32_t width, uint32_t height) {
    // Widened to 64 bits so that the product can exceed the limit instead of wrapping: 40000 x
    // 40000 raw pixels need 4,800,000,000 bytes, more than 4,294,967,295, and are refused.
    uint64_t w = width, h = height;
    if (a.outSize) {
        w = a.outSize->width, h = a.outSize->height;
    } else if (a.crop) {
        // The rectangle has not been checked against the picture yet. A 60000 x 60000 crop of a
        // small picture therefore ends as an allocation failure here and does not reach the crop
        // codes.
        w = a.crop->width, h = a.crop->height;
    }
    const uint64_t limit = UINT32_MAX;
    return inputBytes <= limit && OutputBufferSize(a.outKind, w, h) <= limit;
}

// The input handle over the caller's bytes: never written, never freed.
ZyQORO_H_IMG MakeInputHandle(const void* pixels, uint64_t bytes, uint32_t width, uint32_t height,
                             const CQoroImageTag* tag) {
    // The description is released into the handle as a plain pointer, and Drive takes it over. The
    // byte count is narrowed to 32 bits below, so FitsHandle must have accepted it first.
    auto info = std::make_unique<CQoroImageInfo>();
    info->m_width = int32_t(width);
    info->m_height = int32_t(height);
    // DIB input gets this type too. MakeReader chooses by input kind first and looks at the layout
    // only for raw input.
    info->SetType(qoro::kQoroTypeRgb8);
    info->CopyAttribute(tag);
    return ZyQORO_H_IMG{kImageHandleMagic,
                        info.release(),
                        static_cast<uint8_t*>(const_cast<void*>(pixels)),
                        uint32_t(bytes),
                        1,
                        0};
}

// Input handle, output handle, the run; the output goes to *out only when the run completed.
int Drive(ZyQORO_H_IMG input, const RunArgs& args, int inputKind, ZyQORO_H_IMG** out) {
    // Owns the description for the whole call, so it is freed whether the run succeeds or fails.
    // The pixels stay with the caller.
    const std::unique_ptr<CQoroImageInfo> inputInfo(input.info);
    return Guarded([&]() -> int {
        // Must run before MapCropToSource, whose unsigned subtractions rely on the limits tested
        // here. It throws, so it belongs inside the guarded function.
        CheckCropRect(uint32_t(input.info->m_width), uint32_t(input.info->m_height), args.rotation,
                      args.crop);
        // Until the release below, a throw from the run deletes the new handle, and the caller
        // keeps the null that the driver stored in *out.
        std::unique_ptr<ZyQORO_H_IMG, void (*)(ZyQORO_H_IMG*)> output(NewImageHandle(),
                                                                      DeleteImageHandle);
        RunExifAutoSetup(&input, args, inputKind, output.get());
        *out = output.release();
        return 0;
    });
}

int DriveRaw(const uint8_t* rgb, const uint32_t* size, const RunArgs& args,
             const CQoroImageTag* tag, ZyQORO_H_IMG** out, bool anyKind) {
    // Tested before anything else because the result pointer is cleared next; each later failure
    // then leaves the caller with null, not a stale handle.
    if (!out) return TAGFORGE_E_NULL;
    *out = nullptr;
    if (!rgb || !size) return TAGFORGE_E_NULL;
    if (IsSideTooSmall(size[0]) || IsSideTooSmall(size[1])) return TAGFORGE_E_IMAGE_SIZE;
    if (int rc = CheckArgs(args, anyKind)) return rc;
    const uint64_t bytes = RawImageSize(size[0], size[1]);
    if (!FitsHandle(bytes, args, size[0], size[1])) return TAGFORGE_E_ALLOC;
    return Drive(MakeInputHandle(rgb, bytes, size[0], size[1], tag), args, kInputRaw, out);
}

// The reader that starts a chain for the input kind.
std::unique_ptr<qoro::CQoroEngine> MakeReader(int inputKind, const ZyQORO_H_IMG& input) {
    // Called once for each pass, so each chain gets a fresh reader that starts at the beginning of
    // the same bytes. The readers work on the input's memory, which must outlive the chain.
    const void* data = input.pixels;
    const uint32_t size = input.byteSize;
    switch (inputKind) {
        case kInputJpeg: {
            auto reader = std::make_unique<qoro::CQoroJpegReader>(qoro::kQoroLayoutRgb, 0);
            reader->OpenMemory(data, size);
            return std::make_unique<qoro::CQoroEngineReader>(std::move(reader));
        }
        case kInputTiff: {
            auto reader = std::make_unique<qoro::CQoroTiffReader>(false);
            reader->OpenMemory(data, size);
            return std::make_unique<qoro::CQoroEngineReader>(std::move(reader));
        }
        case kInputDib:
            return qoro::CreateDibReader(data, size, qoro::kQoroTypeRgb8);
        case kInputRaw: {
            const CQoroImageInfo& info = *input.info;
            // The layout comes from the input's description, not from the input kind. A layout
            // other than these two is refused with an exception.
            if (info.GetLayout() == qoro::kQoroLayoutRgb)
                return qoro::CreateRgbReader(data, size, info.m_width, info.m_height,
                                             info.GetDepthBits());
            if (info.GetLayout() == qoro::kQoroLayoutYcc)
                return qoro::CreateRawReader(data, size, info.m_width, info.m_height,
                                             qoro::kQoroTypeYcc8);
            qoro::ThrowQoroError(TAGFORGE_E_INPUT_LAYOUT);
        }
        default:
            qoro::ThrowQoroError(TAGFORGE_E_INPUT_KIND);
    }
}

// The writer that ends the final chain, over the output buffer.
std::unique_ptr<qoro::CQoroEngine> MakeWriter(int outKind, uint8_t* buffer, uint32_t size) {
    // Raw and YCC output share one writer; afterwards the type word from OutputTypeWord tells them
    // apart. The JPEG writer gets sampling mode 0 and no copied tables, and raises an error if its
    // stream outgrows the buffer.
    switch (outKind) {
        case kOutputRaw:
        case kOutputYcc:
            return qoro::CreateRawWriter(buffer, size);
        case kOutputDib:
            return qoro::CreateDibWriter(buffer, size);
        case kOutputJpeg:
            return CreateJpegMemoryWriter(buffer, size, kJpegDefaultQuality, 0, 0);
        case kOutputBrix:
            return CreateBrixMemoryWriter(buffer, size);
        default:
            qoro::ThrowQoroError(TAGFORGE_E_OUT_KIND);
    }
}

// JPEG and Brix take the default, so for them the word describes the pixels and not the encoding
// of the buffer.
qoro::QoroImageType OutputTypeWord(int outKind) {
    switch (outKind) {
        case kOutputYcc:
            return qoro::kQoroTypeYcc8;
        case kOutputDib:
            return qoro::kQoroTypeDibRows;
        default:
            return qoro::kQoroTypeRgb8;
    }
}

// The objects of one run, in the order they are made; they go in reverse order.
struct RunObjects {
    std::unique_ptr<qoro::CSetupFactory> factory;
    std::unique_ptr<qoro::CSetupController> setup;
    std::unique_ptr<qoro::CStructController> structure;
    std::unique_ptr<qoro::CQoroDeviceHub> hub;
    std::unique_ptr<qoro::CSetupCondition> condition;
    std::unique_ptr<qoro::CSetupImagePrm> imagePrm;
    std::unique_ptr<qoro::CQoroUserPrm> userPrm;
    // The profiles are members because the final chain is given their addresses: this object has
    // to live until that chain is gone.
    CQoroProfile inputProfile;
    std::unique_ptr<qoro::CQoroProfileDb> profileDb;
    CQoroProfile outputProfile;
    CQoroProfile setupProfile;
    CQoroProfile preferenceProfile;
    CQoroProfile structProfile;
    qoro::CQoroImage work;
};

void MakeSetupObjects(RunObjects& o, const std::string& cls, const std::string& folder) {
    // The class name decides which factory is used, and every other object here comes from it, so
    // the class must be settled before this call.
    o.factory = RunServices().NewSetupFactory(cls.c_str());
    o.setup = o.factory->CreateSetup(folder.c_str(), 0, 0, 0);
    o.structure = o.factory->CreateStruct(folder.c_str());
    o.hub = o.factory->CreateDeviceHub(folder.c_str());
    o.condition = o.factory->CreateCondition();
    o.imagePrm = o.factory->CreateImagePrm();
    o.userPrm = o.factory->CreateUserPrm();
}

// Each step feeds the next. The work image must already be filled; GetProfile fills the set-up
// profile that ChangeImage and the structure controller then take, and the feature data must be
// fetched before the structure profile is asked for.
void RunSetupAnalysis(RunObjects& o, const CQoroImageTag* tag, double magnification,
                      const ZyQORO_H_IMG& input) {
    o.imagePrm->SetExifInfo(tag);
    o.imagePrm->SetImageSize(o.work.GetWidth(), o.work.GetHeight());
    o.setup->SetImage(0, o.work.GetPixels(), o.condition.get(), o.imagePrm.get());
    o.setup->GetProfile(0, &o.setupProfile);
    o.setup->ChangeImage(0, o.condition.get(), &o.setupProfile);
    o.hub->ApplyUserPrm(o.userPrm.get(), &o.preferenceProfile);
    qoro::CSetupStruct structure;
    o.setup->GetFeatureData(0, &structure);
    // The magnification is passed in ten-thousandths, cut off and not rounded: 0.5 becomes 5000
    // and two thirds 6666. The sizes are those of the full input, not of the work image.
    o.structure->GetProfile(int32_t(magnification * 10000), kInputResolution, kOutputResolution,
                            &structure, o.condition.get(), o.imagePrm.get(), input.info->m_width,
                            input.info->m_height, 0, 0, &o.inputProfile, &o.outputProfile,
                            &o.setupProfile, &o.structProfile);
}

// The decisions of one run, made in RunExifAutoSetup and only read by the final chain. The
// rectangle and dims are in source orientation, since trimming and scaling are set up before the
// turn.
struct ChainPlan {
    std::string cls;
    std::string folder;
    bool levelFlag;
    bool structDirect;
    bool tagForced;
    SourceRect source;
    uint32_t dims[2];
    double magnification;
};

void RunFinalChain(RunObjects& o, const ChainPlan& plan, const ZyQORO_H_IMG& input,
                   const RunArgs& args, int inputKind, ZyQORO_H_IMG* output) {
    const CQoroImageTag* tag = input.info->m_attribute;
    std::unique_ptr<qoro::CQoroService> chain =
        RunServices().NewService(plan.cls.c_str(), plan.folder.c_str());
    chain->SetProfile("INPUT_PROFILE", &o.inputProfile);
    chain->SetProfile("SETUP_PROFILE", &o.setupProfile);
    chain->SetProfile("PRERFERENCE_PROFILE", &o.preferenceProfile);
    chain->SetProfile("STRUCT_PROFILE", &o.structProfile);
    chain->SetProfile("OUTPUT_PROFILE", &o.outputProfile);
    // Goes together with the AddProfile call below: the value is 0 exactly when the structure
    // profile is appended there directly.
    chain->SetMode(1, plan.structDirect ? 0 : 100);
    chain->AddEngine(MakeReader(inputKind, input));
    // Placed before the trim, so the engine is handed the whole picture and not just the crop. The
    // analysis pass uses the same three limits, which keeps both passes alike.
    if (plan.levelFlag)
        chain->AddEngine(CreateLevelCorrectEngine(kLevelLow, kLevelHigh, kLevelDepth));
    if (args.crop)
        chain->AddEngine(qoro::CreateTrimEngine(int32_t(plan.source.x), int32_t(plan.source.y),
                                                int32_t(plan.source.width),
                                                int32_t(plan.source.height)));
    const auto scale10000 = int32_t(plan.magnification * 10000);
    if (args.outSize)
        chain->SetOutputSize(int32_t(plan.dims[0]), int32_t(plan.dims[1]), scale10000);
    // Profiles, mode and output size are set before this call. The turn is added after it, which
    // is why the size given above is still in source orientation.
    chain->Assemble(tag, 1);
    if (args.rotation != 0) chain->AddEngine(qoro::CreateTurnEngine(int32_t(args.rotation)));
    if (plan.structDirect) chain->AddProfile(&o.structProfile);

    uint32_t size[2];
    // Turns the dimensions back to the result's orientation. With rotation 1 and a requested 300 x
    // 200, dims is 200 x 300 and size is 300 x 200 again.
    RotateSize(args.rotation, plan.dims[0], plan.dims[1], size);
    const auto bytes = uint32_t(OutputBufferSize(args.outKind, size[0], size[1]));
    // Allocated with new[] because the handle frees its pixels with delete[]. The smart pointer
    // holds it while the chain runs, so a throw does not leak it.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]);
    chain->AddEngine(MakeWriter(args.outKind, buffer.get(), bytes));

    // The chain runs on a copy, so the input's description is left as it was.
    auto info = std::make_unique<CQoroImageInfo>(*input.info);
    chain->Run(*info);
    // The size written is the one the buffer was made for, whatever step last described it.
    info->m_width = int32_t(size[0]);
    info->m_height = int32_t(size[1]);
    info->CopyAttribute(tag);
    info->SetType(OutputTypeWord(args.outKind));
    // The chain still holds a writer over the buffer, so it is destroyed before the buffer passes
    // to the output handle.
    chain.reset();

    // The handle is touched only after the run has succeeded. Its former description, and its
    // former pixels if it owned them, are freed before being replaced.
    delete output->info;
    output->info = info.release();
    output->marked = (plan.tagForced || args.flags->autoSetup != 0) ? 1 : 0;
    if (output->ownsBuffer) delete[] output->pixels;
    output->pixels = buffer.release();
    output->ownsBuffer = 1;
    // This is the size of the allocation. For JPEG it is the room that was provided, not the
    // length of the stream.
    output->byteSize = bytes;
}

}  // namespace

void RunAnalysisPass(int inputKind, const ZyQORO_H_IMG& input, const CQoroProfile& inputProfile,
                     bool levelFlag, qoro::CQoroImage& work) {
    uint32_t width, height;
    // Works from the whole input and ignores the crop, so the set-up found for a picture does not
    // depend on the part cut out of it.
    AnalysisSize(uint32_t(input.info->m_width), uint32_t(input.info->m_height), &width, &height);
    qoro::CQoroConverter converter;
    converter.AddEngine(MakeReader(inputKind, input));
    converter.AddEngine(qoro::CreateResizeEngine(int32_t(width), int32_t(height), 0));
    converter.AddEngine(qoro::CreateRotateEngine('!'));
    if (levelFlag)
        converter.AddEngine(CreateLevelCorrectEngine(kLevelLow, kLevelHigh, kLevelDepth));
    // Added after the level correction, so the levels are adjusted on the input's own values,
    // before the profile converts them.
    converter.AddProfile(&inputProfile);
    converter.AddEngine(qoro::CreateImageWriterEngine(&work));
    converter.Convert();
}

uint64_t DibImageSize(uint64_t width, uint64_t height) {
    // Rows are rounded up to a multiple of 4 bytes: 17 pixels take 51 bytes, padded to 52, so 16
    // such rows need 40 + 832 = 872 bytes.
    return 40 + height * ((width * 3 + 3) / 4 * 4);
}

uint64_t RawImageSize(uint64_t width, uint64_t height) {
    return width * height * 3;
}

// JPEG gets the room of the uncompressed picture, as its length is not known beforehand. The 32
// extra bytes for Brix leave room for its header. FitsHandle calls this outside the guard, so
// CheckArgs must have limited the kind before.
uint64_t OutputBufferSize(int outKind, uint64_t width, uint64_t height) {
    switch (outKind) {
        case kOutputRaw:
        case kOutputYcc:
        case kOutputJpeg:
            return RawImageSize(width, height);
        case kOutputDib:
            return DibImageSize(width, height);
        case kOutputBrix:
            return RawImageSize(width, height) + 32;
        default:
            qoro::ThrowQoroError(TAGFORGE_E_OUT_KIND);
    }
}

void AnalysisSize(uint32_t width, uint32_t height, uint32_t* outWidth, uint32_t* outHeight) {
    // Equal sides take the second branch and give 190 x 190. A 4000 x 3000 picture becomes 190 x
    // 142, as 142.5 is cut off. The product is taken in 64 bits so that a long side cannot wrap
    // it.
    if (width < height) {
        *outHeight = kAnalysisLongSide;
        *outWidth = uint32_t(uint64_t{width} * kAnalysisLongSide / height);
    } else {
        *outWidth = kAnalysisLongSide;
        *outHeight = uint32_t(uint64_t{height} * kAnalysisLongSide / width);
    }
}

void CheckCropRect(uint32_t width, uint32_t height, uint32_t rotation, const CropRect* crop) {
    if (!crop) return;
    if (crop->width < 16 || crop->height < 16) qoro::ThrowQoroError(TAGFORGE_E_CROP_SIZE);
    // The crop is given in the turned picture. For a 400 x 300 source and rotation 1 the limits
    // are therefore 300 across and 400 down.
    const bool quarter = rotation == 1 || rotation == 3;
    const uint32_t w = quarter ? height : width;
    const uint32_t h = quarter ? width : height;
    // Unsigned 32-bit sums, as the limits are checked one by one first.
    if (w < crop->x) qoro::ThrowQoroError(TAGFORGE_E_CROP_X);
    if (h < crop->y) qoro::ThrowQoroError(TAGFORGE_E_CROP_Y);
    if (w < crop->width) qoro::ThrowQoroError(TAGFORGE_E_CROP_X);
    if (h < crop->height) qoro::ThrowQoroError(TAGFORGE_E_CROP_Y);
    // Offset and width can each fit and still reach too far together: 200 + 150 on a side of 300
    // gives 350 and is refused with the same code.
    if (w < crop->x + crop->width) qoro::ThrowQoroError(TAGFORGE_E_CROP_X);
    if (h < crop->y + crop->height) qoro::ThrowQoroError(TAGFORGE_E_CROP_Y);
}

SourceRect MapCropToSource(uint32_t width, uint32_t height, uint32_t rotation,
                           const CropRect* crop) {
    // Needs a crop that passed CheckCropRect, or the subtractions below would wrap. Without a crop
    // the whole source is returned, whatever the rotation.
    if (!crop) return {0, 0, width, height};
    const uint32_t x = crop->x, y = crop->y, w = crop->width, h = crop->height;
    switch (rotation) {
        case 1:
            // The top of the turned picture is the source's right edge. On a 400 x 300 source, the
            // crop x 10, y 20, 100 x 50 maps to x 330, y 10, 50 x 100.
            return {width - y - h, x, h, w};
        case 2:
            return {width - w - x, height - y - h, w, h};
        case 3:
            // Here the top is the source's left edge; the same crop maps to x 20, y 190, 50 x 100.
            return {y, height - w - x, h, w};
        default:
            return {x, y, w, h};
    }
}

void CalcOutputScale(uint32_t rotation, const OutputSize* outSize, const SourceRect& source,
                     uint32_t dims[2], double* magnification) {
    if (!outSize) {
        dims[0] = source.width;
        dims[1] = source.height;
        *magnification = 1.0;
        return;
    }
    // The larger of the two ratios below is taken, so at that scale the source covers the
    // requested size in both directions. For 400 x 300 into 200 x 200 the ratios are 0.5 and
    // 0.667, and 0.667 is kept.
    RotateSize(rotation, outSize->width, outSize->height, dims);
    *magnification = std::max(double(dims[0]) / source.width, double(dims[1]) / source.height);
}

void RotateSize(uint32_t rotation, uint32_t width, uint32_t height, uint32_t out[2]) {
    // Swapping is its own inverse, so the same function serves from output to source orientation
    // and back.
    const bool quarter = rotation == 1 || rotation == 3;
    out[0] = quarter ? height : width;
    out[1] = quarter ? width : height;
}

bool IsCustomRendered(const CQoroImageTag* tag) {
    if (!qoro::QoroTagIsKind(tag, "EXIF")) return false;
    const auto* exif = static_cast<const qoro::CQoroExifTag*>(tag);
    const qoro::CQoroTagEntry* entry = exif->FindExifTag(41985);
    // Type and count are tested before the value is read, so an entry of another type or an empty
    // one counts as not custom rendered.
    return entry && entry->Type() == qoro::kQoroShort && entry->Count() >= 1 &&
           entry->GetShorts()[0] == 1;
}

bool IsProcessedOrCustom(const CQoroImageTag* tag) {
    return tag && (RunServices().IsMakerProcessed(tag) || IsCustomRendered(tag));
}

void RunExifAutoSetup(ZyQORO_H_IMG* input, const RunArgs& args, int inputKind,
                      ZyQORO_H_IMG* output) {
    // Made before the engine work and restored after the final chain, so it spans both passes.
    CQoroFpuGuard guard;
    const CQoroImageTag* tag = input->info->m_attribute;
    const uint32_t width = uint32_t(input->info->m_width);
    const uint32_t height = uint32_t(input->info->m_height);
    // Kept apart from tagForced because structDirect below treats maker-processed pictures
    // differently from custom-rendered ones, although both use the "Srgb" class.
    const bool makerProcessed = tag && RunServices().IsMakerProcessed(tag);

    ChainPlan plan;
    plan.cls = "Dsc";
    plan.tagForced = makerProcessed || IsCustomRendered(tag);
    if (plan.tagForced) plan.cls = "Srgb";
    if (args.flags->autoSetup == 0) plan.cls = "Srgb";
    plan.folder = qel::nativePath(args.paramDir).string();

    RunObjects o;
    MakeSetupObjects(o, plan.cls, plan.folder);
    o.profileDb = RunServices().NewProfileDb(plan.folder.c_str());
    // Needs the hub class of the set-up controller, so MakeSetupObjects has to come first. The
    // analysis pass then reads through this profile.
    o.profileDb->GetInputProfile(tag, plan.cls.c_str(), input->info->GetType(),
                                 o.setup->GetHubClass12(), &o.inputProfile);
    const std::string outputPath =
        std::string(args.paramDir) + "\\Profiles\\Output\\" + args.outputProfile;
    RunServices().LoadProfile(o.outputProfile, qel::nativePath(outputPath).c_str());
    // The level switch has an effect only with the "Dsc" class; for "Srgb" it is ignored, even
    // when the caller set it.
    plan.levelFlag = args.flags->levelCorrection == 1 && plan.cls == "Dsc";

    RunAnalysisPass(inputKind, *input, o.inputProfile, plan.levelFlag, o.work);
    plan.source = MapCropToSource(width, height, args.rotation, args.crop);
    // Must precede the set-up analysis, since the structure profile depends on the magnification.
    CalcOutputScale(args.rotation, args.outSize, plan.source, plan.dims, &plan.magnification);
    // The caller's 0..20 is shifted to -10..10, so 10 gives level 0.
    o.condition->SetOutput(
        {.sharpnessMode = 1, .sharpnessLevel = args.flags->sharpnessLevel - 10, .outputByte = 1});
    o.condition->SetModeValues(1, args.flags->setupMode == 2 ? 1 : 0, 0, 0);
    RunSetupAnalysis(o, tag, plan.magnification, *input);

    // Never true for the "Dsc" class. An "Srgb" run is direct unless the picture is
    // maker-processed, and that holds even when automatic set-up is off.
    plan.structDirect = !makerProcessed && (IsCustomRendered(tag) || args.flags->autoSetup == 0);
    RunFinalChain(o, plan, *input, args, inputKind, output);
    guard.Restore();
}

int RunAutoSetupDib(const void* dib, const RunArgs& args, const CQoroImageTag* tag,
                    ZyQORO_H_IMG** out) {
    if (!out) return TAGFORGE_E_NULL;
    *out = nullptr;
    if (!dib) return TAGFORGE_E_NULL;
    const DibFields f = ReadDibFields(dib);
    // The comparison is signed, so a bitmap with a negative height, which marks top-down rows, is
    // refused as well. After this test the casts to unsigned below keep the values.
    if (f.width < 16 || f.height < 16) return TAGFORGE_E_IMAGE_SIZE;
    // Palette bitmaps are not taken: the buffer is read with a 24-bit bitmap's size.
    const bool palette = f.bitCount == 1 || f.bitCount == 4 || f.bitCount == 8;
    if (f.bitCount > 24 || palette || f.planes > 3) return TAGFORGE_E_DIB_FORM;
    if (int rc = CheckArgs(args, false)) return rc;
    const uint64_t bytes = DibImageSize(uint32_t(f.width), uint32_t(f.height));
    if (!FitsHandle(bytes, args, uint32_t(f.width), uint32_t(f.height))) return TAGFORGE_E_ALLOC;
    return Drive(MakeInputHandle(dib, bytes, uint32_t(f.width), uint32_t(f.height), tag), args,
                 kInputDib, out);
}

int RunAutoSetupRaw(const uint8_t* rgb, const uint32_t* size, const RunArgs& args,
                    const CQoroImageTag* tag, ZyQORO_H_IMG** out) {
    return DriveRaw(rgb, size, args, tag, out, false);
}

int RunAutoSetupRawAnyKind(const uint8_t* rgb, const uint32_t* size, const RunArgs& args,
                           const CQoroImageTag* tag, ZyQORO_H_IMG** out) {
    return DriveRaw(rgb, size, args, tag, out, true);
}

}  // namespace tagforge
