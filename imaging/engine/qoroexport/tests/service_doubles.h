// Stand-ins for the profile and set-up subsystems behind the exports: every call they receive is
// written to one journal, so that a test reads the order of a set-up's steps, and hooks let a test
// make a call fail.
//
// The stored form of a profile here: "FAKE" followed by the profile's content bytes (a profile's
// content is what a test or a fake controller put into it).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Controller/setup_condition.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"

namespace qoro::test {

// Records what a set-up does by replacing its subsystems with fakes that write text lines into one
// shared journal. The fake factory hands out the fake controller, hub, condition and structure
// objects, and the fake profile services hand out the database and the service, so a whole set-up
// leaves one ordered list of lines. Instead of computing profiles, the fakes put marker texts into
// a map keyed by profile address; later calls print or store those texts, which shows which step
// filled which profile. The fixture must install the fakes before a test creates its handles, and
// it resets the journal on both sides of a test.
struct Journal {
    std::vector<std::string> calls;
    // The content of each profile, by address.
    std::map<const CQoroProfile*, std::string> contents;
    // Called by every journalled call with its name: a test throws from here to make it fail.
    std::function<void(const std::string&)> hook;

    void Note(const std::string& call) {
        // Recorded before the hook runs, so a call that is made to fail still appears in the
        // journal.
        calls.push_back(call);
        if (hook) hook(call);
    }
    // The calls whose names begin with the prefix.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test. "profile.ImportData" finds "profile.ImportData 9" too, and
        // "condition.SetAutoRate" would collect both rates.
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
};

// A static inside an inline function is one object for the whole program, so fakes and tests
// compiled in different source files share the same journal.
inline Journal& TheJournal() {
    static Journal journal;
    return journal;
}

// The real objects' getters answer their initial values: the fakes only journal the setters.
class FakeCondition : public CSetupConditionImp {
  public:
    void SetAutoFlag(int32_t flag) override { Note("SetAutoFlag " + std::to_string(flag)); }
    void SetAutoRate1(int16_t rate) override { Note("SetAutoRate1 " + std::to_string(rate)); }
    void SetAutoRate2(int16_t rate) override { Note("SetAutoRate2 " + std::to_string(rate)); }
    // The array parameter is really a pointer, so the caller must supply nine readable values.
    // They are joined in index order, separated by spaces.
    void SetAdjustValues(const int16_t values[9]) override {
        std::string text = "SetAdjustValues";
        for (int i = 0; i < 9; ++i) text += " " + std::to_string(values[i]);
        Note(text);
    }
    void SetAdjustExtra(int16_t value) override { Note("SetAdjustExtra " + std::to_string(value)); }
    void SetModeValues(int16_t a, int16_t b, int16_t c, int16_t d) override {
        Note("SetModeValues " + std::to_string(a) + " " + std::to_string(b) + " " +
             std::to_string(c) + " " + std::to_string(d));
    }
    // The fields are written in a fixed order without names: sharpness mode and level, three
    // output values, the film value, the byte. Tests compare the text, so changing the order
    // changes what they must expect.
    void SetOutput(const SetupOutputParam& o) override {
        Note("SetOutputParam " + std::to_string(o.sharpnessMode) + " " +
             std::to_string(o.sharpnessLevel) + " " + std::to_string(o.outputValues[0]) + " " +
             std::to_string(o.outputValues[1]) + " " + std::to_string(o.outputValues[2]) + " " +
             std::to_string(o.filmOutputValue) + " " + std::to_string(o.outputByte));
    }
    void SetOutputFlag1(int32_t flag) override { Note("SetOutputFlag1 " + std::to_string(flag)); }
    void SetOutputFlag2(int32_t flag) override { Note("SetOutputFlag2 " + std::to_string(flag)); }

