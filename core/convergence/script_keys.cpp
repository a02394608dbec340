/*
 * Tells what names a script, schema, build or config text declares, and uses that to judge a merge
 * of two sides. A path is mapped to a family and to one usual extension; these pick a counter that
 * reads the text line by line, turns each line into a key or nothing, and counts the keys per
 * block or per file. The other entry points compare base, left, right and merged texts and return
 * an empty string when they find nothing, or a message that asks for a merge by hand. The reading
 * is textual, without a parser: indentation, leading words and quotes stand in for a grammar.
 * Functions share no mutable state, so they may be called in any order.
 */
#include "core/convergence/script_keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/convergence/cleanup.hpp"
#include "core/convergence/diff3.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// Decides which reading rules apply to a path. Gem is not a result of family_of:
// script_key_counter picks it by file name, so that a Gemfile still counts as Dynamic for the
// checks on functions and signatures.
enum class Family { None, Typed, Dynamic, Nix, Bazel, Just, Po, Tex, Rst, Sql, Schema, Haskell, Procfile, Unit, Gem };

// With no slash the whole path is the name. The result is a view into the path, so it lives as
// long as the caller's text does.
std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The tests run in order and the first match wins. The ".gradle.kts" test has to stand before the
// "kts" one, or a Gradle build would be read as Typed. Files without a telling extension, such as
// BUILD or Procfile, are matched by their base name.
Family family_of(std::string_view path) {
  const std::string_view name = base_name(path);
  const std::string_view ext = path_extension(path);
  if (name.ends_with(".gradle.kts")) return Family::None;  // read as a Gradle build
  if (ext == "kt" || ext == "kts" || ext == "swift" || ext == "scala" || ext == "sc") return Family::Typed;
  if (ext == "rb" || ext == "rake" || ext == "php" || ext == "lua" || ext == "pl" || ext == "pm" || ext == "R" ||
      ext == "r" || ext == "zig" || ext == "ps1" || ext == "psm1" || name == "Rakefile" || name == "Gemfile")
    return Family::Dynamic;
  if (ext == "nix") return Family::Nix;
  if (name == "BUILD" || name == "BUILD.bazel" || ext == "bzl" || name == "WORKSPACE") return Family::Bazel;
  if (name == "justfile" || name == "Justfile" || name == ".justfile" || ext == "just") return Family::Just;
  if (ext == "po" || ext == "pot") return Family::Po;
  if (ext == "tex" || ext == "sty" || ext == "cls") return Family::Tex;
  if (ext == "rst") return Family::Rst;
  if (ext == "sql") return Family::Sql;
  // Elixir, GraphQL and Prisma schemas, Caddyfiles and HAProxy configs: blocks by indentation.
  if (ext == "ex" || ext == "exs" || ext == "graphql" || ext == "gql" || ext == "prisma" || name == "Caddyfile" ||
      (ext == "cfg" && name.starts_with("haproxy")))
    return Family::Schema;
  if (ext == "hs") return Family::Haskell;
  if (name == "Procfile" || name.starts_with("Procfile.")) return Family::Procfile;
  if (ext == "service" || ext == "socket" || ext == "timer" || ext == "mount" || ext == "path") return Family::Unit;
  return Family::None;
}

// The cast matters: std::isalnum is undefined for negative values, which a plain char holds for
// non-ASCII bytes on many platforms.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The leading name of a text, dots, colons and dollar signs included. Trailing dots and colons are
// cut again, so "name: String" gives "name" and "User.save(x)" gives "User.save". A text that
// starts with some other character, such as "<T> f()", gives an empty view, which callers treat as
// no name.
std::string_view word_at(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && (ident_char(t[n]) || t[n] == '.' || t[n] == ':' || t[n] == '$')) ++n;
  // A Ruby method may end in ? or !.
  if (n < t.size() && n > 0 && (t[n] == '?' || t[n] == '!')) ++n;
  while (n > 0 && (t[n - 1] == '.' || t[n - 1] == ':')) --n;
  return t.substr(0, n);
}

// A line without a trailing comment of the family, trimmed. Comment
// markers inside quotes are left alone.
std::string_view code_of(std::string_view line, std::string_view ext) {
  // The '#' marker is on by default and switched off for the listed languages, while "//" is on
  // for the listed ones alone. PHP is in neither exclusion, so both markers end its code.
  const bool hash = ext != "kt" && ext != "kts" && ext != "swift" && ext != "scala" && ext != "lua" && ext != "zig" &&
                    ext != "prisma";
  const bool slashes = ext == "kt" || ext == "kts" || ext == "swift" || ext == "scala" || ext == "php" ||
                       ext == "zig" || ext == "prisma";
  // The quote state starts anew with each line, so a string that runs over several lines is not
  // tracked from one to the next.
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      // Skips the escaped character, so that the \" in "a\" # b" does not close the string and the
      // '#' after it stays part of the code.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if ((hash && c == '#') || (slashes && c == '/' && i + 1 < line.size() && line[i + 1] == '/') ||
             (ext == "lua" && c == '-' && i + 1 < line.size() && line[i + 1] == '-'))
      return text::trim(line.substr(0, i));
  }
  return text::trim(line);
}

// Words dropped before a declaration is read. "private fun load()" and "fun load()" must give the
// same key, or a name declared twice with different modifiers would look like two names.
constexpr std::array<std::string_view, 22> kModifiers = {
    "public",  "private",  "protected", "internal", "override", "open",      "abstract", "final",
    "static",  "suspend",  "inline",    "sealed",   "lazy",     "pub",       "export",   "async",
    "mutating", "fileprivate", "implicit", "extern", "data",   "operator"};
// The declaring word becomes part of the key built in block_key, so "val size" and "var size" are
// two different keys, each with its own count.
constexpr std::array<std::string_view, 16> kDeclarers = {"fun", "def", "func", "function", "sub", "val", "var", "let",
                                                         "const", "class", "object", "struct", "enum", "trait",
                                                         "protocol", "fn"};

// A declaring line without its leading modifiers ("public override ...").
std::string_view without_modifiers(std::string_view t) { return text::without_leading_words(t, kModifiers); }

// The parameter list after a typed language's function name, collapsed, so
// that overloads stay apart.
std::string parameters(std::string_view rest) {
  // The list ends at the first ')', and blanks are evened out by config_collapsed. A list that is
  // not closed on the same line gives an empty string, so such a declaration is told by its name
  // alone.
  if (!rest.starts_with('(')) return {};
  const std::size_t close = rest.find(')');
  return close == std::string_view::npos ? std::string() : config_collapsed(rest.substr(0, close + 1));
}

// What a line of an Elixir module, a GraphQL or Prisma schema, a Caddyfile
// or an HAProxy config declares in its block. Elixir functions have many
// clauses: one whose first argument is a literal is told by it.
std::string schema_key(std::string_view t, std::string_view ext) {
  // Both parts are views into the line: the leading word, and what follows it with blanks skipped.
  // Each language below reads the same pair by its own rules, chosen by the usual extension rather
  // than by the path's own.
  const std::string_view head = word_at(t);
  const std::string_view rest = text::trim_start(t.substr(head.size()));
  if (ext == "ex") {
    if (head == "defmodule") return "module " + std::string(word_at(rest));
    // An entry of a list of tuples, as in a dependency list: "{:jason, ...}" gives "entry jason".
    // The two characters skipped are the brace and the colon.
    if (t.starts_with("{:")) return "entry " + std::string(word_at(t.substr(2)));
    if (head != "def" && head != "defp") return {};
    const std::string_view name = word_at(rest);
    const std::string_view args = rest.substr(name.size());
    if (name.empty() || !args.starts_with('(')) return {};
    // Takes the text between '(' and the first ',' or ')'. For "(:ok, x)" the comma is at 4, so
    // three characters from 1 give ":ok". If neither character is found, the huge count is cut to
    // the end of the text by substr.
    const std::string_view first = text::trim(args.substr(1, args.find_first_of(",)") - 1));
    // A clause whose first argument is a variable or a pattern gets no key, as several such
    // clauses of one name are legal Elixir. A literal gives, for example, "def handle(:ok", and
    // defp clauses get the same "def" prefix.
    if (first.empty() || (first.front() != ':' && first.front() != '"')) return {};
    return "def " + std::string(name) + "(" + std::string(first);
  }
  if (ext == "graphql" || ext == "prisma") {
    // The declaring words share the prefix "type", so an enum and a model of one name fall on the
    // same key. A directive's '@' is dropped before its name is read.
    for (const std::string_view kw : {"type", "input", "interface", "enum", "union", "scalar", "model", "view",
                                      "datasource", "generator", "schema", "directive"})
      if (head == kw && !rest.empty()) return "type " + std::string(word_at(rest.starts_with('@') ? rest.substr(1) : rest));
    // "extend type User" adds to a type that exists, so it must not count as a second declaration.
    // Lines that begin with '@' are attributes of a block and not fields.
    if (head.empty() || head == "extend" || t.starts_with("@")) return {};
    // What follows the name tells a field from other text. word_at has cut the colon off "name:
    // String", so the rest starts with ':'; a field with arguments starts with '(' instead, and an
    // enum value alone on its line leaves nothing.
    const std::string_view after = t.substr(head.size());
    if (ext == "graphql" && (after.starts_with(':') || after.starts_with('(') || after.empty()))
      return "field " + std::string(head);
    if (ext == "prisma" && (after.starts_with(' ') || after.empty())) return "field " + std::string(head);
    return {};
  }
  if (ext == "caddy") return t.starts_with('@') ? "matcher " + std::string(word_at(t.substr(1))) : std::string();
  // HAProxy: its named sections, and each section's servers.
  if (head == "frontend" || head == "backend" || head == "listen" || head == "server")
    return std::string(head) + " " + std::string(rest.substr(0, rest.find_first_of(" \t")));
  return {};
}

