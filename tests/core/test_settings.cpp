/*
 * Exercises ZorvSettings through real settings.json files in temporary directories. A record is
 * filled by load, or by set with dotted keys, read back through get or its fields, cleared by
 * unset and written by save. load returns a plain record, so a file it cannot use looks the same
 * as no file; the cause shows up in parse, which returns an error, and in save, which refuses to
 * replace such a file. set holds values to stricter rules than load does. The tests share only the
 * key table, and every directory and record is created afresh inside the test that uses it.
 */
#include "core/store/settings.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The full dotted names, as get, set and unset take them. The bare group name "convergence" is
// absent because it is not a setting of its own. A new setting needs an entry here and one in the
// table of SettingsUnset to be covered by both.
constexpr const char* kAllKeys[] = {
    "default_agent",        "default_format",           "enforce_scope",
    "auto_seal_on_exit",    "convergence.strategy",     "convergence.auto_resolve",
    "convergence.auto_resolve_min_confidence",
};

TEST(SettingsLoad, MissingFileGivesEmptySettingsAndSaveWritesEmptyObject) {
  TempDir dir;
  ZorvSettings s = ZorvSettings::load(dir.path());
  EXPECT_EQ(s, ZorvSettings{});
  // An unset value is nullopt and not an empty string; the two differ, since default_agent may be
  // set to "".
  for (const char* key : kAllKeys) EXPECT_EQ(s.get(key), std::nullopt) << key;
  ASSERT_TRUE(s.save(dir.path()));
  // Unset members are left out rather than written as null, and nothing follows the closing brace,
  // not even a newline.
  EXPECT_EQ(read_text(dir / "settings.json"), "{}");
}

// Every malformed or unreadable file loads as the empty settings and is left
// as it was: valid members next to a bad one are not read either.
TEST(SettingsLoad, MalformedFilesGiveEmptySettingsAndStayUntouched) {
  // Each text carries a single fault: a wrong type, a repeated member at either level, a trailing
  // comma, text after the object, a root that is no object, or no content at all. Most of them
  // begin with a valid default_agent, so a loader that kept what it had read before the fault
  // would return "a" and differ from the empty record.
  const char* cases[] = {
      R"({"default_agent": "a", "enforce_scope": "true"})",
      R"({"default_agent": "a", "convergence": null})",
      R"({"default_agent": "a", "convergence": "manual"})",
      R"({"default_agent": "a", "convergence": 3})",
      R"({"default_agent": "a", "default_agent": "b"})",
      R"({"convergence": {"strategy": "manual", "strategy": "escalate"}})",
      R"({"convergence": {"auto_resolve_min_confidence": "0.5"}})",
      R"({"default_agent": "a",})",
      R"({"default_agent": "a"} trailing)",
      R"(["default_agent"])",
      "",
  };
  for (const char* content : cases) {
    TempDir dir;
    write_text(dir / "settings.json", content);
    EXPECT_EQ(ZorvSettings::load(dir.path()), ZorvSettings{}) << content;
    // Loading must have no effect on disk, so that the user can still repair the damaged text by
    // hand.
    EXPECT_EQ(read_text(dir / "settings.json"), content);
  }
}

TEST(SettingsLoad, UnreadableFileGivesEmptySettings) {
  TempDir dir;
  // A directory under the file's name exists but cannot be read as text, and this holds whatever
  // rights the test runs with, unlike a file with its permissions removed.
  std::filesystem::create_directory(dir / "settings.json");
  EXPECT_EQ(ZorvSettings::load(dir.path()), ZorvSettings{});

  TempDir bad_utf8;
  // The byte 0xff occurs in no valid UTF-8 text. An ordinary literal is needed here because a raw
  // string would keep the escape as four plain characters.
  write_text(bad_utf8 / "settings.json", "{\"default_agent\": \"\xff\"}");
  EXPECT_EQ(ZorvSettings::load(bad_utf8.path()), ZorvSettings{});
}

