// The flat exports of the preparation kernels, bound by name from the shared library as its
// callers bind them, give what the kernels give.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "linkwarden/linkwarden.h"
#include "prep/krv_prep.h"
#include "qel/base/module.h"
#include "qel/testsupport/temp_station_root.h"

namespace prep = qel::krv::prep;

namespace {

// Loads the library anew for each test and releases it afterwards, so pointers obtained through
// bind are valid only within that test.
class PrepExports : public ::testing::Test {
  protected:
    qel::test::TempStationRoot root;
    HMODULE lib = nullptr;
    void SetUp() override {
        lib = LoadLibraryA("Linkwarden");
        ASSERT_NE(lib, nullptr) << qel::lastLoadError();
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and then there is no library
        // to free.
        if (lib) FreeLibrary(lib);
    }
    // A fatal assertion cannot be used in a function that returns a value, so a missing export is
    // only recorded here. Callers have to test the pointer before they call through it.
    template <class F>
    F bind(const char* name) {
        F f = qel::getProc<F>(lib, name);
        EXPECT_NE(f, nullptr) << name << ": " << qel::lastLoadError();
        return f;
    }
};

// Gives packed rows of width * 3 bytes that vary but are the same on each call. At i = 11 the byte
// is (583 + 7) % 256 = 78.
std::vector<uint8_t> pattern(int width, int height) {
    std::vector<uint8_t> img(size_t(width) * height * 3);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t((i * 53 + (i / 11) * 7) % 256);
    return img;
}

TEST_F(PrepExports, ColourAdjustmentDensityMapAndUnsharpMask) {
    const int w = 12, h = 9;
    ImagePro_Param ip;
    ip.biWidth = w;
    ip.biHeight = h;
    ip.caContrast = 3;
    ip.caSaturation = -2;
    ip.caSharpness = 4;
    auto adjust = bind<int (*)(const ImagePro_Param*, BYTE*, int)>("GetColorAdjImage");
    ASSERT_TRUE(adjust);
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        // The adjustment works in place, so export and kernel each need their own copy of the same
        // image.
        std::vector<uint8_t> viaExport = pattern(w, h), viaKernel = viaExport;
        EXPECT_EQ(adjust(&ip, viaExport.data(), mode), 0);
        prep::GetColorAdjImage(&ip, viaKernel.data(), mode);
        EXPECT_EQ(viaExport, viaKernel);
    }
    // For this export 0 means success and 1 a refused argument. The density map calls below use 1
    // for success instead.
    EXPECT_EQ(adjust(nullptr, nullptr, 0), 1);

    auto init = bind<int (*)(BYTE*, int, int, int, int)>("InitDmapTbl");
    auto change = bind<int (*)(const BYTE*, int*, int*, int*)>("Change3D");
    auto improvement = bind<int (*)(const BYTE*, int*, int*, int*)>("ImprovementChange3D");
    ASSERT_TRUE(init && change && improvement);
    std::vector<uint8_t> map(prep::kDmapSize);
    EXPECT_EQ(init(map.data(), int(map.size()), 6, 1, 0), 1);
    // The map number counts from 1, so 6 selects the built-in map at index 5.
    EXPECT_EQ(std::memcmp(map.data(), prep::kBuiltinDmap[5], map.size()), 0);
    EXPECT_EQ(init(map.data(), int(map.size()), 0, 0, 0), 0);  // no "DmapTbl.bin"
    // The failed call above supplies no map to work with, so the buffer is filled with a known one
    // before the colour changes use it.
    std::memcpy(map.data(), prep::kBuiltinDmap[0], map.size());
    for (auto [fn, kernel] :
         {std::pair{change, &prep::Change3D}, std::pair{improvement, &prep::ImprovementChange3D}}) {
        // The three values are changed in place, so the kernel gets its own copies taken before
        // the export runs.
        int r = 36, g = 0, b = 104, kr = r, kg = g, kb = b;
        EXPECT_EQ(fn(map.data(), &r, &g, &b), 1);
        kernel(map.data(), &kr, &kg, &kb);
        EXPECT_EQ((std::vector{r, g, b}), (std::vector{kr, kg, kb}));
    }

