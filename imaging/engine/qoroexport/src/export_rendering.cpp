// Colour conversion through one profile file, and rendering: the engine chain that the profile
// service assembles from the five profiles of a set-up for an output size. Both work on raw RGB;
// the DIB forms convert the caller's DIB to raw RGB first and the result back to a DIB.
#include <cstring>
#include <memory>
#include <utility>

#include "export_chain.h"
#include "export_ops.h"
#include "export_ops_forms.h"
#include "qoro_export_frame.h"
#include "qoro_handles.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

using namespace qoro;

namespace {

// Raw RGB of the caller's pixels: the buffer itself for kind 1, a converted copy for a DIB.
class RawInput {
  public:
    // The byte count is that of the raw form for both kinds, since that is what the readers below
    // are given. For kind 1 the caller's buffer is only borrowed and must stay valid while this
    // object is in use.
    RawInput(int kind, const void* pixels, const ZyQORO_Size& size)
        : m_bytes(QoroExportBytes(kZyQoroKindRaw, size.width, size.height)) {
        if (kind == kZyQoroKindRaw) {
            m_pixels = pixels;
        } else {
            // The copy drops the header and row padding, so the engines see the same layout
            // whichever form the caller passed.
            m_copy = QoroNewPixelBlock(m_bytes);
            QoroDibToRaw(pixels, size.width, size.height, m_copy.get());
            m_pixels = m_copy.get();
        }
    }
    const void* Pixels() const { return m_pixels; }
    uint32_t Bytes() const { return m_bytes; }

