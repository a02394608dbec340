/*
 * Checks how seal ids and prefixes resolve and how history is walked from HEAD, a spec's head and
 * the merged heads. Each test builds its chain oldest first with add(), since a seal takes its id
 * and chain hash from the parent handed in, then points HEAD or a spec head at a seal before
 * reading the log. Broken histories are made by deleting or rewriting files under the seals
 * directory. The log functions then fail as a whole, while the counting functions still return a
 * number.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/records/spec.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::TempDir;
using zorv::testing::write_text;

class History : public ::testing::Test {
 protected:
  History() : repo_(std::move(*Repository::init(dir_.path()))) {}

  // A secured seal on top of `parent`, stamped `minute` minutes into 2026.
  Seal add(const std::optional<Seal>& parent, const std::string& summary, int minute) {
    Seal s = Seal::create(parent ? std::optional(parent->id) : std::nullopt, "tree",
                          AgentIdentity{.id = "a1"}, std::nullopt, TaskStatus::InProgress, {}, {},
                          summary, {}, parent ? parent->chain_hash : std::nullopt);
    // The base is the same for every seal, so the minute alone decides which is newer. It is set
    // before the seal is saved, so the stored file carries it.
    s.timestamp = Timestamp{} + std::chrono::hours(24 * 365 * 56) + std::chrono::minutes(minute);
    s.secure(nullptr);
    // EXPECT, because gtest's fatal assertions cannot be used in a function that returns a value.
    EXPECT_TRUE(Repository::save_seal(repo_.state_dir(), s));
    return s;
  }
  std::filesystem::path seals() const { return repo_.state_dir() / "seals"; }
  // add() only stores a seal, so a test that needs HEAD moves it here. The id is written
  // unchecked.
  void set_head(const std::string& id) { write_text(repo_.workspace_dir() / "HEAD", id); }
  static std::vector<std::string> ids(const std::vector<Seal>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  }

  // Declared before repo_: members are built in this order, and the constructor takes the
  // repository's path from dir_.
  TempDir dir_;
  Repository repo_;
};

TEST_F(History, PrefixLookup) {
  Seal a = add(std::nullopt, "a", 1);
  // Temporary and stray files are never candidates.
  write_text(seals() / (a.id.substr(0, 63) + "0.tmp"), "x");
  write_text(seals() / "notes.txt", "x");
  write_text(seals() / ".json", "{}");
  // An empty prefix matches every seal, so it resolves while there is just one and turns ambiguous
  // once b exists.
  auto only = resolve_seal_id(repo_, "");
  ASSERT_TRUE(only) << only.error().message();
  EXPECT_EQ(*only, a.id);
  EXPECT_EQ(*resolve_seal_id(repo_, a.id.substr(0, 6)), a.id);
  EXPECT_EQ(get_seal(repo_, a.id.substr(0, 6))->summary, "a");

  Seal b = add(a, "b", 2);
  auto amb = resolve_seal_id(repo_, "");
  ASSERT_FALSE(amb);
  EXPECT_EQ(amb.error().message(), "ambiguous seal ID '' matches 2 seals");

  std::string upper = a.id.substr(0, 8);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Lookup is case sensitive, but a prefix made only of digits has no upper case form and would
  // still resolve, so the check is skipped then.
  if (upper != a.id.substr(0, 8)) {
    EXPECT_TRUE(resolve_seal_id(repo_, upper).error().is(ErrorKind::SealNotFound));
  }
  EXPECT_TRUE(resolve_seal_id(repo_, "zz").error().is(ErrorKind::SealNotFound));
  EXPECT_EQ(*resolve_seal_id(repo_, b.id), b.id);
  EXPECT_TRUE(resolve_seal_id(repo_, std::string(64, 'a')).error().is(ErrorKind::SealNotFound));
  // Three characters plus 61 of the id make 64, the length of a full id, so length alone does not
  // get a path accepted.
  EXPECT_TRUE(
      resolve_seal_id(repo_, "../" + a.id.substr(0, 61)).error().is(ErrorKind::SealNotFound));
}

TEST_F(History, LogIsNewestFirstAndAllOrNothing) {
  auto empty = head_log(repo_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  Seal a = add(std::nullopt, "a", 1);
  Seal b = add(a, "b", 2);
  Seal c = add(b, "c", 3);
  set_head(c.id);
  auto log = head_log(repo_);
  ASSERT_TRUE(log);
  EXPECT_EQ(ids(*log), (std::vector{c.id, b.id, a.id}));

  // With the middle seal gone, c can still be read, yet no partial log comes back: the error
  // carries b's id.
  std::filesystem::remove(seals() / (b.id + ".json"));
  auto broken = head_log(repo_);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(ErrorKind::SealNotFound));
  EXPECT_EQ(broken.error().text(), b.id);
}

TEST_F(History, LoopingParentsAreAnErrorNamingTheSeal) {
  Seal a = add(std::nullopt, "a", 1);
  Seal b = add(a, "b", 2);
  Seal looped = a;
  looped.parent = b.id;
  // Saved under a's own name, so the walk goes b, a, then b again, and b is the seal named.
  write_text(seals() / (a.id + ".json"), looped.to_pretty_json());
  set_head(b.id);
  auto log = head_log(repo_);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().message(), "seal chain loops back to seal " + b.id);
  EXPECT_FALSE(log_all(repo_));
  // The end id is never met; b and a are counted once each and the walk stops at the repeat.
  EXPECT_EQ(count_seals_between(repo_, b.id, "none"), 2u);
}

TEST_F(History, LogAllMergesHeadsOnceNewestFirst) {
  Seal a = add(std::nullopt, "a", 1);
  Seal b = add(a, "b", 2);
  Seal c = add(b, "c", 3);
  Seal d = add(c, "d", 4);
  Seal m = add(a, "m", 5);
  set_head(c.id);
  const Spec spec = Spec::with_slug("s1", "s1", "S1", "");
  write_text(repo_.state_dir() / "specs" / "s1.json", json::dump_pretty(to_json(spec)));
  ASSERT_TRUE(repo_.write_spec_head("s1", d.id));
  write_text(repo_.workspace_dir() / "heads" / "x.tmp", "junk");
  // A blank line, an id with no seal and CRLF endings surround m's id, which must still be picked
  // up.
  write_text(repo_.workspace_dir() / "merged-heads",
             "\n " + std::string(64, 'f') + "\r\n" + m.id + "\r\n");

  auto all = log_all(repo_);
  ASSERT_TRUE(all) << all.error().message();
  // m comes first by its time stamp although its parent is a, and the ancestors shared by the
  // three heads appear once.
  EXPECT_EQ(ids(*all), (std::vector{m.id, d.id, c.id, b.id, a.id}));

  // A head file that names no spec is a stray: skipped, never a failure.
  write_text(repo_.workspace_dir() / "merged-heads", "");
  // With merged-heads emptied, only this stray leads to m, so m's absence below shows that it was
  // skipped.
  write_text(repo_.workspace_dir() / "heads" / "gone", m.id);
  auto stray = log_all(repo_);
  ASSERT_TRUE(stray) << stray.error().message();
  EXPECT_EQ(ids(*stray), (std::vector{d.id, c.id, b.id, a.id}));
}

TEST_F(History, SpecLogResolvesTheReferenceAndWalksToTheRoot) {
  Seal a = add(std::nullopt, "a", 1);
  Seal b = add(a, "b", 2);
  Seal c = add(b, "c", 3);
  // HEAD stays at the root, so a spec log of three seals can only have started from the spec's own
  // head.
  set_head(a.id);
  const auto save = [&](const Spec& spec) {
    write_text(repo_.state_dir() / "specs" / (spec.id + ".json"), json::dump_pretty(to_json(spec)));
  };
  save(Spec::with_slug("abc123def456", "feature", "Feature", ""));
  // Both ids begin with "ab", which makes that prefix ambiguous, while "abc" fits only the first.
  save(Spec::with_slug("abd000000000", "fixup", "Fixup", ""));
  ASSERT_TRUE(repo_.write_spec_head("abc123def456", c.id));

  // Id, id prefix, slug (case folded) and slug prefix all name the same spec.
  for (const char* ref : {"abc123def456", "abc", " FEATURE ", "fea"}) {
    auto chain = spec_log(repo_, ref);
    ASSERT_TRUE(chain) << ref << ": " << chain.error().message();
    EXPECT_EQ(ids(*chain), (std::vector{c.id, b.id, a.id})) << ref;
  }
  // A spec without a head has an empty log, not an error.
  auto no_head = spec_log(repo_, "fixup");
  ASSERT_TRUE(no_head) << no_head.error().message();
  EXPECT_TRUE(no_head->empty());

  EXPECT_TRUE(spec_log(repo_, "ab").error().is(ErrorKind::AmbiguousSpec));
  EXPECT_TRUE(spec_log(repo_, "nothing").error().is(ErrorKind::SpecNotFound));
  EXPECT_TRUE(spec_log(repo_, "  ").error().is(ErrorKind::InvalidInput));

  // A head file named by a unique id prefix still resolves for log_all.
  ASSERT_TRUE(repo_.write_spec_head("abc123", b.id));
  auto all = log_all(repo_);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(ids(*all), (std::vector{c.id, b.id, a.id}));

  // All or nothing once a seal of the spec chain is gone.
  std::filesystem::remove(seals() / (b.id + ".json"));
  auto broken = spec_log(repo_, "feature");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(ErrorKind::SealNotFound));
  // HEAD's chain is just a and still intact; the failure comes from the spec heads.
  EXPECT_FALSE(log_all(repo_));
}

TEST_F(History, Counts) {
  Seal a = add(std::nullopt, "a", 1);
  Seal b = add(a, "b", 2);
  Seal c = add(b, "c", 3);
  EXPECT_EQ(count_seals_between(repo_, c.id, c.id), 0u);
  // The end seal is left out: c and b count, a does not. An end that is never met gives the whole
  // chain, 3.
  EXPECT_EQ(count_seals_between(repo_, c.id, a.id), 2u);
  EXPECT_EQ(count_seals_between(repo_, c.id, std::string(64, 'e')), 3u);

  EXPECT_EQ(*count_seals_in_dir(dir_ / "missing"), 0u);
  write_text(seals() / "stray.tmp", "x");
  // The extension is not enough to be counted: the name must look like a seal id too, so the total
  // stays 3.
  write_text(seals() / "notes.json", "x");
  EXPECT_EQ(*count_seals_in_dir(seals()), 3u);
}

}  // namespace
}  // namespace zorv
