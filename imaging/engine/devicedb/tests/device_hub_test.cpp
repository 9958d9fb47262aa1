// The device hubs over colour data files written by the data kit (neutral, or with chosen
// values): construction, the parameters each hub writes into a preference profile and the
// numbers the tone computation puts in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "devicedb/qoro_device_hub.h"
#include "devicedb/qoro_tone_numerics.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorotool/qoro_exception.h"
#include "qorotools/qoro_datakit.h"

namespace {

using namespace qoro;
namespace fs = std::filesystem;

// A code of 0 stands for a call that returned normally, so a test can compare one value whether or
// not the call threw.
struct Failure {
    int code = 0, subCode = 0;
    std::string message;
};

// Runs the call and turns a CQoroException into its numbers. Any other exception type passes
// through and fails the running test, so it cannot be mistaken for a code.
Failure FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CQoroException& e) {
        return {e.GetCode(), e.GetSubCode(), e.GetMessage()};
    }
    return {};
}

// Each test starts with its own folder holding both data files in neutral form. A test that needs
// other values edits m_film or m_scnrref, calls Write() again and only then constructs the hub;
// the edited structs then serve as the source of the expected numbers.
class DeviceHub : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep apart the folders of test processes that run at
        // the same time.
        m_folder = fs::temp_directory_path() /
                   ("qoro-hub-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
        m_film = datakit::NeutralFilmColorData();
        m_scnrref = datakit::NeutralScnrrefColorData();
        Write();
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Writes the two data files as the test has them now, cut by `shortBy` bytes.
    void Write(size_t shortBy = 0) {
        WriteFile(FilmColorData::kFileName, datakit::BlockBytes(*m_film), shortBy);
        WriteFile(ScnrrefColorData::kFileName, datakit::BlockBytes(*m_scnrref), shortBy);
    }
    void WriteFile(const char* name, const datakit::Bytes& bytes, size_t shortBy) {
        std::ofstream out(m_folder / name, std::ios::binary | std::ios::trunc);
        // shortBy must not exceed the block's size: the subtraction is unsigned and would wrap
        // round to a huge length.
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  std::streamsize(bytes.size() - shortBy));
    }
    // The text is kept in a member because the hubs take a C string, and a local string would be
    // gone on return. A later call assigns the member again, so an earlier pointer must not be
    // kept across it.
    const char* Folder() const { return m_folderText = m_folder.string(), m_folderText.c_str(); }

    fs::path m_folder;
    mutable std::string m_folderText;
    std::unique_ptr<FilmColorData> m_film;
    std::unique_ptr<ScnrrefColorData> m_scnrref;
};

struct Written {
    std::string name;
    bool nop;
    QoroImageType in, out;
};

std::vector<Written> ListOf(const CQoroProfile& profile) {
    std::vector<Written> list;
    for (int32_t i = 0; i < profile.GetCount(); ++i) {
        const CQoroProfileParam* p = profile.GetAt(i);
        list.push_back({p->GetName(), p->IsNop(), p->GetInType(), p->GetOutType()});
    }
    return list;
}

void ExpectList(const CQoroProfile& profile, const std::vector<Written>& expected) {
    const auto list = ListOf(profile);
    // ASSERT_EQ leaves only this helper, which keeps the loop from indexing past the shorter list;
    // the calling test carries on after it.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].name, expected[i].name) << i;
        EXPECT_EQ(list[i].nop, expected[i].nop) << list[i].name;
        EXPECT_EQ(list[i].in, expected[i].in) << list[i].name;
        EXPECT_EQ(list[i].out, expected[i].out) << list[i].name;
    }
}

// The profile must already hold STDTONE with table data, since the result of Find is used
// unchecked. Channel 0 is R, 1 is G and any other value gives B.
const uint16_t* Curve(const CQoroProfile& profile, int channel) {
    const Table1D* t = profile.Find("STDTONE")->GetTable1D();
    return channel == 0 ? t->R : channel == 1 ? t->G : t->B;
}

// The grid is flat, with the last axis running fastest and three channels per point: point (1, 2,
// 3), channel 0 is element ((1 * 32 + 2) * 32 + 3) * 3 = 3273.
uint16_t GridValue(const CQoroProfile& profile, int i, int j, int k, int ch) {
    return profile.Find("COLOR3D")->GetTable3D()->values[((i * 32 + j) * 32 + k) * 3 + ch];
}

