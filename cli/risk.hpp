#pragma once
// The integration-risk level as the reports show it.

#include <string>
#include <string_view>

#include "cli/context.hpp"

namespace zorv::cli {

// The level upper-cased; "low" green, "medium" yellow, "high" red (exact,
// case-sensitive), anything else uncoloured.
std::string color_risk_level(const Context& ctx, std::string_view level);

}  // namespace zorv::cli
