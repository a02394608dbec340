#include "core/convergence/type_contracts.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/cleanup.hpp"
#include "core/convergence/code_text.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using Lines = std::vector<std::string_view>;
constexpr std::array<const char*, 2> kSides = {"left", "right"};

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string_view ident(std::string_view s) {
  std::size_t end = 0;
  while (end < s.size() && ident_char(s[end])) ++end;
  return s.substr(0, end);
}


// The text with the words given dropped from its start ("pub(crate) unsafe
// trait X" is "trait X").
std::string_view without_words(std::string_view t, std::initializer_list<std::string_view> words) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string_view w : words) {
      if (t.starts_with(w)) {
        t = text::trim_start(t.substr(w.size()));
        again = true;
      }
    }
  }
  return t;
}

// Balanced "<...>" and "[...]" runs taken out: "impl<T> Store<T>" is "impl Store".
std::string without_generics(std::string_view s, char open, char close) {
  std::string out;
  int depth = 0;
  for (const char c : s) {
    if (c == open) ++depth;
    else if (c == close && depth > 0) --depth;
    else if (depth == 0) out += c;
  }
  return out;
}

// The braces a line opens less those it closes: strings, character
// literals and line comments left out.
int net_braces(std::string_view line) {
  int net = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '/' && k + 1 < line.size() && line[k + 1] == '/') break;
    if (c == '"' || c == '`') {
      for (++k; k < line.size() && line[k] != c; ++k)
        if (line[k] == '\\' && c == '"') ++k;
    } else if (c == '\'' && k + 2 < line.size() && (line[k + 2] == '\'' || line[k + 1] == '\\')) {
      const std::size_t close = line.find('\'', k + 2);
      if (close != std::string_view::npos) k = close;
    } else if (c == '{') {
      ++net;
    } else if (c == '}') {
      --net;
    }
  }
  return net;
}

// A text's lines with the brace depth before each, and its blocks.
struct Code {
  const Lines& lines;
  std::vector<int> before;  // depth before each line, one more entry for the end

  explicit Code(const Lines& l) : lines(l), before(l.size() + 1, 0) {
    for (std::size_t k = 0; k < l.size(); ++k) before[k + 1] = std::max(0, before[k] + net_braces(l[k]));
  }
  // One past the last line of the block whose header is line k.
  std::size_t block_end(std::size_t k) const {
    if (before[k + 1] <= before[k]) return k + 1;
    for (std::size_t j = k + 1; j < lines.size(); ++j)
      if (before[j + 1] <= before[k]) return j + 1;
    return lines.size();
  }
  // The lines of the block's own body level.
  std::vector<std::size_t> members(std::size_t k) const {
    std::vector<std::size_t> out;
    for (std::size_t i = k + 1, end = block_end(k); i < end; ++i)
      if (before[i] == before[k] + 1) out.push_back(i);
    return out;
  }
};


std::string_view rust_unqualified(std::string_view line) {
  return without_words(text::trim(line), {"pub(crate) ", "pub(super) ", "pub ", "unsafe ", "async ", "const ", "extern "});
}

// A Rust item's name when line k heads a top-level "keyword Name".
std::string_view rust_item(const Code& c, std::size_t k, std::string_view keyword) {
  if (c.before[k] != 0 || c.before[k + 1] == 0) return {};
  const std::string_view t = rust_unqualified(c.lines[k]);
  return t.starts_with(keyword) ? ident(text::trim_start(t.substr(keyword.size()))) : std::string_view();
}

// The functions, associated types and constants of a Rust block's body,
// each with whether it has no body or value (a trait's required item).
std::map<std::string, bool> rust_functions(const Code& c, std::size_t k) {
  std::map<std::string, bool> out;
  for (const std::size_t i : c.members(k)) {
    const std::string_view item = without_words(text::trim(c.lines[i]), {"pub(crate) ", "pub(super) ", "pub "});
    if (item.starts_with("type ") || (item.starts_with("const ") && !item.starts_with("const fn "))) {
      const std::string_view rest = text::trim_start(item.substr(item.find(' ') + 1));
      out[std::string(ident(rest))] = item.ends_with(';') && item.find('=') == std::string_view::npos;
      continue;
    }
    const std::string_view t = rust_unqualified(c.lines[i]);
    if (!t.starts_with("fn ")) continue;
    const std::string name(ident(text::trim_start(t.substr(3))));
    bool required = false;
    for (std::size_t j = i; j < c.lines.size() && j < i + 20; ++j) {
      const std::size_t at = c.lines[j].find_first_of(";{");
      if (at == std::string_view::npos) continue;
      required = c.lines[j][at] == ';';
      break;
    }
    out[name] = required;
  }
  return out;
}

// "impl Trait for Type {": the trait and the type.
std::optional<std::pair<std::string, std::string>> rust_trait_impl(const Code& c, std::size_t k) {
  if (c.before[k] != 0) return std::nullopt;
  const std::string_view t = without_words(text::trim(c.lines[k]), {"unsafe "});
  if (!(t.starts_with("impl ") || t.starts_with("impl<")) || t.find('{') == std::string_view::npos) return std::nullopt;
  const std::string head = without_generics(t.substr(4, t.find('{') - 4), '<', '>');
  const std::size_t f = head.find(" for ");
  if (f == std::string::npos) return std::nullopt;
  std::string_view trait = text::trim(std::string_view(head).substr(0, f));
  if (const std::size_t colons = trait.rfind("::"); colons != std::string_view::npos) trait.remove_prefix(colons + 2);
  std::string_view type = text::trim(std::string_view(head).substr(f + 5));
  if (const std::size_t colons = type.rfind("::"); colons != std::string_view::npos) type.remove_prefix(colons + 2);
  return std::pair{std::string(ident(trait)), std::string(ident(type))};
}

std::map<std::string, std::map<std::string, bool>> rust_traits(const Code& c) {
  std::map<std::string, std::map<std::string, bool>> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k)
    if (const auto name = rust_item(c, k, "trait "); !name.empty()) out[std::string(name)] = rust_functions(c, k);
  return out;
}

std::map<std::string, std::set<std::string>> rust_enums(const Code& c) {
  std::map<std::string, std::set<std::string>> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    const auto name = rust_item(c, k, "enum ");
    if (name.empty()) continue;
    auto& variants = out[std::string(name)];
    for (const std::size_t i : c.members(k)) {
      const std::string_view t = text::trim(c.lines[i]);
      if (!t.empty() && std::isupper(static_cast<unsigned char>(t.front()))) variants.insert(std::string(ident(t)));
    }
  }
  return out;
}

// The generic parameters of each top-level Rust struct, enum and trait
// ("pub struct Parser<'a> {": "'a"; none: "").
std::map<std::string, std::string> rust_generics(const Code& c) {
  std::map<std::string, std::string> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    for (const std::string_view keyword : {"struct ", "enum ", "trait "}) {
      const std::string_view name = rust_item(c, k, keyword);
      if (name.empty()) continue;
      const std::string_view t = rust_unqualified(c.lines[k]);
      const std::string_view rest = t.substr(t.find(name) + name.size());
      std::string params;
      if (rest.starts_with('<')) {
        int depth = 0;
        for (std::size_t i = 0; i < rest.size(); ++i) {
          depth += (rest[i] == '<') - (rest[i] == '>');
          if (depth == 0) {
            params = std::string(rest.substr(1, i - 1));
            break;
          }
        }
      }
      out.emplace(std::string(name), std::move(params));
    }
  }
  return out;
}

// The first problem `check(s, name, own, now)` finds among the entries
// `read` gives of each side's version that the merged text holds too
// (`own` the side's, `now` the merged text's).
template <class Map, class Check>
std::string first_shared_entry_in(const Map& now, const std::array<const Map*, 2>& own, Check check) {
  for (std::size_t s = 0; s < 2; ++s) {
    for (const auto& [name, entry] : *own[s]) {
      const auto m = now.find(name);
      if (m == now.end()) continue;
      if (std::string problem = check(s, name, entry, m->second); !problem.empty()) return problem;
    }
  }
  return {};
}

template <class Read, class Check>
std::string first_shared_entry_problem(const Code& merged, const std::array<Code, 2>& sides, Read read,
                                       Check check) {
  const auto now = read(merged);
  const std::array own = {read(sides[0]), read(sides[1])};
  return first_shared_entry_in(now, {&own[0], &own[1]}, check);
}

// A type or trait whose generic parameters the merged text declares
// otherwise than one side's version, named by an impl header of that
// side's new code: the header was written for the parameters it knew.
std::string rust_generics_problem(const Code& merged, const std::array<Code, 2>& sides,
                                  const std::array<SideCode, 2>& code) {
  return first_shared_entry_problem(
      merged, sides, [](const Code& c) { return rust_generics(c); },
      [&](std::size_t s, const std::string& name, const auto& own, const auto& now) -> std::string {
        if (now == own) return {};
        for (std::size_t k = 0; k < sides[s].lines.size(); ++k) {
          if (!(*code[s].added)[k]) continue;
          const std::string_view t = text::trim(sides[s].lines[k]);
          if (!(t.starts_with("impl ") || t.starts_with("impl<")) || !contains_word(t, name)) continue;
          return fmt::format("the merged file declares '{}' with the parameters <{}>, but the {} side's new impl ({} "
                             "line {}) was written for its own version's <{}>; merge it by hand",
                             name, now, kSides[s], kSides[s], k + 1, own);
        }
        return {};
      });
}

// A trait the merged text requires more methods of than one side's
// version, implemented anew by that side without them.
std::string rust_impl_problem(const Code& merged, const std::array<Code, 2>& sides,
                              const std::array<SideCode, 2>& code) {
  const auto merged_traits = rust_traits(merged);
  for (std::size_t s = 0; s < 2; ++s) {
    const auto own_traits = rust_traits(sides[s]);
    for (const auto& [trait, fns] : merged_traits) {
      const auto own = own_traits.find(trait);
      if (own == own_traits.end()) continue;
      std::vector<std::string> added;
      for (const auto& [name, required] : fns)
        if (required && !(own->second.contains(name) && own->second.at(name))) added.push_back(name);
      if (added.empty()) continue;
      for (std::size_t k = 0; k < sides[s].lines.size(); ++k) {
        if (!(*code[s].added)[k]) continue;
        const auto impl = rust_trait_impl(sides[s], k);
        if (!impl || impl->first != trait) continue;
        const auto defined = rust_functions(sides[s], k);
        for (const std::string& name : added) {
          if (defined.contains(name)) continue;
          return fmt::format("the merged trait '{}' requires '{}', but the {} side's new impl of it for '{}' ({} line "
                             "{}) does not define it; merge it by hand",
                             trait, name, kSides[s], impl->second, kSides[s], k + 1);
        }
      }
    }
  }
  return {};
}

// Each function of a Rust trait's body by name: its header as written
// (through its "{" or ";"), spaces collapsed.
std::map<std::string, std::string> rust_trait_headers(const Code& c, std::size_t k) {
  std::map<std::string, std::string> out;
  for (const std::size_t i : c.members(k)) {
    const std::string_view t = rust_unqualified(c.lines[i]);
    if (!t.starts_with("fn ")) continue;
    std::string head;
    for (std::size_t j = i; j < c.lines.size() && j < i + 20; ++j) {
      const std::string_view line = text::trim(c.lines[j]);
      const std::size_t at = line.find_first_of(";{");
      head += (head.empty() ? "" : " ") + std::string(line.substr(0, at));
      if (at != std::string_view::npos) break;
    }
    out[std::string(ident(text::trim_start(t.substr(3))))] = head;
  }
  return out;
}

