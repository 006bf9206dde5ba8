#include "cpu.h"

#include "codegen.h"

#if QUILLMARSH_X86_64_ASM
#include <cpuid.h>
#define QUILLMARSH_HAS_CPUID 1
#else
#define QUILLMARSH_HAS_CPUID 0
#endif

namespace quillmarsh::detail {

bool has_lzcnt() noexcept {
#if QUILLMARSH_HAS_CPUID
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Extended leaf 0x80000001, ECX bit 5: LZCNT (named ABM by some makers).
    return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
  }();
  return yes;
#else
  return false;
#endif
}

}  // namespace quillmarsh::detail
