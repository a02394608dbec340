#include "core/repo.hpp"
#include "core/store/hash.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/integrations/env_scan.hpp"
#include "core/maintenance/gc.hpp"
#include "core/store/ignore.hpp"
#include "core/store/keystore.hpp"
#include "core/maintenance/migrate.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/repo/tree_write.hpp"
#include "core/store/security.hpp"
#include "core/store/stat_cache.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr std::string_view kStateDirName = ".zorv";
constexpr std::string_view kMainWorkspace = "main";
constexpr const char* kSettledLater = "an interrupted move is settled by the next writer";

// Ids that become one path component (spec ids, workspace names) must
// stay inside the directory they are joined to.
bool is_plain_file_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}


// The object-store settings from the storage table of gc/config.json; the
// storage defaults when the configuration cannot be loaded.
ObjectStore object_store_for(const fs::path& state_dir) {
  auto config = GcConfig::load(state_dir);
  const StorageConfig storage = config ? config->storage : StorageConfig{};
  return ObjectStore{
      .objects_dir = state_dir / "objects",
      .max_object_size = storage.max_object_size_bytes,
      .compression_level = storage.compression == "none" ? 0 : storage.compression_level,
  };
}

Result<std::optional<std::string>> head_text(const fs::path& path) {
  ZORV_TRY(std::string text, read_record_file(path, kHeadFileLimit));
  std::string_view id = text::trim(text);
  if (id.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(id)};
}

ZorvError bad_spec_id(std::string_view spec_id) {
  return ZorvError::invalid_input(
      fmt::format("spec id '{}' is not a single path component", spec_id));
}

// Where a link leads when that is out of the project: the target (empty
// when it cannot be told). Nothing for a link that stays inside.
std::optional<fs::path> link_out_of_project(const fs::path& root, const fs::path& link) {
  std::error_code target_ec;
  std::error_code root_ec;
  const fs::path target = fs::canonical(link, target_ec);
  const fs::path base = fs::canonical(root, root_ec);
  const fs::path rel = target.lexically_relative(base);
  if (!target_ec && !root_ec && !rel.empty() && *rel.begin() != "..") return std::nullopt;
  return target_ec ? fs::path() : target;
}

ZorvError state_link_error(const fs::path& link, const fs::path& target, std::string_view what) {
  return ZorvError::other(fmt::format(
      "{} is a symbolic link{} out of the project; refusing to use another directory's {} as "
      "this project's — remove the link, then run zorv init",
      text::utf8_lossy(link.string()),
      target.empty() ? std::string() : " to " + text::utf8_lossy(target.string()), what));
}

// A clone can carry the state directory as a link, which would make
// another directory's keys and seals this project's (and have a seal write
// this project's secrets there). Such a link is never followed.
Result<void> check_state_dir_link(const fs::path& root, const fs::path& state_dir) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(state_dir, ec))) return {};
  if (auto target = link_out_of_project(root, state_dir)) return fail(state_link_error(state_dir, *target, "state"));
  return {};
}

// The same for the directories and files in it, and in its workspaces'
// records (git carries links too): a link there out of the project would
// have seals, keys, heads or conflict records written outside it. The
// objects' fan-out directories are left to the store, which writes through
// none of them.
Result<void> check_links_in(const fs::path& root, const fs::path& dir,
                            std::vector<fs::path>* subdirs = nullptr) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A link to a character device (a log sent to /dev/null, say) keeps
    // nothing, and no reader takes anything but a regular file from it.
    if (it->is_symlink(type_ec) && !it->is_character_file(type_ec)) {
      if (auto target = link_out_of_project(root, it->path())) {
        return fail(state_link_error(it->path(), *target, "state"));
      }
    } else if (subdirs && it->is_directory(type_ec)) {
      subdirs->push_back(it->path());
    }
  }
  return {};
}

Result<void> check_state_dir_entries(const fs::path& root, const fs::path& state_dir) {
  ZORV_TRY_VOID(check_links_in(root, state_dir));
  std::vector<fs::path> workspaces;
  ZORV_TRY_VOID(check_links_in(root, state_dir / "workspaces", &workspaces));
  for (const fs::path& workspace : workspaces) ZORV_TRY_VOID(check_links_in(root, workspace));
  return {};
}

