/*
 * Installs and removes the program's instructions in a project's agent files: a marked block in
 * CLAUDE.md or AGENTS.md, entries in .claude/settings.json and .mcp.json, a generic instruction
 * file and .gitignore lines. Markdown passes through pure text functions that classify lines
 * (fence, marker, legacy section) and rebuild the content; JSON is parsed, edited in memory and
 * written back. Paths are resolved through symbolic links and refused when they leave the project,
 * and the larger steps check all their paths before the first write. A file that already holds the
 * wanted state is left alone, so installing twice changes nothing the second time. The removal
 * functions recognise their own entries by the same marker lines, phrases and exact strings that
 * the install functions write, so the two sides must change together.
 */
#include "core/integrations/hooks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/process.hpp"
#include "core/integrations/skills.hpp"
#include "core/records/workspace.hpp"
#include "core/integrations/slash_commands.hpp"
#include "core/foundation/text.hpp"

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

// Only the headings earlier versions wrote: a user's own "## Zorv notes"
// is the user's section, not ours.
bool is_legacy_heading(std::string_view line) {
  // Only the end is trimmed, so an indented heading does not match. The whole line must be equal,
  // which keeps "## Zorv notes" out.
  const std::string_view heading = text::trim_end(line);
  return heading == "## Zorv" || heading == "## Zorv Version Control (MANDATORY)";
}

// A fence line opens or closes a fenced code block: up to three blanks,
// then three or more backticks or tildes. `run` is 0 for any other line.
struct Fence {
  // The mark and the length are both kept because a closing fence is judged against its opening
  // one. A default Fence, with run 0, doubles as "no block is open" in fenced_lines.
  char mark = 0;
  std::size_t run = 0;
};

Fence fence_of(std::string_view line) {
  // Counting stops at four blanks, which is enough to tell an indented line from a fence: "
  // ```cpp" gives {'`', 3}, while the same text behind four blanks gives an empty Fence. A line of
  // nothing but blanks ends the count at its size, and the test below returns before line[indent]
  // could read past the end.
  std::size_t indent = 0;
  while (indent < line.size() && indent < 4 && line[indent] == ' ') ++indent;
  if (indent > 3 || indent == line.size()) return {};
  const char c = line[indent];
  if (c != '`' && c != '~') return {};
  std::size_t run = 0;
  while (indent + run < line.size() && line[indent + run] == c) ++run;
  if (run < 3) return {};
  return {c, run};
}

// Which lines lie in a fenced code block, the fence lines included. What a
// user quotes there (our markers, a "## Zorv" heading) is the user's text.
std::vector<bool> fenced_lines(const std::vector<std::string_view>& lines) {
  std::vector<bool> fenced(lines.size(), false);
  // The fence that opened the current block, or run 0 outside of one. With a block opened by four
  // backticks, a line of three stays inside and a line of four closes it. A block that is not
  // closed runs to the last line, so markers after it count as quoted text.
  Fence open;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Fence fence = fence_of(lines[i]);
    if (open.run == 0) {
      open = fence;
      fenced[i] = open.run != 0;
      continue;
    }
    fenced[i] = true;
    // A closing fence is the same mark, at least as long, nothing after it.
    const std::string_view rest = text::trim(lines[i]);
    if (fence.mark == open.mark && fence.run >= open.run &&
        rest.find_first_not_of(open.mark) == std::string_view::npos) {
      open = {};
    }
  }
  return fenced;
}

enum class Marker { None, Begin, End };

// The marker lines the program wrote: a marker alone on its line, outside
// any code block. A marker quoted in the user's prose or code stays text.
std::vector<Marker> marker_lines(const std::vector<std::string_view>& lines) {
  // Fences are worked out over the whole document first, since whether a marker counts depends on
  // the lines above it. Both markers are compared after trimming, so an indented marker or one
  // with trailing blanks is still found.
  const std::vector<bool> fenced = fenced_lines(lines);
  std::vector<Marker> markers(lines.size(), Marker::None);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (fenced[i]) continue;
    const std::string_view line = text::trim(lines[i]);
    if (line == kSectionBeginMarker) markers[i] = Marker::Begin;
    if (line == kSectionEndMarker) markers[i] = Marker::End;
  }
  return markers;
}

// For each begin-marker line, whether an end marker follows it. A begin
// marker without one frames nothing: only that line is ours.
std::vector<bool> begin_markers_closed(const std::vector<Marker>& markers) {
  std::vector<bool> closed(markers.size(), false);
  // The scan runs from the last line up, so one flag is enough to know whether an end marker lies
  // below. For the lines Begin, text, End, Begin it leaves the last Begin open and the first one
  // closed. Callers use this to avoid swallowing everything after a begin marker whose end was
  // deleted.
  bool end_seen = false;
  for (std::size_t i = markers.size(); i-- > 0;) {
    if (markers[i] == Marker::Begin) {
      closed[i] = end_seen;
    } else if (markers[i] == Marker::End) {
      end_seen = true;
    }
  }
  return closed;
}

// Declared here because its definition compares with the section texts, which stand further down.
// The unnamed namespace reopened there is the same one within this source file, so both name one
// function.
bool zorv_section_line(std::string_view line);

// For each line, whether it belongs to a legacy section the program wrote:
// a legacy heading up to the next level-2 heading, taken only when most of
// its visible lines are lines of the program's own section texts. A user's
// own "## Zorv" section with notes of theirs stays the user's.
std::vector<bool> legacy_section_lines(const std::vector<std::string_view>& lines) {
  const std::vector<bool> fenced = fenced_lines(lines);
  std::vector<bool> ours(lines.size(), false);
  std::size_t i = 0;
  while (i < lines.size()) {
    if (fenced[i] || !is_legacy_heading(lines[i])) {
      ++i;
      continue;
    }
    // The section ends before the next unfenced line starting with "## ", or at the end of the
    // text. Deeper headings such as "### Commands" belong to it, and so does a "## " line quoted
    // in a code block.
    std::size_t end = i + 1;
    while (end < lines.size() && (fenced[end] || !lines[end].starts_with("## "))) ++end;
    // The heading itself is counted among the visible lines, and blank lines are not counted at
    // all. They still go with the section when it is taken.
    std::size_t visible = 0;
    std::size_t known = 0;
    for (std::size_t k = i; k < end; ++k) {
      if (text::trim(lines[k]).empty()) continue;
      ++visible;
      if (zorv_section_line(lines[k])) ++known;
    }
    // A strict majority is needed. A "## Zorv" heading with three lines under it, two of them
    // known, gives visible 4 and known 2; 4 > 4 fails and the section stays the user's. With all
    // three known, 6 > 4 holds and the lines from the heading up to `end` are marked.
    if (2 * known > visible) std::fill(ours.begin() + i, ours.begin() + end, true);
    // Continues at the line that ended the section, not after it, because that line may itself be
    // a legacy heading.
    i = end;
  }
  return ours;
}

// Drops the separator line the program writes between the user's text and
// the block, when it is exactly that line.
void drop_trailing_separator(std::string& out) {
  // `kept` is a view into `out`. The new text is built completely as a separate string before it
  // is assigned, so the view is not read after `out` has changed. "notes\n\n---\n\n" becomes
  // "notes\n"; when the last visible line is anything but "---", `out` keeps even its trailing
  // blank lines.
  std::string_view kept = text::trim_end(out);
  const std::size_t start = kept.rfind('\n') == std::string_view::npos ? 0 : kept.rfind('\n') + 1;
  if (kept.substr(start) != "---") return;
  out = with_final_newline(text::trim_end(kept.substr(0, start)));
}

