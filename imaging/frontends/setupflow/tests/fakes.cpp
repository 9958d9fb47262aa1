/*
 * Stands in for the engine and the red-eye object with functions that log their calls, return
 * results a test has set and work on pixel buffers. Engine entries log through call() into the
 * current FakeEngine and hand out images counted in liveImages. The red-eye functions keep a
 * linked list of corrections in the current FakeRedEye and repaint pictures from it. Both fakes
 * are reached through file-wide pointers, so the entries work only between the fixture's SetUp and
 * TearDown. Pictures are packed RGB from the top row or 24-bit bottom-up DIBs with a 40-byte
 * header.
 */
#include "fakes.h"

#include <algorithm>
#include <cstring>

namespace setupflow::test {

namespace {

// Null outside a SetupflowTest, so Fake() and FakeEyes() may be called only while that fixture is
// up.
FakeEngine* g_fake = nullptr;
FakeRedEye* g_eyes = nullptr;

struct FakeHandle {
    std::string kind;
};

}  // namespace
}  // namespace setupflow::test

// The engine's opaque handle types, defined for the fake.
struct ZyQORO_H_IMG {
    // Packed RGB or a whole DIB with its header, depending on the entry that made the image;
    // nothing here marks which.
    std::vector<uint8_t> bytes;
    ZyQORO_Size size{};
};
// Kept from creation so that the set-up calls can log which class's handle they were given.
struct ZyQORO_H_SUP {
    std::string deviceClass;
};
struct ZyQORO_H_PRF {
    int unused = 0;
};

