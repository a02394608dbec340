// The agent rules every front end shares: the context token and the
// refusal of an agent seal without a spec.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/integrations/agent_rules.hpp"
#include "core/repo.hpp"
#include "core/repo/workspaces.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Space around the number and a single sign are accepted; anything left over makes the whole text
// invalid. Values outside int64 are refused, not clamped: 9223372036854775808 is one above the
// maximum and gives nothing.
TEST(ContextToken, ParsesNumbersAndRejectsEverythingElse) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"1700000000", 1700000000},
      {"  42 \n", 42},
      {"+5", 5},
      {"-7", -7},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_context_token(text), expected) << "'" << text << "'";
}

// Four hours are 14400 seconds, and the limit itself is already too old: an age of 14399 passes,
// 14400 does not. A token from the future counts as fresh. The last two cases guard the
// arithmetic, since now minus the minimum, or -10 minus the maximum, does not fit in int64.
TEST(ContextToken, FreshUntilFourHours) {
  const std::int64_t now = 1'800'000'000;
  EXPECT_TRUE(context_token_fresh(now - 14399, now));
  EXPECT_FALSE(context_token_fresh(now - 14400, now));
  EXPECT_TRUE(context_token_fresh(now + 1000, now));
  EXPECT_FALSE(context_token_fresh(std::nullopt, now));
  EXPECT_FALSE(context_token_fresh(std::numeric_limits<std::int64_t>::min(), now));
  EXPECT_TRUE(context_token_fresh(std::numeric_limits<std::int64_t>::max(), -10));
}

TEST(ContextToken, WrittenAndReadUnderTheDirectorysOwnStateOnly) {
  TempDir dir;
  // The path can be worked out before .zorv exists; only writing needs the directory, and it must
  // not create it.
  EXPECT_EQ(context_token_path(locate(dir.path())).value(), dir.path() / ".zorv" / ".context_token");
  // No .zorv/ of its own: nothing is written and there is no token.
  EXPECT_FALSE(write_context_token(locate(dir.path()), 5).has_value());
  EXPECT_FALSE(fs::exists(dir / ".zorv"));
  EXPECT_EQ(read_context_token(locate(dir.path())), std::nullopt);

  fs::create_directories(dir / ".zorv");
  ASSERT_TRUE(write_context_token(locate(dir.path()), 1'700'000'000).has_value());
  EXPECT_EQ(read_text(dir / ".zorv" / ".context_token"), "1700000000");
  EXPECT_EQ(read_context_token(locate(dir.path())), 1'700'000'000);
  // Text that is no number reads as no token, not as an error.
  write_text(dir / ".zorv" / ".context_token", "garbage");
  EXPECT_EQ(read_context_token(locate(dir.path())), std::nullopt);
}

TEST(ContextToken, AWorkspaceDirectoryKeepsItsTokenWithItsStateInTheProject) {
  TempDir dir;
  const fs::path project = dir / "project";
  fs::create_directories(project);
  auto repo = Repository::init(project);
  ASSERT_TRUE(repo.has_value()) << repo.error().message();
  ASSERT_TRUE(create_workspace(*repo, "w", std::nullopt, std::nullopt).has_value());
  const fs::path ws = project / ".zorv" / "ws" / "w";
  const fs::path token = project / ".zorv" / "workspaces" / "w" / ".context_token";
  EXPECT_EQ(context_token_path(locate(ws)).value(), token);

  ASSERT_TRUE(write_context_token(locate(ws), 1'700'000'000).has_value());
  // The write through the workspace lands in the project's state directory, and reading through
  // the workspace finds it there, so the working directory needs no .zorv of its own.
  EXPECT_EQ(read_text(token), "1700000000");
  EXPECT_EQ(read_context_token(locate(ws)), 1'700'000'000);
  EXPECT_FALSE(fs::exists(ws / ".zorv"));
  // The project's own token is another one.
  EXPECT_EQ(read_context_token(locate(project)), std::nullopt);

  // A pointer that cannot be read gives no token and takes none.
  write_text(ws / ".zorv-workspace", "not = [toml");
  EXPECT_FALSE(context_token_path(locate(ws)).has_value());
  EXPECT_EQ(read_context_token(locate(ws)), std::nullopt);
  EXPECT_FALSE(write_context_token(locate(ws), 5).has_value());
  // The refused write left the earlier value alone: with an unreadable pointer there is no
  // fallback to the path used before.
  EXPECT_EQ(read_text(token), "1700000000");
}

TEST(SealWithoutSpec, RefusedOnlyForAnEnvironmentIdentity) {
  // All four combinations: a seal is refused only when the first flag is set and the second is
  // not.
  EXPECT_TRUE(seal_without_spec_refused(true, false));
  EXPECT_FALSE(seal_without_spec_refused(true, true));
  EXPECT_FALSE(seal_without_spec_refused(false, false));
  EXPECT_FALSE(seal_without_spec_refused(false, true));
}

}  // namespace
}  // namespace zorv::testing