// How many parameters a Rust function header takes, its receiver counted.
std::size_t rust_parameter_count(std::string_view head) {
  const std::size_t open = head.find('(');
  if (open == std::string_view::npos) return 0;
  std::size_t count = 0;
  int depth = 0;
  bool item = false;
  for (std::size_t k = open + 1; k < head.size(); ++k) {
    const char c = head[k];
    const bool arrow = c == '>' && head[k - 1] == '-';
    if (c == '(' || c == '<' || c == '[') ++depth;
    else if ((c == ')' || (c == '>' && !arrow) || c == ']') && depth-- == 0) break;
    else if (c == ',' && depth == 0) {
      count += item;
      item = false;
      continue;
    }
    if (c != ' ') item = true;
  }
  return count + item;
}

// The cargo features a Rust text names in its cfg attributes ("json" of
// "#[cfg(feature = \"json\")]").
std::set<std::string> rust_features(const Lines& lines) {
  std::set<std::string> out;
  for (const std::string_view line : lines) {
    for (std::size_t at = line.find("feature"); at != std::string_view::npos; at = line.find("feature", at + 1)) {
      std::string_view rest = text::trim_start(line.substr(at + 7));
      if (!rest.starts_with('=')) continue;
      rest = text::trim_start(rest.substr(1));
      if (rest.starts_with('"') && rest.find('"', 1) != std::string_view::npos)
        out.emplace(rest.substr(1, rest.find('"', 1) - 1));
    }
  }
  return out;
}

// A feature one side names nowhere any more (renamed or dropped in every
// cfg), named by the other side's new lines: the item they guard would be
// built under a feature the crate no longer has.
std::string rust_feature_problem(const Lines& base, const std::array<SideCode, 2>& sides) {
  const auto before = rust_features(base);
  if (before.empty()) return {};
  for (std::size_t s = 0; s < 2; ++s) {
    const auto own = rust_features(*sides[s].lines);
    const SideCode& other = sides[1 - s];
    for (const std::string& name : before) {
      if (own.contains(name)) continue;
      const std::string named = "\"" + name + "\"";
      for (std::size_t k = 0; k < other.lines->size(); ++k) {
        if (!(*other.added)[k] || !rust_features({(*other.lines)[k]}).contains(name)) continue;
        return fmt::format("the {} side names the feature {} nowhere any more, but the {} side's new code is built "
                           "under it ({} line {}); merge it by hand",
                           kSides[s], named, kSides[1 - s], kSides[1 - s], k + 1);
      }
    }
  }
  return {};
}

// What of a Rust function's header an impl must match: how many
// parameters it takes and whether it is async.
std::pair<std::size_t, bool> rust_fn_shape(const std::string& head) {
  return {rust_parameter_count(head), head.starts_with("async ") || head.find(" async ") != std::string::npos};
}

// A trait one side reshapes while the other side's new code relies on
// the shape it knew: a new impl defining a method with the parameters the
// merged trait no longer takes, or a trait object ("dyn Trait") of a trait
// the merged one makes unusable so with a generic method.
std::string rust_trait_shape_problem(const Code& merged, const std::array<Code, 2>& sides,
                                     const std::array<SideCode, 2>& code) {
  std::map<std::string, std::size_t> merged_traits;
  for (std::size_t k = 0; k < merged.lines.size(); ++k)
    if (const auto name = rust_item(merged, k, "trait "); !name.empty()) merged_traits[std::string(name)] = k;
  for (std::size_t s = 0; s < 2; ++s) {
    const Code& side = sides[s];
    for (std::size_t k = 0; k < side.lines.size(); ++k) {
      const auto name = rust_item(side, k, "trait ");
      const auto m = merged_traits.find(std::string(name));
      if (name.empty() || m == merged_traits.end()) continue;
      const auto own = rust_trait_headers(side, k), now = rust_trait_headers(merged, m->second);
      std::set<std::string> reshaped, generic;
      for (const auto& [fn, head] : now) {
        const auto had = own.find(fn);
        if (had != own.end() && rust_fn_shape(had->second) != rust_fn_shape(head)) reshaped.insert(fn);
        const bool sized = head.find("Self: Sized") != std::string::npos;
        if (!sized && head.starts_with("fn " + fn + "<") && (had == own.end() || had->second != head)) generic.insert(fn);
      }
      if (reshaped.empty() && generic.empty()) continue;  // nothing the side's new code could miss
      for (std::size_t i = 0; i < side.lines.size(); ++i) {
        if (!(*code[s].added)[i]) continue;
        const std::string_view t = text::trim(side.lines[i]);
        if (!generic.empty() && contains_word(t, "dyn") && t.find("dyn " + std::string(name)) != std::string_view::npos)
          return fmt::format("the merged trait '{}' has the generic method '{}', so no 'dyn {}' can be made of it, but "
                             "the {} side's new code makes one ({} line {}); merge it by hand",
                             name, *generic.begin(), name, kSides[s], kSides[s], i + 1);
        const auto impl = rust_trait_impl(side, i);
        if (reshaped.empty() || !impl || impl->first != name) continue;
        for (const auto& [fn, head] : rust_trait_headers(side, i)) {
          if (!reshaped.contains(fn) || rust_fn_shape(head) != rust_fn_shape(own.at(fn))) continue;
          return fmt::format("the merged trait '{}' declares '{}' as '{}', but the {} side's new impl of it for '{}' ({} "
                             "line {}) defines it as its own version declared it; merge it by hand",
                             name, fn, now.at(fn), kSides[s], impl->second, kSides[s], i + 1);
        }
      }
    }
  }
  return {};
}

// An enum the merged text gives variants one side's version lacks,
// matched by that side's new code arm by arm with no catch-all.
std::string rust_match_problem(const Code& merged, const std::array<Code, 2>& sides,
                               const std::array<SideCode, 2>& code) {
  const auto merged_enums = rust_enums(merged);
  for (std::size_t s = 0; s < 2; ++s) {
    const auto own_enums = rust_enums(sides[s]);
    for (const auto& [name, variants] : merged_enums) {
      const auto own = own_enums.find(name);
      if (own == own_enums.end()) continue;
      std::vector<std::string> extra;
      std::ranges::set_difference(variants, own->second, std::back_inserter(extra));
      if (extra.empty()) continue;
      const std::string path = name + "::";
      for (std::size_t k = 0; k < sides[s].lines.size(); ++k) {
        const std::string_view t = text::trim(sides[s].lines[k]);
        if (!(*code[s].added)[k] || !t.ends_with('{') || t.find("match ") == std::string_view::npos) continue;
        bool all_paths = true, any = false;
        for (const std::size_t i : sides[s].members(k)) {
          const std::string_view arm = text::trim(sides[s].lines[i]);
          const std::size_t arrow = arm.find("=>");
          if (arrow == std::string_view::npos) continue;
          any = true;
          std::string_view pattern = text::trim(arm.substr(0, arrow));
          for (std::size_t bar = 0; all_paths && bar != std::string_view::npos;) {
            bar = pattern.find('|');
            all_paths = text::trim(pattern.substr(0, bar)).starts_with(path);
            if (bar != std::string_view::npos) pattern.remove_prefix(bar + 1);
          }
          all_paths = all_paths && pattern.find(" if ") == std::string_view::npos;
        }
        if (!any || !all_paths) continue;
        return fmt::format("the merged enum '{}' has the variants {} that the {} side's new match ({} line {}) does "
                           "not name; merge it by hand",
                           name, fmt::join(extra, ", "), kSides[s], kSides[s], k + 1);
      }
    }
  }
  return {};
}

// Each Rust enum's variants with their shape ("{ x: i32, y: i32 }",
// "(u32)", "" for a unit variant), blanks collapsed.
std::map<std::string, std::map<std::string, std::string>> rust_variant_shapes(const Code& c) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    const auto name = rust_item(c, k, "enum ");
    if (name.empty()) continue;
    auto& variants = out[std::string(name)];
    for (const std::size_t i : c.members(k)) {
      const std::string_view t = text::trim(c.lines[i]);
      if (t.empty() || !std::isupper(static_cast<unsigned char>(t.front()))) continue;
      std::string shape;
      for (std::size_t j = i; j < c.block_end(i); ++j)
        for (const char ch : text::trim(c.lines[j]))
          if (ch != ' ' && ch != '\t') shape += ch;
      const std::string_view v = ident(t);
      shape.erase(0, v.size());
      while (!shape.empty() && shape.back() == ',') shape.pop_back();
      variants[std::string(v)] = shape;
    }
  }
  return out;
}

// Whether line k of a side is its new code: its diff inserts it.
bool is_new(const std::array<SideCode, 2>& code, std::size_t s, std::size_t k) { return (*code[s].added)[k]; }

// An enum variant the merged text shapes otherwise (fields or a payload
// added, changed or taken away) than one side's version, which that side's
// new code builds or matches as "Enum::Variant" by the shape it knew.
std::string rust_variant_problem(const Code& merged, const std::array<Code, 2>& sides,
                                 const std::array<SideCode, 2>& code) {
  return first_shared_entry_problem(
      merged, sides, [](const Code& c) { return rust_variant_shapes(c); },
      [&](std::size_t s, const std::string& name, const auto& variants, const auto& now) -> std::string {
        for (const auto& [variant, shape] : variants) {
          const auto v = now.find(variant);
          if (v == now.end() || v->second == shape) continue;
          const std::string path = name + "::" + variant;
          for (std::size_t k = 0; k < sides[s].lines.size(); ++k) {
            const std::string_view line = sides[s].lines[k];
            if (!is_new(code, s, k) || !contains_word(line, path)) continue;
            return fmt::format("the merged enum '{}' shapes its variant '{}' otherwise than the {} side's version, "
                               "whose new code uses it ({} line {}); merge it by hand",
                               name, variant, kSides[s], kSides[s], k + 1);
          }
        }
        return {};
      });
}

// The traits each Rust type implements: "impl Trait for Type" blocks (the
// trait as written, generics and all) and the derives before its struct
// or enum.
std::map<std::string, std::set<std::string>> rust_trait_sets(const Code& c) {
  std::map<std::string, std::set<std::string>> out;
  std::vector<std::string> derives;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    const std::string_view t = text::trim(c.lines[k]);
    if (c.before[k] != 0) continue;
    if (t.starts_with("#[derive(")) {
      for (std::string_view rest = t.substr(9, t.find(')') == std::string_view::npos ? 0 : t.find(')') - 9);;) {
        const std::size_t comma = rest.find(',');
        if (const std::string_view d = text::trim(rest.substr(0, comma)); !d.empty()) derives.emplace_back(d);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      continue;
    }
    if (t.starts_with("#[") || t.starts_with("//")) continue;
    for (const std::string_view kw : {"struct ", "enum "}) {
      if (const auto name = rust_item(c, k, kw); !name.empty())
        for (const std::string& d : derives) out[std::string(name)].insert("derive " + d);
      if (rust_unqualified(t).starts_with(kw) && t.ends_with(';')) {
        const std::string_view name = ident(text::trim_start(rust_unqualified(t).substr(kw.size())));
        for (const std::string& d : derives) out[std::string(name)].insert("derive " + d);
      }
    }
    derives.clear();
    if (const auto impl = rust_trait_impl(c, k)) {
      const std::string_view h = without_words(t, {"unsafe "});
      const std::size_t f = h.find(" for ");
      std::string trait;
      for (const char ch : h.substr(0, f)) if (ch != ' ') trait += ch;
      out[impl->second].insert(trait);
    }
  }
  return out;
}

// The type a top-level "impl ... Type {" block of line k implements for.
std::string impl_type(const Code& c, std::size_t k) {
  if (const auto impl = rust_trait_impl(c, k)) return impl->second;
  const std::string_view t = without_words(text::trim(c.lines[k]), {"unsafe "});
  if (c.before[k] != 0 || !(t.starts_with("impl ") || t.starts_with("impl<")) || t.find('{') == std::string_view::npos)
    return {};
  const std::string head = without_generics(t.substr(4, t.find('{') - 4), '<', '>');
  return std::string(ident(text::trim(std::string_view(head))));
}

