// The generator of the merge corpus: a per-language line scanner finds
// top-level units, class/impl members, import lines, list items and
// body statements; a seed picks a file, a kind of edit and the places; the
// expected merge is the base with both sides' edits applied.

#include "support/gen_corpus.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/language.hpp"

namespace zorv::testing {

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Seeds give the same case with every standard library: only the engine's
// raw output is used, never a distribution.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(engine_() % n); }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }

 private:
  std::mt19937_64 engine_;
};

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }
std::size_t indent_of(std::string_view line) {
  const std::size_t i = line.find_first_not_of(" \t");
  return i == std::string_view::npos ? line.size() : i;
}
std::string_view stripped(std::string_view line) {
  line.remove_prefix(std::min(indent_of(line), line.size()));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The identifier that starts `s`, if any.
std::string leading_ident(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && ident_char(s[n])) ++n;
  if (n == 0 || std::isdigit(static_cast<unsigned char>(s[0]))) return "";
  return std::string(s.substr(0, n));
}

bool has_word(std::string_view line, std::string_view word) {
  for (std::size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
    const bool left = at == 0 || !ident_char(line[at - 1]);
    const bool right = at + word.size() >= line.size() || !ident_char(line[at + word.size()]);
    if (left && right) return true;
  }
  return false;
}

std::string replace_word(std::string line, const std::string& word, const std::string& with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
    const bool left = at == 0 || !ident_char(line[at - 1]);
    const bool right = at + word.size() >= line.size() || !ident_char(line[at + word.size()]);
    if (!left || !right || at < from) continue;
    out += line.substr(from, at - from) + with;
    from = at + word.size();
  }
  return out + line.substr(from);
}

// A unit: a function, a class/impl/struct, or a member of one.
struct Unit {
  std::string name;
  bool container = false;  // a class, impl, struct or mod: it has members
  bool function = false;
  std::size_t begin = 0;   // its first line (decorators, attributes, doc comments)
  std::size_t header = 0;  // the line that names it
  std::size_t end = 0;     // one past its last line
  std::size_t parent = SIZE_MAX;
  std::string member_indent;  // of its members, for a container
};

struct Scan {
  Lines lines;
  std::vector<bool> opaque;  // the line starts inside a string or a comment
  std::vector<Unit> units;
  std::vector<std::size_t> imports;  // single-line import statements
  // Places a list item or a field may be inserted before, with the line
  // to copy the indentation of.
  struct Slot {
    std::size_t at = 0;
    std::string indent;
    bool field = false;  // a struct's field, not a list literal's item
  };
  std::vector<Slot> item_slots;
  // In a data file: the blocks an entry may be added to (a JSON object or
  // array, a YAML mapping or list, a TOML table or array).
  struct Entry {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past its last line that is neither blank nor a comment
  };
  struct Block {
    std::vector<Entry> entries;
    std::string indent;                  // of its entries
    bool keys = false;                   // its entries are keys, not list items
    bool separators = false;             // a comma after every entry but the last
    bool trailing = false;               // a comma after every entry
    std::vector<std::string> item_keys;  // a YAML list of mappings: its first item's keys
  };
  std::vector<Block> blocks;
};

Lines split_lines(const std::string& text) {
  Lines out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = text.find('\n', from);
    if (nl == std::string::npos) {
      out.push_back(text.substr(from));
      break;
    }
    out.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return out;
}

std::string join_lines(const Lines& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Which lines start inside a multi-line string or comment: Python's triple
// quotes; block comments and backtick strings of the brace languages; any
// Rust string, raw ones ("r#\"...\"#") too, which may span lines.
std::vector<bool> opaque_lines(const Lines& lines, GenLanguage language) {
  std::vector<bool> opaque(lines.size(), false);
  std::string_view open;  // the delimiter that closes the current string/comment
  std::string rust_close;  // the closing quote of an open Rust string, with a raw one's "#"s
  for (std::size_t i = 0; i < lines.size(); ++i) {
    opaque[i] = !open.empty();
    const std::string& l = lines[i];
    for (std::size_t c = 0; c < l.size(); ++c) {
      if (!open.empty()) {
        if (l.compare(c, open.size(), open) == 0) {
          c += open.size() - 1;
          open = {};
        } else if (l[c] == '\\') {
          ++c;
        }
        continue;
      }
      if (language == GenLanguage::Python) {
        if (l[c] == '#') break;
        if (l.compare(c, 3, "\"\"\"") == 0 || l.compare(c, 3, "'''") == 0) {
          open = l.compare(c, 3, "\"\"\"") == 0 ? "\"\"\"" : "'''";
          c += 2;
        } else if (l[c] == '"' || l[c] == '\'') {
          const char q = l[c];
          for (++c; c < l.size() && l[c] != q; ++c) {
            if (l[c] == '\\') ++c;
          }
        }
      } else {
        if (l.compare(c, 2, "//") == 0) break;
        if (l.compare(c, 2, "/*") == 0) {
          open = "*/";
          ++c;
        } else if (l[c] == '`') {
          open = "`";
        } else if (language == GenLanguage::Rust && l[c] == '"') {
          if (c > 0 && l[c - 1] == '\'' && c + 1 < l.size() && l[c + 1] == '\'') {
            ++c;  // the char literal '"'
            continue;
          }
          std::size_t k = c;
          while (k > 0 && l[k - 1] == '#') --k;
          const bool raw = k > 0 && l[k - 1] == 'r' && (k < 2 || !std::isalnum(static_cast<unsigned char>(l[k - 2])) ||
                                                        l[k - 2] == 'b');
          rust_close = "\"" + std::string(raw ? c - k : 0, '#');
          std::size_t end = std::string::npos;
          if (raw) {
            end = l.find(rust_close, c + 1);
          } else {
            for (std::size_t e = c + 1; e < l.size() && end == std::string::npos; ++e) {
              if (l[e] == '\\') ++e;
              else if (l[e] == '"') end = e;
            }
          }
          if (end == std::string::npos) {
            open = rust_close;
            break;
          }
          c = end + rust_close.size() - 1;
        } else if (l[c] == '"' || (l[c] == '\'' && language != GenLanguage::Rust)) {
          const char q = l[c];
          for (++c; c < l.size() && l[c] != q; ++c) {
            if (l[c] == '\\') ++c;
          }
        }
      }
    }
  }
  return opaque;
}

// The name a line declares with one of `keywords` after optional
// `modifiers`, or "".
std::string declared(std::string_view s, std::initializer_list<std::string_view> modifiers,
                     std::initializer_list<std::string_view> keywords) {
  bool again = true;
  while (again) {
    again = false;
    for (std::string_view m : modifiers) {
      if (s.starts_with(m)) {
        s.remove_prefix(m.size());
        again = true;
      }
    }
  }
  for (std::string_view k : keywords) {
    if (s.starts_with(k)) return leading_ident(s.substr(k.size()));
  }
  return "";
}

// Decorators, attributes and comments directly above `header` belong to it.
std::size_t unit_begin(const Scan& scan, std::size_t header, std::size_t floor, std::size_t indent) {
  std::size_t b = header;
  while (b > floor) {
    const std::string& l = scan.lines[b - 1];
    const std::string_view s = stripped(l);
    if (blank(l) || indent_of(l) != indent || scan.opaque[b - 1]) break;
    if (!(s.starts_with("@") || s.starts_with("#[") || s.starts_with("//") || s.starts_with("#"))) break;
    --b;
  }
  return b;
}

void scan_python(Scan& scan) {
  const Lines& L = scan.lines;
  const auto unit_at = [&](std::size_t i, std::size_t indent, std::size_t parent) -> std::optional<Unit> {
    const std::string_view s = stripped(L[i]);
    Unit u;
    u.name = declared(s, {"async "}, {"def "});
    u.function = !u.name.empty();
    if (u.name.empty()) {
      u.name = declared(s, {}, {"class "});
      u.container = !u.name.empty();
    }
    if (u.name.empty()) return std::nullopt;
    u.header = i;
    u.parent = parent;
    u.begin = unit_begin(scan, i, 0, indent);
    // It runs to the last non-blank line before the next line at its indent
    // or less (a closing bracket of its signature aside).
    std::size_t last = i;
    for (std::size_t j = i + 1; j < L.size(); ++j) {
      if (blank(L[j]) || scan.opaque[j]) continue;
      if (indent_of(L[j]) <= indent && !stripped(L[j]).starts_with(")")) break;
      last = j;
    }
    u.end = last + 1;
    return u;
  };
  for (std::size_t i = 0; i < L.size(); ++i) {
    if (scan.opaque[i] || blank(L[i]) || indent_of(L[i]) != 0) continue;
    const std::string_view s = stripped(L[i]);
    if ((s.starts_with("import ") || s.starts_with("from ")) && !s.ends_with("(") && !s.ends_with("\\")) {
      scan.imports.push_back(i);
      continue;
    }
    // A top-level list literal, one item a line.
    if (s.ends_with("= [") || s.ends_with("= (")) {
      const char close = s.back() == '[' ? ']' : ')';
      for (std::size_t j = i + 1; j < L.size() && !scan.opaque[j]; ++j) {
        const std::string_view item = stripped(L[j]);
        if (indent_of(L[j]) == 0) {
          if (!item.empty() && item[0] == close && j > i + 1 && stripped(L[j - 1]).ends_with(",")) {
            scan.item_slots.push_back({j, L[j - 1].substr(0, indent_of(L[j - 1])), false});
          }
          break;
        }
        if (!(item.starts_with("\"") || item.starts_with("'")) || !item.ends_with(",") ||
            indent_of(L[j]) != indent_of(L[i + 1])) {
          break;
        }
      }
      continue;
    }
    std::optional<Unit> u = unit_at(i, 0, SIZE_MAX);
    if (!u) continue;
    const std::size_t top = scan.units.size();
    scan.units.push_back(*u);
    if (u->container) {
      for (std::size_t j = u->header + 1; j < u->end; ++j) {
        if (scan.opaque[j] || blank(L[j])) continue;
        if (scan.units[top].member_indent.empty()) scan.units[top].member_indent = L[j].substr(0, indent_of(L[j]));
        if (indent_of(L[j]) != scan.units[top].member_indent.size()) continue;
        if (std::optional<Unit> m = unit_at(j, indent_of(L[j]), top); m && m->function) {
          m->begin = unit_begin(scan, j, u->header + 1, indent_of(L[j]));
          scan.units.push_back(*m);
          j = m->end - 1;
        }
      }
    }
    i = u->end - 1;
  }
}

void scan_braces(Scan& scan, GenLanguage language) {
  const Lines& L = scan.lines;
  // The line that closes a block opened on line `i` at `indent`.
  const auto closing = [&](std::size_t i, const std::string& indent) -> std::optional<std::size_t> {
    for (std::size_t j = i + 1; j < L.size(); ++j) {
      if (scan.opaque[j]) continue;
      if (L[j] == indent + "}") return j;
      if (!blank(L[j]) && indent_of(L[j]) < indent.size() + 1 && L[j][0] != '}' && indent.empty()) return std::nullopt;
    }
    return std::nullopt;
  };
  const auto top_name = [&](std::string_view s, bool& function, bool& container, bool& record) {
    function = container = record = false;
    std::string name;
    switch (language) {
      case GenLanguage::Go:
        if (s.starts_with("func (")) {
          const std::size_t close = s.find(") ");
          if (close != std::string_view::npos) name = leading_ident(s.substr(close + 2));
        } else {
          name = declared(s, {}, {"func "});
        }
        function = !name.empty();
        if (name.empty() && s.starts_with("type ") && s.ends_with(" struct {")) {
          name = declared(s, {}, {"type "});
          record = !name.empty();
        }
        break;
      case GenLanguage::Rust:
        name = declared(s, {"pub ", "pub(crate) ", "const ", "async ", "unsafe "}, {"fn "});
        function = !name.empty();
        if (name.empty()) {
          name = declared(s, {"pub ", "pub(crate) "}, {"struct "});
          record = !name.empty();
        }
        if (name.empty() && s.starts_with("impl") && !s.starts_with("impl<")) {
          // impl Name / impl Trait for Name: the type's name marks it.
          std::string_view rest = s.substr(4);
          const std::size_t f = rest.find(" for ");
          if (f != std::string_view::npos) rest = rest.substr(f + 4);
          while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
          name = leading_ident(rest);
          container = !name.empty();
        }
        break;
      case GenLanguage::JavaScript:
        name = declared(s, {"export ", "default ", "async ", "declare "}, {"function "});
        function = !name.empty();
        if (name.empty()) {
          name = declared(s, {"export ", "default ", "abstract "}, {"class "});
          container = !name.empty();
        }
        break;
      default:
        break;
    }
    return name;
  };
  for (std::size_t i = 0; i < L.size(); ++i) {
    if (scan.opaque[i] || blank(L[i]) || indent_of(L[i]) != 0) continue;
    const std::string_view s = stripped(L[i]);
    if (language == GenLanguage::Go && s == "import (") {
      for (std::size_t j = i + 1; j < L.size() && stripped(L[j]) != ")"; ++j) {
        if (stripped(L[j]).starts_with("\"") && L[j][0] == '\t') scan.imports.push_back(j);
      }
      continue;
    }
    if (language == GenLanguage::Rust && s.starts_with("use ") && s.ends_with(";")) {
      scan.imports.push_back(i);
      continue;
    }
    if (language == GenLanguage::JavaScript && s.ends_with(";") &&
        ((s.starts_with("import ") && s.find(" from ") != std::string_view::npos) ||
         (s.starts_with("const ") && s.find("= require(") != std::string_view::npos))) {
      scan.imports.push_back(i);
      continue;
    }
    if (language == GenLanguage::JavaScript && (s.ends_with("= [") || s.ends_with("= {"))) {
      const std::size_t begin = i;
      for (std::size_t j = i + 1; j < L.size() && !scan.opaque[j]; ++j) {
        const std::string_view item = stripped(L[j]);
        if (indent_of(L[j]) == 0) {
          if ((item == "];" || item == "]" || item == "};" || item == "}") && j > begin + 1 &&
              stripped(L[j - 1]).ends_with(",")) {
            scan.item_slots.push_back({j, L[j - 1].substr(0, indent_of(L[j - 1])), s.back() == '{'});
          }
          break;
        }
        if (!item.ends_with(",") || item.find_first_of("{[(`") != std::string_view::npos ||
            indent_of(L[j]) != indent_of(L[begin + 1])) {
          break;
        }
      }
      continue;
    }
    if (!s.ends_with("{")) continue;
    bool function = false, container = false, record = false;
    const std::string name = top_name(s, function, container, record);
    if (name.empty()) continue;
    const std::optional<std::size_t> close = closing(i, "");
    if (!close) continue;
    Unit u;
    u.name = name;
    u.function = function;
    u.container = container;
    u.header = i;
    u.begin = unit_begin(scan, i, 0, 0);
    u.end = *close + 1;
    const std::size_t top = scan.units.size();
    scan.units.push_back(u);
    if (record) {
      // A struct: a field goes before its closing line, after a field that
      // ends with a comma.
      const std::string_view last = stripped(L[*close - 1]);
      if (*close > i + 1 && !scan.opaque[*close - 1] && indent_of(L[*close - 1]) > 0 &&
          (language == GenLanguage::Go ? !last.starts_with("//") : last.ends_with(","))) {
        scan.item_slots.push_back({*close, L[*close - 1].substr(0, indent_of(L[*close - 1])), true});
      }
    }
    if (container) {
      for (std::size_t j = i + 1; j < *close; ++j) {
        if (scan.opaque[j] || blank(L[j])) continue;
        std::string& mi = scan.units[top].member_indent;
        if (mi.empty()) mi = L[j].substr(0, indent_of(L[j]));
        if (indent_of(L[j]) != mi.size()) continue;
        const std::string_view m = stripped(L[j]);
        if (!m.ends_with("{")) continue;
        std::string mname;
        if (language == GenLanguage::Rust) {
          mname = declared(m, {"pub ", "pub(crate) ", "const ", "async ", "unsafe "}, {"fn "});
        } else {
          std::string_view rest = m;
          for (std::string_view mod : {"static ", "async ", "get ", "set ", "public ", "private ", "protected "}) {
            if (rest.starts_with(mod)) rest.remove_prefix(mod.size());
          }
          mname = leading_ident(rest);
          static const std::set<std::string> keywords{"if", "for", "while", "switch", "catch", "function",
                                                      "return", "else", "do", "try", "with"};
          if (keywords.contains(mname) || rest.find('(') == std::string_view::npos ||
              rest.substr(mname.size()).find_first_not_of(" ") != rest.substr(mname.size()).find('(')) {
            mname.clear();
          }
        }
        if (mname.empty()) continue;
        const std::optional<std::size_t> mclose = closing(j, mi);
        if (!mclose || *mclose >= *close) continue;
        Unit member;
        member.name = mname;
        member.function = true;
        member.header = j;
        member.begin = unit_begin(scan, j, i + 1, mi.size());
        member.end = *mclose + 1;
        member.parent = top;
        scan.units.push_back(member);
        j = *mclose;
      }
    }
    i = *close;
  }
}

// The end of the entry that starts on line `begin`: the lines after it
// that are deeper than `indent` (or blank, or comments) belong to it; it
// ends after the last such line that is neither.
std::size_t entry_end(const Lines& L, std::size_t begin, std::size_t indent, std::string_view comment) {
  std::size_t end = begin + 1;
  for (std::size_t k = begin + 1; k < L.size(); ++k) {
    const std::string_view t = stripped(L[k]);
    const bool neutral = t.empty() || (!comment.empty() && t.starts_with(comment));
    if (!neutral && indent_of(L[k]) <= indent) break;
    if (!neutral) end = k + 1;
  }
  return end;
}

// A pretty-printed JSON object or array: an opening line ending with "{" or
// "[", one entry start a line at one indent, the closing bracket at the
// opener's indent.
void scan_json(Scan& scan) {
  const Lines& L = scan.lines;
  for (std::size_t i = 0; i < L.size(); ++i) {
    const std::string_view s = stripped(L[i]);
    if (!(s.ends_with("{") || s.ends_with("[")) || !(s.size() == 1 || s.starts_with("\""))) continue;
    const char close = s.back() == '{' ? '}' : ']';
    const std::size_t open = indent_of(L[i]);
    std::size_t j = i + 1;
    while (j < L.size() && blank(L[j])) ++j;
    if (j >= L.size() || indent_of(L[j]) <= open) continue;
    const std::size_t in = indent_of(L[j]);
    Scan::Block b;
    b.indent = L[j].substr(0, in);
    b.keys = close == '}';
    b.separators = true;
    bool closed = false;
    for (std::size_t k = j; k < L.size();) {
      if (blank(L[k])) {
        ++k;
        continue;
      }
      const std::string_view t = stripped(L[k]);
      if (indent_of(L[k]) == open && !t.empty() && t[0] == close) {
        closed = true;
        break;
      }
      if (indent_of(L[k]) != in || (b.keys && !t.starts_with("\""))) break;
      const std::size_t end = entry_end(L, k, in, "");
      b.entries.push_back({k, end});
      k = end;
    }
    if (!closed || b.entries.empty()) continue;
    bool commas = true;
    for (std::size_t e = 0; e < b.entries.size(); ++e) {
      const bool last = e + 1 == b.entries.size();
      if (stripped(L[b.entries[e].end - 1]).ends_with(",") == last) commas = false;
    }
    if (commas) scan.blocks.push_back(std::move(b));
  }
}

// A YAML key line ("name:", "name: value"), not a list item, a comment or
// a document marker.
bool yaml_key(std::string_view t) {
  if (t.empty() || std::string_view("-[{#&*!|>%@`?\"'").find(t[0]) != std::string_view::npos) return false;
  const std::size_t colon = t.find(": ");
  return (colon != std::string_view::npos && colon > 0) || (t.size() > 1 && t.ends_with(":"));
}
bool yaml_item(std::string_view t) { return t == "-" || t.starts_with("- "); }

// YAML block mappings and lists: the document's own, and the value of each
// "key:" line that has its entries below it.
void scan_yaml(Scan& scan) {
  const Lines& L = scan.lines;
  // The first document only.
  std::size_t stop = L.size();
  bool seen = false;
  for (std::size_t i = 0; i < L.size(); ++i) {
    const std::string_view t = stripped(L[i]);
    if (t == "---" || t == "...") {
      if (seen) {
        stop = i;
        break;
      }
      continue;
    }
    if (!t.empty() && !t.starts_with("#")) seen = true;
  }
  const auto content = [&](std::size_t k) {
    const std::string_view t = stripped(L[k]);
    return !t.empty() && !t.starts_with("#") && t != "---" && t != "...";
  };
  const auto block_at = [&](std::size_t first, std::size_t parent_indent, bool top) {
    const std::size_t in = indent_of(L[first]);
    Scan::Block b;
    b.indent = L[first].substr(0, in);
    b.keys = !yaml_item(stripped(L[first]));
    for (std::size_t k = first; k < stop;) {
      if (!content(k)) {
        ++k;
        continue;
      }
      const std::string_view t = stripped(L[k]);
      if (indent_of(L[k]) < in || (!top && indent_of(L[k]) <= parent_indent && (b.keys || !yaml_item(t)))) break;
      if (indent_of(L[k]) != in) return;
      if (b.keys ? !yaml_key(t) : !yaml_item(t)) return;
      const std::size_t end = std::min(entry_end(L, k, in, "#"), stop);
      b.entries.push_back({k, end});
      k = end;
    }
    if (b.entries.empty()) return;
    if (!b.keys) {
      // A list of mappings ("- name: x" over "  run: y"): a new item has
      // the keys of the first.
      const Scan::Entry& e = b.entries.front();
      const std::string_view h = stripped(stripped(L[e.begin]).substr(1));
      if (yaml_key(h) && h.find(": ") != std::string_view::npos) {
        b.item_keys.emplace_back(h.substr(0, h.find(": ")));
        for (std::size_t k = e.begin + 1; k < e.end; ++k) {
          const std::string_view t = stripped(L[k]);
          if (indent_of(L[k]) == in + 2 && yaml_key(t) && t.find(": ") != std::string_view::npos) {
            b.item_keys.emplace_back(t.substr(0, t.find(": ")));
          }
        }
      }
    }
    scan.blocks.push_back(std::move(b));
  };
  bool top = false;
  for (std::size_t i = 0; i < stop; ++i) {
    if (!content(i)) continue;
    if (!top) {
      top = true;
      if (indent_of(L[i]) == 0) block_at(i, 0, true);
    }
    const std::string_view t = stripped(L[i]);
    if (!yaml_key(t) || !t.ends_with(":") || t.find(": ") != std::string_view::npos) continue;
    std::size_t j = i + 1;
    while (j < stop && !content(j)) ++j;
    if (j >= stop) continue;
    if (indent_of(L[j]) > indent_of(L[i]) || (indent_of(L[j]) == indent_of(L[i]) && yaml_item(stripped(L[j])))) {
      block_at(j, indent_of(L[i]), false);
    }
  }
}

// The brackets a TOML line opens and does not close, strings and comments
// aside.
int toml_depth(std::string_view t) {
  int depth = 0;
  char quote = 0;
  for (std::size_t c = 0; c < t.size(); ++c) {
    if (quote) {
      if (t[c] == '\\' && quote == '"') {
        ++c;
      } else if (t[c] == quote) {
        quote = 0;
      }
    } else if (t[c] == '"' || t[c] == '\'') {
      quote = t[c];
    } else if (t[c] == '#') {
      break;
    } else {
      depth += (t[c] == '[' || t[c] == '{') - (t[c] == ']' || t[c] == '}');
    }
  }
  return depth;
}

// TOML tables (the keys under each header, and those before the first)
// and arrays written one item a line.
void scan_toml(Scan& scan) {
  const Lines& L = scan.lines;
  const bool multiline_strings = std::ranges::any_of(L, [](const std::string& l) {
    return l.find("\"\"\"") != std::string::npos || l.find("'''") != std::string::npos;
  });
  if (multiline_strings) return;
  Scan::Block table;
  table.keys = true;
  const auto flush = [&] {
    if (!table.entries.empty()) scan.blocks.push_back(table);
    table.entries.clear();
  };
  for (std::size_t i = 0; i < L.size(); ++i) {
    const std::string_view t = stripped(L[i]);
    if (t.empty() || t.starts_with("#")) continue;
    const std::size_t eq = t.find('=');
    if (t.starts_with("[") || indent_of(L[i]) != 0 || eq == std::string_view::npos || eq == 0) {
      flush();
      continue;
    }
    std::size_t end = i + 1;
    if (int depth = toml_depth(t); depth > 0) {
      // A value over several lines; an array of one plain item a line is
      // a block of its own.
      Scan::Block array;
      bool plain = stripped(t.substr(eq + 1)) == "[";
      for (; end < L.size(); ++end) {
        const std::string_view item = stripped(L[end]);
        depth += toml_depth(item);
        if (depth <= 0) break;
        const std::string in = L[end].substr(0, indent_of(L[end]));
        if (item.empty() || item.starts_with("#") || toml_depth(item) != 0 || in.empty() ||
            (!array.indent.empty() && in != array.indent)) {
          plain = false;
        }
        array.indent = in;
        array.entries.push_back({end, end + 1});
      }
      if (end >= L.size()) return;
      if (plain && !array.entries.empty() && stripped(L[end]) == "]") {
        array.trailing = stripped(L[array.entries.back().begin]).ends_with(",");
        array.separators = !array.trailing;
        const bool commas = std::all_of(array.entries.begin(), array.entries.end() - 1, [&](const Scan::Entry& e) {
          return stripped(L[e.begin]).ends_with(",");
        });
        if (commas) scan.blocks.push_back(std::move(array));
      }
      ++end;
    }
    table.entries.push_back({i, end});
    i = end - 1;
  }
  flush();
}

Scan scan_text(const std::string& text, GenLanguage language) {
  Scan scan;
  scan.lines = split_lines(text);
  if (gen_data_language(language)) {
    scan.opaque.assign(scan.lines.size(), false);
    if (language == GenLanguage::Json) scan_json(scan);
    if (language == GenLanguage::Yaml) scan_yaml(scan);
    if (language == GenLanguage::Toml) scan_toml(scan);
    return scan;
  }
  scan.opaque = opaque_lines(scan.lines, language);
  if (language == GenLanguage::Python) {
    scan_python(scan);
  } else {
    scan_braces(scan, language);
  }
  return scan;
}

// A statement of a function's body that a comment may be appended to: a
// whole line that neither opens nor continues a bracket.
std::vector<std::size_t> statements(const Scan& scan, const Unit& u, GenLanguage language) {
  std::vector<std::size_t> out;
  const Lines& L = scan.lines;
  const std::size_t body_indent = indent_of(L[u.header]);
  for (std::size_t i = u.header + 1; i + 1 < u.end; ++i) {
    if (scan.opaque[i] || scan.opaque[i + 1] || blank(L[i]) || indent_of(L[i]) <= body_indent) continue;
    const std::string_view s = stripped(L[i]);
    const std::string_view prev = stripped(L[i - 1]);
    if (s.find("//") != std::string_view::npos || s.find('#') != std::string_view::npos ||
        s.find("/*") != std::string_view::npos || s.find('`') != std::string_view::npos) {
      continue;
    }
    if (!prev.empty() && std::string_view(",([{\\+-*/&|=?:").find(prev.back()) != std::string_view::npos &&
        !(prev.back() == ':' && language == GenLanguage::Python) && !(prev.back() == '{')) {
      continue;
    }
    if (language == GenLanguage::Python) {
      if (s.ends_with(":") || s.ends_with("\\") || s.ends_with(",") || s.ends_with("(") || s.ends_with("[") ||
          s.ends_with("{") || s.starts_with(")") || s.starts_with("]") || s.starts_with("}") ||
          s.starts_with("@") || s.starts_with("\"") || s.starts_with("'")) {
        continue;
      }
      // A line that opens more brackets than it closes continues below.
      int depth = 0;
      for (char c : s) depth += (c == '(' || c == '[' || c == '{') - (c == ')' || c == ']' || c == '}');
      if (depth != 0) continue;
    } else if (language == GenLanguage::Go) {
      if (s.ends_with("{") || s.ends_with(",") || s.ends_with("(") || s.starts_with("}") || s.starts_with(")") ||
          s.starts_with("case ") || s.starts_with("default:") || s.ends_with(":")) {
        continue;
      }
    } else if (!s.ends_with(";") || s.starts_with("}") || s.starts_with(")")) {
      continue;
    }
    out.push_back(i);
  }
  return out;
}

// One side's change: lines [begin, end) of the base replaced by `lines`
// (an insertion when begin == end).
struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  Lines lines;
  bool left = true;
};

