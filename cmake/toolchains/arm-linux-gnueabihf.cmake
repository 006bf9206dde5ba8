# Cross build for 32-bit ARM (hard-float ABI) with Debian's g++-arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(quillmarsh_triple arm-linux-gnueabihf)
set(quillmarsh_qemu qemu-arm)
set(quillmarsh_loader ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
