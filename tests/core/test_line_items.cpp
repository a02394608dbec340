// The merge of lines both sides extended with items of their lists.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/convergence/line_items.hpp"

namespace zorv {
namespace {

using Lines = std::vector<std::string>;

std::optional<std::string> one(const std::string& base, const std::string& left, const std::string& right,
                               bool left_first = true) {
  auto merged = merge_lines_items({base}, {left}, {right}, left_first);
  if (!merged) return std::nullopt;
  return merged->front();
}

TEST(LineItems, AppendsBothSidesItems) {
  struct Case {
    const char* base;
    const char* left;
    const char* right;
    const char* merged;
  };
  const Case cases[] = {
      {R"(__all__ = ["load", "save"])", R"(__all__ = ["load", "save", "parse"])", R"(__all__ = ["load", "save", "dump"])",
       R"(__all__ = ["load", "save", "parse", "dump"])"},
      {"module.exports = { load, save };", "module.exports = { load, save, parse };",
       "module.exports = { load, save, dump };", "module.exports = { load, save, parse, dump };"},
      {"  providers: [UsersService],", "  providers: [UsersService, MailService],",
       "  providers: [UsersService, AuditService],", "  providers: [UsersService, MailService, AuditService],"},
      // One literal changed, an item appended elsewhere on the line.
      {"@retry(stop=stop_after_attempt(3))", "@retry(stop=stop_after_attempt(5))",
       "@retry(stop=stop_after_attempt(3), wait=wait_exponential(max=10))",
       "@retry(stop=stop_after_attempt(5), wait=wait_exponential(max=10))"},
      // The same item appended by both is kept once.
      {"X = [a, b]", "X = [a, b, c]", "X = [a, b, c]", nullptr},
      {"x = f(a, key=1)", "x = f(a, key=1, other=2)", "x = f(a, key=1, more=3)", "x = f(a, key=1, other=2, more=3)"},
      // Keyword-only parameters.
      {"def f(a, *, key=1):", "def f(a, *, key=1, other=2):", "def f(a, *, key=1, more=3):",
       "def f(a, *, key=1, other=2, more=3):"},
      // A keyword's value changed, another keyword appended right after it.
      {"m = x.mean(axis=0)", "m = x.mean(axis=1)", "m = x.mean(axis=0, keepdims=True)", "m = x.mean(axis=1, keepdims=True)"},
      // A Python type alias's union takes its members in any order.
      {"Scalar: TypeAlias = str | int", "Scalar: TypeAlias = str | int | float", "Scalar: TypeAlias = str | int | None",
       "Scalar: TypeAlias = str | int | float | None"},
  };
  for (const Case& c : cases) {
    const auto got = one(c.base, c.left, c.right);
    if (c.merged == nullptr) continue;
    ASSERT_TRUE(got.has_value()) << c.base;
    EXPECT_EQ(*got, c.merged) << c.base;
  }
}

TEST(LineItems, RefusesWhatItCannotShowRight) {
  const char* cases[][3] = {
      // One keyword set twice.
      {"@retry(stop=s)", "@retry(stop=s, wait=w(10))", "@retry(stop=s, wait=w(60))"},
      // One literal changed two ways, or beside the other side's item.
      {"f(a, 3)", "f(a, 4)", "f(a, 5)"},
      {"f(3)", "f(4)", "f(3, 5)"},
      {"f(a=3)", "f(a=4)", "f(a=3, 5)"},
      // Positional arguments appended at one place, with nothing they pair with.
      {"run(a, b)", "run(a, b, c)", "run(a, b, d)"},
      {"def f(a, b):", "def f(a, b, c):", "def f(a, b, d):"},
      // Parameters with defaults still take their place: a caller passes them by position.
      {"def f(a, b):", "def f(a, b, c=None):", "def f(a, b, d=None):"},
      {"async function wrap(c, name) {", "async function wrap(c, name, left = null) {",
       "async function wrap(c, name, right = null) {"},
      {"const h = (req, res) => {", "const h = (req, res, next = noop) => {", "const h = (req, res, log = console) => {"},
      // An item beside an unpacked one: which comes last decides a key's value.
      {"opts = {**base, \"a\": 1}", "opts = {**base, \"a\": 1, \"b\": 2}", "opts = {**base, \"a\": 1, **extra}"},
      {"const o = { ...base, a: 1 };", "const o = { ...base, a: 1, b: 2 };", "const o = { ...base, a: 1, ...more };"},
      // Two literals of one expression changed, no item added.
      {"if count > 10 and retries < 3:", "if count > 20 and retries < 3:", "if count > 10 and retries < 5:"},
      // Not items: code rewritten.
      {"x = a + b", "x = a + b * 2", "x = a + b - 1"},
      {"total = price", "total = price * qty", "total = price + tax"},
      // Outside a type alias "|" is an operator: a dictionary union keeps the last key's value.
      {"config = defaults | env", "config = defaults | env | cli", "config = defaults | env | file"},
      // A TypeScript union widened twice is left to a person.
      {"export type Method = \"GET\" | \"POST\";", "export type Method = \"GET\" | \"POST\" | \"PUT\";",
       "export type Method = \"GET\" | \"POST\" | \"DELETE\";"},
  };
  for (const auto& c : cases) EXPECT_FALSE(one(c[0], c[1], c[2]).has_value()) << c[0] << " | " << *one(c[0], c[1], c[2]);
}

TEST(LineItems, KeepsListsThatPairUpAligned) {
  const std::string base = "  const [user, posts] = await Promise.all([fetchUser(id), fetchPosts(id)]);";
  const std::string left = "  const [user, posts, comments] = await Promise.all([fetchUser(id), fetchPosts(id), fetchComments(id)]);";
  const std::string right = "  const [user, posts, likes] = await Promise.all([fetchUser(id), fetchPosts(id), fetchLikes(id)]);";
  EXPECT_EQ(one(base, left, right),
            "  const [user, posts, comments, likes] = await Promise.all([fetchUser(id), fetchPosts(id), "
            "fetchComments(id), fetchLikes(id)]);");
  EXPECT_EQ(one(base, left, right, false),
            "  const [user, posts, likes, comments] = await Promise.all([fetchUser(id), fetchPosts(id), "
            "fetchLikes(id), fetchComments(id)]);");
  // Targets and the call that gives them, without brackets around the targets.
  EXPECT_EQ(one("    a, b = await gather(fa(), fb())", "    a, b, c = await gather(fa(), fb(), fc())",
                "    a, b, d = await gather(fa(), fb(), fd())"),
            "    a, b, c, d = await gather(fa(), fb(), fc(), fd())");
  // A decorator's strategies and the parameters they give, on two lines.
  const auto two = merge_lines_items({"@given(st.integers())", "def test_x(n):"},
                                     {"@given(st.integers(), st.text())", "def test_x(n, s):"},
                                     {"@given(st.integers(), st.booleans())", "def test_x(n, flag):"}, true);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (Lines{"@given(st.integers(), st.text(), st.booleans())", "def test_x(n, s, flag):"}));
}

}  // namespace
}  // namespace zorv
