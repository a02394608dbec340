/*
 * Turns the TOML text of the project and user files into records, writes records back as TOML, and
 * picks the settings in force from the two. Parsing runs from the whole document through one
 * reader per table, and the first error ends it. Writing collects sections in a TomlWriter, which
 * remembers its first error, and the text is rendered only when there is none. The save functions
 * build the full text before they replace a file, while write_init_config adds missing tables
 * behind the text already there. The resolve functions work on loaded records and touch no file.
 */
#include "core/store/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/settings.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// ---------------------------------------------------------------------------
// Reading. Errors are plain texts here; the callers put the file's
// "failed to parse ... config: " prefix in front.

using ReadError = std::string;
// Readers for optional keys nest an optional inside this, which gives three outcomes: an error, a
// key that is absent, and a value. The outer test has to come first, since the inner optional
// exists only when there was no error.
template <class T>
using Read = std::expected<T, ReadError>;

// The root table has an empty prefix, so `git` stays `git`, while prefix `git` with key `enabled`
// gives `git.enabled`.
std::string join_key(std::string_view prefix, std::string_view key) {
  return prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
}

std::string where(const toml::node& n) {
  const auto& src = n.source();
  if (src.begin.line == 0) return {};
  return fmt::format(" at line {} column {}", src.begin.line, src.begin.column);
}

// The as_...() accessors return null for a node of another type, so each dereference relies on the
// case it stands in. Dates and times are named without their value, arrays and tables without
// their contents.
std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return fmt::format("string \"{}\"", n.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", n.as_floating_point()->get());
    case toml::node_type::boolean: return fmt::format("boolean `{}`", n.as_boolean()->get());
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: return "value";
  }
}

// For a value of the wrong TOML type. A quoted "yes" under `git.enabled` gives: invalid type:
// string "yes", expected a boolean for key `git.enabled`, followed by the position if there is
// one.
ReadError type_error(const toml::node& n, std::string_view expected, std::string_view key) {
  return fmt::format("invalid type: {}, expected {} for key `{}`{}", describe(n), expected, key, where(n));
}

// For a value whose type is right but whose content is refused, such as a negative count or a text
// that is no date-time.
ReadError value_error(const toml::node& n, std::string_view expected, std::string_view key) {
  return fmt::format("invalid value: {}, expected {} for key `{}`{}", describe(n), expected, key, where(n));
}

// A sub-record's table, nullptr when the key is absent.
Read<const toml::table*> sub_table(const toml::table& t, std::string_view prefix, std::string_view key,
                                   std::string_view record) {
  // `record` serves only the error text, where it shows up as `struct GitConfig` and the like. The
  // pointer returned points into `t` and is valid no longer than that table.
  const toml::node* n = t.get(key);
  if (!n) return nullptr;
  if (!n->is_table()) {
    return std::unexpected(type_error(*n, fmt::format("struct {}", record), join_key(prefix, key)));
  }
  return n->as_table();
}

Read<std::optional<std::string>> opt_text(const toml::table& t, std::string_view prefix, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) return std::unexpected(type_error(*n, "a string", join_key(prefix, key)));
  return n->as_string()->get();
}

Read<std::optional<bool>> opt_bool(const toml::table& t, std::string_view prefix, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_boolean()) return std::unexpected(type_error(*n, "a boolean", join_key(prefix, key)));
  return n->as_boolean()->get();
}

Read<std::optional<std::uint64_t>> opt_unsigned(const toml::table& t, std::string_view prefix,
                                                std::string_view key, std::uint64_t max,
                                                std::string_view width) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_integer()) return std::unexpected(type_error(*n, width, join_key(prefix, key)));
  const std::int64_t v = n->as_integer()->get();
  // The sign is tested before the cast, because -1 cast to unsigned would become the largest
  // 64-bit value and no longer look negative. With the u32 limit, 4294967295 is accepted and
  // 4294967296 is refused.
  if (v < 0 || static_cast<std::uint64_t>(v) > max) {
    return std::unexpected(value_error(*n, width, join_key(prefix, key)));
  }
  return static_cast<std::uint64_t>(v);
}

