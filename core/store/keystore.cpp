/*
 * Keeps signing keys as hex text files in one directory, with each agent's seed encrypted by
 * AES-256-GCM under a shared master key. Storing an agent checks the id, writes the public half,
 * then encrypts the seed with the key read from .master; loading takes the encrypted file back
 * through the same layout and rebuilds the signing key from the seed. ensure_master_key has to
 * succeed once before either works, since load_master_key does not create the file. A KeyStore
 * holds only the directory path, so calls go to the disk for whatever they need.
 */
#include "core/store/keystore.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/libcrypto_loader.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Wipes a buffer that held secret material when it goes out of scope.
struct Wipe {
  // Borrowed, not owned: the guard keeps the address and length it was given, so the buffer has to
  // be declared before it and must not be resized or freed while the guard lives.
  void* data;
  std::size_t size;
  ~Wipe() {
    if (data && size) OPENSSL_cleanse(data, size);
  }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Takes the oldest entry of OpenSSL's error queue and drops the rest, so a later failure elsewhere
// cannot report a leftover. A second call in a row finds the queue empty and gives "unknown
// error".
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Joins two digits into one byte, high digit first: "1f" gives hi 1 and lo 15, so (1 << 4) | 15 =
// 31. Both letter cases are accepted, an empty text gives an empty vector, and whitespace counts
// as an invalid character.
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail(ZorvError::invalid_input("odd-length hex string"));
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The bytes decoded so far may be part of a key, so they are cleared before the vector is
      // freed.
      OPENSSL_cleanse(out.data(), out.size());
      return fail(ZorvError::invalid_input("invalid hex character"));
    }
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

std::string hex_of(const std::uint8_t* data, std::size_t n) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(data), n));
}

// Empty id, then anything that could name a path outside the key directory.
Result<void> check_id_path(std::string_view id) {
  if (id.empty()) return fail(ZorvError::invalid_input("agent_id cannot be empty"));
  // The ".." test matches anywhere in the id, so "a..b" is refused as well as "../a", while single
  // dots as in "v1.2" pass.
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
      id.find("..") != std::string_view::npos)
    return fail(ErrorKind::PathTraversal, std::string(id));
  return {};
}

// Works on code points, which is why the text has to be valid UTF-8 before it is decoded. An empty
// id gives the loop nothing to reject; check_id_path refuses it.
Result<void> check_id_chars(std::string_view id) {
  bool ok = text::is_valid_utf8(id);
  if (ok) {
    for (char32_t c : text::decode_utf8(id)) {
      if (c == '-' || c == '_' || c == '.' || text::is_alphanumeric(c)) continue;
      ok = false;
      break;
    }
  }
  if (!ok) return fail(ZorvError::invalid_input(fmt::format("agent_id '{}' contains invalid characters", id)));
  return {};
}

// Writes a whole owner-only file. `exclusive` refuses an existing file;
// otherwise an existing one is truncated and brought back to 0600, since
// the creation mode only applies to a new file. `*opened` tells whether
// the file was opened (and so possibly left partly written).
Result<void> write_private_file(const fs::path& path, std::string_view bytes, bool exclusive,
                                bool* opened = nullptr) {
  // Never through a link: key material goes nowhere but this file.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  // With O_EXCL an existing file makes open fail with EEXIST, which ensure_master_key relies on to
  // notice that another process was faster.
  int fd = ::open(path.c_str(), flags, 0600);
  if (opened) *opened = fd >= 0;
  if (fd < 0) return fail(ZorvError::io_errno(errno, path));
  // Takes the error number by value before close runs, since close may change errno and hide the
  // real cause.
  auto fail_close = [&](int err) -> Result<void> {
    ::close(fd);
    return fail(ZorvError::io_errno(err, path));
  };
  if (::fchmod(fd, 0600) != 0) return fail_close(errno);
  if (!fd_write_all(fd, bytes)) return fail_close(errno);
  // Success waits for fsync and close, because both can still report a write error that the write
  // itself did not.
  if (::fsync(fd) != 0) return fail_close(errno);
  if (::close(fd) != 0) return fail(ZorvError::io_errno(errno, path));
  return {};
}

}  // namespace

// The order decides the error kind: "../x" breaks both rules and comes back as PathTraversal
// because the path check runs first.
Result<void> validate_agent_id(std::string_view agent_id) {
  ZORV_TRY_VOID(check_id_path(agent_id));
  return check_id_chars(agent_id);
}