// A trait one side's version implements for a type (an impl or a derive)
// that the merged text no longer does, while that side's new code names
// the type or sits in one of its impl blocks: it may need the trait.
std::string rust_trait_set_problem(const Code& merged, const std::array<Code, 2>& sides,
                                   const std::array<SideCode, 2>& code) {
  const auto now = rust_trait_sets(merged);
  for (std::size_t s = 0; s < 2; ++s) {
    for (const auto& [type, traits] : rust_trait_sets(sides[s])) {
      const auto m = now.find(type);
      std::vector<std::string> lost;
      for (const std::string& tr : traits)
        if (m == now.end() || !m->second.contains(tr)) lost.push_back(tr);
      if (lost.empty() || m == now.end()) continue;
      std::string within;  // the type the enclosing impl block is for
      for (std::size_t k = 0; k < sides[s].lines.size(); ++k) {
        if (sides[s].before[k] == 0) within = impl_type(sides[s], k);
        if (!is_new(code, s, k)) continue;
        const std::string_view line = sides[s].lines[k];
        if (within != type && !contains_word(line, type)) continue;
        return fmt::format("the merged file no longer implements {} for '{}', which the {} side's new code ({} line "
                           "{}) may rely on; merge it by hand",
                           fmt::join(lost, ", "), type, kSides[s], kSides[s], k + 1);
      }
    }
  }
  return {};
}

// A Go struct's fields: the named ones and those its embedded fields
// promote ("Mutex" of "sync.Mutex").
struct GoStruct {
  std::set<std::string> named, embedded;
};

// The name of the Go type line k declares as "type Name[...] struct {"
// (or another `kind`), else empty.
std::string go_type_named(const Code& c, std::size_t k, std::string_view kind) {
  const std::string_view t = text::trim(c.lines[k]);
  if (c.before[k] != 0 || !t.starts_with("type ") || c.before[k + 1] == 0) return {};
  const std::string head = without_generics(t.substr(5), '[', ']');
  const std::string_view name = ident(text::trim_start(std::string_view(head)));
  const std::string_view rest = text::trim(std::string_view(head).substr(name.size()));
  if (name.empty() || !rest.starts_with(kind) || text::trim(rest.substr(kind.size())) != "{") return {};
  return std::string(name);
}

std::map<std::string, GoStruct> go_structs(const Code& c) {
  std::map<std::string, GoStruct> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    const std::string name = go_type_named(c, k, "struct");
    if (name.empty()) continue;
    GoStruct& st = out[name];
    for (const std::size_t i : c.members(k)) {
      std::string_view f = text::trim(c.lines[i]);
      if (f.empty() || f.starts_with("//")) continue;
      f = text::trim(f.substr(0, std::min(f.find("//"), f.find('`'))));
      if (f.find_first_of(" \t") == std::string_view::npos) {
        const std::string_view type = f.substr(f.find_last_of(".*") == std::string_view::npos ? 0 : f.find_last_of(".*") + 1);
        st.embedded.insert(std::string(ident(type)));
        continue;
      }
      for (std::string_view names = f.substr(0, f.find_first_of(" \t"));;) {
        st.named.insert(std::string(ident(text::trim(names))));
        const std::size_t comma = names.find(',');
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
      }
      // "a, b int" lists its names before the type.
      for (std::string_view rest = f; rest.find(',') != std::string_view::npos && rest.find(',') < rest.find(' ');) {
        rest = text::trim_start(rest.substr(rest.find(',') + 1));
        st.named.insert(std::string(ident(rest)));
      }
    }
  }
  return out;
}

// "func (s *Store) Get(": the receiver's name, its type and the method.
struct GoMethod {
  std::string receiver, type, name;
  bool pointer = false;
};

std::optional<GoMethod> go_method(std::string_view line) {
  if (!line.starts_with("func (")) return std::nullopt;
  const std::size_t close = line.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string recv = without_generics(line.substr(6, close - 6), '[', ']');
  const std::string_view r = text::trim(recv);
  // "func (Null) Get(": a receiver without a name.
  const std::size_t space = r.find(' ');
  std::string_view type = space == std::string_view::npos ? r : text::trim_start(r.substr(space + 1));
  const bool pointer = type.starts_with('*');
  if (pointer) type.remove_prefix(1);
  return GoMethod{space == std::string_view::npos ? "_" : std::string(r.substr(0, space)), std::string(ident(type)),
                  std::string(ident(text::trim_start(line.substr(close + 1)))), pointer};
}

// A field one side removes from a struct it embedded (making it a named
// field, or dropping it), while the other side's new methods of the struct
// reach members only it promoted.
std::string go_embedded_problem(const Code& base, const Code& merged, const std::array<Code, 2>& sides,
                                const std::array<SideCode, 2>& code) {
  const auto base_structs = go_structs(base);
  const auto merged_structs = go_structs(merged);
  std::map<std::string, std::set<std::string>> methods;  // of each type in the merged text
  for (const std::string_view line : merged.lines)
    if (const auto m = go_method(line)) methods[m->type].insert(m->name);
  const std::array<std::map<std::string, GoStruct>, 2> side_structs = {go_structs(sides[0]), go_structs(sides[1])};
  for (const auto& [type, st] : base_structs) {
    const auto now = merged_structs.find(type);
    if (st.embedded.empty() || now == merged_structs.end()) continue;
    std::vector<std::string> gone;
    std::ranges::set_difference(st.embedded, now->second.embedded, std::back_inserter(gone));
    if (gone.empty()) continue;
    for (std::size_t s = 0; s < 2; ++s) {
      // New code of the side that still embeds it.
      const auto own = side_structs[s].find(type);
      if (own == side_structs[s].end() ||
          std::ranges::none_of(gone, [&](const std::string& g) { return own->second.embedded.contains(g); }))
        continue;
      const Lines& lines = sides[s].lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto m = go_method(lines[k]);
        if (!m || m->type != type || m->receiver == "_") continue;
        const std::string reach = m->receiver + ".";
        for (std::size_t i = k + 1; i < sides[s].block_end(k); ++i) {
          if (!(*code[s].added)[i]) continue;
          for (std::size_t at = lines[i].find(reach); at != std::string_view::npos; at = lines[i].find(reach, at + 1)) {
            if (at > 0 && (ident_char(lines[i][at - 1]) || lines[i][at - 1] == '.')) continue;
            const std::string member(ident(lines[i].substr(at + reach.size())));
            if (member.empty() || now->second.named.contains(member) || now->second.embedded.contains(member) ||
                methods[type].contains(member))
              continue;
            return fmt::format("the merged struct '{}' no longer embeds {}, but the {} side's new code reaches "
                               "'{}{}' ({} line {}); merge it by hand",
                               type, fmt::join(gone, ", "), kSides[s], reach, member, kSides[s], i + 1);
          }
        }
      }
    }
  }
  return {};
}

// The struct tag values two fields of one Go struct share ("db:\"email\""
// on two fields: the column maps to both), as "Struct key:\"value\"".
std::set<std::string> go_shared_tags(const Code& c) {
  std::set<std::string> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    const std::string name = go_type_named(c, k, "struct");
    if (name.empty()) continue;
    std::map<std::string, std::size_t> seen;
    for (const std::size_t i : c.members(k)) {
      const std::string_view line = c.lines[i];
      const std::size_t open = line.find('`'), close = line.rfind('`');
      if (open == std::string_view::npos || close <= open) continue;
      std::string_view tag = line.substr(open + 1, close - open - 1);
      while (!tag.empty()) {
        const std::size_t colon = tag.find(":\"");
        if (colon == std::string_view::npos) break;
        const std::size_t end = tag.find('"', colon + 2);
        if (end == std::string_view::npos) break;
        const std::string_view key = text::trim(tag.substr(0, colon));
        std::string_view value = tag.substr(colon + 2, end - colon - 2);
        value = value.substr(0, value.find(','));
        if (!value.empty() && value != "-") ++seen[fmt::format("{} {}:\"{}\"", name, key, value)];
        tag.remove_prefix(end + 1);
      }
    }
    for (const auto& [key, n] : seen)
      if (n > 1) out.insert(key);
  }
  return out;
}

std::string go_tag_problem(const Code& merged, const std::array<Code, 2>& sides) {
  const std::array<std::set<std::string>, 2> own = {go_shared_tags(sides[0]), go_shared_tags(sides[1])};
  for (const std::string& shared : go_shared_tags(merged))
    if (!own[0].contains(shared) && !own[1].contains(shared))
      return fmt::format("two fields of the merged struct {} share the tag, which neither side's do; merge it by hand",
                         shared);
  return {};
}

// A method one side gives an embedded type while the other side gives the
// struct that embeds it a method of the same name: the struct's own now
// shadows the promoted one, and calls through the struct change target.
std::string go_shadow_problem(const Code& merged, const std::array<Code, 2>& sides, const std::array<SideCode, 2>& code) {
  const auto structs = go_structs(merged);
  std::array<std::set<std::pair<std::string, std::string>>, 2> added;  // (type, method) each side adds
  for (std::size_t s = 0; s < 2; ++s)
    for (std::size_t k = 0; k < sides[s].lines.size(); ++k)
      if (is_new(code, s, k))
        if (const auto m = go_method(sides[s].lines[k])) added[s].emplace(m->type, m->name);
  for (std::size_t s = 0; s < 2; ++s) {
    for (const auto& [outer, name] : added[1 - s]) {
      const auto st = structs.find(outer);
      if (st == structs.end()) continue;
      for (const std::string& inner : st->second.embedded) {
        if (!added[s].contains({inner, name})) continue;
        return fmt::format("the {} side adds {}.{} and the {} side adds {}.{}, which embeds {}: the second shadows "
                           "the first; merge it by hand",
                           kSides[s], inner, name, kSides[1 - s], outer, name, inner);
      }
    }
  }
  return {};
}

// Each Go interface of a text: its methods by name and its other lines
// (embedded interfaces, type sets), blanks collapsed.
struct GoInterface {
  std::set<std::string> methods;
  std::set<std::string> embedded_methods;  // those the standard interfaces it embeds ask for
  std::map<std::string, std::string> signatures;  // each method's line, blanks collapsed
  std::string rest;
};

std::map<std::string, GoInterface> go_interfaces(const Code& c) {
  std::map<std::string, GoInterface> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    const std::string name = go_type_named(c, k, "interface");
    if (name.empty()) continue;
    GoInterface& in = out[name];
    for (const std::size_t i : c.members(k)) {
      std::string_view m = text::trim(c.lines[i]);
      m = text::trim(m.substr(0, m.find("//")));
      const std::string_view id = ident(m);
      if (!id.empty() && id.size() < m.size() && m[id.size()] == '(') {
        in.methods.insert(std::string(id));
        std::string& sig = in.signatures[std::string(id)];
        for (const char ch : m)
          if ((ch != ' ' && ch != '\t') || (!sig.empty() && sig.back() != ' ')) sig += ch == '\t' ? ' ' : ch;
        continue;
      }
      for (const char ch : m)
        if (ch != ' ' && ch != '\t') in.rest += ch;
      in.rest += ';';
      static const std::map<std::string_view, std::vector<std::string_view>> kStandard = {
          {"io.Reader", {"Read"}}, {"io.Writer", {"Write"}}, {"io.Closer", {"Close"}}, {"io.Seeker", {"Seek"}},
          {"io.ReaderAt", {"ReadAt"}}, {"io.WriterTo", {"WriteTo"}}, {"io.ReaderFrom", {"ReadFrom"}},
          {"io.ReadCloser", {"Read", "Close"}}, {"io.WriteCloser", {"Write", "Close"}},
          {"io.ReadWriter", {"Read", "Write"}}, {"io.ReadWriteCloser", {"Read", "Write", "Close"}},
          {"io.ReadSeeker", {"Read", "Seek"}}, {"fmt.Stringer", {"String"}}, {"error", {"Error"}}};
      if (const auto std_methods = kStandard.find(m); std_methods != kStandard.end())
        for (const std::string_view method : std_methods->second) in.embedded_methods.emplace(method);
    }
  }
  return out;
}

