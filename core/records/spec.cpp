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

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A spec's text with its top-level `sealed_by` array cut down to "[]", and
// the array's items. The list grows by a seal id with every seal and soon
// is most of the file; read by the general parser it is most of what
// listing specs costs. Only an array of plain strings is taken out (ASCII
// printable, no escapes: each item is then its own text), and only when the
// key stands in the top-level object; anything else gives none.
struct SealedByCut {
  std::string rest;
  std::vector<std::string> items;
};

// The end of the JSON string starting at `at` (just past its closing
// quote), or npos when it has none.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

// The items of the plain-string array at `open` and the offset just past it.
std::optional<std::pair<std::vector<std::string>, std::size_t>> plain_strings(std::string_view text,
                                                                              std::size_t open) {
  std::vector<std::string> items;
  std::size_t i = open + 1;
  const auto skip_space = [&] {
    while (i < text.size() && is_json_space(text[i])) ++i;
  };
  skip_space();
  if (i < text.size() && text[i] == ']') return std::pair{std::move(items), i + 1};
  for (;;) {
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const std::size_t begin = ++i;
    while (i < text.size() && text[i] != '"') {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
      ++i;
    }
    if (i >= text.size()) return std::nullopt;
    items.emplace_back(text.substr(begin, i - begin));
    ++i;
    skip_space();
    if (i < text.size() && text[i] == ']') return std::pair{std::move(items), i + 1};
    if (i >= text.size() || text[i] != ',') return std::nullopt;
    ++i;
    skip_space();
  }
}

std::optional<SealedByCut> cut_sealed_by(std::string_view text) {
  constexpr std::string_view kKey = "\"sealed_by\"";
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      const std::size_t end = string_end(text, i);
      if (end == std::string_view::npos) return std::nullopt;
      std::size_t next = end;
      while (next < text.size() && is_json_space(text[next])) ++next;
      const bool is_key = next < text.size() && text[next] == ':';
      if (depth == 1 && is_key && text.substr(i, end - i) == kKey) {
        ++next;
        while (next < text.size() && is_json_space(text[next])) ++next;
        if (next >= text.size() || text[next] != '[') return std::nullopt;
        auto found = plain_strings(text, next);
        if (!found) return std::nullopt;
        SealedByCut out;
        out.rest.reserve(text.size() - (found->second - next) + 2);
        out.rest.append(text.substr(0, next)).append("[]").append(text.substr(found->second));
        out.items = std::move(found->first);
        return out;
      }
      i = end - 1;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Spec> Spec::parse(std::string_view text) {
  // The cut text holds what the whole does but the list's items, which are
  // strings either way: when it reads, the spec is the whole's. Whatever
  // does not read is read whole, for the error the whole gives.
  if (auto cut = cut_sealed_by(text)) {
    if (auto node = json::parse(cut->rest)) {
      if (auto spec = from_json(*node)) {
        spec->sealed_by = std::move(cut->items);
        return spec;
      }
    }
  }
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