  private:
    uint32_t m_bytes;
    // Owns the converted pixels of a DIB and stays empty for raw input. The pixel pointer below
    // leads either into this block or into the caller's buffer.
    std::unique_ptr<uint8_t[]> m_copy;
    const void* m_pixels = nullptr;
};

// The result handle of the kind from raw RGB of the size.
ZyQORO_H_IMG* ResultImage(int kind, std::unique_ptr<uint8_t[]> raw, uint32_t width,
                          uint32_t height) {
    // Raw pixels are already in the wanted form, so the block itself moves into the handle without
    // a copy.
    if (kind == kZyQoroKindRaw)
        return NewImageHandle(kind, width, height, std::move(raw),
                              QoroExportBytes(kZyQoroKindRaw, width, height));
    const uint32_t bytes = QoroExportBytes(kZyQoroKindDib, width, height);
    // A DIB needs a second block for its header and padding. The raw one was passed by value and
    // is freed on return.
    auto dib = QoroNewPixelBlock(bytes);
    QoroRawToDib(raw.get(), width, height, dib.get());
    return NewImageHandle(kind, width, height, std::move(dib), bytes);
}

// Sends the picture through a single profile: the caller's pixels as raw RGB, the profile loaded
// from its file, then a writer into a new block. The size stays the same, so the result takes as
// many raw bytes as the input.
template <int Kind>
int CSConversion(const void* pixels, const ZyQORO_Size* size, const char* profilePath,
                 ZyQORO_H_IMG** out) {
    if (int rc = QoroFirstChecks(pixels, out)) return rc;
    return QoroGuarded([&]() -> int {
        if (int rc = QoroCheckInputSize(size)) return rc;
        if (!profilePath) return ZYQORO_E_NULL;
        if (!*profilePath) return ZYQORO_E_EMPTY;
        if (Kind == kZyQoroKindDib)
            if (int rc = QoroCheckDibHeader(pixels)) return rc;

        // Declared before the converter, which gets only a bare pointer to it, so the profile is
        // destroyed after the converter.
        auto profile = std::make_unique<CQoroProfile>();
        QoroProfileServices().LoadFile(*profile, profilePath);
        const RawInput input(Kind, pixels, *size);
        auto result = QoroNewPixelBlock(input.Bytes());
        CQoroConverter converter;
        converter.AddEngine(CreateRgbReader(input.Pixels(), input.Bytes(), int32_t(size->width),
                                            int32_t(size->height), 8));
        // The profile is added between reader and writer because its conversion has to lie between
        // them in the chain.
        converter.AddProfile(profile.get());
        converter.AddEngine(CreateRawWriter(result.get(), input.Bytes()));
        converter.Convert();
        *out = ResultImage(Kind, std::move(result), size->width, size->height);
        return 0;
    });
}

// The checks of a rendering after its class and out-pointer, in their order.
int CheckRendering(const char* deviceClass, const char* dataFolder, const void* pixels,
                   const ZyQORO_Size* size, const ZyQORO_Size* outSize,
                   const ZyQORO_PrfBlock* blocks, const char* outputProfile,
                   const ZyQORO_ImagePrm* imagePrm, const ZyQORO_OutputPrm* outputPrm) {
    // The class has already been through QoroFirstChecks in Rendering, so only its emptiness is
    // left to test. The first failing test decides the result, so moving a test changes what a
    // caller with several bad arguments gets.
    if (!*deviceClass) return ZYQORO_E_EMPTY;
    if (!dataFolder) return ZYQORO_E_NULL;
    if (!*dataFolder) return ZYQORO_E_EMPTY;
    if (!pixels) return ZYQORO_E_NULL;
    if (int rc = QoroCheckInputSize(size)) return rc;
    if (int rc = QoroCheckOutputSize(outSize)) return rc;
    if (!blocks) return ZYQORO_E_NULL;
    // The list must have a first block, and it is tested before its fields are read. RenderingEx
    // passes null here when its handle exported nothing, and so ends with ZYQORO_E_NULL.
    if (blocks->kind < 1 || blocks->kind > 6) return ZYQORO_E_PROFILE_KIND;
    if (!blocks->data) return ZYQORO_E_NULL;
    if (!outputProfile) return ZYQORO_E_NULL;
    if (!*outputProfile) return ZYQORO_E_EMPTY;
    if (!imagePrm) return ZYQORO_E_NULL;
    if (imagePrm->autoFlag != 0 && imagePrm->autoFlag != 1) return ZYQORO_E_SWITCH;
    if (imagePrm->mode < 0 || imagePrm->mode > 2) return ZYQORO_E_MODE;
    if (!outputPrm) return ZYQORO_E_NULL;
    if (outputPrm->outputMode < 0 || outputPrm->outputMode > 2) return ZYQORO_E_OUTPUT_MODE;
    return 0;
}

// The five profiles of one rendering; the service only borrows them.
struct RenderProfiles {
    // One object holds all five so that they live and go together. It must exist until the service
    // has run.
    CQoroProfile input, setup, preference, output, structure;
};

// Imports the blocks into the profiles and the set-up structure, loads the output profile and
// has the class's structure builder write the structure profile.
void FillProfiles(RenderProfiles& p, const char* deviceClass, const char* dataFolder,
                  const ZyQORO_Size& size, const ZyQORO_Size& outSize,
                  const ZyQORO_PrfBlock* blocks, const char* outputProfile,
                  const ZyQORO_ImagePrm& imagePrm, const ZyQORO_OutputPrm& outputPrm,
                  double scale) {
    CQoroProfileServices& profiles = QoroProfileServices();
    // This is the set-up structure that a block of kind 4 fills, an input to the builder. It is
    // not the structure profile in p, which the builder writes.
    auto structure = std::make_unique<CSetupStruct>();
    // Follows the list in the caller's order until a null next. A kind that does not occur leaves
    // its target as constructed, and a kind that occurs twice is imported twice into the same
    // target.
    for (const ZyQORO_PrfBlock* block = blocks; block; block = block->next) {
        const uint32_t bytes = QoroByteCount(block->size);
        switch (block->kind) {
            case 1:
                profiles.ImportData(p.input, block->data, bytes);
                break;
            case 2:
                profiles.ImportData(p.setup, block->data, bytes);
                break;
            // The preference profile takes no part in building the structure profile below; it
            // goes only to the service.
            case 3:
                profiles.ImportData(p.preference, block->data, bytes);
                break;
            case 4: {
                uint32_t consumed = 0;
                structure->Import(block->data, bytes, &consumed);
                break;
            }
            default:  // kinds 5 and 6 are the caller's own
                break;
        }
    }
    // The output profile comes from a file rather than the block list, and must be loaded before
    // the builder is given it.
    profiles.LoadFile(p.output, outputProfile);

    // The device class chooses the factory, and both the builder and the condition come from that
    // same factory.
    auto factory = QoroSetupServices().NewSetupFactory(deviceClass);
    auto builder = factory->CreateStruct(dataFolder);
    auto condition = factory->CreateCondition();
    // The image settings come first, then the output settings are added to the same condition. The
    // two output flags count as set for any value other than 0.
    QoroFillCondition(*condition, imagePrm);
    condition->SetOutput(
        {.sharpnessMode = outputPrm.outputMode, .sharpnessLevel = outputPrm.outputValue});
    condition->SetOutputFlag1(outputPrm.outputFlag1 != 0);
    condition->SetOutputFlag2(outputPrm.outputFlag2 != 0);
    // The input, output and set-up profiles must be complete by now, as the structure profile is
    // made from them. The scale is passed as a whole number of ten-thousandths, cut rather than
    // rounded: 0.5 becomes 5000 and 0.33339 becomes 3333. This function returns nothing, so a
    // failure code is thrown and reaches the guard in Rendering.
    if (int rc = builder->GetProfile(
            int64_t(scale * 10000), 2835, 11811, structure.get(), condition.get(), nullptr,
            int32_t(size.width), int32_t(size.height), int32_t(outSize.width),
            int32_t(outSize.height), &p.input, &p.output, &p.setup, &p.structure))
        QORO_THROW(rc);
}

// Renders the picture for one output size. The input becomes raw RGB, the scale is worked out, the
// five profiles are filled and given to the service, the service builds its chain between a reader
// and a writer, and the result is returned in the caller's kind. An error at any step ends in
// QoroGuarded.
template <int Kind>
int Rendering(const char* deviceClass, const char* dataFolder, const void* pixels,
              const ZyQORO_Size* size, const ZyQORO_Size* outSize, const ZyQORO_PrfBlock* blocks,
              const char* outputProfile, const ZyQORO_ImagePrm* imagePrm,
              ZyQORO_OutputPrm* outputPrm, ZyQORO_H_IMG** out) {
    if (int rc = QoroFirstChecks(deviceClass, out)) return rc;
    return QoroGuarded([&]() -> int {
        if (int rc = CheckRendering(deviceClass, dataFolder, pixels, size, outSize, blocks,
                                    outputProfile, imagePrm, outputPrm))
            return rc;
        if (Kind == kZyQoroKindDib)
            if (int rc = QoroCheckDibHeader(pixels)) return rc;

        // A DIB is raw RGB of the size record before anything else.
        const RawInput input(Kind, pixels, *size);
        // The scale of the picture turned to the output's orientation; the output size stays.
        uint32_t width = size->width, height = size->height;
        // A 4000 x 3000 picture for a 600 x 800 output is measured as 3000 x 4000. Only these
        // local copies are exchanged; the reader and the service below still get the picture's own
        // width and height.
        if (width != height && outSize->width != outSize->height &&
            (width > height) != (outSize->width > outSize->height))
            std::swap(width, height);
        uint32_t fitWidth = 0, fitHeight = 0;
        double scale = 0;
        // Only the scale is used from this call. The fitted size is dropped, since the result has
        // exactly the size the caller asked for.
        CQoroService::CalcOutputSize(width, height, outSize->width, outSize->height, 2, &fitWidth,
                                     &fitHeight, &scale);
        // Hands the scale back to the caller, which is why the output settings are not const. It
        // is set before the rendering starts, so it does not depend on how that ends.
        outputPrm->scale = scale;

        std::unique_ptr<CQoroService> service =
            QoroProfileServices().NewService(deviceClass, dataFolder);
        auto profiles = std::make_unique<RenderProfiles>();
        // Fills the profiles before the service is given their addresses, so that it never holds
        // one that is still empty or half built.
        FillProfiles(*profiles, deviceClass, dataFolder, *size, *outSize, blocks, outputProfile,
                     *imagePrm, *outputPrm, scale);
        // The service tells the profiles apart by these strings alone. A changed spelling or two
        // exchanged pointers would still compile.
        service->SetProfile("INPUT_PROFILE", &profiles->input);
        service->SetProfile("SETUP_PROFILE", &profiles->setup);
        service->SetProfile("PRERFERENCE_PROFILE", &profiles->preference);
        service->SetProfile("STRUCT_PROFILE", &profiles->structure);
        service->SetProfile("OUTPUT_PROFILE", &profiles->output);
        service->SetMode(1, 100);

        // The reader is added before Assemble so that it stands at the head of the chain, ahead of
        // the engines the service puts in.
        service->AddEngine(CreateRgbReader(input.Pixels(), input.Bytes(), int32_t(size->width),
                                           int32_t(size->height), 8));
        // The output size and scale have to be known before Assemble, which chooses the engines
        // for them. The scale is in the same ten-thousandths as in FillProfiles.
        service->SetOutputSize(int32_t(outSize->width), int32_t(outSize->height),
                               int32_t(scale * 10000));
        service->Assemble(int32_t(size->width), int32_t(size->height), kQoroTypeRgb8, 1);
        const uint32_t bytes = QoroExportBytes(kZyQoroKindRaw, outSize->width, outSize->height);
        auto result = QoroNewPixelBlock(bytes);
        // Added after Assemble so that it comes last and receives the finished pixels. It writes
        // into the block through a bare pointer, so the block may be handed on only after Run.
        service->AddEngine(CreateRawWriter(result.get(), bytes));
        service->Run();
        // Nothing needs the profiles or the service once the chain has run. Freeing them here,
        // before ResultImage, keeps them from adding to the memory that a DIB result needs for its
        // second block.
        profiles.reset();
        service.reset();
        *out = ResultImage(Kind, std::move(result), outSize->width, outSize->height);
        return 0;
    });
}

// A block list of the profile handle's kinds 1 to 4 that export, each in data of its own.
class HandleBlocks {
  public:
    // Asks the handle for each kind in turn and leaves out one whose size or data cannot be had,
    // so the list may be shorter than four or empty.
    explicit HandleBlocks(ZyQORO_H_PRF* profiles) {
        for (int32_t kind = 1; kind <= 4; ++kind) {
            int32_t size = 0;
            if (ZyQORO_H_PRF_GetDataSize(profiles, kind, &size) != 0) continue;
            // A size of 0 still gets a buffer of one byte, so the block has a real address, while
            // the block itself records the true size.
            auto data = std::make_unique<uint8_t[]>(size_t(size > 0 ? size : 1));
            if (ZyQORO_H_PRF_ExportData(profiles, kind, data.get()) != 0) continue;
            m_data.push_back(std::move(data));
            // The data stays at its address when the vector of buffers grows, because only the
            // owning pointers move.
            m_blocks.push_back({kind, m_data.back().get(), size, nullptr});
        }
        // The links are set only once all blocks are in, since a growing vector moves its elements
        // and earlier links would point to freed memory. With kinds 1, 3 and 4 exported, the first
        // points to the second and the second to the third, whose next stays null.
        for (size_t i = 1; i < m_blocks.size(); ++i) m_blocks[i - 1].next = &m_blocks[i];
    }
    // Null when no kind exported.
    const ZyQORO_PrfBlock* First() const { return m_blocks.empty() ? nullptr : &m_blocks[0]; }

