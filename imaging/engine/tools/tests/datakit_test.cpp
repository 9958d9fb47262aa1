// The data kit's files read back as the profiles they were made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "devicedb/qoro_profile_db.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "qorotools/qoro_datakit.h"

namespace qoro::datakit {
namespace {

namespace fs = std::filesystem;

// Gives each parameter's exported bytes in profile order, so that whole profiles can be compared
// without a getter for every kind.
std::vector<Bytes> RecordsOf(const CQoroProfile& profile) {
    std::vector<Bytes> records;
    for (int32_t i = 0; i < profile.GetCount(); ++i) {
        Bytes record(profile.GetAt(i)->GetSize());
        uint32_t written = 0;
        profile.GetAt(i)->Export(record.data(), uint32_t(record.size()), &written);
        records.push_back(record);
    }
    return records;
}

std::unique_ptr<CQoroProfile> Read(const Bytes& bytes) {
    auto profile = std::make_unique<CQoroProfile>();
    profile->ImportData(bytes.data(), uint32_t(bytes.size()));
    return profile;
}

TEST(DataKit, TheStationFilesAreNeutralOneTableProfiles) {
    const auto files = StationFiles();
    // Thirteen is five fixed files, six profiles for the class and hub pairs, and two sharpness
    // profiles. An assertion is used because the lines below index into the list.
    ASSERT_EQ(files.size(), 13u);
    EXPECT_EQ(files[0].path, "Output/Identity8.prf");
    EXPECT_EQ(files[1].path, "Output/Neutral10To8.prf");

    const auto identity = Read(files[0].bytes);
    ASSERT_EQ(identity->GetCount(), 1);
    const CQoroProfileParam* table = identity->GetAt(0);
    EXPECT_EQ(table->GetInType(), 0x120u);
    EXPECT_EQ(table->GetOutType(), 0x120u);
    for (uint16_t v = 0; v < 256; ++v) {
        EXPECT_EQ(table->GetTable1D()->R[v], v);
        EXPECT_EQ(table->GetTable1D()->B[v], v);
    }

    const auto neutral = Read(files[1].bytes);
    const CQoroProfileParam* down = neutral->GetAt(0);
    EXPECT_EQ(down->GetInType(), 0x122u);
    EXPECT_EQ(down->GetOutType(), 0x120u);
    // The cases sit around rounding steps: 2 scales to 0.499 and gives 0, 3 scales to 0.748 and
    // gives 1, and 1021 scales to 254.501 and gives 255. Truncation would fail at 3, 512 and 1021.
    struct Case {
        uint16_t in, out;
    } cases[] = {{0, 0},     {2, 0},      {3, 1},      {511, 127},
                 {512, 128}, {1019, 254}, {1021, 255}, {1023, 255}};
    for (const Case& c : cases) EXPECT_EQ(down->GetTable1D()->G[c.in], c.out) << c.in;
}

TEST(DataKit, TheCameraModelProfileIsAnIdentityTableTaggedForEveryCamera) {
    const auto files = StationFiles();
    // Pins the position as well as the path, since the next line reads the same index.
    ASSERT_EQ(files[4].path, "Setup/Dsc/DscNoneNone.prf");
    const auto model = Read(files[4].bytes);
    ASSERT_EQ(model->GetCount(), 1);
    const CQoroProfileParam* table = model->GetAt(0);
    EXPECT_STREQ(table->GetName(), "MODEL_DEPEND");
    EXPECT_EQ(table->GetInType(), 0x124u);
    EXPECT_EQ(table->GetOutType(), 0x124u);
    for (uint16_t v : {0, 1, 2048, 4095}) EXPECT_EQ(table->GetTable1D()->G[v], v);
    const std::pair<const char*, std::string> tags[] = {
        {"DEVC", "Dsc"}, {"MAKE", "None"},     {"MODL", "None"}, {"MATR", "None"},
        {"DDEP", "12"},  {"HUBC", "ExBT709D"}, {"HDEP", "12"}};
    for (const auto& [id, text] : tags) {
        const char name[5] = {id[0], id[1], id[2], id[3], '\0'};
        uint32_t size = 0;
        const auto* bytes = static_cast<const char*>(model->GetTag(QoroTagId(name), &size));
        ASSERT_NE(bytes, nullptr) << id;
        // The size covers the terminating zero, so the expected text has one appended; a tag
        // stored without it would fail.
        EXPECT_EQ(std::string(bytes, size), text + '\0') << id;
    }
}

// The device database's defaults: one class-level profile a class and hub, found by the database.
TEST(DataKit, TheDefaultDeviceProfilesServeEveryClassAtBothHubs) {
    // The process id keeps test runs that go on at the same time apart, and the removal below
    // clears what an earlier run with the same id left behind.
    const fs::path folder =
        fs::temp_directory_path() / ("qoro-datakit-db-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    WriteKit(folder.string(), StationFiles(), true);
    CQoroProfileDbImpl db(folder.c_str());
    for (const char* cls : kDefaultProfileClasses)
        for (const char* hub : kDefaultProfileHubs) {
            // Acme and X1 occur in none of the profiles, whose maker and model are None, so the
            // database has to settle for the class-level profile. The number before each value is
            // its length.
            const std::string descriptor =
                std::string("DeviceClass,") + std::to_string(std::strlen(cls)) + "," + cls +
                ",DeviceMaker,4,Acme,DeviceModel,2,X1," +
                "DeviceHandlingMaterial,4,None,DeviceImageDepth,1,8," + "HubClass," +
                std::to_string(std::strlen(hub)) + "," + hub + ",HubImageDepth,2,12";
            CQoroProfile profile;
            db.LoadDeviceProfile(descriptor.c_str(), &profile);
            // The conversion is a table, a matrix and a table, which is why the matrix is looked
            // for at index 1.
            ASSERT_EQ(profile.GetCount(), 3) << cls << " " << hub;
            EXPECT_STREQ(profile.GetAt(1)->GetName(), "INPUT_MTX");
        }
    fs::remove_all(folder);
}

// The hubs' colour data: exact sizes, and neutral tables a hub computes no change from.
TEST(DataKit, TheColourDataFilesAreNeutralAndOfTheirFormatsSize) {
    const auto files = StationFiles();
    EXPECT_EQ(files[2].path, "Preference/Common/ColorDataExSrgbD.dat");
    EXPECT_EQ(files[2].bytes.size(), 836160u);
    EXPECT_EQ(files[3].path, "Preference/Common/ColorData.dat");
    EXPECT_EQ(files[3].bytes.size(), 1296512u);

    const auto scnrref = NeutralScnrrefColorData();
    // Code 0 is density -1.5, light of about 31.6, so both limits apply. Code 769 is one step past
    // density 0, with light 0.9955: the curve gives 1,020.7 and rounds to 1021, and den2srgb gives
    // 1,787.4 and rounds to 1787.
    struct Case {
        int code, curve, den2srgb, srgb2den;
    } cases[] = {
        {0, 1023, 4095, 2560},    // beyond white
        {768, 1023, 1792, 2560},  // density 0: full light
        {769, 1021, 1787, 2310},  // the density table's fixed step
        {1792, 46, 778, 768},     // density 2
        {4095, 0, 768, 506},      // the darkest code
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scnrref->curves[3][1][c.code], c.curve) << c.code;
        EXPECT_EQ(scnrref->den2srgb[2][c.code], c.den2srgb) << c.code;
        EXPECT_EQ(scnrref->srgb2den[0][c.code], c.srgb2den) << c.code;
    }
    EXPECT_EQ(scnrref->thresholds[1][1], 592);
    EXPECT_EQ(scnrref->grid[2].axis[0].position[31], 1023);
    // The last index picks the channel, so this reads the second axis at position 2, which is 2 *
    // 32 = 64.
    EXPECT_EQ(scnrref->grid[0].point[31][2][1][1], 64);
    // Blend points are 64 apart with no cap, so index 16 gives 1024 and not 1023.
    EXPECT_EQ(scnrref->blend.point[16][0][3][0], 1024);
    EXPECT_EQ(scnrref->factors.blendMinus, 0.01);

    const auto film = NeutralFilmColorData();
    // The two anchor rows run in opposite directions, so 768 is the first negative anchor but the
    // last reversal anchor.
    EXPECT_EQ(film->negativeAnchors[1][0], 768);
    EXPECT_EQ(film->reversalAnchors[0][2], 768);
    EXPECT_EQ(film->reversalCurves[1][2][555], 555);
    EXPECT_EQ(film->toning[2][0][77], 77);
    EXPECT_EQ(film->reversalFactors.k2, 0.01);
}

TEST(DataKit, TheVersionZeroFileReadsAsTheSameProfile) {
    auto every = EveryKindProfile();
    const Bytes v1 = StoredForm(*every);
    const Bytes v0 = StoredFormVersion0(*every);
    EXPECT_EQ(v0[4], 0);
    // Each of the 17 parameters loses exactly 36 bytes, 612 in all, so nothing else in the
    // container may change its size.
    EXPECT_EQ(v1.size() - v0.size(), 36u * uint32_t(every->GetCount()));
    const auto fromV0 = Read(v0);
    // Version 0 carries no NOP flag: the NOP parameter reads back active.
    auto expected = RecordsOf(*every);
    // Both profiles are exported by the same code here, so equal records mean that a version-0
    // import also restores the 36 dropped bytes to what the original holds.
    auto got = RecordsOf(*fromV0);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (every->GetAt(int32_t(i))->IsNop()) {
            EXPECT_FALSE(fromV0->GetAt(int32_t(i))->IsNop());
            continue;
        }
        EXPECT_EQ(got[i], expected[i]) << every->GetAt(int32_t(i))->GetName();
    }
    // The unit counts are copied unchanged into version 0, so the split after the lens parameter
    // must survive.
    EXPECT_EQ(fromV0->GetUnitCount(), 2);
}

TEST(DataKit, WriteKitLeavesFilesThatAreThereAndSaysWhatItWrote) {
    const fs::path folder =
        fs::temp_directory_path() / ("qoro-datakit-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    std::vector<std::string> heard;
    // The folder does not exist yet, so this run also covers the creation of nested directories,
    // and progress must be called once for each file.
    EXPECT_EQ(WriteKit(folder.string(), StationFiles(), false,
                       [&](const std::string& path) { heard.push_back(path); }),
              13);
    EXPECT_EQ(heard.size(), 13u);
    // The stream is a temporary that closes at the end of this statement, so the new text is on
    // disk before the kit is written again.
    std::ofstream(folder / "Output/Identity8.prf", std::ios::trunc) << "site's own";
    // All the files exist by now, so the count must be 0, and the edited file must keep its text.
    EXPECT_EQ(WriteKit(folder.string(), StationFiles(), false), 1 - 1);
    std::ifstream in(folder / "Output/Identity8.prf");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "site's own");
    CQoroProfile loaded;
    loaded.LoadFile((folder / "Output/Neutral10To8.prf").c_str());
    EXPECT_EQ(loaded.GetCount(), 1);
    // With overwrite set, existing files count as written too, the edited one among them.
    EXPECT_EQ(WriteKit(folder.string(), StationFiles(), true), 13);
    fs::remove_all(folder);
}

TEST(DataKit, TheCommittedFuzzSeedsAreTheKitsOutput) {
    const fs::path folder = QORO_FUZZ_SEED_DIR;
    size_t committed = 0;
    // Only files below a subfolder count, so a file lying directly in the seed folder does not
    // upset the total.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        committed += entry.is_regular_file() && entry.path().parent_path() != folder;
    const auto seeds = FuzzSeeds();
    // Comparing totals finds committed files that the kit no longer makes; the loop below goes
    // through the kit's own list and would pass over them.
    EXPECT_EQ(committed, seeds.size()) << "regenerate with lumaforge-datakit --fuzz-seeds";
    for (const KitFile& seed : seeds) {
        std::ifstream in(folder / seed.path, std::ios::binary);
        // A file that cannot be opened reads as empty, so it fails the comparison below under its
        // own path.
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, seed.bytes)
            << seed.path << ": regenerate with lumaforge-datakit --fuzz-seeds --force";
    }
}

}  // namespace
}  // namespace qoro::datakit

