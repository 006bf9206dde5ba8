# How every installed library is built. Static by default; with
# BUILD_SHARED_LIBS=ON a shared library with a versioned SONAME (libNAME.so.0
# while the version is 0.x) that exports its public interface and nothing
# else: hidden visibility by default, and a linker version script, since the
# standard library's templates keep default visibility whatever the flags say
# and would otherwise be exported with every instance the library makes.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/cxx_exports.map"
                  QUILLMARSH_HAVE_VERSION_SCRIPT)

# Installed programs linked against the shared libraries find them from
# wherever the prefix is, as the libraries find each other (below).
if(BUILD_SHARED_LIBS AND NOT APPLE AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH lib_from_bin "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${lib_from_bin}")
endif()

# quillmarsh_library(TARGET [VERSION_SCRIPT FILE]); the default script keeps
# the symbols of namespace quillmarsh.
function(quillmarsh_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION_SCRIPT" "")
  if(NOT arg_VERSION_SCRIPT)
    set(arg_VERSION_SCRIPT "${PROJECT_SOURCE_DIR}/cmake/cxx_exports.map")
  endif()
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR} C_VISIBILITY_PRESET hidden
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The shared library itself goes into the runtime package (lib), what
  # builds against it into the development one (dev): packaging.cmake.
  if(QUILLMARSH_INSTALL)
    install(TARGETS ${target} EXPORT QuillmarshTargets
            LIBRARY COMPONENT lib NAMELINK_COMPONENT dev ARCHIVE COMPONENT dev
            RUNTIME COMPONENT lib FILE_SET HEADERS COMPONENT dev)
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "SHARED_LIBRARY")
    return()
  endif()
  # A library that needs another of them finds it beside itself, wherever
  # the prefix is: when it is loaded by its path (as from Python) and when a
  # program links against it alone, as pkg-config's shared flags have it.
  if(NOT APPLE)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  if(QUILLMARSH_HAVE_VERSION_SCRIPT)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${arg_VERSION_SCRIPT}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${arg_VERSION_SCRIPT}")
  endif()
endfunction()
