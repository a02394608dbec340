// The git bridge: a git commit imported as one seal, seals exported as git
// commits, the bridge bookkeeping of bridge.json and the git epoch.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <span>
#include <string>
#include <unordered_set>
#include <system_error>
#include <vector>

#include "core/store/crypto.hpp"
#include "core/store/ignore.hpp"
#include "core/foundation/escape.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/kill_point.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/git_bridge.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/foundation/libgit2_types.hpp"
#include "core/records/state.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr auto kRepoLockTimeout = std::chrono::seconds(5);
constexpr std::string_view kDefaultBranch = "zorv/export";
// Initialisation imports as "zorv-bridge"; "bridge" is what `bridge import`
// and the Python import use unless told otherwise. Both set the baseline.
constexpr std::string_view kEpochAgents[] = {"zorv-bridge", "bridge"};
// Reserved for documentation and tests; never routes anywhere.
constexpr std::string_view kCommitEmailDomain = "zorv.invalid";

Result<void> check_branch_name(std::string_view name) {
  if (name.empty() || name.size() > 256) {
    return fail(ZorvError::invalid_input(
        fmt::format("branch name must be 1-256 chars, got {}", name.size())));
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == ' ' || c == ':' || c == '^' || c == '~' || c == '?' ||
        c == '*' || c == '[') {
      return fail(ZorvError::invalid_input(
          fmt::format("branch name contains control or forbidden characters: {}", name)));
    }
  }
  // The rest of what git itself refuses for a branch: "HEAD" and "@"
  // (which git reads as the current commit), a leading "-" (an option),
  // empty components and components starting with "." or ending in
  // ".lock", a trailing ".", "..", "@{" and a backslash.
  bool bad = name == "HEAD" || name == "@" || name.starts_with('-') || name.ends_with('.') ||
             name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos ||
             name.find('\\') != std::string_view::npos;
  std::size_t start = 0;
  while (!bad) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    bad = part.empty() || part.starts_with('.') || part.ends_with(".lock");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (bad) {
    return fail(ZorvError::invalid_input(
        fmt::format("branch name contains forbidden pattern: {}", name)));
  }
  return {};
}

fs::path canonical_or_absolute(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (!ec) return c;
  c = fs::absolute(p, ec);
  return ec ? p : c.lexically_normal();
}

// Where the project root lies in the git work tree: "" at its top, else the
// relative path with "/" separators. Imports and exports work on that
// subtree only, so the seals' paths stay relative to the project root.
std::string root_prefix(git_repository* repo, const fs::path& root) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return {};
  const fs::path rel =
      canonical_or_absolute(root).lexically_relative(canonical_or_absolute(fs::path(workdir)));
  const std::string text = rel.generic_string();
  if (text.empty() || text == "." || text.starts_with("..")) return {};
  return text;
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto cut = path.find('/', start);
    const auto end = cut == std::string_view::npos ? path.size() : cut;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return parts;
}

// Never imported, at any depth: git's own directory (a hostile tree can
// hold one below the top), the state directory and the workspace pointer,
// in every spelling a file system takes for one (".GIT", ".g\u200cit",
// ".git."). No walk of a work tree records them and no restore writes them,
// so a baseline holding one could never be restored.
bool is_skipped_entry(std::string_view name) { return is_never_tracked_name(name); }

// Blob contents waiting to be stored together, so a large tree pays for few
// durability barriers instead of one per file.
struct PendingBlobs {
  static constexpr std::size_t kMaxBytes = 64u << 20;
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  std::size_t bytes = 0;
};

Result<void> flush_blobs(const ObjectStore& store, PendingBlobs& pending, Index& index,
                         std::vector<FileChange>& changes) {
  if (pending.contents.empty()) return {};
  std::vector<std::string_view> views(pending.contents.begin(), pending.contents.end());
  ZORV_TRY(std::vector<std::string> ids, store.store_batch(views));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    index.upsert(pending.paths[i], ids[i], pending.contents[i].size());
    FileChange fc;
    fc.path = pending.paths[i];
    fc.change_type = ChangeType::Added;
    fc.new_hash = ids[i];
    changes.push_back(std::move(fc));
  }
  pending = PendingBlobs{};
  return {};
}

// A file of the git tree, found by the walk and stored after it.
struct TreeFile {
  std::string path;
  git_oid blob;
};

