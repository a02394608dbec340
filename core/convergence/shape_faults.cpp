/*
 * Finds faults of shape in merged Python, JavaScript or TypeScript text that none of the three
 * versions it came from already shows. Each version's lines go through the same detectors, which
 * work on text and indentation rather than a syntax tree and gather their findings in a Faults map
 * under keys that carry no line numbers. A key of the merged text that is missing from base, left
 * and right alike is a fault the merge made, and its description is what the caller gets. Python
 * lines run through a stack of open classes before the flow checks, script lines through checks on
 * exports, types, hooks and members. The flow checks get lines with literals and comments blanked,
 * the others the text as written.
 */
#include "core/convergence/shape_faults.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/convergence/code_text.hpp"
#include "core/convergence/cross_file_brace.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// Each fault a text holds, by a key naming what it joins, with its description.
using Faults = std::map<std::string, std::string>;

using brace::word_char;
using brace::word_places;

// Empty when the text starts with anything but a word character, which callers take as "no name
// stands here".
std::string_view word_at(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && word_char(s[n])) ++n;
  return s.substr(0, n);
}

// Counts characters, so a tab weighs as much as one space; depths compare rightly only between
// lines indented in the same way.
std::size_t indent_of(std::string_view line) { return line.size() - text::trim_start(line).size(); }

// Whether what follows a target assigns to it ("= v", "+= v"), not
// compares or annotates.
bool assigns(std::string_view rest) {
  rest = text::trim_start(rest);
  // Up to three operator characters may stand before the sign: "//= 2" gives n = 2 and leaves "=
  // 2", an assignment. "== 2" gives n = 0 and is turned down by the second test, and ": int" has
  // no sign at all.
  std::size_t n = 0;
  while (n < rest.size() && n < 3 && std::string_view("+-*/%&|^@").find(rest[n]) != std::string_view::npos) ++n;
  const auto sign = rest.substr(n);
  return sign.starts_with('=') && !sign.starts_with("==");
}

// ---- statements and definitions, either language ----

// Whether a statement leaves its block: nothing after it in the block runs.
bool leaves_block(std::string_view t) {
  for (std::string_view word : {"return", "raise", "throw", "continue", "break"}) {
    if (!t.starts_with(word)) continue;
    // The word must end here, so that a name such as "returned" or "break_all" is not read as the
    // statement.
    const auto rest = t.substr(word.size());
    if (rest.empty() || rest[0] == ' ' || rest[0] == ';' || rest[0] == '(') return true;
  }
  return false;
}

// A statement that follows one leaving its block, at the same depth: it
// never runs. Lines closing brackets and the clauses that start a block of
// their own ("else", "except", "case") follow such statements rightly.
// `code` holds the lines' code (literals and comments blanked, a line that
// starts inside one empty); `lines` the text, for what the fault names.
void unreachable_faults(const std::vector<std::string_view>& lines, const std::vector<std::string_view>& code,
                        bool python, Faults& out) {
  for (std::size_t k = 0; k < code.size(); ++k) {
    const auto t = text::trim(code[k]);
    // A script line with neither a semicolon nor an opening brace may go on in the next line
    // ("return a" above "+ b;"), so it is passed over. A bare "return", "break" or "continue" does
    // end at its line break.
    if (!leaves_block(t) || (!python && !t.ends_with(';') && t.find('{') == std::string_view::npos &&
                             t != "return" && t != "break" && t != "continue"))
      continue;
    // A statement broken over lines ends where its brackets close.
    long depth = 0;
    // The running depth decides the end: "return {" gives 1, "a: 1," keeps 1 and "};" brings it
    // back to 0, so that third line is the statement's last. Brackets that never close run `end`
    // to the size of the code, and the bounds check below then drops the case.
    std::size_t end = k;
    for (; end < code.size(); ++end) {
      for (const char c : code[end]) depth += (c == '(' || c == '[' || c == '{') - (c == ')' || c == ']' || c == '}');
      if (depth <= 0) break;
    }
    std::size_t n = end + 1;
    while (n < code.size() && text::trim(code[n]).empty()) ++n;
    // A shallower line means the block has ended, and what stands there can be reached by another
    // path; only a line at the very same depth counts as following in the block.
    if (n >= code.size() || indent_of(code[n]) != indent_of(code[k])) continue;
    const auto next = text::trim(code[n]);
    if (next.starts_with(')') || next.starts_with(']') || next.starts_with('}')) continue;
    static constexpr std::string_view kClauses[] = {"else", "elif ", "except", "finally", "case ", "default", "@"};
    if (std::ranges::any_of(kClauses, [&](std::string_view c) { return next.starts_with(c); })) continue;
    if (python && (next.starts_with("def ") || next.starts_with("async def ") || next.starts_with("class "))) continue;
    const auto said = text::trim(lines[n]), left_by = text::trim(lines[k]);
    // The key holds just the statement that never runs. A version in which the same statement
    // already followed some other leaving statement thus counts as having this fault.
    out.emplace(fmt::format("unreachable {}", said),
                fmt::format("the merged file puts '{}' after '{}' in one block, where it never runs", said, left_by));
  }
}