namespace setupflow::test {

namespace {

// Logs the call before looking for a failure, so failed calls are in the log too. The lookup uses
// the bare name without the detail, and the entry stays in failWith: a result set for
// "B_Rendering" fails each rendering until the test removes it.
int call(const std::string& name, const std::string& detail = "") {
    Fake().calls.push_back(detail.empty() ? name : name + " " + detail);
    const auto f = Fake().failWith.find(name);
    return f == Fake().failWith.end() ? 0 : f->second;
}

std::string sizeText(const ZyQORO_Size& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// Counts the image as live; imageDelete takes it off again, and TearDown expects the balance to be
// 0.
ZyQORO_H_IMG* newImage(ZyQORO_Size size, std::vector<uint8_t> bytes) {
    ++Fake().liveImages;
    return new ZyQORO_H_IMG{std::move(bytes), size};
}

// Bytes in a DIB row, rounded up to a multiple of 4: a width of 17 has 51 bytes of pixels and a
// stride of 52.
size_t stride(uint32_t width) {
    return (size_t{width} * 3 + 3) & ~size_t{3};
}

// Takes the size from the argument and skips the 40 header bytes unread, so the two have to agree.
// Sides under 16 are refused after the call is logged, and then no image is made.
int dibToRaw(const void* dib, const ZyQORO_Size* size, ZyQORO_H_IMG** out) {
    if (const int r = call("B_FormatConversion", sizeText(*size))) return r;
    if (size->width < 16 || size->height < 16) return ZYQORO_E_INPUT_SIZE;
    const auto* rows = static_cast<const uint8_t*>(dib) + 40;
    std::vector<uint8_t> raw(size_t{size->width} * size->height * 3);
    for (uint32_t y = 0; y < size->height; ++y)
        for (uint32_t x = 0; x < size->width; ++x) {
            // Row 0 of a DIB is the bottom one, so the row is counted from the end; the padding at
            // the end of each row is left behind.
            const uint8_t* p = rows + stride(size->width) * (size->height - 1 - y) + 3 * x;
            uint8_t* q = raw.data() + 3 * (size_t{y} * size->width + x);
            // A DIB stores blue first, the raw form red first.
            q[0] = p[2], q[1] = p[1], q[2] = p[0];
        }
    *out = newImage(*size, std::move(raw));
    return 0;
}

// Builds header and pixels in one zeroed buffer, so header fields not set here and the row padding
// are 0. The inverse of the loop in dibToRaw.
std::vector<uint8_t> rawAsDib(const uint8_t* rgb, ZyQORO_Size size) {
    std::vector<uint8_t> dib(40 + stride(size.width) * size.height, 0);
    const int32_t header[] = {40, int32_t(size.width), int32_t(size.height)};
    std::memcpy(dib.data(), header, 12);
    // One plane and 24 bits per pixel; both are 16-bit little-endian fields whose high byte is
    // already 0.
    dib[12] = 1;
    dib[14] = 24;
    const int32_t ppm = 2835;
    std::memcpy(dib.data() + 24, &ppm, 4);
    std::memcpy(dib.data() + 28, &ppm, 4);
    for (uint32_t y = 0; y < size.height; ++y)
        for (uint32_t x = 0; x < size.width; ++x) {
            const uint8_t* q = rgb + 3 * (size_t{y} * size.width + x);
            uint8_t* p = dib.data() + 40 + stride(size.width) * (size.height - 1 - y) + 3 * x;
            p[0] = q[2], p[1] = q[1], p[2] = q[0];
        }
    return dib;
}

int rawToDib(const void* rgb, const ZyQORO_Size* size, ZyQORO_H_IMG** out) {
    if (const int r = call("R_FormatConversion", sizeText(*size))) return r;
    *out = newImage(*size, rawAsDib(static_cast<const uint8_t*>(rgb), *size));
    return 0;
}

// outSize is the box on entry and the real size on return: 600x400 into a box of 300x300 has the
// scale 0.5 and gives 300x200, with fractions cut off. The log line holds the box, as it is
// written before the change. The fit is only logged, and the pixels are all 0.
int resizeRaw(const void*, const ZyQORO_Size* size, ZyQORO_Size* outSize, int32_t fit,
              ZyQORO_H_IMG** out) {
    if (const int r = call("R_ResizeImage", sizeText(*size) + " to " + sizeText(*outSize) +
                                                " fit " + std::to_string(fit)))
        return r;
    // Fit 0 keeps the proportions inside the box, as the engine does.
    const double scale =
        std::min(double(outSize->width) / size->width, double(outSize->height) / size->height);
    *outSize = {uint32_t(size->width * scale), uint32_t(size->height * scale)};
    *out = newImage(*outSize, std::vector<uint8_t>(size_t{outSize->width} * outSize->height * 3));
    return 0;
}

// Swaps the sides whatever the turn is, which is only logged, and gives an image of zeros. The
// size is logged before the swap.
int rotateRaw(const void*, ZyQORO_Size* size, int32_t turn, ZyQORO_H_IMG** out) {
    if (const int r = call("R_RotateImage", sizeText(*size) + " turn " + std::to_string(turn)))
        return r;
    *size = {size->height, size->width};
    *out = newImage(*size, std::vector<uint8_t>(size_t{size->width} * size->height * 3));
    return 0;
}

// Notes the profile and the length of the block list before a set failure can return, so tests can
// check them after a failed call too. The output size is only logged; the image keeps the input
// size.
int rendering(const char* cls, const char* folder, const void* dib, const ZyQORO_Size* size,
              const ZyQORO_Size* outSize, const ZyQORO_PrfBlock* blocks, const char* profile,
              const ZyQORO_ImagePrm*, ZyQORO_OutputPrm*, ZyQORO_H_IMG** out) {
    Fake().renderedProfile = profile;
    Fake().renderedKinds = 0;
    for (const ZyQORO_PrfBlock* b = blocks; b; b = b->next) ++Fake().renderedKinds;
    if (const int r = call("B_Rendering", std::string(cls) + " " + folder + " " + sizeText(*size) +
                                              " " + sizeText(*outSize)))
        return r;
    // The rendering inverts the picture.
    const auto* in = static_cast<const uint8_t*>(dib);
    // The header is copied as it is and the inversion starts behind it. Row padding is inverted as
    // well, from 0 to 255. A green of 120 comes out as 135, and a second rendering would bring 120
    // back.
    std::vector<uint8_t> bytes(in, in + 40 + stride(size->width) * size->height);
    for (size_t i = 40; i < bytes.size(); ++i) bytes[i] = uint8_t(255 - bytes[i]);
    *out = newImage(*size, std::move(bytes));
    return 0;
}

int imageDataSize(ZyQORO_H_IMG* image, int32_t* size) {
    if (const int r = call("H_IMG_GetDataSize")) return r;
    *size = int32_t(image->bytes.size());
    return 0;
}
int imageExport(ZyQORO_H_IMG* image, void* buffer) {
    if (const int r = call("H_IMG_ExportData")) return r;
    std::memcpy(buffer, image->bytes.data(), image->bytes.size());
    return 0;
}
// Fills the output even when a failure is set, unlike imageDataSize, which leaves it untouched;
// imagePixels does the same.
int imageSize(ZyQORO_H_IMG* image, ZyQORO_Size* size) {
    *size = image->size;
    return call("H_IMG_GetImageSize");
}
int imagePixels(ZyQORO_H_IMG* image, void** pixels) {
    *pixels = image->bytes.data();
    return call("H_IMG_GetImagePtr");
}
// Frees the image even when a failure is set, so a test of a failing delete does not upset the
// liveImages balance.
int imageDelete(ZyQORO_H_IMG** image) {
    --Fake().liveImages;
    delete *image;
    return call("H_IMG_DeleteHandle");
}

int setupCreate(const char* cls, const char* folder, ZyQORO_H_SUP** out) {
    if (const int r = call("H_SUP_CreateHandle", std::string(cls) + " " + folder)) return r;
    *out = new ZyQORO_H_SUP{cls};
    return 0;
}
int setupSetProfile(ZyQORO_H_SUP*, const char* file, int32_t kind) {
    return call("H_SUP_SetProfile", std::string(file) + " " + std::to_string(kind));
}
// Copies what it was handed before the failure lookup, so the values are there after a failed
// set-up too. The profile handle is ignored: the exported profiles depend on their kind alone.
int autoSetup(ZyQORO_H_SUP* setup, const ZyQORO_ImagePrm* image, const ZyQORO_UserPrm* user,
              const ZyQORO_OutputPrm* output, const void*, const ZyQORO_Size* size, const void*,
              int32_t exifSize, ZyQORO_H_PRF*) {
    FakeEngine& f = Fake();
    f.autoSetupSize = *size, f.autoImagePrm = *image, f.autoUserPrm = *user;
    f.autoOutputPrm = *output, f.exifSize = exifSize;
    return call("H_SUP_AutoSetup", setup->deviceClass + " " + sizeText(*size));
}
int manualSetup(ZyQORO_H_SUP* setup, const ZyQORO_ImagePrm* image, const ZyQORO_UserPrm* user,
                const ZyQORO_OutputPrm*, ZyQORO_H_PRF*) {
    Fake().autoImagePrm = *image, Fake().autoUserPrm = *user;
    return call("H_SUP_ManualSetup", setup->deviceClass);
}
int setupDelete(ZyQORO_H_SUP** setup) {
    delete *setup;
    return call("H_SUP_DeleteHandle");
}
int profileCreate(ZyQORO_H_PRF** out) {
    if (const int r = call("H_PRF_CreateHandle")) return r;
    *out = new ZyQORO_H_PRF;
    return 0;
}
// Two ways to fail: failWith hits the request for every kind, failingProfileKinds only the listed
// ones, with 702. Otherwise the size is 4 bytes times the kind, so kind 3 has 12 bytes.
int profileDataSize(ZyQORO_H_PRF*, int32_t kind, int32_t* size) {
    const auto& failing = Fake().failingProfileKinds;
    if (const int r = call("H_PRF_GetDataSize", std::to_string(kind))) return r;
    if (std::find(failing.begin(), failing.end(), kind) != failing.end()) return 702;
    *size = 4 * kind;
    return 0;
}
// Fills the size reported by profileDataSize with the kind itself, so kind 3 gives 12 bytes of
// value 3 and blocks can be told apart by their content. The buffer has to hold that many.
int profileExport(ZyQORO_H_PRF*, int32_t kind, void* buffer) {
    std::memset(buffer, kind, size_t(4 * kind));
    return call("H_PRF_ExportData", std::to_string(kind));
}
int profileDelete(ZyQORO_H_PRF** profiles) {
    delete *profiles;
    return call("H_PRF_DeleteHandle");
}
// Shared by both preset entries, which differ only in the logged name. The structures are filled
// even when a failure is set.
int presets(const char* name, const char* cls, ZyQORO_ImagePrm* image, ZyQORO_UserPrm* user,
            ZyQORO_OutputPrm* output) {
    *image = {}, *user = {}, *output = {};
    image->autoRate1 = 77;  // a value that only the presets set
    return call(name, cls);
}
int defaultParameter(const char* cls, ZyQORO_ImagePrm* i, ZyQORO_UserPrm* u, ZyQORO_OutputPrm* o) {
    return presets("ST_DefaultParameter", cls, i, u, o);
}
int offParameter(const char* cls, ZyQORO_ImagePrm* i, ZyQORO_UserPrm* u, ZyQORO_OutputPrm* o) {
    return presets("ST_ZyOffParameter", cls, i, u, o);
}

// Bound, never called.
template <class... A>
int unused(A...) {
    // A non-fatal failure: the test is marked as failed but runs on, and the caller sees success.
    ADD_FAILURE() << "an entry that the library never calls was called";
    return 0;
}

}  // namespace

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
// "H_SUP" finds all calls on set-up handles, in call order.
std::vector<std::string> FakeEngine::Named(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

FakeEngine& Fake() {
    return *g_fake;
}

// Fills all 29 entries. The eight bound to unused need their argument types spelled out to match
// the signature of their slot.
EngineTable FakeEngineTable() {
    EngineTable t;
    t.checkSupport = unused<const char*, ZyQORO_H_TAG*>;
    t.resizeRaw = resizeRaw;
    t.rotateRaw = rotateRaw;
    t.rawToDib = rawToDib;
    t.rendering = rendering;
    t.csConversion = unused<const void*, const ZyQORO_Size*, const char*, ZyQORO_H_IMG**>;
    t.dibToRaw = dibToRaw;
    t.tagCreate = unused<ZyQORO_H_TAG**>;
    t.tagDataSize = unused<ZyQORO_H_TAG*, int32_t*>;
    t.tagExport = unused<ZyQORO_H_TAG*, void*>;
    t.tagDelete = unused<ZyQORO_H_TAG**>;
    t.tagProp = unused<ZyQORO_H_TAG*, int32_t, int32_t, int32_t*, int32_t*>;
    t.tagValue = unused<ZyQORO_H_TAG*, int32_t, int32_t, void*>;
    t.imageDataSize = imageDataSize;
    t.imageExport = imageExport;
    t.imageSize = imageSize;
    t.imagePixels = imagePixels;
    t.imageDelete = imageDelete;
    t.setupCreate = setupCreate;
    t.setupSetProfile = setupSetProfile;
    t.autoSetup = autoSetup;
    t.manualSetup = manualSetup;
    t.setupDelete = setupDelete;
    t.profileCreate = profileCreate;
    t.profileDataSize = profileDataSize;
    t.profileExport = profileExport;
    t.profileDelete = profileDelete;
    t.defaultParameter = defaultParameter;
    t.offParameter = offParameter;
    return t;
}

// ---- the red-eye fake -------------------------------------------------------------------------

namespace {

// A box is x, y, width and height. Pixels outside the picture are skipped, so a box may hang over
// the edge. Green goes from 120 to 130 after one correction and to 140 after two, and stops at
// 255.
void markBox(const RedEyeImage* image, uint8_t* out, const int32_t box[4]) {
    for (int32_t y = box[1]; y < box[1] + box[3]; ++y)
        for (int32_t x = box[0]; x < box[0] + box[2]; ++x) {
            if (x < 0 || y < 0 || x >= image->width || y >= image->height) continue;
            uint8_t& g = out[3 * (size_t(y) * image->width + x) + 1];
            g = uint8_t(std::min(255, g + 10));
        }
}

// An eye whose centre is (0, 0) counts as absent and its box is not marked.
void apply(const RedEyeImage* image, uint8_t* out, const RedEyeFace& f) {
    if (f.leftX || f.leftY) markBox(image, out, f.leftBox);
    if (f.rightX || f.rightY) markBox(image, out, f.rightBox);
}

// The output may be the input buffer itself, and then there is nothing to copy.
void copyImage(const RedEyeImage* image, uint8_t* out) {
    if (out != image->pixels)
        std::memmove(out, image->pixels, size_t(image->width) * image->height * 3);
}

// Unlike call(), the failure is used up: it hits the next operation and the one after succeeds.
int takeFailure(const char* name) {
    FakeEyes().calls.push_back(name);
    const int r = FakeEyes().failWith;
    FakeEyes().failWith = 0;
    return r;
}

// Corrects a copy of the picture and appends one node per face, so the list grows over several
// runs, while lastRun and lastFaces describe only the latest one.
void record(const RedEyeImage* image, uint8_t* out, const std::vector<RedEyeFace>& faces) {
    FakeRedEye& e = FakeEyes();
    copyImage(image, out);
    for (const RedEyeFace& f : faces) {
        e.nodes.push_back(std::make_unique<FakeRedEye::Node>());
        e.nodes.back()->face = f;
        apply(image, out, f);
    }
    e.Link();
    e.lastRun = int32_t(faces.size());
    e.lastFaces = faces;
}

void* createInstance(bool logging, const char* path) {
    EXPECT_FALSE(logging);
    EXPECT_EQ(path, nullptr);
    if (FakeEyes().refuseCreate) return nullptr;
    ++FakeEyes().created;
    // The object is the fake itself, owned by the fixture, so destroy only counts and frees
    // nothing.
    return g_eyes;
}
void destroy(void* object) {
    EXPECT_EQ(object, g_eyes);
    ++FakeEyes().destroyed;
}
int removalRedEye(void*, const RedEyeImage* image, uint8_t* out) {
    if (const int r = takeFailure("RemovalRedEye")) return r;
    record(image, out, FakeEyes().faces);
    return 0;
}
// The pointer leads into lastFaces and holds until the next correction run replaces it.
const RedEyeFace* getRedEyeInfoData(void*, int32_t* count) {
    *count = int32_t(FakeEyes().lastFaces.size());
    return FakeEyes().lastFaces.empty() ? nullptr : FakeEyes().lastFaces.data();
}
int removalRedEyeManual(void*, const RedEyeImage* image, int32_t x, int32_t y, int32_t w, int32_t h,
                        int32_t tries, uint8_t* out) {
    EXPECT_EQ(tries, 0);
    if (const int r = takeFailure("RemovalRedEyeManual")) return r;
    record(image, out, {FaceAt(x, y, w, h)});
    return 0;
}
// Repaints from the given picture, applying only the nodes from head on whose active flag is 1.
// The picture has to be the uncorrected one, or its marks are added twice.
int makeRemovalImage(void*, const RedEyeImage* image, void* head, uint8_t* out) {
    if (const int r = takeFailure("MakeRemovalImage")) return r;
    copyImage(image, out);
    for (auto* n = static_cast<FakeRedEye::Node*>(head); n; n = n->next)
        if (n->active == 1) apply(image, out, n->face);
    return 0;
}
// Drops the newest nodes from the end of the list, then repaints with the rest. The repaint logs a
// call of its own and takes a set failure, by which time the nodes are already gone.
int cancelRedEyeRemoval(void* object, const RedEyeImage* image, int32_t count, uint8_t* out) {
    FakeRedEye& e = FakeEyes();
    e.calls.push_back("CancelRedEyeRemoval " + std::to_string(count));
    if (count < 0) return 4;
    for (int32_t i = 0; i < count && !e.nodes.empty(); ++i) e.nodes.pop_back();
    e.Link();
    e.lastRun -= count;
    return makeRemovalImage(object, image, e.nodes.empty() ? nullptr : e.nodes[0].get(), out);
}
void* getRedEyeCorrectInfoData(void*, int32_t* lastRun, int32_t* nodes) {
    FakeRedEye& e = FakeEyes();
    *lastRun = e.lastRun;
    *nodes = int32_t(e.nodes.size());
    return e.nodes.empty() ? nullptr : e.nodes[0].get();
}
void* nodeNext(void* node) {
    return static_cast<FakeRedEye::Node*>(node)->next;
}
const RedEyeFace* nodeFace(void* node) {
    return &static_cast<FakeRedEye::Node*>(node)->face;
}
// Hands out the address of the flag, so the caller can switch a correction off for the next
// makeRemovalImage.
uint8_t* nodeActive(void* node) {
    return &static_cast<FakeRedEye::Node*>(node)->active;
}

// Filled by position, so the order has to follow the fields of RedEyeProvider.
const RedEyeProvider kProvider = {createInstance,
                                  destroy,
                                  removalRedEye,
                                  getRedEyeInfoData,
                                  removalRedEyeManual,
                                  makeRemovalImage,
                                  cancelRedEyeRemoval,
                                  getRedEyeCorrectInfoData,
                                  nodeNext,
                                  nodeFace,
                                  nodeActive};

}  // namespace

// Has to run after each change of nodes: without it the last node left after a cancel would still
// point to a freed one.
void FakeRedEye::Link() {
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1].get() : nullptr;
}

FakeRedEye& FakeEyes() {
    return *g_eyes;
}

const RedEyeProvider& FakeRedEyeProvider() {
    return kProvider;
}

// Puts the left eye at the middle of the box: FaceAt(10, 20, 6, 4) has its centre at (13, 22). The
// right eye stays 0 and so counts as absent.
RedEyeFace FaceAt(int32_t x, int32_t y, int32_t w, int32_t h) {
    RedEyeFace f{};
    f.leftX = x + w / 2;
    f.leftY = y + h / 2;
    f.leftBox[0] = x, f.leftBox[1] = y, f.leftBox[2] = w, f.leftBox[3] = h;
    return f;
}

// ---- images and fixture -----------------------------------------------------------------------

std::vector<uint8_t> Dib(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
    return rawAsDib(rgb.data(), {uint32_t(width), uint32_t(height)});
}

// Reads the size from the header, so it suits only DIBs with a positive height, and x and y have
// to lie inside. In a 20x16 DIB pixel (3, 3) is at 40 + 60 * 12 + 9 = 769.
uint8_t* DibPixel(std::vector<uint8_t>& dib, int32_t x, int32_t y) {
    int32_t w, h;
    std::memcpy(&w, dib.data() + 4, 4);
    std::memcpy(&h, dib.data() + 8, 4);
    return dib.data() + 40 + stride(uint32_t(w)) * size_t(h - 1 - y) + 3 * size_t(x);
}

// The fakes are created before their tables are installed, as the entries go through g_fake and
// g_eyes. ISPL_Init is left to the test or a derived fixture.
void SetupflowTest::SetUp() {
    ProcessDetach();
    g_fake = new FakeEngine;
    g_eyes = new FakeRedEye;
    State().paramFolder = "/kit/Param";
    InstallEngine(FakeEngineTable());
    InstallRedEyeProvider(&kProvider);
}

void SetupflowTest::TearDown() {
    // Finishing comes before the image check, so that images the library holds until then are not
    // taken for leaks. The fakes are deleted last because the library may still call their entries
    // until it is detached.
    ISPL_Finish();
    EXPECT_EQ(Fake().liveImages, 0) << "engine images left behind";
    InstallRedEyeProvider(nullptr);
    ProcessDetach();
    delete g_fake;
    delete g_eyes;
    g_fake = nullptr;
    g_eyes = nullptr;
}

IsplSetupParam SetupflowTest::Defaults() const {
    IsplSetupParam p;
    ISPL_SetDefaultParam(&p);
    return p;
}

}  // namespace setupflow::test