// Joins user text and block for a file that has neither a marked nor a legacy section. The
// separator must stay in step with drop_trailing_separator and with the leading "---" test in
// remove_marked_section, which take it out again. BlockLast trims only the end of the user's text,
// so its first lines stay as they were.
std::string appended_layout(std::string_view content, std::string_view block,
                            SectionPlacement placement) {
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
    out += block;
  }
  return out;
}

// Follows the link chain of `path` to its end; `path` itself when it is no
// link.
Result<fs::path> link_end(const fs::path& path) {
  std::error_code ec;
  fs::path target = path;
  // symlink_status does not follow links, so each pass looks at the link itself. A path that does
  // not exist is no link and ends the loop, which is how a file yet to be created comes back
  // unchanged.
  for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    // Forty links are followed and one more is an error, so links that point at each other end in
    // ELOOP instead of an endless loop.
    if (hops == 40) return fail(ZorvError::io_errno(ELOOP, path));
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return fail(ZorvError::io(ec, path));
    // A relative link is read from the directory that holds the link, not from the current
    // directory: /p/CLAUDE.md linking to docs/c.md leads to /p/docs/c.md.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

// A comparison of path text only, so both arguments must already be canonical. The base itself
// yields "." and counts as inside. The first component is compared as a whole, so a file called
// "..notes" is not mistaken for a step upwards.
bool inside(const fs::path& resolved, const fs::path& base) {
  const fs::path rel = resolved.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

// project_location below a root already made canonical.
Result<fs::path> locate(const fs::path& base, const fs::path& relative) {
  // `here` is the resolved location reached so far and lies inside `base` after every round;
  // `walked` is the same path as it was written, kept for the error text. Checking part by part
  // catches a linked folder in the middle, such as .claude, before anything below it is looked at.
  fs::path here = base;
  fs::path walked;
  for (const fs::path& part : relative.lexically_normal()) {
    walked /= part;
    // The last link is followed by hand before weakly_canonical runs. A link whose target does not
    // exist yet is thus judged by where it points and not by its own name.
    ZORV_TRY(const fs::path end, link_end(here / part));
    std::error_code ec;
    // Links further up the target's own path are resolved too; a part that
    // does not exist yet is taken as written.
    here = fs::weakly_canonical(end, ec);
    if (ec) return fail(ZorvError::io(ec, end));
    if (!inside(here, base)) {
      return fail(ZorvError::other(
          fmt::format("{} is a symbolic link to {}, outside the project; refusing to write there",
                      text::utf8_lossy(walked.generic_string()),
                      text::utf8_lossy(here.string()))));
    }
  }
  return here;
}

// The root may itself be reached through a link. Without resolving it first, the resolved files
// would not share its prefix and `inside` would reject them all.
Result<fs::path> canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return fail(ZorvError::io(ec, root));
  return base;
}

// Refuses when any of `paths` lies outside the project.
Result<void> check_locations(const fs::path& root, const std::vector<std::string>& paths) {
  // The root is resolved once for the whole list. The first path that fails ends the check, and
  // nothing is written here, so callers can refuse a whole operation before its first change.
  ZORV_TRY(const fs::path base, canonical_root(root));
  for (const std::string& path : paths) {
    if (auto located = locate(base, path); !located) return fail(std::move(located).error());
  }
  return {};
}

// Where writes to an instruction file land: through a link to its final
// target, so replacing the file keeps the link a link.
Result<fs::path> write_target(const fs::path& root, const SectionFile& file) {
  return project_location(root, file.file_name);
}

json::Json mcp_server_entry() {
  json::Json server = json::Json::object();
  server["command"] = "zorv";
  server["args"] = json::Json::array({"mcp-serve"});
  return server;
}

std::string render_json_file(const json::Json& doc) { return json::dump_pretty(doc) + "\n"; }

// A test on the raw text, made before any parsing. If either string is missing from the file,
// remove_mcp_json leaves the file as it is, even when it is not valid JSON.
bool names_our_server(std::string_view text) {
  return contains(text, "mcp-serve") && contains(text, "\"zorv\"");
}

// The content as the line operations write it back: each line ended by
// "\n", a "\r" before a line end dropped.
std::string lf_lines(std::string_view content) {
  std::string out;
  for (std::string_view line : text::split_lines(content)) append_line(out, line);
  return out;
}

}  // namespace

// The public form of `locate`: returns the real location, with links resolved, where a write to
// `relative` would land. The file need not exist.
Result<fs::path> project_location(const fs::path& root, const fs::path& relative) {
  ZORV_TRY(const fs::path base, canonical_root(root));
  return locate(base, relative);
}

// Trimming the end of the section gives the same block whether or not the text closes with line
// breaks. That matters because install_section_in_file compares whole texts to decide whether
// there is anything to write. The result ends in exactly one "\n".
std::string marked_block(std::string_view section_text) {
  std::string block;
  append_line(block, kSectionBeginMarker);
  append_line(block, text::trim_end(section_text));
  append_line(block, kSectionEndMarker);
  return block;
}

// Only a begin marker counts. A lone end marker does not make a section, and such a file is
// treated like one without a block.
bool has_marked_section(std::string_view content) {
  const std::vector<Marker> markers = marker_lines(text::split_lines(content));
  return std::ranges::find(markers, Marker::Begin) != markers.end();
}

// Puts the block where the first begin marker stands and drops the old body, any further marked
// blocks and all marker lines. The lines A, Begin, old, End, B become A, block, B, so the block
// keeps the position the user gave it.
std::string replace_marked_section(std::string_view content, std::string_view block) {
  std::string out;
  bool inside = false;
  bool placed = false;
  const std::vector<std::string_view> lines = text::split_lines(content);
  const std::vector<Marker> markers = marker_lines(lines);
  const std::vector<bool> closed = begin_markers_closed(markers);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (markers[i] == Marker::Begin) {
      // The block's own line end is trimmed because append_line adds one again; otherwise every
      // run would add a blank line.
      if (!placed) append_line(out, text::trim_end(block));
      placed = true;
      // For a begin marker with no end below it, `inside` stays false and the lines that follow
      // are copied as the user's text.
      inside = closed[i];
    } else if (markers[i] == Marker::End) {
      inside = false;
    } else if (!inside) {
      append_line(out, line);
    }
  }
  return out;
}

// Takes out every marked block together with the separator that appended_layout wrote on either
// side. Returns an empty string when nothing else is left, which remove_section_from_file takes as
// the sign to delete the file.
std::string remove_marked_section(std::string_view content) {
  std::string out;
  bool inside = false;
  const std::vector<std::string_view> lines = text::split_lines(content);
  const std::vector<Marker> markers = marker_lines(lines);
  const std::vector<bool> closed = begin_markers_closed(markers);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (markers[i] == Marker::Begin) {
      // The "---" right before the block is the separator of the
      // text-then-block layout and goes with it.
      drop_trailing_separator(out);
      inside = closed[i];
    } else if (markers[i] == Marker::End) {
      inside = false;
    } else if (!inside) {
      append_line(out, line);
    }
  }
  // The block-then-text layout leaves its separator line at the start.
  std::string_view rest = text::trim(out);
  // After a block at the top, the loop leaves "\n---\n\nnotes\n". Trimming exposes the "---" at
  // the front, and cutting its three characters and the blanks behind them gives "notes". The rule
  // must be a line of its own: "---x" is left in place.
  if (rest == "---" || rest.starts_with("---\n")) rest = text::trim_start(rest.substr(3));
  return with_final_newline(rest);
}