Read<std::optional<std::uint64_t>> opt_u64(const toml::table& t, std::string_view prefix, std::string_view key) {
  // TOML integers arrive as signed 64-bit values, so this limit cannot be exceeded and only
  // negative numbers are refused. The largest value that can be read is 9223372036854775807, the
  // bound that integer() keeps to when writing.
  return opt_unsigned(t, prefix, key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Read<std::optional<std::uint32_t>> opt_u32(const toml::table& t, std::string_view prefix, std::string_view key) {
  auto v = opt_unsigned(t, prefix, key, std::numeric_limits<std::uint32_t>::max(), "u32");
  // The two layers are unwrapped separately: first the error, then the absent key. The narrowing
  // cast at the end loses nothing, since opt_unsigned has already held the value to the 32-bit
  // range.
  if (!v) return std::unexpected(std::move(v).error());
  if (!*v) return std::nullopt;
  return static_cast<std::uint32_t>(**v);
}

// Times are stored as quoted RFC 3339 text; a bare TOML date-time is refused
// so every stored time has one form.
Read<std::optional<Timestamp>> opt_time(const toml::table& t, std::string_view prefix, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) return std::unexpected(type_error(*n, "an RFC 3339 date-time string", join_key(prefix, key)));
  auto ts = read_rfc3339(n->as_string()->get());
  if (ts) return *ts;
  // A text that does not have the form of a date-time and one that names a time outside the
  // supported range get different messages; the second states the two limits.
  const std::string expected = ts.error() == TimeTextError::Malformed
                                   ? std::string("an RFC 3339 date-time")
                                   : fmt::format("a date-time from {} to {}", earliest_time_text(), latest_time_text());
  return std::unexpected(value_error(*n, expected, join_key(prefix, key)));
}

// Evaluates `expr` once, returns its error from the enclosing function, or moves its value into
// `target`. The enclosing function must therefore return some Read type. The do/while makes it a
// single statement, so it can follow an `if` without braces, as in read_init.
#define READ_FIELD(target, expr)                                   \
  do {                                                             \
    auto read_ = (expr);                                           \
    if (!read_) return std::unexpected(std::move(read_).error()); \
    target = std::move(*read_);                                    \
  } while (0)

// Declares `var` in the enclosing scope and leaves it null when the table is absent, so callers
// must test it before use. It expands to more than one statement and cannot be the unbraced body
// of an `if`.
#define READ_TABLE(var, parent, prefix, key, record) \
  const toml::table* var = nullptr;                  \
  READ_FIELD(var, sub_table(parent, prefix, key, record))

Read<ProjectMeta> read_project_meta(const toml::table& t) {
  ProjectMeta out;
  READ_FIELD(out.name, opt_text(t, "project", "name"));
  READ_FIELD(out.initialized, opt_time(t, "project", "initialized"));
  return out;
}

Read<GitConfig> read_git(const toml::table& t) {
  GitConfig out;
  std::optional<bool> enabled;
  READ_FIELD(enabled, opt_bool(t, "git", "enabled"));
  // GitConfig holds a plain bool, so an absent `enabled` and an explicit false read the same.
  // Writing the record then puts `enabled = false` into the file even where the key was missing.
  out.enabled = enabled.value_or(false);
  READ_FIELD(out.baseline_ref, opt_text(t, "git", "baseline_ref"));
  return out;
}

Read<FrameworksConfig> read_frameworks(const toml::table& t) {
  FrameworksConfig out;
  READ_FIELD(out.claude, opt_bool(t, "frameworks", "claude"));
  READ_FIELD(out.codex, opt_bool(t, "frameworks", "codex"));
  READ_FIELD(out.generic, opt_bool(t, "frameworks", "generic"));
  // The other tables ignore keys they do not know, but here each further key is a switch of its
  // own and goes into `extra`. The three named keys must be skipped, or write_section would later
  // find them in `extra` and report duplicates.
  for (auto&& [k, v] : t) {
    const std::string_view key = k.str();
    if (key == "claude" || key == "codex" || key == "generic") continue;
    if (!v.is_boolean()) return std::unexpected(type_error(v, "a boolean", join_key("frameworks", key)));
    out.extra.emplace(std::string(key), v.as_boolean()->get());
  }
  return out;
}

Read<OutputConfig> read_output(const toml::table& t) {
  OutputConfig out;
  READ_FIELD(out.format, opt_text(t, "output", "format"));
  return out;
}

Read<SecurityConfig> read_security(const toml::table& t) {
  std::optional<bool> v;
  READ_FIELD(v, opt_bool(t, "security", "scope_enforcement"));
  return SecurityConfig{v.value_or(false)};
}

Read<WorkflowConfig> read_workflow(const toml::table& t) {
  WorkflowConfig out;
  READ_FIELD(out.commit_mode, opt_text(t, "workflow", "commit_mode"));
  READ_FIELD(out.commit_strategy, opt_text(t, "workflow", "commit_strategy"));
  READ_FIELD(out.stale_timeout, opt_u64(t, "workflow", "stale_timeout"));
  return out;
}

Read<AutoModeConfig> read_auto(const toml::table& t) {
  AutoModeConfig out;
  READ_FIELD(out.verify_command, opt_text(t, "auto", "verify_command"));
  READ_FIELD(out.max_specs_per_commit, opt_u32(t, "auto", "max_specs_per_commit"));
  // The finish mode splits specs into commits of this size; 0 cannot work.
  if (out.max_specs_per_commit && *out.max_specs_per_commit == 0) {
    return std::unexpected(ReadError("auto.max_specs_per_commit must be at least 1"));
  }
  READ_FIELD(out.branch, opt_text(t, "auto", "branch"));
  READ_FIELD(out.notify, opt_text(t, "auto", "notify"));
  READ_FIELD(out.webhook_url, opt_text(t, "auto", "webhook_url"));
  return out;
}

Read<WorkspaceSettings> read_workspace(const toml::table& t) {
  WorkspaceSettings out;
  READ_FIELD(out.root, opt_text(t, "workspace", "root"));
  return out;
}

Read<WatchConfig> read_watch(const toml::table& t) {
  WatchConfig out;
  std::optional<std::uint64_t> interval;
  std::optional<bool> auto_converge;
  std::optional<bool> on_seal;
  std::optional<std::uint32_t> retries;
  std::optional<std::string> log_file;
  // The values are first read into optionals so that an absent key keeps the default WatchConfig
  // was built with. A table holding only `interval = 10` gives interval 10 and max_retries 3.
  READ_FIELD(interval, opt_u64(t, "watch", "interval"));
  READ_FIELD(auto_converge, opt_bool(t, "watch", "auto_converge"));
  READ_FIELD(on_seal, opt_bool(t, "watch", "auto_converge_on_seal"));
  READ_FIELD(retries, opt_u32(t, "watch", "max_retries"));
  READ_FIELD(log_file, opt_text(t, "watch", "log_file"));
  if (interval) out.interval = *interval;
  if (auto_converge) out.auto_converge = *auto_converge;
  if (on_seal) out.auto_converge_on_seal = *on_seal;
  if (retries) out.max_retries = *retries;
  if (log_file) out.log_file = std::move(*log_file);
  return out;
}

Read<UserConfig> read_user(const toml::table& t) {
  UserConfig out;
  READ_FIELD(out.name, opt_text(t, "user", "name"));
  return out;
}

Read<InitDefaultValues> read_init_defaults(const toml::table& t) {
  InitDefaultValues out;
  const toml::node* n = t.get("frameworks");
  // An absent list and an empty one both give an empty vector. The writer leaves out an empty
  // list, so `frameworks = []` does not come back as a line.
  if (!n) return out;
  if (!n->is_array()) return std::unexpected(type_error(*n, "a sequence", "init.defaults.frameworks"));
  for (const toml::node& item : *n->as_array()) {
    // One item that is not a string fails the whole list. The error names the list's key, and the
    // item is told apart by its described value and position.
    if (!item.is_string()) return std::unexpected(type_error(item, "a string", "init.defaults.frameworks"));
    out.frameworks.push_back(item.as_string()->get());
  }
  return out;
}

Read<InitDefaults> read_init(const toml::table& t) {
  InitDefaults out;
  READ_TABLE(defaults, t, "init", "defaults", "InitDefaultValues");
  if (defaults) READ_FIELD(out.defaults, read_init_defaults(*defaults));
  return out;
}

// Reads an optional sub-record of the root table.
template <class R, class F>
Read<std::optional<R>> read_section(const toml::table& root, std::string_view key, std::string_view record,
                                    F reader) {
  READ_TABLE(t, root, "", key, record);
  // An absent table gives nullopt, while a table that is there but empty gives a record with
  // nothing set. The difference survives a write: the second still gets its `[header]` line.
  if (!t) return std::nullopt;
  auto r = reader(*t);
  if (!r) return std::unexpected(std::move(r).error());
  return std::optional<R>(std::move(*r));
}

Read<toml::table> parse_document(std::string_view text) {
  // toml++ reports bad syntax by throwing. The exceptions are turned into ReadError here, so the
  // readers above this call deal with a single kind of failure.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& src = e.source();
    if (src.begin.line == 0) return std::unexpected(ReadError(e.description()));
    return std::unexpected(
        fmt::format("{} at line {} column {}", e.description(), src.begin.line, src.begin.column));
  } catch (const std::exception& e) {
    return std::unexpected(ReadError(e.what()));
  }
}