// git writes one entry per name, but a crafted tree can hold a name twice,
// or as a file and a directory at once: an index of it would name one file
// twice, or could never be written out, so such a tree is refused whole.
Result<void> check_one_entry_per_path(const std::vector<TreeFile>& files) {
  std::unordered_set<std::string_view> paths;
  paths.reserve(files.size());
  for (const TreeFile& file : files) {
    if (!paths.insert(file.path).second) {
      return fail(ZorvError::git(fmt::format("tree holds '{}' twice", text::escape_controls(file.path))));
    }
  }
  for (const TreeFile& file : files) {
    for (std::size_t cut = file.path.find('/'); cut != std::string::npos; cut = file.path.find('/', cut + 1)) {
      const std::string_view parent = std::string_view(file.path).substr(0, cut);
      if (paths.contains(parent)) {
        return fail(ZorvError::git(fmt::format("tree holds '{}' both as a file and as a directory of '{}'",
                                               text::escape_controls(parent),
                                               text::escape_controls(file.path))));
      }
    }
  }
  return {};
}

// Lists the files of a git tree depth first in git's entry order, every
// path checked, before anything is stored: a tree that cannot be imported
// leaves nothing behind. The walk keeps its own stack, since a commit can
// nest directories deeper than any call stack; the length limit bounds it.
Result<std::vector<TreeFile>> list_tree_files(const Repository& self, git_repository* repo,
                                              const git_tree* top, std::vector<std::string>& skipped) {
  struct Frame {
    gitlib::Tree owned;  // empty for the top tree, which the caller owns
    const git_tree* tree;
    std::string prefix;
    std::size_t next = 0;
  };
  const std::size_t max_path = max_tracked_path_bytes(self.work_tree());
  std::vector<TreeFile> files;
  std::vector<Frame> stack;
  stack.push_back(Frame{.owned = nullptr, .tree = top, .prefix = {}, .next = 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == git_tree_entrycount(frame.tree)) {
      stack.pop_back();
      continue;
    }
    const git_tree_entry* entry = git_tree_entry_byindex(frame.tree, frame.next++);
    const std::string_view name = git_tree_entry_name(entry);
    const git_object_t kind = git_tree_entry_type(entry);
    if (kind != GIT_OBJECT_BLOB && kind != GIT_OBJECT_TREE) continue;
    std::string path = frame.prefix.empty() ? std::string(name) : frame.prefix + "/" + std::string(name);
    if (is_skipped_entry(name)) {
      skipped.push_back(text::escape_controls(path));
      continue;
    }
    // Index paths are text, and a name from git must stay inside the root.
    if (!text::is_valid_utf8(path)) {
      return fail(ZorvError::git(
          fmt::format("tree entry name is not valid UTF-8: {}", text::utf8_lossy(path))));
    }
    // A path the work tree cannot hold could never be restored or
    // compared; the start of it is enough to find it in git.
    if (path.size() > max_path) {
      return fail(ZorvError::git(fmt::format(
          "tree entry path is {} bytes long, more than the {} a file below this project can have: "
          "{}…",
          path.size(), max_path, text::utf8_lossy(std::string_view(path).substr(0, 120)))));
    }
    // Whatever a restore would refuse to write is refused here too (such as
    // ".git\config", whose backslash separates components there), so the
    // baseline always restores.
    ZORV_TRY_VOID(self.validate_tree_path(path));
    if (kind == GIT_OBJECT_BLOB) {
      files.push_back(TreeFile{.path = std::move(path), .blob = *git_tree_entry_id(entry)});
      continue;
    }
    git_object* raw = nullptr;
    if (git_tree_entry_to_object(&raw, repo, entry) != 0) return fail(gitlib::last_error());
    gitlib::Object object(raw);
    if (git_object_type(object.get()) != GIT_OBJECT_TREE) {
      return fail(ZorvError::git(fmt::format("expected tree at {}", path)));
    }
    auto* sub = reinterpret_cast<git_tree*>(object.release());
    stack.push_back(Frame{.owned = gitlib::Tree(sub), .tree = sub, .prefix = std::move(path), .next = 0});
  }
  ZORV_TRY_VOID(check_one_entry_per_path(files));
  return files;
}

// Stores the listed files, adding them to `index` and `changes`.
Result<void> store_tree_files(const Repository& self, git_repository* repo,
                              const std::vector<TreeFile>& files, Index& index,
                              std::vector<FileChange>& changes) {
  PendingBlobs pending;
  for (const TreeFile& file : files) {
    git_object* raw = nullptr;
    if (git_object_lookup(&raw, repo, &file.blob, GIT_OBJECT_ANY) != 0) return fail(gitlib::last_error());
    gitlib::Object object(raw);
    if (git_object_type(object.get()) != GIT_OBJECT_BLOB) {
      return fail(ZorvError::git(fmt::format("expected blob at {}", file.path)));
    }
    const auto* blob = reinterpret_cast<const git_blob*>(object.get());
    const auto* data = static_cast<const char*>(git_blob_rawcontent(blob));
    const auto size = static_cast<std::size_t>(git_blob_rawsize(blob));
    pending.paths.push_back(file.path);
    pending.contents.emplace_back(data, size);
    pending.bytes += size;
    if (pending.bytes >= PendingBlobs::kMaxBytes) {
      ZORV_TRY_VOID(flush_blobs(self.objects(), pending, index, changes));
    }
  }
  return flush_blobs(self.objects(), pending, index, changes);
}

