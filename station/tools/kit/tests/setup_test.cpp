// The station setup: a fresh root that the print manager's start-up accepts, setup run again
// changing nothing, a site's values and tables surviving it, and paper sizes that the printers
// take.
#include "qelkit/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "pressdeck/app.h"
#include "pressdeck/component_probe.h"
#include "pressdeck/settings.h"
#include "qel/base/station_root.h"
#include "qel/com/com.h"
#include "qel/com/guid.h"
#include "qel/emulator/kinds.h"
#include "qel/registry/regfile.h"
#include "qel/registry/registry.h"
#include "qel/testsupport/temp_station_root.h"
#include "servicekit/sample_image.h"

namespace fs = std::filesystem;

namespace {

const std::string kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\KESTOVAN\\Pressdeck";

std::string exportTree(const std::string& path = kRoot) {
    std::string text;
    EXPECT_EQ(qel::regExport(path, &text), ERROR_SUCCESS);
    return text;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

qelkit::SetupOptions withComponents() {
    qelkit::SetupOptions o;
    std::string error;
    EXPECT_TRUE(qelkit::ReadComponentList(QELKIT_COMPONENT_LIST, &o.components, &error)) << error;
    return o;
}

class SetupTest : public qel::test::StationRootTest {};

TEST_F(SetupTest, FreshRootPassesThePrintManagersStartUpChecks) {
    const qelkit::SetupResult r = qelkit::SetupStation(qelkit::SetupOptions{});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(r.valuesWritten, 100);
    EXPECT_EQ(r.valuesKept, 0);

    pressdeck::CPMApp app;
    std::string shown;
    app.SetMessageSink([&](const std::string&, const std::string& text) { shown += text; });
    pressdeck::CreateSetting()->LoadSetting();
    EXPECT_TRUE(app.CheckPrinterReg()) << shown;
    EXPECT_TRUE(app.CheckSpoolReg()) << shown;
    // Every printer slot is enabled, or the printers found are never used.
    for (int slot = 1; slot <= 6; ++slot)
        EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE,
                                    "SOFTWARE\\KESTOVAN\\Pressdeck\\Printer\\Status\\Printer" +
                                        std::to_string(slot),
                                    "EnablePrinter"),
                  1u)
            << slot;

    // The settings program's limits.
    const std::string spool = "SOFTWARE\\KESTOVAN\\Pressdeck\\SpoolInfo";
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, spool, "PrintSize_PrinterNum_Max"), 6u);
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, spool, "WaitUpdateTimeout"), 10000u);

    pressdeck::DeleteSetting();
    pressdeck::CPMSetting* s = pressdeck::CreateSetting();
    s->LoadSetting();
    ASSERT_EQ(s->PrinterNum, qelkit::Models().size());
    const pressdeck::PrintFolderSetting& f = s->folders[0];
    EXPECT_EQ(f.CheckEnable, 1);
    EXPECT_EQ(fs::path(f.Folder), r.printFolder);
    EXPECT_TRUE(fs::is_directory(f.Folder));
    EXPECT_EQ(f.CurrentPrinter, "QEL-Corvo");
    EXPECT_TRUE(s->HasPaperSize(f.CurrentPrinter, f.CurrentPaperSize));
    for (int id = 0; id < 8; ++id) EXPECT_TRUE(s->IsPrinterIdUsed("QEL-Corvo", id)) << id;
    for (int n = 2; n <= 10; ++n) EXPECT_EQ(s->folders[n - 1].CheckEnable, 0) << n;
    EXPECT_EQ(f.ColorType, 1);     // the automatic set-up
    EXPECT_EQ(f.EnableResize, 1);  // centred: pictures larger than the paper print too
    EXPECT_EQ(s->colorNames[f.ColorType - 1].empty(), false);
    EXPECT_TRUE(s->IsAcceptedExtension("photo.JPG"));

    // The 3D table the print core checks for lies in the program folder.
    const std::string lut = s->GetLutName(f.CurrentPrinter);
    EXPECT_TRUE(fs::is_regular_file(s->programFolder + lut)) << lut;
    EXPECT_EQ(s->GetSharpness(6), 4);
    EXPECT_EQ(s->GetSharpness(4), 2);
    pressdeck::DeleteSetting();
}

