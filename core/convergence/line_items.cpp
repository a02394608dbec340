#include "core/convergence/line_items.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using Tokens = std::vector<std::string_view>;

bool word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Tokens with the blanks before them: a word, a quoted string, one other
// byte. A line that ends inside a string gives none.
std::optional<Tokens> tokens_of(std::string_view line) {
  Tokens out;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t start = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) {
      out.push_back(line.substr(start));
      break;
    }
    const char c = line[i];
    if (c == '"' || c == '\'' || c == '`') {
      ++i;
      while (i < line.size() && line[i] != c) i += line[i] == '\\' ? 2 : 1;
      if (i >= line.size()) return std::nullopt;
      ++i;
    } else if (word_byte(c)) {
      while (i < line.size() && word_byte(line[i])) ++i;
    } else {
      ++i;
    }
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string_view core(std::string_view token) { return text::trim_start(token); }

bool atom(std::string_view token) {
  const auto t = core(token);
  return !t.empty() && (word_byte(t[0]) || t[0] == '"' || t[0] == '\'' || t[0] == '`');
}

// One side's edit of the base tokens [s, e): `with` in their place.
struct Edit {
  std::size_t s = 0, e = 0;
  Tokens with;
  bool insertion() const { return s == e; }
};

std::optional<std::vector<Edit>> edits_of(const Tokens& base, const Tokens& side) {
  const std::size_t n = base.size(), m = side.size();
  if (n > 400 || m > 400) return std::nullopt;
  std::vector<std::vector<std::uint16_t>> t(n + 1, std::vector<std::uint16_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      t[i][j] = base[i] == side[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  // Where either is as long, a side's token is taken as inserted before
  // one is matched: an item's own closing bracket is then not matched with
  // the base's, which would cut the item in two. The insertion is moved to
  // where it makes whole items afterwards.
  std::vector<Edit> out;
  std::optional<Edit> open;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (j < m && t[i][j + 1] == t[i][j]) {
      if (!open) open = Edit{i, i, {}};
      open->with.push_back(side[j++]);
    } else if (i < n && j < m && base[i] == side[j]) {
      if (open) out.push_back(std::move(*std::exchange(open, std::nullopt)));
      ++i;
      ++j;
    } else {
      if (!open) open = Edit{i, i, {}};
      open->e = ++i;
    }
  }
  if (open) out.push_back(std::move(*open));
  return out;
}

// Whether tokens close every bracket they open, and no other.
bool balanced(const Tokens& tokens) {
  long depth = 0;
  for (auto tok : tokens) {
    const auto c = core(tok);
    if (c == "(" || c == "[" || c == "{") ++depth;
    if (c == ")" || c == "]" || c == "}") {
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

// An item appended after another: with its comma, or in a Python type
// alias's union (`alias`) with its "|", whose members stand in any order.
bool appended_item(const Tokens& with, bool alias) {
  return !with.empty() && (core(with.front()) == "," || (alias && core(with.front()) == "|")) && balanced(with);
}

// Whether a line declares a Python type alias ("T: TypeAlias = ..."). A
// TypeScript union both sides widen is left to a person: each side's code
// may tell its members apart.
bool type_alias(const Tokens& line) {
  return line.size() > 3 && atom(line[0]) && core(line[1]) == ":" && core(line[2]) == "TypeAlias" && core(line[3]) == "=";
}

// An insertion the alignment put a token or two away from where it makes
// whole items: moved to where it begins with its comma, if there is one.
bool slide_to_item(Edit& e, const Tokens& base, bool alias) {
  if (appended_item(e.with, alias)) return true;
  const std::size_t len = e.with.size();
  for (std::size_t k = 1; k < len; ++k) {
    if (e.s + k <= base.size() && std::equal(e.with.begin(), e.with.begin() + k, base.begin() + e.s)) {
      Tokens moved(e.with.begin() + k, e.with.end());
      moved.insert(moved.end(), e.with.begin(), e.with.begin() + k);
      if (appended_item(moved, alias)) {
        e.s = e.e = e.s + k;
        e.with = std::move(moved);
        return true;
      }
    }
    if (e.s >= k && std::equal(e.with.end() - k, e.with.end(), base.begin() + e.s - k)) {
      Tokens moved(e.with.end() - k, e.with.end());
      moved.insert(moved.end(), e.with.begin(), e.with.end() - k);
      if (appended_item(moved, alias)) {
        e.s = e.e = e.s - k;
        e.with = std::move(moved);
        return true;
      }
    }
  }
  return false;
}

// What an appended item sets: "name" of "name=..." or "name: ...", else
// empty.
std::string_view item_key(const Tokens& with) {
  if (with.size() < 3) return {};
  const auto name = core(with[1]);
  const auto sign = core(with[2]);
  if (!atom(with[1]) || name.empty()) return {};
  if (sign == ":" || (sign == "=" && (with.size() < 4 || core(with[3]) != "="))) return name;
  return {};
}

// Whether the "(" at base token `open` opens a definition's parameters
// ("def f(", "function f(", "fn f(", "func f(", "(a, b) =>"), where one
// with a default still takes its place: a caller passes it by position.
// Not from a Python bare "*" or "*args" on, where parameters are keywords.
bool parameter_place(const Tokens& base, std::size_t open, std::size_t p) {
  bool definition = false;
  if (open >= 2 && atom(base[open - 1])) {
    const auto kw = core(base[open - 2]);
    definition = kw == "def" || kw == "function" || kw == "fn" || kw == "func";
  }
  long depth = 0;
  for (std::size_t k = open; k < base.size() && !definition; ++k) {
    const auto c = core(base[k]);
    if (c == "(") ++depth;
    if (c != ")" || --depth != 0) continue;
    std::size_t j = k + 1;
    while (j < base.size() && core(base[j]).empty()) ++j;
    definition = j + 1 < base.size() && core(base[j]) == "=" && core(base[j + 1]) == ">";
    break;
  }
  if (!definition) return false;
  depth = 0;
  for (std::size_t k = open + 1; k < p && k < base.size(); ++k) {
    const auto c = core(base[k]);
    if (c == "(" || c == "[" || c == "{") ++depth;
    if (c == ")" || c == "]" || c == "}") --depth;
    if (depth == 0 && c == "*" && (k + 1 >= base.size() || core(base[k + 1]) != "*")) return false;
  }
  return true;
}

// Whether items appended at base token `p` take their meaning from their
// place: positional arguments of a call or parameters of a signature, or
// targets of an unpacking, rather than entries of a literal.
bool positional_place(const Tokens& base, std::size_t p, const Tokens& with) {
  std::vector<std::size_t> opens;
  for (std::size_t k = 0; k < p; ++k) {
    const auto c = core(base[k]);
    if (c == "(" || c == "[" || c == "{") opens.push_back(k);
    if ((c == ")" || c == "]" || c == "}") && !opens.empty()) opens.pop_back();
  }
  if (opens.empty()) return true;  // "a, b = ..."
  const std::size_t open = opens.back();
  if (core(base[open]) != "(") return false;
  if (parameter_place(base, open, p)) return true;
  const auto key = item_key(with);
  if (!key.empty() && core(with[2]) == "=") return false;  // a keyword argument
  return open > 0 && (atom(base[open - 1]) || core(base[open - 1]) == ")" || core(base[open - 1]) == "]");
}

std::optional<std::vector<Edit>> item_edits(const Tokens& base, const Tokens& side) {
  auto edits = edits_of(base, side);
  if (!edits) return std::nullopt;
  const bool alias = type_alias(base);
  for (Edit& e : *edits) {
    if (e.insertion()) {
      if (!slide_to_item(e, base, alias)) return std::nullopt;
      if (alias && core(e.with.front()) == "|") continue;
      // Items go inside brackets, or among the targets before a "=".
      long depth = 0;
      bool assigned = false;
      for (std::size_t k = 0; k < e.s; ++k) {
        const auto c = core(base[k]);
        if (c == "(" || c == "[" || c == "{") ++depth;
        if (c == ")" || c == "]" || c == "}") --depth;
        if (c == "=" && depth == 0) assigned = true;
      }
      if (depth <= 0 && assigned) return std::nullopt;
    } else if (!(e.e == e.s + 1 && e.with.size() == 1 && atom(base[e.s]) && atom(e.with.front()))) {
      return std::nullopt;
    }
  }
  return edits;
}

}  // namespace

std::optional<std::string> merge_line_items(std::string_view base, std::string_view left, std::string_view right,
                                            bool left_first, std::size_t& positional_shared) {
  if (base == left || base == right || left == right) return std::nullopt;
  const auto b = tokens_of(base), l = tokens_of(left), r = tokens_of(right);
  if (!b || !l || !r) return std::nullopt;
  const auto le = item_edits(*b, *l), re = item_edits(*b, *r);
  if (!le || !re || le->empty() || re->empty()) return std::nullopt;
  // Two literals changed on one line, with no item added, change one
  // expression two ways: a line merge's conflict stands.
  const auto adds = [](const std::vector<Edit>& edits) { return std::ranges::any_of(edits, &Edit::insertion); };
  if (!adds(*le) && !adds(*re)) return std::nullopt;
  for (const auto* side : {&*le, &*re})
    for (std::size_t k = 1; k < side->size(); ++k)
      if ((*side)[k].s <= (*side)[k - 1].e) return std::nullopt;
  // Edits that meet (overlap or touch) merge only when they are one edit,
  // or both append at one place, or one changes a keyword's value and the
  // other appends a keyword right after it ("axis=1" and ", keepdims=True").
  const auto keyword_after_value = [&](const Edit& value, const Edit& item) {
    const bool valued = value.s > 0 && (core((*b)[value.s - 1]) == "=" || core((*b)[value.s - 1]) == ":");
    return !value.insertion() && valued && item.insertion() && item.s == value.e &&
           core(item.with.front()) == "," && !item_key(item.with).empty();
  };
  for (const Edit& x : *le) {
    for (const Edit& y : *re) {
      if (!(x.s <= y.e && y.s <= x.e)) continue;
      const bool same = x.s == y.s && x.e == y.e && x.with == y.with;
      if (!same && !(x.insertion() && y.insertion() && x.s == y.s) && !keyword_after_value(x, y) &&
          !keyword_after_value(y, x))
        return std::nullopt;
    }
  }
  std::string out;
  std::size_t li = 0, ri = 0;
  for (std::size_t k = 0; k <= b->size(); ++k) {
    const Edit* a = li < le->size() && (*le)[li].s == k ? &(*le)[li++] : nullptr;
    const Edit* c = ri < re->size() && (*re)[ri].s == k ? &(*re)[ri++] : nullptr;
    const auto put = [&](const Edit* e) {
      for (auto tok : e->with) out += tok;
    };
    if (a && c && a->with == c->with) {
      put(a);
    } else if (a && c) {
      const auto ka = item_key(a->with), kc = item_key(c->with);
      if (!ka.empty() && ka == kc) return std::nullopt;  // one keyword or key set twice
      // Beside an unpacked item ("**base", "...rest") a key's value
      // depends on which comes last.
      for (const Edit* e : {a, c})
        if (e->with.size() > 1 && (core(e->with[1]).starts_with('*') || core(e->with[1]) == "."))
          return std::nullopt;
      const bool union_members = core(a->with.front()) == "|" && core(c->with.front()) == "|";
      if (!union_members && (positional_place(*b, k, a->with) || positional_place(*b, k, c->with))) ++positional_shared;
      put(left_first ? a : c);
      put(left_first ? c : a);
    } else if (a || c) {
      put(a ? a : c);
    }
    const std::size_t end = std::max(a ? a->e : k, c ? c->e : k);
    if (end > k) {
      k = end - 1;
    } else if (k < b->size()) {
      out += (*b)[k];
    }
  }
  return out;
}

std::optional<std::vector<std::string>> merge_lines_items(const std::vector<std::string>& base,
                                                          const std::vector<std::string>& left,
                                                          const std::vector<std::string>& right, bool left_first) {
  if (base.empty() || base.size() != left.size() || base.size() != right.size()) return std::nullopt;
  std::vector<std::string> out;
  std::size_t positional_shared = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (left[i] == right[i] || right[i] == base[i]) {
      out.push_back(left[i]);
    } else if (left[i] == base[i]) {
      out.push_back(right[i]);
    } else if (auto merged = merge_line_items(base[i], left[i], right[i], left_first, positional_shared)) {
      out.push_back(std::move(*merged));
    } else {
      return std::nullopt;
    }
  }
  // Items whose place gives them their meaning, appended by both at one
  // place, are right only beside the list they pair with (targets and the
  // calls that give them): one such place alone is an order guessed.
  if (positional_shared == 1) return std::nullopt;
  return out;
}

}  // namespace zorv