using TreeItems = std::vector<std::pair<std::string, const IndexEntry*>>;

// The subtree of `base` under `name`, or an empty one when it has none.
Result<gitlib::Tree> subtree_of(git_repository* repo, const git_tree* base, const std::string& name) {
  if (!base) return gitlib::Tree();
  const git_tree_entry* entry = git_tree_entry_byname(base, name.c_str());
  if (!entry || git_tree_entry_type(entry) != GIT_OBJECT_TREE) return gitlib::Tree();
  git_tree* t = nullptr;
  if (git_tree_lookup(&t, repo, git_tree_entry_id(entry)) != 0) return fail(gitlib::last_error());
  return gitlib::Tree(t);
}

// Writes one level of the tree for `items`; nullopt when the level would
// be empty. `base` is the same level of the parent commit: a file that was
// executable there stays so, what the seal did not change keeps its git
// form (a link), and what zorv cannot hold in a work tree (links,
// submodules) is carried over where the seal put nothing. Everything else
// is a 100644 file.
Result<std::optional<git_oid>> write_tree_level(const ObjectStore& store, git_repository* repo,
                                                const TreeItems& items, const git_tree* base) {
  git_treebuilder* raw = nullptr;
  if (git_treebuilder_new(&raw, repo, nullptr) != 0) return fail(gitlib::last_error());
  gitlib::TreeBuilder builder(raw);
  const auto insert = [&](const char* name, const git_oid& id, git_filemode_t mode) -> Result<void> {
    if (git_treebuilder_insert(nullptr, builder.get(), name, &id, mode) != 0) {
      return fail(gitlib::last_error());
    }
    return {};
  };
  std::map<std::string, TreeItems> dirs;
  for (const auto& [path, entry] : items) {
    const auto cut = path.find('/');
    if (cut != std::string::npos) {
      dirs[path.substr(0, cut)].emplace_back(path.substr(cut + 1), entry);
      continue;
    }
    ZORV_TRY(std::string content, store.retrieve(entry->hash));
    git_oid blob;
    if (git_blob_create_from_buffer(&blob, repo, content.data(), content.size()) != 0) {
      return fail(gitlib::last_error());
    }
    git_filemode_t mode = GIT_FILEMODE_BLOB;
    if (const git_tree_entry* was = base ? git_tree_entry_byname(base, path.c_str()) : nullptr) {
      const git_filemode_t old = git_tree_entry_filemode(was);
      // An executable stays executable when its content changes: no seal
      // records a mode, so none took the bit away. A link is a link only
      // with its own target.
      if (old == GIT_FILEMODE_BLOB_EXECUTABLE ||
          (old == GIT_FILEMODE_LINK && git_oid_equal(git_tree_entry_id(was), &blob))) {
        mode = old;
      }
    }
    ZORV_TRY_VOID(insert(path.c_str(), blob, mode));
  }
  for (const auto& [name, sub] : dirs) {
    ZORV_TRY(gitlib::Tree base_sub, subtree_of(repo, base, name));
    ZORV_TRY(std::optional<git_oid> child, write_tree_level(store, repo, sub, base_sub.get()));
    if (child) ZORV_TRY_VOID(insert(name.c_str(), *child, GIT_FILEMODE_TREE));
  }
  const std::size_t base_count = base ? git_tree_entrycount(base) : 0;
  for (std::size_t i = 0; i < base_count; ++i) {
    const git_tree_entry* was = git_tree_entry_byindex(base, i);
    const char* name = git_tree_entry_name(was);
    if (git_treebuilder_get(builder.get(), name)) continue;  // the seal put something there
    const git_filemode_t mode = git_tree_entry_filemode(was);
    if (mode == GIT_FILEMODE_COMMIT || mode == GIT_FILEMODE_LINK) {
      ZORV_TRY_VOID(insert(name, *git_tree_entry_id(was), mode));
    } else if (mode == GIT_FILEMODE_TREE) {
      ZORV_TRY(gitlib::Tree base_sub, subtree_of(repo, base, name));
      ZORV_TRY(std::optional<git_oid> child, write_tree_level(store, repo, {}, base_sub.get()));
      if (child) ZORV_TRY_VOID(insert(name, *child, GIT_FILEMODE_TREE));
    }
  }
  if (git_treebuilder_entrycount(builder.get()) == 0) return std::optional<git_oid>{};
  git_oid out;
  if (git_treebuilder_write(&out, builder.get()) != 0) return fail(gitlib::last_error());
  return std::optional<git_oid>{out};
}

