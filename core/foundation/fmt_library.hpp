#pragma once
// {fmt}'s shared library holds the formatting engine's instance for char;
// declaring it here keeps every source that calls fmt::format_to from
// compiling and optimising the whole engine again. The precompiled header
// carries it.

#include <fmt/format.h>

#if !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