// The names a top-level import starting at line k binds ("import a.b" a,
// "import a as b" b, "from m import a, b as c" a and c; "import X, { a as
// b } from" X and b, "import * as ns from" ns), its brackets followed over
// lines. A star import binds no name it shows.
void imported_names(const std::vector<std::string_view>& lines, std::size_t k, bool python,
                    const std::function<void(std::string_view)>& bind) {
  const auto t = text::trim(lines[k]);
  if (!t.starts_with("import ") && !(python && t.starts_with("from "))) return;
  std::string joined;
  std::size_t end = k;
  long depth = 0;
  // Lines are joined with a space between them until the brackets balance, so an import of one
  // line stops after its first turn and a list in brackets is read to its closing one.
  for (; end < lines.size(); ++end) {
    for (const char c : lines[end]) depth += (c == '(' || c == '{') - (c == ')' || c == '}');
    joined += lines[end];
    joined += ' ';
    if (depth <= 0) break;
  }
  // From here the names are views into the local `joined`, which ends with this call; a `bind`
  // that keeps a name has to copy it.
  std::string_view names = joined;
  if (python && names.starts_with("from ")) {
    const std::size_t at = names.find(" import ");
    if (at == std::string_view::npos) return;
    names = names.substr(at + 8);
  } else {
    names = names.substr(7);
    if (!python) {
      // The last " from " is cut at, so what is left is the list of bindings. An import without
      // one, such as a bare module string, keeps its text and binds nothing below, as a quote is
      // no word character.
      if (const std::size_t from = names.rfind(" from "); from != std::string_view::npos) names = names.substr(0, from);
      if (names.starts_with("type ")) names = names.substr(5);
    }
  }
  std::size_t from = 0;
  while (from < names.size()) {
    std::size_t cut = names.find_first_of(",(){}", from);
    // Brackets split like commas: "X, { a as b }" falls into "X", an empty item, "a as b" and
    // another empty one, and the empty ones bind nothing.
    if (cut == std::string_view::npos) cut = names.size();
    auto item = text::trim(names.substr(from, cut - from));
    from = cut + 1;
    if (item.starts_with("type ")) item = text::trim_start(item.substr(5));
    // The local name is what follows the last " as ", so "b as c" binds c and not b.
    if (const std::size_t as = item.rfind(" as "); as != std::string_view::npos) item = text::trim(item.substr(as + 4));
    const auto name = word_at(item);
    // The word has to be the whole item, which keeps out anything that is not a plain name.
    // Python's dotted "a.b" is the exception, since that import binds its first part, a.
    if (!name.empty() && (name.size() == item.size() || (python && item[name.size()] == '.'))) bind(name);
  }
}

