/*
 * Settles one file's three versions into merged bytes, a deletion or a conflict, and keeps
 * non-text bytes intact on the way. Versions come out of the object store as optional byte
 * strings, and merge_contents first tries to take one side whole, then runs the line merge, the
 * language checks and the line-break repair, in that order. The remaining functions serve
 * conflicts and reports: they pick what text may be shown or offered, locate the clash, and turn
 * shown text back into sealed bytes. Absent content and empty content stay distinct at the edges,
 * though the line merge reads both as empty text.
 */
#include "core/repo/merge_content.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/verifier.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"
#include "core/repo.hpp"

namespace zorv {

// NUL is itself valid UTF-8, so it needs its own test. Empty bytes pass.
bool merges_as_text(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && text::is_valid_utf8(bytes);
}

Result<Content> file_bytes_at_tree(const Repository& repo, const Index& tree,
                                   std::string_view path) {
  auto it = tree.entries.find(std::string(path));
  if (it == tree.entries.end()) return Content{};
  ZORV_TRY(std::string bytes, repo.objects().retrieve(it->second.hash));
  return Content(std::move(bytes));
}

Result<Content> TreeFiles::at(const Index& tree, const std::string& path) {
  const auto entry = tree.entries.find(path);
  if (entry == tree.entries.end()) return Content{};
  const std::string& id = entry->second.hash;
  // Keyed by content id, not path, so the same content under another path or tree is found here
  // too. A failed retrieval returns before the emplace and is tried again on the next call.
  if (auto known = read_.find(id); known != read_.end()) return Content(known->second);
  ZORV_TRY(std::string bytes, repo_.objects().retrieve(id));
  return Content(read_.emplace(id, std::move(bytes)).first->second);
}

std::function<std::optional<std::string>(const std::string&)> tree_file_reader(const Repository& repo,
                                                                               const Index& tree) {
  return [&repo, &tree](const std::string& path) -> std::optional<std::string> {
    auto bytes = file_bytes_at_tree(repo, tree, path);
    return bytes ? std::move(*bytes) : std::nullopt;
  };
}

ContentMerge merge_contents(std::string_view path, const Content& base, const Content& left,
                            const Content& right) {
  // These compare optionals, so absence counts as a value: both sides deleted gives a clean
  // deletion, and base "a", left "a", right absent reaches the next line and yields the deletion.
  if (left == right || right == base) return {.clean = true, .merged = left, .regions = {}, .problem = {}};
  if (left == base) return {.clean = true, .merged = right, .regions = {}, .problem = {}};
  for (const Content* v : {&base, &left, &right}) {
    if (*v && !merges_as_text(**v)) return {};
  }
  // An absent version becomes empty text, so a deletion against an edit is merged as the removal
  // of all lines.
  const std::string_view b = base ? std::string_view(*base) : std::string_view();
  const std::string_view l = left ? std::string_view(*left) : std::string_view();
  const std::string_view r = right ? std::string_view(*right) : std::string_view();
  MergeOutcome outcome = three_way_merge(b, l, r);
  if (!outcome.merged) {
    return {.clean = false, .merged = {}, .regions = std::move(outcome.conflicts), .problem = {}};
  }
  // This merge is written as the line merge gives it, with no clean-up to
  // drop an import both sides added at their own places.
  std::string problem =
      language_for_path(path) == Language::Unknown ? std::string() : repeated_import(b, l, r, *outcome.merged);
  if (!problem.empty()) problem = fmt::format("{}; keep one of them by hand", problem);
  if (problem.empty()) problem = line_merge_problem(path, b, l, r, *outcome.merged);
  if (!problem.empty()) {
    return {.clean = false, .merged = {}, .regions = {}, .problem = std::move(problem)};
  }
  // Comes after the checks because it moves the merged text away.
  std::optional<std::string> kept = with_line_breaks(b, l, r, std::move(*outcome.merged));
  if (!kept) return {.clean = false, .merged = {}, .regions = {}, .problem = line_breaks_problem(path)};
  ContentMerge out{.clean = true, .merged = std::move(kept), .regions = {}, .problem = {}};
  // With both sides present, an empty result stays an empty file; a missing base alone does not
  // make it a deletion.
  if (out.merged->empty() && (!left || !right)) out.merged.reset();
  return out;
}

namespace {

enum class Breaks { None, Lf, Crlf, Mixed };

// Only breaks at "\n" count: "a\r\nb\n" sees Crlf, then Lf, and returns Mixed, while text without
// "\n" is None.
Breaks breaks_of(std::string_view text) {
  Breaks seen = Breaks::None;
  for (std::size_t p = text.find('\n'); p != std::string_view::npos; p = text.find('\n', p + 1)) {
    const Breaks here = p > 0 && text[p - 1] == '\r' ? Breaks::Crlf : Breaks::Lf;
    if (seen != Breaks::None && seen != here) return Breaks::Mixed;
    seen = here;
  }
  return seen;
}

// Stands for a "\r" before a line break while the breaks are merged as part
// of their lines (a private-use character, U+E000).
constexpr std::string_view kKeptReturn = "\xEE\x80\x80";

// Replaces from left to right without rescanning what it inserted. `from` must not be empty, or
// `at` would never advance.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t p = text.find(from); p != std::string_view::npos; p = text.find(from, at)) {
    out.append(text.substr(at, p - at));
    out.append(to);
    at = p + from.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::optional<std::string> with_line_breaks(std::string_view base, std::string_view left,
                                            std::string_view right, std::string merged) {
  Breaks common = Breaks::None;
  bool alike = true;
  for (std::string_view v : {base, left, right}) {
    const Breaks b = breaks_of(v);
    if (b == Breaks::None) continue;
    // Once false, `alike` stays false, so overwriting `common` below does no harm. Versions
    // without breaks were skipped and cannot cause a mismatch.
    if (b == Breaks::Mixed || (common != Breaks::None && b != common)) alike = false;
    common = b;
  }
  if (alike) return merged;
  const std::string kept_return = std::string(kKeptReturn) + "\n";
  for (std::string_view v : {base, left, right}) {
    if (v.find(kKeptReturn) != std::string_view::npos) return std::nullopt;
  }
  // With the marker inside the line, "b\r\n" and "b\n" are different lines. Base "a\nb\n", left
  // "a\r\nb\r\n" and right "a\nc\n" therefore conflict at the second line, and nothing is
  // returned.
  MergeOutcome with_breaks = three_way_merge(replaced(base, "\r\n", kept_return), replaced(left, "\r\n", kept_return),
                                             replaced(right, "\r\n", kept_return));
  if (!with_breaks.merged) return std::nullopt;
  std::string restored = replaced(*with_breaks.merged, kept_return, "\r\n");
  // Only a marker directly before "\n" is turned back; one left elsewhere would end up in the
  // user's file.
  if (restored.find(kKeptReturn) != std::string::npos) return std::nullopt;
  if (replaced(restored, "\r\n", "\n") != replaced(merged, "\r\n", "\n")) return std::nullopt;
  return restored;
}

std::string line_breaks_problem(std::string_view path) {
  return fmt::format(
      "the versions of '{}' end their lines differently (\"\\r\\n\" and \"\\n\"), and a merge cannot keep "
      "each line's ending — merge it by hand",
      path);
}

std::string shown_text(std::string_view bytes) {
  return merges_as_text(bytes) ? std::string(bytes) : text::utf8_lossy(bytes);
}

std::optional<std::string> offered_text(const Content& bytes) {
  // A deleted file is offered as empty text; nullopt is kept for content that is not text, which
  // conflict_places relies on to give no places.
  if (!bytes) return std::string();
  if (!merges_as_text(*bytes)) return std::nullopt;
  return *bytes;
}

std::vector<EscalationRegion> conflict_places(const std::vector<ConflictRegion>& regions, const Content& base,
                                              const Content& left, const Content& right) {
  if (!regions.empty()) return escalation_regions(regions);
  const auto b = offered_text(base);
  const auto l = offered_text(left);
  const auto r = offered_text(right);
  if (!b || !l || !r) return {};
  return {changed_spans(*b, *l, *r)};
}

std::string sealed_bytes(std::string content, const std::vector<const Content*>& sealed) {
  for (const Content* version : sealed) {
    // Text versions are skipped because their shown form already is their bytes. The first match
    // wins, so the order of `sealed` decides when two versions decode to the same text.
    if (version && *version && !merges_as_text(**version) && text::utf8_lossy(**version) == content) {
      return **version;
    }
  }
  return content;
}

}  // namespace zorv