// The methods each Go type has, by name.
std::map<std::string, std::set<std::string>> go_method_sets(const Lines& lines) {
  std::map<std::string, std::set<std::string>> out;
  for (const std::string_view line : lines)
    if (const auto m = go_method(line)) out[m->type].insert(m->name);
  return out;
}

// An interface the merged text asks more methods of than one side's
// version, where that side's new code gives a type the methods its own
// version asks (it implements the interface there) but not the new ones.
// The Go interfaces of the merged text and of each side's version, read
// once for the checks that compare them.
struct GoInterfaceSets {
  std::map<std::string, GoInterface> merged;
  std::array<std::map<std::string, GoInterface>, 2> sides;
  std::array<const std::map<std::string, GoInterface>*, 2> own() const { return {&sides[0], &sides[1]}; }
};

std::string go_interface_problem(const Code& merged, const std::array<Code, 2>& sides,
                                 const std::array<SideCode, 2>& code, const GoInterfaceSets& interfaces) {
  const auto& now = interfaces.merged;
  const auto merged_methods = go_method_sets(merged.lines);
  for (std::size_t s = 0; s < 2; ++s) {
    const auto own_methods = go_method_sets(sides[s].lines);
    std::set<std::string> new_types;  // types given a method by the side's new code
    for (std::size_t k = 0; k < sides[s].lines.size(); ++k)
      if (const auto m = go_method(sides[s].lines[k]); m && is_new(code, s, k)) new_types.insert(m->type);
    for (const auto& [name, own] : interfaces.sides[s]) {
      const auto m = now.find(name);
      if (m == now.end() || own.methods.empty()) continue;
      std::set<std::string> asked = m->second.methods, had = own.methods;
      asked.insert(m->second.embedded_methods.begin(), m->second.embedded_methods.end());
      had.insert(own.embedded_methods.begin(), own.embedded_methods.end());
      std::vector<std::string> extra;
      std::ranges::set_difference(asked, had, std::back_inserter(extra));
      if (extra.empty()) continue;
      for (const std::string& type : new_types) {
        const auto have = own_methods.find(type);
        if (have == own_methods.end() || !std::ranges::includes(have->second, own.methods)) continue;
        const auto merged_have = merged_methods.find(type);
        for (const std::string& method : extra) {
          if (merged_have != merged_methods.end() && merged_have->second.contains(method)) continue;
          return fmt::format("the merged interface '{}' asks for '{}', which '{}' (given methods by the {} side's new "
                             "code to implement the {} side's version of it) does not have; merge it by hand",
                             name, method, type, kSides[s], kSides[s]);
        }
      }
    }
  }
  return {};
}

// An interface method the merged text declares otherwise than one side's
// version, called by that side's new code (".Name(") or given by it to a
// type: both were written for the signature it knew.
std::string go_interface_signature_problem(const std::array<Code, 2>& sides, const std::array<SideCode, 2>& code,
                                           const GoInterfaceSets& interfaces) {
  return first_shared_entry_in(
      interfaces.merged, interfaces.own(),
      [&](std::size_t s, const std::string& name, const auto& own, const auto& now) -> std::string {
        for (const auto& [method, sig] : own.signatures) {
          const auto other = now.signatures.find(method);
          if (other == now.signatures.end() || other->second == sig) continue;
          for (std::size_t k = 0; k < sides[s].lines.size(); ++k) {
            if (!is_new(code, s, k)) continue;
            const std::string_view line = sides[s].lines[k];
            const auto defined = go_method(line);
            if ((defined && defined->name == method) || line.find("." + method + "(") != std::string_view::npos)
              return fmt::format("the merged interface '{}' declares '{}' as '{}', but the {} side's new code ({} line "
                                 "{}) was written for its own version's '{}'; merge it by hand",
                                 name, method, other->second, kSides[s], kSides[s], k + 1, sig);
          }
        }
        return {};
      });
}

// A method the merged text gives a pointer receiver where one side's
// version gives a value one, while that side's new code makes a value of
// the type ("Memory{"): such a value no longer has the method, so no
// longer implements an interface asking for it.
std::string go_receiver_problem(const Code& merged, const std::array<Code, 2>& sides,
                                const std::array<SideCode, 2>& code) {
  std::set<std::pair<std::string, std::string>> pointer_now;
  for (const std::string_view line : merged.lines)
    if (const auto m = go_method(line); m && m->pointer) pointer_now.emplace(m->type, m->name);
  for (std::size_t s = 0; s < 2; ++s) {
    for (const std::string_view own_line : sides[s].lines) {
      const auto m = go_method(own_line);
      if (!m || m->pointer || !pointer_now.contains({m->type, m->name})) continue;
      const std::string literal = m->type + "{";
      for (std::size_t k = 0; k < sides[s].lines.size(); ++k) {
        if (!is_new(code, s, k)) continue;
        const std::string_view line = sides[s].lines[k];
        for (std::size_t at = line.find(literal); at != std::string_view::npos; at = line.find(literal, at + 1)) {
          if (at > 0 && (ident_char(line[at - 1]) || line[at - 1] == '&' || line[at - 1] == '.')) continue;
          return fmt::format("the merged file gives '{}.{}' a pointer receiver, but the {} side's new code makes a "
                             "'{}' value ({} line {}), which then lacks the method; merge it by hand",
                             m->type, m->name, kSides[s], m->type, kSides[s], k + 1);
        }
      }
    }
  }
  return {};
}

// The type parameters of each generic Go function a text declares
// ("func Keys[K comparable, V any](": "K comparable, V any").
std::map<std::string, std::string> go_type_parameters(const Lines& lines) {
  std::map<std::string, std::string> out;
  for (const std::string_view line : lines) {
    if (!line.starts_with("func ")) continue;
    const std::string_view rest = line.substr(5);
    const std::string_view name = ident(rest);
    if (name.empty() || name.size() >= rest.size() || rest[name.size()] != '[') continue;
    int depth = 0;
    for (std::size_t k = name.size(); k < rest.size(); ++k) {
      depth += (rest[k] == '[') - (rest[k] == ']');
      if (depth == 0) {
        out.emplace(std::string(name), std::string(rest.substr(name.size() + 1, k - name.size() - 1)));
        break;
      }
    }
  }
  return out;
}

// A generic function whose type parameters the merged text declares
// otherwise than one side's version, instantiated by that side's new code
// with type arguments written for its own list ("Keys[string, int](").
std::string go_type_parameter_problem(const Lines& merged, const std::array<SideCode, 2>& code) {
  const auto now = go_type_parameters(merged);
  for (std::size_t s = 0; s < 2; ++s) {
    const Lines& lines = *code[s].lines;
    for (const auto& [name, own] : go_type_parameters(lines)) {
      const auto m = now.find(name);
      if (m == now.end() || m->second == own) continue;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!(*code[s].added)[k] || lines[k].starts_with("func ")) continue;
        const std::string_view line = lines[k];
        for (std::size_t at = line.find(name + "["); at != std::string_view::npos; at = line.find(name + "[", at + 1)) {
          if (at > 0 && ident_char(line[at - 1])) continue;
          return fmt::format("the {} side's new code instantiates '{}' ({} line {}) for its own type parameters "
                             "'[{}]', but the merged file declares '[{}]'; merge it by hand",
                             kSides[s], name, kSides[s], k + 1, own, m->second);
        }
      }
    }
  }
  return {};
}

// An interface used as a constraint whose type set the merged text writes
// otherwise than one side's version, while that side's new code names it,
// or calls a function constrained by it where the merged set drops types.
std::string go_constraint_problem(const std::array<Code, 2>& sides, const std::array<SideCode, 2>& code,
                                  const GoInterfaceSets& interfaces) {
  return first_shared_entry_in(
      interfaces.merged, interfaces.own(),
      [&](std::size_t s, const std::string& name, const auto& own, const auto& now) -> std::string {
        if (now.rest == own.rest || own.rest.find_first_of("~|") == std::string::npos) return {};
        // Names that stand for the constraint: it, and unless the merged
        // type set only adds types (callers keep passing what they passed)
        // the functions whose type parameters it constrains.
        const auto terms = [](const std::string& rest) {
          std::set<std::string> out;
          for (std::size_t at = 0; at <= rest.size();) {
            const std::size_t end = std::min(rest.find_first_of("|;", at), rest.size());
            if (end > at) out.insert(rest.substr(at, end - at));
            at = end + 1;
          }
          return out;
        };
        const bool widened = std::ranges::includes(terms(now.rest), terms(own.rest));
        std::vector<std::string> uses = {name};
        for (const std::string_view line : widened ? Lines() : sides[s].lines) {
          if (!line.starts_with("func ") || line.starts_with("func (")) continue;
          const std::string_view fn = ident(line.substr(5));
          const std::string_view after = line.substr(5 + fn.size());
          if (after.starts_with('[') && after.substr(0, after.find(']')).find(name) != std::string_view::npos)
            uses.emplace_back(fn);
        }
        for (std::size_t k = 0; k < sides[s].lines.size(); ++k) {
          if (!is_new(code, s, k)) continue;
          const std::string_view line = sides[s].lines[k];
          for (const std::string& u : uses) {
            if (!contains_word(line, u)) continue;
            return fmt::format("the merged constraint '{}' admits other types than the {} side's version, whose new "
                               "code relies on it ({} line {}); merge it by hand",
                               name, kSides[s], kSides[s], k + 1);
          }
        }
        return {};
      });
}

// The elements of a one-line positional literal ("{\"1\", 1},"): how
// many, or none for a keyed literal or another line.
std::optional<std::size_t> positional_elements(std::string_view t) {
  if (!t.starts_with('{') || !(t.ends_with("},") || t.ends_with('}'))) return std::nullopt;
  t = t.substr(1, t.rfind('}') - 1);
  std::size_t n = text::trim(t).empty() ? 0 : 1;
  int depth = 0;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    if (c == '"' || c == '`' || c == '\'') {
      for (++k; k < t.size() && t[k] != c; ++k)
        if (t[k] == '\\' && c != '`') ++k;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (depth == 0 && c == ',') {
      ++n;
    } else if (depth == 0 && c == ':' && k + 1 < t.size() && t[k + 1] != '=') {
      return std::nullopt;
    }
  }
  return n;
}

