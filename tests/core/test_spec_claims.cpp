// The spec claims the seal path reads through their cache: the same specs,
// order and failures as list_specs, warm or cold, and a spec file changed
// behind the cache (in place with its size and times kept, by a rename, or
// removed) is read again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/cache_file.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/spec_claims.hpp"
#include "core/repo/specs.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::RepoTest;

class SpecClaimsTest : public RepoTest {
 protected:
  void add(const std::string& id, std::optional<std::string> claimant, SpecStatus status) {
    Spec spec = Spec::with_slug(id, id, "Task " + id, "");
    spec.claimed_by = std::move(claimant);
    spec.status = status;
    for (int k = 0; k < 40; ++k) spec.sealed_by.push_back(std::string(64, static_cast<char>('a' + k % 6)));
    ASSERT_TRUE(save_spec(repo_.state_dir(), spec));
  }
  fs::path spec_file(const std::string& id) const {
    return repo_.state_dir() / "specs" / (id + ".json");
  }
  fs::path cache_file() const { return spec_claims_file(repo_.state_dir()); }

  // The claims as text, failures included, checked against list_specs.
  std::string claims() const {
    const auto claim = [](const std::string& id, const std::optional<std::string>& claimant,
                          SpecStatus status) {
      return id + " " + claimant.value_or("-") + " " + std::string(json_text(status)) + "\n";
    };
    std::string expected;
    if (auto specs = list_specs(repo_)) {
      for (const Spec& s : *specs) expected += claim(s.id, s.claimed_by, s.status);
    } else {
      expected = "error: " + specs.error().message();
    }
    std::string got;
    if (auto listed = list_spec_claims(repo_)) {
      for (const SpecClaim& s : *listed) got += claim(s.id, s.claimed_by, s.status);
    } else {
      got = "error: " + listed.error().message();
    }
    EXPECT_EQ(got, expected);
    return got;
  }

  void SetUp() override {
    add("b-spec", "agent-1", SpecStatus::InProgress);
    add("a-spec", std::nullopt, SpecStatus::Pending);
    add("c-spec", "agent-2", SpecStatus::Complete);
  }
};

TEST_F(SpecClaimsTest, CachedClaimsEqualTheSpecFiles) {
  const std::string cold = claims();
  EXPECT_EQ(cold,
            "a-spec - pending\nb-spec agent-1 in-progress\nc-spec agent-2 complete\n");
  ASSERT_TRUE(fs::is_regular_file(cache_file()));
  zorv::testing::wait_for_file_clock_tick();
  EXPECT_EQ(claims(), cold);  // written by the run before
  EXPECT_EQ(claims(), cold);  // read from the cache

  // What a settled record says is taken as the file's: a claimant forged
  // under a good checksum shows.
  auto bytes = read_file(cache_file());
  ASSERT_TRUE(bytes);
  std::string text = bytes->substr(0, bytes->rfind("end "));
  const std::size_t at = text.find("7:agent-2");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "7:agent-8");
  ASSERT_TRUE(cache_file::save(cache_file(), text, 3));
  auto listed = list_spec_claims(repo_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[2].claimed_by, "agent-8");
}

TEST_F(SpecClaimsTest, SpecFilesChangedBehindTheCacheAreReadAgain) {
  (void)claims();
  zorv::testing::wait_for_file_clock_tick();
  (void)claims();

  // In place, keeping size and modification time: another claimant of the
  // same length.
  struct stat st {};
  ASSERT_EQ(::stat(spec_file("b-spec").c_str(), &st), 0);
  auto text = read_file(spec_file("b-spec"));
  ASSERT_TRUE(text);
  const std::size_t at = text->find("agent-1");
  ASSERT_NE(at, std::string::npos);
  text->replace(at, 7, "agent-9");
  ASSERT_TRUE(write_file(spec_file("b-spec"), *text));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, spec_file("b-spec").c_str(), times, 0), 0);
  EXPECT_EQ(claims(), "a-spec - pending\nb-spec agent-9 in-progress\nc-spec agent-2 complete\n");

  // Replaced by a rename, then removed.
  add("c-spec", "agent-3", SpecStatus::Blocked);
  EXPECT_EQ(claims(), "a-spec - pending\nb-spec agent-9 in-progress\nc-spec agent-3 blocked\n");
  fs::remove(spec_file("a-spec"));
  EXPECT_EQ(claims(), "b-spec agent-9 in-progress\nc-spec agent-3 blocked\n");

  // An unreadable spec fails as list_specs fails, cached or not.
  ASSERT_TRUE(write_file(spec_file("d-spec"), "{ not json"));
  EXPECT_TRUE(claims().starts_with("error: "));
  EXPECT_TRUE(claims().starts_with("error: "));
}

TEST_F(SpecClaimsTest, DamagedOrUntrustedCacheReadsAsEmpty) {
  const std::string good = claims();
  zorv::testing::wait_for_file_clock_tick();
  (void)claims();
  auto bytes = read_file(cache_file());
  ASSERT_TRUE(bytes);
  const std::vector<std::string> damaged = {
      "", bytes->substr(0, bytes->size() / 2), std::string(300, 'x'),
      // A claimant changed under the old checksum.
      [&] {
        std::string bad = *bytes;
        bad[bad.find("agent-1")] = 'b';
        return bad;
      }()};
  for (const std::string& d : damaged) {
    ASSERT_TRUE(write_file(cache_file(), d));
    EXPECT_EQ(claims(), good);
  }
  // As if the cache had been written before the spec files last changed.
  const struct timespec old[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, cache_file().c_str(), old, 0), 0);
  EXPECT_EQ(claims(), good);
}

}  // namespace
}  // namespace zorv
