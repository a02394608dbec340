/*
 * Pins the exact text the JSON writers produce and the values and errors the reader gives back.
 * Writer tests compare both dumps with literal text or with the library's own dump. Reader tests
 * pass text to parse, which yields a node tree or a positioned error, and ObjectReader then takes
 * typed fields from that tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"

namespace zorv::json {
namespace {

TEST(JsonWriteTest, IndentedLayoutIsExact) {
  Json v = Json::object();
  // "b" goes in before "a" and the expected text keeps that order, so a type that sorted its keys
  // would fail here.
  v["b"] = 1;
  v["a"] = Json::array({"x", nullptr, true});
  v["empty_obj"] = Json::object();
  v["empty_arr"] = Json::array();
  v["nested"] = Json::object({{"k", 1.5}});
  EXPECT_EQ(dump_pretty(v),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": [\n"
            "    \"x\",\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"empty_obj\": {},\n"
            "  \"empty_arr\": [],\n"
            "  \"nested\": {\n"
            "    \"k\": 1.5\n"
            "  }\n"
            "}");
  EXPECT_EQ(dump_compact(v), R"({"b":1,"a":["x",null,true],"empty_obj":{},"empty_arr":[],"nested":{"k":1.5}})");
  EXPECT_EQ(dump_pretty(Json::object()), "{}");
  EXPECT_EQ(dump_pretty(Json::array()), "[]");
}

TEST(JsonWriteTest, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"quote\"", R"("quote\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"slash/", R"("slash/")"},
      {"\x7f", "\"\x7f\""},
      {"héllo — 字", "\"héllo — 字\""},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(Json(c.in)), c.out);
}

// Both dumps write what the JSON library's own dump writes, byte for byte,
// whatever the values hold.
TEST(JsonWriteTest, DumpsAreTheLibrarysOwn) {
  Json deep = Json::array();
  Json* at = &deep;
  for (int k = 0; k < 20; ++k) {
    // Each round puts an object holding one empty array into the current array, then steps into
    // that new array. The pointer stays valid because an array already left gets no further
    // element. Twenty rounds give 41 nested containers, so the pretty dump indents k19 by 80
    // spaces.
    at->push_back(Json::object({{"k" + std::to_string(k), Json::array()}}));
    at = &(*at)[0]["k" + std::to_string(k)];
  }
  const std::vector<Json> values = {
      Json::object(),
      Json::array(),
      Json(nullptr),
      Json(true),
      Json(""),
      Json("plain id 0123 /path/to-file.txt"),
      Json("quote\" back\\ tab\t nl\n del\x7f é 字"),
      Json(std::string("nul\0in", 6)),
      Json("bad \xff\xfe utf-8 \xc3"),
      Json(-5),
      Json(18446744073709551615ull),
      Json(1.5),
      Json(1e300),
      Json(-0.0),
      Json::object({{"a", 1}, {"é\"key", Json::array({1, "x", nullptr, Json::object()})}, {"", Json::array()}}),
      Json::array({Json::array({Json::array()}), Json::object({{"x", Json::object()}}), 2.25, false}),
      deep,
  };
  for (const Json& v : values) {
    // The replace handler matters for the value holding \xff\xfe, which is not valid UTF-8: the
    // library's default handler throws on it.
    EXPECT_EQ(dump_pretty(v), v.dump(2, ' ', false, Json::error_handler_t::replace)) << v.dump();
    EXPECT_EQ(dump_compact(v), v.dump(-1, ' ', false, Json::error_handler_t::replace)) << v.dump();
  }
}

TEST(JsonReadTest, ReportsProblemsWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", "JSON error: duplicate field `a` at line 3 column 5"},
      {"{} x", "syntax error"},
      {"{\"a\": \"\xff\"}", "UTF-8"},
      {"", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
}

TEST(JsonReadTest, DeepNestingIsRefusedInsteadOfRecursing) {
  std::string deep(100000, '[');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  // Unclosed brackets are also incomplete input, so the message has to show that parsing stopped
  // on depth and not at the end of the text.
  EXPECT_NE(r.error().message().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonReadTest, DuplicatesCanBeAllowed) {
  auto r = parse(R"({"a":1,"a":2})", ParseOptions{.reject_duplicate_keys = false});
  ASSERT_TRUE(r);
  // Both entries stay in keys, so a caller that allows duplicates meets the name twice.
  EXPECT_EQ(r->keys.size(), 2u);
}

TEST(JsonReadTest, KeepsNumberKindsAndOrder) {
  auto r = parse(R"({"z":-3,"y":18446744073709551615,"x":0.25,"w":"s"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->keys, (std::vector<std::string>{"z", "y", "x", "w"}));
  EXPECT_EQ(r->get("z")->type, Node::Type::Int);
  // This is 2^64 - 1, too large for a signed 64-bit integer, so it must come through uint_value.
  EXPECT_EQ(r->get("y")->uint_value, 18446744073709551615ull);
  EXPECT_EQ(dump_compact(to_json(*r)), R"({"z":-3,"y":18446744073709551615,"x":0.25,"w":"s"})");
}

TEST(ObjectReaderTest, FieldErrorsArePositioned) {
  const std::string text = "{\n  \"hash\": \"abc\",\n  \"extra\": true\n}";
  auto node = parse(text);
  ASSERT_TRUE(node);

  auto refused = ObjectReader::open(*node, "IndexEntry", {"hash", "size"}, UnknownKeys::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "JSON error: unknown field `extra`, expected `hash` or `size` at line 3 column 9");

  auto skipped = ObjectReader::open(*node, "IndexEntry", {"hash", "size"}, UnknownKeys::Skip);
  ASSERT_TRUE(skipped);
  // Opening with Skip does not check that size is present. The gap shows when the field is read,
  // and is reported at the object's closing brace.
  auto size = skipped->u64("size");
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message(), "JSON error: missing field `size` at line 4 column 1");
  auto as_bool = skipped->boolean("hash");
  ASSERT_FALSE(as_bool);
  EXPECT_EQ(as_bool.error().message(),
            "JSON error: invalid type: string \"abc\", expected a boolean at line 2 column 15");

  auto not_object = parse("[1]");
  ASSERT_TRUE(not_object);
  auto r = ObjectReader::open(*not_object, "WatchConfig", {}, UnknownKeys::Skip);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("expected struct WatchConfig"), std::string::npos);
}

TEST(ObjectReaderTest, OptionalMembersTreatNullAsAbsent) {
  auto node = parse(R"({"a":null,"n":-1,"big":5000000000})");
  ASSERT_TRUE(node);
  auto rd = ObjectReader::open(*node, "R", {}, UnknownKeys::Skip);
  ASSERT_TRUE(rd);
  EXPECT_EQ(rd->opt_string("a").value(), std::nullopt);
  EXPECT_EQ(rd->opt_string("missing").value(), std::nullopt);
  EXPECT_FALSE(rd->has_value("a"));
  EXPECT_FALSE(rd->u64("n"));  // negative is not a u64
  // 5000000000 is above the u32 limit of 4294967295, yet f64 below accepts the same integer.
  EXPECT_FALSE(rd->u32("big"));
  EXPECT_EQ(rd->i64("n").value(), -1);
  EXPECT_EQ(rd->f64("big").value(), 5000000000.0);
}

}  // namespace
}  // namespace zorv::json