// `base` with the subtree at `parts` replaced by `leaf` (removed when the
// leaf tree is empty); the rest of the base tree is kept.
Result<git_oid> graft_tree(git_repository* repo, const git_tree* base,
                           std::span<const std::string> parts, const git_oid& leaf, bool leaf_empty) {
  git_treebuilder* raw = nullptr;
  if (git_treebuilder_new(&raw, repo, base) != 0) return fail(gitlib::last_error());
  gitlib::TreeBuilder builder(raw);
  const std::string& name = parts.front();
  git_oid child = leaf;
  bool remove = leaf_empty;
  if (parts.size() > 1) {
    gitlib::Tree sub;
    if (base) {
      const git_tree_entry* entry = git_tree_entry_byname(base, name.c_str());
      if (entry && git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
        git_tree* t = nullptr;
        if (git_tree_lookup(&t, repo, git_tree_entry_id(entry)) != 0) return fail(gitlib::last_error());
        sub.reset(t);
      }
    }
    ZORV_TRY(child, graft_tree(repo, sub.get(), parts.subspan(1), leaf, leaf_empty));
    remove = false;
  }
  if (remove) {
    if (git_treebuilder_get(builder.get(), name.c_str())) {
      if (git_treebuilder_remove(builder.get(), name.c_str()) != 0) return fail(gitlib::last_error());
    }
  } else if (git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &child,
                                    GIT_FILEMODE_TREE) != 0) {
    return fail(gitlib::last_error());
  }
  git_oid out;
  if (git_treebuilder_write(&out, builder.get()) != 0) return fail(gitlib::last_error());
  return out;
}

std::string commit_message(const Seal& seal) {
  std::string m = seal.summary;
  m += "\n\n";
  m += fmt::format("Zorv-Seal-Id: {}\n", seal.id);
  if (seal.spec_id) m += fmt::format("Zorv-Spec: {}\n", *seal.spec_id);
  m += fmt::format("Zorv-Status: {}\n", json_text(seal.status));
  if (seal.verification.tests_passed) {
    m += fmt::format("Zorv-Tests-Passed: {}\n", *seal.verification.tests_passed);
  }
  if (seal.verification.tests_failed) {
    m += fmt::format("Zorv-Tests-Failed: {}\n", *seal.verification.tests_failed);
  }
  if (seal.verification.linted) m += "Zorv-Linted: true\n";
  return m;
}

// Moving the checked-out branch would leave git's index and files
// describing another commit than the branch does.
bool branch_checked_out(git_repository* repo, const std::string& refname) {
  if (git_repository_is_bare(repo)) return false;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") == 0) {
    gitlib::Reference head(raw);
    if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
      const char* target = git_reference_symbolic_target(head.get());
      if (target && refname == target) return true;
    }
  }
  raw = nullptr;
  if (git_reference_lookup(&raw, repo, refname.c_str()) == 0) {
    gitlib::Reference branch(raw);
    if (git_branch_is_checked_out(branch.get()) == 1) return true;
  }
  return false;
}

// The commit a branch points at; nothing when there is no such branch.
Result<std::optional<git_oid>> branch_tip(git_repository* repo, const std::string& refname) {
  git_oid oid;
  const int rc = git_reference_name_to_id(&oid, repo, refname.c_str());
  if (rc == GIT_ENOTFOUND) return std::optional<git_oid>{};
  if (rc != 0) return fail(gitlib::last_error());
  return std::optional<git_oid>{oid};
}

// An existing branch may only move forward onto the new commit, unless it
// still points at the bridge's own last export: commits made on it in git
// must not be dropped.
Result<void> check_branch_move(git_repository* repo, const std::string& branch, const git_oid& tip,
                               const git_oid& next, const BridgeState& state) {
  if (git_oid_equal(&tip, &next)) return {};
  const std::string tip_hex = gitlib::oid_hex(tip);
  if (state.last_exported_git_commit && *state.last_exported_git_commit == tip_hex) return {};
  const int rc = git_graph_descendant_of(repo, &next, &tip);
  if (rc < 0) return fail(gitlib::last_error());
  if (rc == 1) return {};
  return fail(ErrorKind::BridgeError,
              fmt::format("branch '{}' points at {}, which the export does not build on — export to "
                          "another branch, or move '{}' back",
                          branch, tip_hex.substr(0, 12), branch));
}