bool overlap(const Edit& a, const Edit& b) {
  if (a.begin == a.end && b.begin == b.end) return false;
  if (a.begin == a.end) return b.begin < a.begin && a.begin < b.end;
  if (b.begin == b.end) return a.begin < b.begin && b.begin < a.end;
  return a.begin < b.end && b.begin < a.end;
}

// The base with `edits` applied; insertions at one place in the given
// side order, before a replacement that starts there.
std::string apply_edits(const Lines& base, std::vector<Edit> edits, bool left_first) {
  std::ranges::stable_sort(edits, [&](const Edit& a, const Edit& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    const bool ai = a.begin == a.end, bi = b.begin == b.end;
    if (ai != bi) return ai;
    return a.left == left_first && b.left != left_first;
  });
  Lines out;
  std::size_t at = 0;
  for (const Edit& e : edits) {
    for (; at < e.begin; ++at) out.push_back(base[at]);
    out.insert(out.end(), e.lines.begin(), e.lines.end());
    at = std::max(at, e.end);
  }
  for (; at < base.size(); ++at) out.push_back(base[at]);
  return join_lines(out);
}

struct Maker {
  const Scan& scan;
  GenLanguage language;
  Rng& rng;
  std::uint64_t seed;

  std::string tag(bool left) const { return fmt::format("{}{}", left ? "left" : "right", seed); }

  const char* comment() const { return language == GenLanguage::Python ? "  # " : " // "; }