// What a code line of Kotlin, Swift, Ruby and the like declares in its
// block: "fun name(params)", "def name", "member NAME", "key name".
std::string block_key(std::string_view t, Family family, std::string_view ext) {
  // Schema texts leave here with or without a key, so none of the rules below is tried on them.
  if (family == Family::Schema) return schema_key(t, ext);
  // A Rake task; a Rails association or scope (a second one of a name
  // replaces the first).
  if (ext == "rb") {
    // The four association words give one prefix, so "has_one :owner" and "belongs_to :owner"
    // count as two of "association owner". Tasks and scopes keep their own word. The colon of a
    // symbol is dropped, which makes "task :build" and "task build:" the same key.
    for (const std::string_view kw : {"task", "has_many", "has_one", "belongs_to", "has_and_belongs_to_many", "scope"}) {
      if (!t.starts_with(kw) || t.size() <= kw.size() || t[kw.size()] != ' ') continue;
      const std::string_view r = text::trim_start(t.substr(kw.size()));
      const std::string_view name = word_at(r.starts_with(':') ? r.substr(1) : r);
      if (!name.empty()) return std::string(kw == "task" || kw == "scope" ? kw : "association") + " " + std::string(name);
    }
  }
  std::string_view rest = without_modifiers(t);
  const std::string_view kw = word_at(rest);
  // Decided before the declarers are tried, because "local" is not one of the modifiers. For
  // "local function f()" the word is cut off and the rest is read like a global function.
  const bool local_lua = ext == "lua" && kw == "local";
  if (local_lua) {
    rest = text::trim_start(rest.substr(5));
    if (!rest.starts_with("function ")) return {};  // a local may shadow another
  }
  const std::string_view head = word_at(rest);
  // The first declaring word that matches settles the key, or settles that there is none: an empty
  // name, as in "fun <T> f()", returns at once and does not fall through to the later rules.
  for (const std::string_view d : kDeclarers) {
    if (head != d || rest.size() <= d.size() || rest[d.size()] != ' ') continue;
    const std::string_view after = text::trim_start(rest.substr(d.size()));
    const std::string_view name = word_at(after);
    if (name.empty()) return {};
    const bool callable = d == "fun" || d == "func" || d == "def" || d == "function" || d == "fn";
    std::string key = std::string(d) + " " + std::string(name);
    // In a Typed language "fun f(a: Int)" and "fun f(a: String)" may stand side by side, so the
    // parameters join the key. For the other families the name alone counts, since a second
    // definition of it replaces or clashes with the first.
    if (callable && family == Family::Typed) key += parameters(after.substr(name.size()));
    return key;
  }
  // A Swift enum case, one name to a line.
  if (head == "case" && ext == "swift") {
    // An ending colon marks a pattern of a switch rather than a case of an enum, so such a line
    // gives no key.
    const std::string_view name = word_at(text::trim_start(rest.substr(4)));
    if (!name.empty() && !t.ends_with(':')) return "case " + std::string(name);
    return {};
  }
  // R: name <- function(...).
  if ((ext == "R" || ext == "r") && t.find("<- function") != std::string_view::npos)
    return "function " + std::string(word_at(t));
  // PowerShell parameters: [type]$Name.
  if (ext == "ps1" || ext == "psm1") {
    std::string_view p = t;
    while (p.starts_with('[')) p = p.substr(std::min(p.find(']') + 1, p.size()));
    // Once the leading brackets are cut, "[string]$Name," leaves "$Name,", which gives "parameter
    // Name".
    if (p.starts_with('$') && !word_at(p.substr(1)).empty()) return "parameter " + std::string(word_at(p.substr(1)));
    return {};
  }
  // An enum member or list entry alone on its line: "NAME,".
  if (t.ends_with(',') && word_at(t).size() + 1 == t.size() && ext != "rb") return "member " + std::string(word_at(t));
  // A table or hash entry: key = v, key => v, 'key' => v.
  if (t.ends_with(',') || (family == Family::Nix && t.ends_with(';'))) {
    // Reads the key left of "=>" or, where there is no arrow, left of " = ". The spaces around '='
    // are asked for so that "==" or "a=b" inside a value is not taken for an entry; Nix may write
    // it without them, hence the fallback.
    std::string_view k = t;
    std::size_t arrow = k.find("=>");
    std::size_t eq = k.find(" = ");
    if (family == Family::Nix && eq == std::string_view::npos) eq = k.find('=');
    const std::size_t at = arrow != std::string_view::npos ? arrow : eq;
    if (at == std::string_view::npos || at == 0) return {};
    k = text::trim(k.substr(0, at));
    // Matching quotes are removed, so 'name' and "name" count as the same key. The length test
    // keeps a lone quote character from being treated as a pair.
    if (k.size() >= 2 && (k.front() == '\'' || k.front() == '"') && k.back() == k.front()) k = k.substr(1, k.size() - 2);
    // A left side with blanks, brackets or calls in it is an expression and not a plain key, so
    // the line is left uncounted.
    if (k.empty() || !std::ranges::all_of(k, [](char c) { return ident_char(c) || c == '.' || c == '-' || c == '/'; }))
      return {};
    return "key " + std::string(k);
  }
  // A Ktor route: get("/path") { ... }; a path's wildcards match whatever
  // they are named.
  if (ext == "kt") {
    // The verb must be followed directly by an open parenthesis and a quote. The path is then read
    // from two characters past the verb up to the closing quote; without a closing quote there is
    // no key.
    for (const std::string_view verb : {"get", "post", "put", "patch", "delete", "head", "options", "route"}) {
      if (!t.starts_with(verb) || !t.substr(verb.size()).starts_with("(\"")) continue;
      const std::size_t close = t.find('"', verb.size() + 2);
      if (close == std::string_view::npos) return {};
      std::string path;
      for (std::size_t i = verb.size() + 2; i < close; ++i) {
        path += t[i];
        // Drops the name inside braces. After '{' is copied, the index moves to just before '}',
        // and the loop's own step then copies the '}'. So "/users/{id}" and "/users/{userId}" both
        // become "/users/{}" and count as one route.
        if (t[i] == '{' && t.find('}', i) < close) i = t.find('}', i) - 1;
      }
      return "route " + std::string(verb) + " " + path;
    }
  }
  // A Laravel route: Route::get('/path', ...).
  if (ext == "php" && t.starts_with("Route::")) {
    // The key runs from "Route::" up to the first comma, thus verb and path: "route
    // Route::get('/path'". The comma must come after the parenthesis, or there is no path argument
    // to tell the route by.
    const std::size_t open = t.find('(');
    const std::size_t comma = t.find(',');
    if (open != std::string_view::npos && comma != std::string_view::npos && comma > open)
      return "route " + std::string(t.substr(0, comma));
  }
  return {};
}

// The type a Swift line opens or extends ("struct User {", "extension
// User: Codable {"), or empty.
std::string_view swift_type_of(std::string_view t) {
  // A type line must end with '{' to open a block here. "class func make() {" starts with the word
  // class too, but declares a type method, so the names func, var and let are turned away.
  const std::string_view rest = without_modifiers(t);
  for (const std::string_view kw : {"struct", "class", "enum", "actor", "extension"}) {
    if (!rest.starts_with(kw) || rest.size() <= kw.size() || rest[kw.size()] != ' ') continue;
    if (!t.ends_with('{')) return {};
    const std::string_view name = word_at(text::trim_start(rest.substr(kw.size())));
    return name == "func" || name == "var" || name == "let" ? std::string_view() : name;
  }
  return {};
}

