/*
 * Turns full seals into headers that borrow their text. Keeping a seal moves it into the store,
 * then fills change and warning runs from the stored copy, so a header is valid only while that
 * storage lives.
 */
#include "core/records/seal_header.hpp"

#include <algorithm>
#include <utility>

namespace zorv::reports {

namespace {

// Changes of many seals share one block: one allocation per few thousand
// changes instead of one per seal.
constexpr std::size_t kBlockChanges = 4096;

// Takes a reference because the view points into the caller's string; an empty string stays
// present.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

}  // namespace

std::span<ChangeRef> SealStore::changes(std::size_t n) {
  if (n == 0) return {};
  // Both counters start at zero, so the first request opens a block. With 4000 of 4096 used, a
  // request for 200 abandons the last 96, since a run must be contiguous.
  if (n > room_ - used_) {
    const std::size_t size = std::max(n, kBlockChanges);
    blocks_.push_back(std::make_unique_for_overwrite<ChangeRef[]>(size));
    used_ = 0;
    room_ = size;
  }
  std::span<ChangeRef> out(blocks_.back().get() + used_, n);
  used_ += n;
  return out;
}

std::span<std::string_view> SealStore::texts(std::size_t n) {
  if (n == 0) return {};
  return texts_.emplace_back(n);
}

SealHeader SealStore::keep(Seal seal) {
  // Moved before any view is taken: short strings may hold their characters inside the object, so
  // earlier views would dangle.
  const Seal& s = seals_.emplace_back(std::move(seal));
  std::span<ChangeRef> changes = this->changes(s.changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i] = ChangeRef{s.changes[i].path, s.changes[i].change_type};
  }
  std::span<std::string_view> warnings = texts(s.warnings.size());
  std::copy(s.warnings.begin(), s.warnings.end(), warnings.begin());
  return SealHeader{.id = s.id,
                    .parent = view_of(s.parent),
                    .timestamp = s.timestamp,
                    .agent = {.id = s.agent.id, .agent_type = s.agent.agent_type},
                    .spec_id = view_of(s.spec_id),
                    .status = s.status,
                    .changes = changes,
                    .verification = s.verification,
                    .summary = s.summary,
                    .workspace = s.workspace,
                    .parent_seal_hash = view_of(s.parent_seal_hash),
                    .content_hash = view_of(s.content_hash),
                    .chain_hash = view_of(s.chain_hash),
                    .signature = view_of(s.signature),
                    .warnings = warnings,
                    .full = &s};
}

}  // namespace zorv::reports
