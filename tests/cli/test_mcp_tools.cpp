// The MCP tools in-process: the catalogue, the input schemas, the decoding
// of arguments and the command line each tool builds, run against a fake
// host that records what it is asked to run. Every command line is also
// parsed with the real grammar, so a tool cannot build one the program
// rejects or reads differently.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "core/foundation/jsonio.hpp"
#include "mcp/params.hpp"
#include "mcp/spec_add.hpp"
#include "mcp/tool.hpp"
#include "support/test_support.hpp"

namespace zorv::mcp {
namespace {

using Argv = std::vector<std::string>;

// Every test below that runs a tool does so in one path: find_tool picks the route by name, its
// call function decodes a JSON value and builds an argument vector, and run_zorv on this host
// records that vector and answers it with a canned outcome. The helper ran hands back the single
// recorded vector, and parsed turns it into the typed command that the assertions read. The state
// shared within a test is the host's call list, so most tests build a new host for each case to
// start from an empty one. The schema tests need no host, because they read the catalogue
// directly.
class FakeHost : public ToolHost {
 public:
  // This identity turns up as --agent=claude-code-1a2b in the expected command lines wherever the
  // arguments name no agent.
  const std::string& agent_id() const override { return id_; }
  // The vector is recorded before the answer is computed, so a command that is answered with an
  // error still counts in calls. The tests that expect exactly two or three commands rely on this.
  ToolOutcome run_zorv(const Argv& args) const override {
    calls.push_back(args);
    return answer(args);
  }

  // By default each command succeeds with the text "done". A test can replace this function to
  // make a command report an error, or to return an unexpected ProtocolError as if it had never
  // started.
  std::function<ToolOutcome(const Argv&)> answer = [](const Argv&) -> ToolOutcome {
    return ToolResult{"done", false};
  };
  // Mutable because run_zorv is const and call() takes the host by const reference, yet each run
  // must be recorded.
  mutable std::vector<Argv> calls;

