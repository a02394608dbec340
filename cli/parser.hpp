#pragma once
// The argument-parser engine behind the command table: declarative command
// and argument definitions, the parse of an argument vector against them,
// generated help and usage, and the usage-error texts. The parser never
// prints or exits itself; it hands back what to print and the exit status,
// so the entry layer owns the process and the tests can inspect everything.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::cli {

enum class ValueType : std::uint8_t { Text, Path, U32, U64, Usize, Flag };

// An option whose default is chosen when the command runs (a --format
// taken from the environment or the configuration before `fallback`), so
// help can only state it once it knows where it runs. `renders` are the
// names the command prints in a form of their own; any other name prints
// as `otherwise`. With `human_on_terminal` the command prints "human" to a
// terminal whatever the environment or configuration says.
struct LiveDefault {
  std::string fallback;
  std::vector<std::string> renders;
  std::string otherwise = "human";
  bool human_on_terminal = false;
};

// The text help shows as such an option's default.
using LiveDefaultText = std::function<std::string(const LiveDefault&)>;

// One argument of a command. Built through the small helpers below and the
// chainable setters, so the table reads like the grammar it declares.
struct ArgDef {
  std::string id;
  std::string long_name;  // empty for a positional
  char short_name = 0;
  std::string value_name;
  ValueType type = ValueType::Text;
  std::string help;
  std::optional<std::string> default_value;
  std::optional<LiveDefault> live_default;
  bool required = false;
  bool repeatable = false;   // every occurrence adds its value
  bool comma_split = false;  // each occurrence is also split at ","
  bool multiple = false;     // positional taking every remaining word
  bool hidden = false;
  std::vector<std::string> hidden_aliases;
  std::vector<std::string> requires_ids;
  std::vector<std::string> conflicts_ids;

  bool positional() const { return long_name.empty(); }
  bool is_flag() const { return type == ValueType::Flag; }

  ArgDef& dflt(std::string v) { default_value = std::move(v); return *this; }
  ArgDef& live(LiveDefault d) { live_default = std::move(d); return *this; }
  ArgDef& req() { required = true; return *this; }
  ArgDef& repeat() { repeatable = true; return *this; }
  ArgDef& split() { repeatable = true; comma_split = true; return *this; }
  ArgDef& many() { multiple = true; return *this; }
  ArgDef& shrt(char c) { short_name = c; return *this; }
  ArgDef& typed(ValueType t) { type = t; return *this; }
  ArgDef& longname(std::string l) { long_name = std::move(l); return *this; }
  ArgDef& alias(std::string a) { hidden_aliases.push_back(std::move(a)); return *this; }
  ArgDef& needs(std::string id_) { requires_ids.push_back(std::move(id_)); return *this; }
  ArgDef& conflicts(std::string id_) { conflicts_ids.push_back(std::move(id_)); return *this; }
  ArgDef& hide() { hidden = true; return *this; }
};

// An option taking one text value: long form from the id, value name the id
// in upper case.
ArgDef opt(std::string id, std::string help);
// A switch without a value.
ArgDef flag(std::string id, std::string help);
// A positional argument, value name the id in upper case.
ArgDef pos(std::string id, std::string help);

struct CommandDef {
  std::string name;
  std::string about;
  std::string long_about;
  std::string version;  // only the root has one
  bool subcommand_required = false;
  bool help_on_empty = false;
  bool args_negate_subcommands = false;
  bool subcommands_negate_reqs = false;
  bool hidden = false;
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;

  CommandDef& arg(ArgDef a) { args.push_back(std::move(a)); return *this; }
  CommandDef& subcommand(CommandDef c) { subcommands.push_back(std::move(c)); return *this; }

  const ArgDef* find_arg(std::string_view id) const;
  const CommandDef* find_subcommand(std::string_view name) const;
};

CommandDef command(std::string name, std::string about);

// One parsed value; `type` tells which member holds it.
struct ParsedValue {
  ValueType type = ValueType::Text;
  std::string text;
  std::filesystem::path path;
  std::uint64_t number = 0;
  bool flag = false;
};

// The parse of one command level: its values by argument id (defaults
// applied, flags present as false when not given) and the chosen
// sub-command, if any. List arguments without default are absent when not
// given, which is how "absent" differs from "empty".
struct ParseResult {
  std::string name;
  std::map<std::string, std::vector<ParsedValue>> values;
  std::unique_ptr<ParseResult> subcommand;
};

// What the process should do instead of running a command: help, version
// or a usage error, with the text, its stream and the status.
struct ParseExit {
  int status = 0;
  std::string text;
  bool to_stderr = false;
};

using ParseOutcome = std::variant<ParseResult, ParseExit>;

// Parses argv (argv[0] is the program name) against the root definition;
// help states live defaults through `live` when given.
ParseOutcome parse_args(const CommandDef& root, const std::vector<std::string>& argv,
                        const LiveDefaultText& live = {});

// Help of a command; `path` is the command path as typed ("zorv spec add").
// Without `live`, a live default is shown as its fallback with a note that
// the environment or configuration may name another.
std::string render_help(const CommandDef& cmd, const std::string& path, bool long_help,
                        const LiveDefaultText& live = {});
// The usage line(s) without the "Usage: " heading.
std::string render_usage(const CommandDef& cmd, const std::string& path);
// A usage error: message, optional tip lines, usage, pointer to --help.
std::string render_error(const CommandDef& cmd, const std::string& path, std::string_view message,
                         const std::vector<std::string>& tips = {});
// An argument as usage and error messages show it ("--limit <LIMIT>").
std::string display_arg(const ArgDef& arg);

// Jaro similarity of two texts, 0 to 1; drives the "did you mean" tips.
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace zorv::cli
