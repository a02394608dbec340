#include "core/store/ignore.hpp"

#include <algorithm>
#include <optional>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr std::size_t kMaxRuleBytes = 1024;
constexpr std::size_t kMaxRules = 1000;

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool is_default_name(std::string_view name) {
  return std::find(kDefaultIgnoreNames.begin(), kDefaultIgnoreNames.end(), name) !=
         kDefaultIgnoreNames.end();
}

}  // namespace

IgnoreRules IgnoreRules::defaults() {
  IgnoreRules rules;
  rules.names.assign(kDefaultIgnoreNames.begin(), kDefaultIgnoreNames.end());
  return rules;
}

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  rules.names.emplace_back(".zorv");
  std::size_t count = 0;
  for (std::string_view raw : text::split_lines(text)) {
    if (count >= kMaxRules) break;  // every later line is ignored
    std::string_view line = text::trim(raw);
    if (line.empty() || line.size() > kMaxRuleBytes || line.front() == '#') continue;
    if (line.find_first_of("*?") != std::string_view::npos) {
      rules.patterns.emplace_back(line);
    } else {
      // A line of slashes leaves an empty name, which never matches.
      rules.names.emplace_back(strip_trailing_slashes(line));
    }
    ++count;
  }
  return rules;
}

IgnoreRules IgnoreRules::load(const std::filesystem::path& root) {
  const auto path = root / ".zorvignore";
  if (path_exists(path)) {
    // Every command reads the rules: a link that a checkout brought to a
    // FIFO or a device, or a file no rule file reaches the size of, is
    // unreadable, never waited on or read without end.
    constexpr ReadLimit kRuleFileLimit{16u << 20, "rule file"};
    auto text = read_record_file_following(path, kRuleFileLimit);
    if (text && text::is_valid_utf8(*text)) return parse(*text);
  }
  return defaults();
}

namespace {

// The length of the code point HFS+ leaves out of a name at the start of
// `s` (zero-width joiners and marks, direction controls, the byte-order
// mark), or 0.
std::size_t hfs_ignorable_length(std::string_view s) {
  if (s.size() < 3) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  const auto b1 = static_cast<unsigned char>(s[1]);
  const auto b2 = static_cast<unsigned char>(s[2]);
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x8C && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE))) return 3;
  if (b0 == 0xE2 && b1 == 0x81 && b2 >= 0xAA && b2 <= 0xAF) return 3;
  if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;
  return 0;
}

// The name as HFS+ and NTFS compare it: ASCII lower case, without the code
// points HFS+ ignores.
std::string folded_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    if (const std::size_t skip = hfs_ignorable_length(name)) {
      name.remove_prefix(skip);
      continue;
    }
    const char c = name.front();
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    name.remove_prefix(1);
  }
  return out;
}

// What NTFS drops after a name: nothing, trailing dots and spaces, and an
// alternate stream (":" and anything after it).
bool only_ntfs_trailer(std::string_view rest) {
  for (const char c : rest) {
    if (c == ':') return true;
    if (c != '.' && c != ' ') return false;
  }
  return true;
}

// Whether the folded name is ".<stem>" or its NTFS short name (the stem's
// first six characters, "~" and a digit 1 to 4), with an NTFS trailer.
bool is_spelling_of(std::string_view folded, std::string_view stem) {
  if (folded.size() > stem.size() && folded.front() == '.' && folded.substr(1, stem.size()) == stem) {
    if (only_ntfs_trailer(folded.substr(1 + stem.size()))) return true;
  }
  const std::string_view shortened = stem.substr(0, 6);
  if (folded.size() >= shortened.size() + 2 && folded.starts_with(shortened) &&
      folded[shortened.size()] == '~' && folded[shortened.size() + 1] >= '1' &&
      folded[shortened.size() + 1] <= '4') {
    return only_ntfs_trailer(folded.substr(shortened.size() + 2));
  }
  return false;
}

}  // namespace

bool is_never_tracked_name(std::string_view name) {
  // Every spelling starts with "." or a code point HFS+ ignores, or is a
  // short name holding "~": most names of a walk end here.
  if (name.empty()) return false;
  if (name.front() != '.' && static_cast<unsigned char>(name.front()) < 0x80 &&
      name.find('~') == std::string_view::npos) {
    return false;
  }
  const std::string folded = folded_name(name);
  return std::any_of(kNeverTrackedNames.begin(), kNeverTrackedNames.end(),
                     [&](std::string_view reserved) { return is_spelling_of(folded, reserved.substr(1)); });
}

bool IgnoreRules::is_ignored_name(std::string_view name) const {
  if (name.empty()) return false;
  if (is_never_tracked_name(name)) return true;
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IgnoreRules::matches_pattern(std::string_view base_name) const {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, base_name); });
}

// Single-star backtracking: on a mismatch only the most recent "*" is
// widened by one character, so the work is bounded by pattern length times
// text length, never exponential.
bool glob_match(std::string_view pattern, std::string_view text) {
  const std::u32string pat = text::decode_utf8(pattern);
  const std::u32string txt = text::decode_utf8(text);
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star;  // position of the last "*" seen
  std::size_t star_t = 0;           // text position where that "*" began matching
  while (t < txt.size()) {
    // A literal match is tried before the wildcard, so a "*" in the pattern
    // that meets a "*" in the text is consumed as an ordinary character.
    if (p < pat.size() && (pat[p] == U'?' || pat[p] == txt[t])) {
      ++p;
      ++t;
    } else if (p < pat.size() && pat[p] == U'*') {
      star = p;
      star_t = t;
      ++p;
    } else if (star) {
      ++star_t;
      t = star_t;
      p = *star + 1;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == U'*') ++p;
  return p == pat.size();
}

Result<bool> create_zorvignore(const std::filesystem::path& root) {
  const auto path = root / ".zorvignore";
  if (path_exists(path)) return false;

  std::string out =
      "# .zorvignore — controls which files zorv tracks.\n"
      "# Generated by `zorv init`. Edit freely.\n"
      "#\n"
      "# Syntax: directory names, glob patterns (*.ext), or # comments.\n"
      "# .zorv is always ignored regardless of this file.\n"
      "\n"
      "# --- zorv defaults ---\n";
  for (auto name : kDefaultIgnoreNames) {
    out += name;
    out += '\n';
  }

  const auto gitignore = root / ".gitignore";
  if (path_exists(gitignore)) {
    if (auto text = read_text_file(gitignore)) {
      out += "\n# --- imported from .gitignore ---\n";
      for (std::string_view raw : text::split_lines(*text)) {
        std::string_view line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (is_default_name(strip_trailing_slashes(line))) continue;
        out += line;
        out += '\n';
      }
    }
  }

  ZORV_TRY_VOID(atomic_write(path, out));
  return true;
}

}  // namespace zorv