namespace qoro::datakit {
namespace {

TEST(DataKit, TheTagforgeParameterFolderHoldsEachFileAtItsSize) {
    std::map<std::string, Bytes> files;
    // Keyed by path for the lookups below. Indexing an unknown path would add an empty entry,
    // which is why the presence checks use count.
    for (KitFile& file : TagforgeParamFiles()) files[file.path] = std::move(file.bytes);
    const struct {
        const char* path;
        size_t size;
    } cases[] = {
        {"Setup/Dsc/Awb.dat", 53048},
        {"Setup/Dsc/Ae.dat", 800},
        {"Setup/Dsc/Dkeyshift.dat", 6},
        {"Setup/Dsc/Face_tmplate.dat", 4000},
        {"Setup/Dsc/Face_carea.dat", 8192},
        {"Setup/Dsc/Setup12_10.dat", 24576},
        {"Setup/Dsc/FilterPrm.dat", 15},
        {"Setup/Dsc/lutw.dat", 2048},
        {"Setup/General/Setup12_10.dat", 24576},
        {"Preference/Common/ColorDataExSrgbD.dat", 473404},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(files.count(c.path), 1u) << c.path;
        EXPECT_EQ(files[c.path].size(), c.size) << c.path;
    }
    // The depth cut: entry i of every channel is the nearest 10-bit code, (i + 2) / 4 up to 1,023.
    const Bytes& cut = files["Setup/General/Setup12_10.dat"];
    EXPECT_EQ(cut, files["Setup/Dsc/Setup12_10.dat"]);
    // Joins two bytes, low byte first. The index runs on through all three channels, so the second
    // channel starts at 4096 and the third at 8192.
    auto cutAt = [&](size_t i) { return cut[2 * i] | cut[2 * i + 1] << 8; };
    // The samples lie on both sides of a step, with 1 giving 0 and 2 giving 1, and at the cap,
    // where 4094 and 4095 would otherwise give 1024. The last two reach into the second and third
    // channels.
    for (size_t i : {0u, 1u, 2u, 5u, 6u, 4093u, 4094u, 4095u, 4096u + 2049u, 3u * 4096u - 1u})
        EXPECT_EQ(cutAt(i), std::min(int(i % 4096 + 2) / 4, 1023)) << i;
    for (const char* path : {"Setup/Dsc/DscNoneNone.prf", "Profiles/Dsc_ExBT709D.prf",
                             "Profiles/Srgb_ExSrgbD.prf", "Profiles/Output/sRGB10_8.prf"})
        EXPECT_EQ(files.count(path), 1u) << path;

    // The output profile undoes the input conversion after the cut. The 10-bit density holds
    // fewer steps than 8 bits near white, so some levels come back one off, but as many up as
    // down: a cut or an output table that drops the fraction lightened about 100 of the 256
    // levels and darkened none. White and black come back exactly.
    const auto output = Read(files["Profiles/Output/sRGB10_8.prf"]);
    // The table belongs to a parameter of output, so output must stay alive while the loops below
    // use it.
    const Table1D* table = output->Find("OUTPUT_10TO8")->GetTable1D();
    EXPECT_EQ(output->GetAt(0)->GetInType(), 0x122u);
    EXPECT_EQ(output->GetAt(0)->GetOutType(), 0x120u);
    for (const char* path : {"Profiles/Dsc_ExBT709D.prf", "Profiles/Srgb_ExBT709D.prf"}) {
        const auto input = Read(files[path]);
        const Table1D* decode = input->Find("INPUT_1DTBL1")->GetTable1D();
        const Table1D* density = input->Find("INPUT_1DTBL2")->GetTable1D();
        int moved = 0, sum = 0;
        for (int v = 0; v < 256; ++v) {
            // Follows one 8-bit level through both input tables, the depth cut and the output
            // table, and takes the difference from the start. Only the green channel is followed,
            // and the matrix between the input tables is skipped.
            const int back = table->G[cutAt(density->G[decode->G[v]])] - v;
            EXPECT_LE(std::abs(back), 1) << path << " level " << v;
            if (v == 0 || v == 255) {
                EXPECT_EQ(back, 0) << path << " level " << v;
            }
            moved += back != 0;
            sum += back;
        }
        // Shifts up and down cancel in the sum, so a small total shows that there is no overall
        // lightening or darkening. moved serves only the message.
        EXPECT_LE(std::abs(sum), 8) << path << ": " << moved << " levels moved";
    }

    const auto colour = NeutralTagforgeScnrrefColorData();
    EXPECT_EQ(colour->curves[4][2][700], 700);
    EXPECT_EQ(colour->toning[0][1][5], 5);
    // The first index is the last point of the first axis, which is set to 1023 and not to 31 * 32
    // = 992.
    EXPECT_EQ(colour->grid[1].point[31][0][2][0], 1023);
}

}  // namespace
}  // namespace qoro::datakit

namespace qoro::datakit {
namespace {

TEST(DataKit, TheSetupflowParameterFolderAddsTheSetUpDataAndTheDefaultOutputProfile) {
    std::map<std::string, Bytes> files;
    for (KitFile& file : SetupflowParamFiles())
        EXPECT_TRUE(files.emplace(file.path, std::move(file.bytes)).second) << file.path;
    // The station files must come through with unchanged bytes. A path absent from the map yields
    // an empty entry here and so fails as well.
    for (const KitFile& file : StationFiles()) EXPECT_EQ(files[file.path], file.bytes) << file.path;
    for (const char* path : {"Setup/Dsc/Awb.dat", "Setup/Dsc/tung-bst.txt", "Setup/Dsc/lutw12.dat",
                             "Setup/Scnrref/Renewal.dat"})
        EXPECT_EQ(files.count(path), 1u) << path;
    EXPECT_EQ(files.count("Setup/Dsc/DotageRefParam.dat"), 0u) << "film files stay out";
    EXPECT_EQ(files["Profiles/Output/sRGB10_8.prf"], files["Output/Neutral10To8.prf"]);
}

}  // namespace
}  // namespace qoro::datakit
