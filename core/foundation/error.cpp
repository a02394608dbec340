/*
 * Builds the library's error values and turns them into the text users see. Each named constructor
 * picks a kind and stores what the failure supplies in a few shared slots: a main text, a second
 * text, a number, a candidate list and a system error code. Nothing is worded for display at that
 * point, apart from the description of a system error. The final wording is put together on
 * request from the kind, which decides which slots are read, so a constructor and its branch in
 * the message switch must agree on them.
 */
#include "core/foundation/error.hpp"
#include "core/foundation/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace zorv {

namespace {

// Indexed by the numeric value of ErrorKind, so the entries must stand in the enum's order. A new
// kind needs its name at the same position here.
constexpr std::string_view kKindNames[] = {
    "NotARepo",       "AlreadyExists",      "Io",
    "Json",           "ObjectNotFound",     "NothingToSeal",
    "SealNotFound",   "SpecNotFound",       "SpecAlreadyExists",
    "AmbiguousSpec",  "SpecAlreadyClaimed", "SealAlreadyExists",
    "SpecHasNoSeals", "UnresolvedConflicts", "LockTimeout",
    "NoGitRepo",      "GitError",           "BridgeError",
    "AgentNotFound",  "AgentAlreadyExists", "AgentInactive",
    "ScopeViolation", "PathTraversal",      "InvalidHash",
    "InvalidInput",   "InvalidLifecycleTransition", "RemoteNotFound",
    "InvalidRemote",  "RemoteAlreadyExists", "PushDiverged",
    "PullDiverged",   "RemoteLockTimeout",  "DecompressionBomb",
    "Other",
};
// Other must stay the last enumerator: its value 33 plus one gives the 34 names expected. This
// compares only the count, so two swapped names still compile.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(ErrorKind::Other) + 1);

// On POSIX both categories carry errno values, so ENOENT becomes "No such file or directory (os
// error 2)". Values of other categories are numbered differently, and strerror would describe an
// unrelated error for them.
std::string os_description(std::error_code ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", std::strerror(ec.value()), ec.value());
  }
  return ec.message();
}

}  // namespace

