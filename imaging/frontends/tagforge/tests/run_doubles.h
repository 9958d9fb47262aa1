// Stand-ins for the set-up, profile and chain-service parts behind the set-up run: every call
// they receive goes to one journal, so that a test reads the order of a run's steps. The chain
// stand-in really runs its engines (reader, the run's own steps, a resize to the output size in
// place of the assembled engines, the writer), so that sizes and buffers are those of a run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Controller/setup_condition.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"
#include "run_services.h"

namespace tagforge::test {

using namespace qoro;

// The entries are plain text, and tests search them by prefix, so the wording and the order of the
// values in each entry are what the tests depend on.
struct RunJournal {
    std::vector<std::string> calls;
    // Called with every entry: a test throws from here to make that call fail.
    std::function<void(const std::string&)> hook;
    // What the set-up analysis was handed.
    uint32_t workWidth = 0, workHeight = 0;
    // The engines the chain ran, in order.
    std::vector<std::string> chainEngines;

    void Note(const std::string& call) {
        calls.push_back(call);
        // The hook runs after the entry is stored, so a call that a test makes fail is still in
        // the journal, as its last entry if nothing is noted afterwards.
        if (hook) hook(call);
    }
    // The first call that begins with the prefix, or "".
    std::string Find(const std::string& prefix) const {
        // A match counts only at position 0 of the entry. "chain.Set" therefore finds whichever of
        // SetProfile, SetMode and SetOutputSize came first, and an empty prefix finds the very
        // first entry.
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) return c;
        return "";
    }
    // The position of the first call that begins with the prefix, or -1.
    int IndexOf(const std::string& prefix) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) return int(i);
        // -1 is smaller than every real position, so a test that only compares two positions with
        // < also passes when the first call was not made; it has to check for -1 too.
        return -1;
    }
};

// One journal serves the whole process and outlives the provider below, whose constructor leaves
// old entries and the hook in place. A test that needs a fresh one assigns Journal() = {}.
inline RunJournal& Journal() {
    static RunJournal journal;
    return journal;
}

class JournalCondition : public CSetupConditionImp {
  public:
    void SetModeValues(int16_t a, int16_t b, int16_t c, int16_t d) override {
        Journal().Note("condition.SetModeValues " + std::to_string(a) + " " + std::to_string(b) +
                       " " + std::to_string(c) + " " + std::to_string(d));
    }
    void SetOutput(const SetupOutputParam& o) override {
        // The text has room for the longest entry: 24 characters of name and seven values of at
        // most 12 characters each, with space and sign, make 108.
        char text[120];
        std::snprintf(text, sizeof text, "condition.SetOutputParam %d %d %d %d %d %d %d",
                      o.sharpnessMode, o.sharpnessLevel, o.outputValues[0], o.outputValues[1],
                      o.outputValues[2], o.filmOutputValue, o.outputByte);
        Journal().Note(text);
    }
};

class JournalImagePrm : public CSetupImagePrmImp {
  public:
    void SetImageSize(int32_t w, int32_t h) override {
        Journal().Note("image.SetImageSize " + std::to_string(w) + "x" + std::to_string(h));
    }
    void SetExifInfo(const CQoroImageTag* exif) override {
        Journal().Note(std::string("image.SetExifInfo ") + (exif ? exif->GetKind() : "null"));
    }
};

// The calls that return a status answer 0 and leave the profiles and the feature data they are
// handed as they were. A test makes one of them fail by throwing from the hook.
class JournalController : public CSetupController {
  public:
    // Destructors are noexcept by default, so a hook must not throw on the "destroyed" entries:
    // that would end the program.
    ~JournalController() override { Journal().Note("controller.destroyed"); }
    int SetImage(int32_t frame, const void* pixels, CSetupCondition*, CSetupImagePrm*) override {
        Journal().Note("controller.SetImage " + std::to_string(frame) +
                       (pixels ? " pixels" : " null"));
        return 0;
    }
    int GetProfile(int32_t frame, CQoroProfile*) override {
        Journal().Note("controller.GetProfile " + std::to_string(frame));
        return 0;
    }
    int ChangeImage(int32_t frame, CSetupCondition*, CQoroProfile*) override {
        Journal().Note("controller.ChangeImage " + std::to_string(frame));
        return 0;
    }
    int GetFeatureData(int32_t frame, CSetupStruct*) override {
        Journal().Note("controller.GetFeatureData " + std::to_string(frame));
        return 0;
    }
    // This text ends in ExTest12 and that of JournalHub in ExTest10. The db.GetInputProfile entry
    // prints the hub text it receives, so a test can tell which of the two sources the run used.
    const char* GetHubClass12() override { return "HubClass,7,ExTest12"; }
};