// A print folder starts with every colour type a site may give it (0 with the settings program's
// image processing off); a type without a name is refused (message 104).
TEST_F(SetupTest, EveryColourTypeOfAPrintFolderStarts) {
    ASSERT_TRUE(qelkit::SetupStation(qelkit::SetupOptions{}).ok);
    const std::string folder = "SOFTWARE\\KESTOVAN\\Pressdeck\\SpoolInfo\\SpoolInfo1";
    for (const auto& [type, starts] : std::initializer_list<std::pair<DWORD, bool>>{
             {0, true}, {1, true}, {2, true}, {3, true}, {4, false}}) {
        ASSERT_EQ(qel::regWriteDword(HKEY_LOCAL_MACHINE, folder, "ColorType", type), ERROR_SUCCESS);
        pressdeck::CPMApp app;
        std::string shown;
        app.SetMessageSink([&](const std::string&, const std::string& text) { shown += text; });
        pressdeck::CreateSetting()->LoadSetting();
        EXPECT_EQ(app.CheckSpoolReg() != FALSE, starts) << "colour type " << type << ": " << shown;
        EXPECT_EQ(shown.find("Image processing for Print Folder 1 is not set") != std::string::npos,
                  !starts)
            << "colour type " << type << ": " << shown;
        pressdeck::DeleteSetting();
    }
}

TEST_F(SetupTest, FoldersAndFilesAreForTheStationsGroup) {
    ASSERT_TRUE(qelkit::SetupStation(qelkit::SetupOptions{}).ok);
    const fs::path root = qel::stationRoot();
    for (const fs::path& p :
         {root / "print", root / "Pressdeck", root / "Pressdeck/Info", root / "run"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0770u) << p;
    }
    for (const fs::path& p : {root / "Pressdeck/KR3DCorvo.dat", root / "registry.db"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << p;
    }
    // The image engine's neutral profiles.
    for (const char* name :
         {"Lumaforge/Data/Output/Identity8.prf", "Lumaforge/Data/Output/Neutral10To8.prf"}) {
        const std::string bytes = readFile(root / name);
        EXPECT_EQ(bytes.substr(0, 4), "KVRT") << name;
    }
    // The device hubs' neutral colour data.
    EXPECT_EQ(fs::file_size(root / "Lumaforge/Data/Preference/Common/ColorDataExSrgbD.dat"),
              836160u);
    EXPECT_EQ(fs::file_size(root / "Lumaforge/Data/Preference/Common/ColorData.dat"), 1296512u);
    // The camera and reflection-scan set-up data and the camera's class-wide model profile.
    for (const auto& [name, size] : std::initializer_list<std::pair<const char*, uintmax_t>>{
             {"Setup/Dsc/Awb.dat", 117010u},
             {"Setup/Dsc/lutw12.dat", 8192u},
             {"Setup/Dsc/FilterPrm.dat", 15u},
             {"Setup/Scnrref/Renewal.dat", 272u}})
        EXPECT_EQ(fs::file_size(root / "Lumaforge/Data" / name), size) << name;
    EXPECT_EQ(readFile(root / "Lumaforge/Data/Setup/Dsc/DscNoneNone.prf").substr(0, 4), "KVRT");
    EXPECT_FALSE(fs::exists(root / "Lumaforge/Data/Setup/Dsc/DotageRefParam.dat"));
    // The image set-up library and the printer control API read from the folder named like the
    // program file; it is the print manager's own folder.
    EXPECT_TRUE(fs::equivalent(root / "pressdeck", root / "Pressdeck"));
    // The automatic set-up's parameter kit, beside the image set-up library's data.
    for (const char* name : {"Param/Profiles/Output/sRGB10_8.prf", "Param/Setup/Dsc/Setup12_10.dat",
                             "Param/Setup/General/Setup12_10.dat"})
        EXPECT_TRUE(fs::is_regular_file(root / "pressdeck" / name)) << name;
    EXPECT_EQ(fs::file_size(root / "pressdeck/Param/Setup/Dsc/Awb.dat"), 53048u);
    // The adjustment tool's test images, from the build's share folder.
    EXPECT_EQ(fs::file_size(root / "tunebench/tstprintD5.bmp"), 54u + 2528u * 3u * 3556u);
    // The printers' test tool: its test picture, and every model's table where the printer
    // control API looks when the tool runs.
    EXPECT_EQ(readFile(root / "servicekit/SampleImage.bmp"), servicekit::SampleImageFile());
    for (const qelkit::ModelDefault& m : qelkit::Models())
        EXPECT_TRUE(fs::is_regular_file(qel::programDir("servicekit") / m.lutName)) << m.lutName;

    qelkit::SetupOptions unknown;
    unknown.group = "no-such-group-on-this-machine";
    const qelkit::SetupResult r = qelkit::SetupStation(unknown);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("no-such-group-on-this-machine"), std::string::npos) << r.error;
}

