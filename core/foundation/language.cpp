/*
 * Maps paths and language names to languages by scanning two constant tables from the front. A
 * path is first cut down by path_extension and then looked up in kExtensions, while language_name
 * and language_named read the same kNames in opposite directions, which keeps them inverse to each
 * other. The path functions return views into the caller's text, so that text must outlive the
 * result.
 */
#include "core/foundation/language.hpp"

#include <array>
#include <utility>

namespace zorv {

namespace {

constexpr std::array<std::pair<std::string_view, Language>, 10> kExtensions = {{
    {"py", Language::Python},
    {"pyi", Language::Python},
    {"rs", Language::Rust},
    {"go", Language::Go},
    {"ts", Language::TypeScript},
    {"tsx", Language::TypeScript},
    {"js", Language::JavaScript},
    {"jsx", Language::JavaScript},
    {"mjs", Language::JavaScript},
    {"cjs", Language::JavaScript},
}};

// One row per language, so the search by language has a single answer. C is listed here but not in
// kExtensions: "c" is a known name, yet "main.c" gives Unknown.
constexpr std::array<std::pair<std::string_view, Language>, 6> kNames = {{
    {"python", Language::Python},
    {"rust", Language::Rust},
    {"go", Language::Go},
    {"typescript", Language::TypeScript},
    {"javascript", Language::JavaScript},
    {"c", Language::C},
}};

}  // namespace

// The last dot counts even inside a folder name: "a.b/c" gives "b/c", which matches no extension.
std::string_view path_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

std::string_view path_directory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view path_file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Language language_for_path(std::string_view path) {
  const std::string_view ext = path_extension(path);
  for (const auto& [e, language] : kExtensions)
    if (e == ext) return language;
  return Language::Unknown;
}

std::string_view language_name(Language language) {
  for (const auto& [name, l] : kNames)
    if (l == language) return name;
  return {};
}

Language language_named(std::string_view name) {
  for (const auto& [n, language] : kNames)
    if (n == name) return language;
  return Language::Unknown;
}

}  // namespace zorv
