// Profile handles: the six slots' sizes, their stored forms out and in, and the block lists.
#include <gtest/gtest.h>

#include <new>

#include "export_test_util.h"
#include "fpu_env.h"
#include "qoro_handles.h"
#include "service_doubles.h"

namespace {

using namespace qoro::test;
using ProfileHandle =
    std::unique_ptr<ZyQORO_H_PRF, HandleDeleter<ZyQORO_H_PRF, ZyQORO_H_PRF_DeleteHandle>>;

// Drives the C entry points for profile handles and checks the codes, sizes and bytes that come
// back. Under the fixture, slots other than the structure are backed by the fakes' content map, so
// a test plants text in the journal and reads it back after an export or import; the structure in
// slot 4 carries its own block. Imports take a linked list of caller-owned nodes, and several
// tests pin how far that list is walked and which check answers first. The last test runs without
// the fakes and meets the library's own stored form.
ProfileHandle NewProfiles() {
    ZyQORO_H_PRF* h = nullptr;
    EXPECT_EQ(ZyQORO_H_PRF_CreateHandle(&h), 0);
    return ProfileHandle(h);
}

class LumaforgeProfileHandle : public WithServiceDoubles {};

TEST_F(LumaforgeProfileHandle, SlotSizesByKind) {
    auto profiles = NewProfiles();
    // The fake's stored form is a four-byte mark and the content, so the setup slot, kind 2, gives
    // 4 + 3 = 7 while the untouched slots give 4.
    journal().contents[profiles->setup.get()] = "abc";
    struct Case {
        int32_t kind;
        int expected;
        int32_t size;
    } cases[] = {
        {0, ZYQORO_E_PROFILE_KIND, 0},
        {1, 0, 4},
        {2, 0, 7},
        {3, 0, 4},
        {4, 0, 229980},
        {5, 0, 4},
        {6, 0, 4},
        {7, ZYQORO_E_PROFILE_KIND, 0},
        {-1, ZYQORO_E_PROFILE_KIND, 0},
    };
    for (const auto& c : cases) {
        // Starts at -1, so the zero expected for a bad kind shows that the call wrote the size
        // although it failed.
        int32_t size = -1;
        EXPECT_EQ(ZyQORO_H_PRF_GetDataSize(profiles.get(), c.kind, &size), c.expected) << c.kind;
        EXPECT_EQ(size, c.size) << c.kind;
    }
}

TEST_F(LumaforgeProfileHandle, EachSlotGoesOutAndComesBackIntoAnotherHandle) {
    auto from = NewProfiles();
    journal().contents[from->preference.get()] = "warm tones";
    // The stored structure begins with a four-byte version word, so block byte 100 is looked for
    // at 4 + 100 = 104 in the exported buffer.
    from->structure->Block()[100] = 7;
    int32_t preferenceSize = 0;
    ASSERT_EQ(ZyQORO_H_PRF_GetDataSize(from.get(), 3, &preferenceSize), 0);
    std::vector<uint8_t> preference(static_cast<size_t>(preferenceSize)), structure(229980);
    ASSERT_EQ(ZyQORO_H_PRF_ExportData(from.get(), 3, preference.data()), 0);
    ASSERT_EQ(ZyQORO_H_PRF_ExportData(from.get(), 4, structure.data()), 0);
    EXPECT_EQ(structure[0], 1) << "version word 1";
    EXPECT_EQ(structure[104], 7);

    auto to = NewProfiles();
    // The nodes are built from last to first because each needs the address of its successor. They
    // point into the two buffers, which therefore have to live until the import returns.
    ZyQORO_PrfBlock second{4, structure.data(), int32_t(structure.size()), nullptr};
    ZyQORO_PrfBlock first{3, preference.data(), int32_t(preference.size()), &second};
    ASSERT_EQ(ZyQORO_H_PRF_ImportData(to.get(), &first), 0);
    EXPECT_EQ(journal().contents[to->preference.get()], "warm tones");
    EXPECT_EQ(to->structure->Block()[100], 7);
}

TEST_F(LumaforgeProfileHandle, ABadKindEndsTheListWithTheNodesBeforeItImported) {
    auto profiles = NewProfiles();
    const char stored[] = "FAKEinput";
    // The size 9 leaves out the terminating zero of the literal, so after the four-byte mark the
    // slot holds exactly "input".
    ZyQORO_PrfBlock bad{9, stored, 9, nullptr};
    ZyQORO_PrfBlock first{1, stored, 9, &bad};
    EXPECT_EQ(ZyQORO_H_PRF_ImportData(profiles.get(), &first), ZYQORO_E_PROFILE_KIND);
    // The good node keeps its effect although the call as a whole failed: an import is not rolled
    // back.
    EXPECT_EQ(journal().contents[profiles->input.get()], "input");
}

TEST_F(LumaforgeProfileHandle, NodesAfterTheSixthAreIgnored) {
    auto profiles = NewProfiles();
    const char stored[] = "FAKEx";
    std::vector<ZyQORO_PrfBlock> list(7, ZyQORO_PrfBlock{2, stored, 5, nullptr});
    // The seventh node has a kind that would fail the call if it were looked at, so the result 0
    // shows the walk ended before it.
    list[6].kind = 9;
    // Linked once the vector has its final size; growing it afterwards could move the nodes and
    // leave the links dangling.
    for (size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
    EXPECT_EQ(ZyQORO_H_PRF_ImportData(profiles.get(), list.data()), 0);
    // All six nodes name kind 2, so the limit counts nodes and not distinct slots, and a repeated
    // kind is no error.
    EXPECT_EQ(journal().Calls("profile.ImportData").size(), 6u);
}

TEST_F(LumaforgeProfileHandle, ImportChecksRunInTheirOrder) {
    auto profiles = NewProfiles();
    // A handle carrying the magic of another handle type. Its case also passes a null list, so
    // getting the magic code proves which of the two is tested first.
    ForeignHandle setup(qoro::kZyQoroMagicSup);
    const char stored[] = "FAKE";
    // Both the kind and the data are bad here; the kind's code has to win.
    ZyQORO_PrfBlock kind0{0, nullptr, 4, nullptr};
    ZyQORO_PrfBlock noData{1, nullptr, 4, nullptr};
    // Four bytes are far below the 229980 that a stored structure takes.
    ZyQORO_PrfBlock badStructure{4, stored, 4, nullptr};
    ZyQORO_PrfBlock badProfile{1, "JUNK", 4, nullptr};
    ZyQORO_PrfBlock laterNull{2, nullptr, 4, nullptr};
    // Null data in the first node is refused by the export itself, but in a later node it travels
    // on to the profile's import, whose own code 725 comes back.
    ZyQORO_PrfBlock goodThenNull{1, stored, 4, &laterNull};
    struct Case {
        const char* name;
        ZyQORO_H_PRF* handle;
        const ZyQORO_PrfBlock* list;
        int expected;
    } cases[] = {
        {"null handle", nullptr, nullptr, ZYQORO_E_NULL},
        {"magic before the list", setup.As<ZyQORO_H_PRF>(), nullptr, ZYQORO_E_MAGIC},
        {"null list", profiles.get(), nullptr, ZYQORO_E_NULL},
        {"kind before data", profiles.get(), &kind0, ZYQORO_E_PROFILE_KIND},
        {"first data null", profiles.get(), &noData, ZYQORO_E_NULL},
        {"structure too short", profiles.get(), &badStructure, 606},
        {"a profile's own error passes", profiles.get(), &badProfile, 708},
        {"a later null data goes to the import", profiles.get(), &goodThenNull, 725},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZyQORO_H_PRF_ImportData(c.handle, c.list), c.expected) << c.name;
}

TEST_F(LumaforgeProfileHandle, FailuresInsideComeBackAsCodesWithTheCallersEnvironment) {
    auto profiles = NewProfiles();
    struct Case {
        const char* name;
        std::function<void()> raise;
        int expected;
    } cases[] = {
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, 2001},
        {"engine allocation error", [] { qoro::ThrowQoroError(2001); }, 2001},
        {"engine error", [] { qoro::ThrowQoroError(716); }, 716},
        {"foreign exception", [] { throw std::string("no"); }, 9999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook runs for each journalled call, so it compares the name and raises in just the
        // one under test.
        journal().hook = [&](const std::string& call) {
            if (call == "profile.GetDataSize") c.raise();
        };
        CallerEnvironment caller;
        // Taken after the caller's environment is in place, so the comparison below is with the
        // state the export was entered with.
        const FpuState before = FpuState::Now();
        int32_t size = -1;
        // Kind 2 is a profile slot and so reaches the fake's GetDataSize, where the hook throws.
        // The size must come back as 0 although the call failed half way.
        EXPECT_EQ(ZyQORO_H_PRF_GetDataSize(profiles.get(), 2, &size), c.expected);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(FpuState::Now(), before);
    }
}

// A plain TEST without the fixture, so no fakes are installed and the sizes are those of the
// built-in form: 32 bytes for an empty profile instead of the fakes' 4.
TEST(LumaforgeProfileHandleBuiltIn, ProfileSlotsAreStoredAsTagContainers) {
    ZyQORO_H_PRF* h = nullptr;
    ASSERT_EQ(ZyQORO_H_PRF_CreateHandle(&h), 0);
    ProfileHandle profiles(h);
    int32_t size = 0;
    // An empty profile is one tag "DATA" holding no unit.
    for (int32_t kind : {1, 2, 3, 5, 6}) {
        EXPECT_EQ(ZyQORO_H_PRF_GetDataSize(h, kind, &size), 0) << kind;
        EXPECT_EQ(size, 32) << kind;
    }
    EXPECT_EQ(ZyQORO_H_PRF_GetDataSize(h, 4, &size), 0);
    EXPECT_EQ(size, 229980);
    // Matches the 32 bytes reported above for each profile slot; the export is given no buffer
    // length to check against.
    std::vector<uint8_t> stored(32);
    ASSERT_EQ(ZyQORO_H_PRF_ExportData(h, 2, stored.data()), 0);
    EXPECT_EQ(std::memcmp(stored.data(), "KVRT", 4), 0);
}

}  // namespace