 private:
  // The same literal is repeated in the expected vectors and texts below, so the two must change
  // together.
  std::string id_ = "claude-code-1a2b";
};

// Returns a pointer into the catalogue, not a copy, which relies on tool_catalogue() handing out
// entries that outlive this call. The name must match exactly, and an unknown one gives nullptr.
const ToolRoute* find_tool(std::string_view name) {
  for (const auto& r : tool_catalogue()) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Takes the arguments as JSON text, so a case can hold things a built value would lose, such as a
// repeated key or the spelling 1e1.
ToolOutcome call(const FakeHost& host, std::string_view tool, std::string_view arguments) {
  const ToolRoute* route = find_tool(tool);
  if (route == nullptr) {
    // ADD_FAILURE marks the test as failed and carries on. The ASSERT macros cannot be used here,
    // since they return without a value and this function has to return an outcome.
    ADD_FAILURE() << "no tool " << tool;
    return ToolResult{};
  }
  return route->call(host, json::Json::parse(arguments));
}

// Brackets each argument so that spaces and empty arguments show in failure messages: {"seal",
// "--summary=did it"} prints as [seal], [--summary=did it]. The string is empty only before the
// first argument, because even an empty one adds "[]".
std::string joined(const Argv& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "[" : ", [") + a + "]";
  return s;
}

// The argument vector parsed as the child would parse it.
Commands parsed(const Argv& argv) {
  // Works on a copy, so the caller's vector stays as the tool built it and can still be compared
  // or printed.
  Argv full = argv;
  // The tools build their vectors without a program name, while the parser is given one in first
  // place. Without this line the subcommand would stand where the program name belongs.
  full.insert(full.begin(), "zorv");
  auto r = cli::parse_command_line(full);
  // The parser returns either a ParseExit, carrying a text to print, or a Cli. Both a rejected
  // line and one that merely ends in printed text fail the test here.
  if (auto* exit = std::get_if<cli::ParseExit>(&r)) {
    ADD_FAILURE() << joined(argv) << " does not parse:\n" << exit->text;
    // A placeholder command, so that there is something to return after the failure. A caller that
    // then asks std::get for the command it expected gets an exception instead of made-up values.
    return Commands{Commands::McpServe{}};
  }
  return std::move(std::get<Cli>(r).command);
}

// The one command line a single-command tool ran.
Argv ran(std::string_view tool, std::string_view arguments) {
  // The host is local to each call, so the count below covers this one tool run and nothing before
  // it.
  FakeHost host;
  auto outcome = call(host, tool, arguments);
  // The streamed message is evaluated only when the expectation fails, so error() is not read on
  // an outcome that holds a value.
  EXPECT_TRUE(outcome.has_value()) << tool << " " << arguments << ": " << outcome.error().message;
  // Exactly one command is required, so a tool that runs several, such as zorv_spec_add, has to be
  // tested through call() and host.calls instead.
  EXPECT_EQ(host.calls.size(), 1u) << tool << " " << arguments;
  // EXPECT_EQ does not stop the function, so the empty list is checked again before front() is
  // used.
  return host.calls.empty() ? Argv{} : host.calls.front();
}

// The order is part of what is tested: names are compared by position, and the description checks
// at the end use fixed indices. Inserting a tool means adding its name at the same place and
// shifting the indices after it.
TEST(McpCatalogue, TwentyTwoToolsInRouteOrder) {
  const std::vector<std::string_view> names = {"zorv_context",
                                               "zorv_seal",
                                               "zorv_spec_add",
                                               "zorv_spec_done",
                                               "zorv_status",
                                               "zorv_diff",
                                               "zorv_log",
                                               "zorv_show",
                                               "zorv_spec_status",
                                               "zorv_spec_show",
                                               "zorv_spec_reopen",
                                               "zorv_finish",
                                               "zorv_summary",
                                               "zorv_restore",
                                               "zorv_converge",
                                               "zorv_verify",
                                               "zorv_doctor",
                                               "zorv_workspace_create",
                                               "zorv_workspace_list",
                                               "zorv_workspace_status",
                                               "zorv_workspace_delete",
                                               "zorv_task"};
  auto routes = tool_catalogue();
  // Fatal, because the loop indexes routes by the length of names and would run past the end of a
  // shorter catalogue.
  ASSERT_EQ(routes.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(routes[i].name, names[i]);
    EXPECT_FALSE(routes[i].description.empty()) << names[i];
    // Each tool carries its own record's schema.
    EXPECT_EQ(routes[i].input_schema()["description"],
              "Parameters for " + std::string(names[i]) + " tool.");
  }
  // Index 0 is zorv_context, 13 is zorv_restore and 18 is zorv_workspace_list. The escaped bytes
  // are the UTF-8 form of an em dash, and the space after the last one ends the hex escape.
  EXPECT_EQ(routes[0].description,
            "Get structured project state \xE2\x80\x94 specs, seals, files, agent activity. Run "
            "this FIRST at "
            "the start of every task.");
  EXPECT_EQ(routes[13].description,
            "Restore working directory to a previous seal's state. Every seal is an immutable "
            "snapshot. Use "
            "zorv_log to find the seal ID.");
  EXPECT_EQ(routes[18].description,
            "List all workspaces \xE2\x80\x94 names, paths, spec counts, and active status.");
}

// Both lists are compared in order, so the fields must be given here in the order in which the
// schema emits them.
struct SchemaCase {
  std::string_view tool;
  std::string_view title;
  std::vector<std::string> properties;
  std::vector<std::string> required;
};

// Checks the parts that all schemas share by rule rather than by full text, so a new tool needs
// just one row here. The row also has to name which fields are required, since the nullable check
// is derived from that list.
TEST(McpSchemas, TitlesPropertiesAndRequiredFields) {
  const std::vector<SchemaCase> cases = {
      {"zorv_context", "ContextParams", {"spec", "format"}, {}},
      {"zorv_seal",
       "SealParams",
       {"summary", "spec", "agent", "paths", "allow_empty"},
       {"summary"}},
      {"zorv_spec_add", "SpecAddParams", {"summary", "description"}, {"summary"}},
      {"zorv_spec_done", "SpecDoneParams", {"id", "summary"}, {}},
      {"zorv_status", "StatusParams", {"completed", "active", "agent", "spec"}, {}},
      {"zorv_diff", "DiffParams", {"spec", "agent", "stat"}, {}},
      {"zorv_log", "LogParams", {"spec", "agent", "all", "limit"}, {}},
      {"zorv_show", "ShowParams", {"seal_id", "diff"}, {"seal_id"}},
      {"zorv_spec_status", "SpecStatusParams", {"state", "format"}, {}},
      {"zorv_spec_show", "SpecShowParams", {"id"}, {"id"}},
      {"zorv_spec_reopen", "SpecReopenParams", {"id"}, {"id"}},
      {"zorv_finish", "FinishParams", {"specs", "message", "strategy", "dry_run"}, {}},
      {"zorv_summary", "SummaryParams", {"format"}, {}},
      {"zorv_restore", "RestoreParams", {"seal_id"}, {"seal_id"}},
      {"zorv_converge", "ConvergeParams", {"strategy", "dry_run"}, {}},
      {"zorv_verify", "VerifyParams", {"chain", "all_chains", "seal"}, {}},
      {"zorv_doctor", "DoctorParams", {"fix"}, {}},
      {"zorv_workspace_create",
       "WorkspaceCreateParams",
       {"name", "path", "specs", "from"},
       {"name"}},
      {"zorv_workspace_list", "WorkspaceListParams", {"format"}, {}},
      {"zorv_workspace_status", "WorkspaceStatusParams", {"name", "format"}, {}},
      {"zorv_workspace_delete", "WorkspaceDeleteParams", {"name", "keep_files", "discard_unsealed"}, {"name"}},
      {"zorv_task", "TaskParams", {"title", "id"}, {"title"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const json::Json& doc = find_tool(c.tool)->input_schema();
    // The keys are gathered in iteration order, which makes this a check of their order as well as
    // of their presence.
    std::vector<std::string> top;
    for (const auto& [key, value] : doc.items()) top.push_back(key);
    std::vector<std::string> expected_top = {"$schema", "title", "description", "type",
                                             "properties"};
    // A tool without required fields has no "required" key at all, rather than an empty array. For
    // zorv_doctor the expected list therefore ends at "properties".
    if (!c.required.empty()) expected_top.push_back("required");
    EXPECT_EQ(top, expected_top);
    EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(doc["title"], c.title);
    EXPECT_EQ(doc["type"], "object");
    std::vector<std::string> props;
    for (const auto& [name, field] : doc["properties"].items()) {
      props.push_back(name);
      bool required = std::find(c.required.begin(), c.required.end(), name) != c.required.end();
      // Single types only, and every optional field nullable.
      EXPECT_TRUE(field["type"].is_string()) << name;
      // The key must be present on optional fields and wholly absent on required ones. A required
      // field with "nullable": false would fail here too.
      EXPECT_EQ(field.contains("nullable"), !required) << name;
      if (!required) {
        EXPECT_EQ(field["nullable"], true) << name;
      }
      // The description has to be the first key of each property, ahead of the type.
      EXPECT_EQ(field.begin().key(), "description") << name;
    }
    EXPECT_EQ(props, c.properties);
    if (!c.required.empty()) {
      EXPECT_EQ(doc["required"], json::Json(c.required));
    }
  }
  // The same document every time: built once.
  EXPECT_EQ(&find_tool("zorv_seal")->input_schema(), &input_schema_for<SealParams>());
}

// Comparing the compact dump pins key order, number form and escaping, which a comparison of
// single values would miss. A reworded description therefore has to be changed here as well.
TEST(McpSchemas, DocumentsByteForByte) {
  EXPECT_EQ(
      json::dump_compact(input_schema_for<ShowParams>()),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"ShowParams",)"
      R"("description":"Parameters for zorv_show tool.","type":"object","properties":{)"
      R"("seal_id":{"description":"The seal ID to inspect (from zorv log).","type":"string"},)"
      R"("diff":{"description":"Include full diff output.","type":"boolean","nullable":true}},)"
      R"("required":["seal_id"]})");
  // This record covers two things the previous one lacks: an unsigned integer, which adds "format"
  // and "minimum" between type and nullable, and a schema that ends without "required".
  EXPECT_EQ(
      json::dump_compact(input_schema_for<LogParams>()),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"LogParams",)"
      R"("description":"Parameters for zorv_log tool.","type":"object","properties":{)"
      R"("spec":{"description":"Filter to seals for a specific spec.","type":"string","nullable":true},)"
      R"("agent":{"description":"Filter to seals from a specific agent.","type":"string","nullable":true},)"
      R"("all":{"description":"Show complete history (default: recent only).","type":"boolean",)"
      R"("nullable":true},"limit":{"description":"Maximum number of seals to show.","type":"integer",)"
      R"("format":"uint32","minimum":0,"nullable":true}}})");
  // For an array, the element type sits under "items", and nullable applies to the list as a
  // whole, not to its elements.
  EXPECT_EQ(
      json::dump_compact(input_schema_for<SealParams>()["properties"]["paths"]),
      R"({"description":"Specific file paths to seal (default: all changes).","type":"array",)"
      R"("items":{"type":"string"},"nullable":true})");
  // In the raw literal, \n and \" are the two-character JSON escapes of the dumped text. The
  // description itself holds a real line break and real quotes.
  EXPECT_EQ(
      json::dump_compact(input_schema_for<SpecAddParams>()["properties"]["summary"]),
      R"({"description":"Brief description of your task (5-15 words). Zorv generates a unique ID )"
      R"(automatically.\nExample: \"Add OAuth2 authentication to login page\"","type":"string"})");
  // One field name, different texts per record.
  EXPECT_EQ(input_schema_for<ContextParams>()["properties"]["format"]["description"],
            "Output format: 'toon' (token-optimized, default) or 'json'.");
  EXPECT_EQ(input_schema_for<SummaryParams>()["properties"]["format"]["description"],
            "Output format: 'commit' for commit msg, 'pr' for PR description.");
  EXPECT_EQ(input_schema_for<WorkspaceStatusParams>()["properties"]["format"]["description"],
            "Output format: 'human' (default) or 'json'.");
}

