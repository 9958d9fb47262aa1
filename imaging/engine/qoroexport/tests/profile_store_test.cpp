// The built-in stored form of profiles behind the exports: profile slots out and back, and colour
// conversion through the data kit's profile files, against the kernel's own conversions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "export_test_files.h"
#include "export_test_util.h"
#include "kernel/ops/conv_color3d.h"
#include "kernel/ops/conv_color_1d.h"
#include "kernel/ops/conv_color_mtx.h"
#include "qoro_handles.h"
#include "qoroexport/lumaforge.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotools/qoro_datakit.h"

namespace qoro {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ImageHandle;
using ProfileHandle =
    std::unique_ptr<ZyQORO_H_PRF, test::HandleDeleter<ZyQORO_H_PRF, ZyQORO_H_PRF_DeleteHandle>>;

// Sends the data kit's stored profiles through profile handles and compares the bytes, then
// converts pictures through profile files and compares the pixels with direct kernel calls. In the
// slot tests Blocks links borrowed byte buffers into an import list and SlotOf reads a slot back.
// The conversion tests share one temporary folder, written before the first of them and removed
// after the last, and take the expected tables from the same profile builders that made the files.
ProfileHandle NewProfiles() {
    ZyQORO_H_PRF* h = nullptr;
    EXPECT_EQ(ZyQORO_H_PRF_CreateHandle(&h), 0);
    return ProfileHandle(h);
}

// Asks for the size first because the export takes no buffer length; the buffer has to be exactly
// what the size call reported.
Bytes SlotOf(ZyQORO_H_PRF* h, int32_t kind) {
    int32_t size = 0;
    EXPECT_EQ(ZyQORO_H_PRF_GetDataSize(h, kind, &size), 0);
    Bytes bytes(size_t(size), 0);
    EXPECT_EQ(ZyQORO_H_PRF_ExportData(h, kind, bytes.data()), 0);
    return bytes;
}

// One block a kind, linked in order.
std::vector<ZyQORO_PrfBlock> Blocks(const std::vector<std::pair<int32_t, const Bytes*>>& slots) {
    // The nodes borrow the data of the byte buffers, so those must outlive the returned list.
    std::vector<ZyQORO_PrfBlock> list;
    for (const auto& [kind, bytes] : slots)
        list.push_back({kind, bytes->data(), int32_t(bytes->size()), nullptr});
    // Links are set after the last push_back, since growth would move the nodes. Returning the
    // vector by move keeps their addresses, while a copy would still link to the nodes of the old
    // one. Writing i + 1 < size also keeps an empty list from wrapping round.
    for (size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
    return list;
}

TEST(LumaforgeProfileStore, SlotsGoOutComeBackElsewhereAndGoOutAgainByteForByte) {
    std::vector<Bytes> kit;
    for (const auto& file : datakit::TestFiles()) kit.push_back(file.bytes);
    // Every kind, a curve, a lookup table, a matrix, the every-kind profile stored as version 0.
    const int32_t kinds[] = {1, 2, 3, 5, 6};
    // Indexes into the kit, matched by position with the kinds above: kind 1 gets file 0, kind 2
    // gets file 2, and kind 6 gets file 1, the version-0 one.
    const size_t files[] = {0, 2, 3, 4, 1};
    std::vector<std::pair<int32_t, const Bytes*>> slots;
    // Pointers into kit, which must not grow from here on.
    for (size_t i = 0; i < 5; ++i) slots.push_back({kinds[i], &kit[files[i]]});

    auto from = NewProfiles();
    auto list = Blocks(slots);
    ASSERT_EQ(ZyQORO_H_PRF_ImportData(from.get(), list.data()), 0);
    std::vector<Bytes> out;
    for (int32_t kind : kinds) out.push_back(SlotOf(from.get(), kind));
    // Written back as version 1 the same as the kit wrote them; the version-0 file grows by the
    // 36 bytes a record.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], kit[files[i]]) << kinds[i];
    // File 0 is the same profile in version 1, so the rewritten version-0 slot has to reach its
    // length. The bytes themselves are not compared here.
    EXPECT_EQ(out[4].size(), kit[0].size());

    auto to = NewProfiles();
    std::vector<std::pair<int32_t, const Bytes*>> again;
    // The second handle is fed what the first one exported, not the kit's files, so the next
    // comparison covers a full export, import and export cycle.
    for (size_t i = 0; i < 5; ++i) again.push_back({kinds[i], &out[i]});
    auto back = Blocks(again);
    ASSERT_EQ(ZyQORO_H_PRF_ImportData(to.get(), back.data()), 0);
    // The same blocks a second time replace the slots' contents instead of naming twice.
    ASSERT_EQ(ZyQORO_H_PRF_ImportData(to.get(), back.data()), 0);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(SlotOf(to.get(), kinds[i]), out[i]) << kinds[i];
    // Had the second import appended to the slot instead of replacing it, this count would have
    // grown past the first handle's.
    EXPECT_EQ(to->input->GetCount(), from->input->GetCount());
}

TEST(LumaforgeProfileStore, ABlockCutShortIsRefused) {
    Bytes cut = datakit::TestFiles()[2].bytes;
    // A single missing byte at the end is enough for code 707.
    cut.pop_back();
    auto profiles = NewProfiles();
    auto list = Blocks({{3, &cut}});
    EXPECT_EQ(ZyQORO_H_PRF_ImportData(profiles.get(), list.data()), 707);
}

class LumaforgeKitConversion : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time out of each other's folder.
        s_folder = fs::temp_directory_path() / ("lumaforge-kit-" + std::to_string(::getpid()));
        // Process ids are reused, so a folder left by an earlier run may carry this name; it is
        // cleared before writing.
        fs::remove_all(s_folder);
        datakit::WriteKit(s_folder.string(), datakit::StationFiles(), true);
        datakit::WriteKit(s_folder.string(), datakit::TestFiles(), true);
        auto curve = datakit::Curve8Profile();
        // The curve is stored twice more: once in the version-0 form, which must convert like the
        // current one, and once with its last three bytes cut off, which must be refused.
        Bytes v0 = datakit::StoredFormVersion0(*curve);
        Bytes cut = datakit::StoredForm(*curve);
        cut.resize(cut.size() - 3);
        datakit::WriteKit(s_folder.string(),
                          {{"Test/Curve8V0.prf", v0}, {"Test/Curve8Cut.prf", cut}}, true);
    }
    static void TearDownTestSuite() { fs::remove_all(s_folder); }
    static std::string Path(const char* name) { return (s_folder / name).string(); }

