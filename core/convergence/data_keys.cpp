#include "core/convergence/data_keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/cleanup.hpp"
#include "core/convergence/code_keys.hpp"
#include "core/convergence/config_keys.hpp"
#include "core/convergence/script_keys.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/graphql_contracts.hpp"
#include "core/convergence/renamed_words.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// The most times one block at each place (a path of the keys above it,
// "[]" for a list's items) holds each key.
using Counts = KeyCounts;

// Runs of white space made one blank: a selector written over two lines
// is the one written on one.
std::string collapse(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// The words of a text, split at blanks and tabs.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t at = s.find_first_not_of(" \t"); at != std::string_view::npos; at = s.find_first_not_of(" \t", at)) {
    const std::size_t end = std::min(s.find_first_of(" \t", at), s.size());
    out.push_back(s.substr(at, end - at));
    at = end;
  }
  return out;
}

// The file's own name, without its folders.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_makefile(std::string_view path) {
  const std::string_view name = file_name(path);
  return name == "Makefile" || name == "makefile" || name == "GNUmakefile" || name.ends_with(".mk");
}

bool is_dockerfile(std::string_view path) {
  const std::string_view name = file_name(path);
  return name == "Dockerfile" || name.starts_with("Dockerfile.") || name.ends_with(".dockerfile") ||
         name == "Containerfile";
}

// ".env", ".env.local", "prod.env" and the like.
bool is_env_file(std::string_view path) {
  const std::string_view name = file_name(path);
  return name == ".env" || name.starts_with(".env.") || name.ends_with(".env");
}

// The end of the string whose quote opens at `at` (its closing quote), or
// the text's end.
std::size_t string_end(std::string_view text, std::size_t at) {
  const char quote = text[at];
  for (std::size_t k = at + 1; k < text.size(); ++k) {
    if (text[k] == '\\') ++k;
    else if (text[k] == quote || text[k] == '\n') return k;
  }
  return text.size();
}

// JSON (comments allowed, as tsconfig files have them): a string followed
// by ":" inside an object is one of its keys; an object in an array is an
// entry of the array known by its "id" and its "name" (a schema's fields, a
// dashboard's panels), which the array holds once each.
Counts json_counts(std::string_view text) {
  struct Frame {
    bool object = false;
    std::string place;
    std::map<std::string, std::size_t> keys;
    std::string last_key;
    std::vector<std::string> known_by;
  };
  std::vector<Frame> stack;
  Counts out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
      const std::size_t end = text[i + 1] == '/' ? text.find('\n', i) : text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = text[i + 1] == '/' ? end : end + 1;
    } else if (c == '"') {
      const std::size_t end = string_end(text, i);
      const std::string key(text.substr(i, end + 1 - i));
      i = end;
      if (stack.empty() || !stack.back().object) continue;
      std::size_t k = i + 1;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n')) ++k;
      if (k < text.size() && text[k] == ':') {
        ++stack.back().keys[key];
        stack.back().last_key = key;
        if ((key == "\"id\"" || key == "\"name\"") && stack.size() > 1 && !stack[stack.size() - 2].object) {
          std::size_t v = k + 1;
          while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
          std::size_t end = v;
          if (v < text.size() && text[v] == '"') end = string_end(text, v) + 1;
          else
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
          if (end > v) stack.back().known_by.push_back(fmt::format("- {} {}", key, text.substr(v, end - v)));
        }
      }
    } else if (c == '{' || c == '[') {
      std::string place = stack.empty() ? std::string()
                                        : stack.back().place + "/" + (stack.back().object ? stack.back().last_key : "[]");
      stack.push_back({c == '{', std::move(place), {}, {}, {}});
    } else if ((c == '}' || c == ']') && !stack.empty()) {
      keep_most(out, stack.back().place, stack.back().keys);
      if (stack.size() > 1)
        for (const std::string& entry : stack.back().known_by) ++stack[stack.size() - 2].keys[entry];
      stack.pop_back();
    }
  }
  return out;
}

// The brackets a line opens less those it closes, quoted text left out.
long net_brackets(std::string_view t) {
  long net = 0;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    if (c == '"' || c == '\'') k = string_end(t, k);
    else if (c == '#') break;
    else if (c == '[' || c == '{') ++net;
    else if (c == ']' || c == '}') --net;
  }
  return net;
}

// A scalar without the quotes around it.
std::string_view unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// A YAML line's key ("name" of "name: x", "\"a b\"" of "\"a b\": 1"),
// else empty.
std::string_view yaml_key(std::string_view t) {
  if (t.empty() || t.front() == '#' || t.front() == '{' || t.front() == '[' || t.front() == '&' || t.front() == '*' ||
      t.front() == '!' || t.front() == '|' || t.front() == '>')
    return {};
  std::size_t colon;
  if (t.front() == '"' || t.front() == '\'') {
    const std::size_t close = string_end(t, 0);
    if (close >= t.size()) return {};
    colon = close + 1;
  } else {
    colon = t.find(": ");
    if (colon == std::string_view::npos && t.ends_with(':')) colon = t.size() - 1;
  }
  if (colon == std::string_view::npos || colon >= t.size() || t[colon] != ':') return {};
  if (colon + 1 < t.size() && t[colon + 1] != ' ' && t[colon + 1] != '\t') return {};
  return text::trim(t.substr(0, colon));
}

// A list entry that sets a name ("LOG_LEVEL=info" of a generator's
// literals, "numpy=1.26" or "requests>=2.31" of an environment's
// packages) stands for that name; any other entry for itself.
std::string_view setting_name(std::string_view entry) {
  std::size_t n = 0;
  while (n < entry.size() && (std::isalnum(static_cast<unsigned char>(entry[n])) || entry[n] == '_' ||
                              (n > 0 && (entry[n] == '-' || entry[n] == '.'))))
    ++n;
  if (n == 0 || n == entry.size() || std::string_view("=<>!~").find(entry[n]) == std::string_view::npos) return entry;
  return entry.substr(0, n);
}

// YAML by indentation: the keys of a mapping at one indentation, a list
// item ("- a: 1") beginning a mapping of its own. Block scalars ("|",
// ">") and flow collections over several lines are passed over.
Counts yaml_counts(std::string_view text) {
  struct Map {
    std::size_t indent = 0;
    std::string place;
    std::map<std::string, std::size_t> keys;
    std::string last_key;
  };
  std::vector<Map> stack;
  Counts out;
  const auto close_deeper = [&](std::size_t indent, bool with_equal) {
    while (!stack.empty() && (stack.back().indent > indent || (with_equal && stack.back().indent == indent))) {
      keep_most(out, stack.back().place, stack.back().keys);
      stack.pop_back();
    }
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t scalar_indent = kNone;  // lines deeper than this belong to a block scalar
  long flow = 0;                       // brackets a flow collection left open
  std::map<std::string, std::size_t> operations;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t.empty() || t.front() == '#') continue;
    const std::size_t indent = line.size() - text::trim_start(line).size();
    if (scalar_indent != kNone) {
      if (indent > scalar_indent) continue;
      scalar_indent = kNone;
    }
    if (flow > 0) {
      flow = std::max(0L, flow + net_brackets(t));
      continue;
    }
    if (indent == 0 && (t == "---" || t == "...")) {
      close_deeper(0, true);
      continue;
    }
    std::string_view rest = t;
    std::size_t at = indent;
    bool item = false;
    while (rest == "-" || rest.starts_with("- ")) {
      const std::string_view after = text::trim_start(rest.substr(1));
      at += rest.size() - after.size();
      rest = after;
      item = true;
    }
    const std::string_view key = yaml_key(rest);
    // A list's scalar entry ("- db" of "depends_on"): the list holds it once.
    if (item && key.empty() && !rest.empty() && std::string_view("&*|>{[#").find(rest.front()) == std::string_view::npos) {
      close_deeper(at, true);
      if (!stack.empty() && stack.back().indent < at)
        ++stack.back().keys[fmt::format("- {}: {}", stack.back().last_key, setting_name(unquoted(text::trim(rest.substr(0, rest.find(" #"))))))];
    }
    if (!key.empty()) {
      close_deeper(at, item);
      // A list item known by its name ("- name: PORT" of a container's
      // env, a workflow's steps): the list holds each name once.
      if (item && !stack.empty() && stack.back().indent < at && (key == "name" || key == "id" || key == "job_name")) {
        const std::string_view named = unquoted(text::trim(rest.substr(rest.find(':', key.size()) + 1)));
        if (!named.empty() && std::string_view("&*|>{[#").find(named.front()) == std::string_view::npos)
          ++stack.back().keys[fmt::format("- {}: {}: {}", stack.back().last_key, key, named)];
      }
      if (stack.empty() || stack.back().indent < at) {
        std::string place = stack.empty() ? std::string() : stack.back().place + "/" + stack.back().last_key;
        if (item) place += "[]";
        stack.push_back({at, std::move(place), {}, {}});
      }
      if (key != "<<") ++stack.back().keys[std::string(key)];
      stack.back().last_key = std::string(key);
      // An API description names each operation once, whatever its path.
      if (key == "operationId")
        ++operations[std::string(unquoted(text::trim(rest.substr(rest.find(':', key.size()) + 1))))];
    }
    const std::string_view value = key.empty() ? rest : text::trim(rest.substr(rest.find(':', key.size()) + 1));
    if (value.starts_with('|') || value.starts_with('>')) scalar_indent = indent;
    flow = std::max(0L, net_brackets(value));
  }
  close_deeper(0, true);
  keep_most(out, "[operation ids]", operations);
  return out;
}