  private:
    // Adds the prefix in one place: SetAutoFlag(1) is journalled as "condition.SetAutoFlag 1".
    static void Note(const std::string& s) { TheJournal().Note("condition." + s); }
};

class FakeImagePrm : public CSetupImagePrmImp {
  public:
    void SetImageSize(int32_t w, int32_t h) override {
        TheJournal().Note("image.SetImageSize " + std::to_string(w) + "x" + std::to_string(h));
    }
    // A missing tag is allowed and written as "null".
    void SetExifInfo(const CQoroImageTag* exif) override {
        TheJournal().Note(std::string("image.SetExifInfo ") + (exif ? exif->GetKind() : "null"));
    }
};

// Keeps one state buffer for all frames; the frame number goes into the journal but selects
// nothing.
class FakeController : public CSetupController {
  public:
    FakeController(std::string cls, uint32_t stateSize)
        : m_class(std::move(cls)), m_state(stateSize) {
        // A pattern that differs from byte to byte, so a shifted or partial copy shows: 1, 4, 7
        // and so on, wrapping to 0 at index 85, where 85 * 3 + 1 = 256.
        for (size_t i = 0; i < m_state.size(); ++i) m_state[i] = uint8_t(i * 3 + 1);
    }
    // This line goes through the hook as well. A destructor must not throw, so a hook that raises
    // for whatever name it gets would end the process here; hooks should compare the name first.
    ~FakeController() override { TheJournal().Note("controller.destroyed"); }
    int SetImage(int32_t frame, const void* pixels, CSetupCondition*, CSetupImagePrm*) override {
        TheJournal().Note("controller.SetImage " + std::to_string(frame) +
                          (pixels ? " pixels" : " null"));
        // Copied as bytes, so the pixels need no alignment, but at least two bytes must be
        // readable. A null image leaves the earlier sample in place.
        if (pixels) std::memcpy(&m_firstSample, pixels, sizeof m_firstSample);
        return 0;
    }
    int GetProfile(int32_t frame, CQoroProfile* profile) override {
        TheJournal().Note("controller.GetProfile " + std::to_string(frame));
        // Replaces what the profile held before; a "Dsc" controller leaves "setup of Dsc", which
        // then shows up where the service is given this profile.
        TheJournal().contents[profile] = "setup of " + m_class;
        return 0;
    }
    // The profile's content is left as it was, so after a change of image it still shows what
    // GetProfile put there.
    int ChangeImage(int32_t frame, CSetupCondition*, CQoroProfile*) override {
        TheJournal().Note("controller.ChangeImage " + std::to_string(frame));
        return 0;
    }
    int GetFeatureData(int32_t frame, CSetupStruct* structure) override {
        TheJournal().Note("controller.GetFeatureData " + std::to_string(frame));
        // A mark in the first block byte; in the stored structure it lies behind the four-byte
        // version word, at offset 4.
        structure->Block()[0] = 0x5A;
        return 0;
    }
    // Queries such as this one and GetStateSize are not journalled, so asking them more often does
    // not alter the sequence a test expects.
    const char* GetHubClass12() override { return "HubClass,4,Test,HubImageDepth,2,12"; }
    uint32_t GetStateSize() override { return uint32_t(m_state.size()); }
    void ExportState(int32_t frame, void* buffer, uint32_t size) override {
        TheJournal().Note("controller.ExportState " + std::to_string(frame) + " " +
                          std::to_string(size));
        // Precondition: size is at most GetStateSize, since the copy takes the caller's count as
        // it is.
        std::memcpy(buffer, m_state.data(), size);
    }
    void ImportState(int32_t frame, const void* data, uint32_t size) override {
        TheJournal().Note("controller.ImportState " + std::to_string(frame) + " " +
                          std::to_string(size));
        // Replaces the pattern, so a later ExportState hands back what was imported. The same
        // limit on size applies.
        std::memcpy(m_state.data(), data, size);
    }

