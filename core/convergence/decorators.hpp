#pragma once
// Decorator and attribute groups and Rust derive attributes of merged code.

#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/language.hpp"

namespace zorv {

struct DecoratorGroup {
  std::string target;
  std::vector<std::string> decorators;

  bool operator==(const DecoratorGroup&) const = default;
};

// A line of decorators alone: "@app.route('/')", "#[test]"; not a class
// field decorated on its own line ("@Input() label = '';").
bool is_decorator_line(std::string_view line);
// What a line declares after the "@name(...)" decorators it starts with
// ("@Input() label = ''" gives "label = ''"), empty when they are all it
// holds or their arguments run on below.
std::string_view after_decorators(std::string_view line);
// A whole "#[derive(...)]" line (surrounding white space allowed).
bool is_derive_line(std::string_view line);
// Why two sides' lines for one place (the base's lines there given)
// cannot both decorate the item below it: in a language whose decorators
// wrap in order (Python, JavaScript, TypeScript) each side adds a decorator
// of its own there, and which wraps the other is a guess. A decorator one
// side only rewrote keeps its place; marks that only tag (pytest's) order
// nothing. Empty when nothing speaks against it.
std::string decorator_order_clash(const std::vector<std::string>& base, const std::vector<std::string>& one,
                                  const std::vector<std::string>& other, Language language);
std::vector<DecoratorGroup> parse_decorator_groups(const std::vector<std::string>& lines);
// Every "#[derive(...)]" line folded into one sorted derive, placed first.
std::vector<std::string> consolidate_rust_derives(const std::vector<std::string>& lines);

}  // namespace zorv
