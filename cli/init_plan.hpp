#pragma once
// What `zorv init` is going to do, worked out before it does anything: the
// environment scan, the per-user configuration (created on the first run),
// the questions the options and saved preferences leave open, a summary and
// the final confirmation. Apart from the per-user configuration and a `git
// init` the user asked for, planning changes nothing on disk.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/context.hpp"
#include "core/store/config.hpp"
#include "core/integrations/env_scan.hpp"

namespace zorv::cli {

// The init command's options as planning reads them.
struct InitOptions {
  std::string profile = "development";
  // Exactly "json" silences the report, summary and last question, and
  // sends the rest of the dialogue to standard error.
  std::string format = "human";
  std::optional<std::vector<std::string>> frameworks;  // decides the three switches alone
  std::optional<std::string> output_fmt;               // taken only with `reconfigure`
  std::optional<std::string> name;
  bool yes = false;
  bool bare = false;
  bool no_git = false;
  bool no_claude = false;
  bool no_codex = false;
  bool no_generic = false;
  bool reconfigure = false;
};

struct InitPlan {
  ProjectConfig project_config;               // to be saved as .zorv/config.toml
  std::optional<GlobalConfig> global_config;  // created by this run's first-run setup
  std::string project_name;
  EnvironmentScan scan;
  bool git_enabled = false;
  bool claude = false;
  bool codex = false;
  bool generic = false;
};

// The per-user configuration planning works with.
struct UserSetup {
  GlobalConfig effective;               // empty when the file could not be loaded
  std::optional<GlobalConfig> created;  // built by this run, saved or not
  bool first_run = false;               // there was no per-user configuration file
};

// Loads ~/.zorv/config, or creates it: silently with defaults under `yes`,
// else through a short dialogue. Never fails; problems are warnings.
UserSetup setup_user_config(const Context& ctx, const EnvironmentScan& scan, bool yes);

// Fails only when the user cancels ("Init cancelled — zorv already
// initialized." or "Init cancelled by user.").
std::expected<InitPlan, CommandError> plan_init(const Context& ctx, const InitOptions& options);

}  // namespace zorv::cli
