#include "core/repo/restored_away.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"
#include "core/repo.hpp"
#include "core/store/index.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

constexpr ReadLimit kRecordLimit{64u << 20, "restored-away record"};

constexpr std::string_view kRecordName = "restored-away";

fs::path record_file(const Repository& repo) { return repo.workspace_dir() / kRecordName; }

std::set<std::string> read_record(const fs::path& file) {
  std::set<std::string> ids;
  if (!path_exists(file)) return ids;
  auto text = read_record_text(file, kRecordLimit);
  if (!text) return ids;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = text::trim(rest.substr(0, end));
    if (!line.empty()) ids.emplace(line);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return ids;
}

// The ids of the chain from `start` through parent links; a seal that
// cannot be read ends it. The walk stops early at `stop` once no id of
// `wanted` is still to be found: below it the chain holds nothing asked.
// With no `stop` (a first HEAD) it stops as soon as none is.
std::set<std::string> chain_of(const Repository& repo, std::optional<std::string> start,
                               const std::optional<std::string>& stop, std::set<std::string> wanted) {
  std::set<std::string> ids;
  while (start && !start->empty() && ids.insert(*start).second) {
    wanted.erase(*start);
    if ((!stop || start == stop) && wanted.empty()) break;
    auto seal = repo.load_seal(*start);
    if (!seal) break;
    start = seal->parent;
  }
  return ids;
}

}  // namespace

std::set<std::string> restored_away(const Repository& repo) { return read_record(record_file(repo)); }

std::set<std::string> restored_away_in(const Repository& repo, const std::string& workspace) {
  return read_record(repo.state_dir() / "workspaces" / workspace / kRecordName);
}

Result<std::vector<RestoredWorkInMain>> restored_work_in_main(const Repository& repo) {
  std::vector<RestoredWorkInMain> found;
  const fs::path spaces = repo.state_dir() / "workspaces";
  ZORV_TRY(Index main, Index::load(spaces / "main" / "index.json"));
  std::error_code ec;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(spaces, ec)) {
    const std::string name = entry.path().filename().string();
    if (name != "main" && entry.is_directory(ec)) names.push_back(name);
  }
  std::ranges::sort(names);
  for (const std::string& name : names) {
    const std::set<std::string> away = restored_away_in(repo, name);
    if (away.empty()) continue;
    auto held = Index::load(spaces / name / "index.json");
    if (!held) continue;
    for (const std::string& id : away) {
      auto seal = repo.load_seal(id);
      if (!seal) continue;
      for (const FileChange& change : seal->changes) {
        if (!change.new_hash || main.hash_of(change.path) != change.new_hash) continue;
        if (held->hash_of(change.path) == change.new_hash) continue;
        found.push_back({.path = change.path, .workspace = name, .seal_id = id});
      }
    }
  }
  return found;
}

Result<void> note_head_move(const Repository& repo, const std::optional<std::string>& old_head,
                            const Seal& target) {
  const std::set<std::string> before = restored_away(repo);
  std::set<std::string> record = before;
  // A move forward from the old HEAD (a pull) walks only the seals it adds.
  std::set<std::string> kept = chain_of(repo, target.id, old_head, before);
  // From the old HEAD down to where it meets the target's chain.
  std::set<std::string> seen;
  std::optional<std::string> current = old_head;
  while (current && !current->empty() && !kept.contains(*current) && seen.insert(*current).second) {
    record.insert(*current);
    auto seal = repo.load_seal(*current);
    if (!seal) break;
    current = seal->parent;
  }
  for (const std::string& id : kept) record.erase(id);
  if (record == before) return {};
  std::string text;
  for (const std::string& id : record) text += id + "\n";
  if (record.empty() && !path_exists(record_file(repo))) return {};
  return atomic_write(record_file(repo), text);
}

}  // namespace zorv
