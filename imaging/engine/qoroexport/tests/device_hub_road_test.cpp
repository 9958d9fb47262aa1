// A camera handle's set-up with the real Scnrref hub over the data kit's neutral colour data: the
// user block reaches the preference profile's tone parameters, which survive the profile
// handle's stored form, and a manual set-up with new gains writes what a fresh hub writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "devicedb/qoro_device_hub.h"
#include "export_test_util.h"
#include "qoro_handles.h"
#include "qorotools/qoro_datakit.h"
#include "service_doubles.h"

namespace {

using namespace qoro;
using namespace qoro::test;
namespace fs = std::filesystem;
using RoadSetup =
    std::unique_ptr<ZyQORO_H_SUP, HandleDeleter<ZyQORO_H_SUP, ZyQORO_H_SUP_DeleteHandle>>;
using RoadProfiles =
    std::unique_ptr<ZyQORO_H_PRF, HandleDeleter<ZyQORO_H_PRF, ZyQORO_H_PRF_DeleteHandle>>;

// The set-up doubles, except that the factory hands out the real hub over `folder`.
class RealHubFactory : public FakeFactory {
  public:
    // The base class receives a copy of cls and is built before the members, so moving cls into
    // m_class afterwards does not empty the name FakeFactory sees.
    RealHubFactory(std::string cls, std::string folder)
        : FakeFactory(cls), m_class(std::move(cls)), m_folder(std::move(folder)) {}
    // The name passed in is ignored: the hub is built from the class and folder given to the
    // factory. Each call makes a new hub, which the caller owns.
    std::unique_ptr<CQoroDeviceHub> CreateDeviceHub(const char*) override {
        return std::make_unique<CQoroDeviceHubScnrref>(m_class.c_str(), m_folder.c_str());
    }

  private:
    std::string m_class, m_folder;
};

class RealHubServices : public CQoroSetupServices {
  public:
    explicit RealHubServices(std::string folder) : m_folder(std::move(folder)) {}
    // Each factory gets its own copy of the folder, so it does not point back into this object.
    std::unique_ptr<CSetupFactory> NewSetupFactory(const char* cls) override {
        return std::make_unique<RealHubFactory>(cls, m_folder);
    }

  private:
    std::string m_folder;
};

class LumaforgeHubRoad : public ::testing::Test {
  protected:
    // The process number in the folder name keeps test processes that run side by side out of each
    // other's files. If an ASSERT here fails, the test body is skipped but TearDown still runs.
    void SetUp() override {
        TheJournal() = Journal{};
        m_folder = fs::temp_directory_path() / ("qoro-hub-road-" + std::to_string(::getpid()));
        ASSERT_EQ(datakit::WriteKit(m_folder.string(), datakit::StationFiles(), true), 13);
        // An input profile ends in the set-up's 12-bit form, as a camera's does.
        auto input = datakit::Identity8Profile();
        // The step has to be added before StoredForm is taken below, because the written file is
        // made from the profile as it stands at that moment.
        AddTwelveBitStep(input.get());
        ASSERT_EQ(
            datakit::WriteKit(m_folder.string(),
                              {{"Input/Identity8To12.prf", datakit::StoredForm(*input)}}, true),
            1);
        m_services = std::make_unique<RealHubServices>((m_folder / "Preference/Common").string());
        // The registration takes a raw pointer while the fixture keeps ownership, so TearDown must
        // clear it before m_services is destroyed.
        SetQoroSetupServices(m_services.get());
    }
    void TearDown() override {
        SetQoroSetupServices(nullptr);
        TheJournal() = Journal{};
        fs::remove_all(m_folder);
    }

