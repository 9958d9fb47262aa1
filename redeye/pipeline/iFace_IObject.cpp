/*
 * Creates, searches and destroys the blocks that all engine objects are made of. A class
 * constructor obtains a zeroed block with a filled header, then fills its own sections. Later,
 * generic code finds a section by walking the sizes stored in the block, and destroys the object
 * through the slot the header carries.
 */
#include "iFace_IObject.h"

namespace irisweep {

// The header declares these extern, so each id has a single address across the program, as
// comparison by address requires.
const char kTypeId_iFace_IObject[] = "iFace_IObject";
const char kTypeId_iFace_IReader[] = "iFace_IReader";
const char kTypeId_iFace_IWriter[] = "iFace_IWriter";
const char kTypeId_iFace_IEngine[] = "iFace_IEngine";

void SpareObjectOperation(iFace_IObject*) {}

void InitObjectHeader(iFace_IObject* object, const EngineEnv* env) {
    object->typeId = kTypeId_iFace_IObject;
    object->headerSize = sizeof(iFace_IObject);
    object->className = nullptr;
    object->sectionCount = 0;
    object->objectSize = 0;
    object->destroy = nullptr;
    object->spare = nullptr;
    object->memManager = env->memManager;
    object->errManager = env->errManager;
}

void* QueryInterface(iFace_IObject* object, TypeId typeId) {
    if (object == nullptr) return nullptr;
    if (typeId == kTypeId_iFace_IObject) return object;
    // Sections lie back to back behind the header, and each one's size leads to the next. A
    // section must therefore have its type id and size set before it or any later one can be
    // found.
    auto* at = reinterpret_cast<char*>(object) + object->headerSize;
    for (std::uint32_t i = 0; i < object->sectionCount; ++i) {
        auto* section = reinterpret_cast<iFace_ISection*>(at);
        if (section->typeId == typeId) return section;
        at += section->size;
    }
    return nullptr;
}

iFace_IObject* NewObjectBlock(const EngineEnv* env, EngineOp& op, std::uint32_t size,
                              const ObjectClass& cls, int line) {
    auto* object =
        static_cast<iFace_IObject*>(EngineCalloc(env->memManager, size, op.file(), line));
    if (object == nullptr) {
        // Reported through the constructor's own frame, so the error carries the constructor's
        // name and line.
        op.fail(kErrNoMemory, line);
        return nullptr;
    }
    // Resets the class entries to empty, so it has to run before they are filled from cls.
    InitObjectHeader(object, env);
    object->className = cls.name;
    object->sectionCount = cls.sectionCount;
    object->objectSize = size;
    object->destroy = cls.destroy;
    object->spare = SpareObjectOperation;
    return object;
}

void FreeObjectBlock(iFace_IObject* object, const char* destructor, const char* file) {
    if (object == nullptr) return;
    EngineOp op(object->errManager, destructor, file);
    // Read before the block is freed, since the manager pointer is stored inside it.
    MemManager* mm = object->memManager;
    mm->Free(mm, object);
    op.leave(__LINE__);
}

void DeleteObject(iFace_IObject* object) {
    if (object == nullptr) return;
    // The slot is called without a test, so a class must supply a destroy routine.
    object->destroy(object);
}

}  // namespace irisweep