  private:
    // Owns the bytes that the blocks below point to, so both must live as long as the list is in
    // use.
    std::vector<std::unique_ptr<uint8_t[]>> m_data;
    std::vector<ZyQORO_PrfBlock> m_blocks;
};

// Turns the profile handle into a block list and then does what Rendering does, with the same
// checks and results.
template <int Kind>
int RenderingEx(const char* deviceClass, const char* dataFolder, const void* pixels,
                const ZyQORO_Size* size, const ZyQORO_Size* outSize, ZyQORO_H_PRF* profiles,
                const char* outputProfile, const ZyQORO_ImagePrm* imagePrm,
                ZyQORO_OutputPrm* outputPrm, ZyQORO_H_IMG** out) {
    // Rendering prepares the out-pointer itself, but the two returns below come before it is
    // called, so it is cleared here as well.
    if (out) *out = nullptr;
    if (!profiles) return ZYQORO_E_NULL;
    if (!QoroHasMagic(profiles, kZyQoroMagicPrf)) return ZYQORO_E_MAGIC;
    // The guard is the Rendering export's; collecting the blocks maps every failure alike.
    try {
        // Lives until Rendering has returned, which covers the whole time its blocks are read.
        const HandleBlocks blocks(profiles);
        return Rendering<Kind>(deviceClass, dataFolder, pixels, size, outSize, blocks.First(),
                               outputProfile, imagePrm, outputPrm, out);
    } catch (...) {
        // Reached by failures outside Rendering's own guard, such as running out of memory while
        // the blocks are collected.
        return ZYQORO_E_UNKNOWN;
    }
}

}  // namespace