  std::vector<std::size_t> units_where(const std::function<bool(const Unit&)>& want) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < scan.units.size(); ++i) {
      if (want(scan.units[i])) out.push_back(i);
    }
    return out;
  }

  // A new top-level function after the unit `after`.
  Edit add_function(std::size_t after, bool left, std::string name = "") const {
    if (name.empty()) name = tag(left) + "_helper";
    Lines body;
    switch (language) {
      case GenLanguage::Python:
        body = {"", "", fmt::format("def {}(value):", name), "    return value"};
        break;
      case GenLanguage::Go:
        body = {"", fmt::format("func {}(value int) int {{", name), "\treturn value + 1", "}"};
        break;
      case GenLanguage::Rust:
        body = {"", fmt::format("fn {}(value: u32) -> u32 {{", name), "    value + 1", "}"};
        break;
      default:
        body = {"", fmt::format("function {}(value) {{", name), "  return value + 1;", "}"};
        break;
    }
    const std::size_t at = scan.units[after].end;
    return {at, at, body, left};
  }

  // A new method after the member `after` of its container.
  Edit add_method(std::size_t after, bool left) const {
    const Unit& m = scan.units[after];
    const std::string& in = scan.units[m.parent].member_indent;
    const std::string name = tag(left) + "_method";
    const std::string deeper = in + (in.starts_with("\t") ? "\t" : in.substr(0, std::max<std::size_t>(in.size() / 2, 2)));
    Lines body;
    switch (language) {
      case GenLanguage::Python:
        body = {"", in + fmt::format("def {}(self):", name), in + "    return self"};
        break;
      case GenLanguage::Rust:
        body = {"", in + fmt::format("pub fn {}(&self) -> u32 {{", name), in + in + "1", in + "}"};
        break;
      default:
        body = {"", in + fmt::format("{}() {{", name), deeper + "return 1;", in + "}"};
        break;
    }
    return {m.end, m.end, body, left};
  }

  Edit add_import(std::size_t after, bool left) const {
    const std::string& l = scan.lines[after];
    const std::string t = tag(left);
    std::string line;
    switch (language) {
      case GenLanguage::Python:
        line = fmt::format("import {}_module", t);
        break;
      case GenLanguage::Go:
        line = fmt::format("\t\"example.com/{}\"", t);
        break;
      case GenLanguage::Rust:
        line = fmt::format("use crate::{}_module;", t);
        break;
      default:
        line = l.starts_with("import ") ? fmt::format("import {{ {}Thing }} from \"./{}.js\";", t, t)
                                        : fmt::format("const {}Thing = require(\"./{}.js\");", t, t);
        break;
    }
    return {after + 1, after + 1, {line}, left};
  }

  Edit add_item(const Scan::Slot& slot, bool left) const {
    const std::string t = tag(left);
    std::string line;
    if (!slot.field) {
      line = slot.indent + fmt::format("\"{}_item\",", t);
    } else if (language == GenLanguage::Go) {
      line = slot.indent + fmt::format("{}Field int", t);
    } else if (language == GenLanguage::Rust) {
      line = slot.indent + fmt::format("pub {}_field: u32,", t);
    } else {
      line = slot.indent + fmt::format("{}Key: 1,", t);
    }
    return {slot.at, slot.at, {line}, left};
  }

  Edit edit_statement(std::size_t line, bool left, const std::string& what = "") const {
    return {line, line + 1, {scan.lines[line] + comment() + (what.empty() ? "checked by " + tag(left) : what)}, left};
  }

  Edit delete_unit(std::size_t unit, bool left) const { return {scan.units[unit].begin, scan.units[unit].end, {}, left}; }

  // The name a function goes by, renamed on every line that uses it.
  std::vector<Edit> rename(const std::string& name, bool left) const {
    std::vector<Edit> out;
    const std::string to = name + "_" + tag(left);
    for (std::size_t i = 0; i < scan.lines.size(); ++i) {
      if (has_word(scan.lines[i], name)) out.push_back({i, i + 1, {replace_word(scan.lines[i], name, to)}, left});
    }
    return out;
  }

  bool free_of(const std::vector<Edit>& mine, const Edit& other) const {
    return std::ranges::none_of(mine, [&](const Edit& e) { return overlap(e, other); });
  }

  // A statement outside `avoid` and not naming `word`.
  std::optional<std::size_t> statement_elsewhere(const std::vector<Edit>& avoid, const std::string& word) const {
    std::vector<std::size_t> all;
    for (const Unit& u : scan.units) {
      if (!u.function) continue;
      for (std::size_t s : statements(scan, u, language)) {
        if ((word.empty() || !has_word(scan.lines[s], word)) && free_of(avoid, {s, s + 1, {}, true})) all.push_back(s);
      }
    }
    if (all.empty()) return std::nullopt;
    return rng.pick(all);
  }

  std::optional<Edit> function_elsewhere(const std::vector<Edit>& avoid, bool left) const {
    std::vector<std::size_t> tops = units_where([](const Unit& u) { return u.parent == SIZE_MAX; });
    std::vector<std::size_t> ok;
    for (std::size_t t : tops) {
      if (free_of(avoid, add_function(t, left))) ok.push_back(t);
    }
    if (ok.empty()) return std::nullopt;
    return add_function(rng.pick(ok), left);
  }

  // A new entry for `block` (without the comma it may need).
  Lines data_entry(const Scan::Block& block, bool left, const std::string& key = "") const {
    const std::string t = key.empty() ? tag(left) : key;
    const std::string& in = block.indent;
    switch (language) {
      case GenLanguage::Json:
        return {in + (block.keys ? fmt::format("\"{}_key\": \"{}\"", t, tag(left)) : fmt::format("\"{}_item\"", t))};
      case GenLanguage::Toml:
        return {in + (block.keys ? fmt::format("{}_key = \"{}\"", t, tag(left)) : fmt::format("\"{}_item\"", t))};
      default:
        break;
    }
    if (block.keys) return {in + fmt::format("{}_key: {}", t, tag(left))};
    if (block.item_keys.empty()) return {in + fmt::format("- {}_item", t)};
    Lines out;
    for (const std::string& key : block.item_keys) {
      out.push_back(in + (out.empty() ? "- " : "  ") + fmt::format("{}: {}_{}", key, t, out.size()));
    }
    return out;
  }

  static Lines with_comma(Lines lines) {
    lines.back() += ",";
    return lines;
  }

  // Entries added before entry `at` of a block (after its last for the
  // entry count), one side's or both in order; appending after a last
  // entry that has no comma gives it one.
  Edit data_insert(const Scan::Block& block, std::size_t at, const std::vector<Lines>& added, bool left) const {
    Lines lines;
    const bool appending = at == block.entries.size();
    for (std::size_t i = 0; i < added.size(); ++i) {
      const bool last = appending && i + 1 == added.size();
      const Lines entry = (block.trailing || (block.separators && !last)) ? with_comma(added[i]) : added[i];
      lines.insert(lines.end(), entry.begin(), entry.end());
    }
    if (appending && block.separators) {
      const std::size_t prev = block.entries.back().end - 1;
      lines.insert(lines.begin(), scan.lines[prev] + ",");
      return {prev, prev + 1, lines, left};
    }
    const std::size_t line = appending ? block.entries.back().end : block.entries[at].begin;
    return {line, line, lines, left};
  }

  // Each side adds an entry to a block of a data file; half the time both
  // add to one block. Returns the sides' edits and, where both append to one
  // block whose last entry needs a comma, the edits of the two right merges.
  struct DataSides {
    std::vector<Edit> left, right;
    std::vector<std::vector<Edit>> merges;  // empty: both sides' edits applied
    bool conflict = false;                  // one key with two values: only escalation is right
  };
  std::optional<DataSides> make_data() const { return data_sides(""); }

  // Both sides add a key to one block of keys: two names half the time
  // (merged as make_data's), else one name with each side's value, which
  // only escalation settles.
  std::optional<DataSides> data_keys() const {
    std::vector<std::size_t> keyed;
    for (std::size_t i = 0; i < scan.blocks.size(); ++i) {
      if (scan.blocks[i].keys) keyed.push_back(i);
    }
    if (keyed.empty()) return std::nullopt;
    const std::size_t block = rng.pick(keyed);
    if (rng.below(2)) return data_sides("", block);
    std::optional<DataSides> d = data_sides(fmt::format("shared{}", seed), block);
    if (d) {
      d->conflict = true;
      d->merges.clear();
    }
    return d;
  }

  // Each side's entry; `key` names both sides' key when given; `only` is
  // the one block both add to when given.
  std::optional<DataSides> data_sides(const std::string& key, std::size_t only = SIZE_MAX) const {
    if (scan.blocks.empty()) return std::nullopt;
    const std::size_t a = only != SIZE_MAX ? only : rng.below(scan.blocks.size());
    const std::size_t b = only != SIZE_MAX || rng.below(2) ? a : rng.below(scan.blocks.size());
    const Scan::Block& A = scan.blocks[a];
    const Scan::Block& B = scan.blocks[b];
    // Appending is the common edit: a third of the places are the end.
    const auto place = [&](const Scan::Block& block) {
      return rng.below(3) == 0 ? block.entries.size() : rng.below(block.entries.size() + 1);
    };
    const std::size_t pa = place(A), pb = place(B);
    DataSides out;
    const Lines la = data_entry(A, true, key), rb = data_entry(B, false, key);
    out.left.push_back(data_insert(A, pa, {la}, true));
    out.right.push_back(data_insert(B, pb, {rb}, false));
    if (a == b && pa == pb && pa == A.entries.size() && A.separators) {
      out.merges = {{data_insert(A, pa, {la, rb}, true)}, {data_insert(A, pa, {rb, la}, true)}};
      return out;
    }
    if (!key.empty()) return out;
    // Two blocks' insertions at one line would nest one side's entry under
    // the other's, by the order.
    if (overlap(out.left[0], out.right[0]) || (a != b && out.left[0].begin == out.right[0].begin)) return std::nullopt;
    return out;
  }

  // The right side of a delete or rename case, apart from the left's
  // edits: a statement not naming `name` edited, or a function added.
  std::optional<Edit> second_side(bool edit, const std::vector<Edit>& left, const std::string& name) const {
    if (!edit) return function_elsewhere(left, false);
    const std::optional<std::size_t> s = statement_elsewhere(left, name);
    if (!s) return std::nullopt;
    return edit_statement(*s, false);
  }

  // A new top-level function whose body calls `name` with `args`.
  Edit add_caller(std::size_t after, const std::string& name, bool left, const std::string& args = "value") const {
    return with_body(add_function(after, left), name + "(" + args + ")");
  }

  // A function of add_function with `expression` as the value it returns.
  Edit with_body(Edit e, const std::string& expression) const {
    const std::string line = language == GenLanguage::Python ? "    return " + expression
                             : language == GenLanguage::Go   ? "\treturn " + expression
                             : language == GenLanguage::Rust ? "    " + expression
                                                             : "  return " + expression + ";";
    e.lines[e.lines.size() - (language == GenLanguage::Python ? 1 : 2)] = line;
    return e;
  }

  // The two sides' edits of `kind`, the left's first; none when the file
  // has no place for it. `conflict` is set for a case only escalation settles.
  std::optional<std::pair<std::vector<Edit>, std::vector<Edit>>> make(GenKind kind) const {
    std::vector<Edit> l, r;
    const auto tops = units_where([](const Unit& u) { return u.parent == SIZE_MAX; });
    const auto functions = units_where([](const Unit& u) { return u.function; });
    switch (kind) {
      case GenKind::AddFunctions: {
        if (tops.empty()) return std::nullopt;
        const std::size_t a = rng.pick(tops);
        l.push_back(add_function(a, true));
        // Half the time both add after one unit.
        r.push_back(add_function(rng.below(2) ? a : rng.pick(tops), false));
        break;
      }
      case GenKind::AddMethods: {
        const auto members = units_where([](const Unit& u) { return u.parent != SIZE_MAX && u.function; });
        if (members.empty()) return std::nullopt;
        const std::size_t a = rng.pick(members);
        // The other side's method goes into the same class half the time.
        std::vector<std::size_t> same;
        for (std::size_t m : members) {
          if (scan.units[m].parent == scan.units[a].parent) same.push_back(m);
        }
        l.push_back(add_method(a, true));
        r.push_back(add_method(rng.below(2) ? rng.pick(same) : rng.pick(members), false));
        break;
      }
      case GenKind::AddImports: {
        if (scan.imports.empty()) return std::nullopt;
        l.push_back(add_import(rng.pick(scan.imports), true));
        r.push_back(add_import(rng.pick(scan.imports), false));
        break;
      }
      case GenKind::AddItems: {
        if (scan.item_slots.empty()) return std::nullopt;
        l.push_back(add_item(rng.pick(scan.item_slots), true));
        r.push_back(add_item(rng.pick(scan.item_slots), false));
        break;
      }
      case GenKind::EditBody: {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (std::size_t f : functions) {
          const std::vector<std::size_t> st = statements(scan, scan.units[f], language);
          for (std::size_t a = 0; a < st.size(); ++a) {
            for (std::size_t b = a + 1; b < st.size(); ++b) pairs.push_back({st[a], st[b]});
          }
        }
        if (pairs.empty()) return std::nullopt;
        auto [a, b] = rng.pick(pairs);
        if (rng.below(2)) std::swap(a, b);
        l.push_back(edit_statement(a, true));
        r.push_back(edit_statement(b, false));
        break;
      }
      case GenKind::DeleteVsEdit:
      case GenKind::DeleteVsAdd: {
        if (tops.size() < 2) return std::nullopt;
        const std::size_t gone = rng.pick(tops);
        l.push_back(delete_unit(gone, true));
        std::optional<Edit> e = second_side(kind == GenKind::DeleteVsEdit, l, scan.units[gone].name);
        if (!e) return std::nullopt;
        r.push_back(*e);
        break;
      }
      case GenKind::RenameVsEdit:
      case GenKind::RenameVsAdd: {
        std::vector<std::size_t> named;
        for (std::size_t f : functions) {
          if (scan.units[f].parent == SIZE_MAX && scan.units[f].name.size() >= 4) named.push_back(f);
        }
        if (named.empty()) return std::nullopt;
        const std::string& name = scan.units[rng.pick(named)].name;
        l = rename(name, true);
        std::optional<Edit> e = second_side(kind == GenKind::RenameVsEdit, l, name);
        if (!e) return std::nullopt;
        r.push_back(*e);
        break;
      }
      case GenKind::RenameVsCall: {
        // A function, not a Go method: called by its bare name.
        std::vector<std::size_t> named;
        for (std::size_t f : functions) {
          const Unit& u = scan.units[f];
          if (u.parent == SIZE_MAX && u.name.size() >= 4 && !scan.lines[u.header].starts_with("func (")) {
            named.push_back(f);
          }
        }
        if (named.empty()) return std::nullopt;
        const std::string& name = scan.units[rng.pick(named)].name;
        l = rename(name, true);
        std::vector<std::size_t> ok;
        for (std::size_t t : tops) {
          if (free_of(l, add_function(t, false))) ok.push_back(t);
        }
        if (ok.empty()) return std::nullopt;
        r.push_back(add_caller(rng.pick(ok), name, false));
        break;
      }
      case GenKind::Conflict: {
        const std::optional<std::size_t> s = statement_elsewhere({}, "");
        if (!s) return std::nullopt;
        l.push_back(edit_statement(*s, true, "kept as the left has it"));
        r.push_back(edit_statement(*s, false, "changed as the right needs"));
        break;
      }
      default:
        return std::nullopt;  // the later kinds: make_more
    }
    // Each side stays a valid edit set; the two sides' edits are apart,
    // except in a conflict.
    if (kind != GenKind::Conflict) {
      for (const Edit& e : r) {
        if (!free_of(l, e)) return std::nullopt;
      }
    }
    return std::pair{l, r};
  }

  // ---- The kinds of edit whose right merge is not simply both sides'
  // edits applied to the base, or that only escalation settles. ----
  struct Sides {
    std::vector<Edit> left, right;
    std::vector<std::string> expected;  // the right merges when given; else both sides' edits applied
    bool conflict = false;              // only escalation is right
    // A second file the right side changes (named in the file's directory),
    // which a right merge leaves as that side has it; or, with `also_new`,
    // one the left adds, which a right merge leaves as `also_right` says.
    std::string also_name = {}, also_base = {}, also_right = {};
    bool also_new = false;
    bool left_deletes = false;  // the left deletes the whole file
  };

  // A top-level function added after one of the top-level units apart from
  // `avoid`, and not from the blank lines before line `not_in_begin` to line
  // `not_in_end` (when given): a function added just before a unit another
  // edit moves could go with it or stay.
  std::optional<std::size_t> free_top(const std::vector<Edit>& avoid, std::size_t not_in_begin = 0,
                                      std::size_t not_in_end = 0) const {
    std::size_t from = not_in_begin;
    while (from > 0 && blank(scan.lines[from - 1])) --from;
    std::vector<std::size_t> ok;
    for (std::size_t t : units_where([](const Unit& u) { return u.parent == SIZE_MAX; })) {
      const std::size_t at = scan.units[t].end;
      if (at >= from && at <= not_in_end && not_in_end > 0) continue;
      if (free_of(avoid, add_function(t, false))) ok.push_back(t);
    }
    if (ok.empty()) return std::nullopt;
    return rng.pick(ok);
  }

  // Top-level functions called by their bare name (no Go method, nor Go's
  // init and main, which no code calls) whose name no other unit has.
  std::vector<std::size_t> plain_functions() const {
    std::vector<std::size_t> out;
    for (std::size_t f = 0; f < scan.units.size(); ++f) {
      const Unit& u = scan.units[f];
      if (u.parent != SIZE_MAX || !u.function || u.name.size() < 4 || scan.lines[u.header].starts_with("func (") ||
          (language == GenLanguage::Go && (u.name == "init" || u.name == "main"))) {
        continue;
      }
      if (std::ranges::count_if(scan.units, [&](const Unit& o) { return o.name == u.name; }) == 1) out.push_back(f);
    }
    return out;
  }

  std::vector<std::size_t> uses_outside(const Unit& u, const std::string& word) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < scan.lines.size(); ++i) {
      if ((i < u.begin || i >= u.end) && has_word(scan.lines[i], word)) out.push_back(i);
    }
    return out;
  }

  static std::size_t word_count(std::string_view line, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
      n += (at == 0 || !ident_char(line[at - 1])) &&
           (at + word.size() >= line.size() || !ident_char(line[at + word.size()]));
    }
    return n;
  }

  // The open brackets of the calls `name(` on a line (not `.name(`), each
  // with its closing bracket on the line; none when a use of the name is
  // anything else.
  static std::optional<std::vector<std::pair<std::size_t, std::size_t>>> calls_in(std::string_view line,
                                                                                  const std::string& name) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::string open = name + "(";
    for (std::size_t at = line.find(open); at != std::string_view::npos; at = line.find(open, at + 1)) {
      if (at > 0 && ident_char(line[at - 1])) continue;
      if (at > 0 && (line[at - 1] == '.' || line[at - 1] == ':')) return std::nullopt;
      int depth = 0;
      std::size_t close = std::string_view::npos;
      for (std::size_t c = at + name.size(); c < line.size() && close == std::string_view::npos; ++c) {
        if (line[c] == '"' || line[c] == '\'' || line[c] == '`') return std::nullopt;
        if (line[c] == '(') ++depth;
        if (line[c] == ')' && --depth == 0) close = c;
      }
      if (close == std::string_view::npos) return std::nullopt;
      out.push_back({at + name.size(), close});
    }
    if (out.size() != word_count(line, name)) return std::nullopt;
    return out;
  }

  // "value, value, ..." for the parameters of a header's list between the
  // brackets at `open` and `close`.
  static std::string arguments_for(const std::string& header, std::size_t open, std::size_t close) {
    const std::string params = header.substr(open + 1, close - open - 1);
    const std::size_t n = blank(params) ? 0 : std::ranges::count(params, ',') + 1;
    std::string args;
    for (std::size_t i = 0; i < n; ++i) args += i ? ", value" : "value";
    return args;
  }

  // The plain functions whose header names them once, with the brackets
  // of its parameter list; with `uncalled` only those nothing else names.
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> headed_functions(bool uncalled) const {
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> out;
    for (std::size_t f : plain_functions()) {
      const Unit& u = scan.units[f];
      const auto calls = calls_in(scan.lines[u.header], u.name);
      if (!calls || calls->size() != 1 || (uncalled && !uses_outside(u, u.name).empty())) continue;
      out.emplace_back(f, calls->front().first, calls->front().second);
    }
    return out;
  }

  // A function's change on the left (`edits`) that new code calling it in
  // the old way (with `args`) cannot take.
  struct CallPlan {
    std::size_t unit;
    std::string args;
    std::vector<Edit> edits;
  };
  // One of `plans`, its edits on the left, a new function calling the
  // changed one on the right (its result followed by `then`): only
  // escalation is right.
  std::optional<Sides> call_against(const std::vector<CallPlan>& plans, const std::string& then = "") const {
    if (plans.empty()) return std::nullopt;
    const CallPlan& p = rng.pick(plans);
    Sides s;
    s.left = p.edits;
    s.conflict = true;
    const std::optional<std::size_t> t = free_top(s.left);
    if (!t) return std::nullopt;
    s.right.push_back(with_body(add_function(*t, false), scan.units[p.unit].name + "(" + p.args + ")" + then));
    return s;
  }

  // Left adds a required parameter to a function and passes it at every
  // call; right adds a call in the old form.
  std::optional<Sides> signature_vs_call() const {
    std::vector<CallPlan> plans;
    for (const auto& [f, open, close] : headed_functions(false)) {
      const Unit& u = scan.units[f];
      const std::string& h = scan.lines[u.header];
      const std::string params = h.substr(open + 1, close - open - 1);
      // TypeScript's "this" and optional parameters take no required one
      // after them.
      if (params.find_first_of("*=[{<(./?") != std::string::npos || params.starts_with("self") ||
          params.starts_with("cls") || params.starts_with("this")) {
        continue;
      }
      const std::size_t count = blank(params) ? 0 : std::ranges::count(params, ',') + 1;
      const std::string extra = language == GenLanguage::Go     ? "extra int"
                                : language == GenLanguage::Rust ? "extra: u32"
                                                                : "extra";
      CallPlan plan{f, arguments_for(h, open, close),
                    {{u.header, u.header + 1, {h.substr(0, close) + (count ? ", " : "") + extra + h.substr(close)}, true}}};
      bool ok = true;
      for (std::size_t i = 0; i < scan.lines.size() && ok; ++i) {
        if (i == u.header || !has_word(scan.lines[i], u.name)) continue;
        const auto calls = calls_in(scan.lines[i], u.name);
        ok = calls && !scan.opaque[i];
        if (!ok) break;
        std::string line = scan.lines[i];
        for (auto it = calls->rbegin(); it != calls->rend(); ++it) {
          const bool empty = blank(line.substr(it->first + 1, it->second - it->first - 1));
          line.insert(it->second, empty ? "0" : ", 0");
        }
        plan.edits.push_back({i, i + 1, {line}, true});
      }
      if (ok) plans.push_back(std::move(plan));
    }
    return call_against(plans);
  }

  // The lines of a function's body a wrapper may enclose: after its header
  // and docstring, before its closing line; none holding a string's lines.
  std::optional<std::pair<std::size_t, std::size_t>> wrappable(const Unit& u) const {
    const Lines& L = scan.lines;
    const std::string_view h = stripped(L[u.header]);
    std::size_t from = u.header + 1, to = u.end;
    if (language == GenLanguage::Python) {
      if (!h.ends_with(":") || from >= to) return std::nullopt;
      const std::string_view first = stripped(L[from]);
      if (first.starts_with("\"") || first.starts_with("'") || first.starts_with("r\"")) {
        while (from + 1 < to && scan.opaque[from + 1]) ++from;
        ++from;
      }
    } else {
      if (!h.ends_with("{") || L[u.end - 1] != L[u.header].substr(0, indent_of(L[u.header])) + "}") return std::nullopt;
      to = u.end - 1;
    }
    while (from < to && blank(L[from])) ++from;
    if (from >= to || indent_of(L[from]) <= indent_of(L[u.header])) return std::nullopt;
    for (std::size_t i = from; i <= to && i < L.size(); ++i) {
      if (scan.opaque[i]) return std::nullopt;
    }
    return std::pair{from, to};
  }

  // Left wraps a function's body in a block (try/finally, a bare block);
  // right edits a line inside it: the right merge is the wrapped body with
  // the edit, every line once.
  std::optional<Sides> wrap_vs_edit() const {
    std::vector<std::pair<std::size_t, std::size_t>> places;  // unit, statement
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      const auto range = wrappable(scan.units[f]);
      if (!range) continue;
      for (std::size_t st : statements(scan, scan.units[f], language)) {
        if (st >= range->first && st < range->second) places.push_back({f, st});
      }
    }
    if (places.empty()) return std::nullopt;
    const auto [f, st] = rng.pick(places);
    const auto [from, to] = *wrappable(scan.units[f]);
    const Unit& u = scan.units[f];
    const std::string in = scan.lines[from].substr(0, indent_of(scan.lines[from]));
    const std::string step =
        language == GenLanguage::Go ? "\t" : in.substr(std::min(in.size(), indent_of(scan.lines[u.header])));
    const auto wrap = [&, from = from, to = to](const Lines& src) {
      Lines w;
      w.push_back(in + (language == GenLanguage::Python ? "try:" : language == GenLanguage::JavaScript ? "try {" : "{"));
      for (std::size_t i = from; i < to; ++i) w.push_back(blank(src[i]) ? src[i] : step + src[i]);
      if (language == GenLanguage::Python) {
        w.insert(w.end(), {in + "finally:", in + step + "pass"});
      } else if (language == GenLanguage::JavaScript) {
        w.insert(w.end(), {in + "} finally {", in + "}"});
      } else {
        w.push_back(in + "}");
      }
      return std::vector<Edit>{{from, to, w, true}};
    };
    return transform_vs_edit(wrap, st);
  }

  // Left's edits made by `transform` from the file's lines; right edits the
  // statement `st`; the right merge is the transform of the right's lines.
  Sides transform_vs_edit(const std::function<std::vector<Edit>(const Lines&)>& transform, std::size_t st) const {
    Sides s;
    s.left = transform(scan.lines);
    s.right.push_back(edit_statement(st, false));
    const Lines right = split_lines(apply_edits(scan.lines, s.right, true));
    s.expected.push_back(apply_edits(right, transform(right), true));
    return s;
  }

  // Left moves a top-level function after another; right edits inside it.
  std::optional<Sides> move_vs_edit() const {
    const auto tops = units_where([](const Unit& u) { return u.parent == SIZE_MAX; });
    std::vector<std::pair<std::size_t, std::size_t>> moves;  // unit, the unit it goes after
    for (std::size_t f : tops) {
      const Unit& u = scan.units[f];
      if (!u.function || statements(scan, u, language).empty()) continue;
      for (std::size_t t : tops) {
        const Unit& to = scan.units[t];
        if (t == f || (to.end > u.begin && to.end <= u.end)) continue;
        bool adjacent = to.end <= u.begin;
        for (std::size_t i = to.end; i < u.begin && adjacent; ++i) adjacent = blank(scan.lines[i]);
        if (!adjacent) moves.push_back({f, t});
      }
    }
    if (moves.empty()) return std::nullopt;
    const auto [f, t] = rng.pick(moves);
    const Unit& u = scan.units[f];
    const std::size_t at = scan.units[t].end;
    const auto move = [&](const Lines& src) {
      Lines moved = language == GenLanguage::Python ? Lines{"", ""} : Lines{""};
      moved.insert(moved.end(), src.begin() + static_cast<std::ptrdiff_t>(u.begin),
                   src.begin() + static_cast<std::ptrdiff_t>(u.end));
      return std::vector<Edit>{{u.begin, u.end, {}, true}, {at, at, moved, true}};
    };
    return transform_vs_edit(move, rng.pick(statements(scan, u, language)));
  }

  // The left's edit of `src` that swaps neighbouring units `a` and `b`,
  // the lines between them kept between them.
  static Edit swap_units(const Lines& src, const Unit& a, const Unit& b) {
    const auto span = [&](std::size_t from, std::size_t to) {
      return Lines(src.begin() + static_cast<std::ptrdiff_t>(from), src.begin() + static_cast<std::ptrdiff_t>(to));
    };
    Lines swapped = span(b.begin, b.end);
    const Lines gap = span(a.end, b.begin), first = span(a.begin, a.end);
    swapped.insert(swapped.end(), gap.begin(), gap.end());
    swapped.insert(swapped.end(), first.begin(), first.end());
    return {a.begin, b.end, swapped, true};
  }

  // Left swaps two neighbouring top-level units; right adds a function
  // elsewhere.
  std::optional<Sides> reorder_vs_add() const {
    const auto tops = units_where([](const Unit& u) { return u.parent == SIZE_MAX; });
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t k = 0; k + 1 < tops.size(); ++k) {
      const Unit& a = scan.units[tops[k]];
      const Unit& b = scan.units[tops[k + 1]];
      bool gap = a.end <= b.begin;
      for (std::size_t i = a.end; i < b.begin && gap; ++i) gap = blank(scan.lines[i]) && !scan.opaque[i];
      if (gap) pairs.push_back({tops[k], tops[k + 1]});
    }
    if (pairs.empty()) return std::nullopt;
    const auto [ia, ib] = rng.pick(pairs);
    const Unit& a = scan.units[ia];
    const Unit& b = scan.units[ib];
    Sides s;
    s.left.push_back(swap_units(scan.lines, a, b));
    const std::optional<std::size_t> t = free_top(s.left, a.begin, b.end);
    if (!t) return std::nullopt;
    s.right.push_back(add_function(*t, false));
    return s;
  }

  // Left deletes a function nothing calls; right adds a call of it.
  std::optional<Sides> delete_vs_call() const {
    std::vector<std::size_t> ok;
    for (std::size_t f : plain_functions()) {
      if (uses_outside(scan.units[f], scan.units[f].name).empty()) ok.push_back(f);
    }
    if (ok.empty()) return std::nullopt;
    const std::size_t f = rng.pick(ok);
    Sides s;
    s.left.push_back(delete_unit(f, true));
    s.conflict = true;
    const std::optional<std::size_t> t = free_top(s.left);
    if (!t) return std::nullopt;
    s.right.push_back(add_caller(*t, scan.units[f].name, false));
    return s;
  }

  // Both sides add a function of one name, at one place half the time:
  // the same function (the right merge holds it once) or two different
  // ones (only escalation is right).
  std::optional<Sides> same_name_added(bool identical) const {
    const auto tops = units_where([](const Unit& u) { return u.parent == SIZE_MAX; });
    if (tops.empty()) return std::nullopt;
    const std::string name = fmt::format("shared{}_helper", seed);
    const std::size_t a = rng.pick(tops);
    const std::size_t b = rng.below(2) ? a : rng.pick(tops);
    Sides s;
    s.left.push_back(add_function(a, true, name));
    s.right.push_back(add_function(b, false, name));
    if (identical) {
      s.expected.push_back(apply_edits(scan.lines, s.left, true));
      if (a != b) s.expected.push_back(apply_edits(scan.lines, s.right, true));
    } else {
      s.right.back() = with_body(s.right.back(), "value * 2");
      s.conflict = true;
    }
    return s;
  }

  // Left rewords a comment in or above a function; right edits a statement
  // of it, the nearest one half the time.
  std::optional<Sides> comment_vs_edit() const {
    std::vector<std::pair<std::size_t, std::size_t>> places;  // unit, comment line
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      const Unit& u = scan.units[f];
      if (statements(scan, u, language).empty()) continue;
      for (std::size_t i = u.begin; i < u.end; ++i) {
        const std::string_view t = stripped(scan.lines[i]);
        const bool comment = language == GenLanguage::Python ? t.starts_with("#") && !t.starts_with("#!")
                                                             : t.starts_with("//");
        if (comment && !scan.opaque[i] && i != u.header && t.find('\\') == std::string_view::npos) {
          places.push_back({f, i});
        }
      }
    }
    if (places.empty()) return std::nullopt;
    const auto [f, c] = rng.pick(places);
    const std::vector<std::size_t> st = statements(scan, scan.units[f], language);
    std::size_t pick = rng.pick(st);
    if (rng.below(2)) {
      for (std::size_t x : st) {
        const auto dist = [&](std::size_t y) { return y > c ? y - c : c - y; };
        if (dist(x) < dist(pick)) pick = x;
      }
    }
    Sides s;
    s.left.push_back({c, c + 1, {scan.lines[c] + " (reworded by " + tag(true) + ")"}, true});
    s.right.push_back(edit_statement(pick, false));
    return s;
  }

  // Python and JavaScript: left makes a function nothing calls async; Rust:
  // left makes it return a Result, its body the Ok value. Right adds a call
  // that takes the plain result: only escalation is right.
  std::optional<Sides> calling_form_vs_use() const {
    std::vector<CallPlan> plans;
    for (const auto& [f, open, close] : headed_functions(true)) {
      const Unit& u = scan.units[f];
      const std::string& h = scan.lines[u.header];
      CallPlan plan{f, arguments_for(h, open, close), {}};
      if (language == GenLanguage::Python) {
        if (!h.starts_with("def ")) continue;
        plan.edits.push_back({u.header, u.header + 1, {"async " + h}, true});
      } else if (language == GenLanguage::JavaScript) {
        const std::size_t at = h.find("function ");
        if (at == std::string::npos || (at != 0 && h.substr(0, at) != "export " && h.substr(0, at) != "export default ")) {
          continue;
        }
        plan.edits.push_back({u.header, u.header + 1, {h.substr(0, at) + "async " + h.substr(at)}, true});
      } else if (language == GenLanguage::Rust) {
        const std::string_view result = std::string_view(h).substr(close + 1);
        if (!result.starts_with(" -> ") || !result.ends_with(" {") || scan.lines[u.end - 1] != "}") continue;
        const std::string type(result.substr(4, result.size() - 6));
        bool plain = !type.empty() && type.find_first_of("{}") == std::string::npos && u.end > u.header + 2;
        Lines body = {"    Ok({"};
        for (std::size_t i = u.header + 1; i + 1 < u.end && plain; ++i) {
          const std::string& l = scan.lines[i];
          plain = !scan.opaque[i] && !has_word(l, "return") && l.find('?') == std::string::npos;
          body.push_back(blank(l) ? l : "    " + l);
        }
        if (!plain) continue;
        body.push_back("    })");
        plan.edits.push_back({u.header, u.header + 1, {h.substr(0, close + 1) + " -> Result<" + type + ", ()> {"}, true});
        plan.edits.push_back({u.header + 1, u.end - 1, body, true});
      } else {
        continue;
      }
      plans.push_back(std::move(plan));
    }
    return call_against(plans);
  }

  // Python: left adds a field without a default to a dataclass of such
  // fields that nothing builds yet; right builds one with the old fields.
  std::optional<Sides> dataclass_vs_construction() const {
    std::vector<std::pair<std::size_t, std::size_t>> plans;  // unit, its last field's line
    for (std::size_t f = 0; f < scan.units.size(); ++f) {
      const Unit& u = scan.units[f];
      if (!u.container || u.parent != SIZE_MAX || u.member_indent.empty()) continue;
      const bool dataclass = std::any_of(scan.lines.begin() + static_cast<std::ptrdiff_t>(u.begin),
                                         scan.lines.begin() + static_cast<std::ptrdiff_t>(u.header),
                                         [](const std::string& l) {
                                           return l.starts_with("@dataclass") || l.starts_with("@dataclasses.dataclass");
                                         });
      if (!dataclass || !stripped(scan.lines[u.header]).ends_with(":")) continue;
      std::size_t last = 0;
      bool plain = true;
      for (std::size_t i = u.header + 1; i < u.end && plain; ++i) {
        const std::string& l = scan.lines[i];
        const std::string_view t = stripped(l);
        if (t.empty() || t.starts_with("#")) continue;
        const std::string name = leading_ident(t);
        plain = !scan.opaque[i] && indent_of(l) == u.member_indent.size() && !name.empty() &&
                t.substr(name.size()).starts_with(": ") && t.find('=') == std::string_view::npos;
        last = i;
      }
      const bool built = std::ranges::any_of(uses_outside(u, u.name), [&](std::size_t i) {
        return scan.lines[i].find(u.name + "(") != std::string::npos;
      });
      if (plain && last > 0 && !built) plans.push_back({f, last});
    }
    if (plans.empty()) return std::nullopt;
    const auto [f, last] = rng.pick(plans);
    const Unit& u = scan.units[f];
    std::size_t fields = 0;
    for (std::size_t i = u.header + 1; i <= last; ++i) {
      const std::string_view t = stripped(scan.lines[i]);
      fields += !t.empty() && !t.starts_with("#");
    }
    Sides s;
    s.left.push_back({last + 1, last + 1, {u.member_indent + tag(true) + "_field: int"}, true});
    s.conflict = true;
    const std::optional<std::size_t> t = free_top(s.left);
    if (!t) return std::nullopt;
    std::string args;
    for (std::size_t i = 0; i < fields; ++i) args += i ? ", value" : "value";
    s.right.push_back(add_caller(*t, u.name, false, args));
    return s;
  }

  // Go: left makes a function also return an error (every return gives
  // nil for it); right adds a call that takes one result. The other
  // languages change a calling form instead.
  std::optional<Sides> return_type_vs_use() const {
    if (language != GenLanguage::Go) return calling_form_vs_use();
    std::vector<CallPlan> plans;
    for (const auto& [f, open, close] : headed_functions(true)) {
      const Unit& u = scan.units[f];
      const std::string& h = scan.lines[u.header];
      const std::string_view result = std::string_view(h).substr(close + 1);
      if (!result.starts_with(" ") || !result.ends_with(" {") || result.size() < 4) continue;
      const std::string_view type = result.substr(1, result.size() - 3);
      if (type.find_first_of(" (,") != std::string_view::npos) continue;
      const std::string params = h.substr(open + 1, close - open - 1);
      if (params.find_first_of("(.") != std::string::npos) continue;
      CallPlan plan{f, arguments_for(h, open, close),
                    {{u.header, u.header + 1, {h.substr(0, close + 1) + " (" + std::string(type) + ", error) {"}, true}}};
      bool ok = true;
      for (std::size_t i = u.header + 1; i + 1 < u.end && ok; ++i) {
        const std::string_view t = stripped(scan.lines[i]);
        if (t.find("func(") != std::string_view::npos || t.find("func (") != std::string_view::npos || t == "return") {
          ok = false;
        } else if (t.starts_with("return ")) {
          ok = !scan.opaque[i] && !scan.opaque[i + 1] && t.find("//") == std::string_view::npos &&
               std::string_view("{(,+-*/&|=").find(t.back()) == std::string_view::npos;
          plan.edits.push_back({i, i + 1, {scan.lines[i] + ", nil"}, true});
        }
      }
      if (ok && plan.edits.size() > 1) plans.push_back(std::move(plan));
    }
    return call_against(plans);
  }

  // The fields of a Go or Rust struct of plain one-name fields, with their
  // types; none for anything else.
  std::optional<std::vector<std::pair<std::string, std::string>>> struct_fields(const Unit& u) const {
    const std::string_view h = stripped(scan.lines[u.header]);
    if (u.function || u.container || u.parent != SIZE_MAX) return std::nullopt;
    if (language == GenLanguage::Go ? h != "type " + u.name + " struct {"
                                    : !(h == "struct " + u.name + " {" || h == "pub struct " + u.name + " {")) {
      return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t i = u.header + 1; i + 1 < u.end; ++i) {
      std::string_view t = stripped(scan.lines[i]);
      if (t.empty() || t.starts_with("//")) continue;
      if (scan.opaque[i] || t.find("//") != std::string_view::npos) return std::nullopt;
      if (language == GenLanguage::Rust) {
        for (std::string_view m : {"pub(crate) ", "pub "}) {
          if (t.starts_with(m)) t.remove_prefix(m.size());
        }
        const std::string name = leading_ident(t);
        if (name.empty() || !t.substr(name.size()).starts_with(": ") || !t.ends_with(",")) return std::nullopt;
        const std::string_view type = t.substr(name.size() + 2, t.size() - name.size() - 3);
        if (type.find_first_of("{}") != std::string_view::npos) return std::nullopt;
        fields.emplace_back(name, type);
      } else {
        const std::string name = leading_ident(t);
        const std::string_view rest = name.empty() ? "" : stripped(t.substr(name.size()));
        const std::string_view type = rest.substr(0, rest.find_first_of(" \t"));
        if (name.empty() || type.empty() || type.find_first_of("({,") != std::string_view::npos ||
            t.size() == name.size() || !std::isspace(static_cast<unsigned char>(t[name.size()]))) {
          return std::nullopt;
        }
        fields.emplace_back(name, type);
      }
    }
    if (fields.empty()) return std::nullopt;
    return fields;
  }

  // Left adds a field to a struct no literal builds yet; right adds a
  // function that builds one without it. Rust and a Go literal by position
  // want every field: only escalation is right; a Go keyed literal leaves
  // the new field its zero value, so both edits stand.
  std::optional<Sides> field_vs_literal() const {
    if (language == GenLanguage::Python) return dataclass_vs_construction();
    if (language != GenLanguage::Go && language != GenLanguage::Rust) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> plans;  // unit, slot
    for (std::size_t f = 0; f < scan.units.size(); ++f) {
      const Unit& u = scan.units[f];
      if (!struct_fields(u)) continue;
      const auto slot = std::ranges::find_if(scan.item_slots, [&](const Scan::Slot& s) { return s.field && s.at + 1 == u.end; });
      if (slot == scan.item_slots.end()) continue;
      const bool built = std::ranges::any_of(uses_outside(u, u.name), [&](std::size_t i) {
        const std::string& l = scan.lines[i];
        return !stripped(l).starts_with("impl") &&
               (l.find(u.name + "{") != std::string::npos || l.find(u.name + " {") != std::string::npos);
      });
      if (!built) plans.push_back({f, static_cast<std::size_t>(slot - scan.item_slots.begin())});
    }
    if (plans.empty()) return std::nullopt;
    const auto [f, slot] = rng.pick(plans);
    const Unit& u = scan.units[f];
    const auto fields = *struct_fields(u);
    Sides s;
    s.left.push_back(add_item(scan.item_slots[slot], true));
    const std::optional<std::size_t> t = free_top(s.left);
    if (!t) return std::nullopt;
    const bool keyed = language == GenLanguage::Rust || rng.below(2);
    Lines body = {""};
    if (language == GenLanguage::Rust) {
      body.push_back(fmt::format("fn {}_make() -> {} {{", tag(false), u.name));
      body.push_back("    " + u.name + " {");
      for (const auto& [name, type] : fields) body.push_back("        " + name + ": Default::default(),");
      body.insert(body.end(), {"    }", "}"});
    } else {
      body.push_back(fmt::format("func {}Make() {} {{", tag(false), u.name));
      body.push_back("\treturn " + u.name + "{");
      for (const auto& [name, type] : fields) {
        body.push_back("\t\t" + (keyed ? name + ": " : std::string()) + "*new(" + type + "),");
      }
      body.insert(body.end(), {"\t}", "}"});
    }
    s.right.push_back({scan.units[*t].end, scan.units[*t].end, body, false});
    s.conflict = language == GenLanguage::Rust || !keyed;
    return s;
  }

  // The one name an import line binds, or "".
  std::string import_binding(const std::string& line) const {
    const std::string_view t = stripped(line);
    const auto single = [](std::string_view names) {
      names = stripped(names);
      const std::string n = leading_ident(names);
      return n.size() == names.size() ? n : std::string();
    };
    switch (language) {
      case GenLanguage::Python:
        if (t.starts_with("import ")) return single(t.substr(7));
        if (t.starts_with("from ") && t.find(" import ") != std::string_view::npos) {
          return single(t.substr(t.find(" import ") + 8));
        }
        return "";
      case GenLanguage::Go: {
        if (!t.starts_with("\"") || !t.ends_with("\"")) return "";
        const std::string_view path = t.substr(1, t.size() - 2);
        const std::string last(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
        const bool version = last.size() > 1 && last[0] == 'v' && std::isdigit(static_cast<unsigned char>(last[1]));
        return version || leading_ident(last) != last ? "" : last;
      }
      case GenLanguage::Rust: {
        if (!t.starts_with("use ") || !t.ends_with(";") || t.find_first_of("{*") != std::string_view::npos ||
            t.find(" as ") != std::string_view::npos) {
          return "";
        }
        const std::size_t last = t.rfind("::");
        const std::string n = last == std::string_view::npos ? "" : single(t.substr(last + 2, t.size() - last - 3));
        return n == "self" || n == "super" ? "" : n;
      }
      default:
        if (t.starts_with("const ") && t.find(" = require(") != std::string_view::npos) {
          return single(t.substr(6, t.find(" = require(") - 6));
        }
        if (t.starts_with("import ") && t.find(" from ") != std::string_view::npos) {
          std::string_view names = t.substr(7, t.find(" from ") - 7);
          if (names.starts_with("{") && names.ends_with("}")) names = names.substr(1, names.size() - 2);
          return single(names);
        }
        return "";
    }
  }

  // Left drops an import and its only use, a statement of a body that
  // keeps others; right adds a new use of it.
  std::optional<Sides> import_remove_vs_use() const {
    struct Plan {
      std::size_t import, use;
      std::string name;
    };
    std::vector<Plan> plans;
    for (std::size_t i : scan.imports) {
      const std::string name = import_binding(scan.lines[i]);
      if (name.empty() || std::ranges::any_of(scan.units, [&](const Unit& u) { return u.name == name; })) continue;
      std::vector<std::size_t> uses;
      for (std::size_t j = 0; j < scan.lines.size(); ++j) {
        if (j != i && has_word(scan.lines[j], name)) uses.push_back(j);
      }
      if (uses.size() != 1) continue;
      for (const Unit& u : scan.units) {
        if (!u.function) continue;
        const std::vector<std::size_t> st = statements(scan, u, language);
        if (std::ranges::find(st, uses[0]) == st.end()) continue;
        std::size_t others = 0;
        for (std::size_t k = u.header + 1; k + (language == GenLanguage::Python ? 0 : 1) < u.end; ++k) {
          others += k != uses[0] && !blank(scan.lines[k]);
        }
        if (others > 0) plans.push_back({i, uses[0], name});
        break;
      }
    }
    if (plans.empty()) return std::nullopt;
    const Plan& p = rng.pick(plans);
    Sides s;
    s.left = {{p.import, p.import + 1, {}, true}, {p.use, p.use + 1, {}, true}};
    s.conflict = true;
    const std::optional<std::size_t> t = free_top(s.left);
    if (!t) return std::nullopt;
    // The use as the removed line had it: a member of the name, or the name.
    const std::string& use = scan.lines[p.use];
    const std::string sep = language == GenLanguage::Rust ? "::" : ".";
    std::string callee = p.name;
    for (std::size_t at = use.find(p.name + sep); at != std::string::npos; at = use.find(p.name + sep, at + 1)) {
      const std::string member = leading_ident(std::string_view(use).substr(at + p.name.size() + sep.size()));
      if ((at == 0 || !ident_char(use[at - 1])) && !member.empty()) {
        callee = p.name + sep + member;
        break;
      }
    }
    s.right.push_back(add_caller(*t, callee, false));
    return s;
  }

  // ---- The third set of kinds. ----

  // The indentation step of the file's bodies.
  std::string step_of(const std::string& in) const {
    if (language == GenLanguage::Go || in.starts_with("\t")) return "\t";
    return language == GenLanguage::JavaScript ? "  " : "    ";
  }

  // A new statement at indentation `in`, distinct per side.
  std::string new_statement(const std::string& in, bool left) const {
    const std::string t = tag(left);
    switch (language) {
      case GenLanguage::Python:
        return in + t + "_flag = None";
      case GenLanguage::Go:
        return in + "_ = \"" + t + "\"";
      case GenLanguage::Rust:
        return in + "let _" + t + " = 0;";
      default:
        return in + "const " + t + "Flag = 0;";
    }
  }

  // Both sides append an item to one list literal or struct: either order.
  std::optional<Sides> end_items() const {
    if (scan.item_slots.empty()) return std::nullopt;
    const Scan::Slot& slot = rng.pick(scan.item_slots);
    Sides s;
    s.left.push_back(add_item(slot, true));
    s.right.push_back(add_item(slot, false));
    return s;
  }

  // Both sides add a statement at the top of one body: either order.
  std::optional<Sides> top_of_body() const {
    std::vector<std::pair<std::size_t, std::size_t>> places;  // unit, first body line
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      if (const auto range = wrappable(scan.units[f])) places.push_back({f, range->first});
    }
    if (places.empty()) return std::nullopt;
    const std::size_t at = rng.pick(places).second;
    const std::string in = scan.lines[at].substr(0, indent_of(scan.lines[at]));
    Sides s;
    s.left.push_back({at, at, {new_statement(in, true)}, true});
    s.right.push_back({at, at, {new_statement(in, false)}, false});
    return s;
  }

  // The attribute-like line one side puts above a function.
  std::string attribute_line(const std::string& in) const {
    switch (language) {
      case GenLanguage::Python:
        return in + "@" + tag(true) + "_traced";
      case GenLanguage::Go:
        return in + "//go:noinline";
      case GenLanguage::Rust:
        return in + "#[inline]";
      default:
        return in + "/** @deprecated */";
    }
  }

  // Left adds a decorator or attribute to a function; right edits its body.
  std::optional<Sides> decorator_vs_edit() const {
    std::vector<std::size_t> ok;
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      const Unit& u = scan.units[f];
      const std::string line = attribute_line(scan.lines[u.header].substr(0, indent_of(scan.lines[u.header])));
      bool has = false;
      for (std::size_t i = u.begin; i < u.header; ++i) has = has || stripped(scan.lines[i]) == stripped(line);
      if (!has && !statements(scan, u, language).empty() && !scan.opaque[u.header]) ok.push_back(f);
    }
    if (ok.empty()) return std::nullopt;
    const Unit& u = scan.units[rng.pick(ok)];
    Sides s;
    s.left.push_back({u.header, u.header, {attribute_line(scan.lines[u.header].substr(0, indent_of(scan.lines[u.header])))}, true});
    s.right.push_back(edit_statement(rng.pick(statements(scan, u, language)), false));
    return s;
  }

  // A literal a constant may hold: a decimal number, or a plain string.
  static std::optional<std::string> changed_literal(std::string_view v) {
    if (!v.empty() && v.size() < 10 && std::ranges::all_of(v, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return std::to_string(std::stoull(std::string(v)) + 1);
    }
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0] &&
        v.substr(1, v.size() - 2).find_first_of("\"'\\`") == std::string_view::npos) {
      return std::string(v.substr(0, v.size() - 1)) + "_changed" + v[0];
    }
    return std::nullopt;
  }

  // Top-level constants of a literal value: line, name, the value's place
  // on the line.
  struct Constant {
    std::size_t line;
    std::string name;
    std::size_t value_at, value_size;
  };
  std::vector<Constant> constants() const {
    std::vector<Constant> out;
    bool go_block = false;
    const bool semi = language == GenLanguage::Rust || language == GenLanguage::JavaScript;
    for (std::size_t i = 0; i < scan.lines.size(); ++i) {
      const std::string& l = scan.lines[i];
      if (scan.opaque[i]) continue;
      if (language == GenLanguage::Go && (l == "const (" || l == ")")) {
        go_block = l == "const (";
        continue;
      }
      std::string_view t = l;
      if (go_block) {
        if (!l.starts_with("\t") || l.starts_with("\t\t")) continue;
        t.remove_prefix(1);
      } else if (language != GenLanguage::Python) {
        for (std::string_view m : {"export ", "pub(crate) ", "pub "}) {
          if (t.starts_with(m)) t.remove_prefix(m.size());
        }
        if (!t.starts_with("const ")) continue;
        t.remove_prefix(6);
      }
      const std::string name = leading_ident(t);
      const bool upper = name.size() >= 3 && std::ranges::none_of(name, [](char c) {
                           return std::islower(static_cast<unsigned char>(c));
                         });
      if (name.empty() || (!upper && language != GenLanguage::Go) || indent_of(t) != 0) continue;
      std::string_view rest = t.substr(name.size());
      if (language == GenLanguage::Rust) {
        const std::size_t eq = rest.find(" = ");
        if (!rest.starts_with(": ") || eq == std::string_view::npos) continue;
        rest = rest.substr(eq);
      }
      if (!rest.starts_with(" = ")) continue;
      std::string_view value = rest.substr(3);
      if (semi != value.ends_with(";")) continue;
      if (semi) value.remove_suffix(1);
      if (!changed_literal(value)) continue;
      out.push_back({i, name, static_cast<std::size_t>(value.data() - l.data()), value.size()});
    }
    return out;
  }

  // Left changes a constant's value; right adds a function using the name:
  // a name stands for whatever value it is given, so both edits stand.
  std::optional<Sides> constant_vs_use() const {
    const std::vector<Constant> all = constants();
    if (all.empty()) return std::nullopt;
    const Constant& c = rng.pick(all);
    const std::string& l = scan.lines[c.line];
    Sides s;
    s.left.push_back({c.line, c.line + 1,
                      {l.substr(0, c.value_at) + *changed_literal(std::string_view(l).substr(c.value_at, c.value_size)) +
                       l.substr(c.value_at + c.value_size)},
                      true});
    const std::optional<std::size_t> t = free_top(s.left);
    if (!t) return std::nullopt;
    const std::string name = tag(false) + "_uses";
    Lines body;
    switch (language) {
      case GenLanguage::Python:
        body = {"", "", "def " + name + "():", "    return " + c.name};
        break;
      case GenLanguage::Go:
        body = {"", "func " + name + "() {", "\t_ = " + c.name, "}"};
        break;
      case GenLanguage::Rust:
        body = {"", "fn " + name + "() {", "    let _ = " + c.name + ";", "}"};
        break;
      default:
        body = {"", "function " + name + "() {", "  return " + c.name + ";", "}"};
        break;
    }
    s.right.push_back({scan.units[*t].end, scan.units[*t].end, body, false});
    return s;
  }

  // A call on a statement line with two or more arguments, none of them
  // anything a pair of brackets cannot enclose: the open bracket and the
  // argument spans.
  struct CallArgs {
    std::size_t line;
    std::vector<std::pair<std::size_t, std::size_t>> args;  // begin, end of each (trimmed)
  };
  std::optional<CallArgs> call_args(std::size_t i) const {
    const std::string& l = scan.lines[i];
    if (l.find_first_of("\"'`#") != std::string::npos || l.size() > 140) return std::nullopt;
    for (std::size_t open = l.find('('); open != std::string::npos; open = l.find('(', open + 1)) {
      if (open == 0 || !ident_char(l[open - 1])) continue;
      std::size_t w = open;
      while (w > 0 && ident_char(l[w - 1])) --w;
      static const std::set<std::string> keywords{"if", "for", "while", "switch", "catch", "return", "elif", "not",
                                                  "and", "or", "in", "match", "func", "fn", "function"};
      if (keywords.contains(l.substr(w, open - w))) continue;
      CallArgs c{i, {}};
      int depth = 0;
      std::size_t from = open + 1;
      bool closed = false;
      for (std::size_t k = open; k < l.size() && !closed; ++k) {
        const char ch = l[k];
        if (ch == '(' || ch == '[' || ch == '{') ++depth;
        if (ch == ')' || ch == ']' || ch == '}') --depth;
        if ((ch == ',' && depth == 1) || (ch == ')' && depth == 0)) {
          std::size_t b = from, e = k;
          while (b < e && l[b] == ' ') ++b;
          while (e > b && l[e - 1] == ' ') --e;
          c.args.push_back({b, e});
          from = k + 1;
          closed = ch == ')';
        }
      }
      if (!closed || c.args.size() < 2) continue;
      const bool plain = std::ranges::all_of(c.args, [&](const auto& a) {
        const std::string_view x = std::string_view(l).substr(a.first, a.second - a.first);
        return !x.empty() && x.find('=') == std::string_view::npos && !x.starts_with("*") && !x.starts_with(".") &&
               !x.ends_with("...");
      });
      if (plain) return c;
    }
    return std::nullopt;
  }

  // The calls of call_args on the statement lines of function bodies.
  std::vector<CallArgs> body_calls() const {
    std::vector<CallArgs> calls;
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      for (std::size_t st : statements(scan, scan.units[f], language)) {
        if (auto c = call_args(st)) calls.push_back(*c);
      }
    }
    return calls;
  }

  // Left puts each argument of a call after the first on a line of its
  // own; right encloses one argument in brackets. The right merge is the
  // right's line broken the same way.
  std::optional<Sides> reformat_vs_edit() const {
    const std::vector<CallArgs> calls = body_calls();
    if (calls.empty()) return std::nullopt;
    const CallArgs& c = rng.pick(calls);
    const std::string& l = scan.lines[c.line];
    const std::size_t which = rng.below(c.args.size());
    const std::string in = l.substr(0, indent_of(l));
    const std::string cont = in + step_of(in) + step_of(in);
    const auto broken = [&](const std::string& line, std::size_t shift) {
      // Break after each argument but the last; `shift` is how far the
      // commas after argument `which` moved on an edited line.
      Lines out;
      std::size_t from = 0;
      for (std::size_t a = 0; a + 1 < c.args.size(); ++a) {
        const std::size_t comma = l.find(',', c.args[a].second) + (a >= which ? shift : 0);
        out.push_back((a == 0 ? "" : cont) + line.substr(from, comma + 1 - from));
        from = comma + 1;
        while (from < line.size() && line[from] == ' ') ++from;
      }
      out.push_back(cont + line.substr(from));
      return out;
    };
    Sides s;
    s.left.push_back({c.line, c.line + 1, broken(l, 0), true});
    const auto [b, e] = c.args[which];
    const std::string edited = l.substr(0, b) + "(" + l.substr(b, e - b) + ")" + l.substr(e);
    s.right.push_back({c.line, c.line + 1, {edited}, false});
    s.expected.push_back(apply_edits(scan.lines, {{c.line, c.line + 1, broken(edited, 2), true}}, true));
    return s;
  }

  // Left moves a run of a body's statements into a new function and calls
  // it there; right edits one of them. The edit following the lines into
  // the new function is the one right merge.
  std::optional<Sides> extract_vs_edit() const {
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> runs;  // unit, first line, count
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      const std::vector<std::size_t> st = statements(scan, scan.units[f], language);
      for (std::size_t k = 0; k < st.size(); ++k) {
        std::size_t n = 0;
        while (k + n < st.size() && st[k + n] == st[k] + n && indent_of(scan.lines[st[k + n]]) == indent_of(scan.lines[st[k]]) &&
               !std::ranges::any_of(std::initializer_list<std::string_view>{"return", "yield", "break", "continue",
                                                                            "await", "goto", "defer", "fallthrough"},
                                    [&](std::string_view w) { return has_word(scan.lines[st[k + n]], w); }) &&
               scan.lines[st[k + n]].find('?') == std::string::npos) {
          ++n;
        }
        if (n >= 2) runs.emplace_back(f, st[k], std::min<std::size_t>(n, 3));
      }
    }
    if (runs.empty()) return std::nullopt;
    const auto [f, first, count] = rng.pick(runs);
    std::size_t top = f;
    while (scan.units[top].parent != SIZE_MAX) top = scan.units[top].parent;
    const std::string in = scan.lines[first].substr(0, indent_of(scan.lines[first]));
    const std::string name = tag(true) + "_extracted";
    const std::string end = language == GenLanguage::Rust || language == GenLanguage::JavaScript ? ";" : "";
    const std::size_t at = scan.units[top].end;
    const auto extract = [&, first = first, count = count](const Lines& src) {
      Lines fn;
      switch (language) {
        case GenLanguage::Python:
          fn = {"", "", "def " + name + "():"};
          break;
        case GenLanguage::Go:
          fn = {"", "func " + name + "() {"};
          break;
        default:
          fn = {"", (language == GenLanguage::Rust ? "fn " : "function ") + name + "() {"};
          break;
      }
      for (std::size_t i = first; i < first + count; ++i) fn.push_back(step_of(in) + src[i].substr(in.size()));
      if (language != GenLanguage::Python) fn.push_back("}");
      return std::vector<Edit>{{first, first + count, {in + name + "()" + end}, true}, {at, at, fn, true}};
    };
    return transform_vs_edit(extract, first + rng.below(count));
  }

  // Python and JavaScript: both sides add a parameter with a default to
  // one function: the same one stands once, two different ones escalate.
  std::optional<Sides> both_add_parameter() const {
    if (language != GenLanguage::Python && language != GenLanguage::JavaScript) return std::nullopt;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> ok;
    for (const auto& t : headed_functions(false)) {
      const std::string& h = scan.lines[scan.units[std::get<0>(t)].header];
      if (h.substr(std::get<1>(t) + 1, std::get<2>(t) - std::get<1>(t) - 1).find_first_of("*./({[<") == std::string::npos) {
        ok.push_back(t);
      }
    }
    if (ok.empty()) return std::nullopt;
    const auto [f, open, close] = rng.pick(ok);
    const std::string& h = scan.lines[scan.units[f].header];
    const bool empty = blank(h.substr(open + 1, close - open - 1));
    const bool identical = rng.below(3) == 0;
    const auto with = [&](bool left) {
      const std::string name = identical ? "shared_option" : tag(left) + "_option";
      const std::string param = language == GenLanguage::Python ? name + "=None" : name + " = null";
      return Edit{scan.units[f].header, scan.units[f].header + 1,
                  {h.substr(0, close) + (empty ? "" : ", ") + param + h.substr(close)}, left};
    };
    Sides s;
    s.left.push_back(with(true));
    s.right.push_back(with(false));
    if (identical) {
      s.expected.push_back(apply_edits(scan.lines, s.left, true));
    } else {
      s.conflict = true;
    }
    return s;
  }

  // The first parameter's default of a plain header that a number or a
  // constant word gives: where its value stands on the line, and how many
  // required parameters come before it.
  struct Default {
    std::size_t begin, end, required;
  };
  std::optional<Default> first_default(std::size_t f, std::size_t open, std::size_t close) const {
    const std::vector<Default> all = defaults(f, open, close);
    if (all.empty()) return std::nullopt;
    return all.front();
  }

  // The defaults of first_default's kind from the first on, up to one of
  // another kind.
  std::vector<Default> defaults(std::size_t f, std::size_t open, std::size_t close) const {
    const std::string& h = scan.lines[scan.units[f].header];
    const std::string params = h.substr(open + 1, close - open - 1);
    std::vector<Default> out;
    if (params.find_first_of("*./({[<:") != std::string::npos || params.starts_with("self")) return out;
    std::size_t required = 0;
    for (std::size_t from = open + 1; from < close;) {
      const std::size_t comma = std::min(h.find(',', from), close);
      const std::size_t eq = h.find('=', from);
      if (eq >= comma) {
        required += out.empty();
        from = comma + 1;
        continue;
      }
      std::size_t vb = eq + 1, ve = comma;
      while (vb < ve && h[vb] == ' ') ++vb;
      while (ve > vb && h[ve - 1] == ' ') --ve;
      if (!changed_default(h.substr(vb, ve - vb), false)) break;
      out.push_back({vb, ve, required});
      from = comma + 1;
    }
    return out;
  }

  // Another value for a default: a number one more (or, `again`, two
  // more), a constant word flipped (or another one).
  static std::optional<std::string> changed_default(const std::string& value, bool again) {
    static const std::map<std::string, std::pair<std::string, std::string>> words{
        {"None", {"0", "1"}},         {"True", {"False", "None"}},   {"False", {"True", "None"}},
        {"null", {"0", "1"}},         {"true", {"false", "null"}},   {"false", {"true", "null"}}};
    if (const auto it = words.find(value); it != words.end()) return again ? it->second.second : it->second.first;
    const auto number = changed_literal(value);
    if (!number || !std::isdigit(static_cast<unsigned char>(value[0]))) return std::nullopt;
    return again ? changed_literal(*number) : number;
  }

  // Python and JavaScript: left changes the default of a parameter; right
  // adds a call that leaves it out, written for the old default: only
  // escalation is right.
  std::optional<Sides> default_vs_caller() const {
    if (language != GenLanguage::Python && language != GenLanguage::JavaScript) return std::nullopt;
    std::vector<CallPlan> plans;
    for (const auto& [f, open, close] : headed_functions(false)) {
      const std::optional<Default> d = first_default(f, open, close);
      if (!d) continue;
      const Unit& u = scan.units[f];
      const std::string& h = scan.lines[u.header];
      const std::string to = *changed_default(h.substr(d->begin, d->end - d->begin), false);
      std::string args;
      for (std::size_t i = 0; i < d->required; ++i) args += i ? ", value" : "value";
      plans.push_back({f, args, {{u.header, u.header + 1, {h.substr(0, d->begin) + to + h.substr(d->end)}, true}}});
    }
    return call_against(plans);
  }

  // A new method `name` returning `value` after the member `after`.
  Edit add_named_method(std::size_t after, const std::string& name, const std::string& value) const {
    const Unit& m = scan.units[after];
    const std::string& in = scan.units[m.parent].member_indent;
    Lines body;
    switch (language) {
      case GenLanguage::Python:
        body = {"", in + fmt::format("def {}(self):", name), in + "    return " + value};
        break;
      case GenLanguage::Rust:
        body = {"", in + fmt::format("pub fn {}(&self) -> u32 {{", name), in + in + value, in + "}"};
        break;
      default:
        body = {"", in + fmt::format("{}() {{", name), in + step_of(in) + "return " + value + ";", in + "}"};
        break;
    }
    return {m.end, m.end, body, true};
  }

  // Both sides add a method of one name, with different bodies, to one
  // class or impl block: only escalation is right.
  std::optional<Sides> same_name_method() const {
    const auto members = units_where([](const Unit& u) { return u.parent != SIZE_MAX && u.function; });
    if (members.empty()) return std::nullopt;
    const std::size_t a = rng.pick(members);
    std::vector<std::size_t> same;
    for (std::size_t m : members) {
      if (scan.units[m].parent == scan.units[a].parent) same.push_back(m);
    }
    const std::string name = fmt::format("shared{}_method", seed);
    Sides s;
    s.left.push_back(add_named_method(a, name, "1"));
    Edit r = add_named_method(rng.pick(same), name, "2");
    r.left = false;
    s.right.push_back(r);
    s.conflict = true;
    return s;
  }

  // Both sides add a constant at the top of one class body (a Rust
  // inherent impl's): either order.
  std::optional<Sides> class_constants() const {
    std::vector<std::size_t> ok;
    for (std::size_t f : units_where([](const Unit& u) { return u.container && !u.member_indent.empty(); })) {
      const Unit& u = scan.units[f];
      const std::string_view h = stripped(scan.lines[u.header]);
      if (u.header + 1 >= u.end || scan.opaque[u.header + 1] || h.find(" for ") != std::string_view::npos) continue;
      const std::string_view next = stripped(scan.lines[u.header + 1]);
      if (next.starts_with("\"") || next.starts_with("'") || next.starts_with("r\"") || blank(scan.lines[u.header + 1])) continue;
      if (language == GenLanguage::Python ? !h.ends_with(":") : !h.ends_with("{")) continue;
      ok.push_back(f);
    }
    if (ok.empty()) return std::nullopt;
    const Unit& u = scan.units[rng.pick(ok)];
    const auto constant = [&](bool left) {
      std::string name = tag(left);
      std::string upper;
      for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::string line = language == GenLanguage::Python ? upper + "_LIMIT = 1"
                               : language == GenLanguage::Rust ? "const " + upper + "_LIMIT: u32 = 1;"
                                                               : "static " + name + "Limit = 1;";
      return Edit{u.header + 1, u.header + 1, {u.member_indent + line}, left};
    };
    Sides s;
    s.left.push_back(constant(true));
    s.right.push_back(constant(false));
    return s;
  }

  // ---- The fourth set of kinds. ----

  // Both sides add a nested function (a closure in Go, an arrow function
  // in JavaScript) at the top of one body: two names stand in either
  // order; one name with two bodies only escalates.
  std::optional<Sides> nested_functions() const {
    std::vector<std::size_t> places;
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      if (const auto range = wrappable(scan.units[f])) places.push_back(range->first);
    }
    if (places.empty()) return std::nullopt;
    const std::size_t at = rng.pick(places);
    const std::string in = scan.lines[at].substr(0, indent_of(scan.lines[at]));
    const bool one_name = rng.below(3) == 0;
    const auto nested = [&](bool left) {
      const std::string name = one_name ? fmt::format("shared{}_inner", seed) : tag(left) + "_inner";
      const std::string step = in + step_of(in);
      const std::string value = left ? "value + 1" : "value * 2";
      Lines body;
      switch (language) {
        case GenLanguage::Python:
          body = {in + "def " + name + "(value):", step + "return " + value};
          break;
        case GenLanguage::Go:
          body = {in + name + " := func(value int) int {", step + "return " + value, in + "}", in + "_ = " + name};
          break;
        case GenLanguage::Rust:
          body = {in + "fn " + name + "(value: u32) -> u32 {", step + value, in + "}"};
          break;
        default:
          body = {in + "const " + name + " = (value) => " + value + ";"};
          break;
      }
      // A nested function of several lines stands apart from the next.
      if (body.size() > 1) body.push_back("");
      return Edit{at, at, body, left};
    };
    Sides s;
    s.left.push_back(nested(true));
    s.right.push_back(nested(false));
    s.conflict = one_name;
    if (one_name || s.left[0].lines.size() == 1) return s;
    // Both in either order, a blank line between them, and after the
    // second or not: the layout is the merge's to choose.
    for (const bool left_first : {true, false}) {
      for (const bool after : {true, false}) {
        Lines both = left_first ? s.left[0].lines : s.right[0].lines;
        const Lines& second = left_first ? s.right[0].lines : s.left[0].lines;
        both.insert(both.end(), second.begin(), second.end() - (after ? 0 : 1));
        s.expected.push_back(apply_edits(scan.lines, {{at, at, both, true}}, true));
      }
    }
    return s;
  }

  // JavaScript: one side adds a method to an object literal, the other an
  // arrow-function property of the same name: one key twice.
  std::optional<Sides> method_vs_arrow() const {
    if (language != GenLanguage::JavaScript) return std::nullopt;
    std::vector<Scan::Slot> slots;
    for (const Scan::Slot& slot : scan.item_slots) {
      if (slot.field) slots.push_back(slot);
    }
    if (slots.empty()) return std::nullopt;
    const Scan::Slot& slot = rng.pick(slots);
    const std::string name = fmt::format("shared{}Handler", seed);
    Sides s;
    s.left.push_back({slot.at, slot.at, {slot.indent + name + "() {", slot.indent + "  return 1;", slot.indent + "},"}, true});
    s.right.push_back({slot.at, slot.at, {slot.indent + name + ": () => 2,"}, false});
    s.conflict = true;
    return s;
  }

  // `text` with each whole word that `to` names replaced at once.
  static std::string substituted(const std::string& text, const std::map<std::string, std::string>& to) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      if (!ident_char(text[i]) || (i > 0 && ident_char(text[i - 1]))) {
        out += text[i++];
        continue;
      }
      std::size_t n = i;
      while (n < text.size() && ident_char(text[n])) ++n;
      const std::string word = text.substr(i, n - i);
      const auto it = to.find(word);
      out += it == to.end() ? word : it->second;
      i = n;
    }
    return out;
  }

  // The top-level arguments between the brackets at `open` and `close`.
  static std::vector<std::string> split_arguments(std::string_view line, std::size_t open, std::size_t close) {
    std::vector<std::string> out;
    int depth = 0;
    std::size_t from = open + 1;
    for (std::size_t k = open + 1; k <= close; ++k) {
      const char c = line[k];
      if (c == '(' || c == '[' || c == '{') ++depth;
      if ((c == ')' || c == ']' || c == '}') && k < close) --depth;
      if ((c == ',' && depth == 0) || k == close) {
        const std::string_view a = stripped(line.substr(from, k - from));
        if (!a.empty()) out.emplace_back(a);
        from = k + 1;
      }
    }
    return out;
  }

  // The expression a function's one-line body returns (Python, Go,
  // JavaScript), or none.
  std::optional<std::string> returned_expression(const Unit& u) const {
    std::vector<std::size_t> body;
    const std::size_t last = language == GenLanguage::Python ? u.end : u.end - 1;
    for (std::size_t i = u.header + 1; i < last; ++i) {
      if (!blank(scan.lines[i])) body.push_back(i);
    }
    if (body.size() != 1 || scan.opaque[body[0]]) return std::nullopt;
    std::string_view t = stripped(scan.lines[body[0]]);
    if (!t.starts_with("return ")) return std::nullopt;
    t.remove_prefix(7);
    if (language == GenLanguage::JavaScript) {
      if (!t.ends_with(";")) return std::nullopt;
      t.remove_suffix(1);
    }
    if (t.empty() || t.find_first_of("\"'`#;\\") != std::string_view::npos || t.find("//") != std::string_view::npos ||
        has_word(t, "yield") || has_word(t, "await") || has_word(t, "lambda") || has_word(t, "this") ||
        has_word(t, "arguments") || std::string_view(",([{+-*/&|=?:").find(t.back()) != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(t);
  }

  // Left replaces the only call of a one-line function by its returned
  // expression and deletes the function; right adds a new call of it.
  std::optional<Sides> inline_vs_call() const {
    if (language == GenLanguage::Rust) return std::nullopt;
    std::vector<CallPlan> plans;
    for (const auto& [f, open, close] : headed_functions(false)) {
      const Unit& u = scan.units[f];
      const std::string& h = scan.lines[u.header];
      const std::optional<std::string> expr = returned_expression(u);
      const std::vector<std::size_t> uses = uses_outside(u, u.name);
      if (!expr || uses.size() != 1 || scan.opaque[uses[0]]) continue;
      std::map<std::string, std::string> to;
      const std::vector<std::string> params = split_arguments(h, open, close);
      bool ok = true;
      for (const std::string& p : params) {
        // Go's "a, b int" and typed parameters: the first word names it.
        const std::string name = leading_ident(p);
        ok = ok && !name.empty() && (language == GenLanguage::Go || name == p);
        to[name] = "";
      }
      const auto calls = calls_in(scan.lines[uses[0]], u.name);
      if (!ok || !calls || calls->size() != 1) continue;
      const std::string& line = scan.lines[uses[0]];
      const auto [copen, cclose] = calls->front();
      const std::vector<std::string> args = split_arguments(line, copen, cclose);
      if (args.size() != params.size()) continue;
      for (std::size_t i = 0; i < params.size(); ++i) to[leading_ident(params[i])] = "(" + args[i] + ")";
      if (language == GenLanguage::Go && params.size() != to.size()) continue;
      const std::size_t start = copen - u.name.size();
      const std::string inlined = line.substr(0, start) + "(" + substituted(*expr, to) + ")" + line.substr(cclose + 1);
      plans.push_back({f, arguments_for(h, open, close), {delete_unit(f, true), {uses[0], uses[0] + 1, {inlined}, true}}});
    }
    return call_against(plans);
  }

  // A local a statement line of a body declares: its name.
  std::string local_declared(std::string_view t) const {
    switch (language) {
      case GenLanguage::Python: {
        const std::string name = leading_ident(t);
        return t.substr(name.size()).starts_with(" = ") ? name : "";
      }
      case GenLanguage::Go: {
        const std::string name = leading_ident(t);
        return t.substr(name.size()).starts_with(" := ") ? name : "";
      }
      case GenLanguage::Rust:
        for (std::string_view k : {"let mut ", "let "}) {
          if (!t.starts_with(k)) continue;
          const std::string name = leading_ident(t.substr(k.size()));
          const std::string_view rest = t.substr(k.size() + name.size());
          return rest.starts_with(" = ") || rest.starts_with(": ") ? name : "";
        }
        return "";
      default:
        for (std::string_view k : {"const ", "let "}) {
          if (!t.starts_with(k)) continue;
          const std::string name = leading_ident(t.substr(k.size()));
          return t.substr(k.size() + name.size()).starts_with(" = ") ? name : "";
        }
        return "";
    }
  }

  // Left renames a local of one body on every line naming it; right adds
  // a line using the old name just after its declaration.
  std::optional<Sides> rename_local_vs_use() const {
    std::vector<std::pair<std::size_t, std::string>> places;  // declaring line, name
    static const std::set<std::string> reserved{"self", "this", "err", "ok", "_", "value"};
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      const Unit& u = scan.units[f];
      for (std::size_t st : statements(scan, u, language)) {
        const std::string name = local_declared(stripped(scan.lines[st]));
        if (name.size() < 3 || reserved.contains(name)) continue;
        bool ok = true;
        for (std::size_t i = 0; i < scan.lines.size() && ok; ++i) {
          if (!has_word(scan.lines[i], name)) continue;
          // Named only in this body from its declaration on, never in a
          // string or a comment.
          ok = i >= st && i < u.end && !scan.opaque[i] && scan.lines[i].find_first_of("\"'`#") == std::string::npos &&
               scan.lines[i].find("//") == std::string::npos;
        }
        if (ok) places.push_back({st, name});
      }
    }
    if (places.empty()) return std::nullopt;
    const auto& [st, name] = rng.pick(places);
    Sides s;
    const std::string to = name + "_" + tag(true);
    for (std::size_t i = st; i < scan.lines.size(); ++i) {
      if (has_word(scan.lines[i], name)) s.left.push_back({i, i + 1, {replace_word(scan.lines[i], name, to)}, true});
    }
    const std::string in = scan.lines[st].substr(0, indent_of(scan.lines[st]));
    const std::string use = language == GenLanguage::Python ? in + tag(false) + "_seen = " + name
                            : language == GenLanguage::Go   ? in + "_ = " + name
                            : language == GenLanguage::Rust ? in + "let _ = &" + name + ";"
                                                            : in + "void " + name + ";";
    s.right.push_back({st + 1, st + 1, {use}, false});
    s.conflict = true;
    return s;
  }

  // Left swaps two neighbouring top-level functions; right edits a
  // statement of one of them: the edit goes with its function.
  std::optional<Sides> reorder_vs_edit() const {
    const auto tops = units_where([](const Unit& u) { return u.parent == SIZE_MAX; });
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> places;  // the two units, the statement
    for (std::size_t k = 0; k + 1 < tops.size(); ++k) {
      const Unit& a = scan.units[tops[k]];
      const Unit& b = scan.units[tops[k + 1]];
      bool gap = a.end <= b.begin;
      for (std::size_t i = a.end; i < b.begin && gap; ++i) gap = blank(scan.lines[i]) && !scan.opaque[i];
      if (!gap) continue;
      for (const Unit* u : {&a, &b}) {
        if (!u->function) continue;
        for (std::size_t st : statements(scan, *u, language)) places.emplace_back(tops[k], tops[k + 1], st);
      }
    }
    if (places.empty()) return std::nullopt;
    const auto [ia, ib, st] = rng.pick(places);
    const Unit& a = scan.units[ia];
    const Unit& b = scan.units[ib];
    const auto swap = [&](const Lines& src) { return std::vector<Edit>{swap_units(src, a, b)}; };
    return transform_vs_edit(swap, st);
  }

  // Python and JavaScript: left makes a function nothing calls return a
  // pair (the value and an empty second) at every return; right adds a
  // caller that does arithmetic on the value: only escalation is right.
  std::optional<Sides> return_shape_vs_caller() const {
    if (language != GenLanguage::Python && language != GenLanguage::JavaScript) return std::nullopt;
    std::vector<CallPlan> plans;
    for (const auto& [f, open, close] : headed_functions(true)) {
      const Unit& u = scan.units[f];
      CallPlan plan{f, arguments_for(scan.lines[u.header], open, close), {}};
      bool ok = true;
      for (std::size_t i = u.header + 1; i < u.end && ok; ++i) {
        const std::string_view t = stripped(scan.lines[i]);
        if (has_word(t, "yield") || has_word(t, "lambda") || has_word(t, "function") || has_word(t, "def") ||
            t.find("=>") != std::string_view::npos || t == "return" || t == "return;") {
          ok = false;
        } else if (t.starts_with("return ")) {
          std::string_view v = t.substr(7);
          if (language == GenLanguage::JavaScript && v.ends_with(";")) v.remove_suffix(1);
          int depth = 0;
          for (char c : v) depth += (c == '(' || c == '[' || c == '{') - (c == ')' || c == ']' || c == '}');
          ok = !scan.opaque[i] && i + 1 < scan.lines.size() && !scan.opaque[i + 1] && depth == 0 &&
               v.find_first_of("#`\\") == std::string_view::npos && v.find("//") == std::string_view::npos &&
               (language == GenLanguage::Python || t.ends_with(";")) && !v.empty() &&
               std::string_view(",([{+-*/&|=?:").find(v.back()) == std::string_view::npos;
          const std::string in = scan.lines[i].substr(0, indent_of(scan.lines[i]));
          plan.edits.push_back({i, i + 1,
                                {language == GenLanguage::Python ? in + "return " + std::string(v) + ", None"
                                                                 : in + "return [" + std::string(v) + ", null];"},
                                true});
        }
      }
      if (ok && !plan.edits.empty()) plans.push_back(std::move(plan));
    }
    return call_against(plans, " + 1");
  }

  // Python: both sides add a keyword argument at the end of one call:
  // two names stand in either order, one name with two values escalates.
  std::optional<Sides> both_add_keyword() const {
    if (language != GenLanguage::Python) return std::nullopt;
    const std::vector<CallArgs> calls = body_calls();
    if (calls.empty()) return std::nullopt;
    const CallArgs& c = rng.pick(calls);
    const std::string& l = scan.lines[c.line];
    const std::size_t close = l.find(')', c.args.back().second);
    const bool one_name = rng.below(3) == 0;
    const auto keyword = [&](bool left) {
      return ", " + (one_name ? fmt::format("shared{}_option", seed) : tag(left) + "_option") + (left ? "=1" : "=2");
    };
    const auto with = [&](const std::string& added) {
      return Edit{c.line, c.line + 1, {l.substr(0, close) + added + l.substr(close)}, true};
    };
    Sides s;
    s.left.push_back(with(keyword(true)));
    s.right.push_back(with(keyword(false)));
    s.right.back().left = false;
    if (one_name) {
      s.conflict = true;
    } else {
      s.expected.push_back(apply_edits(scan.lines, {with(keyword(true) + keyword(false))}, true));
      s.expected.push_back(apply_edits(scan.lines, {with(keyword(false) + keyword(true))}, true));
    }
    return s;
  }

  // Both sides import another name (Python: or alias) of one new module
  // after one import line, each with a new function using it: one import
  // line or two, in either order.
  std::optional<Sides> same_module_imports() const {
    std::vector<std::size_t> lines;
    for (std::size_t i : scan.imports) {
      if (language != GenLanguage::JavaScript || scan.lines[i].starts_with("import ")) lines.push_back(i);
    }
    if (lines.empty()) return std::nullopt;
    const std::size_t at = rng.pick(lines) + 1;
    const bool aliases = language == GenLanguage::Go || (language == GenLanguage::Python && rng.below(2));
    const std::string module = fmt::format("shared{}", seed);
    const auto name = [&](bool left) {
      return language == GenLanguage::JavaScript ? tag(left) + "Thing" : tag(left) + "_thing";
    };
    const auto import = [&](bool left) {
      switch (language) {
        case GenLanguage::Python:
          return aliases ? "import " + module + "_module as " + name(left)
                         : "from " + module + "_module import " + name(left);
        case GenLanguage::Go:
          return "\t" + name(left) + " \"example.com/" + module + "\"";
        case GenLanguage::Rust:
          return "use crate::" + module + "::" + name(left) + ";";
        default:
          return "import { " + name(left) + " } from \"./" + module + ".js\";";
      }
    };
    std::vector<std::size_t> tops;
    for (std::size_t t : units_where([](const Unit& u) { return u.parent == SIZE_MAX; })) {
      if (scan.units[t].end != at && scan.units[t].end > at) tops.push_back(t);
    }
    if (tops.size() < 2) return std::nullopt;
    const std::size_t a = rng.pick(tops);
    std::size_t b = rng.pick(tops);
    if (scan.units[a].end == scan.units[b].end) return std::nullopt;
    const std::string use = language == GenLanguage::Go ? name(false) + ".Value" : name(false);
    Sides s;
    s.left = {{at, at, {import(true)}, true},
              with_body(add_function(a, true), language == GenLanguage::Go ? name(true) + ".Value" : name(true))};
    s.right = {{at, at, {import(false)}, false}, with_body(add_function(b, false), use)};
    std::vector<Edit> both = s.left;
    both.insert(both.end(), s.right.begin(), s.right.end());
    for (const bool left_first : {true, false}) s.expected.push_back(apply_edits(scan.lines, both, left_first));
    if (language == GenLanguage::JavaScript) {
      // One import of both names.
      for (const bool left_first : {true, false}) {
        const std::string one = "import { " + name(left_first) + ", " + name(!left_first) + " } from \"./" + module + ".js\";";
        const std::vector<Edit> joined = {{at, at, {one}, true}, s.left[1], s.right[1]};
        s.expected.push_back(apply_edits(scan.lines, joined, true));
      }
    }
    return s;
  }

  // Go: left adds a method to a type after one of its methods; right adds
  // one to the same type in another file of the package (and a function to
  // the first file): two names merge, one name only escalates.
  std::optional<Sides> go_methods_two_files() const {
    if (language != GenLanguage::Go) return std::nullopt;
    std::string package;
    for (const std::string& l : scan.lines) {
      if (l.starts_with("package ")) {
        package = leading_ident(std::string_view(l).substr(8));
        break;
      }
    }
    std::vector<std::pair<std::size_t, std::string>> methods;  // unit, its receiver "(s *Server)"
    for (std::size_t f : units_where([](const Unit& u) { return u.function && u.parent == SIZE_MAX; })) {
      const std::string& h = scan.lines[scan.units[f].header];
      const std::size_t close = h.find(')');
      if (!h.starts_with("func (") || close == std::string::npos || h.substr(6, close - 6).find_first_of("(,") != std::string::npos) {
        continue;
      }
      methods.emplace_back(f, h.substr(5, close - 4));
    }
    if (package.empty() || package.ends_with("_test") || methods.empty()) return std::nullopt;
    const auto& [m, receiver] = rng.pick(methods);
    const bool one_name = rng.below(2) == 0;
    const auto method = [&](bool left) {
      const std::string name = one_name ? fmt::format("Shared{}Size", seed) : fmt::format("{}{}Size", left ? "Left" : "Right", seed);
      return Lines{"", "func " + receiver + " " + name + "() int {", left ? "\treturn 1" : "\treturn 2", "}"};
    };
    Sides s;
    const std::size_t at = scan.units[m].end;
    s.left.push_back({at, at, method(true), true});
    const std::optional<Edit> elsewhere = function_elsewhere(s.left, false);
    if (!elsewhere || elsewhere->begin == at) return std::nullopt;
    s.right.push_back(*elsewhere);
    s.also_name = fmt::format("companion{}.go", seed);
    s.also_base = fmt::format("package {}\n\nfunc companion{}() int {{\n\treturn 0\n}}\n", package, seed);
    s.also_right = s.also_base + join_lines(method(false));
    s.conflict = one_name;
    return s;
  }

  // ---- The fifth set of kinds. ----

  // Python and JavaScript: both change a default of one function: one to
  // one value (it stands once) or to two (only escalation is right), or each
  // another one (both changes stand).
  std::optional<Sides> both_change_default() const {
    if (language != GenLanguage::Python && language != GenLanguage::JavaScript) return std::nullopt;
    std::vector<std::pair<std::size_t, std::vector<Default>>> plans;
    for (const auto& [f, open, close] : headed_functions(false)) {
      if (std::vector<Default> d = defaults(f, open, close); !d.empty()) plans.push_back({f, std::move(d)});
    }
    if (plans.empty()) return std::nullopt;
    const auto& [f, all] = rng.pick(plans);
    const std::size_t header = scan.units[f].header;
    const std::string& h = scan.lines[header];
    const std::size_t mode = rng.below(3);
    const bool identical = mode == 0, apart = mode == 2 && all.size() >= 2;
    // The header with the defaults `which` changed (again: to the second value).
    const auto changed = [&](std::vector<std::pair<const Default*, bool>> which) {
      std::string line = h;
      std::ranges::sort(which, [](const auto& a, const auto& b) { return a.first->begin > b.first->begin; });
      for (const auto& [d, again] : which) {
        line = line.substr(0, d->begin) + *changed_default(h.substr(d->begin, d->end - d->begin), again) + line.substr(d->end);
      }
      return line;
    };
    const Default* l = &all.front();
    const Default* r = apart ? &all[1 + rng.below(all.size() - 1)] : l;
    Sides s;
    s.left.push_back({header, header + 1, {changed({{l, false}})}, true});
    s.right.push_back({header, header + 1, {changed({{r, apart ? false : !identical}})}, false});
    if (identical) {
      s.expected.push_back(apply_edits(scan.lines, s.left, true));
    } else if (apart) {
      s.expected.push_back(apply_edits(scan.lines, {{header, header + 1, {changed({{l, false}, {r, false}})}, true}}, true));
    } else {
      s.conflict = true;
    }
    return s;
  }

  // Python and JavaScript: left makes a function nothing calls a generator
  // (each return a yield); right adds a caller taking a plain value.
  std::optional<Sides> generator_vs_call() const {
    if (language != GenLanguage::Python && language != GenLanguage::JavaScript) return std::nullopt;
    std::vector<CallPlan> plans;
    for (const auto& [f, open, close] : headed_functions(true)) {
      const Unit& u = scan.units[f];
      const std::string& h = scan.lines[u.header];
      CallPlan plan{f, arguments_for(h, open, close), {}};
      if (language == GenLanguage::JavaScript) {
        const std::size_t at = h.find("function ");
        if (at == std::string::npos || h.find("async") != std::string::npos) continue;
        plan.edits.push_back({u.header, u.header + 1, {h.substr(0, at) + "function* " + h.substr(at + 9)}, true});
      } else if (!h.starts_with("def ")) {
        continue;
      }
      bool ok = true;
      for (std::size_t i = u.header + 1; i < u.end && ok; ++i) {
        const std::string_view t = stripped(scan.lines[i]);
        if (scan.opaque[i]) continue;
        if (has_word(t, "yield") || has_word(t, "lambda") || has_word(t, "function") || has_word(t, "def") ||
            has_word(t, "class") || t.find("=>") != std::string_view::npos) {
          ok = false;
        } else if (t.starts_with("return ")) {
          const std::size_t at = scan.lines[i].find("return ");
          plan.edits.push_back({i, i + 1, {scan.lines[i].substr(0, at) + "yield " + scan.lines[i].substr(at + 7)}, true});
        }
      }
      if (ok && plan.edits.size() > (language == GenLanguage::JavaScript ? 1u : 0u)) plans.push_back(std::move(plan));
    }
    return call_against(plans, " + 1");
  }

  // Both add a decorator or attribute to one function, each another one:
  // Python applies decorators in order, so only escalation is right; Rust's
  // attributes and Go's directives stand in either order.
  std::optional<Sides> both_decorators() const {
    if (language == GenLanguage::JavaScript) return std::nullopt;
    const auto line = [&](const std::string& in, bool left) {
      switch (language) {
        case GenLanguage::Python:
          return in + "@" + tag(left) + "_traced";
        case GenLanguage::Go:
          return in + (left ? "//go:noinline" : "//go:nosplit");
        default:
          return in + (left ? "#[inline]" : "#[must_use]");
      }
    };
    std::vector<std::size_t> ok;
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      const Unit& u = scan.units[f];
      const std::string in = scan.lines[u.header].substr(0, indent_of(scan.lines[u.header]));
      bool has = scan.opaque[u.header];
      for (std::size_t i = u.begin; i < u.header; ++i) {
        has = has || scan.lines[i] == line(in, true) || scan.lines[i] == line(in, false);
      }
      if (!has) ok.push_back(f);
    }
    if (ok.empty()) return std::nullopt;
    const Unit& u = scan.units[rng.pick(ok)];
    const std::string in = scan.lines[u.header].substr(0, indent_of(scan.lines[u.header]));
    Sides s;
    s.left.push_back({u.header, u.header, {line(in, true)}, true});
    s.right.push_back({u.header, u.header, {line(in, false)}, false});
    s.conflict = language == GenLanguage::Python;
    return s;
  }

  // Both add one method to one class, at one place or at two: one copy,
  // at either place.
  std::optional<Sides> same_method_add() const {
    const auto members = units_where([](const Unit& u) { return u.parent != SIZE_MAX && u.function; });
    if (members.empty()) return std::nullopt;
    const std::size_t a = rng.pick(members);
    std::vector<std::size_t> same;
    for (std::size_t m : members) {
      if (scan.units[m].parent == scan.units[a].parent) same.push_back(m);
    }
    const std::size_t b = rng.below(2) ? a : rng.pick(same);
    const std::string name = fmt::format("shared{}_method", seed);
    Sides s;
    s.left.push_back(add_named_method(a, name, "1"));
    s.right.push_back(add_named_method(b, name, "1"));
    s.right.back().left = false;
    s.expected.push_back(apply_edits(scan.lines, s.left, true));
    if (scan.units[a].end != scan.units[b].end) s.expected.push_back(apply_edits(scan.lines, s.right, true));
    return s;
  }

  // Both delete one top-level unit; half the time right also edits a
  // statement elsewhere.
  std::optional<Sides> both_delete() const {
    const auto tops = units_where([](const Unit& u) { return u.parent == SIZE_MAX; });
    if (tops.size() < 2) return std::nullopt;
    const std::size_t gone = rng.pick(tops);
    Sides s;
    s.left.push_back(delete_unit(gone, true));
    s.right.push_back(delete_unit(gone, false));
    std::vector<Edit> both = s.left;
    if (rng.below(2)) {
      const std::optional<std::size_t> st = statement_elsewhere(s.left, scan.units[gone].name);
      if (!st) return std::nullopt;
      s.right.push_back(edit_statement(*st, false));
      both.push_back(s.right.back());
    }
    s.expected.push_back(apply_edits(scan.lines, both, true));
    return s;
  }

  // Left re-indents a whole top-level function (tabs to four spaces, or
  // spaces doubled or halved) without changing a token; right edits a
  // statement in it: the right merge has the edit, re-indented.
  std::optional<Sides> reindent_vs_edit() const {
    std::vector<std::size_t> ok;
    for (std::size_t f : units_where([](const Unit& u) { return u.function && u.parent == SIZE_MAX; })) {
      const Unit& u = scan.units[f];
      bool plain = !statements(scan, u, language).empty();
      for (std::size_t i = u.begin; i < u.end && plain; ++i) plain = !scan.opaque[i] && scan.lines[i].find('`') == std::string::npos;
      // A string or comment closing on the line after it starts inside.
      plain = plain && (u.end >= scan.lines.size() || !scan.opaque[u.end]);
      if (plain) ok.push_back(f);
    }
    if (ok.empty()) return std::nullopt;
    const Unit& u = scan.units[rng.pick(ok)];
    bool even = true;
    for (std::size_t i = u.begin; i < u.end; ++i) {
      const std::string& l = scan.lines[i];
      if (!blank(l) && !l.starts_with("\t")) even = even && indent_of(l) % 2 == 0;
    }
    const bool halve = even && rng.below(2);
    const auto reindent = [&, halve](const Lines& src) {
      Lines out;
      for (std::size_t i = u.begin; i < u.end; ++i) {
        const std::string& l = src[i];
        std::size_t tabs = 0;
        while (tabs < l.size() && l[tabs] == '\t') ++tabs;
        const std::size_t n = indent_of(l);
        if (blank(l)) {
          out.push_back(l);
        } else if (tabs > 0) {
          out.push_back(std::string(tabs * 4, ' ') + l.substr(tabs));
        } else {
          out.push_back(std::string(halve ? n / 2 : n * 2, ' ') + l.substr(n));
        }
      }
      return std::vector<Edit>{{u.begin, u.end, out, true}};
    };
    return transform_vs_edit(reindent, rng.pick(statements(scan, u, language)));
  }

  // JavaScript: both add a key to one object literal; two names stand in
  // either order, one name with two values only escalates.
  std::optional<Sides> both_add_key() const {
    if (language != GenLanguage::JavaScript) return std::nullopt;
    std::vector<Scan::Slot> slots;
    for (const Scan::Slot& slot : scan.item_slots) {
      if (slot.field) slots.push_back(slot);
    }
    if (slots.empty()) return std::nullopt;
    const Scan::Slot& slot = rng.pick(slots);
    const bool one_name = rng.below(2) == 0;
    const auto key = [&](bool left) {
      return Edit{slot.at, slot.at,
                  {slot.indent + (one_name ? fmt::format("shared{}Key", seed) : tag(left) + "Key") + (left ? ": 1," : ": 2,")},
                  left};
    };
    Sides s;
    s.left.push_back(key(true));
    s.right.push_back(key(false));
    s.conflict = one_name;
    return s;
  }

  // Left swaps two neighbouring parameters of a function and the arguments
  // of every call; right adds a call with two distinct arguments in the old
  // order: only escalation is right.
  std::optional<Sides> swap_params_vs_call() const {
    std::vector<CallPlan> plans;
    for (const auto& [f, open, close] : headed_functions(false)) {
      const Unit& u = scan.units[f];
      const std::string& h = scan.lines[u.header];
      std::vector<std::string> params = split_arguments(h, open, close);
      if (params.size() < 2) continue;
      const auto plain = [&](const std::string& p) {
        const std::string name = leading_ident(p);
        if (name.empty() || name == "self" || name == "cls" || name == "this" || p.find_first_of("=*.&<({[?") != std::string::npos) {
          return false;
        }
        if (language == GenLanguage::Python || language == GenLanguage::JavaScript) return name == p;
        if (language == GenLanguage::Rust) return p.substr(name.size()).starts_with(": ");
        return p.substr(name.size()).starts_with(" ") && p.find(' ', name.size() + 1) == std::string::npos;
      };
      const std::size_t k = rng.below(params.size() - 1);
      if (!plain(params[k]) || !plain(params[k + 1])) continue;
      std::swap(params[k], params[k + 1]);
      std::string list;
      for (const std::string& p : params) list += (list.empty() ? "" : ", ") + p;
      CallPlan plan{f, "", {{u.header, u.header + 1, {h.substr(0, open + 1) + list + h.substr(close)}, true}}};
      for (std::size_t i = 0; i < params.size(); ++i) plan.args += (i ? ", " : "") + std::to_string(i + 1);
      bool ok = true;
      for (std::size_t i = 0; i < scan.lines.size() && ok; ++i) {
        if (i == u.header || !has_word(scan.lines[i], u.name)) continue;
        const auto calls = calls_in(scan.lines[i], u.name);
        ok = calls && calls->size() == 1 && !scan.opaque[i];
        if (!ok) break;
        const std::string& line = scan.lines[i];
        std::vector<std::string> args = split_arguments(line, calls->front().first, calls->front().second);
        ok = args.size() == params.size();
        if (!ok) break;
        std::swap(args[k], args[k + 1]);
        std::string joined;
        for (const std::string& a : args) joined += (joined.empty() ? "" : ", ") + a;
        plan.edits.push_back(
            {i, i + 1, {line.substr(0, calls->front().first + 1) + joined + line.substr(calls->front().second)}, true});
      }
      if (ok) plans.push_back(std::move(plan));
    }
    return call_against(plans);
  }

  // Where a decimal number stands on a line apart from strings and
  // comments: its first character and its length.
  static std::optional<std::pair<std::size_t, std::size_t>> number_on(std::string_view line) {
    if (line.find_first_of("\"'`#") != std::string_view::npos || line.find("//") != std::string_view::npos ||
        line.find("/*") != std::string_view::npos) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(line[i])) || (i > 0 && (ident_char(line[i - 1]) || line[i - 1] == '.'))) {
        continue;
      }
      std::size_t n = i;
      while (n < line.size() && std::isdigit(static_cast<unsigned char>(line[n]))) ++n;
      if (n - i < 10 && (n == line.size() || (!ident_char(line[n]) && line[n] != '.'))) return std::pair{i, n - i};
      i = n;
    }
    return std::nullopt;
  }

  // Left comments a statement out; right changes a number in it: only
  // escalation is right.
  std::optional<Sides> comment_out_vs_edit() const {
    std::vector<std::size_t> places;
    for (std::size_t f : units_where([](const Unit& u) { return u.function; })) {
      const std::vector<std::size_t> st = statements(scan, scan.units[f], language);
      if (st.size() < 2) continue;
      for (std::size_t i : st) {
        if (number_on(scan.lines[i])) places.push_back(i);
      }
    }
    if (places.empty()) return std::nullopt;
    const std::size_t i = rng.pick(places);
    const std::string& l = scan.lines[i];
    const auto [at, size] = *number_on(l);
    const std::size_t in = indent_of(l);
    Sides s;
    s.left.push_back({i, i + 1, {l.substr(0, in) + (language == GenLanguage::Python ? "# " : "// ") + l.substr(in)}, true});
    s.right.push_back({i, i + 1, {l.substr(0, at) + std::to_string(std::stoull(l.substr(at, size)) + 7) + l.substr(at + size)}, false});
    s.conflict = true;
    return s;
  }

  // A module-level list of plain strings written on one line: the line,
  // where its closing bracket stands and the quote its items use.
  struct Registry {
    std::size_t line, close;
    char quote;
  };
  std::vector<Registry> registries() const {
    std::vector<Registry> out;
    for (std::size_t i = 0; i < scan.lines.size(); ++i) {
      const std::string& l = scan.lines[i];
      if (scan.opaque[i] || indent_of(l) != 0 || l.size() > 160 || (i + 1 < scan.lines.size() && scan.opaque[i + 1])) {
        continue;
      }
      const std::size_t eq = l.find(" = ");
      if (eq == std::string::npos || l.find("//") != std::string::npos || l.find('#') != std::string::npos) continue;
      std::string_view t = l;
      if (t.ends_with(";")) t.remove_suffix(1);
      if (t.empty() || (t.back() != ']' && t.back() != '}' && t.back() != ')')) continue;
      const char closing = t.back();
      const char opening = closing == ']' ? '[' : closing == '}' ? '{' : '(';
      const std::size_t open = l.find(opening, eq);
      if (open == std::string::npos || open + 1 >= t.size() - 1) continue;
      // A literal right after the "=", not an index or a call.
      const std::string_view between = std::string_view(l).substr(eq + 3, open - eq - 3);
      if (!between.empty() && between != "&" && !(language == GenLanguage::Go && between.starts_with("[]"))) continue;
      // Every item a string of one kind of quote, nothing else between.
      const std::string_view inner = t.substr(open + 1, t.size() - open - 2);
      const char quote = inner.empty() ? 0 : inner[0];
      if (quote != '"' && quote != '\'') continue;
      bool strings = true;
      std::size_t items = 0;
      for (std::size_t k = 0; k < inner.size() && strings;) {
        const std::size_t end = inner.find(quote, k + 1);
        strings = inner[k] == quote && end != std::string_view::npos &&
                  inner.substr(k + 1, end - k - 1).find_first_of("\\\"'`") == std::string_view::npos;
        ++items;
        k = end + 1;
        if (!strings || k >= inner.size()) break;
        strings = inner.substr(k).starts_with(", ") && k + 2 < inner.size();
        k += 2;
      }
      // One string in brackets is no tuple.
      if (strings && items > (opening == '(' ? 1u : 0u)) out.push_back({i, t.size() - 1, quote});
    }
    return out;
  }

  // Both append a string to one module-level list on one line: either order.
  std::optional<Sides> registry_append() const {
    const std::vector<Registry> all = registries();
    if (all.empty()) return std::nullopt;
    const Registry& r = rng.pick(all);
    const std::string& l = scan.lines[r.line];
    const auto item = [&](bool left) { return fmt::format(", {}{}_item{}", r.quote, tag(left), r.quote); };
    const auto with = [&](const std::string& added, bool left) {
      return Edit{r.line, r.line + 1, {l.substr(0, r.close) + added + l.substr(r.close)}, left};
    };
    Sides s;
    s.left.push_back(with(item(true), true));
    s.right.push_back(with(item(false), false));
    s.expected.push_back(apply_edits(scan.lines, {with(item(true) + item(false), true)}, true));
    s.expected.push_back(apply_edits(scan.lines, {with(item(false) + item(true), true)}, true));
    return s;
  }

  // Left deletes the whole file; right edits a statement of it.
  std::optional<Sides> delete_file_vs_edit() const {
    const std::optional<std::size_t> st = statement_elsewhere({}, "");
    if (!st) return std::nullopt;
    Sides s;
    s.right.push_back(edit_statement(*st, false));
    s.left_deletes = true;
    s.conflict = true;
    return s;
  }

  // Left moves a top-level function into a new file beside the file (and
  // imports it back but in Go, where a package is its files); right edits
  // a statement of it. The right merge follows the edit into the new file.
  std::optional<Sides> move_to_file_vs_edit() const {
    const std::string module = fmt::format("moved{}", seed);
    std::string package;
    std::optional<std::size_t> last_import;
    for (std::size_t i : scan.imports) {
      if (indent_of(scan.lines[i]) == 0 && (language != GenLanguage::JavaScript || scan.lines[i].starts_with("import "))) {
        last_import = i;
      }
    }
    for (const std::string& l : scan.lines) {
      if (language == GenLanguage::Go && l.starts_with("package ")) {
        package = leading_ident(std::string_view(l).substr(8));
        break;
      }
    }
    if (language == GenLanguage::Go ? package.empty() || package.ends_with("_test") : !last_import) return std::nullopt;
    std::vector<std::size_t> ok;
    for (std::size_t f : plain_functions()) {
      const Unit& u = scan.units[f];
      bool plain = !statements(scan, u, language).empty() && (u.end >= scan.lines.size() || !scan.opaque[u.end]);
      for (std::size_t i = u.begin; i < u.end && plain; ++i) plain = !scan.opaque[i] || i > u.header;
      if (plain && (!last_import || *last_import < u.begin)) ok.push_back(f);
    }
    if (ok.empty()) return std::nullopt;
    const Unit& u = scan.units[rng.pick(ok)];
    const auto moved = [&](const Lines& src) {
      Lines out;
      if (language == GenLanguage::Go) out = {"package " + package, ""};
      for (std::size_t i = u.begin; i < u.end; ++i) {
        const bool exported = language == GenLanguage::JavaScript && i == u.header && !src[i].starts_with("export ");
        const bool public_fn = language == GenLanguage::Rust && i == u.header && !src[i].starts_with("pub ");
        out.push_back((exported ? "export " : public_fn ? "pub " : "") + src[i]);
      }
      return join_lines(out);
    };
    Sides s;
    s.left.push_back(delete_unit(static_cast<std::size_t>(&u - scan.units.data()), true));
    if (last_import) {
      const std::string back = language == GenLanguage::Python ? "from " + module + " import " + u.name
                               : language == GenLanguage::Rust ? "use crate::" + module + "::" + u.name + ";"
                                                               : "import { " + u.name + " } from \"./" + module + ".js\";";
      s.left.push_back({*last_import + 1, *last_import + 1, {back}, true});
    }
    const std::size_t st = rng.pick(statements(scan, u, language));
    s.right.push_back(edit_statement(st, false));
    s.expected.push_back(apply_edits(scan.lines, s.left, true));
    const char* suffix = language == GenLanguage::Python ? ".py"
                         : language == GenLanguage::Go   ? ".go"
                         : language == GenLanguage::Rust ? ".rs"
                                                         : ".js";
    s.also_name = module + suffix;
    s.also_new = true;
    s.also_base = moved(scan.lines);
    s.also_right = moved(split_lines(apply_edits(scan.lines, s.right, true)));
    return s;
  }

  // Both rename one function on every line naming it: to one new name
  // (it stands once) or each to its own (only escalation is right).
  std::optional<Sides> both_rename() const {
    const std::vector<std::size_t> named = plain_functions();
    if (named.empty()) return std::nullopt;
    const std::string& name = scan.units[rng.pick(named)].name;
    const bool identical = rng.below(3) == 0;
    const auto renamed = [&](bool left) {
      const std::string to = name + "_" + (identical ? fmt::format("shared{}", seed) : tag(left));
      std::vector<Edit> out;
      for (std::size_t i = 0; i < scan.lines.size(); ++i) {
        if (has_word(scan.lines[i], name)) out.push_back({i, i + 1, {replace_word(scan.lines[i], name, to)}, left});
      }
      return out;
    };
    Sides s;
    s.left = renamed(true);
    s.right = renamed(false);
    if (identical) {
      s.expected.push_back(apply_edits(scan.lines, s.left, true));
    } else {
      s.conflict = true;
    }
    return s;
  }

  std::optional<Sides> make_fifth(GenKind kind) const {
    switch (kind) {
      case GenKind::BothChangeDefault:
        return both_change_default();
      case GenKind::GeneratorVsCall:
        return generator_vs_call();
      case GenKind::BothDecorators:
        return both_decorators();
      case GenKind::SameMethodAdd:
        return same_method_add();
      case GenKind::BothDelete:
        return both_delete();
      case GenKind::ReindentVsEdit:
        return reindent_vs_edit();
      case GenKind::BothAddKey:
        return both_add_key();
      case GenKind::SwapParamsVsCall:
        return swap_params_vs_call();
      case GenKind::CommentOutVsEdit:
        return comment_out_vs_edit();
      case GenKind::RegistryAppend:
        return registry_append();
      case GenKind::DeleteFileVsEdit:
        return delete_file_vs_edit();
      case GenKind::MoveToFileVsEdit:
        return move_to_file_vs_edit();
      case GenKind::BothRename:
        return both_rename();
      default:
        return std::nullopt;
    }
  }

  std::optional<Sides> make_fourth(GenKind kind) const {
    switch (kind) {
      case GenKind::NestedFunctions:
        return nested_functions();
      case GenKind::MethodVsArrow:
        return method_vs_arrow();
      case GenKind::InlineVsCall:
        return inline_vs_call();
      case GenKind::RenameLocalVsUse:
        return rename_local_vs_use();
      case GenKind::ReorderVsEdit:
        return reorder_vs_edit();
      case GenKind::ReturnShapeVsCaller:
        return return_shape_vs_caller();
      case GenKind::BothAddKeyword:
        return both_add_keyword();
      case GenKind::SameModuleImports:
        return same_module_imports();
      case GenKind::GoMethodsTwoFiles:
        return go_methods_two_files();
      default:
        return std::nullopt;
    }
  }

  std::optional<Sides> make_third(GenKind kind) const {
    switch (kind) {
      case GenKind::EndItems:
        return end_items();
      case GenKind::TopOfBody:
        return top_of_body();
      case GenKind::DecoratorVsEdit:
        return decorator_vs_edit();
      case GenKind::ConstantVsUse:
        return constant_vs_use();
      case GenKind::ReformatVsEdit:
        return reformat_vs_edit();
      case GenKind::ExtractVsEdit:
        return extract_vs_edit();
      case GenKind::BothAddParameter:
        return both_add_parameter();
      case GenKind::DefaultVsCaller:
        return default_vs_caller();
      case GenKind::SameNameMethod:
        return same_name_method();
      case GenKind::ClassConstants:
        return class_constants();
      default:
        return std::nullopt;
    }
  }

  std::optional<Sides> make_more(GenKind kind) const {
    switch (kind) {
      case GenKind::MoveVsEdit:
        return move_vs_edit();
      case GenKind::ReorderVsAdd:
        return reorder_vs_add();
      case GenKind::SignatureVsCall:
        return signature_vs_call();
      case GenKind::WrapVsEdit:
        return wrap_vs_edit();
      case GenKind::DeleteVsCall:
        return delete_vs_call();
      case GenKind::SameAdd:
        return same_name_added(true);
      case GenKind::SameNameAdd:
        return same_name_added(false);
      case GenKind::CommentVsEdit:
        return comment_vs_edit();
      case GenKind::ReturnTypeVsUse:
        return return_type_vs_use();
      case GenKind::FieldVsLiteral:
        return field_vs_literal();
      case GenKind::ImportRemoveVsUse:
        return import_remove_vs_use();
      default:
        if (std::ranges::find(kGenThirdKinds, kind) != std::end(kGenThirdKinds)) return make_third(kind);
        if (std::ranges::find(kGenFourthKinds, kind) != std::end(kGenFourthKinds)) return make_fourth(kind);
        if (std::ranges::find(kGenFifthKinds, kind) != std::end(kGenFifthKinds)) return make_fifth(kind);
        break;
    }
    std::optional<std::pair<std::vector<Edit>, std::vector<Edit>>> old = make(kind);
    if (!old) return std::nullopt;
    Sides s{old->first, old->second, {}, kind == GenKind::Conflict || kind == GenKind::RenameVsCall};
    return s;
  }
};

