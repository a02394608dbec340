#pragma once
// The one error type of the core library and the Result alias every fallible
// core operation returns. No exception crosses the core's API.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <type_traits>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorv {

// Declared in the order users see documented; the numeric values are stable.
enum class ErrorKind : std::uint8_t {
  NotARepo,
  AlreadyExists,
  Io,
  Json,
  ObjectNotFound,
  NothingToSeal,
  SealNotFound,
  SpecNotFound,
  SpecAlreadyExists,
  AmbiguousSpec,
  SpecAlreadyClaimed,
  SealAlreadyExists,
  SpecHasNoSeals,
  UnresolvedConflicts,
  LockTimeout,
  NoGitRepo,
  GitError,
  BridgeError,
  AgentNotFound,
  AgentAlreadyExists,
  AgentInactive,
  ScopeViolation,
  PathTraversal,
  InvalidHash,
  InvalidInput,
  InvalidLifecycleTransition,
  RemoteNotFound,
  InvalidRemote,
  RemoteAlreadyExists,
  PushDiverged,
  PullDiverged,
  RemoteLockTimeout,
  DecompressionBomb,
  Other,
};

// The kind's name as written in code ("NotARepo", "Io", ...).
std::string_view error_kind_name(ErrorKind kind);

// One candidate of an ambiguous spec reference.
struct SpecCandidate {
  std::string id;
  std::string slug;
  std::string title;
};

class ZorvError {
 public:
  // A kind without payload (NotARepo, LockTimeout, ...) or with one text.
  explicit ZorvError(ErrorKind kind, std::string text = {});

  // Io from an operating-system error. The description is the system's own
  // text; when a path is given it is named first so the user sees which file.
  static ZorvError io(std::error_code ec);
  static ZorvError io(std::error_code ec, const std::filesystem::path& path);
  static ZorvError io_errno(int err);
  static ZorvError io_errno(int err, const std::filesystem::path& path);
  static ZorvError io_message(std::string description);
  static ZorvError json(std::string description);
  static ZorvError git(std::string library_message);
  static ZorvError ambiguous_spec(std::string input, std::vector<SpecCandidate> candidates);
  static ZorvError spec_already_claimed(std::string spec_id, std::string claimed_by);
  static ZorvError unresolved_conflicts(std::size_t count);
  static ZorvError decompression_bomb(std::string hash, std::uint64_t limit);
  static ZorvError invalid_input(std::string text);
  static ZorvError other(std::string text);

  ErrorKind kind() const noexcept { return kind_; }
  bool is(ErrorKind k) const noexcept { return kind_ == k; }

  // The primary payload text: the id, name or free text the kind carries
  // (for Io and Json the description, for AmbiguousSpec the input, for
  // SpecAlreadyClaimed the spec id, for DecompressionBomb the hash).
  const std::string& text() const noexcept { return text_; }
  // SpecAlreadyClaimed: the claimant.
  const std::string& claimed_by() const noexcept { return text2_; }
  const std::vector<SpecCandidate>& candidates() const noexcept { return candidates_; }
  // UnresolvedConflicts: the count; DecompressionBomb: the limit.
  std::uint64_t number() const noexcept { return number_; }
  // Io: the operating-system error, when there was one.
  std::error_code io_code() const noexcept { return code_; }

  // The display text, byte for byte as users see it.
  std::string message() const;

 private:
  ErrorKind kind_;
  std::string text_;
  std::string text2_;
  std::vector<SpecCandidate> candidates_;
  std::uint64_t number_ = 0;
  std::error_code code_;
};

// A value or the error that stopped the operation. Marked [[nodiscard]] so
// that dropping an error is a compile-time warning, never silent.
template <class T>
class [[nodiscard]] Result : public std::expected<T, ZorvError> {
 public:
  using Base = std::expected<T, ZorvError>;
  using Base::Base;
  Result(const Base& b) : Base(b) {}             // NOLINT: implicit on purpose
  Result(Base&& b) noexcept(std::is_nothrow_move_constructible_v<Base>)  // NOLINT
      : Base(std::move(b)) {}
};

using Unexpected = std::unexpected<ZorvError>;

inline Unexpected fail(ZorvError e) { return Unexpected(std::move(e)); }
inline Unexpected fail(ErrorKind kind, std::string text = {}) {
  return Unexpected(ZorvError(kind, std::move(text)));
}

// Drops a result whose failure may go unreported, saying why: a bare (void)
// cannot tell a deliberate discard from a forgotten error.
template <class T>
constexpr void discard_result(const Result<T>& /*result*/, std::string_view /*why*/) noexcept {}
// The reason every discard of a security-log append shares.
inline constexpr std::string_view kBestEffortLog =
    "the security log records beside the work; a failed append changes no outcome";

}  // namespace zorv

// Propagate an error: ZORV_TRY(auto x, expr); or ZORV_TRY_VOID(expr);
#define ZORV_CONCAT_INNER(a, b) a##b
#define ZORV_CONCAT(a, b) ZORV_CONCAT_INNER(a, b)
#define ZORV_TRY_IMPL(tmp, decl, expr)                     \
  auto tmp = (expr);                                       \
  if (!tmp) return ::zorv::Unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)
#define ZORV_TRY(decl, expr) ZORV_TRY_IMPL(ZORV_CONCAT(zorv_try_, __LINE__), decl, expr)
#define ZORV_TRY_VOID(expr)                                                   \
  do {                                                                        \
    auto zorv_try_void_ = (expr);                                             \
    if (!zorv_try_void_) return ::zorv::Unexpected(std::move(zorv_try_void_).error()); \
  } while (0)