// An operator of the station's group can replace a folder of the root by a link; setup, perhaps
// run as root, refuses it and writes nothing where it leads (here a folder standing for one that
// only root may write).
TEST_F(SetupTest, AFolderLinkPlantedInTheRootIsRefusedAndNothingIsWrittenThrough) {
    struct Case {
        const char* name;
        const char* planted;  // replaced by a link to the protected folder
        bool setUpFirst;      // the root was set up before the link was planted
    } cases[] = {
        {"the adjustment tool's folder", "tunebench", true},
        {"the print manager's log folder", "Pressdeck/Log", true},
        {"the print manager's data alias", "pressdeck", true},
        {"a folder of a fresh root", "windows", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::test::TempStationRoot station;
        const fs::path protectedFolder =
            station.path().parent_path() / (station.path().filename().string() + "-protected");
        fs::create_directories(protectedFolder);
        if (c.setUpFirst) {
            ASSERT_TRUE(qelkit::SetupStation(qelkit::SetupOptions{}).ok);
        }
        fs::remove_all(station.path() / c.planted);
        fs::create_directory_symlink(protectedFolder, station.path() / c.planted);

        const qelkit::SetupResult r = qelkit::SetupStation(qelkit::SetupOptions{});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find((station.path() / c.planted).string() + " is a link"),
                  std::string::npos)
            << r.error;
        EXPECT_TRUE(fs::is_empty(protectedFolder));
        fs::remove_all(protectedFolder);
    }
}

TEST_F(SetupTest, SecondRunChangesNothing) {
    const qelkit::SetupOptions options = withComponents();
    const qelkit::SetupResult first = qelkit::SetupStation(options);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_GT(first.componentsRegistered, 0);
    const std::string tree = exportTree();
    const std::string classes = exportTree("HKEY_CLASSES_ROOT");
    const std::string table = readFile(qel::stationRoot() / "Pressdeck/KR3DEbro.dat");

    const qelkit::SetupResult second = qelkit::SetupStation(options);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.valuesWritten, 0);
    EXPECT_EQ(second.valuesKept, first.valuesWritten);
    EXPECT_EQ(second.filesWritten, 0);
    EXPECT_EQ(second.filesKept, first.filesWritten);
    EXPECT_EQ(exportTree(), tree);
    EXPECT_EQ(exportTree("HKEY_CLASSES_ROOT"), classes);
    EXPECT_EQ(readFile(qel::stationRoot() / "Pressdeck/KR3DEbro.dat"), table);
}

