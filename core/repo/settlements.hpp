#pragma once
// Conflicts a person settled: each time `zorv resolve` writes a file for an
// escalation it remembers the versions the conflict was between and the
// file chosen, so that a later convergence of the same versions takes the
// person's choice instead of escalating again. A new seal that changes the
// file on either side gives other versions, and the conflict is met
// afresh. Kept per workspace beside its pending escalations; written only
// under the repository lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"
#include "core/foundation/error.hpp"
#include "core/store/index.hpp"

namespace zorv {

class Repository;

struct Settlement {
  std::string file_path;
  // The versions the conflict was between, by object id ("" for a version
  // without the file).
  std::string base_object;
  std::string left_object;
  std::string right_object;
  // The file chosen: its text, or the object id of a side's sealed bytes
  // when that side is not text.
  std::optional<std::string> text;
  std::optional<std::string> object;
  std::string choice;  // "left", "right", "both" or "best"
  std::string left_spec;
  std::string right_spec;
  // The path's entry in the workspace's index when it was settled ("" for
  // none): a version recorded there since is the person's own merge.
  std::string recorded;

  bool operator==(const Settlement&) const = default;
};

// zorv_dir/convergence/settled.json for main,
// zorv_dir/workspaces/<name>/convergence/settled.json for another workspace.
std::filesystem::path settlements_path(const std::filesystem::path& zorv_dir,
                                       std::string_view workspace);

// The settlements in file order; a missing file holds none.
Result<std::vector<Settlement>> load_settlements(const std::filesystem::path& zorv_dir,
                                                 std::string_view workspace);

// Adds `settlement`, replacing any earlier one of the same path between the
// same versions. The caller holds zorv.lock.
Result<void> store_settlement(const std::filesystem::path& zorv_dir, std::string_view workspace,
                              Settlement settlement);

// The settlement `escalation` gets when `choice` wrote `text` (or, for a
// non-text side, that side's sealed object) for it; nothing when the
// escalation does not name the versions it is between.
std::optional<Settlement> settlement_for(const PipelineEscalation& escalation,
                                         std::string_view choice,
                                         std::optional<std::string> text,
                                         std::optional<std::string> object,
                                         std::string recorded);

// The version of a file a convergence holds: its bytes, or nothing for a
// version without it.
using SettledVersion = const std::string*;

// The settlement of these versions of `path`, in either orientation; null
// when there is none.
const Settlement* find_settlement(const std::vector<Settlement>& settlements,
                                  std::string_view path, SettledVersion base, SettledVersion left,
                                  SettledVersion right);

// What a convergence takes for a settled file: the version the active
// workspace's index (`index`) records now when the person recorded one
// there since settling, else the file chosen. Nothing for a file that is
// gone; an error when an object cannot be read.
Result<std::optional<std::string>> settled_content(const Repository& repo,
                                                   const Settlement& settlement,
                                                   const Index& index);

// A version of a conflicted file that the active workspace holds as its
// own: the newest seal of its history that changed the path is a person's
// or an agent's (not a convergence's, an import's or a merge the workspace
// took in), and what it recorded is neither side of the conflict nor their
// base, as a hand merge sealed before the conflict was settled is.
// `parent` is that seal's parent ("" for none), `is_head` whether it is
// the workspace's HEAD.
struct OwnSealedVersion {
  std::string seal_id;
  std::string summary;
  std::string parent;
  bool is_head = false;
};
Result<std::optional<OwnSealedVersion>> own_sealed_version(const Repository& repo,
                                                           const PipelineEscalation& escalation,
                                                           const Index& index);

}  // namespace zorv
