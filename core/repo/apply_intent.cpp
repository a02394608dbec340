// The apply-pending file of a workspace, and putting back or completing an
// apply a killed process left halfway.

#include "core/repo/apply_intent.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/store/hash.hpp"
#include "core/store/index.hpp"
#include "core/repo.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/repo/summary.hpp"
#include "core/repo/tree_write.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kApplyFile = "apply-pending";
constexpr std::string_view kSealTreePending = "convergence_v3_pending.json";

fs::path apply_file(const Repository& repo) { return repo.workspace_dir() / std::string(kApplyFile); }

json::Json optional_text(const std::optional<std::string>& text) { return json::value_or_null(text); }

json::Json to_json(const ApplyIntent& intent) {
  json::Json files = json::Json::array();
  for (const AppliedFile& f : intent.files) {
    json::Json file = {{"path", f.path}, {"before", optional_text(f.before)}, {"after", optional_text(f.after)}};
    if (f.link) file["link"] = *f.link;
    files.push_back(std::move(file));
  }
  json::Json heads = json::Json::array();
  for (const SpecHeadMove& m : intent.tail.spec_heads) {
    heads.push_back({{"spec", m.spec_id}, {"to", optional_text(m.to)}});
  }
  const ApplyTail& t = intent.tail;
  json::Json paths = json::Json::array();
  for (const std::string& p : t.converged_paths) paths.push_back(p);
  json::Json tail = {{"converged_seals", json::string_array(t.converged_seals)},
                     {"converged_paths", std::move(paths)},
                     {"head_taken_in_unless", optional_text(t.head_taken_in_unless)},
                     {"head_fallback", optional_text(t.head_fallback)},
                     {"spec_heads", std::move(heads)},
                     {"spec_follows_head", optional_text(t.spec_follows_head)},
                     {"converged_at", t.converged_at},
                     {"summary", t.summary},
                     {"drop_seal_tree_pending", optional_text(t.drop_seal_tree_pending)}};
  return {{"operation", intent.operation},
          {"target_tree", intent.target_tree},
          {"files", std::move(files)},
          {"tail", std::move(tail)}};
}

