// The fifth group of everyday systems edits: Go routers, functional options,
// locks, error groups, embed and generate directives, command flags and
// named SQL queries; Rust locks, conversions, iterator chains, workspaces
// and non-exhaustive enums; C tables, X-macros and valued enums; C++ member
// renames seen in out-of-class definitions, specialisations, fixed-size
// tables, variant visitors and test cases; Java controllers, entities,
// sealed interfaces, builders and enums with arguments; C# controllers,
// service registrations, switch expressions and LINQ chains; Kotlin sealed
// classes, extensions and suspend functions, and their build files. Each
// fault beside a legal look-alike.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Builds merge scenarios in which two sides change one source text, and gathers them into a single
// list. Each group works like this one: it keeps the shared starting texts in local strings, then
// returns scenarios that pair a text with each side's changes. The changes quote pieces of the
// starting text word for word, so spacing, commas and line ends in a text and in its scenarios
// have to move together. Some scenarios also list whole merged texts, made by applying a joint set
// of changes to the same start. The last function in the file runs the groups in a fixed order and
// joins their results.
std::vector<MergeScenario> go_cases() {
  // Ends its registrations with the Post line, which both route scenarios use as their anchor, so
  // new routes land before the return. Delete on /users/{id} and Get on /health can stand together
  // in either order. Two Get lines for /users/{id} differ just in handler name, h.GetUser against
  // h.ShowUser: that still compiles if both methods exist, but one method and pattern cannot lead
  // to two handlers.
  const std::string router = t(R"--(
package api

import (
    "net/http"

    "github.com/go-chi/chi/v5"
)

func Routes(h *Handler) http.Handler {
    r := chi.NewRouter()
    r.Use(Logger)
    r.Get("/users", h.ListUsers)
    r.Post("/users", h.CreateUser)
    return r
}
)--");
  // The timeout field is named twice, in the struct and in the literal inside New, so a rename has
  // to touch both. The rename to readTimeout also rewrites the addr line, because the wider name
  // shifts the column in which the types are aligned. A WithTimeout option written against the old
  // name assigns s.timeout, a field that is gone after the rename, and Go refuses to compile it.
  const std::string server = t(R"--(
package server

import "time"

type Server struct {
    addr    string
    timeout time.Duration
}

type Option func(*Server)

func WithAddr(addr string) Option {
    return func(s *Server) { s.addr = addr }
}

func New(opts ...Option) *Server {
    s := &Server{addr: ":8080", timeout: 30 * time.Second}
    for _, o := range opts {
        o(s)
    }
    return s
}
)--");
  // Get holds the lock through a deferred unlock, so the field mu appears in three lines that must
  // change together. Swapping the type for sync.RWMutex keeps Lock and Unlock available, so a new
  // Set that calls c.mu.Lock still compiles and still excludes readers that hold RLock. Renaming
  // the field to lock takes c.mu away, and the same kind of Set no longer compiles.
  const std::string cache = t(R"--(
package cache

import "sync"

type Cache struct {
    mu    sync.Mutex
    items map[string]string
}

func (c *Cache) Get(k string) (string, bool) {
    c.mu.Lock()
    defer c.mu.Unlock()
    v, ok := c.items[k]
    return v, ok
}
)--");
  // The := line declares g but reuses the ctx parameter, since both belong to the function's own
  // block, so code after it sees the group's context. That is why the added warm(ctx) call has to
  // follow this line. SetLimit panics if goroutines of the group are still active, so the accepted
  // merge puts it between WithContext and the first g.Go. The inner u := u gives each closure its
  // own copy of the URL.
  const std::string fetch = t(R"--(
package crawl

import (
    "context"

    "golang.org/x/sync/errgroup"
)

func FetchAll(ctx context.Context, urls []string) error {
    g, ctx := errgroup.WithContext(ctx)
    for _, u := range urls {
        u := u
        g.Go(func() error { return fetch(ctx, u) })
    }
    return g.Wait()
}
)--");
  // A go:embed directive applies to the variable declared right after it, so each added block
  // brings its directive and its variable as a pair and starts with a blank line. Were the two
  // insertions interleaved, a pattern could fill the wrong variable. In the other scenario the
  // sides edit neighbouring lines: one widens the pattern, the other renames the variable and has
  // to change the return in Templates as well.
  const std::string web = t(R"--(
package web

import "embed"

//go:embed templates/*.html
var templates embed.FS

func Templates() embed.FS { return templates }
)--");
  // Each go:generate line is a command of its own, so both additions may follow the stringer line.
  // They stay above the type and leave the constants alone, where iota gives Red the value 0 and
  // Green the value 1.
  const std::string color = t(R"--(
package model

//go:generate stringer -type=Color

type Color int

const (
    Red Color = iota
    Green
)
)--");
  // The anchor is the tail of the IntP line, from 8080 to the closing bracket, so new flags are
  // registered inside init. The flag library panics when one flag set receives the same name
  // twice. BoolP and Bool both register "verbose" here, so keeping both would compile and then
  // stop the program during initialisation, before main runs.
  const std::string cmd = t(R"--(
package cmd

func init() {
    rootCmd.AddCommand(serveCmd)
    serveCmd.Flags().IntP("port", "p", 8080, "port to listen on")
}
)--");
  // Each field has a json name and a db name that can change apart: the tag scenario turns json
  // "name" into "full_name" and leaves db "name" alone, while the other side appends Phone after
  // Email. In the second scenario both sides declare Phone with different json tags. Go identifies
  // a field by its name, not its tag, so two Phone lines in one struct do not compile.
  const std::string user = t(R"--(
package model

type User struct {
    ID    int64  `json:"id" db:"id"`
    Name  string `json:"name" db:"name"`
    Email string `json:"email" db:"email"`
}
)--");
  // The wrapping side re-indents both calls, so the line s.listen() that the other side anchors on
  // no longer exists with its four spaces. The accepted merge puts s.metrics() inside the block
  // with eight spaces. Left after the closing brace, it would run even when s.enabled is false.
  const std::string start = t(R"--(
package server

func (s *Server) Start() error {
    s.log("starting")
    s.listen()
    return nil
}
)--");
  // The calls differ in what they are given. Those with an anchor take the starting text, one line
  // of it and the text each side puts after that line. The ones with change lists take pairs of
  // old and new text, one list per side, except for the options case, where each entry holds an
  // anchor followed by both sides' additions. Calls to given end with the complete merged texts,
  // built by edit from the same start. Names begin with the language and must be kept distinct so
  // a scenario can be told from its neighbours.
  return {
      added_after("go/routes-added-by-both", "routes.go", router, "    r.Post(\"/users\", h.CreateUser)\n",
                  "    r.Delete(\"/users/{id}\", h.DeleteUser)\n", "    r.Get(\"/health\", h.Health)\n"),
      added_clash("go/same-route-registered-twice", "routes.go", router, "    r.Post(\"/users\", h.CreateUser)\n",
                  "    r.Get(\"/users/{id}\", h.GetUser)\n", "    r.Get(\"/users/{id}\", h.ShowUser)\n"),
      added("go/options-added-by-both", Topic::Kept, "server.go", server,
            {{"    timeout time.Duration\n", "    limit   int\n", "    quiet   bool\n"},
             {"    return func(s *Server) { s.addr = addr }\n}\n",
              "\nfunc WithLimit(n int) Option {\n    return func(s *Server) { s.limit = n }\n}\n",
              "\nfunc Quiet() Option {\n    return func(s *Server) { s.quiet = true }\n}\n"}}),
      clash("go/option-field-renamed-vs-new-option-setting-it", "server.go", server,
            {{"    addr    string\n    timeout time.Duration\n", "    addr        string\n    readTimeout time.Duration\n"},
             {"timeout: 30 * time.Second", "readTimeout: 30 * time.Second"}},
            {{"    return func(s *Server) { s.addr = addr }\n}\n",
              "    return func(s *Server) { s.addr = addr }\n}\n\nfunc WithTimeout(d time.Duration) Option {\n"
              "    return func(s *Server) { s.timeout = d }\n}\n"}}),
      joined("go/mutex-made-rwmutex-vs-new-method-locking-it", Topic::Kept, "cache.go", cache,
             {{"    mu    sync.Mutex\n", "    mu    sync.RWMutex\n"},
              {"    c.mu.Lock()\n    defer c.mu.Unlock()\n", "    c.mu.RLock()\n    defer c.mu.RUnlock()\n"}},
             {{"    return v, ok\n}\n", "    return v, ok\n}\n\nfunc (c *Cache) Set(k, v string) {\n    c.mu.Lock()\n"
               "    c.items[k] = v\n    c.mu.Unlock()\n}\n"}}),
      clash("go/mutex-field-renamed-vs-new-method-locking-it", "cache.go", cache,
            {{"    mu    sync.Mutex\n", "    lock  sync.Mutex\n"},
             {"    c.mu.Lock()\n    defer c.mu.Unlock()\n", "    c.lock.Lock()\n    defer c.lock.Unlock()\n"}},
            {{"    return v, ok\n}\n", "    return v, ok\n}\n\nfunc (c *Cache) Set(k, v string) {\n    c.mu.Lock()\n"
              "    defer c.mu.Unlock()\n    c.items[k] = v\n}\n"}}),
      // The limit must be set before the first goroutine starts.
      given("go/errgroup-limit-set-vs-goroutine-started-first", Topic::Kept, "fetch.go", fetch,
            {{"    g, ctx := errgroup.WithContext(ctx)\n", "    g, ctx := errgroup.WithContext(ctx)\n    g.SetLimit(4)\n"}},
            {{"    g, ctx := errgroup.WithContext(ctx)\n",
              "    g, ctx := errgroup.WithContext(ctx)\n    g.Go(func() error { return warm(ctx) })\n"}},
            {edit(fetch, {{"    g, ctx := errgroup.WithContext(ctx)\n", "    g, ctx := errgroup.WithContext(ctx)\n    g.SetLimit(4)\n"
                                                                       "    g.Go(func() error { return warm(ctx) })\n"}})}),
      added_after("go/embed-directives-added-by-both", "web.go", web, "var templates embed.FS\n",
                  "\n//go:embed static\nvar static embed.FS\n", "\n//go:embed migrations/*.sql\nvar migrations embed.FS\n"),
      joined("go/embed-pattern-widened-vs-variable-renamed", Topic::Plain, "web.go", web,
             {{"//go:embed templates/*.html\n", "//go:embed templates/*.html templates/*.txt\n"}},
             {{"var templates embed.FS\n", "var tmpl embed.FS\n"}, {"{ return templates }", "{ return tmpl }"}}),
      added_after("go/generate-directives-added-by-both", "color.go", color, "//go:generate stringer -type=Color\n",
                  "//go:generate mockgen -source=store.go -destination=mock_store.go\n",
                  "//go:generate go run ./gen/enums.go\n"),
      added_after("go/command-flags-added-by-both", "serve.go", cmd, "8080, \"port to listen on\")\n",
                  "    serveCmd.Flags().Bool(\"tls\", false, \"serve over TLS\")\n",
                  "    serveCmd.Flags().String(\"host\", \"\", \"host to bind\")\n"),
      added_clash("go/same-command-flag-added-twice", "serve.go", cmd, "8080, \"port to listen on\")\n",
                  "    serveCmd.Flags().BoolP(\"verbose\", \"v\", false, \"log more\")\n",
                  "    serveCmd.Flags().Bool(\"verbose\", false, \"verbose output\")\n"),
      joined("go/tag-renamed-vs-field-added", Topic::Plain, "user.go", user,
             {{"`json:\"name\" db:\"name\"`", "`json:\"full_name\" db:\"name\"`"}},
             {{"    Email string `json:\"email\" db:\"email\"`\n",
               "    Email string `json:\"email\" db:\"email\"`\n    Phone string `json:\"phone\" db:\"phone\"`\n"}}),
      added_clash("go/same-field-added-with-two-tags", "user.go", user, "    Email string `json:\"email\" db:\"email\"`\n",
                  "    Phone string `json:\"phone\" db:\"phone\"`\n", "    Phone string `json:\"phone,omitempty\" db:\"phone\"`\n"),
      // A line the other side wrapped in a block goes in with it.
      given("go/body-wrapped-in-if-vs-line-added-inside", Topic::Kept, "start.go", start,
            {{"    s.log(\"starting\")\n    s.listen()\n",
              "    if s.enabled {\n        s.log(\"starting\")\n        s.listen()\n    }\n"}},
            {{"    s.listen()\n", "    s.listen()\n    s.metrics()\n"}},
            {edit(start, {{"    s.log(\"starting\")\n    s.listen()\n",
                           "    if s.enabled {\n        s.log(\"starting\")\n        s.listen()\n        s.metrics()\n    }\n"}})}),
  };
}