TEST_F(SetupTest, SiteValuesAndTablesSurviveAndMissingOnesReturn) {
    ASSERT_TRUE(qelkit::SetupStation(qelkit::SetupOptions{}).ok);
    const std::string key = "SOFTWARE\\KESTOVAN\\Pressdeck";
    // What a site changed: numbers, texts, a paper of a model, and a measured table.
    qel::regWriteDword(HKEY_LOCAL_MACHINE, key + "\\SpoolInfo", "FolderCheckTime", 5000);
    qel::regWriteString(HKEY_LOCAL_MACHINE, key + "\\SpoolInfo\\SpoolInfo1", "Folder", "/srv/in");
    qel::regWriteString(HKEY_LOCAL_MACHINE, key + "\\SpoolInfo\\SpoolInfo1", "CurrentPaperSize",
                        "5x7");
    qel::regWriteDword(HKEY_LOCAL_MACHINE, key + "\\Printer\\QEL-Corvo", "4x6_Width", 1790);
    qel::regWriteDword(HKEY_LOCAL_MACHINE, key + "\\SpoolInfo\\SpoolInfo2", "CheckEnable", 1);
    const fs::path measured = qel::stationRoot() / "Pressdeck/KR3DCorvo.dat";
    std::ofstream(measured, std::ios::binary | std::ios::trunc) << "3D,measured\n";
    // What went missing: a value and a table.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (key + "\\LogInfo").c_str(), 0, KEY_ALL_ACCESS, &k),
              0);
    RegDeleteValueA(k, "LifeTimeDate");
    RegCloseKey(k);
    fs::remove(qel::stationRoot() / "Pressdeck/KR3DDune.dat");
    // A site's measured output profile, and a kit file gone.
    const fs::path param = qel::stationRoot() / "pressdeck/Param";
    std::ofstream(param / "Profiles/Output/sRGB10_8.prf", std::ios::binary | std::ios::trunc)
        << "measured";
    fs::remove(param / "Setup/Dsc/lutw.dat");
    // The site's own test picture for the printers' test tool.
    const fs::path picture = qel::stationRoot() / "servicekit/SampleImage.bmp";
    std::ofstream(picture, std::ios::binary | std::ios::trunc) << "site picture";

    const qelkit::SetupResult r = qelkit::SetupStation(qelkit::SetupOptions{});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.valuesWritten, 1);
    EXPECT_EQ(r.filesWritten, 2);
    EXPECT_EQ(readFile(param / "Profiles/Output/sRGB10_8.prf"), "measured");
    EXPECT_EQ(fs::file_size(param / "Setup/Dsc/lutw.dat"), 2048u);
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, key + "\\SpoolInfo", "FolderCheckTime"), 5000u);
    EXPECT_EQ(qel::regReadString(HKEY_LOCAL_MACHINE, key + "\\SpoolInfo\\SpoolInfo1", "Folder"),
              "/srv/in");
    EXPECT_EQ(
        qel::regReadString(HKEY_LOCAL_MACHINE, key + "\\SpoolInfo\\SpoolInfo1", "CurrentPaperSize"),
        "5x7");
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, key + "\\Printer\\QEL-Corvo", "4x6_Width"),
              1790u);
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, key + "\\SpoolInfo\\SpoolInfo2", "CheckEnable"),
              1u);
    EXPECT_EQ(readFile(measured), "3D,measured\n");
    EXPECT_EQ(readFile(picture), "site picture");
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, key + "\\LogInfo", "LifeTimeDate"), 31u);
    EXPECT_TRUE(fs::is_regular_file(qel::stationRoot() / "Pressdeck/KR3DDune.dat"));
}