    // The port's whole unsharp record goes in; its first five fields steer the mask.
    auto unsharp = bind<int (*)(const Unsharp_Param*, BYTE*)>("fnUnsharp");
    ASSERT_TRUE(unsharp);
    Unsharp_Param up;
    up.bUnsharp = 1;
    up.Width = uint16_t(w);
    up.Height = uint16_t(h);
    up.iRange = 2;
    up.dRef = 3;
    up.iWeight = 0.5;
    // The kernel gets only the five fields that steer the mask, copied one by one. Equal images
    // then show that the export read those fields from the right places in the larger record.
    prep::UnsharpParams kp;
    kp.Width = up.Width;
    kp.Height = up.Height;
    kp.iRange = up.iRange;
    kp.dRef = up.dRef;
    kp.iWeight = up.iWeight;
    std::vector<uint8_t> viaExport = pattern(w, h), viaKernel = viaExport;
    EXPECT_EQ(unsharp(&up, viaExport.data()), 0);
    prep::fnUnsharp(&kp, viaKernel.data());
    EXPECT_EQ(viaExport, viaKernel);
    // A weight above 1 is refused with 1, as is a null record.
    up.iWeight = 1.5;
    EXPECT_EQ(unsharp(&up, viaExport.data()), 1);
    EXPECT_EQ(unsharp(nullptr, viaExport.data()), 1);
}

TEST_F(PrepExports, SmearVariantsAndBitmapFiles) {
    // With width 8 a row is 24 bytes, already a multiple of 4, so packed rows and bitmap rows are
    // the same and the images compare directly.
    const int w = 8, h = 6;
    uint8_t tone[prep::kToneTableSize];
    // Export and kernel are given the same table throughout, so a difference in the output cannot
    // come from the tone values.
    prep::LoadToneTable(0, 4, tone, 0);
    const std::vector<uint8_t> src = pattern(w, h);

    auto smear = bind<int (*)(BYTE*, int, int, int, int, const BYTE*)>("SmearControl");
    ASSERT_TRUE(smear);
    std::vector<uint8_t> viaExport = src, viaKernel = src;
    EXPECT_EQ(smear(viaExport.data(), w, h, 0, 4, tone), 0);
    prep::SmearControl(viaKernel.data(), w, h, 0, 4, tone);
    EXPECT_EQ(viaExport, viaKernel);
    EXPECT_EQ(smear(nullptr, w, h, 0, 4, tone), 1);

    auto smearNew =
        bind<int (*)(const BYTE*, int, int, int, int, const BYTE*, BYTE*, int)>("SmearControlNew");
    auto smearFast = bind<int (*)(const BYTE*, int, int, int, int, const BYTE*, BYTE*, int, SHORT)>(
        "SmearControlFast");
    ASSERT_TRUE(smearNew && smearFast);
    const int total = int(src.size());
    // These two variants leave the source alone and write to a separate buffer, whose size is
    // passed as the argument after it.
    std::vector<uint8_t> planesExport(src.size()), planesKernel(src.size());
    EXPECT_EQ(smearNew(src.data(), w, h, 1, 6, tone, planesExport.data(), total), 0);
    prep::SmearControlNew(src.data(), w, h, 1, 6, tone, planesKernel.data(), total);
    EXPECT_EQ(planesExport, planesKernel);
    EXPECT_EQ(smearFast(src.data(), w, h, 0, 10, tone, planesExport.data(), total, 3), 0);
    prep::SmearControlFast(src.data(), w, h, 0, 10, tone, planesKernel.data(), total, 3);
    EXPECT_EQ(planesExport, planesKernel);

    auto save = bind<int (*)(int, int, const char*, const BYTE*)>("saveBMP");
    auto read = bind<BYTE* (*)(int*, int*, const char*, int*)>("readBMP");
    ASSERT_TRUE(save && read);
    const std::string file = (root.path() / "trace.bmp").string();
    EXPECT_EQ(save(w, h, file.c_str(), src.data()), 0);
    int rw = 0, rh = 0, error = 0;
    const BYTE* back = read(&rw, &rh, file.c_str(), &error);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(std::memcmp(back, src.data(), src.size()), 0);
    EXPECT_EQ(read(&rw, &rh, (root.path() / "missing.bmp").c_str(), &error), nullptr);
    // The export passes on the error number for a file that cannot be opened.
    EXPECT_EQ(error, 3);
}

