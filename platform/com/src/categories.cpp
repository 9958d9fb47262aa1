// The component categories manager, built in.
#include "qel/com/categories.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "enumerator.h"
#include "qel/com/alloc.h"
#include "qel/com/bstr.h"
#include "qel/com/object.h"
#include "qel/registry/registry.h"
#include "runtime_internal.h"

namespace qel::detail {

namespace {

constexpr const char* kCategories = "Component Categories";
constexpr const char* kImplemented = "Implemented Categories";
constexpr const char* kRequired = "Required Categories";

// Returns the names of the direct children. A key that cannot be opened gives an empty list, just
// like a key without children, so callers cannot tell the two apart.
std::vector<std::string> subkeys(HKEY root, const std::string& path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    char name[QEL_REG_MAX_KEY_NAME + 1];
    for (DWORD i = 0;; ++i) {
        // The call overwrites size with the length of the name it found, so it must be set back to
        // the full buffer size on each pass.
        DWORD size = sizeof name;
        LONG r = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        // A name too long for the buffer is skipped and the walk goes on with the next index. Any
        // other error ends it with the names gathered so far.
        if (r == ERROR_SUCCESS)
            names.emplace_back(name, size);
        else if (r != ERROR_MORE_DATA)
            break;
    }
    RegCloseKey(key);
    return names;
}

std::vector<GUID> guidSubkeys(const std::string& path) {
    std::vector<GUID> ids;
    // Children whose names do not parse as GUIDs are left out.
    for (const std::string& n : subkeys(HKEY_CLASSES_ROOT, path))
        if (auto g = parseGuid(n)) ids.push_back(*g);
    return ids;
}

bool contains(const CATID* list, ULONG count, const GUID& g) {
    return std::find(list, list + count, g) != list + count;
}

std::string lcidName(LCID lcid) {
    char buf[16];
    // Lower-case hex without prefix or padding: 1033 becomes "409", the same form as the fallback
    // name in GetCategoryDesc.
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(lcid));
    return buf;
}

// Adds or removes one subkey per category below the class's key; the subkey's presence alone is
// the record. Entries are handled in order and a failure stops there, with the earlier ones left
// in place.
HRESULT classCategories(REFCLSID clsid, const char* which, ULONG count, CATID* catids, bool add) {
    if (count > 0 && !catids) return E_POINTER;
    std::string base = classKeyOf(clsid) + "\\" + which;
    for (ULONG i = 0; i < count; ++i) {
        std::string path = base + "\\" + guidToString(catids[i]);
        if (add) {
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &key, nullptr) != ERROR_SUCCESS)
                return E_FAIL;
            RegCloseKey(key);
        } else {
            LONG r = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
            // Removing a category that was not registered counts as success, so unregistering can
            // be repeated.
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return E_FAIL;
        }
    }
    // Once the last category is gone the parent key goes too, so the class is not left with an
    // empty key. The outcome of this clean-up does not affect the result.
    if (!add && subkeys(HKEY_CLASSES_ROOT, base).empty())
        RegDeleteKeyA(HKEY_CLASSES_ROOT, base.c_str());
    return S_OK;
}

// Copy rule for the enumerator. CATEGORYINFO holds its text in the struct itself, so plain
// assignment is a full copy.
struct CategoryInfoCopy {
    static CATEGORYINFO copy(const CATEGORYINFO& i) { return i; }
};

