// The field-by-field merge of spec records between a project and a remote.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/records/spec.hpp"
#include "core/repo/spec_merge.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// The tests use small numbers of seconds, such as 100 and 300, because only their order matters to
// the merge.
Timestamp remote_at(std::int64_t secs, std::int64_t nanos = 0) {
  return from_unix_seconds(secs) + std::chrono::nanoseconds(nanos);
}

// Replaces the current times set by with_slug, so results do not depend on the clock. Equal
// updated_at and last_activity make a copy look as if its last change was a seal; a test that
// wants an edit or a reopen must set them apart.
Spec spec_at(std::string id, std::string title, std::int64_t updated_secs) {
  Spec s = Spec::with_slug(std::move(id), "", std::move(title), "");
  s.created_at = remote_at(updated_secs);
  s.updated_at = remote_at(updated_secs);
  s.last_activity = remote_at(updated_secs);
  return s;
}

void put_spec(const fs::path& dir, const Spec& spec) {
  write_text(dir / (spec.id + ".json"), json::dump_pretty(to_json(spec)));
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A record that does
// not parse is reported as a failure, and the caller goes on with an empty spec.
Spec merged_in(const fs::path& dir, const std::string& id) {
  auto spec = Spec::parse(read_text(dir / (id + ".json")));
  EXPECT_TRUE(spec) << spec.error().message();
  return spec ? *spec : Spec{};
}

// Holds a source and a destination directory under one temporary directory. Tests either fill them
// and call merge_specs themselves, or pass one pair of records to merge(), which takes the source
// first and leaves the reported conflicts in conflicts_.
class SpecMergeTest : public ::testing::Test {
 protected:
  // Uses dir_ through src() and dst(), which works although dir_ is declared further down: members
  // are constructed before the constructor's body runs.
  SpecMergeTest() {
    fs::create_directories(src());
    fs::create_directories(dst());
  }
  fs::path src() const { return dir_ / "src"; }
  fs::path dst() const { return dir_ / "dst"; }

  // Merges one pair in otherwise empty directories.
  Spec merge(const Spec& source, const Spec& dest) {
    // Table tests call this many times with the same id, so records of an earlier call must not
    // take part in this one.
    fs::remove_all(src());
    fs::remove_all(dst());
    fs::create_directories(src());
    fs::create_directories(dst());
    put_spec(src(), source);
    put_spec(dst(), dest);
    // The raw text serves to tell whether the merge changed anything. That works because put_spec
    // writes the same indented form as the merge, so an unchanged record that is rewritten has
    // identical bytes.
    const std::string before = read_text(dst() / (dest.id + ".json"));
    auto r = merge_specs(src(), dst());
    EXPECT_TRUE(r) << r.error().message();
    if (r) {
      // Counted exactly when the merge changed the destination's record.
      EXPECT_EQ(r->first, read_text(dst() / (dest.id + ".json")) != before ? 1u : 0u);
      // Kept in the fixture because the return value is already the merged record. Read it before
      // the next merge() replaces it.
      conflicts_ = r->second;
    }
    return merged_in(dst(), dest.id);
  }

  TempDir dir_;
  std::vector<SpecMergeConflict> conflicts_;  // of the last merge()
};

TEST_F(SpecMergeTest, MissingSourceAndSourceOnlyEntries) {
  // A source directory that does not exist counts as an empty one, not as a failure.
  auto none = merge_specs(dir_ / "missing", dst());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->first, 0u);
  EXPECT_TRUE(fs::is_empty(dst()));

  // What is not a spec record is read, named and left out, never copied.
  write_text(src() / "broken.json", "{not json");
  write_text(src() / "notes.txt", "anything");
  // Both files are expected here: the one named like a record that does not parse, and the one
  // that is not JSON at all. Neither makes the merge fail.
  std::vector<std::string> skipped;
  auto copied = merge_specs(src(), dst(), &skipped);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(copied->first, 0u);
  EXPECT_EQ(skipped.size(), 2u);
  EXPECT_FALSE(fs::exists(dst() / "broken.json"));
  EXPECT_FALSE(fs::exists(dst() / "notes.txt"));
}

