// Set-up handles: one device class's set-up objects and the parameter blocks of its last set-up,
// automatic and manual set-up, and the handle's stored form (the three blocks and the
// controller's state).
#include <cstring>

#include "qoro_handles.h"
#include "qoroconv/qoro_converter.h"
#include "qorofile/qoro_file.h"
#include "qorofile/qoro_image.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

using namespace qoro;

void qoro::QoroFillCondition(CSetupCondition& condition, const ZyQORO_ImagePrm& image) {
    condition.SetAutoFlag(image.autoFlag == 1);
    condition.SetAutoRate1(image.autoRate1);
    condition.SetAutoRate2(image.autoRate2);
    condition.SetAdjustValues(image.adjustValues);
    condition.SetAdjustExtra(image.adjustExtra);
    // AutoSetup and ManualSetup let only modes 0 to 2 through CheckBlocks, so the cast to 16 bits
    // loses nothing for them.
    condition.SetModeValues(1, static_cast<int16_t>(image.mode), 0, 0);
}

namespace {

// The three blocks at the head of the stored form: 32 bytes image, 48 user and 32 output make 112,
// and the controller's state follows from that offset.
constexpr uint32_t kBlocksSize = 112;
// Controller calls that take a frame all pass this one, so a handle holds the analysis of a single
// image.
constexpr int32_t kFrame = 0;
constexpr int32_t kInputProfileKind = 1;
// The image type the set-up controllers analyse.
constexpr QoroImageType kSetupImageType = 0x124;

// The checks of the three blocks, in their order.
int CheckBlocks(const ZyQORO_ImagePrm* image, const ZyQORO_UserPrm* user,
                const ZyQORO_OutputPrm* output) {
    // Each block is tested for null just before its own fields, so the first fault in this order
    // decides the code: a mode of 5 together with a null user block returns ZYQORO_E_MODE. Output
    // is checked last, and nothing is changed before all three have passed.
    if (!image) return ZYQORO_E_NULL;
    if (image->autoFlag != 0 && image->autoFlag != 1) return ZYQORO_E_SWITCH;
    if (image->mode < 0 || image->mode > 2) return ZYQORO_E_MODE;
    if (!user) return ZYQORO_E_NULL;
    if (user->toneKind < 0 || user->toneKind > 3) return ZYQORO_E_TONE_KIND;
    if (user->correctionKind < 0 || user->correctionKind > 4) return ZYQORO_E_CORRECTION_KIND;
    if (user->adjustSwitch != 0 && user->adjustSwitch != 1) return ZYQORO_E_ADJUST_SWITCH;
    if (user->userSwitch != 0 && user->userSwitch != 1) return ZYQORO_E_SWITCH;
    if (!output) return ZYQORO_E_NULL;
    if (output->outputMode < 0 || output->outputMode > 2) return ZYQORO_E_OUTPUT_MODE;
    return 0;
}

// The tone's on/off flag is derived from its kind: toneKind 2 is passed on as flag 1 and kind 2,
// toneKind 0 as flag 0 and kind 0. The values come from a block that CheckBlocks has accepted, so
// the kinds and switches fit in 16 bits.
void FillUserParams(CQoroUserPrm& params, const ZyQORO_UserPrm& user) {
    // The int32 fields hand on their low 16 bits.
    params.SetTone(int16_t(user.toneKind != 0), int16_t(user.toneKind), user.toneValues[0],
                   user.toneValues[1], user.toneValues[2]);
    params.SetKind(int16_t(user.correctionKind));
    params.SetAdjust(user.adjustValues[0], user.adjustValues[1], user.adjustValues[2],
                     user.adjustTriple1, user.adjustTriple2, user.adjustValue,
                     int16_t(user.adjustSwitch));
    params.SetLevel(user.level);
    params.SetSwitch(int16_t(user.userSwitch));
}

// A new set of the five set-up objects for the handle's class. The earlier set goes at once; each
// new object is kept as soon as it is made, so a failure leaves those made before it.
void CreateSetupObjects(ZyQORO_H_SUP& setup) {
    // All five go before the first new one is made. If a later step throws, the missing objects
    // are null and HasSetupObjects says so; otherwise a new controller could be left working
    // beside an old condition or hub.
    setup.controller.reset();
    setup.hub.reset();
    setup.imageParams.reset();
    setup.condition.reset();
    setup.userParams.reset();
    // The factory lives only until this function returns, while the objects it made stay with the
    // handle.
    std::unique_ptr<CSetupFactory> factory =
        QoroSetupServices().NewSetupFactory(setup.deviceClass.c_str());
    setup.controller = factory->CreateSetup(setup.dataFolder.c_str(), 0, 0, 0);
    setup.hub = factory->CreateDeviceHub(setup.dataFolder.c_str());
    setup.imageParams = factory->CreateImagePrm();
    setup.condition = factory->CreateCondition();
    setup.userParams = factory->CreateUserPrm();
}

// False for a handle that was never set up and for one whose CreateSetupObjects stopped part way;
// a single missing object is enough.
bool HasSetupObjects(const ZyQORO_H_SUP& setup) {
    return setup.controller && setup.hub && setup.imageParams && setup.condition &&
           setup.userParams;
}

// The steps that the automatic and the manual set-up share after the image analysis: the user
// values into the preference profile, the structure, and the blocks kept.
void FinishSetup(ZyQORO_H_SUP& setup, const ZyQORO_ImagePrm& image, const ZyQORO_UserPrm& user,
                 const ZyQORO_OutputPrm& output, ZyQORO_H_PRF& profiles) {
    // The user values must be in userParams before the hub applies them to the preference profile.
    // Both callers have already run ChangeImage, so the feature data fetched below belongs to the
    // new condition.
    FillUserParams(*setup.userParams, user);
    setup.hub->ApplyUserPrm(setup.userParams.get(), profiles.preference.get());
    setup.controller->GetFeatureData(kFrame, profiles.structure.get());
    // The blocks are stored last: when an earlier step throws, RestoreParameter and ExportData
    // keep giving the values of the last set-up that got this far or of the last import.
    setup.imagePrm = image;
    setup.userPrm = user;
    setup.outputPrm = output;
}

// The input profile (kind 1): the registered input profile file, else the device database's
// profile for the camera the EXIF tags name.
void FillInputProfile(ZyQORO_H_SUP& setup, const CQoroExifTag& exif, ZyQORO_H_PRF& profiles) {
    // A set-up run again on the same handle starts from an empty input profile.
    profiles.FreshProfile(kInputProfileKind);
    // operator[] adds an empty entry when no file was registered, which is why the handle is not
    // const here. SetProfile refuses empty names, so an empty string can only mean that there is
    // none.
    const std::string& file = setup.profileFiles[kInputProfileKind];
    if (!file.empty()) {
        QoroProfileServices().LoadFile(*profiles.input, file.c_str());
        return;
    }
    std::unique_ptr<CQoroProfileDb> database =
        QoroProfileServices().NewProfileDb(setup.dataFolder.c_str());
    // This asks the controller for a value, so CreateSetupObjects must have run before. Without an
    // EXIF block from the caller, the tags passed in are empty.
    database->GetInputProfile(&exif, setup.deviceClass.c_str(), kQoroTypeRgb8,
                              setup.controller->GetHubClass12(), profiles.input.get());
}

}  // namespace