// The DIB is converted to raw RGB and the result back, so the returned DIB has the library's own
// header, not a copy of the caller's.
ZYQORO_API int ZyQORO_B_CSConversion(const void* dib, const ZyQORO_Size* size,
                                     const char* profilePath, ZyQORO_H_IMG** out) {
    return CSConversion<kZyQoroKindDib>(dib, size, profilePath, out);
}
ZYQORO_API int ZyQORO_R_CSConversion(const void* rgb, const ZyQORO_Size* size,
                                     const char* profilePath, ZyQORO_H_IMG** out) {
    return CSConversion<kZyQoroKindRaw>(rgb, size, profilePath, out);
}

// The size record, not the DIB's header, decides how many rows and columns are read.
ZYQORO_API int ZyQORO_B_Rendering(const char* deviceClass, const char* dataFolder, const void* dib,
                                  const ZyQORO_Size* size, const ZyQORO_Size* outSize,
                                  const ZyQORO_PrfBlock* blocks, const char* outputProfile,
                                  const ZyQORO_ImagePrm* imagePrm, ZyQORO_OutputPrm* outputPrm,
                                  ZyQORO_H_IMG** out) {
    return Rendering<kZyQoroKindDib>(deviceClass, dataFolder, dib, size, outSize, blocks,
                                     outputProfile, imagePrm, outputPrm, out);
}
ZYQORO_API int ZyQORO_R_Rendering(const char* deviceClass, const char* dataFolder, const void* rgb,
                                  const ZyQORO_Size* size, const ZyQORO_Size* outSize,
                                  const ZyQORO_PrfBlock* blocks, const char* outputProfile,
                                  const ZyQORO_ImagePrm* imagePrm, ZyQORO_OutputPrm* outputPrm,
                                  ZyQORO_H_IMG** out) {
    return Rendering<kZyQoroKindRaw>(deviceClass, dataFolder, rgb, size, outSize, blocks,
                                     outputProfile, imagePrm, outputPrm, out);
}

