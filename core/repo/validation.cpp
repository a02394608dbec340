// Post-convergence validation: lost content, broken bracket balance and
// orphaned local imports in the merged files.

#include "core/repo/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/libicu_loader.hpp"
#include "core/repo/quality.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using merge_checks::count_brackets;
using merge_checks::read_project_text;
using merge_checks::text_lines;

// Modules of the Python standard library that are never local files.
constexpr std::string_view kStandardModules[] = {
    "os",        "re",         "io",         "sys",         "abc",         "csv",
    "json",      "math",       "time",       "copy",        "glob",        "http",
    "enum",      "typing",     "random",     "string",      "shutil",      "urllib",
    "socket",    "pathlib",    "logging",    "hashlib",     "sqlite3",     "datetime",
    "unittest",  "tempfile",   "argparse",   "textwrap",    "functools",   "itertools",
    "threading", "subprocess", "contextlib", "collections", "dataclasses", "multiprocessing",
};

// Names are compared exactly, case included, so "os" matches and "OS" does not. The caller has
// already dropped names with a dot, which is why the table holds top-level modules alone.
bool is_standard_module(std::string_view name) {
  return std::find(std::begin(kStandardModules), std::end(kStandardModules), name) !=
         std::end(kStandardModules);
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

// The leading run of characters that may form a package name.
std::u32string package_name_run(std::string_view s) {
  // Working on code points lets a multi-byte letter be judged as one character. The run stops at
  // the first version, extra or marker sign: "uvicorn[standard]>=0.2" gives "uvicorn", and a text
  // that opens with such a sign gives an empty run, which callers must expect.
  std::u32string chars = text::decode_utf8(s);
  const auto end = std::find_if(chars.begin(), chars.end(), [](char32_t c) {
    return !(text::is_alphanumeric(c) || c == U'-' || c == U'_');
  });
  chars.erase(end, chars.end());
  return chars;
}

// Python package names compare lower-cased with "-" read as "_".
std::string normalised_package(std::u32string_view name) {
  std::string out = text::to_lower(text::encode_utf8(name));
  // Replacing single bytes cannot split a character, since UTF-8 uses no ASCII byte inside a
  // multi-byte one. "Typing-Extensions" ends up as "typing_extensions", the spelling an import
  // statement can use.
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

void add_requirements(std::set<std::string>& names, std::string_view content) {
  for (std::string_view line : text_lines(content)) {
    const std::string_view t = text::trim(line);
    // A leading "-" marks an option for pip, such as "-r other.txt", not a package.
    if (t.empty() || t.starts_with('#') || t.starts_with('-')) continue;
    const std::u32string run = package_name_run(t);
    if (!run.empty()) names.insert(normalised_package(run));
  }
}

// Read as plain lines: every key and list entry counts as a name, section
// headers in brackets do not.
void add_pyproject(std::set<std::string>& names, std::string_view content) {
  // Quotes and commas are peeled from both ends so that an array entry on its own line, such as
  // "requests>=2", with its quotes and trailing comma, yields its bare name.
  const auto is_quote_or_comma = [](char c) { return c == '"' || c == '\'' || c == ','; };
  for (std::string_view line : text_lines(content)) {
    std::string_view t = text::trim(line);
    while (t.starts_with('-')) t.remove_prefix(1);
    // Removing a list dash can leave a space in front, which would hide a quote from the loop that
    // follows.
    t = text::trim(t);
    while (!t.empty() && is_quote_or_comma(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_quote_or_comma(t.back())) t.remove_suffix(1);
    if (t.empty()) continue;
    const std::u32string run = package_name_run(t);
    // The size test has to come first: it also rejects an empty run, for which front() would be
    // undefined. A header such as "[project]" gives an empty run because "[" ends it at once. The
    // size is in bytes, so a lone ASCII letter is dropped.
    if (text::encode_utf8(run).size() < 2 || !is_alphabetic(run.front())) continue;
    names.insert(normalised_package(run));
  }
}

void add_package_json(std::set<std::string>& names, std::string_view content) {
  // A repeated key does not reject the manifest. One that cannot be parsed, or whose top level is
  // not an object, adds no names and reports no error.
  auto doc = json::parse(content, json::ParseOptions{.reject_duplicate_keys = false});
  if (!doc || !doc->is_object()) return;
  for (std::string_view member : {"dependencies", "devDependencies"}) {
    const json::Node* deps = doc->get(member);
    if (deps == nullptr || !deps->is_object()) continue;
    for (const std::string& key : deps->keys) {
      // Keys go in as written, without the lower-casing and "-" to "_" change that the Python
      // manifests get.
      names.insert(key);
      // "@scope/pkg" is also imported as "pkg".
      if (!key.starts_with('@')) continue;
      const std::size_t slash = key.find('/');
      if (slash == std::string::npos) continue;
      const std::size_t next = key.find('/', slash + 1);
      // For "@scope/pkg/sub" the slashes are at 6 and 10, so the 10 - 6 - 1 = 3 characters from
      // index 7 give "pkg". Without a second slash npos is passed on as the length and the rest of
      // the key is taken.
      names.insert(key.substr(slash + 1, next == std::string::npos ? next : next - slash - 1));
    }
  }
}

std::set<std::string> declared_dependencies(const std::filesystem::path& root) {
  // The three manifests feed one set whatever the language of the importing file, and one that
  // cannot be read just adds nothing.
  std::set<std::string> names;
  if (auto content = read_project_text(root, "requirements.txt")) add_requirements(names, *content);
  if (auto content = read_project_text(root, "pyproject.toml")) add_pyproject(names, *content);
  if (auto content = read_project_text(root, "package.json")) add_package_json(names, *content);
  return names;
}

// The first whitespace-separated word of s.
std::string first_word(std::string_view s) {
  const std::u32string chars = text::decode_utf8(text::trim_start(s));
  const auto end = std::find_if(chars.begin(), chars.end(), text::is_whitespace);
  // With no whitespace in the text the end iterator makes the whole text the word; blank input
  // gives an empty string.
  return text::encode_utf8(std::u32string_view(chars.data(), end - chars.begin()));
}

bool exists_locally(const std::filesystem::path& root, const std::filesystem::path& parent,
                    const std::string& module) {
  const std::string file = module + ".py";
  // A module is either a file or a directory with "__init__.py", sought under the root and beside
  // the importing file. `parent` is relative to the root, so for "pkg/a.py" importing "b" both
  // "b.py" and "pkg/b.py" will do.
  return path_exists(root / file) || path_exists(root / module / "__init__.py") ||
         path_exists(root / parent / file) || path_exists(root / parent / module / "__init__.py");
}

void check_lost_content(std::vector<std::string>& findings, const FileDecision& decision,
                        std::string_view merged,
                        const std::map<std::string, std::string>& left_versions,
                        const std::map<std::string, std::string>& right_versions,
                        std::string_view base_spec) {
  for (const FileAlternative& alternative : decision.alternatives) {
    // This picks the side whose text the alternative stands for. The emptiness test keeps an
    // omitted `base_spec` from matching an alternative with an empty spec.
    const bool left =
        alternative.spec == "accumulated" || (!base_spec.empty() && alternative.spec == base_spec);
    const auto& versions = left ? left_versions : right_versions;
    const auto version = versions.find(decision.path);
    if (version == versions.end()) continue;

    std::uint64_t significant = 0;
    std::uint64_t kept = 0;
    for (std::string_view line : text_lines(version->second)) {
      if (text::trim(line).empty()) continue;
      ++significant;
      // The line is sought with its indentation but anywhere in the merged text, so moved lines
      // count as kept while re-indented to a smaller depth they do not. A line that occurs twice
      // in the input is counted twice.
      if (merged.find(line) != std::string_view::npos) ++kept;
    }
    // Too little text to judge by.
    if (significant < 4) continue;
    // The minimum of four significant lines above also keeps the divisor from being zero.
    const double ratio = static_cast<double>(kept) / static_cast<double>(significant);
    // With 10 significant lines, 3 kept ones give 0.3 and pass, while 2 give 0.2 and are reported
    // as 20%.
    if (ratio >= 0.3) continue;
    findings.push_back(fmt::format(
        "NO_LOSS: {}: spec '{}' contributed {} significant lines but only {:.0f}% appear in merged "
        "result",
        decision.path, alternative.spec, significant, std::nearbyint(ratio * 100.0)));
  }
}

// A side absent from its map counts as balanced.
bool balanced_input(const std::map<std::string, std::string>& versions, const std::string& path) {
  const auto version = versions.find(path);
  if (version == versions.end()) return true;
  const auto counts = count_brackets(version->second);
  // Only the totals are compared, not the nesting, the same measure the merged file is held to.
  return counts.opens == counts.closes;
}

void check_orphan_imports(std::vector<std::string>& findings, const std::filesystem::path& root,
                          const FileDecision& decision, std::string_view merged) {
  const std::string& path = decision.path;
  if (path.size() < 3 ||
      !(path.ends_with(".py") || path.ends_with(".js") || path.ends_with(".ts"))) {
    return;
  }
  // Built after the suffix test, so files of other types cost no manifest reads. Each matching
  // decision reads the manifests afresh.
  const std::set<std::string> declared = declared_dependencies(root);
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  for (std::string_view line : text_lines(merged)) {
    const std::string_view t = text::trim(line);
    // Trimming beforehand lets an import inside a function or a try block be seen too.
    if (!t.starts_with("from ") || t.find(" import ") == std::string_view::npos) continue;
    // Index 5 is just past "from ", so "from utils import x" gives "utils".
    const std::string module = first_word(t.substr(5));
    // Relative and dotted modules are not looked up.
    if (module.find('.') != std::string::npos) continue;
    // Any one of the three is enough to accept the name; a finding needs all of them to miss.
    if (exists_locally(root, parent, module) || is_standard_module(module) ||
        declared.contains(module)) {
      continue;
    }
    findings.push_back(fmt::format(
        "IMPORT_ORPHAN: {}: imports '{}' but no matching file found — may be orphaned after merge",
        path, module));
  }
}

}  // namespace

std::vector<std::string> post_convergence_validation(
    const std::filesystem::path& root, const std::vector<FileDecision>& decisions,
    const std::map<std::string, std::string>& left_versions,
    const std::map<std::string, std::string>& right_versions, std::string_view base_spec) {
  std::vector<std::string> findings;
  for (const FileDecision& decision : decisions) {
    const auto merged = read_project_text(root, decision.path);
    // A path whose merged text cannot be read has nothing to compare, so it gets none of the three
    // checks.
    if (!merged) continue;

    check_lost_content(findings, decision, *merged, left_versions, right_versions, base_spec);

    const auto counts = count_brackets(*merged);
    // An imbalance that one input already had is not blamed on the merge. A path missing from both
    // maps counts as balanced on both sides, so an unbalanced merged file is then reported.
    if (counts.opens != counts.closes && balanced_input(left_versions, decision.path) &&
        balanced_input(right_versions, decision.path)) {
      findings.push_back(fmt::format(
          "BRACKET_BALANCE: {}: merged file has unbalanced brackets (opens={}, closes={}) but both "
          "inputs were balanced",
          decision.path, counts.opens, counts.closes));
    }

    check_orphan_imports(findings, root, decision, *merged);
  }
  return findings;
}

}  // namespace zorv