// Only the two strings are stored. The five set-up objects stay null until the first AutoSetup or
// ImportData, so creating a handle does not open the data folder.
ZyQORO_H_SUP::ZyQORO_H_SUP(const char* cls, const char* folder)
    : deviceClass(cls), dataFolder(folder) {}

// Defaulted here, where the members' types are complete; in the header they are only declared.
ZyQORO_H_SUP::~ZyQORO_H_SUP() = default;

ZYQORO_API int ZyQORO_H_SUP_CreateHandle(const char* deviceClass, const char* dataFolder,
                                         ZyQORO_H_SUP** out) {
    // Cleared before any check, so each refusal leaves the caller with null instead of an old
    // pointer.
    if (out) *out = nullptr;
    if (!out || !deviceClass) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!*deviceClass) return ZYQORO_E_EMPTY;
        if (!dataFolder) return ZYQORO_E_NULL;
        if (!*dataFolder) return ZYQORO_E_EMPTY;
        if (!QoroIsSetupClass(deviceClass)) return ZYQORO_E_CLASS;
        *out = new ZyQORO_H_SUP(deviceClass, dataFolder);
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_SUP_SetProfile(ZyQORO_H_SUP* setup, const char* fileName, int32_t kind) {
    if (!setup) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(setup, kZyQoroMagicSup)) return ZYQORO_E_MAGIC;
        if (!fileName) return ZYQORO_E_NULL;
        if (!*fileName) return ZYQORO_E_EMPTY;
        if (kind < 1 || kind > 6) return ZYQORO_E_PROFILE_KIND;
        // The name is copied, and a second call for the same kind replaces it. Nothing is opened
        // here: a kind 1 file is first loaded when AutoSetup fills the input profile.
        setup->profileFiles[kind] = fileName;
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_SUP_GetDataSize(ZyQORO_H_SUP* setup, int32_t* size) {
    if (int rc = QoroFirstChecks(setup, size)) return rc;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(setup, kZyQoroMagicSup)) return ZYQORO_E_MAGIC;
        // Without a controller the size stays at the 0 that QoroFirstChecks wrote, and the call
        // succeeds. With a controller state of 1,000 bytes it is 1,112.
        if (setup->controller)
            *size = static_cast<int32_t>(kBlocksSize + setup->controller->GetStateSize());
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_SUP_ExportData(ZyQORO_H_SUP* setup, void* buffer) {
    if (!setup || !buffer) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(setup, kZyQoroMagicSup)) return ZYQORO_E_MAGIC;
        // This matches the size of 0 that GetDataSize gives in this case: nothing is written and
        // the result is 0.
        if (!setup->controller) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        // The image block takes bytes 0 to 31, the user block 32 to 79 and the output block 80 to
        // 111. ImportData reads the same offsets, so a change here must be made there too.
        std::memcpy(out, &setup->imagePrm, 32);
        std::memcpy(out + 32, &setup->userPrm, 48);
        std::memcpy(out + 80, &setup->outputPrm, 32);
        setup->controller->ExportState(kFrame, out + kBlocksSize,
                                       setup->controller->GetStateSize());
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_SUP_ImportData(ZyQORO_H_SUP* setup, const void* data) {
    if (!setup || !data) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(setup, kZyQoroMagicSup)) return ZYQORO_E_MAGIC;
        // Set before the work and not taken back on failure, so the flag alone does not prove that
        // the objects exist; ManualSetup therefore tests them as well.
        setup->setUpDone = 1;
        // The new controller must exist before the state is read, since it also tells how many
        // bytes that state has. The caller's block must hold the 112 bytes and the whole state
        // after them, as no length is passed in.
        CreateSetupObjects(*setup);
        const auto* in = static_cast<const uint8_t*>(data);
        std::memcpy(&setup->imagePrm, in, 32);
        std::memcpy(&setup->userPrm, in + 32, 48);
        std::memcpy(&setup->outputPrm, in + 80, 32);
        setup->controller->ImportState(kFrame, in + kBlocksSize, setup->controller->GetStateSize());
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_SUP_AutoSetup(ZyQORO_H_SUP* setup, const ZyQORO_ImagePrm* imagePrm,
                                      const ZyQORO_UserPrm* userPrm,
                                      const ZyQORO_OutputPrm* outputPrm, const void* pixels,
                                      const ZyQORO_Size* size, const void* exifBlock,
                                      int32_t exifSize, ZyQORO_H_PRF* profiles) {
    // Only these three pointers are tested up front; the parameter blocks and the size are tested
    // after the set-up handle's magic, so a wrong handle is reported before a null block.
    if (!setup || !pixels || !profiles) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(setup, kZyQoroMagicSup)) return ZYQORO_E_MAGIC;
        if (int rc = CheckBlocks(imagePrm, userPrm, outputPrm)) return rc;
        if (!size) return ZYQORO_E_NULL;
        if (size->width < 16 || size->height < 16) return ZYQORO_E_INPUT_SIZE;
        if (!QoroHasMagic(profiles, kZyQoroMagicPrf)) return ZYQORO_E_MAGIC;
        const uint64_t bytes =
            CalcExportBufferSize(kZyQoroKindRaw, size->width, size->height, 8, 3);
        // The reader takes a 32-bit byte count. An image of 40,000 x 40,000 needs 4,800,000,000
        // bytes, above the limit of 4,294,967,295, and without this test the cast below would cut
        // the count short.
        if (bytes > UINT32_MAX) ThrowQoroError(kQoroErrExportAlloc);

        // Up to this point a refused call has changed neither handle. From here on the old set-up
        // objects are dropped, and a later failure does not restore them.
        setup->setUpDone = 1;
        CreateSetupObjects(*setup);
        auto reader =
            CreateRgbReader(pixels, static_cast<uint32_t>(bytes), static_cast<int32_t>(size->width),
                            static_cast<int32_t>(size->height), 8);
        CQoroExifTag exif;
        // The EXIF block is optional: with a null pointer or a size of 0 the set-up goes on with
        // empty tags.
        if (exifBlock && exifSize != 0) exif.ReadMemory(exifBlock, exifSize, 0);
        FillInputProfile(*setup, exif, *profiles);

        // The picture through the input profile.
        CQoroImage converted;
        {
            // The chain is put together in the order the pixels pass through it: the 8-bit RGB
            // reader, the input profile, the writer into converted. The converter ends with this
            // scope, while converted lives on for the controller.
            CQoroConverter converter;
            converter.AddEngine(std::move(reader));
            converter.AddProfile(profiles->input.get());
            converter.AddEngine(CreateImageWriterEngine(&converted));
            converter.Convert();
        }

        // The controllers read width x height pixels of 12-bit RGB: an input profile that ends
        // at another type or size would have them read past the image.
        if (converted.GetType() != kSetupImageType ||
            converted.GetWidth() != int32_t(size->width) ||
            converted.GetHeight() != int32_t(size->height))
            QORO_THROW(kQoroErrImageTypeMismatch);

        // The condition and the image parameters have to be filled before SetImage, which receives
        // both together with the pixels.
        QoroFillCondition(*setup->condition, *imagePrm);
        setup->imageParams->SetImageSize(static_cast<int32_t>(size->width),
                                         static_cast<int32_t>(size->height));
        setup->imageParams->SetExifInfo(&exif);
        setup->controller->SetImage(kFrame, converted.GetPixels(), setup->condition.get(),
                                    setup->imageParams.get());
        // The set-up profile is fetched first and then handed to ChangeImage with the same
        // condition. ManualSetup later repeats only the ChangeImage step on that slot.
        setup->controller->GetProfile(kFrame, profiles->setup.get());
        setup->controller->ChangeImage(kFrame, setup->condition.get(), profiles->setup.get());
        FinishSetup(*setup, *imagePrm, *userPrm, *outputPrm, *profiles);
        return 0;
    });
}

