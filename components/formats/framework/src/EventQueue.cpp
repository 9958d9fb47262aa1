/*
 * Passes thread and command events on to the connected IZOPEvent sinks, either at once or, while
 * frozen, after holding them in order. The Add methods build a heap record and give it to
 * Dispatch, which fires and frees it, drops it, or stores it in the list, depending on the freeze
 * count and the delete switch. FireEvents later sends the stored records through the same Fire
 * switch. A record has one owner at a time, and whoever takes it over must free it, on failure
 * too. Lowering the freeze count sends nothing by itself; the caller has to call FireEvents.
 */
#include "zop/EventQueue.h"

#include <cstring>
#include <new>

#include "qel/com/alloc.h"
#include "zop/ZOPComponent.h"

namespace {
void deleteRecord(EVENT_DATA* d) {
    // Only abort records are given strings, by AddAbortEvent. A new kind that owns memory must be
    // freed here as well.
    if (d->kind == EVENT_KIND_ABORT) {
        SysFreeString(d->ErrorString);
        SysFreeString(d->ErrorStringEx);
    }
    delete d;
}
BSTR copyOf(BSTR s) {
    // Copies by stored length, so embedded null characters survive, and a null string stays null.
    return s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
}
}  // namespace

// Takes ownership of the record whatever the result: if the array can't grow, the record is freed
// here and the caller must not touch it again.
BOOL CEventDataList::Add(EVENT_DATA* data) {
    if (m_count == m_capacity) {
        // Grows in steps of 100: a count of 0 gives room for 100, a full 100 gives 200.
        ULONG capacity = 100 * (m_count / 100 + 1);
        auto* grown = static_cast<EVENT_DATA**>(
            CoTaskMemRealloc(m_array, static_cast<SIZE_T>(capacity) * sizeof(EVENT_DATA*)));
        // The old array is still valid after a failed realloc, so m_array and m_capacity are
        // changed only once the new block is there.
        if (!grown) {
            deleteRecord(data);
            return FALSE;
        }
        m_array = grown;
        m_capacity = capacity;
    }
    m_array[m_count++] = data;
    return TRUE;
}

void CEventDataList::RemoveAll() {
    for (ULONG i = 0; i < m_count; ++i) deleteRecord(m_array[i]);
    CoTaskMemFree(m_array);
    m_array = nullptr;
    m_count = m_capacity = 0;
}

// Hands over the array itself without copying records. Whatever the other list held is freed
// first, and this list ends up empty and ready for new records.
void CEventDataList::MoveTo(CEventDataList& other) {
    other.RemoveAll();
    other.m_array = m_array;
    other.m_count = m_count;
    other.m_capacity = m_capacity;
    m_array = nullptr;
    m_count = m_capacity = 0;
}

// --- CProxyIZOPEvent ---

HRESULT CProxyIZOPEvent::Fire_OnStartThread(LONG processID) {
    return qel::fireEach<IZOPEvent>(*m_point,
                                    [&](IZOPEvent* s) { return s->OnStartThread(processID); });
}
HRESULT CProxyIZOPEvent::Fire_OnProcess(LONG processID, SHORT progress) {
    return qel::fireEach<IZOPEvent>(
        *m_point, [&](IZOPEvent* s) { return s->OnProcess(processID, progress); });
}
HRESULT CProxyIZOPEvent::Fire_OnEndThread(LONG processID) {
    return qel::fireEach<IZOPEvent>(*m_point,
                                    [&](IZOPEvent* s) { return s->OnEndThread(processID); });
}
HRESULT CProxyIZOPEvent::Fire_OnCancelThread(LONG processID) {
    return qel::fireEach<IZOPEvent>(*m_point,
                                    [&](IZOPEvent* s) { return s->OnCancelThread(processID); });
}
HRESULT CProxyIZOPEvent::Fire_OnAbortThread(LONG processID, SHORT ComCategory, SHORT ErrorLevel,
                                            LONG ErrorCode, BSTR ErrorString, LONG ErrorCodeEx,
                                            BSTR ErrorStringEx, LONG yy, LONG mm, LONG dd, LONG hh,
                                            LONG mn, LONG ss) {
    return qel::fireEach<IZOPEvent>(*m_point, [&](IZOPEvent* s) {
        return s->OnAbortThread(processID, ComCategory, ErrorLevel, ErrorCode, ErrorString,
                                ErrorCodeEx, ErrorStringEx, yy, mm, dd, hh, mn, ss);
    });
}
HRESULT CProxyIZOPEvent::Fire_OnCommand(SHORT ComCategory, LONG eventID, LONG data0, LONG data1) {
    return qel::fireEach<IZOPEvent>(
        *m_point, [&](IZOPEvent* s) { return s->OnCommand(ComCategory, eventID, data0, data1); });
}

// --- CEventQueue ---