TEST_F(DeviceHub, ConstructionChecksTheClassNameAndTheFileSize) {
    // A name that belongs to another hub, a name in the wrong case and a null name all give the
    // same code, although the data files are in order.
    EXPECT_EQ(FailureOf([&] { CQoroDeviceHubScnrng hub("Scnrrv", Folder()); }).code, 801);
    EXPECT_EQ(FailureOf([&] { CQoroDeviceHubScnrref hub("dsc", Folder()); }).code, 801);
    EXPECT_EQ(FailureOf([&] { CQoroDeviceHubScnrbw hub(nullptr, Folder()); }).code, 801);
    for (const char* name : {"Dsc", "Srgb", "Scnrref"})
        EXPECT_EQ(FailureOf([&] { CQoroDeviceHubScnrref hub(name, Folder()); }).code, 0) << name;
    CQoroDeviceHubScnrrv reversal("Scnrrv", Folder());
    EXPECT_STREQ(reversal.GetHubClass(), "HubClass,5,QA7LM,HubImageDepth,2,10");
    // The temporary hub lives until the end of the full expression, so the pointer it hands out is
    // still valid during the comparison.
    EXPECT_STREQ(CQoroDeviceHubScnrref("Dsc", Folder()).GetHubClass(),
                 "HubClass,4,Srgb,HubImageDepth,2,10");
    // These two hubs read no colour data, so a null class name and a null folder are accepted
    // here.
    EXPECT_STREQ(CQoroDeviceHubSrgb(nullptr, nullptr).GetHubClass(),
                 "HubClass,4,Srgb,HubImageDepth,2,10");
    EXPECT_STREQ(CQoroDeviceHubQA7LM(nullptr, nullptr).GetHubClass(),
                 "HubClass,5,QA7LM,HubImageDepth,2,10");

    // A single missing byte is enough for a refusal. Both files are cut, because the film hub and
    // the Scnrref hub each read a different one.
    Write(1);
    const std::string film = (m_folder / "ColorData.dat").string();
    const Failure shortFilm = FailureOf([&] { CQoroDeviceHubScnrng hub("Scnrng", Folder()); });
    EXPECT_EQ(shortFilm.code, 11);
    EXPECT_EQ(shortFilm.message, film);
    EXPECT_EQ(FailureOf([&] { CQoroDeviceHubScnrref hub("Dsc", Folder()); }).code, 11);
    fs::remove(film);
    // A missing file and a short file differ only in the code, 1 against 11; the message is the
    // file's path in both cases.
    const Failure missing = FailureOf([&] { CQoroDeviceHubScnrng hub("Scnrng", Folder()); });
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.message, film);

    // A longer file is read up to its format's size.
    WriteFile(FilmColorData::kFileName, datakit::BlockBytes(*m_film), 0);
    std::ofstream(m_folder / "ColorData.dat", std::ios::app) << "tail";
    EXPECT_EQ(FailureOf([&] { CQoroDeviceHubScnrng hub("Scnrng", Folder()); }).code, 0);
}

TEST_F(DeviceHub, AnEmptyProfileReceivesEachHubsParametersInOrder) {
    CQoroUserPrm user;
    CQoroProfile film, scnrref;
    CQoroDeviceHubScnrng("Scnrng", Folder()).ApplyUserPrm(&user, &film);
    // With default user values the film hub switches MONOTONE and CHROMA off but still adds them,
    // so the profile holds all four entries in a fixed order.
    ExpectList(film, {{"MONOTONE", true, 0x122, 0x122},
                      {"STDTONE", false, 0x122, 0x122},
                      {"CHROMA", true, 0x122, 0x122},
                      {"COLOR3D", false, 0x122, 0x122}});
    user.SetTone(1, 0, 0, 0, 0);
    user.SetSwitch(1);
    CQoroDeviceHubScnrref("Dsc", Folder()).ApplyUserPrm(&user, &scnrref);
    // Monotone work here is bracketed by the two conversions, and STDTONE is the step that changes
    // the image type: it takes 0x124 in and gives 0x122 out, which the two parameters after it
    // then expect.
    ExpectList(scnrref, {{"DEN2SRGB", false, 0x124, 0x124},
                         {"MONOTONE", false, 0x124, 0x124},
                         {"SRGB2DEN", false, 0x124, 0x124},
                         {"STDTONE", false, 0x124, 0x122},
                         {"CHROMA", true, 0x122, 0x122},
                         {"COLOR3D", true, 0x122, 0x122}});
    // Monotone: the 0.3 / 0.59 / 0.11 rows, and the conversions from the colour data.
    const ColorMatrix* mono = scnrref.Find("MONOTONE")->GetMatrix();
    // One term is read from each row, each in a different column, so a matrix stored transposed
    // would fail at least the first and the last check.
    EXPECT_EQ(mono->term[2][0], 0.3);
    EXPECT_EQ(mono->term[1][1], 0.59);
    EXPECT_EQ(mono->term[0][2], 0.11);
    EXPECT_EQ(scnrref.Find("DEN2SRGB")->GetTable1D()->G[1792], m_scnrref->den2srgb[1][1792]);
    EXPECT_EQ(scnrref.Find("SRGB2DEN")->GetTable1D()->B[4095], 506);
    // Disabled COLOR3D still holds grid 3.
    EXPECT_EQ(GridValue(scnrref, 31, 0, 0, 0), 1023);
}

