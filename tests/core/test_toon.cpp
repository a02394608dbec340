/*
 * Checks the TOON encoder by comparing its whole output, character for character, with expected
 * text. Most tests pass a table of input and output pairs to expect_cases, which calls encode,
 * which in turn unwraps the result of toon_encode. The tests go from scalars and quoting through
 * objects to the three array layouts: inline, tabular and list. The last ones check overall
 * whitespace and the inputs that must be refused, and these call toon_encode directly where they
 * need the error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/toon.hpp"

namespace zorv {
namespace {

using json::Json;

// Uses EXPECT because ASSERT works only in functions returning void. A failure returns an empty
// string, which is also the correct encoding of an empty root object, so the EXPECT is what tells
// the two apart.
std::string encode(const Json& v) {
  auto r = toon_encode(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::string();
}

// Throws on malformed JSON, so a typo in a test literal ends that test instead of producing a
// wrong value.
Json parse(const char* text) { return Json::parse(text); }

// A plain string given as input becomes a JSON string value; JSON text has to go through parse
// first.
struct ToonCase {
  Json input;
  std::string expected;
};

void expect_cases(const std::vector<ToonCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.input), c.expected) << "input: " << c.input.dump();
  }
}

TEST(ToonPrimitives, StringQuoting) {
  expect_cases({
      {"hello", "hello"},
      {"Ada_99", "Ada_99"},
      {"hello world", "hello world"},
      {"café 👋", "café 👋"},
      {"", R"("")"},
      {"true", R"("true")"},
      {"false", R"("false")"},
      {"null", R"("null")"},
      {"True", "True"},  // literals are case-sensitive
      {"42", R"("42")"},
      {"-3.14", R"("-3.14")"},
      {"1e-6", R"("1e-6")"},
      {"2E+10", R"("2E+10")"},
      {"05", R"("05")"},
      {"1.", "1."},    // not numeric-like
      {"1.2.3", "1.2.3"},
      {" padded", R"(" padded")"},
      {"padded ", R"("padded ")"},
      {"  ", R"("  ")"},
      {"a,b", R"("a,b")"},
      {"a:b", R"("a:b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"[x]", R"("[x]")"},
      {"{k}", R"("{k}")"},
      {"-", R"("-")"},
      {"-lead", R"("-lead")"},
      {"- item", R"("- item")"},
      {"in-side", "in-side"},
      {"a|b\tc", R"("a|b\tc")"},  // pipe alone is safe; the tab forces quotes
      {"a|b", "a|b"},
      {"l1\nl2", R"("l1\nl2")"},
      {"cr\rx", R"("cr\rx")"},
      {std::string("a\x01z"), R"("a\u0001z")"},
      {std::string("x\x1fy"), R"("x\u001fy")"},
  });
}

TEST(ToonPrimitives, LiteralsAndNumbers) {
  // A double with no fractional part prints like an integer, and negative zero loses its sign. NaN
  // and the infinities have no JSON number form and become null.
  expect_cases({
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {0, "0"},
      {-7, "-7"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {-0.0, "0"},
      {1.0, "1"},
      {1.5000, "1.5"},
      {-2.25, "-2.25"},
      {1e6, "1000000"},
      {1e-6, "0.000001"},
      {0.000123, "0.000123"},
      {1e20, "100000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  });
}

TEST(ToonPrimitives, NumbersOutsideThePlainRangeUseASignedExponent) {
  // These values sit just beyond the plain range: 1e20 and 1e-6 are still written out in full,
  // while 1e21 and 1e-7 switch to an exponent.
  expect_cases({{1e21, "1e+21"}, {-2.5e300, "-2.5e+300"}, {1e-7, "1e-7"}, {1.25e-9, "1.25e-9"}});
}

TEST(ToonObjects, NestedAndEmpty) {
  // An empty object writes nothing of its own: at the root the output is empty, and as a member
  // only the key and colon remain.
  expect_cases({
      {Json::object(), ""},
      {parse(R"({"id":123,"name":"Ada","active":true,"v":null})"), "id: 123\nname: Ada\nactive: true\nv: null"},
      {parse(R"({"a":{"b":{"c":"deep"}},"z":1})"), "a:\n  b:\n    c: deep\nz: 1"},
      {parse(R"({"user":{}})"), "user:"},
      {parse(R"({"note":"a,b","t":" x"})"), "note: \"a,b\"\nt: \" x\""},
  });
}

TEST(ToonObjects, KeyOrderIsInsertionOrder) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = 2;
  v["mid"] = 3;
  // A container that sorted its keys would give alpha, mid, zeta here.
  EXPECT_EQ(encode(v), "zeta: 1\nalpha: 2\nmid: 3");
}

TEST(ToonObjects, KeyQuoting) {
  // Keys are held to a stricter rule than values. A space or an inner hyphen forces quotes on a
  // key, while the values hello world and in-side stay bare.
  expect_cases({
      {parse(R"({"a.b_c9":1})"), "a.b_c9: 1"},
      {parse(R"({"_x":1})"), "_x: 1"},
      {parse(R"({"order:id":7})"), R"("order:id": 7)"},
      {parse(R"({"full name":"Ada"})"), R"("full name": Ada)"},
      {parse(R"({"my-key":1})"), R"("my-key": 1)"},
      {parse(R"({"-lead":1})"), R"("-lead": 1)"},
      {parse(R"({"123":"x"})"), R"("123": x)"},
      {parse(R"({"":1})"), R"("": 1)"},
      {parse(R"({"[i]":1})"), R"("[i]": 1)"},
      {parse(R"({"line\nbreak":1})"), R"("line\nbreak": 1)"},
      {parse(R"({"q\"k":1})"), R"("q\"k": 1)"},
      {parse(R"({"my-key":[1,2,3]})"), R"("my-key"[3]: 1,2,3)"},
      {parse(R"({"":[]})"), R"("": [])"},
  });
}

TEST(ToonArrays, PrimitiveArraysAreInline) {
  // The number in brackets is the element count. An empty string must be written as "" or nothing
  // would stand between its commas.
  expect_cases({
      {parse(R"({"tags":["a","b","c"]})"), "tags[3]: a,b,c"},
      {parse(R"({"data":["x",true,10,null,1.5]})"), "data[5]: x,true,10,null,1.5"},
      {parse(R"({"items":["a","","b,c","42","- x"," "]})"), R"(items[6]: a,"","b,c","42","- x"," ")"},
      {parse(R"(["x","true",true])"), R"([3]: x,"true",true)"},
  });
}

TEST(ToonArrays, EmptyArrays) {
  // An empty array is [] at the root or after a key, but as a list item it keeps the counted
  // header, [0]:.
  expect_cases({
      {Json::array(), "[]"},
      {parse(R"({"items":[]})"), "items: []"},
      {parse(R"({"pairs":[[],[1]]})"), "pairs[2]:\n  - [0]:\n  - [1]: 1"},
  });
}

TEST(ToonArrays, UniformObjectsAreTabular) {
  // The table form needs objects with the same set of keys and only primitive values; one such
  // object is enough. Rows follow the header's field order, so the second object
  // {"b":"true","a":null} is written as null,"true".
  expect_cases({
      {parse(R"({"items":[{"id":1,"name":"Ada"},{"id":2,"name":"Bob"}]})"), "items[2]{id,name}:\n  1,Ada\n  2,Bob"},
      // Field order comes from the first object; cells are quoted like inline values.
      {parse(R"({"t":[{"a":1,"b":"x,y"},{"b":"true","a":null}]})"), "t[2]{a,b}:\n  1,\"x,y\"\n  null,\"true\""},
      {parse(R"({"t":[{"full name":"A"}]})"), "t[1]{\"full name\"}:\n  A"},
      {parse(R"([{"id":1},{"id":2}])"), "[2]{id}:\n  1\n  2"},
      {parse(R"({"outer":{"rows":[{"k":1}]}})"), "outer:\n  rows[1]{k}:\n    1"},
  });
}

TEST(ToonArrays, NonUniformArraysAreListItems) {
  // If any element breaks the table conditions, the whole array falls back to one hyphen per
  // element.
  expect_cases({
      // Mixed primitives and objects.
      {parse(R"({"items":[1,{"a":1},"text"]})"), "items[3]:\n  - 1\n  - a: 1\n  - text"},
      // Differing key sets.
      {parse(R"({"items":[{"id":1},{"id":2,"x":true}]})"), "items[2]:\n  - id: 1\n  - id: 2\n    x: true"},
      // A nested value rules out the tabular form.
      {parse(R"({"items":[{"id":1,"d":{"n":true}}]})"), "items[1]:\n  - id: 1\n    d:\n      n: true"},
      // Empty objects are bare hyphens and never tabular.
      {parse(R"({"items":[{},{}]})"), "items[2]:\n  -\n  -"},
      {parse(R"({"items":["a",{}]})"), "items[2]:\n  - a\n  -"},
  });
}

TEST(ToonArrays, ListItemObjectsPutTheFirstMemberOnTheHyphenLine) {
  // The hyphen and its space are as wide as one indent level, so later members line up with the
  // first key. Contents of the first member go one level deeper still: in the o case, a sits at
  // six spaces and b at four, otherwise a would read as a sibling of b.
  expect_cases({
      {parse(R"({"items":[{"nums":[1,2],"name":"Ada"}]})"), "items[1]:\n  - nums[2]: 1,2\n    name: Ada"},
      {parse(R"({"items":[{"data":[],"name":"x"}]})"), "items[1]:\n  - data: []\n    name: x"},
      // A tabular first member: rows two levels below the hyphen, siblings one.
      {parse(R"({"items":[{"users":[{"id":1},{"id":2}],"note":"x"}]})"),
       "items[1]:\n  - users[2]{id}:\n      1\n      2\n    note: x"},
      {parse(R"({"items":[{"o":{"a":1},"b":2}]})"), "items[1]:\n  - o:\n      a: 1\n    b: 2"},
      {parse(R"({"items":[{"m":[[1],[2,3]],"n":"g"}]})"), "items[1]:\n  - m[2]:\n      - [1]: 1\n      - [2]: 2,3\n    n: g"},
      {parse(R"({"items":[{"k":1,"o":{"a":1}}]})"), "items[1]:\n  - k: 1\n    o:\n      a: 1"},
  });
}

TEST(ToonArrays, ArraysOfArrays) {
  // Each inner array carries its own count after the hyphen. Its items are indented one level
  // below that hyphen, unlike those of an array under a key on the hyphen line, which go two
  // levels down.
  expect_cases({
      {parse(R"({"pairs":[["a","b"],["c,d","e:f"]]})"), "pairs[2]:\n  - [2]: a,b\n  - [2]: \"c,d\",\"e:f\""},
      {parse(R"([[1,2],[]])"), "[2]:\n  - [2]: 1,2\n  - [0]:"},
      // An inner array of objects has no room for a field list: list form.
      {parse(R"(["s",{"id":1},[{"id":2},{"id":3}]])"),
       "[3]:\n  - s\n  - id: 1\n  - [2]:\n    - id: 2\n    - id: 3"},
      {parse(R"({"a":[[[1]]]})"), "a[1]:\n  - [1]:\n    - [1]: 1"},
  });
}

TEST(ToonOutput, NoTrailingSpacesOrNewline) {
  // Gathers the empty values that leave a line ending in a bare colon or hyphen, where a separator
  // space could easily be left behind.
  const std::string out =
      encode(parse(R"({"a":{"b":{}},"c":[{"x":{}}],"d":[],"e":[{}],"f":{"g":[[]]}})"));
  EXPECT_EQ(out, "a:\n  b:\nc[1]:\n  - x:\nd: []\ne[1]:\n  -\nf:\n  g[1]:\n    - [0]:");
  EXPECT_NE(out.back(), '\n');
  EXPECT_EQ(out.find(" \n"), std::string::npos);
}

TEST(ToonErrors, InvalidUtf8FailsWithOther) {
  // The bad bytes appear in a root string, in an object key and in an array element, so the check
  // has to reach all three places.
  for (const Json& v : {Json(std::string("a\xff")), Json::object({{std::string("k\xc3"), 1}}),
                        Json::array({1, std::string("\xe2\x82")})}) {
    auto r = toon_encode(v);
    // The default dump throws on invalid UTF-8, so the message asks for replacement characters
    // instead.
    ASSERT_FALSE(r.has_value()) << v.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    EXPECT_EQ(r.error().message(), "string is not valid UTF-8");
  }
}

TEST(ToonErrors, BinaryValuesAreOutsideTheDataModel) {
  // The JSON library can hold raw bytes as a value, but JSON itself has no such type, so encoding
  // must fail and not invent a form.
  auto r = toon_encode(Json::object({{"b", Json::binary({1, 2})}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Other);
}

}  // namespace
}  // namespace zorv
