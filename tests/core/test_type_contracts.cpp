#include "core/convergence/type_contracts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/foundation/text.hpp"

namespace zorv {
namespace {

// The problem of merging the right side's new lines (`added`, each
// marked by a leading "+"), appended to the base, into `left`: the merged
// text is `left` with them.
std::string problem(Language language, const std::string& base, const std::string& left, const std::string& added) {
  std::string plain;
  for (const std::string_view line : text::split_lines(added)) plain += std::string(line.substr(1)) + "\n";
  const std::string right = base + plain, merged = left + plain;
  const auto right_lines = text::split_lines(right);
  const auto left_lines = text::split_lines(left);
  std::vector<bool> right_added(right_lines.size(), false), left_added(left_lines.size(), false);
  for (std::size_t k = text::split_lines(base).size(); k < right_lines.size(); ++k) right_added[k] = true;
  return type_contract_problem(language, text::split_lines(base), text::split_lines(merged),
                               {SideCode{&left_lines, &left_added}, SideCode{&right_lines, &right_added}});
}

// One side changes a type; the other writes new code for the type as its
// own version has it.
TEST(TypeContracts, NewCodeForTheOtherSidesTypeIsAProblem) {
  const std::string iota = "const (\n\tLow Level = iota\n\tHigh\n)\n";
  const std::string variants = "pub enum Level {\n    Low,\n    High,\n}\n";
  const std::string trait = "pub trait Codec {\n    fn encode(&self) -> u8;\n}\n\nimpl Codec for A {\n    fn encode(&self) -> u8 {\n        1\n    }\n}\n";
  const std::string required = "pub trait Codec {\n    fn encode(&self) -> u8;\n    fn decode(&self, b: u8);\n}\n\nimpl Codec for A {\n    fn encode(&self) -> u8 {\n        1\n    }\n    fn decode(&self, _b: u8) {}\n}\n";
  const std::string provided = "pub trait Codec {\n    fn encode(&self) -> u8;\n    fn name(&self) -> &str {\n        \"c\"\n    }\n}\n\nimpl Codec for A {\n    fn encode(&self) -> u8 {\n        1\n    }\n}\n";
  const std::string impl_b = "+\n+impl Codec for B {\n+    fn encode(&self) -> u8 {\n+        2\n+    }\n+}\n";
  const std::string level = "enum Level {\n    Low,\n    High,\n}\n";
  const std::string medium = "enum Level {\n    Low,\n    Medium,\n    High,\n}\n";
  const std::string go_base = "type S struct {\n\tsync.Mutex\n\tn int\n}\n";
  const std::string go_named = "type S struct {\n\tmu sync.Mutex\n\tn  int\n}\n";
  struct Case {
    Language language;
    std::string base, left, added;
    bool problem;
  };
  const std::vector<Case> cases = {
      {Language::Rust, trait, required, impl_b, true},
      {Language::Rust, trait, provided, impl_b, false},
      {Language::Rust, level, medium, "+fn w(l: Level) -> u8 {\n+    match l {\n+        Level::Low => 1,\n+        Level::High => 2,\n+    }\n+}\n", true},
      {Language::Rust, level, medium, "+fn w(l: Level) -> u8 {\n+    match l {\n+        Level::Low | Level::High => 1,\n+    }\n+}\n", true},
      // a catch-all arm, or a match over something else, covers the new variant
      {Language::Rust, level, medium, "+fn w(l: Level) -> u8 {\n+    match l {\n+        Level::Low => 1,\n+        _ => 2,\n+    }\n+}\n", false},
      {Language::Rust, level, medium, "+fn w(n: u8) -> u8 {\n+    match n {\n+        0 => 1,\n+        _ => 2,\n+    }\n+}\n", false},
      {Language::Go, go_base, go_named, "+\n+func (s *S) Inc() {\n+\ts.Lock()\n+\ts.n++\n+\ts.Unlock()\n+}\n", true},
      {Language::Go, go_base, go_named, "+\n+func (s *S) Inc() {\n+\ts.n++\n+}\n", false},
      {Language::Go, go_base, go_base + "\nfunc (s *S) Lock2() {}\n", "+\n+func (s *S) Inc() {\n+\ts.Lock()\n+}\n", false},
      // a function's result changed under a new call of it
      {Language::Go, "func Get() int {\n\treturn 1\n}\n", "func Get() (int, error) {\n\treturn 1, nil\n}\n",
       "+\n+func Twice() int {\n+\treturn 2 * Get()\n+}\n", true},
      {Language::Go, "func Get() int {\n\treturn 1\n}\n", "func Get() int {\n\treturn 2\n}\n",
       "+\n+func Twice() int {\n+\treturn 2 * Get()\n+}\n", false},
      {Language::Rust, "fn get<T: Default>() -> T {\n    T::default()\n}\n",
       "fn get<T: Default>() -> Option<T> {\n    Some(T::default())\n}\n", "+\n+fn two() -> u8 {\n+    get::<u8>() + get()\n+}\n", true},
      {Language::Rust, "fn get() -> u8 {\n    1\n}\n", "fn get() -> u8 {\n    2\n}\n", "+\n+fn two() -> u8 {\n+    get() * 2\n+}\n", false},
      // a trait's new associated type, a variant reshaped, a derive dropped
      {Language::Rust, "pub trait P {\n    type Out;\n}\n", "pub trait P {\n    type Out;\n    type Err;\n}\n",
       "+\n+impl P for B {\n+    type Out = u8;\n+}\n", true},
      {Language::Rust, "pub enum C {\n    Stop,\n    Go,\n}\n", "pub enum C {\n    Stop(u8),\n    Go,\n}\n",
       "+\n+fn halt() -> C {\n+    C::Stop\n+}\n", true},
      {Language::Rust, "pub enum C {\n    Stop,\n    Go,\n}\n", "pub enum C {\n    Stop(u8),\n    Go,\n}\n",
       "+\n+fn go() -> C {\n+    C::Go\n+}\n", false},
      {Language::Rust, "#[derive(Clone, Copy)]\npub struct P {\n    x: u8,\n}\n", "#[derive(Clone)]\npub struct P {\n    x: u8,\n}\n",
       "+\n+impl P {\n+    fn two(self) -> (Self, Self) {\n+        (self, self)\n+    }\n+}\n", true},
      {Language::Rust, "#[derive(Clone, Copy)]\npub struct P {\n    x: u8,\n}\n", "#[derive(Clone, Copy, Debug)]\npub struct P {\n    x: u8,\n}\n",
       "+\n+impl P {\n+    fn two(self) -> (Self, Self) {\n+        (self, self)\n+    }\n+}\n", false},
      // a Go interface's new method, which the other side's new type lacks
      {Language::Go, "type S interface {\n\tGet() int\n}\n", "type S interface {\n\tGet() int\n\tSet(int)\n}\n",
       "+\n+func (Z) Get() int { return 0 }\n", true},
      {Language::Go, "type S interface {\n\tGet() int\n}\n", "type S interface {\n\tGet() int\n\tSet(int)\n}\n",
       "+\n+func (Z) Name() string { return \"\" }\n", false},
      // a constraint's type set changed under a new instantiation
      {Language::Go, "type N interface {\n\t~int | ~float64\n}\n\nfunc Sum[T N](xs []T) T {\n\treturn xs[0]\n}\n",
       "type N interface {\n\t~int\n}\n\nfunc Sum[T N](xs []T) T {\n\treturn xs[0]\n}\n", "+\n+var f = Sum([]float64{1})\n", true},
      {Language::Go, "type N interface {\n\t~int\n}\n\nfunc Sum[T N](xs []T) T {\n\treturn xs[0]\n}\n",
       "type N interface {\n\t~int | ~float64\n}\n\nfunc Sum[T N](xs []T) T {\n\treturn xs[0]\n}\n", "+\n+var f = Sum([]int{1})\n", false},
      {Language::Go, "type N interface {\n\t~int\n}\n", "type N interface {\n\t~int | ~float64\n}\n",
       "+\n+func Mod[T N](a, b T) T {\n+\treturn a % b\n+}\n", true},
      // names numbered by their place, one put before the others, under new
      // code that relies on the numbers; one appended, or no such code
      {Language::Go, iota, "const (\n\tLow Level = iota\n\tMid\n\tHigh\n)\n",
       "+\n+func (l Level) String() string {\n+\treturn names[l]\n+}\n", true},
      {Language::Go, iota, "const (\n\tLow Level = iota\n\tHigh\n\tMax\n)\n",
       "+\n+func (l Level) String() string {\n+\treturn names[l]\n+}\n", false},
      {Language::Go, iota, "const (\n\tLow Level = iota\n\tMid\n\tHigh\n)\n", "+\n+func Two() int {\n+\treturn 2\n+}\n", false},
      {Language::Rust, variants, "pub enum Level {\n    Off,\n    Low,\n    High,\n}\n",
       "+\n+impl Level {\n+    fn one() {}\n+\n+    fn top(self) -> bool {\n+        self as u8 == 1\n+    }\n+}\n", true},
      {Language::Rust, variants, "pub enum Level {\n    Off,\n    Low,\n    High,\n}\n",
       "+\n+impl Level {\n+    fn top(self) -> bool {\n+        matches!(self, Level::High)\n+    }\n+}\n", false},
  };
  for (const Case& c : cases) {
    const std::string p = problem(c.language, c.base, c.left, c.added);
    EXPECT_EQ(!p.empty(), c.problem) << c.left << "+\n" << c.added << "\n-> " << p;
  }
  // Rows of a test table: the merged struct has a field more than the
  // rows the right side added know.
  const std::string table = "var tests = []struct {\n\tin string\n}{\n\t{\"a\"},\n}\n";
  const std::string wider = "var tests = []struct {\n\tin  string\n\tbad bool\n}{\n\t{\"a\", false},\n}\n";
  const auto lines = [](const std::string& t) { return text::split_lines(t); };
  const std::string right = "var tests = []struct {\n\tin string\n}{\n\t{\"a\"},\n\t{\"b\"},\n}\n";
  const std::string merged = "var tests = []struct {\n\tin  string\n\tbad bool\n}{\n\t{\"a\", false},\n\t{\"b\"},\n}\n";
  const auto l = lines(wider), r = lines(right);
  std::vector<bool> l_added(l.size(), false), r_added(r.size(), false);
  r_added[4] = true;
  EXPECT_NE(type_contract_problem(Language::Go, lines(table), lines(merged), {SideCode{&l, &l_added}, SideCode{&r, &r_added}}), "");
  const std::string both = "var tests = []struct {\n\tin  string\n\tbad bool\n}{\n\t{\"a\", false},\n\t{\"b\", true},\n}\n";
  EXPECT_EQ(type_contract_problem(Language::Go, lines(table), lines(both), {SideCode{&l, &l_added}, SideCode{&r, &r_added}}), "");
  // A Go function given one more result, under the other side's new early
  // return of as many values as it had (a call's many values, or a return
  // in a closure, tell nothing).
  const std::string get = "func Get(k string) (int, error) {\n\treturn 1, nil\n}\n";
  const std::string three = "func Get(k string) (int, bool, error) {\n\treturn 1, true, nil\n}\n";
  for (const auto& [early, wrong] : std::vector<std::pair<std::string, bool>>{
           {"\tif k == \"\" {\n\t\treturn 0, errEmpty\n\t}\n", true},
           {"\tif k == \"\" {\n\t\treturn other(k)\n\t}\n", false},
           {"\tgo func() {\n\t\treturn\n\t}()\n", false}}) {
    const std::string with = "func Get(k string) (int, error) {\n" + early + "\treturn 1, nil\n}\n";
    const std::string merged_get = "func Get(k string) (int, bool, error) {\n" + early + "\treturn 1, true, nil\n}\n";
    const auto tl = lines(three), wl = lines(with);
    std::vector<bool> t_added(tl.size(), false), w_added(wl.size(), true);
    w_added.front() = w_added.back() = w_added[w_added.size() - 2] = false;
    EXPECT_EQ(!type_contract_problem(Language::Go, lines(get), lines(merged_get),
                                     {SideCode{&tl, &t_added}, SideCode{&wl, &w_added}})
                   .empty(),
              wrong)
        << early;
  }
  // A channel parameter made receive-only, under a new send on it in the
  // function; a send on another channel is no problem.
  const std::string work = "func work(jobs chan Job, out chan int) {\n\tfor j := range jobs {\n\t\tout <- j.N\n\t}\n}\n";
  const std::string narrowed = "func work(jobs <-chan Job, out chan int) {\n\tfor j := range jobs {\n\t\tout <- j.N\n\t}\n}\n";
  for (const auto& [line, wrong] : std::vector<std::pair<std::string, bool>>{{"\t\tjobs <- j\n", true}, {"\t\tout <- 0\n", false}}) {
    const std::string with = "func work(jobs chan Job, out chan int) {\n\tfor j := range jobs {\n" + line + "\t\tout <- j.N\n\t}\n}\n";
    const std::string merged_work = "func work(jobs <-chan Job, out chan int) {\n\tfor j := range jobs {\n" + line +
                                    "\t\tout <- j.N\n\t}\n}\n";
    const auto nl = lines(narrowed), wl = lines(with);
    std::vector<bool> n_added(nl.size(), false), w_added(wl.size(), false);
    w_added[2] = true;
    EXPECT_EQ(!type_contract_problem(Language::Go, lines(work), lines(merged_work),
                                     {SideCode{&nl, &n_added}, SideCode{&wl, &w_added}})
                   .empty(),
              wrong)
        << line;
  }
}

// A TypeScript type one side reshapes, relied on by the other side's new
// code as it had it: named, reached as a member, called for its result,
// assigned to. An object type that only gains members, or new code that
// does not touch the type, is no problem.
TEST(TypeContracts, TypeScriptCodeForTheTypeItKnew) {
  const std::string status = "export type Status = \"open\" | \"closed\";\n";
  const std::string wider = "export type Status = \"open\" | \"closed\" | \"archived\";\n";
  const std::string user = "interface User {\n  id: number;\n  email: string;\n}\n";
  const std::string get = "function get(): number {\n  return 1;\n}\n";
  const std::string cfg = "export const cfg = {\n  n: 1,\n};\n";
  struct Case {
    const char* name;
    std::string base, left, added;
    bool problem;
  };
  const std::vector<Case> cases = {
      {"union widened, new table of it", status, wider, "+const label: Record<Status, string> = { open: \"o\", closed: \"c\" };\n", true},
      {"union widened, type in terms of it", status + "type Labels = { [K in Status]: string };\n",
       wider + "type Labels = { [K in Status]: string };\n", "+const l: Labels = { open: \"o\", closed: \"c\" };\n", true},
      {"union widened, unrelated new code", status, wider, "+export const two = 2;\n", false},
      {"member made optional, new read of it", user, "interface User {\n  id: number;\n  email?: string;\n}\n",
       "+function mail(u: User): string {\n+  return u.email.trim();\n+}\n", true},
      {"member added, new read of another", user, "interface User {\n  id: number;\n  email: string;\n  name?: string;\n}\n",
       "+function mail(u: User): string {\n+  return u.email.trim();\n+}\n", false},
      {"result made nullable, new call", get, "function get(): number | null {\n  return null;\n}\n", "+const n = get() + 1;\n", true},
      {"body changed, new call", get, "function get(): number {\n  return 2;\n}\n", "+const n = get() + 1;\n", false},
      {"object made const, new assignment", cfg, "export const cfg = {\n  n: 1,\n} as const;\n", "+cfg.n = 2;\n", true},
      {"schema changed under its inferred type", "const U = z.object({ name: z.string() });\ntype U = z.infer<typeof U>;\n",
       "const U = z.object({ fullName: z.string() });\ntype U = z.infer<typeof U>;\n", "+const hi = (u: U) => u.name;\n", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(problem(Language::TypeScript, c.base, c.left, c.added).empty(), !c.problem) << c.name;
}

}  // namespace
}  // namespace zorv