// TOML: the keys of each table ("[a]", each "[[a]]" one of its own), and
// how often each "[a]" is declared (under the place "[tables]").
Counts toml_counts(std::string_view text) {
  Counts out;
  std::string table;
  std::map<std::string, std::size_t> keys, tables, records;
  std::string_view open_string;  // the quotes of a string spanning lines
  long depth = 0;                // brackets an array over several lines left open
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (!open_string.empty()) {
      if (t.find(open_string) != std::string_view::npos) open_string = {};
      continue;
    }
    if (depth > 0) {
      depth = std::max(0L, depth + net_brackets(t));
      continue;
    }
    if (t.empty() || t.front() == '#') continue;
    if (t.front() == '[') {
      keep_most(out, table, keys);
      keys.clear();
      const bool array = t.starts_with("[[");
      const std::size_t close = t.find(array ? "]]" : "]");
      const std::string name(text::trim(t.substr(array ? 2 : 1, close == std::string_view::npos ? 0 : close - (array ? 2 : 1))));
      table = array ? name + "[]" : name;
      if (!array) ++tables[name];
      continue;
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(text::trim(t.substr(0, eq)));
    ++keys[key];
    const std::string_view value = text::trim(t.substr(eq + 1));
    // An entry of an array of tables known by its name ("[[bin]]" with
    // name = "cli"): the array holds each name once.
    if (table.ends_with("[]") && (key == "name" || key == "id") && !value.empty() && value.front() == '"')
      ++records[fmt::format("- {}: {}: {}", table.substr(0, table.size() - 2), key, unquoted(value))];
    for (std::string_view quotes : {"\"\"\"", "'''"}) {
      if (value.starts_with(quotes) && value.find(quotes, 3) == std::string_view::npos) open_string = quotes;
    }
    if (open_string.empty()) depth = std::max(0L, net_brackets(value));
  }
  keep_most(out, table, keys);
  keep_most(out, "[tables]", tables);
  keep_most(out, "", records);
  return out;
}

// INI: the keys of each section ("key = value" or "key: value", case
// folded as readers fold them), and how often each "[section]" is
// declared. An indented line after a key continues its value.
Counts ini_counts(std::string_view text) {
  Counts out;
  std::string section;
  std::map<std::string, std::size_t> keys, sections;
  // A value continued on indented "name = value" lines (setup.cfg's entry
  // points): each name once in it.
  std::string value_of;
  std::map<std::string, std::map<std::string, std::size_t>> entries;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t.empty() || t.front() == '#' || t.front() == ';') continue;
    if (text::trim_start(line).size() != line.size()) {
      const std::size_t eq = t.find('=');
      const std::string_view name = eq == std::string_view::npos ? std::string_view() : text::trim(t.substr(0, eq));
      if (!value_of.empty() && !name.empty() && !t.substr(eq).starts_with("==") &&
          std::ranges::all_of(name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }))
        ++entries[section + " " + value_of][std::string(name)];
      continue;
    }
    value_of.clear();
    if (t.front() == '[') {
      keep_most(out, section, keys);
      keys.clear();
      const std::size_t close = t.find(']');
      section = std::string(text::trim(t.substr(1, close == std::string_view::npos ? 0 : close - 1)));
      ++sections[section];
      continue;
    }
    const std::size_t at = t.find_first_of("=:");
    if (at == std::string_view::npos) continue;
    std::string key(text::trim(t.substr(0, at)));
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!key.empty()) ++keys[key];
    value_of = key;
  }
  keep_most(out, section, keys);
  keep_most(out, "[tables]", sections);
  for (const auto& [place, names] : entries) keep_most(out, place, names);
  return out;
}

// An .editorconfig's settings by the file extensions its sections name
// ("[*.yml]", "[*.{yml,yaml}]"): where two sections both name one, the
// later setting wins there.
Counts editorconfig_extension_counts(std::string_view text) {
  std::map<std::string, std::size_t> keys;
  std::vector<std::string> extensions;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t.empty() || t.starts_with('#') || t.starts_with(';')) continue;
    if (t.starts_with('[') && t.ends_with(']')) {
      extensions.clear();
      std::string_view glob = t.substr(1, t.size() - 2);
      if (!glob.starts_with("*.")) continue;
      glob.remove_prefix(2);
      if (glob.starts_with('{') && glob.ends_with('}')) glob = glob.substr(1, glob.size() - 2);
      for (std::string_view rest = glob; !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        extensions.emplace_back(text::trim(rest.substr(0, comma)));
        rest = comma == rest.size() ? std::string_view() : rest.substr(comma + 1);
      }
      if (std::ranges::any_of(extensions, [](const std::string& e) { return e.find_first_of("*?[{}/") != std::string::npos; }))
        extensions.clear();
      continue;
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = text::to_lower(text::trim(t.substr(0, eq)));
    for (const std::string& e : extensions) ++keys[fmt::format("{} for *.{}", key, e)];
  }
  Counts out;
  keep_most(out, "[extensions]", keys);
  return out;
}

// A dotenv file: one block of "NAME=value" lines, "export " allowed before.
Counts env_counts(std::string_view text) {
  std::map<std::string, std::size_t> keys;
  for (const std::string_view line : text::split_lines(text)) {
    std::string_view t = text::trim(line);
    if (t.starts_with("export ")) t = text::trim_start(t.substr(7));
    const std::size_t eq = t.find('=');
    if (t.empty() || t.front() == '#' || eq == std::string_view::npos || eq == 0) continue;
    ++keys[std::string(text::trim(t.substr(0, eq)))];
  }
  Counts out;
  keep_most(out, "", keys);
  return out;
}

// CSS: the properties each selector sets, within its "@media" or other
// group, over all the rules that name it: the cascade keeps one value of
// a property set twice and silently drops the other. Comments and strings
// are passed over, and so are the "//" line comments and "#{...}"
// interpolations of SCSS and Less (a "//" inside parentheses, as in
// "url(http://...)", is none).
Counts css_counts(std::string_view text) {
  struct Block {
    std::string place;
    std::map<std::string, std::size_t> keys;
  };
  std::map<std::string, std::map<std::string, std::size_t>> by_place;
  std::vector<Block> stack;
  std::string pending;  // the text since the last "{", "}" or ";"
  std::size_t at_rules = 0;
  int parens = 0;
  const auto flush_declaration = [&] {
    const std::string_view d = text::trim(pending);
    const std::size_t colon = d.find(':');
    if (!stack.empty() && colon != std::string_view::npos && colon > 0) {
      std::string key(text::trim(d.substr(0, colon)));
      if (key.find_first_of(" \t\n&>+~.#[") == std::string::npos) ++stack.back().keys[key];
    }
    pending.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/' && parens == 0) {
      const std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '#' && i + 1 < text.size() && text[i + 1] == '{') {
      const std::size_t end = text.find('}', i);
      if (end == std::string_view::npos) break;
      pending += text.substr(i, end + 1 - i);
      i = end;
    } else if (c == '"' || c == '\'') {
      const std::size_t end = string_end(text, i);
      pending += text.substr(i, end + 1 - i);
      i = end;
    } else if (c == '{') {
      std::string selector = collapse(text::trim(pending));
      pending.clear();
      stack.push_back({stack.empty() ? selector : stack.back().place + " / " + selector, {}});
    } else if (c == '}') {
      flush_declaration();
      if (stack.empty()) continue;
      // An at-rule's own declarations ("@font-face", "@page") belong to
      // that block alone: each of several gives its own.
      std::string place = std::move(stack.back().place);
      if (const std::size_t cut = place.rfind(" / "); place[cut == std::string::npos ? 0 : cut + 3] == '@')
        place += fmt::format(" #{}", ++at_rules);
      for (const auto& [key, n] : stack.back().keys) by_place[place][key] += n;
      stack.pop_back();
    } else if (c == ';') {
      flush_declaration();
    } else {
      if (c == '(') ++parens;
      if (c == ')' && parens > 0) --parens;
      pending += c;
    }
  }
  Counts out;
  for (const auto& [place, keys] : by_place) keep_most(out, place, keys);
  return out;
}

