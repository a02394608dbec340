// Proposals: supersession, distinct ids, the lifecycle and its errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/repo/proposals.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::IsOk;
using zorv::testing::read_text;
using zorv::testing::write_text;

class ProposalsTest : public testing::ProjectRepoTest {};

// The three setup proposals share no spec with each other, so none supersedes another and all are
// still pending before the accept.
TEST_F(ProposalsTest, ProposalsSupersedeOnlyPendingOnesSharingASpec) {
  auto old_bc = create_proposal(*repo_, {"b", "c"}, "m1", "agent", "squash");
  auto old_d = create_proposal(*repo_, {"d"}, "m2", "agent", "squash");
  auto accepted = create_proposal(*repo_, {"a"}, "m3", "agent", "squash");
  ASSERT_TRUE(old_bc && old_d && accepted);
  ASSERT_TRUE(accept_proposal(*repo_, accepted->id));

  // {"a", "b"} overlaps old_bc on "b" alone, so one common spec is enough to supersede. It also
  // overlaps the accepted proposal on "a", which must stay as it is because it is no longer
  // pending; old_d shares nothing.
  auto fresh = create_proposal(*repo_, {"a", "b"}, "new", "agent", "squash");
  ASSERT_THAT(fresh, IsOk());
  auto bc = load_proposal(*repo_, old_bc->id);
  EXPECT_EQ(bc->status, ProposalStatus::Superseded);
  EXPECT_EQ(bc->superseded_by, fresh->id);
  EXPECT_TRUE(bc->resolved_at);
  EXPECT_EQ(load_proposal(*repo_, old_d->id)->status, ProposalStatus::Pending);
  EXPECT_EQ(load_proposal(*repo_, accepted->id)->status, ProposalStatus::Accepted);
  EXPECT_FALSE(load_proposal(*repo_, accepted->id)->superseded_by);
}

TEST_F(ProposalsTest, ProposalsInOneSecondGetDistinctIds) {
  std::vector<Proposal> made;
  for (int i = 0; i < 4; ++i) {
    // A different spec for each proposal keeps them from superseding one another.
    auto p = create_proposal(*repo_, {"s" + std::to_string(i)}, "m", "agent", "squash");
    ASSERT_THAT(p, IsOk());
    made.push_back(*p);
  }
  std::set<std::string> ids;
  for (const Proposal& p : made) {
    // Loading starts only after all four are made: a repeated id would have replaced an earlier
    // file, and its spec_ids would then be those of the later proposal.
    ids.insert(p.id);
    EXPECT_TRUE(p.id.starts_with("prop-")) << p.id;
    EXPECT_EQ(load_proposal(*repo_, p.id)->spec_ids, p.spec_ids) << "overwritten: " << p.id;
  }
  EXPECT_EQ(ids.size(), made.size());
  // Ids within one second carry "-2", "-3" ... after the plain one.
  const std::string base = "prop-" + format_utc(made[0].created_at, "%Y%m%d-%H%M%S");
  EXPECT_EQ(made[0].id, base);
  // The clock may have moved on to the next second between two calls, and then no suffix is due.
  // substr(5) drops "prop-" and leaves the time stamp to compare.
  if (format_utc(made[1].created_at, "%Y%m%d-%H%M%S") == base.substr(5)) {
    EXPECT_EQ(made[1].id, base + "-2");
  }

  auto list = list_proposals(*repo_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(list->front().id, made.back().id);  // newest first
  EXPECT_EQ(list->back().id, made.front().id);
}

TEST_F(ProposalsTest, ProposalLifecycleAndErrors) {
  auto p = create_proposal(*repo_, {"x"}, "m", "agent", "squash");
  ASSERT_TRUE(p);
  auto acc = accept_proposal(*repo_, p->id);
  ASSERT_TRUE(acc);
  // Accepting without a hash stores an empty string, in the file too, while a rejected proposal
  // has no commit_hash at all. The real hash is filled in afterwards by update_proposal_hash.
  EXPECT_EQ(acc->commit_hash, "");
  EXPECT_NE(read_text(zorv() / "proposals" / (p->id + ".json")).find("\"commit_hash\": \"\""),
            std::string::npos);
  ASSERT_TRUE(update_proposal_hash(*repo_, p->id, "cafe"));
  EXPECT_EQ(load_proposal(*repo_, p->id)->commit_hash, "cafe");
  EXPECT_EQ(err(reject_proposal(*repo_, p->id)),
            "proposal '" + p->id + "' is not pending (status: Accepted)");

  auto q = create_proposal(*repo_, {"y"}, "m", "agent", "squash");
  ASSERT_TRUE(reject_proposal(*repo_, q->id));
  EXPECT_EQ(err(reject_proposal(*repo_, q->id)),
            "proposal '" + q->id + "' is not pending (status: Rejected)");
  EXPECT_FALSE(load_proposal(*repo_, q->id)->commit_hash);

  EXPECT_EQ(err(load_proposal(*repo_, "prop-none")), "proposal 'prop-none' not found");
  // Loading the damaged file by its id reports the parse error, but the listing passes over it and
  // the .txt file: the two entries are p and q.
  write_text(zorv() / "proposals" / "broken.json", "{ nope");
  write_text(zorv() / "proposals" / "notes.txt", "x");
  EXPECT_TRUE(err(load_proposal(*repo_, "broken")).starts_with("failed to parse proposal: "));
  EXPECT_EQ(list_proposals(*repo_)->size(), 2u);

  // Ids never reach outside proposals/.
  write_text(dir_.path() / "outside.json", read_text(zorv() / "proposals" / (p->id + ".json")));
  // outside.json holds a valid proposal, so the refusal must come from checking the id and not
  // from a failed read.
  for (const char* bad : {"../../outside", "a/b", "..", "", "a\\b"}) {
    auto r = load_proposal(*repo_, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::InvalidInput)) << bad;
    EXPECT_FALSE(update_proposal_hash(*repo_, bad, "h")) << bad;
  }
  // Saving takes the id from the struct, so it needs the same check: from proposals/, "../escape"
  // would land in escape.json one level up.
  Proposal stray = *p;
  stray.id = "../escape";
  EXPECT_FALSE(save_proposal(zorv(), stray));
  EXPECT_FALSE(fs::exists(zorv() / "escape.json"));
}

}  // namespace
}  // namespace zorv
