// Everyday parallel edits of systems code and the files around it: Go
// interfaces, goroutines, error wrapping and table-driven tests; Rust
// traits, enums with data, macros, modules and builders; C sources and
// headers; SQL migrations, Terraform, protobuf, HTML and XML, dependency
// lists, web server and cron configuration, CSV, JSON arrays of objects and
// YAML streams of several documents; and code or sections moved on one side
// while the other edits inside them.

#include <algorithm>

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Builds the Go scenarios by applying search-and-replace lists to shared base texts. Everything is
// written with four-space indentation first and converted in the loop at the end, so a new
// scenario must use spaces in its search texts as well as in its replacements.
std::vector<MergeScenario> go_edits() {
  // Shared by several scenarios, so changing a line here can break search texts in many entries
  // below. The assignment to m.data[key] followed by "return nil" closes the file, which makes it
  // the usual place to append a method. ErrNotFound has one use, inside Get, so a rename on one
  // side is complete with three replacements: the variable, its comment and that return.
  const std::string store = t(R"--(
package store

import "errors"

// ErrNotFound is returned for a key the store does not hold.
var ErrNotFound = errors.New("not found")

// Store keeps values by key.
type Store interface {
    Get(key string) (string, error)
    Put(key, value string) error
}

// Memory is a Store in memory.
type Memory struct {
    data map[string]string
}

func (m *Memory) Get(key string) (string, error) {
    v, ok := m.data[key]
    if !ok {
        return "", ErrNotFound
    }
    return v, nil
}

func (m *Memory) Put(key, value string) error {
    m.data[key] = value
    return nil
}
)--");
  // Must match Get in store character for character, because it serves as search text for cutting
  // the method out. It includes the blank line after the closing brace, so the cut leaves a single
  // blank line between Memory and Put.
  const std::string get_fn = t(R"--(
func (m *Memory) Get(key string) (string, error) {
    v, ok := m.data[key]
    if !ok {
        return "", ErrNotFound
    }
    return v, nil
}

)--");
  // Takes the blank line in front of Put rather than one behind it, since Put is the last thing in
  // store and has nothing after it.
  const std::string put_fn = t(R"--(

func (m *Memory) Put(key, value string) error {
    m.data[key] = value
    return nil
}
)--");
  // The assignment to the blank variable makes the Go compiler check that Null satisfies Store.
  // Once the other side adds Delete to the interface, Null no longer does, so a text with both
  // edits fails to compile although the edits touch different places.
  const std::string null_store = t(R"--(

// Null is a Store that keeps nothing.
type Null struct{}

var _ Store = Null{}

func (Null) Get(string) (string, error) { return "", ErrNotFound }

func (Null) Put(string, string) error { return nil }
)--");
  // The worker calls run in a single-value position. When one side makes run return a Result and
  // an error, it also rewrites this call, but the other side's new runAll still passes run(j)
  // straight to append, which Go rejects for a two-value result.
  const std::string worker = t(R"--(
package jobs

type Job struct{ ID int }

type Result struct{ ID int }

func run(j Job) Result {
    return Result{ID: j.ID}
}

func worker(jobs <-chan Job, results chan<- Result, done <-chan struct{}) {
    for {
        select {
        case j := <-jobs:
            results <- run(j)
        case <-done:
            return
        }
    }
}
)--");
  // Exists already uses the errors package, so the side that adds ErrEmpty can call errors.New
  // without touching the imports, while the other side adds only fmt. The two returns being edited
  // are separated by a single closing brace, which makes this a test of edits close together.
  const std::string load = t(R"--(
package config

import (
    "errors"
    "os"
)

// Load reads the file at path.
func Load(path string) ([]byte, error) {
    data, err := os.ReadFile(path)
    if err != nil {
        return nil, err
    }
    return data, nil
}

// Exists tells whether path can be read.
func Exists(path string) bool {
    _, err := os.Stat(path)
    return !errors.Is(err, os.ErrNotExist)
}
)--");
  // Rows are written without field names, so Go wants a value for every field. After one side adds
  // the bad field, a new row such as {"-3", -3} has two values for three fields and does not
  // compile. Rows added by both sides with no change to the struct stay valid together.
  const std::string parse_test = t(R"--(
package parse

import "testing"

func TestAtoi(t *testing.T) {
    tests := []struct {
        in   string
        want int
    }{
        {"1", 1},
        {"42", 42},
    }
    for _, tt := range tests {
        if got := Atoi(tt.in); got != tt.want {
            t.Errorf("Atoi(%q) = %d, want %d", tt.in, got, tt.want)
        }
    }
}
)--");
  // Name and Email are on neighbouring lines with nothing between them. Edits to their separate
  // tags can both stand, whereas two different JSON names for Name cannot, as a field has one tag.
  const std::string user = t(R"--(
package api

type User struct {
    ID    int    `json:"id"`
    Name  string `json:"name"`
    Email string `json:"email"`
}
)--");
  // Registrations are plain calls inside init under different names, so either order of the two
  // added lines fills the map with the same entries.
  const std::string codecs = t(R"--(
package codec

var codecs = map[string]func() Codec{}

func register(name string, f func() Codec) { codecs[name] = f }

func init() {
    register("gzip", newGzip)
}
)--");
  // The string case lies between the two places where a bool case gets added: one side inserts
  // before it, the other after its return. Keeping both would give the switch two bool cases,
  // which Go refuses as a duplicate, with no overlapping lines to show it.
  const std::string describe = t(R"--(
package show

import "strconv"

func Describe(v any) string {
    switch x := v.(type) {
    case int:
        return strconv.Itoa(x)
    case string:
        return x
    default:
        return "?"
    }
}
)--");
  // Mean calls Sum with a []float64, so it depends on ~float64 being in the constraint. The same
  // new function is paired with two edits: dropping ~float64 makes the call invalid, while adding
  // ~int32 leaves it valid.
  const std::string sum = t(R"--(
package num

// Number is what Sum adds.
type Number interface {
    ~int | ~int64 | ~float64
}

// Sum adds xs.
func Sum[T Number](xs []T) T {
    var s T
    for _, x := range xs {
        s += x
    }
    return s
}
)--");
  // User has no Key method of its own and gets it by embedding Base. Renaming the method on Base
  // therefore breaks u.Key() in code that never mentions Base, which is the link the rename
  // scenario relies on.
  const std::string embedded = t(R"--(
package model

import "fmt"

type Base struct {
    ID int
}

func (b Base) Key() string { return fmt.Sprint(b.ID) }

type User struct {
    Base
    Name string
}
)--");
  // Clean holds the only use of strings and Letters the only use of unicode. Go rejects unused
  // imports, so the side that strips the call from Clean has to drop the strings import too, just
  // as the other side starts using strings in Letters.
  const std::string trim = t(R"--(
package text

import (
    "strings"
    "unicode"
)

func Clean(s string) string {
    return strings.TrimSpace(s)
}

func Letters(s string) int {
    n := 0
    for _, r := range s {
        if unicode.IsLetter(r) {
            n++
        }
    }
    return n
}
)--");
  // Search text for Clean in both the left side and the expected merge, so it has to equal the
  // function in trim exactly. The expected text replaces the body but leaves the import list
  // alone.
  const std::string clean_fn = t(R"--(
func Clean(s string) string {
    return strings.TrimSpace(s)
}
)--");
  // Swaps the two methods by deleting Get and then replacing Put with Put followed by Get.
  // Newlines are balanced by hand: one goes in front of Put, one between the methods, and the last
  // newline of get_fn is cut off so the file does not end in a blank line as get_fn itself does.
  const std::string moved_store = edit(store, {{get_fn, ""}, {put_fn, "\n" + put_fn.substr(1) + "\n" + get_fn.substr(0, get_fn.size() - 1)}});
  // Held in a local vector, not returned directly, because the loop below still rewrites each
  // text. Entries given as plain braces list name, topic, path, base, left, right and accepted
  // merges in that order. In the select-cases entry the base is itself an edited worker, so that
  // the pause and stop channels named by the new cases already exist as parameters.
  std::vector<MergeScenario> all = {
      // A method added to an interface on one side, a new implementation of
      // the interface written on the other without it.
      clash("go/interface-method-added-vs-new-implementation", "store.go", store,
            {{"    Put(key, value string) error\n}", "    Put(key, value string) error\n    Delete(key string) error\n}"},
             {"    m.data[key] = value\n    return nil\n}\n",
              "    m.data[key] = value\n    return nil\n}\n\nfunc (m *Memory) Delete(key string) error {\n    delete(m.data, key)\n    return nil\n}\n"}},
            {{"    m.data[key] = value\n    return nil\n}\n", "    m.data[key] = value\n    return nil\n}\n" + null_store}}),
      added("go/methods-added-to-one-implementation", Topic::Kept, "store.go", store,
            {{"    m.data[key] = value\n    return nil\n}\n",
              "\nfunc (m *Memory) Len() int { return len(m.data) }\n",
              "\nfunc (m *Memory) Reset() { m.data = map[string]string{} }\n"}}),
      added("go/interface-and-implementation-extended-by-both", Topic::Kept, "store.go", store,
            {{"    Put(key, value string) error\n", "    Delete(key string) error\n", "    Len() int\n"},
             {"    m.data[key] = value\n    return nil\n}\n",
              "\nfunc (m *Memory) Delete(key string) error {\n    delete(m.data, key)\n    return nil\n}\n",
              "\nfunc (m *Memory) Len() int { return len(m.data) }\n"}}),
      clash("go/sentinel-renamed-vs-new-errors-is", "store.go", store,
            {{"var ErrNotFound", "var ErrMissing"}, {"// ErrNotFound is", "// ErrMissing is"},
             {"return \"\", ErrNotFound", "return \"\", ErrMissing"}},
            {{"    m.data[key] = value\n    return nil\n}\n",
              "    m.data[key] = value\n    return nil\n}\n\n// Has tells whether s holds key.\nfunc Has(s Store, key string) bool {\n"
              "    _, err := s.Get(key)\n    return !errors.Is(err, ErrNotFound)\n}\n"}}),
      // Methods reordered on one side, one of them edited on the other.
      {"go/methods-reordered-vs-edited-inside", Topic::Kept, "store.go", store, moved_store,
       edit(store, {{"    m.data[key] = value\n", "    if m.data == nil {\n        m.data = map[string]string{}\n    }\n    m.data[key] = value\n"}}),
       {edit(moved_store, {{"    m.data[key] = value\n", "    if m.data == nil {\n        m.data = map[string]string{}\n    }\n    m.data[key] = value\n"}})}},
      clash("go/return-values-added-vs-new-caller", "jobs.go", worker,
            {{"func run(j Job) Result {\n    return Result{ID: j.ID}\n}",
              "func run(j Job) (Result, error) {\n    return Result{ID: j.ID}, nil\n}"},
             {"            results <- run(j)\n",
              "            r, err := run(j)\n            if err != nil {\n                continue\n            }\n            results <- r\n"}},
            {{"            return\n        }\n    }\n}\n",
              "            return\n        }\n    }\n}\n\nfunc runAll(js []Job) []Result {\n    out := make([]Result, 0, len(js))\n"
              "    for _, j := range js {\n        out = append(out, run(j))\n    }\n    return out\n}\n"}}),
      added("go/select-cases-added", Topic::Kept, "jobs.go",
            edit(worker, {{"done <-chan struct{})", "done, pause, stop <-chan struct{})"}}),
            {{"            results <- run(j)\n", "        case <-pause:\n            continue\n", "        case <-stop:\n            return\n"}}),
      joined("go/error-wrapped-vs-check-added", Topic::Kept, "config.go", load,
             {{"    \"errors\"\n", "    \"errors\"\n    \"fmt\"\n"},
              {"        return nil, err\n", "        return nil, fmt.Errorf(\"load %s: %w\", path, err)\n"}},
             {{"    return data, nil\n", "    if len(data) == 0 {\n        return nil, ErrEmpty\n    }\n    return data, nil\n"},
              {"// Load reads", "// ErrEmpty is returned for an empty file.\nvar ErrEmpty = errors.New(\"empty\")\n\n// Load reads"}}),
      added("go/table-test-rows-added", Topic::Kept, "parse_test.go", parse_test,
            {{"        {\"42\", 42},\n", "        {\"-3\", -3},\n", "        {\"007\", 7},\n"}}),
      clash("go/table-test-field-added-vs-new-row", "parse_test.go", parse_test,
            {{"        want int\n", "        want int\n        bad  bool\n"},
             {"        {\"1\", 1},\n        {\"42\", 42},\n", "        {\"1\", 1, false},\n        {\"42\", 42, false},\n"}},
            {{"        {\"42\", 42},\n", "        {\"42\", 42},\n        {\"-3\", -3},\n"}}),
      joined("go/struct-tags-edited-on-neighbouring-fields", Topic::Kept, "user.go", user,
             {{"`json:\"name\"`", "`json:\"name\" db:\"name\"`"}},
             {{"`json:\"email\"`", "`json:\"email,omitempty\"`"}}),
      clash("go/struct-tag-renamed-both-ways", "user.go", user, {{"`json:\"name\"`", "`json:\"full_name\"`"}},
            {{"`json:\"name\"`", "`json:\"display_name\"`"}}),
      added("go/init-registrations-added", Topic::Kept, "codec.go", codecs,
            {{"    register(\"gzip\", newGzip)\n", "    register(\"zstd\", newZstd)\n", "    register(\"brotli\", newBrotli)\n"}}),
      added("go/type-switch-cases-added", Topic::Kept, "show.go", describe,
            {{"        return x\n", "    case bool:\n        return strconv.FormatBool(x)\n",
              "    case float64:\n        return strconv.FormatFloat(x, 'g', -1, 64)\n"}}),
      clash("go/type-switch-same-case-added-twice", "show.go", describe,
            {{"    case string:\n", "    case bool:\n        return strconv.FormatBool(x)\n    case string:\n"}},
            {{"        return x\n    default:", "        return x\n    case bool:\n        if x {\n            return \"yes\"\n        }\n        return \"no\"\n    default:"}}),
      clash("go/constraint-narrowed-vs-new-instantiation", "sum.go", sum,
            {{"~int | ~int64 | ~float64", "~int | ~int64"}},
            {{"    return s\n}\n", "    return s\n}\n\n// Mean is the mean of xs.\nfunc Mean(xs []float64) float64 {\n"
              "    return Sum(xs) / float64(len(xs))\n}\n"}}),
      joined("go/constraint-widened-vs-new-instantiation", Topic::Kept, "sum.go", sum,
             {{"~int | ~int64 | ~float64", "~int | ~int32 | ~int64 | ~float64"}},
             {{"    return s\n}\n", "    return s\n}\n\n// Mean is the mean of xs.\nfunc Mean(xs []float64) float64 {\n"
               "    return Sum(xs) / float64(len(xs))\n}\n"}}),
      clash("go/embedded-method-renamed-vs-promoted-call", "model.go", embedded,
            {{"func (b Base) Key() string", "func (b Base) ID36() string"}},
            {{"    Name string\n}\n", "    Name string\n}\n\nfunc (u User) String() string { return u.Key() + \" \" + u.Name }\n"}}),
      // The last use of an import removed on one side (and the import with
      // it), a new use written on the other: keeping the import is right.
      {"go/import-dropped-vs-new-use", Topic::Conflict, "text.go", trim,
       edit(trim, {{"    \"strings\"\n", ""}, {clean_fn, "func Clean(s string) string {\n    return s\n}\n"}}),
       edit(trim, {{"        if unicode.IsLetter(r) {\n", "        if unicode.IsLetter(r) && !strings.ContainsRune(\"_\", r) {\n"}}),
       {edit(trim, {{clean_fn, "func Clean(s string) string {\n    return s\n}\n"},
                    {"        if unicode.IsLetter(r) {\n", "        if unicode.IsLetter(r) && !strings.ContainsRune(\"_\", r) {\n"}})}},
  };
  // Written with four spaces above, indented with tabs as gofmt leaves Go.
  for (MergeScenario& s : all) {
    // Base and both sides go through the same conversion; leaving one out would make its
    // indentation differ on every indented line and drown the intended edit.
    for (std::string* text : {&s.base, &s.left, &s.right}) *text = g("\n" + *text);
    // Accepted merges need the same conversion as the inputs, or a correct merge would differ from
    // them in whitespace alone. For entries with an empty list the loop does nothing.
    for (std::string& e : s.expected) e = g("\n" + e);
  }
  return all;
}