// The rows of each "[]struct { ... }{ ... }" table whose element count
// differs from the fields the table's struct declares, or that are keyed
// by a field it does not declare.
std::set<std::string> go_short_rows(const Code& c) {
  std::set<std::string> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    if (!text::trim(c.lines[k]).ends_with("[]struct {")) continue;
    std::size_t fields = 0, i = k + 1;
    std::set<std::string_view> names;
    for (; i < c.lines.size() && c.before[i] > c.before[k]; ++i) {
      const std::string_view f = text::trim(c.lines[i]);
      if (f.starts_with("}{")) break;
      if (f.empty() || f.starts_with("//") || c.before[i] != c.before[k] + 1) continue;
      // An embedded "*pkg.T" is one field, keyed "T".
      if (f.find_first_of(" \t") == std::string_view::npos) {
        ++fields;
        names.insert(ident(f.substr(f.find_last_of(".*") == std::string_view::npos ? 0 : f.find_last_of(".*") + 1)));
        continue;
      }
      // "a, b int": the names before the type.
      for (std::string_view rest = f;;) {
        const std::string_view name = ident(rest);
        ++fields;
        if (name.empty()) break;
        names.insert(name);
        rest = text::trim_start(rest.substr(name.size()));
        if (!rest.starts_with(',')) break;
        rest = text::trim_start(rest.substr(1));
      }
    }
    for (++i; i < c.lines.size() && c.before[i] > c.before[k]; ++i) {
      const std::string_view row = text::trim(c.lines[i]);
      if (const auto n = positional_elements(row); n && *n != fields) out.insert(std::string(row));
      // A keyed row naming a field its table's struct does not declare.
      if (!row.starts_with('{') || names.empty()) continue;
      for (std::size_t at = row.find(':'); at != std::string_view::npos; at = row.find(':', at + 1)) {
        std::size_t from = at;
        while (from > 0 && ident_char(row[from - 1])) --from;
        const std::string_view key = row.substr(from, at - from);
        const bool keyed = from > 0 && (row[from - 1] == '{' || row[from - 1] == ' ');
        const std::size_t quotes = std::count(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(from), '"');
        if (keyed && !key.empty() && quotes % 2 == 0 && !names.contains(key)) {
          out.insert(std::string(row));
          break;
        }
      }
    }
  }
  return out;
}

// A row of a test table the merged text holds with another element count
// than its struct's fields, or naming a field it does not declare, which
// neither side's version holds so.
std::string go_table_problem(const Code& merged, const std::array<Code, 2>& sides) {
  const auto own0 = go_short_rows(sides[0]);
  const auto own1 = go_short_rows(sides[1]);
  for (const std::string& row : go_short_rows(merged))
    if (!own0.contains(row) && !own1.contains(row))
      return fmt::format("the merged table's row '{}' does not fit its struct's fields; merge it by hand",
                         row);
  return {};
}

// The type of a Go method's receiver, from the text after "func "
// ("(c *Config[T]) Load()" gives "Config").
std::string go_receiver_type(std::string_view head) {
  std::string_view r = head.substr(1, head.find(')') == std::string_view::npos ? 0 : head.find(')') - 1);
  r = text::trim(r);
  if (const std::size_t space = r.find_last_of(" \t"); space != std::string_view::npos) r = r.substr(space + 1);
  while (r.starts_with('*')) r.remove_prefix(1);
  return std::string(ident(r));
}

// Each function's result as a version declares it ("(string, error)" of
// a Go "func Get(k string) (string, error) {", "Result<u32, E>" of a Rust
// "fn parse(s: &str) -> Result<u32, E> {"), by name; a name declared twice
// (methods of two types) is left out. With `receivers`, a Go method goes
// by its receiver's type and name ("Config.Load").
std::map<std::string, std::string> results(const Lines& lines, Language language, bool receivers = false) {
  std::map<std::string, std::string> out;
  std::set<std::string> twice;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string_view t = text::trim(lines[k]);
    if (language == Language::Rust) t = rust_unqualified(t);
    const std::string_view keyword = language == Language::Go ? "func " : "fn ";
    if (!t.starts_with(keyword)) continue;
    std::string head(t.substr(keyword.size()));
    for (std::size_t n = k + 1; n < lines.size() && n < k + 10 && head.find('{') == std::string::npos &&
                                head.find(';') == std::string::npos;
         ++n)
      head += " " + std::string(text::trim(lines[n]));
    std::size_t at = 0;
    // A Go method's receiver comes first.
    if (language == Language::Go && head.starts_with('(')) at = head.find(')') == std::string::npos ? head.size() : head.find(')') + 1;
    while (at < head.size() && head[at] == ' ') ++at;
    const std::string name(ident(std::string_view(head).substr(std::min(at, head.size()))));
    if (name.empty()) continue;
    const std::string key = receivers && at > 0 ? go_receiver_type(head) + "." + name : name;
    // Past generic parameters and the parameter list.
    std::size_t k2 = at + name.size();
    int depth = 0;
    std::size_t close = std::string::npos;
    for (; k2 < head.size(); ++k2) {
      const char c = head[k2];
      if (c == '(' || c == '[' || c == '<') ++depth;
      else if ((c == ')' || c == ']' || c == '>') && depth > 0 && --depth == 0 && c == ')') {
        close = k2;
        break;
      }
    }
    if (close == std::string::npos) continue;
    std::string_view result = std::string_view(head).substr(close + 1);
    result = result.substr(0, result.find_first_of("{;"));
    if (language == Language::Rust) {
      result = result.substr(0, result.find(" where "));
      result = text::trim(result).starts_with("->") ? text::trim(result).substr(2) : std::string_view();
    }
    std::string shown;
    for (const char c : text::trim(result))
      if (c != ' ' || (!shown.empty() && shown.back() != ' ')) shown += c;
    if (!out.emplace(key, shown).second) twice.insert(key);
  }
  for (const std::string& name : twice) out.erase(name);
  return out;
}

// A function whose result the merged text declares otherwise than one
// side's version, called by that side's new code: the call was written
// for the result it knew.
std::string result_problem(Language language, const Lines& merged, const std::array<SideCode, 2>& sides) {
  const auto now = results(merged, language);
  for (std::size_t s = 0; s < 2; ++s) {
    const Lines& lines = *sides[s].lines;
    for (const auto& [name, own] : results(lines, language)) {
      const auto m = now.find(name);
      if (m == now.end() || m->second == own) continue;
      const std::string call = name + "(";
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!(*sides[s].added)[k]) continue;
        const std::string_view line = lines[k];
        const std::string_view t = text::trim(line);
        if (t.starts_with("//") || t.find(language == Language::Go ? "func " : "fn ") != std::string_view::npos) continue;
        for (std::size_t at = line.find(call); at != std::string_view::npos; at = line.find(call, at + 1)) {
          if (at > 0 && ident_char(line[at - 1])) continue;
          return fmt::format("the {} side's new code calls '{}' ({} line {}) for the result its own version gives "
                             "('{}'), but the merged file's gives '{}'; merge it by hand",
                             kSides[s], name, kSides[s], k + 1, own, m->second);
        }
      }
    }
  }
  return {};
}


// How many values a Go result list declares ("(*T, error)" two, "error"
// one, "" none).
std::size_t go_result_count(std::string_view result) {
  result = text::trim(result);
  if (result.empty()) return 0;
  if (!result.starts_with('(')) return 1;
  std::size_t count = 1;
  int depth = 0;
  for (const char c : result.substr(1, result.size() - 2)) {
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) ++count;
  }
  return count;
}

// The values a Go return statement gives, by its top-level commas; none
// for a bare return or one of a call (which may give several).
std::size_t go_returned_count(std::string_view t) {
  const std::string_view expr = text::trim(t.substr(6));
  if (expr.empty()) return 0;
  std::size_t count = 1;
  int depth = 0;
  char quote = 0;
  for (std::size_t k = 0; k < expr.size(); ++k) {
    const char c = expr[k];
    if (quote) {
      if (c == '\\') ++k;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '`' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      ++count;
    }
  }
  return count == 1 && expr.ends_with(')') ? 0 : count;
}

// A top-level Go "func" line from the function's name on (past a
// method's receiver).
std::string_view go_func_head(std::string_view line) {
  std::string_view head = text::trim_start(line.substr(5));
  if (head.starts_with('(')) head = text::trim_start(head.substr(std::min(head.find(')') + 1, head.size())));
  return head;
}

// The channel parameters of each top-level Go function, by function and
// parameter name: their types ("chan Job", "<-chan Job", "chan<- Result").
std::map<std::string, std::map<std::string, std::string>> go_channel_parameters(const Lines& lines) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const std::string_view line : lines) {
    if (!line.starts_with("func ")) continue;
    const std::string_view head = go_func_head(line);
    const std::string_view name = ident(head);
    const std::size_t open = head.find('(', name.size());
    const std::size_t close = head.find(')', open == std::string_view::npos ? 0 : open);
    if (name.empty() || open == std::string_view::npos || close == std::string_view::npos) continue;
    std::vector<std::string_view> pending;
    for (std::string_view item : text::top_level_items(head.substr(open + 1, close - open - 1), ',')) {
      item = text::trim(item);
      const std::size_t space = item.find(' ');
      pending.push_back(item.substr(0, space));
      if (space == std::string_view::npos) continue;
      const std::string_view type = text::trim(item.substr(space));
      if (type.find("chan") != std::string_view::npos)
        for (const std::string_view p : pending) out[std::string(name)][std::string(p)] = std::string(type);
      pending.clear();
    }
  }
  return out;
}

// A Go channel parameter one side narrows to receiving ("<-chan") or
// sending ("chan<-") only, while the other side's new code in that
// function uses it the other way.
std::string go_channel_problem(const Lines& merged, const std::array<SideCode, 2>& sides) {
  const auto now = go_channel_parameters(merged);
  for (std::size_t s = 0; s < 2; ++s) {
    const Lines& lines = *sides[s].lines;
    const auto own = go_channel_parameters(lines);
    std::string in;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string_view line = lines[k];
      if (line.starts_with("func ")) {
        in = std::string(ident(go_func_head(line)));
        continue;
      }
      if (in.empty() || !(*sides[s].added)[k] || !now.contains(in) || !own.contains(in)) continue;
      const std::string_view t = text::trim(line);
      for (const auto& [param, type] : now.at(in)) {
        const auto had = own.at(in).find(param);
        if (had == own.at(in).end() || had->second == type || had->second.find("<-") != std::string::npos) continue;
        const bool receive_only = type.starts_with("<-");
        const bool send_only = type.starts_with("chan<-");
        const bool sends = t.starts_with(param + " <-") || t.starts_with(param + "<-");
        const bool receives = t.find("<-" + param) != std::string_view::npos || t.find("<- " + param) != std::string_view::npos ||
                              t.find("range " + param) != std::string_view::npos;
        if (!(receive_only && sends) && !(send_only && receives)) continue;
        return fmt::format("the merged '{}' takes '{}' as '{}', but the {} side's new code {} it ({} line {}); merge it "
                           "by hand",
                           in, param, type, kSides[s], sends ? "sends on" : "receives from", kSides[s], k + 1);
      }
    }
  }
  return {};
}

// Follows a line of Go code's braces: `depth` counts the open ones and
// `closures` holds the depth at which each function literal's body opened
// ("defer func() {"), until its brace closes. A return inside one leaves
// the literal, not the function around it.
void go_track_closures(std::string_view code, int& depth, std::vector<int>& closures) {
  bool literal = false;  // a "func(" stands before the next "{" on this line
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == 'f' && code.substr(i).starts_with("func") && (i == 0 || !ident_char(code[i - 1]))) {
      std::size_t j = i + 4;
      while (j < code.size() && code[j] == ' ') ++j;
      if (j < code.size() && code[j] == '(' && i > 0) literal = true;
    } else if (c == '{') {
      ++depth;
      if (literal) closures.push_back(depth);
      literal = false;
    } else if (c == '}') {
      if (!closures.empty() && closures.back() == depth) closures.pop_back();
      --depth;
    }
  }
}

