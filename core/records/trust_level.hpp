#pragma once
// How far an agent's work is trusted: its own header, for the convergence
// records that carry it without the rest of the agent records (and the JSON
// library those need). Defined with the agent records (agent.cpp).

#include <optional>
#include <string_view>

namespace zorv {

enum class TrustLevel { Full, Standard, Restricted, Untrusted };

std::string_view json_text(TrustLevel level);
std::string_view display_name(TrustLevel level);

// Exact JSON texts only.
std::optional<TrustLevel> trust_level_from_text(std::string_view text);

// User input: lower-cased (not trimmed), then one of the four JSON texts.
std::optional<TrustLevel> trust_level_from_str_loose(std::string_view text);

}  // namespace zorv
