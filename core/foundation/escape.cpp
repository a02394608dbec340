#include "core/foundation/escape.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/foundation/text.hpp"

namespace zorv::text {

std::string escape_controls(std::string_view text, bool multiline) {
  const auto kept = [&](char32_t c) {
    if (c == '\n' || c == '\t') return multiline;
    return c >= 0x20 && c != 0x7f && (c < 0x80 || c > 0x9f);
  };
  // Plain printable ASCII, by far the usual case, is passed through.
  if (std::ranges::all_of(text, [&](char c) { return static_cast<unsigned char>(c) < 0x80 && kept(c); })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 16);
  for (char32_t c : decode_utf8(text)) {
    if (kept(c)) {
      append_utf8(out, c);
    } else if (c < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    }
  }
  return out;
}


}  // namespace zorv::text