bool suffix_in(const fs::path& p, std::initializer_list<std::string_view> suffixes) {
  const std::string name = p.filename().string();
  return std::ranges::any_of(suffixes, [&](std::string_view s) { return name.ends_with(s); });
}

// Files of a moderate size, one line ending, no minified lines.
bool usable(const fs::path& p, std::uintmax_t least) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec || size < least || size > 60'000) return false;
  auto text = read_file(p);
  if (!text || text->find('\r') != std::string::npos || text->find('\0') != std::string::npos) return false;
  std::size_t line = 0;
  for (char c : *text) {
    line = c == '\n' ? 0 : line + 1;
    if (line > 240) return false;
  }
  return true;
}

void collect(std::vector<fs::path>& into, const fs::path& root, std::initializer_list<std::string_view> suffixes,
             std::initializer_list<std::string_view> skip = {}, bool recursive = true, std::uintmax_t least = 800) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  const auto take = [&](const fs::directory_entry& e) {
    if (!e.is_regular_file(ec) || !suffix_in(e.path(), suffixes) || suffix_in(e.path(), skip)) return;
    if (usable(e.path(), least)) into.push_back(e.path());
  };
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      take(*it);
    }
  } else {
    for (const fs::directory_entry& e : fs::directory_iterator(root, ec)) take(e);
  }
}

}  // namespace

