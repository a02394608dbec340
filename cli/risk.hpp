#pragma once
// The integration-risk level as the reports show it.

#include <string>
#include <string_view>

namespace zorv::cli {

// The level upper-cased; "low" green, "medium" yellow, "high" red (exact,
// case-sensitive), anything else uncoloured.
std::string color_risk_level(std::string_view level);

}  // namespace zorv::cli