std::optional<std::string> text_member(const json::Node& node, std::string_view key) {
  const json::Node* value = node.get(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->string;
}

std::vector<std::string> list_member(const json::Node& node, std::string_view key) {
  std::vector<std::string> out;
  const json::Node* value = node.get(key);
  if (value == nullptr || !value->is_array()) return out;
  for (const json::Node& item : value->items) {
    if (item.is_string()) out.push_back(item.string);
  }
  return out;
}

bool flag_member(const json::Node& node, std::string_view key) {
  const json::Node* value = node.get(key);
  return value != nullptr && value->type == json::Node::Type::Bool && value->boolean;
}

// Ids named as content must be object ids: the file is read back as data,
// and a path or id that is not one names no apply that can be settled. A
// link only ever stands in place of a file that was there, which putting
// the apply back restores.
bool well_formed(const ApplyIntent& intent) {
  const auto id_ok = [](const std::optional<std::string>& id) { return !id || is_object_id(*id); };
  if (!is_object_id(intent.target_tree)) return false;
  return std::ranges::all_of(intent.files, [&](const AppliedFile& f) {
    const bool link_ok = !f.link || (f.before && !f.after && !f.link->empty());
    return !f.path.empty() && id_ok(f.before) && id_ok(f.after) && link_ok;
  });
}

std::optional<ApplyIntent> parse_intent(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  ApplyIntent intent;
  intent.operation = text_member(*doc, "operation").value_or("apply");
  intent.target_tree = text_member(*doc, "target_tree").value_or("");
  if (const json::Node* files = doc->get("files"); files && files->is_array()) {
    for (const json::Node& f : files->items) {
      intent.files.push_back(AppliedFile{.path = text_member(f, "path").value_or(""),
                                         .before = text_member(f, "before"),
                                         .after = text_member(f, "after"),
                                         .link = text_member(f, "link")});
    }
  }
  if (const json::Node* tail = doc->get("tail"); tail && tail->is_object()) {
    ApplyTail& t = intent.tail;
    t.converged_seals = list_member(*tail, "converged_seals");
    for (std::string& p : list_member(*tail, "converged_paths")) t.converged_paths.insert(std::move(p));
    t.head_taken_in_unless = text_member(*tail, "head_taken_in_unless");
    t.head_fallback = text_member(*tail, "head_fallback");
    if (const json::Node* heads = tail->get("spec_heads"); heads && heads->is_array()) {
      for (const json::Node& m : heads->items) {
        t.spec_heads.push_back(SpecHeadMove{.spec_id = text_member(m, "spec").value_or(""),
                                            .to = text_member(m, "to")});
      }
    }
    t.spec_follows_head = text_member(*tail, "spec_follows_head");
    t.converged_at = flag_member(*tail, "converged_at");
    t.summary = flag_member(*tail, "summary");
    t.drop_seal_tree_pending = text_member(*tail, "drop_seal_tree_pending");
  }
  if (!well_formed(intent)) return std::nullopt;
  return intent;
}

struct ReadIntent {
  bool present = false;
  std::optional<ApplyIntent> intent;  // none when present but unreadable
};

ReadIntent read_intent(const Repository& repo) {
  auto text = read_text_file_if_present(apply_file(repo));
  if (!text) return ReadIntent{.present = true, .intent = std::nullopt};
  if (!*text) return {};
  return ReadIntent{.present = true, .intent = parse_intent(**text)};
}

Result<void> remove_intent(const Repository& repo) {
  std::error_code ec;
  fs::remove(apply_file(repo), ec);
  if (ec) return fail(ZorvError::io(ec, apply_file(repo)));
  return sync_directory(repo.workspace_dir());
}

// What stands at a path: the content's id of a regular file, none when
// nothing does; false when something else (a directory) stands there.
struct OnDisk {
  bool regular_or_absent = true;
  std::optional<std::string> id;
};

Result<OnDisk> on_disk(const fs::path& target) {
  const std::optional<struct stat> st = lstat_of(target);
  if (!st) return OnDisk{};
  if (!S_ISREG(st->st_mode)) return OnDisk{.regular_or_absent = false, .id = std::nullopt};
  ZORV_TRY(std::string bytes, read_file(target));
  return OnDisk{.regular_or_absent = true, .id = hash_bytes(bytes)};
}

// Moves a file from how the apply found it to how it leaves it
// (`forward`), or back, when it still is as the move starts: a file
// changed in any other way since is someone's edit and stays as it is.
Result<void> move_file(const Repository& repo, const AppliedFile& file, bool forward) {
  const std::optional<std::string>& from = forward ? file.before : file.after;
  const std::optional<std::string>& to = forward ? file.after : file.before;
  ZORV_TRY(const fs::path target, repo.validate_tree_path(file.path));
  ZORV_TRY(const OnDisk now, on_disk(target));
  const auto remove_target = [&]() -> Result<void> {
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) return fail(ZorvError::io(ec, target));
    return sync_directory(target.parent_path());
  };
  const auto make_link = [&]() -> Result<void> {
    std::error_code ec;
    fs::create_symlink(*file.link, target, ec);
    if (ec) return fail(ZorvError::io(ec, target));
    return sync_directory(target.parent_path());
  };
  if (!now.regular_or_absent) {
    // Putting back a file the apply replaced by a link: only that very
    // link goes with it. Any other link or directory there (after a plain
    // deletion, or a link the person made since) is someone's and stays.
    if (forward || !file.link || !to) return {};
    const std::optional<struct stat> st = lstat_of(target);
    if (!st || !S_ISLNK(st->st_mode)) return {};
    std::error_code ec;
    if (fs::read_symlink(target, ec) != fs::path(*file.link) || ec) return {};
    ZORV_TRY_VOID(remove_target());
  } else if (forward && !to && file.link && !now.id) {
    return make_link();  // removed, but the link not yet made
  } else if (now.id != from || from == to) {
    return {};
  } else if (!to) {
    ZORV_TRY_VOID(remove_target());
    return forward && file.link ? make_link() : Result<void>{};
  }
  ZORV_TRY(const std::string bytes, repo.objects().retrieve(*to));
  ZORV_TRY_VOID(create_dirs(target.parent_path()));
  const std::optional<struct stat> was = lstat_of(target);
  ZORV_TRY(PendingWrite pending, PendingWrite::prepare(target, bytes, was ? &*was : nullptr));
  return pending.publish();
}

// What a killed write of the apply's files left beside them.
void remove_stale_temps(const Repository& repo, const ApplyIntent& intent) {
  std::map<fs::path, std::set<std::string>> by_dir;
  for (const AppliedFile& f : intent.files) {
    auto target = repo.validate_tree_path(f.path);
    if (target) by_dir[target->parent_path()].insert(target->filename().string());
  }
  for (const auto& [dir, names] : by_dir) remove_stale_temp_files(dir, names);
}

// Every file back as it was: the written ones first, then the removed.
Result<void> put_back(const Repository& repo, const ApplyIntent& intent) {
  for (bool written : {true, false}) {
    for (auto f = intent.files.rbegin(); f != intent.files.rend(); ++f) {
      if (f->after.has_value() == written) ZORV_TRY_VOID(move_file(repo, *f, false));
    }
  }
  return {};
}