bool has_legacy_zorv_heading(std::string_view content) {
  const std::vector<bool> ours = legacy_section_lines(text::split_lines(content));
  return std::ranges::find(ours, true) != ours.end();
}

// Every section marked as the program's goes, not only the first. Blank lines left at the end are
// trimmed, while those at the start stay.
std::string remove_zorv_section(std::string_view content) {
  std::string out;
  const std::vector<std::string_view> lines = text::split_lines(content);
  const std::vector<bool> ours = legacy_section_lines(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!ours[i]) append_line(out, lines[i]);
  }
  return with_final_newline(text::trim_end(out));
}

// The placement counts only when a block first goes into a file that has no marked or legacy
// section. An existing block stays where it is, and a legacy section is replaced by a block at the
// end.
SectionFile claude_md_section_file(std::string section_text) {
  return {"CLAUDE.md", std::move(section_text), "CLAUDE.md", SectionPlacement::BlockFirst};
}

SectionFile agents_md_section_file(std::string section_text) {
  return {"AGENTS.md", std::move(section_text), "AGENTS.md", SectionPlacement::BlockLast};
}

// Covers four states of the file: missing (it becomes just the block), marked (the block is
// replaced in place), legacy section (removed, block appended) and neither (block joined to the
// user's text). `result` is touched only after a write has succeeded, so an unchanged file appears
// in neither list.
Result<void> install_section_in_file(const fs::path& root, const SectionFile& file,
                                     HookResult& result) {
  const fs::path path = root / file.file_name;
  const std::string block = marked_block(file.section_text);
  // Resolved before the file is read or written, so a link that leads out of the project ends the
  // call with nothing changed.
  ZORV_TRY(const fs::path target, write_target(root, file));
  if (!path_exists(path)) {
    ZORV_TRY_VOID(atomic_write(target, block));
    result.files_created.push_back(file.label);
    return {};
  }
  ZORV_TRY(std::string content, read_text_file(path));
  std::string updated;
  if (has_marked_section(content)) {
    updated = replace_marked_section(content, block);
    // The line operations write "\n" line ends; a block that is already
    // current is no reason to rewrite the user's CRLF lines around it.
    if (updated == content || updated == lf_lines(content)) return {};
  } else if (has_legacy_zorv_heading(content)) {
    // Migrates the unmarked layout: the user's text first, then the block.
    const std::string rest = remove_zorv_section(content);
    // A file that held only the legacy section becomes just the block, without blank lines in
    // front of it.
    updated = text::trim(rest).empty() ? block : std::string(text::trim_end(rest)) + "\n\n" + block;
  } else {
    updated = appended_layout(content, block, file.placement);
  }
  ZORV_TRY_VOID(atomic_write(target, updated));
  result.files_updated.push_back(file.label);
  return {};
}

// The counterpart of install_section_in_file. A missing file, or one without a marked or legacy
// section, is a success that leaves `result` as it was. The section text in `file` plays no part
// here: the section is found by its markers or by its legacy heading.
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
  ZORV_TRY(const fs::path target, write_target(root, file));
  // User text that remains is written back. If only white space is left, the file is deleted,
  // because installing may have created it.
  if (!text::trim(remainder).empty()) {
    ZORV_TRY_VOID(atomic_write(target, remainder));
    result.files_updated.push_back(file.label);
    return {};
  }
  // A linked file goes together with its link; neither would be left
  // holding or pointing at anything.
  for (const fs::path& doomed : {target, path}) {
    // The target goes first, then the path that led to it. For a file that is no link both name
    // the same file, and the second remove finds nothing, which fs::remove does not report as an
    // error.
    std::error_code ec;
    fs::remove(doomed, ec);
    if (ec) return fail(ZorvError::io(ec, doomed));
  }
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

// Registers the server without disturbing the others. Unlike the removal below, text that is not a
// JSON object is an error here, since the registration asked for cannot be made.
Result<void> generate_mcp_json(const fs::path& root) {
  ZORV_TRY_VOID(check_locations(root, {".mcp.json"}));
  const fs::path path = root / ".mcp.json";
  const std::string wanted = mcp_json_content();
  // Replaced atomically: an interrupted write must not leave the servers
  // the user registered beside ours half-written.
  if (!path_exists(path)) return atomic_write(path, wanted);
  ZORV_TRY(std::string current, read_text_file(path));
  // The file is still exactly what this function writes for a new project, so there is nothing to
  // merge.
  if (current == wanted) return {};
  json::Json doc = json::Json::parse(current, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return fail(ZorvError::other("existing file is not a JSON object; left unchanged"));
  }
  auto servers = doc.find("mcpServers");
  if (servers == doc.end()) {
    doc["mcpServers"] = json::Json::object();
    // Looked up again after the insertion, because the earlier iterator was the end position and
    // does not point at the new member.
    servers = doc.find("mcpServers");
  } else if (!servers->is_object()) {
    return fail(ZorvError::other("\"mcpServers\" is not a JSON object; left unchanged"));
  }
  (*servers)["zorv"] = mcp_server_entry();
  // A file that already registers us beside other servers stays untouched.
  const std::string merged = render_json_file(doc);
  if (merged == current) return {};
  return atomic_write(path, merged);
}

// Each shape that does not hold a "zorv" member under "mcpServers" counts as Untouched, not as an
// error, so uninstalling goes on past a file the program cannot read as its own.
Result<McpJsonRemoval> remove_mcp_json(const fs::path& root) {
  ZORV_TRY_VOID(check_locations(root, {".mcp.json"}));
  const fs::path path = root / ".mcp.json";
  if (!path_exists(path)) return McpJsonRemoval::Untouched;
  ZORV_TRY(std::string text, read_text_file(path));
  if (!names_our_server(text)) return McpJsonRemoval::Untouched;
  json::Json doc = json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return McpJsonRemoval::Untouched;
  auto servers = doc.find("mcpServers");
  if (servers == doc.end() || !servers->is_object() || !servers->contains("zorv")) {
    return McpJsonRemoval::Untouched;
  }
  // Servers the user registered beside ours stay registered.
  servers->erase("zorv");
  // Emptied levels are removed from the inside out. {"mcpServers": {"zorv": ...}} shrinks to {}
  // and the file is deleted; with any other top-level member the document is not empty and is
  // written back as Updated.
  if (servers->empty()) doc.erase("mcpServers");
  if (!doc.empty()) {
    ZORV_TRY_VOID(atomic_write(path, render_json_file(doc)));
    return McpJsonRemoval::Updated;
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  return McpJsonRemoval::Removed;
}

}  // namespace zorv

// ---- Claude Code, Codex and generic agents --------------------------------------