// The seal an export starts after.
Result<std::string> export_start(const BridgeState& state) {
  if (state.last_exported_seal_id) return *state.last_exported_seal_id;
  if (state.last_imported_seal_id) return *state.last_imported_seal_id;
  return fail(ErrorKind::BridgeError,
              "bridge.json records an imported commit but no imported or exported seal");
}

// Stores a git tree's files, adding them to `index` and `changes`. Every
// path is checked before anything is stored.
Result<void> walk_git_tree(const Repository& repo, git_repository* git, const git_tree* tree,
                           Index& index, std::vector<FileChange>& changes,
                           std::vector<std::string>& skipped) {
  ZORV_TRY(const std::vector<TreeFile> files, list_tree_files(repo, git, tree, skipped));
  return store_tree_files(repo, git, files, index, changes);
}

// Writes the git trees for an index and returns the root tree's id as
// hex; `base` is the parent commit's tree at the same place, or null.
Result<std::string> build_git_tree(const Repository& repo, git_repository* git,
                                   const Index& index, const git_tree* base) {
  TreeItems items;
  items.reserve(index.entries.size());
  for (const auto& [path, entry] : index.entries) {
    // Seal trees may come from a remote: their keys must stay inside, and
    // none may name git's or zorv's own files in any spelling, which a
    // checkout of the commit would write there.
    ZORV_TRY_VOID(repo.validate_tree_path(path));
    items.emplace_back(path, &entry);
  }
  ZORV_TRY(std::optional<git_oid> oid, write_tree_level(repo.objects(), git, items, base));
  if (oid) return gitlib::oid_hex(*oid);
  // Nothing at all: the empty tree.
  git_treebuilder* raw = nullptr;
  if (git_treebuilder_new(&raw, git, nullptr) != 0) return fail(gitlib::last_error());
  gitlib::TreeBuilder empty(raw);
  git_oid out;
  if (git_treebuilder_write(&out, empty.get()) != 0) return fail(gitlib::last_error());
  return gitlib::oid_hex(out);
}

Result<void> save_bridge_state(const Repository& repo, const BridgeState& state) {
  return state.save(repo.state_dir() / "bridge.json");
}

// An import seals the commit and then records it in bridge.json. Before
// its seal it is named in the workspace's "import-pending" file, so an
// import killed in between is recorded by the next writer rather than
// imported a second time or left without the record an export needs.
struct PendingImport {
  std::string commit;
  std::string ref;
  std::optional<std::string> head_before;
  std::string tree;
  std::string agent;
};

fs::path import_file(const Repository& repo) { return repo.workspace_dir() / "import-pending"; }

Result<void> begin_import(const Repository& repo, const PendingImport& pending) {
  json::Json j = {{"commit", pending.commit},
                  {"ref", pending.ref},
                  {"head_before", json::value_or_null(pending.head_before)},
                  {"tree", pending.tree},
                  {"agent", pending.agent}};
  ZORV_TRY(const std::string text, json::checked_dump_pretty(j));
  ZORV_TRY_VOID(atomic_write(import_file(repo), text));
  kill_point("import-named");
  return {};
}

Result<void> end_import(const Repository& repo) {
  std::error_code ec;
  fs::remove(import_file(repo), ec);
  if (ec) return fail(ZorvError::io(ec, import_file(repo)));
  return sync_directory(repo.workspace_dir());
}

Result<void> record_import(const Repository& repo, const PendingImport& pending, const std::string& seal_id) {
  BridgeState state;
  state.last_imported_git_commit = pending.commit;
  state.last_imported_seal_id = seal_id;
  state.imported_from_ref = pending.ref;
  state.last_sync_at = now_utc();
  ZORV_TRY_VOID(save_bridge_state(repo, state));
  kill_point("bridge-state");
  return end_import(repo);
}

std::optional<PendingImport> read_import(const Repository& repo) {
  auto text = read_text_file_if_present(import_file(repo));
  if (!text || !*text) return std::nullopt;
  auto doc = json::parse(**text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const json::Node* v = doc->get(key);
    return v && v->is_string() ? std::optional<std::string>(v->string) : std::nullopt;
  };
  PendingImport p{.commit = text_of("commit").value_or(""),
                  .ref = text_of("ref").value_or(""),
                  .head_before = text_of("head_before"),
                  .tree = text_of("tree").value_or(""),
                  .agent = text_of("agent").value_or("")};
  if (p.commit.empty() || p.ref.empty() || !is_object_id(p.tree) || p.agent.empty()) return std::nullopt;
  return p;
}

}  // namespace