TEST(McpDecoding, ErrorMessagesAndNoChild) {
  // message holds only the part after the common prefix. An empty one means that the arguments
  // must decode, which the cases with escaped quotes and control characters use.
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string message;
  };
  // A wrong type is reported ahead of a missing field: {"spec":7} complains about the 7, not about
  // the absent summary. Among several wrong types the first in the arguments wins, not the first
  // in the record, as the two cases with both summary and spec show. Key names are case-sensitive,
  // so "Summary" leaves summary missing. Nothing is converted: 10.0 and "10" are no u32, and 1 is
  // no boolean. The number 4294967296 is 2^32, one more than a u32 can hold.
  const std::vector<Case> cases = {
      {"zorv_seal", "{}", "missing field `summary`"},
      {"zorv_seal", R"({"summary":null})", "invalid type: null, expected a string"},
      {"zorv_seal", R"({"spec":7})", "invalid type: integer `7`, expected a string"},
      {"zorv_seal", R"({"summary":"s","paths":"a.py"})",
       R"(invalid type: string "a.py", expected a sequence)"},
      {"zorv_seal", R"({"summary":"s","paths":["a.py",3]})",
       "invalid type: integer `3`, expected a string"},
      {"zorv_seal", R"({"summary":"s","paths":["a.py",null]})",
       "invalid type: null, expected a string"},
      {"zorv_seal", R"({"Summary":"s"})", "missing field `summary`"},
      {"zorv_seal", R"({"summary":{},"spec":1})", "invalid type: map, expected a string"},
      {"zorv_seal", R"({"spec":[],"summary":{}})", "invalid type: sequence, expected a string"},
      {"zorv_seal", R"({"summary":"s","allow_empty":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {"zorv_log", R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"zorv_log", R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
      {"zorv_log", R"({"limit":10.5})", "invalid type: floating point `10.5`, expected u32"},
      {"zorv_log", R"({"limit":10.0})", "invalid type: floating point `10.0`, expected u32"},
      {"zorv_log", R"({"limit":1e1})", "invalid type: floating point `10.0`, expected u32"},
      {"zorv_log", R"({"limit":"10"})", R"(invalid type: string "10", expected u32)"},
      {"zorv_log", R"({"limit":true})", "invalid type: boolean `true`, expected u32"},
      {"zorv_doctor", R"({"fix":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {"zorv_doctor", R"({"fix":1})", "invalid type: integer `1`, expected a boolean"},
      {"zorv_show", R"({"seal_id":"a\"b\\c\nd\re\tf"})", ""},  // decodes
      {"zorv_show", R"({"seal_id":false})", "invalid type: boolean `false`, expected a string"},
      {"zorv_spec_show", R"({"id":"q\"\\\n\r\t"})", ""},
      {"zorv_task", R"({"title":5,"id":"x"})", "invalid type: integer `5`, expected a string"},
      {"zorv_task", R"({"title":"t","id":"a\"b\\c\nd\re\tf"})", ""},
      {"zorv_workspace_delete", R"({"keep_files":true})", "missing field `name`"},
      {"zorv_context", R"({"spec":"x\"y\n"})", ""},
      {"zorv_context", R"({"format":["toon"]})", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.arguments));
    FakeHost host;
    auto outcome = call(host, c.tool, c.arguments);
    if (c.message.empty()) {
      EXPECT_TRUE(outcome.has_value());
      continue;
    }
    // Fatal, because the next lines read error(), which exists only on a failed outcome.
    ASSERT_FALSE(outcome.has_value());
    // Bad arguments come back as a protocol error with this one code, whichever field or type is
    // at fault. The message alone tells the cases apart.
    EXPECT_EQ(outcome.error().code, -32602);
    EXPECT_EQ(outcome.error().message, "failed to deserialize parameters: " + c.message);
    EXPECT_TRUE(host.calls.empty());
  }
  // The quoted string's escapes, on a field that must not be a string.
  FakeHost host;
  // Parsing turns the escapes into a real quote, backslash, newline, carriage return and tab. The
  // error message must escape them again, so that it stays on one line and shows where the quoted
  // value ends.
  auto quoted = call(host, "zorv_log", R"({"limit":"a\"b\\c\nd\re\tf"})");
  ASSERT_FALSE(quoted.has_value());
  EXPECT_EQ(
      quoted.error().message,
      R"(failed to deserialize parameters: invalid type: string "a\"b\\c\nd\re\tf", expected u32)");
}

