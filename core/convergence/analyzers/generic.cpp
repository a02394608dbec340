/*
 * Labels each line as blank or other by whether trimming leaves anything, and stores the untrimmed
 * line, so indentation survives and an empty text gives no units.
 */
#include "core/convergence/analyzers/generic.hpp"

#include "core/foundation/text.hpp"

namespace zorv {

std::vector<StructuralUnit> GenericAnalyzer::parse_structure(std::string_view text) const {
  auto lines = analyzer_detail::lines_of(text);
  std::vector<StructuralUnit> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto kind = text::trim(lines[i]).empty() ? UnitKind::Blank : UnitKind::Other;
    out.push_back(analyzer_detail::make_unit(kind, i, i + 1, std::string(lines[i])));
  }
  return out;
}

}  // namespace zorv