// Covers formats where order matters little but a repeated key or name does. Each pair of
// scenarios shares one anchor: first the sides add different entries, then the same entry with
// different content. The contrast therefore lies in the name of the entry, not in where it is
// placed.
std::vector<MergeScenario> sql_and_build_cases() {
  // The comment above a query carries its name and result kind, so a query and its comment have to
  // move as one block. Both insertions follow the last statement and start with a blank line,
  // which lets them stand in either order. In the clash both blocks are called DeleteUser, but one
  // removes the row and the other marks it as deleted, so choosing either would drop the other
  // side's meaning.
  const std::string queries = t(R"--(
-- name: GetUser :one
SELECT * FROM users WHERE id = $1;

-- name: ListUsers :many
SELECT * FROM users ORDER BY name;
)--");
  // The members array has a trailing comma after "crates/cli", so another quoted path with its own
  // comma can follow without touching that line. The serde line is the last of the text, which
  // keeps an appended line inside [workspace.dependencies]. TOML forbids defining one key twice in
  // a table, so the tokio string "1.35" and the tokio table asking for "1.36" cannot both remain.
  const std::string workspace = t(R"--(
[workspace]
resolver = "2"
members = [
    "crates/core",
    "crates/cli",
]

[workspace.dependencies]
serde = { version = "1", features = ["derive"] }
)--");
  // The two anchors lie in different blocks: the ktor line places libraries inside dependencies,
  // the jvm line places plugins inside plugins. Netty and logback are separate artifacts and can
  // both be kept. The serialization plugin has one id with versions 1.9.22 and 1.9.21, and a build
  // can apply just one version of a plugin.
  const std::string gradle = t(R"--(
plugins {
    kotlin("jvm") version "1.9.22"
}

dependencies {
    implementation("io.ktor:ktor-server-core:2.3.7")
    testImplementation(kotlin("test"))
}
)--");
  // Both scenarios insert behind the existing PackageReference, so additions stay within the same
  // ItemGroup. Dapper and Polly are unrelated packages. Dapper at 2.1.28 and at 2.1.24 gives two
  // differing lines, so comparing whole lines does not show the repeat; the Include value does.
  const std::string csproj = t(R"--(
<Project Sdk="Microsoft.NET.Sdk.Web">
  <PropertyGroup>
    <TargetFramework>net8.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Serilog.AspNetCore" Version="8.0.0" />
  </ItemGroup>
</Project>
)--");
  // Within each format the legal case comes directly before its clash, with the same file name and
  // starting text. A new format is best added as such a pair, since the legal case shows that two
  // insertions at one spot are not in themselves a conflict.
  return {
      added_after("sql/named-queries-appended-by-both", "query.sql", queries, "SELECT * FROM users ORDER BY name;\n",
                  "\n-- name: DeleteUser :exec\nDELETE FROM users WHERE id = $1;\n",
                  "\n-- name: CountUsers :one\nSELECT count(*) FROM users;\n"),
      added_clash("sql/same-query-name-added-twice", "query.sql", queries, "SELECT * FROM users ORDER BY name;\n",
                  "\n-- name: DeleteUser :exec\nDELETE FROM users WHERE id = $1;\n",
                  "\n-- name: DeleteUser :exec\nUPDATE users SET deleted = true WHERE id = $1;\n"),
      added_after("cargo/workspace-members-added-by-both", "Cargo.toml", workspace, "    \"crates/cli\",\n",
                  "    \"crates/server\",\n", "    \"crates/macros\",\n"),
      added_clash("cargo/same-workspace-dependency-at-two-versions", "Cargo.toml", workspace,
                  "serde = { version = \"1\", features = [\"derive\"] }\n", "tokio = \"1.35\"\n",
                  "tokio = { version = \"1.36\", features = [\"full\"] }\n"),
      added_after("gradle/kotlin-dsl-dependencies-added-by-both", "build.gradle.kts", gradle,
                  "    implementation(\"io.ktor:ktor-server-core:2.3.7\")\n",
                  "    implementation(\"io.ktor:ktor-server-netty:2.3.7\")\n",
                  "    implementation(\"ch.qos.logback:logback-classic:1.4.14\")\n"),
      added_clash("gradle/same-plugin-added-at-two-versions", "build.gradle.kts", gradle,
                  "    kotlin(\"jvm\") version \"1.9.22\"\n",
                  "    id(\"org.jetbrains.kotlin.plugin.serialization\") version \"1.9.22\"\n",
                  "    id(\"org.jetbrains.kotlin.plugin.serialization\") version \"1.9.21\"\n"),
      added_after("csproj/package-references-added-by-both", "Shop.csproj", csproj,
                  "    <PackageReference Include=\"Serilog.AspNetCore\" Version=\"8.0.0\" />\n",
                  "    <PackageReference Include=\"Dapper\" Version=\"2.1.28\" />\n",
                  "    <PackageReference Include=\"Polly\" Version=\"8.2.1\" />\n"),
      added_clash("csproj/same-package-at-two-versions", "Shop.csproj", csproj,
                  "    <PackageReference Include=\"Serilog.AspNetCore\" Version=\"8.0.0\" />\n",
                  "    <PackageReference Include=\"Dapper\" Version=\"2.1.28\" />\n",
                  "    <PackageReference Include=\"Dapper\" Version=\"2.1.24\" />\n"),
  };
}

