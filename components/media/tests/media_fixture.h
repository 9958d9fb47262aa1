// The media control's list and watch tests: a station root with the kit registered, drive E: a
// card in a folder of the test, and stand-ins for the camera-name format components (DCF and
// CIFF) that the station itself does not deliver.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "format_test.h"
#include "qel/com/com.h"
#include "qel/com/registration.h"
#include "qel/com/testsupport.h"
#include "qel/registry/registry.h"
#include "zop/MediaDrives.h"
#include "zop/ZOPMediaControl.h"

namespace zoptest {

// A format component of a given type that takes every file and reads none.
class CStandInFormat : public qel::ComObject<IZOPImageFormat> {
  public:
    // The type is the one thing that sets instances apart; CStandInFactory hands it on for each
    // component it creates.
    explicit CStandInFormat(ULONG type) : m_type(type) {}
    HRESULT getFormatType(ULONG* p) override { return give(p, m_type); }
    // Says yes to any path, so this component never narrows the choice of files. Which names count
    // as camera names is left to the media control.
    HRESULT isEnableImageFile(BSTR, SHORT* p) override { return give(p, SHORT(1)); }
    HRESULT open(BSTR, BSTR) override { return E_FAIL; }
    HRESULT close() override { return S_OK; }
    HRESULT readImage(IUnknown*, LONG, LONG, LONG, LONG*) override { return E_FAIL; }
    HRESULT readThumbnail(IUnknown*, LONG, LONG*) override { return E_FAIL; }
    HRESULT writeImage(IUnknown*, LONG, LONG*) override { return E_FAIL; }
    HRESULT get_MenuText(BSTR* p) override { return text(p, "stand-in"); }
    // Extensions are separated by a backslash; this text names two, JPG and TIF.
    HRESULT get_DefaultExt(BSTR* p) override { return text(p, "JPG\\TIF"); }
    HRESULT get_ImageWidth(LONG* p) override { return give(p, LONG(0)); }
    HRESULT get_ImageLength(LONG* p) override { return give(p, LONG(0)); }
    HRESULT get_ImageXResolution(SHORT* p) override { return give(p, SHORT(0)); }
    HRESULT get_ImageYResolution(SHORT* p) override { return give(p, SHORT(0)); }
    HRESULT get_ImageResolutionUnit(SHORT* p) override { return give(p, SHORT(0)); }
    HRESULT get_ThumbnailWidth(LONG* p) override { return give(p, LONG(0)); }
    HRESULT get_ThumbnailLength(LONG* p) override { return give(p, LONG(0)); }
    HRESULT get_ThumbnailXResolution(SHORT* p) override { return give(p, SHORT(0)); }
    HRESULT get_ThumbnailYResolution(SHORT* p) override { return give(p, SHORT(0)); }
    HRESULT get_ThumbnailResolutionUnit(SHORT* p) override { return give(p, SHORT(0)); }
    HRESULT get_ImageDescription(BSTR* p) override { return text(p, ""); }
    HRESULT get_MakerName(BSTR* p) override { return text(p, ""); }
    HRESULT get_ModelName(BSTR* p) override { return text(p, ""); }
    HRESULT GetDateTime(LONG*, LONG*, LONG*, LONG*, LONG*, LONG*) override { return E_FAIL; }
    HRESULT get_Flash(SHORT* p) override { return give(p, SHORT(0)); }
    // The setters accept a value and drop it: the matching getters go on answering 0.
    HRESULT put_Flash(SHORT) override { return S_OK; }
    HRESULT get_BrightnessValueChild(LONG* p) override { return give(p, LONG(0)); }
    HRESULT put_BrightnessValueChild(LONG) override { return S_OK; }
    HRESULT get_BrightnessValueMother(LONG* p) override { return give(p, LONG(0)); }
    HRESULT put_BrightnessValueMother(LONG) override { return S_OK; }

  private:
    // T is deduced from both arguments, so they must agree exactly. That is why callers write
    // SHORT(1) or LONG(0): a bare 0 is an int and would not compile. A null target gives E_POINTER
    // and nothing is written.
    template <class T>
    static HRESULT give(T* p, T v) {
        if (!p) return E_POINTER;
        *p = v;
        return S_OK;
    }
    // detach takes the string out of the temporary, whose destructor would otherwise free it. The
    // caller owns the result and has to free it.
    static HRESULT text(BSTR* p, const char* s) {
        if (!p) return E_POINTER;
        *p = qel::Bstr(std::string(s)).detach();
        return S_OK;
    }
    ULONG m_type;
};

class CStandInFactory : public qel::ComObject<IClassFactory> {
  public:
    explicit CStandInFactory(ULONG type) : m_type(type) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        // Aggregation is refused before anything is created.
        if (outer) return CLASS_E_NOAGGREGATION;
        // Each call makes a new component with the factory's type and asks it for the wanted
        // interface.
        return qel::createInstance<CStandInFormat>(riid, ppv, m_type);
    }
    // Nothing to count: the factory lives in the test process itself, with no server to keep
    // running.
    HRESULT LockServer(BOOL) override { return S_OK; }