// A Makefile's variables set outside a conditional (the later setting
// wins): "+=" adds to a value and sets nothing twice; "define" bodies are
// passed over.
std::map<std::string, std::size_t> make_assignments(std::string_view text) {
  std::map<std::string, std::size_t> out;
  int depth = 0;
  bool in_define = false;
  for (const std::string_view line : text::split_lines(text)) {
    if (line.starts_with('\t')) continue;
    std::string_view t = text::trim(line);
    const std::string_view first = t.substr(0, t.find_first_of(" \t"));
    if (in_define) {
      in_define = first != "endef";
      continue;
    }
    if (first == "ifeq" || first == "ifneq" || first == "ifdef" || first == "ifndef") ++depth;
    else if (first == "endif") depth = std::max(0, depth - 1);
    else if (first == "define") in_define = true;
    if (depth > 0 || first == "define") continue;
    for (const std::string_view prefix : {"export ", "override "})
      if (t.starts_with(prefix)) t = text::trim_start(t.substr(prefix.size()));
    std::size_t end = 0;
    while (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) || t[end] == '_')) ++end;
    const std::string_view op = text::trim_start(t.substr(end));
    if (end > 0 && (op.starts_with('=') || op.starts_with(":=") || op.starts_with("::=") || op.starts_with("?=") ||
                    op.starts_with("!=")))
      ++out[std::string(t.substr(0, end))];
  }
  return out;
}

// A Makefile: the targets given a recipe (make keeps the later recipe of
// a target given two, with a mere warning). Special targets (".PHONY"),
// double-colon rules and lines that only add prerequisites are passed over.
Counts make_counts(std::string_view text) {
  std::map<std::string, std::size_t> targets;
  const auto lines = text::split_lines(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    if (line.empty() || line.front() == '\t' || line.front() == '#' || line.front() == ' ') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon).find('=') != std::string_view::npos) continue;
    const std::string_view after = line.substr(colon + 1);
    if (after.starts_with(':') || after.starts_with('=')) continue;
    bool recipe = after.find(';') != std::string_view::npos;
    for (std::size_t n = k + 1; n < lines.size() && !recipe; ++n) {
      if (text::trim(lines[n]).empty()) continue;
      recipe = lines[n].front() == '\t';
      break;
    }
    if (!recipe) continue;
    // A pattern rule is replaced by a later one of the same target and
    // prerequisites.
    const std::string prerequisites = config_collapsed(after.substr(0, after.find(';')));
    for (const std::string_view word : words_of(line.substr(0, colon)))
      if (word.find('%') != std::string_view::npos) ++targets[std::string(word) + ": " + prerequisites];
      else if (!word.starts_with('.')) ++targets[std::string(word)];
  }
  Counts out;
  keep_most(out, "", targets);
  keep_most(out, "variables", make_assignments(text));
  return out;
}

// A Dockerfile: the ENV and ARG names each build stage (from one FROM to
// the next) sets, and its CMD, ENTRYPOINT and HEALTHCHECK, of which only
// the last counts.
Counts docker_counts(std::string_view text) {
  Counts out;
  std::map<std::string, std::size_t> keys;
  std::size_t stage = 0;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    const std::size_t space = t.find_first_of(" \t");
    if (space == std::string_view::npos) continue;
    std::string word(t.substr(0, space));
    std::ranges::transform(word, word.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string_view rest = text::trim(t.substr(space));
    if (word == "FROM") {
      keep_most(out, fmt::format("stage {}", stage++), keys);
      keys.clear();
    } else if (word == "CMD" || word == "ENTRYPOINT" || word == "HEALTHCHECK") {
      ++keys[word];  // a stage keeps its last
    } else if (word == "ARG") {
      ++keys[fmt::format("ARG {}", rest.substr(0, rest.find('=')))];
    } else if (word == "ENV") {
      const auto words = words_of(rest);
      if (words.empty()) continue;
      if (words.front().find('=') == std::string_view::npos) {
        ++keys[fmt::format("ENV {}", words.front())];  // the older "ENV NAME value"
      } else {
        for (const std::string_view w : words)
          if (const std::size_t eq = w.find('='); eq != std::string_view::npos && eq > 0)
            ++keys[fmt::format("ENV {}", w.substr(0, eq))];
      }
    }
  }
  keep_most(out, fmt::format("stage {}", stage), keys);
  return out;
}

// A shell script's functions ("name() {", "function name {") at the start
// of a line.
std::map<std::string, std::size_t> shell_functions(std::string_view text) {
  std::map<std::string, std::size_t> out;
  for (const std::string_view line : text::split_lines(text)) {
    std::string_view t = line;
    if (t.starts_with("function ")) t = text::trim_start(t.substr(9));
    std::size_t end = 0;
    while (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) || t[end] == '_' || t[end] == '-')) ++end;
    if (end == 0) continue;
    const std::string_view rest = text::trim_start(t.substr(end));
    if (rest.starts_with("()") || (line.starts_with("function ") && (rest.empty() || rest.starts_with('{'))))
      ++out[std::string(t.substr(0, end))];
  }
  return out;
}

// Whether a shell line runs `name` as a command: its first word, or the
// first after "&&", "||", "|", ";", "$(" or "then"/"do".
bool runs_command(std::string_view line, std::string_view name) {
  const std::string_view t = text::trim(line);
  if (t.starts_with('#')) return false;
  for (std::size_t at = t.find(name); at != std::string_view::npos; at = t.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    if ((at > 0 && word(t[at - 1])) || (end < t.size() && (word(t[end]) || t[end] == '(' || t[end] == '='))) continue;
    const std::string_view before = text::trim_end(t.substr(0, at));
    if (before.empty() || before.ends_with("&&") || before.ends_with("||") || before.ends_with('|') ||
        before.ends_with(';') || before.ends_with('(') || before.ends_with('`') || before.ends_with('{') ||
        before.ends_with('!'))
      return true;
    // A keyword or a command that runs the next word: "if f; then", "! f",
    // "time f", "trap f EXIT".
    const std::size_t space = before.find_last_of(" \t");
    const std::string_view last = space == std::string_view::npos ? before : before.substr(space + 1);
    for (const std::string_view runner : {"then", "do", "else", "if", "elif", "while", "until", "time", "exec",
                                          "command", "trap", "nohup", "xargs"})
      if (last == runner) return true;
  }
  return false;
}

bool is_shell(std::string_view path) {
  const std::string_view ext = path_extension(path);
  return ext == "sh" || ext == "bash" || ext == "zsh";
}