// Files of the state directory that git tracks below the top of its work
// tree came with the repository rather than from this user's init, and are
// not opened. Only a root below the top of a git work tree is asked about
// (a few stats otherwise): the state directory git tracks at the top is
// the one init warns about and keeps.
Result<void> check_state_dir_untracked(const fs::path& root, const fs::path& state_dir) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec || path_exists(base / ".git")) return {};
  bool nested = false;
  for (fs::path dir = base.parent_path(); !nested; dir = dir.parent_path()) {
    nested = path_exists(dir / ".git");
    if (dir == dir.parent_path()) break;
  }
  if (!nested) return {};
  auto tracked = git_tracks(root, kStateDirName);
  if (tracked && *tracked) {
    return fail(ZorvError::other(fmt::format(
        "{} is tracked by git: it came with the repository, not from zorv init here, so its "
        "seals, keys and settings are not this project's — untrack it (git rm -r --cached), "
        "remove it, then run zorv init",
        text::utf8_lossy(state_dir.string()))));
  }
  return {};
}

}  // namespace

Repository::Repository(fs::path root, fs::path state_dir)
    : root_(std::move(root)),
      work_tree_(root_),
      state_dir_(std::move(state_dir)),
      objects_{.objects_dir = state_dir_ / "objects"},
      context_head_(std::make_unique<ContextHead>()),
      move_memo_(new_move_memo()) {}

Result<Repository> Repository::init(const fs::path& root) {
  const fs::path state_dir = root / kStateDirName;
  if (path_exists(state_dir)) return fail(ErrorKind::AlreadyExists);

  const fs::path main_dir = state_dir / "workspaces" / kMainWorkspace;
  for (const fs::path& dir : {state_dir / "objects", state_dir / "seals", state_dir / "specs",
                              state_dir / "keys", state_dir / "agents", main_dir / "heads"}) {
    ZORV_TRY_VOID(create_dirs(dir));
  }
  ZORV_TRY_VOID(write_file(main_dir / "HEAD", ""));

  const KeyStore keys(state_dir / "keys");
  ZORV_TRY_VOID(keys.ensure_master_key());
  const KeyPair pair = generate_keypair();
  ZORV_TRY_VOID(keys.store_agent_key("convergence", pair.signing_key, pair.public_key));

  ZORV_TRY_VOID(Index{}.save(main_dir / "index.json"));
  ZORV_TRY_VOID(RepoVersion::create().save(state_dir));
  return open(root);
}

Result<Repository> Repository::open(const fs::path& root, RepoAccess access) {
  fs::path state_dir = root / kStateDirName;
  if (!path_exists(state_dir)) return fail(ErrorKind::NotARepo);
  ZORV_TRY_VOID(check_state_dir_link(root, state_dir));
  ZORV_TRY_VOID(check_state_dir_entries(root, state_dir));
  ZORV_TRY_VOID(check_state_dir_untracked(root, state_dir));
  ZORV_TRY_VOID(open_schema(state_dir, access == RepoAccess::ReadOnly));

  Repository repo(root, state_dir);
  repo.objects_ = object_store_for(state_dir);
  repo.settings_ = ZorvSettings::load(state_dir);
  repo.enforce_scope_ = repo.settings_.enforce_scope.value_or(false);
  // Whatever cannot be settled now is left to the next writer, which
  // reports it; readers see the completed move meanwhile.
  if (access != RepoAccess::ReadOnly) discard_result(settle_pending_move(repo), kSettledLater);
  return repo;
}

Result<Repository> Repository::open_workspace(const fs::path& root, std::string_view name) {
  return open_named_workspace(root, name, std::nullopt);
}

Result<Repository> Repository::open_named_workspace(const fs::path& root, std::string_view name,
                                                    const std::optional<fs::path>& work_tree,
                                                    RepoAccess access) {
  ZORV_TRY(Repository repo, open(root, access));
  if (!is_plain_file_name(name)) {
    return fail(ZorvError::invalid_input(
        fmt::format("workspace name '{}' is not a single path component", name)));
  }
  const fs::path dir = repo.state_dir() / "workspaces" / std::string(name);
  if (!path_exists(dir)) {
    return fail(ZorvError::invalid_input(
        fmt::format("workspace '{}' does not exist (no directory at {})", name, dir.string())));
  }
  repo.workspace_ = std::string(name);
  if (name == kMainWorkspace) return repo;
  if (work_tree) {
    repo.work_tree_ = *work_tree;
  } else {
    ZORV_TRY(repo.work_tree_, registered_workspace_dir(root, repo.state_dir(), name));
  }
  // Whatever cannot be settled now is left to the next writer, which
  // reports it; readers see the completed move meanwhile.
  if (access != RepoAccess::ReadOnly) discard_result(settle_pending_move(repo), kSettledLater);
  return repo;
}

