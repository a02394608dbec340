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
#include <string_view>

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
  Edit add_function(std::size_t after, bool left) const {
    const std::string name = tag(left) + "_helper";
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
  Lines data_entry(const Scan::Block& block, bool left) const {
    const std::string t = tag(left);
    const std::string& in = block.indent;
    switch (language) {
      case GenLanguage::Json:
        return {in + (block.keys ? fmt::format("\"{}_key\": \"{}\"", t, t) : fmt::format("\"{}_item\"", t))};
      case GenLanguage::Toml:
        return {in + (block.keys ? fmt::format("{}_key = \"{}\"", t, t) : fmt::format("\"{}_item\"", t))};
      default:
        break;
    }
    if (block.keys) return {in + fmt::format("{}_key: {}", t, t)};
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
  };
  std::optional<DataSides> make_data() const {
    if (scan.blocks.empty()) return std::nullopt;
    const std::size_t a = rng.below(scan.blocks.size());
    const std::size_t b = rng.below(2) ? a : rng.below(scan.blocks.size());
    const Scan::Block& A = scan.blocks[a];
    const Scan::Block& B = scan.blocks[b];
    // Appending is the common edit: a third of the places are the end.
    const auto place = [&](const Scan::Block& block) {
      return rng.below(3) == 0 ? block.entries.size() : rng.below(block.entries.size() + 1);
    };
    const std::size_t pa = place(A), pb = place(B);
    DataSides out;
    const Lines la = data_entry(A, true), rb = data_entry(B, false);
    out.left.push_back(data_insert(A, pa, {la}, true));
    out.right.push_back(data_insert(B, pb, {rb}, false));
    if (a == b && pa == pb && pa == A.entries.size() && A.separators) {
      out.merges = {{data_insert(A, pa, {la, rb}, true)}, {data_insert(A, pa, {rb, la}, true)}};
      return out;
    }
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

  // A new top-level function whose body calls `name`.
  Edit add_caller(std::size_t after, const std::string& name, bool left) const {
    Edit e = add_function(after, left);
    const std::string call = language == GenLanguage::Python ? "    return " + name + "(value)"
                             : language == GenLanguage::Go   ? "\treturn " + name + "(value)"
                             : language == GenLanguage::Rust ? "    " + name + "(value)"
                                                             : "  return " + name + "(value);";
    e.lines[e.lines.size() - (language == GenLanguage::Python ? 1 : 2)] = call;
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

std::optional<GenCase> generate_case(const GenSources& sources, std::uint64_t seed, const std::vector<GenKind>& kinds) {
  std::vector<GenLanguage> present;
  for (GenLanguage l : kGenLanguages) {
    if (sources.has(l)) present.push_back(l);
  }
  if (present.empty()) return std::nullopt;
  const GenLanguage language = present[seed % present.size()];
  std::vector<GenKind> all;
  for (const GenKind k : kinds.empty() ? std::vector<GenKind>(std::begin(kGenKinds), std::end(kGenKinds)) : kinds) {
    if (!gen_data_language(language) || k == GenKind::AddItems) all.push_back(k);
  }
  if (all.empty()) return std::nullopt;
  Rng rng(seed);
  const GenKind kind = all[(seed / present.size()) % all.size()];
  const std::vector<fs::path>& files = sources.files.at(language);
  // The seed's file, or the next that has a place for the kind.
  for (int attempt = 0; attempt < 40; ++attempt) {
    const fs::path& file = rng.pick(files);
    auto text = read_file(file);
    if (!text || text->empty()) continue;
    if (text->back() != '\n') *text += '\n';
    const Scan scan = scan_text(*text, language);
    Maker maker{scan, language, rng, seed};
    std::optional<std::pair<std::vector<Edit>, std::vector<Edit>>> sides;
    std::vector<std::vector<Edit>> merges;
    if (gen_data_language(language)) {
      if (std::optional<Maker::DataSides> d = maker.make_data()) {
        sides = std::pair{d->left, d->right};
        merges = d->merges;
      }
    } else {
      sides = maker.make(kind);
    }
    if (!sides) continue;
    GenCase c;
    c.seed = seed;
    c.language = language;
    c.kind = kind;
    c.source = file;
    MergeScenario& s = c.scenario;
    s.name = fmt::format("seed {} {} {} ({})", seed, gen_language_name(language), gen_kind_name(kind), file.string());
    const bool conflict = kind == GenKind::Conflict || kind == GenKind::RenameVsCall;
    s.topic = conflict ? Topic::Conflict : Topic::Kept;
    s.path = fmt::format("src/s{}/{}", seed, file.filename().string());
    s.base = *text;
    s.left = apply_edits(scan.lines, sides->first, true);
    s.right = apply_edits(scan.lines, sides->second, true);
    if (!merges.empty()) {
      for (const std::vector<Edit>& m : merges) s.expected.push_back(apply_edits(scan.lines, m, true));
    } else if (!conflict) {
      std::vector<Edit> both = sides->first;
      both.insert(both.end(), sides->second.begin(), sides->second.end());
      s.expected = {apply_edits(scan.lines, both, true), apply_edits(scan.lines, both, false)};
      if (s.expected[0] == s.expected[1]) s.expected.pop_back();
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