// Builds the Rust scenarios. Many pair a change to a declaration with new code elsewhere that
// relies on the old declaration, so that the lines do not touch but the combined text would not
// compile.
std::vector<MergeScenario> rust_edits() {
  // Output has no default, so each impl of the trait must name it, and the same holds for an added
  // Error type. One side updates Int accordingly; the other side's new impl for Word names only
  // Output and is incomplete once Error is required.
  const std::string parser = t(R"--(
pub trait Parser {
    type Output;
    fn parse(&self, s: &str) -> Option<Self::Output>;
}

pub struct Int;

impl Parser for Int {
    type Output = i64;
    fn parse(&self, s: &str) -> Option<i64> {
        s.trim().parse().ok()
    }
}
)--");
  // The Move arm uses { .. } and so survives a new speed field, but the literal Move { x: 0, y: 0
  // } written on the other side does not, as Rust wants every field. Giving Stop a u32 likewise
  // turns a bare Command::Stop into a constructor instead of a value. The match has no wildcard,
  // so each added variant needs its own arm.
  const std::string command = t(R"--(
pub enum Command {
    Start,
    Stop,
    Move { x: i32, y: i32 },
}

impl Command {
    pub fn name(&self) -> &'static str {
        match self {
            Command::Start => "start",
            Command::Stop => "stop",
            Command::Move { .. } => "move",
        }
    }
}
)--");
  // The existing arm already ends with a semicolon, so further arms can follow it without altering
  // a line, and both additions hang on the same place. When the macro is renamed, the
  // log!("stopping") added by the other side no longer names a macro defined here.
  const std::string log_macro = t(R"--(
macro_rules! log {
    ($msg:expr) => {
        eprintln!("{}", $msg)
    };
}

pub fn start() {
    log!("starting");
}
)--");
  // The module name occurs both in its declaration and in the path used by main. A rename changes
  // the two, yet the server::wait() call added on the other side would still point to the old name
  // after the merge.
  const std::string main_rs = t(R"--(
mod config {
    pub struct Config;
}

mod server {
    pub fn run(_config: &crate::config::Config) {}
}

use config::Config;

fn main() {
    server::run(&Config);
}
)--");
  // Several functions called home can coexist as long as their cfg conditions exclude each other,
  // as unix, windows and wasi do. Two copies under cfg(windows) would clash only when compiling
  // for Windows, so a build on a Unix system would not reveal the duplicate.
  const std::string home = t(R"--(
use std::path::PathBuf;

#[cfg(unix)]
pub fn home() -> Option<PathBuf> {
    std::env::var_os("HOME").map(PathBuf::from)
}
)--");
  // One option shows up in four places: the Client field, the builder field, the setter and the
  // literal in build. An option added by one side therefore needs four insertions. The Client
  // literal must be complete, so the other side's Client { timeout: 5 } stops compiling as soon as
  // Client has a retries field.
  const std::string builder = t(R"--(
pub struct Client {
    pub timeout: u64,
}

#[derive(Default)]
pub struct ClientBuilder {
    timeout: Option<u64>,
}

impl ClientBuilder {
    pub fn timeout(mut self, secs: u64) -> Self {
        self.timeout = Some(secs);
        self
    }

    pub fn build(self) -> Client {
        Client {
            timeout: self.timeout.unwrap_or(30),
        }
    }
}
)--");
  // The question mark in load turns an io::Error into a ConfigError through the From impl. The
  // side that deletes the impl switches load to map_err, but the size function added on the other
  // side still uses the question mark on an io::Error and would have no conversion left.
  const std::string config_error = t(R"--(
use std::fs;
use std::io;

#[derive(Debug)]
pub enum ConfigError {
    Io(io::Error),
}

impl From<io::Error> for ConfigError {
    fn from(e: io::Error) -> Self {
        ConfigError::Io(e)
    }
}

pub fn load(path: &str) -> Result<String, ConfigError> {
    let text = fs::read_to_string(path)?;
    Ok(text)
}
)--");
  // The tests call slug by its bare name through the glob import. After a rename to slugify, a
  // leftover slug call in a new test breaks only test builds, since the module is compiled under
  // cfg(test).
  const std::string tests_mod = t(R"--(
pub fn slug(s: &str) -> String {
    s.trim().to_lowercase().replace(' ', "-")
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn lowers() {
        assert_eq!(slug("Ab"), "ab");
    }
}
)--");
  // The constructor uses the shorthand Self { x, y }, so renaming the field means renaming the
  // parameter as well. The derive list matters too: returning (self, self) uses the value twice,
  // which works only while Point is Copy.
  const std::string point = t(R"--(
#[derive(Debug, Clone, Copy)]
pub struct Point {
    pub x: f64,
    pub y: f64,
}

impl Point {
    pub fn new(x: f64, y: f64) -> Self {
        Self { x, y }
    }
}
)--");
  // Starts by repeating the constructor's last lines, because it replaces them as search text;
  // without the repetition the replacement would delete them. The added origin names the field y
  // explicitly, which is what collides with a rename to z.
  const std::string self_literal_added = "        Self { x, y }\n    }\n\n    pub fn origin() -> Self {\n        Self { x: 0.0, y: 0.0 }\n    }\n";
  // Where an entry has several groups of three, the first text in each is the place to insert at
  // and the next two are the additions of the two sides. Positions must agree between groups: in
  // the variants entry Pause and its match arm both come second and Say and its arm both third,
  // otherwise a side would get a variant without its arm.
  return {
      clash("rs/associated-type-added-vs-new-impl", "parser.rs", parser,
            {{"    type Output;\n", "    type Output;\n    type Error;\n"},
             {"    type Output = i64;\n", "    type Output = i64;\n    type Error = std::num::ParseIntError;\n"}},
            {{"        s.trim().parse().ok()\n    }\n}\n",
              "        s.trim().parse().ok()\n    }\n}\n\npub struct Word;\n\nimpl Parser for Word {\n    type Output = String;\n"
              "    fn parse(&self, s: &str) -> Option<String> {\n        s.split_whitespace().next().map(String::from)\n    }\n}\n"}}),
      clash("rs/variant-fields-added-vs-new-construction", "command.rs", command,
            {{"    Move { x: i32, y: i32 },\n", "    Move { x: i32, y: i32, speed: u8 },\n"}},
            {{"            Command::Move { .. } => \"move\",\n        }\n    }\n",
              "            Command::Move { .. } => \"move\",\n        }\n    }\n\n    pub fn home() -> Command {\n"
              "        Command::Move { x: 0, y: 0 }\n    }\n"}}),
      clash("rs/unit-variant-given-data-vs-new-use", "command.rs", command,
            {{"    Stop,\n", "    Stop(u32),\n"}, {"Command::Stop => \"stop\"", "Command::Stop(_) => \"stop\""}},
            {{"            Command::Move { .. } => \"move\",\n        }\n    }\n",
              "            Command::Move { .. } => \"move\",\n        }\n    }\n\n    pub fn halt() -> Command {\n"
              "        Command::Stop\n    }\n"}}),
      added("rs/variants-and-arms-added", Topic::Kept, "command.rs", command,
            {{"    Move { x: i32, y: i32 },\n", "    Pause,\n", "    Say(String),\n"},
             {"            Command::Move { .. } => \"move\",\n", "            Command::Pause => \"pause\",\n",
              "            Command::Say(_) => \"say\",\n"}}),
      added("rs/macro-arms-added", Topic::Kept, "log.rs", log_macro,
            {{"        eprintln!(\"{}\", $msg)\n    };\n", "    () => {\n        eprintln!()\n    };\n",
              "    ($a:expr, $b:expr) => {\n        eprintln!(\"{} {}\", $a, $b)\n    };\n"}}),
      clash("rs/macro-renamed-vs-new-use", "log.rs", log_macro,
            {{"macro_rules! log {", "macro_rules! trace {"}, {"    log!(\"starting\");", "    trace!(\"starting\");"}},
            {{"    log!(\"starting\");\n}\n", "    log!(\"starting\");\n}\n\npub fn stop() {\n    log!(\"stopping\");\n}\n"}}),
      added("rs/modules-added", Topic::Kept, "main.rs", main_rs,
            {{"    pub fn run(_config: &crate::config::Config) {}\n}\n", "\nmod metrics {\n    pub fn init() {}\n}\n",
              "\nmod cache {\n    pub fn clear() {}\n}\n"}}),
      clash("rs/module-renamed-vs-new-path", "main.rs", main_rs,
            {{"mod server {", "mod http {"}, {"    server::run(&Config);", "    http::run(&Config);"}},
            {{"    pub fn run(_config: &crate::config::Config) {}\n", "    pub fn run(_config: &crate::config::Config) {}\n    pub fn wait() {}\n"},
             {"    server::run(&Config);\n", "    server::run(&Config);\n    server::wait();\n"}}),
      added("rs/cfg-variants-of-one-function", Topic::Kept, "home.rs", home,
            {{"    std::env::var_os(\"HOME\").map(PathBuf::from)\n}\n",
              "\n#[cfg(windows)]\npub fn home() -> Option<PathBuf> {\n    std::env::var_os(\"USERPROFILE\").map(PathBuf::from)\n}\n",
              "\n#[cfg(target_os = \"wasi\")]\npub fn home() -> Option<PathBuf> {\n    None\n}\n"}}),
      clash("rs/same-cfg-variant-added-twice", "home.rs", home,
            {{"    std::env::var_os(\"HOME\").map(PathBuf::from)\n}\n",
              "    std::env::var_os(\"HOME\").map(PathBuf::from)\n}\n\n#[cfg(windows)]\npub fn home() -> Option<PathBuf> {\n"
              "    std::env::var_os(\"USERPROFILE\").map(PathBuf::from)\n}\n"}},
            {{"use std::path::PathBuf;\n", "use std::path::PathBuf;\n\n#[cfg(windows)]\npub fn home() -> Option<PathBuf> {\n"
              "    std::env::var_os(\"HOMEPATH\").map(PathBuf::from)\n}\n"}}),
      added("rs/builder-options-added", Topic::Kept, "client.rs", builder,
            {{"    pub timeout: u64,\n", "    pub retries: u32,\n", "    pub proxy: Option<String>,\n"},
             {"    timeout: Option<u64>,\n", "    retries: Option<u32>,\n", "    proxy: Option<String>,\n"},
             {"        self.timeout = Some(secs);\n        self\n    }\n",
              "\n    pub fn retries(mut self, n: u32) -> Self {\n        self.retries = Some(n);\n        self\n    }\n",
              "\n    pub fn proxy(mut self, url: &str) -> Self {\n        self.proxy = Some(url.to_string());\n        self\n    }\n"},
             {"            timeout: self.timeout.unwrap_or(30),\n", "            retries: self.retries.unwrap_or(3),\n",
              "            proxy: self.proxy,\n"}}),
      clash("rs/builder-field-added-vs-new-literal", "client.rs", builder,
            {{"    pub timeout: u64,\n", "    pub timeout: u64,\n    pub retries: u32,\n"},
             {"            timeout: self.timeout.unwrap_or(30),\n",
              "            timeout: self.timeout.unwrap_or(30),\n            retries: 3,\n"}},
            {{"impl ClientBuilder {\n", "impl Client {\n    pub fn quick() -> Client {\n        Client { timeout: 5 }\n    }\n}\n\nimpl ClientBuilder {\n"}}),
      joined("rs/error-variant-added-vs-new-question-mark", Topic::Kept, "config.rs", config_error,
             {{"    Io(io::Error),\n", "    Io(io::Error),\n    Parse(std::num::ParseIntError),\n"},
              {"pub fn load(", "impl From<std::num::ParseIntError> for ConfigError {\n    fn from(e: std::num::ParseIntError) -> Self {\n"
               "        ConfigError::Parse(e)\n    }\n}\n\npub fn load("}},
             {{"    Ok(text)\n}\n", "    Ok(text)\n}\n\npub fn exists(path: &str) -> Result<bool, ConfigError> {\n"
               "    Ok(fs::metadata(path).is_ok())\n}\n"}}),
      clash("rs/from-impl-dropped-vs-new-question-mark", "config.rs", config_error,
            {{"impl From<io::Error> for ConfigError {\n    fn from(e: io::Error) -> Self {\n        ConfigError::Io(e)\n    }\n}\n\n", ""},
             {"fs::read_to_string(path)?;", "fs::read_to_string(path).map_err(ConfigError::Io)?;"}},
            {{"    Ok(text)\n}\n", "    Ok(text)\n}\n\npub fn size(path: &str) -> Result<u64, ConfigError> {\n"
              "    Ok(fs::metadata(path)?.len())\n}\n"}}),
      added("rs/tests-added-to-cfg-test-module", Topic::Kept, "slug.rs", tests_mod,
            {{"        assert_eq!(slug(\"Ab\"), \"ab\");\n    }\n",
              "\n    #[test]\n    fn trims() {\n        assert_eq!(slug(\" a \"), \"a\");\n    }\n",
              "\n    #[test]\n    fn dashes() {\n        assert_eq!(slug(\"a b\"), \"a-b\");\n    }\n"}}),
      clash("rs/function-renamed-vs-new-test", "slug.rs", tests_mod,
            {{"pub fn slug(", "pub fn slugify("}, {"assert_eq!(slug(\"Ab\")", "assert_eq!(slugify(\"Ab\")"}},
            {{"        assert_eq!(slug(\"Ab\"), \"ab\");\n    }\n",
              "        assert_eq!(slug(\"Ab\"), \"ab\");\n    }\n\n    #[test]\n    fn dashes() {\n        assert_eq!(slug(\"a b\"), \"a-b\");\n    }\n"}}),
      clash("rs/field-renamed-vs-new-self-literal", "point.rs", point,
            {{"    pub y: f64,\n", "    pub z: f64,\n"}, {"    pub fn new(x: f64, y: f64) -> Self {\n        Self { x, y }",
                                                           "    pub fn new(x: f64, z: f64) -> Self {\n        Self { x, z }"}},
            {{"        Self { x, y }\n    }\n", self_literal_added}}),
      clash("rs/derive-dropped-vs-new-copy", "point.rs", point,
            {{"#[derive(Debug, Clone, Copy)]", "#[derive(Debug, Clone)]"}},
            {{"        Self { x, y }\n    }\n", "        Self { x, y }\n    }\n\n    pub fn twice(self) -> (Self, Self) {\n        (self, self)\n    }\n"}}),
  };
}