// A Go function whose results the merged text declares otherwise than one
// side's version, given a new return statement by that side in its body:
// the statement returns what the side's own version declares.
std::string go_return_problem(const Lines& merged, const std::array<SideCode, 2>& sides) {
  const auto now = results(merged, Language::Go, true);
  for (std::size_t s = 0; s < 2; ++s) {
    const Lines& lines = *sides[s].lines;
    const auto own = results(lines, Language::Go, true);
    const CodeText code = code_text(lines, Lexis::Go);
    std::string in;  // the function the line stands in
    int depth = 0;
    std::vector<int> closures;  // the depth each open closure's body opened at
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string_view line = lines[k];
      if (line.starts_with("func ")) {
        const std::string_view head = text::trim_start(line.substr(5));
        const std::string name(ident(go_func_head(line)));
        in = head.starts_with('(') ? go_receiver_type(head) + "." + name : name;
        depth = 0;
        closures.clear();
      } else if (line.starts_with('}')) {
        in.clear();
      }
      const std::string_view t = text::trim(line);
      if (!in.empty() && closures.empty() && !line.starts_with("func ") && (*sides[s].added)[k] &&
          (t == "return" || t.starts_with("return "))) {
        const auto had = own.find(in), has = now.find(in);
        const std::size_t given = go_returned_count(t);
        if (had != own.end() && has != now.end() && had->second != has->second && given != 0 &&
            given == go_result_count(had->second) && given != go_result_count(has->second))
          return fmt::format("the {} side's new code returns {} values from '{}' ({} line {}) as its own version "
                             "declares ('{}'), but the merged file's gives '{}'; merge it by hand",
                             kSides[s], given, in, kSides[s], k + 1, had->second, has->second);
      }
      go_track_closures(k < code.size() ? code.line(k) : std::string_view(), depth, closures);
    }
  }
  return {};
}

// Whether `word` stands in `s` as a whole word, not after a ".".
bool mentions(std::string_view s, std::string_view word) {
  for (std::size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || (!ident_char(s[at - 1]) && s[at - 1] != '.' && s[at - 1] != '$')) &&
        (end == s.size() || (!ident_char(s[end]) && s[end] != '$')))
      return true;
  }
  return false;
}

// A list of names numbered by their place: a Go constant block led by
// "iota", a Rust enum whose variants carry no discriminant. Its type, and
// its names in order.
struct Numbered {
  std::string type;
  std::vector<std::string> names;
};

std::vector<Numbered> numbered_lists(const Lines& lines, Language language) {
  std::vector<Numbered> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view head = language == Language::Rust ? rust_unqualified(lines[k]) : text::trim(lines[k]);
    Numbered list;
    if (language == Language::Go && head == "const (") {
      list.type = "?";
    } else if (language == Language::Rust && head.starts_with("enum ") && head.ends_with('{')) {
      list.type = std::string(ident(text::trim_start(head.substr(5))));
    } else {
      continue;
    }
    bool plain = true;
    for (++k; k < lines.size(); ++k) {
      const std::string_view t = text::trim(lines[k]);
      if (t == ")" || t.starts_with('}')) break;
      if (t.empty() || t.starts_with("//") || t.starts_with('#')) continue;
      const std::string_view name = ident(t);
      const std::string_view rest = text::trim(t.substr(name.size()));
      if (name.empty()) continue;
      if (language == Language::Go && list.names.empty()) {
        // "Low Level = iota": the block's type; without iota it counts nothing.
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos || rest.find("iota") == std::string_view::npos) plain = false;
        else list.type = std::string(ident(text::trim(rest.substr(0, eq))));
      } else if (rest.find('=') != std::string_view::npos || (language == Language::Rust && !rest.empty() && rest != ",")) {
        plain = false;  // a value of its own, or a variant holding data
      }
      list.names.emplace_back(name);
    }
    if (plain && !list.type.empty() && list.type != "?" && !list.names.empty()) out.push_back(std::move(list));
  }
  return out;
}

// Whether a line of Rust casts a value to an integer ("self as u32").
bool casts_to_integer(std::string_view t) {
  for (const std::string_view to : {"u8", "u16", "u32", "u64", "usize", "i8", "i16", "i32", "i64", "isize"})
    for (std::size_t at = t.find(" as "); at != std::string_view::npos; at = t.find(" as ", at + 1))
      if (ident(t.substr(at + 4)) == to) return true;
  return false;
}

// One side puts a name into a numbered list or takes one out of it before
// its last name (so the names after it take other numbers), while the other side's new code
// uses the list's type (in Rust: casts it to a number), written for the
// old numbers: a table by position, a stored or compared value.
std::string renumbered_problem(const Lines& base, Language language, const std::array<SideCode, 2>& sides) {
  const auto was = numbered_lists(base, language);
  for (std::size_t s = 0; s < 2; ++s) {
    for (const Numbered& now : numbered_lists(*sides[s].lines, language)) {
      const auto old = std::ranges::find_if(was, [&](const Numbered& w) { return w.type == now.type; });
      if (old == was.end() || old->names == now.names || old->names.empty()) continue;
      // The first old name the side keeps at another place: a name put in
      // or taken out before it gives it another number.
      std::string moved;
      for (std::size_t i = 0; i < old->names.size() && moved.empty(); ++i) {
        const auto at = std::ranges::find(now.names, old->names[i]);
        if (at != now.names.end() && static_cast<std::size_t>(at - now.names.begin()) != i) moved = old->names[i];
      }
      if (moved.empty()) continue;
      const SideCode& other = sides[1 - s];
      std::string in;  // the Rust impl a line stands in
      for (std::size_t k = 0; k < other.lines->size(); ++k) {
        const std::string_view line = (*other.lines)[k];
        if (!line.empty() && !line.starts_with(' ') && !line.starts_with('\t') && !line.starts_with('}'))
          in = std::string(line);
        if (!(*other.added)[k]) continue;
        const std::string_view t = text::trim(line);
        const bool uses = language == Language::Go
                              ? mentions(t, now.type)
                              : casts_to_integer(t) && (mentions(t, now.type) || mentions(in, now.type));
        if (!uses || t.starts_with("//")) continue;
        return fmt::format("the {} side puts a name into '{}' or takes one out before '{}', which so takes another "
                           "number, while the {} side's new code relies on the type's numbers ({} line {}); merge it "
                           "by hand",
                           kSides[s], now.type, moved, kSides[1 - s], kSides[1 - s], k + 1);
      }
    }
  }
  return {};
}

// Whether a line reaches `name` as a member (".name", "?.name").
bool reaches_member(std::string_view line, std::string_view name) {
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (at > 0 && line[at - 1] == '.' && (end == line.size() || (!ident_char(line[end]) && line[end] != '$'))) return true;
  }
  return false;
}

// One top-level TypeScript declaration of a text: its kind ("type",
// "interface", "const", "function", "class"), its lines and, for a type
// written as an object ("interface", "type X = {"), its members by name.
struct TsDecl {
  std::string kind, name;
  std::size_t first = 0, end = 0;
  std::string text;
  std::optional<std::map<std::string, std::string>> members;
};

// The members of an object type's body: each item's text by the name it
// begins with; absent when an item is an index or mapped signature.
std::optional<std::map<std::string, std::string>> object_members(std::string_view body) {
  std::map<std::string, std::string> out;
  std::string item;
  int depth = 0;
  const auto flush = [&]() -> bool {
    const std::string_view t = text::trim(item);
    if (!t.empty() && !t.starts_with("//")) {
      const std::string_view named = without_words(t, {"readonly "});
      if (named.starts_with('[')) return false;
      out[std::string(ident(named))] += std::string(t) + "\n";
    }
    item.clear();
    return true;
  };
  for (const char c : body) {
    if (c == '{' || c == '(' || c == '[' || c == '<') ++depth;
    if (c == '}' || c == ')' || c == ']' || c == '>') --depth;
    if (depth == 0 && (c == ';' || c == ',' || c == '\n')) {
      if (!flush()) return std::nullopt;
    } else {
      item += c;
    }
  }
  if (!flush()) return std::nullopt;
  return out;
}

// A text's top-level declarations, keyed by kind and name.
std::map<std::string, TsDecl> ts_declarations(const Code& c) {
  std::map<std::string, TsDecl> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    if (c.before[k] != 0) continue;
    const std::string_view t = without_words(text::trim(c.lines[k]), {"export ", "declare ", "default "});
    static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
        {"type ", "type"},         {"interface ", "interface"}, {"const ", "const"},
        {"let ", "let"},           {"function ", "function"},   {"async function ", "function"},
        {"class ", "class"},       {"abstract class ", "class"}};
    std::string kind;
    std::string_view rest;
    for (const auto& [word, k2] : kKinds) {
      if (!t.starts_with(word)) continue;
      kind = k2;
      rest = text::trim_start(t.substr(word.size()));
      break;
    }
    const std::string name(ident(rest));
    if (kind.empty() || name.empty()) continue;
    TsDecl d{kind, name, k, c.block_end(k), {}, std::nullopt};
    // A type over several lines without braces: "| a" lines after it.
    while (d.end < c.lines.size() && !text::trim(c.lines[d.end - 1]).ends_with(';') &&
           text::trim(c.lines[d.end]).starts_with('|'))
      ++d.end;
    for (std::size_t j = d.first; j < d.end; ++j) d.text += fmt::format("{}\n", text::trim(c.lines[j]));
    const std::size_t eq = d.text.find('=');
    const std::size_t open = d.text.find('{');
    if (kind == "interface" && open != std::string::npos) {
      d.members = object_members(std::string_view(d.text).substr(open + 1, d.text.rfind('}') - open - 1));
    } else if (kind == "type" && eq != std::string::npos && open != std::string::npos &&
               text::trim(std::string_view(d.text).substr(eq + 1)).starts_with('{')) {
      d.members = object_members(std::string_view(d.text).substr(open + 1, d.text.rfind('}') - open - 1));
    }
    // A type and a value may share a name; overloads and merged
    // declarations of one are left out.
    const std::string key = fmt::format("{} {}", kind, name);
    if (!out.emplace(key, std::move(d)).second) out.erase(key);
  }
  return out;
}

// What a method or function header declares it returns: the text after its
// parameter list up to its body, "" when it declares nothing.
std::optional<std::string> declared_result(std::string_view header) {
  const std::size_t open = header.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  int depth = 0;
  for (std::size_t k = open; k < header.size(); ++k) {
    if (header[k] == '(') ++depth;
    if (header[k] == ')' && --depth == 0) {
      const std::string_view after = header.substr(k + 1);
      return std::string(text::trim(after.substr(0, after.rfind('{'))));
    }
  }
  return std::nullopt;
}

// The members of each class (methods by their declared results, fields by
// their declared types), keyed "Class.member".
std::map<std::string, std::string> ts_class_members(const Code& c, const std::map<std::string, TsDecl>& decls) {
  std::map<std::string, std::string> out;
  for (const auto& [key, d] : decls) {
    if (d.kind != "class") continue;
    const std::string& cls = d.name;
    for (const std::size_t k : c.members(d.first)) {
      const std::string_view t = without_words(text::trim(c.lines[k]), {"public ", "private ", "protected ", "static ",
                                                                         "readonly ", "async ", "override ", "get ", "set "});
      const std::string_view name = ident(t);
      if (name.empty() || name == "constructor") continue;
      const std::string_view after = t.substr(name.size());
      std::optional<std::string> shape;
      if (after.starts_with('(') || after.starts_with('<')) shape = declared_result(t);
      else if (after.starts_with(':') || after.starts_with("?:")) shape = std::string(after.substr(0, after.find('=')));
      if (shape) out[fmt::format("{}.{}", cls, name)] = *shape;
    }
  }
  return out;
}

