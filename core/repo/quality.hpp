#pragma once
// The quality report of a converge-all run: its file decisions, consistency
// checks that re-read the merged files for signs of a broken merge, a score
// from 0 to 100, the confidence range and a one-line summary. Also the small
// text helpers the post-merge checks share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"

namespace zorv {

// Builds the report; `decisions` move into it unchanged. The consistency
// checks run only for an applied run (they read what the run wrote under
// `root`); a file that is missing, unreadable or not UTF-8 is left out of
// each check that wanted it. Reads only, never fails.
ConvergenceQualityReport build_quality_report(std::vector<FileDecision> decisions,
                                              const std::filesystem::path& root, bool applied,
                                              std::uint64_t total_conflicts,
                                              std::uint64_t total_resolutions);

namespace merge_checks {

// The UTF-8 text of root/relative, or nothing when it cannot be read as such.
std::optional<std::string> read_project_text(const std::filesystem::path& root,
                                             std::string_view relative);

// The lines of a text split at "\n", each without one trailing "\r" (also
// the last one), with no empty line after a final "\n".
std::vector<std::string_view> text_lines(std::string_view text);

// "(", "[" and "{" against ")", "]" and "}", anywhere in the text.
struct BracketCounts {
  std::uint64_t opens = 0;
  std::uint64_t closes = 0;
};
BracketCounts count_brackets(std::string_view text);

}  // namespace merge_checks

}  // namespace zorv