// Covers C, SQL, Terraform and protobuf. These share rules that a line-by-line view does not show,
// such as unique names, matching signatures, separators between items and numbers that may be used
// once per message.
std::vector<MergeScenario> c_and_schema_edits() {
  // parse_port appears as a prototype, a call and a definition, and a signature change has to
  // reach all three. Search texts tell the first from the last by what follows the parameter list,
  // a semicolon or a brace. A one-argument call added on the other side would not fit the new
  // two-parameter prototype.
  const std::string c_main = t(R"--(
#include <stdio.h>
#include <stdlib.h>

#define BUF_SIZE 512

static int parse_port(const char *s);

int main(int argc, char **argv) {
    char buf[BUF_SIZE];
    int port = parse_port(argc > 1 ? argv[1] : "80");
    snprintf(buf, sizeof buf, "port %d", port);
    puts(buf);
    return 0;
}

static int parse_port(const char *s) {
    return atoi(s);
}
)--");
  // Existing prototypes separate the two places where conn_flush gets declared. One side returns
  // int and takes one parameter, the other returns void and takes two, so keeping both gives C
  // conflicting declarations of one function.
  const std::string header = t(R"--(
#ifndef NET_H
#define NET_H

#include <stddef.h>

struct conn {
    int fd;
    size_t sent;
};

int conn_open(struct conn *c, const char *host);
void conn_close(struct conn *c);

#endif
)--");
  // The last column has no trailing comma, as SQL requires, so appending a column also changes the
  // line before it. The column name is used by the index as well; a rename updates that, but a
  // view selecting name, added on the other side, would refer to a column that is gone.
  const std::string migration = t(R"--(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL
);

CREATE INDEX users_name ON users (name);
)--");
  // The provider reads the variable as var.region, and a rename must change both. The bucket added
  // on the other side uses the name inside a string, as ${var.region}, so a check that skips
  // string contents would miss the broken reference.
  const std::string terraform = t(R"--(
variable "region" {
  type    = string
  default = "eu-west-1"
}

provider "aws" {
  region = var.region
}

resource "aws_s3_bucket" "logs" {
  bucket = "acme-logs"

  tags = {
    team = "platform"
  }
}
)--");
  // Field numbers must be unique within one message but may repeat across messages. That is why
  // email = 3 beside age = 3 in User cannot stand, while email = 3 in User and total = 3 in Page
  // can.
  const std::string proto = t(R"--(
syntax = "proto3";

package acme.v1;

message User {
  string id = 1;
  string name = 2;
}

service Users {
  rpc Get(GetRequest) returns (User);
}
)--");
  // The SQL columns entry accepts two results because either order of email and age is right. In
  // each of them the comma goes after the first added column and not after the second, so neither
  // merge is a plain concatenation of the two sides. In the renumbering entry the left side moves
  // name to number 4 at the end of User, while the right side takes 4 for a field at its start.
  return {
      clash("c/prototype-changed-vs-new-call", "main.c", c_main,
            {{"static int parse_port(const char *s);", "static int parse_port(const char *s, int fallback);"},
             {"static int parse_port(const char *s) {\n    return atoi(s);",
              "static int parse_port(const char *s, int fallback) {\n    int p = atoi(s);\n    return p > 0 ? p : fallback;"},
             {"parse_port(argc > 1 ? argv[1] : \"80\")", "parse_port(argc > 1 ? argv[1] : \"80\", 80)"}},
            {{"    puts(buf);\n", "    puts(buf);\n    if (getenv(\"ADMIN_PORT\"))\n        printf(\"admin %d\\n\", parse_port(getenv(\"ADMIN_PORT\")));\n"}}),
      clash("c/define-renamed-vs-new-use", "main.c", c_main,
            {{"#define BUF_SIZE 512", "#define LINE_MAX_LEN 512"}, {"    char buf[BUF_SIZE];", "    char buf[LINE_MAX_LEN];"}},
            {{"static int parse_port(const char *s) {\n", "static char scratch[BUF_SIZE];\n\nstatic int parse_port(const char *s) {\n"}}),
      added("c/includes-added", Topic::Kept, "main.c", c_main,
            {{"#include <stdlib.h>\n", "#include <string.h>\n", "#include <errno.h>\n"}}),
      added("c/prototypes-and-fields-added", Topic::Kept, "net.h", header,
            {{"    size_t sent;\n", "    size_t received;\n", "    int flags;\n"},
             {"void conn_close(struct conn *c);\n", "int conn_send(struct conn *c, const void *buf, size_t n);\n",
              "int conn_set_timeout(struct conn *c, int ms);\n"}}),
      clash("c/same-prototype-added-twice", "net.h", header,
            {{"void conn_close(struct conn *c);\n", "void conn_close(struct conn *c);\nint conn_flush(struct conn *c);\n"}},
            {{"int conn_open(", "void conn_flush(struct conn *c, int hard);\nint conn_open("}}),
      // Columns appended to one table: the last needs a comma before the next.
      {"sql/columns-appended-to-one-table", Topic::Kept, "001_users.sql", migration,
       edit(migration, {{"  name TEXT NOT NULL\n", "  name TEXT NOT NULL,\n  email TEXT\n"}}),
       edit(migration, {{"  name TEXT NOT NULL\n", "  name TEXT NOT NULL,\n  age INTEGER\n"}}),
       {edit(migration, {{"  name TEXT NOT NULL\n", "  name TEXT NOT NULL,\n  email TEXT,\n  age INTEGER\n"}}),
        edit(migration, {{"  name TEXT NOT NULL\n", "  name TEXT NOT NULL,\n  age INTEGER,\n  email TEXT\n"}})}},
      added("sql/statements-appended", Topic::Kept, "001_users.sql", migration,
            {{"CREATE INDEX users_name ON users (name);\n", "\nALTER TABLE users ADD COLUMN created_at TIMESTAMP;\n",
              "\nCREATE TABLE teams (\n  id INTEGER PRIMARY KEY\n);\n"}}),
      clash("sql/column-renamed-vs-new-index", "001_users.sql", migration,
            {{"  name TEXT NOT NULL\n", "  full_name TEXT NOT NULL\n"}, {"ON users (name);", "ON users (full_name);"},
             {"CREATE INDEX users_name", "CREATE INDEX users_full_name"}},
            {{"CREATE INDEX users_name ON users (name);\n",
              "CREATE INDEX users_name ON users (name);\n\nCREATE VIEW named AS SELECT id, name FROM users;\n"}}),
      added("tf/tags-added", Topic::Kept, "main.tf", terraform,
            {{"    team = \"platform\"\n", "    env  = \"prod\"\n", "    cost = \"ops\"\n"}}),
      clash("tf/variable-renamed-vs-new-reference", "main.tf", terraform,
            {{"variable \"region\" {", "variable \"aws_region\" {"}, {"region = var.region", "region = var.aws_region"}},
            {{"    team = \"platform\"\n  }\n}\n",
              "    team = \"platform\"\n  }\n}\n\nresource \"aws_s3_bucket\" \"backups\" {\n  bucket = \"acme-backups-${var.region}\"\n}\n"}}),
      clash("tf/same-resource-added-twice", "main.tf", terraform,
            {{"    team = \"platform\"\n  }\n}\n",
              "    team = \"platform\"\n  }\n}\n\nresource \"aws_s3_bucket\" \"assets\" {\n  bucket = \"acme-assets\"\n}\n"}},
            {{"provider \"aws\" {", "resource \"aws_s3_bucket\" \"assets\" {\n  bucket = \"acme-static\"\n}\n\nprovider \"aws\" {"}}),
      clash("proto/fields-added-with-one-number", "user.proto", proto,
            {{"  string name = 2;\n", "  string name = 2;\n  string email = 3;\n"}},
            {{"  string name = 2;\n", "  string name = 2;\n  int32 age = 3;\n"}}),
      clash("proto/field-renumbered-vs-new-field", "user.proto", proto,
            {{"  string id = 1;\n  string name = 2;\n", "  string id = 1;\n  reserved 2;\n  string display_name = 4;\n"}},
            {{"message User {\n", "message User {\n  string email = 4;\n"}}),
      joined("proto/one-number-in-two-messages", Topic::Kept, "user.proto", proto,
             {{"  string name = 2;\n", "  string name = 2;\n  string email = 3;\n"}},
             {{"service Users {", "message Page {\n  int32 size = 1;\n  string token = 2;\n  int32 total = 3;\n}\n\nservice Users {"}}),
      added("tf/resources-appended", Topic::Kept, "main.tf", terraform,
            {{"    team = \"platform\"\n  }\n}\n", "\nresource \"aws_s3_bucket\" \"assets\" {\n  bucket = \"acme-assets\"\n}\n",
              "\nresource \"aws_sqs_queue\" \"jobs\" {\n  name = \"acme-jobs\"\n}\n"}}),
      added("c/functions-appended", Topic::Kept, "main.c", c_main,
            {{"    return atoi(s);\n}\n", "\nstatic int twice(int n) {\n    return 2 * n;\n}\n",
              "\nstatic int half(int n) {\n    return n / 2;\n}\n"}}),
      added("proto/rpcs-added", Topic::Kept, "user.proto", proto,
            {{"  rpc Get(GetRequest) returns (User);\n", "  rpc List(ListRequest) returns (ListResponse);\n",
              "  rpc Delete(DeleteRequest) returns (Empty);\n"}}),
      joined("proto/field-vs-message-added", Topic::Kept, "user.proto", proto,
             {{"  string name = 2;\n", "  string name = 2;\n  string email = 3;\n"}},
             {{"service Users {", "message GetRequest {\n  string id = 1;\n}\n\nservice Users {"}}),
  };
}