void CEventQueue::FreezeEvent(LONG bFreezeSw, LONG bDeleteSw) {
    // Only the value 1 freezes; any other value thaws one level. The count stops at zero, so a
    // surplus thaw can't cancel a later freeze.
    if (bFreezeSw == 1)
        ++m_freezeCount;
    else if (m_freezeCount > 0)
        --m_freezeCount;
    // Overwritten by each call, thaws included, so the latest call decides for the events that
    // follow. Records already held are not affected.
    m_deleteSw = bDeleteSw;
}

HRESULT CEventQueue::Fire(const EVENT_DATA& d) {
    switch (d.kind) {
        case EVENT_KIND_START:
            return m_proxy.Fire_OnStartThread(d.processID);
        case EVENT_KIND_PROCESS:
            return m_proxy.Fire_OnProcess(d.processID, d.progress);
        case EVENT_KIND_END:
            return m_proxy.Fire_OnEndThread(d.processID);
        case EVENT_KIND_CANCEL:
            return m_proxy.Fire_OnCancelThread(d.processID);
        case EVENT_KIND_ABORT:
            // Level, date and time come from the owner's error record at the moment of firing,
            // while the codes and texts come from the queued record. An abort held through a
            // freeze therefore reports the owner's state at release.
            return m_proxy.Fire_OnAbortThread(
                d.processID, d.ComCategory, m_owner->m_ErrorLevel, d.ErrorCode, d.ErrorString,
                d.ErrorCodeEx, d.ErrorStringEx, m_owner->m_yy, m_owner->m_mm, m_owner->m_dd,
                m_owner->m_hh, m_owner->m_mn, m_owner->m_ss);
        case EVENT_KIND_COMMAND:
            return m_proxy.Fire_OnCommand(d.ComCategory, d.eventID, d.data0, d.data1);
        default:
            return E_UNEXPECTED;
    }
}

namespace {
EVENT_DATA* newRecord(SHORT kind, LONG processID) {
    // The braces zero the record, so fields a kind does not use are 0 or null.
    auto* d = new (std::nothrow) EVENT_DATA{};
    if (d) {
        d->kind = kind;
        d->processID = processID;
    }
    return d;
}
}  // namespace

// Takes ownership of d on each path. Null, from a failed allocation, gives FALSE, so callers may
// pass the result of newRecord unchecked.
BOOL CEventQueue::Dispatch(EVENT_DATA* d, bool holdAlways) {
    if (!d) return FALSE;
    if (m_freezeCount == 0) {
        BOOL ok = SUCCEEDED(Fire(*d));
        deleteRecord(d);
        return ok;
    }
    // The delete switch counts only while frozen. With holdAlways the record is stored regardless.
    if (m_deleteSw != 0 && !holdAlways) {
        deleteRecord(d);
        return FALSE;
    }
    return m_list.Add(d);
}

BOOL CEventQueue::AddStartEvent(LONG processID) {
    // Whether a start survives the delete switch is set per queue by m_holdStarts.
    return Dispatch(newRecord(EVENT_KIND_START, processID), m_holdStarts);
}

BOOL CEventQueue::AddProcessEvent(LONG processID, SHORT progress) {
    EVENT_DATA* d = newRecord(EVENT_KIND_PROCESS, processID);
    if (d) d->progress = progress;
    return Dispatch(d, false);
}

BOOL CEventQueue::AddEndEvent(LONG processID) {
    return Dispatch(newRecord(EVENT_KIND_END, processID), false);
}

BOOL CEventQueue::AddCancelEvent(LONG processID) {
    return Dispatch(newRecord(EVENT_KIND_CANCEL, processID), false);
}

BOOL CEventQueue::AddCommandEvent(SHORT ComCategory, LONG eventID, LONG data0, LONG data1) {
    EVENT_DATA* d = newRecord(EVENT_KIND_COMMAND, 0);
    if (d) {
        d->ComCategory = ComCategory;
        d->eventID = eventID;
        d->data0 = data0;
        d->data1 = data1;
    }
    return Dispatch(d, false);
}

BOOL CEventQueue::AddAbortEvent(LONG processID, SHORT ComCategory, LONG ErrorCode, BSTR ErrorString,
                                LONG ErrorCodeEx, BSTR ErrorStringEx) {
    EVENT_DATA* d = newRecord(EVENT_KIND_ABORT, processID);
    if (!d) return FALSE;
    d->ComCategory = ComCategory;
    d->ErrorCode = ErrorCode;
    // The record needs its own copies, since it may be fired long after the caller has freed its
    // strings.
    d->ErrorString = copyOf(ErrorString);
    d->ErrorCodeEx = ErrorCodeEx;
    d->ErrorStringEx = copyOf(ErrorStringEx);
    return Dispatch(d, true);  // held even when the delete switch is set
}

BOOL CEventQueue::FireEvents() {
    // Taken out first: a sink may freeze, add or fire again while these are fired.
    CEventDataList firing;
    m_list.MoveTo(firing);
    BOOL ok = TRUE;
    // The freeze count is not looked at here, so a sink that freezes during the loop does not stop
    // the remaining records. Events added meanwhile go to m_list and wait for a later call.
    for (ULONG i = 0; i < firing.GetCount(); ++i) ok = SUCCEEDED(Fire(*firing.GetAt(i)));
    return ok;
}
