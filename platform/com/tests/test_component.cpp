// A component library for the tests: two classes (a widget with ProgIDs and categories, and a
// gadget without ProgIDs), self-registering.
#include "qel/base/module.h"
#include "qel/com/categories.h"
#include "qel/com/com.h"
#include "qel/com/object.h"
#include "qel/com/registration.h"
#include "test_interfaces.h"

namespace {

// The running total belongs to one object, so two widgets count apart. Total checks its out
// pointer before writing and answers null with E_POINTER.
class CWidget : public qel::ComObject<IWidget> {
  public:
    HRESULT Add(LONG n) override {
        m_total += n;
        return S_OK;
    }
    HRESULT Total(LONG* out) override {
        if (!out) return E_POINTER;
        *out = m_total;
        return S_OK;
    }

  private:
    LONG m_total = 0;
};

// Adds no behaviour. The separate type gives classFactoryOf a second instantiation, so the
// gadget's CLSID leads to a factory of its own.
class CGadget : public CWidget {};

const qel::ClassEntry kClasses[] = {
    {&CLSID_TestWidget, &qel::classFactoryOf<CWidget>},
    {&CLSID_TestGadget, &qel::classFactoryOf<CGadget>},
};

// Built by a function so that registering and unregistering work from the same description and
// cannot drift apart.
qel::ClassRegistration widgetRegistration() {
    qel::ClassRegistration r;
    r.clsid = CLSID_TestWidget;
    r.description = "TestWidget Class";
    r.progId = "QelTest.Widget.1";
    r.versionIndependentProgId = "QelTest.Widget";
    r.typeLib = &LIBID_TestWidget;
    r.implementedCategories = {CATID_TestWidgets};
    r.requiredCategories = {CATID_TestRequired};
    return r;
}
// Sets no ProgIDs, type library or required categories, which stay at their defaults, but names a
// threading model, which the widget leaves unset.
qel::ClassRegistration gadgetRegistration() {
    qel::ClassRegistration r;
    r.clsid = CLSID_TestGadget;
    r.description = "TestGadget Class";
    r.threadingModel = "Both";
    r.implementedCategories = {CATID_TestWidgets};
    return r;
}
qel::TypeLibRegistration typeLib() {
    return {LIBID_TestWidget, "1.0", "QelTest 1.0 Type Library", {{IWidget::iid, "IWidget"}}};
}

}  // namespace

QEL_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return qel::getClassObject(kClasses, clsid, riid, ppv);
}

QEL_COM_EXPORT HRESULT DllCanUnloadNow() {
    return qel::moduleCanUnloadNow();
}

QEL_COM_EXPORT HRESULT DllRegisterServer() {
    // The address of a function in this library identifies the library's own file, not the program
    // that loaded it.
    std::string path =
        qel::moduleFileOf(reinterpret_cast<const void*>(&DllRegisterServer)).string();
    HRESULT hr = qel::registerClass(widgetRegistration(), path);
    // A failure skips the steps after it and becomes the result.
    if (SUCCEEDED(hr)) hr = qel::registerClass(gadgetRegistration(), path);
    if (SUCCEEDED(hr)) hr = qel::registerTypeLib(typeLib(), path);
    return hr;
}

// Tries all three removals even if one fails, so a missing entry does not keep the others
// registered. The result is the first failure in call order: if the widget succeeds and the gadget
// fails, hr2 is returned.
QEL_COM_EXPORT HRESULT DllUnregisterServer() {
    HRESULT hr = qel::unregisterClass(widgetRegistration());
    HRESULT hr2 = qel::unregisterClass(gadgetRegistration());
    HRESULT hr3 = qel::unregisterTypeLib(typeLib());
    return FAILED(hr) ? hr : FAILED(hr2) ? hr2 : hr3;
}
