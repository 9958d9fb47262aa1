/*
 * Edits the calling thread's effective capability set by reading it, changing bits and writing it
 * back. The destructor reads the set afresh and adds only the bits recorded as removed, so an
 * inner scope does not give back what an outer one took.
 */
#include "qel/testsupport/capabilities.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qel::test {
namespace {

struct Caps {
    // Pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
};

bool get(Caps& c) {
    return ::syscall(SYS_capget, &c.header, c.data) == 0;
}
bool set(Caps& c) {
    return ::syscall(SYS_capset, &c.header, c.data) == 0;
}

}  // namespace

ScopedThreadCapabilityDrop::ScopedThreadCapabilityDrop(std::initializer_list<int> caps) {
    Caps c;
    if (!get(c)) {
        ADD_FAILURE() << "capget failed";
        return;
    }
    for (int cap : caps) {
        // Capability 33, for example, is bit 1 of word 1 (33 % 32 and 33 / 32).
        const unsigned bit = 1u << (cap % 32);
        __u32& effective = c.data[cap / 32].effective;
        if (effective & bit) m_dropped[cap / 32] |= bit;
        effective &= ~bit;
    }
    if (!set(c)) ADD_FAILURE() << "capset failed";
}

ScopedThreadCapabilityDrop::~ScopedThreadCapabilityDrop() {
    if (!m_dropped[0] && !m_dropped[1]) return;
    Caps c;
    if (!get(c)) return;
    c.data[0].effective |= m_dropped[0];
    c.data[1].effective |= m_dropped[1];
    if (!set(c)) ADD_FAILURE() << "capset could not give the capabilities back";
}

}  // namespace qel::test