Read<ProjectConfig> read_project_config(std::string_view text) {
  toml::table root;
  READ_FIELD(root, parse_document(text));
  ProjectConfig out;
  // Tables are read in this fixed order, not in the order of the file, so with several mistakes
  // the one reported need not be the first in the text. Root keys not asked for here are ignored
  // and have no place in the record.
  READ_FIELD(out.project, read_section<ProjectMeta>(root, "project", "ProjectMeta", read_project_meta));
  READ_FIELD(out.git, read_section<GitConfig>(root, "git", "GitConfig", read_git));
  READ_FIELD(out.frameworks, read_section<FrameworksConfig>(root, "frameworks", "FrameworksConfig", read_frameworks));
  READ_FIELD(out.output, read_section<OutputConfig>(root, "output", "OutputConfig", read_output));
  READ_FIELD(out.security, read_section<SecurityConfig>(root, "security", "SecurityConfig", read_security));
  READ_FIELD(out.workflow, read_section<WorkflowConfig>(root, "workflow", "WorkflowConfig", read_workflow));
  READ_FIELD(out.auto_mode, read_section<AutoModeConfig>(root, "auto", "AutoModeConfig", read_auto));
  READ_FIELD(out.workspace, read_section<WorkspaceSettings>(root, "workspace", "WorkspaceSettings", read_workspace));
  READ_FIELD(out.watch, read_section<WatchConfig>(root, "watch", "WatchConfig", read_watch));
  return out;
}