// Covers markup, dependency lists, server settings and data files. Several of these formats allow
// or silently accept repeated entries, so the scenarios pair harmless additions with ones that
// define the same thing twice.
std::vector<MergeScenario> config_file_edits() {
  // The blog item is the last in the list, and each new item is a complete line, so two additions
  // after it can be kept in either order with the markup still balanced.
  const std::string page = t(R"--(
<!doctype html>
<html lang="en">
  <body>
    <nav>
      <ul>
        <li><a href="/">Home</a></li>
        <li><a href="/blog">Blog</a></li>
      </ul>
    </nav>
  </body>
</html>
)--");
  // A dependency is identified by its group and artifact, not by its position. One side adds
  // slf4j-api 2.0.12 after junit and the other adds 1.7.36 before it, so the repeated artifact
  // sits on both sides of an unchanged block.
  const std::string pom = t(R"--(
<project>
  <dependencies>
    <dependency>
      <groupId>junit</groupId>
      <artifactId>junit</artifactId>
      <version>4.13.2</version>
    </dependency>
  </dependencies>
</project>
)--");
  // The two pydantic pins, 2.5.0 after flask and 2.6.1 at the end, are kept apart by unchanged
  // lines and cannot both be satisfied. Bumping requests while adding redis is the opposite case:
  // the lines touch, yet the edits concern different packages.
  const std::string requirements = t(R"--(
flask==3.0.0
requests==2.31.0
sqlalchemy==2.0.25
)--");
  // Contains real tab characters, unlike the Go sources above, and does not pass through their
  // indentation loop. Its search and replacement texts therefore have to spell the tabs as \t. The
  // uuid module is required at v1.5.0 after one line and at v1.6.0 after the next.
  const std::string go_mod = t(R"--(
module github.com/acme/svc

go 1.22

require (
	github.com/go-chi/chi/v5 v5.0.12
	github.com/jackc/pgx/v5 v5.5.5
)
)--");
  // The last line is used whole as the place to insert at, checksum included, so changing it here
  // means changing it in the entry below as well.
  const std::string go_sum = t(R"--(
github.com/go-chi/chi/v5 v5.0.12 h1:9euLV5sTrTNTRUU9POmDUvfxyj6LAABLUcEWO+JJb4s=
github.com/go-chi/chi/v5 v5.0.12/go.mod h1:DslCQbL2OYiznFReuXYUmQ2hGd1aDpCnlMNITLSKoi8=
)--");
  // Where two sections match the same path, the later one wins. Keeping both [*.md] sections would
  // put the one with size 4 before [Makefile] and the one with size 2 after it, so 2 would quietly
  // take effect.
  const std::string editorconfig = t(R"--(
root = true

[*]
indent_style = space
indent_size = 4

[Makefile]
indent_style = tab
)--");
  // Different location prefixes can sit side by side in one server block. The same /api/ prefix
  // added before and after location / cannot, as nginx refuses a duplicate, and the two copies
  // also proxy to different ports, 8080 and 9000.
  const std::string nginx = t(R"--(
server {
    listen 80;
    server_name example.com;

    location / {
        root /srv/www;
    }
}
)--");
  // Each job is one independent line, so the order of two appended jobs does not change what runs
  // or when.
  const std::string crontab = t(R"--(
# m h dom mon dow command
0 3 * * * /usr/local/bin/backup
*/5 * * * * /usr/local/bin/healthcheck
)--");
  // Adding a column changes the header and every row. The plum row written on the other side has
  // three values, so beside the new header id,name,price,stock it would lack its stock value.
  const std::string csv = t(R"--(
id,name,price
1,apple,0.50
2,pear,0.65
)--");
  // The only object in the array has no comma after it, as JSON forbids a trailing one. Appending
  // an object therefore also changes the closing brace of the existing one, and this brace is
  // directly below the port line that another scenario edits.
  const std::string servers = t(R"--(
{
  "servers": [
    {
      "name": "a",
      "port": 80
    }
  ]
}
)--");
  // Both documents contain the same metadata lines, so search texts include the kind line to pick
  // the right one. The separator makes them independent: namespace may be added once in each, but
  // minReadySeconds set to 5 and to 10 in the Deployment's spec would be one key given twice.
  const std::string k8s = t(R"--(
apiVersion: v1
kind: Service
metadata:
  name: web
spec:
  ports:
    - port: 80
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
spec:
  replicas: 2
)--");
  // The entry with two appended JSON objects lists both orders, each with a comma after the first
  // two objects and none after the third. In the tls entry the two sides put the key on opposite
  // sides of the port line, so keeping both would give one object tls: true and tls: false.
  return {
      added("html/nav-items-added", Topic::Kept, "index.html", page,
            {{"        <li><a href=\"/blog\">Blog</a></li>\n", "        <li><a href=\"/docs\">Docs</a></li>\n",
              "        <li><a href=\"/about\">About</a></li>\n"}}),
      added("xml/dependencies-added", Topic::Kept, "pom.xml", pom,
            {{"      <version>4.13.2</version>\n    </dependency>\n",
              "    <dependency>\n      <groupId>org.slf4j</groupId>\n      <artifactId>slf4j-api</artifactId>\n      <version>2.0.12</version>\n    </dependency>\n",
              "    <dependency>\n      <groupId>com.google.guava</groupId>\n      <artifactId>guava</artifactId>\n      <version>33.0.0-jre</version>\n    </dependency>\n"}}),
      clash("xml/same-dependency-added-twice", "pom.xml", pom,
            {{"      <version>4.13.2</version>\n    </dependency>\n",
              "      <version>4.13.2</version>\n    </dependency>\n    <dependency>\n      <groupId>org.slf4j</groupId>\n      <artifactId>slf4j-api</artifactId>\n      <version>2.0.12</version>\n    </dependency>\n"}},
            {{"  <dependencies>\n", "  <dependencies>\n    <dependency>\n      <groupId>org.slf4j</groupId>\n      <artifactId>slf4j-api</artifactId>\n      <version>1.7.36</version>\n    </dependency>\n"}}),
      clash("req/same-package-pinned-twice-apart", "requirements.txt", requirements,
            {{"flask==3.0.0\n", "flask==3.0.0\npydantic==2.5.0\n"}},
            {{"sqlalchemy==2.0.25\n", "sqlalchemy==2.0.25\npydantic==2.6.1\n"}}),
      added("req/packages-appended", Topic::Kept, "requirements.txt", requirements,
            {{"sqlalchemy==2.0.25\n", "redis==5.0.1\n", "celery==5.3.6\n"}}),
      joined("req/pin-bumped-vs-package-added-beside", Topic::Kept, "requirements.txt", requirements,
             {{"requests==2.31.0", "requests==2.32.3"}}, {{"sqlalchemy==", "redis==5.0.1\nsqlalchemy=="}}),
      added("gomod/requirements-added", Topic::Kept, "go.mod", go_mod,
            {{"\tgithub.com/jackc/pgx/v5 v5.5.5\n", "\tgithub.com/google/uuid v1.6.0\n", "\tgithub.com/rs/zerolog v1.32.0\n"}}),
      clash("gomod/same-module-required-twice", "go.mod", go_mod,
            {{"\tgithub.com/go-chi/chi/v5 v5.0.12\n", "\tgithub.com/go-chi/chi/v5 v5.0.12\n\tgithub.com/google/uuid v1.5.0\n"}},
            {{"\tgithub.com/jackc/pgx/v5 v5.5.5\n", "\tgithub.com/jackc/pgx/v5 v5.5.5\n\tgithub.com/google/uuid v1.6.0\n"}}),
      added("gosum/lines-added", Topic::Kept, "go.sum", go_sum,
            {{"github.com/go-chi/chi/v5 v5.0.12/go.mod h1:DslCQbL2OYiznFReuXYUmQ2hGd1aDpCnlMNITLSKoi8=\n",
              "github.com/google/uuid v1.6.0 h1:NIvaJDMOsjHA8n1jAhLSgzrAzy1Hgr+hNrb57e+94F0=\n",
              "github.com/rs/zerolog v1.32.0 h1:keLypqrlIjaFsbmJOBdB/qvyF8KEtCWHwobLp5l/mQ0=\n"}}),
      added("editorconfig/sections-added", Topic::Kept, ".editorconfig", editorconfig,
            {{"[Makefile]\nindent_style = tab\n", "\n[*.go]\nindent_style = tab\n", "\n[*.{yml,yaml}]\nindent_size = 2\n"}}),
      clash("editorconfig/same-section-added-twice", ".editorconfig", editorconfig,
            {{"[Makefile]\nindent_style = tab\n", "[Makefile]\nindent_style = tab\n\n[*.md]\nindent_size = 2\n"}},
            {{"[Makefile]\n", "[*.md]\nindent_size = 4\n\n[Makefile]\n"}}),
      added("nginx/locations-added", Topic::Kept, "site.conf", nginx,
            {{"        root /srv/www;\n    }\n", "\n    location /api/ {\n        proxy_pass http://127.0.0.1:8080;\n    }\n",
              "\n    location /static/ {\n        expires 7d;\n    }\n"}}),
      clash("nginx/same-location-added-twice", "site.conf", nginx,
            {{"        root /srv/www;\n    }\n", "        root /srv/www;\n    }\n\n    location /api/ {\n        proxy_pass http://127.0.0.1:8080;\n    }\n"}},
            {{"    location / {\n", "    location /api/ {\n        proxy_pass http://127.0.0.1:9000;\n    }\n\n    location / {\n"}}),
      added("cron/jobs-added", Topic::Kept, "crontab", crontab,
            {{"*/5 * * * * /usr/local/bin/healthcheck\n", "30 4 * * 0 /usr/local/bin/rotate-logs\n", "0 * * * * /usr/local/bin/sync\n"}}),
      added("csv/rows-appended", Topic::Kept, "prices.csv", csv, {{"2,pear,0.65\n", "3,plum,0.80\n", "4,fig,1.20\n"}}),
      clash("csv/column-added-vs-new-row", "prices.csv", csv,
            {{"id,name,price\n1,apple,0.50\n2,pear,0.65\n", "id,name,price,stock\n1,apple,0.50,10\n2,pear,0.65,4\n"}},
            {{"2,pear,0.65\n", "2,pear,0.65\n3,plum,0.80\n"}}),
      joined("json/object-field-edited-vs-object-appended", Topic::Kept, "servers.json", servers,
             {{"      \"port\": 80\n", "      \"port\": 8080\n"}},
             {{"    }\n  ]", "    },\n    {\n      \"name\": \"b\",\n      \"port\": 81\n    }\n  ]"}}),
      {"json/objects-appended-to-one-array", Topic::Kept, "servers.json", servers,
       edit(servers, {{"      \"port\": 80\n    }\n", "      \"port\": 80\n    },\n    {\n      \"name\": \"b\",\n      \"port\": 81\n    }\n"}}),
       edit(servers, {{"      \"port\": 80\n    }\n", "      \"port\": 80\n    },\n    {\n      \"name\": \"c\",\n      \"port\": 82\n    }\n"}}),
       {edit(servers, {{"      \"port\": 80\n    }\n", "      \"port\": 80\n    },\n    {\n      \"name\": \"b\",\n      \"port\": 81\n    },\n    {\n      \"name\": \"c\",\n      \"port\": 82\n    }\n"}}),
        edit(servers, {{"      \"port\": 80\n    }\n", "      \"port\": 80\n    },\n    {\n      \"name\": \"c\",\n      \"port\": 82\n    },\n    {\n      \"name\": \"b\",\n      \"port\": 81\n    }\n"}})}},
      clash("json/same-key-added-to-one-object", "servers.json", servers,
            {{"      \"name\": \"a\",\n", "      \"name\": \"a\",\n      \"tls\": true,\n"}},
            {{"      \"port\": 80\n", "      \"port\": 80,\n      \"tls\": false\n"}}),
      joined("yaml/same-key-added-in-two-documents", Topic::Kept, "web.yaml", k8s,
             {{"kind: Service\nmetadata:\n  name: web\n", "kind: Service\nmetadata:\n  name: web\n  namespace: prod\n"}},
             {{"kind: Deployment\nmetadata:\n  name: web\n", "kind: Deployment\nmetadata:\n  name: web\n  namespace: prod\n"}}),
      added("yaml/documents-appended", Topic::Kept, "web.yaml", k8s,
            {{"  replicas: 2\n", "---\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: web-config\n",
              "---\napiVersion: v1\nkind: ServiceAccount\nmetadata:\n  name: web\n"}}),
      clash("yaml/same-key-set-twice-in-one-document", "web.yaml", k8s,
            {{"spec:\n  replicas: 2\n", "spec:\n  replicas: 2\n  minReadySeconds: 5\n"}},
            {{"kind: Deployment\nmetadata:\n  name: web\nspec:\n", "kind: Deployment\nmetadata:\n  name: web\nspec:\n  minReadySeconds: 10\n"}}),
  };
}

