// Code generation aids for the coder's hot loops, shared by both directions.
// Each has a plain fallback, so the code stays portable C++; they only steer
// what the compiler emits.
#pragma once

#include <cstdint>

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

// Makes the compiler materialise a value in a register at this point. Loads
// that feed a selection must happen before it, or the compiler moves them
// into branches of their own.
#if defined(__GNUC__) || defined(__clang__)
#define QUILLMARSH_IN_REGISTER(x) __asm__("" : "+r"(x))
#else
#define QUILLMARSH_IN_REGISTER(x) ((void)0)
#endif

namespace quillmarsh::detail {

template <typename T>
QUILLMARSH_INLINE void in_register(T& x) {
  QUILLMARSH_IN_REGISTER(x);
  (void)x;
}

template <typename... T>
QUILLMARSH_INLINE void in_registers(T&... x) {
  (in_register(x), ...);
}

// cond ? a : b without a branch. Where the condition is as likely as not, a
// mispredicted branch costs far more than computing both values; compilers
// nevertheless often emit one, so on x86-64 this is a conditional move.
template <typename T>
QUILLMARSH_INLINE T select_if(unsigned cond, T a, T b) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  __asm__("test %[c], %[c]\n\tcmovne %[a], %[r]" : [r] "+r"(b) : [c] "r"(cond), [a] "r"(a) : "cc");
  return b;
#else
  return cond ? a : b;
#endif
}

}  // namespace quillmarsh::detail