    std::string m_class;
    std::vector<uint8_t> m_state;
    // The first 16-bit sample of the latest image that was not null. If the picture came through
    // the 12-bit step below, an 8-bit value of 10 is seen here as 160.
    uint16_t m_firstSample = 0;
};

class FakeHub : public CQoroDeviceHub {
  public:
    // Differs from the controller's string in class and depth, so the journalled database query
    // shows which of the two was passed on.
    const char* GetHubClass() const override { return "HubClass,4,Srgb,HubImageDepth,2,10"; }
    void ApplyUserPrm(const CQoroUserPrm* user, CQoroProfile* preference) override {
        // Starting values, overwritten by the getters below. Tone values that are not wanted are
        // asked for with null pointers; the level and switch getters return the pointer they were
        // given, which is why their results are dereferenced.
        int16_t offset = 0, level = 0, gridSwitch = 0;
        user->GetTone(nullptr, nullptr, &offset, nullptr, nullptr);
        TheJournal().Note("hub.ApplyUserPrm tone " + std::to_string(offset) + " level " +
                          std::to_string(*user->GetLevel(&level)) + " switch " +
                          std::to_string(*user->GetSwitch(&gridSwitch)));
        TheJournal().contents[preference] = "preference";
    }
};

class FakeStruct : public CStructController {
  public:
    int GetProfile(int64_t magnification, int32_t inRes, int32_t outRes, CSetupStruct*,
                   CSetupCondition*, CSetupImagePrm* image, int32_t w, int32_t h, int32_t ow,
                   int32_t oh, CQoroProfile*, CQoroProfile*, CQoroProfile*,
                   CQoroProfile* structure) override {
        // Numbers are written as they arrive, while of the image parameters only their presence is
        // noted. The structure, condition and three incoming profiles leave no trace in the line.
        TheJournal().Note("struct.GetProfile " + std::to_string(magnification) + " " +
                          std::to_string(inRes) + " " + std::to_string(outRes) + " " +
                          (image ? "image" : "null") + " " + std::to_string(w) + "x" +
                          std::to_string(h) + " " + std::to_string(ow) + "x" + std::to_string(oh));
        TheJournal().contents[structure] = "structure";
        return 0;
    }
};

class FakeFactory : public CSetupFactory {
  public:
    // The base is initialised before m_class, so it reads the text before the move empties cls.
    explicit FakeFactory(std::string cls) : CSetupFactory(cls.c_str()), m_class(std::move(cls)) {}
    std::unique_ptr<CSetupController> CreateSetup(const char* folder, int32_t mode, int32_t,
                                                  int32_t) override {
        TheJournal().Note(std::string("factory.CreateSetup ") + folder + " " +
                          std::to_string(mode));
        // The state size depends on the class: 2768 bytes for "Dsc" and 14 for any other, so tests
        // can tell the two by the size of an exported state.
        return std::make_unique<FakeController>(m_class, m_class == "Dsc" ? 2768 : 14);
    }
    std::unique_ptr<CQoroDeviceHub> CreateDeviceHub(const char* folder) override {
        TheJournal().Note(std::string("factory.CreateDeviceHub ") + folder);
        return std::make_unique<FakeHub>();
    }
    std::unique_ptr<CSetupImagePrm> CreateImagePrm() override {
        TheJournal().Note("factory.CreateImagePrm");
        return std::make_unique<FakeImagePrm>();
    }
    std::unique_ptr<CSetupCondition> CreateCondition() override {
        TheJournal().Note("factory.CreateCondition");
        return std::make_unique<FakeCondition>();
    }
    std::unique_ptr<CQoroUserPrm> CreateUserPrm() override {
        TheJournal().Note("factory.CreateUserPrm");
        // The real class, not a fake: range checks and clamping of user values apply in tests that
        // run over these doubles.
        return std::make_unique<CQoroUserPrm>();
    }
    std::unique_ptr<CStructController> CreateStruct(const char* folder) override {
        TheJournal().Note(std::string("factory.CreateStruct ") + folder);
        return std::make_unique<FakeStruct>();
    }