// The cases come from the catalogue itself, so a text field added to a tool is covered without a
// change here. The test string is built with its length of 6, since the constructor for plain C
// strings would stop after "keep".
TEST(McpDecoding, NulInAnyTextIsRefusedBeforeAnyCommand) {
  // Every text of every tool, found through its schema: a NUL would cut
  // the value short where it becomes an argument of the command.
  const std::string nul("keep\0x", 6);
  const std::string message =
      R"(failed to deserialize parameters: invalid value: string "keep\u{0}x", expected a string )"
      "without NUL characters";
  // Counts the fields that were tried. If the schemas changed shape and no field matched, the
  // loops would do nothing and the test would pass unnoticed but for the check after them.
  std::size_t texts = 0;
  for (const ToolRoute& route : tool_catalogue()) {
    const json::Json& schema = route.input_schema();
    json::Json valid = json::Json::object();
    // Fills each required field with a plain string, so that the NUL is the only thing wrong with
    // the arguments. This works because the required fields are all texts; one of another type
    // would need its own filler here.
    for (const auto& name : schema.value("required", json::Json::array())) valid[name] = "ok";
    for (const auto& [name, field] : schema["properties"].items()) {
      // Starts again from the valid set for each field, so a bad value never carries over to the
      // next one.
      json::Json arguments = valid;
      if (field["type"] == "string") {
        arguments[name] = nul;
      } else if (field["type"] == "array") {
        // The bad text comes second, after a good one, so a check of just the first element would
        // not pass.
        arguments[name] = json::Json::array({"ok", nul});
      } else {
        // Booleans and integers carry no text, so there is nowhere to put a NUL.
        continue;
      }
      ++texts;
      SCOPED_TRACE(std::string(route.name) + " " + name);
      FakeHost host;
      auto outcome = route.call(host, arguments);
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, -32602);
      EXPECT_EQ(outcome.error().message, message);
      EXPECT_TRUE(host.calls.empty());
    }
  }
  EXPECT_GT(texts, 0u);
  // Other control characters are data, passed on whole.
  EXPECT_EQ(ran("zorv_spec_done", R"({"id":"a\u0001b"})").back(), std::string("a\x01" "b"));
}

TEST(McpDecoding, AbsentNullEmptyAndRepeatedValues) {
  // Four rules in one input: an empty string is a value, null means the same as an absent key, an
  // empty array is present and differs from an absent one, and an unknown key is ignored.
  auto seal = decode_params<SealParams>(
      json::Json::parse(R"({"summary":"","spec":null,"paths":[],"x":{}})"));
  ASSERT_TRUE(seal.has_value());
  EXPECT_EQ(seal->summary, "");
  EXPECT_FALSE(seal->spec.has_value());
  ASSERT_TRUE(seal->paths.has_value());
  EXPECT_TRUE(seal->paths->empty());

  // The command line spells this option with a hyphen, but the field name has an underscore. The
  // hyphenated key counts as unknown and leaves the field unset without an error.
  auto hyphen =
      decode_params<SealParams>(json::Json::parse(R"({"summary":"s","allow-empty":true})"));
  ASSERT_TRUE(hyphen.has_value());
  EXPECT_FALSE(hyphen->allow_empty.has_value());

  // When a key is repeated, the last value wins.
  auto repeated = decode_params<SealParams>(json::Json::parse(R"({"summary":"a","summary":"b"})"));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->summary, "b");

  // 4294967295 is 2^32 - 1, the largest value accepted, and one below the case refused above. Zero
  // is the lower end and is kept as a value, not taken as unset.
  auto limits = decode_params<LogParams>(json::Json::parse(R"({"limit":4294967295})"));
  ASSERT_TRUE(limits.has_value());
  EXPECT_EQ(limits->limit, 4294967295u);
  EXPECT_EQ(decode_params<LogParams>(json::Json::parse(R"({"limit":0})"))->limit, 0u);

  // A request without `arguments` decodes like an empty object.
  for (const char* tool : {"zorv_status", "zorv_log", "zorv_doctor"}) {
    FakeHost host;
    // A default-constructed Json is null. These tools have no required fields, so decoding null as
    // an empty object succeeds.
    EXPECT_TRUE(find_tool(tool)->call(host, json::Json()).has_value()) << tool;
  }
  FakeHost host;
  // Null is the exception: another value that is not an object, such as an array, is refused with
  // the name of the record it should have been.
  auto not_object = find_tool("zorv_seal")->call(host, json::Json::parse("[1]"));
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().message,
            "failed to deserialize parameters: invalid type: sequence, expected struct SealParams");
}

