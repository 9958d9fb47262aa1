// The component runtime: per-thread initialisation, creation of objects by class id or ProgID
// from registered libraries and server programs, and passing interfaces between threads.
//
// Threads. Each thread that uses components calls CoInitialize (or CoInitializeEx) first and
// CoUninitialize as often when it is done; calls without it fail with CO_E_NOTINITIALIZED. A
// thread initialised apartment-threaded (the default) owns the objects it creates: other threads
// reach them only through a marshalled reference (CoMarshalInterThreadInterfaceInStream), whose
// calls are posted to the owner's message queue (qel/messages) and run when the owner dispatches
// messages; the calling thread waits for the result. A multithreaded thread (COINIT_MULTITHREADED)
// has no queue: references marshalled from it are used directly.
//
// Class lookup (HKEY_CLASSES_ROOT of the station's registry, as DllRegisterServer writes it):
//   CLSID\{clsid}\InprocServer32  default value: absolute path of the shared library,
//                                 ThreadingModel: "Apartment", "Both", "Free" or absent
//   CLSID\{clsid}\LocalServer32   default value: absolute path of the server program, quoted
//                                 when it holds spaces, then arguments separated by spaces
//                                 (taken as they are: no shell, no search); the program is
//                                 started with those and "-Embedding" (qel/com/remote.h)
//   CLSID\{clsid}\ProgID, VersionIndependentProgID; <ProgID>\CLSID (and CurVer)
// A library is loaded once per process (by its registered path, never by a search) and stays
// loaded until CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK.
// Built-in classes (the component categories manager) need no registration.
//
// Results of the creation calls: E_POINTER (null out pointer; *ppv is nulled when given),
// CO_E_NOTINITIALIZED, REGDB_E_CLASSNOTREG (no registration for the requested contexts),
// CO_E_DLLNOTFOUND (the registered library cannot be loaded: missing, unreadable, not a library),
// CO_E_ERRORINDLL (it lacks DllGetClassObject), CO_E_SERVER_EXEC_FAILURE (the server program
// cannot be started, ends, or does not offer the class within kServerStartTimeoutMs; one that
// is still running then is ended), E_ACCESSDENIED (the class's endpoint belongs to another
// user), RPC_E_DISCONNECTED (the server ended during activation, even after one new try),
// CLASS_E_CLASSNOTAVAILABLE (the library does not serve the class), CLASS_E_NOAGGREGATION,
// E_NOINTERFACE (also: no proxy is registered for riid of a local server), or the object's own
// failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qel/com/alloc.h"
#include "qel/com/bstr.h"
#include "qel/com/guid.h"
#include "qel/com/hresult.h"
#include "qel/com/unknown.h"

// Execution contexts.
using CLSCTX = DWORD;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Thread models of CoInitializeEx.
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;

// First call on the thread: S_OK; further calls with the same model: S_FALSE (each needs its
// CoUninitialize); another model: RPC_E_CHANGED_MODE (needs no CoUninitialize). reserved: null.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// Undoes one successful CoInitialize. The last one ends the thread's apartment: references that
// other threads hold to its objects are released here, on this thread, and their calls fail with
// RPC_E_DISCONNECTED from then on. Without initialisation it does nothing.
void CoUninitialize();

// The class factory (or another interface) of a class.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID riid,
                         LPVOID* ppv);
// CoGetClassObject for IClassFactory, then CreateInstance(outer, riid).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         LPVOID* ppv);
// Unloads the libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// ProgID -> class id: the ProgID key's CLSID value (following CurVer first when the ProgID has
// one). CO_E_CLASSSTRING for an unknown ProgID, E_INVALIDARG for null pointers.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// Class id -> ProgID: a new task-allocator string (CoTaskMemFree) of CLSID\{clsid}\ProgID.
// REGDB_E_CLASSNOTREG when the class has none, E_INVALIDARG for a null out pointer.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

// --- Local servers (a server program offers its classes to other processes) ---

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

// Offers a class factory: in this process at once, and to other processes over the class's
// endpoint <root>/run/com/{clsid}.sock when clsContext includes CLSCTX_LOCAL_SERVER. The factory
// is held until CoRevokeClassObject. cookie receives the registration's id. Calls from other
// processes run on the calling thread while it dispatches messages (an apartment-threaded thread;
// a multithreaded one has them run on the connections' own threads). REGCLS_SINGLEUSE serves
// one activation from other processes, then stops offering to them; REGCLS_MULTIPLEUSE and
// REGCLS_MULTI_SEPARATE serve every one. The end of the calling thread's apartment stops the
// offer and cuts off its clients (their references are released there).
// E_INVALIDARG for a null factory or cookie, CO_E_NOTINITIALIZED, CO_E_OBJISREG when another
// living process offers the class, E_FAIL when the endpoint cannot be made.
// The server program decides itself when to end (typically when its last object is released,
// with PostQuitMessage); a client process that ends or crashes gives back its references.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsContext, DWORD flags,
                              LPDWORD cookie);
// Stops the offer (clients already connected keep their objects). E_INVALIDARG for an unknown
// cookie.
HRESULT CoRevokeClassObject(DWORD cookie);

// --- Interfaces across threads ---

// A byte stream; the only streams here are the in-memory ones that marshalling uses.
struct IStream : IUnknown {
    static constexpr IID iid = qel::guid("{0000000C-0000-0000-C000-000000000046}");
    // Reads up to size bytes; *read (may be null) gets the count. S_FALSE at the end.
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
    // origin: 0 start, 1 current, 2 end.
    virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) = 0;

  protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;
inline constexpr IID IID_IStream = IStream::iid;

// Marshals riid of object (on its owner thread) into a new stream for one other thread of this
// process. The stream holds a reference to the object until it is unmarshalled or released.
// E_NOINTERFACE when the object does not answer riid or no proxy is known for riid (see
// qel/com/marshal.h), CO_E_NOTINITIALIZED.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* object, LPSTREAM* stream);
// Takes the reference out of the stream (on the thread that uses it) and releases the stream.
// On the owner's own thread this gives the object itself; elsewhere a proxy whose calls run on
// the owner's thread. CO_E_NOTINITIALIZED, E_INVALIDARG for a stream not made by the call above
// or already used, RPC_E_DISCONNECTED when the owner's apartment has ended.
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID riid, LPVOID* ppv);

namespace qel {

// True when the calling thread is initialised for components.
bool comInitialized();

// A new empty in-memory stream (one reference).
HRESULT createMemoryStream(IStream** stream);

// The next number of one counter shared by every module of the process (1, 2, ...; never 0, and
// after 2^31 - 1 it starts again at 1). Thread-safe. Components number their operations with it,
// so that two operations started at once never share a number.
LONG nextOperationNumber();

}  // namespace qel