namespace zorv {

namespace {

// Besides being installed, these lines are what zorv_section_line compares with to recognise
// legacy sections. Rewording a line makes older sections that hold the previous wording match
// less, and below a majority they are taken for the user's.
constexpr std::string_view kClaudeMdSection = R"zorv(## Zorv Version Control (MANDATORY)

**Before doing anything else, run `zorv context` to see the project state.**

**Every task requires these three commands:**

1. `zorv spec add "brief description of your task"` — registers your task (the identifier is generated for you)
2. `zorv seal -s "<summary>"` — after each unit of work (scoped to your spec automatically)
3. `zorv spec done` — before reporting results to the user

Your task is NOT complete until all three have run.
NEVER run `git commit`, `git add`, `git push` or `zorv finish`.

### Commands

- `zorv context` — structured project state: specs, agents, recent seals (run this first)
- `zorv seal -s "<summary>"` — checkpoint your work with a summary
- `zorv spec add "brief task description"` — register a new task
- `zorv spec status` — list the specs and their lifecycle state
- `zorv spec done` — mark your spec complete
- `zorv status` — overview of agents, specs and recent activity
- `zorv diff` — file changes since the last seal
- `zorv log` — seal history

### Rules

- ALWAYS run `zorv context` before starting work
- ALWAYS seal after each meaningful unit of work
- ALWAYS run `zorv spec done` before reporting results
- Write meaningful seal summaries: the other agents read them to understand your work
- NEVER run `git add`, `git commit` or `git push`: the user takes the work into git with `zorv finish`
- NEVER run `zorv finish` yourself

### Multi-Agent (Same Directory)

Several agents may work in this directory at the same time. Your seals are scoped to the spec you claimed, so `--spec` is not needed. `zorv context` shows what the other agents are doing and the convergence state of their work; check it before you touch files another agent is working on. When your work overlaps theirs, say so in your seal summaries instead of overwriting their changes.
)zorv";

// Must keep the words "zorv for version control": is_instruction_entry finds the entry by them.
// Without them each run would add another copy and the removal would find none.
constexpr std::string_view kClaudeInstruction =
    "MANDATORY: This project uses zorv for version control. You MUST follow this workflow "
    "\u2014 it is not optional. 1) BEFORE starting any work, run `zorv context` to check project "
    "state. 2) If no spec is assigned to you, create one: `zorv spec add \"brief description of "
    "your task\"`. 3) AFTER each meaningful unit of work, run `zorv seal -s '<summary>'` to "
    "checkpoint (auto-scoped to your spec). 4) When your task is complete, run `zorv spec done` "
    "BEFORE reporting results (auto-scoped to your spec). Your task is NOT complete until you "
    "have sealed your work. NEVER run `git commit`, `git add`, `git push`, or `zorv finish` "
    "\u2014 the user handles git.";

// Ends in "&& " so that the program can follow directly. It nowhere contains "zorv context"
// itself; those words arise only where the program name meets the suffix, and is_our_hook_group
// depends on them.
constexpr std::string_view kSessionHookPrefix =
    "echo '## Zorv VCS Active' && echo 'This project uses zorv for version control.' && echo "
    "'Your FIRST action: create or claim a spec for your task.' && echo '  - If unclaimed specs "
    "exist below, claim one: zorv spec claim <id>' && echo '  - If none match your task, create "
    "one: zorv spec add \"brief task description\"' && echo '' && ";
// Error output is discarded and "|| true" makes the command end with success, so a missing or
// failing program does not turn into a failing hook.
constexpr std::string_view kSessionHookSuffix = " context 2>/dev/null || true";

// Read by zorv_section_line as well, so the rule for rewording the CLAUDE.md text holds here too.
constexpr std::string_view kAgentsMdSection = R"zorv(## Version Control — Zorv (MANDATORY)

This project uses zorv for version control. You MUST follow this workflow.

### Required Workflow

1. Run `zorv context` before any work to see the project state.
2. Create a spec for your task: `zorv spec add "brief description of your task"`
3. After each meaningful unit of work, run `zorv seal -s "<summary>"` (scoped to your spec automatically).
4. When your task is complete, run `zorv spec done` BEFORE reporting results.

Your task is NOT complete until your work is sealed.

### Commands

- `zorv context` — project state: specs, agents, recent seals (run this first)
- `zorv seal -s "<summary>"` — checkpoint your work
- `zorv spec add "task description"` — register a task (the identifier is generated)
- `zorv spec done` — mark your spec complete
- `zorv status` — agents, specs and recent activity
- `zorv log` — seal history

Do NOT run `git commit` or `zorv finish`: the user manages the git side.
`zorv restore <seal-id>` overwrites files in the working directory; use it only to go back to a known good state.
)zorv";

// Written as a whole file without markers. hook_generic compares the file on disk with this text
// byte for byte, so any change here makes the next install replace the file.
constexpr std::string_view kGenericInstructions =
    R"zorv(# Zorv — Agent Workflow Instructions (MANDATORY)

Put these instructions into your agent's system prompt or configuration.
They are mandatory for every agent that works in this project.

---

## Setup

This project uses zorv for version control. The `zorv` command is on your search path.

## Required Workflow

1. Run `zorv context` first, before any other work.
2. If no spec is assigned to you, create one: `zorv spec add "brief description of your task"`
3. Work in small increments.
4. After each meaningful unit of work, seal it: `zorv seal -s "<summary>"`
5. Check `zorv context` now and then to see what the other agents have done.
6. When your task is complete, run `zorv spec done` BEFORE reporting results.

## Spec Lifecycle

Specs move through three states: active → completed → committed.

- **active**: work is in progress and seals are being created.
- **completed**: `zorv spec done` has run; the work is not in git yet.
- **committed**: the user ran `zorv finish` and the work is in git.

Only the user runs `zorv finish`, never the agent. Never run `git commit` either.

## Token-Efficient Context

`zorv context --format toon` prints the project state in TOON, which is 20 to 33 % smaller than JSON.
The machine formats are:

- `toon`: recommended for agents
- `json`: the default
- `json-compact`: JSON without white space

## Key Commands

- `zorv context`: project state (specs, agents, recent seals)
- `zorv context --spec <id>`: the context of one spec
- `zorv seal -s "<summary>"`: checkpoint your work
- `zorv spec add "brief task description"`: register a new task
- `zorv spec status`: list the specs and their state
- `zorv spec done`: mark your spec complete
- `zorv status`: agents, specs and recent activity
- `zorv diff`: file changes since the last seal
- `zorv log`: seal history
- `zorv restore <seal-id>`: put the working directory back to the state of a seal

## Rules

1. ALWAYS run `zorv context` before starting work.
2. ALWAYS seal after each unit of work: `zorv seal -s "<summary>" --agent claude-code`
3. ALWAYS run `zorv spec done` before reporting results.
4. A task is NOT complete until its work is sealed.
5. Write meaningful seal summaries: the other agents read them.
6. Report test results on the seal: `--tests-passed N --tests-failed M`
7. NEVER run `git add`, `git commit` or `git push`.
8. NEVER run `zorv finish`: the user does that.

## Integration Examples

### System Prompt Snippet

> This project uses zorv for version control, and its workflow is mandatory. Before any work, run `zorv context`. If no spec is assigned to you, create one with `zorv spec add "brief description of your task"`. After each meaningful unit of work, run `zorv seal -s "<summary>"`. When your task is complete, run `zorv spec done` before reporting results. Never run `git add`, `git commit`, `git push` or `zorv finish`.