// A module-level statement calling a name the module defines only further
// down: in Python any definition ("def", "class", an assignment), in
// JavaScript a "const", "let" or "class" (function declarations are
// hoisted): the call runs first and fails. Calls inside a function, an
// arrow or a lambda run later. A name bound before the call (imported,
// defined or assigned above it) is what the call takes.
void hoisting_faults(const std::vector<std::string_view>& lines, bool python, Faults& out) {
  // Each name's first binding: a call above it finds nothing. (An import
  // broken over lines is read joined: its names are copies.)
  std::map<std::string, std::size_t, std::less<>> declared;
  // Imported names the module also defines, by that definition's line: a
  // call below it takes the module's own, not the import.
  std::set<std::string, std::less<>> imported;
  // Filled only by the definition keywords below, not by plain Python assignments.
  std::map<std::string, std::size_t, std::less<>> shadowed;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].empty() || indent_of(lines[k]) > 0) continue;
    // `emplace` keeps the first entry, so a later definition of an imported name does not move its
    // line in `declared`. That the name was imported is noted separately, for the check on hidden
    // imports.
    imported_names(lines, k, python, [&](std::string_view name) {
      declared.emplace(name, k);
      imported.emplace(name);
    });
    const auto t = python ? text::trim(lines[k]) : text::after_words(text::trim(lines[k]), {"export ", "default "});
    static constexpr std::string_view kPython[] = {"def ", "async def ", "class "};
    // "var" belongs here as well: its name is hoisted, but it holds undefined until its own line
    // has run, so a call above that line fails too.
    static constexpr std::string_view kScript[] = {"const ", "let ", "var ", "class "};
    for (std::string_view kind : python ? std::span<const std::string_view>(kPython) : std::span<const std::string_view>(kScript)) {
      if (!t.starts_with(kind)) continue;
      const auto name = word_at(text::trim_start(t.substr(kind.size())));
      if (!name.empty()) declared.emplace(name, k);
    }
    if (const auto name = word_at(t); python && !name.empty() && assigns(t.substr(name.size()))) declared.emplace(name, k);
    // `imported` fills as the pass goes down, so only a definition below its import is taken as
    // hiding it. The first such definition is the one kept.
    for (std::string_view kind : python ? std::span<const std::string_view>(kPython) : std::span<const std::string_view>(kScript))
      if (t.starts_with(kind))
        if (const auto name = word_at(text::trim_start(t.substr(kind.size()))); imported.contains(name))
          shadowed.emplace(name, k);
  }
  if (declared.empty()) return;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto line = lines[k];
    // Only unindented code runs while the module loads. A line with a lambda, an arrow or
    // "function" is skipped whole, since its calls may run later.
    if (line.empty() || indent_of(line) > 0 || line.starts_with(python ? "#" : "//") || line.starts_with("import ") ||
        line.starts_with("from ") || line.find(python ? "lambda" : "=>") != std::string_view::npos ||
        (!python && line.find("function") != std::string_view::npos))
      continue;
    for (std::size_t open = line.find('('); open != std::string_view::npos; open = line.find('(', open + 1)) {
      // Walks back from the bracket to the start of the name before it. An empty name is a mere
      // grouping bracket, and a dot before the name makes it a member of some object, which
      // module-level definitions say nothing about.
      std::size_t from = open;
      while (from > 0 && word_char(line[from - 1])) --from;
      const auto name = line.substr(from, open - from);
      if (name.empty() || (from > 0 && line[from - 1] == '.')) continue;
      // Strictly below: the definition's own line, "def parse(", has the form of a call too and
      // must not count as one.
      if (const auto own = shadowed.find(name); own != shadowed.end() && own->second < k)
        out.emplace(fmt::format("shadowed {} {}", name, text::trim(line)),
                    fmt::format("the merged file calls {} at line {} below its own definition at line {}, which "
                                "hides the imported {}",
                                name, k + 1, own->second + 1, name));
      const auto it = declared.find(name);
      if (it == declared.end() || it->second <= k) continue;
      out.emplace(fmt::format("dead zone {}", name),
                  fmt::format("the merged file calls {} at line {}, above its definition at line {}, where it does "
                              "not exist yet",
                              name, k + 1, it->second + 1));
    }
  }
}

// ---- Python classes ----

struct PyClass {
  std::string name;
  // The depth of the "class" header: the first later line at this depth or less ends the class.
  std::size_t indent = 0;
  // The depth of the first line read in the body, npos until there is one. Lines at this depth are
  // members, deeper ones belong to a member's body.
  std::size_t member_indent = std::string::npos;
  bool frozen = false;
  bool slots = false;
  bool protocol = false;
  // Instances without a hash: "__eq__" defined without "__hash__", or an
  // unfrozen dataclass that compares.
  bool eq = false, hash = false, unhashed = false;
  // `methods` leaves out properties and their accessors; `cached` holds cached properties,
  // `memoised` the methods under a cache decorator, and `assigned` the attributes the code sets
  // through "self.".
  std::set<std::string, std::less<>> methods, cached, assigned, memoised;
  // The method being read, and whether it takes no instance.
  std::string current;
  bool selfless = false;
};

bool frozen_decorator(std::string_view d) {
  return d.find("frozen=True") != std::string_view::npos || d == "@frozen" || d.starts_with("@frozen(") ||
         d.starts_with("@attrs.frozen") || d.starts_with("@attr.frozen");
}

