// The cache of signatures that held, kept beside the log.

#include "core/repo/signature_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/store/crypto.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::write_text;

class SignatureCacheTest : public testing::RepoTest {};

// The signatures the log remembers: one that held is answered from the
// file on the next run; one that does not hold is never remembered, and no
// line in the file makes it hold, a digest without the master key's
// included. Without the master key nothing is written.
TEST_F(SignatureCacheTest, SignatureCacheRemembersOnlySignaturesThatHeld) {
  const KeyPair keys = generate_keypair();
  const std::string message = blake3_hex("content");
  const std::string good = sign(message, keys.signing_key);
  std::string bad = good;
  bad[0] = bad[0] == '0' ? '1' : '0';
  const std::filesystem::path file = SignatureCache::file_in(repo_.state_dir());
  {
    SignatureCache cache = SignatureCache::open(repo_);
    EXPECT_TRUE(cache.verify(message, good, keys.public_key));
    EXPECT_FALSE(cache.verify(message, bad, keys.public_key));
    EXPECT_TRUE(cache.save());
  }
  const std::string written = testing::read_text(file);
  EXPECT_EQ(written.size(), 65u) << written;  // one digest, one line
  // Lines anyone could write: the unkeyed digest of what the bad triple
  // would be, and a cut line.
  write_text(file, written + blake3_hex(message + bad) + "\n" + written.substr(0, 30));
  {
    SignatureCache cache = SignatureCache::open(repo_);
    EXPECT_TRUE(cache.verify(message, good, keys.public_key));
    EXPECT_FALSE(cache.verify(message, bad, keys.public_key));
    EXPECT_FALSE(cache.verify(message, good, generate_keypair().public_key));
    EXPECT_TRUE(cache.save());
  }
  EXPECT_EQ(testing::read_text(file).size(), written.size() + 65 + 30);  // nothing new

  std::filesystem::remove(repo_.state_dir() / "keys" / ".master");
  std::filesystem::remove(file);
  SignatureCache keyless = SignatureCache::open(repo_);
  EXPECT_TRUE(keyless.verify(message, good, keys.public_key));
  EXPECT_FALSE(keyless.verify(message, bad, keys.public_key));
  EXPECT_TRUE(keyless.save());
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace zorv
