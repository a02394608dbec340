#include "core/records/spec.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr json::EnumTable<SpecStatus, 4> kSpecStatus{{
    {SpecStatus::Pending, "pending", "Pending"},
    {SpecStatus::InProgress, "in-progress", "InProgress"},
    {SpecStatus::Complete, "complete", "Complete"},
    {SpecStatus::Blocked, "blocked", "Blocked"},
}};

constexpr json::EnumTable<LifecycleState, 5> kLifecycle{{
    {LifecycleState::Active, "active", "Active"},
    {LifecycleState::Stale, "stale", "Stale"},
    {LifecycleState::Completed, "completed", "Completed"},
    {LifecycleState::Cancelled, "cancelled", "Cancelled"},
    {LifecycleState::Archived, "archived", "Archived"},
}};

constexpr json::EnumTable<CommitState, 3> kCommit{{
    {CommitState::Uncommitted, "uncommitted", "Uncommitted"},
    {CommitState::Committed, "committed", "Committed"},
    {CommitState::Pushed, "pushed", "Pushed"},
}};

constexpr std::string_view kStruct = "Spec";
const std::vector<std::string_view> kFields = {
    "id",           "slug",          "title",        "description",        "status",
    "depends_on",   "file_scope",    "created_at",   "updated_at",         "sealed_by",
    "acceptance_criteria", "design_notes", "tech_stack", "lifecycle_state", "last_activity",
    "completion_summary", "commit_state", "completed_at", "commit_hash",    "committed_at",
    "workspace",    "claimed_by",    "genesis_tree",
};

// List fields may be absent, but null is not an empty list.
Result<std::vector<std::string>> list_field(const json::ObjectReader& r, std::string_view key) {
  const json::Node* n = r.get(key);
  if (!n) return std::vector<std::string>{};
  return json::as_string_list(*n);
}

void put_list(json::Json& out, std::string_view key, const std::vector<std::string>& list) {
  if (!list.empty()) out[std::string(key)] = list;
}

}  // namespace

std::string_view json_text(SpecStatus status) { return json::enum_entry(kSpecStatus, status).json; }
std::string_view display_name(SpecStatus status) {
  return json::enum_entry(kSpecStatus, status).display;
}
std::string_view json_text(LifecycleState state) { return json::enum_entry(kLifecycle, state).json; }
std::string_view display_name(LifecycleState state) {
  return json::enum_entry(kLifecycle, state).display;
}
std::string_view json_text(CommitState state) { return json::enum_entry(kCommit, state).json; }
std::string_view display_name(CommitState state) { return json::enum_entry(kCommit, state).display; }

std::optional<SpecStatus> spec_status_from_text(std::string_view text) {
  return json::enum_from_text(kSpecStatus, text);
}
bool is_withdrawn(LifecycleState state) {
  return state == LifecycleState::Cancelled || state == LifecycleState::Archived;
}

std::optional<LifecycleState> lifecycle_state_from_text(std::string_view text) {
  return json::enum_from_text(kLifecycle, text);
}
std::optional<CommitState> commit_state_from_text(std::string_view text) {
  return json::enum_from_text(kCommit, text);
}

std::expected<SpecStatus, std::string> spec_status_from_str(std::string_view text) {
  const std::string lower = text::to_lower(text);
  if (lower == "pending") return SpecStatus::Pending;
  if (lower == "in-progress" || lower == "in_progress" || lower == "inprogress")
    return SpecStatus::InProgress;
  if (lower == "complete" || lower == "completed") return SpecStatus::Complete;
  if (lower == "blocked") return SpecStatus::Blocked;
  return std::unexpected(fmt::format("unknown spec status: '{}'", lower));
}

Spec Spec::with_slug(std::string id, std::string slug, std::string title, std::string description) {
  Spec s;
  s.id = std::move(id);
  s.slug = std::move(slug);
  s.title = std::move(title);
  s.description = std::move(description);
  const Timestamp now = now_utc();
  s.created_at = now;
  s.updated_at = now;
  s.last_activity = now;
  return s;
}

