#pragma once
// Decorator and attribute groups and Rust derive attributes of merged code.

#include <string>
#include <string_view>
#include <vector>

namespace zorv {

struct DecoratorGroup {
  std::string target;
  std::vector<std::string> decorators;

  bool operator==(const DecoratorGroup&) const = default;
};

bool is_decorator_line(std::string_view line);
// A whole "#[derive(...)]" line (surrounding white space allowed).
bool is_derive_line(std::string_view line);
std::vector<DecoratorGroup> parse_decorator_groups(const std::vector<std::string>& lines);
// Every "#[derive(...)]" line folded into one sorted derive, placed first.
std::vector<std::string> consolidate_rust_derives(const std::vector<std::string>& lines);

}  // namespace zorv
