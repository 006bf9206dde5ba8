# Everything added after this that opens files (the programs, the tools, the
# tests and their helpers) handles files of any size. Where the C library's
# off_t is 32 bits (glibc on i686 and armhf), open, fstat and lseek fail for
# files of 2 GiB or more unless the 64-bit file interface is asked for; where
# it is 64 bits already, nothing changes. The libraries do no file I/O and
# are built before this, as they are.
include(CheckCXXSourceCompiles)
set(quillmarsh_off_t_check "#include <sys/types.h>
static_assert(sizeof(off_t) >= 8);
int main() {}")
check_cxx_source_compiles("${quillmarsh_off_t_check}" QUILLMARSH_OFF_T_IS_64_BITS)
if(NOT QUILLMARSH_OFF_T_IS_64_BITS)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
  check_cxx_source_compiles("${quillmarsh_off_t_check}" QUILLMARSH_OFF_T_64_BITS_ON_REQUEST)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(NOT QUILLMARSH_OFF_T_64_BITS_ON_REQUEST)
    message(FATAL_ERROR "off_t is 32 bits even with _FILE_OFFSET_BITS=64: the programs could not "
                        "handle files of 2 GiB or more")
  endif()
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()