json::Json to_json(const Spec& s) {
  json::Json out = json::object_with_room(24);
  out["id"] = s.id;
  if (!s.slug.empty()) out["slug"] = s.slug;
  out["title"] = s.title;
  out["description"] = s.description;
  out["status"] = json_text(s.status);
  put_list(out, "depends_on", s.depends_on);
  put_list(out, "file_scope", s.file_scope);
  out["created_at"] = format_rfc3339(s.created_at);
  out["updated_at"] = format_rfc3339(s.updated_at);
  put_list(out, "sealed_by", s.sealed_by);
  put_list(out, "acceptance_criteria", s.acceptance_criteria);
  put_list(out, "design_notes", s.design_notes);
  put_list(out, "tech_stack", s.tech_stack);
  if (s.lifecycle_state != LifecycleState::Active) out["lifecycle_state"] = json_text(s.lifecycle_state);
  out["last_activity"] = format_rfc3339(s.last_activity);
  if (s.completion_summary) out["completion_summary"] = *s.completion_summary;
  if (s.commit_state != CommitState::Uncommitted) out["commit_state"] = json_text(s.commit_state);
  if (s.completed_at) out["completed_at"] = format_rfc3339(*s.completed_at);
  if (s.commit_hash) out["commit_hash"] = *s.commit_hash;
  if (s.committed_at) out["committed_at"] = format_rfc3339(*s.committed_at);
  if (s.workspace) out["workspace"] = *s.workspace;
  if (s.claimed_by) out["claimed_by"] = *s.claimed_by;
  if (s.genesis_tree) out["genesis_tree"] = *s.genesis_tree;
  return out;
}

Result<Spec> Spec::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, kStruct, kFields, json::UnknownKeys::Refuse));
  Spec s;
  // Defaulted and optional fields first, so a missing required field is
  // reported in the field order only after every present value was checked.
  // Defaulted fields take their default only when absent: null is not text.
  if (r.get("slug")) { ZORV_TRY(s.slug, r.string("slug")); }
  ZORV_TRY(s.depends_on, list_field(r, "depends_on"));
  ZORV_TRY(s.file_scope, list_field(r, "file_scope"));
  ZORV_TRY(s.sealed_by, list_field(r, "sealed_by"));
  ZORV_TRY(s.acceptance_criteria, list_field(r, "acceptance_criteria"));
  ZORV_TRY(s.design_notes, list_field(r, "design_notes"));
  ZORV_TRY(s.tech_stack, list_field(r, "tech_stack"));
  if (const json::Node* n = r.get("lifecycle_state")) {
    ZORV_TRY(s.lifecycle_state, json::read_enum(*n, kLifecycle));
  }
  if (const json::Node* n = r.get("last_activity")) {
    ZORV_TRY(s.last_activity, json::as_timestamp(*n, "last_activity"));
  } else {
    s.last_activity = now_utc();
  }
  ZORV_TRY(s.completion_summary, r.opt_string("completion_summary"));
  if (const json::Node* n = r.get("commit_state")) {
    ZORV_TRY(s.commit_state, json::read_enum(*n, kCommit));
  }
  ZORV_TRY(s.completed_at, r.opt_timestamp("completed_at"));
  ZORV_TRY(s.commit_hash, r.opt_string("commit_hash"));
  ZORV_TRY(s.committed_at, r.opt_timestamp("committed_at"));
  ZORV_TRY(s.workspace, r.opt_string("workspace"));
  ZORV_TRY(s.claimed_by, r.opt_string("claimed_by"));
  ZORV_TRY(s.genesis_tree, r.opt_string("genesis_tree"));

  // Present required values are checked before any missing one is named.
  if (r.get("id")) { ZORV_TRY(s.id, r.string("id")); }
  if (r.get("title")) { ZORV_TRY(s.title, r.string("title")); }
  if (r.get("description")) { ZORV_TRY(s.description, r.string("description")); }
  if (const json::Node* n = r.get("status")) {
    ZORV_TRY(s.status, json::read_enum(*n, kSpecStatus));
  }
  if (const json::Node* n = r.get("created_at")) { ZORV_TRY(s.created_at, json::as_timestamp(*n, "created_at")); }
  if (const json::Node* n = r.get("updated_at")) { ZORV_TRY(s.updated_at, json::as_timestamp(*n, "updated_at")); }
  for (std::string_view key : {"id", "title", "description", "status", "created_at", "updated_at"}) {
    if (!r.get(key)) return fail(r.missing(key));
  }
  return s;
}

Result<Spec> Spec::parse(std::string_view text) {
  ZORV_TRY(auto node, json::parse(text));
  return from_json(node);
}

std::string slugify_title(std::string_view title) {
  const std::u32string chars = text::decode_utf8(text::to_lower(title));
  std::string slug;
  bool pending_hyphen = false;
  for (char32_t c : chars) {
    if (text::is_alphanumeric(c)) {
      if (pending_hyphen && !slug.empty()) slug.push_back('-');
      pending_hyphen = false;
      text::append_utf8(slug, c);
    } else {
      pending_hyphen = true;
    }
  }
  constexpr std::size_t kMaxBytes = 50;
  if (slug.size() > kMaxBytes) {
    std::size_t cut = kMaxBytes;
    // Back to a character boundary so the slug stays valid UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80) --cut;
    slug.resize(cut);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  return slug;
}

}  // namespace zorv