class JournalHub : public CQoroDeviceHub {
  public:
    const char* GetHubClass() const override { return "HubClass,7,ExTest10"; }
    void ApplyUserPrm(const CQoroUserPrm*, CQoroProfile*) override {
        Journal().Note("hub.ApplyUserPrm");
    }
};

class JournalStruct : public CStructController {
  public:
    int GetProfile(int64_t magnification, int32_t inRes, int32_t outRes, CSetupStruct*,
                   CSetupCondition*, CSetupImagePrm* image, int32_t w, int32_t h, int32_t ow,
                   int32_t oh, CQoroProfile*, CQoroProfile*, CQoroProfile*,
                   CQoroProfile*) override {
        char text[160];
        // The cast matches %lld on platforms where int64_t is long. Of the pointers only the image
        // parameter appears in the entry, as present or null.
        std::snprintf(text, sizeof text, "struct.GetProfile %lld %d %d %s %dx%d %dx%d",
                      (long long)magnification, inRes, outRes, image ? "image" : "null", w, h, ow,
                      oh);
        Journal().Note(text);
        return 0;
    }
};

class JournalFactory : public CSetupFactory {
  public:
    explicit JournalFactory(const char* cls) : CSetupFactory(cls) {}
    // Read with controller.destroyed and chain.destroyed, this entry shows the order in which a
    // run releases its objects.
    ~JournalFactory() override { Journal().Note("factory.destroyed"); }
    std::unique_ptr<CSetupController> CreateSetup(const char* folder, int32_t mode, int32_t,
                                                  int32_t) override {
        Journal().Note(std::string("factory.CreateSetup ") + folder + " " + std::to_string(mode));
        return std::make_unique<JournalController>();
    }
    std::unique_ptr<CQoroDeviceHub> CreateDeviceHub(const char* folder) override {
        Journal().Note(std::string("factory.CreateDeviceHub ") + folder);
        return std::make_unique<JournalHub>();
    }
    std::unique_ptr<CSetupImagePrm> CreateImagePrm() override {
        Journal().Note("factory.CreateImagePrm");
        return std::make_unique<JournalImagePrm>();
    }
    std::unique_ptr<CSetupCondition> CreateCondition() override {
        Journal().Note("factory.CreateCondition");
        return std::make_unique<JournalCondition>();
    }
    std::unique_ptr<CQoroUserPrm> CreateUserPrm() override {
        Journal().Note("factory.CreateUserPrm");
        // This is the real class, not a double, so what the run does with it leaves no entry until
        // hub.ApplyUserPrm.
        return std::make_unique<CQoroUserPrm>();
    }
    std::unique_ptr<CStructController> CreateStruct(const char* folder) override {
        Journal().Note(std::string("factory.CreateStruct ") + folder);
        return std::make_unique<JournalStruct>();
    }
};

class JournalProfileDb : public CQoroProfileDb {
  public:
    // The profile is left as it came; only the arguments are recorded, with the image type in
    // hexadecimal.
    void GetInputProfile(const CQoroImageTag* exif, const char* cls, QoroImageType type,
                         const char* hub, CQoroProfile*) override {
        char text[160];
        std::snprintf(text, sizeof text, "db.GetInputProfile %s %s 0x%x %s",
                      exif ? exif->GetKind() : "null", cls, unsigned(type), hub);
        Journal().Note(text);
    }
    bool HasDeviceProfile(const char*) override { return false; }
    // HasDeviceProfile answers false, so a run that asks first has nothing to load. A load raises
    // 907 and leaves no journal entry.
    void LoadDeviceProfile(const char*, CQoroProfile*) override { ThrowQoroError(907); }
};

