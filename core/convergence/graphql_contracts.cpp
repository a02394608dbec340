/*
 * Reports a field that an interface demands and an implementing type lacks, when the merge brought
 * that gap about. Each text is read into sets of names, the sets are crossed into (type, field)
 * pairs, and a pair of the merged text counts only if none of the three inputs shows it. Reading
 * goes line by line rather than by the GraphQL grammar, so it relies on one head or one field to a
 * line.
 */
#include "core/convergence/graphql_contracts.hpp"

#include <array>
#include <cctype>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// An interface is entered in both field maps, because it may implement other interfaces and is
// then checked like a type.
struct Schema {
  std::map<std::string, std::set<std::string>> interface_fields;
  std::map<std::string, std::set<std::string>> type_fields;        // of types and interfaces alike
  std::map<std::string, std::set<std::string>> implements;         // type: its interfaces
};

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<std::string_view> names_in(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    if (!name_char(s[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && name_char(s[end])) ++end;
    out.push_back(s.substr(i, end - i));
    i = end;
  }
  return out;
}

// The schema's type and interface blocks, one head line "type T implements
// A & B {" each, their fields one to a line ("name: T" or "name(args): T");
// "extend type" adds to its type.
Schema read_schema(std::string_view text) {
  Schema out;
  // Empty between blocks; while it is set, each line is read as a field until one starts with '}'.
  std::string open;  // the type whose fields the lines list
  bool is_interface = false;
  for (const std::string_view line : text::split_lines(text)) {
    std::string_view t = text::trim(line);
    if (t.starts_with('#') || t.empty()) continue;
    if (!open.empty()) {
      if (t.starts_with('}')) {
        open.clear();
        continue;
      }
      std::size_t end = 0;
      while (end < t.size() && name_char(t[end])) ++end;
      // The name must be followed by one of these, so "id: ID!" gives "id", while a line starting
      // with a quote or '@' gives nothing.
      if (end > 0 && end < t.size() && (t[end] == ':' || t[end] == '(' || t[end] == ' ')) {
        out.type_fields[open].insert(std::string(t.substr(0, end)));
        if (is_interface) out.interface_fields[open].insert(std::string(t.substr(0, end)));
      }
      continue;
    }
    if (t.starts_with("extend ")) t = text::trim_start(t.substr(7));
    const bool type = t.starts_with("type "), interface = t.starts_with("interface ");
    // A head line without its '{' at the end opens no block.
    if ((!type && !interface) || !t.ends_with('{')) continue;
    const std::vector<std::string_view> words = names_in(t.substr(0, t.size() - 1));
    if (words.size() < 2) continue;
    open = std::string(words[1]);
    is_interface = interface;
    // Creates the entry even for a block without fields, and leaves earlier fields in place when
    // "extend type" reopens the type.
    out.type_fields[open];
    if (interface) out.interface_fields[open];
    // "type Post implements Node & Entity" splits into Post at 1, "implements" at 2 and the
    // interfaces from 3 on; the '&' is no name character and drops out.
    for (std::size_t k = 3; k < words.size() && words[2] == "implements"; ++k)
      out.implements[open].insert(std::string(words[k]));
  }
  return out;
}

// Each (type, field) a type lacks of an interface it implements.
std::set<std::pair<std::string, std::string>> missing_fields(const Schema& s) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& [type, interfaces] : s.implements) {
    const auto own = s.type_fields.find(type);
    for (const std::string& i : interfaces) {
      const auto fields = s.interface_fields.find(i);
      // An interface with no block in this text has unknown fields, so nothing can be said to be
      // missing.
      if (fields == s.interface_fields.end()) continue;
      for (const std::string& f : fields->second)
        if (own == s.type_fields.end() || !own->second.contains(f)) out.emplace(type, f);
    }
  }
  return out;
}

}  // namespace

std::string graphql_interface_problem(std::string_view path, std::string_view base, std::string_view left,
                                      std::string_view right, std::string_view merged) {
  if (!path.ends_with(".graphql") && !path.ends_with(".gql") && !path.ends_with(".graphqls")) return {};
  std::set<std::pair<std::string, std::string>> before;
  // Say the left adds `createdAt` to interface Node and the right adds type Post implementing Node
  // with only `id`. Neither side alone lacks anything, so (Post, createdAt) first appears in the
  // merged text. A gap already present in an input is let through.
  for (const std::string_view text : std::array{base, left, right}) before.merge(missing_fields(read_schema(text)));
  // The set is sorted, so the pair reported is the first by type name, then by field.
  for (const auto& [type, field] : missing_fields(read_schema(merged))) {
    if (before.contains({type, field})) continue;
    return fmt::format("the merged schema's type '{}' lacks the field '{}' of an interface it implements, which one "
                       "side adds to the interface while the other writes the type; merge it by hand",
                       type, field);
  }
  return {};
}

}  // namespace zorv
