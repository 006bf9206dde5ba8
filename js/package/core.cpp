// The package's module is the C interface, whose functions the build
// exports from the libraries. index.js reads sizes and pointers as unsigned
// 32-bit numbers.
#include <cstddef>

static_assert(sizeof(std::size_t) == 4 && sizeof(void*) == 4);