// Runs what it is given on a converter; Assemble stands for the class's engines with one resize
// to the output size (when one was set).
class JournalChain : public CQoroService {
  public:
    ~JournalChain() override { Journal().Note("chain.destroyed"); }
    void SetProfile(const char* name, CQoroProfile*) override {
        Journal().Note(std::string("chain.SetProfile ") + name);
    }
    void SetMode(int32_t sharpen, int16_t strength) override {
        Journal().Note("chain.SetMode " + std::to_string(sharpen) + " " + std::to_string(strength));
    }
    void AddEngine(std::unique_ptr<CQoroEngine> engine) override {
        // The name is read before the move below empties the pointer. If the hook throws here, the
        // engine is not added to the converter.
        Journal().Note(std::string("chain.AddEngine ") + (engine ? engine->GetName() : "null"));
        m_converter.AddEngine(std::move(engine));
    }
    void AddProfile(const CQoroProfile*) override { Journal().Note("chain.AddProfile"); }
    void SetOutputSize(int32_t w, int32_t h, int32_t scale) override {
        Journal().Note("chain.SetOutputSize " + std::to_string(w) + "x" + std::to_string(h) + " " +
                       std::to_string(scale));
        m_width = w, m_height = h;
    }
    void Assemble(const CQoroImageTag* tag, int32_t allowGrid) override {
        Journal().Note(std::string("chain.Assemble ") + (tag ? tag->GetKind() : "null") + " " +
                       std::to_string(allowGrid));
        // The resize takes its place among the engines at the moment of this call: those added
        // before Assemble come ahead of it, those added later receive the new size. SetOutputSize
        // therefore has to come first; a width of 0 means that no size was set and adds no resize.
        if (m_width) m_converter.AddEngine(CreateResizeEngine(m_width, m_height, 0));
    }
    void Run(CQoroImageInfo& info) override {
        Journal().Note("chain.Run");
        m_converter.Convert(info);
        // The names are collected only after Convert returns, so the list gains nothing when the
        // conversion throws. It includes the resize, which has no chain.AddEngine entry, and a
        // second run appends to it.
        for (int32_t i = 0; i < m_converter.GetEngineCount(); ++i)
            Journal().chainEngines.push_back(m_converter.GetEngineAt(i)->GetName());
    }

  private:
    CQoroConverter m_converter;
    int32_t m_width = 0, m_height = 0;
};

// The provider of the run's tests: journals, and answers the output profile's load by the file's
// presence under the parameter folder.
class JournalRunServices : public CRunServices {
  public:
    // Creating the object installs it as the provider, and its destructor puts the previous one
    // back. It has to live as long as the run under test, and nested providers must end in reverse
    // order.
    JournalRunServices() { m_previous = SetRunServices(this); }
    ~JournalRunServices() override { SetRunServices(m_previous); }

    std::unique_ptr<CSetupFactory> NewSetupFactory(const char* cls) override {
        Journal().Note(std::string("setup.NewSetupFactory ") + cls);
        return std::make_unique<JournalFactory>(cls);
    }
    std::unique_ptr<CQoroProfileDb> NewProfileDb(const char* folder) override {
        Journal().Note(std::string("db.New ") + folder);
        return std::make_unique<JournalProfileDb>();
    }
    void LoadProfile(CQoroProfile&, const char* path) override {
        Journal().Note(std::string("profile.Load ") + path);
        // The flag alone decides: no file is opened, and without it the profile stays as it came.
        // The path is passed as an argument to "%s", so a percent sign in it is not read as a
        // format.
        if (missingOutputProfile) ThrowQoroErrorF(kQoroErrFileOpen, "%s", path);
    }
    std::unique_ptr<CQoroService> NewService(const char* cls, const char* folder) override {
        Journal().Note(std::string("chain.New ") + cls + " " + folder);
        return std::make_unique<JournalChain>();
    }

    bool missingOutputProfile = false;

  private:
    // Kept only to be restored, not owned: the earlier provider must still exist when this object
    // is destroyed.
    CRunServices* m_previous;
};

}  // namespace tagforge::test
