/*
 * Holds the hashing, chaining, seal serialising and signing functions to references that do not
 * come from them: the b3sum program, a published Ed25519 vector and a literal canonical text. The
 * chain hash test builds its expected values with blake3_hex, so it means little unless the BLAKE3
 * test passes. Both canonical text tests start from the seal made by sample_seal and change copies
 * of it. The BLAKE3 test needs a b3sum binary in /usr/bin, which it runs with an empty
 * environment.
 */
#include "core/store/crypto.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/records/seal.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::TempDir;

// Goes through a file rather than a command argument, so NUL and newline bytes in the input reach
// b3sum unchanged.
std::string b3sum_of(const std::string& bytes) {
  TempDir dir;
  auto path = dir / "input.bin";
  {
    // The inner scope ends the stream's life, which flushes it, before b3sum opens the file;
    // otherwise the child could hash a short one.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Starts at a failing value, so a run that never stores a status cannot pass the check for 0.
  int status = -1;
  std::string out = zorv::testing::run_capture(
      "env -i /usr/bin/b3sum --no-names '" + path.string() + "'", &status);
  EXPECT_EQ(status, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Blake3, MatchesB3sumOnVariedInputs) {
  std::string big;
  // The bytes run 7, 138, 13 and so on; 131 is odd, so each stretch of 256 covers every byte value
  // once.
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  // 1024 bytes fill one BLAKE3 chunk exactly and 1025 need a second, so the pair covers the step
  // from a single chunk to a tree. The explicit length 4 keeps the leading NUL, which would
  // otherwise end the literal at once.
  const std::vector<std::string> inputs = {
      "", "abc", std::string("\x00\x01\xff\n", 4), std::string(1024, 'x'), std::string(1025, 'y'),
      big};
  for (const auto& in : inputs) {
    std::string ours = blake3_hex(in);
    EXPECT_EQ(ours.size(), 64u);
    EXPECT_EQ(ours, b3sum_of(in)) << "input size " << in.size();
  }
  // Published digest of the empty input.
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(ChainHash, ContentAloneOrPreviousFirst) {
  std::string content = blake3_hex("content");
  std::string previous = blake3_hex("previous");
  // What gets hashed is the hex text, not the decoded bytes: 64 digits alone, or 128 with the
  // previous hash in front.
  EXPECT_EQ(compute_chain_hash(std::nullopt, content), blake3_hex(content));
  EXPECT_EQ(compute_chain_hash(previous, content), blake3_hex(previous + content));
  EXPECT_NE(compute_chain_hash(previous, content), compute_chain_hash(content, previous));
  EXPECT_EQ(compute_chain_hash(std::string(), content), compute_chain_hash(std::nullopt, content));
}

Seal sample_seal() {
  Seal s;
  s.id = "abc";
  s.timestamp = *parse_rfc3339("2024-05-01T12:00:00Z");
  s.tree = "tree1";
  s.agent = {"alice", AgentType::Human};
  s.status = TaskStatus::Complete;
  s.changes = {{"a.txt", ChangeType::Added, std::nullopt, "h1"}};
  s.verification = {3, 0, true};
  s.summary = "did it";
  return s;
}

TEST(CanonicalBytes, ElevenKeysWithNullsAndExactText) {
  Seal s = sample_seal();
  // Adjacent raw literals join without a separator, so the expected text is one line with no
  // spaces between tokens. Absent optionals appear as null and an empty list as [], rather than
  // being left out.
  EXPECT_EQ(canonical_bytes(s),
            R"({"parent":null,"timestamp":"2024-05-01T12:00:00Z","tree":"tree1",)"
            R"("agent":{"id":"alice","agent_type":"human"},"spec_id":null,"status":"complete",)"
            R"("changes":[{"path":"a.txt","change_type":"added","old_hash":null,"new_hash":"h1"}],)"
            R"("verification":{"tests_passed":3,"tests_failed":0,"linted":true},)"
            R"("summary":"did it","warnings":[],"parent_seal_hash":null})");
}

TEST(CanonicalBytes, IgnoresUncoveredFieldsButNotCoveredOnes) {
  Seal base = sample_seal();
  std::string bytes = canonical_bytes(base);

  Seal other = base;
  other.id = "different";
  other.workspace = "feature";
  other.convergence = SealConvergenceResult{true, true, 2, 1, {"s1"}, "ok"};
  other.content_hash = "x";
  other.chain_hash = "y";
  other.signature = "z";
  EXPECT_EQ(canonical_bytes(other), bytes);

  Seal changed = base;
  changed.parent_seal_hash = "p";
  EXPECT_NE(canonical_bytes(changed), bytes);
  // Goes back to the base first, so that the warnings alone account for the difference.
  changed = base;
  changed.warnings = {"w"};
  EXPECT_NE(canonical_bytes(changed), bytes);
}

// RFC 8032, section 7.1, test 1.
constexpr const char* kRfcSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kRfcSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
    "d25bf5f0595bbe24655141438e7a100b";

// The decoded result is dereferenced unchecked: the text must be exactly 64 hex digits.
SigningKey::Seed seed_from_hex(std::string_view hex) {
  auto pk = PublicKey::from_hex(hex);  // same 32-byte hex decoding
  SigningKey::Seed seed{};
  std::copy(pk->bytes().begin(), pk->bytes().end(), seed.begin());
  return seed;
}

TEST(Ed25519, Rfc8032Vector) {
  SigningKey key = SigningKey::from_seed(seed_from_hex(kRfcSeed));
  EXPECT_EQ(key.public_key().to_hex(), kRfcPublic);
  // Ed25519 derives its nonce from key and message, so the signature can be compared digit for
  // digit.
  EXPECT_EQ(sign("", key), kRfcSignature);
  EXPECT_TRUE(verify_signature("", kRfcSignature, key.public_key()));
}

TEST(Ed25519, SignatureTextEdgeCases) {
  KeyPair pair = generate_keypair();
  const std::string msg = blake3_hex("message");
  const std::string sig = sign(msg, pair.signing_key);
  ASSERT_EQ(sig.size(), 128u);
  ASSERT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);

  std::string upper = sig;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string replaced = sig;
  replaced[10] = 'g';
  // 126 digits plus two bytes make 128, so the length is right and only the digits can be refused.
  std::string non_ascii = sig.substr(0, 126) + "\xc3\xa9";

  struct Case {
    const char* name;
    std::string signature;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"valid", sig, true},
      {"upper case", upper, true},
      {"one digit removed", sig.substr(1), false},
      {"one digit appended", sig + "0", false},
      {"digit replaced by g", replaced, false},
      {"non-ASCII pair", non_ascii, false},
      {"126 digits", sig.substr(0, 126), false},
      {"130 digits", sig + "00", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_signature(msg, c.signature, pair.public_key), c.expected) << c.name;
  }

  KeyPair other = generate_keypair();
  EXPECT_FALSE(verify_signature(msg, sig, other.public_key));
  std::string changed = msg;
  changed[0] = changed[0] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(verify_signature(changed, sig, pair.public_key));
}

TEST(Ed25519, KeypairsDifferAndSigningIsDeterministic) {
  KeyPair a = generate_keypair();
  KeyPair b = generate_keypair();
  EXPECT_NE(a.public_key, b.public_key);
  EXPECT_NE(a.signing_key.seed(), b.signing_key.seed());
  EXPECT_EQ(a.public_key, a.signing_key.public_key());
  EXPECT_EQ(SigningKey::from_seed(a.signing_key.seed()).public_key(), a.public_key);
  EXPECT_EQ(sign("m", a.signing_key), sign("m", a.signing_key));
}

TEST(PublicKeyHex, ParsesEitherCaseOnlyAtFullLength) {
  auto lower = PublicKey::from_hex(kRfcPublic);
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->to_hex(), kRfcPublic);
  std::string upper = kRfcPublic;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(PublicKey::from_hex(upper), lower);
  EXPECT_FALSE(PublicKey::from_hex(std::string(kRfcPublic).substr(2)));
  EXPECT_FALSE(PublicKey::from_hex(std::string(kRfcPublic) + "00"));
  // 63 zeros and a z have the right length, so the bad digit alone must cause the refusal.
  EXPECT_FALSE(PublicKey::from_hex(std::string(63, '0') + "z"));
}

}  // namespace
}  // namespace zorv
