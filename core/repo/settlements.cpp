/*
 * Keeps the outcome of settled conflicts in one JSON list per workspace and looks them up when the
 * same versions meet again. store_settlement rewrites the whole list through load_settlements.
 * find_settlement hashes the contents a convergence holds, so they can be compared with the stored
 * object ids, and settled_content turns a match into bytes, letting the workspace's index override
 * the stored choice. own_sealed_version does not use the list: it walks the seal history back from
 * HEAD to find who recorded the version now in the index.
 */
#include "core/repo/settlements.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/branches.hpp"
#include "core/store/hash.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMain = "main";

// text and object are written only when set, because unset and empty differ: an empty object means
// the chosen side has no file, an empty text means an empty file.
json::Json to_json(const Settlement& s) {
  json::Json j = json::Json::object();
  j["file_path"] = s.file_path;
  j["base_object"] = s.base_object;
  j["left_object"] = s.left_object;
  j["right_object"] = s.right_object;
  if (s.text) j["text"] = *s.text;
  if (s.object) j["object"] = *s.object;
  j["choice"] = s.choice;
  j["left_spec"] = s.left_spec;
  j["right_spec"] = s.right_spec;
  j["recorded"] = s.recorded;
  return j;
}

// Unknown keys are skipped, so an entry carrying extra ones still loads.
Result<Settlement> settlement_from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "Settlement", {}, json::UnknownKeys::Skip));
  Settlement s;
  ZORV_TRY(s.file_path, r.string("file_path"));
  ZORV_TRY(s.base_object, r.string("base_object"));
  ZORV_TRY(s.left_object, r.string("left_object"));
  ZORV_TRY(s.right_object, r.string("right_object"));
  ZORV_TRY(s.text, r.opt_string("text"));
  ZORV_TRY(s.object, r.opt_string("object"));
  ZORV_TRY(s.choice, r.string("choice"));
  ZORV_TRY(s.left_spec, r.string("left_spec"));
  ZORV_TRY(s.right_spec, r.string("right_spec"));
  ZORV_TRY(s.recorded, r.string("recorded"));
  return s;
}

// Tests the pointer, not the text: a present but empty file is hashed like any other, and only an
// absent one gives the empty id.
std::string object_of(SettledVersion v) { return v ? hash_bytes(*v) : std::string(); }

}  // namespace

fs::path settlements_path(const fs::path& zorv_dir, std::string_view workspace) {
  const fs::path dir =
      workspace == kMain ? zorv_dir : zorv_dir / "workspaces" / std::string(workspace);
  return dir / "convergence" / "settled.json";
}