// A scenario whose left side moves a block of text to another place and
// whose right side edits inside the block: the right merge has the block
// at its new place with the edit in it.
MergeScenario moved(std::string name, std::string path, const std::string& base, const std::string& block,
                    std::string_view after, const Changes& inside) {
  // The block is removed before the new place is looked up, so the text in after has to lie
  // outside the block. Cutting it across the block's edge would make the search text disappear.
  const std::string without = edit(base, {{block, ""}});
  // The insertion keeps the search text and puts the block right behind it. The view is turned
  // into a string first because the standard library offers no plus for a string_view and a string
  // before C++26.
  const std::string left = edit(without, {{after, std::string(after) + block}});
  // The same changes are applied to the block alone here and to the full base for the right side.
  // Their search texts must therefore be found in the block and must not point to a similar line
  // elsewhere in the base, or the right side and the expected merge would disagree.
  const std::string block_edited = edit(block, inside);
  // For the CSV entry the base rows are pear, apple, fig. The left side has apple,0.50 moved up
  // below the header, the right side has apple,0.55 still in the middle, and the only accepted
  // merge is apple,0.55, pear, fig. A result with the old apple row left anywhere, or with both
  // rows, does not match.
  return {std::move(name), Topic::Kept, std::move(path), base, left, edit(base, inside),
          {edit(without, {{after, std::string(after) + block_edited}})}};
}

