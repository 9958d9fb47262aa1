// The media control's insertion watch on drives that are folders of the test, with the station
// clock raised: silence while no card is in, one insertion event, drive errors, the boot-sector
// test on synthetic volumes, and the start, end and release rules.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "FAT16Check.h"
#include "media_fixture.h"
#include "qel/clock/clock.h"
#include "qel/messages/messages.h"

namespace {

using namespace zoptest;
using cardbay::CFAT16ErrCheck;

// What a client of the media control receives.
class WatchSink : public qel::ComObject<IZOPEvent> {
  public:
    struct Seen {
        std::string kind;
        LONG a = 0, b = 0, c = 0;  // command: event id, drive, instance; abort: code
        DWORD thread = 0;
    };
    std::vector<Seen> seen;

    HRESULT OnStartThread(LONG) override { return S_OK; }
    HRESULT OnProcess(LONG, SHORT) override { return S_OK; }
    HRESULT OnEndThread(LONG) override { return S_OK; }
    HRESULT OnCancelThread(LONG) override { return S_OK; }
    HRESULT OnAbortThread(LONG, SHORT category, SHORT, LONG code, BSTR, LONG, BSTR, LONG, LONG,
                          LONG, LONG, LONG, LONG) override {
        seen.push_back({"abort", code, category, 0, qel::currentThreadId()});
        return S_OK;
    }
    HRESULT OnCommand(SHORT category, LONG id, LONG d0, LONG d1) override {
        seen.push_back({"command", id, d0, d1, qel::currentThreadId()});
        EXPECT_EQ(category, 0);
        return S_OK;
    }
    HRESULT FreezeEvent(LONG, LONG) override { return S_OK; }