// The most one block holds of each key, blocks found by indentation: a
// line's block is that of the nearest line before it indented less.
// The type a Scala implicit value or given instance provides
// ("implicit val f: Format[Order] = ...", "given Format[Order] = ...").
// Two of one type in one scope make every use of it ambiguous.
std::string scala_instance(std::string_view t) {
  std::string_view rest;
  if (t.starts_with("implicit ")) {
    rest = text::trim_start(t.substr(9));
    if (rest.starts_with("lazy ")) rest = text::trim_start(rest.substr(5));
    if (!rest.starts_with("val ") && !rest.starts_with("def ")) return {};
    rest = rest.substr(4);
    const std::size_t colon = rest.find(':');
    // A parenthesis before the colon belongs to a definition with parameters, which is not a plain
    // instance of the type, so it gives no key.
    if (colon == std::string_view::npos || rest.substr(0, colon).find('(') != std::string_view::npos) return {};
    rest = rest.substr(colon + 1);
  } else if (t.starts_with("given ")) {
    rest = text::trim_start(t.substr(6));
    // A given may be named ("given f: Format[Order]") or not. The text before the colon is a name
    // when it holds no bracket, parenthesis or blank; otherwise the colon belongs to the type and
    // nothing is cut.
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos && rest.substr(0, colon).find_first_of("[( ") == std::string_view::npos)
      rest = rest.substr(colon + 1);
  } else {
    return {};
  }
  // The type ends at " =" or " with", whichever comes first. A search that finds nothing gives
  // npos, the largest value, so the minimum picks the other one, and with neither the whole rest
  // is the type.
  const std::size_t end = std::min(rest.find(" ="), rest.find(" with"));
  const std::string type = config_collapsed(text::trim(rest.substr(0, end)));
  return type.empty() ? std::string() : "instance " + type;
}

// Each code line is counted in the block of its parent and may itself become the parent of deeper
// lines. With "class A {" at column 0 and "fun f()" at column 2, the class line gets id 1 and the
// function is counted in block 1; a "}" at column 0 takes both off the stack. Id 0 is the top
// level. Blank and comment lines are skipped, so they cannot close a block.
KeyCounts indented_counts(std::string_view text, Family family, std::string_view ext) {
  struct Open {
    std::size_t indent;
    std::string place;
    std::size_t id;
  };
  std::vector<Open> stack;
  // From block id to its place and key counts. The place is the chain of enclosing lines, joined
  // by " > ". Two blocks can have the same place, and their separate ids keep their counts from
  // being added up.
  std::map<std::size_t, std::pair<std::string, std::map<std::string, std::size_t>>> blocks;
  std::map<std::string, std::size_t> types;  // the block of each Swift type, by its place
  std::size_t next_id = 1;
  blocks[0].first = "";
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = code_of(line, ext);
    if (t.empty()) continue;
    const std::size_t indent = line.find_first_not_of(" \t");
    while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();
    const std::size_t id = stack.empty() ? 0 : stack.back().id;
    if (std::string key = block_key(t, family, ext); !key.empty()) ++blocks[id].second[key];
    // Counted beside the key above, not instead of it: "implicit val f: Format[Order] = x" gives
    // both "val f" and "instance Format[Order]".
    if (std::string key = ext == "scala" ? scala_instance(t) : std::string(); !key.empty()) ++blocks[id].second[key];
    std::string place = stack.empty() ? std::string() : stack.back().place + " > ";
    // A Swift type and each extension of it share one set of members.
    const std::string_view type = ext == "swift" ? swift_type_of(t) : std::string_view();
    // A Swift type is placed by its name instead of its line, so "struct User {" and "extension
    // User: Codable {" at one level have the same place. The second finds the first's id and adds
    // to its counts, which lets a member declared in both show up as two.
    place += type.empty() ? config_collapsed(t) : "type " + std::string(type);
    if (const auto seen = type.empty() ? types.end() : types.find(place); seen != types.end()) {
      stack.push_back({indent, std::move(place), seen->second});
      continue;
    }
    if (!type.empty()) types[place] = next_id;
    // The place is copied into the maps before the push moves it away, and next_id is raised last,
    // so that the map entries and the stack entry carry the same id.
    blocks[next_id].first = place;
    stack.push_back({indent, std::move(place), next_id++});
  }
  KeyCounts out;
  for (const auto& [id, block] : blocks)
    if (!block.second.empty()) keep_most(out, block.first, block.second);
  return out;
}

// What a line of the other families defines for the whole file.
std::string file_key(std::string_view line, Family family) {
  // The trimmed text is used to read names, while the untrimmed line is still needed by the Just
  // and Haskell rules to see whether it starts in the first column.
  const std::string_view t = text::trim(line);
  switch (family) {
    case Family::Bazel:
      if (t.starts_with("name = ") || t.starts_with("name=")) return "target " + std::string(text::trim(t.substr(t.find('=') + 1)));
      return {};
    case Family::Just: {
      // Indented lines are the body of a recipe, so they cannot start one.
      if (line.empty() || line[0] == ' ' || line[0] == '\t' || t.starts_with('#')) return {};
      // A leading '@' only makes the recipe quiet; without it "@build:" and "build:" give the same
      // key. A line with ":=" is an assignment or a setting and gives none.
      const std::string_view r = t.starts_with('@') ? t.substr(1) : t;
      const std::string_view name = word_at(r);
      const std::size_t colon = r.find(':');
      if (name.empty() || colon == std::string_view::npos || r.substr(colon).starts_with(":=")) return {};
      if (r.find(":=") != std::string_view::npos) return {};
      return "recipe " + std::string(name);
    }
    case Family::Tex:
      // A package loaded twice clashes when the options differ.
      if (t.starts_with("\\usepackage")) {
        std::string_view r = t.substr(11);
        if (r.starts_with('[')) r = r.substr(std::min(r.size(), r.find(']') + 1));
        if (!r.starts_with('{') || r.find('}') == std::string_view::npos) return {};
        return "\\usepackage" + std::string(r.substr(0, r.find('}') + 1));
      }
      for (const std::string_view c : {"\\newcommand", "\\def", "\\newenvironment", "\\label"}) {
        if (!t.starts_with(c)) continue;
        std::string_view r = t.substr(c.size());
        if (r.starts_with('*')) r = r.substr(1);
        // The name is either in braces, kept with them ("{\foo}"), or bare, in which case it ends
        // where the arguments or the body begin: "\foo#1{...}" gives "\foo". A name that does not
        // end on the line gives no key.
        const std::size_t end = r.starts_with('{') ? r.find('}') : r.find_first_of("{[#");
        if (end == std::string_view::npos || end == 0) return {};
        return std::string(c) + " " + std::string(r.substr(0, r.starts_with('{') ? end + 1 : end));
      }
      return {};
    case Family::Rst:
      if (t.starts_with(".. _") && t.ends_with(':')) return std::string(t);
      return {};
    case Family::Procfile: {
      const std::size_t colon = t.find(':');
      if (t.starts_with('#') || colon == std::string_view::npos || colon == 0) return {};
      return "process " + std::string(t.substr(0, colon));
    }
    case Family::Haskell: {
      // Top level: type signatures, types and classes, instances.
      if (line.empty() || line[0] == ' ' || line[0] == '\t' || t.starts_with("--")) return {};
      // Equations such as "f 0 = 1" get no key, as a function may have many of them, while its
      // type signature may stand once. An instance is told by its whole head up to " where", so
      // instances for different types stay apart.
      const std::string_view head = word_at(t);
      const std::string_view rest = text::trim_start(t.substr(head.size()));
      if (head == "data" || head == "newtype" || head == "type" || head == "class")
        return "type " + std::string(word_at(rest.starts_with("family ") ? rest.substr(7) : rest));
      if (head == "instance") return config_collapsed(t.substr(0, t.find(" where")));
      if (!head.empty() && rest.starts_with(":: ")) return "signature " + std::string(head);
      return {};
    }
    case Family::Gem: {
      // Bundler takes a gem once, whatever group it is in; CocoaPods a pod.
      if (!t.starts_with("gem ") && !t.starts_with("pod ")) return {};
      // Reads the name with its quotes up to a comma, parenthesis or blank, so "gem 'rails', '~>
      // 7.0'" gives "gem 'rails'". The version is left out: two entries that differ in it are
      // still two of one gem.
      const std::string_view r = text::trim_start(t.substr(4));
      const std::size_t end = r.find_first_of(",) ");
      return std::string(t.substr(0, 4)) + std::string(r.substr(0, end));
    }
    default:
      return {};
  }
}

