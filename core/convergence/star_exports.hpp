#pragma once
// Names gathered by star imports: a package's `__init__.py` with
// `from .a import *` and `from .b import *`, or a barrel `index.ts` with
// `export * from './a'` and `export * from './b'`. Each side adds one name
// to another of those modules: each file merges alone, but merged, Python
// silently takes the later module's and TypeScript refuses the two.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/convergence/cross_file.hpp"

namespace zorv {

// For each name the right side adds to one module that an aggregator
// gathers with `*`, where the left side adds it to another module that
// aggregator gathers, a problem on the right side's file. `unchanged`
// reads an aggregator neither side changed.
std::vector<CrossFileProblem> star_export_problems(const std::vector<ProjectFile>& files, std::string_view left_label,
                                                   std::string_view right_label, const UnchangedFile* unchanged);

}  // namespace zorv
