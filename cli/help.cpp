// Generated help, usage lines and usage-error texts, all from the command
// table, so what the parser accepts and what help shows cannot drift apart.

#include <algorithm>

#include "cli/parser.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

// An empty `right` means the row prints its left text alone, with no padding after it.
struct Row {
  std::string left;
  std::string right;
};

// Works in two passes, because the column width must be known before the first row is written. An
// empty list prints nothing, not even the heading, so callers need no check of their own.
void write_rows(std::string& out, std::string_view heading, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, text::count_chars(r.left));
  out += "\n";
  out += heading;
  out += ":\n";
  for (const auto& r : rows) {
    out += "  ";
    out += r.left;
    if (!r.right.empty()) {
      // The right column starts two blanks after the widest left text. With "-V, --version" (13)
      // as the widest, "-h, --help" (10) gets 13 - 10 + 2 = 5 blanks. The same count is used in
      // both passes, so the unsigned subtraction cannot wrap.
      out.append(width - text::count_chars(r.left) + 2, ' ');
      out += r.right;
    }
    out += "\n";
  }
}

std::string arg_help(const ArgDef& a, const LiveDefaultText& live) {
  std::string h = a.help;
  std::optional<std::string> shown = a.default_value;
  // A live default replaces the fixed one. Without a callback to look it up, the text names the
  // fallback and what may override it.
  if (a.live_default) {
    shown = live ? live(*a.live_default)
                 : a.live_default->fallback + " unless ZORV_FORMAT or the configuration names another";
  }
  if (shown) h += (h.empty() ? "" : " ") + std::string("[default: ") + *shown + "]";
  return h;
}

std::string one_usage(const CommandDef& cmd, const std::string& path, bool with_args, bool with_subs) {
  std::string u = path;
  if (with_args) {
    bool optional_options = std::any_of(cmd.args.begin(), cmd.args.end(), [](const ArgDef& a) {
      return !a.positional() && !a.required && !a.hidden;
    });
    if (optional_options) u += " [OPTIONS]";
    // Required options are spelled out one by one, even hidden ones, because "[OPTIONS]" stands
    // only for those that may be left out.
    for (const auto& a : cmd.args) {
      if (!a.positional() && a.required) u += " " + display_arg(a);
    }
    for (const auto& a : cmd.args) {
      if (a.positional() && !a.hidden) u += " " + display_arg(a);
    }
  }
  if (with_subs && !cmd.subcommands.empty()) u += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return u;
}

}  // namespace

std::string render_usage(const CommandDef& cmd, const std::string& path) {
  if (cmd.args_negate_subcommands && !cmd.subcommands.empty()) {
    // Either the command's own arguments or one sub-command, never both.
    std::string indent(std::string_view("Usage: ").size(), ' ');
    // Callers print "Usage: " before the result, so the second line is indented by those seven
    // characters to put both paths in one column.
    return one_usage(cmd, path, true, false) + "\n" + indent + path + " <COMMAND>";
  }
  return one_usage(cmd, path, true, true);
}

std::string render_help(const CommandDef& cmd, const std::string& path, bool long_help,
                        const LiveDefaultText& live) {
  std::string out;
  const std::string& about = long_help && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) {
    out += about;
    out += "\n\n";
  }
  out += "Usage: " + render_usage(cmd, path) + "\n";

  if (!cmd.subcommands.empty()) {
    std::vector<Row> rows;
    for (const auto& s : cmd.subcommands) {
      if (!s.hidden) rows.push_back({s.name, s.about});
    }
    // Added by hand, since it is not taken from the table; the section therefore appears even when
    // every sub-command is hidden.
    rows.push_back({"help", "Print this message or the help of the given subcommand(s)"});
    write_rows(out, "Commands", rows);
  }

  std::vector<Row> positionals;
  for (const auto& a : cmd.args) {
    if (a.positional() && !a.hidden) positionals.push_back({display_arg(a), arg_help(a, live)});
  }
  write_rows(out, "Arguments", positionals);

  std::vector<Row> options;
  for (const auto& a : cmd.args) {
    if (a.positional() || a.hidden) continue;
    // Four blanks take the place of "-x, ", so long names line up whether or not a short one
    // exists.
    std::string left = a.short_name != 0 ? std::string("-") + a.short_name + ", " : std::string("    ");
    left += "--" + a.long_name;
    if (!a.is_flag()) left += " <" + a.value_name + ">";
    options.push_back({left, arg_help(a, live)});
  }
  std::string help_text = "Print help";
  // Without a long text both forms of help are identical, so neither points to the other.
  if (!cmd.long_about.empty()) {
    help_text += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
  }
  options.push_back({"-h, --help", help_text});
  if (!cmd.version.empty()) options.push_back({"-V, --version", "Print version"});
  write_rows(out, "Options", options);
  return out;
}

std::string render_error(const CommandDef& cmd, const std::string& path, std::string_view message,
                         const std::vector<std::string>& tips) {
  std::string out = "error: ";
  out += message;
  out += "\n";
  if (!tips.empty()) {
    out += "\n";
    for (const auto& t : tips) out += "  tip: " + t + "\n";
  }
  out += "\nUsage: " + render_usage(cmd, path) + "\n";
  out += "\nFor more information, try '--help'.\n";
  return out;
}

}  // namespace zorv::cli
