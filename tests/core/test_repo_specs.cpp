/*
 * Exercises specs kept as one JSON file each under .zorv/specs: adding, listing, resolving a
 * reference, claiming, and finding the spec and status for an agent. Tests store specs through
 * add() or add_spec, then read them back through the repository or as raw text, which shows that a
 * refused or repeated call left the bytes alone. References in the resolution tests go through
 * resolved(), which holds the direct lookup and the lookup over a listing to the same answer. The
 * race tests fork real processes through run_children and judge them by exit code, since a child's
 * failed expectation would not reach the parent.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/lifecycle.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::ErrorIs;
using zorv::testing::IsOk;
using zorv::testing::read_text;
using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

class RepoSpecsTest : public RepoTest {
 protected:
  // Adds a spec with the given id, slug and title.
  void add(const std::string& id, const std::string& slug, const std::string& title) {
    // ASSERT_THAT returns from this helper only: a failed add marks the test as failed, but the
    // test body runs on.
    auto r = add_spec(repo_, Spec::with_slug(id, slug, title, ""));
    ASSERT_THAT(r, IsOk());
  }
  std::filesystem::path spec_file(const std::string& id) const {
    return dir_.path() / ".zorv/specs" / (id + ".json");
  }
  // What resolve_spec gives, checked against resolving over the listing.
  std::string resolved(std::string_view ref) const {
    // Turns a result into one string, the id or "error: " plus the message, so the two lookups
    // must agree on the wording of errors as well as on the spec.
    const auto text = [](const Result<Spec>& s) {
      return s ? s->id : "error: " + s.error().message();
    };
    const std::string out = text(resolve_spec(repo_, ref));
    auto listing = list_spec_files(repo_);
    EXPECT_TRUE(listing);
    if (listing) {
      EXPECT_EQ(text(resolve_spec_in(*listing, ref)), out) << "reference " << ref;
    }
    return out;
  }
};

TEST_F(RepoSpecsTest, GeneratedIdsAreTwelveHexAndDiffer) {
  // The same text twice must give two ids, so an id cannot depend on the text alone; empty text is
  // accepted too.
  const std::string a = generate_spec_id("same");
  const std::string b = generate_spec_id("same");
  const std::string c = generate_spec_id("");
  for (const std::string& id : {a, b, c}) {
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(a, b);
}

TEST_F(RepoSpecsTest, AddSetsGenesisTreeAndRefusesExisting) {
  add("s1", "one", "One");
  auto loaded = repo_.load_spec("s1");
  ASSERT_THAT(loaded, IsOk());
  // A spec added without a genesis tree gets the id of a stored object, here the tree with no
  // entries.
  ASSERT_TRUE(loaded->genesis_tree);
  auto tree = repo_.objects().retrieve(*loaded->genesis_tree);
  ASSERT_THAT(tree, IsOk());
  EXPECT_EQ(*tree, "{}");

  // The second add has another slug and title, so any overwrite would show in the file's text.
  const std::string before = read_text(spec_file("s1"));
  auto again = add_spec(repo_, Spec::with_slug("s1", "other", "Other", ""));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorKind::SpecAlreadyExists));
  EXPECT_EQ(again.error().text(), "s1");
  EXPECT_EQ(read_text(spec_file("s1")), before);

  Spec own = Spec::with_slug("s2", "two", "Two", "");
  // A tree that the caller has set is kept instead of being replaced.
  own.genesis_tree = "given";
  ASSERT_TRUE(add_spec(repo_, own));
  EXPECT_EQ(repo_.load_spec("s2")->genesis_tree, "given");
}

TEST_F(RepoSpecsTest, IdsThatAreNotPlainFileNamesAreRefused) {
  // An id holding "/" would reach outside specs/; the other bad names stay
  // inside it but are no file name of their own.
  const std::pair<const char*, ErrorKind> cases[] = {
      {"", ErrorKind::InvalidInput},      {".", ErrorKind::InvalidInput},
      {"..", ErrorKind::InvalidInput},    {"a\\b", ErrorKind::InvalidInput},
      {"../x", ErrorKind::PathTraversal}, {"a/b", ErrorKind::PathTraversal},
      {"/etc", ErrorKind::PathTraversal},
  };
  // add_spec and save_spec must refuse alike, so a caller that saves directly meets the same
  // check. "../x" would otherwise end up as .zorv/x.json, which is looked for below.
  for (const auto& [id, kind] : cases) {
    EXPECT_THAT(add_spec(repo_, Spec::with_slug(id, "x", "X", "")), ErrorIs(kind)) << id;
    EXPECT_THAT(save_spec(repo_.state_dir(), Spec::with_slug(id, "x", "X", "")), ErrorIs(kind))
        << id;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".zorv/x.json"));
  // This path would lead back into specs/, yet it is refused: the slash decides, not where the
  // path ends. A plain name with no file behind it gives SpecNotFound instead.
  EXPECT_THAT(load_spec_exact(repo_, "../specs/s1"), ErrorIs(ErrorKind::PathTraversal));
  EXPECT_THAT(load_spec_exact(repo_, "missing"), ErrorIs(ErrorKind::SpecNotFound));
  EXPECT_THAT(complete_spec(repo_, "a/b"), ErrorIs(ErrorKind::PathTraversal));
}

TEST_F(RepoSpecsTest, ListingSortsByIdAndSkipsStrayFiles) {
  // Added in reverse, so the sorted result cannot come from the order of adding.
  add("b2", "b", "B");
  add("a1", "a", "A");
  // None of these would parse, so a listing that succeeds has gone by the .json extension and left
  // them unread.
  write_text(dir_ / ".zorv/specs/a1.tmp", "garbage");
  write_text(dir_ / ".zorv/specs/notes.txt", "garbage");
  write_text(dir_ / ".zorv/specs/README", "garbage");
  auto specs = list_specs(repo_);
  ASSERT_THAT(specs, IsOk());
  ASSERT_EQ(specs->size(), 2u);
  EXPECT_EQ((*specs)[0].id, "a1");
  EXPECT_EQ((*specs)[1].id, "b2");

  // With the .json extension, a damaged file fails the whole listing; it is not silently dropped.
  write_text(dir_ / ".zorv/specs/bad.json", "{");
  specs = list_specs(repo_);
  ASSERT_FALSE(specs);
  EXPECT_TRUE(specs.error().is(ErrorKind::Json));

  // A missing specs directory counts as having no specs, and is not an error.
  std::filesystem::remove_all(dir_ / ".zorv/specs");
  specs = list_specs(repo_);
  ASSERT_TRUE(specs);
  EXPECT_TRUE(specs->empty());
  EXPECT_TRUE(resolve_spec(repo_, "a1").error().is(ErrorKind::SpecNotFound));
}

// Enough specs that the files are read on several threads.
TEST_F(RepoSpecsTest, ListingManySpecsMatchesEachFileAndNamesTheDamagedOne) {
  std::vector<std::string> ids;
  // Ids are added from s59 down to s00. The two-digit padding makes string order equal number
  // order; without it "s10" would sort before "s2".
  for (int i = 59; i >= 0; --i) {
    ids.push_back(fmt::format("s{:02}", i));
    add(ids.back(), fmt::format("slug-{}", i), fmt::format("Title {}", i));
  }
  std::sort(ids.begin(), ids.end());
  auto specs = list_specs(repo_);
  ASSERT_THAT(specs, IsOk());
  ASSERT_EQ(specs->size(), ids.size());
  // Each position is compared in full with the spec loaded on its own, so a result put in
  // another's place by a reading thread would show.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto one = repo_.load_spec(ids[i]);
    ASSERT_THAT(one, IsOk());
    EXPECT_EQ(to_json((*specs)[i]).dump(), to_json(*one).dump());
  }

  const std::filesystem::path bad = dir_ / ".zorv/specs/s37.json";
  write_text(bad, "{\"id\": ");
  specs = list_specs(repo_);
  ASSERT_FALSE(specs);
  EXPECT_TRUE(specs.error().is(ErrorKind::Json));
  // With sixty files, the error helps only if it says which one is damaged.
  EXPECT_NE(specs.error().message().find(bad.string()), std::string::npos)
      << specs.error().message();
}

TEST_F(RepoSpecsTest, ResolutionTable) {
  // The specs are chosen to collide: "abc" is a prefix of "abcd", "f00d01" has an empty slug, and
  // the slug of zz2 is the id of zz1.
  add("abc", "alpha", "Alpha");
  add("abcd", "beta", "Beta");
  add("f00d01", "", "Fix Login Page");
  add("f00d02", "fix-logout", "Fix Logout");
  add("zz1", "zeta", "Zeta");
  add("zz2", "zz1", "Shadow");

  EXPECT_EQ(resolved("abc"), "abc");            // exact id beats prefix
  EXPECT_EQ(resolved("  abcd\t"), "abcd");      // trimmed
  // Both ids begin with "f00d0" and no slug does, so nothing breaks the tie. The spec stored
  // without a slug is listed with the one made from its title.
  EXPECT_EQ(resolved("f00d0"), "error: multiple specs match 'f00d0':\n"
                               "  f00d01  fix-login-page  \"Fix Login Page\"\n"
                               "  f00d02  fix-logout  \"Fix Logout\"\n"
                               "hint: use the full spec ID to disambiguate");
  // An ambiguous id prefix is not final: of the slugs "zeta" and "zz1" only the second begins with
  // "zz", which settles on zz2.
  EXPECT_EQ(resolved("zz"), "zz2");  // two id prefixes, one slug prefix
  EXPECT_EQ(resolved("zz1"), "zz1");  // exact id beats another's slug
  EXPECT_EQ(resolved("f00d01"), "f00d01");
  EXPECT_EQ(resolved("Beta"), "abcd");                     // slug, lower-cased
  EXPECT_EQ(resolved("FIX-Login-Page"), "f00d01");         // slug of the title
  // The reference is not turned into a slug: its spaces stay, so it does not equal
  // "fix-login-page".
  EXPECT_EQ(resolved("Fix Login Page"), "error: spec not found: 'Fix Login Page' — run `zorv context` to see available specs");
  // Lower-casing applies to slugs only. The id "abc" is compared with its case, and the slug
  // "alpha" does not match.
  EXPECT_EQ(resolved("ABC"), "error: spec not found: 'ABC' — run `zorv context` to see available specs");
  // "fix-login-page" parts from this at the seventh letter of the text without its hyphen, "i"
  // against "o", so one slug is left.
  EXPECT_EQ(resolved("fix-logo"), "f00d02");               // unique slug prefix
  EXPECT_EQ(resolved("ze"), "zz1");
  EXPECT_EQ(resolved("nothing"), "error: spec not found: 'nothing' — run `zorv context` to see available specs");
  // Blank input is refused after trimming; as an empty prefix it would match every spec.
  EXPECT_EQ(resolved(" \t "), "error: invalid input: spec ID cannot be empty");
  EXPECT_EQ(resolved(""), "error: invalid input: spec ID cannot be empty");
}

// A reference equal to a file's name names the spec in that file, whatever
// its id.
TEST_F(RepoSpecsTest, ExactReferenceIsTheFileName) {
  add("abc", "alpha", "Alpha");
  // The copy still holds the id "abc", so two files now carry one id. "renamed" can match by file
  // name only, and "abc" stays unambiguous because the file name is tried first.
  std::filesystem::copy_file(dir_ / ".zorv/specs/abc.json", dir_ / ".zorv/specs/renamed.json");
  EXPECT_EQ(resolved("renamed"), "abc");
  EXPECT_EQ(resolved("abc"), "abc");
  auto listing = list_spec_files(repo_);
  ASSERT_THAT(listing, IsOk());
  ASSERT_EQ(listing->files.size(), 2u);
  EXPECT_EQ(listing->specs.size(), 2u);
  EXPECT_EQ(std::set<std::string>(listing->files.begin(), listing->files.end()),
            (std::set<std::string>{"abc", "renamed"}));
}

TEST_F(RepoSpecsTest, CandidatesAreListedOnceInFirstPlace) {
  add("fa1", "fab", "One");
  add("fa2", "fax", "Two");
  add("fb3", "fa", "Three");
  // "f" begins all three ids and all three slugs, six matches in all, yet each spec may appear
  // once only.
  auto r = resolve_spec(repo_, "f");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is(ErrorKind::AmbiguousSpec));
  ASSERT_EQ(r.error().candidates().size(), 3u);
  EXPECT_EQ(r.error().candidates()[0].id, "fa1");
  EXPECT_EQ(r.error().candidates()[1].id, "fa2");
  EXPECT_EQ(r.error().candidates()[2].id, "fb3");
  // The slugs "fab" and "fax" also begin with "fa", so the exact slug beats slug prefixes as well
  // as the tied ids.
  EXPECT_EQ(resolved("fa"), "fb3");  // two id prefixes, one exact slug
}

TEST_F(RepoSpecsTest, Claims) {
  add("c1", "first", "First");
  // A claim takes any reference that resolves, here a slug with blanks around it.
  ASSERT_TRUE(spec_claim(repo_, " first ", "agent-a"));
  EXPECT_EQ(repo_.load_spec("c1")->claimed_by, "agent-a");

  const std::string stored = read_text(spec_file("c1"));
  // Claiming again as the holder succeeds and leaves the file's bytes unchanged.
  ASSERT_TRUE(spec_claim(repo_, "c1", "agent-a"));
  EXPECT_EQ(read_text(spec_file("c1")), stored);

  auto other = spec_claim(repo_, " first ", "agent-b");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is(ErrorKind::SpecAlreadyClaimed));
  // The message quotes the reference as the caller typed it, blanks included, not the id it
  // resolved to.
  EXPECT_EQ(other.error().message(),
            "spec ' first ' is already claimed by agent 'agent-a'. "
            "Use `zorv context` to find unclaimed specs.");
  EXPECT_EQ(read_text(spec_file("c1")), stored);

  Spec done = Spec::with_slug("c2", "done", "Done", "");
  // Being complete does not stop a spec from being claimed.
  done.status = SpecStatus::Complete;
  ASSERT_TRUE(add_spec(repo_, done));
  ASSERT_TRUE(spec_claim(repo_, "c2", "agent-b"));
  EXPECT_EQ(repo_.load_spec("c2")->claimed_by, "agent-b");
}

// Runs `body(i)` in `n` forked children released together; the exit
// statuses in child order.
std::vector<int> run_children(int n, const std::function<int(int)>& body) {
  int gate[2];
  // An empty result means that no child ran.
  if (::pipe(gate) != 0) return {};
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    // The child must close its own write end first, or the pipe would stay open and its read would
    // never see EOF. _exit then ends it without running the exit handlers and buffer flushes
    // inherited from the test process.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);  // returns at EOF, when the parent lets go
      ::_exit(body(i));
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 100 stands for a child that did not exit normally, apart from the 0 to 2 that the bodies
    // below return.
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
  }
  return codes;
}

TEST_F(RepoSpecsTest, ConcurrentClaimsHaveExactlyOneWinner) {
  add("race", "race", "Race");
  // Exit 0 is a win, 1 the expected refusal and 2 any other error, so a child that failed for
  // another reason cannot pass as a loser.
  const std::vector<int> codes = run_children(8, [&](int i) {
    auto r = spec_claim(repo_, "race", "agent-" + std::to_string(i));
    if (r) return 0;
    return r.error().is(ErrorKind::SpecAlreadyClaimed) ? 1 : 2;
  });
  ASSERT_EQ(codes.size(), 8u);
  int winner = -1;
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(codes[i] == 0 || codes[i] == 1) << "child " << i << " exit " << codes[i];
    if (codes[i] == 0) {
      EXPECT_EQ(winner, -1) << "two claimants were told they won";
      winner = i;
    }
  }
  ASSERT_NE(winner, -1);
  // The stored name must be that of the child told it won; a claim overwritten by a later one
  // would show here.
  EXPECT_EQ(repo_.load_spec("race")->claimed_by, "agent-" + std::to_string(winner));
}

TEST_F(RepoSpecsTest, ConcurrentAddsOfOneIdHaveExactlyOneWinner) {
  const std::vector<int> codes = run_children(6, [&](int i) {
    auto r = add_spec(repo_, Spec::with_slug("dup", "dup", "T" + std::to_string(i), ""));
    if (r) return 0;
    return r.error().is(ErrorKind::SpecAlreadyExists) ? 1 : 2;
  });
  int winners = 0;
  for (int code : codes) {
    EXPECT_TRUE(code == 0 || code == 1) << code;
    winners += code == 0;
  }
  EXPECT_EQ(winners, 1);
  // The winner's file must also parse, so it was written whole.
  EXPECT_TRUE(repo_.load_spec("dup"));
  // No temporary file is left beside the spec.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path() / ".zorv/specs")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(RepoSpecsTest, SpecOfAnAgent) {
  EXPECT_EQ(resolve_spec_for_agent(repo_, std::nullopt, "a").error().message(),
            "no spec claimed — create one with `zorv spec add \"your task\"`");
  add("p1", "one", "One");
  add("p2", "two", "Two");
  Spec done = Spec::with_slug("p0", "zero", "Zero", "");
  // Complete and claimed by "a": the lookups below must leave it out, or "p2" alone would already
  // be ambiguous.
  done.status = SpecStatus::Complete;
  done.claimed_by = "a";
  ASSERT_TRUE(add_spec(repo_, done));
  ASSERT_TRUE(spec_claim(repo_, "p2", "a"));
  EXPECT_EQ(resolve_spec_for_agent(repo_, std::nullopt, "a").value(), "p2");
  // An explicit reference comes before the agent's claims: "one" gives p1, which nobody holds yet,
  // although "a" holds p2.
  EXPECT_EQ(resolve_spec_for_agent(repo_, std::string("one"), "a").value(), "p1");
  ASSERT_TRUE(spec_claim(repo_, "p1", "a"));
  EXPECT_EQ(resolve_spec_for_agent(repo_, std::nullopt, "a").error().message(),
            "2 specs claimed by 'a' — use --spec to specify: p1, p2");
}

TEST_F(RepoSpecsTest, LatestAgentAndEffectiveStatus) {
  Spec spec = Spec::with_slug("l1", "l", "L", "");
  EXPECT_EQ(effective_spec_status_from_sealed_by(repo_, spec), SpecStatus::Pending);
  // A well-formed seal id with no seal stored under it. The latest agent is then absent, not an
  // error, and the status falls back to the spec's own.
  spec.sealed_by = {std::string(64, 'a')};
  ASSERT_TRUE(add_spec(repo_, spec));
  EXPECT_EQ(spec_latest_agent(repo_, "l1"), std::nullopt);
  EXPECT_EQ(spec_latest_agent(repo_, "missing"), std::nullopt);
  EXPECT_EQ(effective_spec_status_from_sealed_by(repo_, spec), SpecStatus::Pending);
  // Changed in memory only, after the add: the status comes from the spec passed in, not from the
  // stored file.
  spec.status = SpecStatus::Blocked;
  EXPECT_EQ(effective_spec_status_from_sealed_by(repo_, spec), SpecStatus::Blocked);
}

}  // namespace
}  // namespace zorv