// There is no range check, so the kind must be a declared enumerator. The view points at a string
// literal and stays valid for the whole run.
std::string_view error_kind_name(ErrorKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

ZorvError::ZorvError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

// The code is kept beside the text so that callers can branch on it without parsing words, as
// read_text_file_if_present does for ENOENT and ENOTDIR.
ZorvError ZorvError::io(std::error_code ec) {
  ZorvError e(ErrorKind::Io, os_description(ec));
  e.code_ = ec;
  return e;
}

// The path becomes part of text() and is not stored separately.
ZorvError ZorvError::io(std::error_code ec, const std::filesystem::path& path) {
  ZorvError e(ErrorKind::Io, fmt::format("{}: {}", path.string(), os_description(ec)));
  e.code_ = ec;
  return e;
}

// The system category matters: read_text_file_if_present compares against it before treating a
// file as absent. Pass errno as saved before any cleanup call that may change it.
ZorvError ZorvError::io_errno(int err) { return io(std::error_code(err, std::system_category())); }

ZorvError ZorvError::io_errno(int err, const std::filesystem::path& path) {
  return io(std::error_code(err, std::system_category()), path);
}

// io_code() stays at its default, value 0, so no test for a particular errno matches.
ZorvError ZorvError::io_message(std::string description) {
  return ZorvError(ErrorKind::Io, std::move(description));
}

ZorvError ZorvError::json(std::string description) {
  return ZorvError(ErrorKind::Json, std::move(description));
}

ZorvError ZorvError::git(std::string library_message) {
  return ZorvError(ErrorKind::GitError, std::move(library_message));
}

ZorvError ZorvError::ambiguous_spec(std::string input, std::vector<SpecCandidate> candidates) {
  ZorvError e(ErrorKind::AmbiguousSpec, std::move(input));
  e.candidates_ = std::move(candidates);
  return e;
}

// Both arguments are strings, so swapping them compiles but names the agent as the spec.
ZorvError ZorvError::spec_already_claimed(std::string spec_id, std::string claimed_by) {
  ZorvError e(ErrorKind::SpecAlreadyClaimed, std::move(spec_id));
  e.text2_ = std::move(claimed_by);
  return e;
}

ZorvError ZorvError::unresolved_conflicts(std::size_t count) {
  ZorvError e(ErrorKind::UnresolvedConflicts);
  e.number_ = count;
  return e;
}

ZorvError ZorvError::decompression_bomb(std::string hash, std::uint64_t limit) {
  ZorvError e(ErrorKind::DecompressionBomb, std::move(hash));
  e.number_ = limit;
  return e;
}

ZorvError ZorvError::invalid_input(std::string text) {
  return ZorvError(ErrorKind::InvalidInput, std::move(text));
}

ZorvError ZorvError::other(std::string text) { return ZorvError(ErrorKind::Other, std::move(text)); }

// Payload texts are passed as format arguments, not as format strings, so braces in a name print
// unchanged.
std::string ZorvError::message() const {
  const std::string& t = text_;
  switch (kind_) {
    case ErrorKind::NotARepo:
      return "not a zorv repository (missing .zorv/) — run `zorv init` to initialize";
    case ErrorKind::AlreadyExists: return ".zorv/ already exists";
    case ErrorKind::Io: return "I/O error: " + t;
    case ErrorKind::Json: return "JSON error: " + t;
    case ErrorKind::ObjectNotFound: return "object not found: " + t;
    case ErrorKind::NothingToSeal: return "no changes to seal — working directory matches last seal";
    case ErrorKind::SealNotFound:
      return fmt::format("seal not found: '{}' — run `zorv log` to see available seals", t);
    case ErrorKind::SpecNotFound:
      return fmt::format("spec not found: '{}' — run `zorv context` to see available specs", t);
    case ErrorKind::SpecAlreadyExists:
      return fmt::format("spec '{}' already exists (use 'zorv spec update' to modify)", t);
    // Candidates are listed one per line in the order given; with none, the heading and the hint
    // still appear.
    case ErrorKind::AmbiguousSpec: {
      std::string out = fmt::format("multiple specs match '{}':", t);
      for (const auto& c : candidates_) {
        out += fmt::format("\n  {}  {}  \"{}\"", c.id, c.slug, c.title);
      }
      out += "\nhint: use the full spec ID to disambiguate";
      return out;
    }
    case ErrorKind::SpecAlreadyClaimed:
      return fmt::format(
          "spec '{}' is already claimed by agent '{}'. Use `zorv context` to find unclaimed specs.",
          t, text2_);
    case ErrorKind::SealAlreadyExists: return fmt::format("seal '{}' already exists (immutable)", t);
    case ErrorKind::SpecHasNoSeals:
      return fmt::format("spec '{}' has no seals — seal some work first with `zorv seal --spec {}`", t, t);
    case ErrorKind::UnresolvedConflicts:
      return fmt::format("{} unresolved conflict(s) — provide resolutions before applying", number_);
    case ErrorKind::LockTimeout: return "could not acquire repository lock within timeout";
    case ErrorKind::NoGitRepo: return "no git repository found";
    case ErrorKind::GitError: return "git error: " + t;
    case ErrorKind::BridgeError: return "bridge error: " + t;
    case ErrorKind::AgentNotFound: return "agent not found: " + t;
    case ErrorKind::AgentAlreadyExists: return fmt::format("agent '{}' already exists", t);
    case ErrorKind::AgentInactive: return fmt::format("agent '{}' is revoked or suspended", t);
    case ErrorKind::ScopeViolation: return "scope violation: " + t;
    case ErrorKind::PathTraversal: return "path rejected (traversal): " + t;
    case ErrorKind::InvalidHash: return "invalid object hash: " + t;
    case ErrorKind::InvalidInput: return "invalid input: " + t;
    case ErrorKind::InvalidLifecycleTransition: return "invalid lifecycle transition: " + t;
    case ErrorKind::RemoteNotFound: return fmt::format("remote not found: '{}'", t);
    case ErrorKind::InvalidRemote: return "not a valid zorv remote: " + t;
    case ErrorKind::RemoteAlreadyExists: return fmt::format("remote '{}' already exists", t);
    case ErrorKind::PushDiverged: return "push rejected: remote HEAD has diverged — pull first";
    case ErrorKind::PullDiverged: return "histories diverged — use convergence to reconcile";
    case ErrorKind::RemoteLockTimeout: return "could not acquire remote lock within timeout";
    // Only the message shortens the hash; text() still returns it whole.
    case ErrorKind::DecompressionBomb:
      return fmt::format("decompression bomb: object {} exceeds {} byte limit", text::prefix_chars(t, 12), number_);
    case ErrorKind::Other: return t;
  }
  // Reached only when kind_ holds a value outside the enumerators, since each case above returns.
  return t;
}

}  // namespace zorv
