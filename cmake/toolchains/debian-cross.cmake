# What every cross build with Debian's cross compilers shares. Each toolchain
# file beside this one sets CMAKE_SYSTEM_PROCESSOR, quillmarsh_triple (the
# GNU target name the compilers and the target's libraries go by),
# quillmarsh_qemu (the qemu-user program for the processor) and
# quillmarsh_loader (the target's dynamic loader), then includes it.
#
# Debian packages: g++-TRIPLE for the compilers and the target's C and C++
# libraries (under /usr/TRIPLE), qemu-user to run what is built, and
# googletest, whose sources the tests are built from for the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${quillmarsh_triple}-gcc)
set(CMAKE_CXX_COMPILER ${quillmarsh_triple}-g++)

# Libraries, headers and packages come from the target's tree alone: the
# build machine's would link, if at all, into programs that cannot run.
set(CMAKE_FIND_ROOT_PATH /usr/${quillmarsh_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The built programs run under user-mode emulation, named explicitly rather
# than registered with the kernel (which needs /proc and root): CTest puts
# this command in front of every test program, and the tests put it in front
# of every program they run. The emulator starts the target's dynamic loader,
# told where the target's libraries are, with the program after it. The
# emulator's own way to find them (-L or QEMU_LD_PREFIX) would not do: it
# also serves every absolute path that exists under that prefix from there,
# "/" included, so programs would see another file system.
find_program(quillmarsh_qemu_path ${quillmarsh_qemu})
if(NOT quillmarsh_qemu_path)
  message(FATAL_ERROR "${quillmarsh_qemu} not found: the ${quillmarsh_triple} build runs its "
                      "programs with it (Debian package qemu-user)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${quillmarsh_qemu_path}
    /usr/${quillmarsh_triple}/lib/${quillmarsh_loader} --library-path /usr/${quillmarsh_triple}/lib)
