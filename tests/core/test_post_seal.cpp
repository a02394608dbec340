// Overlap detection between active specs and the convergence a spec seal
// starts when config.toml asks for it: what counts as an overlap, which
// specs count as active, and what the returned seal carries.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/post_seal.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/foundation/timeutil.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"

namespace zorv {
namespace {

using ::testing::HasSubstr;
using testing::IsOk;
using testing::read_text;
using testing::RepoTest;
using ::testing::StartsWith;
using testing::write_text;

using EditMap = std::map<std::string, std::optional<std::string>>;
using Versions = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kOnSeal = "[watch]\nauto_converge_on_seal = true\n";

class PostSealTest : public RepoTest {
 protected:
  Result<SealResult> seal_spec(const std::optional<std::string>& spec, const std::string& summary,
                               std::optional<std::vector<std::string>> paths = std::nullopt) {
    return testing::seal_as_spec_agent(repo_, spec, summary, TaskStatus::InProgress,
                                       std::move(paths));
  }
  // The base seal every spec's work starts from.
  void base(const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) write_text(dir_ / path, text);
    auto s = seal_spec(std::nullopt, "base");
    ASSERT_THAT(s, IsOk());
    base_seal_ = s->seal.id;
  }
  // The tree put back to the base (a spec that sealed before goes on from
  // its own head), the edits made and sealed for `spec` (added when it is
  // new); the returned seal.
  Seal work(const std::string& spec, const EditMap& edits) {
    auto head = repo_.read_spec_head(spec);
    EXPECT_THAT(head, IsOk());
    EXPECT_THAT(restore(repo_, head && *head ? **head : base_seal_), IsOk());
    // Added on the base, so the base is what the spec's work is measured
    // against.
    if (!repo_.load_spec(spec)) {
      EXPECT_THAT(add_spec(repo_, Spec::with_slug(spec, spec, "Title " + spec, "")), IsOk());
    }
    for (const auto& [path, text] : edits) {
      if (text) {
        write_text(dir_ / path, *text);
      } else {
        std::filesystem::remove(dir_ / path);
      }
    }
    auto s = seal_spec(spec, "work on " + spec);
    EXPECT_THAT(s, IsOk());
    return s ? s->seal : Seal{};
  }
  void config(const std::string& toml) { write_text(repo_.state_dir() / "config.toml", toml); }
  std::vector<OverlapSet> overlaps() {
    auto found = detect_same_directory_overlaps(repo_);
    EXPECT_THAT(found, IsOk());
    return found ? *found : std::vector<OverlapSet>{};
  }
  std::string read(const std::string& rel) { return read_text(dir_ / rel); }
  std::filesystem::path state_file() const { return repo_.state_dir() / "convergence_state.json"; }

