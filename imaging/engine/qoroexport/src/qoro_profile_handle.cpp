// Profile handles: the six slots of a set-up's results, in their stored forms.
#include "qoro_handles.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qorosetup/qoro_setup_struct.h"

using namespace qoro;

namespace {

constexpr int32_t kStructureKind = 4;

bool IsProfileKind(int32_t kind) {
    return kind >= 1 && kind <= 6;
}

// The kind must have passed IsProfileKind: for anything outside 1 to 6 Profile returns null, which
// would be dereferenced here.
uint32_t SlotSize(const ZyQORO_H_PRF& profiles, int32_t kind) {
    if (kind == kStructureKind) return profiles.structure->GetDataSize();
    return QoroProfileServices().GetDataSize(*profiles.Profile(kind));
}

// The structure is read into the existing object, the other kinds into a new profile. FreshProfile
// frees the old profile before the read starts, so a read that throws does not bring the earlier
// contents back.
void ImportSlot(ZyQORO_H_PRF& profiles, const ZyQORO_PrfBlock& block) {
    if (block.kind == kStructureKind) {
        uint32_t consumed = 0;
        profiles.structure->Import(block.data, QoroByteCount(block.size), &consumed);
    } else {
        QoroProfileServices().ImportData(*profiles.FreshProfile(block.kind), block.data,
                                         QoroByteCount(block.size));
    }
}

}  // namespace

// If one of the allocations throws, the slots already made are freed and QoroCreateHandle turns
// the exception into a result code, so no handle with a missing slot gets out.
ZyQORO_H_PRF::ZyQORO_H_PRF()
    : input(std::make_unique<CQoroProfile>()),
      setup(std::make_unique<CQoroProfile>()),
      preference(std::make_unique<CQoroProfile>()),
      structure(std::make_unique<CSetupStruct>()),
      kind5(std::make_unique<CQoroProfile>()),
      kind6(std::make_unique<CQoroProfile>()) {}

// Defined here because the header only forward-declares the slot types, and unique_ptr needs the
// complete type to delete its object.
ZyQORO_H_PRF::~ZyQORO_H_PRF() = default;

CQoroProfile* ZyQORO_H_PRF::Profile(int kind) const {
    switch (kind) {
        case 1:
            return input.get();
        case 2:
            return setup.get();
        case 3:
            return preference.get();
        case 5:
            return kind5.get();
        case 6:
            return kind6.get();
        default:
            return nullptr;
    }
}

CQoroProfile* ZyQORO_H_PRF::FreshProfile(int kind) {
    // Indexed by kind - 1: kind 5 finds kind5 at index 4, and the null at index 3 makes kind 4,
    // the structure, return null. Replacing a slot deletes its old profile, so pointers taken from
    // Profile earlier must not be used afterwards.
    std::unique_ptr<CQoroProfile>* slots[] = {&input, &setup, &preference, nullptr, &kind5, &kind6};
    if (kind < 1 || kind > 6 || !slots[kind - 1]) return nullptr;
    *slots[kind - 1] = std::make_unique<CQoroProfile>();
    return slots[kind - 1]->get();
}

ZYQORO_API int ZyQORO_H_PRF_CreateHandle(ZyQORO_H_PRF** out) {
    return QoroCreateHandle(out);
}

ZYQORO_API int ZyQORO_H_PRF_GetDataSize(ZyQORO_H_PRF* profiles, int32_t kind, int32_t* size) {
    if (int rc = QoroFirstChecks(profiles, size)) return rc;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(profiles, kZyQoroMagicPrf)) return ZYQORO_E_MAGIC;
        if (!IsProfileKind(kind)) return ZYQORO_E_PROFILE_KIND;
        *size = static_cast<int32_t>(SlotSize(*profiles, kind));
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_PRF_ExportData(ZyQORO_H_PRF* profiles, int32_t kind, void* buffer) {
    if (!profiles || !buffer) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(profiles, kZyQoroMagicPrf)) return ZYQORO_E_MAGIC;
        if (!IsProfileKind(kind)) return ZYQORO_E_PROFILE_KIND;
        // The size is worked out anew and the export has no parameter for the buffer's length, so
        // the caller must provide at least what GetDataSize reports for this kind, with the slot
        // unchanged in between.
        const uint32_t size = SlotSize(*profiles, kind);
        uint32_t written = 0;
        if (kind == kStructureKind)
            profiles->structure->Export(buffer, size, &written);
        else
            QoroProfileServices().ExportData(*profiles->Profile(kind), buffer, size, &written);
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_PRF_ImportData(ZyQORO_H_PRF* profiles, const ZyQORO_PrfBlock* list) {
    if (!profiles) return ZYQORO_E_NULL;
    return QoroGuarded([&]() -> int {
        if (!QoroHasMagic(profiles, kZyQoroMagicPrf)) return ZYQORO_E_MAGIC;
        if (!list) return ZYQORO_E_NULL;
        // The first node's kind and data are checked before the loop, so a list that is bad at its
        // head changes no slot.
        if (!IsProfileKind(list->kind)) return ZYQORO_E_PROFILE_KIND;
        if (!list->data) return ZYQORO_E_NULL;
        // At most six nodes; those imported before a bad kind stay imported.
        int taken = 0;
        // A list of seven nodes has its first six imported and still returns 0; the cap also ends
        // a list that links back to itself. When a profile kind appears twice, the later node
        // replaces the earlier one.
        for (const ZyQORO_PrfBlock* node = list; node && taken < 6; node = node->next, ++taken) {
            if (!IsProfileKind(node->kind)) return ZYQORO_E_PROFILE_KIND;
            ImportSlot(*profiles, *node);
        }
        return 0;
    });
}

ZYQORO_API int ZyQORO_H_PRF_DeleteHandle(ZyQORO_H_PRF** profiles) {
    return QoroDeleteHandle(profiles, kZyQoroMagicPrf);
}