### Tool Definition (for function-calling agents)

```json
{
  "name": "zorv_seal",
  "description": "Checkpoint the current work with a summary of what was done",
  "parameters": {
    "type": "object",
    "properties": {
      "summary": { "type": "string", "description": "What the work since the last seal did" },
      "spec_id": { "type": "string", "description": "The spec the work belongs to" }
    },
    "required": ["summary"]
  }
}
```

```json
{
  "name": "zorv_spec_done",
  "description": "Mark a spec complete once its work is sealed",
  "parameters": {
    "type": "object",
    "properties": {
      "spec_id": { "type": "string", "description": "The spec to complete" },
      "summary": { "type": "string", "description": "What the finished work does" }
    },
    "required": ["spec_id"]
  }
}
```
)zorv";

// Both lines are written by append_state_dir_entry and matched as whole trimmed lines by
// remove_gitignore_entry. If either is changed, lines written earlier in the old form are no
// longer found.
constexpr std::string_view kGitignoreComment = "# Zorv version control state";
constexpr std::string_view kGitignoreEntry = ".zorv/";
constexpr std::string_view kGenericInstructionsFile = ".zorv/AGENT_INSTRUCTIONS.md";
constexpr std::string_view kSettingsLabel = ".claude/settings.json";

// is_permission_entry names the two elements by index, so a further entry has to be added there as
// well or uninstalling would leave it behind.
constexpr std::string_view kPermissionEntries[] = {"Bash(zorv *)", "mcp__zorv__*"};
// Adding, checking and removing the hook all loop over this list. Dropping an event from it means
// that hooks already installed for that event are no longer removed.
constexpr std::string_view kHookEvents[] = {"SessionStart", "UserPromptSubmit"};

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

void warn(std::string_view what, const ZorvError& error) {
  std::fputs(fmt::format("warning: {}: {}\n", what, error.message()).c_str(), stderr);
}

bool shell_safe(std::string_view s) {
  // Read as unsigned so that bytes above 127 have a defined order; they fall outside the ranges
  // and call for quoting. A blank, as in "/opt/my tools/zorv", fails the test, and so does an
  // empty string, which unquoted would leave no word at all.
  for (unsigned char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    if (!plain) return false;
  }
  return !s.empty();
}

// A line of one of the program's section texts, compared trimmed.
bool zorv_section_line(std::string_view line) {
  const std::string_view wanted = text::trim(line);
  for (std::string_view section : {kClaudeMdSection, kAgentsMdSection}) {
    for (std::string_view known : text::split_lines(section)) {
      // The section texts contain blank lines, so without the test for an empty `wanted` every
      // blank line would count as known.
      if (!wanted.empty() && text::trim(known) == wanted) return true;
    }
  }
  return false;
}

// ---- .claude/settings.json -----------------------------------------------------------

fs::path settings_path(const fs::path& root) { return root / ".claude" / "settings.json"; }

// Exact equality, so a narrower permission the user wrote, such as "Bash(zorv log)", is not taken
// for ours. The type is tested first because get_ref throws on a value that is not a string.
bool is_permission_entry(const json::Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s == kPermissionEntries[0] || s == kPermissionEntries[1];
}

// Matches by a phrase instead of the full text, so an entry whose other wording differs is still
// recognised, both when adding and when removing.
bool is_instruction_entry(const json::Json& v) {
  return v.is_string() && contains(v.get_ref<const std::string&>(), "zorv for version control");
}

// A group counts as ours as soon as one of its commands contains "zorv context". Where the program
// is installed does not matter, because session_hook_command keeps those two words side by side.
// Members of an unexpected type are skipped rather than treated as errors.
bool is_our_hook_group(const json::Json& group) {
  if (!group.is_object()) return false;
  auto hooks = group.find("hooks");
  if (hooks == group.end() || !hooks->is_array()) return false;
  for (const json::Json& hook : *hooks) {
    if (!hook.is_object()) continue;
    auto command = hook.find("command");
    if (command != hook.end() && command->is_string() &&
        contains(command->get_ref<const std::string&>(), "zorv context")) {
      return true;
    }
  }
  return false;
}

// The member `key` of `object`, added as `fresh` when absent; null when it
// is present with another type than `fresh`'s.
json::Json* member_of_type(json::Json& object, std::string_view key, const json::Json& fresh) {
  auto it = object.find(key);
  if (it == object.end()) {
    object[std::string(key)] = fresh;
    it = object.find(key);
  }
  return it->type() == fresh.type() ? &*it : nullptr;
}