// Relies on rules the Rust compiler enforces: a match must cover each variant, a method must exist
// on the type it is called on, and a closure must fit the item type that reaches it. Several
// scenarios leave the two sides' text well apart and put the dependence in the types alone.
std::vector<MergeScenario> rust_cases() {
  // The two matches behave differently when a variant is added. The one in fmt has no wildcard, so
  // Medium needs an arm there or the enum stops compiling; the one in try_from ends in an
  // underscore arm, so a missing string would just give an error value at run time. Both sides add
  // an arm after "high". Their patterns "medium" and "hi" do not overlap, so either order works as
  // long as both stay above the underscore arm.
  const std::string level = t(R"--(
use std::fmt;

#[derive(Debug, Clone, Copy, PartialEq)]
pub enum Level {
    Low,
    High,
}

impl fmt::Display for Level {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Level::Low => write!(f, "low"),
            Level::High => write!(f, "high"),
        }
    }
}

impl TryFrom<&str> for Level {
    type Error = String;

    fn try_from(s: &str) -> Result<Self, Self::Error> {
        match s {
            "low" => Ok(Level::Low),
            "high" => Ok(Level::High),
            _ => Err(format!("bad level {s}")),
        }
    }
}
)--");
  // The non_exhaustive attribute forces a wildcard on other crates, not on the crate that defines
  // the enum. A label function in this same file may therefore list just File and Dir, and it
  // stops compiling when Link arrives. With an underscore arm it compiles and returns "other" for
  // Link. The is_dir function is unaffected, because matches! yields false for a pattern that does
  // not fit.
  const std::string kind = t(R"--(
#[non_exhaustive]
#[derive(Debug)]
pub enum Kind {
    File,
    Dir,
}

pub fn is_dir(k: &Kind) -> bool {
    matches!(k, Kind::Dir)
}
)--");
  // Changing the lock type takes three edits: the import, the field type and the call in add.
  // RwLock has read and write but no lock method, so a count function written with lock() fails to
  // compile beside that change. While the Mutex stays, count and remove can both be added, each
  // taking the lock for its own call. State can be cloned cheaply because the Arc shares one map
  // between the clones.
  const std::string state = t(R"--(
use std::collections::HashMap;
use std::sync::{Arc, Mutex};

#[derive(Clone, Default)]
pub struct State {
    users: Arc<Mutex<HashMap<u32, String>>>,
}

impl State {
    pub fn add(&self, id: u32, name: &str) {
        self.users.lock().unwrap().insert(id, name.to_string());
    }
}
)--");
  // Parse exists as a variant but has no conversion yet, which leaves room for one side to add
  // From<ParseIntError>. It differs from the existing From<std::io::Error> in its type parameter,
  // so the two are separate impls. The other side's Display prints with {self:?} and so depends on
  // the derived Debug. The anchor runs through the closing brace of the impl, which keeps both
  // blocks at top level.
  const std::string errors = t(R"--(
#[derive(Debug)]
pub enum AppError {
    Io(std::io::Error),
    Parse(std::num::ParseIntError),
}

impl From<std::io::Error> for AppError {
    fn from(e: std::io::Error) -> Self {
        AppError::Io(e)
    }
}
)--");
  // Each filter narrows the set without changing the item type, so the name check and the age
  // check can follow u.active in either order and select the same users. The step after map is
  // different: it receives whatever map yields. Once map returns u.name.len(), the items are
  // usize, and the other side's filter calling starts_with('_') no longer compiles.
  const std::string users = t(R"--(
pub struct User {
    pub name: String,
    pub age: u32,
    pub active: bool,
}

pub fn active_names(users: &[User]) -> Vec<String> {
    users
        .iter()
        .filter(|u| u.active)
        .map(|u| u.name.clone())
        .collect()
}
)--");
  // The derived PartialEq, Eq and Hash need the same traits on each field, which String and u32
  // provide; a floating-point field would break Eq and Hash. The functions added by the other side
  // sit after the impl and use Config through named and its public fields, so neither a longer
  // derive list nor a new method affects them. For example, local() starts from retries 3 and sets
  // it to 0.
  const std::string config = t(R"--(
#[derive(Debug, Clone, Default)]
pub struct Config {
    pub name: String,
    pub retries: u32,
}

impl Config {
    pub fn named(name: &str) -> Self {
        Config { name: name.to_string(), retries: 3 }
    }
}
)--");
  // The accepted merge keeps the remainder step inside the loop and inside the new if. For items
  // 600 and 600 the total goes 600, then 1200, then 200, so it is below 1000 before each addition.
  // Moved behind the loop, the step would give the same 200 here, but a long list could overflow
  // the u32 sum first. An empty list returns 0 with or without the if.
  const std::string run = t(R"--(
pub fn run(items: &[u32]) -> u32 {
    let mut total = 0;
    for i in items {
        total += i;
    }
    total
}
)--");
  // Legal and clashing cases on one text stand side by side, such as the label match without and
  // then with an underscore arm. When changing a text, check each scenario that names it: the
  // config and users texts are used twice each, and so are kind and state.
  return {
      joined("rs/arms-added-to-conversion-by-both", Topic::Kept, "level.rs", level,
             {{"    Low,\n", "    Low,\n    Medium,\n"},
              {"            Level::Low => write!(f, \"low\"),\n",
               "            Level::Low => write!(f, \"low\"),\n            Level::Medium => write!(f, \"medium\"),\n"},
              {"            \"high\" => Ok(Level::High),\n",
               "            \"high\" => Ok(Level::High),\n            \"medium\" => Ok(Level::Medium),\n"}},
             {{"            \"low\" => Ok(Level::Low),\n", "            \"low\" | \"lo\" => Ok(Level::Low),\n"},
              {"            \"high\" => Ok(Level::High),\n",
               "            \"high\" => Ok(Level::High),\n            \"hi\" => Ok(Level::High),\n"}}),
      clash("rs/non-exhaustive-variant-vs-new-match-in-the-crate", "kind.rs", kind,
            {{"    Dir,\n", "    Dir,\n    Link,\n"}},
            {{"    matches!(k, Kind::Dir)\n}\n",
              "    matches!(k, Kind::Dir)\n}\n\npub fn label(k: &Kind) -> &'static str {\n    match k {\n"
              "        Kind::File => \"file\",\n        Kind::Dir => \"dir\",\n    }\n}\n"}}),
      joined("rs/non-exhaustive-variant-vs-new-match-with-wildcard", Topic::Kept, "kind.rs", kind,
             {{"    Dir,\n", "    Dir,\n    Link,\n"}},
             {{"    matches!(k, Kind::Dir)\n}\n",
               "    matches!(k, Kind::Dir)\n}\n\npub fn label(k: &Kind) -> &'static str {\n    match k {\n"
               "        Kind::File => \"file\",\n        Kind::Dir => \"dir\",\n        _ => \"other\",\n    }\n}\n"}}),
      clash("rs/mutex-made-rwlock-vs-new-lock-call", "state.rs", state,
            {{"use std::sync::{Arc, Mutex};", "use std::sync::{Arc, RwLock};"},
             {"Arc<Mutex<HashMap<u32, String>>>", "Arc<RwLock<HashMap<u32, String>>>"},
             {"self.users.lock().unwrap()", "self.users.write().unwrap()"}},
            {{"name.to_string());\n    }\n", "name.to_string());\n    }\n\n    pub fn count(&self) -> usize {\n"
              "        self.users.lock().unwrap().len()\n    }\n"}}),
      added_after("rs/methods-on-locked-field-added-by-both", "state.rs", state, "name.to_string());\n    }\n",
                  "\n    pub fn count(&self) -> usize {\n        self.users.lock().unwrap().len()\n    }\n",
                  "\n    pub fn remove(&self, id: u32) -> Option<String> {\n        self.users.lock().unwrap().remove(&id)\n    }\n"),
      added_after("rs/conversion-and-display-impls-added-by-both", "error.rs", errors, "        AppError::Io(e)\n    }\n}\n",
                  "\nimpl From<std::num::ParseIntError> for AppError {\n    fn from(e: std::num::ParseIntError) -> Self {\n"
                  "        AppError::Parse(e)\n    }\n}\n",
                  "\nimpl std::fmt::Display for AppError {\n    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {\n"
                  "        write!(f, \"{self:?}\")\n    }\n}\n"),
      added_after("rs/iterator-filters-added-by-both", "users.rs", users, "        .filter(|u| u.active)\n",
                  "        .filter(|u| !u.name.is_empty())\n", "        .filter(|u| u.age >= 18)\n"),
      clash("rs/iterator-map-changed-vs-step-added-after-it", "users.rs", users,
            {{"-> Vec<String> {", "-> Vec<usize> {"}, {"        .map(|u| u.name.clone())\n", "        .map(|u| u.name.len())\n"}},
            {{"        .map(|u| u.name.clone())\n", "        .map(|u| u.name.clone())\n        .filter(|n| !n.starts_with('_'))\n"}}),
      joined("rs/derive-added-vs-new-function-returning-type", Topic::Kept, "config.rs", config,
             {{"#[derive(Debug, Clone, Default)]", "#[derive(Debug, Clone, Default, PartialEq, Eq, Hash)]"}},
             {{"        Config { name: name.to_string(), retries: 3 }\n    }\n}\n",
               "        Config { name: name.to_string(), retries: 3 }\n    }\n}\n\npub fn local() -> Config {\n"
               "    let mut c = Config::named(\"local\");\n    c.retries = 0;\n    c\n}\n"}}),
      joined("rs/method-added-vs-new-function-naming-type", Topic::Kept, "config.rs", config,
             {{"impl Config {\n", "impl Config {\n    pub fn with_retries(mut self, n: u32) -> Self {\n"
               "        self.retries = n;\n        self\n    }\n\n"}},
             {{"        Config { name: name.to_string(), retries: 3 }\n    }\n}\n",
               "        Config { name: name.to_string(), retries: 3 }\n    }\n}\n\npub fn describe(c: &Config) -> String {\n"
               "    format!(\"{} ({})\", c.name, c.retries)\n}\n"}}),
      given("rs/loop-wrapped-in-if-vs-line-added-inside", Topic::Kept, "run.rs", run,
            {{"    for i in items {\n        total += i;\n    }\n",
              "    if !items.is_empty() {\n        for i in items {\n            total += i;\n        }\n    }\n"}},
            {{"        total += i;\n", "        total += i;\n        total %= 1000;\n"}},
            {edit(run, {{"    for i in items {\n        total += i;\n    }\n",
                         "    if !items.is_empty() {\n        for i in items {\n            total += i;\n            total %= 1000;\n"
                         "        }\n    }\n"}})}),
  };
}

