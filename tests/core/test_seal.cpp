/*
 * Checks how seals are written as JSON, read back, hashed and signed. Two fixture seals, one with
 * the optional top-level members set and one without, are paired with literal JSON texts: the
 * write tests compare against those texts, and the read tests edit them and pass the result to
 * Seal::parse or peek_seal_link. The last group follows a seal through Seal::create and then
 * secure, which replaces the id that create gave, and recomputes hashes, signature and id from the
 * fields. A change to a fixture therefore needs the same change in its text and in the substrings
 * the read tests replace.
 */
#include "core/foundation/jsonio.hpp"
#include "core/records/seal.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/store/crypto.hpp"
#include "core/store/hash.hpp"

namespace zorv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The hashes and signature here are short labels, so this seal serves the text tests and would not
// pass verifies(). Each of the two changes lacks a different hash, and tests_passed is empty
// beside tests_failed, so nulls inside nested objects are covered too.
Seal full_seal() {
  Seal s;
  s.id = "id1";
  s.parent = "p1";
  // All nine fraction digits have to survive writing and reading. The parse result is dereferenced
  // unchecked, so the literal must stay a valid RFC 3339 time.
  s.timestamp = *parse_rfc3339("2024-05-01T12:00:00.123456789Z");
  s.tree = "t1";
  s.agent = {"bot", AgentType::Agent};
  s.spec_id = "spec-1";
  s.status = TaskStatus::Blocked;
  s.changes = {{"a.txt", ChangeType::Added, std::nullopt, "n1"},
               {"b.txt", ChangeType::Deleted, "o2", std::nullopt}};
  s.verification = {std::nullopt, 2, false};
  s.summary = "sum";
  s.warnings = {"w1"};
  s.parent_seal_hash = "psh";
  s.content_hash = "ch";
  s.chain_hash = "xh";
  s.signature = "sig";
  s.workspace = "ws";
  // Filled by position, in the order the members appear in the expected text. The neighbouring
  // values differ (true and false, 3 and 1), so swapping two of them would show up in the output.
  s.convergence = SealConvergenceResult{true, false, 3, 1, {"s1", "s2"}, "boom"};
  return s;
}

// Member order, the two-space indent and the lack of a final line break are all part of the
// expectation, because the comparison is on the whole string.
constexpr const char* kFullPretty = R"({
  "id": "id1",
  "parent": "p1",
  "timestamp": "2024-05-01T12:00:00.123456789Z",
  "tree": "t1",
  "agent": {
    "id": "bot",
    "agent_type": "agent"
  },
  "spec_id": "spec-1",
  "status": "blocked",
  "changes": [
    {
      "path": "a.txt",
      "change_type": "added",
      "old_hash": null,
      "new_hash": "n1"
    },
    {
      "path": "b.txt",
      "change_type": "deleted",
      "old_hash": "o2",
      "new_hash": null
    }
  ],
  "verification": {
    "tests_passed": null,
    "tests_failed": 2,
    "linted": false
  },
  "summary": "sum",
  "warnings": [
    "w1"
  ],
  "parent_seal_hash": "psh",
  "content_hash": "ch",
  "chain_hash": "xh",
  "signature": "sig",
  "workspace": "ws",
  "convergence": {
    "attempted": true,
    "succeeded": false,
    "files_merged": 3,
    "overlaps_detected": 1,
    "specs_involved": [
      "s1",
      "s2"
    ],
    "message": "boom"
  }
})";

// Status, changes, verification, warnings and workspace are not set here, so the text below also
// pins their defaults: in-progress, empty lists, no counts, linted false and workspace main.
Seal minimal_seal() {
  Seal s;
  s.id = "i";
  s.timestamp = *parse_rfc3339("2024-05-01T12:00:00Z");
  s.tree = "t";
  s.agent = {"h", AgentType::Human};
  s.summary = "s";
  return s;
}

// Absent values take two forms: parent and spec_id are written as null, while the seal hashes, the
// signature and convergence leave no key at all. The read tests cut and replace exact pieces of
// this text, so its spacing and order matter to them as well.
constexpr const char* kMinimalCompact =
    R"({"id":"i","parent":null,"timestamp":"2024-05-01T12:00:00Z","tree":"t",)"
    R"("agent":{"id":"h","agent_type":"human"},"spec_id":null,"status":"in-progress","changes":[],)"
    R"("verification":{"tests_passed":null,"tests_failed":null,"linted":false},"summary":"s",)"
    R"("warnings":[],"workspace":"main"})";

