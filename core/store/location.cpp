/*
 * Works out which project and workspace a directory belongs to, from a small TOML pointer file
 * that may lie in it. locate starts from the answer "plain project", then reads the pointer,
 * checks the workspace name, derives the project root and lets judge compare the directory with
 * the one registered for that workspace. Only when all of that agrees does the result switch to
 * the project's state directory; otherwise it keeps the directory's own paths and carries a
 * reason. The rest reads and writes the two TOML records, the pointer and the workspace config,
 * and turns a location into the place where pending work is kept.
 */
#include "core/store/location.hpp"

#include <sys/stat.h>

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/foundation/escape.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"
#include "core/store/config.hpp"

namespace zorv {

namespace {

// Renders `key = "value"` lines; the error names the first key whose value
// cannot be written.
class TomlLines {
 public:
  // A value that cannot be quoted adds no line, yet later keys are still tried, so the text may
  // then lack entries. Callers ignore the result and check error() once before they use text().
  bool add(std::string_view key, std::string_view value) {
    auto quoted = toml_basic_string(value);
    if (!quoted) {
      if (error_.empty()) error_ = fmt::format("value of `{}` is not valid UTF-8", key);
      return false;
    }
    text_ += fmt::format("{} = {}\n", key, *quoted);
    return true;
  }
  const std::string& error() const { return error_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string error_;
};

// Turns exceptions from the parser into error Results, so callers treat a malformed file like any
// other failure. parse_error is itself a std::exception, so its handler has to come first to keep
// the line and column.
Result<toml::table> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return fail(ZorvError::other(
        fmt::format("{} at line {} column {}", e.description(), at.line, at.column)));
  } catch (const std::exception& e) {
    return fail(ZorvError::other(e.what()));
  }
}

// Worded to fit the message in opt_string: `path = 3` gives "invalid type: an integer, expected a
// string for key `path`".
std::string_view toml_type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "a date-time";
    default: return "a value";
  }
}

// A missing key is a success with an empty optional, while a key of another type is an error.
// Keeping them apart stops a mistyped ancestor_seal from passing as none.
Result<std::optional<std::string>> opt_string(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (!node) return std::optional<std::string>{};
  if (const auto* s = node->as_string()) return std::optional<std::string>{s->get()};
  return fail(ZorvError::other(
      fmt::format("invalid type: {}, expected a string for key `{}`", toml_type_name(*node), key)));
}

Result<std::string> req_string(const toml::table& table, std::string_view key) {
  ZORV_TRY(auto value, opt_string(table, key));
  if (!value) return fail(ZorvError::other(fmt::format("missing field `{}`", key)));
  return std::move(*value);
}

// Workspace names read from files are joined below .zorv/workspaces/, so
// one that would leave that directory is refused.
Result<void> check_stored_name(const std::string& name) {
  const std::filesystem::path p(name);
  bool traversal = p.is_absolute() || p.has_root_path() || name.starts_with('\\');
  // Compares whole path components, so "a/../b" is refused but "a..b" passes.
  for (const auto& part : p) {
    if (part == "..") traversal = true;
  }
  if (traversal) return fail(ErrorKind::PathTraversal, name);
  return {};
}

// Leaves the workspace name unchecked. parse_workspace_pointer checks it afterwards, outside the
// wrapping of parse errors, so a traversal keeps its own error kind.
Result<WorkspacePointer> read_pointer(std::string_view text) {
  ZORV_TRY(auto table, parse_toml(text));
  WorkspacePointer pointer;
  ZORV_TRY(auto parent, req_string(table, "parent"));
  pointer.parent = std::filesystem::path(parent);
  ZORV_TRY(pointer.workspace, req_string(table, "workspace"));
  return pointer;
}

// The longest workspace name taken: the name is a directory name, which
// the file system caps at 255 bytes, with room left for suffixes.
constexpr std::size_t kMaxNameBytes = 200;

}  // namespace

// The empty test comes first because front() and back() need a character. "fix-ui2" passes; "-fix"
// fails at the edge test, "fix--ui" at the double hyphen and "Fix" in the character loop.
Result<void> validate_workspace_name(std::string_view name) {
  if (name.empty()) return fail(ZorvError::invalid_input("workspace name cannot be empty"));
  if (name.size() > kMaxNameBytes) {
    return fail(ZorvError::invalid_input(fmt::format(
        "workspace name is {} bytes long; at most {} fit in its directory name — choose a shorter name",
        name.size(), kMaxNameBytes)));
  }
  if (name.front() == '-' || name.back() == '-') {
    return fail(ZorvError::invalid_input(
        fmt::format("workspace name '{}' cannot start or end with a hyphen", name)));
  }
  if (name.find("--") != std::string_view::npos) {
    return fail(ZorvError::invalid_input(
        fmt::format("workspace name '{}' cannot contain consecutive hyphens", name)));
  }
  // Goes by code point, not byte, so that the message can show the offending character whole even
  // when it takes several bytes.
  for (char32_t c : text::decode_utf8(name)) {
    const bool ok = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-';
    if (!ok) {
      std::string shown;
      text::append_utf8(shown, c);
      return fail(ZorvError::invalid_input(fmt::format(
          "workspace name '{}' contains invalid character '{}' (only lowercase letters, digits, "
          "and hyphens allowed)",
          name, shown)));
    }
  }
  return {};
}

