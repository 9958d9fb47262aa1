// The helper modules (component list, id list, error messages, error strings) and module
// registration with component categories.
#include "qel/com/categories.h"
#include "qel/registry/registry.h"
#include "test_component.h"
#include "zop/ZOPRegister.h"

namespace {

// The tests create the helper classes through CoCreateInstance, so their modules have to be
// registered first. If that fails, the fatal assertion in SetUp keeps the test body from running.
class HelpersTest : public ZOPTest {
  protected:
    void SetUp() override {
        ZOPTest::SetUp();
        ASSERT_TRUE(qel::test::registerComponents({"Kitroster", "Faultwords"}));
    }
};

TEST_F(HelpersTest, KitrosterKeepsOrderAndHandsOutReferences) {
    qel::ComPtr<IZOPKitroster> list;
    ASSERT_EQ(CoCreateInstance(CLSID_ZOPKitroster, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPKitroster,
                               list.out()),
              S_OK);
    auto a = makeWorker(), b = makeWorker();
    ASSERT_EQ(list->Add(a->identity(), 0), S_OK);
    ASSERT_EQ(list->Add(b->identity(), 0), S_OK);
    // A rejected null must not take up a slot, which the count of 2 below confirms.
    EXPECT_EQ(list->Add(nullptr, 0), E_POINTER);
    LONG count = 0;
    list->GetCount(&count);
    EXPECT_EQ(count, 2);
    qel::ComPtr<IUnknown> second;
    ASSERT_EQ(list->GetAt(1, second.put()), S_OK);
    // Compares COM identity, so the result does not depend on which interface pointer the list
    // hands back.
    EXPECT_TRUE(qel::isSameObject(second.get(), b->identity()));
    struct Case {
        LONG index;
        HRESULT hr;
    } cases[] = {{-1, E_INVALIDARG}, {2, E_INVALIDARG}, {0, S_OK}};
    // With two entries, 2 is the first index past the end and -1 the nearest one below the start.
    for (const Case& c : cases) {
        // A junk pointer, so the test notices if a failing GetAt does not null its output: Release
        // would then be called on address 1.
        IUnknown* p = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(list->GetAt(c.index, &p), c.hr) << c.index;
        if (p)
            p->Release();
        else
            EXPECT_NE(c.hr, S_OK);
    }
    EXPECT_EQ(list->GetAt(0, nullptr), E_POINTER);
    // The list's references and the one handed out are all given back (checked by LSan).
    EXPECT_EQ(list->RemoveAll(), S_OK);
    list->GetCount(&count);
    EXPECT_EQ(count, 0);
}

TEST_F(HelpersTest, GuidListAndErrorStringsModule) {
    qel::ComPtr<IZOPGUIDList> ids;
    ASSERT_EQ(CoCreateInstance(CLSID_ZOPGUIDList, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPGUIDList,
                               ids.out()),
              S_OK);
    ids->Add(&CLSID_ZOPKitroster);
    ids->Add(&IID_IZOPEvent);
    LONG count = 0;
    ids->GetCount(&count);
    EXPECT_EQ(count, 2);
    GUID g{};
    EXPECT_EQ(ids->GetAt(1, &g), S_OK);
    // The second id added is at index 1, so the list keeps its order.
    EXPECT_EQ(g, IID_IZOPEvent);
    // Index 2 is one past the last of the two ids.
    EXPECT_EQ(ids->GetAt(2, &g), E_INVALIDARG);
    EXPECT_EQ(ids->Add(nullptr), E_POINTER);

    qel::ComPtr<IZOPFaultwords> words;
    EXPECT_EQ(CoCreateInstance(CLSID_ZOPFaultwords, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZOPFaultwords, words.out()),
              S_OK);
    CLSID byProgId{};
    // The name without a version number must lead to the same class as the versioned one.
    EXPECT_EQ(CLSIDFromProgID(u"Kitroster.ZOPKitroster", &byProgId), S_OK);
    EXPECT_EQ(byProgId, CLSID_ZOPKitroster);
}

// Calls the message object directly, without an error record in between, to check what it fills in
// for a given category, code and level hint.
TEST_F(HelpersTest, ErrorMessagesGiveTextLevelAndTime) {
    qel::ComPtr<IZOPFaultdesk> desk;
    ASSERT_EQ(CoCreateInstance(CLSID_ZOPFaultdesk, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPFaultdesk,
                               desk.out()),
              S_OK);
    LONG yy = 0, mm = 0, dd = 0, hh = 0, mn = 0, ss = 0;
    SHORT level = 0;
    qel::Bstr text, ex("\xE5\xBC\x95\xE6\x95\xB0");
    // Category 5 with code 3, extra code 1000 and level hint 2. The hint comes back as the level,
    // and both codes and the extra text appear in the message.
    ASSERT_EQ(desk->GetErrorMessage(5, 3, &yy, &mm, &dd, &hh, &mn, &ss, text.out(), &level, 1000,
                                    ex.get(), 2),
              S_OK);
    EXPECT_EQ(level, 2);
    // The clock is not pinned here, so the date can only be checked for being plausible.
    EXPECT_GE(yy, 2020);
    EXPECT_GE(mm, 1);
    EXPECT_EQ(text.utf8(), "Image format error 3 (1000): \xE5\xBC\x95\xE6\x95\xB0");
    // A missing year pointer alone is enough for the call to be refused.
    EXPECT_EQ(desk->GetErrorMessage(5, 3, nullptr, &mm, &dd, &hh, &mn, &ss, text.out(), &level, 0,
                                    nullptr, 1),
              E_POINTER);
}

// Follows one class through registration, category queries, added categories and removal, reading
// the registry directly where the text matters.
TEST_F(HelpersTest, ModuleRegistrationWritesCategoriesAndClasses) {
    const CLSID clsid = qel::guid("{2D6F0A73-5B3C-4E8D-9A1F-7C2B3D4E5F61}");
    qel::ClassRegistration c;
    c.clsid = clsid;
    c.description = "ZOPImageFormat Class";
    c.progId = "Testleaf.ZOPImageFormat.1";
    c.versionIndependentProgId = "Testleaf.ZOPImageFormat";
    c.implementedCategories = {CATID_IZOPImageFormatComponent};
    c.requiredCategories = {CATID_IZOPComponentRequired};
    // Longer than a category description may be, to test the cut at 127 characters. It must
    // outlive reg, which is given only its character pointer.
    const std::string longName(200, 'L');
    ZOPModuleRegistration reg{{{CATID_IZOPImageFormatComponent, ZOP_CATEGORY_NAME_FORMAT},
                               {CATID_IZOPComponentRequired, longName.c_str()}},
                              {c},
                              {}};
    // Any address inside the module will do, as it only serves to find the file the class is
    // registered under.
    ASSERT_EQ(ZOPRegisterModule(reg, reinterpret_cast<const void*>(&ZOPRegisterModule)), S_OK);
    const std::string cat = "Component Categories\\{CA6040C0-95A5-11D2-BC0E-0004AC441EC1}";
    // The value name "409" is the locale 1033 in hexadecimal, under which the descriptions are
    // written.
    EXPECT_EQ(qel::regReadString(HKEY_CLASSES_ROOT, cat, "409"), "ZOP Image Format Component");
    EXPECT_EQ(
        qel::regReadString(HKEY_CLASSES_ROOT,
                           "Component Categories\\{D4AD8DE0-962C-11D2-BC0F-0004AC441EC1}", "409"),
        longName.substr(0, 127));

    qel::ComPtr<ICatInformation> info;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatInformation, info.out()),
              S_OK);
    // A class matches if it implements one of the first categories and requires nothing outside
    // the second list. This one implements the format category and requires just the one listed.
    EXPECT_EQ(info->IsClassOfCategories(clsid, 1, &CATID_IZOPImageFormatComponent, 1,
                                        &CATID_IZOPComponentRequired),
              S_OK);

    // Adds a second implemented category beside the first, so the next query can match on it.
    EXPECT_EQ(RegisterClassImplCategory(clsid, CATID_IZOPOtherComponent, TRUE), S_OK);
    EXPECT_EQ(info->IsClassOfCategories(clsid, 1, &CATID_IZOPOtherComponent, 1,
                                        &CATID_IZOPComponentRequired),
              S_OK);
    // The class now requires a category that the query below does not list, so the same question
    // that gave S_OK before must give S_FALSE.
    EXPECT_EQ(RegisterClassReqCategory(clsid, CATID_IZOPMediaComponent, TRUE), S_OK);
    EXPECT_EQ(info->IsClassOfCategories(clsid, 1, &CATID_IZOPOtherComponent, 1,
                                        &CATID_IZOPComponentRequired),
              S_FALSE);

    ASSERT_EQ(ZOPUnregisterModule(reg), S_OK);
    // The lookup finds no value at all once the class is gone, which is not the same as finding an
    // empty one.
    EXPECT_FALSE(qel::regReadString(HKEY_CLASSES_ROOT, "Testleaf.ZOPImageFormat\\CLSID", ""));
    EXPECT_EQ(qel::regReadString(HKEY_CLASSES_ROOT, cat, "409"),
              "ZOP Image Format Component");  // categories stay
}

}  // namespace