const char* gen_language_name(GenLanguage language) {
  switch (language) {
    case GenLanguage::Python:
      return "python";
    case GenLanguage::Go:
      return "go";
    case GenLanguage::Rust:
      return "rust";
    case GenLanguage::JavaScript:
      return "js/ts";
    case GenLanguage::Json:
      return "json";
    case GenLanguage::Yaml:
      return "yaml";
    case GenLanguage::Toml:
      return "toml";
  }
  return "?";
}

bool gen_data_language(GenLanguage language) {
  return language == GenLanguage::Json || language == GenLanguage::Yaml || language == GenLanguage::Toml;
}

const char* gen_kind_name(GenKind kind) {
  switch (kind) {
    case GenKind::AddFunctions:
      return "add-functions";
    case GenKind::AddMethods:
      return "add-methods";
    case GenKind::AddImports:
      return "add-imports";
    case GenKind::AddItems:
      return "add-items";
    case GenKind::EditBody:
      return "edit-body";
    case GenKind::DeleteVsEdit:
      return "delete-vs-edit";
    case GenKind::DeleteVsAdd:
      return "delete-vs-add";
    case GenKind::RenameVsEdit:
      return "rename-vs-edit";
    case GenKind::RenameVsAdd:
      return "rename-vs-add";
    case GenKind::RenameVsCall:
      return "rename-vs-call";
    case GenKind::Conflict:
      return "conflict";
    case GenKind::MoveVsEdit:
      return "move-vs-edit";
    case GenKind::ReorderVsAdd:
      return "reorder-vs-add";
    case GenKind::SignatureVsCall:
      return "signature-vs-call";
    case GenKind::WrapVsEdit:
      return "wrap-vs-edit";
    case GenKind::DeleteVsCall:
      return "delete-vs-call";
    case GenKind::SameAdd:
      return "same-add";
    case GenKind::SameNameAdd:
      return "same-name-add";
    case GenKind::CommentVsEdit:
      return "comment-vs-edit";
    case GenKind::ReturnTypeVsUse:
      return "return-type-vs-use";
    case GenKind::FieldVsLiteral:
      return "field-vs-literal";
    case GenKind::ImportRemoveVsUse:
      return "import-remove-vs-use";
    case GenKind::EndItems:
      return "end-items";
    case GenKind::TopOfBody:
      return "top-of-body";
    case GenKind::DecoratorVsEdit:
      return "decorator-vs-edit";
    case GenKind::ConstantVsUse:
      return "constant-vs-use";
    case GenKind::ReformatVsEdit:
      return "reformat-vs-edit";
    case GenKind::ExtractVsEdit:
      return "extract-vs-edit";
    case GenKind::BothAddParameter:
      return "both-add-parameter";
    case GenKind::DefaultVsCaller:
      return "default-vs-caller";
    case GenKind::SameNameMethod:
      return "same-name-method";
    case GenKind::ClassConstants:
      return "class-constants";
    case GenKind::NestedFunctions:
      return "nested-functions";
    case GenKind::MethodVsArrow:
      return "method-vs-arrow";
    case GenKind::InlineVsCall:
      return "inline-vs-call";
    case GenKind::RenameLocalVsUse:
      return "rename-local-vs-use";
    case GenKind::ReorderVsEdit:
      return "reorder-vs-edit";
    case GenKind::ReturnShapeVsCaller:
      return "return-shape-vs-caller";
    case GenKind::BothAddKeyword:
      return "both-add-keyword";
    case GenKind::SameModuleImports:
      return "same-module-imports";
    case GenKind::GoMethodsTwoFiles:
      return "go-methods-two-files";
    case GenKind::BothChangeDefault:
      return "both-change-default";
    case GenKind::GeneratorVsCall:
      return "generator-vs-call";
    case GenKind::BothDecorators:
      return "both-decorators";
    case GenKind::SameMethodAdd:
      return "same-method-add";
    case GenKind::BothDelete:
      return "both-delete";
    case GenKind::ReindentVsEdit:
      return "reindent-vs-edit";
    case GenKind::BothAddKey:
      return "both-add-key";
    case GenKind::SwapParamsVsCall:
      return "swap-params-vs-call";
    case GenKind::CommentOutVsEdit:
      return "comment-out-vs-edit";
    case GenKind::RegistryAppend:
      return "registry-append";
    case GenKind::DeleteFileVsEdit:
      return "delete-file-vs-edit";
    case GenKind::MoveToFileVsEdit:
      return "move-to-file-vs-edit";
    case GenKind::BothRename:
      return "both-rename";
  }
  return "?";
}