// Run only once the class has ended: "__hash__" may stand below a memoised method, and an
// assignment above or below the method it hides, so no answer is sure before the last member is
// read.
void python_class_faults(const PyClass& c, Faults& out) {
  for (const auto& attr : c.assigned) {
    if (c.frozen)
      out.emplace(fmt::format("frozen {} {}", c.name, attr),
                  fmt::format("the merged file's class {} is frozen, yet its code sets '{}' on an instance, which "
                              "fails when it runs",
                              c.name, attr));
    // Properties are not in `methods`, so setting an attribute through a property's setter does
    // not end up here.
    if (c.methods.contains(attr))
      out.emplace(fmt::format("shadowed {} {}", c.name, attr),
                  fmt::format("the merged file's class {} defines the method {} and sets an instance attribute of "
                              "that name, which hides the method",
                              c.name, attr));
  }
  // Python takes the hash away from a class that defines "__eq__" alone, and a cache decorator on
  // a method hashes its arguments, the instance among them. A "__hash__" of the class's own
  // settles both cases.
  if ((c.eq && !c.hash) || (c.unhashed && !c.hash))
    for (const auto& name : c.memoised)
      out.emplace(fmt::format("unhashable {} {}", c.name, name),
                  fmt::format("the merged file's class {} has unhashable instances, yet caches its method {} by "
                              "instance, which fails when it is called",
                              c.name, name));
  // A cached property stores its value in the instance's "__dict__", which a class with slots
  // lacks unless it lists that name.
  if (c.slots)
    for (const auto& name : c.cached)
      out.emplace(fmt::format("slotted {} {}", c.name, name),
                  fmt::format("the merged file's class {} has __slots__ without __dict__ and the cached property {}, "
                              "which needs one",
                              c.name, name));
}

// A class that has most of a protocol's methods but not all: written to
// stand for it, it no longer does once the protocol grew a member.
void protocol_faults(const std::vector<PyClass>& classes, Faults& out) {
  for (const PyClass& p : classes) {
    // A match takes at least two shared methods, which a protocol with fewer could never give.
    if (!p.protocol || p.methods.size() < 2) continue;
    for (const PyClass& c : classes) {
      if (c.protocol) continue;
      const auto has = std::ranges::count_if(p.methods, [&](const std::string& m) { return c.methods.contains(m); });
      // One shared method may be chance, and having them all is no fault. With a protocol of
      // close, read and write, a class having read and write counts 2 of 3 and is reported as
      // lacking close.
      if (has < 2 || static_cast<std::size_t>(has) == p.methods.size()) continue;
      const auto lacks = std::ranges::find_if(p.methods, [&](const std::string& m) { return !c.methods.contains(m); });
      out.emplace(fmt::format("protocol {} {}", p.name, c.name),
                  fmt::format("the merged file's class {} has the methods of the protocol {} but {}, which that "
                              "protocol now asks for",
                              c.name, p.name, *lacks));
    }
  }
}

// Reads a line at a class's member depth: a method's header (with the
// decorators above it) or a class attribute.
void read_member(PyClass& c, const std::vector<std::string_view>& lines, std::size_t k,
                 const std::vector<std::string_view>& held) {
  const auto t = text::trim(lines[k]);
  const auto def = text::after_words(t, {"async "});
  // Cleared at each line of member depth, so that a class attribute after a method without an
  // instance does not pass that state on to the lines below it.
  c.selfless = false;
  if (def.starts_with("def ")) {
    const std::string name(word_at(def.substr(4)));
    const std::size_t open_paren = def.find('(');
    const auto first =
        open_paren == std::string_view::npos ? std::string_view() : word_at(text::trim_start(def.substr(open_paren + 1)));
    c.current = name;
    c.selfless = first != "self" && first != "cls";
    const bool cached = std::ranges::any_of(held, [](std::string_view d) { return d.ends_with("cached_property"); });
    // The search for "property" matches "cached_property" too, so a cached property goes into
    // `cached` and not into `methods`.
    const bool accessor = std::ranges::any_of(held, [](std::string_view d) {
      return d.find("property") != std::string_view::npos || d.ends_with(".setter") || d.ends_with(".deleter") ||
             d.ends_with(".getter");
    });
    const bool memoised = std::ranges::any_of(held, [](std::string_view d) {
      return d == "@cache" || d == "@functools.cache" || d.starts_with("@lru_cache") ||
             d.starts_with("@functools.lru_cache");
    });
    if (cached) c.cached.insert(name);
    if (memoised) c.memoised.insert(name);
    if (!accessor) c.methods.insert(name);
    c.eq = c.eq || name == "__eq__";
    c.hash = c.hash || name == "__hash__";
  } else if (t.starts_with("__hash__")) {
    // "__hash__ = None" makes instances unhashable, so it counts as having no hash; any other
    // value assigned counts as one.
    c.hash = !t.ends_with("None");
  } else if (t.starts_with("__slots__")) {
    // A list of slots may run over lines: up to nine more are joined, stopping once a closing
    // bracket has been read.
    std::string listed(t);
    for (std::size_t n = k + 1; n < lines.size() && n < k + 10 && listed.find_first_of(")]}") == std::string::npos; ++n)
      listed += lines[n];
    c.slots = listed.find("__dict__") == std::string::npos;
  }
}