// The whole vector is compared, so the order of options counts as well as their presence. That
// order is the tool's own and does not follow the arguments: the seal case gives spec last, yet
// --spec comes before the paths.
TEST(McpToolArgv, CommandLinesForTypicalInputs) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    Argv argv;
  };
  // Option values are joined with "=", and positional values follow "--". An empty paths list
  // becomes --paths=, while an absent one adds nothing. For zorv_converge the strategy
  // three-way-merge is left out, giving the same line as no strategy, and a dry run replaces
  // --apply. For zorv_finish, --yes stays even in a dry run. zorv_verify falls back to --chain
  // unless a seal or all chains are asked for, even when chain is false.
  const std::vector<Case> cases = {
      {"zorv_context", "{}", {"context", "--format=toon"}},
      {"zorv_context",
       R"({"format":"json","spec":"auth"})",
       {"context", "--format=json", "--spec=auth"}},
      {"zorv_seal",
       R"({"summary":"did it"})",
       {"seal", "--summary=did it", "--agent=claude-code-1a2b"}},
      {"zorv_seal",
       R"({"summary":"s","agent":"bot","paths":["a.py","b.py"],"allow_empty":true,"spec":"x"})",
       {"seal", "--summary=s", "--agent=bot", "--spec=x", "--path=a.py", "--path=b.py",
        "--allow-empty"}},
      {"zorv_seal",
       R"({"summary":"s","allow_empty":false,"paths":[]})",
       {"seal", "--summary=s", "--agent=claude-code-1a2b", "--paths="}},
      {"zorv_spec_done", "{}", {"spec", "done", "--agent=claude-code-1a2b"}},
      {"zorv_spec_done",
       R"({"id":"auth","summary":"all done"})",
       {"spec", "done", "--summary=all done", "--agent=claude-code-1a2b", "--", "auth"}},
      {"zorv_status", R"({"completed":false,"active":true})", {"status", "--active"}},
      {"zorv_status",
       R"({"completed":true,"agent":"a","spec":"s"})",
       {"status", "--completed", "--agent=a", "--spec=s"}},
      {"zorv_diff",
       R"({"spec":"s","agent":"a","stat":true})",
       {"diff", "--spec=s", "--agent=a", "--stat"}},
      {"zorv_log", R"({"limit":5,"all":true})", {"log", "--all", "--limit=5"}},
      {"zorv_log", R"({"spec":"s"})", {"log", "--spec=s"}},
      {"zorv_show", R"({"seal_id":"abc","diff":true})", {"show", "--diff", "--", "abc"}},
      {"zorv_spec_status", "{}", {"spec", "status"}},
      {"zorv_spec_status",
       R"({"state":"active","format":"json"})",
       {"spec", "status", "--state=active", "--format=json"}},
      {"zorv_spec_show", R"({"id":"auth"})", {"spec", "show", "--", "auth"}},
      {"zorv_spec_reopen", R"({"id":"auth"})", {"spec", "reopen", "--", "auth"}},
      {"zorv_finish", "{}", {"finish", "--yes"}},
      {"zorv_finish",
       R"({"strategy":"per-spec","dry_run":true})",
       {"finish", "--yes", "--strategy=per-spec", "--dry-run"}},
      {"zorv_summary", "{}", {"summary", "--format=commit"}},
      {"zorv_summary", R"({"format":"pr"})", {"summary", "--format=pr"}},
      {"zorv_restore", R"({"seal_id":"abc"})", {"restore", "--force", "--", "abc"}},
      {"zorv_converge", "{}", {"converge-all", "--apply"}},
      {"zorv_converge",
       R"({"strategy":"three-way-merge","dry_run":false})",
       {"converge-all", "--apply"}},
      {"zorv_converge",
       R"({"strategy":"escalate"})",
       {"converge-all", "--strategy=escalate", "--apply"}},
      {"zorv_converge",
       R"({"strategy":"most-recent","dry_run":true})",
       {"converge-all", "--strategy=most-recent", "--dry-run"}},
      {"zorv_verify", "{}", {"verify", "--chain"}},
      {"zorv_verify", R"({"chain":false,"all_chains":false})", {"verify", "--chain"}},
      {"zorv_verify", R"({"seal":"abc"})", {"verify", "--seal=abc"}},
      {"zorv_verify", R"({"all_chains":true})", {"verify", "--all-chains"}},
      {"zorv_doctor", R"({"fix":true})", {"doctor", "--fix"}},
      {"zorv_workspace_create",
       R"({"name":"w1","path":"wsdir/w1","specs":"a,b","from":"w0"})",
       {"workspace", "create", "--path=wsdir/w1", "--specs=a,b", "--from=w0", "--", "w1"}},
      {"zorv_workspace_create",
       R"({"name":"w1","path":"a/../b"})",
       {"workspace", "create", "--path=a/../b", "--", "w1"}},
      {"zorv_workspace_list", R"({"format":"json"})", {"workspace", "list", "--format=json"}},
      {"zorv_workspace_status", "{}", {"workspace", "status"}},
      {"zorv_workspace_status",
       R"({"name":"w1","format":"json"})",
       {"workspace", "status", "--format=json", "--", "w1"}},
      {"zorv_workspace_delete", R"({"name":"w1"})", {"workspace", "delete", "--force", "--", "w1"}},
      {"zorv_workspace_delete",
       R"({"name":"w1","keep_files":true})",
       {"workspace", "delete", "--force", "--keep-files", "--", "w1"}},
      {"zorv_workspace_delete",
       R"({"name":"w1","discard_unsealed":true})",
       {"workspace", "delete", "--force", "--discard-unsealed", "--", "w1"}},
      {"zorv_task", R"({"title":"Add login"})", {"task", "--", "Add login"}},
      {"zorv_task",
       R"({"title":"Add login","id":"login"})",
       {"task", "--id=login", "--", "Add login"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.arguments));
    Argv argv = ran(c.tool, c.arguments);
    EXPECT_EQ(argv, c.argv) << joined(argv);
    // The parsed command is dropped on purpose: parsed() itself fails the test when the grammar
    // rejects the line.
    parsed(argv);
  }
}

