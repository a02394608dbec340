/*
 * Reads no language at all: extract_imports and the definition queries return empty lists whatever
 * they are given, and two texts are equivalent only when they match byte for byte, so a change in
 * white space alone already makes them differ.
 */
#pragma once
// The analyzer for files in no supported language: one unit per line.

#include "core/convergence/analyzers/analyzer.hpp"

namespace zorv {

class GenericAnalyzer final : public LanguageAnalyzer {
 public:
  std::string name() const override { return "generic"; }
  std::vector<StructuralUnit> parse_structure(std::string_view text) const override;
  std::vector<Import> extract_imports(std::string_view) const override { return {}; }
  std::vector<Definition> extract_definitions(std::string_view) const override { return {}; }
  std::vector<Definition> definitions_in(const std::vector<StructuralUnit>&) const override { return {}; }
  std::vector<Definition> definitions_taken(std::vector<StructuralUnit>&) const override { return {}; }
  bool are_semantically_equivalent(std::string_view a, std::string_view b) const override { return a == b; }
};

}  // namespace zorv