TEST(SettingsLoad, ReadsMembersKeepsStoredValuesAndSkipsUnknownOnes) {
  TempDir dir;
  // The members stand in another order than save writes them, so reading cannot depend on
  // position. A null for enforce_scope means unset, whereas a null for the convergence object
  // makes the whole file malformed.
  write_text(dir / "settings.json", R"({
    "default_agent": "alice",
    "default_format": "toon",
    "enforce_scope": null,
    "extra": {"anything": [1, 2]},
    "convergence": {"strategy": "most-recent", "auto_resolve": true,
                    "auto_resolve_min_confidence": 2, "other": 1},
    "auto_seal_on_exit": false
  })");
  ZorvSettings s = ZorvSettings::load(dir.path());
  EXPECT_EQ(s.default_agent, "alice");
  EXPECT_EQ(s.default_format, "toon");  // not held to the rules of set
  EXPECT_EQ(s.enforce_scope, std::nullopt);
  EXPECT_EQ(s.convergence.strategy, "most-recent");
  // get hands out the stored text even though set would reject "most-recent" as a strategy.
  EXPECT_EQ(s.get("convergence.strategy"), "most-recent");
  EXPECT_EQ(s.convergence.auto_resolve, true);
  // Loading checks the type but not the range: 2 is stored although set accepts only 0.0 to 1.0.
  EXPECT_EQ(s.convergence.auto_resolve_min_confidence, 2.0);  // integer accepted
  EXPECT_EQ(s.get("convergence.auto_resolve_min_confidence"), "2");
  EXPECT_EQ(s.auto_seal_on_exit, false);

  TempDir only_unknown;
  // An empty convergence object compares equal to an absent one, so it leaves no trace in the
  // record.
  write_text(only_unknown / "settings.json", R"({"theme": "dark", "convergence": {}})");
  EXPECT_EQ(ZorvSettings::load(only_unknown.path()), ZorvSettings{});
}