    fs::path m_folder;
    std::unique_ptr<RealHubServices> m_services;
};

// One expected entry of the preference profile; its place in the array is its place in the
// profile.
struct RoadExpect {
    const char* name;
    bool nop;
};

TEST_F(LumaforgeHubRoad, TheUserBlockReachesThePreferenceProfileThroughItsStoredForm) {
    ZyQORO_H_SUP* rawSetup = nullptr;
    ASSERT_EQ(ZyQORO_H_SUP_CreateHandle("Dsc", m_folder.c_str(), &rawSetup), 0);
    // The raw out pointer is wrapped as soon as the call succeeds, so a later failing ASSERT still
    // deletes the handle.
    RoadSetup setup(rawSetup);
    ZyQORO_H_PRF* rawProfiles = nullptr;
    ASSERT_EQ(ZyQORO_H_PRF_CreateHandle(&rawProfiles), 0);
    RoadProfiles profiles(rawProfiles);
    const std::string input = (m_folder / "Input/Identity8To12.prf").string();
    ASSERT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), input.c_str(), 1), 0);

    ZyQORO_ImagePrm image{};
    ZyQORO_UserPrm user{};
    ZyQORO_OutputPrm output{};
    // The defaults are filled in before the edits below, so that the edits stand on top of a
    // complete block.
    ASSERT_EQ(ZyQORO_ST_DefaultParameter("Dsc", &image, &user, &output), 0);
    user.level = 3;
    user.userSwitch = 1;
    user.adjustValues[0] = 20;
    user.adjustTriple1[1] = -10;
    std::vector<uint8_t> pixels = RawPicture(32, 24);
    const ZyQORO_Size size{32, 24};
    ASSERT_EQ(ZyQORO_H_SUP_AutoSetup(setup.get(), &image, &user, &output, pixels.data(), &size,
                                     nullptr, 0, profiles.get()),
              0);

    int32_t stored = 0;
    // Selector 3 means the preference profile: the same number in the import block below fills
    // copy->preference.
    ASSERT_EQ(ZyQORO_H_PRF_GetDataSize(profiles.get(), 3, &stored), 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(stored));
    ASSERT_EQ(ZyQORO_H_PRF_ExportData(profiles.get(), 3, bytes.data()), 0);
    ZyQORO_H_PRF* rawCopy = nullptr;
    ASSERT_EQ(ZyQORO_H_PRF_CreateHandle(&rawCopy), 0);
    RoadProfiles copy(rawCopy);
    // The block points into bytes without owning it, so the vector has to live until the import
    // has returned.
    const ZyQORO_PrfBlock block{3, bytes.data(), stored, nullptr};
    ASSERT_EQ(ZyQORO_H_PRF_ImportData(copy.get(), &block), 0);
    const CQoroProfile& preference = *copy->preference;
    const RoadExpect expected[] = {{"DEN2SRGB", true}, {"MONOTONE", true}, {"SRGB2DEN", true},
                                   {"STDTONE", false}, {"CHROMA", false},  {"COLOR3D", false}};
    // This is fatal on purpose, since the loop below indexes six entries without checking for
    // their presence.
    ASSERT_EQ(preference.GetCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(preference.GetAt(i)->GetName(), expected[i].name);
        EXPECT_EQ(preference.GetAt(i)->IsNop(), expected[i].nop) << expected[i].name;
    }
    // The term is read from the imported copy, so the value has been through the stored bytes.
    EXPECT_DOUBLE_EQ(preference.Find("CHROMA")->GetMatrix()->term[0][0], 1.12);

    // A manual set-up with new gains writes what a fresh hub writes for the same values.
    user.adjustValues[1] = -30;
    user.adjustValue = 15;
    // The same handles are used again, and user still holds 20, -10, level 3 and switch 1 from the
    // first round. The result must therefore depend on the current values alone and carry nothing
    // over from the automatic set-up.
    ASSERT_EQ(ZyQORO_H_SUP_ManualSetup(setup.get(), &image, &user, &output, profiles.get()), 0);
    CQoroUserPrm values;
    values.SetTone(0, 0, 0, 0, 0);
    // These arguments mirror the user block by hand: 20 and -30 are adjustValues[0] and [1], and
    // 15 is adjustValue. A change to the block above needs the same change here, or the two tables
    // will differ.
    values.SetAdjust(20, -30, 0, user.adjustTriple1, user.adjustTriple2, 15, 0);
    values.SetLevel(3);
    values.SetSwitch(1);
    CQoroProfile fresh;
    CQoroDeviceHubScnrref("Dsc", (m_folder / "Preference/Common").c_str())
        .ApplyUserPrm(&values, &fresh);
    const CQoroProfile& rerun = *profiles->preference;
    const Table1D* a = rerun.Find("STDTONE")->GetTable1D();
    const Table1D* b = fresh.Find("STDTONE")->GetTable1D();
    // The comparison is byte for byte, over 4096 entries of 2 bytes, so a difference of one unit
    // in one entry fails.
    EXPECT_EQ(std::memcmp(a->G, b->G, 4096 * 2), 0);
    const Table3D* gridA = rerun.Find("COLOR3D")->GetTable3D();
    const Table3D* gridB = fresh.Find("COLOR3D")->GetTable3D();
    // The grid has 32 nodes per axis with 6 bytes each, 196608 bytes in all.
    EXPECT_EQ(std::memcmp(gridA->values, gridB->values, 32 * 32 * 32 * 6), 0);
}

}  // namespace