// Bitmap rows of width * 3 bytes padded to a multiple of 4, the padding bytes marked.
constexpr uint8_t kPadMark = 0xA5;
// Copies packed rows to the start of wider ones and leaves kPadMark in the gap. The size of packed
// must be a multiple of row, and stride must not be less than row.
std::vector<uint8_t> padRows(const std::vector<uint8_t>& packed, size_t row, size_t stride) {
    const size_t h = packed.size() / row;
    std::vector<uint8_t> out(stride * h, kPadMark);
    for (size_t y = 0; y < h; ++y) std::memcpy(&out[y * stride], &packed[y * row], row);
    return out;
}

// The smear and unsharp exports address the caller's rows at the bitmap stride, which differs
// from width * 3 for widths that are not a multiple of 4: each gives for the padded rows what its
// kernel gives for packed ones, and leaves the padding alone.
TEST_F(PrepExports, SmearAndUnsharpTakeBitmapRowsOfEveryWidth) {
    uint8_t tone[prep::kToneTableSize];
    prep::LoadToneTable(0, 4, tone, 0);
    auto smear = bind<int (*)(BYTE*, int, int, int, int, const BYTE*)>("SmearControl");
    auto unsharp = bind<int (*)(const Unsharp_Param*, BYTE*)>("fnUnsharp");
    auto smearNew =
        bind<int (*)(const BYTE*, int, int, int, int, const BYTE*, BYTE*, int)>("SmearControlNew");
    auto smearFast = bind<int (*)(const BYTE*, int, int, int, int, const BYTE*, BYTE*, int, SHORT)>(
        "SmearControlFast");
    ASSERT_TRUE(smear && unsharp && smearNew && smearFast);
    // The widths cover each possible gap: rows of 15, 18, 21, 24 and 39 bytes need 1, 2, 3, 0 and
    // 1 bytes of padding.
    for (int w : {5, 6, 7, 8, 13}) {
        SCOPED_TRACE(w);
        const int h = 11;
        // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 15 becomes 16, and
        // 24 stays 24.
        const size_t row = size_t(w) * 3, stride = (row + 3) & ~size_t{3};
        const std::vector<uint8_t> src = pattern(w, h);
        const std::vector<uint8_t> bitmap = padRows(src, row, stride);

        std::vector<uint8_t> viaExport = bitmap, viaKernel = src;
        EXPECT_EQ(smear(viaExport.data(), w, h, 0, 4, tone), 0);
        prep::SmearControl(viaKernel.data(), w, h, 0, 4, tone);
        // The kernel's packed result is padded with the same marks before comparing, so a changed
        // padding byte fails the test just as a wrong pixel does.
        EXPECT_EQ(viaExport, padRows(viaKernel, row, stride)) << "SmearControl";

        Unsharp_Param up;
        up.Width = uint16_t(w);
        up.Height = uint16_t(h);
        up.iRange = 2;
        up.dRef = 3;
        up.iWeight = 0.5;
        // The smear call changed both buffers in place, so they are set back to the source first.
        viaExport = bitmap, viaKernel = src;
        EXPECT_EQ(unsharp(&up, viaExport.data()), 0);
        prep::fnUnsharp(&up, viaKernel.data());
        EXPECT_EQ(viaExport, padRows(viaKernel, row, stride)) << "fnUnsharp";

        // Only the source has padded rows. The output planes stay packed, so the total is w * h *
        // 3 bytes, 165 for width 5, and the planes compare without padRows.
        const int total = int(src.size());
        std::vector<uint8_t> planesExport(src.size()), planesKernel(src.size());
        EXPECT_EQ(smearNew(bitmap.data(), w, h, 0, 6, tone, planesExport.data(), total), 0);
        prep::SmearControlNew(src.data(), w, h, 0, 6, tone, planesKernel.data(), total);
        EXPECT_EQ(planesExport, planesKernel) << "SmearControlNew";
        EXPECT_EQ(smearFast(bitmap.data(), w, h, 0, 10, tone, planesExport.data(), total, 3), 0);
        prep::SmearControlFast(src.data(), w, h, 0, 10, tone, planesKernel.data(), total, 3);
        EXPECT_EQ(planesExport, planesKernel) << "SmearControlFast";
    }
}

TEST_F(PrepExports, ImageProcessingClassAssignsItself) {
    // The class holds no data; its assignment is exported under its C++ name.
    EXPECT_NE(GetProcAddress(lib, "_ZN9CImageProaSERKS_"), nullptr) << qel::lastLoadError();
    CImagePro a, b;
    // The assignment has to return its left operand itself and not a copy, hence the comparison of
    // addresses.
    EXPECT_EQ(&(a = b), &a);
}

}  // namespace