Read<GlobalConfig> read_global_config(std::string_view text) {
  toml::table root;
  READ_FIELD(root, parse_document(text));
  GlobalConfig out;
  READ_FIELD(out.user, read_section<UserConfig>(root, "user", "UserConfig", read_user));
  READ_FIELD(out.init, read_section<InitDefaults>(root, "init", "InitDefaults", read_init));
  READ_FIELD(out.output, read_section<OutputConfig>(root, "output", "OutputConfig", read_output));
  READ_FIELD(out.workflow, read_section<WorkflowConfig>(root, "workflow", "WorkflowConfig", read_workflow));
  READ_FIELD(out.watch, read_section<WatchConfig>(root, "watch", "WatchConfig", read_watch));
  return out;
}

#undef READ_TABLE
#undef READ_FIELD

// ---------------------------------------------------------------------------
// Writing. toml++'s own writer sorts keys, so the file form is written here:
// sections in record order, "key = value" lines, a blank line between
// sections.

class TomlWriter {
 public:
  // Opens the section that later line() calls add to. The header is written as given, so a dotted
  // one such as `init.defaults` names a nested table.
  void section(std::string header) {
    sections_.push_back({std::move(header), {}});
  }
  // At least one section() call must come first, since back() on an empty vector is undefined.
  // Neither argument is quoted here: `value` must already be TOML text, and a key that may need
  // quotes has to go through key() first.
  void line(std::string_view key, std::string value) {
    sections_.back().lines.push_back(fmt::format("{} = {}", key, value));
  }
  // An empty message stands for success, so set_error must be given a text that is not empty.
  // Callers ask this before render(), which does not look at the error itself.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void set_error(std::string e) {
    // Only the first error is kept. Writing goes on after it, so a later failure must not hide the
    // one that came first.
    if (error_.empty()) error_ = std::move(e);
  }

  // A basic string; invalid UTF-8 cannot be written to a TOML file.
  std::string str(std::string_view s, std::string_view key) {
    auto quoted = toml_basic_string(s);
    if (!quoted) {
      set_error(fmt::format("invalid UTF-8 in the value of `{}`", key));
      // A valid TOML value stands in so that the caller can carry on building its line. It does
      // not reach a file, because both to_toml functions return the recorded error instead of
      // rendering.
      return "\"\"";
    }
    return std::move(*quoted);
  }

  // Bare when the key allows it, else quoted.
  std::string key(std::string_view k) {
    // An empty key must be quoted in TOML, so it does not start out as bare. A dot is not among
    // the bare characters either: unquoted, `a.b` would name a key `b` inside a table `a`, so it
    // is written as `"a.b"`.
    bool bare = !k.empty();
    for (char c : k) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
        bare = false;
        break;
      }
    }
    return bare ? std::string(k) : str(k, k);
  }

  std::string text_array(const std::vector<std::string>& items, std::string_view key) {
    // One item stays on a single line, as in `["x"]`; more items get one line each. The comma
    // after the last item is allowed in TOML arrays. The caller does not pass an empty list.
    if (items.size() == 1) return fmt::format("[{}]", str(items[0], key));
    std::string out = "[\n";
    for (const auto& item : items) out += fmt::format("    {},\n", str(item, key));
    out += "]";
    return out;
  }

  std::string render() const {
    std::string out;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      // The blank line goes in front of each section but the first, so the text starts with a
      // header and ends with one newline. Without sections the result is empty, which
      // write_init_config takes to mean that nothing has to be added.
      if (i > 0) out += '\n';
      out += fmt::format("[{}]\n", sections_[i].header);
      for (const auto& l : sections_[i].lines) {
        out += l;
        out += '\n';
      }
    }
    return out;
  }

 private:
  struct Section {
    std::string header;
    std::vector<std::string> lines;
  };
  std::vector<Section> sections_;
  std::string error_;
};

