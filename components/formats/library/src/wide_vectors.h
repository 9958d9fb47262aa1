// The codec's arithmetic is integer-only, so every instruction set gives the same results: where
// the processor has wider vector units, a second copy of a hot function marked with this uses
// them, chosen once when the library loads. Not under ThreadSanitizer: it instruments the choosing
// resolvers, and they run before its runtime is up (the program crashes as it loads).
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ZOPFMT_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
// Bit-field code (variable shifts, leading-zero counts, masks) gains from the newer bit
// instructions rather than from wider vectors.
#define ZOPFMT_BIT_INSTRUCTIONS __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZOPFMT_WIDE_VECTORS
#define ZOPFMT_BIT_INSTRUCTIONS
#endif