TEST_F(SetupTest, ModelAndPaperChoicesAndRefusals) {
    struct Case {
        const char* model;
        const char* paper;
        const char* printer;  // expected folder printer, or null for a refusal
        const char* size;
    } cases[] = {
        {"QEL-Ebro", "", "QEL-Ebro", "6x8"}, {"9", "A5", "QEL-EbroA", "A5"},
        {"qel-dune", "", "QEL-Dune", "4x6"}, {"QEL-Corvo", "A4", nullptr, nullptr},
        {"QEL-Nope", "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        qel::test::TempStationRoot root;
        qelkit::SetupOptions o;
        o.model = c.model;
        o.paper = c.paper;
        const qelkit::SetupResult r = qelkit::SetupStation(o);
        ASSERT_EQ(r.ok, c.printer != nullptr) << c.model << " " << c.paper << ": " << r.error;
        if (!c.printer) {
            EXPECT_FALSE(fs::exists(root.path() / "registry.db")) << c.model;
            continue;
        }
        const std::string key = "SOFTWARE\\KESTOVAN\\Pressdeck\\SpoolInfo\\SpoolInfo1";
        EXPECT_EQ(qel::regReadString(HKEY_LOCAL_MACHINE, key, "CurrentPrinter"), c.printer);
        EXPECT_EQ(qel::regReadString(HKEY_LOCAL_MACHINE, key, "CurrentPaperSize"), c.size);
    }
}

// Every paper of every model, with its overlaps, is an image size its printer kind takes, so the
// print manager's print images are never refused for their size; the models are the kinds the
// printer control API makes printer objects for.
TEST(Models, PapersAreImageSizesOfTheirKind) {
    std::vector<int> kinds;
    for (const qelkit::ModelDefault& m : qelkit::Models()) {
        kinds.push_back(m.productId);
        const qel::emulator::KindInfo* kind = qel::emulator::kindInfo(m.productId);
        ASSERT_NE(kind, nullptr) << m.name;
        EXPECT_STREQ(kind->modelName, m.name);
        bool hasDefault = false;
        for (const qelkit::PaperDefault& p : m.papers) {
            hasDefault |= std::string(p.name) == m.defaultPaper;
            const int w = p.width + 2 * p.overlapMain, h = p.height + 2 * p.overlapSub;
            const bool accepted =
                std::any_of(kind->sizes.begin(), kind->sizes.end(),
                            [&](const auto& s) { return s.width == w && s.height == h; });
            EXPECT_TRUE(accepted) << m.name << " " << p.name << ": " << w << " x " << h;
            EXPECT_GE(p.overlapMain, 0);
            EXPECT_GE(p.overlapSub, 0);
        }
        EXPECT_TRUE(hasDefault) << m.name;
    }
    EXPECT_EQ(kinds, (std::vector<int>{2, 4, 6, 9, 11}));
}

TEST_F(SetupTest, ComponentRegistrationsLetTheProbePass) {
    const qelkit::SetupResult r = qelkit::SetupStation(withComponents());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GE(CoInitialize(nullptr), 0);
    std::vector<std::vector<std::string>> commands;
    pressdeck::RegisterComponents(
        pressdeck::ComponentFolder(),
        [&](const std::vector<std::string>& argv) { commands.push_back(argv); });
    EXPECT_TRUE(commands.empty()) << commands.front().back();
    // Not only the component list: the image object the print core makes for every job.
    void* object = nullptr;
    const auto clsid = qel::parseGuid("{1FC4AF76-AB74-11D2-BC22-0004AC441EC1}");
    const auto iid = qel::parseGuid("{B4E34580-A4FD-11D2-BC19-0004AC441EC1}");
    ASSERT_TRUE(clsid && iid);
    EXPECT_GE(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, *iid, &object), 0);
    if (object) static_cast<IUnknown*>(object)->Release();
    CoUninitialize();

    qelkit::SetupOptions missing;
    missing.components = {"libNoSuchComponent.so"};
    const qelkit::SetupResult bad = qelkit::SetupStation(missing);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("libNoSuchComponent.so"), std::string::npos) << bad.error;
}

}  // namespace
