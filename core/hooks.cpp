/*
 * Puts a marked block of text into Markdown instruction files and a server entry into `.mcp.json`,
 * and takes both out again. Installing a section builds the block, then creates the file, swaps an
 * existing block, migrates an unmarked section or joins the block to the user's text; removal
 * undoes either form and deletes a file left with nothing else. Section files are replaced through
 * atomic_write, while `.mcp.json` is rewritten in place. A file is listed in the result only after
 * its change has succeeded.
 */
#include "core/hooks.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "core/jsonio.hpp"
#include "core/text.hpp"

namespace zorv {

namespace {

bool contains(std::string_view line, std::string_view needle) {
  return line.find(needle) != std::string_view::npos;
}

void append_line(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

// The text plus one final line break, or nothing when the text is empty.
std::string with_final_newline(std::string_view s) {
  return s.empty() ? std::string{} : std::string(s) + "\n";
}

// The name must end the line or be followed by a space or tab, so "## Zorv Version Control"
// matches and "## Zorvex" does not.
bool is_legacy_heading(std::string_view line) {
  return line == "## Zorv" || line.starts_with("## Zorv ") || line.starts_with("## Zorv\t");
}

std::string appended_layout(std::string_view content, std::string_view block,
                            SectionPlacement placement) {
  // The blank line before "---" matters: directly under a line of text, Markdown would read the
  // dashes as a heading underline. remove_marked_section looks for these dashes, so a change here
  // needs one there.
  constexpr std::string_view kSeparator = "\n\n---\n\n";
  std::string out;
  if (placement == SectionPlacement::BlockFirst) {
    out += text::trim_end(block);
    out += kSeparator;
    out += text::trim(content);
    out += '\n';
  } else {
    out += text::trim_end(content);
    out += kSeparator;
    // Added untrimmed, because marked_block already ends it with a line break.
    out += block;
  }
  return out;
}

json::Json mcp_server_entry() {
  json::Json server = json::Json::object();
  server["command"] = "zorv";
  server["args"] = json::Json::array({"mcp-serve"});
  return server;
}

std::string render_json_file(const json::Json& doc) { return json::dump_pretty(doc) + "\n"; }

// A cheap test on the raw text before any parsing. Both strings must occur, so a "zorv" entry in a
// file that nowhere mentions "mcp-serve" is left alone.
bool names_our_server(std::string_view text) {
  return contains(text, "mcp-serve") && contains(text, "\"zorv\"");
}

}  // namespace

// Trimming the end of the section puts the end marker on the very next line, so the same text
// gives the same bytes whatever white space trails it. The "nothing changed" test in
// install_section_in_file relies on that.
std::string marked_block(std::string_view section_text) {
  std::string block;
  append_line(block, kSectionBeginMarker);
  append_line(block, text::trim_end(section_text));
  append_line(block, kSectionEndMarker);
  return block;
}

bool has_marked_section(std::string_view content) { return contains(content, kSectionBeginMarker); }

// The new block takes the place of the first old one, and further blocks are dropped, so a file
// with two ends up with one. Lines holding a marker go whole, and each kept line is written back
// with a single "\n".
std::string replace_marked_section(std::string_view content, std::string_view block) {
  std::string out;
  bool inside = false;
  bool placed = false;
  for (std::string_view line : text::split_lines(content)) {
    if (contains(line, kSectionBeginMarker)) {
      if (!placed) append_line(out, text::trim_end(block));
      placed = true;
      inside = true;
    } else if (contains(line, kSectionEndMarker)) {
      inside = false;
    } else if (!inside) {
      append_line(out, line);
    }
  }
  return out;
}

std::string remove_marked_section(std::string_view content) {
  std::string out;
  bool inside = false;
  for (std::string_view line : text::split_lines(content)) {
    if (contains(line, kSectionBeginMarker)) {
      // A "---" right before the block is the separator of the
      // text-then-block layout and goes with it.
      std::string_view kept = text::trim_end(out);
      // `kept` is a view into `out`. The assignment is sound because with_final_newline builds a
      // new string before `out` changes. Example: "Notes\n\n---\n" becomes "Notes\n".
      if (kept.ends_with("---")) {
        while (kept.ends_with("---")) kept.remove_suffix(3);
        out = with_final_newline(text::trim_end(kept));
      }
      inside = true;
    } else if (contains(line, kSectionEndMarker)) {
      inside = false;
    } else if (!inside) {
      append_line(out, line);
    }
  }
  // The block-then-text layout leaves its separator at the start.
  std::string_view rest = text::trim(out);
  // With the block gone, "---\n\nNotes" is left and becomes "Notes". If nothing is left the result
  // is empty, which tells remove_section_from_file to delete the file.
  if (rest.starts_with("---")) rest = text::trim_start(rest.substr(3));
  return with_final_newline(rest);
}

bool has_legacy_zorv_heading(std::string_view content) {
  for (std::string_view line : text::split_lines(content)) {
    if (is_legacy_heading(line)) return true;
  }
  return false;
}

// A legacy section has no end marker, so it runs to the next line starting with "## ". Its "### "
// subheadings do not match that and go with it. The heading test comes first, so a second legacy
// section straight after the first is dropped too.
std::string remove_zorv_section(std::string_view content) {
  std::string out;
  bool inside = false;
  for (std::string_view line : text::split_lines(content)) {
    if (is_legacy_heading(line)) {
      inside = true;
      continue;
    }
    if (inside) {
      if (!line.starts_with("## ")) continue;
      inside = false;
    }
    append_line(out, line);
  }
  return with_final_newline(text::trim_end(out));
}

// The placement counts only when the file exists with neither a marked nor a legacy section; a
// migrated file gets the block last whatever is set here.
SectionFile claude_md_section_file(std::string section_text) {
  return {"CLAUDE.md", std::move(section_text), "CLAUDE.md", SectionPlacement::BlockFirst};
}

SectionFile agents_md_section_file(std::string section_text) {
  return {"AGENTS.md", std::move(section_text), "AGENTS.md", SectionPlacement::BlockLast};
}

Result<void> install_section_in_file(const fs::path& root, const SectionFile& file,
                                     HookResult& result) {
  const fs::path path = root / file.file_name;
  const std::string block = marked_block(file.section_text);
  if (!path_exists(path)) {
    ZORV_TRY_VOID(atomic_write(path, block));
    result.files_created.push_back(file.label);
    return {};
  }
  ZORV_TRY(std::string content, read_text_file(path));
  std::string updated;
  // Markers are tested before the legacy heading, because the text inside a marked block may
  // itself start with such a heading and would be taken for an unmarked section.
  if (has_marked_section(content)) {
    updated = replace_marked_section(content, block);
    // Running the install again with the same text neither writes nor reports anything.
    if (updated == content) return {};
  } else if (has_legacy_zorv_heading(content)) {
    // Migrates the unmarked layout: the user's text first, then the block.
    const std::string rest = remove_zorv_section(content);
    // When the legacy section was the whole file, the block stands alone with no blank lines above
    // it.
    updated = text::trim(rest).empty() ? block : std::string(text::trim_end(rest)) + "\n\n" + block;
  } else {
    updated = appended_layout(content, block, file.placement);
  }
  ZORV_TRY_VOID(atomic_write(path, updated));
  result.files_updated.push_back(file.label);
  return {};
}

Result<void> remove_section_from_file(const fs::path& root, const SectionFile& file,
                                      UninstallHookResult& result) {
  const fs::path path = root / file.file_name;
  if (!path_exists(path)) return {};
  ZORV_TRY(std::string content, read_text_file(path));
  std::string remainder;
  if (has_marked_section(content)) {
    remainder = remove_marked_section(content);
  } else if (has_legacy_zorv_heading(content)) {
    remainder = remove_zorv_section(content);
  } else {
    return {};
  }
  // White space alone counts as nothing left, so the file is removed rather than kept blank.
  if (!text::trim(remainder).empty()) {
    ZORV_TRY_VOID(atomic_write(path, remainder));
    result.files_updated.push_back(file.label);
    return {};
  }
  std::error_code ec;
  // A file that has vanished by now is not an error: fs::remove then returns false and leaves `ec`
  // clear.
  fs::remove(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  result.files_removed.push_back(file.label);
  std::fputs(
      fmt::format("notice: {} contained only zorv content \u2014 removed\n", file.label).c_str(),
      stderr);
  return {};
}

std::string mcp_json_content() {
  json::Json doc = json::Json::object();
  doc["mcpServers"] = json::Json::object();
  doc["mcpServers"]["zorv"] = mcp_server_entry();
  return render_json_file(doc);
}

Result<void> generate_mcp_json(const fs::path& root) {
  const fs::path path = root / ".mcp.json";
  const std::string wanted = mcp_json_content();
  // Written in place: Claude Code and its users own this file, and an
  // in-place write keeps its inode, links and permissions.
  if (!path_exists(path)) return write_file(path, wanted);
  ZORV_TRY(std::string current, read_text_file(path));
  // Spares a write when the file is already exactly what would be generated.
  if (current == wanted) return {};
  json::Json doc = json::Json::parse(current, nullptr, /*allow_exceptions=*/false);
  // A file that does not parse is refused, not replaced, so the user's content stays. With
  // exceptions off, the parser reports bad input as a discarded value.
  if (doc.is_discarded() || !doc.is_object()) {
    return fail(ZorvError::other("existing file is not a JSON object; left unchanged"));
  }
  auto servers = doc.find("mcpServers");
  if (servers == doc.end()) {
    doc["mcpServers"] = json::Json::object();
    // The iterator from before the insertion was the end and may no longer be valid, so the new
    // member is looked up again.
    servers = doc.find("mcpServers");
  } else if (!servers->is_object()) {
    return fail(ZorvError::other("\"mcpServers\" is not a JSON object; left unchanged"));
  }
  (*servers)["zorv"] = mcp_server_entry();
  // Other servers and top-level keys are kept, but the whole document is laid out afresh.
  return write_file(path, render_json_file(doc));
}

Result<McpJsonRemoval> remove_mcp_json(const fs::path& root) {
  const fs::path path = root / ".mcp.json";
  if (!path_exists(path)) return McpJsonRemoval::Untouched;
  ZORV_TRY(std::string text, read_text_file(path));
  if (!names_our_server(text)) return McpJsonRemoval::Untouched;
  json::Json doc = json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // generate_mcp_json fails on such a file; here there is no entry to take out, so it is simply
  // left as it is.
  if (doc.is_discarded() || !doc.is_object()) return McpJsonRemoval::Untouched;
  auto servers = doc.find("mcpServers");
  if (servers == doc.end() || !servers->is_object() || !servers->contains("zorv")) {
    return McpJsonRemoval::Untouched;
  }
  // Servers the user registered beside ours stay registered.
  servers->erase("zorv");
  // Empty containers are cleared from the inside out: with "zorv" as the only server, "mcpServers"
  // goes, the document is empty and the file is deleted. With another server beside it, the file
  // is rewritten and Updated returned.
  if (servers->empty()) doc.erase("mcpServers");
  if (!doc.empty()) {
    ZORV_TRY_VOID(write_file(path, render_json_file(doc)));
    return McpJsonRemoval::Updated;
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  return McpJsonRemoval::Removed;
}

}  // namespace zorv

// ---- placeholders, replaced by the integration writers ----------------------------

namespace zorv {

namespace {
// Unexpected converts to any Result, so one helper serves functions with different value types.
Unexpected not_written() { return fail(ZorvError::other("integration not written yet")); }
}  // namespace

std::string_view claude_md_section_text() { return "## Zorv Version Control (MANDATORY)\n"; }
std::string_view claude_instruction_entry() { return {}; }
std::string session_hook_command(std::string_view) { return {}; }
Result<HookResult> hook_claude_code(const fs::path&) { return not_written(); }
Result<UninstallHookResult> unhook_claude_code(const fs::path&) { return not_written(); }
std::string_view agents_md_section_text() { return "## Version Control \u2014 Zorv (MANDATORY)\n"; }
std::string_view generic_instructions_text() { return {}; }
Result<HookResult> hook_codex(const fs::path&) { return not_written(); }
Result<UninstallHookResult> unhook_codex(const fs::path&) { return not_written(); }
Result<HookResult> hook_generic(const fs::path&) { return not_written(); }
Result<UninstallHookResult> unhook_generic(const fs::path&) { return not_written(); }
Result<bool> append_gitignore(const fs::path&) { return not_written(); }
Result<bool> remove_gitignore_entry(const fs::path&) { return not_written(); }

}  // namespace zorv
