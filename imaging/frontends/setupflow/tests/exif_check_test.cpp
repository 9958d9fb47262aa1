// The Exif check as a table of blocks, and blocks that are damaged on purpose.
#include "exif_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "exif_files.h"

namespace setupflow::test {
namespace {

bool check(const Bytes& block) {
    return IsAutoSetupSuppressed(block.data(), uint32_t(block.size()));
}

// v8021 stays unset unless a case gives it, which keeps a missing value apart from a stored 0.
MakerNote Film(const std::string& film, int entries, std::optional<uint16_t> v8021 = {}) {
    MakerNote m;
    m.film = film;
    m.entries = entries;
    m.value8021 = v8021;
    return m;
}

TEST(SetupflowExifCheck, DecidesByCustomRenderedTheFilmSourceAndTheSceneType) {
    struct Case {
        const char* name;
        ExifContent content;
        bool suppressed;
    };
    // Differs from the film cases by its signature, so that its "DSC" text must not be taken for a
    // film source; the scene type alone decides its two cases.
    MakerNote other = Film("DSC", 3);
    other.signature = "OTHERCAM";
    // The content fields are custom rendered, scene type and maker note, in that order.
    // Neighbouring cases show which one prevails: custom rendered 1 suppresses although "DSC" with
    // 10 entries alone does not, that film source overrides scene type 3, and an unknown film text
    // leaves the decision to the scene type.
    const Case cases[] = {
        {"custom rendered", {1, {}, Film("DSC", 10)}, true},
        {"custom rendered 0", {0, {}, {}}, false},
        {"no maker note, no scene type", {{}, {}, {}}, false},
        {"no maker note, scene type 3", {{}, 3, {}}, true},
        {"no maker note, scene type 1", {{}, 1, {}}, false},
        {"DSC with 10 entries", {{}, {}, Film("DSC", 10)}, false},
        {"DSC with 10 entries, scene type 3", {{}, 3, Film("DSC", 10)}, false},
        {"DSC with 7 entries", {{}, {}, Film("DSC", 7)}, true},
        {"DSC with value8021 3", {{}, {}, Film("DSC", 10, 3)}, true},
        {"DSC with value8021 0", {{}, {}, Film("DSC", 10, 0)}, false},
        {"a film code of 8 letters", {{}, {}, Film("KESTOVAN", 7)}, true},
        {"a film code by its whole text only", {{}, {}, Film("DSC1", 7)}, false},
        {"unknown film, scene type 1", {{}, 1, Film("SLIDE", 7, 0)}, false},
        {"unknown film, scene type 3", {{}, 3, Film("SLIDE", 7, 0)}, true},
        {"no film text, scene type 3", {{}, 3, Film("", 7)}, true},
        {"another maker's note", {{}, {}, other}, false},
        {"another maker's note, scene type 3", {{}, 3, other}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(ExifBlock(c.content)), c.suppressed);
    }
    // The main IFDs in big-endian order are read in their order (the maker note stays little).
    EXPECT_TRUE(check(ExifBlock({{}, 3, Film("DSC", 7)}, true)));
}

TEST(SetupflowExifCheck, DamagedBlocksReadNothingOutsideThemselvesAndCountAsAbsent) {
    // The undamaged block is suppressed, so each false expected of a damaged copy comes from the
    // damage.
    const Bytes good = ExifBlock({{}, {}, Film("APS_C", 7)});
    ASSERT_TRUE(check(good));
    EXPECT_FALSE(check({}));
    EXPECT_FALSE(IsAutoSetupSuppressed(nullptr, 0));
    Bytes bad = good;
    bad[0] = 'X';
    EXPECT_FALSE(check(bad)) << "bad byte order";
    bad = good;
    // Byte 2 is the low byte of the little-endian number 42 that follows the byte-order mark.
    bad[2] = 43;
    EXPECT_FALSE(check(bad)) << "not 42";
    // Every cut of the block: no read past its end (ASan watches).
    for (size_t n = 0; n < good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + long(n));
        // The result is ignored because a cut block may still hold enough to decide; only the
        // reads matter.
        check(cut);
    }
    // IFD0 names itself as its next IFD and the Exif pointer points back at IFD0.
    Bytes cyclic = ExifBlock({{}, 3, {}});
    // Bytes 4 and 5 are enough for the offset because the test block is small.
    const uint32_t ifd0 = cyclic[4] | cyclic[5] << 8;
    const uint16_t count = uint16_t(cyclic[ifd0] | cyclic[ifd0 + 1] << 8);
    // An IFD is a 2-byte count, 12 bytes for each entry and then the offset of the next IFD: at
    // offset 8 with 3 entries that offset lies at 8 + 2 + 36 = 46.
    const uint32_t next = ifd0 + 2 + 12 * count;
    for (int i = 0; i < 4; ++i) cyclic[next + i] = uint8_t(ifd0 >> (8 * i));
    EXPECT_TRUE(check(cyclic)) << "the Exif IFD is still read once";
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t at = ifd0 + 2 + 12 * i;
        // 34665 is the tag of the Exif IFD pointer, and its value lies 8 bytes into the entry.
        if ((cyclic[at] | cyclic[at + 1] << 8) == 34665)
            for (int k = 0; k < 4; ++k) cyclic[at + 8 + k] = uint8_t(ifd0 >> (8 * k));
    }
    // With the pointer bent back, the scene type 3 is out of reach and nothing is left to suppress
    // the set-up.
    EXPECT_FALSE(check(cyclic)) << "an Exif IFD that is IFD0 again is not read";
}

TEST(SetupflowExifCheck, AnOverlongFilmTextIsCutAndAnOffsetOutsideTheBlockIsNoText) {
    // Neither the long text nor what is left after the cut is a known film code, and there is no
    // scene type to decide instead.
    EXPECT_FALSE(check(ExifBlock({{}, {}, Film(std::string(400, 'D'), 7)})));
    // The maker-note IFD's offset at bytes 8-9 pointing past the block: no maker note.
    MakerNote far = Film("DSC", 7);
    Bytes note = MakerNoteBytes(far);
    note[8] = 0xFF, note[9] = 0xFF;
    ExifContent c{{}, 3, far};
    Bytes block = ExifBlock(c);
    // The note is found in the finished block by its first 8 bytes, which the damage leaves alone,
    // and is then changed in place.
    const auto at = std::search(block.begin(), block.end(), note.begin(), note.begin() + 8);
    ASSERT_NE(at, block.end());
    at[8] = 0xFF, at[9] = 0xFF;
    EXPECT_TRUE(check(block)) << "read as no maker note: scene type 3 decides";
}

}  // namespace
}  // namespace setupflow::test
