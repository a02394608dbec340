// Directory remotes: creation, the remote list of config.json, the sync
// bookkeeping of sync.json, the validity check and the status comparison.

#include "core/repo/remotes.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The remote's HEAD: unreadable or blank reads as none.
std::optional<std::string> read_remote_head_text(const fs::path& remote) {
  auto text = read_record_file(remote / "HEAD", kHeadFileLimit);
  if (!text) return std::nullopt;
  const std::string_view id = text::trim(*text);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// The ids from `start` down the parent links, as far as seals can be read.
template <class Load>
std::vector<std::string> chain_from(const std::string& start, Load&& load) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  std::optional<std::string> current = start;
  while (current && is_object_id(*current) && seen.insert(*current).second) {
    auto seal = load(*current);
    if (!seal) break;
    ids.push_back(*current);
    current = seal->parent;
  }
  return ids;
}

// The path as it resolves from the working directory: canonical as far as
// it exists, the rest taken lexically.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

// True when `path` is `dir` or lies below it.
bool lies_within(const fs::path& path, const fs::path& dir) {
  const fs::path rel = resolved(path).lexically_relative(resolved(dir));
  return !rel.empty() && *rel.begin() != "..";
}

std::uint64_t count_until(const std::vector<std::string>& chain, const std::set<std::string>& stop) {
  std::uint64_t n = 0;
  for (const auto& id : chain) {
    if (stop.contains(id)) break;
    ++n;
  }
  return n;
}

}  // namespace

namespace {

constexpr std::string_view kRemoteDirs[] = {"objects", "seals", "specs", "heads"};

// The project whose tree holds `path` (a directory at or above it with a
// store in .zorv/), links resolved: a remote there would be sealed as
// project files, and push would copy the store into itself.
std::optional<fs::path> enclosing_project(const fs::path& path) {
  const fs::path place = resolved(path);
  for (fs::path dir = place;; dir = dir.parent_path()) {
    if (is_dir(dir / ".zorv" / "objects")) return dir;
    if (dir == dir.parent_path()) return std::nullopt;
  }
}

// Why an existing directory cannot be made a remote, or nullopt: only the
// parts of the remote layout (a remote init cut short) may be there
// already, so no one's own files, a HEAD included, are overwritten.
Result<std::optional<std::string>> not_a_remote_because(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return std::optional<std::string>{};
  if (!fs::is_directory(fs::status(path, ec))) return std::optional<std::string>("it is not a directory");
  fs::directory_iterator it(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ZorvError::io(ec, path));
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    const auto kind = it->symlink_status(kind_ec);
    const bool layout_dir =
        std::find(std::begin(kRemoteDirs), std::end(kRemoteDirs), name) != std::end(kRemoteDirs);
    if (layout_dir && fs::is_directory(kind)) continue;
    if (name == "remote.lock" && fs::is_regular_file(kind)) continue;
    if (name == "HEAD" && fs::is_regular_file(kind)) {
      ZORV_TRY(std::string text, read_record_file(it->path(), kHeadFileLimit));
      const std::string_view id = text::trim(text);
      if (id.empty() || is_object_id(id)) continue;
    }
    return std::optional<std::string>(fmt::format(
        "it is not empty and holds '{}', which is no part of a remote", text::utf8_lossy(name)));
  }
  if (ec) return fail(ZorvError::io(ec, path));
  return std::optional<std::string>{};
}

}  // namespace

Result<void> remote_init(const fs::path& path) {
  if (path_exists(path / "objects") && path_exists(path / "seals")) {
    return fail(ErrorKind::AlreadyExists);
  }
  if (auto project = enclosing_project(path)) {
    return fail(ZorvError::invalid_input(fmt::format(
        "remote path '{}' lies inside the zorv project at {}: its files would be sealed as the "
        "project's — put the remote outside the project",
        text::utf8_lossy(path.string()), text::utf8_lossy(project->string()))));
  }
  ZORV_TRY(auto why, not_a_remote_because(path));
  if (why) {
    return fail(ZorvError::invalid_input(
        fmt::format("cannot make '{}' a remote: {} — choose a new or empty directory",
                    text::utf8_lossy(path.string()), *why)));
  }
  for (std::string_view dir : kRemoteDirs) {
    ZORV_TRY_VOID(create_dirs(path / dir));
  }
  // A HEAD left by an earlier, interrupted init is kept.
  if (path_exists(path / "HEAD")) return {};
  return write_file(path / "HEAD", "");
}

