#include "core/convergence/migrations.hpp"

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

std::size_t digits_at(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

// What a Python text assigns to `name` at column 0, blanks dropped
// ("down_revision = 'x'", "down_revision: Union[str, None] = 'x'").
std::optional<std::string> assigned(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    std::string_view rest = text.substr(at + name.size());
    rest = rest.substr(0, rest.find('\n'));
    const std::string_view head = text::trim(rest);
    if (!head.starts_with('=') && !head.starts_with(':')) continue;
    const std::size_t eq = rest.find('=');
    std::string value;
    for (char c : eq == std::string_view::npos ? std::string_view() : rest.substr(eq + 1)) {
      if (c == '#') break;
      if (c != ' ' && c != '\t' && c != '\r') value += c == '"' ? '\'' : c;
    }
    return value;
  }
  return std::nullopt;
}

enum class Tool : std::uint8_t { Django, Alembic, Numbered };

// The chain a new file joins and, for numbered migrations, its version:
// Django's "<app>/migrations/0005_x.py" joins its app's chain, Alembic's
// revision files the chain of their folder, Flyway's "V5__x.sql" and
// golang-migrate's "000005_x.up.sql" version 5 of theirs.
struct Link {
  Tool tool;
  std::string chain;
  std::string version;  // a numbered migration's number, an Alembic revision's parent
};

std::optional<Link> link_of(std::string_view path, std::string_view text) {
  const std::string_view name = path_file_name(path);
  const std::string chain(path_directory(path));
  if (name.ends_with(".py")) {
    // Alembic revisions fork where two name one parent.
    if (auto parent = assigned(text, "down_revision"); parent && assigned(text, "revision"))
      return Link{Tool::Alembic, chain, std::move(*parent)};
    const std::size_t n = digits_at(name);
    if (n >= 4 && name.size() > n && name[n] == '_' && path_directory(path).ends_with("migrations") &&
        text.find("class Migration") != std::string_view::npos)
      return Link{Tool::Django, chain, {}};
    return std::nullopt;
  }
  if (!name.ends_with(".sql")) return std::nullopt;
  std::string_view v = name;
  if (v.starts_with('V') || v.starts_with('v')) {
    // Flyway: V1_2__name.sql is version 1.2.
    const std::size_t sep = v.find("__");
    if (sep == std::string_view::npos || digits_at(v.substr(1)) == 0) return std::nullopt;
    std::string version(v.substr(1, sep - 1));
    for (char& c : version) c = c == '_' ? '.' : c;
    return Link{Tool::Numbered, chain, version};
  }
  const std::size_t n = digits_at(v);
  if (n == 0 || n == v.size() || (v[n] != '_' && v[n] != '-' && v[n] != '.')) return std::nullopt;
  // Leading zeros name one version: "0005" and "5".
  std::string version(v.substr(0, n));
  version.erase(0, std::min(version.find_first_not_of('0'), version.size() - 1));
  return Link{Tool::Numbered, chain, version};
}

// A migration one side adds: a file new in that side's version.
struct NewMigration {
  Link link;
  const std::string* path;
};

std::vector<NewMigration> new_migrations(const std::vector<ProjectFile>& files, bool right) {
  std::vector<NewMigration> out;
  for (const ProjectFile& f : files) {
    const std::string* text = right ? f.right : f.left;
    if (f.base || !text) continue;
    if (auto link = link_of(f.path, *text)) out.push_back({std::move(*link), &f.path});
  }
  return out;
}

std::string reason_for(const NewMigration& left, const NewMigration& right, std::string_view left_label,
                       std::string_view right_label) {
  const std::string added = fmt::format("{} adds the migration '{}' and {} adds '{}'", left_label, *left.path,
                                        right_label, *right.path);
  switch (right.link.tool) {
    case Tool::Django:
      return fmt::format("{}, each after the app's latest one: merged, the app has two latest migrations and "
                         "Django refuses to migrate. Merge by hand: make one depend on the other (or add a merge "
                         "migration)",
                         added);
    case Tool::Alembic:
      return fmt::format("{}, each revising the same head: merged, the chain has two heads. Merge by hand: set one's "
                         "down_revision to the other's revision (or add a merge revision)",
                         added);
    case Tool::Numbered:
      break;
  }
  return fmt::format("{}, both version {}: merged, the tool finds one version twice. Merge by hand, renumbering one",
                     added, right.link.version);
}

}  // namespace

std::vector<CrossFileProblem> migration_problems(const std::vector<ProjectFile>& files, std::string_view left_label,
                                                 std::string_view right_label) {
  std::vector<CrossFileProblem> out;
  const std::vector<NewMigration> left = new_migrations(files, false);
  if (left.empty()) return out;
  for (const NewMigration& r : new_migrations(files, true)) {
    for (const NewMigration& l : left) {
      // A Django app forks with any migration both sides add to it (each
      // was made after the same latest one); an Alembic folder where two
      // revise one parent; a numbered chain where the numbers meet.
      if (l.path == r.path || *l.path == *r.path || l.link.tool != r.link.tool || l.link.chain != r.link.chain ||
          l.link.version != r.link.version)
        continue;
      out.push_back({*r.path, reason_for(l, r, left_label, right_label), "MigrationsForked"});
      break;
    }
  }
  return out;
}

}  // namespace zorv
