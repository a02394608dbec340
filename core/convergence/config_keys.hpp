#pragma once
// What the key counting of data files reads from files of other kinds:
// the declarations of C sources and headers (macros, prototypes, structs
// within each conditional branch), protobuf messages (field names and
// numbers), Terraform blocks and their attributes, nginx blocks, XML
// elements known by an id, a name or a Maven groupId and artifactId, the
// packages of a requirements list and the modules a go.mod requires; and
// the names such files define and use (C macros and functions, Terraform
// references, SQL tables and columns), so that a name one side renames is
// not used anew by the other.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv {

// The most times one block at each place holds each key: (place, key).
using KeyCounts = std::map<std::pair<std::string, std::string>, std::size_t>;

// A line without its comment ("#" with `hash_comments`, or "//", outside
// quotes), trimmed; and a text trimmed with each run of blanks one space.
std::string_view config_code_of(std::string_view line, bool hash_comments);
std::string config_collapsed(std::string_view s);

// Adds a block's keys at `place`, keeping the most any one block holds.
void keep_most(KeyCounts& out, const std::string& place, const std::map<std::string, std::size_t>& keys);

// The key counter for a file of one of these kinds, or none.
using KeyCounter = KeyCounts (*)(std::string_view text);
KeyCounter config_key_counter(std::string_view path, std::string_view text);

// The keys Neovim's Lua configuration maps, by mode and keys, and the
// options it sets.
KeyCounts lua_keymap_counts(std::string_view text);

// The attribute paths each attribute set of a Nix file defines.
KeyCounts nix_attribute_counts(std::string_view text);

// Names a kind of file defines and whether a line uses one.
struct NameKind {
  const char* what;
  std::set<std::string> (*defined)(std::string_view text);
  bool (*uses)(std::string_view line, std::string_view name);
};
std::vector<const NameKind*> config_name_kinds(std::string_view path);

// Why a merged C file breaks a call: a function whose parameter count the
// merged text declares otherwise than one side's version, called by that
// side's new lines. Empty when nothing does, and for other files.
std::string c_signature_problem(std::string_view path, std::string_view base, std::string_view left,
                                std::string_view right, std::string_view merged);

}  // namespace zorv