Faults python_faults(const std::vector<std::string_view>& lines, const std::vector<std::string_view>& code) {
  Faults out;
  std::vector<PyClass> open, closed;
  std::vector<std::string_view> decorators;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto t = text::trim(lines[k]);
    if (t.empty() || t.starts_with('#')) continue;
    const std::size_t indent = indent_of(lines[k]);
    // Closes each class this line is no longer inside, the innermost first: with classes at depths
    // 0 and 4 open, a line at depth 0 closes both. Blank and comment lines were skipped above, so
    // an unindented comment ends nothing.
    while (!open.empty() && indent <= open.back().indent) {
      python_class_faults(open.back(), out);
      closed.push_back(std::move(open.back()));
      open.pop_back();
    }
    if (t.starts_with('@')) {
      decorators.push_back(t);
      continue;
    }
    if (t.starts_with("class ")) {
      PyClass c;
      c.name = std::string(word_at(t.substr(6)));
      c.indent = indent;
      c.frozen = std::ranges::any_of(decorators, frozen_decorator);
      for (const auto d : decorators) {
        if (!d.starts_with("@dataclass") && !d.starts_with("@dataclasses.dataclass")) continue;
        c.slots = c.slots || d.find("slots=True") != std::string_view::npos;
        // A dataclass compares by value unless told not to and then loses its hash, unless it is
        // frozen or asks for one with "unsafe_hash=True".
        c.unhashed = !c.frozen && d.find("eq=False") == std::string_view::npos &&
                     d.find("unsafe_hash=True") == std::string_view::npos;
      }
      const std::size_t bases = t.find('(');
      c.protocol = bases != std::string_view::npos && t.find("Protocol", bases) != std::string_view::npos;
      decorators.clear();
      open.push_back(std::move(c));
      continue;
    }
    // Decorators belong to the next line that is not one. They are taken and cleared here even
    // outside a class, so that a function's decorators never reach a class further down.
    const auto held = decorators;
    decorators.clear();
    if (open.empty()) continue;
    PyClass& c = open.back();
    if (c.member_indent == std::string::npos) c.member_indent = indent;
    if (indent == c.member_indent) {
      read_member(c, lines, k, held);
    } else if (indent > c.member_indent && c.selfless && !word_places(t, "self").empty()) {
      out.emplace(fmt::format("selfless {} {}", c.name, c.current),
                  fmt::format("the merged file's method {}.{} takes no instance, yet its body uses 'self'", c.name,
                              c.current));
    }
    // The assignment has to follow the attribute directly: "self.a = 1" and "self.a += 1" record
    // a, while "self.a.b = 1" changes another object and records nothing. The check on the
    // character before keeps out names that merely end in "self".
    for (std::size_t at = t.find("self."); at != std::string_view::npos; at = t.find("self.", at + 1)) {
      if (at > 0 && word_char(t[at - 1])) continue;
      const auto attr = word_at(t.substr(at + 5));
      if (!attr.empty() && assigns(t.substr(at + 5 + attr.size()))) c.assigned.emplace(attr);
    }
  }
  // Classes that run to the end of the text meet no shallower line, so they are closed here; the
  // protocol check needs every class in `closed`.
  while (!open.empty()) {
    python_class_faults(open.back(), out);
    closed.push_back(std::move(open.back()));
    open.pop_back();
  }
  protocol_faults(closed, out);
  unreachable_faults(lines, code, true, out);
  hoisting_faults(code, true, out);
  return out;
}

