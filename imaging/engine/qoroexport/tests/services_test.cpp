// The pieces of the profile and set-up subsystems that the library builds itself: the user values'
// ranges, the set-up structure's stored form, the output-size calculation, and the built-in
// providers: the profiles' own stored form, the device database and the profile service, and the
// refusal of what is not part of the build yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

namespace {

using namespace qoro;

// Calls the library's own building blocks directly and checks their results and error codes, with
// no fakes installed. The engine reports failure by throwing, so CodeOf runs a call and turns a
// CQoroException into its code, or gives 0 when nothing is thrown; exceptions of another type pass
// through and fail the test. The user-value tests read back through the getters what the setters
// kept, and the later tests take stored forms, output sizes and the built-in providers through
// good and refused input.
int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CQoroException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(LumaforgeUserValues, CheckedRangesRefuseAndClampedRangesClamp) {
    CQoroUserPrm user;
    // Chosen one step outside the balance range of -50 to 50 at both ends; used below, the values
    // come back as 50 and -50.
    const int16_t triple[3] = {51, -51, 0};
    EXPECT_EQ(CodeOf([&] { user.SetTone(2, 0, 0, 0, 0); }), 802);
    EXPECT_EQ(CodeOf([&] { user.SetTone(1, 4, 0, 0, 0); }), 802);
    EXPECT_EQ(CodeOf([&] { user.SetKind(5); }), 802);
    // Nearly all values here are out of range, but the last one, 16, is what causes the refusal:
    // the same call with 15 further down succeeds and clamps the others.
    EXPECT_EQ(CodeOf([&] { user.SetAdjust(101, -51, 7, triple, triple, 0, 16); }), 802);
    EXPECT_EQ(CodeOf([&] { user.SetSwitch(2); }), 802);
    EXPECT_EQ(CodeOf([&] { user.SetSwitch(-1); }), 802);
    // 1 and 3 are the highest values accepted for the two checked arguments; the other three are
    // clamped to -100 to 100.
    user.SetTone(1, 3, -101, 100, 300);
    int16_t tone[5];
    user.GetTone(&tone[0], &tone[1], &tone[2], &tone[3], &tone[4]);
    EXPECT_EQ(tone[2], -100);
    EXPECT_EQ(tone[4], 100);
    user.SetAdjust(101, -51, 7, triple, triple, 60, 15);
    int16_t gains[3], balanceA[3], balanceC[3], blend, set;
    user.GetAdjust(&gains[0], &gains[1], &gains[2], balanceA, balanceC, &blend, &set);
    EXPECT_EQ(gains[0], 100);
    EXPECT_EQ(gains[1], -50);
    EXPECT_EQ(balanceA[0], 50);
    EXPECT_EQ(balanceC[1], -50);
    EXPECT_EQ(blend, 50);
    EXPECT_EQ(set, 15);
    user.SetLevel(-10);
    int16_t level = 0;
    // The getter returns the address it was given, which lets callers read the value in the same
    // expression, as the last check does.
    EXPECT_EQ(user.GetLevel(&level), &level);
    EXPECT_EQ(level, -9);
    user.SetLevel(12);
    EXPECT_EQ(*user.GetLevel(&level), 9);
}

TEST(LumaforgeUserValues, NewValuesAreZeroAndNoSetterReachesTheFixedOnes) {
    CQoroUserPrm user;
    user.SetTone(1, 2, 150, -150, 7);
    const int16_t balance[3] = {5, 5, 5};
    user.SetAdjust(1, 2, 3, balance, balance, 4, 1);
    // Filled with 9 beforehand, so the zeros expected later prove that the getters wrote each
    // place.
    int16_t bw[3] = {9, 9, 9}, reserved[12][3];
    // The array is contiguous, 12 rows of 3, so one fill over 36 values covers it.
    std::fill(&reserved[0][0], &reserved[0][0] + 36, int16_t(9));
    int16_t* const triples[12] = {reserved[0], reserved[1], reserved[2],  reserved[3],
                                  reserved[4], reserved[5], reserved[6],  reserved[7],
                                  reserved[8], reserved[9], reserved[10], reserved[11]};
    user.GetBwToning(&bw[0], &bw[1], &bw[2]);
    user.GetReserved(triples);
    // Joining with | gives 0 only if all the values are 0, so one check covers the three.
    EXPECT_EQ(bw[0] | bw[1] | bw[2], 0);
    for (const auto& triple : reserved) EXPECT_EQ(triple[0] | triple[1] | triple[2], 0);

    // A second object that no setter has touched, against which the starting values are checked.
    CQoroUserPrm fresh;
    int16_t kind = 9, gridSwitch = 9, tone[5];
    fresh.GetTone(&tone[0], &tone[1], &tone[2], &tone[3], &tone[4]);
    EXPECT_EQ(tone[0] | tone[1] | tone[2] | tone[3] | tone[4], 0);
    EXPECT_EQ(*fresh.GetKind(&kind), 0);
    EXPECT_EQ(*fresh.GetSwitch(&gridSwitch), 0);
    user.GetTone(&tone[0], &tone[1], &tone[2], &tone[3], &tone[4]);
    EXPECT_EQ(tone[0], 1);
    EXPECT_EQ(tone[1], 2);
    EXPECT_EQ(tone[2], 100);
    EXPECT_EQ(tone[3], -100);
    EXPECT_EQ(tone[4], 7);
}

// Values are stored before they are checked: what a refused setter was given stays, and the
// rules after the refused one do not run.
TEST(LumaforgeUserValues, RefusedSettersKeepWhatTheyWereGiven) {
    CQoroUserPrm user;
    // The refused first value stays, and the third keeps 150 instead of 100, because the clamping
    // that follows the check never ran.
    EXPECT_EQ(CodeOf([&] { user.SetTone(2, 0, 150, 0, 0); }), 802);
    int16_t tone[5];
    user.GetTone(&tone[0], &tone[1], &tone[2], &tone[3], &tone[4]);
    EXPECT_EQ(tone[0], 2);
    EXPECT_EQ(tone[2], 150);

    const int16_t balanceA[3] = {-80, 0, 80}, balanceC[3] = {0, 0, 0};
    // Here the refused value is checked last, so the others are already clamped: -80 has become
    // -50 and 120 has become 100, while 16 itself stays.
    EXPECT_EQ(CodeOf([&] { user.SetAdjust(-80, 0, 120, balanceA, balanceC, 0, 16); }), 802);
    int16_t gains[3], a[3], c[3], blend, set;
    user.GetAdjust(&gains[0], &gains[1], &gains[2], a, c, &blend, &set);
    EXPECT_EQ(gains[0], -50);
    EXPECT_EQ(gains[2], 100);
    EXPECT_EQ(a[0], -50);
    EXPECT_EQ(a[2], 50);
    EXPECT_EQ(set, 16);

    EXPECT_EQ(CodeOf([&] { user.SetKind(5); }), 802);
    int16_t kind;
    EXPECT_EQ(*user.GetKind(&kind), 5);
}

TEST(LumaforgeSetupStruct, StoredFormIsAVersionWordAndTheBlock) {
    CSetupStruct from, to;
    EXPECT_EQ(from.GetDataSize(), 229980u);
    from.Block()[0] = 3;
    // The last byte of the block: 229976 bytes behind a four-byte version word make the 229980 of
    // the stored form.
    from.Block()[229975] = 4;
    std::vector<uint8_t> stored(229980);
    uint32_t written = 0, consumed = 0;
    from.Export(stored.data(), 229980, &written);
    EXPECT_EQ(written, 229980u);
    EXPECT_EQ(stored[0], 1);
    stored[0] = 9;  // the version word is not checked
    to.Import(stored.data(), 229980, &consumed);
    EXPECT_EQ(consumed, 229980u);
    EXPECT_EQ(to.Block()[0], 3);
    EXPECT_EQ(to.Block()[229975], 4);
    EXPECT_EQ(CodeOf([&] { from.Export(nullptr, 229980, &written); }), 605);
    // One byte too few is refused with 606 in both directions, and a null buffer with 605.
    EXPECT_EQ(CodeOf([&] { from.Export(stored.data(), 229979, &written); }), 606);
    EXPECT_EQ(CodeOf([&] { to.Import(stored.data(), 229979, &consumed); }), 606);
    EXPECT_EQ(CodeOf([&] { to.Import(nullptr, 229980, &consumed); }), 605);
}

TEST(LumaforgeOutputSize, ModesOfTheCalculation) {
    // For 400x300 into 200x200 the two ratios are 0.5 and 0.667. Mode 0 takes the smaller, so the
    // result fits inside: 200x150. Mode 1 takes the larger and covers the target: 400 * 0.667 is
    // 266.67, cut down to 266, by 200. Mode 2 has the same scale as mode 1 but reports the target
    // size itself. A target side of 0 keeps the source size at scale 1.
    struct Case {
        uint32_t sw, sh, tw, th;
        int mode;
        uint32_t w, h;
        double scale;
    } cases[] = {
        {400, 300, 200, 200, 0, 200, 150, 0.5},
        {400, 300, 200, 200, 1, 266, 200, 200.0 / 300},
        {400, 300, 200, 200, 2, 200, 200, 200.0 / 300},
        {400, 300, 0, 200, 0, 400, 300, 1.0},
        {3200, 2400, 400, 400, 0, 400, 300, 0.125},
    };
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        double scale = 0;
        CQoroService::CalcOutputSize(c.sw, c.sh, c.tw, c.th, c.mode, &w, &h, &scale);
        EXPECT_EQ(w, c.w) << c.sw << "x" << c.sh << " mode " << c.mode;
        EXPECT_EQ(h, c.h) << c.sw << "x" << c.sh << " mode " << c.mode;
        EXPECT_DOUBLE_EQ(scale, c.scale);
    }
    uint32_t w, h;
    double s;
    // Each bad argument has its own code: 1113 for a source width of 0, 1114 for a source height
    // of 0, 1111 for a null output pointer.
    EXPECT_EQ(CodeOf([&] { CQoroService::CalcOutputSize(0, 5, 5, 5, 0, &w, &h, &s); }), 1113);
    EXPECT_EQ(CodeOf([&] { CQoroService::CalcOutputSize(5, 0, 5, 5, 0, &w, &h, &s); }), 1114);
    EXPECT_EQ(CodeOf([&] { CQoroService::CalcOutputSize(5, 5, 5, 5, 0, nullptr, &h, &s); }), 1111);
}