// The column an "ALTER TABLE t ADD [COLUMN] [IF NOT EXISTS] c" adds, as
// "column t.c"; empty for other statements.
std::string added_column(std::string_view t, std::string_view upper) {
  // The words of the statement twice, at equal indexes: upper-cased to compare keywords, and as
  // written to keep the spelling of names. This needs `t` and `upper` to be of equal length, with
  // single blanks between words, which sql_counts sees to.
  std::vector<std::string_view> w, o;
  for (std::size_t at = 0; at < t.size();) {
    const std::size_t end = std::min(t.find(' ', at), t.size());
    w.push_back(upper.substr(at, end - at));
    o.push_back(t.substr(at, end - at));
    at = end + 1;
  }
  if (w.size() < 5 || w[0] != "ALTER" || w[1] != "TABLE") return {};
  std::size_t k = 2;
  // Steps over ONLY (one word) or IF EXISTS (two words), so that k is the table's index. ADD must
  // then stand at k + 1, with at least one word after it.
  if (w[k] == "ONLY" || (w[k] == "IF" && w.size() > 6)) k += w[k] == "ONLY" ? 1 : 2;
  if (k + 2 >= w.size() || w[k + 1] != "ADD") return {};
  std::size_t c = k + 2;
  if (w[c] == "COLUMN") ++c;
  // Traced on "ALTER TABLE users ADD COLUMN IF NOT EXISTS email text;": the table is word 2,
  // COLUMN moves c from 4 to 5, IF NOT EXISTS moves it to 8, and the result is "column
  // users.email".
  if (c + 3 < w.size() && w[c] == "IF" && w[c + 1] == "NOT" && w[c + 2] == "EXISTS") c += 3;
  if (c >= w.size()) return {};
  // ADD followed by one of these words adds a constraint or an index, whose next word is not a
  // column name.
  for (const std::string_view kw : {"CONSTRAINT", "PRIMARY", "FOREIGN", "UNIQUE", "CHECK", "INDEX"})
    if (w[c] == kw) return {};
  std::string_view name = o[c];
  while (name.ends_with(';') || name.ends_with(',')) name.remove_suffix(1);
  return "column " + std::string(o[k]) + "." + std::string(name);
}

// The table and name of a named constraint a line adds ("ALTER TABLE t
// ADD CONSTRAINT name ...", or "CONSTRAINT name ..." among the lines of a
// CREATE TABLE `table`); empty for any other line. A table holds one
// constraint of a name.
std::string named_constraint(std::string_view t, std::string_view upper, const std::string& table) {
  std::string owner = table;
  std::size_t at = std::string_view::npos;
  if (upper.starts_with("ALTER TABLE ")) {
    // The position is moved on by 16, the length of the searched text, to the first character of
    // the constraint's name.
    at = upper.find(" ADD CONSTRAINT ");
    if (at == std::string_view::npos) return {};
    at += 16;
    std::string_view rest = t.substr(12);
    if (upper.substr(12).starts_with("ONLY ")) rest.remove_prefix(5);
    if (upper.substr(12).starts_with("IF EXISTS ")) rest.remove_prefix(10);
    owner = std::string(rest.substr(0, rest.find(' ')));
  } else if (!table.empty() && upper.starts_with("CONSTRAINT ")) {
    // Here the owner stays the table whose CREATE TABLE is open. Both forms give "constraint
    // table.name", so a constraint in the CREATE TABLE and one added later under the same name
    // fall on one key.
    at = 11;
  } else {
    return {};
  }
  const std::string_view name = t.substr(at, t.find_first_of(" ,;(", at) - at);
  return name.empty() ? std::string() : "constraint " + owner + "." + std::string(name);
}

// A SQL script's tables and indexes by name, and its one-line inserts
// whole: a migration run twice fails on the second.
KeyCounts sql_counts(std::string_view text) {
  // One set of counts for the whole script, as the names live in one database and not in blocks.
  std::map<std::string, std::size_t> keys;
  std::string table;  // the CREATE TABLE whose columns the lines list
  for (const std::string_view line : text::split_lines(text)) {
    std::string t = config_collapsed(text::trim(line));
    // Keywords are matched in the upper-cased copy and names are cut from `t` at the same offsets.
    // The two strings must therefore change together.
    std::string upper = t;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "OR REPLACE" silently drops the first of two definitions.
    if (upper.starts_with("CREATE OR REPLACE ")) {
      // Removes the 11 characters of "OR REPLACE " after "CREATE ", in both strings to keep them
      // in step. The statement then gets the same key as a plain CREATE, so that a definition
      // which would quietly replace another is counted as a second one.
      t.erase(7, 11);
      upper.erase(7, 11);
    }
    for (const std::string_view head : {"CREATE TABLE ", "CREATE INDEX ", "CREATE UNIQUE INDEX ", "CREATE VIEW ",
                                        "CREATE MATERIALIZED VIEW ", "CREATE FUNCTION ", "CREATE PROCEDURE ",
                                        "CREATE TRIGGER ", "CREATE TYPE ", "CREATE SEQUENCE "}) {
      if (!upper.starts_with(head)) continue;
      std::string_view rest = std::string_view(t).substr(head.size());
      if (std::string_view(upper).substr(head.size()).starts_with("IF NOT EXISTS ")) rest = rest.substr(14);
      // The key is made of the upper-case head and the name as written, without IF NOT EXISTS:
      // "create table if not exists users (" gives "CREATE TABLE users".
      std::string key = std::string(head) + std::string(rest.substr(0, rest.find_first_of(" (")));
      // Functions and procedures overload on their parameters.
      if (const std::size_t open = rest.find('(');
          (head == "CREATE FUNCTION " || head == "CREATE PROCEDURE ") && open != std::string_view::npos)
        key += config_collapsed(rest.substr(open, rest.find(')', open) - open + 1));
      ++keys[key];
    }
    // Has the same "column t.c" form as the columns listed in a CREATE TABLE below, so a column
    // that is both listed there and added by ALTER TABLE reaches a count of two.
    if (std::string column = added_column(t, upper); !column.empty()) ++keys[column];
    if (std::string name = named_constraint(t, upper, table); !name.empty()) ++keys[name];
    // The columns of a CREATE TABLE written one to a line.
    if (!table.empty() && (t.starts_with(')') || t.empty())) table.clear();
    // While a table is open, the first word of a line is taken as a column, unless it starts a
    // constraint, an index or a LIKE clause, or is a comment.
    if (!table.empty()) {
      const std::string_view word = std::string_view(t).substr(0, t.find_first_of(" ,"));
      const std::string_view head = std::string_view(upper).substr(0, word.size());
      bool constraint = false;
      for (const std::string_view kw : {"CONSTRAINT", "PRIMARY", "FOREIGN", "UNIQUE", "CHECK", "INDEX", "KEY", "EXCLUDE", "LIKE"})
        constraint = constraint || head == kw;
      if (!word.empty() && !constraint && !word.starts_with("--")) ++keys["column " + table + "." + std::string(word)];
    }
    // Comes after the column reading on purpose. If the table were opened earlier, its own CREATE
    // line would be read as a column named by its first word. A later ")" or blank line closes it.
    if (upper.starts_with("CREATE TABLE ") && t.ends_with('(')) {
      std::string_view rest = std::string_view(t).substr(13);
      if (std::string_view(upper).substr(13).starts_with("IF NOT EXISTS ")) rest = rest.substr(14);
      table = std::string(rest.substr(0, rest.find_first_of(" (")));
    }
    // The whole collapsed statement is the key, so two inserts clash when they are equal but for
    // blanks. One that does not end on its line is not counted.
    if (upper.starts_with("INSERT INTO ") && t.ends_with(';')) ++keys[t];
  }
  KeyCounts out;
  keep_most(out, "", keys);
  return out;
}

// A catalogue's messages: context and id, an id continued over lines read whole.
KeyCounts po_counts(std::string_view text) {
  std::map<std::string, std::size_t> keys;
  const auto lines = text::split_lines(text);
  std::string context;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view t = text::trim(lines[n]);
    // A context belongs to the next msgid alone, which is why it is cleared once that message is
    // counted.
    if (t.starts_with("msgctxt ")) context = std::string(t.substr(8));
    if (!t.starts_with("msgid ")) continue;
    std::string id(t.substr(6));
    while (n + 1 < lines.size() && text::trim(lines[n + 1]).starts_with('"')) id += text::trim(lines[++n]);
    // An empty id without context is the catalogue's header and not a message. Continuation lines
    // are joined with their quotes, so the key depends on how the id is split over lines.
    if (id != "\"\"" || !context.empty()) ++keys["msgid " + context + " " + id];
    context.clear();
  }
  KeyCounts out;
  keep_most(out, "", keys);
  return out;
}