// Each value here looks like an option, a subcommand or a separator. Reading the parsed command
// back shows that it landed in its own field and switched nothing else on.
TEST(McpToolArgv, HostileTextsStayData) {
  auto seal = std::get<Commands::Seal>(
      parsed(ran("zorv_seal",
                 R"({"summary":"-fix typo","spec":"--help","agent":"-x","paths":["-a","--b"]})"))
          .value);
  EXPECT_EQ(seal.summary, "-fix typo");
  EXPECT_EQ(seal.spec, "--help");
  EXPECT_EQ(seal.agent, "-x");
  EXPECT_EQ(seal.paths, (Argv{"-a", "--b"}));
  // A comma inside a path is part of it, not a separator.
  auto commas = std::get<Commands::Seal>(
      parsed(ran("zorv_seal", R"({"summary":"s","paths":["a,b.py","c.py"]})")).value);
  EXPECT_EQ(commas.paths, (Argv{"a,b.py", "c.py"}));

  // The id follows "--", so the parser takes --help as the seal to show instead of as a request
  // for help.
  auto show = std::get<Commands::Show>(parsed(ran("zorv_show", R"({"seal_id":"--help"})")).value);
  EXPECT_EQ(show.seal_id, "--help");
  EXPECT_FALSE(show.diff);
  EXPECT_EQ(
      std::get<Commands::Restore>(parsed(ran("zorv_restore", R"({"seal_id":"-h"})")).value).seal_id,
      "-h");

  // "list" could be taken for a subcommand and "--" for the separator, so the test also checks
  // that task.command stays empty. The vector for the last title ends in two "--": the first ends
  // the options, the second is the title.
  for (std::string title : {"list", "--keep-files", "-", "--"}) {
    SCOPED_TRACE(title);
    auto task = std::get<Commands::Task>(
        parsed(ran("zorv_task", json::dump_compact(json::Json{{"title", title}, {"id", "--x"}})))
            .value);
    EXPECT_EQ(task.title, title);
    EXPECT_EQ(task.id, "--x");
    EXPECT_FALSE(task.command.has_value());
  }

  // Workspace commands are nested, so this unwraps two levels and returns the inner variant, from
  // which the caller picks the alternative it expects.
  auto workspace = [](std::string_view tool, const json::Json& args) {
    return std::get<Commands::Workspace>(parsed(ran(tool, json::dump_compact(args))).value)
        .command.value;
  };
  // The name is spelled like a real option of this command, so keep_files must stay false. force
  // is true because the tool adds --force itself, whatever the arguments say.
  auto del = std::get<WorkspaceCommands::Delete>(
      workspace("zorv_workspace_delete", {{"name", "--keep-files"}}));
  EXPECT_EQ(del.name, "--keep-files");
  EXPECT_FALSE(del.keep_files);
  EXPECT_TRUE(del.force);
  auto made = std::get<WorkspaceCommands::Create>(
      workspace("zorv_workspace_create", {{"name", "-w"}, {"specs", "-s"}, {"from", "--help"}}));
  EXPECT_EQ(made.name, "-w");
  EXPECT_EQ(made.specs, "-s");
  EXPECT_EQ(made.from, "--help");
  // "list" is itself a workspace subcommand, and here it has to arrive as the name of a workspace.
  EXPECT_EQ(
      std::get<WorkspaceCommands::Status>(workspace("zorv_workspace_status", {{"name", "list"}}))
          .name,
      "list");

  auto spec = [](std::string_view tool, const json::Json& args) {
    return std::get<Commands::Spec>(parsed(ran(tool, json::dump_compact(args))).value)
        .command.value;
  };
  // The id "--agent" must not disturb the real --agent option, which still carries the host's
  // identity.
  auto done =
      std::get<SpecCommands::Done>(spec("zorv_spec_done", {{"id", "--agent"}, {"summary", "-s"}}));
  EXPECT_EQ(done.id, "--agent");
  EXPECT_EQ(done.summary, "-s");
  EXPECT_EQ(done.agent, "claude-code-1a2b");
  EXPECT_EQ(std::get<SpecCommands::Show>(spec("zorv_spec_show", {{"id", "-h"}})).id, "-h");
  EXPECT_EQ(std::get<SpecCommands::Reopen>(spec("zorv_spec_reopen", {{"id", "--"}})).id, "--");
  EXPECT_EQ(std::get<SpecCommands::Status>(spec("zorv_spec_status", {{"state", "-x"}})).state,
            "-x");

  auto context = std::get<Commands::Context>(
      parsed(ran("zorv_context", R"({"spec":"-1"})")).value);
  EXPECT_EQ(context.spec, "-1");
  // A format name that looks like a flag reaches the parser as the value,
  // which refuses it as no known format.
  EXPECT_EQ(ran("zorv_context", R"({"format":"-j"})"), (Argv{"context", "--format=-j"}));
  EXPECT_EQ(std::get<Commands::Log>(parsed(ran("zorv_log", R"({"spec":"--all"})")).value).spec,
            "--all");
  EXPECT_EQ(
      std::get<Commands::Verify>(parsed(ran("zorv_verify", R"({"seal":"--chain"})")).value).seal,
      "--chain");
  // The tool does not check the strategy against a list of known names. Apart from the values it
  // treats specially, the text goes to the command as it stands.
  EXPECT_EQ(
      std::get<Commands::ConvergeAll>(parsed(ran("zorv_converge", R"({"strategy":"--x"})")).value)
          .strategy,
      "--x");
  EXPECT_EQ(std::get<Commands::Finish>(parsed(ran("zorv_finish", R"({"strategy":"--auto"})")).value)
                .strategy,
            "--auto");
}