Result<void> settle_interrupted_import(const Repository& repo) {
  if (!path_exists(import_file(repo))) return {};
  const std::optional<PendingImport> pending = read_import(repo);
  if (!pending) return end_import(repo);
  // The import's seal is HEAD when it landed: its tree, its parent and its
  // author are the ones named.
  ZORV_TRY(const std::optional<std::string> head, repo.read_head());
  if (!head || head == pending->head_before) return end_import(repo);
  auto seal = repo.load_seal(*head);
  if (!seal || seal->tree != pending->tree || seal->parent != pending->head_before ||
      seal->agent.id != pending->agent) {
    return end_import(repo);
  }
  return record_import(repo, *pending, seal->id);
}

bool import_pending(const Repository& repo) { return path_exists(import_file(repo)); }

Result<BridgeState> load_bridge_state(const Repository& repo) {
  return BridgeState::load(repo.state_dir() / "bridge.json");
}

Result<ImportResult> bridge_import(const Repository& repo,
                                   const std::optional<std::string>& git_ref,
                                   const AgentIdentity& agent) {
  const std::string ref = git_ref.value_or("HEAD");
  if (ref.empty() || ref.size() > 512) {
    return fail(ZorvError::invalid_input(
        fmt::format("git ref must be 1-512 chars, got {}", ref.size())));
  }
  ZORV_TRY_VOID(check_seal_agent_id(agent.id));
  // The index is reconciled with the work tree after the seal is written:
  // a missing workspace directory must stop the import before that.
  ZORV_TRY_VOID(repo.checked_work_tree());

  ZORV_TRY(gitlib::Repo git, gitlib::discover(repo.root().string()));
  if (!git) return fail(ErrorKind::NoGitRepo);
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, git.get(), ref.c_str()) != 0) {
    return fail(ZorvError::git(fmt::format("cannot resolve '{}': {}", ref, gitlib::last_message())));
  }
  gitlib::Object target(raw);
  raw = nullptr;
  if (git_object_peel(&raw, target.get(), GIT_OBJECT_COMMIT) != 0) {
    return fail(ZorvError::git(fmt::format("not a commit: {}", gitlib::last_message())));
  }
  gitlib::Commit commit(reinterpret_cast<git_commit*>(raw));
  const std::string commit_id = gitlib::oid_hex(*git_commit_id(commit.get()));
  git_tree* tree_raw = nullptr;
  if (git_commit_tree(&tree_raw, commit.get()) != 0) return fail(gitlib::last_error());
  gitlib::Tree tree(tree_raw);

  // Below the top of the work tree only the project's own subtree counts;
  // a root the commit does not hold yet imports as empty.
  const std::string prefix = root_prefix(git.get(), repo.root());
  gitlib::Tree subtree;
  if (!prefix.empty()) {
    git_tree_entry* entry_raw = nullptr;
    if (git_tree_entry_bypath(&entry_raw, tree.get(), prefix.c_str()) == 0) {
      gitlib::TreeEntry entry(entry_raw);
      if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) {
        return fail(ZorvError::git(fmt::format("expected tree at {}", prefix)));
      }
      git_tree* t = nullptr;
      if (git_tree_lookup(&t, git.get(), git_tree_entry_id(entry.get())) != 0) {
        return fail(gitlib::last_error());
      }
      subtree.reset(t);
    }
  }

  ZORV_TRY(RepoLock lock, lock_for_writing(repo, kRepoLockTimeout));

  Index index;
  std::vector<FileChange> changes;
  std::vector<std::string> skipped;
  if (prefix.empty() || subtree) {
    ZORV_TRY_VOID(walk_git_tree(repo, git.get(), prefix.empty() ? tree.get() : subtree.get(),
                                index, changes, skipped));
  }
  ZORV_TRY(std::string tree_id, repo.objects().store(tree_json(index)));

  ZORV_TRY(auto parent, repo.read_head());
  const std::uint64_t files = changes.size();
  const PendingImport pending{.commit = commit_id, .ref = ref, .head_before = parent, .tree = tree_id,
                              .agent = agent.id};
  ZORV_TRY_VOID(begin_import(repo, pending));
  ZORV_TRY(const Seal seal,
           write_seal(repo,
                      SealDraft{.parent = std::move(parent),
                                .tree = std::move(tree_id),
                                .agent = agent,
                                .status = TaskStatus::Complete,
                                .changes = std::move(changes),
                                .summary = fmt::format("bridge import from git {}",
                                                       commit_id.substr(0, 12))},
                      index.prepare_save(repo.index_file())));

  // The seal records the commit; the index records the files as they are,
  // so edits git had not committed do not show up as changes.
  ZORV_TRY(const WorkingState working, repo.state_against(index));
  for (const FileState& change : working.changes) {
    if (change.status == FileStatus::Deleted) {
      index.remove(change.path);
      continue;
    }
    ZORV_TRY(fs::path full, repo.validate_path(change.path));
    ZORV_TRY(std::string data, read_file(full));
    ZORV_TRY(std::string id, repo.objects().store(data));
    index.upsert(change.path, id, data.size());
  }
  ZORV_TRY_VOID(index.save(repo.index_file()));
  kill_point("import-index");
  ZORV_TRY_VOID(record_import(repo, pending, seal.id));

  return ImportResult{.git_commit = commit_id, .git_ref = ref, .seal_id = seal.id,
                      .files_imported = files, .skipped = std::move(skipped)};
}