// parse reports what load swallows. The error text names the record that was expected at the point
// of failure, the nested one for a bad convergence and the outer one for a bad root.
TEST(SettingsParse, ErrorsNameTheExpectedRecord) {
  auto conv = ZorvSettings::parse(R"({"convergence": null})");
  ASSERT_FALSE(conv);
  EXPECT_EQ(conv.error().kind(), ErrorKind::Json);
  EXPECT_NE(conv.error().text().find("struct ConvergenceSettings"), std::string::npos) << conv.error().text();

  auto root = ZorvSettings::parse("[]");
  ASSERT_FALSE(root);
  EXPECT_NE(root.error().text().find("struct ZorvSettings"), std::string::npos) << root.error().text();

  // Neither the first nor the last of two equal members wins; the repetition itself is the error.
  auto dup = ZorvSettings::parse(R"({"enforce_scope": true, "enforce_scope": false})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().text().find("duplicate field `enforce_scope`"), std::string::npos);
}

// One row of a set test. Exactly one of error and get is filled: a null error selects the
// accepting branch, which builds a std::string from get, so get must not be null there. The error
// text omits the "invalid input: " prefix, which the loops add.
struct SetCase {
  const char* key;
  const char* value;
  const char* error;  // nullptr: accepted
  const char* get;    // text form after an accepted set
};

TEST(SettingsSet, ChecksValuesByKey) {
  // Values and keys are compared exactly, without trimming or folding case: "True", "false " and "
  // default_agent" are all refused, while default_agent itself takes any text here, with its
  // spaces kept. The key is what decides which check applies to a value.
  const SetCase cases[] = {
      {"default_agent", "", nullptr, ""},
      {"default_agent", " Bob ", nullptr, " Bob "},
      {"default_format", "human", nullptr, "human"},
      {"default_format", "json", nullptr, "json"},
      {"default_format", "toon", "invalid format 'toon' (expected 'human' or 'json')", nullptr},
      {"default_format", "JSON", "invalid format 'JSON' (expected 'human' or 'json')", nullptr},
      {"enforce_scope", "true", nullptr, "true"},
      {"enforce_scope", "True", "invalid bool 'True' (expected 'true' or 'false')", nullptr},
      {"auto_seal_on_exit", "false", nullptr, "false"},
      {"auto_seal_on_exit", "1", "invalid bool '1' (expected 'true' or 'false')", nullptr},
      {"convergence.auto_resolve", "false", nullptr, "false"},
      {"convergence.auto_resolve", "false ", "invalid bool 'false ' (expected 'true' or 'false')", nullptr},
      {"convergence.strategy", "manual", nullptr, "manual"},
      {"convergence.strategy", "escalate", nullptr, "escalate"},
      {"convergence.strategy", "orchestrator", nullptr, "orchestrator"},
      {"convergence.strategy", "most-recent",
       "invalid strategy 'most-recent' (expected 'escalate', 'manual', or 'orchestrator')", nullptr},
      {"convergence", "x", "unknown setting 'convergence'", nullptr},
      {"Default_agent", "x", "unknown setting 'Default_agent'", nullptr},
      {" default_agent", "x", "unknown setting ' default_agent'", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh record for each row lets the rejecting branch compare against the empty record and
    // so prove that a refused set changes nothing.
    ZorvSettings s;
    auto r = s.set(c.key, c.value);
    if (c.error) {
      ASSERT_FALSE(r) << c.key << "=" << c.value;
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(r.error().message(), std::string("invalid input: ") + c.error);
      EXPECT_EQ(s, ZorvSettings{}) << "rejected value changed the record";
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful result.
      ASSERT_TRUE(r) << c.key << "=" << c.value << ": " << r.error().message();
      EXPECT_EQ(s.get(c.key), std::string(c.get)) << c.key;
    }
  }
}

TEST(SettingsSet, ConfidenceSyntaxRangeAndTextForm) {
  // Syntax and range are told apart by their messages. "inf", "NaN" and "1e400" are numbers in
  // form and fail the range check, whereas "0x1", "1e" and padded text fail as floats. Underflow
  // is no error: "1e-400" becomes 0, which lies in range. Accepted values come back in plain
  // decimal form, so "1E-7" reads as "0.0000001" and "1." as "1".
  const SetCase cases[] = {
      {"convergence.auto_resolve_min_confidence", "1", nullptr, "1"},
      {"convergence.auto_resolve_min_confidence", "0", nullptr, "0"},
      {"convergence.auto_resolve_min_confidence", "0.75", nullptr, "0.75"},
      {"convergence.auto_resolve_min_confidence", ".5", nullptr, "0.5"},
      {"convergence.auto_resolve_min_confidence", "1.", nullptr, "1"},
      {"convergence.auto_resolve_min_confidence", "+0.25", nullptr, "0.25"},
      {"convergence.auto_resolve_min_confidence", "5e-1", nullptr, "0.5"},
      {"convergence.auto_resolve_min_confidence", "1E-7", nullptr, "0.0000001"},
      {"convergence.auto_resolve_min_confidence", "0.1", nullptr, "0.1"},
      {"convergence.auto_resolve_min_confidence", "1e-400", nullptr, "0"},
      {"convergence.auto_resolve_min_confidence", "1.5", "confidence must be between 0.0 and 1.0", nullptr},
      {"convergence.auto_resolve_min_confidence", "-0.1", "confidence must be between 0.0 and 1.0", nullptr},
      {"convergence.auto_resolve_min_confidence", "1e400", "confidence must be between 0.0 and 1.0", nullptr},
      {"convergence.auto_resolve_min_confidence", "inf", "confidence must be between 0.0 and 1.0", nullptr},
      {"convergence.auto_resolve_min_confidence", "-Infinity", "confidence must be between 0.0 and 1.0", nullptr},
      {"convergence.auto_resolve_min_confidence", "NaN", "confidence must be between 0.0 and 1.0", nullptr},
      {"convergence.auto_resolve_min_confidence", "abc", "invalid float 'abc'", nullptr},
      {"convergence.auto_resolve_min_confidence", " 0.5", "invalid float ' 0.5'", nullptr},
      {"convergence.auto_resolve_min_confidence", "0.5 ", "invalid float '0.5 '", nullptr},
      {"convergence.auto_resolve_min_confidence", "0. 5", "invalid float '0. 5'", nullptr},
      {"convergence.auto_resolve_min_confidence", "", "invalid float ''", nullptr},
      {"convergence.auto_resolve_min_confidence", ".", "invalid float '.'", nullptr},
      {"convergence.auto_resolve_min_confidence", "1e", "invalid float '1e'", nullptr},
      {"convergence.auto_resolve_min_confidence", "0x1", "invalid float '0x1'", nullptr},
      {"convergence.auto_resolve_min_confidence", "0,5", "invalid float '0,5'", nullptr},
      {"convergence.auto_resolve_min_confidence", "--1", "invalid float '--1'", nullptr},
  };
  for (const auto& c : cases) {
    ZorvSettings s;
    auto r = s.set(c.key, c.value);
    if (c.error) {
      ASSERT_FALSE(r) << "'" << c.value << "'";
      EXPECT_EQ(r.error().message(), std::string("invalid input: ") + c.error);
      EXPECT_FALSE(s.convergence.auto_resolve_min_confidence.has_value());
    } else {
      ASSERT_TRUE(r) << "'" << c.value << "': " << r.error().message();
      EXPECT_EQ(s.get(c.key), std::string(c.get)) << "'" << c.value << "'";
    }
  }
}

TEST(SettingsGet, ConfidenceTextReadsBackAsTheSameNumber) {
  // These values strain the text form: 1.0 / 3.0 needs all its digits, 5e-324 is the smallest
  // positive double, and 0.9999999999999999 would turn into 1 if it were rounded.
  for (double v : {0.1, 1.0 / 3.0, 0.123456789012345, 1e-7, 5e-324, 0.9999999999999999}) {
    ZorvSettings s;
    // The field is assigned directly, so the number under test has not already passed through the
    // text parser of set.
    s.convergence.auto_resolve_min_confidence = v;
    auto text = s.get("convergence.auto_resolve_min_confidence");
    ASSERT_TRUE(text);
    // No exponent is allowed, so 5e-324 must be spelled with 323 zeros after the decimal point
    // before its first nonzero digit.
    EXPECT_EQ(text->find_first_of("eE"), std::string::npos) << *text;
    ZorvSettings back;
    ASSERT_TRUE(back.set("convergence.auto_resolve_min_confidence", *text)) << *text;
    // Exact equality is intended, since a tolerance would hide digits lost in the text.
    EXPECT_EQ(back.convergence.auto_resolve_min_confidence, v) << *text;
  }
}

TEST(SettingsSave, WritesIndentedMembersInFieldOrderAndReadsBack) {
  TempDir dir;
  ZorvSettings s;
  // The calls run in a different order from the expected file, which shows that the output follows
  // the fields and not the order of setting.
  ASSERT_TRUE(s.set("auto_seal_on_exit", "true"));
  ASSERT_TRUE(s.set("convergence.auto_resolve_min_confidence", "1"));
  ASSERT_TRUE(s.set("convergence.strategy", "manual"));
  ASSERT_TRUE(s.set("enforce_scope", "false"));
  ASSERT_TRUE(s.set("default_agent", ""));
  ASSERT_TRUE(s.save(dir.path()));
  // default_agent is written although empty, because it was set, while the two members that were
  // never set do not appear. The confidence is written as 1.0 here, where get would return "1".
  EXPECT_EQ(read_text(dir / "settings.json"),
            "{\n"
            "  \"default_agent\": \"\",\n"
            "  \"enforce_scope\": false,\n"
            "  \"convergence\": {\n"
            "    \"strategy\": \"manual\",\n"
            "    \"auto_resolve_min_confidence\": 1.0\n"
            "  },\n"
            "  \"auto_seal_on_exit\": true\n"
            "}");
  EXPECT_EQ(ZorvSettings::load(dir.path()), s);
}

TEST(SettingsUnset, ClearsFieldsAndDropsEmptyConvergence) {
  TempDir dir;
  ZorvSettings s;
  ASSERT_TRUE(s.set("convergence.strategy", "manual"));
  ASSERT_TRUE(s.save(dir.path()));
  EXPECT_EQ(read_text(dir / "settings.json"), "{\n  \"convergence\": {\n    \"strategy\": \"manual\"\n  }\n}");

  // The strategy was the only member of convergence, so clearing it must also remove the object
  // from the file; otherwise an empty pair of braces would remain.
  ASSERT_TRUE(s.unset("convergence.strategy"));
  ASSERT_TRUE(s.unset("convergence.strategy"));  // already unset: still fine
  ASSERT_TRUE(s.save(dir.path()));
  EXPECT_EQ(read_text(dir / "settings.json"), "{}");

  const std::pair<const char*, const char*> values[] = {
      {"default_agent", "a"},           {"default_format", "json"},
      {"enforce_scope", "true"},        {"auto_seal_on_exit", "true"},
      {"convergence.strategy", "manual"}, {"convergence.auto_resolve", "true"},
      {"convergence.auto_resolve_min_confidence", "0.5"},
  };
  for (const auto& [key, value] : values) {
    ZorvSettings one;
    ASSERT_TRUE(one.set(key, value));
    // Confirms that the value was present, so the nullopt after unset cannot come from a set that
    // did nothing.
    ASSERT_TRUE(one.get(key)) << key;
    ASSERT_TRUE(one.unset(key));
    EXPECT_EQ(one.get(key), std::nullopt) << key;
    EXPECT_EQ(one, ZorvSettings{}) << key;
  }

  auto r = s.unset("convergence");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message(), "invalid input: unknown setting 'convergence'");
}

TEST(SettingsKeys, ExactKeyNamesOnly) {
  for (const char* key : kAllKeys) EXPECT_TRUE(ZorvSettings::is_valid_key(key)) << key;
  // The near misses are the group name, a wrong capital, a trailing space, the empty key and a
  // member name without its "convergence." prefix.
  for (const char* key : {"convergence", "Enforce_scope", "enforce_scope ", "", "auto_resolve"}) {
    EXPECT_FALSE(ZorvSettings::is_valid_key(key)) << key;
  }
  ZorvSettings s;
  // With default_agent filled, a lookup that ignored case would return "a" below. For an unknown
  // key get returns nullopt, just as for an unset one, so only is_valid_key, set and unset tell
  // the two apart.
  s.default_agent = "a";
  EXPECT_EQ(s.get("convergence"), std::nullopt);
  EXPECT_EQ(s.get("DEFAULT_AGENT"), std::nullopt);
}

TEST(SettingsSave, MissingDirectoryFailsWithIo) {
  TempDir dir;
  // save does not create the directory it is given; even after the failure nothing may exist at
  // that path.
  auto r = ZorvSettings{}.save(dir / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

// `load` reads a damaged file as the empty settings, so a save after it
// would replace everything the file held with the one change.
TEST(SettingsSave, FileThatCannotBeReadIsRefusedAndKept) {
  const char* cases[] = {
      R"({"default_agent": "alice", "convergence": {"strategy": "man)",  // truncated
      R"({"enforce_scope": "true"})",                                     // wrong type
      "{\"default_agent\": \"\xff\"}",                                   // not UTF-8
  };
  for (const char* content : cases) {
    TempDir dir;
    const auto state = dir / ".zorv";
    write_text(state / "settings.json", content);
    ZorvSettings s = ZorvSettings::load(state);
    ASSERT_TRUE(s.set("default_format", "json"));
    auto r = s.save(state);
    ASSERT_FALSE(r) << content;
    const std::string msg = r.error().message();
    // The reason in the brackets depends on the damage, so only the text around it is compared.
    EXPECT_TRUE(msg.starts_with("cannot update .zorv/settings.json: it cannot be read (")) << msg;
    EXPECT_TRUE(msg.ends_with("): fix or remove it first")) << msg;
    EXPECT_EQ(read_text(state / "settings.json"), content);
  }

  TempDir dir;
  std::filesystem::create_directory(dir / "settings.json");
  // No load came before this save, so save must itself look at what already stands under the
  // file's name.
  auto r = ZorvSettings{}.save(dir.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("cannot be read"), std::string::npos) << r.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json"));
}

}  // namespace
}  // namespace zorv