// The name check runs last, so a missing or mistyped field is reported before a name that would
// leave the directory. The path stays as written and is resolved by registered_workspace_dir.
Result<WorkspaceConfig> WorkspaceConfig::parse(std::string_view text) {
  ZORV_TRY(auto table, parse_toml(text));
  WorkspaceConfig config;
  ZORV_TRY(config.name, req_string(table, "name"));
  ZORV_TRY(auto path, req_string(table, "path"));
  config.path = std::filesystem::path(path);
  ZORV_TRY(config.ancestor_seal, opt_string(table, "ancestor_seal"));
  ZORV_TRY(config.created_from, req_string(table, "created_from"));
  ZORV_TRY_VOID(check_stored_name(config.name));
  return config;
}

Result<std::string> WorkspaceConfig::to_toml() const {
  TomlLines lines;
  lines.add("name", name);
  lines.add("path", path.string());
  // Written only when set; parse reads the missing line back as no ancestor.
  if (ancestor_seal) lines.add("ancestor_seal", *ancestor_seal);
  lines.add("created_from", created_from);
  if (!lines.error().empty()) {
    return fail(ZorvError::other(fmt::format("failed to serialize workspace config: {}", lines.error())));
  }
  return lines.text();
}

Result<WorkspacePointer> parse_workspace_pointer(const std::filesystem::path& path) {
  ZORV_TRY(auto text, read_record_text(path, kWorkspaceRecordLimit));
  auto pointer = read_pointer(text);
  if (!pointer) {
    return fail(ZorvError::other(fmt::format("failed to parse .zorv-workspace file at '{}': {}",
                                             path.string(), pointer.error().text())));
  }
  ZORV_TRY_VOID(check_stored_name(pointer->workspace));
  return std::move(*pointer);
}

// Trailing separators are stripped first, because parent_path of "/a/proj/.zorv/" would only drop
// the slash. After the loop the value is "/a/proj/.zorv", and its parent "/a/proj" is the root.
Result<std::filesystem::path> pointer_project_root(const WorkspacePointer& pointer) {
  std::filesystem::path parent = pointer.parent;
  while (!parent.has_filename() && parent.has_relative_path()) parent = parent.parent_path();
  std::filesystem::path project_root = parent.parent_path();
  // Refuses a value with nothing above it: "/" has no relative part, and a bare ".zorv" has an
  // empty parent.
  if (!parent.has_relative_path() || project_root.empty()) {
    return fail(ZorvError::other(fmt::format(
        ".zorv-workspace points to '{}' which has no parent directory", pointer.parent.string())));
  }
  return project_root;
}

// "main" is the project root itself and needs no config. For another name such as "ui" the
// config's path decides, with ws/ui under the state directory as the default when the config file
// is absent or its path is empty.
Result<std::filesystem::path> registered_workspace_dir(const std::filesystem::path& project_root,
                                                       const std::filesystem::path& state_dir,
                                                       std::string_view name) {
  if (name == "main") return project_root;
  const std::filesystem::path config_path =
      state_dir / "workspaces" / std::string(name) / "config.toml";
  ZORV_TRY(auto text, read_text_file_if_present(config_path, &kWorkspaceRecordLimit));
  if (!text) return state_dir / "ws" / std::string(name);
  auto config = WorkspaceConfig::parse(*text);
  if (!config) {
    return fail(ZorvError::other(fmt::format("failed to parse workspace config {}: {}",
                                             config_path.string(), config.error().message())));
  }
  if (config->path.empty()) return state_dir / "ws" / std::string(name);
  // A relative path counts from the project root, not from the current directory: "trees/ui" in
  // project /p gives /p/trees/ui.
  return config->path.is_absolute() ? config->path : project_root / config->path;
}

Result<void> write_workspace_pointer(const std::filesystem::path& path,
                                     const WorkspacePointer& pointer) {
  // The text is built and checked in full before the write, so a value that is not valid UTF-8
  // leaves an existing pointer as it was.
  TomlLines lines;
  lines.add("parent", pointer.parent.string());
  lines.add("workspace", pointer.workspace);
  if (!lines.error().empty()) {
    return fail(ZorvError::other(fmt::format("failed to serialize workspace pointer: {}", lines.error())));
  }
  return atomic_write(path, lines.text());
}

