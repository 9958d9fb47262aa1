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
#include "qel/testsupport/dynamic_symbols.h"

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
    const auto symbols = qel::test::DefinedDynamicSymbols(PRESETTA_LIBRARY_FILE);
    ASSERT_TRUE(symbols);
    std::set<std::string> functions;
    for (const auto& symbol : *symbols)
        if ((symbol.kind == 'T' || symbol.kind == 'W') && symbol.name[0] != '_')
            functions.insert(symbol.name);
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

// Threads that call exports at once never interleave inside one call (run under the sanitizers):
// every thread's pixels are what one thread alone gets from the settings some thread made last.
// Each thread sets a table (two files of different tables, so each call loads anew), its own Exif
// record and set-up arguments, and converts a picture of its own. A call is one step under the
// lock: it meets the table and the Exif record some thread set before it, and one thread alone
// gives every such outcome in advance.
TEST_F(RoadTest, ConcurrentCallersAreSerialised) {
    WriteFile(data() / "A.DAT", Lut3dText(IdentityNode));
    WriteFile(data() / "B.DAT", Lut3dText([](int r, int g, int b) {
                  const Rgb in = IdentityNode(r, g, b);
                  return Rgb{in.b, in.g, 255 - in.r};
              }));
    WriteFile(data() / "VX1DDATA.DAT", Lut1dText([](int i, int) { return i; }));
    Attach();
    constexpr int kThreads = 4, w = 32, h = 24;
    const char* const kTables[] = {"A.DAT", "B.DAT"};
    const size_t size = presetta::RowBytes(w, 1) * h;
    std::vector<std::vector<uint8_t>> pictures;
    for (int id = 0; id < kThreads; ++id) {
        std::vector<uint8_t> p(size);
        for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * (id + 3) + id * 50);
        pictures.push_back(std::move(p));
    }
    const auto setExif = [](int id) {
        ExifParamEx rec{};
        rec.base.Flash = static_cast<uint16_t>(id);
        std::snprintf(rec.Make, sizeof rec.Make, "maker %d", id);
        return SetExifParamEx(rec);
    };
    const auto setup = [&](int id, std::vector<uint8_t>& img) {
        return ImageSetupExecEx(img.data(), w, h, w * 3, 24, 1, 95 | (id << 7), 100, id, 0, 0, 0,
                                id - 2, 0, 0);
    };
    // What one thread alone gets: for each thread, the set-up under each table and Exif record,
    // then the conversion under each table.
    std::vector<std::set<std::vector<uint8_t>>> expected(kThreads);
    std::vector<std::vector<uint8_t>> setUp[2][kThreads];
    for (int table = 0; table < 2; ++table) {
        ASSERT_EQ(Set3dFile(kTables[table]), 0);
        for (int exif = 0; exif < kThreads; ++exif) {
            ASSERT_EQ(setExif(exif), 0);
            for (int id = 0; id < kThreads; ++id) {
                std::vector<uint8_t> img = pictures[id];
                ASSERT_EQ(setup(id, img), 0);
                setUp[table][id].push_back(std::move(img));
            }
        }
    }
    for (int table = 0; table < 2; ++table) {
        ASSERT_EQ(Set3dFile(kTables[table]), 0);
        for (int id = 0; id < kThreads; ++id)
            for (const auto& before : {setUp[0][id], setUp[1][id]})
                for (std::vector<uint8_t> img : before) {
                    ASSERT_EQ(Den2QJ_BGR(img.data(), w, h), 0);
                    expected[id].insert(std::move(img));
                }
    }
    // The set-up changes each picture, and each table gives a picture of its own: a call that
    // met another thread's half-made settings would not pass unseen.
    for (int id = 0; id < kThreads; ++id) {
        EXPECT_NE(setUp[0][id][0], pictures[id]) << id;
        EXPECT_EQ(expected[id].size(), 2u) << id;
    }

    std::vector<int> failures(kThreads, 0), unexpected(kThreads, 0);
    auto worker = [&](int id) {
        for (int i = 0; i < 25; ++i) {
            std::vector<uint8_t> img = pictures[id];
            failures[id] += Set3dFile(kTables[(i + id) % 2]) != 0;
            failures[id] += setExif(id) != 0;
            failures[id] += setup(id, img) != 0;
            failures[id] += Den2QJ_BGR(img.data(), w, h) != 0;
            failures[id] += ColorBalanceAdj_BGR(img.data(), 128, 0, 1, 1, 1) != 4;
            unexpected[id] += expected[id].count(img) == 0;
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) threads.emplace_back(worker, id);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_EQ(unexpected, std::vector<int>(kThreads, 0)) << "pictures unlike one thread's";
}

}  // namespace
