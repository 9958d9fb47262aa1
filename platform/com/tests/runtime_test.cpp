// Registration, creation by class id and ProgID, categories, and the failures of each.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "qel/com/categories.h"
#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "qel/com/registration.h"
#include "qel/com/regsvr.h"
#include "qel/registry/registry.h"
#include "qel/testsupport/temp_station_root.h"
#include "test_interfaces.h"

namespace {

// Every key and value below HKEY_CLASSES_ROOT, one line each.
void dumpKey(HKEY root, const std::string& path, std::set<std::string>& out) {
    HKEY key = nullptr;
    // The root itself is opened with a null subkey. A key that cannot be opened adds no line.
    if (RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    out.insert(path + "\\");
    char name[1024];
    BYTE data[4096];
    for (DWORD i = 0;; ++i) {
        // RegEnumValueA takes the sizes as buffer lengths and overwrites them with the lengths
        // found, so they are set anew on every turn.
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS)
            break;
        // Gives lines such as "QelTest.Widget\[]=TestWidget Class", where the default value has an
        // empty name. The stored size of a string normally includes its null; strnlen drops that
        // and stays within dataSize when there is none.
        out.insert(path + "\\[" + std::string(name, nameSize) + "]=" +
                   std::string(reinterpret_cast<char*>(data),
                               strnlen(reinterpret_cast<char*>(data), dataSize)));
    }
    // Child names are collected first and the key is closed before the recursion, so one key at
    // most is open however deep the tree is.
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        children.emplace_back(name, nameSize);
    }
    RegCloseKey(key);
    // No separator is put before a child of the root: it becomes "CLSID" and not "\CLSID", which
    // would not match the expected lines.
    for (const std::string& c : children) dumpKey(root, path.empty() ? c : path + "\\" + c, out);
}
// A snapshot as a sorted set, so two states can be compared without regard to the order in which
// the registry lists its entries.
std::set<std::string> classesRoot() {
    std::set<std::string> out;
    dumpKey(HKEY_CLASSES_ROOT, "", out);
    return out;
}

const std::string kLibrary = QEL_TEST_COMPONENT;
const std::string kNoEntry = QEL_TEST_NOENTRY;
const std::string kTextFile = QEL_TEST_TEXTFILE;
const std::string kWidgetKey = "CLSID\\{8E2B7C41-1D3A-4F5B-9C6D-7E8F9A0B1C2D}";

// Runs the tool inside this process. args is taken by value because argv needs writable strings,
// and the copies stay alive until the call returns. For {"/s", kLibrary} argc is 3, with the
// program name first.
int runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    static char name[] = "qel-regsvr";
    argv.push_back(name);
    for (auto& a : args) argv.push_back(a.data());
    return qel::registrationTool(static_cast<int>(argv.size()), argv.data());
}

// Fixture that initialises COM on the test's thread but registers nothing. Tests that need the
// test library call registerLibrary(), and the others write the keys they want themselves.
class RuntimeTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
    void registerLibrary() { ASSERT_EQ(runTool({"/s", kLibrary}), 0); }
};

