#pragma once
// The no-additions check of a merged file: no definition whose name is in
// no input (tier 1), and every content line traceable to an input line,
// exactly after white-space normalisation or by at least 90% similarity
// (tier 2).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/convergence/report.hpp"

namespace zorv {

struct TraceabilityInput {
  std::string file_path;
  std::string base;
  std::string left;
  std::string right;
  std::string merged;
};

TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold);
// The same, reading the texts through those of the file merge.
class MergeTexts;
TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold,
                                                        MergeTexts& texts);

// Lines too generic to trace (closing brackets, "pass", comments of the
// file's language and the like).
bool is_trivial(std::string_view line, std::string_view file_path);
// The line's words joined by single blanks.
std::string normalize_line(std::string_view line);
// 1 - edit distance / longer length, over bytes.
double line_similarity(std::string_view a, std::string_view b);

}  // namespace zorv