TEST_F(DeviceHub, DisabledParametersKeepTheirOldDataAndEnabledOnesAreReplaced) {
    CQoroProfile profile;
    ColorMatrix old{};
    old.term[0][0] = 7;
    // The profile starts with one parameter the hub will disable and one it will enable, in an
    // order unlike the hub's own. The 7 marks the old matrix, so a rewrite of its data would show.
    profile.Add(CreateMatrixParam("CHROMA", 0x122, 0x122, &old));
    profile.Add(CreateNopParam("STDTONE"));
    CQoroUserPrm user;
    CQoroDeviceHubScnrrv hub("Scnrrv", Folder());
    hub.ApplyUserPrm(&user, &profile);
    // The two existing parameters are reused by name, and only MONOTONE and COLOR3D are added.
    ASSERT_EQ(profile.GetCount(), 4);
    EXPECT_TRUE(profile.IsNop("CHROMA"));
    EXPECT_EQ(profile.Find("CHROMA")->GetMatrix()->term[0][0], 7);
    EXPECT_FALSE(profile.IsNop("STDTONE"));
    EXPECT_EQ(profile.GetAt(1)->GetName(), std::string("STDTONE"));  // replaced in its place
    EXPECT_EQ(Curve(profile, 1)[500], 500);

    user.SetLevel(5);
    hub.ApplyUserPrm(&user, &profile);
    EXPECT_FALSE(profile.IsNop("CHROMA"));
    const ColorMatrix* chroma = profile.Find("CHROMA")->GetMatrix();
    // The two terms fit a row of 1.2, -0.1, -0.1. Such a row sums to 1 and leaves a pixel with
    // equal channels unchanged while it spreads the others apart.
    EXPECT_DOUBLE_EQ(chroma->term[0][0], 1.2);
    EXPECT_DOUBLE_EQ(chroma->term[0][1], -0.1);
}

TEST_F(DeviceHub, HubsWithoutDataLeaveTheFourToneParametersNop) {
    CQoroUserPrm user;
    user.SetTone(1, 2, 0, 0, 0);
    for (int which = 0; which < 2; ++which) {
        std::unique_ptr<CQoroDeviceHub> hub;
        if (which == 0)
            hub = std::make_unique<CQoroDeviceHubSrgb>("Srgb", "");
        else
            hub = std::make_unique<CQoroDeviceHubQA7LM>("QA7LM", "");
        CQoroProfile profile;
        ColorMatrix old{};
        // CHROMA is there beforehand to tell the two cases apart: an existing parameter is
        // switched off and keeps its place and its types, while one added as a nop has types 0 and
        // 0.
        profile.Add(CreateMatrixParam("CHROMA", 0x122, 0x122, &old));
        hub->ApplyUserPrm(&user, &profile);
        ExpectList(profile, {{"CHROMA", true, 0x122, 0x122},
                             {"MONOTONE", true, 0, 0},
                             {"STDTONE", true, 0, 0},
                             {"COLOR3D", true, 0, 0}});
        // Either null argument is refused with the same code, also by the hubs that compute
        // nothing.
        EXPECT_EQ(FailureOf([&] { hub->ApplyUserPrm(&user, nullptr); }).code, 802);
        EXPECT_EQ(FailureOf([&] { hub->ApplyUserPrm(nullptr, &profile); }).code, 802);
    }
}

