// The library as its callers see it: the names it exports and binding it by name the way the set-up
// process front end does (every name or none).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "export_names.h"
#include "qel/base/module.h"
#include "qel/testsupport/dynamic_symbols.h"
#include "qoroexport/lumaforge.h"

namespace {

using qoro::test::kExportNames;
using qoro::test::kSetupflowNames;

// If the symbols cannot be listed the set stays empty, and the comparison with the expected names
// then fails.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    // Version nodes are listed as symbols of kind 'A'; they are not functions.
    if (const auto symbols = qel::test::DefinedDynamicSymbols(library))
        for (const auto& symbol : *symbols)
            if (symbol.kind != 'A') names.insert(symbol.name);
    return names;
}

TEST(LumaforgeBinding, ExportsExactlyItsFortyEightFunctionsAndNothingElse) {
    const std::string library = qel::libraryFileFor("Lumaforge").string();
    const std::set<std::string> expected(kExportNames.begin(), kExportNames.end());
    // A name listed twice would collapse in the set and give 47, so this also proves the list free
    // of duplicates. The comparison below fails on an extra export just as on a missing one.
    ASSERT_EQ(expected.size(), 48u);
    EXPECT_EQ(DefinedDynamicSymbols(library), expected) << library;
}

// What the front end keeps: the library and the 29 entry points, or nothing and 1001.
struct FrontEndBinding {
    // Either module is set, entries follow the order of the names and status is 0, or module is
    // null, entries is empty and status is 1001. Bind appends to entries and overwrites module, so
    // call it once per object.
    HMODULE module = nullptr;
    std::vector<FARPROC> entries;
    int status = 0;

    void Bind(const char* libraryName, const std::vector<std::string>& names) {
        module = LoadLibraryA(libraryName);
        if (module) {
            for (const auto& name : names) {
                FARPROC entry = GetProcAddress(module, name.c_str());
                // Stopping at the first missing name leaves entries shorter than names, which is
                // how the size check below recognises a failure.
                if (!entry) break;
                entries.push_back(entry);
            }
            if (entries.size() == names.size()) return;
            FreeLibrary(module);
        }
        // Reached both when the library does not load and when a name is missing, so the two end
        // in the same state. The null keeps the destructor from freeing the library a second time,
        // and the pointers collected so far are dropped because they lead into a library already
        // released.
        module = nullptr;
        entries.clear();
        status = 1001;
    }
    ~FrontEndBinding() {
        if (module) FreeLibrary(module);
    }
};

// Returns a fresh copy, so a test can insert a name without touching the shared list.
std::vector<std::string> SetupflowNames() {
    return {kSetupflowNames.begin(), kSetupflowNames.end()};
}

TEST(LumaforgeBinding, TheFrontEndFindsItsNamesInItsOrder) {
    FrontEndBinding binding;
    binding.Bind("Lumaforge", SetupflowNames());
    ASSERT_EQ(binding.status, 0);
    ASSERT_EQ(binding.entries.size(), 29u);
    // Looking each name up again by its position catches entries that are all present but in the
    // wrong order. The names go to GetProcAddress through data(), so they must be null-terminated.
    for (size_t i = 0; i < binding.entries.size(); ++i)
        EXPECT_EQ(binding.entries[i], GetProcAddress(binding.module, kSetupflowNames[i].data()))
            << kSetupflowNames[i];
}

TEST(LumaforgeBinding, OneMissingNameLeavesTheFrontEndWithoutAnyEntryPoint) {
    auto names = SetupflowNames();
    // Placed at index 5 so that names come before it: Bind already holds entry points when it
    // meets the missing one, and the test shows that they are dropped.
    names.insert(names.begin() + 5, "ZyQORO_H_SUP_Reserved");
    FrontEndBinding binding;
    binding.Bind("Lumaforge", names);
    EXPECT_EQ(binding.status, 1001);
    EXPECT_EQ(binding.module, nullptr);
    EXPECT_TRUE(binding.entries.empty());
}

TEST(LumaforgeBinding, ALibraryThatIsNotThereIsRefusedAlike) {
    FrontEndBinding binding;
    binding.Bind("LumaforgeMissing", SetupflowNames());
    EXPECT_EQ(binding.status, 1001);
    EXPECT_TRUE(binding.entries.empty());
}

// The library loaded by name works on its own, with its built-in providers: image and profile
// handles through its entry points.
TEST(LumaforgeBinding, TheLoadedLibraryServesHandles) {
    HMODULE module = LoadLibraryA("Lumaforge");
    ASSERT_NE(module, nullptr) << qel::lastLoadError();
    // decltype takes only the signature from the header; the calls below go through the pointers
    // found in the loaded module.
    auto createImage =
        qel::getProc<decltype(&ZyQORO_H_IMG_CreateHandle)>(module, "ZyQORO_H_IMG_CreateHandle");
    auto importImage =
        qel::getProc<decltype(&ZyQORO_H_IMG_ImportData)>(module, "ZyQORO_H_IMG_ImportData");
    auto imageSize =
        qel::getProc<decltype(&ZyQORO_H_IMG_GetImageSize)>(module, "ZyQORO_H_IMG_GetImageSize");
    auto deleteImage =
        qel::getProc<decltype(&ZyQORO_H_IMG_DeleteHandle)>(module, "ZyQORO_H_IMG_DeleteHandle");
    auto createProfiles =
        qel::getProc<decltype(&ZyQORO_H_PRF_CreateHandle)>(module, "ZyQORO_H_PRF_CreateHandle");
    auto profileSize =
        qel::getProc<decltype(&ZyQORO_H_PRF_GetDataSize)>(module, "ZyQORO_H_PRF_GetDataSize");
    auto deleteProfiles =
        qel::getProc<decltype(&ZyQORO_H_PRF_DeleteHandle)>(module, "ZyQORO_H_PRF_DeleteHandle");
    ASSERT_TRUE(createImage && importImage && imageSize && deleteImage && createProfiles &&
                profileSize && deleteProfiles);

    ZyQORO_H_IMG* image = nullptr;
    ASSERT_EQ(createImage(&image), 0);
    // Three bytes per pixel: 20 x 16 x 3 = 960, the byte count passed to the import.
    std::vector<uint8_t> pixels(20 * 16 * 3, 7);
    const ZyQORO_Size size{20, 16};
    EXPECT_EQ(importImage(image, pixels.data(), uint32_t(pixels.size()), &size), 0);
    ZyQORO_Size got{};
    EXPECT_EQ(imageSize(image, &got), 0);
    EXPECT_EQ(got.width, 20u);
    EXPECT_EQ(got.height, 16u);
    EXPECT_EQ(deleteImage(&image), 0);

    ZyQORO_H_PRF* profiles = nullptr;
    ASSERT_EQ(createProfiles(&profiles), 0);
    int32_t bytes = 0;
    // Nothing was imported into this handle, so the size for kind 4 comes from what a new handle
    // already offers.
    EXPECT_EQ(profileSize(profiles, 4, &bytes), 0);
    EXPECT_EQ(bytes, 229980);
    EXPECT_EQ(profileSize(profiles, 7, &bytes), ZYQORO_E_PROFILE_KIND);
    EXPECT_EQ(deleteProfiles(&profiles), 0);
    // Unloaded last, because the delete calls above still run code inside the library.
    FreeLibrary(module);
}

}  // namespace
