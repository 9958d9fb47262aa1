#include "zop/ZOPOperation.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/marshal.h"
#include "qel/messages/messages.h"

namespace {

// IZOPEvent reached from a worker thread: every call runs on the component's thread.
class CIZOPEventProxy : public qel::Proxy<IZOPEvent> {
  public:
    using Proxy::Proxy;
    HRESULT OnStartThread(LONG id) override {
        return forward([=](IZOPEvent* t) { return t->OnStartThread(id); });
    }
    HRESULT OnProcess(LONG id, SHORT progress) override {
        return forward([=](IZOPEvent* t) { return t->OnProcess(id, progress); });
    }
    HRESULT OnEndThread(LONG id) override {
        return forward([=](IZOPEvent* t) { return t->OnEndThread(id); });
    }
    HRESULT OnCancelThread(LONG id) override {
        return forward([=](IZOPEvent* t) { return t->OnCancelThread(id); });
    }
    HRESULT OnAbortThread(LONG id, SHORT cat, SHORT level, LONG code, BSTR text, LONG codeEx,
                          BSTR textEx, LONG yy, LONG mm, LONG dd, LONG hh, LONG mn,
                          LONG ss) override {
        return forward([=](IZOPEvent* t) {
            return t->OnAbortThread(id, cat, level, code, text, codeEx, textEx, yy, mm, dd, hh, mn,
                                    ss);
        });
    }
    HRESULT OnCommand(SHORT cat, LONG eventID, LONG data0, LONG data1) override {
        return forward([=](IZOPEvent* t) { return t->OnCommand(cat, eventID, data0, data1); });
    }
    HRESULT FreezeEvent(LONG freeze, LONG drop) override {
        return forward([=](IZOPEvent* t) { return t->FreezeEvent(freeze, drop); });
    }
};

// Lives in this translation unit so that every module that starts operations registers it.
const qel::ProxyRegistration s_eventProxy(IZOPEvent::iid, &qel::makeProxy<CIZOPEventProxy>);

// Static TLS: kit modules are loaded and unloaded at run time, and a dynamic TLS block of an
// unloaded module is left for the sanitizers to trip over.
__attribute__((tls_model("initial-exec"))) thread_local CZOPOperation* t_current = nullptr;

}  // namespace

CZOPOperation* CZOPOperation::Current() {
    return t_current;
}

int CZOPOperation::Progress(long done, long total) {
    if (total == 0) return 0;
    float percent = static_cast<float>(done) * 100.0f / static_cast<float>(total);
    SHORT value = static_cast<SHORT>(static_cast<int32_t>(percent));
    if (value > m_lastPercent) {
        m_lastPercent = value;
        if (m_events) m_events->OnProcess(m_processID, value);
    }
    return 0;
}

int ZOPProgressCallback(long done, long total) {
    CZOPOperation* op = CZOPOperation::Current();
    return op ? op->Progress(done, total) : 0;
}

void CZOPOperation::RunWork(CZOPOperation& op, IStream* stream, CZOPErrorRecord& record,
                            const Work& work, BOOL* result) {
    *result = FALSE;
    CoInitialize(nullptr);
    if (FAILED(CoGetInterfaceAndReleaseStream(stream, IZOPEvent::iid, op.m_events.out()))) {
        CoUninitialize();
        record.SetErrInfo(ZOP_ERR_THREAD, 0, nullptr, 2);
        return;
    }
    CZOPOperation* outer = std::exchange(t_current, &op);
    *result = work(op);
    t_current = outer;
    if (op.m_threaded) {
        if (*result) {
            op.m_events->OnEndThread(op.m_processID);
        } else {
            // The real numbers stay readable through IZOPErrInfo; the event carries the record's
            // texts with the fixed abort number.
            op.m_events->OnAbortThread(op.m_processID, record.m_ComCategory, record.m_ErrorLevel,
                                       ZOP_ERR_NO_MEMORY, record.m_ErrorString, 0,
                                       record.m_ErrorStringEx, record.m_yy, record.m_mm,
                                       record.m_dd, record.m_hh, record.m_mn, record.m_ss);
        }
    }
    op.m_events.reset();
    CoUninitialize();
}

HRESULT CZOPOperation::Start(IZOPEvent* self, CZOPErrorRecord& record, LONG enableProcess,
                             LONG* pProcessID, Work work) {
    IStream* stream = nullptr;
    if (!self || FAILED(CoMarshalInterThreadInterfaceInStream(IZOPEvent::iid, self, &stream))) {
        record.SetErrInfo(ZOP_ERR_THREAD, 0, nullptr, 2);
        return E_FAIL;
    }
    LONG requested = pProcessID ? *pProcessID : 0;

    if (enableProcess == 0) {
        CZOPOperation op;
        // One counter for the whole process: operations started in the same second (by any
        // component) never share a number.
        op.m_processID = requested != 0 ? requested : qel::nextOperationNumber();
        if (pProcessID) *pProcessID = op.m_processID;
        BOOL result = FALSE;
        RunWork(op, stream, record, work, &result);
        return result ? S_OK : E_FAIL;
    }

    // The thread learns its process id (and the caller fires the start event) before the work
    // begins.
    auto op = std::shared_ptr<CZOPOperation>(new CZOPOperation);
    op->m_threaded = true;
    std::promise<DWORD> started;
    std::promise<void> go;
    std::future<DWORD> threadId = started.get_future();
    std::shared_future<void> mayRun = go.get_future().share();
    try {
        std::thread([op, stream, &record, work = std::move(work), mayRun,
                     started = std::move(started)]() mutable {
            started.set_value(qel::currentThreadId());
            mayRun.wait();
            BOOL result = FALSE;
            RunWork(*op, stream, record, work, &result);
        }).detach();
    } catch (const std::system_error&) {
        stream->Release();
        record.SetErrInfo(ZOP_ERR_THREAD, 0, nullptr, 2);
        return E_FAIL;
    }
    op->m_processID = requested != 0 ? requested : static_cast<LONG>(threadId.get());
    if (pProcessID) *pProcessID = op->m_processID;
    self->OnStartThread(op->m_processID);
    go.set_value();
    return S_OK;
}