TEST_F(DeviceHub, RefusedUserValuesFailWithTheComputationsCode) {
    CQoroUserPrm user;
    // The setter throws, yet the user object is left refusing: the apply further down fails
    // because of this call. Catching the setter's exception does not restore a usable object.
    EXPECT_EQ(FailureOf([&] { user.SetTone(2, 0, 0, 0, 0); }).code, 802);
    CQoroProfile profile;
    CQoroDeviceHubScnrref hub("Scnrref", Folder());
    const Failure failure = FailureOf([&] { hub.ApplyUserPrm(&user, &profile); });
    EXPECT_EQ(failure.code, 803);
    EXPECT_EQ(failure.subCode, -1);
    // The computation runs before anything is written, so a failure leaves the profile empty and
    // not half filled.
    EXPECT_EQ(profile.GetCount(), 0);
    // The null check comes ahead of the computation: the same refused user values now give 802 and
    // not 803.
    EXPECT_EQ(FailureOf([&] { hub.ApplyUserPrm(&user, nullptr); }).code, 802);
}

TEST_F(DeviceHub, FilmRunsStartFromTheSameDataAndZeroGainsOnlyCapTheCurves) {
    // A falling curve makes the cap visible at its start. Entry 0 holds 1023 and comes out as 991,
    // while entry 33 holds 1023 - 33 = 990, lies below the cap and passes unchanged.
    for (auto& set : m_film->negativeCurves)
        for (auto& channel : set)
            for (int n = 0; n < 1024; ++n) channel[n] = uint16_t(1023 - n);
    Write();
    CQoroDeviceHubScnrng hub("Scnrng", Folder());
    CQoroUserPrm user;
    CQoroProfile first, second;
    hub.ApplyUserPrm(&user, &first);
    EXPECT_EQ(Curve(first, 0)[0], 991);
    EXPECT_EQ(Curve(first, 0)[33], 990);
    EXPECT_EQ(Curve(first, 2)[1023], 0);
    EXPECT_EQ(GridValue(first, 3, 4, 5, 1), 128);  // not reshaped

    const int16_t balance[3] = {10, -20, 30};
    user.SetAdjust(20, -10, 30, balance, balance, 25, 1);
    hub.ApplyUserPrm(&user, &first);
    // The first profile already went through a run with zero gains and the second is new. Equal
    // results show that a run starts from the file's data and not from what an earlier run left in
    // the hub or the profile.
    hub.ApplyUserPrm(&user, &second);
    for (int n = 0; n < 1024; n += 7) EXPECT_EQ(Curve(first, 1)[n], Curve(second, 1)[n]) << n;
    for (int i = 0; i < 32; i += 5)
        EXPECT_EQ(GridValue(first, i, 9, 31 - i, 2), GridValue(second, i, 9, 31 - i, 2));
}

TEST_F(DeviceHub, FilmToningTruncatesAndSubtractsTheScaledOffset) {
    // Flat toning tables make each output curve constant, so any index shows which table was
    // chosen and what offset was applied.
    for (auto& channel : m_film->toning[1])
        for (uint16_t& v : channel) v = 900;
    for (auto& channel : m_film->toning[0])
        for (uint16_t& v : channel) v = 100;
    m_film->monotoneGrid.point[1][2][3][0] = 4444;
    Write();
    CQoroUserPrm user;
    user.SetTone(1, 2, 100, -1, 0);
    user.SetLevel(4);
    CQoroProfile profile;
    CQoroDeviceHubScnrng("Scnrng", Folder()).ApplyUserPrm(&user, &profile);
    // An offset of 100 subtracts 453, which is 4.53 per unit. An offset of -1 therefore gives 900
    // + 4.53 = 904.53, cut to 904 in the next channel.
    EXPECT_EQ(Curve(profile, 0)[10], 900 - 453);
    EXPECT_EQ(Curve(profile, 1)[10], 904);
    EXPECT_EQ(Curve(profile, 2)[10], 900);
    // The level was set to 4, but monotone output keeps the chroma matrix off.
    EXPECT_TRUE(profile.IsNop("CHROMA"));
    EXPECT_EQ(GridValue(profile, 1, 2, 3, 0), 4444);  // the monotone grid

    // Black-and-white: toning table 1 and the (zero) black-and-white offsets whatever the tone.
    CQoroUserPrm plain;
    CQoroProfile bw;
    CQoroDeviceHubScnrbw hub("Scnrbw", Folder());
    hub.ApplyUserPrm(&plain, &bw);
    ExpectList(bw, {{"MONOTONE", false, 0x122, 0x122},
                    {"STDTONE", false, 0x122, 0x122},
                    {"CHROMA", true, 0x122, 0x122},
                    {"COLOR3D", false, 0x122, 0x122}});
    // The value is exactly the 100 of toning[0], although this user object asked for no tone.
    EXPECT_EQ(Curve(bw, 1)[512], 100);
    EXPECT_EQ(GridValue(bw, 1, 2, 3, 0), 4444);
    plain.SetLevel(-9);
    hub.ApplyUserPrm(&plain, &bw);
    // Unlike the toned film run above, the black-and-white hub does switch CHROMA on when a level
    // is set.
    EXPECT_FALSE(bw.IsNop("CHROMA"));
    EXPECT_DOUBLE_EQ(bw.Find("CHROMA")->GetMatrix()->term[1][2], 1.0 / 3.0);
}

