/*
 * Provides an empty list of slash command templates, answers generation with an error, and returns
 * an empty list from removal.
 */
#include "core/slash_commands.hpp"

namespace zorv {

std::span<const SlashCommandTemplate> slash_command_templates() { return {}; }

Result<SlashCommandsWritten> generate_slash_commands(const std::filesystem::path&) {
  return fail(ZorvError::other("slash commands are not written yet"));
}

Result<std::vector<std::string>> remove_slash_commands(const std::filesystem::path&) {
  return std::vector<std::string>{};
}

}  // namespace zorv
