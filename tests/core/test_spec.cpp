/*
 * Checks the JSON form of spec records, the text forms of their enums and the slugs made from
 * titles. A record goes through to_json and a dump to text and comes back through Spec::parse.
 * Comparing that text covers key order, indentation and omitted keys as well as values. Refused
 * input is checked by the wording of its error, so rewording a reader message means changing these
 * tables too. The tests share only constant text and small builders, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/foundation/json_read.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/records/spec.hpp"

namespace zorv {
namespace {

// The text must be a valid date-time, because the parse result is dereferenced without a check.
// Callers pass literals.
Timestamp at(std::string_view text) { return *parse_rfc3339(text); }

// Comparing two of these texts stands in for comparing two specs field by field, and a mismatch
// prints both records in full.
std::string pretty(const Spec& s) { return json::dump_pretty(to_json(s)); }

// Builds the record that kFullText spells out, so the two must be changed together. The lifecycle
// and commit states are not the defaults, since a default is left out of the text and would not be
// tested.
Spec full_spec() {
  Spec s;
  s.id = "a1b2c3d4e5f6";
  s.slug = "add-login";
  s.title = "Add login";
  s.description = "OAuth2 \"login\"";
  s.status = SpecStatus::InProgress;
  s.depends_on = {"d1"};
  s.file_scope = {"src/"};
  s.created_at = at("2026-01-02T03:04:05Z");
  // The number of fraction digits is part of the form: none for whole seconds, otherwise three,
  // six or nine. So .120 keeps its last zero, while last_activity takes six digits and
  // committed_at nine.
  s.updated_at = at("2026-01-02T03:04:05.120Z");
  // The repeated seal is deliberate: reading and writing must keep duplicates, which the size
  // check of 2 after the round trip confirms.
  s.sealed_by = {"s1", "s1"};
  s.acceptance_criteria = {"works"};
  s.design_notes = {"note"};
  s.tech_stack = {"c++"};
  s.lifecycle_state = LifecycleState::Stale;
  s.last_activity = at("2026-01-03T00:00:00.123456Z");
  s.completion_summary = "done";
  s.commit_state = CommitState::Pushed;
  s.completed_at = at("2026-01-04T00:00:00Z");
  s.commit_hash = "abc";
  s.committed_at = at("2026-01-05T00:00:00.123456789Z");
  s.workspace = "ws";
  s.claimed_by = "bot";
  s.genesis_tree = "tree";
  return s;
}

// The exact indented form: two spaces a level, one list item a line, keys in the writer's order
// and no newline after the closing brace.
const char* kFullText = R"({
  "id": "a1b2c3d4e5f6",
  "slug": "add-login",
  "title": "Add login",
  "description": "OAuth2 \"login\"",
  "status": "in-progress",
  "depends_on": [
    "d1"
  ],
  "file_scope": [
    "src/"
  ],
  "created_at": "2026-01-02T03:04:05Z",
  "updated_at": "2026-01-02T03:04:05.120Z",
  "sealed_by": [
    "s1",
    "s1"
  ],
  "acceptance_criteria": [
    "works"
  ],
  "design_notes": [
    "note"
  ],
  "tech_stack": [
    "c++"
  ],
  "lifecycle_state": "stale",
  "last_activity": "2026-01-03T00:00:00.123456Z",
  "completion_summary": "done",
  "commit_state": "pushed",
  "completed_at": "2026-01-04T00:00:00Z",
  "commit_hash": "abc",
  "committed_at": "2026-01-05T00:00:00.123456789Z",
  "workspace": "ws",
  "claimed_by": "bot",
  "genesis_tree": "tree"
})";

// Writing is checked first from a record built in code. Reading is then checked by writing the
// parsed record again: a field the reader lost would be missing from the second text.
TEST(SpecJson, FullRecordHasExactFormAndRoundTrips) {
  EXPECT_EQ(pretty(full_spec()), kFullText);
  auto back = Spec::parse(kFullText);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(pretty(*back), kFullText);
  EXPECT_EQ(back->sealed_by.size(), 2u);
}

TEST(SpecJson, NewSpecWritesOnlyAlwaysKeys) {
  Spec s = Spec::with_slug("id1", "slug", "T", "");
  // All three times must come from one reading of the clock, because the expected text below uses
  // the single string t for each of them.
  EXPECT_EQ(s.created_at, s.updated_at);
  EXPECT_EQ(s.created_at, s.last_activity);
  const std::string t = format_rfc3339(s.created_at);
  // The empty description is still written, while empty lists, unset optional fields and the
  // default lifecycle and commit states leave no key.
  EXPECT_EQ(json::dump_compact(to_json(s)),
            R"({"id":"id1","slug":"slug","title":"T","description":"","status":"pending","created_at":")" +
                t + R"(","updated_at":")" + t + R"(","last_activity":")" + t + R"("})");
}

TEST(SpecJson, DefaultsAndOmissions) {
  // An empty slug is dropped from the text, and a missing slug reads back as empty, so the round
  // trip loses nothing.
  Spec s = Spec::with_slug("id1", "", "T", "d");
  const std::string text = pretty(s);
  EXPECT_EQ(text.find("\"slug\""), std::string::npos);
  auto back = Spec::parse(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->slug.empty());

  // Explicit defaults and nulls read normally and vanish at the next write.
  auto r = Spec::parse(R"({"id":"x","title":"t","description":"d","status":"pending",
    "created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",
    "last_activity":"2026-01-01T00:00:00Z","lifecycle_state":"active","commit_state":"uncommitted",
    "completion_summary":null,"completed_at":null,"commit_hash":null,
    "committed_at":null,"workspace":null,"claimed_by":null,"genesis_tree":null})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->lifecycle_state, LifecycleState::Active);
  EXPECT_EQ(r->commit_state, CommitState::Uncommitted);
  // For an optional field null means unset. Fields with a default, such as slug or commit_state,
  // refuse null instead, as ReaderErrors shows.
  EXPECT_FALSE(r->claimed_by);
  EXPECT_EQ(json::dump_compact(to_json(*r)),
            R"({"id":"x","title":"t","description":"d","status":"pending",)"
            R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",)"
            R"("last_activity":"2026-01-01T00:00:00Z"})");
}

TEST(SpecJson, MissingLastActivityReadsAsNow) {
  // Taken before the parse, so that the filled-in time can be bounded from both sides without
  // knowing it exactly. The record's own times lie in 2020, so falling back to updated_at would
  // fail the lower bound.
  const auto before = now_utc();
  auto r = Spec::parse(R"({"id":"x","title":"t","description":"d","status":"blocked",
    "created_at":"2020-01-01T00:00:00Z","updated_at":"2020-01-01T00:00:00Z"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_GE(r->last_activity, before);
  EXPECT_LE(r->last_activity, now_utc());
  EXPECT_NE(pretty(*r).find("\"last_activity\""), std::string::npos);
}

TEST(SpecJson, ReaderErrors) {
  // Members without the outer braces and without a status, so each case can append its own.
  // Closing it as it stands gives the missing status case, and appending a second id gives the
  // duplicate.
  const std::string base =
      R"("id":"x","title":"t","description":"d","created_at":"2020-01-01T00:00:00Z","updated_at":"2020-01-01T00:00:00Z")";
  struct Case {
    std::string text;
    // Only a part of the message, so the text around it may vary.
    std::string needle;
  };
  // The enum texts must match exactly, including case: In-Progress is refused here though
  // spec_status_from_str accepts it. The time limits are the ends of a signed 64-bit count of
  // nanoseconds from 1970, so 2262-04-12 is just past the last one that fits.
  const std::vector<Case> cases = {
      {"{" + base + R"(,"status":"pending","extra":1})", "unknown field `extra`, expected one of `id`, `slug`"},
      {"{" + base + R"(,"status":"done"})", "unknown variant `done`"},
      {"{" + base + R"(,"status":"In-Progress"})", "unknown variant `In-Progress`"},
      {"{" + base + R"(,"status":"pending","lifecycle_state":"Active"})", "unknown variant `Active`"},
      {"{" + base + R"(,"status":"pending","depends_on":null})", "invalid type: null"},
      // Defaulted fields are absent or hold a value; null is no default.
      {"{" + base + R"(,"status":"pending","slug":null})", "invalid type: null, expected a string"},
      {"{" + base + R"(,"status":"pending","lifecycle_state":null})", "invalid type: null"},
      {"{" + base + R"(,"status":"pending","commit_state":null})", "invalid type: null"},
      {"{" + base + R"(,"status":"pending","last_activity":null})", "invalid type: null"},
      // A time a record cannot hold is refused by name, not read as another.
      {R"({"id":"x","title":"t","description":"d","status":"pending","created_at":"2300-01-01T00:00:00Z",)"
       R"("updated_at":"2020-01-01T00:00:00Z"})",
       "expected a date-time from 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z "
       "for field `created_at`"},
      {"{" + base + R"(,"status":"pending","last_activity":"1600-01-01T00:00:00Z"})", "for field `last_activity`"},
      {"{" + base + R"(,"status":"pending","completed_at":"2262-04-12T00:00:00Z"})", "for field `completed_at`"},
      {"{" + base + R"(,"status":"pending","sealed_by":[1]})", "invalid type: integer `1`"},
      {"{" + base + R"(,"status":"pending","id":"y"})", "duplicate field `id`"},
      {"{" + base + "}", "missing field `status`"},
      {R"({"status":"pending","title":"t"})", "missing field `id`"},
      {"[]", "expected struct Spec"},
  };
  for (const auto& c : cases) {
    auto r = Spec::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Json) << c.text;
    EXPECT_NE(r.error().message().find(c.needle), std::string::npos) << r.error().message();
  }
}

// The seal list is read apart from the rest of the record; every text
// reads as the general reader reads it whole: the same spec, or the same
// error (at the same position).
TEST(SpecJson, SealListReadsAsTheWhole) {
  // Here last_activity is given on purpose. If it were missing, each of the two reads would fill
  // in its own current time and the texts could differ.
  const std::string base =
      R"("id":"x","title":"t","description":"d","status":"pending","created_at":"2020-01-01T00:00:00Z",)"
      R"("updated_at":"2020-01-01T00:00:00Z","last_activity":"2020-01-01T00:00:00Z")";
  // The first entry must stay first, as its list is checked by value after the loop.
  const std::vector<std::string> texts = {
      "{" + base + ",\n  \"sealed_by\": [\n    \"a1\",\n    \"b2\"\n  ]}",
      "{" + base + R"(,"sealed_by":[]})",
      "{" + base + R"(,"sealed_by":["a\u0031","b\"c"]})",              // escapes: read whole
      "{" + base + R"(,"sealed_by":["a1",]})",                            // trailing comma
      "{" + base + R"(,"sealed_by":["a1" "b2"]})",                        // no comma
      "{" + base + R"(,"sealed_by":["a1",2]})",
      "{" + base + R"(,"sealed_by":null})",
      "{" + base + R"(,"sealed_by":["a1"],"sealed_by":["b2"]})",          // duplicate key
      "{" + base + R"(,"sealed_by":["a1"],"extra":1})",                   // error after the list
      "{" + base + R"(,"sealed_by":["a1"])",                              // cut short
      "{" + base + R"(,"sealed_by":["a1)",
      // The key's text inside a value, and in a list, is not the key.
      R"({"id":"x","title":"t","description":"\"sealed_by\":[\"q\"]","status":"pending",)"
      R"("created_at":"2020-01-01T00:00:00Z","updated_at":"2020-01-01T00:00:00Z",)"
      R"("last_activity":"2020-01-01T00:00:00Z","design_notes":["sealed_by",":"],"sealed_by":["z"]})",
      R"({"id":"x\\","title":"t","description":"d","status":"pending","created_at":"2020-01-01T00:00:00Z",)"
      R"("updated_at":"2020-01-01T00:00:00Z","last_activity":"2020-01-01T00:00:00Z","sealed_by":["z\\"]})",
  };
  for (const std::string& text : texts) {
    auto node = json::parse(text);
    // This is the reference reading. A syntax error from json::parse is carried over into a
    // Result<Spec>, so both ways of reading can be compared alike.
    auto whole = node ? Spec::from_json(*node) : Result<Spec>(fail(std::move(node).error()));
    auto read = Spec::parse(text);
    ASSERT_EQ(read.has_value(), whole.has_value()) << text;
    if (read) {
      EXPECT_EQ(pretty(*read), pretty(*whole)) << text;
    } else {
      EXPECT_EQ(read.error().message(), whole.error().message()) << text;
    }
  }
  // Two readers that both lost the list would still agree, so one result is also held against a
  // literal.
  EXPECT_EQ(Spec::parse(texts[0])->sealed_by, (std::vector<std::string>{"a1", "b2"}));
}

TEST(SpecEnums, TextsAndDisplayNames) {
  EXPECT_EQ(json_text(SpecStatus::InProgress), "in-progress");
  EXPECT_EQ(display_name(SpecStatus::InProgress), "InProgress");
  EXPECT_EQ(json_text(SpecStatus::Blocked), "blocked");
  EXPECT_EQ(json_text(LifecycleState::Cancelled), "cancelled");
  EXPECT_EQ(display_name(LifecycleState::Archived), "Archived");
  EXPECT_EQ(json_text(CommitState::Uncommitted), "uncommitted");
  EXPECT_EQ(display_name(CommitState::Pushed), "Pushed");
  // These loops list the enumerators by hand, so a new one is only covered once it is added here.
  for (auto s : {SpecStatus::Pending, SpecStatus::InProgress, SpecStatus::Complete, SpecStatus::Blocked})
    EXPECT_EQ(spec_status_from_text(json_text(s)), s);
  for (auto s : {LifecycleState::Active, LifecycleState::Stale, LifecycleState::Completed,
                 LifecycleState::Cancelled, LifecycleState::Archived})
    EXPECT_EQ(lifecycle_state_from_text(json_text(s)), s);
  for (auto s : {CommitState::Uncommitted, CommitState::Committed, CommitState::Pushed})
    EXPECT_EQ(commit_state_from_text(json_text(s)), s);
  EXPECT_FALSE(spec_status_from_text("InProgress"));
}

// The lenient parse ignores case and accepts a hyphen, an underscore or nothing between the words,
// but it does not trim spaces. The error quotes the lower-cased input: Done is reported as 'done'.
TEST(SpecEnums, LenientStatusParse) {
  struct Case {
    std::string in;
    std::optional<SpecStatus> out;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"In-Progress", SpecStatus::InProgress, ""},
      {"InProgress", SpecStatus::InProgress, ""},
      {"in_progress", SpecStatus::InProgress, ""},
      {"COMPLETED", SpecStatus::Complete, ""},
      {"pending", SpecStatus::Pending, ""},
      {"Blocked", SpecStatus::Blocked, ""},
      {"Done", std::nullopt, "unknown spec status: 'done'"},
      {" pending", std::nullopt, "unknown spec status: ' pending'"},
  };
  for (const auto& c : cases) {
    auto r = spec_status_from_str(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Slugify, Table) {
  // The limit is 50 bytes, not characters. With 49 a's, a space and b's, the cut after byte 50
  // would end in a hyphen, which is dropped, leaving 49. With 49 a's and a two-byte é, the cut
  // falls inside the é and moves back to 49. A title with no letters or digits gives an empty
  // slug.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Add OAuth2 login!", "add-oauth2-login"},
      {"Ship 2 & docs", "ship-2-docs"},
      {"Über-Größe 2", "über-größe-2"},
      {"  --Hello---World--  ", "hello-world"},
      {"!!!", ""},
      {"", ""},
      {std::string(60, 'A'), std::string(50, 'a')},
      {std::string(49, 'a') + " " + std::string(10, 'b'), std::string(49, 'a')},
      // A cut inside a two-byte character falls back to its start.
      {std::string(49, 'a') + "éé", std::string(49, 'a')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slugify_title(in), out) << in;
}

}  // namespace
}  // namespace zorv