  private:
    std::string m_class;
};

class FakeSetupServices : public CQoroSetupServices {
  public:
    std::unique_ptr<CSetupFactory> NewSetupFactory(const char* cls) override {
        TheJournal().Note(std::string("setup.NewSetupFactory ") + cls);
        return std::make_unique<FakeFactory>(cls);
    }
};

// The last step of every input profile here, as of a real one: 8-bit RGB into the 12-bit RGB that
// the controllers read (v x 16).
inline void AddTwelveBitStep(CQoroProfile* profile) {
    std::vector<uint16_t> steps(256);
    // The product needs 16 bits: 255 becomes 4080, which still fits the 12-bit maximum of 4095.
    for (int v = 0; v < 256; ++v) steps[v] = uint16_t(v * 16);
    // One table serves all three channels, so grey stays grey.
    Table1D table{steps.data(), steps.data(), steps.data()};
    profile->Add(CreateTable1DParam("TO_12BIT", kQoroTypeRgb8, 0x124, &table));
}

class FakeProfileDb : public CQoroProfileDb {
  public:
    void GetInputProfile(const CQoroImageTag* exif, const char* cls, QoroImageType type,
                         const char* hub, CQoroProfile* profile) override {
        char text[160];
        // snprintf cuts the line to the buffer, so at most 159 characters reach the journal; a
        // very long hub string would appear shortened.
        std::snprintf(text, sizeof text, "db.GetInputProfile %s %s 0x%x %s",
                      exif ? exif->GetKind() : "null", cls, unsigned(type), hub);
        TheJournal().Note(text);
        // The text marks the profile for the journal, while the step added below is a real unit in
        // the real profile object.
        TheJournal().contents[profile] = "input from the database";
        AddTwelveBitStep(profile);
    }
    // With no device profile known, loading one ends in 907, the same pair of answers the built-in
    // database gives for a folder without profiles.
    bool HasDeviceProfile(const char*) override { return false; }
    void LoadDeviceProfile(const char*, CQoroProfile*) override { ThrowQoroError(907); }
};

class FakeService : public CQoroService {
  public:
    // The body runs before the members are destroyed, so this line comes ahead of anything the
    // held engines do when they go.
    ~FakeService() override { TheJournal().Note("service.destroyed"); }
    void SetProfile(const char* name, CQoroProfile* profile) override {
        // The content is read at the moment of the call, so the line proves that the profile was
        // filled before it was handed over. A profile nobody filled gives an empty text after the
        // name.
        TheJournal().Note(std::string("service.SetProfile ") + name + " " +
                          TheJournal().contents[profile]);
    }
    void SetMode(int32_t a, int16_t b) override {
        TheJournal().Note("service.SetMode " + std::to_string(a) + " " + std::to_string(b));
    }
    void AddEngine(std::unique_ptr<CQoroEngine> engine) override {
        // The name has to be read before the move on the next line, which leaves engine null.
        TheJournal().Note(std::string("service.AddEngine ") + engine->GetName());
        m_engines.push_back(std::move(engine));
    }
    void SetOutputSize(int32_t w, int32_t h, int32_t scale) override {
        TheJournal().Note("service.SetOutputSize " + std::to_string(w) + "x" + std::to_string(h) +
                          " " + std::to_string(scale));
    }
    // The image type is written in hexadecimal and the rest in decimal, as in "service.Assemble
    // 40x30 0x120 0".
    void Assemble(int32_t w, int32_t h, QoroImageType type, int32_t flag) override {
        char text[96];
        std::snprintf(text, sizeof text, "service.Assemble %dx%d 0x%x %d", w, h, unsigned(type),
                      flag);
        TheJournal().Note(text);
    }
    // Only journals: the collected engines are not run and no pixels are produced.
    void Run() override { TheJournal().Note("service.Run"); }

