#include "core/repo/restored_away.hpp"

#include <filesystem>
#include <string_view>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"
#include "core/repo.hpp"

namespace zorv {

namespace {

namespace fs = std::filesystem;

constexpr ReadLimit kRecordLimit{64u << 20, "restored-away record"};

fs::path record_file(const Repository& repo) { return repo.workspace_dir() / "restored-away"; }

// The ids of the chain from `start` through parent links; a seal that
// cannot be read ends it.
std::set<std::string> chain_of(const Repository& repo, std::optional<std::string> start) {
  std::set<std::string> ids;
  while (start && !start->empty() && ids.insert(*start).second) {
    auto seal = repo.load_seal(*start);
    if (!seal) break;
    start = seal->parent;
  }
  return ids;
}

}  // namespace

std::set<std::string> restored_away(const Repository& repo) {
  std::set<std::string> ids;
  const fs::path file = record_file(repo);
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

Result<void> note_head_move(const Repository& repo, const std::optional<std::string>& old_head,
                            const Seal& target) {
  const std::set<std::string> before = restored_away(repo);
  std::set<std::string> record = before;
  std::set<std::string> kept = chain_of(repo, target.id);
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
