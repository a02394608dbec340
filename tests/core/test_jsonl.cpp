// The shared JSON-lines helpers: whole-line appends that mend a torn tail,
// and the line walk that sets a torn tail aside.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonl.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Tells the helpers whether a last line without a line end is complete: "{2}" is, "{2" is torn.
bool starts_brace(std::string_view tail) { return tail.starts_with('{') && tail.ends_with('}'); }

TEST(Jsonl, AppendCreatesFileAndAddsLineEnd) {
  TempDir dir;
  const auto path = dir / "log.jsonl";
  ASSERT_TRUE(jsonl_append(path, "{1}", starts_brace));
  ASSERT_TRUE(jsonl_append(path, "{2}", starts_brace));
  EXPECT_EQ(read_text(path), "{1}\n{2}\n");
}

TEST(Jsonl, AppendKeepsWholeTailAndCutsTornOne) {
  TempDir dir;
  const auto path = dir / "log.jsonl";
  // The last line is whole but unterminated, so it gets its missing line end before the new line.
  // A torn tail, as in the next two steps, is cut back to the previous line end, or to an empty
  // file if there is none.
  write_text(path, "{1}\n{2}");
  ASSERT_TRUE(jsonl_append(path, "{3}", starts_brace));
  EXPECT_EQ(read_text(path), "{1}\n{2}\n{3}\n");

  write_text(path, "{1}\n{2");
  ASSERT_TRUE(jsonl_append(path, "{3}", starts_brace));
  EXPECT_EQ(read_text(path), "{1}\n{3}\n");

  write_text(path, "{torn");
  ASSERT_TRUE(jsonl_append(path, "{3}", starts_brace));
  EXPECT_EQ(read_text(path), "{3}\n");
}

TEST(Jsonl, AppendNeedsItsDirectory) {
  TempDir dir;
  // The append fails when the parent directory is missing and does not create it.
  EXPECT_FALSE(jsonl_append(dir / "missing" / "log.jsonl", "{1}", starts_brace));
  EXPECT_FALSE(path_exists(dir / "missing"));
}

TEST(Jsonl, ReadLockedMissingFileIsEmpty) {
  TempDir dir;
  auto content = jsonl_read_locked(dir / "none.jsonl");
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "");
  write_text(dir / "some.jsonl", "{1}\n");
  EXPECT_EQ(*jsonl_read_locked(dir / "some.jsonl"), "{1}\n");
}

TEST(Jsonl, WalkReportsTornTail) {
  std::vector<std::string> seen;
  auto collect = [&](std::string_view line) -> Result<void> {
    seen.emplace_back(line);
    return {};
  };
  // Starts at a value the walk cannot produce here, so the checks prove that it is written, both
  // as 3 for the length of "{to" and as 0 when no torn tail remains.
  std::size_t fragment = 99;
  ASSERT_TRUE(jsonl_for_each_line("{1}\r\n\n{2}\n{to", collect, starts_brace, &fragment));
  // Lines are split at \n alone: the \r stays in the line, and a blank line still reaches the
  // callback.
  EXPECT_EQ(seen, (std::vector<std::string>{"{1}\r", "", "{2}"}));
  EXPECT_EQ(fragment, 3u);

  seen.clear();
  ASSERT_TRUE(jsonl_for_each_line("{1}\n{2}", collect, starts_brace, &fragment));
  EXPECT_EQ(seen, (std::vector<std::string>{"{1}", "{2}"}));
  EXPECT_EQ(fragment, 0u);

  seen.clear();
  ASSERT_TRUE(jsonl_for_each_line("", collect, starts_brace, &fragment));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(fragment, 0u);
}

TEST(Jsonl, WalkStopsAtFirstError) {
  int calls = 0;
  auto r = jsonl_for_each_line(
      "a\nb\nc\n",
      [&](std::string_view line) -> Result<void> {
        ++calls;
        if (line == "b") return fail(ZorvError::other("bad line"));
        return {};
      },
      starts_brace, nullptr);
  EXPECT_FALSE(r);
  // The error on "b" ends the walk, so "c" is not visited. A null fragment pointer is accepted.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zorv
