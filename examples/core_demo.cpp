// A short walk through the core library: a project tree is compared with
// its index, the changes are stored as content-addressed objects, the agent's
// key signs a hash-chained seal, and the result is shown in the machine
// formats. The command line drives the same steps.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/store/crypto.hpp"
#include "core/records/diff.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/records/format.hpp"
#include "core/store/ignore.hpp"
#include "core/store/index.hpp"
#include "core/store/keystore.hpp"
#include "core/store/object.hpp"
#include "core/records/seal.hpp"
#include "core/records/state.hpp"

namespace fs = std::filesystem;
using namespace zorv;

namespace {

// Unwraps a Result or ends the process with status 1, so the steps below can be written as a
// straight line without error paths. `what` names the failed step in the message on stderr.
template <class T>
T check(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "error: %s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
  // For a Result<void> this line is dropped at compile time and the function simply ends. That
  // lets one helper serve both write_file, which yields nothing, and read_file, whose text is
  // moved out.
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  check(write_file(p, text), "write");
}

// Records the working tree as one seal on top of `parent`.
Seal seal_tree(const fs::path& root, const ObjectStore& store, Index& index, const SigningKey& key,
               const Seal* parent, const std::string& summary) {
  // The comparison runs against the index as the previous call left it, so a second seal covers
  // only what changed since the first.
  WorkingState state = compute_state(root, index, IgnoreRules::load(root));
  std::printf("working state: %s\n", state.brief().c_str());
  std::vector<FileChange> changes;
  for (const FileState& f : state.changes) {
    FileChange c;
    c.path = f.path;
    auto old = index.entries.find(f.path);
    // Read the old hash before the branches below remove or replace the index entry. A path the
    // index doesn't hold leaves old_hash unset.
    if (old != index.entries.end()) c.old_hash = old->second.hash;
    // A deleted file has no bytes to read, so new_hash stays unset and the path only leaves the
    // index.
    if (f.status == FileStatus::Deleted) {
      c.change_type = ChangeType::Deleted;
      index.remove(f.path);
    } else {
      std::string bytes = check(read_file(root / f.path), "read");
      std::string id = check(store.store(bytes), "store");
      // Any status other than Deleted and New is recorded as Modified.
      c.change_type = f.status == FileStatus::New ? ChangeType::Added : ChangeType::Modified;
      c.new_hash = id;
      index.upsert(f.path, id, bytes.size());
    }
    changes.push_back(std::move(c));
  }
  // The tree is built from the index, so it must come after the loop has applied every change; its
  // id then describes the project as sealed.
  std::string tree = check(store.store(tree_json(index)), "store tree");
  // Without a parent both the parent id and the parent chain hash are empty, which starts a chain;
  // otherwise both come from the same parent seal.
  Seal seal = Seal::create(parent ? std::optional(parent->id) : std::nullopt, tree,
                           AgentIdentity{"demo-agent", AgentType::Agent}, std::nullopt,
                           TaskStatus::InProgress, std::move(changes), Verification{}, summary, {},
                           parent ? parent->chain_hash : std::nullopt);
  // This must happen before the seal is returned: main dereferences its content hash and signature
  // and passes its chain hash on.
  seal.secure(&key);
  return seal;
}

}  // namespace

int main() {
  // The process id keeps the trees of demos running at the same time apart.
  fs::path root = fs::temp_directory_path() / ("zorv-demo-" + std::to_string(::getpid()));
  fs::path zorv_dir = root / ".zorv";
  fs::create_directories(zorv_dir / "objects");
  fs::create_directories(zorv_dir / "keys");
  std::printf("project: %s\n\n", root.c_str());

  write(root / "src/app.py", "def greet(name):\n    return 'hello ' + name\n");
  write(root / "README.md", "# demo\n");
  write(root / "node_modules/dep/index.js", "ignored by default\n");

  ObjectStore store{zorv_dir / "objects", kDefaultMaxObjectSize, kDefaultCompressionLevel};
  KeyStore keys(zorv_dir / "keys");
  check(keys.ensure_master_key(), "master key");
  KeyPair pair = generate_keypair();
  check(keys.store_agent_key("demo-agent", pair.signing_key, pair.public_key), "store key");
  // Signing uses the key as loaded back from the key store, while the check further down uses the
  // public key from the generated pair, so a valid result also covers the round trip through the
  // store.
  SigningKey key = check(keys.load_agent_signing_key("demo-agent"), "load key");

  Index index;
  Seal first = seal_tree(root, store, index, key, nullptr, "first version");
  // Keep the old text now, because the next write replaces it and the diff at the end needs both
  // versions.
  std::string before = check(read_file(root / "src/app.py"), "read");

  write(root / "src/app.py", "def greet(name):\n    return f'hello {name}!'\n\n\ndef bye():\n    return 'bye'\n");
  Seal second = seal_tree(root, store, index, key, &first, "friendlier greeting");
  check(index.save(zorv_dir / "index.json"), "save index");

  // Three things must hold: the second seal names the first one's chain hash, its own chain hash
  // can be recomputed from that and its content hash, and the signature matches the content hash.
  bool chain_ok = second.parent_seal_hash == first.chain_hash &&
                  second.chain_hash == compute_chain_hash(first.chain_hash, *second.content_hash) &&
                  verify_signature(*second.content_hash, *second.signature, pair.public_key);
  std::printf("\nchain and signature of the second seal: %s\n\n", chain_ok ? "valid" : "INVALID");

  auto json = formatter_for_project("json", "demo");
  std::printf("%s\n\n", check(json->format_seal_log({second}), "format").c_str());

  auto toon = formatter_for_project("toon", "demo");
  std::printf("%s\n\n", check(toon->format_seal_log({first, second}), "format").c_str());

  std::printf("diff of src/app.py:\n");
  // The new text comes from the object store through the index, not from the working tree, so the
  // diff shows what was really sealed.
  std::string after = check(store.retrieve(index.entries.at("src/app.py").hash), "retrieve");
  for (const DiffHunk& h : compute_line_diff(before, after, 3)) {
    // The casts make the arguments match %llu whatever integer type the hunk fields have.
    std::printf("@@ -%llu,%llu +%llu,%llu @@\n", static_cast<unsigned long long>(h.old_start),
                static_cast<unsigned long long>(h.old_count), static_cast<unsigned long long>(h.new_start),
                static_cast<unsigned long long>(h.new_count));
    for (const DiffLine& l : h.lines) {
      char sign = l.op == LineOp::Add ? '+' : l.op == LineOp::Remove ? '-' : ' ';
      std::printf("%c%s\n", sign, l.content.c_str());
    }
  }

  // With an error code remove_all reports failure without throwing, so a failed cleanup doesn't
  // change the exit status, which depends on the chain check alone.
  std::error_code ec;
  fs::remove_all(root, ec);
  return chain_ok ? 0 : 1;
}