// The number of an ordered list's item ("3. text", "3) text"), or none.
std::optional<std::string_view> list_number(std::string_view t) {
  std::size_t end = 0;
  while (end < t.size() && end < 9 && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
  if (end == 0 || end + 1 >= t.size() || (t[end] != '.' && t[end] != ')') || t[end + 1] != ' ') return std::nullopt;
  return t.substr(0, end);
}

// Each Markdown line's heading level, 0 for a line that is no heading,
// kFenced for a code fence's lines.
constexpr std::size_t kFenced = 7;
std::vector<std::size_t> heading_levels(const std::vector<std::string_view>& lines) {
  std::vector<std::size_t> out(lines.size(), 0);
  std::string_view fence;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = text::trim(lines[k]);
    if (!fence.empty()) {
      if (t.starts_with(fence)) fence = {};
      out[k] = kFenced;
      continue;
    }
    if (t.starts_with("```") || t.starts_with("~~~")) {
      fence = t.substr(0, 3);
      out[k] = kFenced;
      continue;
    }
    const std::size_t level = t.find_first_not_of('#');
    if (lines[k].size() - text::trim_start(lines[k]).size() < 4 && level >= 1 && level <= 6 &&
        (level == t.size() || t[level] == ' '))
      out[k] = level;
  }
  return out;
}

// The version a heading names a release by ("## [1.3.0] - 2024-05-02",
// "## v1.3.0"), or empty.
std::string release_of(std::string_view heading) {
  std::string_view t = text::trim_start(heading.substr(std::min(heading.size(), heading.find_first_not_of('#'))));
  if (t.starts_with('[')) t.remove_prefix(1);
  if (t.starts_with('v') || t.starts_with('V')) t.remove_prefix(1);
  std::size_t n = 0, dots = 0;
  while (n < t.size() && (std::isdigit(static_cast<unsigned char>(t[n])) || (t[n] == '.' && n > 0))) dots += t[n++] == '.';
  if (dots == 0 || t[n - 1] == '.' || (n < t.size() && std::string_view(" ]-(").find(t[n]) == std::string_view::npos))
    return {};
  return fmt::format("release {}", t.substr(0, n));
}

// Markdown: the headings under each heading above them (a document holds
// one "## Usage"), and the numbers of each ordered list (two items "4."
// are two items merged under one number). A list numbered "1." throughout
// lets the renderer count; code fences are passed over.
Counts markdown_counts(std::string_view text) {
  Counts out;
  std::vector<std::pair<std::size_t, std::string>> headings;  // level and heading, outermost first
  std::map<std::string, std::map<std::string, std::size_t>> by_place;
  struct List {
    std::map<std::string, std::size_t> numbers, items;
  };
  std::map<std::size_t, List> lists;  // the open lists, by indentation
  std::size_t list_index = 0;
  // The open table's rows by a first cell in code ("| `timeout` | 30 |"):
  // an option, a flag or a field documented twice in one table.
  std::map<std::string, std::size_t> rows;
  std::size_t tables = 0;
  const auto lines = text::split_lines(text);
  const auto levels = heading_levels(lines);
  const auto place = [&] {
    std::string p;
    for (const auto& [level, h] : headings) p += h + " > ";
    return p;
  };
  const auto close_lists = [&](std::size_t from_indent) {
    for (auto it = lists.lower_bound(from_indent); it != lists.end(); it = lists.erase(it)) {
      const std::string at = fmt::format("{}list {}", place(), ++list_index);
      if (it->second.numbers.size() > 1) keep_most(out, at, it->second.numbers);
      keep_most(out, at, it->second.items);
    }
  };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    const std::string_view t = text::trim(line);
    const std::size_t indent = line.size() - text::trim_start(line).size();
    const std::size_t level = levels[k];
    if (!t.starts_with('|') || level == kFenced) {
      if (!rows.empty()) keep_most(out, fmt::format("{}table {}", place(), ++tables), rows);
      rows.clear();
    } else if (const std::string_view cell = text::trim(t.substr(1, t.find('|', 1) - 1));
               cell.size() > 2 && cell.starts_with('`') && cell.ends_with('`')) {
      ++rows[fmt::format("row {}", cell)];
    }
    if (level == kFenced || t.empty()) continue;
    if (level > 0) {
      close_lists(0);
      while (!headings.empty() && headings.back().first >= level) headings.pop_back();
      const std::string heading(text::trim(text::trim_end(t).substr(0, t.find_last_not_of("# ") + 1)));
      // A release is one heading whatever its date ("## [1.3.0] - 2024-05-02").
      const std::string release = release_of(heading);
      ++by_place[place()][release.empty() ? heading : release];
      headings.emplace_back(level, heading);
      continue;
    }
    const bool bullet = t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ ");
    if (const auto number = list_number(t)) {
      close_lists(indent + 1);
      ++lists[indent].numbers[std::string(*number)];
      ++lists[indent].items[fmt::format("- {}", text::trim(t.substr(number->size() + 1)))];
    } else if (bullet && t.find_first_not_of("-*+ ") != std::string_view::npos) {
      // An item of a bullet list, "- [ ] task" and "- [x] task" alike.
      close_lists(indent + 1);
      std::string_view item = text::trim(t.substr(1));
      if (item.starts_with("[ ] ") || item.starts_with("[x] ") || item.starts_with("[X] ")) item.remove_prefix(4);
      ++lists[indent].items[fmt::format("- {}", item)];
    } else if (indent == 0 && !bullet) {
      close_lists(0);
    }
    // A link reference definition, "[label]: url": the first of two with
    // one label (in any case) wins.
    if (indent < 4 && t.starts_with('[') && t.find("]:") != std::string_view::npos) {
      std::string label = config_collapsed(t.substr(1, t.find("]:") - 1));
      std::ranges::transform(label, label.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (!label.empty()) ++by_place["[references]"]["[" + label + "]"];
    }
  }
  close_lists(0);
  if (!rows.empty()) keep_most(out, fmt::format("{}table {}", place(), ++tables), rows);
  for (const auto& [p, keys] : by_place) keep_most(out, p, keys);
  return out;
}

// The named definitions of a template: Jinja, Django, Twig and Nunjucks
// "{% block name %}" and "{% macro name(...) %}" (a block twice is refused,
// a macro twice keeps the later), Go and Helm "{{ define "name" }}" and
// Handlebars "{{#*inline "name"}}" (the later silently wins).
Counts template_counts(std::string_view text) {
  std::map<std::string, std::size_t> keys;
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    if (at + 1 >= text.size() || (text[at + 1] != '%' && text[at + 1] != '{')) continue;
    const bool statement = text[at + 1] == '%';
    std::string_view rest = text.substr(at + 2);
    rest = text::trim_start(rest.starts_with('-') || rest.starts_with('~') ? rest.substr(1) : rest);
    static constexpr std::array<std::string_view, 4> kinds = {"block ", "macro ", "define ", "#*inline "};
    std::string_view kind;
    for (std::size_t k = statement ? 0 : 2; k < (statement ? 2 : 4); ++k)
      if (rest.starts_with(kinds[k])) kind = kinds[k];
    if (kind.empty()) continue;
    rest = text::trim_start(rest.substr(kind.size()));
    std::size_t end = 0;
    if (!statement && rest.starts_with('"')) {
      end = rest.find('"', 1);
      if (end == std::string_view::npos) continue;
      ++end;
    }
    while (statement && end < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '_'))
      ++end;
    if (end == 0) continue;
    ++keys[std::string(text::trim(kind)) + " " + std::string(rest.substr(0, end))];
  }
  Counts out;
  keep_most(out, "", keys);
  return out;
}

// The rows of a CSV or TSV table whose first column is a key by its name
// ("id", "sku", "code", "user_id"...): by that first field. Two rows of
// one key are two records of one thing.
Counts csv_key_counts(std::string_view text, char sep) {
  std::map<std::string, std::size_t> keys;
  const auto lines = text::split_lines(text);
  const auto first_field = [sep](std::string_view line) {
    line = text::trim(line);
    if (line.starts_with('"')) return line.substr(0, std::min(line.size(), line.find('"', 1) + 1));
    return text::trim(line.substr(0, line.find(sep)));
  };
  if (lines.empty()) return {};
  const std::string head = text::to_lower(first_field(lines.front()));
  bool keyed = head.ends_with("id") || head.ends_with("_key");
  for (const std::string_view k : {"key", "sku", "code", "slug", "name", "email", "uuid"}) keyed = keyed || head == k;
  if (!keyed) return {};
  for (std::size_t k = 1; k < lines.size(); ++k)
    if (const std::string_view f = first_field(lines[k]); !f.empty()) ++keys["row " + std::string(f)];
  Counts out;
  keep_most(out, "", keys);
  return out;
}
Counts csv_counts(std::string_view text) { return csv_key_counts(text, ','); }
Counts tsv_counts(std::string_view text) { return csv_key_counts(text, '\t'); }