TEST_F(RuntimeTest, RegistrationWritesAndRemovesExactlyTheKeys) {
    // Something of another class that unregistration must leave alone, also a ProgID that has
    // been taken over by another class meanwhile.
    ASSERT_EQ(qel::regWriteString(HKEY_CLASSES_ROOT, "Other.Thing\\CLSID", "",
                                  "{00000000-0000-0000-0000-000000000001}"),
              ERROR_SUCCESS);
    // Taken after the foreign ProgID was written, so that entry belongs to the state that must be
    // back at the end.
    const std::set<std::string> before = classesRoot();

    registerLibrary();
    const std::set<std::string> after = classesRoot();
    // The registered path is compared as text, so links and relative parts are resolved here
    // first.
    const std::string lib = std::filesystem::canonical(kLibrary).string();
    const std::set<std::string> expected = {
        "CLSID\\",
        kWidgetKey + "\\",
        kWidgetKey + "\\[]=TestWidget Class",
        kWidgetKey + "\\ProgID\\",
        kWidgetKey + "\\ProgID\\[]=QelTest.Widget.1",
        kWidgetKey + "\\VersionIndependentProgID\\",
        kWidgetKey + "\\VersionIndependentProgID\\[]=QelTest.Widget",
        kWidgetKey + "\\Programmable\\",
        kWidgetKey + "\\InprocServer32\\",
        kWidgetKey + "\\InprocServer32\\[]=" + lib,
        kWidgetKey + "\\InprocServer32\\[ThreadingModel]=Apartment",
        kWidgetKey + "\\TypeLib\\",
        kWidgetKey + "\\TypeLib\\[]={8E2B7C43-1D3A-4F5B-9C6D-7E8F9A0B1C2D}",
        kWidgetKey + "\\Implemented Categories\\",
        kWidgetKey + "\\Implemented Categories\\{8E2B7C44-1D3A-4F5B-9C6D-7E8F9A0B1C2D}\\",
        kWidgetKey + "\\Required Categories\\",
        kWidgetKey + "\\Required Categories\\{8E2B7C45-1D3A-4F5B-9C6D-7E8F9A0B1C2D}\\",
        "QelTest.Widget.1\\",
        "QelTest.Widget.1\\[]=TestWidget Class",
        "QelTest.Widget.1\\CLSID\\",
        "QelTest.Widget.1\\CLSID\\[]={8E2B7C41-1D3A-4F5B-9C6D-7E8F9A0B1C2D}",
        "QelTest.Widget\\",
        "QelTest.Widget\\[]=TestWidget Class",
        "QelTest.Widget\\CLSID\\",
        "QelTest.Widget\\CLSID\\[]={8E2B7C41-1D3A-4F5B-9C6D-7E8F9A0B1C2D}",
        "QelTest.Widget\\CurVer\\",
        "QelTest.Widget\\CurVer\\[]=QelTest.Widget.1",
    };
    // The two loops check opposite directions: nothing expected is missing, and nothing beyond the
    // listed prefixes has been added.
    for (const std::string& line : expected) EXPECT_TRUE(after.count(line)) << "missing: " << line;
    // The gadget, the type library and its interface are there too; nothing else changed.
    for (const std::string& line : after) {
        if (before.count(line) || expected.count(line)) continue;
        EXPECT_TRUE(line.starts_with("CLSID\\{0E2B7C42") || line.starts_with("TypeLib") ||
                    line.starts_with("Interface"))
            << "unexpected: " << line;
    }
    EXPECT_TRUE(after.count(
        "CLSID\\{0E2B7C42-1D3A-4F5B-9C6D-7E8F9A0B1C2D}\\InprocServer32\\[ThreadingModel]=Both"));
    EXPECT_TRUE(
        after.count("TypeLib\\{8E2B7C43-1D3A-4F5B-9C6D-7E8F9A0B1C2D}\\1.0\\0\\linux64\\[]=" + lib));
    EXPECT_TRUE(
        after.count("Interface\\{8E2B7C40-1D3A-4F5B-9C6D-7E8F9A0B1C2D}\\TypeLib\\[Version]=1.0"));

    ASSERT_EQ(runTool({"/u", "/s", kLibrary}), 0);
    std::set<std::string> removed = classesRoot();
    std::set<std::string> original = before;
    // Just the bare folder line is erased, and from both sets. A key left behind below such a
    // folder has a longer line and still makes the comparison fail.
    for (const char* parent : {"CLSID\\", "TypeLib\\", "Interface\\"}) {
        removed.erase(parent);  // the folders of all classes and libraries may stay
        original.erase(parent);
    }
    EXPECT_EQ(removed, original);
}

