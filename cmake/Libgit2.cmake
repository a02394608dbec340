# libgit2 is opened at run time (core/libgit2_loader.cpp) rather than linked:
# this finds the headers and the SONAME the loader asks for, read from the
# library pkg-config names, so the two always match.
pkg_check_modules(LIBGIT2 REQUIRED libgit2)

set(_zorv_libgit2_file "")
foreach(lib IN LISTS LIBGIT2_LINK_LIBRARIES)
  if(lib MATCHES "libgit2[^/]*\\.so")
    set(_zorv_libgit2_file "${lib}")
    break()
  endif()
endforeach()
if(NOT _zorv_libgit2_file)
  message(FATAL_ERROR "libgit2: no shared library among '${LIBGIT2_LINK_LIBRARIES}'")
endif()

set(_zorv_elf_tool "${CMAKE_OBJDUMP}")
set(_zorv_elf_args -p)
if(NOT _zorv_elf_tool)
  set(_zorv_elf_tool "${CMAKE_READELF}")
  set(_zorv_elf_args -d)
endif()
execute_process(COMMAND "${_zorv_elf_tool}" ${_zorv_elf_args} "${_zorv_libgit2_file}"
  OUTPUT_VARIABLE _zorv_elf_out RESULT_VARIABLE _zorv_elf_rc ERROR_QUIET)
# objdump -p: "  SONAME  libgit2.so.1.5"; readelf -d: "(SONAME) ... [libgit2.so.1.5]".
if(_zorv_elf_rc EQUAL 0 AND _zorv_elf_out MATCHES "SONAME[^\n]*[ \t[](libgit2[A-Za-z0-9_.+-]*)")
  set(ZORV_LIBGIT2_SONAME "${CMAKE_MATCH_1}")
else()
  message(FATAL_ERROR "libgit2: cannot read the SONAME of ${_zorv_libgit2_file}")
endif()
message(STATUS "libgit2 loaded at run time as ${ZORV_LIBGIT2_SONAME}")

# dlopen lives in libc from glibc 2.34 on; older ones need libdl.
include(CheckSymbolExists)
check_symbol_exists(dlopen "dlfcn.h" ZORV_DLOPEN_IN_LIBC)
set(ZORV_DL_LIBS "")
if(NOT ZORV_DLOPEN_IN_LIBC)
  set(ZORV_DL_LIBS ${CMAKE_DL_LIBS})
endif()