// Deals mainly with the ends of lists, where C syntax makes the last entry special: a sentinel
// row, a line with no backslash, or an enum member with no comma. Appending there means rewriting
// the old last line, so both sides change the same line even though they add different things.
std::vector<MergeScenario> c_cases() {
  const std::string util = t(R"--(
#ifndef UTIL_H
#define UTIL_H

int clamp(int v, int lo, int hi);

#endif /* UTIL_H */
)--");
  // The row of two NULLs marks the end of the table, so a command placed behind it would be missed
  // by a loop that stops at the marker. Anchoring on the "list" row keeps both additions in front
  // of it. Two "add" rows with cmd_add and cmd_append are valid C, so the compiler would not
  // report the repeated name.
  const std::string commands = t(R"--(
#include "cli.h"

static const struct command commands[] = {
    { "help", cmd_help },
    { "list", cmd_list },
    { NULL, NULL },
};
)--");
  // The whole list is one logical line held together by backslashes, and the final entry has none.
  // Inserting after NOMEM is simple, as each new entry brings its own backslash. Appending after
  // IO means giving IO a backslash, and with two additions the first one needs it as well;
  // otherwise the second entry falls outside the macro. Expanded, the list gives ERR_OK 0,
  // ERR_NOMEM 1 and ERR_IO 2, so two insertions after NOMEM move ERR_IO to 4.
  const std::string errs = t(R"--(
#define ERRORS(X) \
    X(OK, "ok") \
    X(NOMEM, "out of memory") \
    X(IO, "i/o error")

enum err {
#define X(name, text) ERR_##name,
    ERRORS(X)
#undef X
};
)--");
  // STATUS_IO has no trailing comma, so each side adds one along with its member. C allows two
  // enumerators to share a value, which means TIMEOUT = 3 and AGAIN = 3 would compile while the
  // two states could no longer be told apart. With 3 and 4 both orders are accepted, because
  // explicit values do not depend on position. One name with values 3 and 4 is a redeclaration.
  const std::string codes = t(R"--(
enum status {
    STATUS_OK = 0,
    STATUS_BUSY = 1,
    STATUS_IO = 2
};
)--");
  // One argument per line and a closing bracket on its own line give this call the same shape as
  // an enum or table. Both sides would fill the same fourth position of listen_on, one with
  // backlog and the other with timeout_ms, and keeping both would pass five arguments in an order
  // neither side wrote.
  const std::string start_c = t(R"--(
int start(struct server *s)
{
    return listen_on(
        s->fd,
        host,
        port
    );
}
)--");
  // The new dirty = 0 line has two limits: after write_all, so the flag is not cleared before the
  // data is written, and before unlock, so it changes while the lock is held. After the other
  // side's wrapping it must also sit inside the if and take the deeper indent. One order satisfies
  // all of this, so a single merged text is accepted.
  const std::string logc = t(R"--(
void log_flush(struct logger *lg)
{
    lock(lg);
    write_all(lg);
    unlock(lg);
}
)--");
  // Scenarios with change lists on both sides dominate here because the old last line itself has
  // to be rewritten. Where two entries may be appended in either order, both complete texts are
  // listed; each has its own placement of commas or backslashes, so one cannot be made from the
  // other by swapping lines.
  return {
      joined("c/guard-replaced-by-pragma-once-vs-prototype-added", Topic::Plain, "util.h", util,
             {{"#ifndef UTIL_H\n#define UTIL_H\n", "#pragma once\n"}, {"\n#endif /* UTIL_H */\n", ""}},
             {{"int clamp(int v, int lo, int hi);\n", "int clamp(int v, int lo, int hi);\nint sign(int v);\n"}}),
      added_after("c/commands-added-before-the-sentinel-by-both", "commands.c", commands, "    { \"list\", cmd_list },\n",
                  "    { \"add\", cmd_add },\n", "    { \"remove\", cmd_remove },\n"),
      added_clash("c/same-command-added-twice", "commands.c", commands, "    { \"list\", cmd_list },\n",
                  "    { \"add\", cmd_add },\n", "    { \"add\", cmd_append },\n"),
      added_after("c/x-macro-entries-inserted-by-both", "errors.h", errs, "    X(NOMEM, \"out of memory\") \\\n",
                  "    X(TIMEOUT, \"timed out\") \\\n", "    X(AGAIN, \"try again\") \\\n"),
      given("c/x-macro-entries-appended-after-the-last-by-both", Topic::Kept, "errors.h", errs,
            {{"    X(IO, \"i/o error\")\n", "    X(IO, \"i/o error\") \\\n    X(TIMEOUT, \"timed out\")\n"}},
            {{"    X(IO, \"i/o error\")\n", "    X(IO, \"i/o error\") \\\n    X(AGAIN, \"try again\")\n"}},
            {edit(errs, {{"    X(IO, \"i/o error\")\n", "    X(IO, \"i/o error\") \\\n    X(TIMEOUT, \"timed out\") \\\n    X(AGAIN, \"try again\")\n"}}),
             edit(errs, {{"    X(IO, \"i/o error\")\n", "    X(IO, \"i/o error\") \\\n    X(AGAIN, \"try again\") \\\n    X(TIMEOUT, \"timed out\")\n"}})}),
      clash("c/x-macro-entry-of-one-name-appended-by-both", "errors.h", errs,
            {{"    X(IO, \"i/o error\")\n", "    X(IO, \"i/o error\") \\\n    X(TIMEOUT, \"timed out\")\n"}},
            {{"    X(IO, \"i/o error\")\n", "    X(IO, \"i/o error\") \\\n    X(TIMEOUT, \"time limit reached\")\n"}}),
      // Arguments of a call, not members of a list: their order is the call's.
      clash("c/arguments-appended-after-the-last-by-both", "start.c", start_c,
            {{"        port\n", "        port,\n        backlog\n"}}, {{"        port\n", "        port,\n        timeout_ms\n"}}),
      clash("c/valued-enum-members-appended-with-one-value", "status.h", codes,
            {{"    STATUS_IO = 2\n", "    STATUS_IO = 2,\n    STATUS_TIMEOUT = 3\n"}},
            {{"    STATUS_IO = 2\n", "    STATUS_IO = 2,\n    STATUS_AGAIN = 3\n"}}),
      given("c/valued-enum-members-appended-with-their-own-values", Topic::Kept, "status.h", codes,
            {{"    STATUS_IO = 2\n", "    STATUS_IO = 2,\n    STATUS_TIMEOUT = 3\n"}},
            {{"    STATUS_IO = 2\n", "    STATUS_IO = 2,\n    STATUS_AGAIN = 4\n"}},
            {edit(codes, {{"    STATUS_IO = 2\n", "    STATUS_IO = 2,\n    STATUS_TIMEOUT = 3,\n    STATUS_AGAIN = 4\n"}}),
             edit(codes, {{"    STATUS_IO = 2\n", "    STATUS_IO = 2,\n    STATUS_AGAIN = 4,\n    STATUS_TIMEOUT = 3\n"}})}),
      clash("c/same-enum-member-appended-after-the-last-twice", "status.h", codes,
            {{"    STATUS_IO = 2\n", "    STATUS_IO = 2,\n    STATUS_TIMEOUT = 3\n"}},
            {{"    STATUS_IO = 2\n", "    STATUS_IO = 2,\n    STATUS_TIMEOUT = 4\n"}}),
      given("c/body-wrapped-in-if-vs-line-added-inside", Topic::Kept, "log.c", logc,
            {{"    lock(lg);\n    write_all(lg);\n    unlock(lg);\n",
              "    if (lg->dirty) {\n        lock(lg);\n        write_all(lg);\n        unlock(lg);\n    }\n"}},
            {{"    write_all(lg);\n", "    write_all(lg);\n    lg->dirty = 0;\n"}},
            {edit(logc, {{"    lock(lg);\n    write_all(lg);\n    unlock(lg);\n",
                          "    if (lg->dirty) {\n        lock(lg);\n        write_all(lg);\n        lg->dirty = 0;\n"
                          "        unlock(lg);\n    }\n"}})}),
  };
}