TEST(SealWrite, FullSealIndentedAndCompactText) {
  Seal s = full_seal();
  EXPECT_EQ(s.to_pretty_json(), kFullPretty);
  // The free to_json with the general printer has to give the same text as the member function, so
  // callers may use either route.
  EXPECT_EQ(json::dump_pretty(to_json(s)), kFullPretty);
  // Compact and indented forms differ only in whitespace.
  auto reparsed = json::parse(kFullPretty);
  ASSERT_TRUE(reparsed);
  // Printing the reparsed text compactly keeps its members and their order, so this also catches a
  // compact writer that orders or omits members differently.
  EXPECT_EQ(s.to_compact_json(), json::dump_compact(json::to_json(*reparsed)));
  // This works because no string in full_seal holds a space or a line break; a hit could only be
  // formatting.
  EXPECT_EQ(s.to_compact_json().find_first_of(" \n"), std::string::npos);
}

TEST(SealWrite, MinimalSealKeepsNullsAndOmitsAbsentFields) {
  Seal s = minimal_seal();
  EXPECT_EQ(s.to_compact_json(), kMinimalCompact);
  // An empty list stays on one line in the indented form instead of opening and closing on
  // separate lines.
  EXPECT_THAT(s.to_pretty_json(), HasSubstr("\n  \"changes\": [],\n"));
}

TEST(SealWrite, StringEscaping) {
  Seal s = minimal_seal();
  s.summary = "a\nb\tc\x01 \xc3\xa9 \"q\" \\ / \x7f";
  EXPECT_THAT(s.to_compact_json(),
              HasSubstr(R"("summary":"a\nb\tc\u0001 )" "\xc3\xa9" R"( \"q\" \\ / )" "\x7f" "\""));
}

TEST(SealRead, RoundTripsBothForms) {
  // Equality with the minimal seal also shows that members without a value come back empty, not as
  // empty strings.
  for (const Seal& s : {full_seal(), minimal_seal()}) {
    auto a = Seal::parse(s.to_pretty_json());
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(*a, s);
    auto b = Seal::parse(s.to_compact_json());
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(*b, s);
  }
}

TEST(SealRead, DefaultsAndLenientTopLevel) {
  // Cutting at the warnings key also drops the closing brace of the seal, so the appended text
  // ends in two braces, one for convergence and one for the seal.
  std::string text = kMinimalCompact;
  // Drop `warnings` and `workspace`, add unknown keys at the top level and in
  // `convergence`, and give null to the optional hashes.
  text = text.substr(0, text.find(R"(,"warnings")")) +
         R"(,"extra":{"x":1},"content_hash":null,)"
         R"("convergence":{"attempted":true,"succeeded":true,"files_merged":0,)"
         R"("overlaps_detected":0,"specs_involved":[],"other":5}})";
  auto s = Seal::parse(text);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->warnings.empty());
  EXPECT_EQ(s->workspace, "main");
  EXPECT_FALSE(s->content_hash);
  ASSERT_TRUE(s->convergence);
  EXPECT_FALSE(s->convergence->message);
  std::string written = s->to_compact_json();
  // The defaults filled in while reading are written out again, but unknown keys are dropped, so
  // reading and rewriting a seal with extra keys does not give back the same text.
  EXPECT_THAT(written, HasSubstr(R"("warnings":[],"workspace":"main")"));
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_EQ(written.find("other"), std::string::npos);
}

TEST(SealRead, TimestampOffsetIsHeldInUtc) {
  std::string text = kMinimalCompact;
  auto pos = text.find("2024-05-01T12:00:00Z");
  // The old time is 20 characters long. 14:00:00.5 at +02:00 is 12:00:00.5 in UTC, and the half
  // second is written with three digits, where whole seconds get no fraction and the full seal
  // gets nine digits.
  text.replace(pos, 20, "2024-05-01T14:00:00.5+02:00");
  auto s = Seal::parse(text);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_THAT(s->to_compact_json(), HasSubstr(R"("timestamp":"2024-05-01T12:00:00.500Z")"));
}

// Replaces the first match only. When nothing matches it records a failure and returns the text
// unchanged, since string::replace would throw on npos. It uses EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  auto pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