    // Returns the pixels and passes the export's code out through rc. On failure the result is
    // empty, so a comparison with a real picture fails even where a test does not look at rc.
    static Bytes Convert(const Bytes& raw, uint32_t w, uint32_t h, const char* file, int* rc) {
        ZyQORO_Size size{w, h};
        ZyQORO_H_IMG* image = nullptr;
        *rc = ZyQORO_R_CSConversion(raw.data(), &size, Path(file).c_str(), &image);
        if (*rc) return {};
        // Owns the image from here on, so it is released on return, after the pixels have been
        // read.
        ImageHandle handle(image);
        return test::Pixels(image);
    }

    // Shared by the tests of the suite and set in SetUpTestSuite; a path built before that would
    // be relative to an empty folder.
    static inline fs::path s_folder;
};

TEST_F(LumaforgeKitConversion, TheIdentityProfileGivesThePictureBack) {
    const Bytes raw = test::SmoothPicture(37, 21);
    int rc = -1;
    EXPECT_EQ(Convert(raw, 37, 21, "Output/Identity8.prf", &rc), raw);
    EXPECT_EQ(rc, 0);
    ZyQORO_Size size{37, 21};
    // The second entry point gets the picture in the form test::Dib gives it, and the result is
    // compared with that whole buffer rather than with raw.
    const Bytes dib = test::Dib(raw, 37, 21);
    ZyQORO_H_IMG* image = nullptr;
    ASSERT_EQ(
        ZyQORO_B_CSConversion(dib.data(), &size, Path("Output/Identity8.prf").c_str(), &image), 0);
    ImageHandle handle(image);
    EXPECT_EQ(test::Pixels(image), dib);
}

TEST_F(LumaforgeKitConversion, CurveLutAndMatrixFilesMatchTheKernelsConversions) {
    const uint32_t w = 41, h = 23;
    const Bytes raw = test::SmoothPicture(w, h);
    // Reused for the three kernel calls below, each of which overwrites it, so a file must be
    // compared before the next kernel runs. The version-0 curve file is checked against the
    // curve's result for that reason.
    Bytes expected(raw.size());

    auto curve = datakit::Curve8Profile();
    // The table belongs to curve, which has to stay alive while its channel pointers are in use.
    const Table1D* table = curve->GetAt(0)->GetTable1D();
    const uint16_t* tables[3] = {table->R, table->G, table->B};
    ASSERT_EQ(ApplyConvColor1D(raw.data(), expected.data(), w, h, 0x120, 0x120, tables), 0);
    int rc = -1;
    EXPECT_EQ(Convert(raw, w, h, "Test/Curve8.prf", &rc), expected);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Convert(raw, w, h, "Test/Curve8V0.prf", &rc), expected) << "version 0";

    auto lut = datakit::Lut17Profile();
    const qoro::Table3D* grid = lut->GetAt(0)->GetTable3D();
    // Inside namespace qoro the plain name means the profile's own Table3D, so the leading ::
    // picks the kernel's type. Axes and values are handed over as pointers, so lut must outlive
    // the kernel call.
    const ::Table3D kernelGrid{grid->N1, grid->axis1, grid->N2,    grid->axis2,
                               grid->N3, grid->axis3, grid->values};
    ASSERT_EQ(ApplyConvColor3D(raw.data(), expected.data(), w, h, 0x120, 0x120, &kernelGrid), 0);
    EXPECT_EQ(Convert(raw, w, h, "Test/Lut17.prf", &rc), expected);

    auto matrix = datakit::Matrix8Profile();
    ConvColorMtxParam kernelMatrix{};
    // The byte count comes from the kernel's array, so the two term arrays have to agree in layout
    // and hold at least that much.
    std::memcpy(kernelMatrix.term, matrix->GetAt(0)->GetMatrix()->term, sizeof kernelMatrix.term);
    ASSERT_EQ(RunConvColorMtx(raw.data(), expected.data(), w, h, 0x120, 0x120, &kernelMatrix), 0);
    EXPECT_EQ(Convert(raw, w, h, "Test/Matrix8.prf", &rc), expected);
}

TEST_F(LumaforgeKitConversion, ATruncatedOrMissingFileIsRefused) {
    const Bytes raw = test::SmoothPicture(20, 20);
    int rc = -1;
    // The pixels are ignored here; the code alone tells a damaged file, 707, from one that cannot
    // be opened, 1.
    Convert(raw, 20, 20, "Test/Curve8Cut.prf", &rc);
    EXPECT_EQ(rc, 707);
    Convert(raw, 20, 20, "Test/NotThere.prf", &rc);
    EXPECT_EQ(rc, 1);
}

}  // namespace
}  // namespace qoro
