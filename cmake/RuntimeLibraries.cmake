# Libraries zorv opens at run time with dlopen (core/*_loader.cpp) rather
# than links: libgit2, OpenSSL's libcrypto and ICU's common library. Each
# loader asks for the SONAME of the library found here, so the two always
# match; only their headers are used at build time.

# Sets <out_var> to the SONAME (starting with <prefix>) of <library_file>.
function(zorv_soname_of out_var library_file prefix)
  set(tool "${CMAKE_OBJDUMP}")
  set(args -p)
  if(NOT tool)
    set(tool "${CMAKE_READELF}")
    set(args -d)
  endif()
  get_filename_component(real "${library_file}" REALPATH)
  execute_process(COMMAND "${tool}" ${args} "${real}"
    OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
  # objdump -p: "  SONAME  libgit2.so.1.5"; readelf -d: "(SONAME) ... [libgit2.so.1.5]".
  if(rc EQUAL 0 AND out MATCHES "SONAME[^\n]*[ \t[](${prefix}[A-Za-z0-9_.+-]*)")
    set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    message(STATUS "${prefix} loaded at run time as ${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "${prefix}: cannot read the SONAME of ${library_file}")
  endif()
endfunction()

# libgit2: the library pkg-config names.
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
zorv_soname_of(ZORV_LIBGIT2_SONAME "${_zorv_libgit2_file}" libgit2)

# OpenSSL's libcrypto and ICU's common library, as their find modules name them.
zorv_soname_of(ZORV_LIBCRYPTO_SONAME "${OPENSSL_CRYPTO_LIBRARY}" libcrypto)
if(ICU_UC_LIBRARY_RELEASE)
  zorv_soname_of(ZORV_LIBICU_SONAME "${ICU_UC_LIBRARY_RELEASE}" libicuuc)
else()
  zorv_soname_of(ZORV_LIBICU_SONAME "${ICU_UC_LIBRARY}" libicuuc)
endif()

# dlopen lives in libc from glibc 2.34 on; older ones need libdl.
include(CheckSymbolExists)
check_symbol_exists(dlopen "dlfcn.h" ZORV_DLOPEN_IN_LIBC)
set(ZORV_DL_LIBS "")
if(NOT ZORV_DLOPEN_IN_LIBC)
  set(ZORV_DL_LIBS ${CMAKE_DL_LIBS})
endif()
