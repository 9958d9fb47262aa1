/*
 * Keeps pointers in a singly linked chain whose nodes come from the list's own memory manager.
 * Adding puts a node at the head in constant time, which leaves the chain in reverse order of
 * addition. Lookup by index therefore converts the index into a number of steps from the head,
 * using the count that Add maintains.
 */
#include "iFace_CPointerList.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CPointerList.cpp");

void DestroyPointerList(iFace_IObject* object) {
    delete_iFace_CPointerList(reinterpret_cast<iFace_CPointerList*>(object));
}

// No interface sections: QueryInterface on a list finds nothing but the object itself.
const ObjectClass kClass{"iFace_CPointerList", 0, DestroyPointerList};

}  // namespace

iFace_CPointerList* new_iFace_CPointerList(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CPointerList", kFile);
    auto* list = NewEngineObject<iFace_CPointerList>(env, op, kClass, __LINE__);
    op.finish(__LINE__);
    return list;
}

void delete_iFace_CPointerList(iFace_CPointerList* list) {
    if (list == nullptr) return;
    EngineOp op(list->object.errManager, "delete_iFace_CPointerList", kFile);
    MemManager* mm = list->object.memManager;
    for (PointerListNode* node = list->nodes; node != nullptr;) {
        // The link is read before the node that holds it is freed.
        PointerListNode* next = node->next;
        mm->Free(mm, node);
        node = next;
    }
    mm->Free(mm, list);
    // The frame keeps its own error manager pointer, so it can still be left after the list's
    // block is gone. Using leave instead of finish means that an error already current does not
    // begin error processing here.
    op.leave(__LINE__);
}

EngineResult iFace_CPointerList_Add(iFace_CPointerList* list, void* pointer) {
    EngineOp op(list->object.errManager, "iFace_CPointerList_Add", kFile);
    MemManager* mm = list->object.memManager;
    auto* node =
        static_cast<PointerListNode*>(EngineAlloc(mm, sizeof(PointerListNode), kFile, __LINE__));
    if (node == nullptr) {
        op.fail(kErrNoMemory, __LINE__);
    } else {
        // The count changes together with the chain, because GetElement trusts it to bound its
        // walk.
        node->pointer = pointer;
        node->next = list->nodes;
        list->nodes = node;
        ++list->count;
    }
    return op.finish(__LINE__);
}

std::uint32_t iFace_CPointerList_GetSize(iFace_CPointerList* list) {
    EngineOp op(list->object.errManager, "iFace_CPointerList_GetSize", kFile);
    op.finish(__LINE__);
    return list->count;
}

void* iFace_CPointerList_GetElement(iFace_CPointerList* list, std::uint32_t index) {
    EngineOp op(list->object.errManager, "iFace_CPointerList_GetElement", kFile);
    void* pointer = nullptr;
    // This test also keeps count - 1 - index from wrapping, including for an empty list.
    if (index < list->count) {
        const PointerListNode* node = list->nodes;
        // With three pointers added, index 0 takes 2 steps to the oldest node and index 2 takes
        // none. Visiting all elements by index thus costs quadratic time.
        for (std::uint32_t i = 0; i < list->count - 1 - index; ++i) node = node->next;
        pointer = node->pointer;
    }
    op.finish(__LINE__);
    return pointer;
}

}  // namespace irisweep