std::optional<GenKind> gen_kind_named(std::string_view name) {
  for (const auto& list : {std::span<const GenKind>(kGenKinds), std::span<const GenKind>(kGenNewKinds),
                           std::span<const GenKind>(kGenThirdKinds), std::span<const GenKind>(kGenFourthKinds),
                           std::span<const GenKind>(kGenFifthKinds)}) {
    for (const GenKind k : list) {
      if (name == gen_kind_name(k)) return k;
    }
  }
  return std::nullopt;
}

const char* gen_variant_name(GenVariant variant) {
  switch (variant) {
    case GenVariant::AsFound:
      return "as-found";
    case GenVariant::Crlf:
      return "crlf";
    case GenVariant::NoNewline:
      return "no-newline";
    case GenVariant::Retabbed:
      return "retabbed";
  }
  return "?";
}

bool GenSources::has(GenLanguage language) const {
  const auto it = files.find(language);
  return it != files.end() && !it->second.empty();
}

GenSources find_gen_sources(const fs::path& build_dir) {
  GenSources out;
  std::error_code ec;
  std::vector<fs::path> pythons;
  for (const fs::directory_entry& e : fs::directory_iterator("/usr/lib", ec)) {
    if (e.path().filename().string().starts_with("python3.")) pythons.push_back(e.path());
  }
  std::ranges::sort(pythons);
  if (!pythons.empty()) collect(out.files[GenLanguage::Python], pythons.back(), {".py"}, {}, false);
  collect(out.files[GenLanguage::Go], "/usr/share/gocode/src", {".go"});
  for (const fs::directory_entry& e : fs::directory_iterator("/usr/lib", ec)) {
    if (e.path().filename().string().starts_with("go-")) collect(out.files[GenLanguage::Go], e.path() / "src", {".go"});
  }
  collect(out.files[GenLanguage::Rust], "/usr/share/cargo/registry", {".rs"});
  collect(out.files[GenLanguage::JavaScript], build_dir / "mcp_client" / "node_modules", {".js", ".mjs", ".ts"},
          {".d.ts", ".min.js"});
  // Data files are often short: a package.json of a few entries is one.
  constexpr std::uintmax_t kShortData = 200;
  collect(out.files[GenLanguage::Json], build_dir / "mcp_client" / "node_modules", {".json"}, {}, true, kShortData);
  for (const fs::path& root : {fs::path("/usr/share"), pythons.empty() ? fs::path() : pythons.back()}) {
    if (root.empty()) continue;
    collect(out.files[GenLanguage::Json], root, {".json"}, {}, true, kShortData);
    collect(out.files[GenLanguage::Yaml], root, {".yml", ".yaml"}, {}, true, kShortData);
    collect(out.files[GenLanguage::Toml], root, {".toml"}, {}, true, kShortData);
  }
  for (auto& [language, files] : out.files) {
    std::ranges::sort(files);
    files.erase(std::unique(files.begin(), files.end()), files.end());
  }
  return out;
}

