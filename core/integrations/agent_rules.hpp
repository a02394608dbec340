#pragma once
// Rules every front end (command line, MCP server, Python module) applies
// to coding agents the same way: the context token that shows an agent
// looked at the project state before sealing, and the refusal of an agent
// seal that is linked to no spec.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/store/location.hpp"

namespace zorv {

// The file holding the Unix seconds of the last context run where a command
// runs: `.zorv/.context_token` of a project directory; for a workspace
// directory whose pointer is followed, the `.context_token` beside the
// workspace's other state in its project (`.zorv/workspaces/<name>/`), so
// each workspace, and the agent working in it, has a token of its own. A
// pointer that is not followed leaves the directory plain; a broken one is
// its error.
Result<std::filesystem::path> context_token_path(const Location& where);

// A token older than this many seconds counts as missing.
inline constexpr std::int64_t kContextTokenMaxAge = 14400;

// Records `now` as the token (decimal, no line end). Creates no
// directory: fails where the token's directory does not exist.
Result<void> write_context_token(const Location& where, std::int64_t now);

// The number in a token file's content (surrounding white space and one
// leading sign allowed); nothing for an empty, non-numeric or overflowing
// content.
std::optional<std::int64_t> parse_context_token(std::string_view content);

// The token of a location; a missing or unreadable file, or a broken
// pointer, counts as none.
std::optional<std::int64_t> read_context_token(const Location& where);

// True while `now - token` is below the maximum age (a future token is fresh).
bool context_token_fresh(std::optional<std::int64_t> token, std::int64_t now);

// An identity that came from the environment is a coding agent, and an
// agent's seal must be linked to a spec; people may seal without one.
bool seal_without_spec_refused(bool identity_from_environment, bool has_spec);

}  // namespace zorv
