// `zorv finish` and its automatic and proposal forms.

#include "cli/finish.hpp"

#include "cli/dispatch.hpp"

namespace zorv::cli {

// Placeholders until the finish handlers land.
CommandResult cmd_finish(const Context&, const FinishOptions&) { return not_available("finish"); }
CommandResult cmd_finish_auto(const Context&) { return not_available("finish --auto"); }
CommandResult cmd_finish_propose(const Context&, bool, const std::string&) {
  return not_available("finish --propose");
}
CommandResult cmd_finish_proposals(const Context&) { return not_available("finish --proposals"); }
CommandResult cmd_finish_accept(const Context&, const std::string&) {
  return not_available("finish --accept");
}
CommandResult cmd_finish_reject(const Context&, const std::string&) {
  return not_available("finish --reject");
}
std::vector<SpecGroup> compute_spec_groups(const std::vector<Spec>&) { return {}; }

}  // namespace zorv::cli
