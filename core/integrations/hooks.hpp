#pragma once
// Agent-framework integration files: the marked zorv block inside the
// Markdown instruction files agents read (CLAUDE.md, AGENTS.md), Claude
// Code's project settings, the generic instructions file, the .gitignore
// entry and the MCP server entry in .mcp.json.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/integrations/frameworks.hpp"

namespace zorv {

inline constexpr std::string_view kSectionBeginMarker =
    "<!-- BEGIN ZORV CONFIGURATION \u2014 managed by zorv init -->";
inline constexpr std::string_view kSectionEndMarker = "<!-- END ZORV CONFIGURATION -->";

// The begin marker, the section text trimmed at the end, the end marker,
// each on its own line.
std::string marked_block(std::string_view section_text);

// True when the begin marker occurs anywhere in the text.
bool has_marked_section(std::string_view content);

// The content with its marked section replaced by `block` (placed where the
// first begin marker stood; further blocks and stray end markers vanish).
std::string replace_marked_section(std::string_view content, std::string_view block);
// The content without its marked section and the "---" separator next to
// it; empty when nothing else remains.
std::string remove_marked_section(std::string_view content);

// The pre-marker layout: a level-2 "## Zorv" heading with its section.
bool has_legacy_zorv_heading(std::string_view content);
std::string remove_zorv_section(std::string_view content);

// Where the block goes in a file that has none yet.
enum class SectionPlacement {
  BlockFirst,  // block, "---", the user's text (CLAUDE.md)
  BlockLast,   // the user's text, "---", block (AGENTS.md)
};

struct SectionFile {
  std::string file_name;     // relative to the project root
  std::string section_text;  // framed by the markers when written
  std::string label;         // what result lists show
  SectionPlacement placement = SectionPlacement::BlockFirst;
};

SectionFile claude_md_section_file(std::string section_text);
SectionFile agents_md_section_file(std::string section_text);

// Where `relative` (a path below `root`) really is, every symbolic link on
// the way followed. A location outside the project is refused, naming the
// link that leads out.
Result<std::filesystem::path> project_location(const std::filesystem::path& root,
                                               const std::filesystem::path& relative);

// The files and folders initialisation generates, relative to the root:
// the ignore files and the state directory's configuration always, and the
// files of each chosen integration.
std::vector<std::string> generated_paths(bool claude, bool codex, bool generic);
// Refuses, before anything is written, when any of them lies outside the
// project (as project_location finds it). The integration writers and
// removers check their own paths the same way.
Result<void> check_generated_paths(const std::filesystem::path& root, bool claude, bool codex,
                                   bool generic);

// Installs or refreshes the block, adding the label to `result`'s
// files_created or files_updated; an unchanged file is not written. A file
// that is a symbolic link is written through to its target, which must lie
// inside the project root.
Result<void> install_section_in_file(const std::filesystem::path& root, const SectionFile& file,
                                     HookResult& result);
// Takes the block (or the legacy section) out again. A file left with
// nothing visible is deleted and a notice goes to standard error.
Result<void> remove_section_from_file(const std::filesystem::path& root, const SectionFile& file,
                                      UninstallHookResult& result);

// ---- Claude Code ---------------------------------------------------------------

// The workflow section installed between the markers of CLAUDE.md.
std::string_view claude_md_section_text();
// The standing instruction added to `instructions` in .claude/settings.json.
std::string_view claude_instruction_entry();
// The SessionStart / UserPromptSubmit hook command that prints the project
// state, running `program_path` (quoted for the shell).
std::string session_hook_command(std::string_view program_path);
// Where `which zorv` finds the program, or the bare name "zorv".
std::string zorv_program_path();

// The edits of .claude/settings.json. Each reads the file afresh and
// yields the label ".claude/settings.json" when it rewrote it, nothing when
// there was nothing to do or the file is not JSON of the expected shape
// (a key given twice included: rewriting would drop one copy).
// The add steps create .claude/ and the file; the remove steps never do.
using SettingsEdit = std::optional<std::string>;
Result<SettingsEdit> add_claude_permissions(const std::filesystem::path& root);
Result<SettingsEdit> add_claude_instruction(const std::filesystem::path& root);
// The hook command runs zorv_program_path(), or `program_path` when given.
Result<SettingsEdit> add_claude_hook(const std::filesystem::path& root);
Result<SettingsEdit> add_claude_hook(const std::filesystem::path& root,
                                     std::string_view program_path);
Result<SettingsEdit> remove_claude_permissions(const std::filesystem::path& root);

// Which of the program's entries .claude/settings.json really holds, so a
// report claims only what is there. A file that cannot be read as a JSON
// object (comments, a key given twice) holds none.
struct ClaudeSettingsState {
  bool permissions = false;  // both permission entries
  bool instruction = false;
  bool hooks = false;        // a group of the program's under both events
};
ClaudeSettingsState claude_settings_state(const std::filesystem::path& root);
Result<SettingsEdit> remove_claude_instruction(const std::filesystem::path& root);
Result<SettingsEdit> remove_claude_hook(const std::filesystem::path& root);

// CLAUDE.md section, slash commands, skills, and the permissions,
// instruction and session hooks in .claude/settings.json. Settings failures
// are warnings on standard error; the others end the call.
Result<HookResult> hook_claude_code(const std::filesystem::path& root);
Result<UninstallHookResult> unhook_claude_code(const std::filesystem::path& root);

// Hooks every detected framework (one record each, changed or not), then
// the generic instructions (a record only when it wrote them) and the
// .gitignore entry. The first error ends the run; files written stay.
Result<std::vector<HookResult>> install_hooks(const std::filesystem::path& root);

// Undoes the Claude Code, Codex and generic integrations and the .gitignore
// entry; one record per framework that had something to remove.
Result<std::vector<UninstallHookResult>> uninstall_hooks(const std::filesystem::path& root);

// Which agent frameworks the project already uses: one record for Claude
// Code (CLAUDE.md, .claude/) and one for Codex (.codex/, AGENTS.md).
// Never fails.
std::vector<FrameworkDetection> detect_frameworks(const std::filesystem::path& root);

// ---- Codex and generic agents ---------------------------------------------------

std::string_view agents_md_section_text();
// The whole of .zorv/AGENT_INSTRUCTIONS.md.
std::string_view generic_instructions_text();

Result<HookResult> hook_codex(const std::filesystem::path& root);
Result<UninstallHookResult> unhook_codex(const std::filesystem::path& root);
// Writes .zorv/AGENT_INSTRUCTIONS.md; nothing when .zorv/ does not exist.
Result<HookResult> hook_generic(const std::filesystem::path& root);
Result<UninstallHookResult> unhook_generic(const std::filesystem::path& root);

// Keeps the state directory and the task workspaces' directory out of git,
// so a tree committed right after init stays clean when the first task is
// made; true when .gitignore changed.
Result<bool> append_gitignore(const std::filesystem::path& root);
// True when lines were removed (the file rewritten or deleted).
Result<bool> remove_gitignore_entry(const std::filesystem::path& root);

// ---- MCP server entry ------------------------------------------------------------

// The .mcp.json text that registers zorv's MCP server and nothing else.
std::string mcp_json_content();

// Registers the server in root/.mcp.json, replaced atomically. A file that
// already holds exactly mcp_json_content() is left untouched; other servers
// and members of an existing JSON object stay in their order. An existing
// file that is not a JSON object (or whose "mcpServers" is not one) is left
// unchanged and reported as an error rather than overwritten.
Result<void> generate_mcp_json(const std::filesystem::path& root);

enum class McpJsonRemoval {
  Untouched,  // absent, not ours, or not a JSON object we can edit
  Removed,    // held only our server: deleted
  Updated,    // other content stays: rewritten without our server
};
// Undoes generate_mcp_json. The file counts as ours when its text names
// "mcp-serve" and the quoted server name "zorv"; the user's other servers
// stay registered.
Result<McpJsonRemoval> remove_mcp_json(const std::filesystem::path& root);

}  // namespace zorv
