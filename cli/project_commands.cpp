#include "cli/project_commands.hpp"

namespace zorv::cli {

namespace {
CommandResult not_yet(const char* name) {
  return command_error(std::string("`zorv ") + name + "` is not available yet");
}
}  // namespace

CommandResult cmd_init(const std::filesystem::path&, const Commands::Init&) { return not_yet("init"); }
CommandResult cmd_install(const std::filesystem::path&, const Commands::Install&) { return not_yet("install"); }
CommandResult cmd_uninit(const std::filesystem::path&, const Commands::Uninit&) { return not_yet("uninit"); }
CommandResult cmd_uninstall(const std::filesystem::path&, const Commands::Uninstall&) { return not_yet("uninstall"); }
CommandResult cmd_status(const std::filesystem::path&, const Commands::Status&) { return not_yet("status"); }
CommandResult cmd_push(const std::filesystem::path&, const Commands::Push&) { return not_yet("push"); }
CommandResult cmd_pull(const std::filesystem::path&, const Commands::Pull&) { return not_yet("pull"); }

}  // namespace zorv::cli
