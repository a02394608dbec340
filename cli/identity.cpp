/*
 * Works out a name for whoever runs the command by trying sources in order and stopping at the
 * first that answers. resolve_agent asks configured_agent, which reads the project's settings and
 * then falls back to detect_agent_from_env. Session values from the environment are reduced to a
 * short tag by the local SipHash code, so names stay brief and repeatable. Changing the hash would
 * give existing sessions new names.
 */
#include "cli/identity.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>

#include "core/repo.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

// `b` must be 1 to 63, since a 64-bit shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// SipHash-1-3 with both keys zero (the keys XOR into the initial state, so
// zero keys leave it as is).
std::uint64_t siphash13_zero_keys(std::string_view bytes) {
  SipState s;
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    // Assembles the word low byte first on any host. The cast to unsigned char keeps bytes from
    // 0x80 up from being sign-extended over the higher bits.
    for (int k = 0; k < 8; ++k) m |= std::uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The length goes in the top byte and the at most seven leftover bytes below it, so they cannot
  // overlap: 11 bytes make one full word and leave three here.
  std::uint64_t b = std::uint64_t(bytes.size()) << 56;
  for (std::size_t k = 0; k < bytes.size() - full; ++k) {
    b |= std::uint64_t(static_cast<unsigned char>(bytes[full + k])) << (8 * k);
  }
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const Context& ctx, const char* name) {
  auto value = ctx.getenv(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::string short_hash(std::string_view text) {
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xFF));
  // Keeps the low 16 bits and pads with zeros, so 0x2a becomes "002a". With 65536 possible tags,
  // different texts can share one.
  return fmt::format("{:04x}", siphash13_zero_keys(bytes) & 0xFFFF);
}

std::optional<std::string> detect_agent_from_env(const Context& ctx) {
  // Used as it stands; the session values below are hashed and prefixed.
  if (auto v = env_text(ctx, "ZORV_AGENT_ID")) return v;
  for (const char* name : {"CLAUDE_CODE_SESSION_ID", "CLAUDE_SESSION_ID", "ANTHROPIC_SESSION_ID"}) {
    if (auto v = env_text(ctx, name)) return "claude-code-" + short_hash(*v);
  }
  // Only the variable's presence counts; the tag comes from this process's id.
  if (env_text(ctx, "CLAUDECODE")) {
    return "claude-code-" + short_hash(std::to_string(static_cast<long long>(::getpid())));
  }
  for (const char* name : {"CODEX_SESSION", "CODEX_SESSION_ID"}) {
    if (auto v = env_text(ctx, name)) return "codex-" + short_hash(*v);
  }
  return std::nullopt;
}

std::optional<std::string> configured_agent(const Context& ctx) {
  // Only the settings are read; the command opens the repository itself.
  if (auto state_dir = Repository::state_dir_for(ctx.location())) {
    if (auto configured = ZorvSettings::load(*state_dir).default_agent) return configured;
  }
  return detect_agent_from_env(ctx);
}

std::string resolve_agent(const std::optional<std::string>& agent, const Context& ctx) {
  if (agent) return *agent;
  return configured_agent(ctx).value_or("human");
}

}  // namespace zorv::cli