TEST_F(RuntimeTest, RegistrationToolAnswersHelpAndRefusesNothingToDo) {
    // Help that was asked for goes to standard output with exit code 0. The same usage text after
    // a wrong call goes to standard error with exit code 1.
    for (const char* help : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(help);
        testing::internal::CaptureStdout();
        EXPECT_EQ(runTool({help}), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Usage: qel-regsvr"),
                  std::string::npos);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(runTool({"/u"}), 1) << "no library named";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Usage: qel-regsvr"), std::string::npos);
}

TEST_F(RuntimeTest, CreatesByClassIdAndProgId) {
    registerLibrary();
    qel::ComPtr<IWidget> w;
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IWidget::iid, w.out()),
        S_OK);
    // 41 + 1 gives 42 only if both calls reach the same object and it keeps its total between
    // them.
    w->Add(41);
    w->Add(1);
    LONG total = 0;
    w->Total(&total);
    EXPECT_EQ(total, 42);

    // After registration "QelTest.Widget\CLSID" is an existing key. Its refusal shows that a
    // ProgID is taken as a name and not as a path into the registry.
    struct Case {
        const char16_t* progId;
        HRESULT hr;
        CLSID clsid;
    } cases[] = {
        {u"QelTest.Widget.1", S_OK, CLSID_TestWidget},
        {u"QelTest.Widget", S_OK, CLSID_TestWidget},  // through CurVer
        {u"qeltest.widget", S_OK, CLSID_TestWidget},  // ProgIDs ignore case
        {u"QelTest.Nothing", CO_E_CLASSSTRING, CLSID_NULL},
        {u"", CO_E_CLASSSTRING, CLSID_NULL},
        {u"QelTest.Widget\\CLSID", CO_E_CLASSSTRING, CLSID_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qel::utf16ToUtf8(c.progId));
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr);
        EXPECT_EQ(clsid, c.clsid);
    }
    CLSID viaString{};
    // CLSIDFromString accepts a ProgID too. The braced text below has a Z as its last digit, which
    // is not hexadecimal, so it is neither a class id nor a known ProgID.
    EXPECT_EQ(CLSIDFromString(u"QelTest.Widget", &viaString), NOERROR);
    EXPECT_EQ(viaString, CLSID_TestWidget);
    EXPECT_EQ(CLSIDFromString(u"{8E2B7C41-1D3A-4F5B-9C6D-7E8F9A0B1C2Z}", &viaString),
              CO_E_CLASSSTRING);

    LPOLESTR progId = nullptr;
    // The versioned ProgID comes back, not the version-independent one. The string is allocated
    // for the caller, who frees it with CoTaskMemFree.
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestWidget, &progId), S_OK);
    EXPECT_EQ(qel::utf16ToUtf8(progId), "QelTest.Widget.1");
    CoTaskMemFree(progId);
    // progId still holds the freed address here, so the null check after it shows that the failing
    // call overwrites the pointer.
    EXPECT_EQ(ProgIDFromCLSID(CLSID_TestGadget, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
    EXPECT_EQ(ProgIDFromCLSID(CLSID_TestWidget, nullptr), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(nullptr, &viaString), E_INVALIDARG);
}

TEST_F(RuntimeTest, CreationFailuresGiveTheStandardResults) {
    registerLibrary();
    // These ids differ in the last digit alone. This one is never written to the registry, while
    // each of the others gets an InprocServer32 that is wrong in its own way.
    const CLSID missing = qel::guid("{11111111-2222-3333-4444-555555555555}");
    const CLSID gone = qel::guid("{11111111-2222-3333-4444-555555555556}");
    const CLSID noEntry = qel::guid("{11111111-2222-3333-4444-555555555557}");
    const CLSID relative = qel::guid("{11111111-2222-3333-4444-555555555558}");
    const CLSID notALibrary = qel::guid("{11111111-2222-3333-4444-555555555559}");
    // Gives just the id as text; the key path around it is put together at each use.
    auto inproc = [](const CLSID& c) { return qel::guidToString(c); };
    // An operator's own library (here a copy of a real one) outside the library folder.
    const CLSID outside = qel::guid("{11111111-2222-3333-4444-55555555555B}");
    const std::filesystem::path copy = root() / "libqel_com_operator.so";
    // The copy has the same content as the working library, so only its folder can be the reason
    // for the refusal.
    std::filesystem::copy_file(kLibrary, copy);
    qel::regWriteString(HKEY_CLASSES_ROOT, "CLSID\\" + inproc(outside) + "\\InprocServer32", "",
                        copy.string());
    const std::string text = kTextFile;  // in the library folder, not a library
    qel::regWriteString(HKEY_CLASSES_ROOT, "CLSID\\" + inproc(gone) + "\\InprocServer32", "",
                        (root() / "missing.so").string());
    qel::regWriteString(HKEY_CLASSES_ROOT, "CLSID\\" + inproc(noEntry) + "\\InprocServer32", "",
                        kNoEntry);
    // A name without a slash would make dlopen search the system's library folders.
    // CO_E_DLLNOTFOUND is expected, so no such search may find the component.
    qel::regWriteString(HKEY_CLASSES_ROOT, "CLSID\\" + inproc(relative) + "\\InprocServer32", "",
                        "libqel_com_testcomponent.so");
    qel::regWriteString(HKEY_CLASSES_ROOT, "CLSID\\" + inproc(notALibrary) + "\\InprocServer32", "",
                        text);
    // A class in the library's key that the library does not serve.
    const CLSID unserved = qel::guid("{11111111-2222-3333-4444-55555555555A}");
    qel::regWriteString(HKEY_CLASSES_ROOT, "CLSID\\" + inproc(unserved) + "\\InprocServer32", "",
                        kLibrary);

    struct Case {
        const char* name;
        CLSID clsid;
        DWORD context;
        IID iid;
        HRESULT hr;
    } cases[] = {
        {"unknown class", missing, CLSCTX_INPROC_SERVER, IWidget::iid, REGDB_E_CLASSNOTREG},
        {"library missing", gone, CLSCTX_INPROC_SERVER, IWidget::iid, CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", noEntry, CLSCTX_INPROC_SERVER, IWidget::iid, CO_E_ERRORINDLL},
        {"relative path is not searched", relative, CLSCTX_INPROC_SERVER, IWidget::iid,
         CO_E_DLLNOTFOUND},
        {"not a library", notALibrary, CLSCTX_INPROC_SERVER, IWidget::iid, CO_E_DLLNOTFOUND},
        {"library outside the library folder", outside, CLSCTX_INPROC_SERVER, IWidget::iid,
         E_ACCESSDENIED},
        {"class not served", unserved, CLSCTX_INPROC_SERVER, IWidget::iid,
         CLASS_E_CLASSNOTAVAILABLE},
        {"local server only", CLSID_TestWidget, CLSCTX_LOCAL_SERVER, IWidget::iid,
         REGDB_E_CLASSNOTREG},
        {"interface not answered", CLSID_TestWidget, CLSCTX_INPROC_SERVER, IClassFactory::iid,
         E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set to a non-null value so that every failing case also proves that the out pointer is
        // cleared.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &p), c.hr);
        EXPECT_EQ(p, nullptr);
    }
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so the check
    // cannot load it by itself. A handle adds a reference, which is why it is closed again below.
    void* operatorCode = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(operatorCode, nullptr) << "the library outside the library folder was loaded";
    if (operatorCode) dlclose(operatorCode);
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IWidget::iid, nullptr),
        E_POINTER);
    EXPECT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               nullptr),
              E_POINTER);
    // Not a real object: any call through this address would crash. Aggregation must be refused
    // before the outer object is touched.
    IUnknown* outer = reinterpret_cast<IUnknown*>(0x20);
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, outer, CLSCTX_INPROC_SERVER, IWidget::iid, &p),
              CLASS_E_NOAGGREGATION);
}