// Takes the profiles from a handle instead of a block list. The handle's data is exported into
// copies for the length of the call.
ZYQORO_API int ZyQORO_B_RenderingEx(const char* deviceClass, const char* dataFolder,
                                    const void* dib, const ZyQORO_Size* size,
                                    const ZyQORO_Size* outSize, ZyQORO_H_PRF* profiles,
                                    const char* outputProfile, const ZyQORO_ImagePrm* imagePrm,
                                    ZyQORO_OutputPrm* outputPrm, ZyQORO_H_IMG** out) {
    return RenderingEx<kZyQoroKindDib>(deviceClass, dataFolder, dib, size, outSize, profiles,
                                       outputProfile, imagePrm, outputPrm, out);
}
ZYQORO_API int ZyQORO_R_RenderingEx(const char* deviceClass, const char* dataFolder,
                                    const void* rgb, const ZyQORO_Size* size,
                                    const ZyQORO_Size* outSize, ZyQORO_H_PRF* profiles,
                                    const char* outputProfile, const ZyQORO_ImagePrm* imagePrm,
                                    ZyQORO_OutputPrm* outputPrm, ZyQORO_H_IMG** out) {
    return RenderingEx<kZyQoroKindRaw>(deviceClass, dataFolder, rgb, size, outSize, profiles,
                                       outputProfile, imagePrm, outputPrm, out);
}
