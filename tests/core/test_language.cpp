/*
 * Checks how a path is mapped to a language by its extension, and that language names convert back
 * to the same value.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/foundation/language.hpp"

namespace zorv {
namespace {

TEST(LanguageForPath, EveryExtensionAndTheEdges) {
  using L = Language;
  // The match is case-sensitive and uses the text after the last dot, so a.py.orig is unknown.
  // Without a dot the whole path is compared: "go" matches, "bin/go" does not.
  const std::vector<std::pair<std::string, L>> cases = {
      {"a.py", L::Python},         {"stubs/a.pyi", L::Python},  {"src/lib.rs", L::Rust},
      {"main.go", L::Go},          {"types.d.ts", L::TypeScript}, {"src/App.tsx", L::TypeScript},
      {"a.js", L::JavaScript},     {"a.jsx", L::JavaScript},    {"a.mjs", L::JavaScript},
      {"a.cjs", L::JavaScript},    {"a.c", L::Unknown},         {"a.h", L::Unknown},
      {"README.md", L::Unknown},   {"Makefile", L::Unknown},    {"v1.2/Makefile", L::Unknown},
      {"A.PY", L::Unknown},        {"x.Go", L::Unknown},        {"a.py.orig", L::Unknown},
      {".", L::Unknown},           {"", L::Unknown},            {".py", L::Python},
      // a path without a dot is read whole
      {"go", L::Go},               {"bin/go", L::Unknown},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(language_for_path(path), want) << path;
  EXPECT_EQ(path_extension("dist/a.tar.gz"), "gz");
  EXPECT_EQ(path_extension("Makefile"), "Makefile");
}

TEST(LanguageForPath, NamesGoBothWays) {
  // C is listed because it has a name, although no C extension maps to it above. Unknown is left
  // out since its name is empty.
  for (Language l : {Language::Python, Language::Rust, Language::Go, Language::TypeScript, Language::JavaScript,
                     Language::C}) {
    EXPECT_FALSE(language_name(l).empty());
    EXPECT_EQ(language_named(language_name(l)), l) << language_name(l);
  }
  EXPECT_EQ(language_name(Language::TypeScript), "typescript");
  EXPECT_EQ(language_name(Language::Unknown), "");
  EXPECT_EQ(language_named("generic"), Language::Unknown);
  // Names are matched in lower case only.
  EXPECT_EQ(language_named("Python"), Language::Unknown);
}

}  // namespace
}  // namespace zorv
