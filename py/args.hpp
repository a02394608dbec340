#pragma once
// Reading the arguments of a module function or method: every parameter by
// position or keyword, each value checked against its declared kind before
// any core work runs. A refusal raises TypeError (OverflowError for a count
// out of range) naming the parameter, and the reader returns false.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "py/pyref.hpp"

namespace zorv::py {

// Where a parameter's converted value goes; the target's type is the
// parameter's kind. Optional targets accept None, the others refuse it.
// A path target takes a str like a text target but refuses a NUL
// character, which the file system would cut the path at. A PyObject*
// target takes Python data as passed (None included), borrowed for the
// call, for the method's own reader; it stays null when the parameter is
// not passed.
using ArgTarget =
    std::variant<std::string*, std::optional<std::string>*, bool*, std::uint32_t*,
                 std::optional<std::uint32_t>*, std::uint64_t*, std::optional<std::uint64_t>*,
                 std::vector<std::string>*, std::optional<std::vector<std::string>>*,
                 std::filesystem::path*, std::optional<std::filesystem::path>*, PyObject**>;

struct Param {
  const char* name;
  ArgTarget target;
  // Without a default the parameter must be passed; with one, the target
  // keeps its preset value when it is not.
  bool required;
};

inline Param required(const char* name, ArgTarget target) { return {name, target, true}; }
inline Param defaulted(const char* name, ArgTarget target) { return {name, target, false}; }

// Matches `args` and `kwargs` (either may be null) to `params` in order,
// then converts each passed value. `function` names the callable in the
// messages, for example "Repository.open()".
bool read_args(const char* function, PyObject* args, PyObject* kwargs,
               std::initializer_list<Param> params);

}  // namespace zorv::py
