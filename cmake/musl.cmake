# The static programs are linked against musl (MIT), Debian's musl-dev for
# the compiler's target, not the GNU C library: a few tens of KB instead of
# most of a megabyte, under a licence a notice meets. The C++ compiler stays
# the same; only the C library under it changes. Defines quickpick_musl, an
# INTERFACE target a program links to be compiled and linked that way.
#
# Only programs use it: they need nothing of the C++ runtime but its headers
# (Debian's libstdc++ is built for glibc and cannot be linked against musl),
# so GoogleTest and the unit tests stay on the GNU C library.

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE gnu_triple OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "-gnu$" "-musl" musl_triple "${gnu_triple}")
set(QUICKPICK_MUSL_LIBRARY_DIR /usr/lib/${musl_triple})
if(NOT EXISTS ${QUICKPICK_MUSL_LIBRARY_DIR}/libc.a)
  message(FATAL_ERROR "musl for ${musl_triple} is missing: the static programs link it "
    "(tools/install-packages release installs musl-dev for each architecture)")
endif()

# The headers, in the order the compiler's own would be: libstdc++'s, the
# compiler's, then musl's in place of glibc's (libstdc++'s wrappers reach the
# C headers with #include_next, so they must come first).
set(cxx_headers ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
list(FILTER cxx_headers INCLUDE REGEX "/c\\+\\+/")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE compiler_headers OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# (SHELL: keeps CMake from merging the repeated -isystem.)
set(header_options -nostdinc)
foreach(directory IN LISTS cxx_headers compiler_headers)
  list(APPEND header_options "SHELL:-isystem ${directory}")
endforeach()

add_library(quickpick_musl INTERFACE)
target_compile_options(quickpick_musl INTERFACE ${header_options}
  "SHELL:-isystem /usr/include/${musl_triple}"
  # libstdc++'s configuration asks which glibc it has; musl is none.
  "-D__GLIBC_PREREQ(major,minor)=0")
# musl's start files (rcrt1.o for -static-pie, crti.o, crtn.o) and libraries
# before the system's; GCC's own start files and libgcc stay GCC's.
target_link_options(quickpick_musl INTERFACE
  -B${QUICKPICK_MUSL_LIBRARY_DIR}/ -L${QUICKPICK_MUSL_LIBRARY_DIR})