    size_t count(const char* kind) const {
        size_t n = 0;
        for (const Seen& s : seen) n += s.kind == kind;
        return n;
    }
};

// A boot sector: 512-byte sectors, the geometry given, type texts at 54 and 82.
struct Geometry {
    uint8_t sectorsPerCluster;
    uint16_t rootEntries;
    uint16_t fat16;
    uint16_t fat32;
    uint32_t total;
};
std::vector<uint8_t> bootSector(const Geometry& g, const char* type, const char* type32 = "") {
    std::vector<uint8_t> s(512, 0);
    auto put16 = [&](size_t at, uint32_t v) { s[at] = uint8_t(v), s[at + 1] = uint8_t(v >> 8); };
    put16(11, 512);
    s[13] = g.sectorsPerCluster;
    put16(14, 1);  // reserved sectors
    s[16] = 2;     // FATs
    put16(17, g.rootEntries);
    if (g.total <= 0xFFFF)
        put16(19, g.total);
    else
        put16(32, g.total), put16(34, g.total >> 16);
    put16(22, g.fat16);
    put16(36, g.fat32);
    std::memcpy(&s[54], type, std::strlen(type));
    std::memcpy(&s[82], type32, std::strlen(type32));
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}
// 1000, 3000, 30000 and 100000 clusters (reserved 1, two FATs, root entries in 32-byte slots).
const Geometry kFat12{1, 512, 3, 0, 1000 + 1 + 6 + 32};
const Geometry kFat12Size3000{1, 512, 12, 0, 3000 + 1 + 24 + 32};
const Geometry kFat16{4, 512, 118, 0, 30000 * 4 + 1 + 236 + 32};
const Geometry kFat32{8, 0, 0, 782, 100000 * 8 + 1 + 2 * 782};

TEST(FAT16Check, BootSectorsAreTypedByTheirClusterCount) {
    struct Case {
        const char* name;
        std::vector<uint8_t> sector;
        CFAT16ErrCheck::FatType type;
        int damaged;
    } cases[] = {
        {"FAT12", bootSector(kFat12, "FAT12   "), CFAT16ErrCheck::kFAT12, 0},
        {"FAT16", bootSector(kFat16, "FAT16   "), CFAT16ErrCheck::kFAT16, 0},
        {"FAT16 in lower case", bootSector(kFat16, "fat16   "), CFAT16ErrCheck::kFAT16, 0},
        {"FAT32", bootSector(kFat32, "", "FAT32   "), CFAT16ErrCheck::kFAT32, 0},
        {"FAT16 text, FAT12 size", bootSector(kFat12Size3000, "FAT16   "), CFAT16ErrCheck::kFAT12,
         1},
        {"FAT16 text, FAT32 size", bootSector(kFat32, "FAT16   "), CFAT16ErrCheck::kFAT32, 1},
        {"FAT12 text, FAT16 size", bootSector(kFat16, "FAT12   "), CFAT16ErrCheck::kFAT16, 0},
        {"no geometry", std::vector<uint8_t>(512, 0), CFAT16ErrCheck::kNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fat = CFAT16ErrCheck::SetFATPara(c.sector.data(), c.sector.size());
        EXPECT_EQ(CFAT16ErrCheck::AnalizeFilSysType(fat), c.type);
        EXPECT_EQ(CFAT16ErrCheck::CheckSector(c.sector), c.damaged);
    }
    // A sector too short to hold the fields tells nothing.
    EXPECT_EQ(CFAT16ErrCheck::CheckSector(std::vector<uint8_t>(60, 0)), 0);
}

class MediaWatchTest : public MediaFixture {
  protected:
    void SetUp() override {
        MediaFixture::SetUp();
        qel::Clock::setSpeed(100);
        setDrive('D', reader());
    }
    void TearDown() override {
        ::unsetenv("QEL_MEDIA_MOUNTS");
        qel::Clock::setSpeed(1);
        MediaFixture::TearDown();
    }
    std::filesystem::path reader() const { return root() / "reader"; }
    void insertCard() const { touch(reader(), "DCIM/100ABCDE/ABCD0001.JPG"); }

    qel::ComPtr<WatchSink> advise(IZOPMediaControl* m) {
        qel::ComPtr<IZOPEvent> sink;
        EXPECT_EQ(qel::createInstance<WatchSink>(IID_IZOPEvent, sink.out()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(qel::connectionAdvise(m, sink.get(), IID_IZOPEvent, &cookie), S_OK);
        return qel::ComPtr<WatchSink>(static_cast<WatchSink*>(sink.get()));
    }
    static bool pumpUntilSeen(const WatchSink& sink, const char* kind, size_t n) {
        return qel::pumpUntil([&] { return sink.count(kind) >= n; }, 600000, 1);
    }
};

TEST_F(MediaWatchTest, SilentUntilACardArrivesThenOneInsertion) {
    auto m = media();
    auto sink = advise(m.get());
    ASSERT_EQ(m->put_CheckDrive(1u << 3), S_OK);  // D:
    ASSERT_EQ(m->StartCheckInsertMedia(500), S_OK);
    // Twenty polls of the empty reader (and of an empty mount point) say nothing.
    EXPECT_FALSE(qel::pumpUntil([&] { return !sink->seen.empty(); }, 5000, 1));
    std::filesystem::create_directories(reader());
    EXPECT_FALSE(qel::pumpUntil([&] { return !sink->seen.empty(); }, 5000, 1));
    insertCard();
    ASSERT_TRUE(pumpUntilSeen(*sink, "command", 1));
    EXPECT_EQ(sink->seen.front().a, ZOP_EVENT_MEDIA_INSERTED);
    EXPECT_EQ(sink->seen.front().b, 4);
    EXPECT_NE(sink->seen.front().c, 0);
    EXPECT_EQ(sink->seen.front().thread, qel::currentThreadId());
    // The watch has ended with its find: nothing more, and a new watch may start.
    EXPECT_FALSE(qel::pumpUntil([&] { return sink->seen.size() > 1; }, 5000, 1));
    EXPECT_EQ(m->StartCheckInsertMedia(500), S_OK);
    ASSERT_TRUE(pumpUntilSeen(*sink, "command", 2));
    EXPECT_EQ(m->EndCheckInsertMedia(), S_OK);
}

TEST_F(MediaWatchTest, FirstMediumInLetterOrderWins) {
    insertCard();
    touch(card(), "DCIM/100ABCDE/ABCD0001.JPG");
    auto m = media();
    auto sink = advise(m.get());
    ASSERT_EQ(m->put_CheckDrive((1u << 3) | (1u << 4)), S_OK);
    ASSERT_EQ(m->StartCheckInsertMedia(100), S_OK);
    ASSERT_TRUE(pumpUntilSeen(*sink, "command", 1));
    EXPECT_FALSE(qel::pumpUntil([&] { return sink->seen.size() > 1; }, 2000, 1));
    ASSERT_EQ(sink->seen.size(), 1u);
    EXPECT_EQ(sink->seen.front().b, 4);
    EXPECT_EQ(m->EndCheckInsertMedia(), S_OK);
}

TEST_F(MediaWatchTest, FailingDriveIsReportedEachPassAndHidesLaterDrives) {
    touch(card(), "x.jpg");
    auto m = media();
    auto sink = advise(m.get());
    // B: names no drive; E: holds a card but comes after it.
    ASSERT_EQ(m->put_CheckDrive((1u << 1) | (1u << 4)), S_OK);
    ASSERT_EQ(m->StartCheckInsertMedia(100), S_OK);
    ASSERT_TRUE(pumpUntilSeen(*sink, "abort", 3));
    EXPECT_EQ(m->EndCheckInsertMedia(), S_OK);
    EXPECT_EQ(sink->count("command"), 0u);
    for (const auto& s : sink->seen) {
        EXPECT_EQ(s.a, ZOPErrorCode(MEDIA_ERR_DRIVE, 2));
        EXPECT_EQ(s.b, ZOP_CATEGORY_MEDIA);
    }
    EXPECT_EQ(errorCode(m.get()), ZOPErrorCode(MEDIA_ERR_DRIVE, 2));
}

TEST_F(MediaWatchTest, DamagedFAT16CardIsReportedAndTheWatchGoesOn) {
    insertCard();
    const auto volume = root() / "volume.img";
    auto writeVolume = [&](const std::vector<uint8_t>& sector) {
        std::ofstream out(volume, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(sector.data()), std::streamsize(sector.size()));
    };
    writeVolume(bootSector(kFat12Size3000, "FAT16   "));
    const auto mounts = root() / "mounts";
    std::ofstream(mounts) << "sysfs /sys sysfs rw 0 0\n"
                          << volume.string() << " " << reader().string() << " vfat rw 0 0\n";
    ASSERT_EQ(::setenv("QEL_MEDIA_MOUNTS", mounts.c_str(), 1), 0);

    auto m = media();
    auto sink = advise(m.get());
    ASSERT_EQ(m->put_CheckDrive(1u << 3), S_OK);
    ASSERT_EQ(m->StartCheckInsertMedia(100), S_OK);
    ASSERT_TRUE(pumpUntilSeen(*sink, "abort", 2));
    EXPECT_EQ(sink->seen.front().a, ZOPErrorCode(MEDIA_ERR_DRIVE_UNRECOGNIZED, 4));
    EXPECT_EQ(sink->count("command"), 0u);
    // A sound volume in the same reader is reported as inserted.
    writeVolume(bootSector(kFat16, "FAT16   "));
    ASSERT_TRUE(pumpUntilSeen(*sink, "command", 1));
    EXPECT_EQ(sink->seen.back().b, 4);
    EXPECT_EQ(m->EndCheckInsertMedia(), S_OK);
}

TEST_F(MediaWatchTest, OneWatchPerProcessAndReleaseStopsIt) {
    auto m = media();
    auto other = media();
    ASSERT_EQ(m->put_CheckDrive(1u << 3), S_OK);
    ASSERT_EQ(other->put_CheckDrive(1u << 3), S_OK);
    EXPECT_EQ(m->EndCheckInsertMedia(), S_FALSE);
    EXPECT_EQ(m->StartCheckInsertMedia(100), S_OK);
    EXPECT_EQ(m->StartCheckInsertMedia(100), S_FALSE);
    EXPECT_EQ(other->StartCheckInsertMedia(100), S_FALSE);
    EXPECT_EQ(other->EndCheckInsertMedia(), S_FALSE);
    EXPECT_EQ(m->EndCheckInsertMedia(), S_OK);
    EXPECT_EQ(m->EndCheckInsertMedia(), S_FALSE);
    EXPECT_EQ(m->StartCheckInsertMedia(100), S_OK);
    // Released while its watch runs: the watch stops with it, so another may start.
    m.reset();
    EXPECT_EQ(other->StartCheckInsertMedia(100), S_OK);
    auto sink = advise(other.get());
    insertCard();
    ASSERT_TRUE(pumpUntilSeen(*sink, "command", 1));
    EXPECT_EQ(other->EndCheckInsertMedia(), S_OK);
}

// A card unit whose block flag the test sets.
class CCardUnit : public qel::ComObject<ICuControl, ICuStatus> {
  public:
    HRESULT Reserved1() override { return S_OK; }
    HRESULT Reserved2() override { return S_OK; }
    HRESULT Reserved3() override { return S_OK; }
    HRESULT Reserved4() override { return S_OK; }
    HRESULT Reserved5() override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }
    HRESULT Reserved7() override { return S_OK; }
    HRESULT Reserved8() override { return S_OK; }
    HRESULT PrepareRead() override { return S_OK; }
    HRESULT GetBlockFlag(LONG* p) override {
        *p = block.load();
        return S_OK;
    }
    std::atomic<LONG> block{1};
};

TEST_F(MediaWatchTest, BlockingCardUnitHidesItsDrive) {
    auto m = media();
    auto cu = m.as<ICuOperation>();
    IUnknown* held = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(cu->get_CuCtrl(&held), E_FAIL);
    EXPECT_EQ(cu->put_CuCtrl(m.get()), E_FAIL);  // no card unit
    EXPECT_EQ(errorCode(m.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));

    qel::ComPtr<ICuControl> unit;
    ASSERT_EQ(qel::createInstance<CCardUnit>(IID_ICuControl, unit.out()), S_OK);
    auto* card = static_cast<CCardUnit*>(unit.get());
    ASSERT_EQ(cu->put_CuCtrl(unit.get()), S_OK);
    ASSERT_EQ(cu->get_CuCtrl(&held), S_OK);
    EXPECT_EQ(held, static_cast<IUnknown*>(unit.get()));

    insertCard();
    EXPECT_EQ(m->SetCurrentDrive(bstr("D:").get()), E_FAIL);
    EXPECT_EQ(errorCode(m.get()), ZOPErrorCode(MEDIA_ERR_DRIVE_BLOCKED, 2));
    auto sink = advise(m.get());
    ASSERT_EQ(m->put_CheckDrive(1u << 3), S_OK);
    ASSERT_EQ(m->StartCheckInsertMedia(100), S_OK);
    EXPECT_FALSE(qel::pumpUntil([&] { return !sink->seen.empty(); }, 3000, 1));
    card->block = 0;
    ASSERT_TRUE(pumpUntilSeen(*sink, "command", 1));
    EXPECT_EQ(m->SetCurrentDrive(bstr("D:").get()), S_OK);
    EXPECT_EQ(cu->put_CuCtrl(nullptr), S_OK);
    EXPECT_EQ(cu->get_CuCtrl(&held), E_FAIL);
}

}  // namespace
