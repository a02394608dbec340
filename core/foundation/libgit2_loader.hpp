#pragma once
// libgit2, opened with dlopen when the first git operation needs it rather
// than linked: most commands never talk to git, and loading the library with
// its dependency chain (krb5, mbedtls, libssh2, pcre2, ...) at start-up cost
// every process several milliseconds.
//
// The types, constants and macros still come from the installed <git2.h>;
// each function is a pointer resolved with dlsym, typed from its declaration
// there, so a signature cannot drift from the header. Inside namespace zorv
// every function below is reachable under its own name (a reference to the
// loaded pointer), so the code that talks to git reads as it did when the
// library was linked.
//
// A library that cannot be loaded, or lacks a function, is reported by
// `start()`, which every git entry point already calls before its first
// libgit2 call (the old one-time git_libgit2_init). No libgit2 call is made
// before it succeeds, so git_error_last() never has to stand in for a load
// failure: the entry points return the start-up error as a GitError
// ("cannot load libgit2 (<soname>): <reason>") where they return errors, and
// only the display-only readers (the environment scan's user name) treat it
// as "nothing found".

#include <git2.h>

#include "core/foundation/error.hpp"

// Every libgit2 function zorv calls.
#define ZORV_LIBGIT2_FUNCTIONS(X)  \
  X(git_blob_create_from_buffer)   \
  X(git_blob_free)                 \
  X(git_blob_rawcontent)           \
  X(git_blob_rawsize)              \
  X(git_branch_create)             \
  X(git_branch_is_checked_out)     \
  X(git_branch_lookup)             \
  X(git_buf_dispose)               \
  X(git_checkout_head)             \
  X(git_checkout_tree)             \
  X(git_commit_create)             \
  X(git_commit_free)               \
  X(git_commit_id)                 \
  X(git_commit_lookup)             \
  X(git_commit_message)            \
  X(git_commit_parent)             \
  X(git_commit_parentcount)        \
  X(git_commit_time)               \
  X(git_commit_tree)               \
  X(git_config_free)               \
  X(git_config_get_path)           \
  X(git_config_get_string_buf)     \
  X(git_config_open_default)       \
  X(git_diff_free)                 \
  X(git_diff_get_delta)            \
  X(git_diff_num_deltas)           \
  X(git_diff_tree_to_index)        \
  X(git_error_last)                \
  X(git_graph_descendant_of)       \
  X(git_ignore_path_is_ignored)    \
  X(git_index_add_all)             \
  X(git_index_add_bypath)          \
  X(git_index_entrycount)          \
  X(git_index_free)                \
  X(git_index_get_byindex)         \
  X(git_index_get_bypath)          \
  X(git_index_remove_bypath)       \
  X(git_index_update_all)          \
  X(git_index_path)                \
  X(git_index_write)               \
  X(git_index_write_tree)          \
  X(git_libgit2_init)              \
  X(git_object_free)               \
  X(git_object_lookup)             \
  X(git_object_peel)               \
  X(git_object_type)               \
  X(git_oid_equal)                 \
  X(git_oid_fromstr)               \
  X(git_oid_tostr)                 \
  X(git_reference_create)          \
  X(git_reference_create_matching) \
  X(git_reference_free)            \
  X(git_reference_is_branch)       \
  X(git_reference_lookup)          \
  X(git_reference_name)            \
  X(git_reference_name_to_id)      \
  X(git_reference_peel)            \
  X(git_reference_shorthand)       \
  X(git_reference_symbolic_target) \
  X(git_reference_target)          \
  X(git_reference_type)            \
  X(git_repository_commondir)      \
  X(git_repository_free)           \
  X(git_repository_head)           \
  X(git_repository_config_snapshot) \
  X(git_repository_index)          \
  X(git_repository_is_bare)        \
  X(git_repository_item_path)      \
  X(git_repository_open_ext)       \
  X(git_repository_set_head)       \
  X(git_repository_workdir)        \
  X(git_revparse_single)           \
  X(git_signature_default)         \
  X(git_signature_free)            \
  X(git_signature_new)             \
  X(git_status_byindex)            \
  X(git_status_list_entrycount)    \
  X(git_status_list_free)          \
  X(git_status_list_new)           \
  X(git_tree_entry_byindex)        \
  X(git_tree_entry_byname)         \
  X(git_tree_entry_bypath)         \
  X(git_tree_entry_free)           \
  X(git_tree_entry_filemode)       \
  X(git_tree_entry_id)             \
  X(git_tree_entry_name)           \
  X(git_tree_entry_to_object)      \
  X(git_tree_entry_type)           \
  X(git_tree_entrycount)           \
  X(git_tree_free)                 \
  X(git_tree_lookup)               \
  X(git_treebuilder_entrycount)    \
  X(git_treebuilder_free)          \
  X(git_treebuilder_get)           \
  X(git_treebuilder_insert)        \
  X(git_treebuilder_new)           \
  X(git_treebuilder_remove)        \
  X(git_treebuilder_write)

namespace zorv::libgit2 {

struct Api {
#define ZORV_LIBGIT2_POINTER(name) decltype(&::name) name = nullptr;
  ZORV_LIBGIT2_FUNCTIONS(ZORV_LIBGIT2_POINTER)
#undef ZORV_LIBGIT2_POINTER
};

// The library's name as the loader asks for it, found when zorv was built.
const char* soname();

// Opens the library `soname` and resolves every function above. On success
// the library stays loaded for the life of the process; it is not started.
Result<Api> load(const char* soname);

// Loads the configured library and starts it (git_libgit2_init), once per
// process and safe from any thread; every later call gives the first
// call's outcome. Nothing is ever unloaded or shut down, so handles held
// anywhere stay valid.
Result<void> start();

// The functions of the started library; null before `start()` succeeds.
extern Api loaded;

}  // namespace zorv::libgit2

namespace zorv {

#define ZORV_LIBGIT2_NAME(name) inline decltype(&::name)& name = libgit2::loaded.name;
ZORV_LIBGIT2_FUNCTIONS(ZORV_LIBGIT2_NAME)
#undef ZORV_LIBGIT2_NAME

}  // namespace zorv