TEST_F(SpecMergeTest, TitleAndDescriptionFollowStrictlyLaterUpdate) {
  // The source is first an hour newer, 39600 against 36000, so its title and description are both
  // taken and updated_at moves to the later time.
  Spec d = spec_at("s1", "A", 36000);
  d.description = "dest text";
  Spec s = spec_at("s1", "B", 39600);
  s.description = "source text";
  Spec m = merge(s, d);
  EXPECT_EQ(m.title, "B");
  EXPECT_EQ(m.description, "source text");
  EXPECT_EQ(m.updated_at, remote_at(39600));

  // Now both copies were updated at 36000. A tie leaves the destination's texts in place, though
  // the source's title and description still differ.
  s.updated_at = remote_at(36000);
  s.title = "C";
  m = merge(s, d);
  EXPECT_EQ(m.title, "A");
  EXPECT_EQ(m.description, "dest text");
}

// Both copies carry the same times, so no side is newer or reopened and the rank of the status
// decides: blocked over complete, complete over in-progress, in-progress over pending. Complete
// with blocked gives blocked whichever side holds it.
TEST_F(SpecMergeTest, StatusRules) {
  struct Case {
    SpecStatus dest, source, merged;
  };
  const Case cases[] = {
      {SpecStatus::Complete, SpecStatus::InProgress, SpecStatus::Complete},
      {SpecStatus::Pending, SpecStatus::InProgress, SpecStatus::InProgress},
      {SpecStatus::InProgress, SpecStatus::Complete, SpecStatus::Complete},
      {SpecStatus::Complete, SpecStatus::Blocked, SpecStatus::Blocked},
      {SpecStatus::Blocked, SpecStatus::Complete, SpecStatus::Blocked},
      {SpecStatus::Pending, SpecStatus::Pending, SpecStatus::Pending},
  };
  for (const Case& c : cases) {
    Spec d = spec_at("s1", "T", 100);
    d.status = c.dest;
    Spec s = spec_at("s1", "T", 100);
    s.status = c.source;
    EXPECT_EQ(merge(s, d).status, c.merged)
        << json_text(c.dest) << " + " << json_text(c.source);
  }
}

