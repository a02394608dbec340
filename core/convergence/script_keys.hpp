#pragma once
// What the key counting reads from the languages and files no analyzer
// reads (Kotlin, Swift, Scala, Ruby, PHP, Lua, Perl, R, Zig, PowerShell,
// Nix, Bazel, justfiles, translation catalogues, LaTeX, reST and SQL
// scripts): in each block (by indentation) the functions, properties and
// enum members it declares and the keys its table entries set; at file
// level the targets, recipes, messages, commands, labels, tables and
// inserted rows a file defines. And the functions such files define and
// call, so that a function one side renames or gives other parameters is
// not called anew by the other as it was.

#include <string>
#include <string_view>

#include "core/convergence/config_keys.hpp"

namespace zorv {

// The counter for such a file, or none.
KeyCounter script_key_counter(std::string_view path);

// Why a merged Kotlin file takes a data class apart by position in the new
// code of one side while the other side put a property into the middle of
// its constructor: the components after it now hold other properties.
// Empty when nothing does.
std::string kotlin_component_problem(std::string_view path, std::string_view base, std::string_view left,
                                     std::string_view right, std::string_view merged);

// Why a merged file of such a language calls a function anew as its base
// declared it while the other side changed its parameters. Empty when
// nothing does.
std::string script_signature_problem(std::string_view path, std::string_view base, std::string_view left,
                                     std::string_view right, std::string_view merged);

// Why a merged Swift file does not compile: a switch that names some of an
// enum's cases and has no default leaves out a case, more such switches
// than either side has (one side adds the case, the other the switch).
// Empty when none does, and for other files.
std::string swift_switch_problem(std::string_view path, std::string_view left, std::string_view right,
                                 std::string_view merged);
// Why a merged Swift file names an enum case with values it no longer has:
// one side changes the case's associated values, the other side's new code
// matches or builds the case with the old ones. Empty when none does.
std::string swift_payload_problem(std::string_view path, std::string_view base, std::string_view left,
                                  std::string_view right, std::string_view merged);

// Why a merged Kotlin or Swift file's types clash with their members where
// neither side's do: an extension function a member of its type shadows
// (calls reach the member), a type that conforms to a protocol of the file
// without a member the protocol requires. Empty when none does.
std::string member_clash_problem(std::string_view path, std::string_view left, std::string_view right,
                                 std::string_view merged);

// The functions such a file defines and calls; none for other files.
const NameKind* script_name_kind(std::string_view path);
// The properties a Kotlin or Swift file declares and uses; none for other
// files.
const NameKind* script_property_kind(std::string_view path);

}  // namespace zorv
