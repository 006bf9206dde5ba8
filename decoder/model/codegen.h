// Code generation aids for the coder's hot loops, shared by both directions.
// Each has a plain fallback, so the code stays portable C++; they only steer
// what the compiler emits.
#pragma once

#include <cstdint>

// Inline assembly, and code for particular processors, is used where the
// compiler and the target allow it, unless the build asks for plain C++ alone
// (QUILLMARSH_PORTABLE, the CMake option of that name): the code that other
// processors and compilers run, built and tested here too.
#if !defined(QUILLMARSH_PORTABLE) && (defined(__GNUC__) || defined(__clang__))
#define QUILLMARSH_GNU_ASM 1
#else
#define QUILLMARSH_GNU_ASM 0
#endif
#if QUILLMARSH_GNU_ASM && defined(__x86_64__)
#define QUILLMARSH_X86_64_ASM 1
#else
#define QUILLMARSH_X86_64_ASM 0
#endif

// The hot loops' pieces must be inlined so the coder's registers stay in
// registers.
#if defined(__GNUC__) || defined(__clang__)
#define QUILLMARSH_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define QUILLMARSH_INLINE __forceinline
#else
#define QUILLMARSH_INLINE inline
#endif

// Keeps a hot loop in a function of its own that starts on a 64-byte
// boundary: the speed of a loop this tight depends on where its branches fall
// in the processor's fetch blocks, and without this it moved by 3% whenever
// unrelated code before it changed.
#if defined(__GNUC__) || defined(__clang__)
#define QUILLMARSH_LOOP_FUNCTION __attribute__((noinline, aligned(64)))
#elif defined(_MSC_VER)
#define QUILLMARSH_LOOP_FUNCTION __declspec(noinline)
#else
#define QUILLMARSH_LOOP_FUNCTION
#endif

namespace quillmarsh::detail {

// Makes the compiler hold `x` in a register, computed, at this point: it
// may otherwise defer a computation off the hot chain to later, keeping what
// it needs for it in memory meanwhile.
template <typename T>
QUILLMARSH_INLINE void in_register(T& x) {
#if QUILLMARSH_GNU_ASM
  __asm__("" : "+r"(x));
#else
  (void)x;
#endif
}

// cond ? a : b without a branch. Where the condition is as likely as not, a
// mispredicted branch costs far more than computing both values; compilers
// nevertheless often emit one, so on x86-64 this is a conditional move.
template <typename T>
QUILLMARSH_INLINE T select_if(unsigned cond, T a, T b) {
#if QUILLMARSH_X86_64_ASM
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  __asm__("test %[c], %[c]\n\tcmovne %[a], %[r]" : [r] "+r"(b) : [c] "r"(cond), [a] "r"(a) : "cc");
  return b;
#else
  return cond ? a : b;
#endif
}

}  // namespace quillmarsh::detail