// Applies new parameters without pixels: it works on what the controller kept from the last
// AutoSetup or ImportData, so the image is not analysed again. The set-up and preference profiles
// and the structure are updated; the input profile is left alone.
ZYQORO_API int ZyQORO_H_SUP_ManualSetup(ZyQORO_H_SUP* setup, const ZyQORO_ImagePrm* imagePrm,
                                        const ZyQORO_UserPrm* userPrm,
                                        const ZyQORO_OutputPrm* outputPrm, ZyQORO_H_PRF* profiles) {
    if (!setup || !profiles) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(setup, kZyQoroMagicSup)) return ZYQORO_E_MAGIC;
        if (int rc = CheckBlocks(imagePrm, userPrm, outputPrm)) return rc;
        if (!QoroHasMagic(profiles, kZyQoroMagicPrf)) return ZYQORO_E_MAGIC;
        // A fresh handle has seen neither an automatic set-up nor an import, so there is no
        // controller to change.
        if (!setup->setUpDone) return ZYQORO_E_NOT_SET_UP;
        // A set-up that failed before all its objects were made cannot be changed by hand.
        if (!HasSetupObjects(*setup)) return ZYQORO_E_NOT_SET_UP;
        QoroFillCondition(*setup->condition, *imagePrm);
        setup->controller->ChangeImage(kFrame, setup->condition.get(), profiles->setup.get());
        FinishSetup(*setup, *imagePrm, *userPrm, *outputPrm, *profiles);
        return 0;
    });
}

// Hands back copies of the stored blocks. A handle that was never set up gives all zeros with
// result 0, and a set-up that failed before FinishSetup stored its blocks gives the earlier ones.
ZYQORO_API int ZyQORO_H_SUP_RestoreParameter(ZyQORO_H_SUP* setup, ZyQORO_ImagePrm* imagePrm,
                                             ZyQORO_UserPrm* userPrm, ZyQORO_OutputPrm* outputPrm) {
    if (!setup || !imagePrm || !userPrm || !outputPrm) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(setup, kZyQoroMagicSup)) return ZYQORO_E_MAGIC;
        *imagePrm = setup->imagePrm;
        *userPrm = setup->userPrm;
        *outputPrm = setup->outputPrm;
        return 0;
    });
}

// Deleting the handle also frees its five set-up objects. The profile handle that a set-up filled
// is separate and needs its own delete call.
ZYQORO_API int ZyQORO_H_SUP_DeleteHandle(ZyQORO_H_SUP** setup) {
    return QoroDeleteHandle(setup, kZyQoroMagicSup);
}
