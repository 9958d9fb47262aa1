// The library as callers see it: loaded by name, its exports, its start without table files, and
// its lock under threads.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "pixels.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/sync/sync.h"

using namespace presetta_test;

namespace {

const std::set<std::string> kExports = {"ImageSetupExecEx",
                                        "AutoSetupExecEx",
                                        "ImageDataConvert",
                                        "SetColorConvMode",
                                        "SetExifParam",
                                        "SetExifParamEx",
                                        "GetExifParam",
                                        "GetExifParamEx",
                                        "Set3dFile",
                                        "Set3dFile_old",
                                        "Set1dFile",
                                        "Load3dpFile",
                                        "Get_Next_Record",
                                        "Load_3D_LUT",
                                        "Load_1D_LUT",
                                        "Classify_String",
                                        "Den2QJ",
                                        "Vorn2QJ",
                                        "Den2Vorn",
                                        "Den2QJ_BGR",
                                        "Vorn2QJ_BGR",
                                        "Den2Vorn_BGR",
                                        "Den2QJEx",
                                        "Den2VornEx",
                                        "Den2QJ_BGREx",
                                        "Den2Vorn_BGREx",
                                        "ColorBalanceAdj",
                                        "ColorBalanceAdj_BGR",
                                        "BgrRgbConversion",
                                        "RgbBgrConversion",
                                        "ResizeExec",
                                        "GetAtParam",
                                        "GetAtParamEx",
                                        "GetAtParamFromDIBits",
                                        "GetAtParamFromDIBitsEx",
                                        "ImageDataConvertEx",
                                        "DumpAutoSetupParam"};

// The print manager's nine entries.
const char* const kManagerEntries[] = {"Den2QJ_BGR",       "Vorn2QJ_BGR",    "ImageSetupExecEx",
                                       "SetExifParam",     "Set3dFile",      "GetExifParam",
                                       "SetColorConvMode", "GetExifParamEx", "SetExifParamEx"};

TEST(PresettaLibrary, ExportsExactlyItsTable) {
    const std::string command =
        std::string("nm -D --defined-only ") + PRESETTA_LIBRARY_FILE + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> functions;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char type = 0;
        char name[400] = {};
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W') &&
            name[0] != '_')
            functions.insert(name);
    }
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(functions, kExports);
}

class LoadedLibraryTest : public ::testing::Test {
  protected:
    void* open() {
        void* h = dlopen(PRESETTA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(h, nullptr) << dlerror();
        return h;
    }
    qel::test::TempStationRoot m_root;
};

TEST_F(LoadedLibraryTest, LoadsWithoutTableFilesAndReadsThemWhenPresent) {
    {
        void* h = open();
        ASSERT_NE(h, nullptr);
        for (const char* name : kManagerEntries) EXPECT_NE(dlsym(h, name), nullptr) << name;
        auto den2qj = reinterpret_cast<int (*)(unsigned char*, int, int)>(dlsym(h, "Den2QJ"));
        auto vorn2qj = reinterpret_cast<int (*)(unsigned char*, int, int)>(dlsym(h, "Vorn2QJ"));
        unsigned char px[3] = {1, 2, 3};
        EXPECT_EQ(den2qj(px, 1, 1), 17);
        EXPECT_EQ(vorn2qj(px, 1, 1), 18);
        dlclose(h);
    }
    const fs::path folder = qel::programDir(qel::programFile().filename().string());
    WriteFile(folder / "VX3D_KRV.DAT", Lut3dText(IdentityNode));
    WriteFile(folder / "VX1DDATA.DAT", Lut1dText([](int i, int) { return i; }));
    void* h = open();
    ASSERT_NE(h, nullptr);
    auto den2qj = reinterpret_cast<int (*)(unsigned char*, int, int)>(dlsym(h, "Den2QJ"));
    unsigned char px[3] = {100, 23, 200};
    EXPECT_EQ(den2qj(px, 1, 1), 0);
    EXPECT_EQ(px[0], 100);
    EXPECT_EQ(px[1], 23);
    EXPECT_EQ(px[2], 200);
    dlclose(h);
}

// The print manager's road under its named mutex, with the front end beside the library.
class RoadTest : public PresettaTest {};

TEST_F(RoadTest, PrintManagerSequence) {
    WriteFile(data() / "PRINTER1.DAT", Lut3dText(IdentityNode));
    Attach();
    HANDLE mutex = CreateMutex(nullptr, FALSE, "PRESETTA_MUTEX_STR");
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    const int w = 64, h = 48;
    std::vector<uint8_t> canvas(presetta::RowBytes(w, 1) * h, 0);
    for (size_t i = 0; i < canvas.size(); ++i) canvas[i] = static_cast<uint8_t>(i * 7);
    const fs::path photo = m_root.path() / "in" / "photo.jpg";
    fs::create_directories(photo.parent_path());
    WriteFile(photo, "jpeg bytes");
    EXPECT_EQ(Set3dFile("PRINTER1.DAT"), 0);
    EXPECT_EQ(SetColorConvMode(3), 0);
    // The manager joins the folder and the file name with a backslash.
    const std::string source = photo.parent_path().string() + "\\" + photo.filename().string();
    ExifParamEx rec;
    const int read = GetExifParamEx(source.c_str(), &rec);
    EXPECT_EQ(read, 20);  // found, without Exif data
    if (read != 0) {
        std::memset(&rec, 0, sizeof rec);
        rec.base.Flash = 255;
    }
    EXPECT_EQ(SetExifParamEx(rec), 0);
    EXPECT_EQ(ImageSetupExecEx(canvas.data(), w, h, w * 3, 24, 1, 95, 100, 0, 0, 0, 0, 0, 0, 0), 0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// Threads that call exports at once never interleave inside one call (run under the sanitizers).
TEST_F(RoadTest, ConcurrentCallersAreSerialised) {
    WriteFile(data() / "A.DAT", Lut3dText(IdentityNode));
    WriteFile(data() / "B.DAT", Lut3dText([](int r, int g, int b) { return Rgb{b, g, r}; }));
    WriteFile(data() / "VX1DDATA.DAT", Lut1dText([](int i, int) { return i; }));
    Attach();
    std::vector<int> failures(4, 0);
    auto worker = [&](int id) {
        std::vector<uint8_t> img(presetta::RowBytes(32, 1) * 24, static_cast<uint8_t>(id * 50));
        for (int i = 0; i < 25; ++i) {
            failures[id] += Set3dFile(i % 2 ? "A.DAT" : "B.DAT") != 0;
            ExifParamEx rec{};
            rec.base.Flash = static_cast<uint16_t>(id);
            std::snprintf(rec.Make, sizeof rec.Make, "maker %d", id);
            SetExifParamEx(rec);
            failures[id] += ImageSetupExecEx(img.data(), 32, 24, 96, 24, 1, 95 | (id << 7), 100, id,
                                             0, 0, 0, id - 2, 0, 0) != 0;
            failures[id] += Den2QJ_BGR(img.data(), 32, 24) != 0;
            failures[id] += ColorBalanceAdj_BGR(img.data(), 128, 0, 1, 1, 1) != 4;
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id) threads.emplace_back(worker, id);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