TEST(SealRead, FailuresNameTheFault) {
  const std::string base = kMinimalCompact;
  struct Case {
    std::string name;
    std::string text;
    std::string message_start;
  };
  // Each case makes one edit to a text that parses, so the message can be tied to that edit.
  // Unknown keys are errors inside agent, changes and verification, unlike at the top level and in
  // convergence. The bounds in the far-future message are those of a signed 64-bit count of
  // nanoseconds from 1970.
  const std::vector<Case> cases = {
      {"missing linted", replaced(base, R"(,"linted":false)", ""), "missing field `linted`"},
      {"missing summary", replaced(base, R"("summary":"s",)", ""), "missing field `summary`"},
      {"missing id", replaced(base, R"("id":"i",)", ""), "missing field `id`"},
      {"unknown key in agent", replaced(base, R"("agent_type":"human")", R"("agent_type":"human","x":1)"),
       "unknown field `x`, expected `id` or `agent_type`"},
      {"unknown key in change",
       replaced(base, R"("changes":[])",
                R"("changes":[{"path":"p","change_type":"added","old_hash":null,"new_hash":null,"x":1}])"),
       "unknown field `x`, expected one of `path`, `change_type`, `old_hash`, `new_hash`"},
      {"unknown key in verification", replaced(base, R"("linted":false)", R"("linted":false,"x":1)"),
       "unknown field `x`, expected one of `tests_passed`, `tests_failed`, `linted`"},
      {"status case", replaced(base, R"("in-progress")", R"("In-Progress")"),
       "unknown variant `In-Progress`, expected one of `in-progress`, `complete`, `blocked`"},
      {"agent type", replaced(base, R"("human")", R"("robot")"),
       "unknown variant `robot`, expected `human` or `agent`"},
      {"change type",
       replaced(base, R"("changes":[])",
                R"("changes":[{"path":"p","change_type":"moved","old_hash":null,"new_hash":null}])"),
       "unknown variant `moved`, expected one of `added`, `modified`, `deleted`"},
      {"duplicate key", replaced(base, R"("tree":"t",)", R"("tree":"t","tree":"u",)"),
       "duplicate field `tree`"},
      {"null warnings", replaced(base, R"("warnings":[])", R"("warnings":null)"), "invalid type: null"},
      {"null linted", replaced(base, R"("linted":false)", R"("linted":null)"), "invalid type: null"},
      {"negative count", replaced(base, R"("tests_passed":null)", R"("tests_passed":-1)"),
       "invalid value"},
      {"fractional count", replaced(base, R"("tests_passed":null)", R"("tests_passed":1.5)"),
       "invalid type"},
      {"bad timestamp", replaced(base, "2024-05-01T12:00:00Z", "yesterday"), "invalid value"},
      {"far-future timestamp", replaced(base, "2024-05-01T12:00:00Z", "2300-01-01T00:00:00Z"),
       "invalid value: string \"2300-01-01T00:00:00Z\", expected a date-time from "
       "1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z for field `timestamp`"},
      {"agent not an object", replaced(base, R"({"id":"h","agent_type":"human"})", "5"),
       "invalid type: integer `5`, expected struct AgentIdentity"},
      {"seal not an object", "[]", "invalid type: sequence, expected struct Seal"},
  };
  for (const auto& c : cases) {
    auto r = Seal::parse(c.text);
    // The checks below call error(), which needs a failed result, so a text that parses by mistake
    // ends the test here.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::Json) << c.name;
    EXPECT_THAT(r.error().text(), StartsWith(c.message_start)) << c.name;
    EXPECT_THAT(r.error().text(), HasSubstr(" at line ")) << c.name;
  }
}

