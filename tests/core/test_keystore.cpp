/*
 * Tests the key store through the files it keeps in one directory: .master holds the master key as
 * hex, and each agent has a .pub with its public key and a .enc with its encrypted seed. The
 * fixture gives each test a fresh directory, and tests either create a master key or plant a known
 * one before storing or loading agent keys. Files are also written or altered behind the store's
 * back, to check its errors, its permissions and what it leaves untouched.
 */
#include "core/store/keystore.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "core/store/hash.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// Spells the bytes 0 to 31, the same key enc_text_for fills in by loop. The two must change
// together, or the planted files no longer decrypt.
constexpr const char* kMasterHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// An .enc text holding `plain` under kMasterHex, built independently of the
// store so a wrong-length seed can be planted.
std::string enc_text_for(const std::string& plain) {
  // The nonce is fixed, so equal input gives equal text. That suits planted test data, but GCM
  // must not reuse a nonce under a real key.
  unsigned char key[32], nonce[12] = {7}, tag[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
  // GCM adds no padding, so the ciphertext is exactly as long as the plain text.
  std::string ct(plain.size(), '\0');
  int len = 0, fin = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // The final call writes no bytes in GCM, but it completes the tag, which cannot be fetched
  // before it.
  EVP_EncryptFinal_ex(ctx, nullptr, &fin);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  // The layout is nonce, ciphertext, tag, written as hex. A 32-byte seed gives 12 + 32 + 16 = 60
  // bytes, so 120 digits.
  return to_hex(std::string(reinterpret_cast<char*>(nonce), 12) + ct +
                std::string(reinterpret_cast<char*>(tag), 16));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits, leaving a value that compares directly with modes such as
  // 0600.
  return st.st_mode & 0777;
}

// The outer result says whether the call worked, the inner bool whether anything was removed. A
// failed ASSERT_TRUE returns from this helper alone, so the calling test carries on.
void expect_removed(const Result<bool>& r, bool expected) {
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, expected);
}

class KeyStoreTest : public ::testing::Test {
 protected:
  // The directory has to exist before a test uses the store, because the store does not create it.
  void SetUp() override { fs::create_directories(keys); }
  fs::path file(const std::string& name) const { return keys / name; }

  TempDir tmp;
  // Members are built in the order declared: the path needs tmp, and the store needs the path.
  // Teardown runs in reverse, so the directory outlives the store.
  fs::path keys = tmp / "keys";
  KeyStore store{keys};
};

TEST_F(KeyStoreTest, MasterKeyCreatedOnceOwnerOnly) {
  ASSERT_TRUE(store.ensure_master_key());
  std::string first = read_text(file(".master"));
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(mode_of(file(".master")), 0600u);
  ASSERT_TRUE(store.ensure_master_key());
  EXPECT_EQ(read_text(file(".master")), first);
  auto key = store.load_master_key();
  ASSERT_TRUE(key);

  // An unusable master file is kept as well. Replacing it would leave .enc files made under the
  // old key impossible to decrypt, so the store must not treat bad content as a missing key.
  write_text(file(".master"), "garbage");
  ASSERT_TRUE(store.ensure_master_key());
  EXPECT_EQ(read_text(file(".master")), "garbage");
}

