// The set-up factory: the objects of each device class with the class's folders and presets.
#include <cstring>
#include <string_view>

#include "Controller/setup_condition.h"
#include "Controller/setup_errors.h"
#include "Controller/setup_folders.h"
#include "Controller/setup_hubs.h"
#include "Dsc/dsc_setup.h"
#include "Dsc/dsc_struct.h"
#include "Film/film_struct.h"
#include "Film/nega_setup.h"
#include "Film/rev_setup.h"
#include "Scnrref/reflect_setup.h"
#include "Scnrref/reflect_struct.h"
#include "Srgb/srgb_setup.h"
#include "Srgb/srgb_struct.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

// Film classes refuse this mode, while Srgb answers it with a different controller and with a hub
// that reads a different folder.
constexpr int32_t kTwelveBitMode = 3;
constexpr int32_t kFilmOutputValue = 86000;

// The class name as the message, taken as plain text.
[[noreturn]] void RefuseClass(const std::string& name) {
    ThrowQoroErrorF(kSetupUnknownClass, "%s", name.c_str());
}

// Runs before the folder helpers, which take the pointer as a string_view; building one from a
// null pointer is undefined.
void RequireFolder(const char* dataFolder) {
    if (!dataFolder) ThrowQoroError(kSetupNoDataFolder);
}

bool IsFilmClass(std::string_view cls) {
    return cls == "Scnrng" || cls == "Scnrrv" || cls == "Scnrbw";
}

}  // namespace

// Null is refused because a std::string cannot be assigned from it. Any other name is accepted
// here, so an unknown class shows up only later, in the Create call that has to choose by class.
CSetupFactory::CSetupFactory(const char* deviceClass) {
    if (!deviceClass) ThrowQoroError(kSetupUnknownClass);
    m_class = deviceClass;
}

CSetupFactory::~CSetupFactory() = default;

// Picks the controller by class name and hands it its folders as text. The two unnamed arguments
// are ignored.
std::unique_ptr<CSetupController> CSetupFactory::CreateSetup(const char* dataFolder, int32_t mode,
                                                             int32_t, int32_t) {
    RequireFolder(dataFolder);
    // Kept for CreateDeviceHub, which chooses the Srgb hub by it. It is stored before the class is
    // looked at, so it stays set even when this call then throws.
    m_mode = mode;
    const std::string classFolder = SetupClassFolder(dataFolder, m_class, true);
    const std::string commonFolder = SetupCommonFolder(dataFolder);
    if (IsFilmClass(m_class)) {
        if (mode == kTwelveBitMode) ThrowQoroErrorSub(kSetupFilmMode3, mode);
        if (m_class == "Scnrrv") {
            return std::make_unique<CReversalSetup>(classFolder.c_str(), commonFolder.c_str(),
                                                    mode);
        }
        // Scnrng and Scnrbw arrive here with the same class folder, Setup/Scnrng, so the class
        // name is passed along to tell them apart.
        return std::make_unique<CNegaSetup>(classFolder.c_str(), commonFolder.c_str(), mode,
                                            m_class.c_str());
    }
    if (m_class == "Dsc") return std::make_unique<CDscSetup>(classFolder.c_str(), mode);
    if (m_class == "Scnrref") return std::make_unique<CReflectSetup>(classFolder.c_str(), mode);
    if (m_class == "Srgb") {
        if (mode == kTwelveBitMode) return std::make_unique<CSrgb12Setup>();
        return std::make_unique<CSrgbSetup>(classFolder.c_str());
    }
    if (m_class == "QA7LM") return std::make_unique<CQA7LMSetup>(classFolder.c_str());
    // RefuseClass does not return, which is why no return statement follows.
    RefuseClass(m_class);
}