Result<std::vector<Settlement>> load_settlements(const fs::path& zorv_dir,
                                                 std::string_view workspace) {
  const fs::path path = settlements_path(zorv_dir, workspace);
  ZORV_TRY(std::optional<std::string> text, read_text_file_if_present(path, &kStateFileLimit));
  std::vector<Settlement> out;
  if (!text) return out;
  auto node = json::parse(*text);
  if (!node) return fail(json::file_error(path, node.error()));
  if (!node->is_array()) return fail(json::file_error(path, json::type_error(*node, "a sequence")));
  for (const json::Node& item : node->items) {
    auto one = settlement_from_json(item);
    // One bad entry fails the whole load. store_settlement then stops before writing, so it cannot
    // drop the entry by rewriting the list without it.
    if (!one) return fail(json::file_error(path, one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

Result<void> store_settlement(const fs::path& zorv_dir, std::string_view workspace,
                              Settlement settlement) {
  ZORV_TRY(std::vector<Settlement> list, load_settlements(zorv_dir, workspace));
  // One settlement a conflict: the newest choice between the same versions
  // is the one that stands. A path holds one for each conflict it met: the
  // links of a chain (one spec's change against another's, then the result
  // against a third's) are settled one at a time, and each choice must
  // still stand when the next is made.
  std::erase_if(list, [&](const Settlement& s) {
    // The sides may be swapped, the base may not. A new settlement of base b between y and x
    // replaces a stored one of b between x and y, but leaves one of b between x and z.
    return s.file_path == settlement.file_path && s.base_object == settlement.base_object &&
           ((s.left_object == settlement.left_object && s.right_object == settlement.right_object) ||
            (s.left_object == settlement.right_object && s.right_object == settlement.left_object));
  });
  // The move must follow the erase, whose predicate still reads settlement by reference.
  list.push_back(std::move(settlement));
  json::Json j = json::Json::array();
  for (const Settlement& s : list) j.push_back(to_json(s));
  const fs::path path = settlements_path(zorv_dir, workspace);
  ZORV_TRY_VOID(create_dirs(path.parent_path()));
  return atomic_write(path, json::dump_pretty(j));
}

std::optional<Settlement> settlement_for(const PipelineEscalation& e, std::string_view choice,
                                         std::optional<std::string> text,
                                         std::optional<std::string> object, std::string recorded) {
  // An unset id means the version is unknown. An empty one is a known version without the file and
  // passes this test.
  if (!e.base_object || !e.left_object || !e.right_object) return std::nullopt;
  return Settlement{.file_path = e.file_path,
                    .base_object = *e.base_object,
                    .left_object = *e.left_object,
                    .right_object = *e.right_object,
                    .text = std::move(text),
                    .object = std::move(object),
                    .choice = std::string(choice),
                    .left_spec = e.left_spec,
                    .right_spec = e.right_spec,
                    .recorded = std::move(recorded)};
}

// The result points into settlements, so it is valid only while that vector lives unchanged.
const Settlement* find_settlement(const std::vector<Settlement>& settlements,
                                  std::string_view path, SettledVersion base, SettledVersion left,
                                  SettledVersion right) {
  // Spares hashing three contents when nothing was ever settled.
  if (settlements.empty()) return nullptr;
  const std::string b = object_of(base);
  const std::string l = object_of(left);
  const std::string r = object_of(right);
  for (const Settlement& s : settlements) {
    if (s.file_path != path || s.base_object != b) continue;
    if ((s.left_object == l && s.right_object == r) || (s.left_object == r && s.right_object == l)) {
      return &s;
    }
  }
  return nullptr;
}

Result<std::optional<std::string>> settled_content(const Repository& repo,
                                                   const Settlement& settlement,
                                                   const Index& index) {
  const std::optional<std::string> now = index.hash_of(settlement.file_path);
  // With recorded "a1" and "c3" in the index now, the bytes of c3 win; with no entry now, the file
  // is gone. If both are empty they count as equal, and the stored choice applies.
  if (now.value_or("") != settlement.recorded) {
    if (!now) return std::optional<std::string>();
    ZORV_TRY(std::string bytes, repo.objects().retrieve(*now));
    return std::optional<std::string>(std::move(bytes));
  }
  // A set object takes precedence over text.
  if (settlement.object) {
    if (settlement.object->empty()) return std::optional<std::string>();
    ZORV_TRY(std::string bytes, repo.objects().retrieve(*settlement.object));
    return std::optional<std::string>(std::move(bytes));
  }
  return std::optional<std::string>(settlement.text.value_or(""));
}

Result<std::optional<OwnSealedVersion>> own_sealed_version(const Repository& repo,
                                                           const PipelineEscalation& e,
                                                           const Index& index) {
  const std::optional<std::string> now = index.hash_of(e.file_path);
  if (!now) return std::optional<OwnSealedVersion>();
  // A version equal to one the conflict already names is no separate merge. Unset ids are passed
  // over.
  for (const std::optional<std::string>& side : {e.base_object, e.left_object, e.right_object}) {
    if (side && *side == *now) return std::optional<OwnSealedVersion>();
  }
  ZORV_TRY(const std::set<std::string> taken_in, converged_seals(repo, repo.workspace()));
  ZORV_TRY(const ConvergedFiles converged, converged_files(repo, repo.workspace()));
  // Even an unsealed convergence result can be in the index, so a match here rules the path out
  // before the history is read.
  if (const auto w = converged.find(e.file_path); w != converged.end() && w->second == now) {
    return std::optional<OwnSealedVersion>();
  }
  ZORV_TRY(const std::optional<std::string> head, repo.read_head());
  // head stays untouched during the walk because is_head is compared with it at the end.
  std::optional<std::string> at = head;
  std::set<std::string> walked;
  // The insert fails on an id already seen, which ends the walk if parent links ever form a loop.
  while (at && walked.insert(*at).second) {
    ZORV_TRY(Seal seal, repo.load_seal(*at));
    const auto change =
        std::ranges::find_if(seal.changes, [&](const FileChange& c) { return c.path == e.file_path; });
    if (change == seal.changes.end()) {
      at = seal.parent;
      continue;
    }
    // The newest seal that changed the path decides alone. If HEAD leaves the path untouched and
    // its parent changed it, the parent is judged and nothing older is consulted, even when it
    // fails this test. A new_hash other than the index's entry means the index holds something
    // that seal did not record.
    if (change->new_hash != now || is_system_agent_id(seal.agent.id) || taken_in.contains(seal.id)) {
      return std::optional<OwnSealedVersion>();
    }
    return std::optional<OwnSealedVersion>(OwnSealedVersion{.seal_id = seal.id,
                                                            .summary = seal.summary,
                                                            .parent = seal.parent.value_or(""),
                                                            .is_head = seal.id == head});
  }
  // The history ended without a seal that changed the path.
  return std::optional<OwnSealedVersion>();
}

}  // namespace zorv
