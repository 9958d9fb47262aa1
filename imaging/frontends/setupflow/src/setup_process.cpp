// ISPL_ImgSetupProc, ISPL_ManualSetupProc, ISPL_ImgSetupWithRedEye and ISPL_ManualSetup.
#include "setup_process.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "engine.h"
#include "exif_block.h"
#include "exif_check.h"
#include "qel/base/station_root.h"
#include "state.h"

namespace setupflow {

namespace {

// Both codes are replaced before they reach a caller, by ISPL_E_SETUP after the automatic set-up
// and by ISPL_E_RENDERING after the rendering; other engine codes pass through unchanged.
constexpr int kEngineImageType = 423;  // an engine of the chain refuses the image type
constexpr int kEngineNoMagic = 708;    // profile data without the container's magic
constexpr int32_t kQuarterTurn = 1;

const char* deviceClass(int scannerRef) {
    return scannerRef == 0 ? "Dsc" : "Scnrref";
}

// An engine image released on every path; Release() deletes it at its place in the call order.
class EngineImage {
  public:
    EngineImage() = default;
    EngineImage(const EngineImage&) = delete;
    EngineImage& operator=(const EngineImage&) = delete;
    ~EngineImage() { Release(); }
    ZyQORO_H_IMG** Out() { return &m_handle; }
    ZyQORO_H_IMG* Get() const { return m_handle; }
    // The handle is cleared even when the delete fails, so a failure is reported once and the
    // destructor does not try again. An empty holder gives 0.
    int Release() {
        if (!m_handle) return 0;
        const int r = Engine().imageDelete(&m_handle);
        m_handle = nullptr;
        return r;
    }
    // The image's size and pixels.
    int Read(ZyQORO_Size* size, void** pixels) {
        if (const int r = Engine().imageSize(m_handle, size)) return r;
        return Engine().imagePixels(m_handle, pixels);
    }

