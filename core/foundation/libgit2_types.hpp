#pragma once
// Owning handles for libgit2 objects and the library's one-time start-up,
// shared by the code that talks to git.

#include <memory>
#include <string>

#include "core/foundation/error.hpp"
#include "core/foundation/libgit2_loader.hpp"

namespace zorv::gitlib {

// libgit2 must be loaded and started once before any other call; a library
// that cannot be loaded fails here, before anything asks git_error_last().
inline Result<void> ensure_started() { return libgit2::start(); }

// The library's message for the last failure on this thread.
inline std::string last_message() {
  const git_error* e = git_error_last();
  return (e && e->message) ? std::string(e->message) : std::string("unknown libgit2 error");
}

inline ZorvError last_error() { return ZorvError::git(last_message()); }

// `Free` names the loaded function pointer, read when the handle goes.
template <class T, auto& Free>
struct Deleter {
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

using Repo = std::unique_ptr<git_repository, Deleter<git_repository, git_repository_free>>;
using Object = std::unique_ptr<git_object, Deleter<git_object, git_object_free>>;
using Commit = std::unique_ptr<git_commit, Deleter<git_commit, git_commit_free>>;
using Tree = std::unique_ptr<git_tree, Deleter<git_tree, git_tree_free>>;
using TreeEntry = std::unique_ptr<git_tree_entry, Deleter<git_tree_entry, git_tree_entry_free>>;
using Blob = std::unique_ptr<git_blob, Deleter<git_blob, git_blob_free>>;
using Reference = std::unique_ptr<git_reference, Deleter<git_reference, git_reference_free>>;
using TreeBuilder = std::unique_ptr<git_treebuilder, Deleter<git_treebuilder, git_treebuilder_free>>;
using Signature = std::unique_ptr<git_signature, Deleter<git_signature, git_signature_free>>;
using StatusList = std::unique_ptr<git_status_list, Deleter<git_status_list, git_status_list_free>>;

inline std::string oid_hex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return std::string(buf);
}

// The repository found by git's own discovery from `start` upwards; none
// when there is none, an error when libgit2 cannot be loaded.
inline Result<Repo> discover(const std::string& start) {
  ZORV_TRY_VOID(ensure_started());
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, start.c_str(), 0, nullptr) != 0) return Repo();
  return Repo(raw);
}

}  // namespace zorv::gitlib