std::string boolean(bool b) { return b ? "true" : "false"; }

void write_opt_text(TomlWriter& w, std::string_view key, const std::optional<std::string>& v) {
  // An absent value leaves no line at all, so reading the file again gives nullopt and not an
  // empty string.
  if (v) w.line(key, w.str(*v, key));
}
void write_opt_bool(TomlWriter& w, std::string_view key, const std::optional<bool>& v) {
  if (v) w.line(key, boolean(*v));
}
// TOML integers are signed 64-bit; a larger value would make a file that
// can no longer be read.
std::string integer(TomlWriter& w, std::uint64_t v, std::string_view key) {
  // 9223372036854775807 is the last value accepted. Above it the error is recorded and the digits
  // are still returned, which does no harm because the text is then not rendered.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    w.set_error(fmt::format("value of `{}` is out of range for a TOML integer", key));
  }
  return fmt::format("{}", v);
}

// Used for both 32-bit and 64-bit fields. The value widens to 64 bits on the way into integer(),
// so only a 64-bit field can run into the range check.
template <class N>
void write_opt_number(TomlWriter& w, std::string_view key, const std::optional<N>& v) {
  if (v) w.line(key, integer(w, *v, key));
}

void write_section(TomlWriter& w, const ProjectMeta& m) {
  w.section("project");
  write_opt_text(w, "name", m.name);
  if (m.initialized) w.line("initialized", w.str(format_rfc3339(*m.initialized), "initialized"));
}

void write_section(TomlWriter& w, const GitConfig& g) {
  w.section("git");
  w.line("enabled", boolean(g.enabled));
  write_opt_text(w, "baseline_ref", g.baseline_ref);
}

void write_section(TomlWriter& w, const FrameworksConfig& f) {
  w.section("frameworks");
  write_opt_bool(w, "claude", f.claude);
  write_opt_bool(w, "codex", f.codex);
  write_opt_bool(w, "generic", f.generic);
  for (const auto& [k, v] : f.extra) {
    // A named switch in `extra` would be written twice and the file could
    // no longer be read.
    if (k == "claude" || k == "codex" || k == "generic") {
      w.set_error(fmt::format("duplicate key `{}` in frameworks", k));
      continue;
    }
    // Names in `extra` come from outside and may need quotes, unlike the fixed keys: a key `my
    // tool` becomes `"my tool" = true`. The map keeps them sorted, so equal records give equal
    // text.
    w.line(w.key(k), boolean(v));
  }
}

void write_section(TomlWriter& w, const OutputConfig& o) {
  w.section("output");
  write_opt_text(w, "format", o.format);
}

void write_section(TomlWriter& w, const SecurityConfig& s) {
  w.section("security");
  w.line("scope_enforcement", boolean(s.scope_enforcement));
}

void write_section(TomlWriter& w, const WorkflowConfig& c) {
  w.section("workflow");
  write_opt_text(w, "commit_mode", c.commit_mode);
  write_opt_text(w, "commit_strategy", c.commit_strategy);
  write_opt_number(w, "stale_timeout", c.stale_timeout);
}

