# Refuses an include of an area the including area may not use: every core
# library shares the source root as include path, so the paths alone cannot.
# Run by the build (cmake -P) once per area whenever one of its files
# changes, with AREA, ALLOWED (the areas below it, separated by commas),
# FILES (a file listing the area's sources and headers) and STAMP.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" allowed "${ALLOWED}")
file(STRINGS "${FILES}" sources)
set(problems "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"core/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"core/([^\"]*)\".*$" "\\1" header "${line}")
    # core/repo.hpp and core/convergence.hpp belong to the area of their name.
    string(REGEX MATCH "^[^/.]+" area "${header}")
    if(NOT area STREQUAL AREA AND NOT area IN_LIST allowed)
      string(APPEND problems "\n  ${source}: #include \"core/${header}\"")
    endif()
  endforeach()
endforeach()
if(problems)
  string(REPLACE ";" ", " allowed_text "${allowed}")
  if(allowed_text STREQUAL "")
    set(allowed_text "none")
  endif()
  message(FATAL_ERROR "core/${AREA} may include only its own headers and those of the areas "
    "below it (${allowed_text}); move the code to the area that owns what it uses, "
    "or pass it what it reads:${problems}")
endif()
file(TOUCH "${STAMP}")