// The host ports a Compose file publishes ("- \"9000:80\"", "-
// 127.0.0.1:9000:80/udp", "published: 9000"), over all its services: two
// services cannot bind one.
Counts compose_port_counts(std::string_view text) {
  std::map<std::string, std::size_t> keys;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t ports = kNone;  // the indentation of the open "ports:"
  for (const std::string_view line : text::split_lines(text)) {
    std::string_view t = text::trim(line);
    if (t.empty() || t.starts_with('#')) continue;
    const std::size_t indent = line.find_first_not_of(' ');
    if (ports != kNone && indent <= ports) ports = kNone;
    if (t == "ports:") {
      ports = indent;
      continue;
    }
    if (ports == kNone) continue;
    if (t.starts_with("- ")) t = text::trim_start(t.substr(2));
    if (t.starts_with("published:")) {
      std::string_view p = text::trim(t.substr(10));
      if (p.size() >= 2 && (p.front() == '"' || p.front() == '\'')) p = p.substr(1, p.size() - 2);
      if (!p.empty()) ++keys["host port " + std::string(p)];
      continue;
    }
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
    const std::size_t last = t.rfind(':');
    if (last == std::string_view::npos || t.find_first_of(" {") != std::string_view::npos) continue;
    const std::size_t slash = t.find('/', last);
    ++keys["host port " + std::string(t.substr(0, last)) +
           (slash == std::string_view::npos ? std::string() : std::string(t.substr(slash)))];
  }
  Counts out;
  keep_most(out, "", keys);
  return out;
}

// A run of lines a side inserts: before which base line, the base lines
// it replaces (deleted just before it), and its own lines.
struct Insertion {
  std::size_t before = 0;
  std::size_t replaced_from = 0;
  std::size_t first = 0, end = 0;
};

std::vector<Insertion> insertions(const std::vector<std::string_view>& base, const std::vector<std::string_view>& side) {
  std::vector<Insertion> out;
  std::size_t at = 0, deleted_from = 0;
  bool open = false;
  for (const LcsStep& step : lcs_script(base, side)) {
    if (step.kind == LcsStep::Kind::Insert) {
      if (!open) out.push_back({at, deleted_from, step.new_index, step.new_index});
      out.back().end = step.new_index + 1;
      open = true;
      continue;
    }
    open = false;
    ++at;
    if (step.kind == LcsStep::Kind::Equal) deleted_from = at;
  }
  return out;
}

// The key a mapping line of YAML or pretty-printed JSON sets ("name:",
// "\"name\": {"), or empty; a list item's key is none.
std::string_view mapping_key(std::string_view t) {
  if (t.starts_with('-') || t.starts_with('#')) return {};
  if (t.starts_with('"') || t.starts_with('\'')) {
    const std::size_t close = t.find(t.front(), 1);
    if (close == std::string_view::npos || close + 1 >= t.size() || t[close + 1] != ':') return {};
    return t.substr(1, close - 1);
  }
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0 || (colon + 1 < t.size() && t[colon + 1] != ' ')) return {};
  const std::string_view key = t.substr(0, colon);
  return key.find_first_of(" {[,") == std::string_view::npos ? key : std::string_view();
}

// Every JSON pointer ("/components/schemas/User") the mappings of a YAML
// or pretty-printed JSON text hold, read by indentation.
std::set<std::string> pointers(std::string_view text) {
  std::set<std::string> out;
  std::vector<std::pair<std::size_t, std::string>> open;  // indentation, pointer
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t.empty()) continue;
    const std::size_t indent = line.size() - text::trim_start(line).size();
    while (!open.empty() && open.back().first >= indent) open.pop_back();
    const std::string_view key = mapping_key(t);
    if (key.empty()) continue;
    std::string escaped;
    for (const char c : key) escaped += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    std::string pointer = (open.empty() ? std::string() : open.back().second) + "/" + escaped;
    out.insert(pointer);
    open.emplace_back(indent, std::move(pointer));
  }
  return out;
}

// The local JSON pointer a "$ref" line names ("$ref: '#/a/b'"), or empty.
std::string_view local_ref(std::string_view line) {
  const std::size_t at = line.find("$ref");
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + 4);
  const std::size_t hash = rest.find("#/");
  if (hash == std::string_view::npos) return {};
  rest = rest.substr(hash + 1);
  return rest.substr(0, std::min(rest.find_first_of("\"' ,}"), rest.size()));
}

// A local "$ref" one side's new lines write that its own version resolves
// and the merged text no longer does (the other side renamed or removed
// what it points at).
std::string dangling_ref_problem(std::string_view base, std::string_view left, std::string_view right,
                                 std::string_view merged) {
  if (merged.find("$ref") == std::string_view::npos) return {};
  const auto now = pointers(merged);
  const auto base_lines = text::split_lines(base);
  const std::array<std::string_view, 2> sides = {left, right};
  for (std::size_t s = 0; s < 2; ++s) {
    const auto lines = text::split_lines(sides[s]);
    const std::vector<bool> inserted = inserted_lines(base_lines, lines);
    std::optional<std::set<std::string>> own;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string_view ref = inserted[k] ? local_ref(lines[k]) : std::string_view();
      if (ref.empty() || now.contains(std::string(ref))) continue;
      if (!own) own = pointers(sides[s]);
      if (!own->contains(std::string(ref))) continue;
      return fmt::format("the {} side's new lines refer to '#{}' ({} line {}), which the merged file no longer "
                         "holds; merge it by hand",
                         s == 0 ? "left" : "right", ref, s == 0 ? "left" : "right", k + 1);
    }
  }
  return {};
}

// A heading one side adds in the middle of a section (a release cut in a
// changelog: "## 0.4.0" under "## Unreleased") moves the base lines after
// it into the new section; lines the other side adds among them, meant for
// the old section, would land in the new one.
std::string markdown_section_problem(std::string_view base, std::string_view left, std::string_view right) {
  const auto base_lines = text::split_lines(base);
  const auto base_levels = heading_levels(base_lines);
  std::array<std::vector<std::string_view>, 2> lines = {text::split_lines(left), text::split_lines(right)};
  std::array<std::vector<Insertion>, 2> added = {insertions(base_lines, lines[0]), insertions(base_lines, lines[1])};
  for (std::size_t s = 0; s < 2; ++s) {
    const auto levels = heading_levels(lines[s]);
    const auto other_levels = heading_levels(lines[1 - s]);
    for (const Insertion& ins : added[s]) {
      for (std::size_t k = ins.first; k < ins.end; ++k) {
        if (levels[k] == 0 || levels[k] == kFenced) continue;
        // A heading written in place of one the side removes renames it.
        bool renames = false;
        for (std::size_t b = ins.replaced_from; b < ins.before && !renames; ++b)
          renames = base_levels[b] != 0 && base_levels[b] <= levels[k];
        if (renames) continue;
        // The base lines the new heading takes: up to the next heading of
        // its level or above.
        std::size_t to = ins.before;
        while (to < base_lines.size() && (base_levels[to] == 0 || base_levels[to] == kFenced || base_levels[to] > levels[k]))
          ++to;
        bool moved = false;
        for (std::size_t b = ins.before; b < to && !moved; ++b) moved = !text::trim(base_lines[b]).empty();
        if (!moved) continue;
        for (const Insertion& theirs : added[1 - s]) {
          if (theirs.before < ins.before || theirs.before > to) continue;
          // A section of its own, at the new heading's level or above, stays apart.
          std::size_t first = theirs.first;
          while (first < theirs.end && text::trim(lines[1 - s][first]).empty()) ++first;
          if (first < theirs.end && other_levels[first] != 0 && other_levels[first] <= levels[k]) continue;
          return fmt::format("the {} side adds the heading '{}', which moves the lines after it into a new section, "
                             "and the {} side adds lines among them ({} line {}); merge it by hand",
                             s == 0 ? "left" : "right", text::trim(lines[s][k]), s == 0 ? "right" : "left",
                             s == 0 ? "right" : "left", theirs.first + 1);
        }
      }
    }
  }
  return {};
}