TEST(LumaforgeBuiltInServices, TheStoredFormIsTheProfilesOwnAndTheDatabaseAndServiceAreBuilt) {
    CQoroProfile profile;
    auto& profiles = QoroProfileServices();
    // A file that is not there, a container cut inside its header.
    EXPECT_EQ(CodeOf([&] { profiles.LoadFile(profile, "/no such folder/x.prf"); }), 1);
    EXPECT_EQ(CodeOf([&] { profiles.ImportData(profile, "KVRT", 4); }), 707);
    // Sixteen bytes get past the length check that stopped the four-byte input, so it is the
    // reversed magic that is refused, with a code of its own.
    const uint8_t wrongMagic[16] = {'T', 'R', 'V', 'K', 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(CodeOf([&] { profiles.ImportData(profile, wrongMagic, 16); }), 708);
    // An empty profile: one tag "DATA" holding no unit, and back.
    EXPECT_EQ(profiles.GetDataSize(profile), 32u);
    std::vector<uint8_t> stored(32);
    uint32_t written = 0;
    profiles.ExportData(profile, stored.data(), 32, &written);
    EXPECT_EQ(written, 32u);
    // Imported into a fresh profile; its unit count of 0 shows that the empty tag is read back
    // without making a unit.
    CQoroProfile back;
    profiles.ImportData(back, stored.data(), 32);
    EXPECT_EQ(back.GetUnitCount(), 0);
    EXPECT_EQ(CodeOf([&] { profiles.ExportData(profile, nullptr, 32, &written); }), 725);

    // A data folder without "Profiles" is an empty database.
    const std::string camera =
        "DeviceClass,3,Dsc,DeviceMaker,4,None,DeviceModel,4,None,DeviceHandlingMaterial,4,None,"
        "DeviceImageDepth,1,8,HubClass,8,ExBT709D,HubImageDepth,2,12";
    // Opening the database on a folder that does not exist is no error; the failure comes when a
    // profile is asked for.
    auto database = profiles.NewProfileDb("/no such folder");
    EXPECT_FALSE(database->HasDeviceProfile(camera.c_str()));
    EXPECT_EQ(CodeOf([&] { database->LoadDeviceProfile(camera.c_str(), &profile); }), 907);
    // The service for the three classes; names are compared as they stand.
    EXPECT_NE(profiles.NewService("Dsc", "/data"), nullptr);
    EXPECT_NE(profiles.NewService("Scnrref", "/data"), nullptr);
    // Three different refusals: 1101 for a class in the wrong case, 1112 for an empty folder, 1111
    // for a null class.
    EXPECT_EQ(CodeOf([&] { profiles.NewService("dsc", "/data"); }), 1101);
    EXPECT_EQ(CodeOf([&] { profiles.NewService("Dsc", ""); }), 1112);
    EXPECT_EQ(CodeOf([&] { profiles.NewService(nullptr, "/data"); }), 1111);
    // The set-up factory is there for every class; the camera's controller reads its folder.
    auto factory = QoroSetupServices().NewSetupFactory("Dsc");
    // Making the factory succeeds; the missing data shows up when the controller is created, with
    // the same code 1 as a profile file that is not there.
    EXPECT_EQ(CodeOf([&] { factory->CreateSetup("/data", 0, 0, 0); }), 1);
    EXPECT_EQ(CodeOf([&] { QoroSetupServices().NewSetupFactory(nullptr); }), 611);
}

}  // namespace
