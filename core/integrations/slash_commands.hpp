#pragma once
// The built-in Claude Code slash commands: `.claude/commands/zorv-<name>.md`,
// each beginning with the generated-file header.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"

namespace zorv {

struct SlashCommandTemplate {
  std::string_view name;  // file name without ".md"
  std::string_view body;  // what follows the generated-file header
};

// Labels are ".claude/commands/<name>.md".
struct SlashCommandsWritten {
  std::vector<std::string> created;
  std::vector<std::string> updated;
};

// The built-in commands, in the order they are written.
std::span<const SlashCommandTemplate> slash_command_templates();

Result<SlashCommandsWritten> generate_slash_commands(const std::filesystem::path& root);
// ".claude/commands/<file name>" for each removed file.
Result<std::vector<std::string>> remove_slash_commands(const std::filesystem::path& root);

}  // namespace zorv