// One grid point of a reshaped negative grid, worked through the numerics by hand.
TEST_F(DeviceHub, AReshapedFilmGridPointFollowsTheRemappedCurves) {
    // The curve rises by an extra eighth and is capped: 800 becomes 900, and from 910 on every
    // entry is 1023. It must differ from the identity, or the remapping and the inversion would be
    // hard to tell from a plain copy.
    for (auto& channel : m_film->negativeCurves[0])
        for (int n = 0; n < 1024; ++n) channel[n] = uint16_t(std::min(1023, n + n / 8));
    Write();
    CQoroUserPrm user;
    const int16_t zero[3] = {0, 0, 0};
    user.SetAdjust(30, 0, 0, zero, zero, 20, 0);
    CQoroProfile profile;
    CQoroDeviceHubScnrng("Scnrng", Folder()).ApplyUserPrm(&user, &profile);

    const FilmColorData& d = *m_film;
    ToneCurves1024 inverse;
    // The remap and the inversion both work in place, and the unchanged curves are needed again
    // below, so they run on a copy.
    std::memcpy(inverse, d.negativeCurves[0], sizeof inverse);
    const double low[3] = {1.3, 1.3, 1.3}, one[3] = {1, 1, 1};
    // The order matters: the gain of 30 becomes a factor of 1.3 on the curves first, and the
    // inverse is then taken of the remapped curves.
    RemapToneCurves(inverse, 256, 512, 768, low, one, one);  // negative: low segment gain A
    InvertToneCurves(inverse);
    const int i = 4, j = 12, k = 27;
    const ColorGridBlock& grid = d.negativeGrid[0];
    int32_t in[3], o[3], c[3], q[3];
    const int index[3] = {i, j, k};
    // Each axis position goes back through the inverse of the remapped curve and forward through
    // the original one. The result is the input at which the unshaped grid has to be read.
    for (int a = 0; a < 3; ++a)
        in[a] = d.negativeCurves[0][a][inverse[a][grid.axis[a].position[index[a]]]];
    LookupGrid32(grid, in[0], in[1], in[2], o);
    const uint16_t* p = grid.point[i][j][k];
    // Both means are cut to integers separately before the subtraction, and the exact comparison
    // below depends on that. Sums of 602 and 541 give 200 - 180 = 20.
    const int32_t shift = (o[0] + o[1] + o[2]) / 3 - (p[0] + p[1] + p[2]) / 3;
    for (int a = 0; a < 3; ++a) c[a] = std::clamp(o[a] - shift, 0, 1020);
    LookupBlendTable64(d.blend, c[0], c[1], c[2], q);
    const double h = 0.01 * 20;
    // The blend moves each channel a fifth of the way to the table's value and truncates: c = 100
    // and q = 153 give 110.6, so 110.
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(GridValue(profile, i, j, k, a),
                  std::clamp(int(c[a] + h * (q[a] - c[a])), 0, 1020))
            << a;
    // Without this check the test could also pass on a grid point that the gains had not moved.
    EXPECT_NE(GridValue(profile, i, j, k, 0), p[0]);
}