// Centres on names and types that are declared in one place and used in another. A rename or a new
// variant alternative is complete on its own side, and the trouble starts when the other side adds
// a use of the old form elsewhere in the text.
std::vector<MergeScenario> cpp_cases() {
  // Definitions stand outside the class, so a use of count_ or bump can be added far from the
  // declaration that a rename changes. In this text count_ appears four times and bump twice, once
  // declared and once defined. The method scenarios that add calls use both a plain bump() inside
  // a member function and c->bump() from a free function.
  const std::string counter = t(R"--(
class Counter {
public:
    explicit Counter(int start);
    void bump();
    int value() const;

private:
    int count_;
};

Counter::Counter(int start) : count_(start) {}

void Counter::bump() {
    ++count_;
}

int Counter::value() const {
    return count_;
}
)--");
  // Covers all four uses of the member: declaration, initialiser, increment and return. Leaving
  // one out would make this side fail to compile by itself, and the scenarios would then no longer
  // show a conflict between sides. The last entry changes the return line that several additions
  // on the other side also quote, while positive() is harmless to the rename because it reads the
  // number through value().
  const Changes rename_member = {{"    int count_;\n", "    int total_;\n"},
                                 {": count_(start)", ": total_(start)"},
                                 {"    ++count_;\n", "    ++total_;\n"},
                                 {"    return count_;\n", "    return total_;\n"}};
  // Two entries are enough because the starting text contains no call to bump, just its
  // declaration and its definition. Should a call be added to the text, it needs an entry here as
  // well.
  const Changes rename_method = {{"    void bump();\n", "    void increment();\n"},
                                 {"void Counter::bump() {", "void Counter::increment() {"}};
  // The primary template and the specialisation have almost the same get line; the returned "int"
  // is what makes the anchor point at the specialisation. Specialisations for double and bool are
  // independent of each other. Two for double are a redefinition even though their bodies return
  // different strings, "double" and "f64".
  const std::string type_name = t(R"--(
template <typename T>
struct TypeName {
    static const char* get() { return "unknown"; }
};

template <>
struct TypeName<int> {
    static const char* get() { return "int"; }
};
)--");
  // The element count is written out, so it has to agree with the list. Both sides change 3 to 4
  // in exactly the same way and add one name each. Taking the shared count once and both names
  // gives five initialisers for an array of four, which does not compile, although each side is
  // correct alone.
  const std::string names = t(R"--(
#include <array>
#include <string_view>

constexpr std::array<std::string_view, 3> kNames = {
    "alpha",
    "beta",
    "gamma",
};
)--");
  // std::visit requires a visitor that accepts each alternative of the variant. The side that adds
  // Triangle also extends the visitor in area, so it is complete. The other side's name function
  // handles Circle and Square alone and stops compiling once Shape can hold a Triangle.
  const std::string shapes = t(R"--(
#include <variant>

struct Circle { double r; };
struct Square { double side; };

using Shape = std::variant<Circle, Square>;

double area(const Shape& s) {
    return std::visit(overloaded{
        [](const Circle& c) { return 3.14159 * c.r * c.r; },
        [](const Square& q) { return q.side * q.side; },
    }, s);
}
)--");
  // Anchoring on the trim declaration keeps additions inside the namespace. The two versions of
  // lower, one taking const std::string& and one taking std::string, are legal overloads, so
  // declaring both compiles. A call with a std::string is then ambiguous, which means the error
  // would surface in the callers and not in this header.
  const std::string strings_hpp = t(R"--(
#pragma once

#include <string>

namespace text {

std::string trim(const std::string& s);

}  // namespace text
)--");
  // GoogleTest derives a class name from the suite and test names together, so ParsesOneWord and
  // SkipsSpaces can share the Parser suite. Two tests both named Parser, SkipsSpaces define the
  // same class twice and do not compile, even with different bodies.
  const std::string tests = t(R"--(
#include <gtest/gtest.h>

#include "parser.hpp"

TEST(Parser, ParsesEmpty) {
    EXPECT_TRUE(parse("").empty());
}
)--");
  // The member scenarios reuse the two rename lists above as one side and vary just the other,
  // which shows that the outcome depends on whether the new code uses the old name.
  return {
      clash("cpp/member-renamed-in-definitions-vs-new-out-of-class-use", "counter.cpp", counter, rename_member,
            {{"    int value() const;\n", "    int value() const;\n    void reset();\n"},
             {"    return count_;\n}\n", "    return count_;\n}\n\nvoid Counter::reset() {\n    count_ = 0;\n}\n"}}),
      clash("cpp/member-renamed-vs-new-constructor-initialising-it", "counter.cpp", counter, rename_member,
            {{"    explicit Counter(int start);\n", "    Counter();\n    explicit Counter(int start);\n"},
             {"Counter::Counter(int start) : count_(start) {}\n",
              "Counter::Counter() : count_(0) {}\n\nCounter::Counter(int start) : count_(start) {}\n"}}),
      clash("cpp/method-renamed-vs-new-definition-calling-it", "counter.cpp", counter, rename_method,
            {{"    int value() const;\n", "    int value() const;\n    void bump_twice();\n"},
             {"    return count_;\n}\n", "    return count_;\n}\n\nvoid Counter::bump_twice() {\n    bump();\n    bump();\n}\n"}}),
      clash("cpp/method-renamed-vs-new-call-through-a-pointer", "counter.cpp", counter, rename_method,
            {{"    return count_;\n}\n", "    return count_;\n}\n\nvoid tick(Counter* c) {\n    c->bump();\n}\n"}}),
      joined("cpp/member-renamed-vs-new-method-not-using-it", Topic::Kept, "counter.cpp", counter, rename_member,
             {{"    int value() const;\n", "    int value() const;\n    bool positive() const;\n"},
              {"int Counter::value() const {\n",
               "bool Counter::positive() const {\n    return value() > 0;\n}\n\nint Counter::value() const {\n"}}),
      added_after("cpp/specialisations-added-by-both", "type_name.hpp", type_name, "    static const char* get() { return \"int\"; }\n};\n",
                  "\ntemplate <>\nstruct TypeName<double> {\n    static const char* get() { return \"double\"; }\n};\n",
                  "\ntemplate <>\nstruct TypeName<bool> {\n    static const char* get() { return \"bool\"; }\n};\n"),
      added_clash("cpp/same-specialisation-added-twice", "type_name.hpp", type_name,
                  "    static const char* get() { return \"int\"; }\n};\n",
                  "\ntemplate <>\nstruct TypeName<double> {\n    static const char* get() { return \"double\"; }\n};\n",
                  "\ntemplate <>\nstruct TypeName<double> {\n    static const char* get() { return \"f64\"; }\n};\n"),
      clash("cpp/fixed-size-table-grown-by-one-on-both-sides", "names.hpp", names,
            {{"std::string_view, 3>", "std::string_view, 4>"}, {"    \"gamma\",\n", "    \"gamma\",\n    \"delta\",\n"}},
            {{"std::string_view, 3>", "std::string_view, 4>"}, {"    \"gamma\",\n", "    \"gamma\",\n    \"omega\",\n"}}),
      clash("cpp/variant-alternative-added-vs-new-visit", "shapes.cpp", shapes,
            {{"struct Square { double side; };\n", "struct Square { double side; };\nstruct Triangle { double b, h; };\n"},
             {"std::variant<Circle, Square>", "std::variant<Circle, Square, Triangle>"},
             {"        [](const Square& q) { return q.side * q.side; },\n",
              "        [](const Square& q) { return q.side * q.side; },\n"
              "        [](const Triangle& t) { return 0.5 * t.b * t.h; },\n"}},
            {{"    }, s);\n}\n", "    }, s);\n}\n\nconst char* name(const Shape& s) {\n    return std::visit(overloaded{\n"
              "        [](const Circle&) { return \"circle\"; },\n        [](const Square&) { return \"square\"; },\n"
              "    }, s);\n}\n"}}),
      added_after("cpp/declarations-added-to-one-namespace-by-both", "strings.hpp", strings_hpp,
                  "std::string trim(const std::string& s);\n", "std::string lower(const std::string& s);\n",
                  "bool starts_with(const std::string& s, const std::string& prefix);\n"),
      added_clash("cpp/same-declaration-added-to-one-namespace-twice", "strings.hpp", strings_hpp,
                  "std::string trim(const std::string& s);\n", "std::string lower(const std::string& s);\n",
                  "std::string lower(std::string s);\n"),
      added_after("cpp/test-cases-appended-by-both", "parser_test.cpp", tests, "    EXPECT_TRUE(parse(\"\").empty());\n}\n",
                  "\nTEST(Parser, ParsesOneWord) {\n    EXPECT_EQ(parse(\"a\").size(), 1u);\n}\n",
                  "\nTEST(Parser, SkipsSpaces) {\n    EXPECT_TRUE(parse(\"   \").empty());\n}\n"),
      added_clash("cpp/same-test-case-added-twice", "parser_test.cpp", tests, "    EXPECT_TRUE(parse(\"\").empty());\n}\n",
                  "\nTEST(Parser, SkipsSpaces) {\n    EXPECT_TRUE(parse(\"   \").empty());\n}\n",
                  "\nTEST(Parser, SkipsSpaces) {\n    EXPECT_EQ(parse(\" a \").size(), 1u);\n}\n"),
  };
}