TEST_F(KeyStoreTest, MissingDirectoryIsIo) {
  KeyStore missing(tmp / "nowhere" / "keys");
  auto r = missing.ensure_master_key();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST_F(KeyStoreTest, MasterKeyTrailingNewlineAndUpperCaseLoad) {
  write_text(file(".master"), std::string(kMasterHex) + "\n");
  auto a = store.load_master_key();
  ASSERT_TRUE(a);
  // The last two digits of kMasterHex are 1f, so the trailing newline was dropped without shifting
  // the key.
  EXPECT_EQ(a->bytes()[31], 0x1f);
  std::string upper = kMasterHex;
  // The cast to unsigned char is required because toupper has undefined behaviour for negative
  // char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_text(file(".master"), "  " + upper);
  auto b = store.load_master_key();
  ASSERT_TRUE(b);
  EXPECT_EQ(a->bytes(), b->bytes());
}

// One row of ErrorTable: setup prepares an empty keys directory, then op runs against a store on
// it and gives back its error, or nothing if it succeeded.
struct ErrorCase {
  std::string name;
  std::function<void(const fs::path& keys)> setup;
  std::function<std::optional<ZorvError>(KeyStore&)> op;
  ErrorKind kind;
  std::string message;  // full display text
};

// Drops the value type, so that operations returning different results fit the one signature of
// ErrorCase::op.
template <class T>
std::optional<ZorvError> err_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

TEST_F(KeyStoreTest, ErrorTable) {
  const KeyPair pair = generate_keypair();
  auto master = [](std::string text) {
    return [text](const fs::path& k) { write_text(k / ".master", text); };
  };
  auto good_master = master(kMasterHex);
  // The id is copied into the inner lambda because the parameter is gone by the time the row runs.
  // The key pair is held by reference and outlives the table.
  auto store_op = [&pair](std::string id) {
    return [&pair, id](KeyStore& s) { return err_of(s.store_agent_key(id, pair.signing_key, pair.public_key)); };
  };
  auto load_op = [](std::string id) {
    return [id](KeyStore& s) { return err_of(s.load_agent_signing_key(id)); };
  };
  auto remove_op = [](std::string id) {
    return [id](KeyStore& s) { return err_of(s.remove_agent_keys(id)); };
  };
  auto master_op = [](KeyStore& s) { return err_of(s.load_master_key()); };
  // Writes a good master key first, so the failure can come only from the text planted in a.enc.
  auto enc = [good_master](std::string text) {
    return [good_master, text](const fs::path& k) {
      good_master(k);
      write_text(k / "a.enc", text);
    };
  };
  auto none = [](const fs::path&) {};
  // A missing master file, a directory in its place and text that is not UTF-8 all give this same
  // message.
  const std::string not_found = "invalid input: master encryption key not found — run zorv init";

  // Lengths sit just off the valid ones. For the master key, 63 digits are odd and 62 make 31
  // bytes. For .enc, 22 digits make 11 bytes, one short of the nonce, and 54 make 27, a nonce plus
  // 15 bytes, one short of a tag. The 31-byte seed decrypts correctly and is refused for its
  // length afterwards, while 120 zeros have the right length and fail the tag check.
  const std::vector<ErrorCase> cases = {
      {"store empty id", good_master, store_op(""), ErrorKind::InvalidInput,
       "invalid input: agent_id cannot be empty"},
      {"load empty id", good_master, load_op(""), ErrorKind::InvalidInput,
       "invalid input: agent_id cannot be empty"},
      {"remove empty id", good_master, remove_op(""), ErrorKind::InvalidInput,
       "invalid input: agent_id cannot be empty"},
      {"store ../x", good_master, store_op("../x"), ErrorKind::PathTraversal,
       "path rejected (traversal): ../x"},
      {"store a/b", good_master, store_op("a/b"), ErrorKind::PathTraversal,
       "path rejected (traversal): a/b"},
      {"store a..b", good_master, store_op("a..b"), ErrorKind::PathTraversal,
       "path rejected (traversal): a..b"},
      {"store backslash", good_master, store_op("a\\b"), ErrorKind::PathTraversal,
       "path rejected (traversal): a\\b"},
      {"load ../x", good_master, load_op("../x"), ErrorKind::PathTraversal,
       "path rejected (traversal): ../x"},
      {"remove ../x", good_master, remove_op("../x"), ErrorKind::PathTraversal,
       "path rejected (traversal): ../x"},
      {"store space", good_master, store_op("a b"), ErrorKind::InvalidInput,
       "invalid input: agent_id 'a b' contains invalid characters"},
      {"store colon", good_master, store_op("a:b"), ErrorKind::InvalidInput,
       "invalid input: agent_id 'a:b' contains invalid characters"},
      {"store existing pub",
       [good_master](const fs::path& k) {
         good_master(k);
         write_text(k / "a.pub", "x");
       },
       store_op("a"), ErrorKind::InvalidInput, "invalid input: key for agent 'a' already exists"},
      {"master missing", none, master_op, ErrorKind::InvalidInput, not_found},
      {"master is a directory", [](const fs::path& k) { fs::create_directory(k / ".master"); },
       master_op, ErrorKind::InvalidInput, not_found},
      {"master not UTF-8", master("\xff\xfe"), master_op, ErrorKind::InvalidInput, not_found},
      {"store without master", none, store_op("a"), ErrorKind::InvalidInput, not_found},
      {"master 63 digits", master(std::string(kMasterHex).substr(1)), master_op,
       ErrorKind::InvalidInput, "invalid input: odd-length hex string"},
      {"master 62 digits", master(std::string(kMasterHex).substr(2)), master_op,
       ErrorKind::InvalidInput, "invalid input: master key has wrong length"},
      {"master with g", master("g" + std::string(kMasterHex).substr(1)), master_op,
       ErrorKind::InvalidInput, "invalid input: invalid hex character"},
      {"no enc", good_master, load_op("a"), ErrorKind::InvalidInput,
       "invalid input: no key found for agent 'a'"},
      {"enc odd", enc("abc"), load_op("a"), ErrorKind::InvalidInput,
       "invalid input: odd-length hex string"},
      {"enc non-hex", enc("zz"), load_op("a"), ErrorKind::InvalidInput,
       "invalid input: invalid hex character"},
      {"enc without master", [](const fs::path& k) { write_text(k / "a.enc", "00"); },
       load_op("a"), ErrorKind::InvalidInput, not_found},
      {"enc too short", enc(std::string(22, '0')), load_op("a"), ErrorKind::InvalidInput,
       "invalid input: encrypted data too short"},
      {"enc nonce only, no tag", enc(std::string(24 + 30, '0')), load_op("a"),
       ErrorKind::InvalidInput, "invalid input: decryption failed — wrong key or corrupted data"},
      {"enc decrypts to 31 bytes", enc(enc_text_for(std::string(31, 's'))), load_op("a"),
       ErrorKind::InvalidInput, "invalid input: decrypted key has wrong length"},
      {"enc garbage", enc(std::string(120, '0')), load_op("a"), ErrorKind::InvalidInput,
       "invalid input: decryption failed — wrong key or corrupted data"},
  };

  for (const auto& c : cases) {
    // A new directory for each row keeps files planted by one case, such as a.pub, from changing
    // the outcome of the next.
    TempDir dir;
    fs::path k = dir / "keys";
    fs::create_directories(k);
    KeyStore s(k);
    c.setup(k);
    auto e = c.op(s);
    // Without an error there is nothing to dereference below, so an operation that unexpectedly
    // succeeds ends the test here.
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->kind(), c.kind) << c.name;
    EXPECT_EQ(e->message(), c.message) << c.name;
  }
}