TEST_F(DeviceHub, ScnrrefToneTakesTheSelectedSetAndGrid) {
    // Adding the set number makes the sets differ at every entry: entry 100 of set 1 is 1023 - 25
    // + 1 = 999.
    for (int set = 0; set < 6; ++set)
        for (auto& channel : m_scnrref->curves[set])
            for (int n = 0; n < 4096; ++n) channel[n] = uint16_t(std::max(0, 1023 - n / 4 + set));
    for (auto& channel : m_scnrref->toning[2])
        for (uint16_t& v : channel) v = 500;
    m_scnrref->grid[2].point[0][0][1][2] = 3333;
    Write();
    CQoroDeviceHubScnrref hub("Scnrref", Folder());

    // Zero gains: the chosen set exactly (curveKind 4: set 5); grid 3, COLOR3D off.
    CQoroUserPrm user;
    user.SetKind(4);
    CQoroProfile profile;
    hub.ApplyUserPrm(&user, &profile);
    // Entry 0 of set 5 is 1028 and must come through as it is: the cap seen on the film curves
    // does not apply here.
    for (int n = 0; n < 4096; n += 9) EXPECT_EQ(Curve(profile, 0)[n], m_scnrref->curves[5][0][n]);
    EXPECT_TRUE(profile.IsNop("COLOR3D"));
    EXPECT_TRUE(profile.IsNop("DEN2SRGB"));
    EXPECT_EQ(GridValue(profile, 0, 0, 1, 2), 3333);

    // curveKind 0 with tableSet 1 takes set 1; the grid switch takes grid 2 then.
    const int16_t zero[3] = {0, 0, 0};
    user.SetKind(0);
    user.SetAdjust(0, 0, 0, zero, zero, 0, 1);
    user.SetSwitch(1);
    hub.ApplyUserPrm(&user, &profile);
    EXPECT_EQ(Curve(profile, 2)[100], m_scnrref->curves[1][2][100]);
    EXPECT_FALSE(profile.IsNop("COLOR3D"));
    // The neutral value 32 in place of the 3333 marker proves that the other grid was taken.
    EXPECT_EQ(GridValue(profile, 0, 0, 1, 2), 32);

    // Monotone toning rounds the offsets: -1 adds 4.
    user.SetTone(1, 3, -1, 100, 0);
    hub.ApplyUserPrm(&user, &profile);
    EXPECT_EQ(Curve(profile, 0)[7], 504);
    EXPECT_EQ(Curve(profile, 1)[7], 500 - 453);
    EXPECT_TRUE(profile.IsNop("CHROMA"));
    EXPECT_TRUE(profile.IsNop("COLOR3D"));
    EXPECT_FALSE(profile.IsNop("SRGB2DEN"));
    EXPECT_EQ(GridValue(profile, 0, 0, 1, 2), 32);  // disabled: the last run's data stays
}

TEST_F(DeviceHub, ScnrrefGainsReshapeTheGridAroundItsMean) {
    CQoroDeviceHubScnrref hub("Dsc", Folder());
    CQoroUserPrm user;
    const int16_t zero[3] = {0, 0, 0};
    // All curve gains but one are zero, and the blend is 0 too, so any change in the grid comes
    // from that single gain.
    user.SetAdjust(0, 40, 0, zero, zero, 0, 0);  // grid switch 0: grid 3, reshaped, so on
    CQoroProfile profile;
    hub.ApplyUserPrm(&user, &profile);
    EXPECT_FALSE(profile.IsNop("COLOR3D"));
    EXPECT_EQ(GridValue(profile, 0, 0, 0, 0), 0);  // point 0 reads input 0 on every axis
    // Grey points keep their level (the shift restores the mean); coloured ones move.
    EXPECT_EQ(GridValue(profile, 9, 9, 9, 1), m_scnrref->grid[2].point[9][9][9][1]);
    bool moved = false;
    // The line of points (i, 31 - i, 15) lies off the grey diagonal. One changed point is enough,
    // since some may round back to their old value.
    for (int i = 1; i < 31; ++i)
        moved |= GridValue(profile, i, 31 - i, 15, 1) != m_scnrref->grid[2].point[i][31 - i][15][1];
    EXPECT_TRUE(moved);
    // The blend keeps each channel on its side of the point's mean.
    user.SetAdjust(0, 40, 0, zero, zero, 50, 0);
    hub.ApplyUserPrm(&user, &profile);
    for (int i = 1; i < 32; i += 3) {
        int32_t v[3];
        for (int ch = 0; ch < 3; ++ch) v[ch] = GridValue(profile, i, 31 - i, 15, ch);
        EXPECT_LE(*std::min_element(v, v + 3), (v[0] + v[1] + v[2]) / 3 + 1);
    }
}

}  // namespace