// Mixes language rules, such as sealed types and enum constants, with framework rules that javac
// does not check, such as one handler per route. Where two additions can be ordered independently
// in several places, the accepted texts are built by combining the pieces, so that each valid
// order is covered.
std::vector<MergeScenario> java_cases() {
  // The single GetMapping import and the end of list() are the two places where the endpoint
  // scenario inserts text. In the clash, get and show are different methods to Java but carry the
  // same @GetMapping path. Spring refuses such an ambiguous mapping when the application starts,
  // so compiling would not reveal it.
  const std::string controller = t(R"--(
package app.web;

import java.util.List;
import org.springframework.web.bind.annotation.GetMapping;
import org.springframework.web.bind.annotation.RestController;

@RestController
public class UserController {
    private final UserService service;

    public UserController(UserService service) {
        this.service = service;
    }

    @GetMapping("/users")
    public List<User> list() {
        return service.findAll();
    }
}
)--");
  // Spring names a bean after its method by default, so random and zone do not collide with clock
  // or with each other. The added methods spell out java.util.Random and java.time.ZoneId in full,
  // which keeps the import list out of this scenario.
  const std::string config = t(R"--(
package app;

import java.time.Clock;
import org.springframework.context.annotation.Bean;
import org.springframework.context.annotation.Configuration;

@Configuration
public class AppConfig {
    @Bean
    public Clock clock() {
        return Clock.systemUTC();
    }
}
)--");
  // The wildcard import already covers the annotations both sides add. In the clash the fields
  // createdAt and created have different Java names, so the class compiles, but both map to the
  // column "created". The repeat is visible in the annotation argument alone.
  const std::string order = t(R"--(
package app.model;

import jakarta.persistence.*;

@Entity
@Table(name = "orders")
public class Order {
    @Id
    @GeneratedValue
    private Long id;

    @Column(nullable = false)
    private String status;
}
)--");
  // The switch has no default, so the compiler checks it against the permits list. A new shape
  // therefore needs three changes at once: the permits clause, an arm in area and a record
  // implementing the interface. A second switch written by the other side for Circle and Square
  // stops being exhaustive when Triangle is permitted.
  const std::string shape = t(R"--(
package app.geo;

public sealed interface Shape permits Circle, Square {
    static double area(Shape s) {
        return switch (s) {
            case Circle c -> Math.PI * c.r() * c.r();
            case Square q -> q.side() * q.side();
        };
    }
}

record Circle(double r) implements Shape {}

record Square(double side) implements Shape {}
)--");
  // One builder option needs four pieces: the final field, its copy in the constructor, the
  // builder's field and the setter. They depend on each other; a final field without its copy, for
  // instance, does not compile. Both sides insert at the same four places, so the scenario checks
  // that cc and body each arrive complete.
  const std::string mail = t(R"--(
package app.mail;

public final class Mail {
    private final String to;
    private final String subject;

    private Mail(Builder b) {
        this.to = b.to;
        this.subject = b.subject;
    }

    public static final class Builder {
        private String to;
        private String subject;

        public Builder to(String to) { this.to = to; return this; }
        public Builder subject(String s) { this.subject = s; return this; }
        public Mail build() { return new Mail(this); }
    }
}
)--");
  // The semicolon after PRO(10) closes the constant list, so appending turns it into a comma and
  // moves the semicolon to the new last constant. With two additions, just the final one may carry
  // it. The order affects ordinals, for example TEAM is 2 when placed before ENTERPRISE and 3
  // after it, but the prices come from the arguments. Both orders are accepted.
  const std::string plan = t(R"--(
package app.billing;

public enum Plan {
    FREE(0),
    PRO(10);

    private final int price;

    Plan(int price) {
        this.price = price;
    }

    public int price() {
        return price;
    }
}
)--");
  const std::string slug_test = t(R"--(
package app.text;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

class SlugTest {
    @Test
    void lowercases() {
        assertEquals("abc", Slug.of("ABC"));
    }
}
)--");
  // The four strings below serve both as side changes and as parts of the expected texts, so the
  // two cannot drift apart. The leading newline keeps a blank line between records whichever comes
  // first.
  const std::string triangle_record = "\nrecord Triangle(double b, double h) implements Shape {}\n";
  const std::string hexagon_record = "\nrecord Hexagon(double side) implements Shape {}\n";
  // An arm has no leading blank line, unlike a record, and brings the indent of the existing arms.
  // It can go before or after the Hexagon arm because the two record types never match the same
  // value.
  const std::string triangle_case = "            case Triangle t -> 0.5 * t.b() * t.h();\n";
  const std::string hexagon_case = "            case Hexagon h -> 2.598 * h.side() * h.side();\n";
  // Assembles one accepted merge from three choices. The permits text replaces the whole clause up
  // to its brace, since both sides rewrite that line, while the arms and the records are put
  // behind those of Square. The order within each argument is left to the caller.
  const auto shape_with = [&](const std::string& permits, const std::string& cases, const std::string& records) {
    return edit(shape, {{"permits Circle, Square {", permits},
                        {"            case Square q -> q.side() * q.side();\n",
                         "            case Square q -> q.side() * q.side();\n" + cases},
                        {"record Square(double side) implements Shape {}\n",
                         "record Square(double side) implements Shape {}\n" + records}});
  };
  // The permits scenario lists eight results: Triangle and Hexagon can come in either order in the
  // clause, the arms and the records, so 2 x 2 x 2. The endpoint scenario computes its list in
  // place instead, because its imports have more possible orders. When a third independent place
  // is added to either, the number of accepted texts grows by that factor.
  return {
      given("java/endpoints-added-by-both", Topic::Kept, "UserController.java", controller,
            {{"import org.springframework.web.bind.annotation.GetMapping;\n",
              "import org.springframework.web.bind.annotation.GetMapping;\nimport org.springframework.web.bind.annotation.PostMapping;\n"
              "import org.springframework.web.bind.annotation.RequestBody;\n"},
             {"        return service.findAll();\n    }\n",
              "        return service.findAll();\n    }\n\n    @PostMapping(\"/users\")\n    public User create(@RequestBody User user) {\n"
              "        return service.save(user);\n    }\n"}},
            {{"import org.springframework.web.bind.annotation.GetMapping;\n",
              "import org.springframework.web.bind.annotation.DeleteMapping;\nimport org.springframework.web.bind.annotation.GetMapping;\n"
              "import org.springframework.web.bind.annotation.PathVariable;\n"},
             {"        return service.findAll();\n    }\n",
              "        return service.findAll();\n    }\n\n    @DeleteMapping(\"/users/{id}\")\n    public void delete(@PathVariable long id) {\n"
              "        service.delete(id);\n    }\n"}},
            [&] {
              // Each side's imports in its own order; Java reads them in any.
              const std::string head = "import org.springframework.web.bind.annotation.DeleteMapping;\n"
                                       "import org.springframework.web.bind.annotation.GetMapping;\n";
              // This is the one import from the deleting side that has no fixed place relative to
              // the other side's two, so it is kept apart to be moved between them.
              const std::string path = "import org.springframework.web.bind.annotation.PathVariable;\n";
              // Has to come before RequestBody in each accepted order, because its side wrote the
              // two in that sequence.
              const std::string post = "import org.springframework.web.bind.annotation.PostMapping;\n";
              const std::string body = "import org.springframework.web.bind.annotation.RequestBody;\n";
              // Starts with a blank line and ends with the method's closing brace, as does the
              // delete block, so the two can be joined in either order behind list() with the same
              // spacing.
              const std::string create = "\n    @PostMapping(\"/users\")\n    public User create(@RequestBody User user) {\n"
                                       "        return service.save(user);\n    }\n";
              const std::string del = "\n    @DeleteMapping(\"/users/{id}\")\n    public void delete(@PathVariable long id) {\n"
                                      "        service.delete(id);\n    }\n";
              std::vector<std::string> out;
              // Keeps post before body and moves path through the three possible positions: before
              // both, between them and after both. With two orders for the methods this yields 3 x
              // 2 = 6 accepted texts. The head stays fixed since DeleteMapping was inserted
              // directly before GetMapping by one side.
              for (const std::string& imports : {head + path + post + body, head + post + path + body, head + post + body + path})
                for (const std::string& methods : {create + del, del + create})
                  out.push_back(edit(controller, {{"import org.springframework.web.bind.annotation.GetMapping;\n", imports},
                                                  {"        return service.findAll();\n    }\n",
                                                   "        return service.findAll();\n    }\n" + methods}}));
              return out;
            }()),
      added_clash("java/same-mapping-added-to-two-methods", "UserController.java", controller,
                  "        return service.findAll();\n    }\n",
                  "\n    @GetMapping(\"/users/{id}\")\n    public User get(@PathVariable long id) {\n        return service.find(id);\n    }\n",
                  "\n    @GetMapping(\"/users/{id}\")\n    public User show(@PathVariable long id) {\n        return service.require(id);\n    }\n"),
      added_after("java/beans-added-by-both", "AppConfig.java", config, "        return Clock.systemUTC();\n    }\n",
                  "\n    @Bean\n    public java.util.Random random() {\n        return new java.util.Random();\n    }\n",
                  "\n    @Bean\n    public java.time.ZoneId zone() {\n        return java.time.ZoneId.of(\"UTC\");\n    }\n"),
      added_after("java/entity-columns-added-by-both", "Order.java", order, "    private String status;\n",
                  "\n    @Column(name = \"total_cents\")\n    private long total;\n",
                  "\n    @ManyToOne\n    @JoinColumn(name = \"customer_id\")\n    private Customer customer;\n"),
      added_clash("java/same-column-mapped-by-two-fields", "Order.java", order, "    private String status;\n",
                  "\n    @Column(name = \"created\")\n    private java.time.Instant createdAt;\n",
                  "\n    @Column(name = \"created\")\n    private java.time.Instant created;\n"),
      clash("java/permit-added-vs-new-exhaustive-switch", "Shape.java", shape,
            {{"permits Circle, Square {", "permits Circle, Square, Triangle {"},
             {"            case Square q -> q.side() * q.side();\n", "            case Square q -> q.side() * q.side();\n" + triangle_case},
             {"record Square(double side) implements Shape {}\n", "record Square(double side) implements Shape {}\n" + triangle_record}},
            {{"        };\n    }\n", "        };\n    }\n\n    static String name(Shape s) {\n        return switch (s) {\n"
              "            case Circle c -> \"circle\";\n            case Square q -> \"square\";\n        };\n    }\n"}}),
      given("java/permits-added-by-both", Topic::Kept, "Shape.java", shape,
            {{"permits Circle, Square {", "permits Circle, Square, Triangle {"},
             {"            case Square q -> q.side() * q.side();\n", "            case Square q -> q.side() * q.side();\n" + triangle_case},
             {"record Square(double side) implements Shape {}\n", "record Square(double side) implements Shape {}\n" + triangle_record}},
            {{"permits Circle, Square {", "permits Circle, Square, Hexagon {"},
             {"            case Square q -> q.side() * q.side();\n", "            case Square q -> q.side() * q.side();\n" + hexagon_case},
             {"record Square(double side) implements Shape {}\n", "record Square(double side) implements Shape {}\n" + hexagon_record}},
            {shape_with("permits Circle, Square, Triangle, Hexagon {", triangle_case + hexagon_case, triangle_record + hexagon_record),
             shape_with("permits Circle, Square, Hexagon, Triangle {", hexagon_case + triangle_case, hexagon_record + triangle_record),
             shape_with("permits Circle, Square, Triangle, Hexagon {", hexagon_case + triangle_case, hexagon_record + triangle_record),
             shape_with("permits Circle, Square, Hexagon, Triangle {", triangle_case + hexagon_case, triangle_record + hexagon_record),
             shape_with("permits Circle, Square, Triangle, Hexagon {", triangle_case + hexagon_case, hexagon_record + triangle_record),
             shape_with("permits Circle, Square, Hexagon, Triangle {", hexagon_case + triangle_case, triangle_record + hexagon_record),
             shape_with("permits Circle, Square, Triangle, Hexagon {", hexagon_case + triangle_case, triangle_record + hexagon_record),
             shape_with("permits Circle, Square, Hexagon, Triangle {", triangle_case + hexagon_case, hexagon_record + triangle_record)}),
      added("java/builder-options-added-by-both", Topic::Kept, "Mail.java", mail,
            {{"    private final String subject;\n", "    private final String cc;\n", "    private final String body;\n"},
             {"        this.subject = b.subject;\n", "        this.cc = b.cc;\n", "        this.body = b.body;\n"},
             {"        private String subject;\n", "        private String cc;\n", "        private String body;\n"},
             {"this.subject = s; return this; }\n", "        public Builder cc(String cc) { this.cc = cc; return this; }\n",
              "        public Builder body(String body) { this.body = body; return this; }\n"}}),
      given("java/enum-constants-with-arguments-appended-after-the-last", Topic::Kept, "Plan.java", plan,
            {{"    PRO(10);\n", "    PRO(10),\n    TEAM(25);\n"}}, {{"    PRO(10);\n", "    PRO(10),\n    ENTERPRISE(100);\n"}},
            {edit(plan, {{"    PRO(10);\n", "    PRO(10),\n    TEAM(25),\n    ENTERPRISE(100);\n"}}),
             edit(plan, {{"    PRO(10);\n", "    PRO(10),\n    ENTERPRISE(100),\n    TEAM(25);\n"}})}),
      clash("java/same-enum-constant-appended-twice", "Plan.java", plan, {{"    PRO(10);\n", "    PRO(10),\n    TEAM(25);\n"}},
            {{"    PRO(10);\n", "    PRO(10),\n    TEAM(30);\n"}}),
      added_after("java/parameterised-tests-added-by-both", "SlugTest.java", slug_test,
                  "        assertEquals(\"abc\", Slug.of(\"ABC\"));\n    }\n",
                  "\n    @org.junit.jupiter.params.ParameterizedTest\n    @org.junit.jupiter.params.provider.ValueSource(strings = {\"a b\", \"a  b\"})\n"
                  "    void joinsWords(String in) {\n        assertEquals(\"a-b\", Slug.of(in));\n    }\n",
                  "\n    @Test\n    @org.junit.jupiter.api.DisplayName(\"drops accents\")\n    void dropsAccents() {\n"
                  "        assertEquals(\"cafe\", Slug.of(\"caf\\u00e9\"));\n    }\n"),
  };
}

