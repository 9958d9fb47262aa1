// The library as its caller sees it: loaded by name, exactly its 14 exports.
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "qel/testsupport/dynamic_symbols.h"
#include "tagforge_test_support.h"

namespace tagforge::test {
namespace {

// An export added to or dropped from the library must be changed here too, as the first test
// compares the whole set.
const std::set<std::string> kExports = {
    "ZyLUDR_ST_InitFlags",           "ZyLUDR_T_CreateExifTag",
    "ZyLUDR_T_DeleteExifTag",        "ZyLUDR_T_SetTiffifdTag",
    "ZyLUDR_T_SetExififdTag",        "ZyLUDR_T_GetTiffifdTagProp",
    "ZyLUDR_T_GetTiffifdTagValue",   "ZyLUDR_T_GetExififdTagProp",
    "ZyLUDR_T_GetExififdTagValue",   "ZyLUDR_F_ReadTag",
    "ZyLUDR_B_AutoSetupWithExifTag", "ZyLUDR_R_AutoSetupWithExifTag",
    "ZyLUDR_H_GetImagePtr",          "ZyLUDR_H_DeleteHandle"};

TEST(TagforgeBinding, DynamicSymbolTableHoldsExactlyTheExports) {
    const auto symbols = qel::test::DefinedDynamicSymbols(TAGFORGE_LIBRARY_FILE);
    ASSERT_TRUE(symbols);
    std::set<std::string> defined;
    for (const auto& symbol : *symbols) defined.insert(symbol.name);
    // Equality fails both ways: for a listed name that is not defined and for an extra symbol that
    // has become visible.
    EXPECT_EQ(defined, kExports);
}

TEST(TagforgeBinding, EveryExportResolvesAndTheFlagsCallWorksThroughTheLibrary) {
    // RTLD_NOW resolves function references at load, so an unresolved one fails here and not at a
    // later call. RTLD_LOCAL keeps the library's symbols out of the lookup for others.
    void* library = dlopen(TAGFORGE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const auto& name : kExports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // The signature is written by hand and the compiler cannot check it against the library, so it
    // must follow ZyLUDR_ST_InitFlags.
    auto init = reinterpret_cast<int (*)(AutoSetupFlags*)>(dlsym(library, "ZyLUDR_ST_InitFlags"));
    AutoSetupFlags flags{};
    EXPECT_EQ(init(&flags), 0);
    EXPECT_EQ(flags.sharpnessLevel, 10);
    dlclose(library);
}

}  // namespace
}  // namespace tagforge::test
