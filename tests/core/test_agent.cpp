/*
 * Tests how a registered agent is written as JSON and read back, and how a path is judged against
 * the agent's scope. The JSON tests start from new_agent or a literal text, compare the output and
 * parse it again, so a change in key order or formatting shows up. The scope tests run tables
 * through canonicalize_path and the free is_in_scope, and then check the member function, which
 * applies a whole list of patterns. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/records/agent.hpp"

namespace zorv {
namespace {

// An active agent without scope or revocation data; tests change only the fields they need. The
// half second in registered_at shows that milliseconds survive the round trip.
RegisteredAgent new_agent() {
  RegisteredAgent a;
  a.agent_id = "bot";
  a.public_key = std::string(64, 'a');
  a.registered_at = *parse_rfc3339("2026-02-03T04:05:06.500Z");
  a.registered_by = "human";
  a.trust_level = TrustLevel::Restricted;
  a.status = AgentStatus::Active;
  return a;
}

TEST(AgentJson, ActiveAgentWithEmptyScope) {
  // The empty scope is still written, as [], while the unset revocation fields leave no key at
  // all. The raw string is interrupted only to insert the 64-character key.
  const std::string expected = R"({
  "agent_id": "bot",
  "public_key": ")" + std::string(64, 'a') + R"(",
  "registered_at": "2026-02-03T04:05:06.500Z",
  "registered_by": "human",
  "trust_level": "restricted",
  "scope_constraints": [],
  "status": "active"
})";
  EXPECT_EQ(json::dump_pretty(to_json(new_agent())), expected);
  auto back = RegisteredAgent::parse(expected);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(json::dump_pretty(to_json(*back)), expected);
}

TEST(AgentJson, RevokedAgentRoundTrips) {
  RegisteredAgent a = new_agent();
  a.scope_constraints = {"src/", "docs/*.md"};
  a.status = AgentStatus::Revoked;
  // A time on the full second is written without a fraction, unlike registered_at, which keeps its
  // .500.
  a.revoked_at = *parse_rfc3339("2026-03-01T00:00:00Z");
  a.revocation_reason = "leaked key";
  const std::string text = json::dump_compact(to_json(a));
  EXPECT_EQ(text, R"({"agent_id":"bot","public_key":")" + std::string(64, 'a') +
                      R"(","registered_at":"2026-02-03T04:05:06.500Z","registered_by":"human",)"
                      R"("trust_level":"restricted","scope_constraints":["src/","docs/*.md"],)"
                      R"("status":"revoked","revoked_at":"2026-03-01T00:00:00Z",)"
                      R"("revocation_reason":"leaked key"})");
  auto back = RegisteredAgent::parse(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(json::dump_compact(to_json(*back)), text);
}

// A null revocation field reads as unset, and a missing scope as an empty list. The unknown key is
// dropped on reading, so writing the record again loses it.
TEST(AgentJson, ReaderSkipsUnknownKeysAndDefaultsScope) {
  auto r = RegisteredAgent::parse(R"({"agent_id":"b","public_key":"k","registered_at":"2026-01-01T00:00:00Z",
    "registered_by":"h","trust_level":"full","status":"suspended","future":{"x":[1]},
    "revoked_at":null,"revocation_reason":null})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->scope_constraints.empty());
  EXPECT_EQ(r->status, AgentStatus::Suspended);
  EXPECT_FALSE(r->revoked_at);
  const std::string out = json::dump_compact(to_json(*r));
  EXPECT_EQ(out.find("future"), std::string::npos);
  EXPECT_NE(out.find(R"("scope_constraints":[])"), std::string::npos);
}

TEST(AgentJson, ReaderErrors) {
  // Leaves out trust_level, status and the braces, so each case adds just what it is about. An
  // explicit null for the scope is an error, although a missing scope is allowed.
  const std::string base =
      R"("agent_id":"b","public_key":"k","registered_at":"2026-01-01T00:00:00Z","registered_by":"h")";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{" + base + R"(,"trust_level":"full"})", "missing field `status`"},
      {"{" + base + R"(,"status":"active"})", "missing field `trust_level`"},
      {"{" + base + R"(,"trust_level":"Full","status":"active"})", "unknown variant `Full`"},
      {"{" + base + R"(,"trust_level":"full","status":"active","scope_constraints":null})", "invalid type: null"},
      {"{" + base + R"(,"trust_level":"full","status":"active","status":"revoked"})", "duplicate field `status`"},
      {"\"bot\"", "expected struct RegisteredAgent"},
  };
  for (const auto& [text, needle] : cases) {
    auto r = RegisteredAgent::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    EXPECT_NE(r.error().message().find(needle), std::string::npos) << r.error().message();
  }
}

TEST(AgentEnums, TextsAndLooseTrustParse) {
  EXPECT_EQ(json_text(TrustLevel::Untrusted), "untrusted");
  EXPECT_EQ(display_name(TrustLevel::Full), "Full");
  EXPECT_EQ(json_text(AgentStatus::Suspended), "suspended");
  EXPECT_EQ(display_name(AgentStatus::Revoked), "Revoked");
  EXPECT_EQ(agent_status_from_text("revoked"), AgentStatus::Revoked);
  // Letter case is ignored, but spaces are not trimmed and short forms are not accepted.
  EXPECT_EQ(trust_level_from_str_loose("Standard"), TrustLevel::Standard);
  EXPECT_EQ(trust_level_from_str_loose("STANDARD"), TrustLevel::Standard);
  EXPECT_EQ(trust_level_from_str_loose("untrusted"), TrustLevel::Untrusted);
  EXPECT_FALSE(trust_level_from_str_loose(" standard"));
  EXPECT_FALSE(trust_level_from_str_loose("std"));
}

TEST(AgentScope, CanonicalizePath) {
  // Leading "./" parts go before a path is judged absolute: ".//a" becomes "/a" and is refused.
  // Runs of slashes shrink to one and a final slash goes, but a "." in the middle stays.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"./src/a.rs", "src/a.rs"},
      {"././src/a.rs", "src/a.rs"},
      {"src//lib///a.rs", "src/lib/a.rs"},
      {"src/", "src"},
      {"./", ""},
      {".", "."},
      {"src/./a.rs", "src/./a.rs"},
      {"a/..", "a/.."},
      {"../a", std::nullopt},
      {"a/../b", std::nullopt},
      {"a..\\b", std::nullopt},
      {"..", std::nullopt},
      {"/tmp/a", std::nullopt},
      {"\\share", std::nullopt},
      {".//a", std::nullopt},
      {"C:/x", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonicalize_path(in), out) << in;
}

TEST(AgentScope, PatternTable) {
  struct Case {
    std::string pattern;
    std::vector<std::string> inside;
    std::vector<std::string> outside;
  };
  // A plain pattern matches whole path parts, so "src" covers src/a.rs but not src.rs. A star also
  // crosses slashes, as in src/x/y.rs, and a question mark is literal. Only the path is
  // canonicalized, not the pattern: "./src/a.rs" becomes "src/a.rs", so the pattern "./src/"
  // matches nothing here.
  const std::vector<Case> cases = {
      {"src/", {"src", "src/a.rs", "src/x/y.rs", "./src/a.rs"}, {"srcx/a.rs", "lib/src/a.rs", "SRC/a.rs", "sr"}},
      {"src", {"src", "src/a.rs"}, {"src.rs", "srcx/a.rs"}},
      {"/", {"a", "deep/x/y", ""}, {"../x", "/abs"}},
      {"src/*.rs", {"src/a.rs", "src/x/y.rs"}, {"src/a.py", "lib/src/a.rs"}},
      {"*", {"anything/at/all"}, {"../up"}},
      {"docs/?.md", {"docs/?.md", "docs/?.md/x"}, {"docs/a.md"}},
      {"src*/", {"src*", "src*/a"}, {"srcx/a"}},  // "*" is literal in a directory pattern
      {"./src/", {}, {"src/a.rs", "./src/a.rs", "src"}},
      {"", {"", "./"}, {"a"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> scope = {c.pattern};
    for (const auto& p : c.inside) EXPECT_TRUE(is_in_scope(scope, p)) << c.pattern << " / " << p;
    for (const auto& p : c.outside) EXPECT_FALSE(is_in_scope(scope, p)) << c.pattern << " / " << p;
  }
}

TEST(AgentScope, EmptyScopeAllowsEverythingOtherwiseTraversalRefused) {
  RegisteredAgent a = new_agent();
  for (const char* p : {"../outside", "/abs", "src/a.rs"}) EXPECT_TRUE(a.is_in_scope(p)) << p;
  // From here on a scope is set, so paths are canonicalized first; "/" covers the whole tree but
  // not what lies outside it.
  a.scope_constraints = {"/"};
  EXPECT_FALSE(a.is_in_scope("../outside"));
  EXPECT_FALSE(a.is_in_scope("/abs"));
  EXPECT_FALSE(a.is_in_scope("src/../../etc/passwd"));
  // Any pattern of the list may decide, whatever its position.
  a.scope_constraints = {"docs/", "src/*.rs", "README.md"};
  EXPECT_TRUE(a.is_in_scope("README.md"));
  EXPECT_TRUE(a.is_in_scope("src/a.rs"));
  EXPECT_TRUE(a.is_in_scope("docs/x"));
  EXPECT_FALSE(a.is_in_scope("README.md.bak"));
  EXPECT_FALSE(a.is_in_scope("lib/a.rs"));
}

}  // namespace
}  // namespace zorv