// The family is a template parameter because a KeyCounter is handed the text alone; each family
// thus gets a function of its own that can be returned from script_key_counter.
template <Family F>
KeyCounts file_counts(std::string_view text) {
  std::map<std::string, std::size_t> keys;
  for (const std::string_view line : text::split_lines(text))
    if (std::string key = file_key(line, F); !key.empty()) ++keys[key];
  KeyCounts out;
  keep_most(out, "", keys);
  // Beside the targets of the whole file, a Bazel text has attributes that may stand once in each
  // rule. They are counted by block, with the Nix family's rules for "key = value" entries.
  if constexpr (F == Family::Bazel)
    for (const auto& [at, n] : indented_counts(text, Family::Nix, "bzl")) out.emplace(at, n);
  if constexpr (F == Family::Gem)
    for (const auto& [at, n] : indented_counts(text, Family::Dynamic, "rb")) out.emplace(at, n);
  return out;
}

// A reStructuredText document's labels, and the entries of each toctree
// (a document listed twice in one is listed twice in the navigation).
KeyCounts rst_counts(std::string_view text) {
  KeyCounts out = file_counts<Family::Rst>(text);
  std::map<std::string, std::size_t> entries;
  std::size_t trees = 0;
  // Holds a value while a toctree is being read. The first non-blank line at or left of that
  // column ends the tree, and blank lines inside it are passed over.
  std::optional<std::size_t> indent;  // the open toctree directive's
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    const std::size_t own = line.find_first_not_of(" \t");
    // The open tree is closed before the line is tested as a new directive, so that one toctree
    // right after another starts with empty entries.
    if (indent && !t.empty() && own <= *indent) {
      keep_most(out, fmt::format("toctree {}", trees), entries);
      entries.clear();
      indent.reset();
    }
    if (t.starts_with(".. toctree::")) {
      indent = own;
      // Trees are numbered so that a document listed once in each of two trees is not taken for a
      // duplicate. Lines that start with ':' are options of the directive and are not counted.
      ++trees;
    } else if (indent && !t.empty() && !t.starts_with(':')) {
      ++entries[std::string(t)];
    }
  }
  if (indent) keep_most(out, fmt::format("toctree {}", trees), entries);
  return out;
}

// A systemd unit: the settings of each section that take one value (a
// later line replaces an earlier one); settings that add to a list, as
// Environment= and After= do, may repeat.
KeyCounts unit_counts(std::string_view text) {
  // Settings outside this list are not counted, so repeating them raises no count. This is where a
  // new single-value setting has to be added.
  static constexpr std::array<std::string_view, 20> kSingle = {
      "Description", "Type", "Restart", "RestartSec", "User", "Group", "WorkingDirectory", "RootDirectory",
      "TimeoutSec", "TimeoutStartSec", "TimeoutStopSec", "KillMode", "KillSignal", "PIDFile", "StandardOutput",
      "StandardError", "LimitNOFILE", "Nice", "UMask", "RemainAfterExit"};
  KeyCounts out;
  std::string section;
  std::map<std::string, std::size_t> keys;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t.starts_with('[') && t.ends_with(']')) {
      // The counts gathered so far belong to the section before this header and must be stored
      // under its name before the name changes. The last section has no header after it and is
      // stored after the loop.
      keep_most(out, section, keys);
      keys.clear();
      section = std::string(t);
      continue;
    }
    // Without '=' the whole line becomes the key, so the test below asks for the '=' as well as
    // for a listed name.
    const std::string_view key = text::trim(t.substr(0, t.find('=')));
    if (t.find('=') != std::string_view::npos && std::ranges::find(kSingle, key) != kSingle.end())
      ++keys[std::string(key)];
    // Each variable Environment= sets takes one value ("A=1 \"B=two words\"").
    if (key == "Environment") {
      std::string token;
      char quote = 0;
      // The added blank ends the last assignment, which would otherwise stay unread. Blanks inside
      // quotes do not split: A=1 "B=two words" gives the keys "Environment A" and "Environment B".
      for (const char c : std::string(t.substr(t.find('=') + 1)) + " ") {
        if (quote ? c == quote : c == '"' || c == '\'') quote = quote ? 0 : c;
        else if (c != ' ' || quote) token += c;
        else if (!token.empty()) {
          if (token.find('=') != std::string::npos) ++keys["Environment " + token.substr(0, token.find('='))];
          token.clear();
        }
      }
    }
  }
  keep_most(out, section, keys);
  return out;
}

// The extensions the indented counting tells apart, one per language.
constexpr std::array<std::string_view, 17> kExts = {"kt",  "swift", "scala", "rb",      "php",     "lua",
                                                    "zig", "R",     "ps1",   "pl",      "nix",     "bzl",
                                                    "ex",  "graphql", "prisma", "caddy", "haproxy"};

// Binds an extension to a counter at compile time by its index in kExts, since the returned
// counter receives no extension when it is called.
template <std::size_t I, Family F>
KeyCounts ext_counts(std::string_view text) {
  return indented_counts(text, F, kExts[I]);
}

// Tries the table from its start and keeps the first entry equal to `ext`. An extension that is
// not in the table gives a null counter, so one that family_of accepts must also be found here,
// directly or through usual_extension.
template <Family F, std::size_t... I>
KeyCounter counter_for(std::string_view ext, std::index_sequence<I...>) {
  KeyCounter out = nullptr;
  ((out = out ? out : (kExts[I] == ext ? &ext_counts<I, F> : nullptr)), ...);
  return out;
}

// One spelling of each language's extension.
std::string_view usual_extension(std::string_view path) {
  // The names returned here have to match those in kExts and those compared in the key functions.
  // Caddyfile and HAProxy configs get made-up extensions, as their own do not tell them apart.
  const std::string_view ext = path_extension(path);
  if (ext == "kts") return "kt";
  if (ext == "sc") return "scala";
  if (ext == "r") return "R";
  if (ext == "psm1") return "ps1";
  if (ext == "exs") return "ex";
  if (ext == "gql") return "graphql";
  if (base_name(path) == "Caddyfile") return "caddy";
  if (ext == "cfg" && base_name(path).starts_with("haproxy")) return "haproxy";
  if (ext == "pm") return "pl";
  if (ext == "rake" || base_name(path) == "Rakefile" || base_name(path) == "Gemfile") return "rb";
  return ext;
}

// The parameter lists each function name is declared with.
std::map<std::string, std::set<std::string>> script_signatures(std::string_view text) {
  // A set for each name, since overloads may declare one name several times. Comparing the sets of
  // two texts shows a parameter list that was changed, added or removed.
  std::map<std::string, std::set<std::string>> out;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view whole = text::trim(line);
    std::string_view t = without_modifiers(whole);
    if (t.starts_with("local ")) t = text::trim_start(t.substr(6));
    // A Kotlin "suspend" function is called from coroutines only: making
    // one suspend changes how it may be called, as its parameters do.
    const bool suspends = contains_word(whole.substr(0, whole.size() - t.size()), "suspend");
    for (const std::string_view d : {"fun ", "def ", "func ", "function ", "sub "}) {
      if (!t.starts_with(d)) continue;
      const std::string_view after = text::trim_start(t.substr(d.size()));
      const std::string_view name = word_at(after);
      // Names of one character are left out, as they would match too much ordinary text when lines
      // are searched for calls.
      if (name.size() >= 2)
        out[std::string(name)].insert(parameters(after.substr(name.size())) + (suspends ? " suspend" : ""));
    }
  }
  return out;
}

// Whether a line calls `name`: the name as a word right before "(".
bool calls(std::string_view line, std::string_view name) {
  // Goes on after a hit that does not qualify, as a later one may: in "resave(x); save(y)" the
  // first "save" has a letter before it, the second is a call. A method call such as
  // "repo.save(y)" qualifies too, and a blank before the parenthesis does not.
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !ident_char(line[at - 1])) && end < line.size() && line[end] == '(') return true;
  }
  return false;
}

// The functions a script defines, by name (R's "name <- function" too).
std::set<std::string> script_functions(std::string_view text) {
  std::set<std::string> out;
  for (const auto& [name, lists] : script_signatures(text)) out.insert(name);
  for (const std::string_view line : text::split_lines(text))
    if (line.find("<- function") != std::string_view::npos) out.insert(std::string(word_at(text::trim(line))));
  // Drops names with a dot, such as a Kotlin extension "User.label", and names of one character,
  // so that what is left can be searched for as single words.
  std::erase_if(out, [](const std::string& n) { return n.size() < 2 || n.find('.') != std::string::npos; });
  return out;
}

// Bundles the word used for the kind, the function that collects its names and the test for a line
// that uses one.
constexpr NameKind kScriptFunctions = {"function", script_functions, contains_word};

