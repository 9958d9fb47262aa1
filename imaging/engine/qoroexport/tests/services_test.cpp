// The pieces of the profile and set-up subsystems that the library builds itself: the user values'
// ranges, the set-up structure's stored form, the output-size calculation, and the built-in
// providers: the profiles' own stored form, and refusals of what is not part of the build yet.
#include <gtest/gtest.h>

#include <functional>

#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

namespace {

using namespace qoro;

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
    const int16_t values[3] = {101, -51, 7}, triple[3] = {51, -51, 0};
    EXPECT_EQ(CodeOf([&] { user.SetTone(2, 0, 0, 0, 0); }), 802);
    EXPECT_EQ(CodeOf([&] { user.SetTone(1, 4, 0, 0, 0); }), 802);
    EXPECT_EQ(CodeOf([&] { user.SetKind(5); }), 802);
    EXPECT_EQ(CodeOf([&] { user.SetAdjust(values, triple, triple, 0, 16); }), 802);
    EXPECT_EQ(CodeOf([&] { user.SetSwitch(2); }), 802);
    user.SetTone(1, 3, -101, 100, 300);
    EXPECT_EQ(user.m_toneValues[0], -100);
    EXPECT_EQ(user.m_toneValues[2], 100);
    user.SetAdjust(values, triple, triple, 60, 15);
    EXPECT_EQ(user.m_adjustValues[0], 100);
    EXPECT_EQ(user.m_adjustValues[1], -50);
    EXPECT_EQ(user.m_adjustTriple1[0], 50);
    EXPECT_EQ(user.m_adjustTriple2[1], -50);
    EXPECT_EQ(user.m_adjustValue, 50);
    EXPECT_EQ(user.m_adjustSwitch, 15);
    user.SetLevel(-10);
    EXPECT_EQ(user.m_level, -9);
}

TEST(LumaforgeSetupStruct, StoredFormIsAVersionWordAndTheBlock) {
    CSetupStruct from, to;
    EXPECT_EQ(from.GetDataSize(), 229980u);
    from.Block()[0] = 3;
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
    EXPECT_EQ(CodeOf([&] { from.Export(stored.data(), 229979, &written); }), 606);
    EXPECT_EQ(CodeOf([&] { to.Import(stored.data(), 229979, &consumed); }), 606);
    EXPECT_EQ(CodeOf([&] { to.Import(nullptr, 229980, &consumed); }), 605);
}

TEST(LumaforgeOutputSize, ModesOfTheCalculation) {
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
    EXPECT_EQ(CodeOf([&] { CQoroService::CalcOutputSize(0, 5, 5, 5, 0, &w, &h, &s); }), 1113);
    EXPECT_EQ(CodeOf([&] { CQoroService::CalcOutputSize(5, 0, 5, 5, 0, &w, &h, &s); }), 1114);
    EXPECT_EQ(CodeOf([&] { CQoroService::CalcOutputSize(5, 5, 5, 5, 0, nullptr, &h, &s); }), 1111);
}

TEST(LumaforgeBuiltInServices, TheStoredFormIsTheProfilesOwnAndWhatIsNotBuiltIsRefused) {
    CQoroProfile profile;
    auto& profiles = QoroProfileServices();
    // A file that is not there, a container cut inside its header.
    EXPECT_EQ(CodeOf([&] { profiles.LoadFile(profile, "/no such folder/x.prf"); }), 1);
    EXPECT_EQ(CodeOf([&] { profiles.ImportData(profile, "KVRT", 4); }), 707);
    const uint8_t wrongMagic[16] = {'T', 'R', 'V', 'K', 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(CodeOf([&] { profiles.ImportData(profile, wrongMagic, 16); }), 708);
    // An empty profile: one tag "DATA" holding no unit, and back.
    EXPECT_EQ(profiles.GetDataSize(profile), 32u);
    std::vector<uint8_t> stored(32);
    uint32_t written = 0;
    profiles.ExportData(profile, stored.data(), 32, &written);
    EXPECT_EQ(written, 32u);
    CQoroProfile back;
    profiles.ImportData(back, stored.data(), 32);
    EXPECT_EQ(back.GetUnitCount(), 0);
    EXPECT_EQ(CodeOf([&] { profiles.ExportData(profile, nullptr, 32, &written); }), 725);

    EXPECT_EQ(CodeOf([&] { profiles.NewProfileDb("/data"); }), 706);
    EXPECT_EQ(CodeOf([&] { profiles.NewService("Dsc", "/data"); }), 1101);
    EXPECT_EQ(CodeOf([&] { profiles.NewService(nullptr, "/data"); }), 1111);
    // The set-up factory is there for every class; the camera's controller is not yet.
    auto factory = QoroSetupServices().NewSetupFactory("Dsc");
    EXPECT_EQ(CodeOf([&] { factory->CreateSetup("/data", 0, 0, 0); }), 611);
    EXPECT_EQ(CodeOf([&] { QoroSetupServices().NewSetupFactory(nullptr); }), 611);
}

}  // namespace