TEST_F(RuntimeTest, UnusedLibrariesAreUnloadedAndUsedOnesKept) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps a library mapped after its last dlclose";
#endif
    // Registered by hand: the registration tool keeps the libraries it ran loaded.
    ASSERT_EQ(qel::regWriteString(HKEY_CLASSES_ROOT, kWidgetKey + "\\InprocServer32", "",
                                  std::filesystem::canonical(kLibrary).string()),
              ERROR_SUCCESS);
    // Looks without loading. The probe's own reference is given back at once, since it would
    // otherwise keep the library in memory and spoil the later steps.
    auto loaded = [] {
        void* h = dlopen(std::filesystem::canonical(kLibrary).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    };
    qel::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.out()),
              S_OK);
    qel::ComPtr<IWidget> widget;
    ASSERT_EQ(factory->CreateInstance(nullptr, IWidget::iid, widget.out()), S_OK);
    // The lock belongs to the library and not to this factory, so it remains after the factory is
    // released. The widget and the lock are then the two things that keep the library.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();

    // The steps build on one another and must stay in this order: each takes one more reason away,
    // and kept says whether the library should survive the clean-up that follows.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool kept;
    } steps[] = {
        {"a live object and a lock", [] {}, true},
        {"a lock only", [&] { widget.reset(); }, true},
        {"nothing alive",
         [&] {
             // The lock is given back through a new factory of the still loaded library.
             qel::ComPtr<IClassFactory> f;
             ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr,
                                        IID_IClassFactory, f.out()),
                       S_OK);
             // Balances the LockServer(TRUE) above. f is released on leaving the lambda, before
             // CoFreeUnusedLibraries runs.
             f->LockServer(FALSE);
         },
         false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // Unloading happens on this call, so the state is looked at straight after it.
        CoFreeUnusedLibraries();
        EXPECT_EQ(loaded(), s.kept);
    }
    // An unloaded library is loaded again when needed.
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IWidget::iid,
                               widget.out()),
              S_OK);
    EXPECT_TRUE(loaded());
}

