#pragma once
// Configuration records of the project file `.zorv/config.toml` and the
// user file `~/.zorv/config`, their TOML form, and the rules that pick one
// value from an explicit value, the two files and a built-in default.
//
// Every table is optional: each record holds what its file contains and
// each consumer decides what an absent value means for it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

struct ProjectMeta {
  std::optional<std::string> name;
  std::optional<Timestamp> initialized;
  bool operator==(const ProjectMeta&) const = default;
};

struct GitConfig {
  bool enabled = false;
  std::optional<std::string> baseline_ref;
  bool operator==(const GitConfig&) const = default;
};

struct FrameworksConfig {
  std::optional<bool> claude;
  std::optional<bool> codex;
  std::optional<bool> generic;
  // Every other key of the `frameworks` table; written as plain keys after
  // the three above.
  std::map<std::string, bool> extra;
  bool operator==(const FrameworksConfig&) const = default;
};

struct OutputConfig {
  std::optional<std::string> format;
  bool operator==(const OutputConfig&) const = default;
};

struct SecurityConfig {
  bool scope_enforcement = false;
  bool operator==(const SecurityConfig&) const = default;
};

struct WorkflowConfig {
  std::optional<std::string> commit_mode;
  std::optional<std::string> commit_strategy;
  std::optional<std::uint64_t> stale_timeout;
  bool operator==(const WorkflowConfig&) const = default;
};

struct AutoModeConfig {
  std::optional<std::string> verify_command;
  // Refused at load when 0: the finish mode divides specs by it.
  std::optional<std::uint32_t> max_specs_per_commit;
  std::optional<std::string> branch;
  std::optional<std::string> notify;
  std::optional<std::string> webhook_url;
  bool operator==(const AutoModeConfig&) const = default;
};

struct WorkspaceSettings {
  std::optional<std::string> root;
  bool operator==(const WorkspaceSettings&) const = default;
};

struct WatchConfig {
  std::uint64_t interval = 5;  // seconds
  bool auto_converge = true;
  bool auto_converge_on_seal = true;
  std::uint32_t max_retries = 3;
  std::string log_file = ".zorv/watch.log";  // relative to the project root
  bool operator==(const WatchConfig&) const = default;
};

struct UserConfig {
  std::optional<std::string> name;
  bool operator==(const UserConfig&) const = default;
};

struct InitDefaultValues {
  std::vector<std::string> frameworks;
  bool operator==(const InitDefaultValues&) const = default;
};

struct InitDefaults {
  std::optional<InitDefaultValues> defaults;
  bool operator==(const InitDefaults&) const = default;
};

struct ProjectConfig {
  std::optional<ProjectMeta> project;
  std::optional<GitConfig> git;
  std::optional<FrameworksConfig> frameworks;
  std::optional<OutputConfig> output;
  std::optional<SecurityConfig> security;
  std::optional<WorkflowConfig> workflow;
  std::optional<AutoModeConfig> auto_mode;  // the `auto` table
  std::optional<WorkspaceSettings> workspace;
  std::optional<WatchConfig> watch;
  bool operator==(const ProjectConfig&) const = default;

  // Parses the text of a project file; failures carry the full
  // "failed to parse project config: ..." message.
  static Result<ProjectConfig> parse(std::string_view text);
  // The TOML text both saves write (empty for the all-absent record).
  Result<std::string> to_toml() const;

  // `dir` is the project's `.zorv` directory. Without config.toml but with
  // settings.json, writes a config.toml migrated from the settings.
  static Result<ProjectConfig> load(const std::filesystem::path& dir);
  // Writes `dir`/config.toml atomically (temporary file, sync, rename); `dir` must exist.
  // A present file that cannot be read or parsed is refused, not replaced.
  Result<void> save(const std::filesystem::path& dir) const;
};

// What an initialisation left in config.toml.
struct InitConfigWrite {
  ProjectConfig config;  // what the file holds; the plan when it was left as it was
  // Set when a present file could not be read or parsed and was left unchanged.
  std::optional<std::string> warning;
};

// Writes an initialisation's planned configuration into `dir`/config.toml.
// A missing file gets the whole plan. A present one keeps its text (the
// user's values, further tables and comments) and gains only the planned
// tables it lacks. A file that cannot be read or parsed is left as it is.
Result<InitConfigWrite> write_init_config(const std::filesystem::path& dir, const ProjectConfig& planned);

struct GlobalConfig {
  std::optional<UserConfig> user;
  std::optional<InitDefaults> init;
  std::optional<OutputConfig> output;
  std::optional<WorkflowConfig> workflow;
  std::optional<WatchConfig> watch;
  bool operator==(const GlobalConfig&) const = default;

  static Result<GlobalConfig> parse(std::string_view text);
  Result<std::string> to_toml() const;

  // The user file `<home>/.zorv/config`; a file that is absent loads as the
  // all-absent record.
  static Result<GlobalConfig> load();
  // Creates `<home>/.zorv` when missing and replaces the file atomically;
  // a present file that cannot be read or parsed is refused, not replaced.
  Result<void> save() const;

  static Result<std::filesystem::path> path();
};

// `s` as a TOML basic string, quotes included; nullopt for text that is not
// valid UTF-8, which a TOML file cannot hold.
std::optional<std::string> toml_basic_string(std::string_view s);

// HOME when set and not empty, else the home directory of the real user id
// in the user database; Other "could not determine home directory" else.
Result<std::filesystem::path> home_dir();

// Commit mode: explicit, else project workflow.commit_mode, else user
// workflow.commit_mode, else "user"; the chosen value must be valid.
Result<std::string> resolve_commit_mode(std::optional<std::string_view> explicit_mode,
                                        const ProjectConfig& project, const GlobalConfig& user);
bool is_valid_commit_mode(std::string_view mode);

// Output format: explicit, else project output.format, else user
// output.format, else `default_format`. No validation.
std::string resolve_output_format(std::optional<std::string_view> explicit_format,
                                  const ProjectConfig& project, const GlobalConfig& user,
                                  std::string_view default_format);

// The project's `watch` table whole, else the user's whole, else the
// defaults; then checked with validate_watch_config.
Result<WatchConfig> resolve_watch_config(const ProjectConfig& project, const GlobalConfig& user);
Result<void> validate_watch_config(const WatchConfig& config);

}  // namespace zorv