// A shell script: the patterns of each "case" statement (a second arm of
// one pattern never runs).
Counts shell_counts(std::string_view text) {
  Counts out;
  std::vector<std::map<std::string, std::size_t>> open;
  std::size_t index = 0;
  bool expect_pattern = false;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.starts_with("case ") && (t.ends_with(" in") || t.find(" in ") != std::string_view::npos)) {
      open.emplace_back();
      expect_pattern = true;
      continue;
    }
    if (t.starts_with("esac") && !open.empty()) {
      keep_most(out, fmt::format("case {}", ++index), open.back());
      open.pop_back();
      expect_pattern = false;
      continue;
    }
    if (open.empty()) continue;
    if (expect_pattern) {
      const std::size_t close = t.find(')');
      if (close == std::string_view::npos) continue;
      std::string_view patterns = t.substr(t.front() == '(' ? 1 : 0, close - (t.front() == '(' ? 1 : 0));
      for (std::size_t bar = patterns.find('|');; bar = patterns.find('|')) {
        const std::string_view p = text::trim(patterns.substr(0, bar));
        if (!p.empty()) ++open.back()[std::string(p)];
        if (bar == std::string_view::npos) break;
        patterns.remove_prefix(bar + 1);
      }
      expect_pattern = false;
    }
    expect_pattern = t.ends_with(";;") || t.ends_with(";&") || t.ends_with(";;&");
  }
  // A function defined twice: the later definition silently wins.
  keep_most(out, "functions", shell_functions(text));
  return out;
}

// The names a kind of file defines (a shell function, a YAML anchor, a CSS
// custom property, a Makefile target) are read as NameKinds.

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }
bool variable_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Each place `name` follows `lead` in `line` as a whole name: the char
// before `lead` is none of `name_char` when `alone`, the one after the
// name is not part of it.
bool has_name(std::string_view line, std::string_view lead, std::string_view name, bool alone,
              bool (*part)(char) = name_char) {
  const std::string needle = std::string(lead) + std::string(name);
  for (std::size_t at = line.find(needle); at != std::string_view::npos; at = line.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    if (alone && at > 0 && (name_char(line[at - 1]) || line[at - 1] == lead.front())) continue;
    if (end < line.size() && part(line[end])) continue;
    return true;
  }
  return false;
}

// The names after `lead` at a word's start (YAML "&anchor", CSS
// "--name:"), with what must follow them.
std::set<std::string> names_after(std::string_view text, char lead, std::string_view then) {
  std::set<std::string> out;
  for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
    if (at > 0 && (name_char(text[at - 1]) || text[at - 1] == lead)) continue;
    std::size_t end = at + 1;
    while (end < text.size() && name_char(text[end])) ++end;
    if (end == at + 1 || (lead == '-' && text[at + 1] != '-')) continue;
    std::size_t k = end;
    while (!then.empty() && k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (!then.empty() && text.substr(k, then.size()) != then) continue;
    out.insert(std::string(text.substr(lead == '-' ? at + 2 : at + 1, end - at - (lead == '-' ? 2 : 1))));
  }
  return out;
}

std::set<std::string> shell_defined(std::string_view text) {
  std::set<std::string> out;
  for (const auto& [name, n] : shell_functions(text)) out.insert(name);
  return out;
}

// A shell script's variables: "NAME=value" at a command's start (after
// "export", "local", "readonly" or "declare -x" too), "for NAME in",
// "read NAME".
std::set<std::string> shell_variables(std::string_view text) {
  std::set<std::string> out;
  for (const std::string_view line : text::split_lines(text)) {
    std::string_view t = text::trim(line);
    for (bool again = true; again;) {
      again = false;
      for (const std::string_view w : {"export ", "local ", "readonly ", "declare ", "-x ", "-r ", "for ", "read "}) {
        if (t.starts_with(w)) {
          t = text::trim_start(t.substr(w.size()));
          again = true;
        }
      }
    }
    std::size_t end = 0;
    while (end < t.size() && variable_char(t[end])) ++end;
    if (end == 0 || std::isdigit(static_cast<unsigned char>(t[0]))) continue;
    const std::string_view rest = t.substr(end);
    const bool assigns = rest.starts_with('=') || rest.starts_with("+=") || rest.starts_with(" in ");
    if (assigns || (rest.empty() && text::trim(line).starts_with("read "))) out.insert(std::string(t.substr(0, end)));
  }
  return out;
}

std::set<std::string> yaml_anchors(std::string_view text) { return names_after(text, '&', ""); }

// An OpenTelemetry Collector's components ("otlp", "attributes/env"): the
// keys under its top-level receivers, processors, exporters, connectors
// and extensions, in a file that lays out pipelines.
constexpr std::string_view kComponentKinds[] = {"receivers", "processors", "exporters", "connectors", "extensions"};
std::set<std::string> collector_components(std::string_view text) {
  std::set<std::string> out;
  if (text.find("pipelines:") == std::string_view::npos) return out;
  bool in_kind = false;
  std::size_t depth = 0;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t.empty() || t.starts_with('#')) continue;
    const std::size_t indent = line.size() - text::trim_start(line).size();
    if (indent == 0) {
      in_kind = std::ranges::find(kComponentKinds, yaml_key(t)) != std::end(kComponentKinds);
      depth = 0;
    } else if (in_kind && (depth == 0 || indent == depth) && !yaml_key(t).empty()) {
      depth = indent;
      out.insert(std::string(unquoted(yaml_key(t))));
    }
  }
  return out;
}
// A pipeline's or the service's list that names a component:
// "receivers: [otlp, kafka]" or an item "- otlp".
bool names_component(std::string_view line, std::string_view name) {
  const std::string_view t = text::trim(line);
  if (t.starts_with("- ")) return unquoted(text::trim(t.substr(2))) == name;
  if (std::ranges::find(kComponentKinds, yaml_key(t)) == std::end(kComponentKinds)) return false;
  const std::size_t open = t.find('['), close = t.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  for (std::string_view items = t.substr(open + 1, close - open - 1); !items.empty();) {
    const std::size_t comma = std::min(items.find(','), items.size());
    if (unquoted(text::trim(items.substr(0, comma))) == name) return true;
    items = comma == items.size() ? std::string_view() : items.substr(comma + 1);
  }
  return false;
}
bool yaml_alias(std::string_view line, std::string_view name) { return has_name(line, "*", name, true); }

// The keys one level under a top-level key ("jobs:", "services:") of a
// YAML text: a workflow's jobs, a compose file's services.
std::set<std::string> yaml_children(std::string_view text, std::string_view parent) {
  std::set<std::string> out;
  bool in = false;
  std::size_t child = 0;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t.empty() || t.starts_with('#')) continue;
    const std::size_t indent = line.size() - text::trim_start(line).size();
    if (indent == 0) {
      in = t.starts_with(parent) && t.substr(parent.size()).starts_with(':');
      child = 0;
      continue;
    }
    if (!in) continue;
    if (child == 0) child = indent;
    if (indent != child) continue;
    if (const std::string_view key = mapping_key(t); !key.empty()) out.insert(std::string(key));
  }
  return out;
}
std::set<std::string> workflow_jobs(std::string_view text) { return yaml_children(text, "jobs"); }
std::set<std::string> compose_services(std::string_view text) { return yaml_children(text, "services"); }

// A job or service named as another's dependency: "needs: build",
// "needs: [lint, build]", a list item "- build" (of "needs:" or
// "depends_on:"), a long-form "build:" under "depends_on:" is read as a
// key, and "service: build" of "extends".
bool named_dependency(std::string_view line, std::string_view name) {
  std::string_view t = text::trim(line);
  if (t.starts_with("needs:") || t.starts_with("depends_on:") || t.starts_with("service:"))
    return contains_word(t.substr(t.find(':') + 1), name);
  if (!t.starts_with("- ")) return false;
  t = text::trim(t.substr(2));
  if ((t.starts_with('"') || t.starts_with('\'')) && t.size() >= 2) t = t.substr(1, t.size() - 2);
  return t == name || (t.starts_with(name) && t.substr(name.size()).starts_with(':'));
}

std::set<std::string> css_properties(std::string_view text) { return names_after(text, '-', ":"); }
bool css_var(std::string_view line, std::string_view name) {
  for (std::size_t at = line.find("var("); at != std::string_view::npos; at = line.find("var(", at + 1)) {
    const std::string_view rest = text::trim_start(line.substr(at + 4));
    if (rest.starts_with("--") && rest.substr(2).starts_with(name) &&
        (rest.size() == name.size() + 2 || !name_char(rest[name.size() + 2])))
      return true;
  }
  return false;
}

