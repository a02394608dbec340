// End-to-end: a file larger than the object-size limit (100 MiB by
// default) is sealed and restored byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Each 8-byte block holds its own index, so a shifted or partial copy differs.
std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i / 8) >> (8 * (i % 8)));
  return s;
}

TEST(LargeContent, FileOverTheObjectLimitSealsAndRestores) {
  TempDir home;
  TempDir work;
  const fs::path root = work.path();
  ASSERT_EQ(run_zorv({"init", "--yes", "--bare"}, root, home.path()).status, 0);

  const std::string content = patterned((101u << 20) + 3);
  write_text(root / "big.bin", content);
  RunResult seal = run_zorv({"seal", "-s", "large file"}, root, home.path());
  ASSERT_EQ(seal.status, 0) << seal.err;
  const std::string id = read_text(root / ".zorv" / "workspaces" / "main" / "HEAD");
  ASSERT_EQ(id.size(), 64u);

  write_text(root / "big.bin", "replaced\n");
  RunResult restore = run_zorv({"restore", id, "--force"}, root, home.path());
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_TRUE(read_text(root / "big.bin") == content) << "restored content differs";
  const fs::path events = root / ".zorv" / "security" / "events.jsonl";
  if (fs::exists(events)) {
    EXPECT_EQ(read_text(events).find("decompression_bomb"), std::string::npos);
  }
}

}  // namespace
}  // namespace zorv::testing