void write_section(TomlWriter& w, const AutoModeConfig& a) {
  w.section("auto");
  write_opt_text(w, "verify_command", a.verify_command);
  write_opt_number(w, "max_specs_per_commit", a.max_specs_per_commit);
  write_opt_text(w, "branch", a.branch);
  write_opt_text(w, "notify", a.notify);
  write_opt_text(w, "webhook_url", a.webhook_url);
}

void write_section(TomlWriter& w, const WorkspaceSettings& s) {
  w.section("workspace");
  write_opt_text(w, "root", s.root);
}

void write_section(TomlWriter& w, const WatchConfig& c) {
  w.section("watch");
  // All five values are written, defaults included. A table that named only one key therefore
  // comes back with every value spelled out, and a later change of the built-in defaults would not
  // reach it.
  w.line("interval", integer(w, c.interval, "interval"));
  w.line("auto_converge", boolean(c.auto_converge));
  w.line("auto_converge_on_seal", boolean(c.auto_converge_on_seal));
  // A 32-bit value always fits a TOML integer, so this one needs no range check.
  w.line("max_retries", fmt::format("{}", c.max_retries));
  w.line("log_file", w.str(c.log_file, "log_file"));
}

void write_section(TomlWriter& w, const UserConfig& u) {
  w.section("user");
  write_opt_text(w, "name", u.name);
}

void write_section(TomlWriter& w, const InitDefaults& i) {
  // `init` holds only the nested table, so it gets no header of its own
  // unless the nested table is absent.
  if (!i.defaults) {
    w.section("init");
    return;
  }
  // TOML creates the outer table `init` from this dotted header, so read_init finds both levels
  // again.
  w.section("init.defaults");
  if (!i.defaults->frameworks.empty()) {
    w.line("frameworks", w.text_array(i.defaults->frameworks, "frameworks"));
  }
}

template <class R>
void write_opt_section(TomlWriter& w, const std::optional<R>& r) {
  if (r) write_section(w, *r);
}

// ---------------------------------------------------------------------------

