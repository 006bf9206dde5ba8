#include "cpu.h"

#include "codegen.h"

#if QUILLMARSH_X86_64_ASM
#include <cpuid.h>
#define QUILLMARSH_HAS_CPUID 1
#else
#define QUILLMARSH_HAS_CPUID 0
#endif

namespace quillmarsh::detail {

x86_form best_x86_form() noexcept {
#if QUILLMARSH_HAS_CPUID
  static const x86_form form = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Extended leaf 0x80000001, ECX bit 5: LZCNT (named ABM by some makers).
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) == 0 || (c & (1u << 5)) == 0)
      return x86_form::baseline;
    // Leaf 1, ECX bit 22: MOVBE; leaf 7 subleaf 0, EBX bits 3 and 8: BMI1, BMI2.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 22)) == 0) return x86_form::lzcnt;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return x86_form::lzcnt;
    constexpr unsigned bmi = 1u << 3 | 1u << 8;
    return (b & bmi) == bmi ? x86_form::bmi2 : x86_form::lzcnt;
  }();
  return form;
#else
  return x86_form::baseline;
#endif
}

}  // namespace quillmarsh::detail
