/*
 * Pins the user-visible text of ZorvError along with its kinds. Errors are built either from an
 * ErrorKind with an optional detail string or through a named factory, and message() turns them
 * into the final text. Separate tests cover the multi-line ambiguity message, the system error
 * carried by I/O errors and the numeric values of the kinds.
 */
#include <gtest/gtest.h>

#include "core/foundation/error.hpp"

namespace zorv {
namespace {

// An error paired with its complete expected message, so a new message needs just one more row in
// the table.
struct MessageCase {
  ZorvError error;
  std::string expected;
};

// Compares whole strings, so punctuation counts too: several messages contain a long dash, which
// is more than one byte in UTF-8.
TEST(ZorvErrorTest, MessagesAreByteExact) {
  // Longer than the 12 characters the decompression message shows of an object id: 64 letters are
  // cut to 12, while the id "abc" in the next row appears whole.
  const std::string id64(64, 'a');
  const std::vector<MessageCase> cases = {
      {ZorvError(ErrorKind::NotARepo), "not a zorv repository (missing .zorv/) — run `zorv init` to initialize"},
      {ZorvError(ErrorKind::AlreadyExists), ".zorv/ already exists"},
      {ZorvError::io_message("boom"), "I/O error: boom"},
      {ZorvError::json("bad"), "JSON error: bad"},
      {ZorvError(ErrorKind::ObjectNotFound, "abc"), "object not found: abc"},
      {ZorvError(ErrorKind::NothingToSeal), "no changes to seal — working directory matches last seal"},
      {ZorvError(ErrorKind::SealNotFound, "ab12"), "seal not found: 'ab12' — run `zorv log` to see available seals"},
      {ZorvError(ErrorKind::SpecNotFound, "x"), "spec not found: 'x' — run `zorv context` to see available specs"},
      {ZorvError(ErrorKind::SpecAlreadyExists, "s1"), "spec 's1' already exists (use 'zorv spec update' to modify)"},
      {ZorvError::spec_already_claimed("s1", "bot"),
       "spec 's1' is already claimed by agent 'bot'. Use `zorv context` to find unclaimed specs."},
      {ZorvError(ErrorKind::SealAlreadyExists, "s"), "seal 's' already exists (immutable)"},
      {ZorvError(ErrorKind::SpecHasNoSeals, "abc"),
       "spec 'abc' has no seals — seal some work first with `zorv seal --spec abc`"},
      {ZorvError::unresolved_conflicts(1), "1 unresolved conflict(s) — provide resolutions before applying"},
      {ZorvError::unresolved_conflicts(12), "12 unresolved conflict(s) — provide resolutions before applying"},
      {ZorvError(ErrorKind::LockTimeout), "could not acquire repository lock within timeout"},
      {ZorvError(ErrorKind::NoGitRepo), "no git repository found"},
      {ZorvError::git("reference not found"), "git error: reference not found"},
      {ZorvError(ErrorKind::BridgeError, "b"), "bridge error: b"},
      {ZorvError(ErrorKind::AgentNotFound, "a"), "agent not found: a"},
      {ZorvError(ErrorKind::AgentAlreadyExists, "a"), "agent 'a' already exists"},
      {ZorvError(ErrorKind::AgentInactive, "a"), "agent 'a' is revoked or suspended"},
      {ZorvError(ErrorKind::ScopeViolation, "x"), "scope violation: x"},
      {ZorvError(ErrorKind::PathTraversal, "../x"), "path rejected (traversal): ../x"},
      {ZorvError(ErrorKind::InvalidHash, "zz"), "invalid object hash: zz"},
      {ZorvError::invalid_input("bad"), "invalid input: bad"},
      {ZorvError(ErrorKind::InvalidLifecycleTransition, "t"), "invalid lifecycle transition: t"},
      {ZorvError(ErrorKind::RemoteNotFound, "origin"), "remote not found: 'origin'"},
      {ZorvError(ErrorKind::InvalidRemote, "/x"), "not a valid zorv remote: /x"},
      {ZorvError(ErrorKind::RemoteAlreadyExists, "origin"), "remote 'origin' already exists"},
      {ZorvError(ErrorKind::PushDiverged), "push rejected: remote HEAD has diverged — pull first"},
      {ZorvError(ErrorKind::PullDiverged), "histories diverged — use convergence to reconcile"},
      {ZorvError(ErrorKind::RemoteLockTimeout), "could not acquire remote lock within timeout"},
      {ZorvError::decompression_bomb(id64, 104857600),
       "decompression bomb: object aaaaaaaaaaaa exceeds 104857600 byte limit"},
      {ZorvError::decompression_bomb("abc", 5), "decompression bomb: object abc exceeds 5 byte limit"},
      {ZorvError::other("free text"), "free text"},
      {ZorvError::other(""), ""},
  };
  for (const auto& c : cases) {
    // Adds the name of the kind to a failure, because otherwise nothing would tell which row of
    // the table it came from.
    EXPECT_EQ(c.error.message(), c.expected) << error_kind_name(c.error.kind());
  }
}

TEST(ZorvErrorTest, AmbiguousSpecListsCandidatesThenHint) {
  // Each candidate becomes one line with two spaces, the id, two spaces, the slug, two spaces and
  // the title in quotes, in the order given.
  auto e = ZorvError::ambiguous_spec("auth", {{"a1b2c3d4e5f6", "auth-login", "Auth login"},
                                              {"0123456789ab", "auth-logout", "Auth logout"}});
  EXPECT_EQ(e.message(),
            "multiple specs match 'auth':\n"
            "  a1b2c3d4e5f6  auth-login  \"Auth login\"\n"
            "  0123456789ab  auth-logout  \"Auth logout\"\n"
            "hint: use the full spec ID to disambiguate");
  // Without candidates the heading is followed directly by the hint, with no blank line between
  // them.
  EXPECT_EQ(ZorvError::ambiguous_spec("x", {}).message(),
            "multiple specs match 'x':\nhint: use the full spec ID to disambiguate");
}

TEST(ZorvErrorTest, IoCarriesTheSystemError) {
  // The errno value is kept as an error code that callers can test, and the message is made from
  // it: the system's text followed by the number, here 2 for ENOENT.
  auto e = ZorvError::io_errno(ENOENT);
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(e.io_code().value(), ENOENT);
  EXPECT_EQ(e.message(), "I/O error: No such file or directory (os error 2)");
}

// Checks a few fixed points, not the full list. Adding or removing a kind anywhere before Other
// moves at least that last value, for example from 33 to 34, while swapping two neighbours between
// the fixed points goes unnoticed.
TEST(ZorvErrorTest, KindsAreDeclaredInDocumentedOrder) {
  EXPECT_EQ(static_cast<int>(ErrorKind::NotARepo), 0);
  EXPECT_EQ(static_cast<int>(ErrorKind::GitError), 16);
  EXPECT_EQ(static_cast<int>(ErrorKind::PathTraversal), 22);
  EXPECT_EQ(static_cast<int>(ErrorKind::Other), 33);
  EXPECT_EQ(error_kind_name(ErrorKind::DecompressionBomb), "DecompressionBomb");
}

}  // namespace
}  // namespace zorv
