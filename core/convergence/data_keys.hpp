#pragma once
// Keys of data files (JSON, YAML, TOML) counted per block: each side may add
// one key to one object far apart from the other's, and the line merge then
// joins both cleanly into an object that holds the key twice (a reader
// keeps one value and drops the other, or refuses the file).

#include <string>
#include <string_view>

namespace zorv {

// Why a text merged from a base and two sides must not count as merged: one
// JSON object, YAML mapping or TOML table holds a key more often than any
// block of its place does in the base or either side, or a TOML table is
// declared more often; or one side of a shell script removes or renames a
// function the other side's new lines run. Empty when nothing speaks
// against it, and always for a file of another kind.
std::string data_key_problem(std::string_view file_path, std::string_view base, std::string_view left,
                             std::string_view right, std::string_view merged);

}  // namespace zorv
