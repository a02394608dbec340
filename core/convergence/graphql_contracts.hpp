#pragma once
// What a GraphQL schema's interfaces ask of the types that implement them:
// one side adds a field to an interface (and to every type it knows that
// implements it) while the other adds a new implementing type; the line
// merge joins both into a schema the server refuses.

#include <string>
#include <string_view>

namespace zorv {

// Why a merged GraphQL schema must not count as merged: a type lacks a
// field of an interface it implements, where neither the base nor a side
// has that type lacking that field. Empty when nothing does, and for a
// file that is no GraphQL schema (by `path`).
std::string graphql_interface_problem(std::string_view path, std::string_view base, std::string_view left,
                                      std::string_view right, std::string_view merged);

}  // namespace zorv