  std::string base_seal_;
};

TEST_F(PostSealTest, OverlapsAreFilesChangedToDifferentContents) {
  base({{"z.txt", "z\n"},
        {"a.txt", "a\n"},
        {"same.txt", "s\n"},
        {"dir/x.txt", "x\n"},
        {"dir/y.txt", "y\n"},
        {"own.txt", "o\n"}});
  // Added out of order: the spec list, and so the versions, go by id.
  work("c", {{"z.txt", "Z from a and c\n"}, {"same.txt", "S\n"}});
  work(
      "a",
      {{"z.txt", "Z from a and c\n"}, {"a.txt", "A\n"}, {"same.txt", "S\n"}, {"dir/x.txt", "X\n"}});
  work("b",
       {{"z.txt", "Z from b\n"}, {"a.txt", "AA\n"}, {"same.txt", "S\n"}, {"dir/y.txt", "Y\n"}});
  // Seals only a file of its own: active, but in no overlap.
  work("d", {{"own.txt", "O\n"}});

  const std::vector<OverlapSet> found = overlaps();
  ASSERT_EQ(found.size(), 1u);
  const OverlapSet& set = found[0];
  EXPECT_EQ(set.files, (std::vector<std::string>{"a.txt", "z.txt"}));
  EXPECT_EQ(set.specs, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(set.details.size(), 2u);
  EXPECT_EQ(set.details[0].path, "a.txt");
  EXPECT_EQ(set.details[0].versions,
            (Versions{{"a", hash_bytes("A\n")}, {"b", hash_bytes("AA\n")}}));
  EXPECT_EQ(set.details[1].path, "z.txt");
  EXPECT_EQ(set.details[1].versions, (Versions{{"a", hash_bytes("Z from a and c\n")},
                                               {"b", hash_bytes("Z from b\n")},
                                               {"c", hash_bytes("Z from a and c\n")}}));
}

TEST_F(PostSealTest, NothingOverlapsWithoutTwoDifferingVersions) {
  base({{"f.txt", "f\n"}});
  work("a", {{"f.txt", "F\n"}});
  // One spec with seals: nothing to detect, nothing attempted.
  EXPECT_TRUE(overlaps().empty());
  EXPECT_EQ(try_post_seal_convergence(repo_), SealConvergenceResult{});

  // The other spec deleted the file: it adds no version of it.
  work("b", {{"f.txt", std::nullopt}});
  EXPECT_TRUE(overlaps().empty());
  EXPECT_EQ(try_post_seal_convergence(repo_), SealConvergenceResult{});
  EXPECT_FALSE(path_exists(state_file()));
}

// A complete spec counts while it completed after the last applied
// convergence; what cannot be read as such a time counts as none.
TEST_F(PostSealTest, CompleteSpecsCountUntilALaterConvergence) {
  base({{"f.txt", "f\n"}});
  work("a", {{"f.txt", "from a\n"}});
  work("b", {{"f.txt", "from b\n"}});
  const Timestamp done = now_utc() - std::chrono::hours(1);
  {
    auto b = repo_.load_spec("b");
    ASSERT_THAT(b, IsOk());
    b->status = SpecStatus::Complete;
    b->completed_at = done;
    ASSERT_THAT(save_spec(repo_.state_dir(), *b), IsOk());
  }
  const auto at = [](Timestamp t) {
    return "{\"last_converged_at\": \"" + format_rfc3339_offset(t) + "\"}";
  };
  const struct {
    std::optional<std::string> state;
    bool overlap;
  } cases[] = {
      {std::nullopt, true},
      {at(done - std::chrono::minutes(1)), true},
      {at(done), false},  // completion must be strictly later
      {at(done + std::chrono::minutes(1)), false},
      {"{\"last_converged_at\": \"2200-01-01T01:00:00+02:00\"}", false},
      {"{\"last_converged_at\": \"2000-01-01T23:00:00-03:00\"}", true},
      {"{\"last_converged_at\": \"yesterday\"}", true},
      {"{\"last_converged_at\": 1700000000}", true},
      {"{\"other\": 1}", true},
      {"not json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.value_or("(no state file)"));
    if (c.state) {
      write_text(state_file(), *c.state);
    } else {
      std::filesystem::remove(state_file());
    }
    EXPECT_EQ(overlaps().size(), c.overlap ? 1u : 0u);
  }

  // Complete without a completion time: never active.
  std::filesystem::remove(state_file());
  auto b = repo_.load_spec("b");
  ASSERT_THAT(b, IsOk());
  b->completed_at.reset();
  ASSERT_THAT(save_spec(repo_.state_dir(), *b), IsOk());
  EXPECT_TRUE(overlaps().empty());
}

TEST_F(PostSealTest, SpecSealConvergesWhenTheProjectAsksForIt) {
  config(kOnSeal);
  base({{"f.txt", "one\ntwo\nthree\n"}});
  const Seal first = work("a", {{"f.txt", "ONE\ntwo\nthree\n"}, {"a-only.txt", "from a\n"}});
  // Called, but alone there is nothing to converge.
  ASSERT_TRUE(first.convergence);
  EXPECT_FALSE(first.convergence->attempted);

  const Seal second = work("b", {{"f.txt", "one\ntwo\nTHREE\n"}});
  ASSERT_TRUE(second.convergence);
  const SealConvergenceResult& cr = *second.convergence;
  EXPECT_TRUE(cr.attempted);
  EXPECT_TRUE(cr.succeeded);
  EXPECT_EQ(cr.files_merged, 1u);
  EXPECT_EQ(cr.overlaps_detected, 1u);
  std::vector<std::string> specs = cr.specs_involved;
  std::sort(specs.begin(), specs.end());
  EXPECT_EQ(specs, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(cr.message);

  EXPECT_EQ(read("f.txt"), "ONE\ntwo\nTHREE\n");
  // The work tree held b's files; a's own changes must reach it as well.
  EXPECT_EQ(read("a-only.txt"), "from a\n");
  EXPECT_TRUE(path_exists(state_file()));
  // The stored record is the one that was signed and chained, untouched.
  auto stored = repo_.load_seal(second.id);
  ASSERT_THAT(stored, IsOk());
  EXPECT_FALSE(stored->convergence);
  EXPECT_THAT(read_text(repo_.state_dir() / "seals" / (second.id + ".json")),
              ::testing::Not(HasSubstr("convergence")));
  EXPECT_FALSE(verify_seal(repo_, *stored).error);
  auto chains = verify_all_chains(repo_);
  ASSERT_THAT(chains, IsOk());
  EXPECT_TRUE(chains->all_valid);
}

TEST_F(PostSealTest, OnlyTheProjectsWatchTableTurnsItOn) {
  const struct {
    std::optional<std::string> toml;
    bool runs;
  } cases[] = {
      {std::nullopt, false},
      {"[project]\nname = \"p\"\n", false},
      {"[watch]\nauto_converge_on_seal = false\n", false},
      {"[watch\nbroken", false},
      {"[watch]\ninterval = 7\n", true},  // on by default once the table is there
      {kOnSeal, true},
  };
  base({{"f.txt", "f\n"}});
  work("a", {{"f.txt", "from a\n"}});
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml.value_or("(no config.toml)"));
    if (c.toml) {
      config(*c.toml);
    } else {
      std::filesystem::remove(repo_.state_dir() / "config.toml");
    }
    const Seal s = work("b", {{"f.txt", fmt::format("from b, round {}\n", ++round)}});
    EXPECT_EQ(s.convergence.has_value(), c.runs);
  }
}

TEST_F(PostSealTest, PathSealRunsNoConvergence) {
  config(kOnSeal);
  base({{"f.txt", "one\ntwo\nthree\n"}});
  work("a", {{"f.txt", "ONE\ntwo\nthree\n"}});
  ASSERT_THAT(restore(repo_, base_seal_), IsOk());
  ASSERT_THAT(add_spec(repo_, Spec::with_slug("b", "b", "Title b", "")), IsOk());
  write_text(dir_ / "f.txt", "one\ntwo\nTHREE\n");
  auto s = seal_spec("b", "only f", std::vector<std::string>{"f.txt"});
  ASSERT_THAT(s, IsOk());
  EXPECT_FALSE(s->seal.convergence);
  EXPECT_EQ(read("f.txt"), "one\ntwo\nTHREE\n");
  EXPECT_FALSE(path_exists(state_file()));
}

// A file that is not recorded in the index holds someone's unsealed work:
// the apply is refused, the seal still stands and says why.
TEST_F(PostSealTest, UnsealedWorkRefusesTheApplyButNotTheSeal) {
  config(kOnSeal);
  base({{"f.txt", "one\ntwo\nthree\n"}, {".zorvignore", ".git\n"}});
  work("a", {{"f.txt", "ONE\ntwo\nthree\n"}, {"draft.txt", "added by a\n"}});
  const Seal s = work("b", {{"f.txt", "one\ntwo\nTHREE\n"},
                            {".zorvignore", ".git\ndraft.txt\n"},
                            {"draft.txt", "not sealed by anyone\n"}});
  ASSERT_FALSE(s.id.empty());
  ASSERT_TRUE(s.convergence);
  EXPECT_TRUE(s.convergence->attempted);
  EXPECT_FALSE(s.convergence->succeeded);
  EXPECT_EQ(s.convergence->files_merged, 0u);
  EXPECT_EQ(s.convergence->overlaps_detected, 1u);
  EXPECT_THAT(s.convergence->message,
              ::testing::Optional(StartsWith(
                  "convergence failed: converge-all apply refused: 'draft.txt' has changes that "
                  "are not sealed")));

  EXPECT_EQ(read("draft.txt"), "not sealed by anyone\n");
  EXPECT_EQ(read("f.txt"), "one\ntwo\nTHREE\n");
  EXPECT_FALSE(path_exists(state_file()));
  EXPECT_EQ(*repo_.read_spec_head("b"), s.id);
  auto stored = repo_.load_seal(s.id);
  ASSERT_THAT(stored, IsOk());
  EXPECT_FALSE(verify_seal(repo_, *stored).error);
}

TEST_F(PostSealTest, UncleanConvergenceCountsItsEscalations) {
  config(kOnSeal);
  base({{"f.txt", "one\n"}, {"g.txt", "two\n"}});
  work("a", {{"f.txt", "one from a\n"}, {"g.txt", "two from a\n"}});
  const Seal s = work("b", {{"f.txt", "one from b\n"}, {"g.txt", "two from b\n"}});
  ASSERT_TRUE(s.convergence);
  EXPECT_TRUE(s.convergence->attempted);
  EXPECT_FALSE(s.convergence->succeeded);
  EXPECT_EQ(s.convergence->overlaps_detected, 2u);
  EXPECT_EQ(s.convergence->message, "2 escalations");
  // Nothing is written by an unclean run.
  EXPECT_EQ(read("f.txt"), "one from b\n");
  EXPECT_FALSE(path_exists(state_file()));
}

}  // namespace
}  // namespace zorv
