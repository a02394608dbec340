#pragma once
// `zorv finish`: the completed specs become git commits (single, per-spec
// or grouped), the automatic mode, and finish proposals.

#include <filesystem>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/commands.hpp"
#include "cli/context.hpp"
#include "core/records/spec.hpp"

namespace zorv::cli {

struct FinishOptions {
  bool full = false;
  bool dry_run = false;
  bool yes = false;
  bool cleanup = false;
  bool no_cleanup = false;
  std::string strategy = "single";
};

CommandResult cmd_finish(const Context& ctx, const FinishOptions& options);
CommandResult cmd_finish_auto(const Context& ctx);
CommandResult cmd_finish_propose(const Context& ctx, bool full, const std::string& strategy);
CommandResult cmd_finish_proposals(const Context& ctx);
CommandResult cmd_finish_accept(const Context& ctx, const std::string& id);
CommandResult cmd_finish_reject(const Context& ctx, const std::string& id);

struct SpecGroup {
  std::string label;
  std::vector<Spec> specs;
};
// Completed specs grouped by the directory their file scope shares.
std::vector<SpecGroup> compute_spec_groups(const std::vector<Spec>& completed);

}  // namespace zorv::cli