// An existing member `key` of `object` when it is an array, else null.
json::Json* existing_array(json::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

// Removes the elements matching `ours`; true when any went.
template <class Pred>
bool erase_matching(json::Json& array, Pred ours) {
  const std::size_t before = array.size();
  json::Json kept = json::Json::array();
  for (json::Json& v : array) {
    if (!ours(v)) kept.push_back(std::move(v));
  }
  array = std::move(kept);
  return array.size() < before;
}

// CreateMissing starts from an empty object when there is no settings file, and creates .claude if
// needed. ExistingOnly is for removals, which must not bring a file into being.
enum class SettingsMode { CreateMissing, ExistingOnly };

// The settings document, or why the program must not rewrite it. The strict
// reader refuses a key given twice: rewriting would keep only one copy and
// lose the other's entries.
Result<json::Json> parse_settings(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return fail(std::move(node).error());
  if (!node->is_object()) return fail(ZorvError::other("its top level is not a JSON object"));
  return json::to_json(*node);
}

// Why the settings file cannot be edited at all (unreadable, not JSON, a
// repeated key, not an object); nothing when it can or does not exist.
std::optional<std::string> settings_problem(const fs::path& root) {
  const fs::path path = settings_path(root);
  if (!path_exists(path)) return std::nullopt;
  auto text = read_text_file(path);
  if (!text) return text.error().message();
  if (auto parsed = parse_settings(*text); !parsed) return parsed.error().message();
  return std::nullopt;
}

// Says once that the file was left as it was and what to do.
void warn_settings_unchanged(std::string_view problem, std::string_view consequence,
                             std::string_view command) {
  std::fputs(fmt::format("warning: {} was not changed ({}): {}; fix the file and run `zorv "
                         "{}` again\n",
                         kSettingsLabel, problem, consequence, command)
                 .c_str(),
             stderr);
}

// Loads the settings file afresh, applies `edit` (true when it changed the
// document) and writes the result back. Text that is not a JSON object is
// none of our business and stays as it is, without a word.
template <class Edit>
Result<SettingsEdit> edit_settings(const fs::path& root, SettingsMode mode, Edit edit) {
  const fs::path dir = root / ".claude";
  const fs::path path = settings_path(root);
  json::Json doc = json::Json::object();
  if (mode == SettingsMode::CreateMissing && !path_exists(dir)) ZORV_TRY_VOID(create_dirs(dir));
  if (path_exists(path)) {
    ZORV_TRY(std::string text, read_text_file(path));
    auto parsed = parse_settings(text);
    if (!parsed) return SettingsEdit{};
    doc = std::move(*parsed);
  } else if (mode == SettingsMode::ExistingOnly) {
    return SettingsEdit{};
  }
  // When `edit` reports no change the file is not written, so the user's own layout of it
  // survives. Additions that `edit` made to the document before giving up are dropped with it.
  if (!edit(doc)) return SettingsEdit{};
  std::string rendered;
  try {
    // The strict handler throws on a string that is not valid UTF-8. The exception is turned into
    // an error here, before atomic_write, so the existing file is not touched. Other non-ASCII
    // characters are written as they are, not escaped.
    rendered = doc.dump(2, ' ', false, json::Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(ZorvError::other(fmt::format("JSON serialize: {}", e.what())));
  }
  rendered += '\n';
  ZORV_TRY_VOID(atomic_write(path, rendered));
  return SettingsEdit{std::string(kSettingsLabel)};
}

// The shape built here, a "hooks" array of objects with a "command" string, is the one
// is_our_hook_group looks for.
json::Json hook_group(std::string_view program_path) {
  json::Json hook = json::Json::object();
  hook["type"] = "command";
  hook["command"] = session_hook_command(program_path);
  hook["timeout"] = 10;
  json::Json group = json::Json::object();
  group["hooks"] = json::Json::array({std::move(hook)});
  return group;
}

// Every file and folder hook_claude_code writes, relative to the root.
std::vector<std::string> claude_code_paths() {
  std::vector<std::string> paths = {"CLAUDE.md", ".claude", std::string(kSettingsLabel),
                                    ".claude/commands"};
  for (const SlashCommandTemplate& command : slash_command_templates()) {
    paths.push_back(fmt::format(".claude/commands/{}.md", command.name));
  }
  paths.emplace_back(".claude/skills");
  for (const SkillTemplate& skill : skill_templates()) {
    const std::string dir = fmt::format(".claude/skills/{}", skill.name);
    paths.push_back(dir);
    paths.push_back(dir + "/SKILL.md");
    for (const auto& [file_name, text] : skill.references) {
      paths.push_back(fmt::format("{}/{}", dir, file_name));
    }
  }
  return paths;
}

// Runs one settings step; its failure is a warning and the caller goes on.
SettingsEdit settings_step(const Result<SettingsEdit>& outcome, std::string_view what) {
  if (!outcome) {
    warn(what, outcome.error());
    return SettingsEdit{};
  }
  return *outcome;
}

}  // namespace

std::string_view claude_md_section_text() { return kClaudeMdSection; }
std::string_view claude_instruction_entry() { return kClaudeInstruction; }
std::string_view agents_md_section_text() { return kAgentsMdSection; }
std::string_view generic_instructions_text() { return kGenericInstructions; }

std::string session_hook_command(std::string_view program_path) {
  // The program's own name stays outside the quotes, so the command keeps
  // reading "zorv context" and later runs recognise the hook as theirs.
  std::string program;
  if (shell_safe(program_path)) {
    program = program_path;
  } else if (program_path.ends_with("/zorv")) {
    // Cuts off the last four characters and quotes only the directory. "/opt/my tools/zorv" has
    // 18, so "/opt/my tools/" is quoted and a bare zorv follows; the shell joins the two into one
    // word.
    program = text::shell_quote(program_path.substr(0, program_path.size() - 4)) + "zorv";
  } else {
    program = text::shell_quote(program_path);
  }
  return std::string(kSessionHookPrefix) + program + std::string(kSessionHookSuffix);
}

// Falls back to the plain name when `which` cannot be run, fails or prints nothing, leaving the
// lookup to the shell that runs the hook. A path that is not valid UTF-8 is refused too, since the
// strict JSON output in edit_settings would fail on it.
std::string zorv_program_path() {
  auto out = run_process({"which", "zorv"});
  if (!out || !out->success() || !text::is_valid_utf8(out->out)) return "zorv";
  const std::string_view path = text::trim(out->out);
  return path.empty() ? "zorv" : std::string(path);
}

Result<SettingsEdit> add_claude_permissions(const fs::path& root) {
  return edit_settings(root, SettingsMode::CreateMissing, [](json::Json& doc) {
    json::Json* permissions = member_of_type(doc, "permissions", json::Json::object());
    if (!permissions) return false;
    json::Json* allow = member_of_type(*permissions, "allow", json::Json::array());
    if (!allow) return false;
    bool added = false;
    // Each entry is checked on its own, so a file that holds one of the two gets just the other
    // one.
    for (std::string_view entry : kPermissionEntries) {
      const bool present = std::any_of(allow->begin(), allow->end(), [&](const json::Json& v) {
        return v.is_string() && v.get_ref<const std::string&>() == entry;
      });
      if (!present) {
        allow->push_back(std::string(entry));
        added = true;
      }
    }
    return added;
  });
}

// An entry with the recognised phrase is kept as it is, even if its wording differs from the
// current text, and no second one is added.
Result<SettingsEdit> add_claude_instruction(const fs::path& root) {
  return edit_settings(root, SettingsMode::CreateMissing, [](json::Json& doc) {
    json::Json* instructions = member_of_type(doc, "instructions", json::Json::array());
    if (!instructions) return false;
    if (std::any_of(instructions->begin(), instructions->end(), is_instruction_entry)) return false;
    instructions->push_back(std::string(kClaudeInstruction));
    return true;
  });
}

// Adds the same group under each event. A group of ours that is already there stays unchanged,
// including the program path it was written with.
Result<SettingsEdit> add_claude_hook(const fs::path& root, std::string_view program_path) {
  return edit_settings(root, SettingsMode::CreateMissing, [&](json::Json& doc) {
    json::Json* hooks = member_of_type(doc, "hooks", json::Json::object());
    if (!hooks) return false;
    const json::Json group = hook_group(program_path);
    bool added = false;
    for (std::string_view event : kHookEvents) {
      json::Json* groups = member_of_type(*hooks, event, json::Json::array());
      // Skips only this event. If the member for one event has an unexpected type, the other event
      // can still get its hook.
      if (!groups || std::any_of(groups->begin(), groups->end(), is_our_hook_group)) continue;
      groups->push_back(group);
      added = true;
    }
    return added;
  });
}

Result<SettingsEdit> add_claude_hook(const fs::path& root) {
  return add_claude_hook(root, zorv_program_path());
}

// Answers whether the three add steps would find their entries in place, using the same tests as
// they do. Permissions need both entries and hooks need both events; one matching instruction is
// enough. A missing, unreadable or unparsable file gives the state as it was constructed, not an
// error.
ClaudeSettingsState claude_settings_state(const fs::path& root) {
  ClaudeSettingsState state;
  auto text = read_text_file(settings_path(root));
  if (!text) return state;
  auto doc = parse_settings(*text);
  if (!doc) return state;
  auto permissions = doc->find("permissions");
  if (permissions != doc->end() && permissions->is_object()) {
    if (const json::Json* allow = existing_array(*permissions, "allow")) {
      state.permissions = std::ranges::all_of(kPermissionEntries, [&](std::string_view entry) {
        return std::ranges::any_of(*allow, [&](const json::Json& v) {
          return v.is_string() && v.get_ref<const std::string&>() == entry;
        });
      });
    }
  }
  if (const json::Json* instructions = existing_array(*doc, "instructions")) {
    state.instruction = std::ranges::any_of(*instructions, is_instruction_entry);
  }
  auto hooks = doc->find("hooks");
  if (hooks != doc->end() && hooks->is_object()) {
    state.hooks = std::ranges::all_of(kHookEvents, [&](std::string_view event) {
      const json::Json* groups = existing_array(*hooks, event);
      return groups && std::ranges::any_of(*groups, is_our_hook_group);
    });
  }
  return state;
}

// Only the program's own entries go; other permissions in the list stay, in their order. A file
// without the list, or with another type in its place, is not rewritten.
Result<SettingsEdit> remove_claude_permissions(const fs::path& root) {
  return edit_settings(root, SettingsMode::ExistingOnly, [](json::Json& doc) {
    auto permissions = doc.find("permissions");
    if (permissions == doc.end()) return false;
    json::Json* allow = existing_array(*permissions, "allow");
    return allow && erase_matching(*allow, is_permission_entry);
  });
}

Result<SettingsEdit> remove_claude_instruction(const fs::path& root) {
  return edit_settings(root, SettingsMode::ExistingOnly, [](json::Json& doc) {
    json::Json* instructions = existing_array(doc, "instructions");
    return instructions && erase_matching(*instructions, is_instruction_entry);
  });
}

Result<SettingsEdit> remove_claude_hook(const fs::path& root) {
  return edit_settings(root, SettingsMode::ExistingOnly, [](json::Json& doc) {
    auto hooks = doc.find("hooks");
    if (hooks == doc.end()) return false;
    bool removed = false;
    // Both events are always gone through, and a change in either one is enough for the file to be
    // written. Other groups under the same event stay.
    for (std::string_view event : kHookEvents) {
      json::Json* groups = existing_array(*hooks, event);
      if (groups && erase_matching(*groups, is_our_hook_group)) removed = true;
    }
    return removed;
  });
}

// Goes from the files that must succeed to the settings that may fail. An error in the section,
// the commands or the skills ends the call, and what was written up to then stays on disk. Trouble
// with the settings gives a warning and still returns the result.
Result<HookResult> hook_claude_code(const fs::path& root) {
  // A linked .claude could lead to the user's own settings for every project.
  ZORV_TRY_VOID(check_locations(root, claude_code_paths()));
  HookResult result;
  result.framework = Framework::ClaudeCode;
  ZORV_TRY_VOID(
      install_section_in_file(root, claude_md_section_file(std::string(kClaudeMdSection)), result));

  ZORV_TRY(SlashCommandsWritten commands, generate_slash_commands(root));
  std::ranges::move(commands.created, std::back_inserter(result.files_created));
  std::ranges::move(commands.updated, std::back_inserter(result.files_updated));

  ZORV_TRY(SkillGenerateResult skills, generate_skills(root));
  if (skills.created > 0) {
    result.files_created.push_back(
        fmt::format(".claude/skills/zorv-*/ ({} skills, auto-invoke enabled)", skills.created));
  }
  if (skills.updated > 0) {
    result.files_updated.push_back(
        fmt::format(".claude/skills/zorv-*/ ({} updated)", skills.updated));
  }

  if (auto problem = settings_problem(root)) {
    warn_settings_unchanged(*problem,
                            "zorv's agent permissions, instruction and session hooks are not in it",
                            "init");
    return result;
  }
  // Asked before the first settings step, because that step may create the file and the answer
  // would then be yes every time. It decides whether the label goes to the updated or the created
  // list.
  const bool settings_existed = path_exists(settings_path(root));
  if (SettingsEdit changed = settings_step(add_claude_permissions(root),
                                           "could not configure Claude Code permissions")) {
    (settings_existed ? result.files_updated : result.files_created).push_back(*changed);
  }
  (void)settings_step(add_claude_instruction(root), "could not add Claude Code instruction");
  (void)settings_step(add_claude_hook(root), "could not add Claude Code hook");
  return result;
}

// Undoes hook_claude_code in the same order and with the same split: errors in the files end the
// call, while errors in the settings are only warned about.
Result<UninstallHookResult> unhook_claude_code(const fs::path& root) {
  ZORV_TRY_VOID(check_locations(root, claude_code_paths()));
  UninstallHookResult result;
  result.framework = Framework::ClaudeCode;
  ZORV_TRY_VOID(remove_section_from_file(
      root, claude_md_section_file(std::string(kClaudeMdSection)), result));
  ZORV_TRY(std::vector<std::string> commands, remove_slash_commands(root));
  std::ranges::move(commands, std::back_inserter(result.files_removed));
  ZORV_TRY(std::vector<std::string> skills, remove_skills(root));
  std::ranges::move(skills, std::back_inserter(result.files_removed));

  if (auto problem = settings_problem(root)) {
    warn_settings_unchanged(*problem, "any zorv entries in it are still there", "uninit");
    return result;
  }

  if (SettingsEdit changed = settings_step(remove_claude_permissions(root),
                                           "could not remove Claude Code permissions")) {
    result.files_updated.push_back(*changed);
  }
  (void)settings_step(remove_claude_instruction(root), "could not remove Claude Code instruction");
  (void)settings_step(remove_claude_hook(root), "could not remove Claude Code hook");
  return result;
}

// Detection runs once, before anything is written, so files made by one framework's install do not
// count as signs of another. A detected framework is listed even if all its files were already
// current, whereas the generic entry appears only when its file was written. The first error ends
// the run without undoing earlier steps.
Result<std::vector<HookResult>> install_hooks(const fs::path& root) {
  std::vector<HookResult> installed;
  for (const FrameworkDetection& found : detect_frameworks(root)) {
    if (!found.detected) continue;
    if (found.framework == Framework::ClaudeCode) {
      ZORV_TRY(HookResult claude, hook_claude_code(root));
      installed.push_back(std::move(claude));
    } else if (found.framework == Framework::Codex) {
      ZORV_TRY(HookResult codex, hook_codex(root));
      installed.push_back(std::move(codex));
    }
  }
  ZORV_TRY(HookResult generic, hook_generic(root));
  if (!generic.files_created.empty() || !generic.files_updated.empty()) {
    installed.push_back(std::move(generic));
  }
  ZORV_TRY(bool gitignore_changed, append_gitignore(root));
  (void)gitignore_changed;
  return installed;
}

// Tries all three kinds without asking detect_frameworks, since the signs it looks for may be gone
// while other files remain. `keep` drops the results that changed nothing.
Result<std::vector<UninstallHookResult>> uninstall_hooks(const fs::path& root) {
  std::vector<UninstallHookResult> removed;
  auto keep = [&](UninstallHookResult r) {
    if (!r.files_removed.empty() || !r.files_updated.empty()) removed.push_back(std::move(r));
  };
  ZORV_TRY(UninstallHookResult claude, unhook_claude_code(root));
  keep(std::move(claude));
  ZORV_TRY(UninstallHookResult codex, unhook_codex(root));
  keep(std::move(codex));
  ZORV_TRY(UninstallHookResult generic, unhook_generic(root));
  keep(std::move(generic));
  ZORV_TRY(bool gitignore_changed, remove_gitignore_entry(root));
  (void)gitignore_changed;
  return removed;
}

// Always returns two entries, Claude Code first, each with the signs found; one sign is enough.
// The folders must really be directories, so a plain file named .claude does not count.
std::vector<FrameworkDetection> detect_frameworks(const fs::path& root) {
  FrameworkDetection claude;
  claude.framework = Framework::ClaudeCode;
  if (path_exists(root / "CLAUDE.md")) claude.indicators.push_back("CLAUDE.md");
  if (is_dir(root / ".claude")) claude.indicators.push_back(".claude/");
  claude.detected = !claude.indicators.empty();
  FrameworkDetection codex;
  codex.framework = Framework::Codex;
  if (is_dir(root / ".codex")) codex.indicators.push_back(".codex/");
  if (path_exists(root / "AGENTS.md")) codex.indicators.push_back("AGENTS.md");
  codex.detected = !codex.indicators.empty();
  return {claude, codex};
}

// Needs no check_locations call of its own: AGENTS.md is the only file touched, and
// install_section_in_file resolves it before writing.
Result<HookResult> hook_codex(const fs::path& root) {
  HookResult result;
  result.framework = Framework::Codex;
  ZORV_TRY_VOID(
      install_section_in_file(root, agents_md_section_file(std::string(kAgentsMdSection)), result));
  return result;
}

Result<UninstallHookResult> unhook_codex(const fs::path& root) {
  UninstallHookResult result;
  result.framework = Framework::Codex;
  ZORV_TRY_VOID(remove_section_from_file(
      root, agents_md_section_file(std::string(kAgentsMdSection)), result));
  return result;
}

Result<HookResult> hook_generic(const fs::path& root) {
  HookResult result;
  result.framework = Framework::Custom;
  ZORV_TRY_VOID(check_locations(root, {std::string(kGenericInstructionsFile)}));
  const fs::path path = root / kGenericInstructionsFile;
  if (!path_exists(path)) {
    // Only a project that zorv already manages gets the file.
    if (!path_exists(root / ".zorv")) return result;
    ZORV_TRY_VOID(atomic_write(path, kGenericInstructions));
    result.files_created.emplace_back(kGenericInstructionsFile);
    return result;
  }
  ZORV_TRY(std::string current, read_file(path));
  // The file belongs to the program as a whole, so any difference, even one the user made, is
  // overwritten with the current text.
  if (current == kGenericInstructions) return result;
  ZORV_TRY_VOID(atomic_write(path, kGenericInstructions));
  result.files_updated.emplace_back(kGenericInstructionsFile);
  return result;
}

// Deletes the file whatever it contains and leaves the .zorv directory itself alone. A missing
// file is a success with an empty result.
Result<UninstallHookResult> unhook_generic(const fs::path& root) {
  UninstallHookResult result;
  result.framework = Framework::Custom;
  ZORV_TRY_VOID(check_locations(root, {std::string(kGenericInstructionsFile)}));
  const fs::path path = root / kGenericInstructionsFile;
  if (!path_exists(path)) return result;
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  result.files_removed.emplace_back(kGenericInstructionsFile);
  return result;
}

namespace {

// Returns true when the file was written. The entry is looked for as a whole trimmed line, so a
// line that merely contains it, such as a comment, does not count as present.
Result<bool> append_state_dir_entry(const fs::path& path) {
  const std::string entry = fmt::format("{}\n{}\n", kGitignoreComment, kGitignoreEntry);
  if (!path_exists(path)) {
    ZORV_TRY_VOID(atomic_write(path, entry));
    return true;
  }
  ZORV_TRY(std::string content, read_text_file(path));
  for (std::string_view line : text::split_lines(content)) {
    if (text::trim(line) == kGitignoreEntry) return false;
  }
  // Closes an unfinished last line before the blank line is added. "build" and "build\n" therefore
  // both end as "build", a blank line, the comment and the entry; without this the blank line
  // would be lost for the first one.
  if (content.empty() || !content.ends_with('\n')) content += '\n';
  content += '\n';
  content += entry;
  ZORV_TRY_VOID(atomic_write(path, content));
  return true;
}

}  // namespace

Result<bool> append_gitignore(const fs::path& root) {
  ZORV_TRY_VOID(check_locations(root, {".gitignore"}));
  const fs::path path = root / ".gitignore";
  ZORV_TRY(const bool state_dir_added, append_state_dir_entry(path));
  ZORV_TRY(const bool workspaces_added,
           ensure_workspaces_gitignored(root, configured_workspaces_dir(root / ".zorv")));
  // Both changes are made independently of each other, and the answer is true if either altered
  // the file.
  return state_dir_added || workspaces_added;
}

// Collects the paths for check_generated_paths. The first five are listed in every case, the rest
// by framework.
std::vector<std::string> generated_paths(bool claude, bool codex, bool generic) {
  std::vector<std::string> paths = {".zorvignore", ".gitignore", ".zorv/config.toml", ".zorv/gc",
                                    ".zorv/gc/config.json"};
  if (claude) {
    std::ranges::move(claude_code_paths(), std::back_inserter(paths));
    paths.emplace_back(".mcp.json");
  }
  if (codex) paths.emplace_back("AGENTS.md");
  if (generic) paths.emplace_back(kGenericInstructionsFile);
  return paths;
}

// Only looks and writes nothing, so a caller can learn of a link that leads out of the project
// before it generates the first file.
Result<void> check_generated_paths(const fs::path& root, bool claude, bool codex, bool generic) {
  return check_locations(root, generated_paths(claude, codex, generic));
}

Result<bool> remove_gitignore_entry(const fs::path& root) {
  ZORV_TRY_VOID(check_locations(root, {".gitignore"}));
  const fs::path path = root / ".gitignore";
  if (!path_exists(path)) return false;
  ZORV_TRY(std::string content, read_text_file(path));
  // The workspaces' block goes too, unless workspaces are left there (with
  // work not in git) for it to keep out of git.
  const std::string workspaces_entry =
      workspaces_gitignore_entry(configured_workspaces_dir(root / ".zorv"));
  // When the workspaces directory still exists this is false, and both the comment and its entry
  // stay.
  const bool drop_workspaces = !path_exists(root / workspaces_entry);
  std::string kept;
  bool dropped = false;
  bool first = true;
  // True only while the line directly after the workspaces comment is looked at. An equal entry
  // that the user wrote elsewhere in the file is therefore kept.
  bool after_workspaces_comment = false;
  for (std::string_view line : text::split_lines(content)) {
    const std::string_view t = text::trim(line);
    const bool workspaces_line =
        drop_workspaces && (t == kWorkspacesGitignoreComment ||
                            (after_workspaces_comment && t == workspaces_entry));
    after_workspaces_comment = drop_workspaces && t == kWorkspacesGitignoreComment;
    // Takes the entry with and without the closing slash, wherever it stands in the file, and the
    // comment line even if the entry below it is gone.
    if (t == ".zorv" || t == kGitignoreEntry || t == kGitignoreComment || workspaces_line) {
      dropped = true;
      continue;
    }
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  // With no line to drop, the file is not written, so its line ends and blank lines stay as they
  // are.
  if (!dropped) return false;
  // Trimming also removes the blank line that append_state_dir_entry put before its comment:
  // "build", blank, comment, entry goes back to "build\n". If nothing but white space remains, the
  // file is deleted.
  const std::string_view rest = text::trim(kept);
  if (!rest.empty()) {
    ZORV_TRY_VOID(atomic_write(path, std::string(rest) + "\n"));
    return true;
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(ZorvError::io(ec, path));
  return true;
}

}  // namespace zorv
