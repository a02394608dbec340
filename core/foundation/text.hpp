#pragma once
// UTF-8 and Unicode helpers shared by the core: validation, lossy decoding,
// Unicode white space and alphanumeric classes (ICU), and char-wise slicing.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::text {

bool is_valid_utf8(std::string_view s);

// Invalid sequences replaced by U+FFFD, one replacement per maximal invalid
// subpart (the usual "lossy" conversion).
std::string utf8_lossy(std::string_view s);

// Decodes valid UTF-8 into scalar values; invalid bytes decode to U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space property.
bool is_whitespace(char32_t c);
// Alphabetic property or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// The trims below for a text whose end is white space or not ASCII.
std::string_view trim_start_decoding(std::string_view s);
std::string_view trim_end_decoding(std::string_view s);

// A printable ASCII byte: no white space, nothing to decode. Most lines of
// code begin and end with one, and are trimmed by this test alone.
inline bool printable_ascii(char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; }

// Removes leading and trailing Unicode white space.
inline std::string_view trim_start(std::string_view s) {
  return !s.empty() && printable_ascii(s.front()) ? s : trim_start_decoding(s);
}
inline std::string_view trim_end(std::string_view s) {
  return !s.empty() && printable_ascii(s.back()) ? s : trim_end_decoding(s);
}
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// `s` trimmed, without any of `words` at its front, each taken off (and the
// rest trimmed) as often as one of them leads: "pub const x" without
// {"pub ", "const "} is "x".
std::string_view after_words(std::string_view s, std::initializer_list<std::string_view> words);

// The first n characters (scalar values) of s, or all of s when shorter.
std::string_view prefix_chars(std::string_view s, std::size_t n);
std::size_t count_chars(std::string_view s);

// Splits at "\n"; a "\r" right before the "\n" belongs to the line break.
// A last line without a line break counts; an empty remainder after the
// final line break does not.
std::vector<std::string_view> split_lines(std::string_view s);

// `s` cut at each `sep` outside brackets and quoted strings, each item
// trimmed; a blank last item does not count.
std::vector<std::string_view> top_level_items(std::string_view s, char sep);
// `t` without the words of `words` it starts with, each followed by a
// blank, in any order and as often as they stand: "public static int x"
// less modifiers is "int x".
std::string_view without_leading_words(std::string_view t, std::span<const std::string_view> words);
// The non-blank lines of `side` (numbered from 1) that `base` does not
// hold as many times, compared trimmed: the lines a side added, wherever
// they stand. All of them when there is no base.
std::vector<std::pair<std::size_t, std::string_view>> added_lines(const std::string* base, std::string_view side);

// Unicode lower-casing (full case mapping) in the process's default locale.
std::string to_lower(std::string_view s);
// Unicode upper-casing (full case mapping) in the root locale, the same
// wherever zorv runs.
std::string to_upper_root(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// The text as one single-quoted shell word, each ' written as '\''.
std::string shell_quote(std::string_view s);

}  // namespace zorv::text