namespace {

// A text of a case in the form `variant`; `tabs` says the base indents by
// tabs, `width` is its indentation step otherwise.
std::string in_variant(const std::string& text, GenVariant variant, bool tabs, std::size_t width) {
  switch (variant) {
    case GenVariant::AsFound:
      return text;
    case GenVariant::Crlf: {
      std::string out;
      for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
      return out;
    }
    case GenVariant::NoNewline:
      return text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    case GenVariant::Retabbed:
      break;
  }
  Lines lines = split_lines(text);
  for (std::string& l : lines) {
    const char from = tabs ? '\t' : ' ';
    std::size_t n = 0;
    while (n < l.size() && l[n] == from) ++n;
    const std::string indent = tabs ? std::string(n * 4, ' ') : std::string(n / width, '\t') + std::string(n % width, ' ');
    l = indent + l.substr(n);
  }
  return join_lines(lines);
}

void to_variant(MergeScenario& s, GenVariant variant) {
  const Lines base = split_lines(s.base);
  const bool tabs = std::ranges::any_of(base, [](const std::string& l) { return l.starts_with("\t"); });
  std::size_t width = SIZE_MAX;
  for (const std::string& l : base) {
    const std::size_t n = l.find_first_not_of(' ');
    if (n != std::string::npos && n >= 2) width = std::min(width, n);
  }
  if (width == SIZE_MAX) width = 4;
  for (std::string* t : {&s.base, &s.left, &s.right, &s.also_base, &s.also_left, &s.also_right, &s.also_expected}) {
    *t = in_variant(*t, variant, tabs, width);
  }
  for (std::string& t : s.expected) t = in_variant(t, variant, tabs, width);
}

}  // namespace