// A person's lifecycle decision on one copy reaches the other whichever
// side is newer, in both directions of the exchange: the other copy kept
// sealing (a seal stamps updated_at and last_activity) without having seen
// it. A reopen (updated_at past last_activity, after the completion, with
// every seal of the other copy) undoes the other copy's completion; a copy
// whose last change was a seal, or that lacks a seal, did not reopen.
TEST_F(SpecMergeTest, LifecycleAndCommitDecisionsTravel) {
  using L = LifecycleState;
  using S = SpecStatus;
  using C = CommitState;
  // One copy of the spec as a case describes it, with times in seconds. The defaults are an
  // active, unfinished spec whose last change was a seal, since updated equals activity, and both
  // sides share seal x. A case therefore names only what differs, in the order of the fields here,
  // as designated initializers require.
  struct Side {
    L life = L::Active;
    S status = S::InProgress;
    std::int64_t updated = 100;
    std::int64_t activity = 100;
    std::vector<std::string> seals = {"x"};
    C commit = C::Uncommitted;
    std::optional<std::int64_t> completed = std::nullopt;
    std::optional<std::string> summary = std::nullopt;
    std::optional<std::string> claim = std::nullopt;
  };
  // There is one set of expected results for both directions of the exchange, so each case also
  // requires that the two copies end up agreeing.
  struct Case {
    const char* what;
    Side one, other;
    L life;
    S status;
    C commit;
    bool completed;  // whether the merge keeps a completion time
  };
  // Take the reopen after completion: one side has updated 300 past activity 100, past the other's
  // completion at 200, and holds its seal x, so the spec is in progress again and loses its
  // completion time. With activity at 300 the last change was a seal, and the completion stands. A
  // cancel likewise fails if its copy lacks the other's seals and claim: with no seals against x,
  // the spec stays active.
  const Case cases[] = {
      {"cancel older than the other's seals", {.life = L::Cancelled, .updated = 200, .activity = 100},
       {.updated = 300, .activity = 300, .seals = {"x", "y"}}, L::Cancelled, S::InProgress, C::Uncommitted, false},
      {"archive over cancel", {.life = L::Archived, .updated = 100}, {.life = L::Cancelled, .updated = 200},
       L::Archived, S::InProgress, C::Uncommitted, false},
      {"lifecycle completion over later seals",
       {.life = L::Completed, .status = S::Complete, .updated = 200, .completed = 150},
       {.status = S::Complete, .updated = 300, .activity = 300, .completed = 150}, L::Completed, S::Complete,
       C::Uncommitted, true},
      {"newer active over older stale", {.life = L::Stale, .updated = 200}, {.updated = 300, .activity = 300},
       L::Active, S::InProgress, C::Uncommitted, false},
      {"reopen after completion", {.updated = 300, .activity = 100},
       {.status = S::Complete, .updated = 200, .completed = 200}, L::Active, S::InProgress, C::Uncommitted, false},
      {"reopen of a cancelled complete spec", {.updated = 300, .activity = 100},
       {.life = L::Cancelled, .status = S::Complete, .updated = 250, .completed = 200}, L::Cancelled, S::Complete,
       C::Uncommitted, true},
      {"reopen of an archived complete spec", {.updated = 300, .activity = 100},
       {.life = L::Archived, .status = S::Complete, .updated = 250, .completed = 200}, L::Archived, S::Complete,
       C::Uncommitted, true},
      {"a reopen stands against the other's later edits", {.updated = 300, .activity = 100},
       {.status = S::Complete, .updated = 400, .activity = 250, .completed = 200}, L::Active, S::InProgress,
       C::Uncommitted, false},
      {"a cancel from a copy without the seals or claim",
       {.life = L::Cancelled, .updated = 300, .activity = 50, .seals = {}},
       {.updated = 200, .activity = 200, .seals = {"x"}}, L::Active, S::InProgress, C::Uncommitted, false},
      {"a cancel from a copy without the claim", {.life = L::Cancelled, .updated = 300, .seals = {}},
       {.seals = {}, .claim = "b"}, L::Active, S::InProgress, C::Uncommitted, false},
      {"a cancel by the claimant before any seal", {.life = L::Cancelled, .updated = 300, .seals = {}, .claim = "b"},
       {.updated = 200, .activity = 200, .seals = {"x"}, .claim = "b"}, L::Cancelled, S::InProgress, C::Uncommitted,
       false},
      {"a cancel of a spec nobody worked on", {.life = L::Cancelled, .updated = 300, .seals = {}}, {.seals = {}},
       L::Cancelled, S::InProgress, C::Uncommitted, false},
      {"a seal after the other's completion is no reopen", {.updated = 300, .activity = 300},
       {.status = S::Complete, .updated = 200, .completed = 200}, L::Active, S::Complete, C::Uncommitted, true},
      {"a reopen keeps the completion's summary",
       {.updated = 300, .activity = 100, .summary = "done"},
       {.status = S::Complete, .updated = 200, .completed = 200, .summary = "done"}, L::Active, S::InProgress,
       C::Uncommitted, false},
      {"a copy without the completion's summary is no reopen", {.updated = 300, .activity = 100},
       {.status = S::Complete, .updated = 200, .completed = 200, .summary = "done"}, L::Active, S::Complete,
       C::Uncommitted, true},
      {"a copy without the other's seals is no reopen", {.updated = 300, .activity = 100, .seals = {}},
       {.status = S::Complete, .updated = 200, .completed = 200}, L::Active, S::Complete, C::Uncommitted, true},
      {"a commit travels", {.status = S::Complete, .updated = 100, .completed = 90},
       {.status = S::Complete, .updated = 200, .commit = C::Committed, .completed = 90}, L::Active, S::Complete,
       C::Committed, true},
      {"a committed spec is not reopened", {.updated = 300, .activity = 100},
       {.status = S::Complete, .updated = 200, .commit = C::Committed, .completed = 200}, L::Active, S::Complete,
       C::Committed, true},
  };
  // Both copies get the same id and title, so only what the case sets can make them differ.
  const auto make = [](const Side& side) {
    Spec s = spec_at("s1", "T", side.updated);
    // Must follow spec_at, which sets this time to the updated one. The gap between the two is
    // what tells an edit from a seal.
    s.last_activity = remote_at(side.activity);
    s.lifecycle_state = side.life;
    s.status = side.status;
    s.sealed_by = side.seals;
    s.commit_state = side.commit;
    // A commit state past uncommitted brings its hash and time along, so the checks below can see
    // whether the hash travels with the state.
    if (side.commit != CommitState::Uncommitted) {
      s.commit_hash = "c0ffee";
      s.committed_at = remote_at(side.updated);
    }
    if (side.completed) s.completed_at = remote_at(*side.completed);
    s.completion_summary = side.summary;
    s.claimed_by = side.claim;
    return s;
  };
  for (const Case& c : cases) {
    for (const bool flipped : {false, true}) {
      const Spec one = make(c.one);
      const Spec other = make(c.other);
      // The source is the first argument: unflipped, one is merged into other; flipped, other is
      // merged into one.
      const Spec m = flipped ? merge(other, one) : merge(one, other);
      const std::string where = std::string(c.what) + (flipped ? " (other way)" : "");
      EXPECT_EQ(m.lifecycle_state, c.life) << where;
      EXPECT_EQ(m.status, c.status) << where;
      EXPECT_EQ(m.commit_state, c.commit) << where;
      EXPECT_EQ(m.commit_hash.has_value(), c.commit != CommitState::Uncommitted) << where;
      EXPECT_EQ(m.completed_at.has_value(), c.completed) << where;
      // A lifecycle difference, a reopen taken and a commit state taken
      // from the other copy are each named for the person.
      const auto named = [&](std::string_view field) {
        return std::ranges::any_of(conflicts_, [&](const SpecMergeConflict& k) { return k.field == field; });
      };
      // The destination as it was before the merge, needed to tell a commit state that was taken
      // over from one it already had.
      const Spec& dest = flipped ? one : other;
      // A lifecycle difference is reported whichever value wins, even when the destination's own
      // value stays.
      EXPECT_EQ(named("lifecycle_state"), c.one.life != c.other.life) << where;
      // The status is reported only when a reopen undid a completion: the result is in progress
      // although one side was complete. Where the completion stands, nothing is reported, though
      // the two sides differed.
      EXPECT_EQ(named("status"), c.status == S::InProgress && (c.one.status == S::Complete ||
                                                              c.other.status == S::Complete))
          << where;
      // In the case where a commit travels, the uncommitted copy as destination takes the state
      // over and reports it. The committed copy as destination keeps what it had and reports
      // nothing.
      EXPECT_EQ(named("commit_state"), m.commit_state != dest.commit_state) << where;
    }
  }
}

