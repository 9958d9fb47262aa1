// The kit's event queue: events of a component are fired to its advised sinks at once, or held
// back while the caller has frozen them and fired in order when the freeze ends.
#pragma once

#include "qel/com/connection.h"
#include "zop/ZOPInterfaces.h"

class CZOPErrorRecord;

// One held-back event. Fields a kind does not use stay unset; an abort record owns copies of its
// two texts.
struct EVENT_DATA {
    SHORT kind;  // EVENT_KIND_*
    LONG processID;
    SHORT progress;
    SHORT ComCategory;
    LONG ErrorCode;
    BSTR ErrorString;
    LONG ErrorCodeEx;
    BSTR ErrorStringEx;
    LONG eventID;
    LONG data0;
    LONG data1;
};
constexpr SHORT EVENT_KIND_START = 0;
constexpr SHORT EVENT_KIND_PROCESS = 1;
constexpr SHORT EVENT_KIND_END = 2;
constexpr SHORT EVENT_KIND_CANCEL = 3;
constexpr SHORT EVENT_KIND_ABORT = 4;
constexpr SHORT EVENT_KIND_COMMAND = 5;

// An ordered list of records that it owns: the array of record pointers comes from the task
// allocator and grows in steps of 100 entries; the records from the heap.
class CEventDataList {
  public:
    CEventDataList() = default;
    ~CEventDataList() { RemoveAll(); }
    CEventDataList(const CEventDataList&) = delete;
    CEventDataList& operator=(const CEventDataList&) = delete;

    // Takes ownership of data; FALSE (and data deleted) when the array cannot grow.
    BOOL Add(EVENT_DATA* data);
    EVENT_DATA* GetAt(ULONG index) const { return index < m_count ? m_array[index] : nullptr; }
    ULONG GetCount() const { return m_count; }
    // Deletes every record (freeing an abort record's texts) and the array.
    void RemoveAll();
    // Moves every record into other (emptied first).
    void MoveTo(CEventDataList& other);

  private:
    ULONG m_count = 0;
    EVENT_DATA** m_array = nullptr;
    ULONG m_capacity = 0;
};

// Fires IZOPEvent calls to every advised sink in order, skipping empty places and holding a
// reference to each sink during its call; each returns the HRESULT of the last sink called
// (S_OK when there is none).
class CProxyIZOPEvent {
  public:
    explicit CProxyIZOPEvent(qel::ConnectionPoint* point) : m_point(point) {}
    HRESULT Fire_OnStartThread(LONG processID);
    HRESULT Fire_OnProcess(LONG processID, SHORT progress);
    HRESULT Fire_OnEndThread(LONG processID);
    HRESULT Fire_OnCancelThread(LONG processID);
    HRESULT Fire_OnAbortThread(LONG processID, SHORT ComCategory, SHORT ErrorLevel, LONG ErrorCode,
                               BSTR ErrorString, LONG ErrorCodeEx, BSTR ErrorStringEx, LONG yy,
                               LONG mm, LONG dd, LONG hh, LONG mn, LONG ss);
    HRESULT Fire_OnCommand(SHORT ComCategory, LONG eventID, LONG data0, LONG data1);

  private:
    qel::ConnectionPoint* m_point;
};

// One per component object. Not thread-safe: used on the component's thread.
class CEventQueue {
  public:
    // point: the owner's IZOPEvent connection point; owner: the error record whose level, date
    // and time every abort event carries.
    CEventQueue(qel::ConnectionPoint* point, const CZOPErrorRecord* owner)
        : m_proxy(point), m_owner(owner) {}

    // bFreezeSw 1 adds a freeze, anything else takes one away (not below 0); the delete switch
    // becomes bDeleteSw either way. The caller then fires the held events when the count is 0.
    void FreezeEvent(LONG bFreezeSw, LONG bDeleteSw);
    ULONG GetFreezeCnt() const { return m_freezeCount; }
    // The BMP component's variant: start events are held like abort events, whatever the
    // delete switch.
    void SetHoldStartEvents(bool hold) { m_holdStarts = hold; }
    LONG GetDeleteSw() const { return m_deleteSw; }

    // Not frozen: fired at once (TRUE when the HRESULT is not negative). Frozen with a delete
    // switch other than 0: dropped (FALSE). Frozen otherwise: held (FALSE when it cannot be).
    BOOL AddStartEvent(LONG processID);
    BOOL AddProcessEvent(LONG processID, SHORT progress);
    BOOL AddEndEvent(LONG processID);
    BOOL AddCancelEvent(LONG processID);
    BOOL AddCommandEvent(SHORT ComCategory, LONG eventID, LONG data0, LONG data1);
    // Not frozen: fired at once with the owner's level, date and time. Frozen: always held,
    // whatever the delete switch (the texts are copied).
    BOOL AddAbortEvent(LONG processID, SHORT ComCategory, LONG ErrorCode, BSTR ErrorString,
                       LONG ErrorCodeEx, BSTR ErrorStringEx);

    // Fires the held events in order (an abort with the owner's level, date and time as they
    // stand now) and deletes them. TRUE when the last fire succeeded or nothing was held.
    BOOL FireEvents();
    ULONG GetHeldCount() const { return m_list.GetCount(); }
    void RemoveAll() { m_list.RemoveAll(); }

  private:
    // Fires, drops or holds one new record (which it then owns).
    BOOL Dispatch(EVENT_DATA* data, bool holdAlways);
    HRESULT Fire(const EVENT_DATA& data);

    CEventDataList m_list;
    LONG m_deleteSw = 0;
    ULONG m_freezeCount = 0;
    bool m_holdStarts = false;
    CProxyIZOPEvent m_proxy;
    const CZOPErrorRecord* m_owner;
};