std::optional<GenCase> generate_case(const GenSources& sources, std::uint64_t seed, const std::vector<GenKind>& kinds,
                                     bool variants) {
  const std::vector<GenKind> wanted =
      kinds.empty() ? std::vector<GenKind>(std::begin(kGenKinds), std::end(kGenKinds)) : kinds;
  // Data files take only AddItems and BothAddKey: a list without them runs
  // on code alone.
  const auto data_kind = [](GenKind k) { return k == GenKind::AddItems || k == GenKind::BothAddKey; };
  const bool data = std::ranges::any_of(wanted, data_kind);
  std::vector<GenLanguage> present;
  for (GenLanguage l : kGenLanguages) {
    if (sources.has(l) && (data || !gen_data_language(l))) present.push_back(l);
  }
  if (present.empty()) return std::nullopt;
  const GenLanguage language = present[seed % present.size()];
  std::vector<GenKind> all;
  for (const GenKind k : wanted) {
    if (!gen_data_language(language) || data_kind(k)) all.push_back(k);
  }
  if (all.empty()) return std::nullopt;
  Rng rng(seed);
  const GenKind kind = all[(seed / present.size()) % all.size()];
  const GenVariant variant = variants && !gen_data_language(language)
                                 ? static_cast<GenVariant>((seed / present.size() / all.size()) % 4)
                                 : GenVariant::AsFound;
  const std::vector<fs::path>& files = sources.files.at(language);
  // The seed's file, or the next that has a place for the kind.
  for (int attempt = 0; attempt < 40; ++attempt) {
    const fs::path& file = rng.pick(files);
    auto text = read_file(file);
    if (!text || text->empty()) continue;
    if (text->back() != '\n') *text += '\n';
    const Scan scan = scan_text(*text, language);
    Maker maker{scan, language, rng, seed};
    std::optional<Maker::Sides> sides;
    std::vector<std::vector<Edit>> merges;
    if (gen_data_language(language)) {
      if (std::optional<Maker::DataSides> d = kind == GenKind::BothAddKey ? maker.data_keys() : maker.make_data()) {
        sides = Maker::Sides{d->left, d->right, {}, d->conflict};
        merges = d->merges;
      }
    } else {
      sides = maker.make_more(kind);
    }
    if (!sides) continue;
    // Without merges of their own, both sides' edits stand apart.
    if (sides->expected.empty() && merges.empty() && !sides->conflict &&
        !std::ranges::all_of(sides->right, [&](const Edit& e) { return maker.free_of(sides->left, e); })) {
      continue;
    }
    GenCase c;
    c.seed = seed;
    c.language = language;
    c.kind = kind;
    c.variant = variant;
    c.source = file;
    MergeScenario& s = c.scenario;
    s.name = fmt::format("seed {} {} {}{}{} ({})", seed, gen_language_name(language), gen_kind_name(kind),
                         variant == GenVariant::AsFound ? "" : " ", variant == GenVariant::AsFound ? "" : gen_variant_name(variant),
                         file.string());
    s.topic = sides->conflict ? Topic::Conflict : Topic::Kept;
    s.path = fmt::format("src/s{}/{}", seed, file.filename().string());
    s.base = *text;
    s.left = apply_edits(scan.lines, sides->left, true);
    s.right = apply_edits(scan.lines, sides->right, true);
    if (!merges.empty()) {
      for (const std::vector<Edit>& m : merges) s.expected.push_back(apply_edits(scan.lines, m, true));
    } else if (!sides->expected.empty()) {
      s.expected = sides->expected;
    } else if (!sides->conflict) {
      std::vector<Edit> both = sides->left;
      both.insert(both.end(), sides->right.begin(), sides->right.end());
      s.expected = {apply_edits(scan.lines, both, true), apply_edits(scan.lines, both, false)};
      if (s.expected[0] == s.expected[1]) s.expected.pop_back();
    }
    if (!sides->also_name.empty()) {
      s.also_path = fmt::format("src/s{}/{}", seed, sides->also_name);
      s.also_base = s.also_left = sides->also_base;
      s.also_right = s.also_expected = sides->also_right;
      if (sides->also_new) {
        // The left's new file: its text as the left has it is also_base.
        s.also_new = true;
        s.also_left = sides->also_base;
        s.also_base = s.also_right = "";
      }
    }
    if (sides->left_deletes) {
      s.left_deletes = true;
      s.left.clear();
    }
    to_variant(s, variant);
    // A side the variant made the base again (a re-indent undone by the
    // retabbing) seals nothing: another file. Kept to the fifth list, so
    // that the others' cases stay as they were.
    if (std::ranges::find(kGenFifthKinds, kind) != std::end(kGenFifthKinds) &&
        ((!s.left_deletes && s.left == s.base) || s.right == s.base)) {
      continue;
    }
    s.layout_free = true;
    return c;
  }
  return std::nullopt;
}

std::string layout_normalised(const std::string& text, const std::string& path) {
  // A line the normalisation removes, unlike one it leaves blank.
  static constexpr std::string_view kGone = "\x01";
  const bool python = language_for_path(path) == Language::Python;
  Lines lines = split_lines(text);
  for (std::string& l : lines) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.pop_back();
  }
  const std::vector<bool> opaque = python ? opaque_lines(lines, GenLanguage::Python) : std::vector<bool>(lines.size());
  if (python) {
    // The names of a one-line from-import that no other line uses.
    std::string others;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (opaque[i] || !lines[i].starts_with("from ") || lines[i].find(" import ") == std::string::npos) {
        others += lines[i] + "\n";
      }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string& l = lines[i];
      const std::size_t at = l.find(" import ");
      if (opaque[i] || !l.starts_with("from ") || at == std::string::npos || l.find_first_of("()\\#") != std::string::npos) {
        continue;
      }
      std::string kept;
      std::string_view names = std::string_view(l).substr(at + 8);
      while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view item = stripped(names.substr(0, comma));
        const std::size_t as = item.find(" as ");
        const std::string bound(as == std::string_view::npos ? item : stripped(item.substr(as + 4)));
        if (bound == "*" || has_word(others, bound)) kept += (kept.empty() ? "" : ", ") + std::string(item);
        names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
      }
      l = kept.empty() ? std::string(kGone) : l.substr(0, at + 8) + kept;
    }
  }
  // The clean-up folds the imports of one module (one crate path) into one
  // line: each module's names, sorted, on the line of its first import.
  const auto fold = [&](const std::function<std::optional<std::pair<std::string, std::vector<std::string>>>(
                            const std::string&)>& parse,
                        const std::function<std::string(const std::string&, const std::set<std::string>&)>& print) {
    std::map<std::string, std::pair<std::size_t, std::set<std::string>>> modules;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (opaque[i]) continue;
      auto parsed = parse(lines[i]);
      if (!parsed) continue;
      auto [it, fresh] = modules.try_emplace(parsed->first, i, std::set<std::string>{});
      it->second.second.insert(parsed->second.begin(), parsed->second.end());
      lines[i] = kGone;
    }
    for (const auto& [module, at] : modules) lines[at.first] = print(module, at.second);
  };
  const auto items = [](std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      if (const std::string_view item = stripped(list.substr(0, comma)); !item.empty()) out.emplace_back(item);
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return out;
  };
  using Parsed = std::optional<std::pair<std::string, std::vector<std::string>>>;
  if (python) {
    fold(
        [&](const std::string& l) -> Parsed {
          const std::size_t at = l.find(" import ");
          if (!l.starts_with("from ") || at == std::string::npos || l.find_first_of("()\\#;") != std::string::npos) {
            return std::nullopt;
          }
          return std::pair{l.substr(5, at - 5), items(std::string_view(l).substr(at + 8))};
        },
        [](const std::string& module, const std::set<std::string>& names) {
          std::string out = "from " + module + " import ";
          for (const std::string& n : names) out += (n == *names.begin() ? "" : ", ") + n;
          return out;
        });
  } else if (language_for_path(path) == Language::Rust) {
    fold(
        [&](const std::string& l) -> Parsed {
          if (!l.starts_with("use ") || !l.ends_with(";") || l.find("//") != std::string::npos) return std::nullopt;
          std::string_view p = std::string_view(l).substr(4, l.size() - 5);
          const std::size_t brace = p.find("::{");
          if (brace == std::string_view::npos) {
            const std::size_t last = p.rfind("::");
            if (last == std::string_view::npos || p.find('{') != std::string_view::npos) return std::nullopt;
            return std::pair{std::string(p.substr(0, last)), std::vector<std::string>{std::string(p.substr(last + 2))}};
          }
          if (!p.ends_with("}") || p.find('{', brace + 3) != std::string_view::npos) return std::nullopt;
          return std::pair{std::string(p.substr(0, brace)), items(p.substr(brace + 3, p.size() - brace - 4))};
        },
        [](const std::string& module, const std::set<std::string>& names) {
          std::string out;
          for (const std::string& n : names) out += (out.empty() ? "use " : "\nuse ") + module + "::" + n + ";";
          return out;
        });
  }
  std::string out;
  std::size_t blanks = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == kGone) continue;
    if (line.empty()) {
      ++blanks;
      continue;
    }
    const bool definition = python && !opaque[i] &&
                            (line.starts_with("def ") || line.starts_with("class ") || line.starts_with("async def ") ||
                             line.starts_with("@"));
    if (blanks > 0 && !out.empty() && !definition) out += '\n';
    blanks = 0;
    out += line + '\n';
  }
  return out;
}

std::string line_diff(const std::string& expected, const std::string& got, std::size_t max_lines) {
  const Lines a = split_lines(expected), b = split_lines(got);
  // Common head and tail, then the differing middle of each.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::string out = fmt::format("@@ line {} @@\n", head + 1);
  std::size_t shown = 0;
  for (std::size_t i = head >= 2 ? head - 2 : 0; i < head; ++i) out += "  " + a[i] + "\n";
  for (std::size_t i = head; i < a.size() - tail && shown < max_lines; ++i, ++shown) out += "- " + a[i] + "\n";
  for (std::size_t i = head; i < b.size() - tail && shown < max_lines; ++i, ++shown) out += "+ " + b[i] + "\n";
  for (std::size_t i = a.size() - tail; i < std::min(a.size(), a.size() - tail + 2); ++i) out += "  " + a[i] + "\n";
  return out;
}

}  // namespace zorv::testing