// The properties a Kotlin or Swift text declares ("val price: Int", a
// constructor's "val name: String", "let id: Int"), by name.
std::set<std::string> script_properties(std::string_view text) {
  std::set<std::string> out;
  for (const std::string_view line : text::split_lines(text)) {
    // Reads both languages with the Kotlin rules, which fit Swift as well because both begin a
    // line comment with "//".
    const std::string_view t = code_of(line, "kt");
    for (const std::string_view kw : {"val ", "var ", "let "}) {
      // Searches the whole line, as a constructor may list several properties on it. The character
      // before the hit is tested so that the end of a longer word, as in "interval x", is not read
      // as a declaration.
      for (std::size_t at = t.find(kw); at != std::string_view::npos; at = t.find(kw, at + 1)) {
        if (at > 0 && (ident_char(t[at - 1]) || t[at - 1] == '.')) continue;
        const std::string_view name = word_at(text::trim_start(t.substr(at + kw.size())));
        if (name.size() >= 2 && name.find('.') == std::string_view::npos) out.insert(std::string(name));
      }
    }
  }
  return out;
}

constexpr NameKind kScriptProperties = {"property", script_properties, contains_word};

// The types a GraphQL or Prisma schema declares at its top level.
std::set<std::string> schema_types(std::string_view text) {
  std::set<std::string> out;
  for (const std::string_view line : text::split_lines(text)) {
    // An indented line is inside a block, where a field may be called "type" or "input" without
    // declaring one.
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    const std::string_view head = word_at(line);
    for (const std::string_view kw : {"type", "input", "interface", "enum", "union", "scalar", "model", "view"})
      if (head == kw) out.insert(std::string(word_at(text::trim_start(line.substr(head.size())))));
  }
  std::erase_if(out, [](const std::string& n) { return n.size() < 2; });
  return out;
}

constexpr NameKind kSchemaTypes = {"type", schema_types, contains_word};

// The brackets a Swift line opens less those it closes, quoted text aside.
long brace_net(std::string_view t) {
  // Counts curly braces alone, and lets only double quotes hide them. "} else {" gives 0 and "if
  // ready {" gives 1, so adding up the results gives the nesting depth after each line.
  long net = 0;
  char quote = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (quote) {
      if (t[i] == '\\') ++i;
      else if (t[i] == quote) quote = 0;
    } else if (t[i] == '"') {
      quote = t[i];
    } else {
      net += (t[i] == '{') - (t[i] == '}');
    }
  }
  return net;
}

// Each Swift enum's cases, by the enum's name.
std::map<std::string, std::set<std::string>> swift_enums(const std::vector<std::string_view>& lines) {
  std::map<std::string, std::set<std::string>> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = without_modifiers(code_of(lines[k], "swift"));
    if (!t.starts_with("enum ") || !t.ends_with('{')) continue;
    // Two enums of one name in a text share this set, so their cases are put together.
    auto& cases = out[std::string(word_at(text::trim_start(t.substr(5))))];
    long depth = brace_net(t);
    for (std::size_t n = k + 1; n < lines.size() && depth > 0; ++n) {
      const std::string_view m = code_of(lines[n], "swift");
      // Depth 1 is the enum's own body. A "case" further in belongs to a switch inside one of its
      // methods and must not be taken as a case of the enum. The depth is updated after the line
      // is read, so it is the depth at the line's start.
      if (depth == 1 && (m.starts_with("case ") || m.starts_with("indirect case "))) {
        std::string_view rest = m.substr(m.find("case ") + 5);
        for (std::size_t at = 0; at <= rest.size();) {
          // Reads "case on, off" as two names. After the last one the comma position equals the
          // size, so the next start lies beyond it and the loop ends.
          const std::size_t comma = std::min(rest.find(',', at), rest.size());
          const std::string_view name = word_at(text::trim(rest.substr(at, comma - at)));
          if (!name.empty()) cases.insert(std::string(name));
          if (rest.substr(at, comma - at).find('(') != std::string_view::npos) break;  // payloads may hold commas
          at = comma + 1;
        }
      }
      depth += brace_net(m);
    }
  }
  return out;
}

// The associated values of each Swift enum case declared alone on its
// line ("case failed(Error)": "failed" gives "(Error)"), blanks dropped.
std::map<std::string, std::string> swift_payloads(const std::vector<std::string_view>& lines) {
  std::map<std::string, std::string> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = without_modifiers(code_of(lines[k], "swift"));
    if (!t.starts_with("enum ") || !t.ends_with('{')) continue;
    long depth = brace_net(t);
    for (std::size_t n = k + 1; n < lines.size() && depth > 0; ++n) {
      const std::string_view m = code_of(lines[n], "swift");
      if (depth == 1 && m.starts_with("case ")) {
        const std::string_view rest = text::trim_start(m.substr(5));
        const std::string_view name = word_at(rest);
        std::string payload;
        for (const char c : rest.substr(name.size()))
          if (c != ' ') payload += c;
        // The rest must be empty or start with '(': for "case a, b" it is ",b" and for "case a =
        // 1" it is "=1", and both are passed over. Cases are told by their name alone, so of two
        // enums with the same case name the later one is kept.
        if (!name.empty() && (payload.empty() || payload.starts_with('('))) out[std::string(name)] = payload;
      }
      depth += brace_net(m);
    }
  }
  return out;
}

// The switches of a Swift text whose cases name some of one enum's cases
// (".name") and no default: the enum and the first case they leave out,
// with the switch's line (from 1).
std::vector<std::pair<std::string, std::size_t>> partial_switches(std::string_view text) {
  const auto lines = text::split_lines(text);
  const auto enums = swift_enums(lines);
  std::vector<std::pair<std::string, std::size_t>> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = code_of(lines[k], "swift");
    if (t.find("switch ") == std::string_view::npos || !t.ends_with('{')) continue;
    std::set<std::string> named;
    // Set when the switch cannot be judged: it has a default, holds another switch, or has a
    // pattern that is not a plain case name. Such a switch is skipped rather than reported.
    bool open_ended = false;
    long depth = brace_net(t);
    for (std::size_t n = k + 1; n < lines.size() && depth > 0 && !open_ended; ++n) {
      const std::string_view m = code_of(lines[n], "swift");
      if (m.starts_with("default") || m.starts_with("@unknown") || m.find("switch ") != std::string_view::npos) {
        open_ended = true;
      } else if (depth == 1 && m.starts_with("case ")) {
        // Cuts the patterns out between "case " and the colon, so ".a, .b: run()" leaves ".a, .b".
        // Without a colon the rest of the line is taken.
        const std::string_view patterns = m.substr(5, m.find(':') == std::string_view::npos ? m.size() : m.find(':') - 5);
        for (std::size_t at = 0; at <= patterns.size() && !open_ended;) {
          const std::size_t comma = std::min(patterns.find(',', at), patterns.size());
          std::string_view p = text::trim(patterns.substr(at, comma - at));
          for (const std::string_view bind : {"let ", "var "})
            if (p.starts_with(bind)) p = text::trim_start(p.substr(bind.size()));
          if (!p.starts_with('.') || p.find('(') != std::string_view::npos) open_ended = true;  // not a plain case
          else named.insert(std::string(word_at(p.substr(1))));
          at = comma + 1;
        }
      }
      depth += brace_net(m);
    }
    if (open_ended || named.empty()) continue;
    // The enums that have each of the named cases. std::ranges::includes needs sorted ranges,
    // which std::set provides.
    std::vector<const std::pair<const std::string, std::set<std::string>>*> over;
    for (const auto& e : enums)
      if (std::ranges::includes(e.second, named)) over.push_back(&e);
    // The switch does not say which enum it is over. If several enums fit, or none, it is left
    // out. With one enum of busy, done and idle, and a switch that names .busy and .idle, the
    // result is "State.done" for an enum called State.
    if (over.size() != 1) continue;
    for (const std::string& c : over.front()->second)
      if (!named.contains(c)) {
        out.emplace_back(over.front()->first + "." + c, k + 1);
        break;
      }
  }
  return out;
}

// What a Kotlin or Swift text declares of its types, read by indentation:
// each type's members (a Swift extension's count with its type's), the
// requirements of each Swift protocol and its types' conformances, and
// Kotlin's extension functions, by "Type.name".
struct TypeMembers {
  std::map<std::string, std::set<std::string>> members, requirements;
  std::map<std::string, std::set<std::string>> conforms;  // each type's listed supertypes
  std::set<std::string> extensions;
};