std::set<std::string> env_defined(std::string_view text) {
  std::set<std::string> out;
  for (const auto& [at, n] : env_counts(text)) out.insert(at.second);
  return out;
}
bool env_reference(std::string_view line, std::string_view name) {
  return has_name(line, "${", name, false, variable_char) || has_name(line, "$", name, false, variable_char);
}

// A Makefile's rule line ("targets: prerequisites"), split at its colon;
// none for a recipe, an assignment or a double-colon rule.
std::optional<std::pair<std::string_view, std::string_view>> make_rule(std::string_view line) {
  if (line.empty() || line.front() == '\t' || line.front() == '#' || line.front() == ' ') return std::nullopt;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || line.substr(0, colon).find('=') != std::string_view::npos) return std::nullopt;
  const std::string_view after = line.substr(colon + 1);
  if (after.starts_with(':') || after.starts_with('=')) return std::nullopt;
  return std::pair{line.substr(0, colon), after.substr(0, after.find(';'))};
}

std::set<std::string> make_targets(std::string_view text) {
  std::set<std::string> out;
  for (const std::string_view line : text::split_lines(text))
    if (const auto rule = make_rule(line))
      for (const std::string_view word : words_of(rule->first))
        if (!word.starts_with('.') && word.find('%') == std::string_view::npos) out.insert(std::string(word));
  return out;
}
// A target named as a prerequisite or made by a recipe's "$(MAKE) name".
bool make_target_use(std::string_view line, std::string_view name) {
  std::string_view words;
  if (const auto rule = make_rule(line)) words = rule->second;
  else if (line.starts_with('\t') && line.find("$(MAKE)") != std::string_view::npos) words = line.substr(line.find("$(MAKE)") + 7);
  const auto named = words_of(words);
  return std::ranges::find(named, name) != named.end();
}

// A Makefile's variables ("NAME := value", any of its assignments).
std::set<std::string> make_variables(std::string_view text) {
  std::set<std::string> out;
  for (const std::string_view line : text::split_lines(text)) {
    std::string_view t = line;
    for (const std::string_view prefix : {"export ", "override "})
      if (t.starts_with(prefix)) t = text::trim_start(t.substr(prefix.size()));
    std::size_t end = 0;
    while (end < t.size() && variable_char(t[end])) ++end;
    const std::string_view op = text::trim_start(t.substr(end));
    if (end > 0 && (op.starts_with('=') || op.starts_with(":=") || op.starts_with("::=") || op.starts_with("?=") ||
                    op.starts_with("+=") || op.starts_with("!=")))
      out.insert(std::string(t.substr(0, end)));
  }
  return out;
}
bool make_variable_use(std::string_view line, std::string_view name) {
  for (const std::string_view lead : {"$(", "${"}) {
    const char close = lead[1] == '(' ? ')' : '}';
    const std::string needle = std::string(lead) + std::string(name);
    for (std::size_t at = line.find(needle); at != std::string_view::npos; at = line.find(needle, at + 1)) {
      const std::size_t end = at + needle.size();
      if (end < line.size() && (line[end] == close || line[end] == ':')) return true;
    }
  }
  return false;
}

// A Dockerfile's named stages ("FROM image AS name"), used by "--from="
// and as another stage's image.
std::set<std::string> docker_stages(std::string_view text) {
  std::set<std::string> out;
  for (const std::string_view line : text::split_lines(text)) {
    const auto words = words_of(text::trim(line));
    if (words.size() == 4 && text::to_lower(words[0]) == "from" && text::to_lower(words[2]) == "as")
      out.insert(std::string(words[3]));
  }
  return out;
}
// A Dockerfile's build arguments and environment variables, read as
// "$NAME" or "${NAME}" by later instructions. "ENV NAME=${NAME}" passes an
// argument on: it reads the name rather than defines it.
std::set<std::string> docker_variables(std::string_view text) {
  std::set<std::string> out;
  for (const std::string_view line : text::split_lines(text)) {
    for (const auto& [at, n] : docker_counts(line)) {
      if (!at.second.starts_with("ENV ") && !at.second.starts_with("ARG ")) continue;
      const std::string name = at.second.substr(4);
      if (!env_reference(line, name)) out.insert(name);
    }
  }
  return out;
}

bool docker_stage_use(std::string_view line, std::string_view name) {
  const auto words = words_of(text::trim(line));
  if (words.size() >= 2 && text::to_lower(words[0]) == "from" && words[1] == name) return true;
  return has_name(line, "--from=", name, false);
}

// The templates a Go or Helm template file defines ("{{ define "x" }}"),
// by their quoted names, and a line that includes one.
std::set<std::string> defined_templates(std::string_view text) {
  std::set<std::string> out;
  for (const auto& [at, n] : template_counts(text))
    if (at.second.starts_with("define ")) out.insert(at.second.substr(7));
  return out;
}
bool includes_template(std::string_view line, std::string_view name) {
  for (const std::string_view how : {"include ", "template "})
    for (std::size_t at = line.find(how); at != std::string_view::npos; at = line.find(how, at + 1))
      if (text::trim_start(line.substr(at + how.size())).starts_with(name)) return true;
  return false;
}

constexpr NameKind kShellFunctions = {"function", shell_defined, runs_command};
constexpr NameKind kTemplates = {"template", defined_templates, includes_template};
constexpr NameKind kShellVariables = {"variable", shell_variables, env_reference};
constexpr NameKind kYamlAnchors = {"anchor", yaml_anchors, yaml_alias};
constexpr NameKind kCollectorComponents = {"component", collector_components, names_component};
constexpr NameKind kCssProperties = {"custom property", css_properties, css_var};
constexpr NameKind kEnvVariables = {"variable", env_defined, env_reference};
constexpr NameKind kMakeTargets = {"target", make_targets, make_target_use};
constexpr NameKind kMakeVariables = {"variable", make_variables, make_variable_use};
constexpr NameKind kDockerStages = {"stage", docker_stages, docker_stage_use};
constexpr NameKind kDockerVariables = {"variable", docker_variables, env_reference};
constexpr NameKind kWorkflowJobs = {"job", workflow_jobs, named_dependency};
constexpr NameKind kComposeServices = {"service", compose_services, named_dependency};

// A name one side removes or renames (it defines and uses it no more)
// that the other side's new lines use.
std::string removed_name_problem(const NameKind& kind, std::string_view base, std::string_view left,
                                 std::string_view right, std::string_view merged) {
  const auto defined = kind.defined(base);
  if (defined.empty()) return {};
  const std::array<std::string_view, 2> sides = {left, right};
  const auto merged_names = kind.defined(merged);
  const auto base_lines = text::split_lines(base);
  const auto merged_lines = text::split_lines(merged);
  const std::set<std::string_view> in_merged(merged_lines.begin(), merged_lines.end());
  for (std::size_t s = 0; s < 2; ++s) {
    const auto own = kind.defined(sides[s]);
    const auto own_lines = text::split_lines(sides[s]);
    const auto other_lines = text::split_lines(sides[1 - s]);
    // The other side's new lines: those its diff against the base inserts
    // (a new line may repeat one the base has elsewhere).
    const std::vector<bool> inserted = inserted_lines(base_lines, other_lines);
    for (const std::string& name : defined) {
      if (own.contains(name) || merged_names.contains(name)) continue;
      if (std::ranges::any_of(own_lines, [&](std::string_view line) { return kind.uses(line, name); })) continue;
      for (std::size_t k = 0; k < other_lines.size(); ++k) {
        if (!inserted[k] || !in_merged.contains(other_lines[k]) || !kind.uses(other_lines[k], name)) continue;
        return fmt::format("the {} side removes or renames the {} '{}', but the {} side's new lines use it "
                           "({} line {}); merge it by hand",
                           s == 0 ? "left" : "right", kind.what, name, s == 0 ? "right" : "left",
                           s == 0 ? "right" : "left", k + 1);
      }
    }
  }
  return {};
}