// Every file as the apply leaves it: removals first, as the apply made them.
Result<void> put_forward(const Repository& repo, const ApplyIntent& intent) {
  for (bool written : {false, true}) {
    for (const AppliedFile& f : intent.files) {
      if (f.after.has_value() == written) ZORV_TRY_VOID(move_file(repo, f, true));
    }
  }
  return {};
}

// The head it leaves is archived, as every apply archives it; completing a
// killed apply leaves a head it already moved as it is.
Result<void> move_spec_head(const Repository& repo, const std::string& spec_id, const std::string& to,
                            bool resumed) {
  ZORV_TRY(const std::optional<std::string> head, repo.read_spec_head(spec_id));
  if (resumed && head == to) return {};
  if (head) ZORV_TRY_VOID(archive_merged_head(repo, *head));
  if (head == to) return {};
  ZORV_TRY_VOID(repo.write_spec_head(spec_id, to));
  kill_point("spec-heads");
  return {};
}

Result<void> drop_seal_tree_pending(const Repository& repo, const std::string& id) {
  const fs::path pending = repo.state_dir() / std::string(kSealTreePending);
  auto text = read_text_file_if_present(pending);
  if (!text || !*text || hash_bytes(**text) != id) return {};
  std::error_code ec;
  fs::remove(pending, ec);
  return {};
}

Result<void> run_tail(const Repository& repo, const ApplyIntent& intent, bool resumed,
                      const Index* held = nullptr) {
  const ApplyTail& t = intent.tail;
  ZORV_TRY(const std::optional<std::string> head, repo.read_head());
  const std::optional<std::string> merge_head = head ? head : t.head_fallback;
  std::vector<std::string> seals = t.converged_seals;
  if (t.head_taken_in_unless && merge_head && *merge_head != *t.head_taken_in_unless) {
    seals.insert(seals.begin(), *merge_head);
  }
  if (!seals.empty() || !t.converged_paths.empty()) {
    std::optional<Index> read;
    if (!held) {
      ZORV_TRY(read, load_tree_index(repo, intent.target_tree));
    }
    const Index& applied = held ? *held : *read;
    ZORV_TRY_VOID(record_converged_seals(repo, repo.workspace(), seals, applied, t.converged_paths));
    kill_point("converged-seals");
  }
  for (const SpecHeadMove& m : t.spec_heads) {
    const std::optional<std::string> to = m.to ? m.to : merge_head;
    if (to) ZORV_TRY_VOID(move_spec_head(repo, m.spec_id, *to, resumed));
  }
  if (t.spec_follows_head && head) {
    ZORV_TRY(const std::optional<std::string> follows, repo.read_spec_head(*t.spec_follows_head));
    if (follows != head) ZORV_TRY_VOID(move_spec_head(repo, *t.spec_follows_head, *head, resumed));
  }
  if (t.summary) check_all_specs_complete(repo);
  if (t.converged_at) save_last_converged_at(repo);
  if (t.drop_seal_tree_pending) ZORV_TRY_VOID(drop_seal_tree_pending(repo, *t.drop_seal_tree_pending));
  kill_point("apply-tail");
  return {};
}

// Whether the merge was recorded: the index is the tree the apply leaves.
Result<bool> recorded(const Repository& repo, const ApplyIntent& intent) {
  ZORV_TRY(const Index current, Index::load(repo.index_file()));
  auto target = load_tree_index(repo, intent.target_tree);
  return target && *target == current;
}

}  // namespace

Result<void> begin_apply(const Repository& repo, ApplyIntent intent, const Index& target) {
  ZORV_TRY(intent.target_tree, repo.objects().store(tree_json(target)));
  ZORV_TRY(const std::string text, json::checked_dump_pretty(to_json(intent)));
  ZORV_TRY_VOID(atomic_write(apply_file(repo), text));
  kill_point("apply-named");
  return {};
}

Result<void> finish_apply(const Repository& repo, const Index* held) {
  const ReadIntent named = read_intent(repo);
  if (!named.present) return {};
  if (named.intent) ZORV_TRY_VOID(run_tail(repo, *named.intent, false, held));
  return remove_intent(repo);
}

Result<void> settle_interrupted_apply(const Repository& repo) {
  const ReadIntent named = read_intent(repo);
  if (!named.present) return {};
  // A file that cannot be made sense of names nothing that could be put
  // back or completed.
  if (!named.intent) return remove_intent(repo);
  const ApplyIntent& intent = *named.intent;
  remove_stale_temps(repo, intent);
  ZORV_TRY(const bool done, recorded(repo, intent));
  if (done) {
    ZORV_TRY_VOID(put_forward(repo, intent));
    ZORV_TRY_VOID(run_tail(repo, intent, true));
  } else {
    ZORV_TRY_VOID(put_back(repo, intent));
  }
  return remove_intent(repo);
}

bool apply_pending(const Repository& repo) { return path_exists(apply_file(repo)); }

}  // namespace zorv
