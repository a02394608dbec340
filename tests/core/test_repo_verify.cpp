/*
 * Checks how the hash and signature checks over a repository's seals report good, damaged, missing
 * and looping chains. The tests save signed seals through a fixture, point HEAD or a spec head at
 * the tip, and then alter or remove files on disk. Verification walks from the tip through parent
 * ids, so failures come tip first, and a bad seal is a result inside the returned value, not an
 * error. Later tests require that chains or workspaces checked in one call give the same results
 * as each checked alone.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/store/crypto.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/store/security.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

class VerifyTest : public RepoTest {
 protected:
  VerifyTest() : keys_(generate_keypair()) {}

  // A secured, signed seal on top of `parent`, saved to seals/.
  Seal add(const std::optional<Seal>& parent, const std::string& summary) {
    // The parent's id links the seals for the walk, and its chain_hash goes in as the hash the
    // child expects of its parent. Passing no parent leaves both unset and starts a new chain.
    Seal s = Seal::create(parent ? std::optional(parent->id) : std::nullopt, "tree",
                          AgentIdentity{.id = "a1"}, std::nullopt, TaskStatus::InProgress, {}, {},
                          summary, {}, parent ? parent->chain_hash : std::nullopt);
    // Securing comes after the fields are filled and before saving, so the stored file holds the
    // hashes and signature; content changed later no longer fits them.
    s.secure(&keys_.signing_key);
    EXPECT_TRUE(Repository::save_seal(repo_.state_dir(), s));
    return s;
  }
  // Rewrites a seal file in place, keeping its file name.
  void rewrite(const Seal& s) {
    write_text(repo_.state_dir() / "seals" / (s.id + ".json"), s.to_pretty_json());
  }
  // add() doesn't move HEAD, so tests call this with the tip they want verify_chain to start from.
  void set_head(const std::string& id) { write_text(repo_.workspace_dir() / "HEAD", id); }
  std::size_t events(std::string_view type) {
    auto list = SecurityEventLogger(repo_.state_dir()).read_events();
    std::size_t n = 0;
    for (const auto& e : *list) n += e.event_type == type;
    return n;
  }

  KeyPair keys_;
};

TEST_F(VerifyTest, EmptyHeadIsAValidEmptyChain) {
  auto v = verify_chain(repo_);
  ASSERT_TRUE(v) << v.error().message();
  // A default ChainVerification already has valid set, so a chain with nothing to check counts as
  // a success.
  EXPECT_EQ(*v, ChainVerification{});
  EXPECT_TRUE(v->valid);
}

TEST_F(VerifyTest, CleanChainVerifiesWithAndWithoutKey) {
  Seal a = add(std::nullopt, "a");
  Seal b = add(a, "b");
  Seal c = add(b, "c");
  set_head(c.id);
  auto v = verify_chain(repo_, keys_.public_key);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->valid);
  EXPECT_EQ(v->total_seals, 3u);
  EXPECT_EQ(v->verified, 3u);
  // Without a key the signature's presence is noted but its validity stays unset, which is
  // different from false. The same seal gives true once the public key is passed.
  EXPECT_EQ(verify_seal(repo_, c).signature_valid, std::nullopt);
  EXPECT_TRUE(verify_seal(repo_, c).signature_present);
  EXPECT_EQ(verify_seal(repo_, c, keys_.public_key).signature_valid, true);

  const auto j = to_json(*v);
  EXPECT_EQ(json::dump_compact(j),
            R"({"total_seals":3,"verified":3,"unsecured":0,"failures":[],"valid":true})");
  EXPECT_EQ(json::dump_compact(to_json(verify_seal(repo_, c))),
            fmt::format(R"({{"seal_id":"{}","content_hash_valid":true,"chain_hash_valid":true,)"
                        R"("signature_present":true,"signature_valid":null,"error":null}})",
                        c.id));
}

TEST_F(VerifyTest, EditedSummaryIsAContentMismatch) {
  Seal a = add(std::nullopt, "a");
  Seal b = add(a, "b");
  set_head(b.id);
  Seal edited = a;
  edited.summary = "forged";
  rewrite(edited);
  const std::string expected = blake3_hex(canonical_bytes(edited));

  const SealVerification alone = verify_seal(repo_, edited);
  EXPECT_EQ(alone.error, "content_hash mismatch: expected " + expected);
  // Checking a single seal writes no chain_hash_failure event; the chain walk below does, which
  // raises the count to 1.
  EXPECT_EQ(events("chain_hash_failure"), 0u);

  auto v = verify_chain(repo_);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->valid);
  ASSERT_EQ(v->failures.size(), 1u);
  EXPECT_EQ(v->failures[0].seal_id, a.id);
  EXPECT_EQ(v->failures[0].error, alone.error);
  // b still counts as verified: its parent_seal_hash matches the chain_hash stored in a, which the
  // edit left alone. Only the content hash of a is wrong.
  EXPECT_EQ(v->verified, 1u);
  EXPECT_EQ(events("chain_hash_failure"), 1u);
}

TEST_F(VerifyTest, ReHashedContentBreaksTheChildLink) {
  Seal a = add(std::nullopt, "a");
  Seal b = add(a, "b");
  set_head(b.id);
  // Edit the parent and recompute both of its hashes: its own check
  // passes, the child's link does not.
  Seal edited = a;
  edited.summary = "forged";
  // Order matters: chain_hash is derived from the new content_hash. The signature still covers the
  // old hash, but no key is passed below, so it plays no part.
  edited.content_hash = blake3_hex(canonical_bytes(edited));
  edited.chain_hash = compute_chain_hash(edited.parent_seal_hash, *edited.content_hash);
  rewrite(edited);

  auto v = verify_chain(repo_);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->valid);
  ASSERT_EQ(v->failures.size(), 1u);
  // The failure lands on b, whose own hashes are both right. It still holds the old chain_hash of
  // a, while the message gives the recomputed one now stored there.
  EXPECT_EQ(v->failures[0].seal_id, b.id);
  EXPECT_TRUE(v->failures[0].content_hash_valid);
  EXPECT_TRUE(v->failures[0].chain_hash_valid);
  EXPECT_EQ(v->failures[0].error,
            "parent_seal_hash doesn't match parent's chain_hash (expected " + *edited.chain_hash +
                ")");
}

TEST_F(VerifyTest, StrippedHashesOfAMiddleSealFail) {
  Seal a = add(std::nullopt, "a");
  Seal b = add(a, "b");
  Seal c = add(b, "c");
  set_head(c.id);
  Seal stripped = b;
  stripped.content_hash.reset();
  stripped.chain_hash.reset();
  stripped.parent_seal_hash.reset();
  rewrite(stripped);

  auto v = verify_chain(repo_);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->valid);
  // A seal without hashes counts as unsecured in a chain that has none, but between secured seals
  // it is a failure. Of the three seals only a verifies: c points at a parent with no chain_hash,
  // and b lacks its own hashes.
  EXPECT_EQ(v->unsecured, 0u);
  EXPECT_EQ(v->verified, 1u);
  ASSERT_EQ(v->failures.size(), 2u);
  EXPECT_EQ(v->failures[0].seal_id, c.id);
  EXPECT_EQ(v->failures[0].error, "parent_seal_hash points at a parent without chain_hash");
  EXPECT_EQ(v->failures[1].seal_id, b.id);
  EXPECT_EQ(v->failures[1].error, "seal missing crypto fields");
}

TEST_F(VerifyTest, ChainOfUnsecuredSealsIsValid) {
  Seal a = Seal::create(std::nullopt, "t", {.id = "x"}, std::nullopt, TaskStatus::InProgress, {},
                        {}, "old", {}, std::nullopt);
  ASSERT_TRUE(Repository::save_seal(repo_.state_dir(), a));
  set_head(a.id);
  auto v = verify_chain(repo_);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->valid);
  EXPECT_EQ(v->unsecured, 1u);
  // The chain check tolerates this seal, yet checking it alone reports an error, so callers can't
  // treat the two results as interchangeable.
  const SealVerification one = verify_seal(repo_, a);
  EXPECT_FALSE(one.content_hash_valid);
  EXPECT_FALSE(one.chain_hash_valid);
  EXPECT_EQ(one.error, "seal missing crypto fields");
}

TEST_F(VerifyTest, ForgedSignatureFailsWithAKey) {
  Seal a = add(std::nullopt, "a");
  Seal forged = a;
  // The signature covers the right hash but comes from another key. Content and chain hashes still
  // match, so nothing but the signature can fail.
  forged.signature = sign(*a.content_hash, generate_keypair().signing_key);
  rewrite(forged);
  set_head(a.id);

  const SealVerification one = verify_seal(repo_, forged, keys_.public_key);
  EXPECT_EQ(one.signature_valid, false);
  EXPECT_EQ(one.error, "signature verification failed");
  EXPECT_EQ(events("authentication_failure"), 1u);

  auto v = verify_chain(repo_, keys_.public_key);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->valid);
  EXPECT_EQ(v->verified, 0u);
  ASSERT_EQ(v->failures.size(), 1u);
  EXPECT_EQ(v->failures[0].error, "signature verification failed");

  // Without a key the signature is not checked.
  auto unkeyed = verify_chain(repo_);
  ASSERT_TRUE(unkeyed);
  EXPECT_TRUE(unkeyed->valid);

  // A content mismatch still reports the signature outcome.
  forged.summary = "changed";
  // The change is made in memory alone, which is enough because verify_seal checks the object it
  // is given.
  EXPECT_EQ(verify_seal(repo_, forged, keys_.public_key).signature_valid, false);
}

TEST_F(VerifyTest, MissingParentBreaksTheChain) {
  Seal a = add(std::nullopt, "a");
  Seal b = add(a, "b");
  set_head(b.id);
  std::filesystem::remove(repo_.state_dir() / "seals" / (a.id + ".json"));
  auto v = verify_chain(repo_);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->valid);
  // Only b could be read, so the total is 1; the missing a appears in failures but isn't counted
  // as a seal.
  EXPECT_EQ(v->total_seals, 1u);
  ASSERT_EQ(v->failures.size(), 1u);
  EXPECT_EQ(v->failures[0].seal_id, a.id);
  EXPECT_EQ(v->failures[0].error,
            fmt::format("chain broken: seal not found: {} ({})", a.id,
                        ZorvError(ErrorKind::SealNotFound, a.id).message()));
}

TEST_F(VerifyTest, LoopingParentsEndTheWalk) {
  Seal a = add(std::nullopt, "a");
  Seal b = add(a, "b");
  // Now a names b as its parent and b names a, so following parents from b returns to b after two
  // seals.
  Seal looped = a;
  looped.parent = b.id;
  rewrite(looped);
  auto v = verify_chain_from(repo_, b.id);
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(v.total_seals, 2u);
  ASSERT_FALSE(v.failures.empty());
  // Only the last failure is checked, since the rewritten a may add failures of its own before the
  // loop is noticed.
  EXPECT_EQ(v.failures.back().seal_id, b.id);
  EXPECT_EQ(v.failures.back().error, "seal chain loops back to seal " + b.id);
}

TEST_F(VerifyTest, AllChainsSortSpecHeadsAndSkipTemporaryFiles) {
  Seal a = add(std::nullopt, "a");
  set_head(a.id);
  // Written in reverse order to show that results are sorted by spec id. The empty head of a gives
  // an empty valid chain, not an error.
  ASSERT_TRUE(repo_.write_spec_head("b", a.id));
  ASSERT_TRUE(repo_.write_spec_head("a", ""));
  // Reading either file as a head would add a further spec chain and break the count of 2 below.
  write_text(repo_.workspace_dir() / "heads" / "x.tmp", "junk");
  write_text(repo_.workspace_dir() / "heads" / "x.tmp.123.abcd", "junk");
  auto all = verify_all_chains(repo_);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_TRUE(all->all_valid);
  ASSERT_EQ(all->spec_chains.size(), 2u);
  EXPECT_EQ(all->spec_chains[0].spec_id, "a");
  EXPECT_EQ(all->spec_chains[0].chain, ChainVerification{});
  EXPECT_EQ(all->spec_chains[1].spec_id, "b");
  EXPECT_EQ(all->spec_chains[1].chain.verified, 1u);
}

// Chains that share a trunk are verified together exactly as each alone:
// the same records, and the failures of a shared seal logged for every
// chain that holds it. Heads branch off the trunk, off another branch, off
// the trunk's damaged seal, past a missing seal and into a loop.
TEST_F(VerifyTest, ChainsSharingATrunkVerifyAsEachAlone) {
  // The trunk is a-b-c-d, with e off c, f and g after d, and h behind the removed seal lost, which
  // hangs off a; l1 and l2 point at each other. HEAD is on d.
  Seal a = add(std::nullopt, "a");
  Seal b = add(a, "b");
  Seal c = add(b, "c");
  Seal d = add(c, "d");
  set_head(d.id);
  Seal e = add(c, "e");
  Seal f = add(d, "f");
  Seal g = add(f, "g");
  Seal lost = add(a, "lost");
  Seal h = add(lost, "h");
  std::filesystem::remove(repo_.state_dir() / "seals" / (lost.id + ".json"));
  Seal l1 = add(std::nullopt, "l1");
  Seal l2 = add(l1, "l2");
  Seal looped = l1;
  looped.parent = l2.id;
  rewrite(looped);
  Seal edited = b;
  edited.summary = "edited by hand";
  rewrite(edited);
  const std::vector<std::pair<std::string, std::string>> heads = {
      {"x", e.id}, {"y", f.id}, {"z", g.id}, {"on-b", b.id}, {"past-lost", h.id},
      {"loop", l2.id}, {"loop-inside", l1.id}, {"none", ""}};
  for (const auto& [name, tip] : heads) ASSERT_TRUE(repo_.write_spec_head(name, tip));

  for (const std::optional<PublicKey>& key : {std::optional<PublicKey>{}, std::optional(keys_.public_key)}) {
    // The log carries over from the first round of this loop, so each round counts from its own
    // starting point.
    const std::size_t before = events("chain_hash_failure");
    auto all = verify_all_chains(repo_, key);
    ASSERT_TRUE(all) << all.error().message();
    const std::size_t together = events("chain_hash_failure") - before;
    EXPECT_FALSE(all->all_valid);
    EXPECT_EQ(all->head_chain, verify_chain_from(repo_, d.id, key));
    ASSERT_EQ(all->spec_chains.size(), heads.size());
    for (const SpecChainResult& spec : all->spec_chains) {
      auto tip = repo_.read_spec_head(spec.spec_id);
      ASSERT_TRUE(tip);
      EXPECT_EQ(spec.chain, verify_chain_from(repo_, *tip, key)) << spec.spec_id;
    }
    // The separate walks above log their failures again. Subtracting before and together from the
    // total leaves just their events, which must equal what the joint call logged.
    EXPECT_EQ(events("chain_hash_failure") - before - together, together);
    // The damaged trunk seal fails in every chain through it.
    for (const SpecChainResult& spec : all->spec_chains) {
      // x reaches b through e and c, y and z through f, d and c, and on-b starts there. past-lost
      // stops at the missing seal, and the loop chains never touch the trunk.
      const bool through_b = spec.spec_id == "x" || spec.spec_id == "y" || spec.spec_id == "z" ||
                             spec.spec_id == "on-b";
      const bool names_b = std::ranges::any_of(
          spec.chain.failures, [&](const SealVerification& v) { return v.seal_id == b.id; });
      EXPECT_EQ(names_b, through_b) << spec.spec_id;
    }
  }
}

// Workspaces checked together share what they read, and each still gets
// its chains in full: a damaged seal they share fails in every one of them.
TEST_F(VerifyTest, WorkspacesCheckedTogetherVerifyAsEachAlone) {
  Seal a = add(std::nullopt, "a");
  Seal b = add(a, "b");
  Seal c = add(b, "c");
  Seal d = add(c, "d");
  Seal e = add(a, "e");
  set_head(d.id);
  Seal edited = b;
  edited.summary = "edited by hand";
  rewrite(edited);
  const auto workspace = [&](const std::string& name, const std::string& head,
                             const std::vector<std::pair<std::string, std::string>>& spec_heads) {
    const std::filesystem::path dir = repo_.state_dir() / "workspaces" / name;
    write_text(dir / "HEAD", head);
    for (const auto& [spec, tip] : spec_heads) write_text(dir / "heads" / spec, tip);
  };
  workspace("w1", c.id, {{"s1", d.id}});
  // In w2, HEAD and s3 run e-a and miss the damage; only s2 reaches b, so one bad spec head must
  // be enough to fail the workspace.
  workspace("w2", e.id, {{"s2", b.id}, {"s3", e.id}});
  workspace("w3", "", {});

  const std::vector<std::string> names = {"main", "w1", "w2", "w3"};
  auto together = verify_workspaces_chains(repo_, names);
  ASSERT_TRUE(together) << together.error().message();
  ASSERT_EQ(together->size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto alone = verify_workspace_chains(repo_, names[i]);
    ASSERT_TRUE(alone) << alone.error().message();
    EXPECT_EQ((*together)[i], *alone) << names[i];
  }
  EXPECT_FALSE((*together)[1].all_valid);
  EXPECT_FALSE((*together)[2].all_valid);
  EXPECT_TRUE((*together)[3].all_valid);
  // One name that can't be checked fails the whole call, even though main exists. A name with path
  // parts is refused as well.
  EXPECT_FALSE(verify_workspaces_chains(repo_, {"main", "absent"}));
  EXPECT_FALSE(verify_workspaces_chains(repo_, {"../main"}));
}

TEST_F(VerifyTest, MissingHeadFileIsAnError) {
  // A missing HEAD is not the same as an empty one: the empty file means no seals yet, the absent
  // one is a read error.
  std::filesystem::remove(repo_.workspace_dir() / "HEAD");
  auto v = verify_chain(repo_);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().is(ErrorKind::Io));
}

}  // namespace
}  // namespace zorv