// The umask is set because the 0644 expected for .pub depends on it.
TEST_F(KeyStoreTest, StoreLoadRoundTripAndPermissions) {
  ::umask(022);
  ASSERT_TRUE(store.ensure_master_key());
  // The independent encryption above agrees with the store's format.
  write_text(file("x.enc"), enc_text_for(std::string(32, 's')));
  // Replaces the generated master key with the one enc_text_for uses; otherwise the planted file
  // would fail its tag check.
  write_text(file(".master"), kMasterHex);
  auto planted = store.load_agent_signing_key("x");
  ASSERT_TRUE(planted);
  SigningKey::Seed expected_seed;
  expected_seed.fill('s');
  EXPECT_EQ(planted->seed(), expected_seed);
  KeyPair pair = generate_keypair();
  // Covers the punctuation an id may hold: a single dot, an underscore and a hyphen.
  const std::string id = "agent.one_2-x";
  ASSERT_TRUE(store.store_agent_key(id, pair.signing_key, pair.public_key));
  EXPECT_TRUE(store.has_agent(id));
  EXPECT_EQ(read_text(file(id + ".pub")), pair.public_key.to_hex());
  std::string enc_text = read_text(file(id + ".enc"));
  EXPECT_EQ(enc_text.size(), 120u);
  EXPECT_EQ(enc_text.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The seed must not appear in the file as plain hex, which a length check alone would miss.
  EXPECT_EQ(enc_text.find(to_hex(std::string_view(
                reinterpret_cast<const char*>(pair.signing_key.seed().data()), 32))),
            std::string::npos);
  EXPECT_EQ(mode_of(file(id + ".enc")), 0600u);
  EXPECT_EQ(mode_of(file(id + ".pub")), 0644u);

  auto loaded = store.load_agent_signing_key(id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->seed(), pair.signing_key.seed());
  // The public key derived from the decrypted seed has to match the stored .pub, so the two files
  // belong to one pair.
  EXPECT_EQ(loaded->public_key().to_hex(), read_text(file(id + ".pub")));
  EXPECT_TRUE(verify_signature("msg", sign("msg", *loaded), pair.public_key));

  // Unicode letters and digits are valid id characters.
  ASSERT_TRUE(store.store_agent_key("jos\xc3\xa9-\xd9\xa3", pair.signing_key, pair.public_key));
  EXPECT_TRUE(store.load_agent_signing_key("jos\xc3\xa9-\xd9\xa3"));
}

TEST_F(KeyStoreTest, ExistingEncIsRewrittenOwnerOnly) {
  ASSERT_TRUE(store.ensure_master_key());
  // A leftover .enc without a .pub does not block storing. It starts out readable by others, and a
  // creation mode has no effect on an existing file, so the store has to tighten the permissions
  // itself.
  write_text(file("a.enc"), "old");
  ::chmod(file("a.enc").c_str(), 0644);
  KeyPair pair = generate_keypair();
  ASSERT_TRUE(store.store_agent_key("a", pair.signing_key, pair.public_key));
  EXPECT_EQ(mode_of(file("a.enc")), 0600u);
  EXPECT_EQ(read_text(file("a.enc")).size(), 120u);
}

TEST_F(KeyStoreTest, ExistingPubLeavesBothFilesUnchanged) {
  ASSERT_TRUE(store.ensure_master_key());
  KeyPair pair = generate_keypair();
  ASSERT_TRUE(store.store_agent_key("a", pair.signing_key, pair.public_key));
  std::string pub = read_text(file("a.pub"));
  std::string enc = read_text(file("a.enc"));
  KeyPair other = generate_keypair();
  // The refusal has to come before .enc is touched. Otherwise the file would hold the second seed
  // beside the first public key, and signatures would no longer verify.
  ASSERT_FALSE(store.store_agent_key("a", other.signing_key, other.public_key));
  EXPECT_EQ(read_text(file("a.pub")), pub);
  EXPECT_EQ(read_text(file("a.enc")), enc);
}

TEST_F(KeyStoreTest, TamperingAndWrongMasterFailDecryption) {
  const std::string failed = "invalid input: decryption failed — wrong key or corrupted data";
  ASSERT_TRUE(store.ensure_master_key());
  KeyPair pair = generate_keypair();
  ASSERT_TRUE(store.store_agent_key("a", pair.signing_key, pair.public_key));
  std::string enc = read_text(file("a.enc"));

  std::string tampered = enc;
  // Swaps in a different but valid hex digit, so length and format still pass and the tag check is
  // what fails.
  tampered.back() = tampered.back() == '0' ? '1' : '0';  // last digit of the tag
  write_text(file("a.enc"), tampered);
  auto r = store.load_agent_signing_key("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), failed);

  // Unlike .master, an .enc file is not trimmed: the newline makes 121 characters, an odd length.
  write_text(file("a.enc"), enc + "\n");
  r = store.load_agent_signing_key("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: odd-length hex string");
  EXPECT_EQ(read_text(file("a.enc")), enc + "\n");  // not repaired

  // Restores the good text and proves that it loads, so the next failure is due to the changed
  // master key alone.
  write_text(file("a.enc"), enc);
  ASSERT_TRUE(store.load_agent_signing_key("a"));
  write_text(file(".master"), kMasterHex);
  r = store.load_agent_signing_key("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), failed);
}

TEST_F(KeyStoreTest, RemoveAgentKeys) {
  ASSERT_TRUE(store.ensure_master_key());
  expect_removed(store.remove_agent_keys("ghost"), false);

  write_text(file("only.enc"), "x");
  EXPECT_FALSE(store.has_agent("only"));  // .enc alone does not count
  // Removal reports true if it deleted either file, even for an agent that has_agent does not
  // recognise.
  expect_removed(store.remove_agent_keys("only"), true);
  EXPECT_FALSE(fs::exists(file("only.enc")));

  KeyPair pair = generate_keypair();
  ASSERT_TRUE(store.store_agent_key("a", pair.signing_key, pair.public_key));
  expect_removed(store.remove_agent_keys("a"), true);
  EXPECT_FALSE(fs::exists(file("a.pub")));
  EXPECT_FALSE(fs::exists(file("a.enc")));
  EXPECT_FALSE(store.has_agent("a"));
  // Stored again after removal.
  EXPECT_TRUE(store.store_agent_key("a", pair.signing_key, pair.public_key));
}

TEST_F(KeyStoreTest, HasAgentRejectsEscapingIds) {
  // This is exactly where keys/../outside.pub leads, so the file exists and a false answer must
  // come from the id check.
  write_text(tmp / "outside.pub", "x");
  EXPECT_FALSE(store.has_agent("../outside"));
  EXPECT_FALSE(store.has_agent(""));
}

}  // namespace
}  // namespace zorv