// ---- JavaScript and TypeScript ----

// The local names an import binds for types only ("import type { A, B as
// C }", "import type D from", "import { type E }").
void type_only_names(std::string_view t, std::set<std::string, std::less<>>& out) {
  if (!t.starts_with("import ")) return;
  auto rest = text::trim_start(t.substr(7));
  const bool whole = rest.starts_with("type ") && !rest.starts_with("type,");
  if (whole) rest = text::trim_start(rest.substr(5));
  const std::size_t open = rest.find('{');
  // A name before the brace, or with no brace at all, is the default import; when the brace comes
  // first there is none.
  if (whole && open != 0) {
    const auto name = word_at(rest);
    if (!name.empty() && name != "from") out.emplace(name);
  }
  if (open == std::string_view::npos) return;
  const std::size_t close = rest.find('}', open);
  auto names = rest.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    auto item = text::trim(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    // "type" before the whole list covers each name, otherwise only the item that carries it: "{
    // type E as F, g }" gives F, the local name, and leaves g out.
    bool typed = whole;
    if (item.starts_with("type ")) {
      typed = true;
      item = text::trim_start(item.substr(5));
    }
    if (const std::size_t as = item.find(" as "); as != std::string_view::npos) item = text::trim(item.substr(as + 4));
    if (typed && !item.empty()) out.emplace(word_at(item));
  }
}

// Whether `line` uses `name` as a value: constructs it, tests against it,
// extends it as a class or calls it.
bool value_use(std::string_view line, std::string_view name) {
  for (const std::size_t at : word_places(line, name)) {
    const auto before = text::trim_end(line.substr(0, at));
    const auto after = line.substr(at + name.size());
    if (before.ends_with("new") || before.ends_with("instanceof")) return true;
    // An interface may extend a type-only name, as that is erased with the types; a class needs
    // the value when it runs.
    if (before.ends_with("extends") && text::trim_start(line).find("class ") != std::string_view::npos) return true;
    // A name after a dot is some object's member, and one after "function" is being declared, so
    // neither is a call of the import.
    if (after.starts_with('(') && !before.ends_with('.') && !before.ends_with("function")) return true;
  }
  return false;
}

// A one-line guard that leaves the function ("if (!user) return null;").
bool early_return(std::string_view t) {
  return t.starts_with("if (") && (t.find(") return") != std::string_view::npos || t.ends_with(") return;"));
}

// The hook a line calls at its start ("const x = useThing(", "useEffect("), else empty.
std::string_view hook_call(std::string_view t) {
  // For a binding, the call is what stands after the first " = "; a hook called as a bare
  // statement is read as it is.
  if (const std::size_t eq = t.find(" = "); eq != std::string_view::npos && (t.starts_with("const ") || t.starts_with("let ")))
    t = text::trim_start(t.substr(eq + 3));
  if (t.starts_with("React.")) t.remove_prefix(6);
  const auto name = word_at(t);
  // The length test guards name[3], and the capital tells "useThing" from "user". The cast is
  // needed because isupper is undefined for negative char values.
  if (name.size() < 4 || !name.starts_with("use") || !std::isupper(static_cast<unsigned char>(name[3])) ||
      !t.substr(name.size()).starts_with('('))
    return {};
  return name;
}

// An index signature's value type ("[key: string]: string;"), else empty.
std::string_view index_signature(std::string_view t) {
  if (!t.starts_with('[')) return {};
  const std::size_t close = t.find("]:");
  // Only string keys count: a numeric index signature does not bind the type's named members.
  if (close == std::string_view::npos || t.substr(0, close).find(": string") == std::string_view::npos) return {};
  auto type = text::trim(t.substr(close + 2));
  if (type.ends_with(';') || type.ends_with(',')) type = text::trim(type.substr(0, type.size() - 1));
  return type;
}

