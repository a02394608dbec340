#include "core/convergence/data_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv {
namespace {

// Each side adds one line to a block of a settings file; the merged text
// holds both. One key set twice in one block makes the merge a conflict
// (a reader keeps one value and drops the other); two keys merge.
TEST(DataKeys, OneKeyAddedTwiceToABlockIsAProblem) {
  struct Case {
    std::string path, base;
    std::string left_line, left_after;  // a line the left adds after a base line
    std::string right_line, right_after;
    bool problem;
  };
  const std::string ini = "[server]\nhost = a\n\n[client]\nretries = 1\n";
  const std::string env = "# local settings\nDB_HOST=localhost\nDB_PORT=5432\n";
  const std::string css = "@media (min-width: 600px) {\n  .card { padding: 4px; }\n}\n\n.card {\n  color: red;\n}\n\n"
                          "@font-face {\n  font-family: A;\n}\n";
  const std::string make = "all: build\n\nbuild:\n\tgo build ./...\n\ntest:\n\tgo test ./...\n";
  const std::string docker = "FROM alpine:3.19 AS build\nRUN make\n\nFROM scratch\nCOPY --from=build /out /\n";
  const std::string host = "host = a\n";
  const std::string red = "  color: red;\n";
  const std::vector<Case> cases = {
      {"app.ini", ini, "port = 80\n", host, "port = 8080\n", host, true},
      {"app.ini", ini, "port = 80\n", host, "Port: 80\n", "[server]\n", true},
      {"app.ini", ini, "port = 80\n", host, "timeout = 5\n", host, false},
      {"app.ini", ini, "port = 80\n", host, "port = 81\n", "retries = 1\n", false},
      {"setup.cfg", ini, "[tool]\nx = 1\n", "retries = 1\n", "[tool]\ny = 2\n", "retries = 1\n", true},
      {".env", env, "API_KEY=one\n", "DB_PORT=5432\n", "API_KEY=two\n", "DB_PORT=5432\n", true},
      {".env.local", env, "export DEBUG=1\n", "# local settings\n", "DEBUG=0\n", "DB_PORT=5432\n", true},
      {"prod.env", env, "DEBUG=1\n", "DB_HOST=localhost\n", "LOG_LEVEL=info\n", "DB_HOST=localhost\n", false},
      {"site.css", css, "  margin: 0;\n", red, "  margin: 2px;\n", red, true},
      // another rule of one selector sets it too: the cascade drops one
      {"site.css", css, "\n.card {\n  margin: 0;\n}\n", "  color: red;\n}\n", "  margin: 2px;\n", red, true},
      {"site.css", css, "  margin: 0;\n", red, "  border: none;\n", red, false},
      // one selector inside and outside a media query: each its own
      {"site.css", css, "  .card { margin: 0; }\n", "  .card { padding: 4px; }\n", "  margin: 2px;\n", red, false},
      {"site.css", css, "\n@font-face {\n  font-family: B;\n}\n", "  font-family: A;\n}\n", "", red, false},
      // a target given two recipes: make keeps the later
      {"Makefile", make, "\nfmt:\n\tgofmt -w .\n", "\tgo build ./...\n", "\nfmt:\n\tgo fmt ./...\n", "\tgo test ./...\n", true},
      {"Makefile", make, "\nfmt:\n\tgofmt -w .\n", "\tgo build ./...\n", "\nvet:\n\tgo vet ./...\n", "\tgo test ./...\n", false},
      // prerequisites added to a target, and special targets, repeat freely
      {"rules.mk", make, "\nall: fmt\n.PHONY: fmt\n", "\tgo test ./...\n", "\nall: vet\n.PHONY: vet\n", "\tgo build ./...\n", false},
      {"Dockerfile", docker, "ENV LOG_LEVEL=debug\n", "FROM alpine:3.19 AS build\n", "ENV MODE=x LOG_LEVEL=info\n", "RUN make\n", true},
      {"Dockerfile", docker, "ARG VERSION\n", "FROM alpine:3.19 AS build\n", "ARG VERSION=1\n", "FROM scratch\n", false},
      {"Dockerfile", docker, "ENV A=1\n", "FROM alpine:3.19 AS build\n", "ENV B 2\n", "RUN make\n", false},
  };
  const auto insert = [](std::string text, const std::string& line, const std::string& after) {
    if (!line.empty()) text.insert(text.find(after) + after.size(), line);
    return text;
  };
  for (const Case& c : cases) {
    const std::string left = insert(c.base, c.left_line, c.left_after);
    const std::string right = insert(c.base, c.right_line, c.right_after);
    const std::string merged = insert(left, c.right_line, c.right_after);
    const std::string problem = data_key_problem(c.path, c.base, left, right, merged);
    EXPECT_EQ(!problem.empty(), c.problem) << c.path << " +" << c.left_line << " +" << c.right_line << ": " << problem;
    // Either side alone is sound.
    EXPECT_EQ(data_key_problem(c.path, c.base, left, c.base, left), "") << c.path << " " << c.left_line;
    EXPECT_EQ(data_key_problem(c.path, c.base, c.base, right, right), "") << c.path << " " << c.right_line;
  }
}

// One side renames or removes a shell function with its uses; the other
// side's new lines run it by its old name.
TEST(DataKeys, ShellFunctionRemovedButRunAnew) {
  const std::string base = "set -e\n\npush() {\n  docker push \"$1\"\n}\n\nmain() {\n  push \"$TAG\"\n}\n\nmain\n";
  const std::string renamed =
      "set -e\n\npublish() {\n  docker push \"$1\"\n}\n\nmain() {\n  publish \"$TAG\"\n}\n\nmain\n";
  struct Case {
    std::string added;  // the right side's lines, put after main
    bool problem;
  };
  const std::vector<Case> cases = {
      {"\nrelease() {\n  push \"$TAG-latest\"\n}\n", true},
      {"\nrelease() {\n  build && push \"$TAG\"\n}\n", true},
      // a new line that repeats one the base has elsewhere
      {"\nrelease() {\n  push \"$TAG\"\n}\n", true},
      {"\nrelease() {\n  echo \"$(push)\"\n}\n", true},
      // a word, a variable or an argument of that name is no run of it
      {"\nrelease() {\n  echo push done\n  PUSH=1\n  log push\n}\n", false},
      {"\nrelease() {\n  publish \"$TAG\"\n}\n", false},
  };
  const std::string tail = "\nmain\n";
  const auto with = [&](const std::string& text, const std::string& added) {
    return text.substr(0, text.size() - tail.size()) + added + tail;
  };
  for (const Case& c : cases) {
    const std::string right = with(base, c.added);
    const std::string merged = with(renamed, c.added);
    EXPECT_EQ(!data_key_problem("deploy.sh", base, renamed, right, merged).empty(), c.problem) << c.added;
    EXPECT_EQ(!data_key_problem("deploy.sh", base, right, renamed, merged).empty(), c.problem) << c.added << " (swapped)";
  }
  // Still defined on the renaming side under its old name too: no problem.
  EXPECT_EQ(data_key_problem("deploy.sh", base, base + "\npublish() {\n  :\n}\n", with(base, cases[0].added),
                             with(base, cases[0].added) + "\npublish() {\n  :\n}\n"),
            "");
}

}  // namespace
}  // namespace zorv
