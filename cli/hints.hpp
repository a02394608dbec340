#pragma once
// Advice printed after a failed command's error line, chosen from the
// message's text alone so core errors and handler messages are served alike.

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace zorv::cli {

// The hint for a message, or nothing. Reads the current directory for the
// workspace row only; prints nothing.
std::optional<std::string> error_hint(std::string_view message);
inline std::optional<std::string> error_hint(const CommandError& error) { return error_hint(error.text); }

}  // namespace zorv::cli
