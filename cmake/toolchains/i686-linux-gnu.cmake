# Cross build for 32-bit x86 with Debian's g++-i686-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(quillmarsh_triple i686-linux-gnu)
set(quillmarsh_qemu qemu-i386)
set(quillmarsh_loader ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