Result<RemoteConfig> load_remote_config(const fs::path& zorv_dir) {
  return RemoteConfig::load(zorv_dir / "config.json");
}

Result<void> save_remote_config(const fs::path& zorv_dir, const RemoteConfig& config) {
  return config.save(zorv_dir / "config.json");
}

Result<SyncState> load_sync_state(const fs::path& zorv_dir) {
  return SyncState::load(zorv_dir / "sync.json");
}

Result<void> save_sync_state(const fs::path& zorv_dir, const SyncState& state) {
  return state.save(zorv_dir / "sync.json");
}

namespace {

// A remote's name is printed by every listing and names it on the command
// line: it must be a plain, printable word. The name itself is not shown
// in the refusal, since it may hold terminal escapes.
Result<void> check_remote_name(std::string_view name) {
  if (name.empty()) return fail(ZorvError::invalid_input("remote name must not be empty"));
  if (name.find('/') != std::string_view::npos) {
    return fail(ZorvError::invalid_input("remote name must not contain '/'"));
  }
  if (!text::is_valid_utf8(name)) return fail(ZorvError::invalid_input("remote name must be valid UTF-8"));
  for (char32_t c : text::decode_utf8(name)) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      return fail(ZorvError::invalid_input("remote name must not contain control characters"));
    }
  }
  return {};
}

}  // namespace

Result<void> remote_add(const Repository& repo, std::string_view name, std::string_view path) {
  ZORV_TRY_VOID(check_remote_name(name));
  // Push and pull would copy the project's state into itself, and a remote
  // in the work tree (reached through a link, say) would be sealed as
  // project files.
  if (lies_within(fs::path(path), repo.state_dir())) {
    return fail(ZorvError::invalid_input(
        fmt::format("remote path '{}' lies inside the project's .zorv/ directory", path)));
  }
  if (lies_within(fs::path(path), repo.root()) || lies_within(fs::path(path), repo.work_tree())) {
    return fail(ZorvError::invalid_input(fmt::format(
        "remote path '{}' lies inside the project: its files would be sealed as the project's — "
        "put the remote outside the project",
        path)));
  }
  ZORV_TRY(RemoteConfig config, load_remote_config(repo.state_dir()));
  const std::string key(name);
  if (config.remotes.contains(key)) return fail(ErrorKind::RemoteAlreadyExists, key);
  config.remotes.emplace(key, RemoteEntry{std::string(path)});
  return save_remote_config(repo.state_dir(), config);
}

Result<void> remote_remove(const Repository& repo, std::string_view name) {
  ZORV_TRY(RemoteConfig config, load_remote_config(repo.state_dir()));
  if (config.remotes.erase(std::string(name)) == 0) {
    return fail(ErrorKind::RemoteNotFound, std::string(name));
  }
  return save_remote_config(repo.state_dir(), config);
}

Result<std::map<std::string, RemoteEntry>> remote_list(const Repository& repo) {
  ZORV_TRY(RemoteConfig config, load_remote_config(repo.state_dir()));
  return std::move(config.remotes);
}

