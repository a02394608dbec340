/*
 * Builds proposals from a fixed or the current time and checks their JSON form in both directions.
 * Writing is compared as exact text, so the order of keys, the form of times and the omission of
 * unset fields are all tested, while reading accepts other key orders and unknown keys. The
 * remaining tests tie the id to created_at and the status values to their texts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/foundation/jsonio.hpp"
#include "core/records/proposal.hpp"

namespace zorv {
namespace {

TEST(ProposalJson, NewProposalHasExactForm) {
  const Timestamp t = *parse_rfc3339("2026-04-05T06:07:08.25Z");
  Proposal p = Proposal::create_at(t, {"s1", "s2"}, "feat: x", "cli", "single");
  // The id takes the time to the second and drops the .25; created_at keeps it, written with three
  // digits as .250.
  EXPECT_EQ(p.id, "prop-20260405-060708");
  EXPECT_EQ(json::dump_pretty(to_json(p)), R"({
  "id": "prop-20260405-060708",
  "spec_ids": [
    "s1",
    "s2"
  ],
  "message": "feat: x",
  "proposed_by": "cli",
  "strategy": "single",
  "status": "pending",
  "created_at": "2026-04-05T06:07:08.250Z"
})");
}

TEST(ProposalJson, ResolvedProposalRoundTrips) {
  const std::string text =
      R"({"id":"prop-20260101-000000","spec_ids":[],"message":"m","proposed_by":"a","strategy":"s",)"
      R"("status":"superseded","created_at":"2026-01-01T00:00:00.123456789Z",)"
      R"("resolved_at":"2026-01-02T00:00:00Z","commit_hash":"c0ffee","superseded_by":"prop-20260102-000000"})";
  auto p = Proposal::parse(text);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->status, ProposalStatus::Superseded);
  // Equal text means that nothing was lost: all nine digits of the fraction survive, and the whole
  // second in resolved_at gains no fraction.
  EXPECT_EQ(json::dump_compact(to_json(*p)), text);
}

TEST(ProposalJson, NullOptionalsAndExtraKeysAreDropped) {
  // Null reads as unset here, and the shuffled keys come back in the fixed order.
  auto p = Proposal::parse(R"({"extra":true,"created_at":"2026-01-01T00:00:00Z","status":"accepted",
    "strategy":"single","proposed_by":"cli","message":"m","spec_ids":["a"],"id":"prop-x",
    "resolved_at":null,"commit_hash":null,"superseded_by":null})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_FALSE(p->resolved_at);
  EXPECT_EQ(json::dump_compact(to_json(*p)),
            R"({"id":"prop-x","spec_ids":["a"],"message":"m","proposed_by":"cli","strategy":"single",)"
            R"("status":"accepted","created_at":"2026-01-01T00:00:00Z"})");
}

TEST(ProposalJson, ReaderErrors) {
  // Left without braces so that each case can add its own tail; the third one repeats id this way.
  const std::string base = R"("id":"p","spec_ids":[],"message":"m","proposed_by":"a","strategy":"s")";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{" + base + R"(,"status":"pending"})", "missing field `created_at`"},
      {"{" + base + R"(,"status":"open","created_at":"2026-01-01T00:00:00Z"})",
       "unknown variant `open`, expected one of `pending`, `accepted`, `rejected`, `superseded`"},
      {"{" + base + R"(,"status":"pending","created_at":"2026-01-01T00:00:00Z","id":"q"})", "duplicate field `id`"},
      {"{" + base + R"(,"status":"pending","created_at":"yesterday"})", "invalid value"},
  };
  for (const auto& [text, needle] : cases) {
    auto r = Proposal::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    EXPECT_NE(r.error().message().find(needle), std::string::npos) << r.error().message();
  }
}

TEST(Proposal, IdKeepsWholeSecondsOnly) {
  const Timestamp second = *parse_rfc3339("2026-12-31T23:59:59Z");
  Proposal a = Proposal::create_at(second + std::chrono::milliseconds(100), {}, "m", "a", "s");
  Proposal b = Proposal::create_at(second + std::chrono::milliseconds(900), {}, "m", "a", "s");
  EXPECT_EQ(a.id, "prop-20261231-235959");
  EXPECT_EQ(a.id, b.id);
  EXPECT_NE(a.created_at, b.created_at);

  const auto before = now_utc();
  Proposal now = Proposal::create({"s"}, "m", "cli", "single");
  EXPECT_EQ(now.status, ProposalStatus::Pending);
  EXPECT_GE(now.created_at, before);
  // Derived from created_at instead of a second clock reading, which could already be in the next
  // second.
  EXPECT_EQ(now.id, "prop-" + format_utc(now.created_at, "%Y%m%d-%H%M%S"));
}

TEST(ProposalEnums, Texts) {
  for (auto s : {ProposalStatus::Pending, ProposalStatus::Accepted, ProposalStatus::Rejected,
                 ProposalStatus::Superseded})
    EXPECT_EQ(proposal_status_from_text(json_text(s)), s);
  EXPECT_EQ(json_text(ProposalStatus::Rejected), "rejected");
  EXPECT_EQ(display_name(ProposalStatus::Superseded), "Superseded");
  // Texts are lower case and matched exactly; the capitalised form belongs to display_name.
  EXPECT_FALSE(proposal_status_from_text("Pending"));
}

}  // namespace
}  // namespace zorv