Result<Repository> Repository::open_at(const Location& where, RepoAccess access) {
  ZORV_TRY_VOID(where.usable());
  if (!where.followed()) return open(where.root, access);
  return open_named_workspace(where.root, where.workspace, where.work_tree, access);
}

Result<Repository> Repository::open_from_dir(const fs::path& dir, RepoAccess access) {
  return open_at(locate(dir), access);
}

std::optional<fs::path> Repository::state_dir_for(const Location& where) {
  if (!where.usable()) return std::nullopt;
  if (!path_exists(where.state_dir) || !check_state_dir_link(where.root, where.state_dir)) {
    return std::nullopt;
  }
  return where.state_dir;
}

Result<fs::path> Repository::checked_work_tree() const {
  std::error_code ec;
  if (fs::is_directory(work_tree_, ec)) return work_tree_;
  return fail(ZorvError::invalid_input(fmt::format(
      "workspace '{}' has no working directory at {} (moved or deleted?)", workspace_,
      work_tree_.string())));
}

fs::path Repository::workspace_dir() const { return state_dir_ / "workspaces" / workspace_; }

std::filesystem::path Repository::index_file() const { return workspace_dir() / "index.json"; }

// HEAD, the index and the spec head read while a move to a seal is under
// way, or was killed before it completed, are those the move leads to.
Result<Index> Repository::load_index() const {
  if (auto moved = interrupted_move(*this)) return moved->index;
  return Index::load(index_file());
}

Result<std::optional<std::string>> Repository::read_head() const {
  if (auto moved = interrupted_move(*this)) return std::optional<std::string>(moved->seal.id);
  return head_text(workspace_dir() / "HEAD");
}

Result<std::optional<std::string>> Repository::read_spec_head(std::string_view spec_id) const {
  if (!is_plain_file_name(spec_id)) return fail(bad_spec_id(spec_id));
  if (auto moved = interrupted_move(*this); moved && moved->spec_head() == spec_id) {
    return std::optional<std::string>(moved->seal.id);
  }
  const fs::path path = workspace_dir() / "heads" / std::string(spec_id);
  if (!path_exists(path)) return std::optional<std::string>{};
  return head_text(path);
}

Result<void> Repository::write_spec_head(std::string_view spec_id, std::string_view seal_id) const {
  if (!is_plain_file_name(spec_id)) return fail(bad_spec_id(spec_id));
  const fs::path heads = workspace_dir() / "heads";
  if (!path_exists(heads)) ZORV_TRY_VOID(create_dirs(heads));
  return atomic_write(heads / std::string(spec_id), seal_id);
}

Result<std::optional<std::string>> Repository::resolve_parent(
    const std::optional<std::string>& spec_id) const {
  if (spec_id) {
    ZORV_TRY(auto head, read_spec_head(*spec_id));
    if (head) return head;
  }
  return read_head();
}

Result<void> Repository::save_seal(const fs::path& state_dir, const Seal& seal) {
  ZORV_TRY(PendingWrite pending, prepare_seal(state_dir, seal));
  return pending.publish();
}

Result<PendingWrite> Repository::prepare_seal(const fs::path& state_dir, const Seal& seal) {
  if (!is_object_id(seal.id)) {
    return fail(ZorvError::invalid_input(
        fmt::format("seal id '{}' is not 64 lowercase hex digits", seal.id)));
  }
  const fs::path path = state_dir / "seals" / (seal.id + ".json");
  if (path_exists(path)) return fail(ErrorKind::SealAlreadyExists, seal.id);
  return PendingWrite::prepare(path, seal.to_pretty_json());
}