// The kinds of names a file of this path defines and uses.
std::vector<const NameKind*> name_kinds(std::string_view path) {
  const std::string_view ext = path_extension(path);
  if (is_shell(path)) return {&kShellFunctions, &kShellVariables};
  if (ext == "yaml" || ext == "yml") {
    if (path.find(".github/workflows/") != std::string_view::npos) return {&kYamlAnchors, &kWorkflowJobs};
    const std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    if (name.find("compose") != std::string_view::npos) return {&kYamlAnchors, &kComposeServices};
    return {&kYamlAnchors, &kCollectorComponents};
  }
  if (ext == "css" || ext == "scss" || ext == "less") return {&kCssProperties};
  if (ext == "tpl" || ext == "gotmpl" || ext == "tmpl") return {&kTemplates};
  if (is_env_file(path)) return {&kEnvVariables};
  if (is_makefile(path)) return {&kMakeTargets, &kMakeVariables};
  if (is_dockerfile(path)) return {&kDockerStages, &kDockerVariables};
  if (const NameKind* kind = script_name_kind(path)) {
    if (const NameKind* properties = script_property_kind(path)) return {kind, properties};
    return {kind};
  }
  return config_name_kinds(path);
}

// How a message names a counted key.
std::string describe(const std::string& place, const std::string& key) {
  if (place == "[tables]") return fmt::format("table '[{}]'", key);
  if (key.starts_with("- ")) return fmt::format("list entry '{}'", key.substr(2));
  // A Markdown list's place ends "list 3", its numbers are its keys.
  const std::size_t list = place.rfind("list ");
  if (list != std::string::npos && place.find(' ', list + 5) == std::string::npos &&
      std::isdigit(static_cast<unsigned char>(key.front())))
    return fmt::format("list item number '{}.'", key);
  return fmt::format("key '{}'", key.size() >= 2 && key.front() == '"' ? key.substr(1, key.size() - 2) : key);
}

// Why a merged text holds a key of `counts` more often than one block of
// its place does in the base or either side; empty when none.
std::string repeated_key_problem(Counts (*counts)(std::string_view), std::string_view base, std::string_view left,
                                 std::string_view right, std::string_view merged);

}  // namespace

std::string data_key_problem(std::string_view file_path, std::string_view base, std::string_view left,
                             std::string_view right, std::string_view merged) {
  const std::string_view ext = path_extension(file_path);
  Counts (*counts)(std::string_view) = nullptr;
  if (ext == "json" || ext == "jsonc" || ext == "json5" || ext == "avsc") counts = json_counts;
  else if (ext == "yaml" || ext == "yml") counts = yaml_counts;
  else if (ext == "toml") counts = toml_counts;
  else if ((ext == "ini" || ext == "cfg" || ext == "editorconfig" || ext == "gitmodules" || ext == "gitconfig" ||
            ext == "npmrc") &&
           !script_key_counter(file_path))
    counts = ini_counts;
  else if (ext == "csv") counts = csv_counts;
  else if (ext == "tsv") counts = tsv_counts;
  else if (ext == "css" || ext == "scss" || ext == "less") counts = css_counts;
  else if (is_env_file(file_path)) counts = env_counts;
  else if (is_makefile(file_path)) counts = make_counts;
  else if (is_dockerfile(file_path)) counts = docker_counts;
  else if (ext == "md" || ext == "markdown") counts = markdown_counts;
  else if (is_shell(file_path)) counts = shell_counts;
  else counts = config_key_counter(file_path, merged);
  if (!counts) counts = script_key_counter(file_path);
  if (ext == "md" || ext == "markdown")
    if (std::string problem = markdown_section_problem(base, left, right); !problem.empty()) return problem;
  if (ext == "yaml" || ext == "yml" || ext == "json")
    if (std::string problem = dangling_ref_problem(base, left, right, merged); !problem.empty()) return problem;
  if (std::string problem = c_signature_problem(file_path, base, left, right, merged); !problem.empty()) return problem;
  if (std::string problem = brace_signature_problem(file_path, base, left, right, merged); !problem.empty())
    return problem;
  if (std::string problem = script_signature_problem(file_path, base, left, right, merged); !problem.empty())
    return problem;
  if (std::string problem = kotlin_component_problem(file_path, base, left, right, merged); !problem.empty())
    return problem;
  if (std::string problem = swift_switch_problem(file_path, left, right, merged); !problem.empty()) return problem;
  if (std::string problem = swift_payload_problem(file_path, base, left, right, merged); !problem.empty())
    return problem;
  if (std::string problem = member_clash_problem(file_path, left, right, merged); !problem.empty()) return problem;
  if (std::string problem = brace_abstract_problem(file_path, base, left, right, merged); !problem.empty())
    return problem;
  if (std::string problem = brace_rename_problem(file_path, base, left, right, merged); !problem.empty())
    return problem;
  if (std::string problem = closed_set_problem(file_path, base, left, right, merged); !problem.empty()) return problem;
  if (std::string problem = zig_literal_problem(file_path, base, left, right, merged); !problem.empty()) return problem;
  if (std::string problem = brace_field_type_problem(file_path, base, left, right, merged); !problem.empty())
    return problem;
  if (std::string problem = brace_member_clash_problem(file_path, left, right, merged); !problem.empty())
    return problem;
  if (std::string problem = table_size_problem(file_path, base, left, right, merged); !problem.empty()) return problem;
  for (const NameKind* kind : name_kinds(file_path))
    if (std::string problem = removed_name_problem(*kind, base, left, right, merged); !problem.empty()) return problem;
  // Programs (scripts, recipes, queries) have their names read by their
  // kinds above, where a word in a string or a comment is no use of one.
  const bool program = is_shell(file_path) || is_makefile(file_path) || is_dockerfile(file_path) || ext == "sql" ||
                       script_name_kind(file_path) != nullptr;
  if (!program)
    if (std::string problem = renamed_word_problem(base, left, right, merged); !problem.empty()) return problem;
  if (std::string problem = repeated_key_problem(template_counts, base, left, right, merged); !problem.empty())
    return problem;
  if (std::string problem = graphql_interface_problem(file_path, base, left, right, merged); !problem.empty())
    return problem;
  if (ext == "editorconfig")
    if (std::string problem = repeated_key_problem(editorconfig_extension_counts, base, left, right, merged);
        !problem.empty())
      return problem;
  if (ext == "nix")
    if (std::string problem = repeated_key_problem(nix_attribute_counts, base, left, right, merged); !problem.empty())
      return problem;
  if (ext == "lua")
    if (std::string problem = repeated_key_problem(lua_keymap_counts, base, left, right, merged); !problem.empty())
      return problem;
  if ((ext == "yaml" || ext == "yml") && file_name(file_path).find("compose") != std::string_view::npos)
    if (std::string problem = repeated_key_problem(compose_port_counts, base, left, right, merged); !problem.empty())
      return problem;
  if (!counts) return {};
  return repeated_key_problem(counts, base, left, right, merged);
}

namespace {

std::string repeated_key_problem(Counts (*counts)(std::string_view), std::string_view base, std::string_view left,
                                 std::string_view right, std::string_view merged) {
  // Mostly no key stands twice in the merged file: the versions are
  // counted only when one does.
  const Counts now = counts(merged);
  if (std::ranges::none_of(now, [](const auto& entry) { return entry.second >= 2; })) return {};
  const std::array<Counts, 3> before = {counts(base), counts(left), counts(right)};
  std::vector<std::string> problems;
  for (const auto& [at, n] : now) {
    if (n < 2) continue;
    std::size_t most = 0;
    for (const Counts& c : before) {
      const auto it = c.find(at);
      if (it != c.end()) most = std::max(most, it->second);
    }
    if (n <= most) continue;
    const auto& [place, key] = at;
    const auto held = [&](const Counts& c) { return c.contains(at); };
    const bool both = !held(before[0]) && held(before[1]) && held(before[2]);
    const std::string shown = describe(place, key);
    const std::string where = place == "[tables]" ? "the file" : "one block";
    problems.push_back(both ? fmt::format("both sides add the {}, which the merged file would hold {} times in {}; "
                                          "keep one by hand",
                                          shown, n, where)
                            : fmt::format("the merged file would hold the {} {} times in {}, more often than the base "
                                          "or either side; keep one by hand",
                                          shown, n, where));
  }
  return fmt::format("{}", fmt::join(problems, "; "));
}

}  // namespace

}  // namespace zorv