  private:
    ZyQORO_H_IMG* m_handle = nullptr;
};

// Steps 8 and 9: the analysis image reduced to S x S (the size the engine reached is kept) and
// turned upright when it is portrait.
int makeAnalysisImage(const void* analysis, EngineImage* small, ZyQORO_Size* size, void** pixels) {
    const EngineTable& e = Engine();
    if (!analysis) return ZYQORO_E_NULL;
    const DibSize dib = DibSizeOf(analysis);
    const ZyQORO_Size source{static_cast<uint32_t>(dib.width), static_cast<uint32_t>(dib.height)};
    // A 4000 x 3000 source gives 142.9 * 4 / 3 = 190.5, so 190; a 3000 x 2000 source gives 214.35
    // and is held at 206.
    const uint32_t side = AnalysisSide(source.width, source.height);
    *size = {side, side};
    EngineImage raw;
    if (const int r = e.dibToRaw(analysis, &source, raw.Out())) return r;
    void* rawPixels = nullptr;
    if (const int r = e.imagePixels(raw.Get(), &rawPixels)) return r;
    if (const int r = e.resizeRaw(rawPixels, &source, size, 0, small->Out())) return r;
    // Released here and not left to the destructor, so that a failing delete becomes the result of
    // the step.
    if (const int r = raw.Release()) return r;
    if (const int r = small->Read(size, pixels)) return r;
    // The shape is judged from the source, because the reduced image was asked for as a square and
    // no longer shows it. A square source is not turned.
    if (source.width >= source.height) return 0;
    EngineImage turned;
    if (const int r = e.rotateRaw(*pixels, size, kQuarterTurn, turned.Out())) return r;
    // small must be empty before the swap: turned then takes over a null handle and its destructor
    // does nothing. Otherwise the old image would be deleted there and the result of that delete
    // lost.
    if (const int r = small->Release()) return r;
    std::swap(*small->Out(), *turned.Out());
    // Size and pixels still describe the image just deleted, so both are read again from the
    // turned one.
    return small->Read(size, pixels);
}

// Step 10: the class's presets, and for scannerRef 1 a set-up handle of class "Scnrref" with the
// input profile.
int choosePresets(int useDefaults, int autoSetup, int scannerRef, const char* inputProfile) {
    IsplState& s = State();
    const EngineTable& e = Engine();
    // The camera class needs both flags for the default presets, the scanner class only
    // useDefaults. With useDefaults 1 and autoSetup 0, scannerRef 0 gets the "off" presets and
    // scannerRef 2 the default ones.
    bool defaults = useDefaults != 0 && autoSetup != 0;
    if (scannerRef != 0) {
        defaults = useDefaults != 0;
        if (scannerRef == 1) {
            // Only scannerRef 1 replaces the set-up handle; other non-zero values take the
            // "Scnrref" presets but keep the present handle. The pointer is cleared before the
            // result is looked at, so the state never keeps a deleted handle, and handlesReady()
            // refuses later set-ups while it is null.
            const int deleted = e.setupDelete(&s.setupHandle);
            s.setupHandle = nullptr;
            if (deleted) return deleted;
            if (const int r = e.setupCreate("Scnrref", s.paramFolder.c_str(), &s.setupHandle)) {
                s.setupHandle = nullptr;
                return r;
            }
            if (const int r = e.setupSetProfile(s.setupHandle, inputProfile, 1)) return r;
        }
    }
    const auto preset = defaults ? e.defaultParameter : e.offParameter;
    return preset(deviceClass(scannerRef), &s.imagePrm, &s.userPrm, &s.outputPrm);
}

// Steps 15 to 18: profile data, rendering of the image and its write-back.
int renderInto(void* image, int scannerRef, const char* outputProfile) {
    IsplState& s = State();
    const EngineTable& e = Engine();
    // The export comes first because the rendering reads the list through Head(), which is null
    // when no kind could be exported.
    if (const int r = ExportProfileData()) return r;
    // Tested before DibSizeOf, which reads the header without a check of its own. The engine's
    // set-up has already run by now, so a null image fails only at this late step.
    if (!image) return ZYQORO_E_NULL;
    const DibSize dib = DibSizeOf(image);
    const ZyQORO_Size size{static_cast<uint32_t>(dib.width), static_cast<uint32_t>(dib.height)};
    const std::string profile = IsEmpty(outputProfile)
                                    ? s.paramFolder + "/Profiles/Output/sRGB10_8.prf"
                                    : std::string(outputProfile);
    EngineImage rendered;
    // The same size is given twice, as source and as target, so that the result fits back into the
    // caller's DIB.
    if (const int r = e.rendering(deviceClass(scannerRef), s.paramFolder.c_str(), image, &size,
                                  &size, s.profileList.Head(), profile.c_str(), &s.imagePrm,
                                  &s.outputPrm, rendered.Out()))
        return r == kEngineImageType || r == kEngineNoMagic ? ISPL_E_RENDERING : r;
    if (const int r = e.imageExport(rendered.Get(), image)) return r;
    return rendered.Release();
}

// A profile handle that an earlier automatic set-up filled is replaced by a new one (the
// engine's set-up profile must start empty); when it cannot be made again the library is left
// without one, as after a set-up handle that cannot be made again.
int freshProfiles() {
    IsplState& s = State();
    const EngineTable& e = Engine();
    // The flag is false until a handle has been given to an automatic set-up, so the first set-up
    // uses the existing handle as it is.
    if (!s.profilesFilled) return 0;
    const int deleted = e.profileDelete(&s.profileHandle);
    s.profileHandle = nullptr;
    if (deleted) return deleted;
    if (const int r = e.profileCreate(&s.profileHandle)) {
        s.profileHandle = nullptr;
        return r;
    }
    s.profilesFilled = false;
    return 0;
}

// Also false after a handle could not be made again: the set-up then ends with
// ISPL_E_NOT_INITIALISED before a null handle gets to the engine.
bool handlesReady() {
    const IsplState& s = State();
    return s.initialised && s.setupHandle && s.profileHandle;
}

// Runs the automatic set-up from the Exif check to the rendered image and stops at the first
// non-zero code. The order matters: the Exif block may switch autoSetup off, which changes the
// presets, and the presets are given the same parameter blocks that the later lines write to.
int imgSetup(int useDefaults, int autoSetup, void* image, const void* analysis, int scannerRef,
             const wchar_t* exifFile, const IsplSetupParam& param, const char* inputProfile,
             const char* outputProfile) {
    IsplState& s = State();
    if (!handlesReady()) return ISPL_E_NOT_INITIALISED;
    // Checked before anything is changed, since choosePresets would delete the old set-up handle
    // before it came to use the profile.
    if (scannerRef == 1 && IsEmpty(inputProfile)) return ISPL_E_SETUP;
    s.profileList.Clear();
    std::vector<uint8_t> exif;
    if (!IsEmpty(exifFile)) {
        if (const int r = ReadExifBlock(exifFile, &exif)) return r;
        // The Exif block can only switch the automatic set-up off, never on. A camera image with
        // useDefaults 1 then gets the "off" presets and output mode 1, just as if the caller had
        // passed autoSetup 0.
        if (autoSetup != 0 && !exif.empty() &&
            IsAutoSetupSuppressed(exif.data(), static_cast<uint32_t>(exif.size())))
            autoSetup = 0;
    }
    // Declared at this level because pixels is obtained from its handle and must last until
    // autoSetup has returned.
    EngineImage small;
    ZyQORO_Size size{};
    void* pixels = nullptr;
    if (const int r = makeAnalysisImage(analysis, &small, &size, &pixels)) return r;
    if (const int r = choosePresets(useDefaults, autoSetup, scannerRef, inputProfile)) return r;
    // Has to follow choosePresets, which hands outputPrm to the engine's preset function.
    if (scannerRef == 0 && autoSetup == 0) s.outputPrm.outputMode = 1;
    if (const int r = CheckSetupParam(param)) return r;
    s.imagePrm.autoFlag = autoSetup;
    MapSetupParam(param);
    if (const int r = freshProfiles()) return r;
    // Set before the call, so that a set-up that fails halfway also makes the next one start from
    // a new profile handle.
    s.profilesFilled = true;
    // The Exif block is passed on even when it has switched autoSetup off; without one the engine
    // gets null and length 0.
    if (const int r = Engine().autoSetup(s.setupHandle, &s.imagePrm, &s.userPrm, &s.outputPrm,
                                         pixels, &size, exif.empty() ? nullptr : exif.data(),
                                         static_cast<int32_t>(exif.size()), s.profileHandle))
        return r == kEngineImageType || r == kEngineNoMagic ? ISPL_E_SETUP : r;
    if (const int r = small.Release()) return r;
    if (const int r = renderInto(image, scannerRef, outputProfile)) return r;
    // Set only after the rendering has succeeded as well; manualSetup refuses to run until this
    // has happened once.
    s.setupDone = true;
    return 0;
}

// Works on what the last automatic set-up left: its parameter blocks, set-up handle and profile
// handle. No presets are loaded and no analysis image is needed; only the values that
// MapSetupParam writes are new before the engine sets up and the image is rendered again.
int manualSetup(void* image, int scannerRef, const IsplSetupParam& param,
                const char* outputProfile) {
    IsplState& s = State();
    if (!handlesReady()) return ISPL_E_NOT_INITIALISED;
    if (!s.setupDone) return ISPL_E_NO_SETUP;
    s.profileList.Clear();
    if (const int r = CheckSetupParam(param)) return r;
    MapSetupParam(param);
    if (const int r = Engine().manualSetup(s.setupHandle, &s.imagePrm, &s.userPrm, &s.outputPrm,
                                           s.profileHandle))
        return r;
    return renderInto(image, scannerRef, outputProfile);
}

bool fileExists(const std::string& path) {
    // The overload with an error code gives false for a path that cannot be examined; the throwing
    // one would raise an exception that Guarded does not catch.
    std::error_code ec;
    return std::filesystem::exists(qel::nativePath(path.c_str()), ec);
}

}  // namespace

int CheckSetupParam(const IsplSetupParam& p) {
    struct Range {
        int value, low, high, code;
    };
    // Both bounds are allowed values, and the order of the rows decides which code wins:
    // adjustStep2 = 10 together with toneKind = 3 gives ISPL_E_ADJUST_STEP.
    const Range checks[] = {
        {p.adjustStep1, -9, 9, ISPL_E_ADJUST_STEP},
        {p.adjustStep2, -9, 9, ISPL_E_ADJUST_STEP},
        {p.adjustStep3, -9, 9, ISPL_E_ADJUST_STEP},
        {p.levelStep, -9, 9, ISPL_E_LEVEL_STEP},
        {p.userStep, -9, 9, ISPL_E_USER_STEP},
        {p.toneKind, 0, 2, ISPL_E_TONE_KIND},
        {p.reservedShort1, -50, 50, ISPL_E_RESERVED_SHORT1},
        {p.reservedShort2, -9, 9, ISPL_E_RESERVED_SHORT2},
        {p.reservedShort3, -500, 500, ISPL_E_RESERVED_SHORT3},
        {p.reservedSwitch1, 0, 1, ISPL_E_RESERVED_SWITCH},
        {p.reservedRate1, 0, 100, ISPL_E_RESERVED_RATE1},
        {p.reservedSwitch2, 0, 1, ISPL_E_RESERVED_SWITCH},
        {p.reservedRate2, 0, 100, ISPL_E_RESERVED_RATE2},
    };
    for (const Range& c : checks)
        if (c.value < c.low || c.value > c.high) return c.code;
    return 0;
}

uint32_t AnalysisSide(uint32_t width, uint32_t height) {
    const double longer = std::max(width, height), shorter = std::min(width, height);
    const double side = 142.9 * longer / shorter;
    // The comparison stands before the cast because converting NaN or infinity to an integer is
    // undefined. A square image gives 142, the smallest side for a non-empty image.
    return side < 206.0 ? static_cast<uint32_t>(side) : 206u;  // NaN and infinity give 206
}

void MapSetupParam(const IsplSetupParam& p) {
    IsplState& s = State();
    const int16_t adjust[3] = {p.adjustStep1, p.adjustStep2, p.adjustStep3};
    for (int i = 0; i < 3; ++i) {
        // Entries 0 to 2 all take the level step and entries 3 to 5 one adjust step each:
        // levelStep 2 gives -30 three times, adjustStep1 = -3 gives -24 in entry 3. The user step
        // counts double above zero: -2 gives -10, but 2 gives 20.
        s.imagePrm.adjustValues[i] = static_cast<int16_t>(-15 * p.levelStep);
        s.imagePrm.adjustValues[3 + i] = static_cast<int16_t>(8 * adjust[i]);
        s.userPrm.adjustValues[i] =
            static_cast<int16_t>(p.userStep <= 0 ? 5 * p.userStep : 10 * p.userStep);
    }
    s.userPrm.toneKind = p.toneKind;
}

int ExportProfileData() {
    IsplState& s = State();
    const EngineTable& e = Engine();
    s.profileList.Clear();
    for (int32_t kind = 1; kind <= 6; ++kind) {
        int32_t size = 0;
        // A kind whose size or data the engine does not deliver is left out and is no error. A
        // size of 0 is not skipped here and can still become a node.
        if (e.profileDataSize(s.profileHandle, kind, &size) != 0 || size < 0) continue;
        std::vector<uint8_t> block;
        // Covers the growth of the list in Append as well as the block itself. Kinds appended
        // before memory ran out stay in the list.
        try {
            block.resize(static_cast<size_t>(size));
            if (e.profileExport(s.profileHandle, kind, block.data()) != 0) continue;
            s.profileList.Append(kind, std::move(block));
        } catch (const std::bad_alloc&) {
            return ISPL_E_ALLOC;
        }
    }
    return 0;
}

}  // namespace setupflow

