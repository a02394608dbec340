/*
 * Exercises the life of a registered agent on a throwaway project: registering, loading, listing,
 * the trust a record grants, updating, suspending, reactivating and revoking. The agent functions
 * keep their results under the project's state directory, so the tests look at both returned
 * values and the files in "agents", "keys" and "security". Refused calls are checked by comparing
 * a record's bytes before and after. The revocation tests first build a chain of seals with chosen
 * times, then revoke with a window start and read back which seals were flagged and why.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/records/agent.hpp"
#include "core/store/keystore.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/security.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// Adds path helpers and two builders to the shared repository fixture. The builders write real
// state, so a test's later calls see what earlier ones left, and the order of calls within a test
// matters.
class AgentsTest : public RepoTest {
 protected:
  fs::path record(const std::string& id) const { return repo_.state_dir() / "agents" / (id + ".json"); }
  fs::path keys() const { return repo_.state_dir() / "keys"; }

  // Registers with Standard trust and the scope "src/", values that later checks compare against.
  // A failure is recorded without ending the test, and a default agent comes back so that the
  // caller can go on.
  RegisteredAgent reg(const std::string& id) {
    auto a = register_agent(repo_, id, "tester", TrustLevel::Standard, {"src/"});
    EXPECT_TRUE(a) << (a ? "" : a.error().message());
    return a ? *a : RegisteredAgent{};
  }

  // Builds a seal directly instead of going through zorv::seal, so the test picks its agent,
  // parent and time. Passing the parent hands on both its id and its chain hash; std::nullopt
  // starts a chain with neither.
  Seal add(const std::optional<Seal>& parent, const std::string& agent, int minute) {
    Seal s = Seal::create(parent ? std::optional(parent->id) : std::nullopt, "tree",
                          AgentIdentity{.id = agent}, std::nullopt, TaskStatus::InProgress, {}, {},
                          "s", {}, parent ? parent->chain_hash : std::nullopt);
    // Times lie in the past and grow with the minute: 1 gives about 59 minutes ago, 4 about 56.
    // That keeps them before a revocation made now. The value is set before secure runs, so secure
    // works on the final time.
    s.timestamp = now_utc() - std::chrono::hours(1) + std::chrono::minutes(minute);
    // A null key leaves the seal unsigned.
    s.secure(nullptr);
    EXPECT_TRUE(Repository::save_seal(repo_.state_dir(), s));
    // HEAD must name the new seal, or history read from HEAD would not reach it. Each call
    // therefore moves HEAD, also when the parent is an older seal.
    write_text(repo_.workspace_dir() / "HEAD", s.id);
    return s;
  }
};

TEST_F(AgentsTest, RegisterLoadListRoundTrip) {
  EXPECT_TRUE(list_agents(repo_)->empty());
  RegisteredAgent beta = reg("beta");
  // The ids go in as beta, ab, a, alpha, so the sorted list expected below cannot come from
  // registration order. "a", "ab" and "alpha" also share a first letter, which tests the
  // comparison past it.
  reg("ab");
  reg("a");
  RegisteredAgent alpha = reg("alpha");
  EXPECT_EQ(beta.status, AgentStatus::Active);
  EXPECT_EQ(beta.registered_by, "tester");
  EXPECT_EQ(beta.scope_constraints, std::vector<std::string>{"src/"});
  EXPECT_EQ(beta.public_key.size(), 64u);
  EXPECT_EQ(read_text(keys() / "beta.pub"), beta.public_key);
  EXPECT_TRUE(fs::exists(keys() / "beta.enc"));

  auto loaded = load_agent(repo_, "alpha");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->public_key, alpha.public_key);
  EXPECT_EQ(loaded->registered_at, alpha.registered_at);

  // Three strays that listing has to pass over without failing: a file with another extension, a
  // record that does not parse, and a valid record whose file name is no valid id.
  write_text(repo_.state_dir() / "agents" / "notes.txt", "x");
  write_text(repo_.state_dir() / "agents" / "broken.json", "{");
  write_text(repo_.state_dir() / "agents" / "bad id.json", read_text(record("beta")));
  auto list = list_agents(repo_);
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& a : *list) ids.push_back(a.agent_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "ab", "alpha", "beta"}));

  EXPECT_EQ(load_agent(repo_, "nobody").error().message(), "agent not found: nobody");
}

// Trust comes from registering an agent here: a record that loads grants
// its level, none grants nothing, and one git tracks came with the
// repository (signed under keys every clone holds) and grants nothing.
TEST_F(AgentsTest, OnlyARecordOfThisProjectGrantsTrust) {
  // With the state directory ignored, git does not pick the records up by itself; tracking one
  // takes the "add -f" below.
  write_text(dir_ / ".gitignore", ".zorv/\n");
  ASSERT_TRUE(testing::make_git_project(dir_.path()));
  ASSERT_TRUE(register_agent(repo_, "lead", "tester", TrustLevel::Full, {}));
  ASSERT_TRUE(register_agent(repo_, "mate", "tester", TrustLevel::Restricted, {}));
  EXPECT_EQ(granted_trust_level(repo_, "lead"), TrustLevel::Full);
  EXPECT_EQ(granted_trust_level(repo_, "mate"), TrustLevel::Restricted);
  EXPECT_EQ(granted_trust_level(repo_, "nobody"), TrustLevel::Untrusted);

  int status = 0;
  const TempDir home;
  // Staging is enough to count as tracked, as no commit follows. The record's content stays the
  // same, so the drop from Full to Untrusted comes from git's index alone, and "mate" shows that
  // untracked records keep their level.
  testing::run_git(dir_.path(), home.path(), "add -f .zorv/agents/lead.json", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(granted_trust_level(repo_, "lead"), TrustLevel::Untrusted);
  EXPECT_EQ(granted_trust_level(repo_, "mate"), TrustLevel::Restricted);
}

// Opening signs the records older than signing; a record that still has no
// signature, or whose project key is gone, was placed by hand and grants
// nothing, while its agent can still be read.
TEST_F(AgentsTest, ARecordThatCannotBeCheckedGrantsNoTrust) {
  ASSERT_TRUE(register_agent(repo_, "lead", "tester", TrustLevel::Full, {}));
  ASSERT_TRUE(register_agent(repo_, "mate", "tester", TrustLevel::Full, {}));
  auto lead = json::Json::parse(read_text(record("lead")));
  // Only the signature goes; the level in the record still says Full. Loading succeeds, so the
  // missing trust is decided in granted_trust_level and not by a failed read.
  lead.erase("signature");
  write_text(record("lead"), lead.dump());
  ASSERT_TRUE(load_agent(repo_, "lead"));
  EXPECT_EQ(granted_trust_level(repo_, "lead"), TrustLevel::Untrusted);
  EXPECT_EQ(granted_trust_level(repo_, "mate"), TrustLevel::Full);

  // Matching on the stem removes the project key's files whatever their extension. The record of
  // "mate" is not touched, so its loss of trust shows that a signature counts only while the key
  // to check it exists.
  for (const auto& entry : fs::directory_iterator(keys())) {
    if (entry.path().stem() == kProjectKeyAgent) fs::remove(entry.path());
  }
  EXPECT_EQ(granted_trust_level(repo_, "mate"), TrustLevel::Untrusted);
}

TEST_F(AgentsTest, ListWithoutAgentsDirectoryIsEmpty) {
  // A missing directory means no agents, not a read error.
  fs::remove_all(repo_.state_dir() / "agents");
  auto list = list_agents(repo_);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(AgentsTest, DuplicateRegistrationChangesNothing) {
  reg("a1");
  const std::string rec = read_text(record("a1"));
  const std::string pub = read_text(keys() / "a1.pub");
  // The second call differs in registrar, level and scope, so an overwrite would show in the
  // record's bytes. Comparing the .pub file as well catches a key pair replaced before the
  // refusal.
  auto again = register_agent(repo_, "a1", "other", TrustLevel::Full, {});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorKind::AgentAlreadyExists));
  EXPECT_EQ(again.error().message(), "agent 'a1' already exists");
  EXPECT_EQ(read_text(record("a1")), rec);
  EXPECT_EQ(read_text(keys() / "a1.pub"), pub);
}

TEST_F(AgentsTest, InvalidIdsRefusedBeforeAnyPath) {
  // Covers an empty id, a parent step, both kinds of slash, two dots inside a name, a space and a
  // wildcard. Which of the two error kinds applies depends on the id, so the loop accepts either
  // and the lines after it pin one example of each.
  for (const char* id : {"", "../x", "a/b", "a\\b", "x..y", "a b", "a*"}) {
    auto r = register_agent(repo_, id, "t", TrustLevel::Standard, {});
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().is(ErrorKind::InvalidInput) || r.error().is(ErrorKind::PathTraversal)) << id;
    auto l = load_agent(repo_, id);
    ASSERT_FALSE(l) << id;
    // AgentNotFound would mean the id had got as far as a lookup on disk.
    EXPECT_FALSE(l.error().is(ErrorKind::AgentNotFound)) << id;
  }
  EXPECT_TRUE(load_agent(repo_, "../x").error().is(ErrorKind::PathTraversal));
  EXPECT_TRUE(load_agent(repo_, "a b").error().is(ErrorKind::InvalidInput));
  EXPECT_TRUE(list_agents(repo_)->empty());
}

TEST_F(AgentsTest, UnreadableOrMalformedRecordIsAnError) {
  // A directory where the record file belongs exists but cannot be read as text. That must surface
  // as an Io error, since "not found" would make the agent look unregistered. Suspending has to
  // pass the failure on too.
  fs::create_directories(record("dir1"));
  auto r = load_agent(repo_, "dir1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Io)) << r.error().message();
  EXPECT_FALSE(suspend_agent(repo_, "dir1"));

  write_text(record("bad"), "{not json");
  auto b = load_agent(repo_, "bad");
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().is(ErrorKind::Other));
  EXPECT_TRUE(b.error().message().starts_with("agent JSON: ")) << b.error().message();
}

TEST_F(AgentsTest, RecordFiledUnderAnotherIdIsRefused) {
  reg("a1");
  auto other = register_agent(repo_, "b2", "tester", TrustLevel::Full, {});
  ASSERT_TRUE(other);
  ASSERT_TRUE(suspend_agent(repo_, "a1"));
  // a1's suspended record copied over b2's file must not make b2 anything.
  write_text(record("b2"), read_text(record("a1")));
  auto loaded = load_agent(repo_, "b2");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().is(ErrorKind::Other));
  EXPECT_TRUE(loaded.error().message().starts_with("agent JSON: ")) << loaded.error().message();
  // An update with no members set would change nothing, yet it fails, because the stored record
  // must load first.
  EXPECT_FALSE(update_agent(repo_, "b2", AgentUpdate{}));
  auto list = list_agents(repo_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().agent_id, "a1");
  // Sealing as b2 fails closed instead of treating b2 as unregistered.
  auto s = zorv::seal(repo_, {.agent = AgentIdentity{.id = "b2"},
                              .summary = "x",
                              .status = TaskStatus::InProgress,
                              .allow_empty = true});
  // allow_empty is set, so this refusal cannot be put down to a lack of changes.
  EXPECT_FALSE(s);
}

TEST_F(AgentsTest, RevokeFlagsOnlyTheAgentsWindowAndItsDescendants) {
  reg("a1");
  Seal before = add(std::nullopt, "a1", 1);   // before the window
  Seal other = add(before, "a1x", 2);         // another agent, id sharing a prefix
  Seal in1 = add(other, "a1", 3);             // inside the window
  Seal child = add(in1, "b", 4);              // downstream
  Seal grandchild = add(child, "c", 5);       // downstream of downstream
  // A second line of work that never descends from a1's window seals.
  Seal side = add(other, "b", 6);
  // The side line hangs off a spec head, and the next write puts HEAD back on the grandchild,
  // because add had moved it to the side seal. Revocation thus meets two lines that share "before"
  // and "other" but part after them.
  write_text(repo_.workspace_dir() / "heads" / "side-spec", side.id);
  write_text(repo_.workspace_dir() / "HEAD", grandchild.id);
  ASSERT_TRUE(add_spec(repo_, Spec::with_slug("side-spec", "side", "Side", "")));

  // The start equals in1's own time, so an exclusive comparison would miss it. "before" is by the
  // same agent but two minutes earlier, and stays out.
  auto rv = revoke_agent_with_compromise(repo_, "a1", "stolen", in1.timestamp);  // inclusive start
  ASSERT_TRUE(rv);
  auto flags = FlaggedSealStore(repo_.state_dir() / "security" / "flagged-seals.jsonl").load_all();
  ASSERT_TRUE(flags);
  std::map<std::string, FlagReason> by_id;
  for (const auto& f : *flags) {
    // emplace reports false for an id already in the map, which catches a seal flagged twice, say
    // once for its agent and once as a descendant.
    EXPECT_TRUE(by_id.emplace(f.seal_id, f.reason).second) << "flagged twice: " << f.seal_id;
    EXPECT_EQ(f.agent_id, "a1");
  }
  // The size is checked before the lookups below, since operator[] would insert an entry for a
  // missing id and hide the gap.
  EXPECT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id[in1.id], FlagReason::AgentCompromised);
  EXPECT_EQ(by_id[child.id], FlagReason::DownstreamOfCompromised);
  EXPECT_EQ(by_id[grandchild.id], FlagReason::DownstreamOfCompromised);
  EXPECT_FALSE(by_id.contains(before.id));
  EXPECT_FALSE(by_id.contains(other.id));
  EXPECT_FALSE(by_id.contains(side.id));
}

TEST_F(AgentsTest, UpdateKeepsStatusAndAppliesPresentMembers) {
  reg("a1");
  // An absent member leaves the stored value alone, while a present one replaces it even when
  // empty: std::nullopt keeps "src/" here, and the empty vector further down clears it.
  auto u = update_agent(repo_, "a1", AgentUpdate{.trust_level = TrustLevel::Full, .scope_constraints = std::nullopt});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->trust_level, TrustLevel::Full);
  EXPECT_EQ(u->scope_constraints, std::vector<std::string>{"src/"});
  ASSERT_TRUE(suspend_agent(repo_, "a1"));
  u = update_agent(repo_, "a1", AgentUpdate{.trust_level = std::nullopt, .scope_constraints = std::vector<std::string>{}});
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->scope_constraints.empty());
  EXPECT_EQ(u->status, AgentStatus::Suspended);
  EXPECT_TRUE(load_agent(repo_, "a1")->scope_constraints.empty());
}

TEST_F(AgentsTest, SuspendReactivateRevokeTransitions) {
  reg("a1");
  EXPECT_EQ(suspend_agent(repo_, "a1")->status, AgentStatus::Suspended);
  // Repeating a transition succeeds and leaves the state as it is; reactivating twice behaves the
  // same way.
  EXPECT_EQ(suspend_agent(repo_, "a1")->status, AgentStatus::Suspended);
  EXPECT_EQ(load_agent(repo_, "a1")->status, AgentStatus::Suspended);
  EXPECT_EQ(reactivate_agent(repo_, "a1")->status, AgentStatus::Active);
  EXPECT_EQ(reactivate_agent(repo_, "a1")->status, AgentStatus::Active);

  auto rv = revoke_agent_with_compromise(repo_, "a1", "leaked");
  ASSERT_TRUE(rv);
  EXPECT_EQ(rv->status, AgentStatus::Revoked);
  EXPECT_EQ(rv->revocation_reason, "leaked");
  ASSERT_TRUE(rv->revoked_at);
  // Taken after the revocation, so the comparison below shows that the refused reactivate and
  // suspend wrote nothing.
  const std::string rec = read_text(record("a1"));

  auto re = reactivate_agent(repo_, "a1");
  ASSERT_FALSE(re);
  EXPECT_TRUE(re.error().is(ErrorKind::AgentInactive));
  EXPECT_EQ(re.error().message(), "agent 'a1' is revoked or suspended");
  auto su = suspend_agent(repo_, "a1");
  ASSERT_FALSE(su);
  EXPECT_EQ(su.error().message(), "agent 'a1' is revoked or suspended");
  EXPECT_EQ(read_text(record("a1")), rec);

  // Revoked is final for suspend and reactivate, but revoking again is accepted and stores the
  // newer reason.
  auto again = revoke_agent_with_compromise(repo_, "a1", "again");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revocation_reason, "again");
  EXPECT_EQ(load_agent(repo_, "a1")->revocation_reason, "again");
  EXPECT_FALSE(suspend_agent(repo_, "ghost"));
  EXPECT_TRUE(revoke_agent_with_compromise(repo_, "ghost", "r").error().is(ErrorKind::AgentNotFound));
}

TEST_F(AgentsTest, RevokeRemovesKeysLogsAndFlagsWindowAndDescendants) {
  reg("a1");
  Seal s1 = add(std::nullopt, "a1", 1);
  Seal s2 = add(s1, "a1", 2);
  Seal s3 = add(s2, "b", 3);
  Seal s4 = add(s3, "b", 4);

  // The window opens at s2, so s1 stays unflagged although a1 made it. s3 and s4 belong to "b" and
  // are flagged only because they descend from s2.
  auto rv = revoke_agent_with_compromise(repo_, "a1", "stolen", s2.timestamp);
  ASSERT_TRUE(rv);
  EXPECT_FALSE(fs::exists(keys() / "a1.pub"));
  EXPECT_FALSE(fs::exists(keys() / "a1.enc"));

  auto events = SecurityEventLogger(repo_.state_dir()).read_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->front().event_type, "agent_revoked");
  EXPECT_EQ(events->front().agent_id, "a1");

  auto flags = FlaggedSealStore(repo_.state_dir() / "security" / "flagged-seals.jsonl").load_all();
  ASSERT_TRUE(flags);
  ASSERT_EQ(flags->size(), 3u);
  EXPECT_EQ((*flags)[0].seal_id, s2.id);
  EXPECT_EQ((*flags)[0].reason, FlagReason::AgentCompromised);
  EXPECT_EQ((*flags)[1].seal_id, s3.id);
  EXPECT_EQ((*flags)[1].reason, FlagReason::DownstreamOfCompromised);
  EXPECT_EQ((*flags)[2].seal_id, s4.id);
  EXPECT_EQ((*flags)[2].reason, FlagReason::DownstreamOfCompromised);
  for (const auto& f : *flags) {
    // A flag names the revoked agent, not the seal's author: s3 and s4 carry "a1" although "b"
    // made them.
    EXPECT_EQ(f.agent_id, "a1");
    EXPECT_EQ(f.flagged_by, "system");
    EXPECT_EQ(f.compromise_window.first, s2.timestamp);
    // One instant serves as the end of the window, the flag time and the record's revoked_at, so
    // the three must be equal and not merely close.
    EXPECT_EQ(f.compromise_window.second, *rv->revoked_at);
    EXPECT_EQ(f.flagged_at, *rv->revoked_at);
  }
}

TEST_F(AgentsTest, RevokeWithoutWindowOrHistoryFlagsNothing) {
  reg("a1");
  reg("a2");
  Seal s1 = add(std::nullopt, "a1", 1);
  // a1 has a seal in history, but without a window start nothing is flagged.
  ASSERT_TRUE(revoke_agent_with_compromise(repo_, "a1", "r"));
  // Now the opposite case: a start is given but no HEAD leads to history. The revocation must
  // still finish and remove the keys.
  fs::remove(repo_.workspace_dir() / "HEAD");
  auto rv = revoke_agent_with_compromise(repo_, "a2", "r", s1.timestamp);
  ASSERT_TRUE(rv);
  EXPECT_EQ(rv->status, AgentStatus::Revoked);
  EXPECT_FALSE(fs::exists(keys() / "a2.pub"));
  // With nothing to flag the file is not even created, while both revocations are still logged.
  EXPECT_FALSE(fs::exists(repo_.state_dir() / "security" / "flagged-seals.jsonl"));
  EXPECT_EQ(SecurityEventLogger(repo_.state_dir()).read_events()->size(), 2u);
}

}  // namespace
}  // namespace zorv
