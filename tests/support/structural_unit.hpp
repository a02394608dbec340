#pragma once
// A structural unit of the given kind and content, for tests that build
// conflict regions by hand.

#include <optional>
#include <string>
#include <utility>

#include "core/convergence/types.hpp"

namespace zorv::testing {

inline StructuralUnit unit(UnitKind k, std::string content, std::optional<std::string> name = std::nullopt) {
  return StructuralUnit::make(k, std::move(name), 0, 1, std::move(content));
}

}  // namespace zorv::testing