// Keeps a stack of open blocks by indentation. A type's line opens a block with its name, another
// line that ends with '{' opens one with an empty name. A declaration goes to the innermost block,
// so locals of a function body land under the empty name and not among the type's members.
TypeMembers type_members(std::string_view text, std::string_view ext) {
  TypeMembers out;
  struct Open {
    std::size_t indent;
    std::string type;
    bool protocol;
  };
  std::vector<Open> stack;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = code_of(line, ext);
    if (t.empty()) continue;
    const std::size_t indent = line.find_first_not_of(" \t");
    while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();
    std::string_view rest = without_modifiers(t);
    // Kotlin writes "enum class Color"; without this cut the keyword enum would match first and
    // "class" would be taken as the type's name.
    if (rest.starts_with("enum class ")) rest.remove_prefix(5);
    bool opened = false;
    for (const std::string_view kw : {"class", "struct", "enum", "actor", "extension", "protocol", "object", "interface"}) {
      if (!rest.starts_with(kw) || rest.size() <= kw.size() || rest[kw.size()] != ' ' || !t.ends_with('{')) continue;
      const std::string_view after = text::trim_start(rest.substr(kw.size()));
      const std::string type(word_at(after));
      if (type.empty()) break;
      // "struct User: Codable, Hashable {": the names after the colon.
      if (const std::size_t colon = after.find(':'); ext == "swift" && colon != std::string_view::npos) {
        // The supertypes stand between the colon and the opening brace, less a "where" clause.
        // "struct User: Codable, Hashable {" gives Codable and Hashable for User.
        std::string_view list = after.substr(colon + 1, after.rfind('{') - colon - 1);
        list = list.substr(0, list.find(" where "));
        for (std::size_t from = 0; from <= list.size();) {
          const std::size_t comma = std::min(list.find(',', from), list.size());
          if (const std::string_view p = word_at(text::trim(list.substr(from, comma - from))); !p.empty())
            out.conforms[type].insert(std::string(p));
          from = comma + 1;
        }
      }
      stack.push_back({indent, type, kw == "protocol"});
      opened = true;
      break;
    }
    if (opened) continue;
    for (const std::string_view d : {"fun ", "func ", "var ", "val ", "let "}) {
      if (!rest.starts_with(d)) continue;
      std::string_view after = text::trim_start(rest.substr(d.size()));
      // Steps over the type parameters of "fun <T> name()" to reach the name. If no '>' is found,
      // the sum wraps to 0 and nothing is cut.
      if (after.starts_with('<')) after = text::trim_start(after.substr(std::min(after.find('>') + 1, after.size())));
      const std::string_view name = word_at(after);
      if (name.empty()) break;
      // A dotted name outside any block is a Kotlin extension function, kept as "Type.name".
      // Inside a block, only undotted names count, as requirements in a protocol and as members
      // elsewhere.
      if (stack.empty() && d == "fun " && name.find('.') != std::string_view::npos) out.extensions.insert(std::string(name));
      else if (!stack.empty() && stack.back().indent < indent && name.find('.') == std::string_view::npos)
        (stack.back().protocol ? out.requirements : out.members)[stack.back().type].insert(std::string(name));
      break;
    }
    // Another block (a function's body, a companion object) hides its lines.
    if (t.ends_with('{')) stack.push_back({indent, "", false});
  }
  return out;
}

// Each way a text's types clash with what they declare: a Kotlin extension
// a member of its type shadows, a Swift type that conforms to a protocol
// of the file without a member it requires. Each as its message.
std::set<std::string> member_clashes(std::string_view text, std::string_view ext) {
  std::set<std::string> out;
  const TypeMembers tm = type_members(text, ext);
  for (const std::string& e : tm.extensions) {
    // Splits at the last dot, so "Outer.Inner.label" asks for the member "label" of "Outer.Inner".
    // The names were stored because they hold a dot, so one is found.
    const std::size_t dot = e.rfind('.');
    const auto m = tm.members.find(e.substr(0, dot));
    if (m != tm.members.end() && m->second.contains(e.substr(dot + 1)))
      out.insert(fmt::format("the extension {} is shadowed by the member of that name", e));
  }
  for (const auto& [type, protocols] : tm.conforms) {
    for (const std::string& p : protocols) {
      const auto req = tm.requirements.find(p);
      // A supertype without requirements in this text cannot be judged, so it is skipped. A type
      // that has requirements of its own is a protocol that refines another, and need not supply
      // the members itself.
      if (req == tm.requirements.end() || tm.requirements.contains(type)) continue;
      const auto own = tm.members.find(type);
      const auto given = tm.members.find(p);  // a protocol extension's defaults
      for (const std::string& r : req->second)
        if ((own == tm.members.end() || !own->second.contains(r)) && (given == tm.members.end() || !given->second.contains(r)))
          out.insert(fmt::format("'{}' conforms to {} without its requirement '{}'", type, p, r));
    }
  }
  return out;
}

}  // namespace

// Clashes are compared as whole messages, which carry names but no line numbers, so a clash that
// merely moved is still recognised. One that either side has by itself is not blamed on the merge.
// The first new clash is returned.
std::string member_clash_problem(std::string_view path, std::string_view left, std::string_view right,
                                 std::string_view merged) {
  const std::string_view ext = usual_extension(path);
  if (ext != "kt" && ext != "swift") return {};
  const std::array<std::set<std::string>, 2> own = {member_clashes(left, ext), member_clashes(right, ext)};
  for (const std::string& clash : member_clashes(merged, ext))
    if (!own[0].contains(clash) && !own[1].contains(clash))
      return fmt::format("in the merged file {}, which neither side has alone; merge it by hand", clash);
  return {};
}

std::string swift_payload_problem(std::string_view path, std::string_view base, std::string_view left,
                                  std::string_view right, std::string_view merged) {
  // Reports a case whose associated values one side changed while the other side's new lines still
  // use the case with values. Neither side is wrong alone; the conflict appears when both changes
  // meet in the merged text.
  if (path_extension(path) != "swift") return {};
  const auto base_lines = text::split_lines(base), merged_lines = text::split_lines(merged);
  const auto before = swift_payloads(base_lines), now = swift_payloads(merged_lines);
  // The merged lines' set and the other side's diff are made only once a
  // side's changed values stand in the merged file.
  std::optional<std::set<std::string_view>> kept;
  const std::array<std::string_view, 2> sides = {left, right};
  for (std::size_t s = 0; s < 2; ++s) {
    std::vector<std::string_view> other;
    std::optional<std::vector<bool>> inserted;
    for (const auto& [name, payload] : swift_payloads(text::split_lines(sides[s]))) {
      const auto was = before.find(name);
      const auto m = now.find(name);
      // Goes on only for a case the base has with other values and whose new values stand in the
      // merged text. A new case, an untouched one, or a change the merge did not take cannot break
      // the other side's lines.
      if (was == before.end() || was->second == payload || m == now.end() || m->second != payload) continue;
      if (!kept) kept.emplace(merged_lines.begin(), merged_lines.end());
      if (!inserted) {
        other = text::split_lines(sides[1 - s]);
        inserted = inserted_lines(base_lines, other);
      }
      // Looks for the case with a dot before it and a parenthesis after it, which is how it is
      // built or matched with values, as in ".failed(". The line must be new on the other side and
      // still be in the merged text.
      const std::string pattern = "." + name + "(";
      for (std::size_t k = 0; k < other.size(); ++k) {
        if (!(*inserted)[k] || !kept->contains(other[k]) || other[k].find(pattern) == std::string_view::npos) continue;
        return fmt::format("the {} side changes the values of the case '{}' to {}, but the {} side's new code ({} "
                           "line {}) names it with the old ones; merge it by hand",
                           s == 0 ? "left" : "right", name, payload, s == 0 ? "right" : "left",
                           s == 0 ? "right" : "left", k + 1);
      }
    }
  }
  return {};
}

std::string swift_switch_problem(std::string_view path, std::string_view left, std::string_view right,
                                 std::string_view merged) {
  if (path_extension(path) != "swift") return {};
  const auto found = partial_switches(merged);
  // Compares numbers, not the switches themselves: the merge has to hold more partial switches
  // than the side with the most. This also ensures that `found` is not empty when its first entry
  // is read for the message.
  if (found.size() <= std::max(partial_switches(left).size(), partial_switches(right).size())) return {};
  return fmt::format("the merged file's switch at line {} leaves out the case {}, which one side adds while the "
                     "other side's switch names the rest; merge it by hand",
                     found.front().second, found.front().first);
}