// Both interfaces work straight on HKEY_CLASSES_ROOT and the object has no fields of its own. What
// one instance registers is therefore seen by the next query on another, and each query reads the
// registry afresh.
class CCategoriesManager final : public ComObject<ICatRegister, ICatInformation> {
  public:
    // --- ICatRegister ---
    HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) override {
        if (count > 0 && !infos) return E_POINTER;
        for (ULONG i = 0; i < count; ++i) {
            const CATEGORYINFO& info = infos[i];
            // Stops at the terminator or after 127 characters, so an array without a terminator is
            // not read past its end.
            size_t n = 0;
            while (n < 127 && info.szDescription[n]) ++n;
            std::string text = utf16ToUtf8(std::u16string_view(info.szDescription, n));
            // The text is stored in a value named after the locale, so one category can hold a
            // description for several locales.
            if (regWriteString(HKEY_CLASSES_ROOT,
                               std::string(kCategories) + "\\" + guidToString(info.catid),
                               lcidName(info.lcid), text) != ERROR_SUCCESS)
                return E_FAIL;
        }
        return S_OK;
    }
    HRESULT UnRegisterCategories(ULONG count, CATID* catids) override {
        if (count > 0 && !catids) return E_POINTER;
        for (ULONG i = 0; i < count; ++i) {
            std::string path = std::string(kCategories) + "\\" + guidToString(catids[i]);
            // Removes the category with its descriptions in all locales. The entries under the
            // classes that name this category are not touched.
            LONG r = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return E_FAIL;
        }
        return S_OK;
    }
    HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) override {
        return classCategories(clsid, kImplemented, count, catids, true);
    }
    HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) override {
        return classCategories(clsid, kImplemented, count, catids, false);
    }
    HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) override {
        return classCategories(clsid, kRequired, count, catids, true);
    }
    HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) override {
        return classCategories(clsid, kRequired, count, catids, false);
    }

    // --- ICatInformation ---
    HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<CATEGORYINFO> infos;
        for (const GUID& catid : guidSubkeys(kCategories)) {
            // The zeroed struct supplies the terminator, since the loop below copies at most 127
            // characters.
            CATEGORYINFO info{};
            info.catid = catid;
            info.lcid = lcid;
            LPWSTR text = nullptr;
            // A category without a usable description is still listed, with empty text. The lcid
            // field keeps the locale asked for even when the text came from the fallback.
            if (SUCCEEDED(GetCategoryDesc(catid, lcid, &text))) {
                size_t n = 0;
                while (n < 127 && text[n]) info.szDescription[n] = text[n], ++n;
                CoTaskMemFree(text);
            }
            infos.push_back(info);
        }
        return makeEnumerator<IEnumCATEGORYINFO, CATEGORYINFO, CategoryInfoCopy>(std::move(infos),
                                                                                 out);
    }
    HRESULT GetCategoryDesc(REFCATID catid, LCID lcid, LPWSTR* description) override {
        if (!description) return E_POINTER;
        *description = nullptr;
        std::string path = std::string(kCategories) + "\\" + guidToString(catid);
        HKEY key = nullptr;
        // The key is opened only to tell an unknown category from a known one that has no
        // description; the two get different error codes.
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return CAT_E_CATIDNOEXIST;
        RegCloseKey(key);
        // The description of the locale asked for, else that of any locale the category has.
        auto text = regReadString(HKEY_CLASSES_ROOT, path, lcidName(lcid));
        if (!text) text = regReadString(HKEY_CLASSES_ROOT, path, "409");
        if (!text) return CAT_E_NODESCRIPTION;
        std::u16string w = utf8ToUtf16(*text);
        // The caller owns the returned text and gives it back with CoTaskMemFree, as
        // EnumCategories does. The extra character is for the terminator.
        auto* s = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(WCHAR)));
        if (!s) return E_OUTOFMEMORY;
        std::copy(w.begin(), w.end(), s);
        s[w.size()] = 0;
        *description = s;
        return S_OK;
    }
    HRESULT EnumClassesOfCategories(ULONG countImpl, const CATID* impl, ULONG countReq,
                                    const CATID* req, IEnumGUID** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // A list pointer may be null when its count is 0 or kAny, because the list is then not
        // read.
        if ((countImpl != kAny && countImpl > 0 && !impl) ||
            (countReq != kAny && countReq > 0 && !req))
            return E_POINTER;
        std::vector<GUID> found;
        // Walks every registered class and reads its category keys one class at a time, so the
        // cost grows with the number of classes under CLSID.
        for (const GUID& clsid : guidSubkeys("CLSID"))
            if (qualifies(clsid, countImpl, impl, countReq, req)) found.push_back(clsid);
        return makeEnumerator<IEnumGUID, GUID>(std::move(found), out);
    }
    HRESULT IsClassOfCategories(REFCLSID clsid, ULONG countImpl, const CATID* impl, ULONG countReq,
                                const CATID* req) override {
        // S_FALSE is also a success code, so callers must compare with S_OK; SUCCEEDED is true for
        // both answers.
        return qualifies(clsid, countImpl, impl, countReq, req) ? S_OK : S_FALSE;
    }
    HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** out) override {
        if (!out) return E_POINTER;
        // A class that is unknown or has no such categories yields an empty list here, not an
        // error.
        return makeEnumerator<IEnumGUID, GUID>(guidSubkeys(classKeyOf(clsid) + "\\" + kImplemented),
                                               out);
    }
    HRESULT EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** out) override {
        if (!out) return E_POINTER;
        return makeEnumerator<IEnumGUID, GUID>(guidSubkeys(classKeyOf(clsid) + "\\" + kRequired),
                                               out);
    }

  private:
    // A count of 4294967295 switches that filter off, which is not the same as a count of 0.
    static constexpr ULONG kAny = static_cast<ULONG>(-1);

    // A class passes if it implements at least one category in impl and requires nothing outside
    // req. With impl {A, B} and req {C}, a class implementing A and requiring C passes; one that
    // also requires D fails. With countImpl 0 no class passes, while countReq 0 admits only
    // classes that require nothing.
    static bool qualifies(REFCLSID clsid, ULONG countImpl, const CATID* impl, ULONG countReq,
                          const CATID* req) {
        if (countImpl != kAny) {
            bool any = false;
            for (const GUID& c : guidSubkeys(classKeyOf(clsid) + "\\" + kImplemented))
                any = any || contains(impl, countImpl, c);
            if (!any) return false;
        }
        if (countReq != kAny) {
            // One requirement missing from req is enough to reject the class; a class without
            // requirements gets through this loop untouched.
            for (const GUID& c : guidSubkeys(classKeyOf(clsid) + "\\" + kRequired))
                if (!contains(req, countReq, c)) return false;
        }
        return true;
    }
};

}  // namespace

HRESULT categoriesManagerFactory(REFIID riid, void** ppv) {
    return classFactoryOf<CCategoriesManager>(riid, ppv);
}

}  // namespace qel::detail