// A long change list is read directly, the rest by the general parse: the
// result, or the error, is the general parse's for every form of text, also
// those the direct reader leaves to it.
TEST(SealRead, LongChangeListsReadAsTheWholeTextParses) {
  Seal big = full_seal();
  big.changes.clear();
  // Entries with k divisible by 3 are added files without an old hash. File 0 is one of them,
  // which is why the entry text below has a null old hash and the new hash new0.
  for (int k = 0; k < 1500; ++k) {
    big.changes.push_back({"src/dir/file" + std::to_string(k) + ".txt", k % 3 == 0 ? ChangeType::Added : ChangeType::Modified,
                           k % 3 == 0 ? std::nullopt : std::optional<std::string>("old" + std::to_string(k)),
                           "new" + std::to_string(k)});
  }
  const std::string pretty = big.to_pretty_json();
  const std::string compact = big.to_compact_json();
  // The compact form is the shorter of the two, so the indented text is over 64 KiB as well.
  ASSERT_GT(compact.size(), 64u * 1024);
  // Since replaced() edits the first match, faults aimed at the list land in entry 0 and leave the
  // 1499 entries after it well formed.
  const std::string first = R"("path": "src/dir/file0.txt")";
  const std::string entry = R"({
      "path": "src/dir/file0.txt",
      "change_type": "added",
      "old_hash": null,
      "new_hash": "new0"
    })";
  ASSERT_NE(pretty.find(entry), std::string::npos);
  // Long for its summary, with a number for a change list.
  std::string not_a_list = replaced(pretty, R"("summary": "sum")", "\"summary\": \"" + std::string(70000, 's') + "\"");
  const std::size_t list = not_a_list.find("\"changes\": [");
  const std::size_t after = not_a_list.find("\n  ],\n  \"verification\"");
  ASSERT_TRUE(list != std::string::npos && after != std::string::npos);
  // The offset 4 covers the line break, two spaces and the closing bracket. The comma after the
  // bracket stays, so the text is still valid JSON with a number where the list was.
  not_a_list.replace(list, after + 4 - list, "\"changes\": 5");
  // The case with a list in a text puts an escaped changes key and bracket inside the summary
  // string, where a plain search for the key could take them for a member.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"indented", pretty},
      {"compact", compact},
      {"escaped path", replaced(pretty, first, R"("path": "src/\"q\"/\u00e9.txt")")},
      {"absent old hash", replaced(pretty, R"("old_hash": null,)", "")},
      {"members reordered", replaced(pretty, entry, R"({"new_hash": "new0", "old_hash": null, "change_type": "added", "path": "src/dir/file0.txt"})")},
      {"unknown member", replaced(pretty, first, first + R"(, "x": 1)")},
      {"duplicate member", replaced(pretty, first, first + ", " + first)},
      {"invalid UTF-8", replaced(pretty, first, "\"path\": \"src/\xff.txt\"")},
      {"control character", replaced(pretty, first, "\"path\": \"src/\t.txt\"")},
      {"unknown change type", replaced(pretty, R"("change_type": "added")", R"("change_type": "moved")")},
      {"missing path", replaced(pretty, first + ",", "")},
      {"null path", replaced(pretty, first, R"("path": null)")},
      {"numeric hash", replaced(pretty, R"("new_hash": "new0")", R"("new_hash": 7)")},
      {"second change list", replaced(pretty, R"("summary": "sum")", R"("summary": "sum", "changes": [])")},
      {"list in a text", replaced(pretty, R"("summary": "sum")", R"("summary": "x\", \"changes\": [")")},
      {"not a list", not_a_list},
      {"cut short", pretty.substr(0, pretty.size() - 10)},
      {"trailing text", pretty + " x"},
      {"bad top level after the list", replaced(pretty, R"("summary": "sum")", R"("summary": sum)")},
  };
  // Turns a result into one string whose prefix tells success from failure, so a seal can never
  // compare equal to an error. Error texts are compared in full.
  const auto outcome = [](const Result<Seal>& r) {
    return r ? "seal " + r->to_compact_json() : "error " + r.error().text();
  };
  for (const auto& [name, text] : cases) {
    auto node = json::parse(text);
    // The expected outcome is computed by parsing the whole text and calling from_json, not
    // written down, so this loop holds the two routes equal whatever the wording of a message.
    const std::string expected = node ? outcome(Seal::from_json(*node)) : "error " + node.error().text();
    EXPECT_EQ(outcome(Seal::parse(text)), expected) << name;
  }
  // The loop would also pass if both routes failed alike, so the indented text is checked once
  // more against the seal it was written from.
  auto read = Seal::parse(pretty);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, big);
}