    std::vector<std::unique_ptr<CQoroEngine>> m_engines;
};

class FakeProfileServices : public CQoroProfileServices {
  public:
    uint32_t GetDataSize(CQoroProfile& p) override {
        TheJournal().Note("profile.GetDataSize");
        // Looking up a profile that was never filled creates an empty entry, so its size is the 4
        // bytes of the mark alone.
        return uint32_t(4 + TheJournal().contents[&p].size());
    }
    void ExportData(const CQoroProfile& p, void* buffer, uint32_t size,
                    uint32_t* written) override {
        TheJournal().Note("profile.ExportData");
        const std::string stored = "FAKE" + TheJournal().contents[&p];
        // Refused before anything is written, so buffer and written keep their values.
        if (size < stored.size()) QORO_THROW(716);
        std::memcpy(buffer, stored.data(), stored.size());
        *written = uint32_t(stored.size());
    }
    void ImportData(CQoroProfile& p, const void* data, uint32_t size) override {
        // Noted ahead of the checks, so refused imports count among the calls as well.
        TheJournal().Note("profile.ImportData " + std::to_string(size));
        if (!data) QORO_THROW(725);
        // The length is tested first, so fewer than four bytes are never compared. Exactly "FAKE"
        // is valid and stores an empty content.
        if (size < 4 || std::memcmp(data, "FAKE", 4) != 0) QORO_THROW(708);
        TheJournal().contents[&p].assign(static_cast<const char*>(data) + 4, size - 4);
    }
    void LoadFile(CQoroProfile& p, const char* path) override {
        TheJournal().Note(std::string("profile.LoadFile ") + path);
        // Looks in the whole path, folder names included, and comes before the "input" test, so a
        // path holding both words fails with 1.
        if (std::strstr(path, "missing")) ThrowQoroErrorF(1, "%s", path);
        TheJournal().contents[&p] = std::string("file ") + path;
        // A file named as an input profile ends as input profiles do.
        if (std::strstr(path, "input")) AddTwelveBitStep(&p);
    }
    std::unique_ptr<CQoroProfileDb> NewProfileDb(const char* folder) override {
        TheJournal().Note(std::string("profile.NewProfileDb ") + folder);
        return std::make_unique<FakeProfileDb>();
    }
    std::unique_ptr<CQoroService> NewService(const char* cls, const char* folder) override {
        TheJournal().Note(std::string("profile.NewService ") + cls + " " + folder);
        // The comparison is exact, so "dsc" is refused like an unknown class. The call has already
        // been journalled by then.
        if (std::strcmp(cls, "Dsc") != 0 && std::strcmp(cls, "Srgb") != 0 &&
            std::strcmp(cls, "Scnrref") != 0)
            QORO_THROW(1101);
        auto service = std::make_unique<FakeService>();
        // A plain pointer kept for the test's use; the caller owns the service.
        lastService = service.get();
        return service;
    }

    // The service made last, null until there is one. It is valid only while the owner keeps that
    // service alive.
    FakeService* lastService = nullptr;
};

// Installs the stand-ins for one test and clears the journal.
class WithServiceDoubles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Replaces the whole journal, so the hook and the contents go along with the lines.
        // Contents are keyed by address, and a new profile at a reused address would otherwise
        // inherit an old text.
        TheJournal() = Journal{};
        SetQoroProfileServices(&m_profiles);
        SetQoroSetupServices(&m_setup);
    }
    void TearDown() override {
        // The fakes are members of the fixture and die with it, so they are withdrawn here.
        // Handles local to a test body are already gone, so their last lines fell into the old
        // journal.
        SetQoroProfileServices(nullptr);
        SetQoroSetupServices(nullptr);
        TheJournal() = Journal{};
    }
    Journal& journal() { return TheJournal(); }

    // Installed by address in SetUp, without giving up ownership.
    FakeProfileServices m_profiles;
    FakeSetupServices m_setup;
};

}  // namespace qoro::test
