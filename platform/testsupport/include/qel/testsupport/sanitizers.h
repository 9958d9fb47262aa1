// Test support: which sanitizer the test program is built with.
//
// Under ThreadSanitizer every memory access is checked and picture work runs many times slower.
// Tests of thread and protocol logic that move large pictures take fewer or smaller ones there:
// the races are in their logic, not in the size of the pictures, and the dev build keeps the
// full sizes.
#pragma once

namespace qel::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace qel::test