// A commit made on a copy that kept working on a spec the other copy
// withdrew is not taken in by the withdrawing copy: it would count the
// withdrawn work as committed (and commit its files with the next spec's).
// Each side keeps its own commit state, and the withdrawing side names it.
TEST_F(SpecMergeTest, WithdrawnWorkKeepsItsOwnCommitState) {
  for (const LifecycleState life : {LifecycleState::Cancelled, LifecycleState::Archived}) {
    Spec withdrawn = spec_at("s1", "T", 300);
    withdrawn.status = SpecStatus::Complete;
    withdrawn.completed_at = remote_at(100);
    withdrawn.sealed_by = {"x"};
    withdrawn.lifecycle_state = life;
    // Copied from the withdrawn record, so both share the completion and the seal, and only the
    // lifecycle, the later times and the commit differ.
    Spec committed = withdrawn;
    committed.lifecycle_state = LifecycleState::Active;
    // The commit at 400 is later than the withdrawal at 300, so being newer is not enough to bring
    // the spec back or to pass the commit on.
    committed.updated_at = committed.last_activity = remote_at(400);
    committed.commit_state = CommitState::Committed;
    committed.commit_hash = "c0ffee";
    committed.committed_at = remote_at(400);

    // The withdrawn copy is the destination. It keeps its lifecycle and takes neither state, hash
    // nor time of the commit; the conflict gives its own value as local and the source's as
    // remote.
    Spec m = merge(committed, withdrawn);
    EXPECT_EQ(m.lifecycle_state, life);
    EXPECT_EQ(m.commit_state, CommitState::Uncommitted);
    EXPECT_FALSE(m.commit_hash);
    EXPECT_FALSE(m.committed_at);
    EXPECT_TRUE(std::ranges::any_of(conflicts_, [](const SpecMergeConflict& k) {
      return k.field == "commit_state" && k.local_value == "uncommitted" && k.remote_value == "committed";
    }));

    // The other way round the withdrawal does travel, but the commit already recorded in the
    // destination is not erased. After an exchange the two copies thus agree on the lifecycle and
    // still differ in commit_state.
    m = merge(withdrawn, committed);
    EXPECT_EQ(m.lifecycle_state, life);
    EXPECT_EQ(m.commit_state, CommitState::Committed);
    EXPECT_EQ(m.commit_hash, "c0ffee");
  }
}

