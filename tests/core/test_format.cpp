/*
 * Checks the indented JSON, compact JSON and TOON formatters that turn typed results into text.
 * Builder functions make small sample records, and a table of operations wraps each format call in
 * the same function type, so one rule can be tried on every operation with each formatter. JSON
 * results are compared with the same records serialised directly. TOON results are split into
 * header and body, because the header holds the current time and can only be matched by pattern.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/records/context.hpp"
#include "core/records/diff.hpp"
#include "core/records/format.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"
#include "core/records/status.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/foundation/toon.hpp"

namespace zorv {
namespace {

using json::Json;

// The fill character repeated 64 times becomes the id, so 'a' and 'b' give seals that differ in
// id. The time is fixed to keep the output the same on each run.
Seal sample_seal(char fill, std::string summary) {
  Seal s;
  s.id = std::string(64, fill);
  s.tree = std::string(64, 'f');
  s.agent = AgentIdentity{"bot-1", AgentType::Agent};
  s.timestamp = from_unix_seconds(1'700'000'000);
  s.summary = std::move(summary);
  s.changes.push_back(FileChange{"src/a.cpp", ChangeType::Added, std::nullopt, std::string(64, 'c')});
  return s;
}

Spec sample_spec() { return Spec::with_slug("abc123def456", "login", "Login flow", "Let users sign in"); }

StatusOutput sample_status() {
  StatusOutput st;
  st.project_name = "demo";
  st.timestamp = from_unix_seconds(1'700'000'000);
  st.agents = AgentSummary{1, 0, 2, 3};
  st.commit_mode = "user";
  st.untracked_changes = {"notes.txt"};
  return st;
}

// The counts are set by hand and have to agree with the two texts: "two" becomes "three", which is
// one deletion and one addition.
DiffOutput sample_diff() {
  DiffOutput d;
  d.description = "working tree vs HEAD";
  FileDiff f;
  f.path = "a.txt";
  f.hunks = compute_line_diff("one\ntwo\n", "one\nthree\n", 3);
  f.additions = 1;
  f.deletions = 1;
  d.files.push_back(f);
  d.files_changed = 1;
  d.total_additions = 1;
  d.total_deletions = 1;
  return d;
}

// One typed operation, with the kind word its TOON header carries.
struct Operation {
  std::string kind;
  // Taking the base class lets one operation run with any formatter, and the Result lets an
  // encoding error reach the test.
  std::function<Result<std::string>(const OutputFormatter&)> run;
};

// The samples are static because the lambdas use them without capturing them and run after this
// function has returned. As ordinary locals they would need a capture, and a capture by reference
// would dangle.
std::vector<Operation> all_operations() {
  static const ContextOutput context;
  static const std::vector<Seal> seals = {sample_seal('a', "first"), sample_seal('b', "second")};
  static const std::vector<Spec> specs = {sample_spec()};
  static const DiffOutput diff = sample_diff();
  static const StatusOutput status = sample_status();
  return {
      {"context", [](const OutputFormatter& f) { return f.format_context(context); }},
      {"seal-log", [](const OutputFormatter& f) { return f.format_seal_log(seals); }},
      {"spec-list", [](const OutputFormatter& f) { return f.format_spec_list(specs); }},
      {"diff", [](const OutputFormatter& f) { return f.format_diff(diff); }},
      {"status", [](const OutputFormatter& f) { return f.format_status(status); }},
  };
}

// The inner parentheses form a capture group that the time zone test reads as m[1]. Fractions do
// not match: 10:00:00Z fits, 10:00:00.5Z does not.
const std::string kTime = R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z))";

// Splits TOON output into (header, body) at the first line feed.
std::pair<std::string, std::string> split_header(const std::string& out) {
  // Text without a line feed counts as all header with an empty body.
  const auto nl = out.find('\n');
  if (nl == std::string::npos) return {out, ""};
  return {out.substr(0, nl), out.substr(nl + 1)};
}

TEST(FormatterSelection, NamesAreExact) {
  for (const char* name : {"json", "json-compact", "toon"}) {
    auto f = formatter_for_project(name, std::nullopt);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->name(), name);
    EXPECT_TRUE(is_valid_format(name));
  }
  // Names are matched exactly, with no case folding or trimming, and an unknown one gives a null
  // pointer instead of a default formatter.
  for (const char* name : {"JSON", "Toon", "human", "brief", "", " json", "json ", "compact", "commit"}) {
    EXPECT_EQ(formatter_for_project(name, std::string("p")), nullptr) << "'" << name << "'";
    EXPECT_FALSE(is_valid_format(name)) << "'" << name << "'";
  }
  // Checks the concrete class as well as the reported name. The temporary unique_ptr lives until
  // the end of the full expression, so the raw pointer is still valid when compared.
  EXPECT_NE(dynamic_cast<JsonCompactFormatter*>(formatter_for_project("json-compact", std::nullopt).get()),
            nullptr);
}

TEST(FormatterSelection, ToonFormatterKeepsTheProjectName) {
  auto f = formatter_for_project("toon", std::string("acme"));
  ASSERT_NE(f, nullptr);
  auto out = f->format_status(sample_status());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->starts_with("# zorv status | project: acme | format: toon | timestamp: ")) << *out;
}

TEST(JsonFormatters, EmptyListsAreEmptyArrays) {
  // The two classes share only a base pointer type here, so they are made with new; the unique_ptr
  // inside the loop deletes each one at the end of its pass.
  for (const OutputFormatter* f :
       std::initializer_list<const OutputFormatter*>{new JsonFormatter, new JsonCompactFormatter}) {
    std::unique_ptr<const OutputFormatter> owner(f);
    EXPECT_EQ(f->format_seal_log({}).value(), "[]") << f->name();
    EXPECT_EQ(f->format_spec_list({}).value(), "[]") << f->name();
  }
}

TEST(JsonFormatters, SealLogIsTheArrayOfRecordsInListOrder) {
  // The 'b' seal comes first, so a formatter that sorted by id would fail.
  const std::vector<Seal> seals = {sample_seal('b', "second"), sample_seal('a', "first")};
  Json expected = Json::array({to_json(seals[0]), to_json(seals[1])});

  auto pretty = JsonFormatter().format_seal_log(seals);
  auto compact = JsonCompactFormatter().format_seal_log(seals);
  ASSERT_TRUE(pretty && compact);
  EXPECT_EQ(*pretty, json::dump_pretty(expected));
  EXPECT_EQ(*compact, json::dump_compact(expected));
  // Pins the two-space indent and id as the first key, which comparing parsed values would not
  // notice.
  EXPECT_TRUE(pretty->starts_with("[\n  {\n    \"id\": \"bbbb")) << *pretty;
  EXPECT_EQ(compact->find('\n'), std::string::npos);
}

TEST(JsonFormatters, IndentedAndCompactDifferOnlyInLayout) {
  const JsonFormatter pretty;
  const JsonCompactFormatter compact;
  for (const auto& op : all_operations()) {
    auto p = op.run(pretty);
    auto c = op.run(compact);
    ASSERT_TRUE(p && c) << op.kind;
    // Equal after parsing but different as text: the same data, with only the white space changed.
    EXPECT_EQ(Json::parse(*p), Json::parse(*c)) << op.kind;
    EXPECT_NE(*p, *c) << op.kind;
    EXPECT_EQ(c->find('\n'), std::string::npos) << op.kind;
  }
}

TEST(AllFormatters, NoTrailingLineBreak) {
  for (const char* name : {"json", "json-compact", "toon"}) {
    auto f = formatter_for_project(name, std::string("demo"));
    for (const auto& op : all_operations()) {
      auto out = op.run(*f);
      ASSERT_TRUE(out) << name << " " << op.kind << ": " << out.error().message();
      // Must come before the check below, as back() on an empty string is undefined.
      ASSERT_FALSE(out->empty());
      EXPECT_NE(out->back(), '\n') << name << " " << op.kind;
    }
  }
}

TEST(ToonFormatter, HeaderNamesKindAndUnknownProject) {
  const ToonFormatter f;
  for (const auto& op : all_operations()) {
    auto out = op.run(f);
    ASSERT_TRUE(out) << op.kind << ": " << out.error().message();
    const auto [header, body] = split_header(*out);
    // The kind goes into the pattern unescaped, which works because the kinds hold only letters
    // and hyphens. regex_match has to cover the whole header, so extra text at either end fails.
    EXPECT_TRUE(std::regex_match(
        header, std::regex("# zorv " + op.kind + R"( \| project: unknown \| format: toon \| timestamp: )" + kTime)))
        << header;
  }
}

TEST(ToonFormatter, EmptyProjectNameIsShownNotReplaced) {
  // An empty name counts as given, so two spaces stand before the bar. Only a formatter built
  // without a name prints "unknown".
  auto out = ToonFormatter(std::string()).format_status(sample_status());
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->starts_with("# zorv status | project:  | format: toon | timestamp: ")) << *out;
}

TEST(ToonFormatter, BodyIsTheEncodingOfTheRecordsJson) {
  const ToonFormatter f(std::string("demo"));
  const StatusOutput status = sample_status();
  auto out = f.format_status(status);
  ASSERT_TRUE(out);
  EXPECT_EQ(split_header(*out).second, toon_encode(to_json(status)).value());
  // A list of plain values sits on one line with its length in brackets, here [1].
  EXPECT_NE(split_header(*out).second.find("untracked_changes[1]: notes.txt"), std::string::npos);

  const std::vector<Seal> seals = {sample_seal('a', "first"), sample_seal('b', "second")};
  auto log = f.format_seal_log(seals);
  ASSERT_TRUE(log);
  EXPECT_EQ(split_header(*log).second,
            toon_encode(Json::array({to_json(seals[0]), to_json(seals[1])})).value());
}

TEST(ToonFormatter, EmptySealListIsHeaderAndEmptyArray) {
  auto out = ToonFormatter().format_seal_log({});
  ASSERT_TRUE(out);
  // The pattern covers the whole output: the header, one line feed and [], with nothing after it.
  EXPECT_TRUE(std::regex_match(
      *out, std::regex(R"(# zorv seal-log \| project: unknown \| format: toon \| timestamp: )" + kTime + "\n\\[\\]")))
      << *out;
}

TEST(ToonFormatter, TimestampIsUtcInWholeSeconds) {
  // Fourteen hours east of UTC: a local-time rendering would show a different hour or day.
  const char* old_tz = std::getenv("TZ");
  // Copied before setenv, because a later change to the environment may invalidate the pointer
  // from getenv.
  const std::optional<std::string> saved = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  // POSIX zone strings count the other way round, so -14 means ahead of UTC. tzset then makes the
  // C library take up the new value.
  setenv("TZ", "XYZ-14", 1);
  tzset();

  // Floored because the header drops fractions: at 10.7 seconds the stamp says 10, which would be
  // earlier than an unfloored start.
  const auto before = std::chrono::floor<std::chrono::seconds>(now_utc());
  auto out = ToonFormatter().format_status(sample_status());
  const auto after = now_utc();

  // Restored before any assertion, since a failing ASSERT returns at once and would leave the
  // changed zone to later tests.
  if (saved) setenv("TZ", saved->c_str(), 1); else unsetenv("TZ");
  tzset();

  ASSERT_TRUE(out);
  std::smatch m;
  // The match keeps iterators into this string, so it must be a named variable that outlives the
  // use of m.
  const std::string header = split_header(*out).first;
  ASSERT_TRUE(std::regex_search(header, m, std::regex(kTime + "$"))) << header;
  auto stamp = parse_rfc3339(m[1].str());
  ASSERT_TRUE(stamp.has_value());
  EXPECT_GE(*stamp, before);
  EXPECT_LE(*stamp, after);
}

TEST(ToonFormatter, EncodingFailureIsOtherWhileJsonReplaces) {
  // The byte 0xFF cannot occur in valid UTF-8, so one such summary makes the whole TOON output
  // fail.
  const std::vector<Seal> seals = {sample_seal('a', std::string("bad \xff byte"))};
  auto toon = ToonFormatter().format_seal_log(seals);
  ASSERT_FALSE(toon);
  EXPECT_EQ(toon.error().kind(), ErrorKind::Other);
  EXPECT_EQ(toon.error().message(), "TOON encoding failed: string is not valid UTF-8");

  auto pretty = JsonFormatter().format_seal_log(seals);
  ASSERT_TRUE(pretty);
  // JSON output carries on and puts U+FFFD, the bytes EF BF BD, in place of the bad byte.
  EXPECT_NE(pretty->find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

}  // namespace
}  // namespace zorv