TEST_F(RuntimeTest, ThreadsMustInitialiseFirst) {
    registerLibrary();
    struct Case {
        const char* name;
        DWORD first, second;
        HRESULT hr;
    } cases[] = {
        {"same model again", COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED, S_FALSE},
        {"other model", COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new thread, because initialisation counts per thread and the test's
        // own thread was initialised in SetUp.
        std::thread([&] {
            void* p = reinterpret_cast<void*>(1);
            EXPECT_EQ(
                CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IWidget::iid, &p),
                CO_E_NOTINITIALIZED);
            EXPECT_EQ(p, nullptr);
            EXPECT_FALSE(qel::comInitialized());
            EXPECT_EQ(CoInitializeEx(nullptr, c.first), S_OK);
            EXPECT_EQ(CoInitializeEx(nullptr, c.second), c.hr);
            EXPECT_TRUE(qel::comInitialized());
            // S_FALSE still counts as an initialisation and needs its own CoUninitialize, so the
            // first case has two to undo. RPC_E_CHANGED_MODE adds none, so the second case has
            // one.
            if (c.hr == S_FALSE) CoUninitialize();
            CoUninitialize();
            EXPECT_FALSE(qel::comInitialized());
            CoUninitialize();  // one too many does nothing
        }).join();
    }
}