MasterKey& MasterKey::operator=(const MasterKey& other) {
  if (this != &other) bytes_ = other.bytes_;
  return *this;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on an object about to die.
// The class has no move, so handing a key on copies it, and each copy clears its own array here.
MasterKey::~MasterKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

fs::path KeyStore::pub_path(std::string_view agent_id) const {
  return dir_ / (std::string(agent_id) + ".pub");
}

fs::path KeyStore::enc_path(std::string_view agent_id) const {
  return dir_ / (std::string(agent_id) + ".enc");
}

// The existence check is only a shortcut; the exclusive open decides who creates the key when two
// processes start together. The file holds 32 random bytes as 64 hex digits.
Result<void> KeyStore::ensure_master_key() const {
  fs::path path = dir_ / ".master";
  if (path_exists(path)) return {};
  MasterKey::Bytes raw{};
  Wipe wipe_raw{raw.data(), raw.size()};
  if (!random_bytes(raw.data(), raw.size()))
    return fail(ZorvError::other(fmt::format("random source: {}", openssl_error_text())));
  std::string text = hex_of(raw.data(), raw.size());
  Wipe wipe_text{text.data(), text.size()};
  // Tells two failures apart: false means this call opened nothing, so a file at that path is not
  // its own and stays; true means it created the file and has to remove the partial result.
  bool opened = false;
  auto written = write_private_file(path, text, /*exclusive=*/true, &opened);
  if (!written) {
    // Another process created it between the check and the open: keep theirs.
    if (!opened && written.error().io_code() == std::errc::file_exists) return {};
    // Never leave a half-written master key behind: it would be kept forever.
    std::error_code ec;
    if (opened) fs::remove(path, ec);
  }
  return written;
}

Result<MasterKey> KeyStore::load_master_key() const {
  auto content = read_record_text(dir_ / ".master", kKeyFileLimit);
  if (!content)
    return fail(ZorvError::invalid_input("master encryption key not found — run zorv init"));
  Wipe wipe_content{content->data(), content->size()};
  // Trimmed so that a newline at the end of .master is not taken for a bad digit.
  ZORV_TRY(auto raw, decode_hex(text::trim(*content)));
  Wipe wipe_raw{raw.data(), raw.size()};
  if (raw.size() != MasterKey::kSize)
    return fail(ZorvError::invalid_input("master key has wrong length"));
  MasterKey::Bytes bytes{};
  std::copy(raw.begin(), raw.end(), bytes.begin());
  MasterKey key(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

Result<void> KeyStore::store_agent_key(std::string_view agent_id, const SigningKey& signing_key,
                                       const PublicKey& public_key) const {
  ZORV_TRY_VOID(check_id_path(agent_id));
  ZORV_TRY_VOID(check_id_chars(agent_id));
  // Only the .pub file is looked at, so an .enc without its partner does not block a new key; the
  // last step overwrites it.
  if (has_agent(agent_id))
    return fail(ZorvError::invalid_input(fmt::format("key for agent '{}' already exists", agent_id)));

  ZORV_TRY_VOID(write_file(pub_path(agent_id), public_key.to_hex()));
  ZORV_TRY(MasterKey master, load_master_key());

  // Drawn afresh for each encryption: GCM loses its protection when a nonce is used twice under
  // one key, and the agents share this master key.
  std::uint8_t nonce[kNonceSize];
  if (!random_bytes(nonce, sizeof nonce))
    return fail(ZorvError::other(fmt::format("random source: {}", openssl_error_text())));

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // The cipher has to be chosen before the nonce length can be set, and the length set before the
  // nonce is read, hence two init calls.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, master.bytes().data(), nonce) != 1)
    return fail(ZorvError::other(fmt::format("AES init: {}", openssl_error_text())));

  const auto& seed = signing_key.seed();
  // Laid out as nonce, ciphertext, tag. GCM does not pad, so the ciphertext is exactly as long as
  // the seed; load_agent_signing_key cuts the data up by the same offsets.
  std::uint8_t out[kNonceSize + SigningKey::kSeedSize + kTagSize];
  std::copy(std::begin(nonce), std::end(nonce), out);
  int len = 0, final_len = 0;
  if (EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len, seed.data(),
                        static_cast<int>(seed.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &final_len) != 1 ||
      static_cast<std::size_t>(len + final_len) != seed.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out + kNonceSize + SigningKey::kSeedSize) != 1)
    return fail(ZorvError::other(fmt::format("AES encrypt: {}", openssl_error_text())));

  return write_private_file(enc_path(agent_id), hex_of(out, sizeof out), /*exclusive=*/false);
}

Result<PublicKey> KeyStore::load_agent_public_key(std::string_view agent_id) const {
  ZORV_TRY_VOID(validate_agent_id(agent_id));
  auto text = read_record_file(pub_path(agent_id), kKeyFileLimit);
  if (!text) {
    return fail(
        ZorvError::invalid_input(fmt::format("no public key found for agent '{}'", agent_id)));
  }
  auto key = PublicKey::from_hex(text::trim(*text));
  if (!key) {
    return fail(
        ZorvError::invalid_input(fmt::format("invalid public key for agent '{}'", agent_id)));
  }
  return *key;
}

Result<SigningKey> KeyStore::load_agent_signing_key(std::string_view agent_id) const {
  ZORV_TRY_VOID(check_id_path(agent_id));
  auto content = read_record_text(enc_path(agent_id), kKeyFileLimit);
  if (!content)
    return fail(ZorvError::invalid_input(fmt::format("no key found for agent '{}'", agent_id)));
  ZORV_TRY(auto data, decode_hex(*content));
  ZORV_TRY(MasterKey master, load_master_key());
  if (data.size() < kNonceSize) return fail(ZorvError::invalid_input("encrypted data too short"));

  auto decrypt_failed = [] {
    return fail(ZorvError::invalid_input("decryption failed — wrong key or corrupted data"));
  };
  std::size_t rest = data.size() - kNonceSize;
  if (rest < kTagSize) return decrypt_failed();
  // The ciphertext is what lies between nonce and tag: with 60 bytes of data, rest is 48 and
  // ct_len is 32, so the tag starts at offset 44.
  std::size_t ct_len = rest - kTagSize;
  const std::uint8_t* nonce = data.data();
  const std::uint8_t* ct = nonce + kNonceSize;
  std::uint8_t tag[kTagSize];
  std::copy(ct + ct_len, ct + ct_len + kTagSize, tag);

  std::vector<std::uint8_t> plain(ct_len + 1);  // never zero-sized
  Wipe wipe_plain{plain.data(), plain.size()};
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0, final_len = 0;
  // DecryptUpdate writes plaintext before anything is verified. DecryptFinal compares the tag, so
  // the tag must be set before it, and plain must not be used unless the whole chain succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, master.bytes().data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ct, static_cast<int>(ct_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &final_len) != 1) {
    // The caller gets one fixed message, so OpenSSL's own entries are dropped here; left queued,
    // they would turn up in a later openssl_error_text.
    ERR_clear_error();
    return decrypt_failed();
  }
  // A matching tag shows that the bytes were encrypted under this key, not that they are a seed,
  // so the length is checked before kSeedSize bytes are copied out.
  if (static_cast<std::size_t>(len + final_len) != SigningKey::kSeedSize)
    return fail(ZorvError::invalid_input("decrypted key has wrong length"));

  SigningKey::Seed seed{};
  Wipe wipe_seed{seed.data(), seed.size()};
  std::copy(plain.begin(), plain.begin() + SigningKey::kSeedSize, seed.begin());
  return SigningKey::from_seed(seed);
}

Result<SigningKey> KeyStore::load_project_signing_key() const {
  return load_agent_signing_key(kProjectKeyAgent);
}

Result<PublicKey> KeyStore::load_project_public_key() const {
  // Needs both the encrypted file and the master key; a .pub file for the same agent is not
  // consulted.
  ZORV_TRY(SigningKey key, load_project_signing_key());
  return key.public_key();
}

Result<bool> KeyStore::remove_agent_keys(std::string_view agent_id) const {
  ZORV_TRY_VOID(check_id_path(agent_id));
  fs::path pub = pub_path(agent_id);
  fs::path enc = enc_path(agent_id);
  bool had_pub = path_exists(pub);
  bool had_enc = path_exists(enc);
  std::error_code ec;
  // fs::remove returns false without an error when the file has vanished since the check. That
  // counts as removed; only a set error code fails the call.
  if (had_pub && !fs::remove(pub, ec) && ec) return fail(ZorvError::io(ec, pub));
  if (had_enc && !fs::remove(enc, ec) && ec) return fail(ZorvError::io(ec, enc));
  return had_pub || had_enc;
}

bool KeyStore::has_agent(std::string_view agent_id) const {
  if (!check_id_path(agent_id)) return false;
  return path_exists(pub_path(agent_id));
}

}  // namespace zorv