std::optional<std::pair<Timestamp, std::string>> bridge_epoch_and_tree(const Repository& repo) {
  auto history = head_log(repo);
  if (!history) return std::nullopt;
  // The epoch is the base every convergence merges against, so only an
  // import this project can tie to its signer counts: a seal a remote
  // brought in that merely names the bridge would otherwise choose that
  // base, and a change of one side would vanish from a merge shown clean.
  SealSigners signers(repo);
  const auto vouched_for = [&](const Seal& s) {
    return verify_seal(repo, s).content_hash_valid && signers.check(s).verdict == SignerVerdict::Verified;
  };
  const Seal* best = nullptr;
  for (const Seal& s : *history) {
    if (std::ranges::find(kEpochAgents, s.agent.id) == std::end(kEpochAgents)) continue;
    // Newest first: on equal times the later one in the list lies further
    // from HEAD and wins.
    if ((!best || s.timestamp >= best->timestamp) && vouched_for(s)) best = &s;
  }
  if (!best) return std::nullopt;
  return std::pair{best->timestamp, best->tree};
}

Result<ExportResult> bridge_export(const Repository& repo,
                                   const std::optional<std::string>& branch_arg) {
  const std::string branch = branch_arg.value_or(std::string(kDefaultBranch));
  if (branch_arg) ZORV_TRY_VOID(check_branch_name(branch));
  ZORV_TRY(BridgeState state, load_bridge_state(repo));
  if (!state.last_imported_git_commit) {
    return fail(ErrorKind::BridgeError, "import required before export — run bridge_import first");
  }
  ZORV_TRY(gitlib::Repo git, gitlib::discover(repo.root().string()));
  if (!git) return fail(ErrorKind::NoGitRepo);
  const std::string refname = "refs/heads/" + branch;
  if (branch_checked_out(git.get(), refname)) {
    return fail(ErrorKind::BridgeError,
                fmt::format("branch '{}' is checked out in the git work tree — export to another "
                            "branch",
                            branch));
  }
  ZORV_TRY(std::string start, export_start(state));

  ZORV_TRY(std::vector<Seal> history, head_log(repo));
  std::vector<const Seal*> pending;
  for (const Seal& s : history) {
    if (s.id == start) break;
    pending.push_back(&s);
  }
  std::reverse(pending.begin(), pending.end());

  ExportResult result;
  result.branch = branch;
  if (pending.empty()) return result;

  const std::string& first_parent =
      state.last_exported_git_commit ? *state.last_exported_git_commit : *state.last_imported_git_commit;
  git_oid parent_oid;
  if (git_oid_fromstr(&parent_oid, first_parent.c_str()) != 0) return fail(gitlib::last_error());
  git_commit* raw_commit = nullptr;
  if (git_commit_lookup(&raw_commit, git.get(), &parent_oid) != 0)
    return fail(gitlib::last_error());
  gitlib::Commit parent(raw_commit);

  const std::string prefix = root_prefix(git.get(), repo.root());
  const std::vector<std::string> prefix_parts = split_path(prefix);

  for (const Seal* seal : pending) {
    ZORV_TRY(Index index, load_tree_index(repo, seal->tree));
    git_tree* base_raw = nullptr;
    if (git_commit_tree(&base_raw, parent.get()) != 0) return fail(gitlib::last_error());
    gitlib::Tree base(base_raw);
    // The project's own subtree of the parent commit.
    gitlib::Tree project_base;
    const git_tree* project_tree = base.get();
    for (const std::string& part : prefix_parts) {
      ZORV_TRY(project_base, subtree_of(git.get(), project_tree, part));
      project_tree = project_base.get();
      if (!project_tree) break;
    }
    ZORV_TRY(std::string tree_hex, build_git_tree(repo, git.get(), index, project_tree));
    git_oid tree_oid;
    if (git_oid_fromstr(&tree_oid, tree_hex.c_str()) != 0) return fail(gitlib::last_error());
    if (!prefix_parts.empty()) {
      // Files outside the project root are carried over from the parent.
      git_tree* built = nullptr;
      if (git_tree_lookup(&built, git.get(), &tree_oid) != 0) return fail(gitlib::last_error());
      const bool empty = git_tree_entrycount(gitlib::Tree(built).get()) == 0;
      ZORV_TRY(tree_oid, graft_tree(git.get(), base.get(), prefix_parts, tree_oid, empty));
    }
    git_tree* tree_raw = nullptr;
    if (git_tree_lookup(&tree_raw, git.get(), &tree_oid) != 0) return fail(gitlib::last_error());
    gitlib::Tree tree(tree_raw);

    const std::string email = fmt::format("{}@{}", seal->agent.id, kCommitEmailDomain);
    git_signature* sig_raw = nullptr;
    if (git_signature_new(&sig_raw, seal->agent.id.c_str(), email.c_str(),
                          static_cast<git_time_t>(unix_seconds(seal->timestamp)), 0) != 0) {
      return fail(gitlib::last_error());
    }
    gitlib::Signature sig(sig_raw);
    const std::string message = commit_message(*seal);
    const git_commit* parents[] = {parent.get()};
    git_oid commit_oid;
    if (git_commit_create(&commit_oid, git.get(), nullptr, sig.get(), sig.get(), nullptr,
                          message.c_str(), tree.get(), 1, parents) != 0) {
      return fail(gitlib::last_error());
    }
    raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, git.get(), &commit_oid) != 0)
      return fail(gitlib::last_error());
    parent.reset(raw_commit);
    result.exported.push_back(ExportedSeal{.seal_id = seal->id,
                                           .git_commit = gitlib::oid_hex(commit_oid),
                                           .summary = seal->summary,
                                           .agent_id = seal->agent.id});
  }

  // The commits so far are unreferenced objects; the branch and bridge.json
  // change only once the move is allowed. The update is conditional on the
  // tip checked, so a branch moved meanwhile is not overwritten either.
  const git_oid* last = git_commit_id(parent.get());
  ZORV_TRY(std::optional<git_oid> tip, branch_tip(git.get(), refname));
  if (tip) ZORV_TRY_VOID(check_branch_move(git.get(), branch, *tip, *last, state));
  git_reference* ref_raw = nullptr;
  const int rc = tip ? git_reference_create_matching(&ref_raw, git.get(), refname.c_str(), last, 1,
                                                     &*tip, "zorv bridge export")
                     : git_reference_create(&ref_raw, git.get(), refname.c_str(), last, 0,
                                            "zorv bridge export");
  if (rc != 0) return fail(gitlib::last_error());
  gitlib::Reference ref(ref_raw);

  state.last_exported_seal_id = result.exported.back().seal_id;
  state.exported_to_branch = branch;
  state.last_exported_git_commit = result.exported.back().git_commit;
  state.last_sync_at = now_utc();
  ZORV_TRY_VOID(save_bridge_state(repo, state));
  result.seals_exported = result.exported.size();
  return result;
}

Result<BridgeStatus> bridge_status(const Repository& repo) {
  ZORV_TRY(BridgeState state, load_bridge_state(repo));
  BridgeStatus status;
  if (!state.last_imported_git_commit) return status;
  ZORV_TRY(std::string start, export_start(state));
  status.initialized = true;
  status.last_import = ImportSummary{.git_commit = *state.last_imported_git_commit,
                                     .git_ref = state.imported_from_ref.value_or(""),
                                     .seal_id = state.last_imported_seal_id.value_or("")};
  if (state.last_exported_seal_id && state.last_exported_git_commit && state.exported_to_branch) {
    status.last_export = ExportSummary{.seal_id = *state.last_exported_seal_id,
                                       .git_commit = *state.last_exported_git_commit,
                                       .branch = *state.exported_to_branch};
  }
  ZORV_TRY(std::vector<Seal> history, head_log(repo));
  std::uint64_t count = 0;
  for (const Seal& s : history) {
    if (s.id == start) break;
    ++count;
  }
  status.pending_export_count = count;
  return status;
}

}  // namespace zorv