void script_faults_in_blocks(const std::vector<std::string_view>& lines, bool typescript, Faults& out) {
  // Open interfaces and type literals: header indent, name, index signature type.
  struct Block {
    std::size_t indent;
    std::string name;
    // Empty until the block shows an index signature. Members are gathered meanwhile and compared
    // at the closing brace, so the signature may stand above or below them.
    std::string_view index;
    std::vector<std::pair<std::string, std::string>> members;  // name, type
  };
  std::vector<Block> blocks;
  // Early returns by indent, while their function is open.
  std::map<std::size_t, std::size_t> guards;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto t = text::trim(lines[k]);
    if (t.empty() || t.starts_with("//")) continue;
    const std::size_t indent = indent_of(lines[k]);
    // A shallower line ends the block a guard stood in, so the guard is forgotten there and cannot
    // be held against the next function's hooks.
    std::erase_if(guards, [&](const auto& g) { return indent < g.first; });
    if (early_return(t)) guards.emplace(indent, k);
    // Only a hook at the guard's own depth is in the same block after it: a guard at depth 2
    // counts for "useEffect(" at depth 2, not for a line at depth 4.
    if (const auto hook = hook_call(t); !hook.empty() && guards.contains(indent))
      out.emplace(fmt::format("hook {}", t),
                  fmt::format("the merged file calls {} after an early return ('{}'), so the hook does not run on "
                              "every render",
                              hook, text::trim(lines[guards.at(indent)])));
    if (!typescript) continue;
    while (!blocks.empty() && indent <= blocks.back().indent && t.starts_with('}')) {
      const Block& b = blocks.back();
      // "any" and "unknown" take members of any type. Otherwise the types are compared as written,
      // without resolving aliases.
      for (const auto& [member, type] : b.members)
        if (!b.index.empty() && b.index != "any" && b.index != "unknown" && type != b.index)
          out.emplace(fmt::format("index {} {}", b.name, member),
                      fmt::format("the merged file's {} has an index signature of type {} and the member {} of type "
                                  "{}, which does not fit it",
                                  b.name, b.index, member, type));
      blocks.pop_back();
    }
    const auto decl = text::after_words(t, {"export ", "declare "});
    if (t.ends_with('{') && (decl.starts_with("interface ") || (decl.starts_with("type ") && t.ends_with("= {")))) {
      blocks.push_back({indent, std::string(word_at(text::trim_start(decl.substr(decl.find(' ') + 1)))), {}, {}});
      continue;
    }
    if (blocks.empty() || indent <= blocks.back().indent) continue;
    Block& b = blocks.back();
    if (const auto index = index_signature(t); !index.empty()) {
      b.index = index;
      continue;
    }
    const auto member = word_at(t);
    auto rest = t.substr(member.size());
    // Methods are passed over. So are members with a modifier such as "readonly", whose first word
    // is followed by neither a question mark nor a colon.
    if (member.empty() || rest.starts_with('(')) continue;
    if (rest.starts_with('?')) rest.remove_prefix(1);
    if (!rest.starts_with(':')) continue;
    auto type = text::trim(rest.substr(1));
    if (type.ends_with(';') || type.ends_with(',')) type = text::trim(type.substr(0, type.size() - 1));
    b.members.emplace_back(member, type);
  }
}

// A class member declared "private" that code outside the class reads
// ("account.balance"): the file no longer type-checks.
void private_faults(const std::vector<std::string_view>& lines, Faults& out) {
  struct Private {
    std::string_view cls;
    std::size_t from, to;  // the class's lines
  };
  // Keyed by member name, as several classes may declare the same one private; each entry keeps
  // the lines of its own class.
  std::map<std::string_view, std::vector<Private>, std::less<>> privates;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto t = text::after_words(text::trim(lines[k]), {"export ", "default ", "abstract ", "declare "});
    if (!t.starts_with("class ") || !t.ends_with('{')) continue;
    const auto cls = word_at(t.substr(6));
    const std::size_t indent = indent_of(lines[k]);
    // The class ends at the first closing brace at its header's depth, or with the text when there
    // is none.
    std::size_t end = k + 1;
    while (end < lines.size() && !(indent_of(lines[end]) == indent && text::trim(lines[end]).starts_with('}'))) ++end;
    for (std::size_t n = k + 1; n < end; ++n) {
      // Modifiers are dropped on both sides of "private", so "static private x" and "private
      // static readonly x" both give x.
      const auto m = text::after_words(text::trim(lines[n]), {"static ", "readonly "});
      if (!m.starts_with("private ")) continue;
      const auto name = word_at(text::after_words(text::trim_start(m.substr(8)), {"static ", "readonly "}));
      if (!name.empty()) privates[name].push_back({cls, k, end});
    }
    // The search goes on below the class, since the loop's own step moves past the closing brace.
    k = end;
  }
  for (const auto& [name, owners] : privates) {
    for (std::size_t k = 0; k < lines.size(); ++k) {
      for (const std::size_t at : word_places(lines[k], name)) {
        // Only a member access counts, so the name needs a dot before it, and "this." is a class
        // speaking of itself. The test for 0 comes first because the next one reads the character
        // before.
        if (at == 0 || lines[k][at - 1] != '.' || text::trim_end(lines[k].substr(0, at - 1)).ends_with("this")) continue;
        if (std::ranges::any_of(owners, [&](const Private& p) { return k >= p.from && k <= p.to; })) continue;
        out.emplace(fmt::format("private {} {}", owners.front().cls, name),
                    fmt::format("the merged file's class {} keeps {} private, yet code outside it reads it ('{}')",
                                owners.front().cls, name, text::trim(lines[k])));
      }
    }
  }
}

