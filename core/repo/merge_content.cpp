#include "core/repo/merge_content.hpp"

#include <utility>

#include "core/convergence/diff3.hpp"
#include "core/convergence/verifier.hpp"
#include "core/foundation/text.hpp"
#include "core/repo.hpp"

namespace zorv {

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

ContentMerge merge_contents(std::string_view path, const Content& base, const Content& left,
                            const Content& right) {
  if (left == right || right == base) return {.clean = true, .merged = left, .regions = {}, .problem = {}};
  if (left == base) return {.clean = true, .merged = right, .regions = {}, .problem = {}};
  for (const Content* v : {&base, &left, &right}) {
    if (*v && !merges_as_text(**v)) return {};
  }
  const std::string_view b = base ? std::string_view(*base) : std::string_view();
  const std::string_view l = left ? std::string_view(*left) : std::string_view();
  const std::string_view r = right ? std::string_view(*right) : std::string_view();
  MergeOutcome outcome = three_way_merge(b, l, r);
  if (!outcome.merged) {
    return {.clean = false, .merged = {}, .regions = std::move(outcome.conflicts), .problem = {}};
  }
  if (std::string problem = line_merge_problem(path, b, l, r, *outcome.merged); !problem.empty()) {
    return {.clean = false, .merged = {}, .regions = {}, .problem = std::move(problem)};
  }
  ContentMerge out{.clean = true, .merged = std::move(outcome.merged), .regions = {}, .problem = {}};
  if (out.merged->empty() && (!left || !right)) out.merged.reset();
  return out;
}

std::string shown_text(std::string_view bytes) {
  return merges_as_text(bytes) ? std::string(bytes) : text::utf8_lossy(bytes);
}

std::optional<std::string> offered_text(const Content& bytes) {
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
    if (version && *version && !merges_as_text(**version) && text::utf8_lossy(**version) == content) {
      return **version;
    }
  }
  return content;
}

}  // namespace zorv
