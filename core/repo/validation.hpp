#pragma once
// Checks of the merged files after a converge-all run that applied its
// result: content of one side that vanished (NO_LOSS), brackets that no
// longer balance although both inputs did (BRACKET_BALANCE), and imports of
// local modules that exist nowhere (IMPORT_ORPHAN).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"

namespace zorv {

// One text per finding, in decision order; each starts with its code and a
// colon. Reads the merged files under `root` and the dependency manifests
// there (requirements.txt, pyproject.toml, package.json); never writes,
// never fails. The same finding for two decisions of one path appears twice.
//
// `left_versions` and `right_versions` map a path to the text of the run's
// left (base) side and of its right specs. An alternative's version is taken
// from the left map when its spec is "accumulated" or `base_spec` (when
// given), and from the right map for any other spec; a path missing from
// that map skips the alternative.
std::vector<std::string> post_convergence_validation(
    const std::filesystem::path& root, const std::vector<FileDecision>& decisions,
    const std::map<std::string, std::string>& left_versions,
    const std::map<std::string, std::string>& right_versions, std::string_view base_spec = {});

}  // namespace zorv
