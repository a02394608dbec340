/*
 * Checks hash_bytes against fixed digests, the sha256sum program and itself across threads, and
 * to_hex against known bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/store/hash.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

TEST(HashBytesTest, KnownDigests) {
  EXPECT_EQ(hash_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length keeps the embedded NUL, which must be hashed and not end the input.
  EXPECT_EQ(hash_bytes(std::string("a\0b", 3)),
            hash_bytes(std::string_view("a\0b", 3)));
  EXPECT_NE(hash_bytes(std::string("a\0b", 3)), hash_bytes("a"));
}

TEST(HashBytesTest, AgreesWithSha256sum) {
  testing::TempDir dir;
  // A fixed seed and wrapping unsigned arithmetic give the same bytes on every run. The length,
  // 1048589, is no multiple of SHA-256's 64-byte block.
  std::string data;
  std::uint32_t x = 12345;
  for (int i = 0; i < (1 << 20) + 13; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 24));
  }
  testing::write_text(dir / "data.bin", data);
  int status = -1;
  std::string out = testing::run_capture("sha256sum '" + (dir / "data.bin").string() + "'", &status);
  ASSERT_EQ(status, 0);
  ASSERT_GE(out.size(), 64u);
  EXPECT_EQ(hash_bytes(data), out.substr(0, 64));
}

// Each thread keeps its own digest context; results must not depend on it.
TEST(HashBytesTest, ThreadsAgree) {
  std::vector<std::string> inputs;
  // Padding needs at least 9 bytes, so 55 is the longest input that fits one 64-byte block and 56
  // the first to need two.
  for (std::size_t n : {0u, 1u, 55u, 56u, 64u, 1000u, 70000u}) inputs.emplace_back(n, static_cast<char>('a' + n % 26));
  std::vector<std::string> expected;
  for (const auto& in : inputs) expected.push_back(hash_bytes(in));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // Expected digests are computed beforehand on one thread and only read here; the atomic
    // counter is all the threads write in common.
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          if (hash_bytes(inputs[i]) != expected[i]) ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ToHexTest, TwoLowercaseDigitsPerByte) {
  EXPECT_EQ(to_hex(""), "");
  // Bytes below 16 keep their leading zero.
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xf0\xff\xab", 5)), "000ff0ffab");
}

}  // namespace
}  // namespace zorv
