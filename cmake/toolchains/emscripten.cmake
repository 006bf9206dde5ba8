# WebAssembly with emscripten (Debian package emscripten, or an emsdk with
# emcc on PATH or EMSCRIPTEN set): emscripten's own toolchain file, found
# beside emcc, with what this project's WebAssembly build needs on top.
if(DEFINED ENV{EMSCRIPTEN})
  set(quillmarsh_emscripten_root "$ENV{EMSCRIPTEN}")
else()
  find_program(quillmarsh_emcc emcc)
  if(NOT quillmarsh_emcc)
    message(FATAL_ERROR "emcc not found: the WebAssembly build needs emscripten "
                        "(Debian package emscripten), on PATH or in EMSCRIPTEN")
  endif()
  # Debian's /usr/bin/emcc is a link into the emscripten tree.
  file(REAL_PATH "${quillmarsh_emcc}" quillmarsh_emcc_real)
  get_filename_component(quillmarsh_emscripten_root "${quillmarsh_emcc_real}" DIRECTORY)
endif()
include("${quillmarsh_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")

# Running out of memory must reach the C interface as std::bad_alloc, to be
# returned as an error: without exceptions a throw aborts the whole module.
# WebAssembly's own exceptions cost nothing until one is thrown.
set(CMAKE_CXX_FLAGS_INIT "-fwasm-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fwasm-exceptions")

# At -O2 and above emcc runs its JavaScript optimiser under Node, which must
# find the acorn parser; Debian installs it where only Debian's own Node
# looks.
if(EXISTS /usr/share/nodejs/acorn)
  set(quillmarsh_node_path /usr/share/nodejs)
  if(DEFINED ENV{NODE_PATH} AND NOT "$ENV{NODE_PATH}" STREQUAL "")
    string(APPEND quillmarsh_node_path ":$ENV{NODE_PATH}")
  endif()
  set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "NODE_PATH=${quillmarsh_node_path}")
endif()
