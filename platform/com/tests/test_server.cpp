// A server program for the local-server tests. Started with "-Embedding" it offers
// CLSID_TestRemote and ends when its last object is released; "--exit" ends at once with 3,
// "--idle" runs without offering anything, and "--vanishing-client" is a client instead: it creates
// an object of the class and ends without releasing it (exit code 0 once it had the object). As a
// guard against tests that fail half-way, it also ends after a minute without objects.
#include <unistd.h>

#include <cstring>

#include "qel/com/com.h"
#include "qel/com/object.h"
#include "qel/messages/messages.h"
#include "test_remote.h"

namespace {

int g_objects = 0;  // only the main thread creates and releases objects

class CTestRemote : public qel::ComObject<ITestRemote, ITestLocalOnly> {
  public:
    CTestRemote() { ++g_objects; }
    void FinalRelease() override {
        if (--g_objects == 0) PostQuitMessage(0);
    }

    HRESULT Add(LONG n) override {
        m_total += n;
        return S_OK;
    }
    HRESULT Total(LONG* total) override {
        if (!total) return E_POINTER;
        *total = m_total;
        return S_OK;
    }
    HRESULT Echo(BSTR text, BSTR* reply) override {
        if (!reply) return E_POINTER;
        *reply = text ? qel::bstrFromUtf8("<" + qel::utf8FromBstr(text) + ">") : nullptr;
        return S_OK;
    }
    HRESULT Mirror(VARIANT* in, VARIANT* out) override {
        if (!in || !out) return E_POINTER;
        VariantInit(out);
        return VariantCopy(out, in);
    }
    HRESULT Scale(SHORT factor, double value, double* result, SHORT* sign) override {
        if (!result || !sign) return E_POINTER;
        *result = factor * value;
        *sign = *result < 0 ? -1 : 1;
        return S_OK;
    }
    HRESULT ProcessId(LONG* pid) override {
        if (!pid) return E_POINTER;
        *pid = static_cast<LONG>(::getpid());
        return S_OK;
    }
    HRESULT Fail(LONG hr) override { return hr; }
    HRESULT Die() override { ::_exit(7); }
    HRESULT Hang() override {
        for (;;) ::pause();
    }
    HRESULT CreateChild(LONG start, ITestRemote** child) override {
        HRESULT hr =
            qel::createInstance<CTestRemote>(ITestRemote::iid, reinterpret_cast<void**>(child));
        if (SUCCEEDED(hr)) (*child)->Add(start);
        return hr;
    }

  private:
    LONG m_total = 0;
};

void endWhenUnused(HWND, UINT, UINT_PTR, DWORD) {
    if (g_objects == 0) PostQuitMessage(0);
}

void runLoop() {
    SetTimer(nullptr, 0, 60000, &endWhenUnused);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
}

}  // namespace

int main(int argc, char** argv) {
    bool embedding = false, idle = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exit") == 0) return 3;
        if (std::strcmp(argv[i], "--idle") == 0) idle = true;
        if (std::strcmp(argv[i], "-Embedding") == 0) embedding = true;
        if (std::strcmp(argv[i], "--vanishing-client") == 0) {
            CoInitialize(nullptr);
            ITestRemote* obj = nullptr;
            if (FAILED(CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER,
                                        ITestRemote::iid, reinterpret_cast<void**>(&obj))) ||
                FAILED(obj->Add(1)))
                return 4;
            ::_exit(0);  // as if it crashed: nothing is released
        }
    }
    if (FAILED(CoInitialize(nullptr))) return 1;
    int code = 0;
    if (idle) {
        runLoop();
    } else if (embedding) {
        qel::ComPtr<IUnknown> factory;
        qel::createInstance<qel::ClassFactory<CTestRemote>>(IID_IUnknown, factory.out());
        DWORD cookie = 0;
        if (SUCCEEDED(CoRegisterClassObject(CLSID_TestRemote, factory.get(), CLSCTX_LOCAL_SERVER,
                                            REGCLS_MULTIPLEUSE, &cookie))) {
            runLoop();
            CoRevokeClassObject(cookie);
        } else {
            code = 2;
        }
    }
    CoUninitialize();
    return code;
}