fs::path Location::pointer_file() const { return dir / kWorkspacePointerFile; }

Result<void> Location::usable() const {
  // Only a broken pointer stops a command. An unfollowed one passes, because locate leaves such a
  // directory with its own root and state directory.
  if (kind != LocationKind::BrokenPointer) return {};
  // The reason quotes the pointer's text, which must not reach a terminal raw.
  return fail(ZorvError::invalid_input(fmt::format(
      "{} cannot be followed: {}. Remove .zorv-workspace (git rm it if git tracks it); this "
      "directory is then plain files",
      text::escape_controls(pointer_file().string()), text::escape_controls(reason))));
}

namespace {

// Compares device and inode instead of path text, so a symlink or another spelling of the same
// directory still matches. False when either path cannot be examined, which includes a registered
// directory that does not exist.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Why the pointer in `dir` is not followed, or none when `dir` is where its
// workspace keeps its files; `broken` says whether nothing can run here.
struct Verdict {
  std::optional<std::string> reason;
  bool broken = false;
};

Verdict judge(const fs::path& dir, const WorkspacePointer& pointer, const fs::path& project_root,
              const fs::path& state_dir) {
  // Has to come before the lookup below: registered_workspace_dir answers with a default path when
  // there is no config, so by itself it would not reveal an unknown workspace.
  if (!path_exists(state_dir / "workspaces" / pointer.workspace)) {
    return {fmt::format("it names workspace '{}' of {}, which does not exist", pointer.workspace,
                        pointer.parent.string()),
            true};
  }
  auto registered = registered_workspace_dir(project_root, state_dir, pointer.workspace);
  if (!registered) return {registered.error().message(), true};
  if (same_file(dir, *registered)) return {};
  // The workspace exists but lives elsewhere, as when its pointer file was copied into another
  // directory. That is not broken: the directory can still be used as a project of its own.
  return {fmt::format("it names workspace '{}' of {}, whose files are in {}", pointer.workspace,
                      pointer.parent.string(), registered->string()),
          false};
}

}  // namespace

Location locate(const fs::path& dir) {
  // These defaults describe a directory without a pointer. The failure paths below change only
  // kind and reason, so root, state_dir and workspace go on naming the directory itself.
  Location here{.kind = LocationKind::Project,
                .dir = dir,
                .root = dir,
                .state_dir = dir / ".zorv",
                .workspace = "main",
                .work_tree = dir,
                .reason = {}};
  const fs::path file = here.pointer_file();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return here;
  auto broken = [&](std::string why) {
    here.kind = LocationKind::BrokenPointer;
    here.reason = std::move(why);
    return here;
  };
  // Only a regular file is read: a FIFO would hold every command up.
  if (!S_ISREG(st.st_mode)) return broken("it is not a regular file");
  auto pointer = parse_workspace_pointer(file);
  if (!pointer) return broken(pointer.error().message());
  // Parsing has only ruled out names that leave the workspaces directory; this applies the full
  // naming rule before judge builds a path from the name.
  if (auto valid = validate_workspace_name(pointer->workspace); !valid) {
    return broken(valid.error().message());
  }
  auto project_root = pointer_project_root(*pointer);
  if (!project_root) return broken(project_root.error().message());
  // The state directory opened is the one beside the project root, so the
  // checks below look at the very directory a command then uses.
  const fs::path state_dir = *project_root / ".zorv";
  Verdict verdict = judge(dir, *pointer, *project_root, state_dir);
  if (verdict.broken) return broken(std::move(*verdict.reason));
  // A reason without broken means that the pointer belongs to another directory, so the project
  // defaults stay in force.
  if (verdict.reason) {
    here.kind = LocationKind::UnfollowedPointer;
    here.reason = std::move(*verdict.reason);
    return here;
  }
  // From here root and state_dir name the project, while dir and work_tree stay at the directory
  // asked about. The moves come last because judge still needed both values.
  here.kind = LocationKind::Workspace;
  here.root = std::move(*project_root);
  here.state_dir = state_dir;
  here.workspace = std::move(pointer->workspace);
  return here;
}

// Checks usable() first, so a broken pointer gives an error rather than the directory's default
// state path. For a followed pointer the result names the project's state directory, shared by its
// workspaces, and the workspace name tells them apart.
Result<PendingPlace> pending_place(const Location& where) {
  ZORV_TRY_VOID(where.usable());
  return PendingPlace{.zorv_dir = where.state_dir, .workspace = where.workspace};
}

}  // namespace zorv
