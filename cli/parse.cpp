// The parse of an argument vector against the command table.
//
// Rules worth knowing when reading this: a word that begins with "-" (other
// than "-" itself) is never taken as an option's value; such values travel
// attached ("--summary=-x", "-s-x") or as positionals after "--". Numbers
// are plain decimal digits only. Everything the parser rejects becomes a
// ParseExit with status 2 and nothing of the parse survives.

#include "cli/parser.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/foundation/escape.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

// Changes ASCII letters only, whatever the locale, and keeps underscores: "output_fmt" becomes
// "OUTPUT_FMT".
std::string upper(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Turns an id such as "no_git" into the option name "no-git".
std::string long_from_id(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Words are bytes from the operating system; messages must stay UTF-8.
// A word as an error quotes it: the terminal sees no control or invisible
// format character from it.
std::string shown(std::string_view word) { return text::escape_controls(word); }

// "--" counts as a flag here too, so callers that treat it as the separator test for it first.
bool looks_like_flag(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

// Plain decimal digits only: no sign, no base prefix, no white space.
std::optional<std::string> parse_decimal(std::string_view s, std::uint64_t max, std::uint64_t& out) {
  // Returns the reason for a refusal, or nullopt on success; `out` is written only on success.
  if (s.empty()) return std::string("cannot parse integer from empty string");
  for (char c : s) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
  }
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The loop above let only digits through, so what can still fail is size. "4294967296" with the
  // U32 maximum gives "4294967296 is not in 0..=4294967295", while "007" passes as 7.
  if (ec != std::errc() || ptr != s.data() + s.size() || v > max) {
    return std::string(s) + " is not in 0..=" + std::to_string(max);
  }
  out = v;
  return std::nullopt;
}

std::uint64_t max_of(ValueType t) {
  switch (t) {
    case ValueType::U32: return std::numeric_limits<std::uint32_t>::max();
    case ValueType::Usize: return std::numeric_limits<std::size_t>::max();
    default: return std::numeric_limits<std::uint64_t>::max();
  }
}

// Every name some command's --format reads; each command picks its own
// among them and shows its human form for the others.
constexpr std::string_view kKnownFormats = "human, brief, json, json-compact, toon, pr, commit";

// This list decides and kKnownFormats is only what the error prints, so a new format name has to
// go into both.
bool known_format(std::string_view name) {
  for (std::string_view known : {"human", "brief", "json", "json-compact", "toon", "pr", "commit"}) {
    if (name == known) return true;
  }
  return false;
}

bool is_numeric(ValueType t) { return t == ValueType::U32 || t == ValueType::U64 || t == ValueType::Usize; }

std::vector<std::string> similar(std::string_view word, const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& c : candidates) {
    double j = jaro_similarity(word, c);
    // The bound is strict: a score of exactly 0.7 is not suggested.
    if (j > 0.7) scored.emplace_back(j, c);
  }
  // Best match first, because unknown_long shows only the front one. The stable sort keeps equal
  // scores in the order of the command table.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

// Expects at least one name; callers skip the tip when the list is empty.
std::string similar_tip(std::string_view what, const std::vector<std::string>& found) {
  if (found.size() == 1) return "a similar " + std::string(what) + " exists: '" + found[0] + "'";
  std::string list;
  for (const auto& f : found) {
    if (!list.empty()) list += ", ";
    list += "'" + f + "'";
  }
  return "some similar " + std::string(what) + "s exist: " + list;
}

// The `help` sub-command that every command with sub-commands gets.
const CommandDef& help_command() {
  // Built once and kept, because help_subcommand recognises this command by its address.
  static const CommandDef def = [] {
    CommandDef d = command("help", "Print this message or the help of the given subcommand(s)");
    d.arg(pos("command", "Print help for the subcommand(s)").many());
    return d;
  }();
  return def;
}

// Walks the words once, left to right, with one parse_level call per command level. The cursor `i`
// is passed by reference, so a nested level goes on where its parent stopped. The constructor
// keeps references only, so root, argv and live must outlive the parser.
class Parser {
 public:
  Parser(const CommandDef& root, const std::vector<std::string>& argv, const LiveDefaultText& live)
      : root_(root), argv_(argv), live_(live) {}

  ParseOutcome run() {
    ParseResult result;
    // Skips the program's own name; an empty vector has none and starts at 0.
    std::size_t i = argv_.empty() ? 0 : 1;
    // On a refusal, help or version exit the partly filled result is dropped. The last argument
    // marks the root level, the only one that answers to --version and -V.
    if (auto exit = parse_level(root_, root_.name, i, result, true)) return std::move(*exit);
    return result;
  }

 private:
  // The state of one command level. `given` points into def.args, so that vector must not change
  // during the parse.
  struct Level {
    const CommandDef& def;
    const std::string& path;
    ParseResult& out;
    std::vector<const ArgDef*> given;  // first occurrence order
  };

  ParseExit usage_error(const CommandDef& def, const std::string& path, std::string_view message,
                        const std::vector<std::string>& tips = {}) {
    return ParseExit{2, render_error(def, path, message, tips), true};
  }

  ParseExit help_exit(const CommandDef& def, const std::string& path, bool long_help) {
    return ParseExit{0, render_help(def, path, long_help, live_), false};
  }

  ParseExit version_exit() { return ParseExit{0, root_.name + " " + root_.version + "\n", false}; }

  const ArgDef* find_long(const CommandDef& def, std::string_view name) {
    for (const auto& a : def.args) {
      // pos() sets no long name, so without this skip the empty name in "--=x" would match a
      // positional.
      if (a.positional()) continue;
      // Only the whole name or a whole alias matches; abbreviations are not accepted.
      if (a.long_name == name) return &a;
      for (const auto& al : a.hidden_aliases) {
        if (al == name) return &a;
      }
    }
    return nullptr;
  }

  const ArgDef* find_short(const CommandDef& def, char c) {
    for (const auto& a : def.args) {
      if (!a.positional() && a.short_name == c) return &a;
    }
    return nullptr;
  }

  // Tells whether advice to pass a word after "--" makes sense for this command.
  static bool has_positionals(const CommandDef& def) {
    return std::any_of(def.args.begin(), def.args.end(), [](const ArgDef& a) { return a.positional(); });
  }

  ParseExit unknown_long(const CommandDef& def, const std::string& path, std::string_view name,
                         bool is_root) {
    std::vector<std::string> longs;
    for (const auto& a : def.args) {
      // Hidden options still parse when typed, but are not given away as suggestions.
      if (!a.positional() && !a.hidden) longs.push_back(a.long_name);
    }
    // Help and version are handled in parse_level without a table lookup, so they are added here
    // by hand to be suggested.
    longs.push_back("help");
    if (is_root && !def.version.empty()) longs.push_back("version");
    std::string word = "--" + shown(name);
    std::vector<std::string> tips;
    auto found = similar(shown(name), longs);
    // A close name is the likelier explanation, so the advice about "--" is given only when there
    // is none.
    if (!found.empty()) {
      tips.push_back("a similar argument exists: '--" + found.front() + "'");
    } else if (has_positionals(def)) {
      tips.push_back("to pass '" + word + "' as a value, use '-- " + word + "'");
    }
    return usage_error(def, path, "unexpected argument '" + word + "' found", tips);
  }

  // A plain word that no positional slot takes.
  ParseExit stray_word(const Level& lv, std::string_view raw, bool trailing, bool arg_seen) {
    std::string word = shown(raw);
    const CommandDef& def = lv.def;
    // The same condition under which parse_level would have looked for a subcommand: after "--",
    // or after an argument that rules subcommands out, the word cannot have been meant as one.
    bool subs_open = !def.subcommands.empty() && !trailing && !(def.args_negate_subcommands && arg_seen);
    if (subs_open) {
      std::vector<std::string> names;
      for (const auto& s : def.subcommands) {
        if (!s.hidden) names.push_back(s.name);
      }
      names.push_back("help");
      auto found = similar(word, names);
      if (!found.empty()) {
        std::vector<std::string> tips{similar_tip("subcommand", found)};
        if (has_positionals(def)) {
          tips.push_back("to pass '" + word + "' as a value, use '" + lv.path + " -- " + word + "'");
        }
        return usage_error(def, lv.path, "unrecognized subcommand '" + word + "'", tips);
      }
      // Without positionals the word can only have been meant as a subcommand, so the message says
      // so even when no name is close.
      if (!has_positionals(def)) {
        return usage_error(def, lv.path, "unrecognized subcommand '" + word + "'");
      }
    }
    return usage_error(def, lv.path, "unexpected argument '" + word + "' found");
  }

  // Records one occurrence of an argument with its raw value (none for a
  // flag); checks repetition, encoding and number ranges.
  std::optional<ParseExit> store(Level& lv, const ArgDef& arg, const std::string* raw) {
    auto& slot = lv.out.values[arg.id];
    // Occurrences are matched by the address of their definition, so the long and short spelling
    // of one option count as the same argument.
    bool first = std::find(lv.given.begin(), lv.given.end(), &arg) == lv.given.end();
    if (!first && !arg.repeatable && !arg.multiple) {
      return usage_error(lv.def, lv.path,
                         "the argument '" + display_arg(arg) + "' cannot be used multiple times");
    }
    if (first) lv.given.push_back(&arg);
    // Flags must leave here: their `raw` is null and the code below dereferences it.
    if (arg.is_flag()) {
      ParsedValue v;
      v.type = ValueType::Flag;
      v.flag = true;
      slot.push_back(std::move(v));
      return std::nullopt;
    }
    std::vector<std::string> pieces;
    // Empty pieces are kept: "a,,b" gives "a", "" and "b", and "a," ends with an empty piece. Text
    // accepts them, while paths and numbers refuse them below.
    if (arg.comma_split) {
      std::size_t start = 0;
      while (true) {
        std::size_t comma = raw->find(',', start);
        pieces.push_back(raw->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else {
      pieces.push_back(*raw);
    }
    for (auto& piece : pieces) {
      ParsedValue v;
      v.type = arg.type;
      switch (arg.type) {
        case ValueType::Text:
          if (!text::is_valid_utf8(piece)) {
            return usage_error(lv.def, lv.path, "invalid UTF-8 was detected in one or more arguments");
          }
          // The check goes by the id alone, so each command's "format" argument accepts the whole
          // list, even names that command has no form for.
          if (arg.id == "format" && !known_format(piece)) {
            return usage_error(lv.def, lv.path,
                               "invalid value '" + shown(piece) + "' for '" + display_arg(arg) +
                                   "': not a known format; the formats are " + std::string(kKnownFormats));
          }
          v.text = std::move(piece);
          break;
        case ValueType::Path:
          // Catches an attached but empty value such as "--file=" when the option takes a path.
          if (piece.empty()) {
            return usage_error(lv.def, lv.path,
                               "a value is required for '" + display_arg(arg) + "' but none was supplied");
          }
          v.path = std::filesystem::path(piece);
          break;
        case ValueType::U32:
        case ValueType::U64:
        case ValueType::Usize:
          if (auto reason = parse_decimal(piece, max_of(arg.type), v.number)) {
            return usage_error(lv.def, lv.path,
                               "invalid value '" + shown(piece) + "' for '" + display_arg(arg) + "': " + *reason);
          }
          break;
        case ValueType::Flag:
          break;
      }
      slot.push_back(std::move(v));
    }
    return std::nullopt;
  }

  // The value of an option: attached, else the next word unless that word
  // looks like an option itself.
  std::optional<ParseExit> take_value(Level& lv, const ArgDef& arg, std::size_t& i,
                                      const std::optional<std::string>& attached) {
    // An attached value is taken as it stands, even when it is empty or begins with "-".
    if (attached) return store(lv, arg, &*attached);
    // The cursor already stands behind the option, so this is the following word; taking it moves
    // the cursor on, so that parse_level does not read it again.
    if (i < argv_.size() && !looks_like_flag(argv_[i])) {
      const std::string& v = argv_[i++];
      return store(lv, arg, &v);
    }
    // A negative number is a value out of range, not a missing one.
    if (i < argv_.size() && is_numeric(arg.type) && argv_[i].size() > 1 &&
        argv_[i].find_first_not_of("0123456789", 1) == std::string::npos) {
      return usage_error(lv.def, lv.path,
                         "invalid value '" + shown(argv_[i]) + "' for '" + display_arg(arg) + "': " +
                             shown(argv_[i]) + " is not in 0..=" + std::to_string(max_of(arg.type)));
    }
    std::vector<std::string> tips;
    // A following "--" is the separator and not a value someone tried to pass, so it brings no
    // tip.
    if (i < argv_.size() && argv_[i] != "--") {
      std::string w = shown(argv_[i]);
      tips.push_back("to pass '" + w + "' as the value, use '--" + arg.long_name + "=" + w + "'");
    }
    return usage_error(lv.def, lv.path,
                       "a value is required for '" + display_arg(arg) + "' but none was supplied", tips);
  }

  // `help [COMMAND]...`: the long help of the named command.
  ParseExit help_subcommand(const CommandDef& def, const std::string& path, std::size_t& i) {
    // Follows the words down the command table, extending the path as it goes: for `zorv help
    // security events`, `cur` moves from the root to security and then to events. It reads to the
    // end of the words and ends in either help or an error.
    const CommandDef* cur = &def;
    std::string cur_path = path;
    bool trailing = false;
    for (; i < argv_.size(); ++i) {
      const std::string& w = argv_[i];
      if (!trailing && w == "--") {
        trailing = true;
        continue;
      }
      if (!trailing && looks_like_flag(w)) {
        // Help is being shown anyway, so asking for it again changes nothing.
        if (w == "-h" || w == "--help") continue;
        return usage_error(help_command(), path + " help", "unexpected argument '" + shown(w) + "' found");
      }
      // The help command has no subcommands of its own, so `help help` accepts no further word.
      if (cur == &help_command()) {
        return usage_error(*cur, cur_path, "unexpected argument '" + shown(w) + "' found");
      }
      // "help" is not in the command's table, so it needs its own step before the lookup.
      if (w == "help" && !cur->subcommands.empty()) {
        cur_path += " help";
        cur = &help_command();
        continue;
      }
      // Hidden subcommands are found as well, so their help can be read by name.
      const CommandDef* next = cur->find_subcommand(w);
      if (next == nullptr) {
        return usage_error(*cur, cur_path, "unrecognized subcommand '" + shown(w) + "'");
      }
      cur = next;
      cur_path += " " + next->name;
    }
    return help_exit(*cur, cur_path, true);
  }

  static bool given(const Level& lv, std::string_view id) {
    return std::any_of(lv.given.begin(), lv.given.end(), [&](const ArgDef* a) { return a->id == id; });
  }

  // A level's words are read: refuse a missing subcommand, conflicting
  // arguments and missing required ones.
  std::optional<ParseExit> check_given(const Level& lv) {
    const CommandDef& def = lv.def;
    const std::string& path = lv.path;
    const ParseResult& out = lv.out;
    auto is_given = [&](std::string_view id) { return given(lv, id); };
    // The order of the checks decides which error is shown when several apply: missing subcommand,
    // then conflicts, then missing arguments.
    if (!out.subcommand && def.subcommand_required) {
      return usage_error(def, path, "'" + path + "' requires a subcommand but one was not provided");
    }
    // It is enough that one of the two arguments declares the conflict, since each given one is
    // looked at.
    for (const ArgDef* a : lv.given) {
      for (const auto& other : a->conflicts_ids) {
        if (is_given(other)) {
          // find_arg cannot return null here: `other` was given, so it is in this command's table.
          return usage_error(def, path,
                             "the argument '" + display_arg(*a) + "' cannot be used with '" +
                                 display_arg(*def.find_arg(other)) + "'");
        }
      }
    }
    // A command may waive its required arguments once a subcommand was named; conflicts are still
    // refused.
    if (!(out.subcommand && def.subcommands_negate_reqs)) {
      std::vector<const ArgDef*> missing;
      auto add_missing = [&](const ArgDef* a) {
        // An argument can be required in itself and by several others, but is listed once.
        if (std::find(missing.begin(), missing.end(), a) == missing.end()) missing.push_back(a);
      };
      for (const auto& a : def.args) {
        // Defaults are filled in only after this check, so a default does not satisfy a
        // requirement.
        if (a.required && !is_given(a.id)) add_missing(&a);
      }
      for (const ArgDef* a : lv.given) {
        for (const auto& need : a->requires_ids) {
          // The ids in requires_ids must belong to the same command, because the message below
          // dereferences what find_arg returns.
          if (!is_given(need)) add_missing(def.find_arg(need));
        }
      }
      if (!missing.empty()) {
        std::string msg = "the following required arguments were not provided:";
        for (const ArgDef* a : missing) msg += "\n  " + display_arg(*a);
        return usage_error(def, path, msg);
      }
    }
    return std::nullopt;
  }

  // Arguments not given take their defaults; an absent flag reads as false.
  static void fill_defaults(Level& lv) {
    // Runs after check_given, and does not add to `given`, so a default cannot cause a conflict or
    // call for another argument. An argument with neither a value nor a default gets no entry in
    // `values`.
    const CommandDef& def = lv.def;
    ParseResult& out = lv.out;
    auto is_given = [&](std::string_view id) { return given(lv, id); };
    for (const auto& a : def.args) {
      if (is_given(a.id)) continue;
      if (a.is_flag()) {
        ParsedValue v;
        v.type = ValueType::Flag;
        out.values[a.id].push_back(std::move(v));
      } else if (a.default_value) {
        // A default bypasses store(): it becomes one value, without comma splitting or the check
        // of format names.
        ParsedValue v;
        v.type = a.type;
        if (a.type == ValueType::Path) {
          v.path = *a.default_value;
        } else if (a.type == ValueType::Text) {
          v.text = *a.default_value;
        } else {
          // The reason for a refusal is dropped, so a numeric default in the table must be plain
          // digits within the type's range.
          parse_decimal(*a.default_value, max_of(a.type), v.number);
        }
        out.values[a.id].push_back(std::move(v));
      }
    }
  }

  // Reads the words of one command and, through recursion, those of its subcommand. Returns
  // nullopt when the parse succeeded, otherwise the exit that ends the whole run.
  std::optional<ParseExit> parse_level(const CommandDef& def, const std::string& path, std::size_t& i,
                                       ParseResult& out, bool is_root) {
    out.name = def.name;
    // Applies only when nothing at all follows the command's name; it exits with status 2, unlike
    // help that was asked for.
    if (def.help_on_empty && i >= argv_.size()) {
      return ParseExit{2, render_help(def, path, false, live_), true};
    }
    Level lv{def, path, out, {}};
    std::vector<const ArgDef*> positionals;
    for (const auto& a : def.args) {
      // Table order is the order in which positionals are filled.
      if (a.positional()) positionals.push_back(&a);
    }
    std::size_t pos_index = 0;
    bool trailing = false;
    bool arg_seen = false;

    while (i < argv_.size()) {
      const std::string& w = argv_[i++];
      if (!trailing) {
        // Only the first "--" is the separator. After it each word goes to the positionals,
        // including a further "--".
        if (w == "--") {
          trailing = true;
          continue;
        }
        if (w.size() > 2 && w.starts_with("--")) {
          std::string body = w.substr(2);
          std::optional<std::string> attached;
          // Splits at the first "=", so "--summary=a=b" carries the value "a=b".
          if (auto eq = body.find('='); eq != std::string::npos) {
            attached = body.substr(eq + 1);
            body.resize(eq);
          }
          // Help ends the parse at once, ahead of the checks for missing or conflicting arguments.
          // An error further left has already been returned by then.
          if (body == "help") return help_exit(def, path, true);
          if (is_root && !def.version.empty() && body == "version") return version_exit();
          const ArgDef* arg = find_long(def, body);
          if (arg == nullptr) return unknown_long(def, path, body, is_root);
          if (arg->is_flag()) {
            if (attached) {
              return usage_error(def, path,
                                 "unexpected value '" + shown(*attached) + "' for '" + display_arg(*arg) +
                                     "' found; no more were expected");
            }
            if (auto e = store(lv, *arg, nullptr)) return e;
          } else if (auto e = take_value(lv, *arg, i, attached)) {
            return e;
          }
          arg_seen = true;
          continue;
        }
        if (looks_like_flag(w)) {
          // One word may bundle several short flags. The first option that takes a value uses up
          // the rest of the word.
          for (std::size_t k = 1; k < w.size(); ++k) {
            char c = w[k];
            // Tested before the table, so a command's own short option "h" would not be reached.
            if (c == 'h') return help_exit(def, path, false);
            if (c == 'V' && is_root && !def.version.empty()) return version_exit();
            const ArgDef* arg = find_short(def, c);
            if (arg == nullptr) {
              std::string word = "-";
              // Keep a whole UTF-8 sequence so the message stays readable.
              std::size_t len = 1;
              auto lead = static_cast<unsigned char>(c);
              // The lead byte tells the length of the sequence: "é" begins with 0xC3, so two bytes
              // are quoted. If the word ends early, substr returns what is there.
              if (lead >= 0xF0) len = 4;
              else if (lead >= 0xE0) len = 3;
              else if (lead >= 0xC0) len = 2;
              word += shown(w.substr(k, len));
              std::vector<std::string> tips;
              if (has_positionals(def)) {
                tips.push_back("to pass '" + word + "' as a value, use '-- " + word + "'");
              }
              return usage_error(def, path, "unexpected argument '" + word + "' found", tips);
            }
            if (arg->is_flag()) {
              if (auto e = store(lv, *arg, nullptr)) return e;
              continue;
            }
            std::optional<std::string> attached;
            std::string rest = w.substr(k + 1);
            if (!rest.empty()) {
              // "-s=x" and "-sx" both give "x", and "-s-x" gives "-x". "-s=" is an attached empty
              // value, so the next word is left alone.
              if (rest[0] == '=') rest.erase(0, 1);
              attached = std::move(rest);
            }
            if (auto e = take_value(lv, *arg, i, attached)) return e;
            // The letters after this option were its value and must not be read as flags.
            break;
          }
          arg_seen = true;
          continue;
        }
        if (!def.subcommands.empty() && !(def.args_negate_subcommands && arg_seen)) {
          // Comes before the table lookup because the generated help command is not one of the
          // listed subcommands.
          if (w == "help") return help_subcommand(def, path, i);
          if (const CommandDef* sub = def.find_subcommand(w)) {
            out.subcommand = std::make_unique<ParseResult>();
            // The nested level reads all remaining words, so options of this command have to stand
            // before the subcommand. Errors of the nested level are reported before this level's
            // own checks run.
            if (auto e = parse_level(*sub, path + " " + sub->name, i, *out.subcommand, false)) return e;
            break;
          }
        }
      }
      // Reached by plain words and, after "--", by words beginning with "-" as well.
      if (pos_index < positionals.size()) {
        const ArgDef& p = *positionals[pos_index];
        if (auto e = store(lv, p, &w)) return e;
        // A positional that takes many values keeps its slot, so it swallows every later plain
        // word and has to be the last in the table.
        if (!p.multiple) ++pos_index;
        arg_seen = true;
        continue;
      }
      return stray_word(lv, w, trailing, arg_seen);
    }

    // Also runs after a subcommand was parsed, since this level's conflicts and requirements still
    // count.
    if (auto e = check_given(lv)) return e;
    fill_defaults(lv);
    return std::nullopt;
  }

  const CommandDef& root_;
  const std::vector<std::string>& argv_;
  const LiveDefaultText& live_;
};

}  // namespace

ArgDef opt(std::string id, std::string help) {
  ArgDef a;
  // Both names are derived from the id before it is moved away below.
  a.long_name = long_from_id(id);
  a.value_name = upper(id);
  a.id = std::move(id);
  a.help = std::move(help);
  return a;
}

ArgDef flag(std::string id, std::string help) {
  ArgDef a = opt(std::move(id), std::move(help));
  a.type = ValueType::Flag;
  // A flag takes no value, so the name opt() derived for one is removed.
  a.value_name.clear();
  return a;
}

// Sets no long name, unlike opt(); the argument is filled by its place in the table.
ArgDef pos(std::string id, std::string help) {
  ArgDef a;
  a.value_name = upper(id);
  a.id = std::move(id);
  a.help = std::move(help);
  return a;
}

CommandDef command(std::string name, std::string about) {
  CommandDef c;
  c.name = std::move(name);
  c.about = std::move(about);
  return c;
}

const ArgDef* CommandDef::find_arg(std::string_view id) const {
  for (const auto& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Compares exact names, hidden commands included; near misses are left to stray_word. The pointer
// refers into `subcommands` and lasts as long as that vector is unchanged.
const CommandDef* CommandDef::find_subcommand(std::string_view wanted) const {
  for (const auto& s : subcommands) {
    if (s.name == wanted) return &s;
  }
  return nullptr;
}

// Required positionals show as "<NAME>", optional ones as "[NAME]", with "..." when they take
// several. Options show their long form even when the short one was typed.
std::string display_arg(const ArgDef& arg) {
  if (arg.positional()) {
    std::string v = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.multiple) v += "...";
    return v;
  }
  std::string v = "--" + arg.long_name;
  if (!arg.is_flag()) v += " <" + arg.value_name + ">";
  return v;
}

// Scores from 0 to 1, from the matching characters and how many of them are out of order. "sate"
// against "state" has 4 matches and 2 out of place, so (4/4 + 4/5 + 3/4) / 3 = 0.85, enough for
// similar() to suggest it.
double jaro_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal characters match only when their positions differ by at most this much: half the longer
  // length, less one. For lengths 4 and 5 that is 1.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_hit(a.size(), false), b_hit(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The test keeps the unsigned subtraction from wrapping below zero.
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each character of `b` is used once at most, so a repeated letter in `a` needs as many
      // partners in `b`.
      if (!b_hit[j] && a[i] == b[j]) {
        a_hit[i] = b_hit[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  // Compares the matched characters of both words in order. `j` stays in range because both sides
  // have the same number of hits.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  // Each swapped pair was counted twice, hence the halving. `matches` is not zero here, so the
  // last division is defined.
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

ParseOutcome parse_args(const CommandDef& root, const std::vector<std::string>& argv,
                        const LiveDefaultText& live) {
  // A new parser for each call, so no state carries over from one parse to the next.
  return Parser(root, argv, live).run();
}

}  // namespace zorv::cli
