// Damaged state files: the errors name the file they come from, and the
// agent listing reports the records it passes over.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/sync.hpp"
#include "core/repo/remotes.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::RepoTest;
using zorv::testing::TempDir;
using zorv::testing::write_text;

using DamagedFileTest = RepoTest;

TEST_F(DamagedFileTest, ParseErrorsNameTheFileAndKeepTheirKind) {
  struct Case {
    const char* name;
    fs::path file;
    std::string content;
    std::function<Result<void>()> read;
  };
  // The readers return results of different types; dropping the value and passing on the error
  // lets one std::function type hold them all.
  const auto discard = [](auto result) -> Result<void> {
    if (!result) return fail(std::move(result).error());
    return {};
  };
  const fs::path state = repo_.state_dir();
  // Only the first text is broken JSON. The others parse but have the wrong shape, such as a
  // number where entries belong or a word for a timestamp, and must still come back as the Json
  // kind with the file named.
  const std::vector<Case> cases = {
      {"spec by id", state / "specs" / "s1.json", "{",
       [&] { return discard(repo_.load_spec("s1")); }},
      {"spec listing", state / "specs" / "s2.json", "[]",
       [&] { return discard(list_specs(repo_)); }},
      {"index", repo_.workspace_dir() / "index.json", R"({"entries": 5})",
       [&] { return discard(repo_.load_index()); }},
      {"remote config", state / "config.json", R"({"remotes": {"o": {}}})",
       [&] { return discard(remote_list(repo_)); }},
      {"sync state", state / "sync.json", R"({"last_push_at": "yesterday"})",
       [&] { return discard(load_sync_state(state)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(c.file, c.content);
    auto r = c.read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    EXPECT_TRUE(r.error().message().starts_with("JSON error: failed to read " + c.file.string() + ": "))
        << r.error().message();
    // The reader's own position is still there.
    EXPECT_NE(r.error().message().find(" line "), std::string::npos) << r.error().message();
    // A broken s1.json left behind would be met by the spec listing too, and the next case could
    // then name s1.json instead of s2.json.
    fs::remove(c.file);
  }
}

TEST_F(DamagedFileTest, UnreadableFilesStayIoAndNameTheFile) {
  const fs::path spec = repo_.state_dir() / "specs" / "s1.json";
  // The byte e9 followed by a quote is not valid UTF-8. Such a file must come back as Io, not as a
  // JSON error.
  write_text(spec, "{\"id\": \"caf\xe9\"}");
  auto s = repo_.load_spec("s1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::Io);
  EXPECT_NE(s.error().message().find(spec.string()), std::string::npos) << s.error().message();
}

TEST_F(DamagedFileTest, AgentListingReportsSkippedRecords) {
  ASSERT_TRUE(register_agent(repo_, "alpha", "t", TrustLevel::Standard, {}));
  const fs::path agents = repo_.state_dir() / "agents";
  write_text(agents / "broken.json", "{");
  // A directory with a .json name looks like a record until it is read, and that read must be
  // reported as an I/O error.
  fs::create_directories(agents / "folder.json");
  // Copies alpha's record under another file name, so the file's stem and the agent_id inside it
  // disagree.
  write_text(agents / "copy.json", testing::read_text(agents / "alpha.json"));
  // Not records at all: no report.
  write_text(agents / "notes.txt", "x");
  write_text(agents / "bad id.json", "{");

  std::vector<std::pair<fs::path, std::string>> skipped;
  auto list = list_agents(repo_, skipped);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().agent_id, "alpha");
  // Directory order is not specified; sorting by path fixes the positions checked below: broken,
  // copy, folder.
  std::sort(skipped.begin(), skipped.end());
  // Fatal on a mismatch, because the lines below index three elements.
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[0].first, agents / "broken.json");
  EXPECT_TRUE(skipped[0].second.starts_with("JSON error: ")) << skipped[0].second;
  EXPECT_EQ(skipped[1].first, agents / "copy.json");
  EXPECT_EQ(skipped[1].second, "the record names agent 'alpha'");
  EXPECT_EQ(skipped[2].first, agents / "folder.json");
  EXPECT_TRUE(skipped[2].second.starts_with("I/O error: ")) << skipped[2].second;

  // The plain listing gives the same agents.
  auto plain = list_agents(repo_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 1u);
}

}  // namespace
}  // namespace zorv
