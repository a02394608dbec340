/*
 * Checks the text helpers on fixed literals: UTF-8 repair and validation, trimming, character
 * classes, line splitting, character counts and case mapping. The tests share no state, so their
 * order does not matter. Many inputs hold multi-byte characters, for which working byte by byte
 * would give a different answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/foundation/text.hpp"

namespace zorv::text {
namespace {

TEST(TextTest, LossyConversionReplacesEachInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  // The literal is split before b because a hex escape takes all the hex digits that follow it:
  // \xffb would be a single escape.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82", "\uFFFD"},           // truncated three-byte sequence: one replacement
      {"\xc0\xaf", "\uFFFD\uFFFD"},     // overlong form: each byte
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"é字", "é字"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    // Each repair in the table changes the text, so an unchanged string means valid input.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(TextTest, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  \t x y \n"), "x y");
  EXPECT_EQ(trim("\u3000\u00a0name\u2003"), "name");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \u200b "), "\u200b");  // zero-width space is not white space
}

TEST(TextTest, CharacterClasses) {
  for (char32_t c : {U'a', U'Z', U'7', U'é', U'字', U'٣', U'Ⅻ'}) EXPECT_TRUE(is_alphanumeric(c)) << int(c);
  for (char32_t c : {U'-', U'_', U'.', U' ', U':', U'/'}) EXPECT_FALSE(is_alphanumeric(c)) << int(c);
}

TEST(TextTest, SplitLinesFollowsTheLineBreakRule) {
  using V = std::vector<std::string_view>;
  // A newline ends a line rather than starting one, so a final newline adds no empty entry. A
  // carriage return is dropped only when a newline follows it.
  EXPECT_EQ(split_lines("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\n"), (V{"a", ""}));
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("x\r"), (V{"x\r"}));
}

TEST(TextTest, PrefixCountsCharactersNotBytes) {
  // Each é takes two bytes, so two characters are four bytes here; a byte count of 2 would return
  // one é.
  EXPECT_EQ(prefix_chars("ééé", 2), "éé");
  EXPECT_EQ(prefix_chars("ab", 12), "ab");
  EXPECT_EQ(count_chars("a字é"), 3u);
}

TEST(TextTest, CaseMappingIsUnicodeFullMapping) {
  const std::pair<std::string, std::string> lower[] = {
      {"ÀBÇ", "àbç"},
      {"Plain ASCII, no capital i", "plain ascii, no capital i"},
      {"ID İ", "id i\u0307"},
      {"ΣΑΣ", "σας"},                // final sigma
      {"A\xff", "a\uFFFD"},          // invalid UTF-8 becomes U+FFFD
      {"", ""},
  };
  for (const auto& [in, out] : lower) EXPECT_EQ(to_lower(in), out) << in;

  std::string eszetts;  // each one becomes "SS": more than the first guess of the length
  for (int i = 0; i < 40; ++i) eszetts += "ß";
  const std::pair<std::string, std::string> upper[] = {
      {"istanbul", "ISTANBUL"},  // the root locale, never Turkish
      {"ǆ", "Ǆ"},
      {eszetts, std::string(80, 'S')},
  };
  for (const auto& [in, out] : upper) EXPECT_EQ(to_upper_root(in), out) << in;
}

}  // namespace
}  // namespace zorv::text