Result<Seal> Repository::load_seal(std::string_view seal_id) const {
  if (!is_object_id(seal_id)) return fail(ErrorKind::SealNotFound, std::string(seal_id));
  const fs::path path = state_dir_ / "seals" / (std::string(seal_id) + ".json");
  if (!path_exists(path)) return fail(ErrorKind::SealNotFound, std::string(seal_id));
  // A state directory may have come with a copy or a checkout: a link in
  // place of a record (to a device, say) is not read without end.
  ZORV_TRY(std::string text, read_record_file(path, kSealRecordLimit));
  // A damaged file among many must be found: the error names it.
  auto seal = Seal::parse(text);
  if (!seal) return fail(json::file_error(path, seal.error()));
  return seal;
}

Result<fs::path> Repository::validate_path(std::string_view relative_path) const {
  return checked_relative_path(work_tree_, relative_path);
}

Result<fs::path> Repository::validate_tree_path(std::string_view relative_path) const {
  return checked_tree_path(work_tree_, relative_path);
}

Result<WorkingState> Repository::state() const { return state_loading(nullptr); }

Result<WorkingState> Repository::state_loading(Index* index, Background* later,
                                               ReadContents* read,
                                               std::vector<std::string>* tracked) const {
  auto tree = checked_work_tree();
  if (!tree) {
    // An index that cannot be read is the first error, as before the tree.
    ZORV_TRY_VOID(load_index());
    return fail(std::move(tree).error());
  }
  if (auto moved = interrupted_move(*this)) {
    if (tracked) {
      tracked->clear();
      for (const auto& entry : moved->index.entries) tracked->push_back(entry.first);
    }
    WorkingState working = compute_state(*tree, moved->index, IgnoreRules::load(*tree),
                                         StatCache::file_in(workspace_dir()));
    if (index) *index = std::move(moved->index);
    return working;
  }
  return compute_state(*tree, index_file(), index, IgnoreRules::load(*tree),
                       StatCache::file_in(workspace_dir()), later, read, tracked);
}

Result<WorkingState> Repository::state_against(const Index& index) const {
  ZORV_TRY(fs::path tree, checked_work_tree());
  return compute_state(tree, index, IgnoreRules::load(tree), StatCache::file_in(workspace_dir()));
}

Result<std::set<std::string>> Repository::flagged_seal_ids() const {
  return FlaggedSealStore(state_dir_ / "security" / "flagged-seals.jsonl").flagged_ids();
}

std::optional<std::string> Repository::last_context_head() const {
  if (!context_head_) return std::nullopt;
  std::lock_guard lock(context_head_->mutex);
  return context_head_->seen.head;
}

void Repository::set_context_heads(ContextHeads heads) const {
  if (!context_head_) return;
  std::lock_guard lock(context_head_->mutex);
  context_head_->seen = std::move(heads);
}

void Repository::set_context_head(std::optional<std::string> seal_id) const {
  set_context_heads({.head = seal_id, .workspace_head = seal_id, .spec_heads = {}});
}

void Repository::clear_context_head() const { set_context_heads({}); }

std::optional<std::string> Repository::context_head_for(
    const std::optional<std::string>& spec_id) const {
  if (!context_head_) return std::nullopt;
  std::lock_guard lock(context_head_->mutex);
  const ContextHeads& seen = context_head_->seen;
  if (!seen.head) return std::nullopt;
  if (spec_id) {
    if (auto it = seen.spec_heads.find(*spec_id); it != seen.spec_heads.end()) return it->second;
  }
  return seen.workspace_head ? seen.workspace_head : seen.head;
}

Result<Spec> Repository::load_spec(std::string_view id) const {
  ZORV_TRY(Spec spec, load_spec_as_stored(id));
  if (auto moved = interrupted_move(*this); moved && moved->records_in(id)) {
    take_seal_into_spec(spec, moved->seal, moved->finish == MoveFinish::SpecRecordPathsOnly);
  }
  return spec;
}

Result<Spec> Repository::load_spec_as_stored(std::string_view id) const {
  if (!is_plain_file_name(id)) return fail(ErrorKind::SpecNotFound, std::string(id));
  const fs::path path = state_dir_ / "specs" / (std::string(id) + ".json");
  if (!path_exists(path)) return fail(ErrorKind::SpecNotFound, std::string(id));
  ZORV_TRY(auto text, read_record_text(path, kSpecRecordLimit));
  auto spec = Spec::parse(text);
  if (!spec) return fail(json::file_error(path, spec.error()));
  if (spec->slug.empty()) spec->slug = slugify_title(spec->title);
  return std::move(*spec);
}

}  // namespace zorv