Result<std::string> passwd_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, and 512 bytes are then only a first try. The
  // loop doubles the size on ERANGE up to 1048576 bytes; if that is still too small, the lookup
  // fails.
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 512;
  for (;;) {
    std::vector<char> buf(size);
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // A buffer too small for the entry is retried larger rather than taken
    // as "no entry".
    if (rc == ERANGE && size < (1u << 20)) {
      size *= 2;
      continue;
    }
    // getpwuid_r returns 0 with a null `found` when the user has no entry, so both must be tested.
    // The strings of the entry lie in `buf`, so the directory has to be copied out before this
    // pass of the loop ends.
    if (rc == 0 && found && found->pw_dir && found->pw_dir[0] != '\0') {
      return std::filesystem::path(found->pw_dir);
    }
    return fail(ZorvError::other("could not determine home directory"));
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> toml_basic_string(std::string_view s) {
  // Checked once for the whole text, so the loop below can work byte by byte and pass on the bytes
  // of longer characters unchanged.
  if (!text::is_valid_utf8(s)) return std::nullopt;
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, the bytes of non-ASCII characters are negative and would count as
    // below 0x20. The cast keeps them out of the escape branch.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

Result<ProjectConfig> ProjectConfig::parse(std::string_view text) {
  auto r = read_project_config(text);
  if (!r) return fail(ZorvError::other("failed to parse project config: " + r.error()));
  return std::move(*r);
}

Result<std::string> ProjectConfig::to_toml() const {
  // The order of these calls is the order of the tables in the file. A table added to the record
  // also needs a line here, one in read_project_config and one in write_init_config.
  TomlWriter w;
  write_opt_section(w, project);
  write_opt_section(w, git);
  write_opt_section(w, frameworks);
  write_opt_section(w, output);
  write_opt_section(w, security);
  write_opt_section(w, workflow);
  write_opt_section(w, auto_mode);
  write_opt_section(w, workspace);
  write_opt_section(w, watch);
  if (!w.ok()) return fail(ZorvError::other("failed to serialize project config: " + w.error()));
  return w.render();
}

Result<ProjectConfig> ProjectConfig::load(const std::filesystem::path& dir) {
  const auto config_path = dir / "config.toml";
  // config.toml decides as soon as it exists, and settings.json is not looked at any more. That is
  // why the migration below happens once: the file it saves is found here on the next load.
  if (path_exists(config_path)) {
    ZORV_TRY(auto text, read_record_text(config_path, kSettingsFileLimit));
    return parse(text);
  }
  const auto settings_path = dir / "settings.json";
  if (!path_exists(settings_path)) return ProjectConfig{};

  ZORV_TRY(auto text, read_record_text(settings_path, kSettingsFileLimit));
  ZorvSettings settings;
  // Settings that cannot be parsed do not stop the load. A warning goes to stderr and the
  // migration continues with a default ZorvSettings, whereas a config.toml that cannot be parsed
  // is an error.
  if (auto parsed = ZorvSettings::parse(text)) {
    settings = std::move(*parsed);
  } else {
    std::fputs(fmt::format("warning: settings.json is malformed ({}), migrating with defaults\n",
                           parsed.error().text())
                   .c_str(),
               stderr);
  }
  ProjectConfig migrated;
  // Only these two settings are carried over. A table is created only when its setting is present,
  // so the new file does not pin values that nobody chose.
  if (settings.default_format) migrated.output = OutputConfig{settings.default_format};
  if (settings.enforce_scope) migrated.security = SecurityConfig{*settings.enforce_scope};
  ZORV_TRY_VOID(migrated.save(dir));
  std::fputs("notice: migrated settings.json to config.toml (settings.json preserved)\n", stderr);
  return migrated;
}

Result<void> ProjectConfig::save(const std::filesystem::path& dir) const {
  // The text is built before the disk is touched, so a record that cannot be written as TOML
  // leaves the present file alone. Its content comes from the record only: comments and unknown
  // keys of the old file are not carried over.
  ZORV_TRY(auto text, to_toml());
  const auto path = dir / "config.toml";
  ZORV_TRY_VOID(check_replaceable(path, shown_state_file(dir, "config.toml"), &ProjectConfig::parse));
  return atomic_rewrite(path, text);
}

Result<InitConfigWrite> write_init_config(const std::filesystem::path& dir, const ProjectConfig& planned) {
  const auto path = dir / "config.toml";
  auto left_unchanged = [&](const ZorvError& why) {
    // This counts as success with a warning, so an initialisation can go on with the planned
    // values although the file on disk holds something else.
    return InitConfigWrite{planned, unreadable_file_update(shown_state_file(dir, "config.toml"), why).message()};
  };
  auto current = read_text_file_if_present(path, &kSettingsFileLimit);
  if (!current) return left_unchanged(current.error());
  // `current` has two layers: the outer one tells whether reading worked, the inner one whether
  // the file exists. Only a missing file gets the whole plan; an empty one is parsed and extended
  // like any other.
  if (!*current) {
    ZORV_TRY_VOID(planned.save(dir));
    return InitConfigWrite{planned, std::nullopt};
  }
  auto existing = ProjectConfig::parse(**current);
  if (!existing) return left_unchanged(existing.error());

  // Only whole tables the file lacks are added, after its text: that text
  // stays byte for byte, and since it parsed without these tables none of
  // their names is taken in it.
  ProjectConfig merged = std::move(*existing);
  ProjectConfig added;
  auto add = [&](auto field) {
    // `merged` collects what the file will hold and `added` only what is new. If the file has
    // `[git]` and the plan has git and output, just output goes into `added`. A table that is
    // present stays as it is, even if it lacks keys the plan sets.
    if (!(merged.*field) && planned.*field) added.*field = merged.*field = planned.*field;
  };
  add(&ProjectConfig::project);
  add(&ProjectConfig::git);
  add(&ProjectConfig::frameworks);
  add(&ProjectConfig::output);
  add(&ProjectConfig::security);
  add(&ProjectConfig::workflow);
  add(&ProjectConfig::auto_mode);
  add(&ProjectConfig::workspace);
  add(&ProjectConfig::watch);
  ZORV_TRY(std::string tables, added.to_toml());
  // Nothing is missing, so the file is not rewritten at all.
  if (tables.empty()) return InitConfigWrite{std::move(merged), std::nullopt};
  std::string text = std::move(**current);
  // Leaves one blank line before the new tables: a text that ends in a newline needs one more, any
  // other needs two. Without that newline the first header would end up on the last line of the
  // old text.
  if (!text.empty()) text += text.ends_with('\n') ? "\n" : "\n\n";
  text += tables;
  ZORV_TRY_VOID(atomic_rewrite(path, text));
  return InitConfigWrite{std::move(merged), std::nullopt};
}

Result<GlobalConfig> GlobalConfig::parse(std::string_view text) {
  auto r = read_global_config(text);
  if (!r) return fail(ZorvError::other("failed to parse global config: " + r.error()));
  return std::move(*r);
}

Result<std::string> GlobalConfig::to_toml() const {
  TomlWriter w;
  write_opt_section(w, user);
  write_opt_section(w, init);
  write_opt_section(w, output);
  write_opt_section(w, workflow);
  write_opt_section(w, watch);
  if (!w.ok()) return fail(ZorvError::other("failed to serialize global config: " + w.error()));
  return w.render();
}

Result<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; otherwise the paths built from it would be relative to the
  // current directory.
  if (home && home[0] != '\0') return std::filesystem::path(home);
  return passwd_home();
}

Result<std::filesystem::path> GlobalConfig::path() {
  ZORV_TRY(auto home, home_dir());
  return home / ".zorv" / "config";
}

Result<GlobalConfig> GlobalConfig::load() {
  ZORV_TRY(auto file, path());
  if (!path_exists(file)) return GlobalConfig{};
  ZORV_TRY(auto text, read_text_file(file));
  return parse(text);
}

Result<void> GlobalConfig::save() const {
  ZORV_TRY(auto file, path());
  // The directory may not exist before the first save of the user file. The project's save has no
  // such step and expects its directory to be there.
  ZORV_TRY_VOID(create_dirs(file.parent_path()));
  ZORV_TRY(auto text, to_toml());
  ZORV_TRY_VOID(check_replaceable(file, file.string(), &GlobalConfig::parse));
  return atomic_rewrite(file, text);
}

// ---------------------------------------------------------------------------
// Resolution

namespace {
// Serves both the check and the list in the error message, so a new mode added here shows up in
// both.
constexpr std::string_view kCommitModes[] = {"user", "propose", "auto"};
}

bool is_valid_commit_mode(std::string_view mode) {
  for (auto m : kCommitModes) {
    // The comparison is exact, so `Auto` or an empty string is not a valid mode.
    if (m == mode) return true;
  }
  return false;
}

Result<std::string> resolve_commit_mode(std::optional<std::string_view> explicit_mode,
                                        const ProjectConfig& project, const GlobalConfig& user) {
  std::string mode;
  if (explicit_mode) {
    mode = std::string(*explicit_mode);
  } else if (project.workflow && project.workflow->commit_mode) {
    mode = *project.workflow->commit_mode;
  } else if (user.workflow && user.workflow->commit_mode) {
    mode = *user.workflow->commit_mode;
  } else {
    mode = "user";
  }
  // An invalid value is an error, never passed over for a later source.
  if (!is_valid_commit_mode(mode)) {
    return fail(ZorvError::other(fmt::format("invalid commit mode '{}' \u2014 expected one of: {}", mode,
                                             fmt::join(kCommitModes, ", "))));
  }
  return mode;
}

std::string resolve_output_format(std::optional<std::string_view> explicit_format,
                                  const ProjectConfig& project, const GlobalConfig& user,
                                  std::string_view default_format) {
  // Any given value wins, even an empty one, since only its presence is tested.
  if (explicit_format) return std::string(*explicit_format);
  if (project.output && project.output->format) return *project.output->format;
  if (user.output && user.output->format) return *user.output->format;
  return std::string(default_format);
}

Result<WatchConfig> resolve_watch_config(const ProjectConfig& project, const GlobalConfig& user) {
  // Tables are taken whole, never merged key by key.
  WatchConfig chosen;
  // If the project sets only `interval = 10` and the user only `max_retries = 9`, the result is
  // interval 10 with the default of 3 retries; the user's 9 has no effect.
  if (project.watch) chosen = *project.watch;
  else if (user.watch) chosen = *user.watch;
  // Only the chosen table is checked. A bad value in the project's table is an error and does not
  // lead back to the user's table, while a bad user table goes unnoticed as long as the project
  // has its own.
  ZORV_TRY_VOID(validate_watch_config(chosen));
  return chosen;
}

Result<void> validate_watch_config(const WatchConfig& config) {
  // The field is unsigned, so this refuses exactly 0; the same holds for max_retries.
  if (config.interval < 1) return fail(ZorvError::other("watch interval must be >= 1 second"));
  if (config.max_retries < 1) return fail(ZorvError::other("watch max_retries must be >= 1"));
  // The test for empty must come first, because front() on an empty string is undefined. An empty
  // name passes this check.
  if (!config.log_file.empty() && config.log_file.front() == '/') {
    return fail(ZorvError::other("watch log_file must be a relative path (relative to project root)"));
  }
  return {};
}

}  // namespace zorv