// Hubs read from the Preference tree, not from Setup as the controllers do.
std::unique_ptr<CQoroDeviceHub> CSetupFactory::CreateDeviceHub(const char* dataFolder) {
    RequireFolder(dataFolder);
    const std::string common = PreferenceCommonFolder(dataFolder);
    if (m_class == "Scnrng") return MakeSetupHub(SetupHubKind::kScnrng, m_class, common);
    if (m_class == "Scnrrv") return MakeSetupHub(SetupHubKind::kScnrrv, m_class, common);
    if (m_class == "Scnrbw") return MakeSetupHub(SetupHubKind::kScnrbw, m_class, common);
    // Both classes use one kind of hub and one folder; only the class name handed over differs.
    if (m_class == "Dsc" || m_class == "Scnrref")
        return MakeSetupHub(SetupHubKind::kScnrref, m_class, common);
    if (m_class == "Srgb") {
        // The mode comes from the latest CreateSetup call, so for Srgb that call has to come
        // first, with the mode the hub is meant for.
        if (m_mode == kTwelveBitMode)
            return MakeSetupHub(SetupHubKind::kSrgb, m_class,
                                PreferenceClassFolder(dataFolder, m_class));
        return MakeSetupHub(SetupHubKind::kScnrref, m_class, common);
    }
    if (m_class == "QA7LM")
        return MakeSetupHub(SetupHubKind::kQA7LM, m_class,
                            PreferenceClassFolder(dataFolder, m_class));
    RefuseClass(m_class);
}

std::unique_ptr<CSetupImagePrm> CSetupFactory::CreateImagePrm() {
    return std::make_unique<CSetupImagePrmImp>();
}

// Chooses defaults by class and refuses no name: film classes, QA7LM and an unknown class alike
// end in the last branch, with the auto flag at 1 and the film output value. Scnrref only has its
// flag cleared, and its output stays as constructed.
std::unique_ptr<CSetupCondition> CSetupFactory::CreateCondition() {
    auto condition = std::make_unique<CSetupConditionImp>();
    condition->SetAutoFlag(1);
    if (m_class == "Dsc") {
        condition->SetOutput({});
    } else if (m_class == "Srgb") {
        condition->SetOutput({});
        condition->SetAutoFlag(0);
    } else if (m_class == "Scnrref") {
        condition->SetAutoFlag(0);
    } else {
        condition->SetOutput({.filmOutputValue = kFilmOutputValue});
    }
    return condition;
}

// Film classes and QA7LM match no setter branch and keep the values the constructor gave; an
// unknown class is refused.
std::unique_ptr<CQoroUserPrm> CSetupFactory::CreateUserPrm() {
    auto user = std::make_unique<CQoroUserPrm>();
    if (m_class == "Dsc") {
        user->SetSwitch(1);
        user->SetKind(0);
    } else if (m_class == "Scnrref" || m_class == "Srgb") {
        user->SetSwitch(0);
        user->SetKind(4);
    } else if (!IsFilmClass(m_class) && m_class != "QA7LM") {
        user.reset();
        RefuseClass(m_class);
    }
    return user;
}

std::unique_ptr<CStructController> CSetupFactory::CreateStruct(const char* dataFolder) {
    RequireFolder(dataFolder);
    // With false, Srgb would keep its own folder name instead of General, though its struct object
    // takes no folder at all. Scnrbw still maps to Scnrng.
    const std::string classFolder = SetupClassFolder(dataFolder, m_class, false);
    if (IsFilmClass(m_class)) {
        // The joined folder strings are temporaries that live until this statement ends, so their
        // pointers hold good only while the constructor runs.
        return std::make_unique<CXXStruct>(classFolder.c_str(),
                                           SetupCommonFolder(dataFolder).c_str(),
                                           SharpnessFolder(dataFolder).c_str(), m_class.c_str());
    }
    if (m_class == "Dsc") return std::make_unique<CDscStruct>(classFolder.c_str(), m_class.c_str());
    if (m_class == "Scnrref")
        return std::make_unique<CReflectStruct>(classFolder.c_str(), m_class.c_str());
    if (m_class == "Srgb") return std::make_unique<CSrgbStruct>();
    if (m_class == "QA7LM")
        return std::make_unique<CQA7LMStruct>(classFolder.c_str(), m_class.c_str());
    RefuseClass(m_class);
}

}  // namespace qoro
