# Cross build for 64-bit ARM with Debian's g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(quillmarsh_triple aarch64-linux-gnu)
set(quillmarsh_qemu qemu-aarch64)
set(quillmarsh_loader ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
