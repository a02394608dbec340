/*
 * Recognises decorator and attribute lines by their text, one line at a time, and builds grouping,
 * clash detection and derive folding on that. The line test relies on after_decorators to tell a
 * line of decorators alone from one that also declares something. Nothing is kept between calls.
 */
#include "core/convergence/decorators.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/foundation/libicu_loader.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

// Peels one decorator per round from the front: "@a(b(1)) @c x = 1" becomes "@c x = 1", then "x =
// 1". Each round removes at least the '@', so the loop ends.
std::string_view after_decorators(std::string_view line) {
  auto t = text::trim(line);
  const auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  while (t.starts_with('@')) {
    std::size_t i = 1;
    while (i < t.size() && name_char(t[i])) ++i;
    if (i < t.size() && t[i] == '(') {
      std::size_t depth = 0;
      for (; i < t.size(); ++i) {
        if (t[i] == '(') ++depth;
        if (t[i] == ')' && --depth == 0) break;
      }
      // The closing parenthesis was not found on this line, so the arguments run on below and
      // nothing is declared here.
      if (i == t.size()) return {};
      ++i;
    }
    t = text::trim_start(t.substr(i));
  }
  return t;
}

bool is_decorator_line(std::string_view line) {
  auto t = text::trim(line);
  // At least one character must follow the '@', since rest.front() is read below.
  if (t.size() < 2) return false;
  if (t.starts_with("@")) {
    auto rest = t.substr(1);
    const auto declared = after_decorators(t);
    // A trailing comment in Python or JavaScript style does not count as a declaration, so "@cache
    // # slow" is still a decorator line.
    if (!declared.empty() && !declared.starts_with('#') && !declared.starts_with("//")) return false;
    if (rest.front() == '_') return true;
    auto u = text::decode_utf8(text::prefix_chars(rest, 1));
    // U+FFFD is the Unicode replacement character, which stands for undecodable input and cannot
    // start a name.
    return !u.empty() && u.front() != 0xFFFD && u_isUAlphabetic(static_cast<UChar32>(u.front()));
  }
  return t.starts_with("#[") || t.starts_with("#![");
}

bool is_derive_line(std::string_view line) {
  const auto t = text::trim(line);
  return t.size() >= 9 && t.starts_with("#[derive(") && t.ends_with(")]");
}

std::string decorator_order_clash(const std::vector<std::string>& base, const std::vector<std::string>& one,
                                  const std::vector<std::string>& other, Language language) {
  if (language != Language::Python && language != Language::JavaScript && language != Language::TypeScript) return {};
  const auto count = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return is_decorator_line(l); });
  };
  // A side that adds no decorator line only rewrote one in its place.
  if (count(one) <= count(base) || count(other) <= count(base)) return {};
  // Finds the first decorator of a side that the other side lacks, ignoring surrounding white
  // space. If both sides add the same decorator, neither has one of its own and no clash is
  // reported. The result is a view into the caller's strings, which outlive this call.
  const auto own = [](const std::vector<std::string>& side, const std::vector<std::string>& against) {
    for (const auto& l : side) {
      const auto t = text::trim(l);
      if (!is_decorator_line(l) || t.starts_with("@pytest.mark.")) continue;
      if (std::none_of(against.begin(), against.end(), [&](const std::string& a) { return text::trim(a) == t; })) return t;
    }
    return std::string_view();
  };
  const auto a = own(one, other), b = own(other, one);
  if (a.empty() || b.empty()) return {};
  return fmt::format("both sides put a decorator of their own on one item ('{}' and '{}'), and decorators wrap in "
                     "order: which wraps the other is for a person to decide",
                     a, b);
}

// Each line that is neither blank nor a decorator becomes a target and takes the decorators
// gathered since the previous target, possibly none. Decorators with no target after them are not
// returned.
std::vector<DecoratorGroup> parse_decorator_groups(const std::vector<std::string>& lines) {
  std::vector<DecoratorGroup> out;
  std::vector<std::string> pending;
  for (const auto& line : lines) {
    if (is_decorator_line(line)) {
      pending.push_back(line);
    } else if (text::trim(line).empty()) {
      // A blank line leaves pending as it is, so decorators above it still reach the next target.
      continue;
    } else {
      out.push_back({line, std::move(pending)});
      // A moved-from vector has an unspecified value, so it is cleared before the next group.
      pending.clear();
    }
  }
  return out;
}

std::vector<std::string> consolidate_rust_derives(const std::vector<std::string>& lines) {
  std::vector<std::string> traits;
  std::vector<std::string> others;
  for (const auto& line : lines) {
    auto t = text::trim(line);
    if (is_derive_line(t)) {
      // The prefix "#[derive(" takes 9 characters and the ending ")]" takes 2, so the 23
      // characters of "#[derive(Debug, Clone)]" leave 12 for "Debug, Clone".
      auto inner = t.size() >= 11 ? t.substr(9, t.size() - 11) : std::string_view{};
      for (auto& p : analyzer_detail::split_trim(inner, ",")) import_merge_detail::push_unique(traits, p);
    } else {
      others.push_back(line);
    }
  }
  if (traits.empty()) return others;
  // Sorting makes the result independent of the order in which the traits were met: Debug on one
  // line and Clone on the next give "#[derive(Clone, Debug)]".
  std::sort(traits.begin(), traits.end());
  std::vector<std::string> out;
  out.push_back(fmt::format("#[derive({})]", fmt::join(traits, ", ")));
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

}  // namespace zorv
