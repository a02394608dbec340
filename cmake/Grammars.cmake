# tree-sitter: Debian's runtime (libtree-sitter-dev) and the generated C
# parsers of the grammars that npm packages ship, pinned by
# cmake/grammars/package-lock.json and installed into the build folder by
# scripts/setup.sh. The sources are compiled into a static library of our
# own, as BLAKE3's are; they are never part of the repository.
find_path(TREE_SITTER_INCLUDE_DIR tree_sitter/api.h)
find_library(TREE_SITTER_LIBRARY NAMES libtree-sitter.a tree-sitter)
if(NOT TREE_SITTER_INCLUDE_DIR OR NOT TREE_SITTER_LIBRARY)
  message(FATAL_ERROR "the tree-sitter runtime is missing; install libtree-sitter-dev (bash scripts/setup.sh)")
endif()

set(ZORV_GRAMMARS_DIR "${CMAKE_BINARY_DIR}/grammars" CACHE PATH
  "Folder where npm installed cmake/grammars/package.json (node_modules/tree-sitter-*)")
set(_grammar_root "${ZORV_GRAMMARS_DIR}/node_modules")
# name: the parser's folder below node_modules; the C symbol is tree_sitter_<name>.
set(_grammars
  "python=tree-sitter-python/src"
  "go=tree-sitter-go/src"
  "rust=tree-sitter-rust/src"
  "javascript=tree-sitter-javascript/src"
  "typescript=tree-sitter-typescript/typescript/src"
  "tsx=tree-sitter-typescript/tsx/src")

set(_grammar_missing "")
foreach(_g IN LISTS _grammars)
  string(REPLACE "=" ";" _pair "${_g}")
  list(GET _pair 1 _dir)
  if(NOT EXISTS "${_grammar_root}/${_dir}/parser.c")
    list(APPEND _grammar_missing "${_dir}")
  endif()
endforeach()
if(_grammar_missing)
  message(FATAL_ERROR "tree-sitter grammars missing in ${_grammar_root} (${_grammar_missing}); "
    "fetch them with: ZORV_BUILD_DIR=${CMAKE_BINARY_DIR} bash scripts/setup.sh "
    "(or point -DZORV_GRAMMARS_DIR at a folder where cmake/grammars/package-lock.json was installed with npm ci)")
endif()

# Each grammar is its own library: each needs its own src/ (the
# tree_sitter/parser.h it was generated with) on the include path.
set(ZORV_GRAMMAR_LIBRARIES "")
foreach(_g IN LISTS _grammars)
  string(REPLACE "=" ";" _pair "${_g}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _dir)
  set(_src "${_grammar_root}/${_dir}/parser.c")
  if(EXISTS "${_grammar_root}/${_dir}/scanner.c")
    list(APPEND _src "${_grammar_root}/${_dir}/scanner.c")
  endif()
  add_library(zorv_grammar_${_name} STATIC ${_src})
  target_include_directories(zorv_grammar_${_name} PRIVATE "${_grammar_root}/${_dir}")
  # Generated code, not ours: its warnings are not ours to fix.
  target_compile_options(zorv_grammar_${_name} PRIVATE -w)
  set_target_properties(zorv_grammar_${_name} PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
  list(APPEND ZORV_GRAMMAR_LIBRARIES zorv_grammar_${_name})
endforeach()

add_library(zorv_grammars INTERFACE)
target_include_directories(zorv_grammars SYSTEM INTERFACE "${TREE_SITTER_INCLUDE_DIR}")
target_link_libraries(zorv_grammars INTERFACE ${ZORV_GRAMMAR_LIBRARIES} "${TREE_SITTER_LIBRARY}")