// These arguments decode well but ask for something the tool does not offer. The refusal is a
// ToolResult with is_error set, so has_value() is true, unlike the decoding failures, which come
// back as protocol errors.
TEST(McpToolArgv, UnsupportedInputsAreToolErrors) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view named;
  };
  // named is a piece of the expected message: a bad value stands in single quotes, a bad field in
  // backquotes. The path a/../../b goes one level down and two up, so it ends outside the project,
  // while a/../b among the typical inputs goes one down and one up and is accepted.
  const std::vector<Case> cases = {
      {"zorv_converge", R"({"strategy":"most-complete"})", "'most-complete'"},
      {"zorv_finish", R"({"specs":"a,b"})", "`specs`"},
      {"zorv_finish", R"({"message":"msg","dry_run":true})", "`message`"},
      {"zorv_log", R"({"agent":"bot"})", "`agent`"},
      {"zorv_spec_status", R"({"state":"committed"})", "'committed'"},
      {"zorv_workspace_create", R"({"name":"w","path":"/tmp/elsewhere"})", "`path`"},
      {"zorv_workspace_create", R"({"name":"w","path":"../sibling"})", "`path`"},
      {"zorv_workspace_create", R"({"name":"w","path":"a/../../b"})", "`path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.arguments));
    FakeHost host;
    auto outcome = call(host, c.tool, c.arguments);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->is_error);
    // The text has to name both the culprit and the tool, so that the reader of the answer knows
    // what to change.
    EXPECT_NE(outcome->text.find(c.named), std::string::npos) << outcome->text;
    EXPECT_NE(outcome->text.find(c.tool), std::string::npos) << outcome->text;
    EXPECT_TRUE(host.calls.empty());
  }
}

// A relative path whose first directory is a link out of the project
// leaves it as surely as "..": the command is never run.
TEST(McpToolArgv, WorkspacePathThroughALinkOutOfTheProjectIsRefused) {
  namespace fs = std::filesystem;
  zorv::testing::TempDir project;
  zorv::testing::TempDir elsewhere;
  fs::create_directory(project / "inside");
  fs::create_directory_symlink(elsewhere.path(), project / "out");
  fs::create_directory_symlink(project / "inside", project / "in");
  // The tool resolves relative paths against the working directory, so the test has to move into
  // the project. That directory belongs to the whole process, which is why the old one is kept
  // here and put back at the end.
  const fs::path before = fs::current_path();
  fs::current_path(project.path());
  // The link is tried as a parent, as the path itself and behind "..". For in/../out/ws it makes
  // no difference whether "in/.." is dropped as text or followed through the link: both lead to
  // out, and so out of the project.
  for (const char* path : {"out/ws", "out", "in/../out/ws"}) {
    SCOPED_TRACE(path);
    FakeHost host;
    auto outcome = call(host, "zorv_workspace_create",
                        std::string(R"({"name":"w","path":")") + path + "\"}");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->is_error);
    EXPECT_NE(outcome->text.find("`path`"), std::string::npos) << outcome->text;
    EXPECT_TRUE(host.calls.empty());
  }
  // A link that stays inside, and a directory not made yet, are fine.
  for (const char* path : {"in/ws", "new/ws"}) {
    SCOPED_TRACE(path);
    FakeHost host;
    auto outcome = call(host, "zorv_workspace_create",
                        std::string(R"({"name":"w","path":")") + path + "\"}");
    ASSERT_TRUE(outcome.has_value());
    // One recorded command shows that the path was let through, since a refusal leaves the list
    // empty.
    EXPECT_EQ(host.calls.size(), 1u);
  }
  fs::current_path(before);
}

// Separates the two ways a run can go wrong. A command that ran and failed stays a result with
// is_error set and its own text, while one that could not be started stays a protocol error with
// the host's code.
TEST(McpToolArgv, OutcomeOfTheCommandPassesUnchanged) {
  FakeHost host;
  host.answer = [](const Argv&) -> ToolOutcome { return ToolResult{"error: no seal 'zz'", true}; };
  auto failed = call(host, "zorv_show", R"({"seal_id":"zz"})");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text, "error: no seal 'zz'");
  EXPECT_TRUE(failed->is_error);

  host.answer = [](const Argv&) -> ToolOutcome {
    return std::unexpected(ProtocolError{-32603, "Failed to run zorv: No such file or directory"});
  };
  auto unstarted = call(host, "zorv_status", "{}");
  ASSERT_FALSE(unstarted.has_value());
  EXPECT_EQ(unstarted.error().code, -32603);
}

TEST(McpSpecAdd, UnclaimedSpecScan) {
  struct Case {
    std::string_view listing;
    Argv ids;
  };
  // A spec counts when its status is exactly "pending" or "in-progress" and nobody holds it. A
  // missing or null claimed_by means unclaimed, and so does a number, but an empty string counts
  // as a claim. Entries that are not objects, or whose id is not a string, are skipped without
  // ending the scan. Order and duplicates are kept, and a listing that is not an array gives no
  // ids.
  const std::vector<Case> cases = {
      {"[]", {}},
      {R"([{"id":"a","status":"pending"},{"id":"b","status":"complete"},)"
       R"({"id":"c","status":"in-progress","claimed_by":null}])",
       {"a", "c"}},
      {R"([{"id":"a","status":"pending","claimed_by":""},{"id":"b","status":"in-progress","claimed_by":"x"}])",
       {}},
      {R"([{"id":"a","status":"Pending"},{"id":"b","status":"in_progress"},{"id":"c","status":"pending "},)"
       R"({"id":"d","status":"blocked"},{"id":"e"},{"id":"f","status":1}])",
       {}},
      {R"([3,"x",[],{"id":7,"status":"pending"},{"status":"pending"},{"id":"g","status":"pending","claimed_by":5}])",
       {"g"}},
      {R"([{"id":"d","status":"pending"},{"id":"d","status":"pending"}])", {"d", "d"}},
      // Withdrawn specs are no work to take up; other lifecycle states are.
      {R"([{"id":"a","status":"pending","lifecycle_state":"cancelled"},)"
       R"({"id":"b","status":"in-progress","lifecycle_state":"archived"},)"
       R"({"id":"c","status":"pending","lifecycle_state":"stale"},{"id":"d","status":"pending","lifecycle_state":7}])",
       {"c", "d"}},
      {R"({"id":"a","status":"pending"})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unclaimed_spec_ids(json::Json::parse(c.listing)), c.ids) << c.listing;
  }
}

TEST(McpSpecAdd, CreatedSpecId) {
  // The marker must start a line, though not the first one, so a leading space already gives
  // "unknown". The id is the rest of that line with blanks and the carriage return trimmed. A
  // marker with nothing after it gives an empty id, not "unknown".
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"spec added: x-1\n  title: t", "x-1"},
      {"spec added:  x-1 \r\nmore", "x-1"},
      {"note\nspec added: y-2", "y-2"},
      {"spec added:", ""},
      {"nothing here\n", "unknown"},
      {" spec added: z", "unknown"},
      {"", "unknown"},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(created_spec_id(text), id) << text;
}

