# The include check of the core's areas (cmake/CheckLayers.cmake) on small
# areas written here: each case is an area, the areas below it, the include
# lines of its one file, and the refused lines (none: the check passes).
# Run as cmake -DCHECK=<the check> -DWORK=<an empty directory> -P this.
cmake_minimum_required(VERSION 3.25)

set(failures "")
function(expect name area allowed includes refused)
  set(dir "${WORK}/${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  string(REPLACE "|" "\n" text "${includes}")
  file(WRITE "${dir}/module.cpp" "${text}\nint unused_symbol = 0;\n")
  file(WRITE "${dir}/files" "${dir}/module.cpp\n")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DAREA=${area} "-DALLOWED=${allowed}" "-DFILES=${dir}/files"
      "-DSTAMP=${dir}/stamp" -P "${CHECK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(problem "")
  if(refused STREQUAL "")
    if(NOT rc EQUAL 0 OR NOT EXISTS "${dir}/stamp")
      set(problem "refused an allowed include: ${err}")
    endif()
  else()
    if(rc EQUAL 0 OR EXISTS "${dir}/stamp")
      set(problem "passed, expected to refuse ${refused}")
    endif()
    foreach(header IN LISTS refused)
      string(FIND "${err}" "module.cpp: #include \"${header}\"" at)
      if(at EQUAL -1)
        set(problem "${problem} did not name ${header}: ${err}")
      endif()
    endforeach()
  endif()
  if(problem)
    set(failures "${failures}\n${name}: ${problem}" PARENT_SCOPE)
  endif()
endfunction()

expect(own_and_below records "store,foundation"
  "#include \"core/records/seal.hpp\"|#include \"core/store/hash.hpp\"|#include <vector>" "")
expect(nothing_below foundation ""
  "#include \"core/foundation/error.hpp\"" "")
expect(upward_folder store "foundation"
  "#include \"core/foundation/error.hpp\"|#include \"core/maintenance/security.hpp\"|  #  include \"core/records/seal.hpp\""
  "core/maintenance/security.hpp;core/records/seal.hpp")
expect(upward_top_header records "store,foundation"
  "#include \"core/repo.hpp\"" "core/repo.hpp")
expect(own_top_header convergence "records,store,foundation"
  "#include \"core/convergence.hpp\"" "")
expect(sibling_area maintenance "records,store,foundation"
  "#include \"core/integrations/hooks.hpp\"" "core/integrations/hooks.hpp")

if(failures)
  message(FATAL_ERROR "the layer check went wrong:${failures}")
endif()
