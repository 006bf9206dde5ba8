/*
 * Trims a buffer's address range inward to 2 MiB boundaries and advises Linux to back it with huge
 * pages.
 */
#include "byte_buffer.h"

#include <sys/mman.h>

namespace quillmarsh::prog {

void byte_buffer::prefer_large_pages(std::uint8_t* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  // Anything under 8 MiB stops here, including the null pointer of an empty buffer.
  if (size < 4 * large_page) return;
  // Only whole large pages inside the buffer can be advised.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + large_page - 1) & ~(large_page - 1);
  // Rounds down: a buffer at addresses 3 to 13 MiB is advised from 4 to 12.
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(large_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace quillmarsh::prog
