#include "core/records/workspace.hpp"

#include <sys/stat.h>

#include <exception>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/store/config.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// Renders `key = "value"` lines; the error names the first key whose value
// cannot be written.
class TomlLines {
 public:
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
  for (const auto& part : p) {
    if (part == "..") traversal = true;
  }
  if (traversal) return fail(ErrorKind::PathTraversal, name);
  return {};
}

Result<WorkspacePointer> read_pointer(std::string_view text) {
  ZORV_TRY(auto table, parse_toml(text));
  WorkspacePointer pointer;
  ZORV_TRY(auto parent, req_string(table, "parent"));
  pointer.parent = std::filesystem::path(parent);
  ZORV_TRY(pointer.workspace, req_string(table, "workspace"));
  return pointer;
}

}  // namespace

Result<void> validate_workspace_name(std::string_view name) {
  if (name.empty()) return fail(ZorvError::invalid_input("workspace name cannot be empty"));
  if (name.front() == '-' || name.back() == '-') {
    return fail(ZorvError::invalid_input(
        fmt::format("workspace name '{}' cannot start or end with a hyphen", name)));
  }
  if (name.find("--") != std::string_view::npos) {
    return fail(ZorvError::invalid_input(
        fmt::format("workspace name '{}' cannot contain consecutive hyphens", name)));
  }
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
  if (ancestor_seal) lines.add("ancestor_seal", *ancestor_seal);
  lines.add("created_from", created_from);
  if (!lines.error().empty()) {
    return fail(ZorvError::other(fmt::format("failed to serialize workspace config: {}", lines.error())));
  }
  return lines.text();
}

Result<WorkspacePointer> parse_workspace_pointer(const std::filesystem::path& path) {
  ZORV_TRY(auto text, read_text_file(path));
  auto pointer = read_pointer(text);
  if (!pointer) {
    return fail(ZorvError::other(fmt::format("failed to parse .zorv-workspace file at '{}': {}",
                                             path.string(), pointer.error().text())));
  }
  ZORV_TRY_VOID(check_stored_name(pointer->workspace));
  return std::move(*pointer);
}

Result<std::filesystem::path> pointer_project_root(const WorkspacePointer& pointer) {
  std::filesystem::path parent = pointer.parent;
  while (!parent.has_filename() && parent.has_relative_path()) parent = parent.parent_path();
  std::filesystem::path project_root = parent.parent_path();
  if (!parent.has_relative_path() || project_root.empty()) {
    return fail(ZorvError::other(fmt::format(
        ".zorv-workspace points to '{}' which has no parent directory", pointer.parent.string())));
  }
  return project_root;
}

Result<std::filesystem::path> registered_workspace_dir(const std::filesystem::path& project_root,
                                                       const std::filesystem::path& state_dir,
                                                       std::string_view name) {
  if (name == "main") return project_root;
  const std::filesystem::path config_path =
      state_dir / "workspaces" / std::string(name) / "config.toml";
  ZORV_TRY(auto text, read_text_file_if_present(config_path));
  if (!text) return state_dir / "ws" / std::string(name);
  auto config = WorkspaceConfig::parse(*text);
  if (!config) {
    return fail(ZorvError::other(fmt::format("failed to parse workspace config {}: {}",
                                             config_path.string(), config.error().message())));
  }
  if (config->path.empty()) return state_dir / "ws" / std::string(name);
  return config->path.is_absolute() ? config->path : project_root / config->path;
}

