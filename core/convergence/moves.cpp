#include "core/convergence/moves.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/convergence/diff3.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using Lines = std::vector<std::string_view>;

bool blank(std::string_view line) { return text::trim(line).empty(); }
bool at_column_0(std::string_view line) { return !blank(line) && line.front() != ' ' && line.front() != '\t'; }

// A decorator or attribute at column 0: "@app.get(...)", "#[test]".
bool attribute_line(std::string_view line) { return line.starts_with('@') || line.starts_with("#["); }

std::size_t top_level_lines(const Lines& lines, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t k = from; k < to; ++k) n += at_column_0(lines[k]) ? 1 : 0;
  return n;
}

std::string joined(const Lines& lines) {
  std::string out;
  for (const auto line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// The top-level definition around base line `at`: from its line at
// column 0 to before the next one, without blank lines at its end (a
// closing "}" at column 0 is its own). Absent when `at` is in none.
std::optional<std::pair<std::size_t, std::size_t>> definition_around(const Lines& base, std::size_t at) {
  std::size_t from = std::min(at, base.size());
  while (from > 0 && !at_column_0(base[from == base.size() ? from - 1 : from])) --from;
  if (from == base.size() && from > 0) --from;
  if (from >= base.size() || !at_column_0(base[from])) return std::nullopt;
  // Its decorators and attributes above it are its own.
  while (from > 0 && attribute_line(base[from - 1])) --from;
  std::size_t to = from + 1;
  while (to < base.size() && (!at_column_0(base[to]) || attribute_line(base[to - 1]))) ++to;
  if (to < base.size() && text::trim(base[to]).starts_with('}')) ++to;
  while (to > from + 1 && blank(base[to - 1])) --to;
  return std::pair{from, to};
}

std::optional<std::string> following(const Lines& base, const Lines& mover, const Lines& other,
                                     std::string_view mover_text, std::string_view other_text) {
  // What the other side changed: the base lines between the lines it keeps
  // at both ends.
  std::size_t head = 0;
  while (head < base.size() && head < other.size() && base[head] == other[head]) ++head;
  std::size_t tail = 0;
  while (tail < base.size() - head && tail < other.size() - head &&
         base[base.size() - 1 - tail] == other[other.size() - 1 - tail])
    ++tail;
  // An edit inside one definition, or lines added at its end.
  const auto def = definition_around(base, head > 0 && head == base.size() - tail ? head - 1 : head);
  if (!def) return std::nullopt;
  const auto [from, to] = *def;
  // A definition with a body below its header, not a line of its own.
  std::size_t header = from;
  while (header + 1 < to && attribute_line(base[header])) ++header;
  if (to - header < 2 || at_column_0(base[header + 1]) || head < from || base.size() - tail > to) return std::nullopt;
  const std::size_t edited_to = other.size() - (base.size() - to);
  if (edited_to < from || top_level_lines(other, from, edited_to) != top_level_lines(base, from, to)) return std::nullopt;
  // The mover has the definition once, alike, elsewhere than the base
  // (which has it once: the mover may have dropped one of two copies).
  const std::size_t size = to - from;
  const auto only_place = [&](const Lines& lines) -> std::optional<std::size_t> {
    std::optional<std::size_t> at;
    for (std::size_t k = 0; k + size <= lines.size(); ++k) {
      if (lines[k] != base[from] || !std::equal(base.begin() + from, base.begin() + to, lines.begin() + k)) continue;
      if (at) return std::nullopt;
      at = k;
    }
    return at;
  };
  const std::optional<std::size_t> at = only_place(mover);
  if (!at || only_place(base) != from) return std::nullopt;
  // Nothing the mover wrote runs on from the copy: a deeper line after it
  // would be the mover's edit of the definition.
  for (std::size_t k = *at + size; k < mover.size(); ++k) {
    if (blank(mover[k])) continue;
    if (!at_column_0(mover[k])) return std::nullopt;
    break;
  }
  // The other side changed nothing else, the mover nothing of the
  // definition: its copy takes the other side's edit.
  Lines out(mover.begin(), mover.begin() + static_cast<std::ptrdiff_t>(*at));
  out.insert(out.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.begin() + static_cast<std::ptrdiff_t>(edited_to));
  out.insert(out.end(), mover.begin() + static_cast<std::ptrdiff_t>(*at + size), mover.end());
  std::string merged = joined(out);
  // A final line break when either side ends with one, as the line merge
  // gives it.
  if (!mover_text.ends_with('\n') && !other_text.ends_with('\n') && !merged.empty()) merged.pop_back();
  return merged;
}

}  // namespace

std::optional<std::string> merge_following_move(std::string_view base, std::string_view left, std::string_view right) {
  const Lines b = merge_lines(base), l = merge_lines(left), r = merge_lines(right);
  if (auto m = following(b, l, r, left, right)) return m;
  return following(b, r, l, right, left);
}

}  // namespace zorv