// Returns null where no counter fits, so a caller has to test the result before it calls it.
KeyCounter script_key_counter(std::string_view path) {
  const std::string_view ext = usual_extension(path);
  constexpr auto all = std::make_index_sequence<kExts.size()>();
  // Must come before the switch, as family_of would read a Gemfile as plain Ruby and knows no
  // family for a Podfile.
  if (base_name(path) == "Gemfile" || base_name(path) == "Podfile") return file_counts<Family::Gem>;
  switch (family_of(path)) {
    case Family::Typed: return counter_for<Family::Typed>(ext, all);
    case Family::Schema: return counter_for<Family::Schema>(ext, all);
    case Family::Haskell: return file_counts<Family::Haskell>;
    case Family::Procfile: return file_counts<Family::Procfile>;
    case Family::Unit: return unit_counts;
    case Family::Gem: return file_counts<Family::Gem>;
    case Family::Dynamic: return counter_for<Family::Dynamic>(ext, all);
    case Family::Nix: return counter_for<Family::Nix>(ext, all);
    case Family::Bazel: return file_counts<Family::Bazel>;
    case Family::Just: return file_counts<Family::Just>;
    case Family::Tex: return file_counts<Family::Tex>;
    case Family::Rst: return rst_counts;
    case Family::Po: return po_counts;
    case Family::Sql: return sql_counts;
    case Family::None: return nullptr;
  }
  return nullptr;
}

// Finds a function whose parameter lists one side changed while new lines of the other side call
// it. For example, the left side turns "fun load(id)" into "fun load(id, force)" and the right
// side adds "load(7)". Both directions are tried, and the first hit is returned with its line in
// the calling side's text.
std::string script_signature_problem(std::string_view path, std::string_view base, std::string_view left,
                                     std::string_view right, std::string_view merged) {
  const Family f = family_of(path);
  if (f != Family::Typed && f != Family::Dynamic) return {};
  const auto before = script_signatures(base);
  const std::array<std::string_view, 2> sides = {left, right};
  const auto base_lines = text::split_lines(base);
  // Lines are compared by their text and not by position: a line counts as new when the base has
  // no equal line anywhere, and as kept when the merged text has an equal one.
  const std::set<std::string_view> in_base(base_lines.begin(), base_lines.end());
  const auto merged_lines = text::split_lines(merged);
  const std::set<std::string_view> in_merged(merged_lines.begin(), merged_lines.end());
  for (std::size_t s = 0; s < 2; ++s) {
    const auto now = script_signatures(sides[s]);
    for (const auto& [name, lists] : now) {
      const auto was = before.find(name);
      // A function new on this side is skipped, as the other side's lines cannot rely on its
      // earlier form. Comparing whole sets means that an added overload counts as a change too.
      if (was == before.end() || was->second == lists) continue;
      // The other side's new lines that call it as the base declared it.
      const auto other = text::split_lines(sides[1 - s]);
      for (std::size_t k = 0; k < other.size(); ++k) {
        const std::string_view line = other[k];
        if (in_base.contains(line) || !in_merged.contains(line) || !calls(line, name)) continue;
        // A line that declares the function also has its name before a parenthesis, and is not a
        // call.
        if (script_signatures(line).contains(name)) continue;
        return fmt::format("the {} side changes the parameters of the function '{}', but the {} side's new lines "
                           "call it ({} line {}); merge it by hand",
                           s == 0 ? "left" : "right", name, s == 0 ? "right" : "left", s == 0 ? "right" : "left", k + 1);
      }
    }
  }
  return {};
}

namespace {

// The properties of each Kotlin data class's constructor, in order.
std::map<std::string, std::vector<std::string>> data_class_properties(const std::vector<std::string_view>& lines) {
  std::map<std::string, std::vector<std::string>> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = code_of(lines[k], "kt");
    const std::size_t at = t.find("data class ");
    if (at == std::string_view::npos) continue;
    const std::string_view name = word_at(t.substr(at + 11));
    std::string params(t.substr(at + 11 + name.size()));
    // What follows the class name has to be the constructor. For "data class Box<T>(...)" the rest
    // starts with '<', so that class is not recorded.
    if (!params.starts_with('(')) continue;
    // Joins the following lines until the parentheses balance, and at most 29 of them, so that an
    // unclosed list does not take in the rest of the file.
    for (std::size_t n = k + 1; n < lines.size() && n < k + 30 && std::ranges::count(params, '(') > std::ranges::count(params, ')'); ++n)
      params += " " + std::string(code_of(lines[n], "kt"));
    std::vector<std::string>& props = out[std::string(name)];
    // Starts after the opening parenthesis at depth 0. Commas split the list at depth 0 only, so
    // the one in "Map<K, V>" is passed over, and the arrow of a function type does not close a
    // bracket. The final ')' brings the depth to -1, which stores the last property and ends the
    // loop.
    int depth = 0;
    std::size_t from = 1;
    for (std::size_t i = 1; i < params.size() && depth >= 0; ++i) {
      const char c = params[i];
      if (c == '(' || c == '<' || c == '[') ++depth;
      else if ((c == ')' || c == '>' || c == ']') && (c != '>' || params[i - 1] != '-')) --depth;
      if ((c == ',' && depth == 0) || depth < 0) {
        std::string_view part = text::trim(std::string_view(params).substr(from, i - from));
        // Modifiers are cut first, so "private val id: Int" gives "id". A part without val or var,
        // such as the empty one after a trailing comma, adds nothing.
        part = without_modifiers(part);
        for (const std::string_view kw : {"val ", "var "})
          if (part.starts_with(kw)) props.emplace_back(word_at(text::trim_start(part.substr(4))));
        from = i + 1;
      }
    }
  }
  return out;
}

// Whether a Kotlin line takes a value apart by position: "val (a, b) =",
// "for ((k, v) in", "x.component2()".
bool destructures(std::string_view t) {
  // One of these fragments is enough, whatever type the value has, as the line alone does not show
  // it. "{ (" stands for a lambda that takes its parameter apart.
  return t.find("val (") != std::string_view::npos || t.find("var (") != std::string_view::npos ||
         t.find("for ((") != std::string_view::npos || t.find(".component") != std::string_view::npos ||
         t.find("{ (") != std::string_view::npos;
}

}  // namespace

std::string kotlin_component_problem(std::string_view path, std::string_view base, std::string_view left,
                                     std::string_view right, std::string_view merged) {
  const std::string_view ext = path_extension(path);
  if (ext != "kt" && ext != "kts") return {};
  const auto base_lines = text::split_lines(base);
  const auto before = data_class_properties(base_lines);
  // With no data class in the base, no property order can have changed, and the other texts need
  // not be split.
  if (before.empty()) return {};
  const auto merged_lines = text::split_lines(merged);
  const std::set<std::string_view> in_merged(merged_lines.begin(), merged_lines.end());
  const std::array<std::string_view, 2> sides = {left, right};
  for (std::size_t s = 0; s < 2; ++s) {
    for (const auto& [name, props] : data_class_properties(text::split_lines(sides[s]))) {
      const auto was = before.find(name);
      // Besides limiting the check to classes that grew, this keeps the std::equal below within
      // bounds: it reads as many entries from `props` as the base has.
      if (was == before.end() || props.size() <= was->second.size()) continue;
      // The base's properties no longer all stand first, in their order.
      if (std::equal(was->second.begin(), was->second.end(), props.begin())) continue;
      const auto other = text::split_lines(sides[1 - s]);
      const std::vector<bool> inserted = inserted_lines(base_lines, other);
      for (std::size_t k = 0; k < other.size(); ++k) {
        if (!inserted[k] || !in_merged.contains(other[k]) || !destructures(code_of(other[k], "kt"))) continue;
        return fmt::format("the {} side puts a property into the middle of the data class '{}', while the {} side's "
                           "new code takes a value apart by position ({} line {}): its components now hold other "
                           "properties; merge it by hand",
                           s == 0 ? "left" : "right", name, s == 0 ? "right" : "left", s == 0 ? "right" : "left", k + 1);
      }
    }
  }
  return {};
}

// Goes by the extension alone, so kts files are included. The pointer is to a constant of this
// file: the caller does not own it, and null means that the language has no such check.
const NameKind* script_property_kind(std::string_view path) {
  const std::string_view ext = usual_extension(path);
  return ext == "kt" || ext == "swift" ? &kScriptProperties : nullptr;
}

// Typed and Dynamic files are told by their functions, with zig left out. Of the Schema family,
// GraphQL and Prisma have types to follow, while Elixir, Caddy and HAProxy files give null.
const NameKind* script_name_kind(std::string_view path) {
  const Family f = family_of(path);
  if (f == Family::Typed || (f == Family::Dynamic && path_extension(path) != "zig")) return &kScriptFunctions;
  if (f == Family::Schema && (usual_extension(path) == "graphql" || usual_extension(path) == "prisma"))
    return &kSchemaTypes;
  return nullptr;
}

}  // namespace zorv
