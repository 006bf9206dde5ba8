# Cross build for IBM Z (64-bit, big-endian) with Debian's g++-s390x-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(quillmarsh_triple s390x-linux-gnu)
set(quillmarsh_qemu qemu-s390x)
set(quillmarsh_loader ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
