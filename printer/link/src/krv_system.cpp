#include "krv_system.h"

#include <mutex>

#include "krv_internal.h"

namespace qel::krv {
namespace {

std::mutex& systemMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<KrvSystem>& current() {
    static auto* s = new std::shared_ptr<KrvSystem>(makePlatformSystem());
    return *s;
}

}  // namespace

KrvSystem& sys() {
    std::lock_guard lock(systemMutex());
    return *current();
}

void KrvSetSystem(std::shared_ptr<KrvSystem> system) {
    KrvLibrary& l = lib();  // attached before the swap, so its locks close on the old system
    closeLocks(l);
    {
        std::lock_guard lock(systemMutex());
        current() = system ? std::move(system) : makePlatformSystem();
    }
    createLocks(l);
}

}  // namespace qel::krv
