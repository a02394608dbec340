#pragma once
// The agents' signing keys under `.zorv/keys/`: `<agent>.pub` in clear,
// `<agent>.enc` holding the seed under AES-256-GCM with the repository
// master key `.master`. Owner-only files, no lock, no state in memory.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/store/crypto.hpp"
#include "core/foundation/error.hpp"

namespace zorv {

// The 32-byte AES-256 master key; wiped when the value dies.
class MasterKey {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<std::uint8_t, kSize>;

  explicit MasterKey(const Bytes& bytes) : bytes_(bytes) {}
  MasterKey(const MasterKey& other) : bytes_(other.bytes_) {}
  MasterKey& operator=(const MasterKey& other);
  ~MasterKey();

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The rule every agent id meets before it names a file: not empty
// (InvalidInput), no "/", "\\" or ".." (PathTraversal), and only letters,
// digits, "-", "_" and "." (InvalidInput).
Result<void> validate_agent_id(std::string_view agent_id);

// The system agent whose key pair init creates. Its secret is the project's
// own signing key: it signs the agent records, the seals of agents without
// a key of their own and the bridge's imports.
inline constexpr std::string_view kProjectKeyAgent = "convergence";

class KeyStore {
 public:
  // `keys_dir` is `<project>/.zorv/keys`; it is not created here.
  explicit KeyStore(std::filesystem::path keys_dir) : dir_(std::move(keys_dir)) {}

  const std::filesystem::path& keys_dir() const { return dir_; }

  // Creates `.master` (owner-only) when it does not exist; an existing file
  // is never replaced.
  Result<void> ensure_master_key() const;
  Result<MasterKey> load_master_key() const;

  // Refuses an agent that already has a `.pub` file.
  Result<void> store_agent_key(std::string_view agent_id, const SigningKey& signing_key,
                               const PublicKey& public_key) const;
  Result<SigningKey> load_agent_signing_key(std::string_view agent_id) const;
  // The agent's `<agent>.pub`: InvalidInput "no public key found for agent
  // '…'" when it cannot be read, "invalid public key for agent '…'" when it
  // does not hold a key; the agent-id rule is checked first.
  Result<PublicKey> load_agent_public_key(std::string_view agent_id) const;
  // The project's signing key (kProjectKeyAgent's secret, through the
  // master key).
  Result<SigningKey> load_project_signing_key() const;
  // Its public key, derived from the decrypted secret: unlike a `.pub` file
  // it cannot be swapped without the master key.
  Result<PublicKey> load_project_public_key() const;
  // True when at least one of the agent's two files existed.
  Result<bool> remove_agent_keys(std::string_view agent_id) const;
  // Whether `<agent>.pub` exists; false for an id that could leave the
  // key directory.
  bool has_agent(std::string_view agent_id) const;

 private:
  std::filesystem::path pub_path(std::string_view agent_id) const;
  std::filesystem::path enc_path(std::string_view agent_id) const;

  std::filesystem::path dir_;
};

}  // namespace zorv
