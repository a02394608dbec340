/*
 * Stores a time as decimal text in a token file for each workspace and judges later whether it is
 * recent enough. Writing and reading both find the file through context_token_path, so they agree
 * on the place. Reading turns every failure into an empty optional, which context_token_fresh
 * treats as not fresh. A separate rule decides when sealing without a spec is refused.
 */
#include "core/integrations/agent_rules.hpp"

#include <limits>
#include <string>
#include <utility>

#include "core/foundation/fsutil.hpp"
#include "core/records/workspace.hpp"

namespace zorv {

namespace {

constexpr std::string_view kContextTokenFile = ".context_token";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Result<std::filesystem::path> context_token_path(const Location& where) {
  // The token goes where the workspace's pending list goes.
  Result<PendingPlace> place = pending_place(where);
  if (!place) return fail(std::move(place.error()));
  // "main" keeps its token directly in the zorv directory; other workspaces have their own
  // directory under "workspaces".
  if (place->workspace == "main") return place->zorv_dir / kContextTokenFile;
  return place->zorv_dir / "workspaces" / place->workspace / kContextTokenFile;
}

Result<void> write_context_token(const Location& where, std::int64_t now) {
  ZORV_TRY(std::filesystem::path path, context_token_path(where));
  return atomic_write(path, std::to_string(now));
}

std::optional<std::int64_t> parse_context_token(std::string_view content) {
  while (!content.empty() && is_space(content.front())) content.remove_prefix(1);
  while (!content.empty() && is_space(content.back())) content.remove_suffix(1);
  bool negative = false;
  if (!content.empty() && (content.front() == '+' || content.front() == '-')) {
    negative = content.front() == '-';
    content.remove_prefix(1);
  }
  if (content.empty()) return std::nullopt;
  // Accumulated as a negative number so INT64_MIN is reachable.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : content) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. At -922337203685477580 the digit
    // 8 still fits and gives INT64_MIN; for 9 the limit is -922337203685477579, so it is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // "9223372036854775808" without a minus gets here, and its positive value does not fit.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> read_context_token(const Location& where) {
  auto path = context_token_path(where);
  if (!path) return std::nullopt;
  auto content = read_file(*path);
  if (!content) return std::nullopt;
  return parse_context_token(*content);
}

bool context_token_fresh(std::optional<std::int64_t> token, std::int64_t now) {
  if (!token) return false;
  std::int64_t age = 0;
  // The difference overflows only for values of opposite sign very far apart. A token later than
  // `now` then counts as fresh, an earlier one as too old.
  if (__builtin_sub_overflow(now, *token, &age)) return *token > now;
  return age < kContextTokenMaxAge;
}

bool seal_without_spec_refused(bool identity_from_environment, bool has_spec) {
  return identity_from_environment && !has_spec;
}

}  // namespace zorv
