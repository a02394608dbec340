#pragma once
// Advice printed after a failed command's error line, chosen by the error's
// kind (a core failure) or given by the command itself.

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "core/foundation/error.hpp"
#include "core/store/location.hpp"

namespace zorv::cli {

// The hint of a core failure's kind, or nothing. `subject` is the error's
// payload (the spec id of SpecAlreadyExists); that row depends on whether
// the command ran in a workspace (`where`). Prints nothing.
std::optional<std::string> kind_hint(ErrorKind kind, std::string_view subject,
                                     const Location& where = Location{});

// The command's own hint, else its kind's; refusals that print their own
// lines have none.
std::optional<std::string> error_hint(const CommandError& error, const Location& where = Location{});

// Hints of handler-made failures that stand for no core kind.
namespace hint {
inline constexpr std::string_view kUnresolvedConflicts = "re-run with `zorv finish --auto` to auto-resolve";
// A project whose history forked from a remote's after it pulled the
// remote's seals: neither pull nor push joins the two again.
inline constexpr std::string_view kPulledFork =
    "this project holds the remote's seals already (pulled), but its history forks from the remote's HEAD, "
    "which a directory remote cannot take; merge the pulled work with `zorv converge-all --apply` unless that "
    "is done, then share it through git: `zorv finish`, then `git push`";
}  // namespace hint

}  // namespace zorv::cli
