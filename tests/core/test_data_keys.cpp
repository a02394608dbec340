/*
 * Feeds data_key_problem a path, a base text, the two sides' texts and their merge, and checks
 * whether it returns an empty string (nothing wrong) or a message. Most tests list rows for
 * expect_problems, which makes the texts by inserting lines into a base; tests where a side
 * rewrites or removes text put the texts together themselves. A row that must be reported often
 * stands beside a near twin that must not, so a rule made too wide or too narrow fails one of the
 * two. The path takes part in the verdict: the same texts can pass under another file name.
 */
#include "core/convergence/data_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv {
namespace {

// Each side inserts lines after a base line; the merged text holds both.
struct Inserted {
  std::string path, base;
  // A line may really be several lines, or empty for a side that changes nothing. The matching
  // after text is the anchor it goes behind; an empty anchor means the top of the file.
  std::string left_line, left_after;
  std::string right_line, right_after;
  // Whether the merge of both insertions must be reported. One side's insertion alone must not be,
  // whatever this says.
  bool problem;
};

// Builds left, right and merged texts from each row and runs the check three times: on the real
// merge, then with the right side unchanged, then with the left side unchanged. The checks are
// non-fatal, so one failing row does not hide the rows after it.
void expect_problems(const std::vector<Inserted>& cases) {
  // Takes the text by value, so the base stays as it was for the next call. Only the first
  // occurrence of the anchor counts: where the text repeats it, the line lands behind the earliest
  // copy. An empty anchor is found at position 0 and has no length, so the line goes to the very
  // top.
  const auto insert = [](std::string text, const std::string& line, const std::string& after) {
    if (!line.empty()) text.insert(text.find(after) + after.size(), line);
    return text;
  };
  for (const Inserted& c : cases) {
    const std::string left = insert(c.base, c.left_line, c.left_after);
    const std::string right = insert(c.base, c.right_line, c.right_after);
    // The right line is put into the left text, not the base. If both share an anchor, the right
    // line ends up in front: with host = a as the anchor, port = 80 and port = 8080 give host = a,
    // port = 8080, port = 80. The anchor is also searched among the left side's new lines, so it
    // can be found there earlier than in the base.
    const std::string merged = insert(left, c.right_line, c.right_after);
    const std::string problem = data_key_problem(c.path, c.base, left, right, merged);
    // Compares only whether a message came back; its wording is printed on failure but not fixed
    // by the rows.
    EXPECT_EQ(!problem.empty(), c.problem) << c.path << " +" << c.left_line << " +" << c.right_line << ": " << problem;
    // With the other side still equal to the base, the merge is just this side's own text. It has
    // to pass, so what a row reports comes from the two insertions meeting, not from either one.
    EXPECT_EQ(data_key_problem(c.path, c.base, left, c.base, left), "") << c.path << " " << c.left_line;
    EXPECT_EQ(data_key_problem(c.path, c.base, c.base, right, right), "") << c.path << " " << c.right_line;
  }
}

// Each side adds one line to a block of a settings file; the merged text
// holds both. One key set twice in one block makes the merge a conflict
// (a reader keeps one value and drops the other); two keys merge.
TEST(DataKeys, OneKeyAddedTwiceToABlockIsAProblem) {
  // Two sections give a key two possible homes. port behind host and port behind retries fall into
  // [server] and [client] and may coexist, while Port: 80 directly under [server] clashes with
  // port = 80 in spite of the capital, the colon and the equal value. A section header counts as
  // well: [tool] added by both sides is a problem even though one copy sets x and the other y.
  const std::string ini = "[server]\nhost = a\n\n[client]\nretries = 1\n";
  // export DEBUG=1 and DEBUG=0 set the same name, so the export prefix must not count when names
  // are compared. The rows use .env, .env.local and prod.env, which have to be treated alike.
  const std::string env = "# local settings\nDB_HOST=localhost\nDB_PORT=5432\n";
  // .card occurs in the media query and again at the top level, so a rule's identity is its
  // selector together with what encloses it. Two top-level .card rules are one: margin: 0 in the
  // left side's new rule and margin: 2px in the old one collide. A second @font-face is different,
  // since each such block describes a font of its own and font-family in both is normal.
  const std::string css = "@media (min-width: 600px) {\n  .card { padding: 4px; }\n}\n\n.card {\n  color: red;\n}\n\n"
                          "@font-face {\n  font-family: A;\n}\n";
  // What clashes is a target with two recipes. fmt gets gofmt on one side and go fmt on the other;
  // all: fmt and all: vet bring no recipe, so make joins their prerequisites.
  const std::string make = "all: build\n\nbuild:\n\tgo build ./...\n\ntest:\n\tgo test ./...\n";
  // Each FROM opens a stage. One ENV line can set several names, so MODE=x LOG_LEVEL=info repeats
  // the LOG_LEVEL of the other side's line in the first stage. ARG VERSION in the first stage and
  // ARG VERSION=1 in the second stand apart. In ENV B 2, the form with a space, the name is B.
  const std::string docker = "FROM alpine:3.19 AS build\nRUN make\n\nFROM scratch\nCOPY --from=build /out /\n";
  const std::string host = "host = a\n";
  const std::string red = "  color: red;\n";
  expect_problems({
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
  });
}

// Declarations of sources and configuration files that hold each once in
// their block: C macros (per conditional branch) and prototypes, protobuf
// field numbers (a "oneof"'s counting in its message), Terraform labelled
// blocks and attributes, nginx locations, requirements and go.mod modules.
TEST(DataKeys, DeclarationAddedTwiceIsAProblem) {
  // The include guard wraps the whole header, so lines behind #define A_H and behind the prototype
  // share one conditional branch, and two MAX definitions there clash. SEP is already defined
  // twice in the base, once on each side of #else, and the two EOL lines follow that pattern. C
  // has no overloading: int close_db(void) and void close_db(int hard) repeat one name although
  // their signatures differ.
  const std::string h = "#ifndef A_H\n#define A_H\n\n#ifdef _WIN32\n#define SEP '\\\\'\n#else\n#define SEP '/'\n#endif\n\n"
                        "int open_db(const char *path);\n\n#endif\n";
  // Field numbers are unique in a message, and a oneof does not open a new range. name = 3 goes
  // into User and age = 3 goes inside contact, behind email, yet both are number 3 of User; age =
  // 4 removes the clash.
  const std::string proto = "message User {\n  string id = 1;\n  oneof contact {\n    string email = 2;\n  }\n}\n";
  // Both sides add a function behind open, inside the braces of extern "C". The opening and the
  // closing brace stand in separate #ifdef sections, so a reader that took them for an ordinary
  // block, or missed one of them, would not see file-level declarations here.
  const std::string linkage = "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\nint open(const char *p);\n\n#ifdef __cplusplus\n}\n#endif\n";
  // The tags line of one side comes before the nested ebs_block_device and the other's after it,
  // so the resource has to be followed across its nested block.
  const std::string tf = "resource \"aws_instance\" \"web\" {\n  ami = \"x\"\n\n  ebs_block_device {\n    size = 8\n  }\n}\n";
  // location /api/ is inserted behind location / on one side and ahead of it on the other, both in
  // the same server. A second server block with its own listen is normal.
  const std::string nginx = "server {\n    listen 80;\n\n    location / {\n        root /srv;\n    }\n}\n";
  // The package name is what must be unique: Pydantic==2.5 and pydantic>=2.6 differ in case,
  // operator and version but name one package. A line with an environment marker, like tomli for
  // Python below 3.11, may stand beside one without.
  const std::string reqs = "flask==3.0.0\nrequests==2.31.0\n";
  const std::string gomod = "module m\n\nrequire (\n\tgithub.com/a/b v1.0.0\n)\n";
  const std::string pom = "<project>\n  <dependencies>\n    <dependency>\n      <groupId>junit</groupId>\n"
                          "      <artifactId>junit</artifactId>\n    </dependency>\n  </dependencies>\n</project>\n";
  // The group is fixed, so rows vary only artifact and version: slf4j-api at 2.0 and 1.7 repeat a
  // dependency, slf4j-api and slf4j-simple do not. Each block ends in the text the right side uses
  // as its anchor, so in the merge the right block goes behind the left side's new one, ahead of
  // junit.
  const auto dep = [](const std::string& artifact, const std::string& version) {
    return "    <dependency>\n      <groupId>org.slf4j</groupId>\n      <artifactId>" + artifact +
           "</artifactId>\n      <version>" + version + "</version>\n    </dependency>\n";
  };
  expect_problems({
      {"a.h", h, "int close_db(void);\n", "int open_db(const char *path);\n", "void close_db(int hard);\n", "#define A_H\n", true},
      {"a.h", h, "int close_db(void);\n", "int open_db(const char *path);\n", "int flush_db(void);\n", "#define A_H\n", false},
      // declarations inside an extern "C" block stand at file level
      {"c.h", linkage, "int flush(int h);\n", "int open(const char *p);\n", "void flush(int h, int hard);\n",
       "int open(const char *p);\n", true},
      {"c.h", linkage, "int flush(int h);\n", "int open(const char *p);\n", "int sync(int h);\n", "int open(const char *p);\n", false},
      {"a.h", h, "#define MAX 8\n", "#define A_H\n", "#define MAX 16\n", "int open_db(const char *path);\n", true},
      // the lines a macro continues onto declare nothing
      {"a.h", h, "#define CHECK(x) \\\n  do { if (!(x)) abort(); } while (0)\n", "#define A_H\n",
       "#define ENSURE(x) \\\n  do { if (!(x)) exit(1); } while (0)\n", "int open_db(const char *path);\n", false},
      // one macro in each branch of a conditional
      {"a.h", h, "#define EOL \"\\r\\n\"\n", "#define SEP '\\\\'\n", "#define EOL \"\\n\"\n", "#define SEP '/'\n", false},
      {"user.proto", proto, "  string name = 3;\n", "  string id = 1;\n", "  int32 age = 3;\n", "    string email = 2;\n", true},
      {"user.proto", proto, "  string name = 3;\n", "  string id = 1;\n", "  int32 age = 4;\n", "    string email = 2;\n", false},
      {"main.tf", tf, "  tags = {}\n", "  ami = \"x\"\n", "  tags = { a = \"b\" }\n", "    size = 8\n  }\n", true},
      {"main.tf", tf, "\nresource \"aws_eip\" \"ip\" {\n}\n", "    size = 8\n  }\n}\n", "\nresource \"aws_eip\" \"ip\" {\n}\n",
       "  ami = \"x\"\n  ", true},
      // a block without labels may repeat
      {"main.tf", tf, "\n  ebs_block_device {\n    size = 16\n  }\n", "    size = 8\n  }\n", "  monitoring = true\n",
       "  ami = \"x\"\n", false},
      {"site.conf", nginx, "\n    location /api/ {\n    }\n", "        root /srv;\n    }\n", "    location /api/ {\n    }\n\n",
       "    listen 80;\n\n", true},
      {"site.conf", nginx, "\nserver {\n    listen 81;\n}\n", "        root /srv;\n    }\n}\n", "    server_name a;\n", "    listen 80;\n", false},
      {"requirements.txt", reqs, "Pydantic==2.5\n", "flask==3.0.0\n", "pydantic>=2.6\n", "requests==2.31.0\n", true},
      {"requirements-dev.txt", reqs, "tomli==2.0; python_version < \"3.11\"\n", "flask==3.0.0\n", "tomli==2.0\n", "requests==2.31.0\n", false},
      {"go.mod", gomod, "\tgithub.com/c/d v1.1.0\n", "module m\n\nrequire (\n", "\tgithub.com/c/d v1.2.0\n", "\tgithub.com/a/b v1.0.0\n", true},
      {"go.mod", gomod, "\tgithub.com/c/d v1.1.0\n", "module m\n\nrequire (\n", "\tgithub.com/e/f v1.2.0\n", "\tgithub.com/a/b v1.0.0\n", false},
      {"pom.xml", pom, dep("slf4j-api", "2.0"), "  <dependencies>\n", dep("slf4j-api", "1.7"), "    </dependency>\n", true},
      {"pom.xml", pom, dep("slf4j-api", "2.0"), "  <dependencies>\n", dep("slf4j-simple", "2.0"), "    </dependency>\n", false},
  });
}

// The same for code no analyzer reads, by block: a Java or C++ member (a
// method by its parameter types: overloads are no repeat), a case label
// of one switch, a designated initialiser's field, one member in each
// preprocessor branch; and for files of one rule a line: property keys,
// CODEOWNERS patterns, CMake options, Gradle modules, Maven properties,
// HTML meta names (after a void element that has no end tag).
TEST(DataKeys, MemberOrRuleAddedTwiceIsAProblem) {
  // Methods are told apart by name and parameter types. add(int x) and add(int y) are the same
  // method, since parameter names do not count, while add(String x) is an overload; a field has
  // its name alone, so int limit and long limit clash. In the switch, case 2 is the identity and
  // its result is not.
  const std::string java = "class Repo {\n    private int count;\n\n    int size() {\n        return count;\n    }\n\n"
                           "    String name(int code) {\n        switch (code) {\n            case 1 -> \"one\";\n"
                           "            default -> \"?\";\n        }\n        return \"\";\n    }\n}\n";
  // The places behind clear() and behind #endif are both outside the conditional, so n_ is
  // declared twice there whatever its type. done() in the FAST branch and done() in the other are
  // never compiled together. size() const and size() differ in their qualifier and are two
  // functions.
  const std::string hpp = "class Buf {\npublic:\n    void clear();\n#ifdef FAST\n    void fill();\n#else\n    void zero();\n"
                          "#endif\n};\n";
  const std::string c = "static const struct ops o = {\n    .open = f_open,\n};\n";
  const std::string props = "# server\nserver.port=8080\n";
  const std::string owners = "*  @core\n/docs/ @docs\n";
  const std::string cmake = "project(tool)\noption(A \"a\" ON)\nadd_executable(tool main.cpp)\n";
  // A dependency is known by configuration, group and name. Versions 1.0 and 1.1 of com.b:x under
  // implementation repeat it; the same library under testImplementation is a separate entry.
  const std::string gradle = "dependencies {\n    implementation 'com.a:core:1.0'\n}\n";
  const std::string pom = "<project>\n  <properties>\n    <java.version>21</java.version>\n  </properties>\n</project>\n";
  const std::string html = "<head>\n  <meta charset=\"utf-8\">\n  <title>A</title>\n</head>\n";
  const std::string count = "    private int count;\n";
  // An operator is compared without its return type, parameter name or = default. The defaulted
  // <=> and the one returning std::strong_ordering both take a const Version& and are const, so
  // they are one function; == is another.
  const std::string version = "struct Version {\n    int major = 0;\n    int minor = 0;\n};\n";
  // The names Delete and Admin differ, but both are given 4, so the two members would be one value
  // under two names. 4 and 8 pass.
  const std::string perm = "[Flags]\npublic enum Perm\n{\n    None = 0,\n    Read = 1,\n    Write = 2,\n}\n";
  // A row is known by its first field, so "add" with cmd_add and "add" with cmd_append clash: a
  // search that stops at the first match would never reach the second handler.
  const std::string table = "static const struct command cmds[] = {\n    { \"help\", cmd_help },\n    { NULL, NULL },\n};\n";
  const std::string vat = "static class Rates\n{\n    public static decimal Vat(string c) => c switch\n    {\n"
                          "        \"DE\" => 0.19m,\n        _ => 0m,\n    };\n}\n";
  // The first type argument names the service. AddScoped with Smtp and AddSingleton with SendGrid
  // both register IMailer, so neither the lifetime nor the implementation keeps them apart; IClock
  // does.
  const std::string program = "var builder = WebApplication.CreateBuilder(args);\nbuilder.Services.AddControllers();\n";
  const std::string plugins = "plugins {\n    kotlin(\"jvm\") version \"1.9\"\n}\n";
  const std::string csproj = "<Project>\n  <ItemGroup>\n  </ItemGroup>\n</Project>\n";
  // Some rows carry short bases of their own. Email with type string and Email with type
  // List<string> are one property, as accessors and initial values do not count either. In
  // color.hpp the members of Hue stand on the enum's own line, and Red there must not be mixed up
  // with the Red of Color.
  expect_problems({
      {"Repo.java", java, "    int limit;\n", count, "    long limit;\n", "        return count;\n    }\n", true},
      {"Repo.java", java, "    void add(int x) {\n    }\n", count, "    void add(String x) {\n    }\n", "        return \"\";\n    }\n", false},
      {"Repo.java", java, "    void add(int x) {\n    }\n", count, "    void add(int y) {\n    }\n", "        return \"\";\n    }\n", true},
      {"Repo.java", java, "            case 2 -> \"two\";\n", "case 1 -> \"one\";\n", "            case 2 -> \"pair\";\n",
       "            default -> \"?\";\n", true},
      {"Repo.java", java, "            case 2 -> \"two\";\n", "case 1 -> \"one\";\n", "            case 3 -> \"three\";\n",
       "            default -> \"?\";\n", false},
      {"buf.hpp", hpp, "    int n_;\n", "    void clear();\n", "    unsigned n_;\n", "#endif\n", true},
      {"buf.hpp", hpp, "    void done();\n", "    void fill();\n", "    void done();\n", "    void zero();\n", false},
      {"buf.hpp", hpp, "    void size() const;\n", "    void clear();\n", "    void size();\n", "#endif\n", false},
      {"ops.c", c, "    .read = f_read,\n", "    .open = f_open,\n", "    .read = f_read2,\n", "{\n", true},
      {"ops.c", c, "    .read = f_read,\n", "    .open = f_open,\n", "    .write = f_write,\n", "{\n", false},
      {"app.properties", props, "server.host=a\n", "# server\n", "server.host: b\n", "server.port=8080\n", true},
      {"app.properties", props, "server.host=a\n", "# server\n", "server.ssl=true\n", "server.port=8080\n", false},
      {"CODEOWNERS", owners, "/api/ @be\n", "*  @core\n", "/api/ @ops\n", "/docs/ @docs\n", true},
      {"CMakeLists.txt", cmake, "option(B \"b\" ON)\n", "project(tool)\n", "option(B \"b\" OFF)\n", "option(A \"a\" ON)\n", true},
      {"build.gradle", gradle, "    implementation 'com.b:x:1.0'\n", "dependencies {\n", "    implementation 'com.b:x:1.1'\n",
       "    implementation 'com.a:core:1.0'\n", true},
      {"build.gradle", gradle, "    implementation 'com.b:x:1.0'\n", "dependencies {\n", "    testImplementation 'com.b:x:1.0'\n",
       "    implementation 'com.a:core:1.0'\n", false},
      {"pom.xml", pom, "    <junit.version>5</junit.version>\n", "<properties>\n", "    <junit.version>4</junit.version>\n",
       "    <java.version>21</java.version>\n", true},
      {"index.html", html, "  <meta name=\"robots\" content=\"all\">\n", "utf-8\">\n", "  <meta name=\"robots\" content=\"none\">\n",
       "  <title>A</title>\n", true},
      // a table's row by its name, a switch expression's arm by its
      // pattern, a service by what it provides, a plugin, a package
      {"cmds.c", table, "    { \"add\", cmd_add },\n", "{ \"help\", cmd_help },\n", "    { \"add\", cmd_append },\n",
       "{ \"help\", cmd_help },\n", true},
      {"cmds.cpp", table, "    { \"add\", cmd_add },\n", "{ \"help\", cmd_help },\n", "    { \"rm\", cmd_rm },\n",
       "{ \"help\", cmd_help },\n", false},
      {"Vat.cs", vat, "        \"NL\" => 0.21m,\n", "        \"DE\" => 0.19m,\n", "        \"NL\" => 0.09m,\n",
       "        \"DE\" => 0.19m,\n", true},
      {"Vat.cs", vat, "        \"NL\" => 0.21m,\n", "        \"DE\" => 0.19m,\n", "        \"IT\" => 0.22m,\n",
       "        \"DE\" => 0.19m,\n", false},
      {"Program.cs", program, "builder.Services.AddScoped<IMailer, Smtp>();\n", "AddControllers();\n",
       "builder.Services.AddSingleton<IMailer, SendGrid>();\n", "AddControllers();\n", true},
      {"Program.cs", program, "builder.Services.AddScoped<IMailer, Smtp>();\n", "AddControllers();\n",
       "builder.Services.AddScoped<IClock, SystemClock>();\n", "AddControllers();\n", false},
      {"build.gradle.kts", plugins, "    id(\"a.b\") version \"1.1\"\n", "plugins {\n", "    id(\"a.b\") version \"1.2\"\n",
       "plugins {\n", true},
      {"build.gradle.kts", plugins, "    id(\"a.b\") version \"1.1\"\n", "plugins {\n", "    id(\"a.c\") version \"1.1\"\n",
       "plugins {\n", false},
      {"App.csproj", csproj, "    <PackageReference Include=\"Dapper\" Version=\"2.1\" />\n", "<ItemGroup>\n",
       "    <PackageReference Include=\"Dapper\" Version=\"2.0\" />\n", "<ItemGroup>\n", true},
      {"App.csproj", csproj, "    <PackageReference Include=\"Dapper\" Version=\"2.1\" />\n", "<ItemGroup>\n",
       "    <PackageReference Include=\"Polly\" Version=\"8.0\" />\n", "<ItemGroup>\n", false},
      // a C# property by its name; "const T&" and "T" are one parameter type
      {"Customer.cs", "class Customer\n{\n    public int Id { get; set; }\n}\n", "    public string Email { get; set; } = \"\";\n",
       "    public int Id { get; set; }\n", "    public List<string> Email { get; init; } = new();\n", "    public int Id { get; set; }\n", true},
      {"Customer.cs", "class Customer\n{\n    public int Id { get; set; }\n}\n", "    public string Email { get; set; } = \"\";\n",
       "    public int Id { get; set; }\n", "    public string Phone { get; set; } = \"\";\n", "    public int Id { get; set; }\n", false},
      {"text.hpp", "namespace text {\n\nint size();\n\n}\n", "std::string lower(const std::string& s);\n", "int size();\n",
       "std::string lower(std::string s);\n", "int size();\n", true},
      {"text.hpp", "namespace text {\n\nint size();\n\n}\n", "std::string lower(const std::string& s);\n", "int size();\n",
       "std::string lower(const char* s);\n", "int size();\n", false},
      // an operator by its symbol and parameter types
      {"version.hpp", version, "    auto operator<=>(const Version&) const = default;\n", "    int minor = 0;\n",
       "    std::strong_ordering operator<=>(const Version& o) const;\n", "    int minor = 0;\n", true},
      {"version.hpp", version, "    auto operator<=>(const Version&) const = default;\n", "    int minor = 0;\n",
       "    bool operator==(const Version& o) const;\n", "    int minor = 0;\n", false},
      // one number given to two new members of one enum; one enum on one line
      {"Perm.cs", perm, "    Delete = 4,\n", "    Write = 2,\n", "    Admin = 4,\n", "    Write = 2,\n", true},
      {"Perm.cs", perm, "    Delete = 4,\n", "    Write = 2,\n", "    Admin = 8,\n", "    Write = 2,\n", false},
      {"color.hpp", "enum class Color { Red, Green };\n", "enum class Hue { Red };\n", "};\n", "int red();\n", "};\n", false},
  });
}

// One side renames or removes a shell function with its uses; the other
// side's new lines run it by its old name.
TEST(DataKeys, ShellFunctionRemovedButRunAnew) {
  // main calls push by name, and the body of push runs docker push, where the word is only an
  // argument. After the renaming docker push is still there, so finding the word in a text says
  // nothing about a call to the function.
  const std::string base = "set -e\n\npush() {\n  docker push \"$1\"\n}\n\nmain() {\n  push \"$TAG\"\n}\n\nmain\n";
  const std::string renamed =
      "set -e\n\npublish() {\n  docker push \"$1\"\n}\n\nmain() {\n  publish \"$TAG\"\n}\n\nmain\n";
  struct Case {
    std::string added;  // the right side's lines, put after main
    bool problem;
  };
  // In the first four rows push stands where a command stands: at the start of a line, behind &&
  // or inside $(...). The last two either call publish, which the renaming side defines, or use
  // the word as text for echo, as an argument of log or in the name PUSH, which differs in case.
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
  // The last call of main, with the newline before it. Both base and renamed end in exactly this
  // text.
  const std::string tail = "\nmain\n";
  // Cuts the tail off by length, without looking at it, puts the new lines in and adds the tail
  // again. New functions therefore stand before the final call, so a shell has read them by the
  // time main runs.
  const auto with = [&](const std::string& text, const std::string& added) {
    return text.substr(0, text.size() - tail.size()) + added + tail;
  };
  for (const Case& c : cases) {
    const std::string right = with(base, c.added);
    const std::string merged = with(renamed, c.added);
    EXPECT_EQ(!data_key_problem("deploy.sh", base, renamed, right, merged).empty(), c.problem) << c.added;
    // The verdict may not depend on which side did the renaming, so the two sides trade places
    // while the merge stays the same.
    EXPECT_EQ(!data_key_problem("deploy.sh", base, right, renamed, merged).empty(), c.problem) << c.added << " (swapped)";
  }
  // Still defined on the renaming side under its old name too: no problem.
  EXPECT_EQ(data_key_problem("deploy.sh", base, base + "\npublish() {\n  :\n}\n", with(base, cases[0].added),
                             with(base, cases[0].added) + "\npublish() {\n  :\n}\n"),
            "");
}

// Entries a list or an array of tables knows by name, a Makefile's
// variables, a document's headings and numbered items and a case
// statement's patterns: one of them added twice is a problem.
TEST(DataKeys, NamedEntriesAddedTwiceAreAProblem) {
  // List items are matched by their name field, within one list. LOG with value debug goes in
  // behind PORT and LOG with value info behind MODE, so the two are not neighbours in the merge.
  const std::string env = "spec:\n  env:\n    - name: PORT\n      value: \"80\"\n    - name: MODE\n      value: a\n";
  // Each [[bin]] opens a new element, so the key name may recur across elements and only equal
  // values clash: cli and cli, not cli and admin. An extra path in one of them does not make it a
  // different entry.
  const std::string bins = "[package]\nname = \"kv\"\n\n[[bin]]\nname = \"server\"\n";
  // Two plain settings of VERSION clash even though one uses := and the other ?=, while += appends
  // and may be repeated. EXT is inside ifeq, which lets the other branch set it again; in that row
  // the left side stays equal to the base and the right side brings the else.
  const std::string make = "CC ?= cc\n\nall:\n\t$(CC) main.c\n\nifeq ($(OS),Windows_NT)\nEXT := .exe\nendif\n";
  // A heading is known by its text and the headings above it. ## Usage twice under the title
  // clashes, whereas one ### Usage belongs to Install and the other to Notes. An item number also
  // counts once per list: 3. Test. and 3. Install. would both be step three. Equal bullets clash
  // too, with the checkbox mark ignored.
  const std::string doc = "# kv\n\n## Install\n\n1. Fetch.\n2. Build.\n\n## Notes\n\n- fast\n";
  // Numbers its items 1. and 1., which Markdown renders as 1 and 2, so a further 1. from both
  // sides is no repeat.
  const std::string lazy = "# kv\n\n1. Fetch.\n1. Build.\n";
  // The pattern of a branch is its identity: restart) spread over lines and restart) on one line
  // are the same. Another row with this base defines log at both ends of the file, once over
  // several lines and once on one.
  const std::string sh = "case \"$1\" in\n  start)\n    run\n    ;;\n  stop) halt ;;\nesac\n";
  const std::string port = "      value: \"80\"\n";
  expect_problems({
      {"k8s.yaml", env, "    - name: LOG\n      value: debug\n", port, "    - name: LOG\n      value: info\n", "value: a\n", true},
      {"k8s.yaml", env, "    - name: LOG\n      value: debug\n", port, "    - name: TZ\n      value: UTC\n", "value: a\n", false},
      {"Cargo.toml", bins, "\n[[bin]]\nname = \"cli\"\n", "[package]\nname = \"kv\"\n", "\n[[bin]]\nname = \"cli\"\npath = \"c.rs\"\n", "name = \"server\"\n", true},
      {"Cargo.toml", bins, "\n[[bin]]\nname = \"cli\"\n", "[package]\nname = \"kv\"\n", "\n[[bin]]\nname = \"admin\"\n", "name = \"server\"\n", false},
      {"Makefile", make, "VERSION := 1\n", "CC ?= cc\n", "\nVERSION ?= dev\n", "endif\n", true},
      {"Makefile", make, "CFLAGS += -g\n", "CC ?= cc\n", "CFLAGS += -O2\n", "endif\n", false},
      // a variable set on each branch of a conditional is set once
      {"Makefile", make, "", "", "else\nEXT :=\n", "EXT := .exe\n", false},
      {"README.md", doc, "\n## Usage\n\nRun it.\n", "2. Build.\n", "\n## Usage\n\nStart it.\n", "- fast\n", true},
      // one subheading under two headings is two
      {"README.md", doc, "\n### Usage\n\nRun it.\n", "2. Build.\n", "\n### Usage\n\nStart it.\n", "- fast\n", false},
      {"README.md", doc, "3. Test.\n", "2. Build.\n", "3. Install.\n", "2. Build.\n", true},
      {"README.md", doc, "3. Test.\n", "2. Build.\n", "- small\n", "- fast\n", false},
      {"README.md", lazy, "1. Test.\n", "1. Build.\n", "1. Install.\n", "1. Build.\n", false},
      // a heading in a code block is none
      {"README.md", doc, "\n```sh\n# Usage\n```\n", "Fetch.\n", "\n```sh\n# Usage\n```\n", "- fast\n", false},
      {"run.sh", sh, "  restart)\n    run\n    ;;\n", "    ;;\n", "  restart) halt; run ;;\n", "  stop) halt ;;\n", true},
      {"run.sh", sh, "  restart)\n    run\n    ;;\n", "    ;;\n", "  status) ps ;;\n", "  stop) halt ;;\n", false},
      {"run.sh", sh, "\nlog() {\n  echo \"$*\"\n}\n", "esac\n", "log() { :; }\n", "", true},
      {"compose.yaml", "api:\n  depends_on:\n    - db\n", "    - cache\n", "depends_on:\n", "    - cache\n", "- db\n", true},
      {"compose.yaml", "api:\n  depends_on:\n    - db\n", "    - cache\n", "depends_on:\n", "    - queue\n", "- db\n", false},
      {"README.md", doc, "- small\n", "## Notes\n\n", "- small\n", "- fast\n", true},
      {"README.md", doc, "- [ ] small\n", "## Notes\n\n", "- [x] small\n", "- fast\n", true},
      {"README.md", doc, "- small\n", "## Notes\n\n", "- tiny\n", "- fast\n", false},
  });
}

// The languages and files no analyzer reads: a function, property, enum
// member or table key declared twice in one block (by indentation), and a
// build target, recipe, message, LaTeX command, reST label, table or
// inserted row twice in the file; overloads, other blocks and other names
// stay apart.
TEST(DataKeys, ScriptDeclarationAddedTwiceIsAProblem) {
  // Two classes, so that a name can repeat across blocks. count with a body and count written as =
  // 1 clash inside Repo, but one in Cache and one in Repo do not. load(id: String) beside the
  // base's load(id: Long) is an overload, so the parameter types take part in the comparison.
  const std::string kt = "class Repo {\n    fun load(id: Long): String {\n        return \"x\"\n    }\n}\n\nclass Cache {\n}\n";
  // The question mark is part of the method name admin?, and both definitions sit in User.
  // validates :name is a call, not a declaration, and may be written once for each rule.
  const std::string rb = "class User\n  def name\n    @name\n  end\nend\n";
  // depth is a key of the M.opts table and may be set once there. For local x the right anchor, a
  // closing brace at a line's end, first matches local M = {}, so both new lines follow the first
  // line; a second local of one name is legal Lua.
  const std::string lua = "local M = {}\nM.opts = {\n  width = 80,\n}\nreturn M\n";
  const std::string php = "<?php\nreturn [\n    'name' => 'app',\n];\n";
  const std::string zig = "const Level = enum {\n    debug,\n};\n";
  // Both c lines go into the outer set and clash. a = 3 goes behind b into sub, where the a of the
  // outer set does not count.
  const std::string nix = "{\n  a = 1;\n  sub = {\n    b = 2;\n  };\n}\n";
  // The name attribute is the target. The left side's rule goes to the end of the file and the
  // right side's to the top, and both BUILD.bazel and BUILD have to be recognised as file names.
  const std::string bzl = "go_library(\n    name = \"server\",\n)\n";
  const std::string just = "build:\n    cargo build\n";
  // A translation is known by msgid plus msgctxt. Two plain Save entries clash; Save under menu
  // and Save under button are separate messages.
  const std::string po = "msgid \"Hello\"\nmsgstr \"Hallo\"\n";
  const std::string tex = "\\usepackage{amsmath}\n\\begin{document}\n";
  const std::string rst = "Guide\n=====\n\nText.\n";
  // The inserted row is identical on both sides, and that is the fault to find: run once, the
  // merged script would insert version 2 twice.
  const std::string sql = "CREATE TABLE users (id INT);\n";
  const std::string ps1 = "param(\n    [string]$Env = \"dev\"\n)\n";
  const std::string m = "    }\n";
  expect_problems({
      {"Repo.kt", kt, "\n    fun count(): Int {\n        return 0\n    }\n", m, "    fun count(): Int = 1\n", "class Repo {\n", true},
      // an overload, and one name in another class
      {"Repo.kt", kt, "\n    fun load(id: String): String = id\n", m, "    fun count(): Int = 1\n", "class Repo {\n", false},
      {"Repo.kt", kt, "    fun count(): Int = 0\n", "class Cache {\n", "    fun count(): Int = 1\n", "class Repo {\n", false},
      {"Shape.swift", "enum Shape {\n    case circle\n}\n", "    case line\n", "    case circle\n", "    case line\n", "enum Shape {\n", true},
      {"user.rb", rb, "\n  def admin?\n    true\n  end\n", "    @name\n  end\n", "  def admin?\n    false\n  end\n", "class User\n", true},
      {"user.rb", rb, "  validates :name, presence: true\n", "class User\n", "  validates :name, length: { maximum: 5 }\n", "    @name\n  end\n", false},
      {"mod.lua", lua, "  depth = 1,\n", "  width = 80,\n", "  depth = 2,\n", "M.opts = {\n", true},
      {"mod.lua", lua, "  depth = 1,\n", "  width = 80,\n", "  color = 2,\n", "M.opts = {\n", false},
      // a local may shadow another
      {"mod.lua", lua, "local x = 1\n", "local M = {}\n", "local x = 2\n", "}\n", false},
      {"config.php", php, "    'tz' => 'UTC',\n", "'app',\n", "    'tz' => 'CET',\n", "return [\n", true},
      {"level.zig", zig, "    warn,\n", "    debug,\n", "    warn,\n", "enum {\n", true},
      {"shell.nix", nix, "  c = 3;\n", "  a = 1;\n", "  c = 4;\n", "{\n", true},
      {"shell.nix", nix, "    a = 3;\n", "    b = 2;\n", "  c = 4;\n", "{\n", false},
      {"BUILD.bazel", bzl, "\ngo_library(\n    name = \"client\",\n)\n", ")\n", "go_library(\n    name = \"client\",\n)\n\n", "", true},
      {"BUILD", bzl, "\ngo_library(\n    name = \"client\",\n)\n", ")\n", "go_library(\n    name = \"proxy\",\n)\n\n", "", false},
      {"justfile", just, "\nlint:\n    cargo clippy\n", "cargo build\n", "lint:\n    cargo fmt\n\n", "", true},
      {"justfile", just, "\nlint:\n    cargo clippy\n", "cargo build\n", "fmt:\n    cargo fmt\n\n", "", false},
      {"de.po", po, "\nmsgid \"Save\"\nmsgstr \"Speichern\"\n", "Hallo\"\n", "msgid \"Save\"\nmsgstr \"Sichern\"\n\n", "", true},
      // one id under two contexts
      {"de.po", po, "\nmsgctxt \"menu\"\nmsgid \"Save\"\nmsgstr \"Speichern\"\n", "Hallo\"\n",
       "msgctxt \"button\"\nmsgid \"Save\"\nmsgstr \"Sichern\"\n\n", "", false},
      {"paper.tex", tex, "\\newcommand{\\N}{\\mathbb{N}}\n", "amsmath}\n", "\\newcommand{\\N}{\\mathbf{N}}\n", "", true},
      {"paper.tex", tex, "\\usepackage{graphicx}\n", "amsmath}\n", "\\usepackage{hyperref}\n", "", false},
      {"guide.rst", rst, "\n.. _usage:\n\nUsage\n-----\n", "Text.\n", ".. _usage:\n\n", "=====\n\n", true},
      {"up.sql", sql, "INSERT INTO schema_version (version) VALUES (2);\n", "(id INT);\n",
       "INSERT INTO schema_version (version) VALUES (2);\n", "", true},
      {"up.sql", sql, "CREATE TABLE tags (id INT);\n", "(id INT);\n", "CREATE TABLE likes (id INT);\n", "", false},
      {"deploy.ps1", ps1, "    [int]$Retries = 3,\n", "param(\n", "    [int]$Retries = 1,\n", "param(\n", true},
  });
}

// Declarations that the files of servers, schemas and more languages hold
// once: each beside a legal look-alike (another clause, another block,
// another signature, a list setting that repeats).
TEST(DataKeys, DeclarationOfMoreFilesAddedTwiceIsAProblem) {
  // Clauses of handle_call are told apart by their patterns. (:put, _f, s) and (:put, _f, _s)
  // match the same calls, since a bare variable takes any value, so the later clause could never
  // run; :del is another pattern. In mix.exs a dependency is known by its atom, so :oban with two
  // versions clashes.
  const std::string ex = "defmodule C do\n  def handle_call(:get, _f, s), do: {:reply, s, s}\n\n  defp deps do\n    [\n      {:jason, \"~> 1.4\"}\n    ]\n  end\nend\n";
  // The right anchor decides the type: name behind type User { meets the left side's name in User,
  // while behind type Query { it is a field of another type.
  const std::string gql = "type Query {\n  me: User\n}\n\ntype User {\n  id: ID!\n}\n";
  const std::string prisma = "model User {\n  id Int @id\n}\n\nmodel Post {\n  id Int @id\n}\n";
  const std::string caddy = "a.example.com {\n\t@api path /api/*\n\treverse_proxy @api :8080\n}\n";
  // a2 clashes in backend app even though the addresses differ; in backend admin it is another
  // server. There are no braces here, so a section runs until the next keyword at the margin.
  const std::string haproxy = "backend app\n    server a1 10.0.0.1:80\n\nbackend admin\n    server b1 10.0.1.1:80\n";
  const std::string hs = "module M where\n\nf :: Int\nf = 1\n";
  const std::string procfile = "web: puma\n";
  // Restart holds one value, so always and on-failure clash. Environment adds up, and B=2 and C=3
  // on separate lines both take effect.
  const std::string unit = "[Service]\nExecStart=/bin/app\nEnvironment=A=1\n\n[Install]\nWantedBy=multi-user.target\n";
  // A group does not give gems a scope of their own: pg at the top level and pg inside group :test
  // are one gem listed with two requirements.
  const std::string gemfile = "gem \"rails\"\n\ngroup :test do\n  gem \"rspec\"\nend\n";
  const std::string rake = "task :build do\nend\n";
  const std::string model = "class User < ApplicationRecord\n  has_many :posts\nend\n";
  // ADD COLUMN age and ADD age are the same statement, as COLUMN is optional, and the types do not
  // matter. Functions are compared with their parameters: f() twice clashes with or without OR
  // REPLACE, while f(a INT) and f() are overloads.
  const std::string sql = "CREATE TABLE users (id INT);\n";
  const std::string md = "# Notes\n\nSee [docs].\n\n[docs]: https://a.example\n";
  // A pattern rule is target and prerequisite together. %.o from %.s twice is a repeat; %.o from
  // %.s, from %.cpp and from %.c are three ways to make an object file.
  const std::string make = "%.o: %.c\n\t$(CC) -c $<\n";
  const std::string jsonc = "{\n  // checks\n  \"lint\": true\n}\n";
  const std::string avsc = "{\"fields\": [\n  {\"name\": \"id\"}\n]}\n";
  // Terraform pools the names of separate locals blocks, so b = 2 in the first and b = 3 in a
  // second one clash although the blocks differ.
  const std::string tf = "locals {\n  a = 1\n}\n";
  // operationId has to be unique across the document: getB under /b and under /c clash although
  // the paths differ.
  const std::string api = "paths:\n  /a:\n    get:\n      operationId: getA\n";
  const std::string c = "    [\n";
  // What is unique depends on the option. b under console_scripts names a script and may be given
  // once; requests>=2 and requests>=2.1 under install_requires are both valid constraints on one
  // package.
  const std::string cfg = "[options]\ninstall_requires =\n    six\n\n[options.entry_points]\nconsole_scripts =\n    a = p.cli:main\n";
  const std::string manifest = "<manifest>\n    <uses-permission android:name=\"INTERNET\" />\n</manifest>\n";
  const std::string table = "CREATE TABLE orders (\n    id INT,\n    total INT,\n    PRIMARY KEY (id)\n);\n";
  expect_problems({
      {"c.ex", ex, "  def handle_call(:put, _f, s), do: {:reply, :ok, s}\n", "s, s}\n", "  def handle_call(:put, _f, _s), do: {:reply, 1, 0}\n", "do\n", true},
      {"c.ex", ex, "  def handle_call(:put, _f, s), do: {:reply, :ok, s}\n", "s, s}\n", "  def handle_call(:del, _f, s), do: {:reply, :ok, s}\n", "do\n", false},
      {"mix.exs", ex, "      {:oban, \"~> 2.17\"},\n", c, "      {:oban, \"~> 2.15\"},\n", c, true},
      {"s.graphql", gql, "  name: String\n", "  id: ID!\n", "  name: String!\n", "type User {\n", true},
      {"s.graphql", gql, "  name: String\n", "  id: ID!\n", "  name: String!\n", "type Query {\n", false},
      {"schema.prisma", prisma, "  email String\n", "model User {\n", "  email String?\n", "model Post {\n", false},
      {"schema.prisma", prisma, "  email String\n", "model User {\n", "  email String?\n", "model User {\n", true},
      {"Caddyfile", caddy, "\t@ws path /ws/*\n", "/api/*\n", "\t@ws path /socket/*\n", "a.example.com {\n", true},
      {"haproxy.cfg", haproxy, "    server a2 10.0.0.2:80\n", "10.0.0.1:80\n", "    server a2 10.0.0.9:80\n", "backend app\n", true},
      {"haproxy.cfg", haproxy, "    server a2 10.0.0.2:80\n", "10.0.0.1:80\n", "    server a2 10.0.1.2:80\n", "10.0.1.1:80\n", false},
      {"M.hs", hs, "\ng :: Int\ng = 2\n", "f = 1\n", "g :: Int\ng = 3\n\n", "where\n\n", true},
      {"M.hs", hs, "\ng :: Int\ng = 2\n", "f = 1\n", "h :: Int\nh = 3\n\n", "where\n\n", false},
      {"Procfile", procfile, "worker: sidekiq\n", "puma\n", "worker: good_job\n", "", true},
      {"app.service", unit, "Restart=always\n", "/bin/app\n", "Restart=on-failure\n", "A=1\n", true},
      {"app.service", unit, "Environment=B=2\n", "/bin/app\n", "Environment=C=3\n", "A=1\n", false},
      {"Gemfile", gemfile, "gem \"pg\"\n", "gem \"rails\"\n", "  gem \"pg\", \"~> 1.5\"\n", "  gem \"rspec\"\n", true},
      {"Gemfile", gemfile, "gem \"pg\"\n", "gem \"rails\"\n", "  gem \"capybara\"\n", "  gem \"rspec\"\n", false},
      {"Rakefile", rake, "\ntask :lint do\nend\n", "end\n", "task :lint do\nend\n\n", "", true},
      {"user.rb", model, "  has_many :orders\n", "  has_many :posts\n", "  has_many :orders, dependent: :destroy\n", "ApplicationRecord\n", true},
      {"user.rb", model, "  has_many :orders\n", "  has_many :posts\n", "  has_one :profile\n", "ApplicationRecord\n", false},
      {"up.sql", sql, "ALTER TABLE users ADD COLUMN age INT;\n", "(id INT);\n", "ALTER TABLE users ADD age SMALLINT;\n", "", true},
      {"up.sql", sql, "CREATE OR REPLACE FUNCTION f() RETURNS INT AS $$ SELECT 1 $$ LANGUAGE sql;\n", "(id INT);\n",
       "CREATE FUNCTION f() RETURNS INT AS $$ SELECT 2 $$ LANGUAGE sql;\n", "", true},
      {"up.sql", sql, "CREATE OR REPLACE FUNCTION f(a INT) RETURNS INT AS $$ SELECT a $$ LANGUAGE sql;\n", "(id INT);\n",
       "CREATE FUNCTION f() RETURNS INT AS $$ SELECT 2 $$ LANGUAGE sql;\n", "", false},
      {"README.md", md, "[API]: https://b.example\n", "https://a.example\n", "\n[api]: https://c.example\n", "[docs].\n", true},
      {"Makefile", make, "\n%.o: %.s\n\t$(AS) $<\n", "-c $<\n", "%.o: %.s\n\tcc -c $<\n\n", "", true},
      {"Makefile", make, "\n%.o: %.s\n\t$(AS) $<\n", "-c $<\n", "%.o: %.cpp\n\tc++ -c $<\n\n", "", false},
      {"ci.jsonc", jsonc, "  \"tests\": true,\n", "// checks\n", "  \"tests\": false,\n", "{\n", true},
      {"o.avsc", avsc, "  {\"name\": \"total\"},\n", "[\n", "  {\"name\": \"total\"},\n", "\"id\"}\n", true},
      {"o.avsc", avsc, "  {\"name\": \"total\"},\n", "[\n", "  {\"name\": \"note\"},\n", "[\n", false},
      {"main.tf", tf, "  b = 2\n", "  a = 1\n", "\nlocals {\n  b = 3\n}\n", "}\n", true},
      {"openapi.yaml", api, "  /b:\n    get:\n      operationId: getB\n", "getA\n", "  /c:\n    get:\n      operationId: getB\n", "paths:\n", true},
      {"openapi.yaml", api, "  /b:\n    get:\n      operationId: getB\n", "getA\n", "  /c:\n    get:\n      operationId: getC\n", "paths:\n", false},
      {"setup.cfg", cfg, "    b = p.b:main\n", "p.cli:main\n", "    b = p.tools:b\n", "console_scripts =\n", true},
      {"setup.cfg", cfg, "    b = p.b:main\n", "p.cli:main\n", "    c = p.c:main\n", "console_scripts =\n", false},
      {"setup.cfg", cfg, "    requests>=2\n", "=\n    six\n", "    requests>=2.1\n", "    six\n", false},
      {"AndroidManifest.xml", manifest, "    <uses-permission android:name=\"CAMERA\" />\n", "INTERNET\" />\n",
       "    <uses-permission android:name=\"CAMERA\" android:maxSdkVersion=\"32\" />\n", "<manifest>\n", true},
      {"up.sql", table, "    status TEXT,\n", "    id INT,\n", "    status SMALLINT,\n", "    total INT,\n", true},
      {"up.sql", table, "    status TEXT,\n", "    id INT,\n", "    placed_at DATE,\n", "    total INT,\n", false},
  });
}

// One thing given twice by lines both sides add apart: a later one wins
// silently or the reader refuses the file.
TEST(DataKeys, OneNameGivenTwiceInResourcesSchedulesAndDocumentsIsAProblem) {
  const std::string strings = "\"a\" = \"A\";\n\n\"b\" = \"B\";\n";
  // The nested Opts dictionary ends before the right side's first insertion, so both B keys belong
  // to the outer one and clash. Behind <true/> the right key lands inside Opts instead, where B is
  // free.
  const std::string plist = "<dict>\n    <key>A</key>\n    <string>a</string>\n    <key>Opts</key>\n    <dict>\n"
                            "        <key>X</key>\n        <true/>\n    </dict>\n</dict>\n";
  // Citation keys ignore case and entry type: c1 as a book and C1 as an article are one key.
  const std::string bib = "@book{a1,\n  title = {A}\n}\n\n@book{b1,\n  title = {B}\n}\n";
  const std::string adoc = "[[intro]]\n== Intro\n\nText.\n\n[[use]]\n== Use\n\nMore.\n";
  // One command under two schedules counts as one job given twice. MAILTO is a setting for the
  // lines below it, so a second one further down is normal.
  const std::string cron = "MAILTO=a@example.com\n0 1 * * * /bin/a\n\n0 2 * * * /bin/b\n";
  const std::string hosts = "127.0.0.1 localhost\n10.0.0.5 db\n";
  // A mapping is its mode and its key. nmap and nnoremap <silent> both map <leader>c in normal
  // mode and clash, vnoremap maps it in visual mode, and <buffer> limits it to one buffer. set
  // shiftwidth replaces a value, so two of them clash, while set path+= appends.
  const std::string vimrc = "nnoremap <leader>a :A<CR>\n\nnnoremap <leader>b :B<CR>\n";
  // The mode argument may be a list: { "n", "v" } includes the "n" of the other call, so the two
  // overlap on <leader>c. vim.opt.tabstop clashes when both lines stand at the margin, but not
  // when one is indented, as it would be inside a function or condition.
  const std::string lua = "vim.keymap.set(\"n\", \"<leader>a\", a)\n\nvim.keymap.set(\"n\", \"<leader>b\", b)\n";
  // Julia picks a method by argument types. g(a::A) in short form and function g(x::A) define the
  // same method, so the later replaces the earlier; g(a::Int) is a second method.
  const std::string jl = "struct A\nend\n\nf(a::A) = 1\n";
  // One Environment line can hold several assignments, quoted or bare. WORKERS=4 and the quoted
  // WORKERS=8 in front of LOG=info set one variable twice.
  const std::string unit = "[Service]\nExecStart=/bin/app\n\nRestart=always\n";
  const std::string changelog = "# Changes\n\n## [Unreleased]\n\n## [1.0.0] - 2024-01-01\n- First.\n";
  const std::string kustomize = "configMapGenerator:\n  - name: env\n    literals:\n      - A=1\n      - B=2\n";
  const std::string conda = "dependencies:\n  - python=3.11\n  - numpy=1.26\n";
  const std::string prom = "scrape_configs:\n  - job_name: api\n    static_configs: []\n  - job_name: db\n    static_configs: []\n";
  // Two PropertyGroups without a condition both apply, so LangVersion in each means the later one
  // wins. A group with a Condition may override the value for its own configuration.
  const std::string props = "<Project>\n  <PropertyGroup>\n    <Nullable>enable</Nullable>\n  </PropertyGroup>\n</Project>\n";
  // Section patterns are compared by the files they match: *.{yml,yaml} and *.yml both cover a
  // .yml file, and they set indent_size to different values. *.md shares no file with them.
  const std::string editorconfig = "[*]\ncharset = utf-8\n\n[*.py]\nindent_size = 4\n";
  // An implicit is found by its type, not its name. b and bees both offer Format[B], which leaves
  // the compiler two candidates; Format[C] does not compete.
  const std::string scala = "object Formats {\n  implicit val a: Format[A] = Json.format[A]\n}\n";
  const std::string after_a = "  implicit val a: Format[A] = Json.format[A]\n";
  // client_max_body_size holds one value per block, so twice in server is a clash.
  const std::string nginx = "server {\n    listen 80;\n\n    location / {\n        root /srv;\n    }\n}\n";
  const std::string docker = "FROM app\nCOPY . .\nCMD [\"run\"]\n";
  // The attribute path counts, not the way it is written: inputs.b.url at the top and b.url inside
  // inputs = { } are the same path.
  const std::string flake = "{\n  description = \"x\";\n  inputs = {\n    a.url = \"github:a/a\";\n  };\n}\n";
  expect_problems({
      {"en.lproj/Localizable.strings", strings, "\"c\" = \"C\";\n", "\"A\";\n", "\"c\" = \"See\";\n", "\"B\";\n", true},
      {"en.lproj/Localizable.strings", strings, "\"c\" = \"C\";\n", "\"A\";\n", "\"d\" = \"D\";\n", "\"B\";\n", false},
      {"Info.plist", plist, "    <key>B</key>\n    <string>b</string>\n", "<string>a</string>\n",
       "    <key>B</key>\n    <string>c</string>\n", "    </dict>\n", true},
      // one key in two dictionaries
      {"Info.plist", plist, "    <key>B</key>\n    <string>b</string>\n", "<string>a</string>\n",
       "        <key>B</key>\n        <true/>\n", "<true/>\n", false},
      {"refs.bib", bib, "@book{c1,\n  title = {C}\n}\n\n", "", "\n@article{C1,\n  title = {See}\n}\n", "title = {B}\n}\n", true},
      {"refs.bib", bib, "@book{c1,\n  title = {C}\n}\n\n", "", "\n@article{d1,\n  title = {D}\n}\n", "title = {B}\n}\n", false},
      {"guide.adoc", adoc, "\n[[setup]]\n== Setup\n", "Text.\n", "\n[#setup]\n== Set-up\n", "More.\n", true},
      {"guide.adoc", adoc, "\n[[setup]]\n== Setup\n", "Text.\n", "\n[[faq]]\n== FAQ\n", "More.\n", false},
      {"deploy/crontab", cron, "30 3 * * * /bin/backup\n", "/bin/a\n", "0 4 * * 0 /bin/backup\n", "/bin/b\n", true},
      {"deploy/crontab", cron, "30 3 * * * /bin/backup\n", "/bin/a\n", "0 4 * * 0 /bin/prune\n", "/bin/b\n", false},
      {"deploy/crontab", cron, "MAILTO=b@example.com\n", "", "MAILTO=c@example.com\n", "/bin/b\n", false},
      {"etc/hosts", hosts, "10.0.0.9 metrics\n", "localhost\n", "10.0.0.19 metrics\n", "db\n", true},
      {"etc/hosts", hosts, "10.0.0.9 metrics\n", "localhost\n", "10.0.0.19 search\n", "db\n", false},
      {".vimrc", vimrc, "nmap <leader>c :C<CR>\n", ":A<CR>\n", "nnoremap <silent> <leader>c :D<CR>\n", ":B<CR>\n", true},
      {".vimrc", vimrc, "nmap <leader>c :C<CR>\n", ":A<CR>\n", "vnoremap <leader>c :D<CR>\n", ":B<CR>\n", false},
      {".vimrc", vimrc, "nmap <leader>c :C<CR>\n", ":A<CR>\n", "nnoremap <buffer> <leader>c :D<CR>\n", ":B<CR>\n", false},
      {"keys.lua", lua, "vim.keymap.set(\"n\", \"<leader>c\", c)\n", "a)\n", "vim.keymap.set({ \"n\", \"v\" }, \"<leader>c\", d)\n", "b)\n", true},
      {"keys.lua", lua, "vim.keymap.set(\"n\", \"<leader>c\", c)\n", "a)\n", "vim.keymap.set(\"n\", \"<leader>d\", d)\n", "b)\n", false},
      {"A.jl", jl, "\ng(a::A) = 2\n", "end\n", "\nfunction g(x::A)\n    3\nend\n", "= 1\n", true},
      {"A.jl", jl, "\ng(a::A) = 2\n", "end\n", "\ng(a::Int) = 3\n", "= 1\n", false},
      {"app.service", unit, "Environment=WORKERS=4\n", "/bin/app\n", "Environment=\"WORKERS=8\" LOG=info\n", "always\n", true},
      {"CHANGELOG.md", changelog, "## [1.1.0] - 2024-02-01\n- Dark mode.\n\n", "[Unreleased]\n\n",
       "## 1.1.0 (2024-02-02)\n- Search.\n\n", "[Unreleased]\n\n## [1.1.0] - 2024-02-01\n- Dark mode.\n\n", true},
      {"CHANGELOG.md", changelog, "## [1.1.0] - 2024-02-01\n- Dark mode.\n\n", "[Unreleased]\n\n",
       "## [1.0.1] - 2024-01-15\n- Fix.\n\n", "[Unreleased]\n\n## [1.1.0] - 2024-02-01\n- Dark mode.\n\n", false},
      {"kustomization.yaml", kustomize, "      - C=1\n", "literals:\n", "      - C=2\n", "B=2\n", true},
      {"kustomization.yaml", kustomize, "      - C=1\n", "literals:\n", "      - D=2\n", "B=2\n", false},
      {"environment.yml", conda, "  - scipy=1.11\n", "python=3.11\n", "  - scipy>=1.12\n", "numpy=1.26\n", true},
      {"environment.yml", conda, "  - scipy=1.11\n", "python=3.11\n", "  - pandas=2.1\n", "numpy=1.26\n", false},
      {"prometheus.yml", prom, "  - job_name: pg\n    static_configs: []\n", "scrape_configs:\n",
       "  - job_name: pg\n    static_configs: [x]\n", "db\n    static_configs: []\n", true},
      {"Directory.Build.props", props, "    <LangVersion>12</LangVersion>\n", "enable</Nullable>\n",
       "  <PropertyGroup>\n    <LangVersion>latest</LangVersion>\n  </PropertyGroup>\n", "  </PropertyGroup>\n", true},
      {"Directory.Build.props", props, "    <LangVersion>12</LangVersion>\n", "enable</Nullable>\n",
       "  <PropertyGroup Condition=\"'$(Configuration)' == 'Debug'\">\n    <LangVersion>latest</LangVersion>\n  </PropertyGroup>\n",
       "  </PropertyGroup>\n", false},
      {".editorconfig", editorconfig, "\n[*.{yml,yaml}]\nindent_size = 2\n", "utf-8\n", "\n[*.yml]\nindent_size = 4\n", "= 4\n", true},
      {".editorconfig", editorconfig, "\n[*.{yml,yaml}]\nindent_size = 2\n", "utf-8\n", "\n[*.md]\nindent_size = 4\n", "= 4\n", false},
      {"Formats.scala", scala, "  implicit val b: Format[B] = Json.format[B]\n", after_a,
       "  implicit lazy val bees: Format[B] = Json.format[B]\n", "Formats {\n", true},
      {"Formats.scala", scala, "  implicit val b: Format[B] = Json.format[B]\n", after_a,
       "  implicit val c: Format[C] = Json.format[C]\n", "Formats {\n", false},
      {"site.conf", nginx, "    client_max_body_size 10m;\n", "listen 80;\n", "    client_max_body_size 50m;\n", "listen 80;\n", true},
      // a location may set its own
      {"site.conf", nginx, "    client_max_body_size 10m;\n", "listen 80;\n", "        client_max_body_size 50m;\n", "/srv;\n", false},
      {"Dockerfile", docker, "HEALTHCHECK CMD true\n", "FROM app\n", "HEALTHCHECK CMD false\n", "COPY . .\n", true},
      {"Dockerfile", docker, "HEALTHCHECK CMD true\n", "FROM app\n", "LABEL a=1\n", "COPY . .\n", false},
      {".vimrc", vimrc, "set shiftwidth=2\n", ":A<CR>\n", "set shiftwidth=4\n", ":B<CR>\n", true},
      {".vimrc", vimrc, "set path+=src\n", ":A<CR>\n", "set path+=lib\n", ":B<CR>\n", false},
      {"options.lua", lua, "vim.opt.tabstop = 2\n", "a)\n", "vim.opt.tabstop = 4\n", "b)\n", true},
      {"options.lua", lua, "vim.opt.tabstop = 2\n", "a)\n", "  vim.opt.tabstop = 4\n", "b)\n", false},
      {"etc/fstab", "UUID=a / ext4 defaults 0 1\n", "UUID=b /data xfs defaults 0 2\n", "",
       "UUID=c /data ext4 noatime 0 2\n", "0 1\n", true},
      {".ssh/config", "Host a\n    User x\n", "Host db\n    HostName 10.0.0.5\n", "", "Host db\n    HostName db\n",
       "User x\n", true},
      {".npmrc", "save-exact=true\n", "fund=false\n", "", "fund=true\n", "true\n", true},
      {"Shared.xcconfig", "// all\nA = 1\n", "B = 1\n", "// all\n", "B = 2\n", "A = 1\n", true},
      {"Shared.xcconfig", "// all\nA = 1\n", "// more\n", "// all\n", "// and more\n", "A = 1\n", false},
      {"main.tex", "\\usepackage{a}\n", "\\usepackage{hyperref}\n", "", "\\usepackage[hidelinks]{hyperref}\n",
       "{a}\n", true},
      {"Podfile", "target 'A' do\n  pod 'X'\nend\n", "  pod 'Y', '~> 1.0'\n", "do\n", "  pod 'Y', '~> 1.2'\n",
       "'X'\n", true},
      {"flake.nix", flake, "  inputs.b.url = \"github:b/b\";\n", "\"x\";\n", "    b.url = \"github:b/c\";\n", "a/a\";\n", true},
      {"flake.nix", flake, "  inputs.b.url = \"github:b/b\";\n", "\"x\";\n", "    c.url = \"github:c/c\";\n", "a/a\";\n", false},
  });
}

// A switch without a default that one side writes over an enum's cases
// while the other side adds a case: the merged switch is not exhaustive.
TEST(DataKeys, SwiftSwitchLeftShortOfANewCase) {
  const std::string base = "enum Shape {\n    case circle\n    case square\n}\n";
  const std::string left = "enum Shape {\n    case circle\n    case square\n    case line\n}\n";
  // Covers circle and square and has no default, which Swift accepts only while those are the
  // enum's complete cases. Next to the left side's added line, the switch falls short.
  const std::string sw = "\nfunc f(_ s: Shape) -> Int {\n    switch s {\n    case .circle: return 0\n    case .square: return 4\n    }\n}\n";
  // default takes any case added later, so this one must pass.
  const std::string open = "\nfunc g(_ s: Shape) -> Bool {\n    switch s {\n    case .circle: return true\n    default: return false\n    }\n}\n";
  EXPECT_NE(data_key_problem("S.swift", base, left, base + sw, left + sw), "");
  EXPECT_EQ(data_key_problem("S.swift", base, left, base + open, left + open), "");
  // The same texts under a .kt name are not reported, as this rule is for Swift.
  EXPECT_EQ(data_key_problem("S.kt", base, left, base + sw, left + sw), "");
}

// A schema type one side renames that the other side's new lines name.
TEST(DataKeys, SchemaTypeRenamedButNamedAnew) {
  const std::string base = "type User {\n  id: ID!\n}\n\ntype Query {\n  me: User\n}\n";
  // Renames the type and the one place that used it, so the left side is consistent by itself; in
  // the merge only the right side's author: User still asks for the old name.
  const std::string left = "type Account {\n  id: ID!\n}\n\ntype Query {\n  me: Account\n}\n";
  const std::string right = base + "\ntype Post {\n  author: User\n}\n";
  EXPECT_NE(data_key_problem("s.graphql", base, left, right, left + "\ntype Post {\n  author: User\n}\n"), "");
  EXPECT_EQ(data_key_problem("s.graphql", base, left, base + "\ntype Post {\n  id: ID!\n}\n",
                             left + "\ntype Post {\n  id: ID!\n}\n"),
            "");
}

// A function one side renames or gives other parameters, called anew by
// the other side's lines as the base declared it.
TEST(DataKeys, ScriptFunctionChangedButCalledAnew) {
  // changed replaces the base outright, while the right side keeps the base and appends added. The
  // merge is changed followed by added, so a call written for the old declaration meets the new
  // one.
  struct Case {
    std::string path, base, changed, added;  // the right side appends `added`
    bool problem;
  };
  const std::string swift = "func get(_ path: String) -> String {\n    return path\n}\n";
  // timeout has no default, so get("/a") no longer fits. getAll("/a") begins with the same letters
  // and must not count as a call of get.
  const std::string swift_labelled = "func get(_ path: String, timeout: Int) -> String {\n    return path\n}\n";
  // The rows rename clean to drop_na, and one calls clean inside nrow(...), so calls have to be
  // found in nested arguments too.
  const std::string r = "clean <- function(df) {\n  df\n}\n";
  const std::string rb = "def label\n  1\nend\n";
  // With int changed to String, send(42) passes a number where a text is wanted. A new body with
  // the same parameters changes nothing for the caller.
  const std::string java = "class N {\n    boolean send(int id) {\n        return true;\n    }\n}\n";
  // val (a, b) = span takes properties by position. With step put in the middle, b silently
  // becomes step instead of end; with step appended, the first two positions keep their meaning.
  const std::string span = "data class Span(val start: Int, val end: Int)\n";
  // Whether a new parameter hurts depends on its default: cache in load has none, so load(1) is
  // reported, while tries = 1 leaves send(42) valid. CLAMP with a leading T would read b as the
  // type and come up one argument short.
  const std::vector<Case> cases = {
      {"Client.swift", swift, swift_labelled, "let a = get(\"/a\")\n", true},
      {"Client.swift", swift, swift_labelled, "let a = getAll(\"/a\")\n", false},
      {"Client.kt", "fun load(id: Long) = id\n", "fun load(id: Long, cache: Boolean) = id\n", "val x = load(1)\n", true},
      {"analysis.R", r, "drop_na <- function(df) {\n  df\n}\n", "rows <- nrow(clean(df))\n", true},
      {"analysis.R", r, "drop_na <- function(df) {\n  df\n}\n", "rows <- nrow(df)\n", false},
      {"user.rb", rb, "def title\n  1\nend\n", "puts label\n", true},
      // parameter types changed under a new call written for the old ones
      {"N.java", java, "class N {\n    boolean send(String id) {\n        return true;\n    }\n}\n", "boolean b = send(42);\n", true},
      {"N.java", java, "class N {\n    boolean send(int id) {\n        return false;\n    }\n}\n", "boolean b = send(42);\n", false},
      {"n.cpp", "bool send(int id);\n", "bool send(const std::string& id);\n", "bool b = send(42);\n", true},
      {"n.cpp", "bool send(int id);\n", "bool send(int id, int tries = 1);\n", "bool b = send(42);\n", false},
      // a function-like macro given a parameter
      {"v.c", "#define CLAMP(x, lo, hi) ((x) < (lo) ? (lo) : (x))\n", "#define CLAMP(T, x, lo, hi) ((T)(x))\n",
       "int v = CLAMP(b, 0, 9);\n", true},
      // a property put into the middle of a data class, under new code taking
      // one apart by position; one appended
      {"Span.kt", span, "data class Span(val start: Int, val step: Int = 1, val end: Int)\n", "val (a, b) = span\n", true},
      {"Span.kt", span, "data class Span(val start: Int, val end: Int, val step: Int = 1)\n", "val (a, b) = span\n", false},
  };
  for (const Case& c : cases) {
    const std::string merged = c.changed + c.added;
    const std::string problem = data_key_problem(c.path, c.base, c.changed, c.base + c.added, merged);
    EXPECT_EQ(!problem.empty(), c.problem) << c.path << " +" << c.added << ": " << problem;
    EXPECT_EQ(data_key_problem(c.path, c.base, c.base + c.added, c.changed, merged).empty(), !c.problem) << c.path;
  }
}

// One side removes or renames a name with its uses; the other side's new
// lines use it by its old name.
TEST(DataKeys, NameRemovedButUsedAnew) {
  struct Case {
    std::string path, base, removed, added;  // the right side appends `added`
    // False also covers old text that is no name: level: info was changed at one place in
    // values.yaml, so a new worker with level: info uses nothing that went away.
    bool problem;
  };
  const std::vector<Case> cases = {
      {"compose.yaml", "x-base: &base\n  restart: always\nservices:\n  a:\n    <<: *base\n",
       "x-common: &common\n  restart: always\nservices:\n  a:\n    <<: *common\n", "  b:\n    <<: *base\n", true},
      {"compose.yaml", "x-base: &base\n  restart: always\nservices:\n  a:\n    <<: *base\n",
       "x-common: &common\n  restart: always\nservices:\n  a:\n    <<: *common\n", "  b:\n    image: x\n", false},
      {"site.css", ":root {\n  --main: red;\n}\na {\n  color: var(--main);\n}\n",
       ":root {\n  --brand: red;\n}\na {\n  color: var(--brand);\n}\n", "b {\n  color: var( --main);\n}\n", true},
      {"site.css", ":root {\n  --main: red;\n}\na {\n  color: var(--main);\n}\n",
       ":root {\n  --brand: red;\n}\na {\n  color: var(--brand);\n}\n", "b {\n  color: var(--main-dark);\n}\n", false},
      {".env", "HOST=db\nURL=pg://${HOST}\n", "PGHOST=db\nURL=pg://${PGHOST}\n", "READ_URL=pg://$HOST:5433\n", true},
      {".env", "HOST=db\nURL=pg://${HOST}\n", "PGHOST=db\nURL=pg://${PGHOST}\n", "READ_URL=pg://$HOSTNAME\n", false},
      {"Makefile", ".PHONY: test\n\ntest:\n\t./t.sh\n", ".PHONY: check\n\ncheck:\n\t./t.sh\n", "\nci: test\n", true},
      {"Makefile", ".PHONY: test\n\ntest:\n\t./t.sh\n", ".PHONY: check\n\ncheck:\n\t./t.sh\n", "\nci:\n\t$(MAKE) test\n", true},
      {"Makefile", "OUT := bin\n\nall:\n\tgo build -o $(OUT)\n", "\nall:\n\tgo build -o bin\n", "\nclean:\n\trm -rf $(OUT)\n", true},
      {"Makefile", "OUT := bin\n\nall:\n\tgo build -o $(OUT)\n", "\nall:\n\tgo build -o bin\n", "\nclean:\n\trm -rf $(OUTDIR)\n", false},
      {"Dockerfile", "FROM debian\nARG V=1\nLABEL v=$V\n", "FROM debian\nARG VERSION=1\nLABEL v=$VERSION\n",
       "ENV V=${V}\n", true},
      {"Dockerfile", "FROM rust AS build\nRUN make\nFROM debian\nCOPY --from=build /a /a\n",
       "FROM rust AS builder\nRUN make\nFROM debian\nCOPY --from=builder /a /a\n", "COPY --from=build /b /b\n", true},
      {"deploy.sh", "check() {\n  :\n}\ncheck\n", "verify() {\n  :\n}\nverify\n", "if ! check; then exit 1; fi\n", true},
      {"deploy.sh", "check() {\n  :\n}\ncheck\n", "verify() {\n  :\n}\nverify\n", "trap check EXIT\n", true},
      {"deploy.sh", "check() {\n  :\n}\ncheck\n", "verify() {\n  :\n}\nverify\n", "echo check done\n", false},
      {"deploy.sh", "APP=kv\necho \"$APP\"\n", "NAME=kv\necho \"$NAME\"\n", "tar -czf \"${APP}.tgz\" .\n", true},
      // a variable the environment gives, which the base never sets
      {"deploy.sh", "APP=kv\necho \"$APP\"\n", "NAME=kv\necho \"$NAME\"\n", "echo \"$HOME\"\n", false},
      {"deploy.sh", "for f in *.txt; do\n  cat \"$f\"\ndone\n", "for g in *.txt; do\n  cat \"$g\"\ndone\n",
       "echo \"$f\"\n", true},
      {"main.c", "#define N 4\nint a[N];\n", "#define SIZE 4\nint a[SIZE];\n", "int b[N];\n", true},
      {"main.c", "#define N 4\nint a[N];\n", "#define SIZE 4\nint a[SIZE];\n", "int b[NN];\n", false},
      {"main.tf", "variable \"region\" {\n}\n\nprovider \"aws\" {\n  region = var.region\n}\n",
       "variable \"aws_region\" {\n}\n\nprovider \"aws\" {\n  region = var.aws_region\n}\n", "output \"r\" {\n  value = var.region\n}\n", true},
      {"main.tf", "variable \"region\" {\n}\n\nprovider \"aws\" {\n  region = var.region\n}\n",
       "variable \"aws_region\" {\n}\n\nprovider \"aws\" {\n  region = var.aws_region\n}\n", "output \"r\" {\n  value = var.regions\n}\n", false},
      {"001.sql", "CREATE TABLE users (\n  id INTEGER,\n  mail TEXT\n);\n", "CREATE TABLE users (\n  id INTEGER,\n  email TEXT\n);\n",
       "CREATE INDEX users_mail ON users (mail);\n", true},
      {"001.sql", "CREATE TABLE users (\n  id INTEGER,\n  mail TEXT\n);\n", "CREATE TABLE users (\n  id INTEGER,\n  email TEXT\n);\n",
       "CREATE INDEX users_id ON users (id);\n", false},
      // a C function's parameters changed under a new call of it
      {"main.c", "int port(const char *s);\n\nint main(void) {\n  return port(\"80\");\n}\n",
       "int port(const char *s, int fallback);\n\nint main(void) {\n  return port(\"80\", 80);\n}\n",
       "\nint admin(void) {\n  return port(\"81\");\n}\n", true},
      {"main.c", "int port(const char *s);\n\nint main(void) {\n  return port(\"80\");\n}\n",
       "int port(const char *text);\n\nint main(void) {\n  return port(\"80\");\n}\n",
       "\nint admin(void) {\n  return port(\"81\");\n}\n", false},
      // a name of a data or template file renamed wherever it stands
      {"deploy/app.yaml", "kind: ConfigMap\nmetadata:\n  name: app-config\n---\nkind: Deployment\nspec:\n  envFrom:\n"
       "    - configMapRef:\n        name: app-config\n",
       "kind: ConfigMap\nmetadata:\n  name: app-settings\n---\nkind: Deployment\nspec:\n  envFrom:\n"
       "    - configMapRef:\n        name: app-settings\n",
       "---\nkind: CronJob\nspec:\n  envFrom:\n    - configMapRef:\n        name: app-config\n", true},
      {"deploy/app.yaml", "kind: ConfigMap\nmetadata:\n  name: app-config\n---\nkind: Deployment\nspec:\n  envFrom:\n"
       "    - configMapRef:\n        name: app-config\n",
       "kind: ConfigMap\nmetadata:\n  name: app-settings\n---\nkind: Deployment\nspec:\n  envFrom:\n"
       "    - configMapRef:\n        name: app-settings\n",
       "---\nkind: CronJob\nspec:\n  envFrom:\n    - configMapRef:\n        name: app-config-v2\n", false},
      // a line rewritten at each of its places, while the word lives on
      {"deploy/app.yaml", "kind: Deployment\nspec:\n  selector:\n    app: web\n  labels:\n    app: web\n  name: web\n",
       "kind: Deployment\nspec:\n  selector:\n    app: web-v2\n  labels:\n    app: web-v2\n  name: web\n",
       "---\nkind: Service\nspec:\n  selector:\n    app: web\n", true},
      {".gitlab-ci.yml", "stages:\n  - test\n  - deploy\n\ndeploy:\n  stage: deploy\n",
       "stages:\n  - test\n  - release\n\ndeploy:\n  stage: release\n", "\ndocs:\n  stage: deploy\n", true},
      // one value changed at its one place is no renaming
      {"values.yaml", "api:\n  level: info\n", "api:\n  level: debug\n", "worker:\n  level: info\n", false},
      {"main.scss", "@mixin raised {\n  color: red;\n}\n.a {\n  @include raised;\n}\n",
       "@mixin lifted {\n  color: red;\n}\n.a {\n  @include lifted;\n}\n", ".b {\n  @include raised;\n}\n", true},
      {"main.scss", "@mixin raised {\n  color: red;\n}\n.a {\n  @include raised;\n}\n",
       "@mixin lifted {\n  color: red;\n}\n.a {\n  @include lifted;\n}\n", ".b {\n  @include raised-more;\n}\n", false},
      {"templates/_helpers.tpl", "{{- define \"app.labels\" -}}\nx\n{{- end }}\n", "{{- define \"app.meta\" -}}\nx\n{{- end }}\n",
       "{{ include \"app.labels\" . }}\n", true},
      // a resource moved to a new address: the moved block names the old one, which is no use of it
      {"logs.tf", "resource \"aws_s3_bucket\" \"logs\" {\n}\n\noutput \"b\" {\n  value = aws_s3_bucket.logs.id\n}\n",
       "resource \"aws_s3_bucket\" \"access\" {\n}\n\noutput \"b\" {\n  value = aws_s3_bucket.access.id\n}\n\n"
       "moved {\n  from = aws_s3_bucket.logs\n  to   = aws_s3_bucket.access\n}\n",
       "\noutput \"arn\" {\n  value = aws_s3_bucket.logs.arn\n}\n", true},
      {"logs.tf", "resource \"aws_s3_bucket\" \"logs\" {\n}\n\noutput \"b\" {\n  value = aws_s3_bucket.logs.id\n}\n",
       "resource \"aws_s3_bucket\" \"access\" {\n}\n\noutput \"b\" {\n  value = aws_s3_bucket.access.id\n}\n\n"
       "moved {\n  from = aws_s3_bucket.logs\n  to   = aws_s3_bucket.access\n}\n",
       "\noutput \"arn\" {\n  value = aws_s3_bucket.logs_archive.arn\n}\n", false},
      // a catalogue's version renamed while the word lives on in module names
      {"gradle/libs.versions.toml", "[versions]\nkotlin = \"1.9\"\n\n[libraries]\nkt = { module = \"org.jetbrains.kotlin:kotlin-test\", version.ref = \"kotlin\" }\n",
       "[versions]\nkotlin-lang = \"1.9\"\n\n[libraries]\nkt = { module = \"org.jetbrains.kotlin:kotlin-test\", version.ref = \"kotlin-lang\" }\n",
       "kr = { module = \"org.jetbrains.kotlin:kotlin-reflect\", version.ref = \"kotlin\" }\n", true},
      {"gradle/libs.versions.toml", "[versions]\nkotlin = \"1.9\"\n\n[libraries]\nkt = { module = \"org.jetbrains.kotlin:kotlin-test\", version.ref = \"kotlin\" }\n",
       "[versions]\nkotlin-lang = \"1.9\"\n\n[libraries]\nkt = { module = \"org.jetbrains.kotlin:kotlin-test\", version.ref = \"kotlin-lang\" }\n",
       "kr = { module = \"org.jetbrains.kotlin:kotlin-reflect\", version.ref = \"kotlin-lang\" }\n", false},
      // a collector's receiver renamed while a new pipeline names the old one
      {"otel.yaml", "receivers:\n  otlp:\nservice:\n  pipelines:\n    traces:\n      receivers: [otlp]\n",
       "receivers:\n  otlp/app:\nservice:\n  pipelines:\n    traces:\n      receivers: [otlp/app]\n",
       "    logs:\n      receivers: [otlp]\n", true},
      {"otel.yaml", "receivers:\n  otlp:\nservice:\n  pipelines:\n    traces:\n      receivers: [otlp]\n",
       "receivers:\n  otlp/app:\nservice:\n  pipelines:\n    traces:\n      receivers: [otlp/app]\n",
       "    logs:\n      receivers: [otlp/app, filelog]\n", false},
  };
  for (const Case& c : cases) {
    // Appending at the very end means that added can continue the block left open there: in the
    // first row the indented b: becomes a second service under services:.
    const std::string right = c.base + c.added;
    const std::string merged = c.removed + c.added;
    EXPECT_EQ(!data_key_problem(c.path, c.base, c.removed, right, merged).empty(), c.problem) << c.path << " " << c.added;
    EXPECT_EQ(!data_key_problem(c.path, c.base, right, c.removed, merged).empty(), c.problem)
        << c.path << " " << c.added << " (swapped)";
  }
}

// A heading added in the middle of a section takes the lines after it;
// lines the other side adds there were meant for the old section.
TEST(DataKeys, HeadingSplittingASectionTheOtherSideExtends) {
  // Unreleased holds one entry and 0.3.0 another, which gives a new heading lines to take over
  // when it is put between Unreleased and its entry.
  const std::string log = "# Changelog\n\n## Unreleased\n\n- Snapshots.\n\n## 0.3.0\n\n- Persistence.\n";
  struct Case {
    std::string left, right;
    bool problem;
  };
  // In the first row 0.4.0 is inserted straight below Unreleased, so Snapshots. now stands under
  // 0.4.0. The right side added Compaction. behind Snapshots. as part of Unreleased, and a merge
  // by lines would list it under 0.4.0. The second row puts 0.3.1 behind the entry, so nothing
  // moves; in the last, the right side's Storage. goes into 0.3.0, whose lines stay where they
  // were.
  const std::vector<Case> cases = {
      {"# Changelog\n\n## Unreleased\n\n## 0.4.0\n\n- Snapshots.\n\n## 0.3.0\n\n- Persistence.\n",
       "# Changelog\n\n## Unreleased\n\n- Snapshots.\n- Compaction.\n\n## 0.3.0\n\n- Persistence.\n", true},
      // a new section between two, or a renamed heading, takes no lines
      {"# Changelog\n\n## Unreleased\n\n- Snapshots.\n\n## 0.3.1\n\n- Fix.\n\n## 0.3.0\n\n- Persistence.\n",
       "# Changelog\n\n## Unreleased\n\n- Snapshots.\n- Compaction.\n\n## 0.3.0\n\n- Persistence.\n", false},
      {"# Changelog\n\n## Next\n\n- Snapshots.\n\n## 0.3.0\n\n- Persistence.\n",
       "# Changelog\n\n## Unreleased\n\n- Snapshots.\n- Compaction.\n\n## 0.3.0\n\n- Persistence.\n", false},
      // what the other side adds after the section moved stays apart
      {"# Changelog\n\n## Unreleased\n\n## 0.4.0\n\n- Snapshots.\n\n## 0.3.0\n\n- Persistence.\n",
       "# Changelog\n\n## Unreleased\n\n- Snapshots.\n\n## 0.3.0\n\n- Persistence.\n- Storage.\n", false},
  };
  for (const Case& c : cases) {
    // The left text is passed as the merge too, without the right side's new entry, so the verdict
    // has to come from how the two sides differ from the base.
    EXPECT_EQ(!data_key_problem("CHANGELOG.md", log, c.left, c.right, c.left).empty(), c.problem) << c.left << c.right;
    EXPECT_EQ(!data_key_problem("CHANGELOG.md", log, c.right, c.left, c.left).empty(), c.problem) << c.left << c.right;
  }
}

// One side adds an alternative to a closed set (a variant's types, a
// sealed type's classes), the other adds code that handles each of the
// alternatives it knows: without a fallback the merge no longer compiles.
TEST(DataKeys, AlternativeAddedWhileNewCodeHandlesEachOfTheOthers) {
  struct Case {
    // left_old is replaced by left_new at its first place in the base and has to occur there,
    // because replace throws for a position past the end. right_new is appended to the base on the
    // right side and to the changed text in the merge.
    std::string path, base, left_old, left_new, tail, right_new;
    bool problem;
  };
  const std::string cpp = "using Shape = std::variant<Circle, Square>;\n\ndouble area(const Shape& s);\n";
  // Two lambdas, one for each type the base variant holds. With Tri added, std::visit has nothing
  // to call for it.
  const std::string cpp_visit = "\nconst char* name(const Shape& s) {\n    return std::visit(overloaded{\n"
                                "        [](const Circle&) { return \"c\"; },\n        [](const Square&) { return \"s\"; },\n"
                                "    }, s);\n}\n";
  const std::string java = "public sealed interface Shape permits Circle, Square {\n}\n";
  // Ends inside the switch, with the braces open, so that a row can close it as it is or add a
  // default first. The Kotlin, Dart and Zig switch texts below end open in the same way.
  const std::string java_switch = "\nclass Names {\n    static String of(Shape s) {\n        return switch (s) {\n"
                                  "            case Circle c -> \"c\";\n            case Square q -> \"s\";\n";
  const std::string kt = "sealed class Event {\n    object Open : Event()\n    object Close : Event()\n}\n";
  // A when used as a value must cover the sealed class. Open and Close do so until the left side
  // adds Key; an else branch covers that too.
  const std::string kt_when = "\nfun weight(e: Event): Int = when (e) {\n    Event.Open -> 1\n    Event.Close -> 0\n";
  const std::string dart = "enum Status { pending, paid }\n";
  const std::string dart_switch = "\nString label(Status s) => switch (s) {\n      Status.pending => 'p',\n      Status.paid => 'q',\n";
  const std::string zig = "const Status = enum {\n    pending,\n    paid,\n};\n";
  const std::string zig_switch = "\nfn label(s: Status) []const u8 {\n    return switch (s) {\n        .pending => \"p\",\n"
                                 "        .paid => \"q\",\n";
  const std::string ocaml = "type status =\n  | Pending\n  | Paid\n";
  // Not a set of alternatives, but the same trap: Zig requires a struct literal to give each field
  // that has no default. weight: u32 breaks the literal written for sku and qty, weight: u32 = 0
  // does not.
  const std::string zig_item = "const Item = struct {\n    sku: []const u8,\n    qty: u32,\n};\n";
  const std::string zig_literal = "\nfn one() Item {\n    return Item{ .sku = \"a\", .qty = 1 };\n}\n";
  const std::string ocaml_match = "\nlet label = function\n  | Pending -> \"p\"\n  | Paid -> \"q\"\n";
  // The generic lambda row cuts cpp_visit before the brace that closes overloaded. That brace is
  // found by its four leading spaces, since the lambdas end in a single space and a brace. The
  // last row names Open and Close in a list; it handles neither, so a third alternative leaves it
  // valid.
  const std::vector<Case> cases = {
      {"shape.cpp", cpp, "Circle, Square>", "Circle, Square, Tri>", "", cpp_visit, true},
      // a generic lambda takes the new type too
      {"shape.cpp", cpp, "Circle, Square>", "Circle, Square, Tri>", "",
       cpp_visit.substr(0, cpp_visit.find("    },")) + "        [](const auto&) { return \"?\"; },\n    }, s);\n}\n", false},
      {"Shape.java", java, "permits Circle, Square {", "permits Circle, Square, Tri {", "", java_switch + "        };\n    }\n}\n", true},
      {"Shape.java", java, "permits Circle, Square {", "permits Circle, Square, Tri {", "",
       java_switch + "            default -> \"?\";\n        };\n    }\n}\n", false},
      {"Event.kt", kt, "    object Close : Event()\n", "    object Close : Event()\n    object Key : Event()\n", "",
       kt_when + "}\n", true},
      {"Event.kt", kt, "    object Close : Event()\n", "    object Close : Event()\n    object Key : Event()\n", "",
       kt_when + "    else -> 2\n}\n", false},
      {"status.dart", dart, "pending, paid }", "pending, paid, refunded }", "", dart_switch + "    };\n", true},
      {"status.dart", dart, "pending, paid }", "pending, paid, refunded }", "", dart_switch + "      _ => '?',\n    };\n", false},
      {"status.zig", zig, "    paid,\n", "    paid,\n    refunded,\n", "", zig_switch + "    };\n}\n", true},
      {"status.zig", zig, "    paid,\n", "    paid,\n    refunded,\n", "", zig_switch + "        else => \"?\",\n    };\n}\n", false},
      {"item.zig", zig_item, "    qty: u32,\n", "    qty: u32,\n    weight: u32,\n", "", zig_literal, true},
      {"item.zig", zig_item, "    qty: u32,\n", "    qty: u32,\n    weight: u32 = 0,\n", "", zig_literal, false},
      {"status.ml", ocaml, "  | Paid\n", "  | Paid\n  | Refunded\n", "", ocaml_match, true},
      {"status.ml", ocaml, "  | Paid\n", "  | Paid\n  | Refunded\n", "", ocaml_match + "  | _ -> \"?\"\n", false},
      // new code that names the alternatives without handling each
      {"Event.kt", kt, "    object Close : Event()\n", "    object Close : Event()\n    object Key : Event()\n", "",
       "\nval all = listOf(Event.Open, Event.Close)\n", false},
  };
  for (const Case& c : cases) {
    std::string left = c.base;
    left.replace(left.find(c.left_old), c.left_old.size(), c.left_new);
    const std::string right = c.base + c.right_new;
    const std::string merged = left + c.right_new;
    const std::string problem = data_key_problem(c.path, c.base, left, right, merged);
    EXPECT_EQ(!problem.empty(), c.problem) << c.path << " +" << c.right_new << ": " << problem;
    EXPECT_EQ(data_key_problem(c.path, c.base, right, left, merged).empty(), !c.problem) << c.path << " swapped";
  }
}

// Named definitions of style sheets, migrations, templates, toctrees,
// reference tables and Compose files, added by both sides apart.
TEST(DataKeys, DefinitionOfSheetsTemplatesAndDocsAddedTwiceIsAProblem) {
  // The trailing // rounded and the @include line are not declarations, and the new paddings go
  // behind each of them. Both still belong to .card, so padding: 8px and 12px clash.
  const std::string scss = ".card {\n  border-radius: 4px; // rounded\n  @include shadow;\n}\n";
  // #{$name} puts braces into the selector and the URL contains //. Taking the one for a block or
  // the other for a comment would lose track of the rule that both color lines share.
  const std::string icon = ".icon-#{$name} {\n  background: url(http://cdn/x.png);\n}\n";
  // A constraint's name is unique however it is made: one row has ALTER TABLE on both sides,
  // another has ALTER TABLE against a CONSTRAINT line inside CREATE TABLE. t_positive beside t_fk
  // passes.
  const std::string sql = "CREATE TABLE t (\n    id INT,\n    CONSTRAINT t_pk PRIMARY KEY (id)\n);\n";
  // Blocks and macros are known by name. scripts with and without content is one block, and
  // field(n) and field(n, l) are one macro, as templates have no overloading; the dash in {%- only
  // trims space.
  const std::string jinja = "<head>{% block title %}{% endblock %}</head>\n<body>\n</body>\n";
  const std::string helm = "{{- define \"a.labels\" -}}\nx\n{{- end }}\n";
  // The right entry is put at the top of the list and the left one at its end. The :maxdepth:
  // option above the blank line is no entry.
  const std::string rst = "Docs\n====\n\n.. toctree::\n   :maxdepth: 2\n\n   install\n   usage\n\nEnd.\n";
  // A first cell in backticks marks a reference row, so `retries` with 3 and with 5 clash. Linux
  // in plain text is an ordinary cell and may head two rows.
  const std::string table = "| Option | Default |\n|---|---|\n| `timeout` | 30 |\n\nText.\n";
  // A host port can be bound once across the services. "9000:80" under a and 9000:8025 under b
  // want the same one, quoted or not, though the container ports differ; 9001 is free.
  const std::string compose = "services:\n  a:\n    ports:\n      - \"8080:80\"\n  b:\n    image: b\n";
  expect_problems({
      {"main.scss", scss, "  padding: 8px;\n", "// rounded\n", "  padding: 12px;\n", "@include shadow;\n", true},
      {"main.scss", scss, "  padding: 8px;\n", "// rounded\n", "  margin: 0;\n", "@include shadow;\n", false},
      {"icons.less", icon, "  color: red;\n", "x.png);\n", "  color: blue;\n", " {\n", true},
      {"001.sql", sql, "ALTER TABLE t ADD CONSTRAINT t_fk FOREIGN KEY (id) REFERENCES u (id);\n", ");\n",
       "ALTER TABLE t ADD CONSTRAINT t_fk CHECK (id > 0);\n", ");\n", true},
      {"001.sql", sql, "ALTER TABLE t ADD CONSTRAINT t_fk FOREIGN KEY (id) REFERENCES u (id);\n", ");\n",
       "    CONSTRAINT t_fk CHECK (id > 0),\n", "    id INT,\n", true},
      {"001.sql", sql, "ALTER TABLE t ADD CONSTRAINT t_fk FOREIGN KEY (id) REFERENCES u (id);\n", ");\n",
       "ALTER TABLE t ADD CONSTRAINT t_positive CHECK (id > 0);\n", ");\n", false},
      {"base.html", jinja, "{% block scripts %}{% endblock %}\n", "<body>\n", "{% block scripts %}x{% endblock %}\n",
       "</head>\n", true},
      {"base.html", jinja, "{% block scripts %}{% endblock %}\n", "<body>\n", "{% block footer %}{% endblock %}\n",
       "</head>\n", false},
      {"forms.j2", jinja, "{% macro field(n) %}{% endmacro %}\n", "<body>\n", "{%- macro field(n, l) %}{% endmacro %}\n",
       "</head>\n", true},
      {"_helpers.tpl", helm, "{{ define \"a.name\" }}x{{ end }}\n", "{{- end }}\n", "{{- define \"a.name\" -}}y{{ end }}\n",
       "x\n", true},
      {"_helpers.tpl", helm, "{{ define \"a.name\" }}x{{ end }}\n", "{{- end }}\n", "{{ define \"a.fullname\" }}{{ end }}\n",
       "x\n", false},
      {"index.rst", rst, "   faq\n", "   usage\n", "   faq\n", ":maxdepth: 2\n\n", true},
      {"index.rst", rst, "   faq\n", "   usage\n", "   api\n", ":maxdepth: 2\n\n", false},
      {"options.md", table, "| `retries` | 3 |\n", "30 |\n", "| `retries` | 5 |\n", "|---|---|\n", true},
      {"options.md", table, "| Linux | 3 |\n", "30 |\n", "| Linux | 5 |\n", "|---|---|\n", false},
      {"docker-compose.yml", compose, "      - \"9000:80\"\n", "      - \"8080:80\"\n",
       "    ports:\n      - 9000:8025\n", "    image: b\n", true},
      {"docker-compose.yml", compose, "      - \"9000:80\"\n", "      - \"8080:80\"\n",
       "    ports:\n      - \"9001:8025\"\n", "    image: b\n", false},
  });
}

// A field one side adds to an interface, and a type the other side writes
// to implement it: the merged schema's type lacks the field.
TEST(DataKeys, GraphqlTypeLackingAFieldOfItsInterface) {
  const std::string base = "interface Node {\n  id: ID!\n}\n\ntype User implements Node {\n  id: ID!\n}\n";
  // Adds createdAt to the interface and to User, its one implementer in the base, so the left side
  // is complete alone.
  const std::string left = "interface Node {\n  id: ID!\n  createdAt: String\n}\n\ntype User implements Node {\n  id: ID!\n"
                           "  createdAt: String\n}\n";
  // Node is one of two interfaces listed and a directive follows, so the list has to be read up to
  // @key. Tag has just id, which was enough for the base's Node.
  const std::string tag = "\ntype Tag implements Node & Entity @key(fields: \"id\") {\n  id: ID!\n}\n";
  const std::string other = "\ntype Tag {\n  id: ID!\n}\n";
  EXPECT_NE(data_key_problem("schema.graphql", base, left, base + tag, left + tag), "");
  // The same fault with the sides swapped, under the .gql extension and in a subdirectory.
  EXPECT_NE(data_key_problem("api/schema.gql", base, base + tag, left, left + tag), "");
  EXPECT_EQ(data_key_problem("schema.graphql", base, left, base + other, left + other), "");
  // a type that already lacked the field in a version is no new fault
  const std::string lacking = "interface Node {\n  id: ID!\n  name: String\n}\n\ntype User implements Node {\n  id: ID!\n}\n";
  // User lacks name before and after the merge, so adding an unrelated Tag must not bring up the
  // old gap.
  EXPECT_EQ(data_key_problem("schema.graphql", lacking, lacking + other, lacking, lacking + other), "");
}

}  // namespace
}  // namespace zorv
