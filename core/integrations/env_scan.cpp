// The environment scan of initialisation. Every reader here swallows its
// failures: what cannot be read simply counts as absent.

#include "core/integrations/env_scan.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/store/config.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/integrations/hooks.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/libgit2_types.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace fs = std::filesystem;

namespace {

using GitConfig = std::unique_ptr<git_config, gitlib::Deleter<git_config, git_config_free>>;

// The error_code overload turns a failed lookup into false instead of an exception. Links are
// followed, so a link to a directory counts as one.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

void scan_git(const fs::path& path, EnvironmentScan& scan) {
  // Only shown: a libgit2 that cannot be loaded shows as no repository.
  Result<std::optional<GitStateSnapshot>> found = git_state_snapshot(path);
  // The outer test catches an error from the lookup, the inner one the absence of a repository.
  // Both leave the scan's git fields at their defaults.
  if (!found || !*found) return;
  GitStateSnapshot* snap = &**found;
  scan.is_git_repo = true;
  scan.git_branch = std::move(snap->branch);
  scan.git_head = std::move(snap->head_commit);
  scan.git_head_short = std::move(snap->head_short);
  scan.git_dirty_count = snap->dirty_count;
  scan.git_dirty = snap->dirty;
}

// The first name key with a double-quoted value inside the table `header`
// ("[package]"). A line scan rather than a TOML parse, so a manifest that a
// strict parser would refuse still names its project.
std::optional<std::string> toml_table_name(std::string_view content, std::string_view header) {
  // The state is just whether the last header seen was the wanted one. With "[package]" as header,
  // a line "[package.metadata]" ends the table, so a name below it is not taken for the project's.
  bool in_table = false;
  for (std::string_view raw : text::split_lines(content)) {
    const std::string_view line = text::trim(raw);
    if (!in_table) {
      in_table = line == header;
      continue;
    }
    if (line.empty() || line == header) continue;
    if (line.front() == '[') {
      in_table = false;
      continue;
    }
    if (text::starts_with(line, "name")) {
      // A name line without a quoted value does not end the search; later lines of the table are
      // still tried.
      if (auto value = extract_toml_string_value(line)) return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> manifest_table_name(const fs::path& file, std::string_view header) {
  auto content = read_text_file(file);
  if (!content) return std::nullopt;
  return toml_table_name(*content, header);
}

std::optional<std::string> package_json_name(const fs::path& file) {
  auto content = read_text_file(file);
  if (!content) return std::nullopt;
  // Duplicate keys are tolerated here because the file belongs to another tool and only its name
  // is wanted.
  auto doc = json::parse(*content, {.reject_duplicate_keys = false});
  if (!doc) return std::nullopt;
  const json::Node* name = doc->get("name");
  if (!name || !name->is_string()) return std::nullopt;
  return name->string;
}

// The last named component of the path as given: "a/b/" names "b"; "/",
// "." and a path ending in ".." name nothing.
std::optional<std::string> last_component(const fs::path& path) {
  std::optional<std::string> last;
  for (const fs::path& part : path.relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    // A ".." cancels the name before it, and a later named part sets one again: "a/.." names
    // nothing, "a/../b" names "b".
    last = s == ".." ? std::nullopt : std::optional<std::string>(s);
  }
  if (last && !text::is_valid_utf8(*last)) return std::nullopt;
  return last;
}

void scan_project_name(const fs::path& path, EnvironmentScan& scan) {
  // Name and source are set together in each branch. A manifest that exists but yields no name
  // falls through to the next: a Cargo.toml with only a "[workspace]" table lets package.json name
  // the project.
  if (auto name = manifest_table_name(path / "Cargo.toml", "[package]")) {
    scan.project_name = std::move(*name);
    scan.project_name_source = ProjectNameSource::CargoToml;
  } else if (auto name = package_json_name(path / "package.json")) {
    scan.project_name = std::move(*name);
    scan.project_name_source = ProjectNameSource::PackageJson;
  } else if (auto name = manifest_table_name(path / "pyproject.toml", "[project]")) {
    scan.project_name = std::move(*name);
    scan.project_name_source = ProjectNameSource::PyprojectToml;
  } else {
    // The path is used as passed in, not the resolved root, so scanning "." ends at the fallback
    // "project".
    scan.project_name = last_component(path).value_or("project");
    scan.project_name_source = ProjectNameSource::DirectoryName;
  }
}

// A name candidate counts only when it is usable as text: valid UTF-8 and
// not empty (an empty one would greet nobody and propose an empty name).
std::optional<std::string> usable_name(const char* value) {
  // The null test comes first because getenv returns null for an unset variable, and the other two
  // tests read the text.
  if (!value || value[0] == '\0' || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> git_user_name() {
  // libgit2 must be started before its first call. The default configuration covers the user and
  // system levels, so a user.name set only inside a repository is not seen here.
  if (!gitlib::ensure_started()) return std::nullopt;
  git_config* raw = nullptr;
  if (git_config_open_default(&raw) != 0) return std::nullopt;
  GitConfig config(raw);
  git_buf buf = GIT_BUF_INIT;
  if (git_config_get_string_buf(&buf, config.get(), "user.name") != 0) return std::nullopt;
  // The name is copied out before the buffer is disposed, since buf.ptr points into memory the
  // dispose frees.
  std::optional<std::string> name = usable_name(buf.ptr);
  git_buf_dispose(&buf);
  return name;
}

std::optional<std::string> host_name() {
  // One byte is held back from gethostname and the array starts zeroed, so the text ends in a zero
  // byte even if a long name is cut off without one.
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  return usable_name(buf.data());
}

bool framework_detected(const std::vector<FrameworkDetection>& frameworks, Framework which) {
  for (const FrameworkDetection& d : frameworks) {
    if (d.framework == which && d.detected) return true;
  }
  return false;
}

}  // namespace

std::string_view display_text(ProjectNameSource source) {
  switch (source) {
    case ProjectNameSource::CargoToml:
      return "Cargo.toml";
    case ProjectNameSource::PackageJson:
      return "package.json";
    case ProjectNameSource::PyprojectToml:
      return "pyproject.toml";
    case ProjectNameSource::DirectoryName:
      break;
  }
  // Reached for DirectoryName through the break, and for a value outside the enumeration, so every
  // path returns a text.
  return "directory name";
}

EnvironmentScan EnvironmentScan::scan(const fs::path& path) {
  EnvironmentScan scan;
  {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    // Only the stored root is resolved; the checks below work on the path as given. If resolving
    // fails, the given path is kept and the scan goes on.
    scan.root = ec ? path : std::move(resolved);
  }

  scan_git(path, scan);

  scan.has_zorv_dir = path_exists(path / ".zorv");
  scan.has_settings_json = path_exists(path / ".zorv" / "settings.json");
  scan.has_config_toml = path_exists(path / ".zorv" / "config.toml");
  scan.has_claude_md = path_exists(path / "CLAUDE.md");
  scan.has_claude_dir = is_dir(path / ".claude");
  scan.has_agents_md = path_exists(path / "AGENTS.md");
  scan.has_codex_dir = is_dir(path / ".codex");

  scan.frameworks = detect_frameworks(path);

  // Without a home directory the path stays unset and has_global_config stays false, so the path
  // must be tested before it is used.
  if (auto home = home_dir()) {
    scan.global_config_path = *home / ".zorv" / "config";
    scan.has_global_config = path_exists(*scan.global_config_path);
  }

  scan_project_name(path, scan);
  return scan;
}

std::optional<std::string> EnvironmentScan::git_display() const {
  if (!is_git_repo) return std::nullopt;
  // On branch main this gives, for example, "main @ 0123456789ab", the id being the 12 digits cut
  // in git_state_snapshot.
  return fmt::format("{} @ {}", git_branch.value_or("(detached)"),
                     git_head_short.value_or("unknown"));
}

// Answers from the frameworks list that scan() filled, not from has_claude_dir; on a
// default-constructed object the list is empty and the answer is false.
bool EnvironmentScan::claude_detected() const {
  return framework_detected(frameworks, Framework::ClaudeCode);
}

bool EnvironmentScan::codex_detected() const {
  return framework_detected(frameworks, Framework::Codex);
}

Result<std::optional<GitStateSnapshot>> git_state_snapshot(const fs::path& path) {
  ZORV_TRY(gitlib::Repo repo, gitlib::discover(path.string()));
  if (!repo) return std::nullopt;
  GitStateSnapshot snap;

  git_reference* raw = nullptr;
  // This call fails on a branch without commits. That is no error here: branch and commit stay
  // absent, and the status below is still counted.
  if (git_repository_head(&raw, repo.get()) == 0) {
    gitlib::Reference head(raw);
    if (git_reference_is_branch(head.get())) {
      const char* name = git_reference_shorthand(head.get());
      if (name && text::is_valid_utf8(name)) snap.branch = name;
    }
    // The head reference comes back resolved, so a branch and a detached
    // HEAD both carry the commit id directly.
    if (const git_oid* oid = git_reference_target(head.get())) {
      snap.head_commit = gitlib::oid_hex(*oid);
      snap.head_short = snap.head_commit->substr(0, 12);
    }
  }

  // Default options: index and work tree, untracked files one by one,
  // ignored files listed too (and left out of the count).
  git_status_list* list_raw = nullptr;
  if (git_status_list_new(&list_raw, repo.get(), nullptr) == 0) {
    gitlib::StatusList list(list_raw);
    const std::size_t n = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < n; ++i) {
      const git_status_entry* e = git_status_byindex(list.get(), i);
      // Masking out the ignored bit leaves 0 for an entry that is only ignored. A file both staged
      // and modified again has two bits set but is one entry, so it counts once.
      if (e && (e->status & ~GIT_STATUS_IGNORED) != 0) ++snap.dirty_count;
    }
  }
  snap.dirty = snap.dirty_count > 0;
  return snap;
}

namespace {

// The enclosing git repository's index entries, with `root` as a path
// relative to its work tree ("" at the top); nothing outside a repository
// or below a bare one, or when `root` lies outside the work tree.
Result<bool> for_each_git_path(const fs::path& root,
                               const std::function<bool(std::string_view root_rel,
                                                        std::string_view path)>& visit) {
  ZORV_TRY(gitlib::Repo repo, gitlib::discover(root.string()));
  // The result tells whether visit stopped the walk by returning true. No repository gives false,
  // the same as a walk that ran to its end.
  if (!repo) return false;
  const char* workdir = git_repository_workdir(repo.get());
  if (workdir == nullptr) return false;
  std::error_code ec;
  // The comparison below is purely textual, so both sides are resolved first; a root reached
  // through a link would otherwise seem to lie outside the work tree.
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return fail(ZorvError::io(ec, root));
  const fs::path work = fs::weakly_canonical(workdir, ec);
  if (ec) return fail(ZorvError::io(ec, workdir));
  fs::path rel = base.lexically_normal().lexically_relative(work);
  // With the work tree at /repo, the root /repo/pkg gives "pkg", /repo gives "." (cleared below),
  // and /other gives "../other", which is outside.
  if (rel.empty() || *rel.begin() == "..") return false;
  std::string root_rel = rel.generic_string();
  if (root_rel == ".") root_rel.clear();

  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo.get()) != 0) return fail(gitlib::last_error());
  const std::unique_ptr<git_index, gitlib::Deleter<git_index, git_index_free>> index(raw);
  const std::size_t n = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    if (entry == nullptr || entry->path == nullptr) continue;
    // The path handed to visit points into the index, which is freed on return, so a visitor must
    // copy what it keeps.
    if (visit(root_rel, entry->path)) return true;
  }
  return false;
}

// The slash test keeps siblings apart: "src/a" lies under "src", but "src2/a" does not. A
// directory never lies under itself, and "" stands for the top, which holds every non-empty path.
bool lies_under(std::string_view longer, std::string_view dir) {
  if (dir.empty()) return !longer.empty();
  return longer.size() > dir.size() && longer.starts_with(dir) && longer[dir.size()] == '/';
}

}  // namespace

Result<bool> git_tracks(const fs::path& root, std::string_view relative) {
  std::string wanted;
  return for_each_git_path(root, [&](std::string_view root_rel, std::string_view path) {
    // Index paths are relative to the work tree, and root_rel is known only inside the walk, so
    // the wanted path is joined on the first entry and reused after that.
    if (wanted.empty()) {
      wanted = (fs::path(std::string(root_rel)) / std::string(relative)).lexically_normal().generic_string();
    }
    // For wanted "app/a/b", the entries "app/a/b", "app/a/b/c" and "app/a" match: the path itself,
    // a file below it, and a file or link where its folder would be.
    return path == wanted || lies_under(path, wanted) || lies_under(wanted, path);
  });
}

Result<std::vector<std::string>> git_tracked_nested_state_dirs(const fs::path& root) {
  std::vector<std::string> found;
  ZORV_TRY(const bool stopped, for_each_git_path(root, [&](std::string_view root_rel, std::string_view path) {
    if (!lies_under(path, root_rel)) return false;
    std::string_view rest = root_rel.empty() ? path : path.substr(root_rel.size() + 1);
    // The first ".zorv" component below the root's own level.
    std::size_t start = 0;
    while (true) {
      const std::size_t cut = rest.find('/', start);
      if (cut == std::string_view::npos) break;
      // For "pkg/.zorv/x" the first round sees "pkg" at start 0, which is never tested so that the
      // root's own directory is left out; the second finds ".zorv" at 4 and yields "pkg/.zorv".
      // The last component has no slash after it, so a plain file named ".zorv" does not count.
      if (start > 0 && rest.substr(start, cut - start) == ".zorv") {
        std::string dir(rest.substr(0, cut));
        // The index is sorted by path, so entries of one directory stand together and comparing
        // with the last find is enough to drop repeats.
        if (found.empty() || found.back() != dir) found.push_back(std::move(dir));
        break;
      }
      start = cut + 1;
    }
    return false;
  }));
  (void)stopped;
  return found;
}

std::string detect_user_name() {
  if (auto name = git_user_name()) return *name;
  if (auto name = usable_name(std::getenv("USER"))) return *name;
  if (auto name = host_name()) return *name;
  return "unknown";
}

std::optional<std::string> extract_toml_string_value(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view value = text::trim(line.substr(eq + 1));
  // The length test rejects a lone quote, which would pass as both first and last character and
  // make size() - 2 wrap around. Escapes between the quotes are not decoded.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  return std::string(value.substr(1, value.size() - 2));
}

}  // namespace zorv