  private:
    ULONG m_type;
};

// The category registration and the class object offer must both use this identifier, or the
// component would be found in the list but not answered by the offer.
inline constexpr CLSID CLSID_StandInDCF = qel::guid("{7A1C0E52-3B94-4F6D-9E21-5C8D7B6A4F01}");

// Gives each test its own root with drive E: ready. FormatTest sets up first, because the registry
// writes and the card folder depend on it. Tests add drives with setDrive, offer the DCF component
// if they need it, and then call media.
class MediaFixture : public FormatTest {
  protected:
    void SetUp() override {
        FormatTest::SetUp();
        ASSERT_TRUE(qel::test::registerComponents({"Cardbay"}));
        std::filesystem::create_directories(card());
        setDrive('E', card());
    }
    void TearDown() override {
        // A cookie of 0 means that nothing was offered. The offer holds for the whole process, so
        // without this call it would still answer in later tests.
        if (m_cookie) CoRevokeClassObject(m_cookie);
        FormatTest::TearDown();
    }

    std::filesystem::path card() const { return root() / "card"; }
    // Stores the mount point under the drive letter. A control created earlier may still hold the
    // old table, so call this before media. A failed assertion leaves just this helper, not the
    // test that called it.
    static void setDrive(char letter, const std::filesystem::path& mount) {
        ASSERT_EQ(qel::regWriteString(HKEY_LOCAL_MACHINE, ZOP_MEDIA_DRIVES_KEY,
                                      std::string(1, letter), mount.string()),
                  ERROR_SUCCESS);
    }

    // Offers a DCF component (format type 4) in this process, listed in the format category.
    void offerDCFComponent() {
        // Two steps are needed: the registration lets a search of the format category find the
        // class, and the class object registered afterwards answers the request to create it.
        qel::ClassRegistration c;
        c.clsid = CLSID_StandInDCF;
        c.description = "Stand-in DCF component";
        c.localServer = true;  // never started: the offer below answers first
        c.implementedCategories = {CATID_IZOPImageFormatComponent};
        c.requiredCategories = {CATID_IZOPComponentRequired};
        ASSERT_EQ(qel::registerClass(c, (root() / "no-such-server").string()), S_OK);
        qel::ComPtr<IClassFactory> factory;
        ASSERT_EQ(
            qel::createInstance<CStandInFactory>(IID_IClassFactory, factory.out(), ZOP_FORMAT_DCF),
            S_OK);
        // Multiple use lets one offer serve repeated creations. The cookie is what TearDown needs
        // to withdraw it.
        ASSERT_EQ(CoRegisterClassObject(CLSID_StandInDCF, factory.get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &m_cookie),
                  S_OK);
    }

    // A new control per call, so limits and lists are not shared between calls. The check is
    // non-fatal because a fatal one cannot be used in a function that returns a value; on failure
    // the pointer returned may be null.
    qel::ComPtr<IZOPMediaControl> media() {
        qel::ComPtr<IZOPMediaControl> m;
        EXPECT_EQ(CoCreateInstance(CLSID_ZOPMediaControl, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZOPMediaControl, m.out()),
                  S_OK);
        return m;
    }

    // A file (with its folders) under a base folder; its bytes, or a few of its own.
    static std::filesystem::path touch(const std::filesystem::path& base, const std::string& rel,
                                       const Bytes& bytes = {}) {
        const std::filesystem::path p = base / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        // Empty bytes mean that none were given, so this helper cannot make an empty file. An
        // existing file of the same name is overwritten.
        if (bytes.empty())
            out << rel;
        else
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }

    static std::string fileName(IZOPMediaControl* m, LONG id, ULONG* type = nullptr) {
        qel::Bstr name;
        // The call's result is not checked, so the type starts at 0 for the case that nothing is
        // written.
        ULONG t = 0;
        m->GetImageFileName(id, name.out(), &t);
        if (type) *type = t;
        return name.utf8();
    }
    static std::vector<std::string> names(IZOPMediaControl* m) {
        // Starts at 0 so that a control without a list yields no names.
        SHORT n = 0;
        m->get_NumImage(&n);
        std::vector<std::string> v;
        for (LONG i = 0; i < n; ++i) v.push_back(fileName(m, i));
        return v;
    }

  private:
    DWORD m_cookie = 0;
};

}  // namespace zoptest
