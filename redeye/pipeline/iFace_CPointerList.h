// A list of pointers that it does not own, kept as a chain of nodes newest first. Index 0 is the
// first pointer added.
#pragma once

#include <cstdint>

#include "iFace_IObject.h"

namespace irisweep {

struct PointerListNode {
    void* pointer;
    PointerListNode* next;  // next older node
};

struct iFace_CPointerList {
    iFace_IObject object;
    PointerListNode* nodes;  // newest first
    std::uint32_t count;
};

iFace_CPointerList* new_iFace_CPointerList(const EngineEnv* env);
// Frees the nodes and the list; the pointed objects stay.
void delete_iFace_CPointerList(iFace_CPointerList* list);
// 7 when the node cannot be allocated (the list unchanged).
EngineResult iFace_CPointerList_Add(iFace_CPointerList* list, void* pointer);
std::uint32_t iFace_CPointerList_GetSize(iFace_CPointerList* list);
// Null for an index not below the count.
void* iFace_CPointerList_GetElement(iFace_CPointerList* list, std::uint32_t index);

}  // namespace irisweep
