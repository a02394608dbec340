#pragma once
// Who is acting: the `--agent` option, the project's settings, the
// identity a coding agent leaves in the environment, or "human".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/context.hpp"

namespace zorv::cli {

// Four lowercase hex digits derived from the text (SipHash-1-3, zero keys,
// over the bytes and one 0xFF); one value always gives the same tag.
std::string short_hash(std::string_view text);

// The identity the environment names, first match of ZORV_AGENT_ID,
// CLAUDE_CODE_SESSION_ID, CLAUDE_SESSION_ID, ANTHROPIC_SESSION_ID,
// CLAUDECODE, CODEX_SESSION, CODEX_SESSION_ID; values that are not valid
// UTF-8 count as absent.
std::optional<std::string> detect_agent_from_env(const Context& ctx);

// The settings' default_agent of the repository opened from the context's
// directory, else the environment's identity; nothing when neither names
// one.
std::optional<std::string> configured_agent(const Context& ctx);

// `agent` when given; else configured_agent; else "human". Never fails:
// every failure moves on to the next source.
std::string resolve_agent(const std::optional<std::string>& agent, const Context& ctx);

}  // namespace zorv::cli
