// The engine's object model. Every engine object is one block from its memory manager that
// begins with the common header (iFace_IObject), then zero or more interface sections, then the
// class's own fields. A section begins with its type id and its size; generic code finds it by
// type id (QueryInterface) and calls through its slots without knowing the class. Type ids are
// compared as addresses: the interface's name text is its identity, its contents never compared.
//
// Also here: the environment pair every constructor receives, and EngineOp, the frame of the
// error protocol (ErrManager.h) that every engine operation follows.
#pragma once

#include <cstdint>

#include "ErrManager.h"
#include "MemManager.h"
#include "iFace_ErrorIds.h"

namespace irisweep {

using EngineResult = ErrInfo*;  // null: success
using TypeId = const char*;

extern const char kTypeId_iFace_IObject[];
extern const char kTypeId_iFace_IReader[];
extern const char kTypeId_iFace_IWriter[];
extern const char kTypeId_iFace_IEngine[];

struct EngineEnv {
    MemManager* memManager;
    ErrManager* errManager;
};

struct iFace_IObject {
    TypeId typeId;  // always kTypeId_iFace_IObject
    std::uint32_t headerSize;
    const char* className;
    std::uint32_t sectionCount;
    std::uint32_t objectSize;
    void (*destroy)(iFace_IObject* object);
    void (*spare)(iFace_IObject* object);
    // The last two fields are an environment pair that the object hands to constructors it calls.
    MemManager* memManager;
    ErrManager* errManager;
};

// What every interface section begins with.
struct iFace_ISection {
    TypeId typeId;
    std::uint32_t size;
};

// Type id, header size and managers; the constructor fills the class's own entries afterwards.
void InitObjectHeader(iFace_IObject* object, const EngineEnv* env);
// The object for kTypeId_iFace_IObject, else the first section of that type id, else null.
void* QueryInterface(iFace_IObject* object, TypeId typeId);
// Ignores null; destroys through the object's destroy slot.
void DeleteObject(iFace_IObject* object);
// The empty routine every class stores in its spare slot.
void SpareObjectOperation(iFace_IObject* object);

inline EngineEnv EnvOf(const iFace_IObject& object) {
    return EngineEnv{object.memManager, object.errManager};
}

// Allocates count bytes from the manager, kind 0, tagged with the caller's file and line.
inline void* EngineAlloc(MemManager* mm, std::uint64_t bytes, const char* file, int line) {
    if (bytes > UINT32_MAX) return nullptr;
    return mm->Alloc(mm, static_cast<std::uint32_t>(bytes), 0, file, line);
}
inline void* EngineCalloc(MemManager* mm, std::uint64_t bytes, const char* file, int line) {
    if (bytes > UINT32_MAX) return nullptr;
    return mm->Calloc(mm, 1, static_cast<std::uint32_t>(bytes), 0, file, line);
}

// One operation's frame: Enter at construction; fail() records an error at this operation;
// failed() tells whether an error is current (set here or by a callee); cleanup() begins error
// processing when one is; leave() is the last call and its result the operation's. An operation
// called while its caller cleans up keeps the caller's level, so that only the operations on the
// failure's own path report it.
class EngineOp {
  public:
    EngineOp(ErrManager* em, const char* name, const char* file)
        : m_em(em), m_name(name), m_file(file) {
        m_em->Enter(m_em, m_name);
        m_duringCleanup = m_em->errorLevel > 0;
    }
    EngineOp(const EngineOp&) = delete;
    EngineOp& operator=(const EngineOp&) = delete;

    void fail(std::uint32_t id, int line) {
        m_em->SetError(m_em, id, kEngineErrorIds, kEngineErrorMessages, m_name, m_file, line);
    }
    bool failed() const { return m_em->current != nullptr; }
    void cleanup() {
        if (failed() && !m_duringCleanup) m_em->BeginErrorProcessing(m_em);
    }
    EngineResult leave(int line) { return m_em->Leave(m_em, m_name, m_file, line); }
    const char* file() const { return m_file; }
    // The common exit of an operation that releases nothing.
    EngineResult finish(int line) {
        cleanup();
        return leave(line);
    }

  private:
    ErrManager* m_em;
    const char* m_name;
    const char* m_file;
    bool m_duringCleanup = false;
};

// The class entries of an object header.
struct ObjectClass {
    const char* name;
    std::uint32_t sectionCount;
    void (*destroy)(iFace_IObject* object);
};

// A zeroed block of `size` bytes from the pair's memory manager with its header filled for the
// class (the spare slot holds the empty routine); null after reporting 7 through op when memory
// runs out.
iFace_IObject* NewObjectBlock(const EngineEnv* env, EngineOp& op, std::uint32_t size,
                              const ObjectClass& cls, int line);
template <class T>
T* NewEngineObject(const EngineEnv* env, EngineOp& op, const ObjectClass& cls, int line) {
    return reinterpret_cast<T*>(NewObjectBlock(env, op, sizeof(T), cls, line));
}
// Frees an object that holds nothing else, reporting under its destructor's name.
void FreeObjectBlock(iFace_IObject* object, const char* destructor, const char* file);

// The source path that errors name: the module folder of the engine's design and the file's own
// name, as the error file and the leak report have always carried it.
#define IFACE_ENGINE_SOURCE(name) "../../../module/Conv/iFaceEngine/src/" name

}  // namespace irisweep