TEST_F(SpecMergeTest, ListsTimesAndOptionalFields) {
  Spec d = spec_at("s1", "T", 200);
  // Lists are joined with the destination's items first, in their order, then what only the source
  // has: src/ and docs/ with lib/ and src/ give src/, docs/, lib/.
  d.file_scope = {"src/", "docs/"};
  d.sealed_by = {"x"};
  d.created_at = remote_at(150);
  d.last_activity = remote_at(300);
  d.lifecycle_state = LifecycleState::Cancelled;
  d.commit_state = CommitState::Committed;
  d.completion_summary = "dest summary";
  Spec s = spec_at("s1", "T", 100);
  // The destination has no slug, claimant or genesis tree, so these are filled from the source
  // although the source is the older record.
  s.slug = "from-source";
  s.file_scope = {"lib/", "src/"};
  // Only y is new to the destination, and it is added once despite the repeat, which gives x, y.
  s.sealed_by = {"y", "x", "y"};
  // The earliest creation is kept, 50 rather than 150, but the latest update and activity, 200 and
  // 300.
  s.created_at = remote_at(50);
  s.last_activity = remote_at(250);
  s.lifecycle_state = LifecycleState::Active;
  // The unset claimant is filled in even though the destination is cancelled.
  s.claimed_by = "agent-x";
  s.completion_summary = "source summary";
  s.genesis_tree = std::string(64, 'e');

  const Spec m = merge(s, d);
  EXPECT_EQ(m.slug, "from-source");
  EXPECT_EQ(m.file_scope, (std::vector<std::string>{"src/", "docs/", "lib/"}));
  EXPECT_EQ(m.sealed_by, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(m.created_at, remote_at(50));
  EXPECT_EQ(m.updated_at, remote_at(200));
  EXPECT_EQ(m.last_activity, remote_at(300));
  EXPECT_EQ(m.lifecycle_state, LifecycleState::Cancelled);
  EXPECT_EQ(m.commit_state, CommitState::Committed);
  EXPECT_EQ(m.claimed_by, "agent-x");
  EXPECT_EQ(m.completion_summary, "dest summary");
  EXPECT_EQ(m.genesis_tree, std::string(64, 'e'));

  // Both claimed: the destination's claimant stays.
  Spec d2 = spec_at("s2", "T", 1);
  d2.claimed_by = "dest-agent";
  Spec s2 = spec_at("s2", "T", 1);
  s2.claimed_by = "source-agent";
  EXPECT_EQ(merge(s2, d2).claimed_by, "dest-agent");
  // The merged file is the indented form, written without leftovers.
  const std::string text = read_text(dst() / "s2.json");
  // Parsing the file and dumping it again must give the same bytes, which shows both the
  // indentation and that nothing unexpected was written.
  EXPECT_EQ(text, json::dump_pretty(to_json(merged_in(dst(), "s2"))));
  for (const auto& e : fs::directory_iterator(dst())) {
    EXPECT_FALSE(is_temp_file_name(e.path().filename().string())) << e.path();
  }
}

// The count is of records whose content changed, not of records visited or written.
TEST_F(SpecMergeTest, CountsOnlySpecsTheMergeChanged) {
  Spec newer = spec_at("s1", "B", 200);
  // Set back to the destination's creation time, so the merge changes s1 only through the title,
  // the update and activity times and the seal.
  newer.created_at = remote_at(100);
  newer.sealed_by = {"x"};
  put_spec(src(), newer);
  put_spec(dst(), spec_at("s1", "A", 100));
  // Equal on both sides, so of the two specs merged only s1 is counted.
  put_spec(src(), spec_at("s2", "same", 100));
  put_spec(dst(), spec_at("s2", "same", 100));
  auto first = merge_specs(src(), dst());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->first, 1u);
  EXPECT_EQ(merged_in(dst(), "s1").title, "B");
  // Both sides now hold the same records: merging again either way is no
  // change and counts nothing, though the records are rewritten.
  for (const auto& [from, to] : {std::pair{src(), dst()}, std::pair{dst(), src()}}) {
    auto again = merge_specs(from, to);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->first, 0u) << from << " -> " << to;
  }
}

TEST_F(SpecMergeTest, InvalidRecordOnBothSidesIsLeftAsItIs) {
  write_text(src() / "tmp", "stray");
  write_text(dst() / "tmp", "other stray");
  // Neither side's file is a record, so there is nothing to merge by field. The call still
  // succeeds and the destination's text stays.
  auto r = merge_specs(src(), dst());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_text(dst() / "tmp"), "other stray");

  // A link in the source is not followed into another file.
  fs::remove(src() / "tmp");
  fs::remove(dst() / "tmp");
  write_text(dir_ / "secret", "secret");
  // The link is named like a record, while its target lies outside both directories. The stray
  // files are gone by now, so the link is the only entry the merge can fail on.
  fs::create_symlink(dir_ / "secret", src() / "s9.json");
  auto linked = merge_specs(src(), dst());
  // A link fails the whole merge, unlike a file that does not parse, which is only skipped.
  ASSERT_FALSE(linked);
  EXPECT_FALSE(fs::exists(dst() / "s9.json"));
}

}  // namespace
}  // namespace zorv