// Answers the three commands of the spec-adding tool from fixed texts.
FakeHost spec_add_host(std::optional<ToolOutcome> precheck, ToolOutcome create,
                       ToolOutcome listing) {
  FakeHost host;
  // Captures by copy, because the function lives on in the returned host after the parameters are
  // gone.
  host.answer = [=](const Argv& argv) -> ToolOutcome {
    // The two status commands differ only in their format: json is the check for unclaimed specs
    // before the creation, toon the listing after it. Without a given pre-check, the empty array
    // stands for a project with no specs.
    if (argv == Argv{"spec", "status", "--format=json"}) {
      return precheck.value_or(ToolResult{"[]", false});
    }
    if (argv.size() >= 2 && argv[1] == "add") return create;
    if (argv == Argv{"spec", "status", "--format=toon"}) return listing;
    // A command that matches none of the three fails the test, so a changed format or an extra
    // step cannot slip through with a default answer.
    ADD_FAILURE() << "unexpected command " << joined(argv);
    return ToolResult{};
  };
  return host;
}

TEST(McpSpecAdd, RunsThreeCommandsAndComposesTheAnswer) {
  FakeHost host = spec_add_host(
      ToolResult{
          R"([{"id":"old-1","status":"pending"},{"id":"old-2","status":"in-progress","claimed_by":"b"},)"
          R"({"id":"old-3","status":"complete"}])",
          false},
      ToolResult{"spec added: new-1\n  claimed by claude-code-1a2b", false},
      ToolResult{"specs[2]: ...", false});
  // The empty description is passed on as --description= rather than dropped, and the summary
  // starts with a hyphen to show that it is protected here as well.
  auto outcome = call(host, "zorv_spec_add", R"({"summary":"-fix typo","description":""})");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->is_error);
  // The parts come in the order of the steps, with the warning last although its check ran first.
  // Only old-1 is counted, since old-2 is claimed and old-3 is complete.
  EXPECT_EQ(
      outcome->text,
      "spec added: new-1\n  claimed by claude-code-1a2b\n\nspec created: new-1\n\nproject specs:\n"
      "specs[2]: ...\n\nWARNING: 1 unclaimed spec(s) already exist: [old-1]. Did you mean to use "
      "`zorv "
      "spec claim <id>` instead of creating a new spec?");
  // Fatal, because the lines below index the second call.
  ASSERT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[1],
            (Argv{"spec", "add", "--agent=claude-code-1a2b", "--description=", "--", "-fix typo"}));
  auto add = std::get<SpecCommands::Add>(
      std::get<Commands::Spec>(parsed(host.calls[1]).value).command.value);
  EXPECT_EQ(add.summary, "-fix typo");
  EXPECT_EQ(add.description, "");
  EXPECT_EQ(add.agent, "claude-code-1a2b");
  for (const auto& argv : host.calls) parsed(argv);
}

TEST(McpSpecAdd, FailuresOfEachStep) {
  // The creation succeeds in every round of the loop, so the answer stays a success. Neither the
  // pre-check nor the failing listing, whose own is_error is true, may turn it into an error.
  const ToolResult added{"spec added: n-1", false};
  // A pre-check that fails, cannot start or prints no array leaves the warning out.
  for (const ToolOutcome& precheck :
       {ToolOutcome{ToolResult{"error: not a zorv repository", true}},
        ToolOutcome{std::unexpected(ProtocolError{-32603, "Failed to run zorv: x"})},
        ToolOutcome{ToolResult{"[1] trailing", false}},
        ToolOutcome{ToolResult{R"({"id":"a"})", false}}}) {
    FakeHost host = spec_add_host(precheck, added, ToolResult{"error: listing failed", true});
    auto outcome = call(host, "zorv_spec_add", R"({"summary":"s"})");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->is_error);
    // A failed listing still stands under its heading.
    EXPECT_EQ(outcome->text,
              "spec added: n-1\n\nspec created: n-1\n\nproject specs:\nerror: listing failed");
  }

  // A refused creation is the answer, without listing or warning.
  FakeHost refused =
      spec_add_host(ToolResult{R"([{"id":"a","status":"pending"}])", false},
                    ToolResult{"error: not a zorv repository", true}, ToolResult{"x", false});
  auto outcome = call(refused, "zorv_spec_add", R"({"summary":"s"})");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->is_error);
  EXPECT_EQ(outcome->text, "error: not a zorv repository");
  // The two calls are the pre-check and the creation. The listing was not run, and the unclaimed
  // spec "a" found beforehand is not mentioned in the answer.
  EXPECT_EQ(refused.calls.size(), 2u);

  // A listing that cannot be started is treated differently from one that runs and fails: the
  // protocol error becomes the answer, although the creation before it went through.
  FakeHost unstarted =
      spec_add_host(std::nullopt, ToolResult{"no marker", false},
                    std::unexpected(ProtocolError{-32603, "Failed to run zorv: gone"}));
  auto lost = call(unstarted, "zorv_spec_add", R"({"summary":"s"})");
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().code, -32603);

  FakeHost unmarked =
      spec_add_host(std::nullopt, ToolResult{"created something", false}, ToolResult{"", false});
  auto unknown = call(unmarked, "zorv_spec_add", R"({"summary":"s"})");
  ASSERT_TRUE(unknown.has_value());
  // Without the marker the id falls back to "unknown" and the tool still succeeds. An empty
  // listing leaves its heading with nothing below it.
  EXPECT_EQ(unknown->text, "created something\n\nspec created: unknown\n\nproject specs:\n");
}

}  // namespace
}  // namespace zorv::mcp