// Combines attribute routes, service registrations, enums and switch expressions from C# with
// sealed classes, extensions and suspend functions from Kotlin. Both languages leave the last enum
// entry without a comma here, which makes an append rewrite that entry.
std::vector<MergeScenario> csharp_and_kotlin_cases() {
  // Post on the bare route and Delete on "{id}" answer different requests. Get and Show are
  // distinct C# methods, but both claim HttpGet with "{id}", so a request for one order matches
  // two actions. ASP.NET Core reports that when the request arrives, not at compile time.
  const std::string orders = t(R"--(
using Microsoft.AspNetCore.Mvc;

namespace Shop.Controllers;

[ApiController]
[Route("api/[controller]")]
public class OrdersController : ControllerBase
{
    private readonly IOrderService _orders;

    public OrdersController(IOrderService orders)
    {
        _orders = orders;
    }

    [HttpGet]
    public IActionResult List() => Ok(_orders.All());
}
)--");
  // Services have to be registered before builder.Build(), and the anchor keeps both additions
  // above it. Registering IMailer twice is accepted by the container, and a request for a single
  // IMailer then gets the last one registered. The order of the merged lines would thus silently
  // decide between SmtpMailer and SendGridMailer.
  const std::string program = t(R"--(
var builder = WebApplication.CreateBuilder(args);

builder.Services.AddControllers();
builder.Services.AddScoped<IOrderService, OrderService>();

var app = builder.Build();
app.MapControllers();
app.Run();
)--");
  // The anchor for appending enum members spans the line break and the closing brace, which sets
  // the member Gold apart from the Tier.Gold arm. A discard matches everything, so new arms have
  // to stay above it. Adding Silver after Basic and Platinum after Gold yields the values 0, 1, 2,
  // 3 in the order Basic, Silver, Gold, Platinum. Two "NL" arms do not compile, since the first
  // already covers the second.
  const std::string rates = t(R"--(
namespace Shop;

public enum Tier
{
    Basic,
    Gold
}

public static class Rates
{
    public static decimal Rate(Tier tier) => tier switch
    {
        Tier.Basic => 0.0m,
        Tier.Gold => 0.1m,
        _ => throw new ArgumentOutOfRangeException(nameof(tier)),
    };

    public static decimal Vat(string country) => country switch
    {
        "DE" => 0.19m,
        "FR" => 0.20m,
        _ => 0m,
    };
}
)--");
  // Both added Where calls test each order on its own, so their sequence does not change which
  // orders pass, and both run before sorting. The record's parameter list is also its constructor:
  // once Email is added, new Customer(0, "guest") lacks an argument and fails to compile.
  const std::string report = t(R"--(
namespace Shop;

public record Customer(int Id, string Name);

public static class Report
{
    public static List<Customer> Paying(IEnumerable<Order> orders) =>
        orders
            .Where(o => o.Paid)
            .OrderBy(o => o.Date)
            .Select(o => o.Customer)
            .ToList();
}
)--");
  // The two Email properties differ in type and accessors, string with set against string? with
  // init, but C# allows one member of a given name in a class. Email and Joined, by contrast, can
  // follow Name in either order.
  const std::string customer_cs = t(R"--(
namespace Shop.Models;

public class Customer
{
    public int Id { get; set; }
    public string Name { get; set; } = "";
}
)--");
  // Here when is used as an expression over a sealed class and has no else, so it must name each
  // subclass. The side adding Key extends describe, but a new weight function knows just Click and
  // Close and stops compiling. In the legal case Scroll goes to the top and Key to the bottom,
  // each with its own branch.
  const std::string event_kt = t(R"--(
package app

sealed class Event {
    data class Click(val x: Int) : Event()
    object Close : Event()
}

fun describe(e: Event): String = when (e) {
    is Event.Click -> "click"
    Event.Close -> "close"
}
)--");
  // The two versions of words have the same receiver and parameters, so Kotlin reports conflicting
  // overloads. They also disagree in result: splitting "a  b", with two spaces, gives "a", an
  // empty string and "b", so size is 3 while the count of non-empty parts is 2.
  const std::string strings_kt = t(R"--(
package app.text

fun String.slug(): String = lowercase().replace(' ', '-')
)--");
  // A suspend function can be called from a coroutine or another suspend function only. When load
  // becomes one, the other side's plain name function may no longer call it, though the call
  // itself looks the same as before.
  const std::string repo_kt = t(R"--(
package app

class UserRepo(private val db: Db) {
    fun load(id: Long): User = db.find(id)
}
)--");
  // USER has no comma after it, so both sides rewrite that line before adding their entry. The
  // merged text needs one comma after USER and one between the two new roles, in either order.
  const std::string role_kt = t(R"--(
package app

enum class Role {
    ADMIN,
    USER
}
)--");
  // The C# scenarios come first and the Kotlin ones follow. The enum appends in both languages
  // list two complete texts each, while the sealed class case with both branches needs none, since
  // its additions lie in different places.
  return {
      added_after("cs/actions-added-by-both", "OrdersController.cs", orders, "    public IActionResult List() => Ok(_orders.All());\n",
                  "\n    [HttpPost]\n    public IActionResult Create(Order order) => Ok(_orders.Add(order));\n",
                  "\n    [HttpDelete(\"{id}\")]\n    public IActionResult Delete(int id) => Ok(_orders.Remove(id));\n"),
      added_clash("cs/same-route-given-to-two-actions", "OrdersController.cs", orders,
                  "    public IActionResult List() => Ok(_orders.All());\n",
                  "\n    [HttpGet(\"{id}\")]\n    public IActionResult Get(int id) => Ok(_orders.Find(id));\n",
                  "\n    [HttpGet(\"{id}\")]\n    public IActionResult Show(int id) => Ok(_orders.Require(id));\n"),
      added_after("cs/services-registered-by-both", "Program.cs", program,
                  "builder.Services.AddScoped<IOrderService, OrderService>();\n",
                  "builder.Services.AddSingleton<IClock, SystemClock>();\n", "builder.Services.AddScoped<IMailer, SmtpMailer>();\n"),
      added_clash("cs/one-service-registered-with-two-implementations", "Program.cs", program,
                  "builder.Services.AddScoped<IOrderService, OrderService>();\n",
                  "builder.Services.AddScoped<IMailer, SmtpMailer>();\n", "builder.Services.AddScoped<IMailer, SendGridMailer>();\n"),
      joined("cs/enum-members-appended-after-the-last-without-comma", Topic::Kept, "Rates.cs", rates,
             {{"    Gold\n}", "    Gold,\n    Platinum\n}"}, {"        Tier.Gold => 0.1m,\n", "        Tier.Gold => 0.1m,\n        Tier.Platinum => 0.2m,\n"}},
             {{"    Basic,\n", "    Basic,\n    Silver,\n"}, {"        Tier.Basic => 0.0m,\n", "        Tier.Basic => 0.0m,\n        Tier.Silver => 0.05m,\n"}}),
      given("cs/enum-members-both-appended-after-the-last", Topic::Kept, "Rates.cs", rates,
            {{"    Gold\n}", "    Gold,\n    Platinum\n}"}}, {{"    Gold\n}", "    Gold,\n    Silver\n}"}},
            {edit(rates, {{"    Gold\n}", "    Gold,\n    Platinum,\n    Silver\n}"}}),
             edit(rates, {{"    Gold\n}", "    Gold,\n    Silver,\n    Platinum\n}"}})}),
      added_after("cs/switch-arms-added-before-the-discard-by-both", "Rates.cs", rates, "        \"FR\" => 0.20m,\n",
                  "        \"IT\" => 0.22m,\n", "        \"ES\" => 0.21m,\n"),
      added_clash("cs/same-switch-arm-added-twice", "Rates.cs", rates, "        \"FR\" => 0.20m,\n",
                  "        \"NL\" => 0.21m,\n", "        \"NL\" => 0.09m,\n"),
      added_after("cs/query-filters-added-by-both", "Report.cs", report, "            .Where(o => o.Paid)\n",
                  "            .Where(o => o.Total > 0)\n", "            .Where(o => !o.Cancelled)\n"),
      clash("cs/record-parameter-added-vs-new-construction", "Report.cs", report,
            {{"public record Customer(int Id, string Name);", "public record Customer(int Id, string Name, string Email);"}},
            {{"            .ToList();\n", "            .ToList();\n\n    public static Customer Guest() => new Customer(0, \"guest\");\n"}}),
      added_after("cs/properties-added-by-both", "Customer.cs", customer_cs, "    public string Name { get; set; } = \"\";\n",
                  "    public string Email { get; set; } = \"\";\n", "    public DateTime Joined { get; init; }\n"),
      added_clash("cs/same-property-added-twice", "Customer.cs", customer_cs, "    public string Name { get; set; } = \"\";\n",
                  "    public string Email { get; set; } = \"\";\n", "    public string? Email { get; init; }\n"),
      clash("kotlin/sealed-subclass-added-vs-new-when", "Event.kt", event_kt,
            {{"    object Close : Event()\n", "    object Close : Event()\n    data class Key(val code: Int) : Event()\n"},
             {"    Event.Close -> \"close\"\n", "    Event.Close -> \"close\"\n    is Event.Key -> \"key\"\n"}},
            {{"    Event.Close -> \"close\"\n}\n", "    Event.Close -> \"close\"\n}\n\nfun weight(e: Event): Int = when (e) {\n"
              "    is Event.Click -> 1\n    Event.Close -> 0\n}\n"}}),
      joined("kotlin/sealed-subclasses-added-by-both-with-branches", Topic::Kept, "Event.kt", event_kt,
             {{"    object Close : Event()\n", "    object Close : Event()\n    data class Key(val code: Int) : Event()\n"},
              {"    Event.Close -> \"close\"\n", "    Event.Close -> \"close\"\n    is Event.Key -> \"key\"\n"}},
             {{"sealed class Event {\n", "sealed class Event {\n    data class Scroll(val dy: Int) : Event()\n"},
              {"when (e) {\n", "when (e) {\n    is Event.Scroll -> \"scroll\"\n"}}),
      added_after("kotlin/extensions-added-by-both", "Strings.kt", strings_kt, "fun String.slug(): String = lowercase().replace(' ', '-')\n",
                  "\nfun String.initials(): String = split(' ').map { it.first() }.joinToString(\"\")\n",
                  "\nfun String.words(): Int = split(' ').count { it.isNotEmpty() }\n"),
      added_clash("kotlin/same-extension-added-twice", "Strings.kt", strings_kt,
                  "fun String.slug(): String = lowercase().replace(' ', '-')\n",
                  "\nfun String.words(): Int = split(' ').size\n", "\nfun String.words(): Int = split(' ').count { it.isNotEmpty() }\n"),
      clash("kotlin/function-made-suspend-vs-new-plain-caller", "UserRepo.kt", repo_kt,
            {{"    fun load(id: Long): User = db.find(id)\n", "    suspend fun load(id: Long): User = db.findAsync(id).await()\n"}},
            {{"    fun load(id: Long): User = db.find(id)\n",
              "    fun load(id: Long): User = db.find(id)\n\n    fun name(id: Long): String = load(id).name\n"}}),
      given("kotlin/enum-entries-appended-after-the-last-without-comma", Topic::Kept, "Role.kt", role_kt,
            {{"    USER\n}", "    USER,\n    GUEST\n}"}}, {{"    USER\n}", "    USER,\n    OWNER\n}"}},
            {edit(role_kt, {{"    USER\n}", "    USER,\n    GUEST,\n    OWNER\n}"}}),
             edit(role_kt, {{"    USER\n}", "    USER,\n    OWNER,\n    GUEST\n}"}})}),
  };
}

}  // namespace

// Returns the scenarios of this round by value, Go first and Kotlin last, with each group's own
// order preserved. It is the one function here outside the unnamed namespace, so other code
// reaches the groups through it.
std::vector<MergeScenario> round_five_systems_edits() {
  std::vector<MergeScenario> all;
  // The seven functions share one signature, which lets the braced list deduce a single function
  // pointer type. A new group has to match that signature and be named here, or its scenarios do
  // not become part of the result.
  for (auto part : {go_cases, sql_and_build_cases, rust_cases, c_cases, cpp_cases, java_cases, csharp_and_kotlin_cases}) {
    // The vector returned by part() lives until the inner loop ends, so its elements can be moved
    // out instead of copying their long texts. The reference must stay non-const for that; with a
    // const one, std::move would fall back to a copy.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