Faults script_faults(const std::vector<std::string_view>& lines, const std::vector<std::string_view>& code,
                     bool typescript) {
  Faults out;
  bool replaced = false, extended = false;
  std::set<std::string, std::less<>> types;
  for (const auto line : lines) {
    const auto t = text::trim(line);
    // The assignment has to follow the 14 characters of "module.exports" directly:
    // "module.exports.run = f" is no replacement, and is taken by the next test as a property.
    if (line.starts_with("module.exports") && assigns(line.substr(14))) replaced = true;
    if ((line.starts_with("exports.") && assigns(line.substr(8 + word_at(line.substr(8)).size()))) ||
        (line.starts_with("module.exports.") && assigns(line.substr(15 + word_at(line.substr(15)).size()))))
      extended = true;
    if (typescript) type_only_names(t, types);
  }
  if (replaced && extended)
    out.emplace("exports", "the merged file replaces module.exports and also sets properties on the object it "
                           "replaces, which the module then no longer exports");
  // One fault per name is enough, so the search stops at the first line that uses it as a value.
  for (const auto& name : types) {
    for (const auto line : lines) {
      const auto t = text::trim(line);
      if (t.starts_with("import ") || !value_use(t, name)) continue;
      out.emplace(fmt::format("type {}", name),
                  fmt::format("the merged file imports {} for its type only, yet uses it as a value ('{}')", name, t));
      break;
    }
  }
  script_faults_in_blocks(lines, typescript, out);
  unreachable_faults(lines, code, false, out);
  hoisting_faults(code, false, out);
  if (typescript) private_faults(lines, out);
  return out;
}

Faults faults_of(Language language, const std::vector<std::string_view>& lines) {
  // The flow checks read code only: a docstring's lines are no statements,
  // a call inside a string or comment no call.
  const CodeText code = code_text(lines, lexis_for(language));
  std::vector<std::string_view> code_lines(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k)
    code_lines[k] = code.size() != lines.size() ? lines[k] : code.in_code[k] ? code.line(k) : std::string_view();
  if (language == Language::Python) return python_faults(lines, code_lines);
  return script_faults(lines, code_lines, language == Language::TypeScript);
}

}  // namespace

std::string new_shape_fault(Language language, const std::vector<std::string_view>& base,
                            const std::vector<std::string_view>& left, const std::vector<std::string_view>& right,
                            const std::vector<std::string_view>& merged) {
  if (language != Language::Python && language != Language::TypeScript && language != Language::JavaScript) return {};
  const Faults now = faults_of(language, merged);
  // The merged text is read first, so that without faults in it the other three versions need not
  // be read at all.
  if (now.empty()) return {};
  const std::array<Faults, 3> versions = {faults_of(language, base), faults_of(language, left),
                                          faults_of(language, right)};
  // The map runs in key order, not in file order: a "dead zone" fault is reported before an
  // "unreachable" one wherever they stand. Only the first new fault is returned.
  for (const auto& [key, description] : now) {
    // A key found in even one version means that the fault was there before the merge, perhaps on
    // purpose, so it does not stop the merge.
    if (std::ranges::none_of(versions, [&](const Faults& f) { return f.contains(key); }))
      return fmt::format("{}; merge it by hand", description);
  }
  return {};
}

std::string new_shape_fault(Language language, std::string_view base, std::string_view left, std::string_view right,
                            std::string_view merged) {
  return new_shape_fault(language, text::split_lines(base), text::split_lines(left), text::split_lines(right),
                         text::split_lines(merged));
}

}  // namespace zorv