// Builds the scenarios about moved blocks, most of them through moved. The last two use clash
// since no single result respects both sides: one block moved to two different places, and one
// section deleted while the other side rewrites a sentence in it.
std::vector<MergeScenario> moved_edits() {
  // Sections are moved together with the blank line that follows them, so headings stay separated
  // both at the old place and at the new one.
  const std::string readme = t(R"--(
# tool

## Install

    pip install tool

## Usage

Run `tool --help` to see the commands.

## License

MIT
)--");
  // The two jobs share their runs-on, steps and checkout lines, and differ only in the job name
  // and the final step. That makes it easy to pair a line of one job with its twin in the other,
  // so the block to move spans the complete test job.
  const std::string workflow = t(R"--(
name: ci
on: [push]
jobs:
  test:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - run: make test
  lint:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - run: make lint
)--");
  // parse and count both begin their body with the same split call. The search texts run on to the
  // end of the line to tell them apart.
  const std::string rs = t(R"--(
pub fn parse(s: &str) -> Vec<String> {
    s.split(',').map(str::to_string).collect()
}

pub fn join(parts: &[String]) -> String {
    parts.join(",")
}

pub fn count(s: &str) -> usize {
    s.split(',').count()
}
)--");
  // Begins with the blank line before count, so cutting it leaves the file ending cleanly after
  // join, and inserting it after parse brings its own separator along.
  const std::string count_fn = "\npub fn count(s: &str) -> usize {\n    s.split(',').count()\n}\n";
  // Position decides meaning in TOML, because a key belongs to the nearest table header above it.
  // With [dev-dependencies] moved up, an insta line left at its old place would follow serde and
  // become an ordinary dependency, so the edit has to travel with the table.
  const std::string cargo = t(R"--(
[package]
name = "tool"
version = "0.1.0"

[dependencies]
serde = "1"

[dev-dependencies]
proptest = "1"
)--");
  // The calls come after both definitions, so the functions can trade places without changing what
  // the script does. A shell function only has to be defined before the line that runs it.
  const std::string script = t(R"--(
#!/bin/sh
set -eu

build() {
    cargo build --release
}

check() {
    cargo test
}

check
build
)--");
  // Recipe lines start with real tabs, which make needs, and the edits spell them as \t. The test
  // target is inserted after all and not before it, since make builds the first target by default.
  // Its block has no trailing blank line, so at the new place it stands directly above build.
  const std::string makefile = t(R"--(
all: build

build:
	go build ./...

test:
	go test ./...
)--");
  // The .title block starts with its separating blank line, so it can follow the closing brace of
  // body directly. Only the property line inside it is changed by the other side.
  const std::string css = t(R"--(
body {
  margin: 0;
}

.card {
  padding: 1rem;
}

.title {
  font-weight: 600;
}
)--");
  // Indentation keeps the moved line in place logically: at two spaces, replicas after the deeper
  // selector lines still belongs to spec. Inserting it with the indentation of the line above it
  // would make it a label to match.
  const std::string service = t(R"--(
apiVersion: apps/v1
kind: Deployment
metadata:
  name: api
spec:
  replicas: 2
  selector:
    matchLabels:
      app: api
)--");
  // Each row is different, so a moved row can be recognised by its text, except that here the
  // right side also changes its price.
  const std::string csv = t(R"--(
name,price
pear,0.65
apple,0.50
fig,1.20
)--");
  // The arguments after the base are the exact block to move, the text it is put behind, and the
  // changes made inside it. A block must be copied from its base with all newlines and tabs, since
  // it is also the search text for removing it.
  return {
      moved("md/section-moved-vs-edited-inside", "README.md", readme, "## Usage\n\nRun `tool --help` to see the commands.\n\n",
            "# tool\n\n", {{"to see the commands.", "to see the commands and their options."}}),
      moved("md/section-moved-vs-line-added-inside", "README.md", readme, "## Usage\n\nRun `tool --help` to see the commands.\n\n",
            "# tool\n\n", {{"to see the commands.\n", "to see the commands.\nRun `tool init` first.\n"}}),
      moved("yaml/job-moved-vs-step-added", ".github/workflows/ci.yml", workflow,
            "  test:\n    runs-on: ubuntu-latest\n    steps:\n      - uses: actions/checkout@v4\n      - run: make test\n",
            "      - run: make lint\n", {{"      - run: make test\n", "      - run: make test\n      - run: make bench\n"}}),
      moved("rs/function-moved-vs-edited", "parts.rs", rs, count_fn, "    s.split(',').map(str::to_string).collect()\n}\n", {{"    s.split(',').count()\n", "    s.split(',').filter(|p| !p.is_empty()).count()\n"}}),
      moved("toml/table-moved-vs-key-added", "Cargo.toml", cargo, "\n[dev-dependencies]\nproptest = \"1\"\n",
            "version = \"0.1.0\"\n", {{"proptest = \"1\"\n", "proptest = \"1\"\ninsta = \"1\"\n"}}),
      moved("sh/function-moved-vs-edited", "build.sh", script, "check() {\n    cargo test\n}\n\n", "set -eu\n\n",
            {{"    cargo test\n", "    cargo test --all-features\n"}}),
      moved("make/target-moved-vs-recipe-edited", "Makefile", makefile, "test:\n\tgo test ./...\n", "all: build\n\n",
            {{"\tgo test ./...\n", "\tgo test -race ./...\n"}}),
      moved("css/rule-moved-vs-property-added", "site.css", css, "\n.title {\n  font-weight: 600;\n}\n", "  margin: 0;\n}\n",
            {{"  font-weight: 600;\n", "  font-weight: 600;\n  line-height: 1.2;\n"}}),
      moved("yaml/key-moved-vs-value-changed", "api.yaml", service, "  replicas: 2\n", "      app: api\n", {{"replicas: 2", "replicas: 3"}}),
      moved("csv/row-moved-vs-row-edited", "prices.csv", csv, "apple,0.50\n", "name,price\n", {{"apple,0.50", "apple,0.55"}}),
      // Both sides move one block, each to its own place.
      clash("rs/function-moved-two-ways", "parts.rs", rs, {{count_fn, ""}, {"pub fn parse", "pub fn count(s: &str) -> usize {\n    s.split(',').count()\n}\n\npub fn parse"}},
            {{count_fn, ""}, {"pub fn join", "pub fn count(s: &str) -> usize {\n    s.split(',').count()\n}\n\npub fn join"}}),
      clash("md/section-deleted-vs-edited-inside", "README.md", readme, {{"## Usage\n\nRun `tool --help` to see the commands.\n\n", ""}},
            {{"to see the commands.", "to list the commands."}}),
  };
}
}  // namespace

// The only function here visible to other sources, as the builders are in an unnamed namespace. It
// takes no input and rebuilds every scenario on each call, so callers get their own copies to
// change.
std::vector<MergeScenario> systems_edits() {
  std::vector<MergeScenario> all;
  // The braced list works because all the builders have the same signature and decay to one
  // function pointer type; a builder with parameters or another return type would not compile
  // here. A new builder must be listed to be included, and the list order is the order of the
  // scenarios in the result.
  for (auto part : {go_edits, rust_edits, c_and_schema_edits, config_file_edits, moved_edits}) {
    // The vector returned by part() lives until the inner loop ends, so its elements can be moved
    // from instead of copying all their texts.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
