// Faultdesk: the error-message component. It turns a component's error numbers into a message
// text, a level and a time stamp: the level is the caller's level hint, the time the station's
// local time, and the text names the component kind and the number (with the caller's extended
// text after it when there is one), in English or, for language 1, Japanese.
#include <cstdio>
#include <string>

#include "qel/clock/clock.h"
#include "qel/com/object.h"
#include "zop/ZOPInterfaces.h"
#include "zop/ZOPRegister.h"

namespace {

const char* kindName(SHORT category, bool japanese) {
    switch (category) {
        case ZOP_CATEGORY_IMAGE:
            return japanese ? "\xE7\x94\xBB\xE5\x83\x8F" : "Image";
        case ZOP_CATEGORY_MEDIA:
            return japanese ? "\xE3\x83\xA1\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xA2" : "Media";
        case ZOP_CATEGORY_PROCESS:
            return japanese ? "\xE5\x87\xA6\xE7\x90\x86" : "Image processing";
        case ZOP_CATEGORY_FORMAT:
            return japanese
                       ? "\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xBC\xE3\x83\x9E\xE3\x83\x83\xE3\x83\x88"
                       : "Image format";
        default:
            return japanese ? "\xE3\x82\xB3\xE3\x83\xB3\xE3\x83\x9D\xE3\x83\xBC\xE3\x83\x8D\xE3\x83"
                              "\xB3\xE3\x83\x88"
                            : "Component";
    }
}

class CZOPFaultdesk : public qel::ComObject<IZOPFaultdesk, IZOPLanguage> {
  public:
    HRESULT GetErrorMessage(SHORT category, SHORT number, LONG* yy, LONG* mm, LONG* dd, LONG* hh,
                            LONG* mn, LONG* ss, BSTR* message, SHORT* level, SHORT numberEx,
                            BSTR textEx, SHORT levelHint) override {
        if (!yy || !mm || !dd || !hh || !mn || !ss || !message || !level) return E_POINTER;
        SYSTEMTIME now;
        GetLocalTime(&now);
        *yy = now.wYear, *mm = now.wMonth, *dd = now.wDay;
        *hh = now.wHour, *mn = now.wMinute, *ss = now.wSecond;
        *level = levelHint;
        const bool japanese = m_language == 1;
        char head[128];
        std::snprintf(head, sizeof head,
                      japanese ? "%s\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC %d" : "%s error %d",
                      kindName(category, japanese), static_cast<int>(number));
        std::string text = head;
        std::string ex = qel::utf8FromBstr(textEx);
        if (!ex.empty()) {
            char code[32];
            std::snprintf(code, sizeof code, " (%d): ", static_cast<int>(numberEx));
            text += code + ex;
        }
        *message = qel::bstrFromUtf8(text);
        return *message ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT get_LanguageCode(SHORT* p) override {
        if (!p) return E_POINTER;
        *p = m_language;
        return S_OK;
    }
    HRESULT put_LanguageCode(SHORT code) override {
        m_language = code;
        return S_OK;
    }

  private:
    SHORT m_language = 0;
};

const qel::ClassEntry kClasses[] = {
    {&CLSID_ZOPFaultdesk, &qel::classFactoryOf<CZOPFaultdesk>},
};

ZOPModuleRegistration registration() {
    qel::ClassRegistration c;
    c.clsid = CLSID_ZOPFaultdesk;
    c.description = "ZOPFaultdesk Class";
    c.progId = "Faultdesk.ZOPFaultdesk.1";
    c.versionIndependentProgId = "Faultdesk.ZOPFaultdesk";
    c.threadingModel = "Both";  // worker threads of the kit record errors through it too
    return {{}, {c}, {}};
}

}  // namespace

ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
