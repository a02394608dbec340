#include "core/foundation/escape.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/foundation/text.hpp"

namespace zorv::text {

namespace {

// Characters a terminal draws as nothing or uses to reorder what follows:
// bidirectional marks, embeddings, overrides and isolates, zero-width
// spaces and joiners, the soft hyphen, the line and paragraph separators,
// the byte order mark, interlinear annotation marks and the tag
// characters. Left in, they make one name look like another, hide text or
// make a line read backwards.
bool is_invisible_format(char32_t c) {
  return c == 0x00ad || c == 0x034f || c == 0x061c || c == 0x180e || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206f) ||
         c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xe0000 && c <= 0xe007f);
}

}  // namespace

std::string escape_controls(std::string_view text, bool multiline) {
  const auto kept = [&](char32_t c) {
    if (c == '\n' || c == '\t') return multiline;
    return c >= 0x20 && c != 0x7f && (c < 0x80 || c > 0x9f) && !is_invisible_format(c);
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
