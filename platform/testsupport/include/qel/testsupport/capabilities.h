// Capabilities taken out of the calling thread for one scope, so that a test run as root meets
// what an unprivileged station user meets: a file of mode 000 it cannot read (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH), a file of another user it gets no lease on (CAP_LEASE).
//
// Capabilities belong to a thread: the other threads of the process keep theirs, so work that
// must feel the drop runs on the thread that holds the scope. The capabilities leave the effective
// set only; they stay permitted and come back when the scope ends. A process that does not have
// them (not root) is left as it is.
#pragma once

#include <initializer_list>

namespace qel::test {

class ScopedThreadCapabilityDrop {
  public:
    // caps: CAP_* numbers of <linux/capability.h>.
    explicit ScopedThreadCapabilityDrop(std::initializer_list<int> caps);
    ~ScopedThreadCapabilityDrop();
    ScopedThreadCapabilityDrop(const ScopedThreadCapabilityDrop&) = delete;
    ScopedThreadCapabilityDrop& operator=(const ScopedThreadCapabilityDrop&) = delete;

  private:
    unsigned m_dropped[2] = {0, 0};  // the bits this scope took out, to give back
};

}  // namespace qel::test