using namespace setupflow;

// Returns the code as it stands in the status word; a 1 is not exchanged here, as it is in the
// combined exports that end with StorePublic.
ISPL_API int ISPL_ImgSetupProc(int useDefaults, int autoSetup, void* image,
                               const void* analysisImage, int scannerRef, const wchar_t* exifFile,
                               IsplSetupParam param, const char* inputProfile,
                               const char* outputProfile) {
    IsplState& s = State();
    s.status = 0;
    s.status = Guarded([&]() -> int {
        return imgSetup(useDefaults, autoSetup, image, analysisImage, scannerRef, exifFile, param,
                        inputProfile, outputProfile);
    });
    return s.status;
}

ISPL_API int ISPL_ManualSetupProc(void* image, int scannerRef, IsplSetupParam param,
                                  const char* outputProfile) {
    IsplState& s = State();
    s.status = 0;
    s.status =
        Guarded([&]() -> int { return manualSetup(image, scannerRef, param, outputProfile); });
    return s.status;
}

// Chains set-up, optional red-eye removal and the output lookup table on one image, and the first
// failure ends the chain. The set-up always asks for the default presets and gets no output
// profile, so it renders to the sRGB profile of the parameter folder before the lookup table's
// step.
ISPL_API int ISPL_ImgSetupWithRedEye(int autoSetup, int withRedEye, void* image,
                                     const void* analysisImage, int scannerRef,
                                     const wchar_t* exifFile, IsplSetupParam param,
                                     IsplRedEyeResult* redEyeResult, const wchar_t* inputProfile,
                                     const wchar_t* outputLut) {
    IsplState& s = State();
    s.status = 0;
    const int result = Guarded([&]() -> int {
        const std::string input = NarrowPath(inputProfile), lut = NarrowPath(outputLut);
        // All named files are checked before the set-up, so a missing one is reported while the
        // image is still unchanged. Empty names pass.
        if (!input.empty() && !fileExists(input)) return ISPL_E_NO_FILE;
        if (!lut.empty() && !fileExists(lut)) return ISPL_E_NO_FILE;
        if (!IsEmpty(exifFile) && !fileExists(NarrowPath(exifFile))) return ISPL_E_NO_FILE;
        if (const int r = ISPL_ImgSetupProc(1, autoSetup, image, analysisImage, scannerRef,
                                            exifFile, param, input.c_str(), nullptr))
            return r;
        if (withRedEye == 1)
            if (const int r = ISPL_RedEyeAutoRemoval(image, redEyeResult)) return r;
        return ISPL_OutputProfileProc(image, lut.c_str());
    });
    // The chained exports write the status word themselves. It is cleared because StorePublic
    // stores only non-zero results and would otherwise leave their value standing.
    s.status = 0;
    return StorePublic(result);
}

// The two unnamed arguments are ignored. The null output profile makes renderInto take the sRGB
// profile of the parameter folder.
ISPL_API int ISPL_ManualSetup(void* image, int, int scannerRef, int, IsplSetupParam param) {
    State().status = 0;
    return StorePublic(ISPL_ManualSetupProc(image, scannerRef, param, nullptr));
}