// The parent and agent of a seal file are read from its first members;
// anything laid out otherwise is left to the full parse.
TEST(SealRead, LinkPeekReadsTheLeadingMembersOnly) {
  const std::string pretty = full_seal().to_pretty_json();
  // The extra 4 characters end the text inside the spec_id key. It is no longer valid JSON, yet
  // the peek must succeed because parent and agent come before the cut.
  const std::string cut = pretty.substr(0, pretty.find("\"spec_id\"") + 4);
  struct Case {
    std::string name;
    std::string text;
    std::optional<SealLinkPeek> expected;
  };
  // An empty expected value means the peek gave up, which differs from a peek that succeeded and
  // found a null parent. The escaped parent spells p1 in plain JSON terms, but the peek does not
  // decode escapes and gives up.
  const std::vector<Case> cases = {
      {"indented", pretty, SealLinkPeek{"p1", "bot"}},
      {"compact, no parent", kMinimalCompact, SealLinkPeek{std::nullopt, "h"}},
      {"cut off after the agent", cut, SealLinkPeek{"p1", "bot"}},
      {"cut off before the agent", pretty.substr(0, pretty.find("\"agent\"")), std::nullopt},
      {"escaped parent", replaced(pretty, R"("parent": "p1")", R"("parent": "p\u0031")"), std::nullopt},
      {"escaped agent", replaced(pretty, R"("id": "bot")", R"("id": "b\u006ft")"), std::nullopt},
      {"parent twice", replaced(pretty, R"("parent": "p1",)", R"("parent": "p1", "parent": "p2",)"), std::nullopt},
      {"numeric parent", replaced(pretty, R"("parent": "p1")", R"("parent": 1)"), std::nullopt},
      {"not an object", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = peek_seal_link(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->parent, c.expected->parent) << c.name;
    EXPECT_EQ(got->agent, c.expected->agent) << c.name;
  }
}

TEST(SealEnums, TextsAndDisplayNames) {
  EXPECT_EQ(json_text(TaskStatus::InProgress), "in-progress");
  EXPECT_EQ(display_name(TaskStatus::InProgress), "InProgress");
  EXPECT_EQ(task_status_from_text("complete"), TaskStatus::Complete);
  // Matching is case-sensitive, so the display spelling is not accepted as the JSON spelling.
  EXPECT_FALSE(task_status_from_text("Complete"));
  EXPECT_EQ(display_name(AgentType::Human), "Human");
  EXPECT_EQ(agent_type_from_text("agent"), AgentType::Agent);
  EXPECT_EQ(display_name(ChangeType::Deleted), "Deleted");
  EXPECT_EQ(change_type_from_text("modified"), ChangeType::Modified);
  EXPECT_EQ(default_workspace(), "main");
}

// ---- creation and securing ----

Seal new_seal(std::optional<std::string> parent_seal_hash = std::nullopt) {
  // Seal::create sets the timestamp itself, so two calls with the same arguments can give seals
  // with different ids.
  return Seal::create("parent-id", "tree-id", {"bot", AgentType::Agent}, "spec-1",
                      TaskStatus::InProgress,
                      {{"src/a.cpp", ChangeType::Modified, std::string(64, 'a'), std::string(64, 'b')}},
                      {5, 0, true}, "did things", {"careful"}, std::move(parent_seal_hash));
}

// Everything a verifier recomputes from the seal alone.
bool verifies(const Seal& s, const PublicKey& key) {
  // A seal without one of the three values fails here, before the empty optional would be
  // dereferenced.
  if (!s.content_hash || !s.chain_hash || !s.signature) return false;
  // The chain hash and signature are checked against this recomputed hash, not the stored one. The
  // signature covers the hex text of the hash. The id check comes on top because it covers members
  // the hashes leave out, such as the workspace.
  std::string content = blake3_hex(canonical_bytes(s));
  return *s.content_hash == content &&
         *s.chain_hash == compute_chain_hash(s.parent_seal_hash, content) &&
         verify_signature(content, *s.signature, key) && s.compute_id() == s.id;
}

TEST(SealCreate, ProvisionalIdAndFields) {
  Seal a = new_seal();
  EXPECT_EQ(a.workspace, "main");
  EXPECT_FALSE(a.content_hash || a.chain_hash || a.signature || a.convergence);
  EXPECT_EQ(a.parent, "parent-id");
  EXPECT_EQ(a.summary, "did things");
  // The id is the hash of the compact text with an empty id, as the id cannot be part of its own
  // input. compute_id must do this blanking itself, since it is called below on a seal with its id
  // filled.
  Seal blank = a;
  blank.id.clear();
  EXPECT_THAT(blank.to_compact_json(), StartsWith(R"({"id":"",)"));
  EXPECT_EQ(a.id, hash_bytes(blank.to_compact_json()));
  EXPECT_EQ(a.compute_id(), a.id);

  Seal b = new_seal();
  // Two seals made in quick succession may get the same clock reading, and then the same id, so a
  // second try is made before the times must differ.
  if (b.timestamp == a.timestamp) b = new_seal();
  ASSERT_NE(b.timestamp, a.timestamp);
  EXPECT_NE(b.id, a.id);
}

TEST(SealSecure, HashesSignatureAndFinalId) {
  KeyPair pair = generate_keypair();
  Seal s = new_seal();
  std::string provisional = s.id;
  s.secure(&pair.signing_key);
  ASSERT_TRUE(s.content_hash && s.chain_hash && s.signature);
  // Taken from the finished seal, the canonical bytes still give the stored hash, so they cannot
  // depend on the id, hashes or signature that secure fills in.
  EXPECT_EQ(*s.content_hash, blake3_hex(canonical_bytes(s)));
  // Without a parent seal hash the chain hash covers the content hash text alone; with one, as
  // below, the parent's 64 characters come first and the content hash follows.
  EXPECT_EQ(*s.chain_hash, blake3_hex(*s.content_hash));
  EXPECT_EQ(s.signature->size(), 128u);
  EXPECT_TRUE(verify_signature(*s.content_hash, *s.signature, pair.public_key));
  EXPECT_NE(s.id, provisional);
  EXPECT_EQ(s.compute_id(), s.id);

  // Securing a second time with the same key must change nothing, which needs a signature that is
  // the same for equal input.
  Seal again = s;
  again.secure(&pair.signing_key);
  EXPECT_EQ(again, s);

  const std::string parent_hash = std::string(64, 'c');
  Seal chained = new_seal(parent_hash);
  chained.secure(&pair.signing_key);
  EXPECT_EQ(*chained.chain_hash, blake3_hex(parent_hash + *chained.content_hash));
}

TEST(SealSecure, WithoutKeyStaysUnsigned) {
  Seal s = new_seal();
  // A null key means hashes and a final id but no signature, and the signature key is then absent
  // from the JSON, not null.
  s.secure(nullptr);
  EXPECT_FALSE(s.signature);
  EXPECT_EQ(s.to_compact_json().find("\"signature\""), std::string::npos);
  EXPECT_EQ(s.compute_id(), s.id);
}

TEST(SealSecure, WorkspaceChangesIdButNotHashes) {
  Seal main_seal = new_seal();
  // The second seal is a copy, because another call to new_seal could carry a different timestamp
  // and change the hashes for a reason unrelated to the workspace.
  Seal other = main_seal;
  other.workspace = "feature";
  main_seal.secure(nullptr);
  other.secure(nullptr);
  EXPECT_EQ(other.content_hash, main_seal.content_hash);
  EXPECT_EQ(other.chain_hash, main_seal.chain_hash);
  EXPECT_NE(other.id, main_seal.id);
}

TEST(SealSecure, VerifiesAfterRoundTripAndDetectsTampering) {
  KeyPair pair = generate_keypair();
  Seal s = new_seal(std::string(64, 'd'));
  s.secure(&pair.signing_key);
  auto read = Seal::parse(s.to_pretty_json());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(verifies(*read, pair.public_key));
  EXPECT_FALSE(verifies(*read, generate_keypair().public_key));

  struct Tamper {
    const char* name;
    void (*apply)(Seal&);
  };
  // The workspace case is caught by the id check alone, since neither hash changes with the
  // workspace.
  const std::vector<Tamper> tampers = {
      {"summary", [](Seal& x) { x.summary += "!"; }},
      {"change hash", [](Seal& x) { x.changes[0].new_hash = std::string(64, 'e'); }},
      {"parent", [](Seal& x) { x.parent = "other-parent"; }},
      {"parent seal hash", [](Seal& x) { x.parent_seal_hash = std::string(64, 'f'); }},
      {"workspace", [](Seal& x) { x.workspace = "elsewhere"; }},
  };
  for (const auto& t : tampers) {
    Seal copy = *read;
    t.apply(copy);
    // The altered copy must still parse, so that its rejection comes from verifies() and not from
    // the reader.
    auto reread = Seal::parse(copy.to_pretty_json());
    ASSERT_TRUE(reread) << t.name;
    EXPECT_FALSE(verifies(*reread, pair.public_key)) << t.name;
  }
}

}  // namespace
}  // namespace zorv