// A TypeScript type the merged text shapes otherwise than one side's
// version (a union or function type rewritten, an object type's member
// retyped or dropped, a function's declared result changed, a constant made
// "as const"), which that side's new code names, reaches or calls: it was
// written for the type it knew, and the compiler may well refuse it now.
// An object type that only gains members is no change to code reading it.
std::string ts_shape_problem(const Code& merged, const std::array<Code, 2>& sides,
                             const std::array<SideCode, 2>& code) {
  const auto now = ts_declarations(merged);
  const auto now_members = ts_class_members(merged, now);
  for (std::size_t s = 0; s < 2; ++s) {
    const auto own = ts_declarations(sides[s]);
    std::set<std::string> types, values, members;
    for (const auto& [key, d] : own) {
      const std::string& name = d.name;
      const auto m = now.find(key);
      if (m == now.end() || m->second.text == d.text) continue;
      if (d.kind == "type" || d.kind == "interface") {
        if (!d.members || !m->second.members) {
          types.insert(name);
          continue;
        }
        for (const auto& [member, text] : *d.members) {
          const auto it = m->second.members->find(member);
          if (it == m->second.members->end() || it->second != text) members.insert(member);
        }
      } else if (d.kind == "const" || d.kind == "let") {
        // A schema's inferred type follows the value ("z.infer<typeof User>").
        for (const auto& [alias, a] : now)
          if ((a.kind == "type" || a.kind == "interface") && a.text.find("typeof " + name) != std::string::npos)
            types.insert(a.name);
        if ((d.text.find(" as const") == std::string::npos) != (m->second.text.find(" as const") == std::string::npos))
          values.insert(name);
      } else if (d.kind == "function") {
        if (declared_result(d.text.substr(0, d.text.find('\n'))) != declared_result(m->second.text.substr(0, m->second.text.find('\n'))))
          values.insert(name);
      }
    }
    for (const auto& [key, shape] : ts_class_members(sides[s], own)) {
      const auto it = now_members.find(key);
      if (it != now_members.end() && it->second != shape) members.insert(key.substr(key.find('.') + 1));
    }
    // Types written in terms of a changed one change with it.
    for (bool grew = !types.empty(); grew;) {
      grew = false;
      for (const auto& [key, d] : now) {
        if ((d.kind != "type" && d.kind != "interface") || types.contains(d.name)) continue;
        if (std::ranges::any_of(types, [&](const std::string& t) { return mentions(d.text, t); }))
          grew = types.insert(d.name).second;
      }
    }
    if (types.empty() && values.empty() && members.empty()) continue;
    // The side's own lines of a changed declaration are no use of it.
    std::vector<std::pair<std::size_t, std::size_t>> own_lines;
    for (const auto& [key, d] : own)
      if (types.contains(d.name) || values.contains(d.name)) own_lines.emplace_back(d.first, d.end);
    // Values declared with a changed type: a field or constant of it.
    const Lines& lines = *code[s].lines;
    for (const std::string_view line : lines) {
      const std::string_view t = without_words(text::trim(line), {"export ", "public ", "private ", "protected ", "static ",
                                                                   "readonly ", "const ", "let ", "var "});
      const std::string_view name = ident(t);
      const std::string_view after = text::trim_start(t.substr(name.size()));
      if (name.empty() || !(after.starts_with(':') || after.starts_with("?:"))) continue;
      const std::string_view type = after.substr(0, after.find('='));
      if (std::ranges::any_of(types, [&](const std::string& x) { return mentions(type, x); }))
        (text::trim(line).starts_with("const ") || text::trim(line).starts_with("export ") ? values : members)
            .insert(std::string(name));
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (!(*code[s].added)[k]) continue;
      const std::string_view line = lines[k];
      if (text::trim(line).starts_with("//")) continue;
      if (std::ranges::any_of(own_lines, [&](const auto& r) { return r.first <= k && k < r.second; })) continue;
      std::string used;
      for (const auto& t : types) if (used.empty() && mentions(line, t)) used = t;
      for (const auto& v : values) if (used.empty() && mentions(line, v)) used = v;
      for (const auto& m : members) if (used.empty() && reaches_member(line, m)) used = m;
      if (used.empty()) continue;
      return fmt::format("the {} side's new code relies on '{}' ({} line {}) as its own version declares it, but "
                         "the merged file declares it otherwise; merge it by hand",
                         kSides[s], used, kSides[s], k + 1);
    }
  }
  return {};
}

}  // namespace

// The type of each field of each Rust struct a text declares with named
// fields, by "Struct.field", blanks collapsed.
std::map<std::string, std::string> rust_field_types(const Code& c) {
  std::map<std::string, std::string> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    const std::string_view item = rust_item(c, k, "struct ");
    if (item.empty() || !text::trim(c.lines[k]).ends_with('{')) continue;
    const std::string_view name = ident(item);
    for (const std::size_t m : c.members(k)) {
      std::string_view t = rust_unqualified(c.lines[m]);
      const std::string_view field = ident(t);
      t = text::trim(t.substr(field.size()));
      if (field.empty() || !t.starts_with(':') || t.starts_with("::")) continue;
      t = text::trim(t.substr(1));
      if (t.ends_with(',')) t.remove_suffix(1);
      std::string type;
      for (const char ch : t)
        if (ch != ' ') type += ch;
      out[std::string(name) + "." + std::string(field)] = type;
    }
  }
  return out;
}

// The generic parameter names of each top-level Rust impl block, by the
// type it is for ("impl<'a, const N: usize> Ring<N>": "a", "N").
std::map<std::string, std::set<std::string>> rust_impl_parameters(const Code& c) {
  std::map<std::string, std::set<std::string>> out;
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    const std::string type = impl_type(c, k);
    const std::string_view t = text::trim(c.lines[k]);
    if (type.empty() || !t.starts_with("impl<")) continue;
    int depth = 0;
    std::size_t from = 5;
    for (std::size_t i = 4; i < t.size(); ++i) {
      depth += (t[i] == '<') - (t[i] == '>');
      if ((t[i] == ',' && depth == 1) || depth == 0) {
        std::string_view p = text::trim(t.substr(from, i - from));
        if (p.starts_with("const ")) p = text::trim_start(p.substr(6));
        if (p.starts_with('\'')) p.remove_prefix(1);
        if (const std::string_view name = ident(p); !name.empty()) out[type].insert(std::string(name));
        from = i + 1;
      }
      if (depth == 0) break;
    }
  }
  return out;
}

// A generic parameter one side renames in a type's impl header while the
// other side's new lines in that impl still use the old name.
std::string rust_impl_parameter_problem(const Code& merged, const std::array<Code, 2>& sides,
                                        const std::array<SideCode, 2>& code) {
  const auto now = rust_impl_parameters(merged);
  for (std::size_t s = 0; s < 2; ++s) {
    const auto own = rust_impl_parameters(sides[s]);
    std::string within;
    for (std::size_t k = 0; k < sides[s].lines.size(); ++k) {
      if (sides[s].before[k] == 0) within = impl_type(sides[s], k);
      if (within.empty() || !is_new(code, s, k)) continue;
      const auto mine = own.find(within);
      const auto merged_params = now.find(within);
      if (mine == own.end() || merged_params == now.end()) continue;
      for (const std::string& p : mine->second)
        if (!merged_params->second.contains(p) && contains_word(sides[s].lines[k], p))
          return fmt::format("the merged impl of '{}' no longer has the parameter {}, which the {} side's new code "
                             "({} line {}) uses; merge it by hand",
                             within, p, kSides[s], kSides[s], k + 1);
    }
  }
  return {};
}

// An item one side makes private to the crate ("pub fn" to "pub(crate)
// fn") that the other side's new code re-exports with "pub use".
std::string rust_visibility_problem(const Code& base, const std::array<Code, 2>& sides,
                                    const std::array<SideCode, 2>& code) {
  const auto public_items = [](const Code& c) {
    std::map<std::string, bool> out;  // name: fully public
    for (const std::string_view line : c.lines) {
      const std::string_view t = text::trim(line);
      for (const std::string_view kw : {"fn ", "struct ", "enum ", "trait ", "const ", "type "}) {
        const std::size_t at = t.find(kw);
        if (at == std::string_view::npos || !t.starts_with("pub")) continue;
        const std::string_view vis = text::trim(t.substr(0, at));
        if (vis != "pub" && !vis.starts_with("pub(")) continue;
        out[std::string(ident(t.substr(at + kw.size())))] = vis == "pub";
      }
    }
    return out;
  };
  const auto before = public_items(base);
  for (std::size_t s = 0; s < 2; ++s) {
    const auto mine = public_items(sides[s]);
    for (const auto& [name, open] : before) {
      const auto now = mine.find(name);
      if (!open || now == mine.end() || now->second) continue;
      const std::size_t o = 1 - s;
      for (std::size_t k = 0; k < sides[o].lines.size(); ++k) {
        const std::string_view t = text::trim(sides[o].lines[k]);
        if (!is_new(code, o, k) || !t.starts_with("pub use ") || !contains_word(t, name)) continue;
        return fmt::format("the {} side narrows the visibility of '{}', which the {} side's new code re-exports ({} "
                           "line {}); merge it by hand",
                           kSides[s], name, kSides[o], kSides[o], k + 1);
      }
    }
  }
  return {};
}

// What a Rust type's derives cannot stand beside in one text: an impl of
// a derived trait (the two impls conflict), a float field under a derive
// of Eq, Ord or Hash (floats have none of them). Each as "Type: why".
std::set<std::string> rust_derive_clashes(const Code& c) {
  std::set<std::string> out;
  const auto traits = rust_trait_sets(c);
  const auto fields = rust_field_types(c);
  for (const auto& [type, set] : traits) {
    for (const std::string& tr : set) {
      if (tr.starts_with("derive ")) continue;
      // The trait as the impl header writes it, blanks dropped: "impl<T>fmt::Display<T>".
      std::string head = without_generics(tr, '<', '>');
      if (head.starts_with("impl")) head.erase(0, 4);
      const std::string_view last = std::string_view(head).substr(head.rfind(':') == std::string::npos ? 0 : head.rfind(':') + 1);
      if (set.contains("derive " + std::string(last))) out.insert(fmt::format("{}: derives {} and implements it", type, last));
    }
    for (const std::string_view d : {"Eq", "Ord", "Hash"}) {
      if (!set.contains("derive " + std::string(d))) continue;
      for (auto f = fields.lower_bound(type + "."); f != fields.end() && f->first.starts_with(type + "."); ++f)
        if (contains_word(f->second, "f32") || contains_word(f->second, "f64"))
          out.insert(fmt::format("{}: derives {} but its field '{}' is a float", type, d, f->first.substr(type.size() + 1)));
    }
  }
  return out;
}

std::string rust_derive_problem(const Code& merged, const std::array<Code, 2>& sides) {
  const std::array<std::set<std::string>, 2> own = {rust_derive_clashes(sides[0]), rust_derive_clashes(sides[1])};
  for (const std::string& clash : rust_derive_clashes(merged))
    if (!own[0].contains(clash) && !own[1].contains(clash))
      return fmt::format("the merged file's {}, which neither side has alone; merge it by hand", clash);
  return {};
}

