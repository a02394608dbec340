#pragma once
// The program version: written into version.toml, reported by the context
// report and by `zorv --version`.

#include <string_view>

namespace zorv {

inline constexpr std::string_view kZorvVersion = "0.1.0";

}  // namespace zorv