TEST_F(RuntimeTest, CategoriesEnumerateClassesInAStableOrder) {
    qel::ComPtr<ICatRegister> reg;
    // The test library is not registered in this test, so the category manager has to be available
    // without it.
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatRegister, reg.out()),
              S_OK);
    qel::ComPtr<ICatInformation> info = reg.as<ICatInformation>();
    ASSERT_TRUE(info);

    CATEGORYINFO cat{};
    cat.catid = CATID_TestWidgets;
    cat.lcid = 0x409;
    // Longer than the field can hold. Five characters are replaced by four, which leaves 199; the
    // first 127 are copied, and the last of the 128 places takes the null.
    std::u16string longText(200, u'x');
    longText.replace(0, 5, u"\u30C6\u30B9\u30C8 ");  // non-ASCII start
    std::copy_n(longText.begin(), 127, cat.szDescription);
    cat.szDescription[127] = 0;
    ASSERT_EQ(reg->RegisterCategories(1, &cat), S_OK);
    LPWSTR desc = nullptr;
    ASSERT_EQ(info->GetCategoryDesc(CATID_TestWidgets, 0x409, &desc), S_OK);
    // All 127 characters must return, the non-ASCII ones at the start included.
    EXPECT_EQ(std::u16string(desc), longText.substr(0, 127));
    CoTaskMemFree(desc);
    EXPECT_EQ(info->GetCategoryDesc(CATID_TestRequired, 0x409, &desc), CAT_E_CATIDNOEXIST);

    // Registered in an order that is not the order of their ids.
    const CLSID c3 = qel::guid("{C0000000-0000-0000-0000-000000000003}");
    const CLSID c1 = qel::guid("{A0000000-0000-0000-0000-000000000001}");
    const CLSID c2 = qel::guid("{b0000000-0000-0000-0000-000000000002}");
    const CLSID other = qel::guid("{D0000000-0000-0000-0000-000000000004}");
    const CLSID needy = qel::guid("{E0000000-0000-0000-0000-000000000005}");
    CATID widgets = CATID_TestWidgets, required = CATID_TestRequired;
    CATID unrelated = qel::guid("{F0000000-0000-0000-0000-000000000006}");
    // All four offer the widget category. c2 also requires CATID_TestRequired and needy requires
    // the unrelated category, so the lists below differ by what the caller offers.
    for (const CLSID& c : {c3, c1, c2, needy})
        ASSERT_EQ(reg->RegisterClassImplCategories(c, 1, &widgets), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(other, 1, &unrelated), S_OK);
    ASSERT_EQ(reg->RegisterClassReqCategories(c2, 1, &required), S_OK);
    ASSERT_EQ(reg->RegisterClassReqCategories(needy, 1, &unrelated), S_OK);

    // Lists the classes that implement the widget category, given the nReq categories the caller
    // offers in req. Items are fetched one at a time until Next returns something other than S_OK.
    auto list = [&](ULONG nReq, const CATID* req) {
        qel::ComPtr<IEnumGUID> e;
        EXPECT_EQ(info->EnumClassesOfCategories(1, &widgets, nReq, req, e.put()), S_OK);
        std::vector<CLSID> ids;
        EXPECT_EQ(e->Reset(), S_OK);
        GUID g;
        ULONG n = 0;
        while (e->Next(1, &g, &n) == S_OK && n == 1) ids.push_back(g);
        return ids;
    };
    // Classes whose required categories are all offered; the order is that of the ids.
    EXPECT_EQ(list(1, &required), (std::vector<CLSID>{c1, c2, c3}));
    // With nothing offered, c2 drops out along with needy, as both have a requirement that is not
    // met.
    EXPECT_EQ(list(0, nullptr), (std::vector<CLSID>{c1, c3}));
    // A count of -1 switches the test of requirements off, so needy appears as well. "other" stays
    // out because it implements a different category.
    EXPECT_EQ(list(static_cast<ULONG>(-1), nullptr), (std::vector<CLSID>{c1, c2, c3, needy}));
    EXPECT_EQ(info->IsClassOfCategories(other, 1, &widgets, 0, nullptr), S_FALSE);
    EXPECT_EQ(info->IsClassOfCategories(c2, 1, &widgets, 1, &required), S_OK);

    ASSERT_EQ(reg->UnRegisterClassImplCategories(c1, 1, &widgets), S_OK);
    // c1 has lost the category, while needy is still left out for its unmet requirement.
    EXPECT_EQ(list(1, &required), (std::vector<CLSID>{c2, c3}));
    ASSERT_EQ(reg->UnRegisterCategories(1, &widgets), S_OK);
    EXPECT_EQ(info->GetCategoryDesc(CATID_TestWidgets, 0x409, &desc), CAT_E_CATIDNOEXIST);
    qel::ComPtr<IEnumGUID> e;
    // A count of 1 with a null array is refused, as is a null place for the enumerator in the next
    // call.
    EXPECT_EQ(info->EnumClassesOfCategories(1, nullptr, 0, nullptr, e.put()), E_POINTER);
    EXPECT_EQ(info->EnumClassesOfCategories(1, &widgets, 0, nullptr, nullptr), E_POINTER);
}

TEST_F(RuntimeTest, RegistrationToolOptionsAndExitCodes) {
    // registered is the state after the case, not what the case itself did. The cases share one
    // registry, so the unregister case has to follow the one that registers.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit;
        bool registered;
    } cases[] = {
        {"no library", {"/s"}, 1, false},
        {"unknown option", {"/x", kLibrary}, 1, false},
        {"n without i", {"/n", "/s", kLibrary}, 1, false},
        {"missing library", {"/s", (root() / "none.so").string()}, 3, false},
        {"no entry point", {"/s", kNoEntry}, 4, false},
        {"no DllInstall", {"/s", "/i", kLibrary}, 4, false},
        {"register, dash form", {"-S", kLibrary}, 0, true},
        {"unregister", {"/u", "/s", kLibrary}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exit code 1 stands for wrong arguments, 3 for a library that cannot be loaded and 4 for
        // a missing entry point. The -S case shows that a dash and a capital letter are accepted
        // too.
        EXPECT_EQ(runTool(c.args), c.exit);
        // Looks at the registry as well as the exit code, so a failed run that had still written
        // the key would be noticed.
        EXPECT_EQ(
            qel::regReadString(HKEY_CLASSES_ROOT, kWidgetKey + "\\InprocServer32", "").has_value(),
            c.registered);
    }
}

}  // namespace