// A Rust field whose type one side changes ("Arc<Mutex<T>>" to
// "Arc<RwLock<T>>") while it stops calling a method on the field that the
// base calls ("lock"), and the other side's new code calls that method on
// it: the merged code calls what the new type may not have.
std::string rust_field_type_problem(const Code& base, const Code& merged, const std::array<Code, 2>& sides,
                                    const std::array<SideCode, 2>& code) {
  const auto before = rust_field_types(base);
  if (before.empty()) return {};
  const auto now = rust_field_types(merged);
  for (std::size_t s = 0; s < 2; ++s) {
    const std::size_t o = 1 - s;
    for (const auto& [key, type] : rust_field_types(sides[s])) {
      const auto was = before.find(key);
      const auto kept = now.find(key);
      if (was == before.end() || was->second == type || kept == now.end() || kept->second != type) continue;
      const std::string on_field = "." + key.substr(key.find('.') + 1) + ".";
      // The methods the base calls on the field that this side no longer does.
      std::set<std::string> dropped;
      for (const std::string_view line : base.lines) {
        for (std::size_t at = line.find(on_field); at != std::string_view::npos; at = line.find(on_field, at + 1)) {
          const std::string_view method = ident(line.substr(at + on_field.size()));
          const std::size_t end = at + on_field.size() + method.size();
          if (!method.empty() && end < line.size() && line[end] == '(') dropped.insert(on_field + std::string(method) + "(");
        }
      }
      std::erase_if(dropped, [&](const std::string& call) {
        return std::ranges::any_of(sides[s].lines, [&](std::string_view l) { return l.find(call) != std::string_view::npos; });
      });
      for (std::size_t k = 0; k < sides[o].lines.size(); ++k) {
        if (!is_new(code, o, k)) continue;
        for (const std::string& call : dropped) {
          if (sides[o].lines[k].find(call) == std::string_view::npos) continue;
          return fmt::format("the {} side changes the type of the field '{}' and no longer calls {}...) on it, but the "
                             "{} side's new code does ({} line {}); merge it by hand",
                             s == 0 ? "left" : "right", key, call.substr(1), s == 0 ? "right" : "left",
                             s == 0 ? "right" : "left", k + 1);
        }
      }
    }
  }
  return {};
}

namespace {

// The type each line of `lines` gives one field or variable, by its name;
// a name given two types in one text is left out.
std::map<std::string, std::string> declared_fields(const Code& c, FieldSyntax syntax) {
  std::map<std::string, std::string> out;
  std::set<std::string> twice;
  const auto put = [&](std::string_view name, std::string_view type) {
    std::string collapsed;
    for (const char ch : type)
      if (ch != ' ' && ch != '\t') collapsed += ch;
    if (name.empty() || collapsed.empty()) return;
    const auto [it, fresh] = out.emplace(std::string(name), collapsed);
    if (!fresh && it->second != collapsed) twice.insert(it->first);
  };
  static constexpr std::string_view kModifiers[] = {"private", "public", "protected", "internal", "static", "final",
                                                    "readonly", "volatile", "transient", "const", "mutable",
                                                    "override", "lateinit", "open", "abstract", "inline", "constexpr"};
  static constexpr std::string_view kStatements[] = {"return", "throw", "delete", "new", "else", "case", "goto",
                                                     "break", "continue", "yield", "import", "package", "using",
                                                     "typedef", "await", "co_return", "co_yield", "namespace", "friend"};
  for (std::size_t k = 0; k < c.lines.size(); ++k) {
    std::string_view t = text::trim(c.lines[k]);
    t = text::trim(t.substr(0, t.find("//")));
    if (syntax == FieldSyntax::Go) {
      // A named field of a struct: "mu sync.Mutex", "jobs []Job `json:\"jobs\"`".
      if (k == 0 || c.before[k] == 0) continue;
      t = text::trim(t.substr(0, t.find('`')));
      const std::string_view name = ident(t);
      const std::string_view type = text::trim(t.substr(name.size()));
      if (name.empty() || type.empty() || type.find_first_of("=(:,{}") != std::string_view::npos) continue;
      bool in_struct = false;
      for (std::size_t j = k; j-- > 0;)
        if (c.before[j] < c.before[k]) {
          in_struct = text::trim(c.lines[j]).ends_with("struct {");
          break;
        }
      if (in_struct) put(name, type);
      continue;
    }
    t = text::without_leading_words(t, kModifiers);
    if (syntax == FieldSyntax::Kotlin) {
      // "val items: MutableList<String> = mutableListOf()".
      if (!t.starts_with("val ") && !t.starts_with("var ")) continue;
      t = text::trim_start(t.substr(4));
      const std::string_view name = ident(t);
      std::string_view type = text::trim_start(t.substr(name.size()));
      if (!type.starts_with(':')) continue;
      type = type.substr(1);
      put(name, text::trim(type.substr(0, std::min(type.find(" = "), type.find(" by ")))));
      continue;
    }
    // "private final List<String> tags = new ArrayList<>();".
    const std::size_t end = std::min(t.find(" = "), t.find(';'));
    if (end == std::string_view::npos || (t.find(" = ") == std::string_view::npos && !t.ends_with(';'))) continue;
    const std::string_view decl = text::trim(t.substr(0, end));
    if (decl.find_first_of("()=+-/|!\"'{}") != std::string_view::npos) continue;
    std::size_t from = decl.size();
    while (from > 0 && ident_char(decl[from - 1])) --from;
    const std::string_view name = decl.substr(from);
    const std::string_view type = text::trim(decl.substr(0, from));
    if (name.empty() || type.empty() || std::ranges::find(kStatements, ident(type)) != std::end(kStatements)) continue;
    if (std::ranges::count(type, '<') != std::ranges::count(type, '>') || type.ends_with('.') || type.ends_with(':'))
      continue;
    put(name, type);
  }
  for (const std::string& name : twice) out.erase(name);
  return out;
}

// How each use of the field `name` on the lines reaches it: the member it
// names (".add"), an index ("[]"), an update ("++"), or the call it is
// passed to ("append("); plain uses (read whole, assigned) give nothing.
std::set<std::string> use_shapes(const Lines& lines, std::string_view name, FieldSyntax syntax,
                                 const std::vector<bool>* only = nullptr) {
  std::set<std::string> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (only && !(*only)[k]) continue;
    const std::string_view line = lines[k];
    for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((at > 0 && ident_char(line[at - 1])) || (end < line.size() && ident_char(line[end]))) continue;
      const bool member = at > 0 && line[at - 1] == '.';
      if (syntax == FieldSyntax::Go && !member) continue;
      std::string_view after = text::trim_start(line.substr(end));
      if (after.starts_with("?.") || after.starts_with("!!.")) after = after.substr(after.find('.'));
      if (after.starts_with('.') && !ident(after.substr(1)).empty()) {
        out.insert("." + std::string(ident(after.substr(1))));
      } else if (after.starts_with('[')) {
        out.insert("[]");
      } else if (after.starts_with("++") || after.starts_with("--") || after.starts_with("+=") || after.starts_with("-=")) {
        out.insert(std::string(after.substr(0, 2)));
      } else {
        // The receiver before it ("q." of "q.jobs"), then the call it is passed to.
        std::size_t from = at;
        while (member && from > 0 && (ident_char(line[from - 1]) || line[from - 1] == '.')) --from;
        const std::string_view before = text::trim_end(line.substr(0, from));
        if (before.ends_with('(')) {
          std::size_t w = before.size() - 1;
          while (w > 0 && ident_char(before[w - 1])) --w;
          if (w + 1 < before.size()) out.insert(std::string(before.substr(w)));
        }
      }
    }
  }
  return out;
}

// What a field's new type still offers of its old one: an RWMutex is also
// a Mutex.
bool still_offers(std::string_view was, std::string_view now, std::string_view shape) {
  return was == "sync.Mutex" && now == "sync.RWMutex" &&
         (shape == ".Lock" || shape == ".Unlock" || shape == ".TryLock");
}

}  // namespace

std::string changed_field_type_problem(FieldSyntax syntax, const std::vector<std::string_view>& base,
                                       const std::vector<std::string_view>& merged,
                                       const std::array<SideCode, 2>& sides) {
  return changed_field_type_problem(syntax, base, merged, {sides[0].lines, sides[1].lines},
                                    [&](std::size_t s) { return sides[s].added; });
}

std::string changed_field_type_problem(FieldSyntax syntax, const std::vector<std::string_view>& base,
                                       const std::vector<std::string_view>& merged, const SideLines& lines,
                                       const std::function<const std::vector<bool>*(std::size_t)>& added) {
  const Code base_code(base);
  const auto before = declared_fields(base_code, syntax);
  if (before.empty()) return {};
  const auto now = declared_fields(Code(merged), syntax);
  for (std::size_t s = 0; s < 2; ++s) {
    const std::size_t o = 1 - s;
    for (const auto& [name, type] : declared_fields(Code(*lines[s]), syntax)) {
      const auto was = before.find(name);
      const auto kept = now.find(name);
      if (was == before.end() || was->second == type || kept == now.end() || kept->second != type) continue;
      const std::set<std::string> offered = use_shapes(*lines[s], name, syntax);
      for (const std::string& shape : use_shapes(*lines[o], name, syntax, added(o))) {
        if (offered.contains(shape) || still_offers(was->second, type, shape)) continue;
        return fmt::format("the {} side changes the type of '{}' from {} to {}, and the {} side's new code uses it "
                           "as the old type ({}); merge it by hand",
                           kSides[s], name, was->second, type, kSides[o], shape);
      }
    }
  }
  return {};
}

std::string type_contract_problem(Language language, const std::vector<std::string_view>& base,
                                  const std::vector<std::string_view>& merged, const std::array<SideCode, 2>& sides) {
  if (language != Language::Rust && language != Language::Go && language != Language::TypeScript) return {};
  const Code merged_code(merged);
  const std::array<Code, 2> side_code = {Code(*sides[0].lines), Code(*sides[1].lines)};
  if (language == Language::TypeScript) return ts_shape_problem(merged_code, side_code, sides);
  if (std::string p = result_problem(language, merged, sides); !p.empty()) return p;
  if (language == Language::Go) {
    if (std::string p = go_return_problem(merged, sides); !p.empty()) return p;
    if (std::string p = go_channel_problem(merged, sides); !p.empty()) return p;
    if (std::string p = renumbered_problem(base, language, sides); !p.empty()) return p;
    const GoInterfaceSets interfaces{go_interfaces(merged_code), {go_interfaces(side_code[0]), go_interfaces(side_code[1])}};
    if (std::string p = go_interface_problem(merged_code, side_code, sides, interfaces); !p.empty()) return p;
    if (std::string p = go_interface_signature_problem(side_code, sides, interfaces); !p.empty()) return p;
    if (std::string p = go_receiver_problem(merged_code, side_code, sides); !p.empty()) return p;
    if (std::string p = go_type_parameter_problem(merged, sides); !p.empty()) return p;
    if (std::string p = go_constraint_problem(side_code, sides, interfaces); !p.empty()) return p;
    if (std::string p = go_table_problem(merged_code, side_code); !p.empty()) return p;
    if (std::string p = changed_field_type_problem(FieldSyntax::Go, base, merged, sides); !p.empty()) return p;
    if (std::string p = go_shadow_problem(merged_code, side_code, sides); !p.empty()) return p;
    if (std::string p = go_tag_problem(merged_code, side_code); !p.empty()) return p;
    return go_embedded_problem(Code(base), merged_code, side_code, sides);
  }
  if (std::string p = renumbered_problem(base, language, sides); !p.empty()) return p;
  if (std::string p = rust_impl_problem(merged_code, side_code, sides); !p.empty()) return p;
  if (std::string p = rust_trait_shape_problem(merged_code, side_code, sides); !p.empty()) return p;
  if (std::string p = rust_feature_problem(base, sides); !p.empty()) return p;
  if (std::string p = rust_generics_problem(merged_code, side_code, sides); !p.empty()) return p;
  if (std::string p = rust_variant_problem(merged_code, side_code, sides); !p.empty()) return p;
  if (std::string p = rust_trait_set_problem(merged_code, side_code, sides); !p.empty()) return p;
  if (std::string p = rust_field_type_problem(Code(base), merged_code, side_code, sides); !p.empty()) return p;
  if (std::string p = rust_derive_problem(merged_code, side_code); !p.empty()) return p;
  if (std::string p = rust_impl_parameter_problem(merged_code, side_code, sides); !p.empty()) return p;
  if (std::string p = rust_visibility_problem(Code(base), side_code, sides); !p.empty()) return p;
  return rust_match_problem(merged_code, side_code, sides);
}

}  // namespace zorv