Result<void> validate_remote(const fs::path& path) {
  if (!is_dir(path / "objects") || !is_dir(path / "seals")) {
    return fail(ErrorKind::InvalidRemote, path.string());
  }
  // A project's own state has the same directories: a remote path naming
  // one (this project's, or another's, as a configuration that came with a
  // clone may) would have a push write seals and specs into that project.
  // remote init makes no remote inside a project, so none is refused here.
  if (auto project = enclosing_project(path)) {
    return fail(ErrorKind::InvalidRemote,
                fmt::format("{} (it lies inside the zorv project at {})", path.string(),
                            text::utf8_lossy(project->string())));
  }
  // Whoever can write the remote may not choose where a push writes or a
  // pull reads: its own parts are plain directories and files, so a link
  // among them (specs/ pointing into another project, say) refuses the
  // whole remote. The fan-out directories below objects/ are checked where
  // they are written, and remote.lock is never opened through a link.
  struct Part {
    std::string_view name;
    bool directory;
  };
  for (const Part part : {Part{"objects", true}, Part{"seals", true}, Part{"specs", true},
                          Part{"heads", true}, Part{"HEAD", false}}) {
    struct stat st {};
    if (::lstat((path / part.name).c_str(), &st) != 0) continue;
    const bool plain = part.directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!plain) {
      return fail(ErrorKind::InvalidRemote,
                  fmt::format("{} ({} is {}, not a plain {})", path.string(), part.name,
                              S_ISLNK(st.st_mode) ? "a symbolic link" : "something else",
                              part.directory ? "directory" : "file"));
    }
  }
  return {};
}

std::uint64_t count_remote_seals_between(const fs::path& remote, std::string_view from,
                                         std::string_view to) {
  if (from == to) return 0;
  std::uint64_t count = 0;
  std::string current(from);
  std::set<std::string> seen;  // a parent cycle in foreign data must not loop
  while (true) {
    if (current == to) return count;
    // The id names a file in the remote: only a well-formed one is looked up.
    if (!is_object_id(current) || !seen.insert(current).second) return count;
    auto text = read_record_file(remote / "seals" / (current + ".json"), kSealRecordLimit);
    if (!text) return count;
    auto seal = Seal::parse(*text);
    if (!seal) return count;
    if (!seal->parent) return count + 1;
    ++count;
    current = *seal->parent;
  }
}

Result<RemoteStatus> remote_status(const Repository& repo, std::string_view name) {
  ZORV_TRY(RemoteConfig config, load_remote_config(repo.state_dir()));
  const auto it = config.remotes.find(std::string(name));
  if (it == config.remotes.end()) return fail(ErrorKind::RemoteNotFound, std::string(name));
  const fs::path remote(it->second.path);
  ZORV_TRY_VOID(validate_remote(remote));

  RemoteStatus status;
  status.name = std::string(name);
  status.path = it->second.path;
  ZORV_TRY(status.local_head, repo.read_head());
  status.remote_head = read_remote_head_text(remote);

  const auto& local = status.local_head;
  const auto& theirs = status.remote_head;
  if (!theirs && local) {
    auto history = head_log(repo);
    status.ahead = history ? history->size() : 0;
  } else if (theirs && !local) {
    auto n = count_seals_in_dir(remote / "seals");
    status.behind = n ? *n : 0;
  } else if (theirs && local && *theirs != *local) {
    // Each side counts its seals down to the first one the other side's
    // history holds: seals both sides share are neither ahead nor behind.
    const auto mine = chain_from(*local, [&](const std::string& id) -> std::optional<Seal> {
      auto seal = repo.load_seal(id);
      return seal ? std::optional<Seal>(std::move(*seal)) : std::nullopt;
    });
    const auto other = chain_from(*theirs, [&](const std::string& id) -> std::optional<Seal> {
      auto text = read_record_file(remote / "seals" / (id + ".json"), kSealRecordLimit);
      if (!text) return std::nullopt;
      auto seal = Seal::parse(*text);
      return seal ? std::optional<Seal>(std::move(*seal)) : std::nullopt;
    });
    const std::set<std::string> mine_set(mine.begin(), mine.end());
    const std::set<std::string> other_set(other.begin(), other.end());
    status.ahead = count_until(mine, other_set);
    status.behind = count_until(other, mine_set);
  }
  return status;
}

}  // namespace zorv