std::optional<std::string> unregistered_pointer(const std::filesystem::path& dir,
                                                const WorkspacePointer& pointer) {
  if (auto valid = validate_workspace_name(pointer.workspace); !valid) return valid.error().message();
  auto project_root = pointer_project_root(pointer);
  if (!project_root) return project_root.error().message();
  const std::filesystem::path& state_dir = pointer.parent;
  if (!path_exists(state_dir / "workspaces" / pointer.workspace)) {
    return fmt::format("it names workspace '{}' of {}, which does not exist", pointer.workspace,
                       state_dir.string());
  }
  auto registered = registered_workspace_dir(*project_root, state_dir, pointer.workspace);
  if (!registered) return registered.error().message();
  struct stat here {};
  struct stat there {};
  if (::stat(dir.c_str(), &here) == 0 && ::stat(registered->c_str(), &there) == 0 &&
      here.st_dev == there.st_dev && here.st_ino == there.st_ino) {
    return std::nullopt;
  }
  return fmt::format("it names workspace '{}' of {}, whose files are in {}", pointer.workspace,
                     state_dir.string(), registered->string());
}

Result<PendingPlace> pending_place_for(const std::filesystem::path& dir) {
  const std::filesystem::path pointer_file = dir / kWorkspacePointerFile;
  if (!path_exists(pointer_file)) return PendingPlace{.zorv_dir = dir / ".zorv", .workspace = "main"};
  ZORV_TRY(WorkspacePointer pointer, parse_workspace_pointer(pointer_file));
  ZORV_TRY_VOID(validate_workspace_name(pointer.workspace));
  // A pointer that is not followed (planted or copied) leaves the
  // directory plain, as when the repository is opened there.
  if (unregistered_pointer(dir, pointer)) {
    return PendingPlace{.zorv_dir = dir / ".zorv", .workspace = "main"};
  }
  // A followed pointer names a workspace that exists in its project's
  // state directory, so that directory is the place.
  ZORV_TRY(std::filesystem::path project_root, pointer_project_root(pointer));
  return PendingPlace{.zorv_dir = project_root / ".zorv", .workspace = std::move(pointer.workspace)};
}

Result<void> write_workspace_pointer(const std::filesystem::path& path,
                                     const WorkspacePointer& pointer) {
  TomlLines lines;
  lines.add("parent", pointer.parent.string());
  lines.add("workspace", pointer.workspace);
  if (!lines.error().empty()) {
    return fail(ZorvError::other(fmt::format("failed to serialize workspace pointer: {}", lines.error())));
  }
  return atomic_write(path, lines.text());
}

json::Json to_json(const WorkspaceInfo& info) {
  json::Json out = json::Json::object();
  out["name"] = info.name;
  out["path"] = info.path;
  out["head_seal"] = json::value_or_null(info.head_seal);
  out["spec_count"] = info.spec_count;
  out["is_main"] = info.is_main;
  return out;
}

// The .gitignore block that keeps task workspace directories out of git.

std::string configured_workspaces_dir(const std::filesystem::path& zorv_dir) {
  if (auto config = ProjectConfig::load(zorv_dir);
      config && config->workspace && config->workspace->root) {
    return *config->workspace->root;
  }
  return "workspaces";
}

std::string workspaces_gitignore_entry(std::string_view workspaces_dir) {
  while (workspaces_dir.ends_with('/')) workspaces_dir.remove_suffix(1);
  return fmt::format("{}/", workspaces_dir);
}

Result<bool> ensure_workspaces_gitignored(const std::filesystem::path& root,
                                          std::string_view workspaces_dir) {
  const fs::path path = root / ".gitignore";
  const std::string entry = workspaces_gitignore_entry(workspaces_dir);

  if (!path_exists(path)) {
    ZORV_TRY_VOID(atomic_write(path, fmt::format("{}\n{}\n", kWorkspacesGitignoreComment, entry)));
    return true;
  }
  ZORV_TRY(std::string old, read_text_file(path));
  for (std::string_view line : text::split_lines(old)) {
    if (text::trim(line) == entry) return false;
  }
  const std::string_view separator = old.ends_with('\n') ? "" : "\n";
  ZORV_TRY_VOID(atomic_write(
      path, fmt::format("{}{}\n{}\n{}\n", old, separator, kWorkspacesGitignoreComment, entry)));
  return true;
}

}  // namespace zorv
