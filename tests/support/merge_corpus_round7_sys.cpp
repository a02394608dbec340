// The seventh group of everyday systems edits: counts both sides bump alike
// for additions of their own, parameter types changed against new calls
// with the old type, scoped constants renamed against new uses, ordered
// blocks (iota, deferred calls, pattern arms) extended by both, tags and
// annotation arrays edited on one line, destructuring against a property put
// in the middle, and the legal look-alikes beside each.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Builds the Go scenarios. The base files come first as locals, because several of them feed more
// than one scenario: changing a line in a base text can pull the ground from under edits further
// down that quote it. Old text in an edit repeats the base's indentation and line ends exactly, so
// both have to be changed together.
std::vector<MergeScenario> go_cases() {
  // The number given to Add has to equal the number of goroutines that call Done, here 2 and 2.
  // One more goroutine with Add(3) is right on its own side. Two different extra goroutines make 4
  // calls to Done against a count of 3, although the line with the count reads the same on both
  // sides and shows no textual conflict.
  const std::string crawl = t(R"--(
package crawl

import "sync"

func FetchAll(c *Client) {
    var wg sync.WaitGroup
    wg.Add(2)
    go func() {
        defer wg.Done()
        c.Fetch("users")
    }()
    go func() {
        defer wg.Done()
        c.Fetch("orders")
    }()
    wg.Wait()
}
)--");
  // Welcome hands its own id straight to Send, so a side that changes Send's parameter to string
  // must change Welcome's as well to keep building. A caller the other side adds, whether it
  // passes an int variable or the literal 42, was not there to be changed and no longer compiles.
  // Quiet makes no call to Send, so it is unaffected by the new type.
  const std::string notify = t(R"--(
package notify

func Send(id int, msg string) error {
    return deliver(lookup(id), msg)
}

func Welcome(id int) error {
    return Send(id, "welcome")
}
)--");
  // The names are looked up by number: Pending is 0, Running 1, Stopped 2, and the rows of
  // stateNames stand in the same order. Taking out Running with its row makes Stopped 1, so a
  // stored 2 no longer means Stopped and lies past the end of the two-row table. Appending is
  // harmless to old numbers, but a new constant and its new row must land at the same position.
  const std::string state = t(R"--(
package job

type State int

const (
    Pending State = iota
    Running
    Stopped
)

var stateNames = [...]string{
    "pending",
    "running",
    "stopped",
}

func (s State) String() string {
    return stateNames[s]
}
)--");
  // Weight depends on the position too: Low gives 0 and High gives 10. With Medium put between
  // them High becomes 2, while a table of two names written against the old block has rows 0 and 1
  // only: Medium would print "high" and High would index past the end. Names appended after High
  // leave both old numbers alone.
  const std::string level = t(R"--(
package job

type Level int

const (
    Low Level = iota
    High
)

func Weight(l Level) int {
    return int(l) * 10
}
)--");
  // A json tag holds a key and, after a comma, options. One side adding omitempty and the other
  // changing the key touch different parts of the same quoted text, so a single result carries
  // both: "name,omitempty". Two different new keys compete for the same part and cannot both be
  // kept.
  const std::string item = t(R"--(
package shop

type Item struct {
    ID    int64  `json:"id"`
    Title string `json:"title"`
    Price int64  `json:"price"`
}
)--");
  // The return statement spans several lines: it opens the literal on one line and closes it with
  // "}, nil" four lines down. Splitting it changes the first and the last of these lines and
  // leaves the fields between them, which is where the other side adds TLS. In the second scenario
  // the results grow from two to three, so the new early "return nil, errNoHost" is one value
  // short.
  const std::string cfg = t(R"--(
package config

func New(host string, port int) (*Config, error) {
    if port == 0 {
        port = 8080
    }
    return &Config{
        Host: host,
        Port: port,
    }, nil
}
)--");
  // Deferred calls run in reverse order of their defer statements, and their arguments are
  // evaluated when the defer statement runs, so time.Now() is read at that point and not at the
  // end. The anchor stands below the error check on BeginTx, where tx is known to be usable. Lock
  // and its deferred Unlock are added as one pair and belong together.
  const std::string save = t(R"--(
package store

import "context"

func (s *Store) Save(ctx context.Context, it Item) error {
    tx, err := s.db.BeginTx(ctx, nil)
    if err != nil {
        return err
    }
    defer tx.Rollback()
    if err := insert(ctx, tx, it); err != nil {
        return err
    }
    return tx.Commit()
}
)--");
  // The worker only receives from jobs, by ranging over it, and only sends on results. That is why
  // narrowing jobs to a receive-only channel builds on its own side. A retry that puts a job back
  // on jobs then breaks the build, while an extra send on results does not, since the type of
  // results is unchanged.
  const std::string pool = t(R"--(
package pool

func worker(jobs chan Job, results chan Result) {
    for j := range jobs {
        results <- run(j)
    }
}
)--");
  // Scan fills its targets by position, so the column list and the target list must have the same
  // length and order. With email in the middle and role at the end the order is id, email, name,
  // role in both places. The last column has no comma, so appending role also rewrites the name
  // line, whereas the last Scan target already ends in one.
  const std::string users = t(R"--(
package repo

import "context"

func (r *Repo) Get(ctx context.Context, id int64) (User, error) {
    var u User
    row := r.db.QueryRowContext(ctx, `
        SELECT id,
               name
        FROM users WHERE id = $1`, id)
    err := row.Scan(
        &u.ID,
        &u.Name,
    )
    return u, err
}
)--");
  // After the message, slog.Info reads its arguments as key and value in turn. Both sides append a
  // pair at the same spot on the same line, so a merge has to keep "size" next to n and "user"
  // next to user(id). The two pairs may follow each other in either order, and a pair torn apart
  // would shift keys and values.
  const std::string logs = t(R"--(
package api

import "log/slog"

func logSaved(id string, n int) {
    slog.Info("saved", "id", id)
}
)--");
  // Two methods share the name Load, on Store and on Cache, and only the one on Store gets a
  // second result. The line "}()" ends the deferred closure, not the method. A closure with its
  // own result type keeps its own rule: "return nil" inside a func() *Config stays correct after
  // the method around it returns two values.
  const std::string loads = t(R"--(
package conf

func (s *Store) Load(name string) *Config {
    defer func() {
        s.loads++
    }()
    return s.cache[name]
}

func (c *Cache) Load(name string) *Config {
    return c.items[name]
}
)--");
  // An edit is a pair of old and new text, and an insertion is written as a line replaced by
  // itself plus the new lines. The given entries end with a list of complete merged files: two
  // where both orders of the additions are right, one where a single text is. A clash entry
  // carries no merged text. In joined and given the topic follows the name.
  return {
      // Each side counts its own goroutine in: the merge waits for one fewer
      // than it starts, and the last Done panics.
      clash("go/waitgroup-count-bumped-alike-by-both-for-their-own-goroutine", "crawl.go", crawl,
            {{"    wg.Add(2)\n", "    wg.Add(3)\n"},
             {"    wg.Wait()\n", "    go func() {\n        defer wg.Done()\n        c.Fetch(\"items\")\n    }()\n    wg.Wait()\n"}},
            {{"    wg.Add(2)\n", "    wg.Add(3)\n"},
             {"    wg.Wait()\n", "    go func() {\n        defer wg.Done()\n        c.Fetch(\"carts\")\n    }()\n    wg.Wait()\n"}}),
      joined("go/waitgroup-count-bumped-vs-fetch-renamed", Topic::Plain, "crawl.go", crawl,
             {{"    wg.Add(2)\n", "    wg.Add(3)\n"},
              {"    wg.Wait()\n", "    go func() {\n        defer wg.Done()\n        c.Fetch(\"items\")\n    }()\n    wg.Wait()\n"}},
             {{"        c.Fetch(\"orders\")\n", "        c.Fetch(\"orders?all=1\")\n"}}),
      clash("go/parameter-type-changed-vs-new-call-passing-old-type", "notify.go", notify,
            {{"func Send(id int, msg string)", "func Send(id string, msg string)"},
             {"func Welcome(id int)", "func Welcome(id string)"}},
            {{"    return Send(id, \"welcome\")\n}\n",
              "    return Send(id, \"welcome\")\n}\n\nfunc Remind(id int) error {\n    return Send(id, \"reminder\")\n}\n"}}),
      clash("go/parameter-type-changed-vs-new-call-with-literal", "notify.go", notify,
            {{"func Send(id int, msg string)", "func Send(id string, msg string)"},
             {"func Welcome(id int)", "func Welcome(id string)"}},
            {{"    return Send(id, \"welcome\")\n}\n",
              "    return Send(id, \"welcome\")\n}\n\nfunc Ping() error {\n    return Send(42, \"ping\")\n}\n"}}),
      joined("go/parameter-type-changed-vs-new-function-not-calling-it", Topic::Plain, "notify.go", notify,
             {{"func Send(id int, msg string)", "func Send(id string, msg string)"},
              {"func Welcome(id int)", "func Welcome(id string)"}},
             {{"    return Send(id, \"welcome\")\n}\n",
               "    return Send(id, \"welcome\")\n}\n\nfunc Quiet(msg string) bool {\n    return msg == \"\"\n}\n"}}),
      // A name put in the middle of an iota block renumbers the names
      // after it: the other side's new table by position is off by one.
      clash("go/iota-name-inserted-in-middle-vs-new-positional-table", "level.go", level,
            {{"    Low Level = iota\n", "    Low Level = iota\n    Medium\n"}},
            {{"    return int(l) * 10\n}\n",
              "    return int(l) * 10\n}\n\nvar levelNames = [...]string{\n    \"low\",\n    \"high\",\n}\n\n"
              "func (l Level) String() string {\n    return levelNames[l]\n}\n"}}),
      // A name taken out of the middle renumbers the names after it, as
      // one put in does.
      clash("go/iota-name-removed-from-middle-vs-new-stored-value", "state.go", state,
            {{"    Running\n", ""}, {"    \"running\",\n", ""}},
            {{"func (s State) String()",
              "var byName = map[string]State{\"stopped\": 2}\n\nfunc (s State) String()"}}),
      // A return below a deferred closure still returns from the method;
      // a method of the same name on another type is not it.
      clash("go/results-grown-vs-new-return-below-a-deferred-closure", "load.go", loads,
            {{"func (s *Store) Load(name string) *Config {", "func (s *Store) Load(name string) (*Config, error) {"},
             {"    return s.cache[name]\n", "    return s.cache[name], nil\n"}},
            {{"    }()\n    return s.cache[name]\n", "    }()\n    if name == \"\" {\n        return nil\n    }\n    return s.cache[name]\n"}}),
      joined("go/results-grown-vs-new-return-inside-a-closure", Topic::Plain, "load.go", loads,
             {{"func (s *Store) Load(name string) *Config {", "func (s *Store) Load(name string) (*Config, error) {"},
              {"    return s.cache[name]\n", "    return s.cache[name], nil\n"}},
             {{"        s.loads++\n", "        s.loads++\n        s.last = func() *Config {\n            return nil\n        }\n"}}),
      added_after("go/iota-names-appended-by-both-beside-a-method", "level.go", level, "    High\n", "    Max\n",
                  "    Critical\n"),
      given("go/iota-names-and-their-table-rows-appended-by-both", Topic::Kept, "state.go", state,
            {{"    Stopped\n)", "    Stopped\n    Failed\n)"}, {"    \"stopped\",\n", "    \"stopped\",\n    \"failed\",\n"}},
            {{"    Stopped\n)", "    Stopped\n    Paused\n)"}, {"    \"stopped\",\n", "    \"stopped\",\n    \"paused\",\n"}},
            {edit(state, {{"    Stopped\n)", "    Stopped\n    Failed\n    Paused\n)"},
                          {"    \"stopped\",\n", "    \"stopped\",\n    \"failed\",\n    \"paused\",\n"}}),
             edit(state, {{"    Stopped\n)", "    Stopped\n    Paused\n    Failed\n)"},
                          {"    \"stopped\",\n", "    \"stopped\",\n    \"paused\",\n    \"failed\",\n"}})}),
      given("go/json-tag-made-omitempty-vs-renamed", Topic::Kept, "item.go", item,
            {{"`json:\"title\"`", "`json:\"title,omitempty\"`"}}, {{"`json:\"title\"`", "`json:\"name\"`"}},
            {edit(item, {{"`json:\"title\"`", "`json:\"name,omitempty\"`"}})}),
      clash("go/json-tag-renamed-two-ways", "item.go", item, {{"`json:\"title\"`", "`json:\"name\"`"}},
            {{"`json:\"title\"`", "`json:\"label\"`"}}),
      // The returned literal now goes through a variable: the new field
      // belongs inside it still.
      given("go/multi-line-return-split-vs-field-added-inside", Topic::Plain, "config.go", cfg,
            {{"    return &Config{\n", "    c := &Config{\n"}, {"    }, nil\n", "    }\n    return c, c.validate()\n"}},
            {{"        Port: port,\n", "        Port: port,\n        TLS:  port == 443,\n"}},
            {edit(cfg, {{"    return &Config{\n", "    c := &Config{\n"},
                        {"    }, nil\n", "    }\n    return c, c.validate()\n"},
                        {"        Port: port,\n", "        Port: port,\n        TLS:  port == 443,\n"}})}),
      clash("go/multi-line-return-given-one-more-value-vs-new-early-return", "config.go", cfg,
            {{"(*Config, error)", "(*Config, []string, error)"}, {"    }, nil\n", "    }, nil, nil\n"}},
            {{"    if port == 0 {\n", "    if host == \"\" {\n        return nil, errNoHost\n    }\n    if port == 0 {\n"}}),
      added_after("go/deferred-calls-added-by-both-after-the-rollback", "save.go", save, "    defer tx.Rollback()\n",
                  "    defer s.observe(\"save\", time.Now())\n", "    s.mu.Lock()\n    defer s.mu.Unlock()\n"),
      // A receive-only channel takes no send.
      clash("go/channel-made-receive-only-vs-new-send-on-it", "pool.go", pool,
            {{"jobs chan Job", "jobs <-chan Job"}},
            {{"        results <- run(j)\n", "        if j.Retry {\n            jobs <- j\n            continue\n        }\n"
              "        results <- run(j)\n"}}),
      joined("go/channel-made-receive-only-vs-new-send-on-results", Topic::Plain, "pool.go", pool,
             {{"jobs chan Job", "jobs <-chan Job"}},
             {{"        results <- run(j)\n", "        if j.Skip {\n            results <- Result{}\n            continue\n        }\n"
               "        results <- run(j)\n"}}),
      // One side puts a column in the middle, the other appends one: the
      // scan targets must follow the columns' order.
      given("go/column-inserted-in-middle-vs-column-appended-with-scans", Topic::Kept, "users.go", users,
            {{"        SELECT id,\n", "        SELECT id,\n               email,\n"}, {"        &u.ID,\n", "        &u.ID,\n        &u.Email,\n"}},
            {{"               name\n", "               name,\n               role\n"}, {"        &u.Name,\n", "        &u.Name,\n        &u.Role,\n"}},
            {edit(users, {{"        SELECT id,\n", "        SELECT id,\n               email,\n"},
                          {"        &u.ID,\n", "        &u.ID,\n        &u.Email,\n"},
                          {"               name\n", "               name,\n               role\n"},
                          {"        &u.Name,\n", "        &u.Name,\n        &u.Role,\n"}})}),
      clash("go/column-dropped-vs-scan-target-added-after-it", "users.go", users,
            {{"        SELECT id,\n               name\n", "        SELECT id\n"}, {"        &u.Name,\n", ""}},
            {{"               name\n", "               name,\n               role\n"}, {"        &u.Name,\n", "        &u.Name,\n        &u.Role,\n"}}),
      given("go/slog-pairs-appended-to-one-call-by-both", Topic::Kept, "log.go", logs,
            {{"\"id\", id)", "\"id\", id, \"size\", n)"}}, {{"\"id\", id)", "\"id\", id, \"user\", user(id))"}},
            {edit(logs, {{"\"id\", id)", "\"id\", id, \"size\", n, \"user\", user(id))"}}),
             edit(logs, {{"\"id\", id)", "\"id\", id, \"user\", user(id), \"size\", n)"}})}),
  };
}

// Builds the Rust scenarios in the same manner: base texts first, then edits quoting them. Many
// edits put a new item behind an existing impl by quoting its last statement together with both
// closing braces. Quoting the statement alone would drop the new item inside the function body.
std::vector<MergeScenario> rust_cases() {
  // AppError has a variant for each kind of source used here: Io wraps the io error itself, and
  // Parse holds a String, so other errors go in through to_string(). That lets both sides write a
  // different but valid From<std::io::Error>, each building alone. From<ParseIntError> is another
  // trait instance, so it can stand beside the first.
  const std::string errors = t(R"--(
use std::fmt;

#[derive(Debug)]
pub enum AppError {
    Io(std::io::Error),
    Parse(String),
}

impl fmt::Display for AppError {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "{:?}", self)
    }
}
)--");
  // The call id.to_string() works for u32 and for &str alike, so changing the parameter type
  // leaves the body of send as it was and nothing there hints at the change. Only the signatures
  // of send and welcome differ. The new ping passes 42, an integer, where the merged signature
  // wants &str.
  const std::string send = t(R"--(
pub fn send(id: u32, msg: &str) -> bool {
    deliver(id.to_string(), msg)
}

pub fn welcome(id: u32) -> bool {
    send(id, "welcome")
}

fn deliver(to: String, msg: &str) -> bool {
    !to.is_empty() && !msg.is_empty()
}
)--");
  // In the base a failed read or parse panics. The changed version returns the read error through
  // the question mark, falls back to port 80 when the text is no number, and wraps the value in
  // Ok. A new caller written as load(path).port would then look for a field on a Result. A derive
  // added above the struct has nothing to do with that change.
  const std::string load = t(R"--(
use std::path::Path;

pub struct Config {
    pub port: u16,
}

pub fn load(path: &Path) -> Config {
    let text = std::fs::read_to_string(path).unwrap();
    Config { port: text.trim().parse().unwrap() }
}
)--");
  // A cfg attribute names its feature as plain text, so renaming "json" to "serde" on one item
  // does not reach an item added elsewhere under "json". Both halves merge without touching a
  // common line, yet a build with serde turned on would contain to_json and leave from_json out.
  const std::string feat = t(R"--(
#[cfg(feature = "json")]
pub fn to_json(v: &Value) -> String {
    v.render()
}

pub struct Value(String);

impl Value {
    pub fn render(&self) -> String {
        self.0.clone()
    }
}
)--");
  // The trait's declaration and the impl's method read the same up to the return type. The first
  // ends in a semicolon and the second in an opening brace, and this ending is what lets the two
  // edits pick out one line each. Both lines must change together, because an impl has to match
  // its trait. The new Empty still follows the old signature.
  const std::string fetch = t(R"--(
pub trait Source {
    fn fetch(&self, key: &str) -> Option<String>;
}

pub struct Memory(Vec<(String, String)>);

impl Source for Memory {
    fn fetch(&self, key: &str) -> Option<String> {
        self.0.iter().find(|(k, _)| k == key).map(|(_, v)| v.clone())
    }
}
)--");
  // The added impls differ in their bodies but not in their header, and the header is what counts:
  // a type can implement Default or Drop once. The two Drop bodies even have the same effect,
  // since close() does no more than set open to false, but two impls remain two impls.
  const std::string conn = t(R"--(
pub struct Conn {
    open: bool,
}

impl Conn {
    pub fn close(&mut self) {
        self.open = false;
    }
}
)--");
  // The trait starts with a single method that can be called through "dyn". The added scaled
  // method has a default body, so Circle needs no change and that side builds alone, as does the
  // side adding total() over boxed shapes. The break shows only when both are present, because a
  // method with a type parameter has no entry in a vtable.
  const std::string shapes = t(R"--(
pub trait Shape {
    fn area(&self) -> f64;
}

pub struct Circle(pub f64);

impl Shape for Circle {
    fn area(&self) -> f64 {
        3.14 * self.0 * self.0
    }
}
)--");
  // One side removes the failure altogether: port 0 becomes 1 through max(1), and the function
  // returns a plain Settings. The other adds a further "return Err" for ports below 1024, which
  // has no meaning in a function without a Result. The first edit's old text runs from the arrow
  // to the end of the literal, so it also covers the line the second one edits.
  const std::string mk = t(R"--(
pub struct Settings {
    pub port: u16,
}

pub fn make(port: u16) -> Result<Settings, String> {
    if port == 0 {
        return Err("port".to_string());
    }
    Ok(Settings {
        port,
    })
}
)--");
  // Without explicit values the variants count from 0, so Low weighs 0 and High 10. Putting Off
  // first makes Low 1 and High 2: the new is_high, which compares with 1, would then be true for
  // Low and false for High. Variants appended after High get the numbers 2 and 3 and move nothing.
  const std::string level = t(R"--(
#[derive(Debug, Clone, Copy)]
pub enum Level {
    Low,
    High,
}

impl Level {
    pub fn weight(self) -> u32 {
        self as u32 * 10
    }
}
)--");
  // The added_clash and added_after entries name one anchor and two texts to go after it, one from
  // each side. They differ in whether the two texts can live in one file. The scenario that binds
  // the struct literal first writes out its base and result in full: "})" turns into "};" with
  // Ok(s) below, and the changed tls line stays inside the literal.
  return {
      // Two impls of one trait for one pair of types do not build.
      added_clash("rs/same-from-impl-added-by-both", "errors.rs", errors, "        write!(f, \"{:?}\", self)\n    }\n}\n",
                  "\nimpl From<std::io::Error> for AppError {\n    fn from(e: std::io::Error) -> Self {\n"
                  "        AppError::Io(e)\n    }\n}\n",
                  "\nimpl From<std::io::Error> for AppError {\n    fn from(e: std::io::Error) -> Self {\n"
                  "        AppError::Parse(e.to_string())\n    }\n}\n"),
      added_after("rs/from-impls-for-two-sources-added-by-both", "errors.rs", errors,
                  "        write!(f, \"{:?}\", self)\n    }\n}\n",
                  "\nimpl From<std::io::Error> for AppError {\n    fn from(e: std::io::Error) -> Self {\n"
                  "        AppError::Io(e)\n    }\n}\n",
                  "\nimpl From<std::num::ParseIntError> for AppError {\n    fn from(e: std::num::ParseIntError) -> Self {\n"
                  "        AppError::Parse(e.to_string())\n    }\n}\n"),
      clash("rs/parameter-type-changed-vs-new-call-with-literal", "send.rs", send,
            {{"pub fn send(id: u32, msg: &str) -> bool {\n    deliver(id.to_string(), msg)",
              "pub fn send(id: &str, msg: &str) -> bool {\n    deliver(id.to_string(), msg)"},
             {"pub fn welcome(id: u32) -> bool {\n    send(id,", "pub fn welcome(id: &str) -> bool {\n    send(id,"}},
            {{"    send(id, \"welcome\")\n}\n", "    send(id, \"welcome\")\n}\n\npub fn ping() -> bool {\n    send(42, \"ping\")\n}\n"}}),
      clash("rs/function-made-to-return-result-vs-new-caller", "config.rs", load,
            {{"pub fn load(path: &Path) -> Config {", "pub fn load(path: &Path) -> std::io::Result<Config> {"},
             {"    let text = std::fs::read_to_string(path).unwrap();\n    Config { port: text.trim().parse().unwrap() }\n",
              "    let text = std::fs::read_to_string(path)?;\n    Ok(Config { port: text.trim().parse().unwrap_or(80) })\n"}},
            {{"    Config { port: text.trim().parse().unwrap() }\n}\n",
              "    Config { port: text.trim().parse().unwrap() }\n}\n\npub fn port_of(path: &Path) -> u16 {\n"
              "    load(path).port\n}\n"}}),
      joined("rs/unwrap-made-question-mark-vs-line-added-in-body", Topic::Plain, "config.rs", load,
             {{"pub fn load(path: &Path) -> Config {", "pub fn load(path: &Path) -> std::io::Result<Config> {"},
              {"    let text = std::fs::read_to_string(path).unwrap();\n    Config { port: text.trim().parse().unwrap() }\n",
               "    let text = std::fs::read_to_string(path)?;\n    Ok(Config { port: text.trim().parse().unwrap_or(80) })\n"}},
             {{"pub struct Config {\n", "#[derive(Debug)]\npub struct Config {\n"}}),
      clash("rs/feature-renamed-vs-new-item-under-old-name", "lib.rs", feat,
            {{"#[cfg(feature = \"json\")]\n", "#[cfg(feature = \"serde\")]\n"}},
            {{"        self.0.clone()\n    }\n}\n",
              "        self.0.clone()\n    }\n}\n\n#[cfg(feature = \"json\")]\npub fn from_json(s: &str) -> Value {\n"
              "    Value(s.to_string())\n}\n"}}),
      clash("rs/trait-method-given-parameter-vs-new-impl", "source.rs", fetch,
            {{"    fn fetch(&self, key: &str) -> Option<String>;\n", "    fn fetch(&self, key: &str, fresh: bool) -> Option<String>;\n"},
             {"    fn fetch(&self, key: &str) -> Option<String> {\n", "    fn fetch(&self, key: &str, _fresh: bool) -> Option<String> {\n"}},
            {{"        self.0.iter().find(|(k, _)| k == key).map(|(_, v)| v.clone())\n    }\n}\n",
              "        self.0.iter().find(|(k, _)| k == key).map(|(_, v)| v.clone())\n    }\n}\n\npub struct Empty;\n\n"
              "impl Source for Empty {\n    fn fetch(&self, _key: &str) -> Option<String> {\n        None\n    }\n}\n"}}),
      // A trait method made async takes no plain fn in a new impl.
      clash("rs/trait-method-made-async-vs-new-plain-impl", "source.rs", fetch,
            {{"    fn fetch(&self, key: &str) -> Option<String>;\n", "    async fn fetch(&self, key: &str) -> Option<String>;\n"},
             {"    fn fetch(&self, key: &str) -> Option<String> {\n", "    async fn fetch(&self, key: &str) -> Option<String> {\n"}},
            {{"        self.0.iter().find(|(k, _)| k == key).map(|(_, v)| v.clone())\n    }\n}\n",
              "        self.0.iter().find(|(k, _)| k == key).map(|(_, v)| v.clone())\n    }\n}\n\npub struct Empty;\n\n"
              "impl Source for Empty {\n    fn fetch(&self, _key: &str) -> Option<String> {\n        None\n    }\n}\n"}}),
      added_clash("rs/default-impl-added-by-both", "conn.rs", conn, "        self.open = false;\n    }\n}\n",
                  "\nimpl Default for Conn {\n    fn default() -> Self {\n        Conn { open: false }\n    }\n}\n",
                  "\nimpl Default for Conn {\n    fn default() -> Self {\n        Conn { open: true }\n    }\n}\n"),
      added_clash("rs/drop-impl-added-by-both", "conn.rs", conn, "        self.open = false;\n    }\n}\n",
                  "\nimpl Drop for Conn {\n    fn drop(&mut self) {\n        self.close();\n    }\n}\n",
                  "\nimpl Drop for Conn {\n    fn drop(&mut self) {\n        self.open = false;\n    }\n}\n"),
      // A generic method makes the trait unusable behind "dyn".
      clash("rs/generic-method-added-to-trait-vs-new-trait-object", "shapes.rs", shapes,
            {{"    fn area(&self) -> f64;\n", "    fn area(&self) -> f64;\n    fn scaled<T: Into<f64>>(&self, k: T) -> f64 {\n"
              "        self.area() * k.into()\n    }\n"}},
            {{"        3.14 * self.0 * self.0\n    }\n}\n",
              "        3.14 * self.0 * self.0\n    }\n}\n\npub fn total(shapes: &[Box<dyn Shape>]) -> f64 {\n"
              "    shapes.iter().map(|s| s.area()).sum()\n}\n"}}),
      given("rs/returned-struct-literal-bound-first-vs-field-added-inside", Topic::Plain, "settings.rs",
            t(R"--(
pub struct Settings {
    pub port: u16,
    pub tls: bool,
}

pub fn make(port: u16) -> Result<Settings, String> {
    if port == 0 {
        return Err("port".to_string());
    }
    Ok(Settings {
        port,
        tls: false,
    })
}
)--"),
            {{"    Ok(Settings {\n", "    let s = Settings {\n"}, {"    })\n}\n", "    };\n    Ok(s)\n}\n"}},
            {{"        tls: false,\n", "        tls: port == 443,\n"}},
            {t(R"--(
pub struct Settings {
    pub port: u16,
    pub tls: bool,
}

pub fn make(port: u16) -> Result<Settings, String> {
    if port == 0 {
        return Err("port".to_string());
    }
    let s = Settings {
        port,
        tls: port == 443,
    };
    Ok(s)
}
)--")}),
      clash("rs/result-unwrapped-from-return-vs-new-early-error", "settings.rs", mk,
            {{"-> Result<Settings, String> {\n    if port == 0 {\n        return Err(\"port\".to_string());\n    }\n    Ok(Settings {\n        port,\n    })\n",
              "-> Settings {\n    Settings {\n        port: port.max(1),\n    }\n"}},
            {{"    Ok(Settings {\n", "    if port < 1024 {\n        return Err(\"privileged\".to_string());\n    }\n    Ok(Settings {\n"}}),
      // The weight comes from the position: a variant put first moves the others.
      clash("rs/variant-inserted-first-vs-new-code-relying-on-position", "level.rs", level,
            {{"pub enum Level {\n    Low,\n", "pub enum Level {\n    Off,\n    Low,\n"}},
            {{"        self as u32 * 10\n    }\n", "        self as u32 * 10\n    }\n\n    pub fn is_high(self) -> bool {\n"
              "        self as u32 == 1\n    }\n"}}),
      added_after("rs/variants-appended-by-both-to-positional-enum", "level.rs", level,
                  "    High,\n", "    Max,\n", "    Critical,\n"),
  };
}

// Builds the C and C++ scenarios and, among them, two for Zig. Several turn on a number that has
// to agree with a list elsewhere in the file, such as a size or a slot count, where both sides
// make the identical change to the number and a different change to the list.
std::vector<MergeScenario> c_and_cpp_cases() {
  // Zig demands a value for each field that has no default, so adding id means that literals
  // written without it stop compiling. The added second() quotes the old return line only from
  // ".name" on and leaves it unchanged, so the edit that puts .id into the first literal is the
  // sole change to that line.
  const std::string zig_item = t(R"--(
const Item = struct {
    identifier: u32,
    name: []const u8,
};

pub fn first() Item {
    return Item{ .identifier = 1, .name = "a" };
}
)--");
  // The size is 4 + 2 + 2 = 8 bytes. One more uint32_t makes 12, and the assertion is raised to
  // match, but both new fields together make 16 against an assertion that says 12. The edit quotes
  // "== 8," with the comma, which matches the comparison and not the "8 bytes" in the message.
  const std::string header = t(R"--(
#include <stdint.h>

struct header {
    uint32_t magic;
    uint16_t version;
    uint16_t flags;
};

_Static_assert(sizeof(struct header) == 8, "header is 8 bytes on the wire");
)--");
  // The macro fixes the array's length, so it must be raised along with each new name. Both sides
  // go from 2 to 3 for a name of their own, and the merged list has four strings for three places.
  // Changing "primary" to "main" leaves the number of strings alone, so it fits beside a count of
  // 3.
  const std::string slots = t(R"--(
#define NUM_SLOTS 2

static const char *slot_names[NUM_SLOTS] = {
    "primary",
    "backup",
};
)--");
  // The macro is changed to take a type as its first argument, and the one existing use is changed
  // with it. A new use with three arguments, CLAMP(b, -10, 10), does not fit the four-parameter
  // form. The preprocessor has no overloading, so one definition must serve every use in the file.
  const std::string macro = t(R"--(
#define CLAMP(x, lo, hi) ((x) < (lo) ? (lo) : (x) > (hi) ? (hi) : (x))

int volume(int v) {
    return CLAMP(v, 0, 100);
}
)--");
  // The enumerator list and the switch belong together: a value without a case falls through to
  // the empty string at the end. When both sides add a colour, each accepted result holds both
  // enumerators and both cases, and uses one order for the two lists. Uses are written as
  // Color::Red, so a rename or removal leaves a new use with an unknown name.
  const std::string color = t(R"--(
#include <string_view>

enum class Color { Red, Green, Blue };

std::string_view name(Color c) {
    switch (c) {
    case Color::Red:
        return "red";
    case Color::Green:
        return "green";
    case Color::Blue:
        return "blue";
    }
    return "";
}
)--");
  // With an int parameter the number is turned into text by std::to_string; with a string
  // parameter the conversion is dropped and id goes straight to deliver. The type change therefore
  // covers the body line as well as the signature. The literal 42 in the new ping() does not
  // convert to std::string, so the call finds no match.
  const std::string sender = t(R"--(
#include <string>

bool deliver(const std::string& to, const std::string& msg);

bool send(int id, const std::string& msg) {
    return deliver(std::to_string(id), msg);
}

bool welcome(int id) {
    return send(id, "welcome");
}
)--");
  // A lock_guard holds its mutex from its declaration to the end of the enclosing block, here the
  // body of put. The other side's line comes after ++writes_, the last statement, and so falls
  // within that stretch without any edit to the guard. The two edits are on neighbouring lines but
  // do not share one.
  const std::string cache = t(R"--(
#include <mutex>
#include <string>
#include <unordered_map>

class Cache {
public:
    void put(const std::string& k, int v) {
        items_[k] = v;
        ++writes_;
    }

private:
    std::mutex mu_;
    std::unordered_map<std::string, int> items_;
    int writes_ = 0;
};
)--");
  // A defaulted comparison goes through the members in the order they are declared, so a patch
  // field added by the other side is compared after major and minor with no further edit, whether
  // it lands above or below the operator. Two versions of the operator with the same parameters
  // clash, because functions cannot be overloaded on return type alone.
  const std::string version = t(R"--(
#include <compare>

struct Version {
    int major = 0;
    int minor = 0;
};
)--");
  // New declarations must land between the two __cplusplus blocks, inside the extern "C" braces,
  // and the anchors are lines within them. Names with C linkage cannot be overloaded, so
  // codec_flush with one parameter and codec_flush with two cannot both be declared, even for a
  // C++ compiler that would otherwise accept them as two functions.
  const std::string api = t(R"--(
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int codec_open(const char *path);
void codec_close(int handle);

#ifdef __cplusplus
}
#endif
)--");
  // The accepted results for the colours are spelled out in both orders, while the counting
  // scenarios have none, since neither side's number is right for the merged list. The scenarios
  // for the Zig field come as a pair with the same first edit: the only difference is whether the
  // new literal sets .id.
  return {
      // Each side grows the header by its own field and fixes the size
      // alike: the merged header has both fields and fails the assertion.
      clash("c/size-assert-bumped-alike-by-both-for-their-own-field", "header.h", header,
            {{"    uint16_t flags;\n", "    uint16_t flags;\n    uint32_t length;\n"}, {"== 8,", "== 12,"}},
            {{"    uint16_t flags;\n", "    uint16_t flags;\n    uint32_t crc;\n"}, {"== 8,", "== 12,"}}),
      clash("c/slot-count-bumped-alike-by-both-for-their-own-name", "slots.c", slots,
            {{"#define NUM_SLOTS 2\n", "#define NUM_SLOTS 3\n"}, {"    \"backup\",\n", "    \"backup\",\n    \"archive\",\n"}},
            {{"#define NUM_SLOTS 2\n", "#define NUM_SLOTS 3\n"}, {"    \"backup\",\n", "    \"backup\",\n    \"mirror\",\n"}}),
      joined("c/slot-count-bumped-vs-name-edited", Topic::Plain, "slots.c", slots,
             {{"#define NUM_SLOTS 2\n", "#define NUM_SLOTS 3\n"}, {"    \"backup\",\n", "    \"backup\",\n    \"archive\",\n"}},
             {{"    \"primary\",\n", "    \"main\",\n"}}),
      clash("c/macro-given-parameter-vs-new-use", "volume.c", macro,
            {{"#define CLAMP(x, lo, hi) ((x) < (lo) ? (lo) : (x) > (hi) ? (hi) : (x))\n",
              "#define CLAMP(T, x, lo, hi) ((T)((x) < (lo) ? (lo) : (x) > (hi) ? (hi) : (x)))\n"},
             {"CLAMP(v, 0, 100)", "CLAMP(int, v, 0, 100)"}},
            {{"    return CLAMP(v, 0, 100);\n}\n",
              "    return CLAMP(v, 0, 100);\n}\n\nint balance(int b) {\n    return CLAMP(b, -10, 10);\n}\n"}}),
      clash("cpp/scoped-enumerator-renamed-vs-new-use", "color.cpp", color,
            {{"{ Red, Green, Blue }", "{ Crimson, Green, Blue }"}, {"    case Color::Red:\n", "    case Color::Crimson:\n"}},
            {{"    return \"\";\n}\n", "    return \"\";\n}\n\nbool warm(Color c) {\n    return c == Color::Red;\n}\n"}}),
      clash("cpp/scoped-enumerator-removed-vs-new-use", "color.cpp", color,
            {{"{ Red, Green, Blue }", "{ Green, Blue }"}, {"    case Color::Red:\n        return \"red\";\n", ""}},
            {{"    return \"\";\n}\n", "    return \"\";\n}\n\nColor fallback() {\n    return Color::Red;\n}\n"}}),
      given("cpp/scoped-enumerators-and-their-cases-added-by-both", Topic::Kept, "color.cpp", color,
            {{"{ Red, Green, Blue }", "{ Red, Green, Blue, Cyan }"},
             {"        return \"blue\";\n", "        return \"blue\";\n    case Color::Cyan:\n        return \"cyan\";\n"}},
            {{"{ Red, Green, Blue }", "{ Red, Green, Blue, Amber }"},
             {"        return \"blue\";\n", "        return \"blue\";\n    case Color::Amber:\n        return \"amber\";\n"}},
            {edit(color, {{"{ Red, Green, Blue }", "{ Red, Green, Blue, Cyan, Amber }"},
                          {"        return \"blue\";\n", "        return \"blue\";\n    case Color::Cyan:\n        return \"cyan\";\n"
                           "    case Color::Amber:\n        return \"amber\";\n"}}),
             edit(color, {{"{ Red, Green, Blue }", "{ Red, Green, Blue, Amber, Cyan }"},
                          {"        return \"blue\";\n", "        return \"blue\";\n    case Color::Amber:\n        return \"amber\";\n"
                           "    case Color::Cyan:\n        return \"cyan\";\n"}})}),
      clash("cpp/parameter-type-changed-vs-new-call-with-literal", "send.cpp", sender,
            {{"bool send(int id, const std::string& msg) {\n    return deliver(std::to_string(id), msg);",
              "bool send(const std::string& id, const std::string& msg) {\n    return deliver(id, msg);"},
             {"bool welcome(int id)", "bool welcome(const std::string& id)"}},
            {{"    return send(id, \"welcome\");\n}\n",
              "    return send(id, \"welcome\");\n}\n\nbool ping() {\n    return send(42, \"ping\");\n}\n"}}),
      // A guard taken at the top covers the other side's new line too.
      joined("cpp/lock-guard-added-vs-line-added-under-it", Topic::Plain, "cache.hpp", cache,
             {{"        items_[k] = v;\n", "        std::lock_guard<std::mutex> lock(mu_);\n        items_[k] = v;\n"}},
             {{"        ++writes_;\n", "        ++writes_;\n        if (items_.size() > 1000) items_.clear();\n"}}),
      added_clash("cpp/three-way-comparison-added-twice", "version.hpp", version, "    int minor = 0;\n",
                  "    auto operator<=>(const Version&) const = default;\n",
                  "    std::strong_ordering operator<=>(const Version& o) const { return major <=> o.major; }\n"),
      added_after("cpp/comparison-and-patch-field-added", "version.hpp", version, "    int minor = 0;\n",
                  "    auto operator<=>(const Version&) const = default;\n", "    int patch = 0;\n"),
      added_after("c/extern-c-declarations-added-by-both", "codec.h", api, "void codec_close(int handle);\n",
                  "int codec_read(int handle, void *buf, int len);\n", "const char *codec_error(int handle);\n"),
      // A new field without a default needs setting in every literal: a
      // longer name that starts like it does not set it.
      clash("zig/field-added-vs-new-literal-setting-a-longer-name", "item.zig", zig_item,
            {{"    identifier: u32,\n", "    identifier: u32,\n    id: u32,\n"}, {".identifier = 1,", ".identifier = 1, .id = 1,"}},
            {{" .name = \"a\" };\n}\n",
              " .name = \"a\" };\n}\n\npub fn second() Item {\n"
              "    return Item{ .identifier = 2, .name = \"b\" };\n}\n"}}),
      joined("zig/field-added-vs-new-literal-setting-it", Topic::Plain, "item.zig", zig_item,
             {{"    identifier: u32,\n", "    identifier: u32,\n    id: u32,\n"}, {".identifier = 1,", ".identifier = 1, .id = 1,"}},
             {{" .name = \"a\" };\n}\n",
               " .name = \"a\" };\n}\n\npub fn second() Item {\n"
               "    return Item{ .identifier = 2, .id = 2, .name = \"b\" };\n}\n"}}),
      added_clash("c/same-extern-c-function-declared-twice-apart", "codec.h", api, "int codec_open(const char *path);\n",
                  "int codec_flush(int handle);\n", "void codec_flush(int handle, int hard);\n"),
  };
}

// Builds the Java scenarios. Most of them change a list kept on one line or closed without a
// trailing comma, or several places in a class that have to stay in step, so a merge by whole
// lines would either stop or lose one side's part.
std::vector<MergeScenario> java_cases() {
  // Each string is one run of adds(a, b, sum), so "2, 3, 5" checks that 2 + 3 is 5. The final row
  // has no comma, and adding a row below it means rewriting that row. Both sides make this same
  // change, and a result also needs a comma between the two new rows, or two string literals would
  // stand side by side and not compile.
  const std::string calc = t(R"--(
package app;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

import static org.junit.jupiter.api.Assertions.assertEquals;

class CalcTest {
    @ParameterizedTest
    @CsvSource({
        "1, 1, 2",
        "2, 3, 5"
    })
    void adds(int a, int b, int sum) {
        assertEquals(sum, Calc.add(a, b));
    }
}
)--");
  // Equal objects must have equal hash codes, so a field hashed but not compared would break that
  // rule. Each side therefore edits three places: the field list, equals and hashCode. The new
  // fields are not final, which lets the class build although the constructor does not set them.
  // The accepted results keep one order of email and phone in all three places.
  const std::string person = t(R"--(
package app;

import java.util.Objects;

public final class Person {
    private final String name;
    private final int age;

    public Person(String name, int age) {
        this.name = name;
        this.age = age;
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof Person o)) return false;
        return age == o.age && Objects.equals(name, o.name);
    }

    @Override
    public int hashCode() {
        return Objects.hash(name, age);
    }
}
)--");
  // The conversion String.valueOf(id) goes away when the parameter becomes a String, so signature
  // and body change in one edit, and welcome follows with its own parameter. The ping() added by
  // the other side still passes an int, and Java has no implicit conversion from int to String for
  // an argument.
  const std::string notifier = t(R"--(
package app;

public class Notifier {
    public boolean send(int id, String msg) {
        return deliver(String.valueOf(id), msg);
    }

    public boolean welcome(int id) {
        return send(id, "welcome");
    }

    private boolean deliver(String to, String msg) {
        return !to.isEmpty();
    }
}
)--");
  // The latch starts at the number of tasks that count it down, 2 and 2. With both sides' tasks
  // there are four against a count of 3, so await() can return while one task is still running.
  // Unlike Go's WaitGroup, a further countDown() at zero does nothing, so no exception reveals the
  // mistake.
  const std::string latch = t(R"--(
package app;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;

public class Warmup {
    public void run(ExecutorService pool, Caches caches) throws InterruptedException {
        CountDownLatch done = new CountDownLatch(2);
        pool.submit(() -> { caches.users(); done.countDown(); });
        pool.submit(() -> { caches.orders(); done.countDown(); });
        done.await();
    }
}
)--");
  // Resources in a try header are separated by semicolons and closed in reverse order, so the lock
  // opened second is released before the stream is closed. The header grows by a line while the
  // other side edits the copy call in the body, a different line. REPLACE_EXISTING lets the copy
  // succeed when the destination already exists.
  const std::string copy = t(R"--(
package app;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;

public class Copier {
    public long copy(Path src, Path dst) throws IOException {
        try (InputStream in = Files.newInputStream(src)) {
            return Files.copy(in, dst);
        }
    }
}
)--");
  // The annotation takes an array written on one line, and both sides extend it at the same spot.
  // The merged array keeps "unchecked" once and adds "rawtypes" and "deprecation". Their order has
  // no effect on what is suppressed, so both orders are accepted.
  const std::string warn = t(R"--(
package app;

import java.util.List;

public class Legacy {
    @SuppressWarnings({"unchecked"})
    public List<String> names(Object raw) {
        return (List<String>) raw;
    }
}
)--");
  // In the three given entries both sides replace the same old text, and each accepted result has
  // that shared part once followed by both additions, in one order or the other. Taking one side's
  // line whole would silently lose the other's row, field or warning name.
  return {
      // The last row has no comma: each side gave it one for its own new row.
      given("java/csv-rows-appended-after-the-last-by-both", Topic::Kept, "CalcTest.java", calc,
            {{"        \"2, 3, 5\"\n", "        \"2, 3, 5\",\n        \"4, 4, 8\"\n"}},
            {{"        \"2, 3, 5\"\n", "        \"2, 3, 5\",\n        \"0, 0, 0\"\n"}},
            {edit(calc, {{"        \"2, 3, 5\"\n", "        \"2, 3, 5\",\n        \"4, 4, 8\",\n        \"0, 0, 0\"\n"}}),
             edit(calc, {{"        \"2, 3, 5\"\n", "        \"2, 3, 5\",\n        \"0, 0, 0\",\n        \"4, 4, 8\"\n"}})}),
      // Each side's field goes into equals and hashCode: both must hold both.
      given("java/fields-added-to-equals-and-hash-by-both", Topic::Kept, "Person.java", person,
            {{"    private final int age;\n", "    private final int age;\n    private String email;\n"},
             {"&& Objects.equals(name, o.name);", "&& Objects.equals(name, o.name) && Objects.equals(email, o.email);"},
             {"Objects.hash(name, age)", "Objects.hash(name, age, email)"}},
            {{"    private final int age;\n", "    private final int age;\n    private String phone;\n"},
             {"&& Objects.equals(name, o.name);", "&& Objects.equals(name, o.name) && Objects.equals(phone, o.phone);"},
             {"Objects.hash(name, age)", "Objects.hash(name, age, phone)"}},
            {edit(person, {{"    private final int age;\n", "    private final int age;\n    private String email;\n    private String phone;\n"},
                           {"&& Objects.equals(name, o.name);",
                            "&& Objects.equals(name, o.name) && Objects.equals(email, o.email) && Objects.equals(phone, o.phone);"},
                           {"Objects.hash(name, age)", "Objects.hash(name, age, email, phone)"}}),
             edit(person, {{"    private final int age;\n", "    private final int age;\n    private String phone;\n    private String email;\n"},
                           {"&& Objects.equals(name, o.name);",
                            "&& Objects.equals(name, o.name) && Objects.equals(phone, o.phone) && Objects.equals(email, o.email);"},
                           {"Objects.hash(name, age)", "Objects.hash(name, age, phone, email)"}})}),
      clash("java/parameter-type-changed-vs-new-call-with-literal", "Notifier.java", notifier,
            {{"    public boolean send(int id, String msg) {\n        return deliver(String.valueOf(id), msg);",
              "    public boolean send(String id, String msg) {\n        return deliver(id, msg);"},
             {"public boolean welcome(int id)", "public boolean welcome(String id)"}},
            {{"        return send(id, \"welcome\");\n    }\n",
              "        return send(id, \"welcome\");\n    }\n\n    public boolean ping() {\n        return send(42, \"ping\");\n    }\n"}}),
      clash("java/latch-count-bumped-alike-by-both-for-their-own-task", "Warmup.java", latch,
            {{"new CountDownLatch(2)", "new CountDownLatch(3)"},
             {"        done.await();\n", "        pool.submit(() -> { caches.items(); done.countDown(); });\n        done.await();\n"}},
            {{"new CountDownLatch(2)", "new CountDownLatch(3)"},
             {"        done.await();\n", "        pool.submit(() -> { caches.carts(); done.countDown(); });\n        done.await();\n"}}),
      joined("java/second-resource-added-vs-body-edited", Topic::Plain, "Copier.java", copy,
             {{"        try (InputStream in = Files.newInputStream(src)) {\n",
               "        try (InputStream in = Files.newInputStream(src);\n             var lock = Locks.acquire(dst)) {\n"}},
             {{"            return Files.copy(in, dst);\n", "            return Files.copy(in, dst, java.nio.file.StandardCopyOption.REPLACE_EXISTING);\n"}}),
      given("java/suppressed-warnings-extended-by-both", Topic::Kept, "Legacy.java", warn,
            {{"{\"unchecked\"}", "{\"unchecked\", \"rawtypes\"}"}}, {{"{\"unchecked\"}", "{\"unchecked\", \"deprecation\"}"}},
            {edit(warn, {{"{\"unchecked\"}", "{\"unchecked\", \"rawtypes\", \"deprecation\"}"}}),
             edit(warn, {{"{\"unchecked\"}", "{\"unchecked\", \"deprecation\", \"rawtypes\"}"}})}),
  };
}

// Builds the C#, Kotlin and Swift scenarios. The cases here turn on position and on names: which
// arm comes first, which place a property takes, and whether two declarations claim the same
// route, bit, key or target.
std::vector<MergeScenario> csharp_kotlin_swift_cases() {
  // The first arm that matches wins, so with the base 1500 grams is "bulk". After the merge 700
  // must be "large" and 200 "medium", which needs the test for 500 above the test for 100. The
  // other way round 700 would already match "> 100" and the later arm could never be reached, so
  // this scenario lists one accepted result and not two.
  const std::string size_cs = t(R"--(
namespace Shop;

public static class Sizes
{
    public static string Label(int grams) => grams switch
    {
        < 0 => "invalid",
        > 1000 => "bulk",
        _ => "regular",
    };
}
)--");
  // Flags are combined bit by bit, so each member needs a bit of its own: Read and Write together
  // give 3. Delete and Admin both set to 4 still compile, but a value holding one cannot be told
  // from a value holding the other. With 4 and 8 the two stay separate.
  const std::string perm_cs = t(R"--(
namespace Auth;

[Flags]
public enum Perm
{
    None = 0,
    Read = 1,
    Write = 2,
}
)--");
  // A route is told apart by its verb and template, not by the type of the handler's parameter.
  // Two MapGet calls for "/items/{id}", one taking an int and one a string, both match the same
  // request, and the ambiguity appears when it arrives and not at build time. MapDelete on the
  // same template differs by verb. New routes go above app.Run(), which blocks until shutdown.
  const std::string app_cs = t(R"--(
var builder = WebApplication.CreateBuilder(args);
var app = builder.Build();

app.MapGet("/items", (ItemStore s) => s.All());
app.MapPost("/items", (ItemStore s, Item i) => s.Add(i));

app.Run();
)--");
  // The methods are single lines with expression bodies, so a signature and its conversion,
  // id.ToString(), are replaced in one go. The added Ping() is put after Welcome, whose own line
  // the other side also edits. Passing 42 to a string parameter does not compile.
  const std::string notify_cs = t(R"--(
namespace Mail;

public class Notifier
{
    public bool Send(int id, string msg) => Deliver(id.ToString(), msg);

    public bool Welcome(int id) => Send(id, "welcome");

    private bool Deliver(string to, string msg) => to.Length > 0;
}
)--");
  // A data class numbers its properties in order, and "val (start, end) = s" takes the first two
  // whatever they are called. With step in the middle, a span from 2 to 10 with the default step
  // of 1 gives (2 + 1) / 2 = 1 and not 6. All three are Int, so it compiles without complaint. A
  // step put last leaves end in second place.
  const std::string range_kt = t(R"--(
package app

data class Span(val start: Int, val end: Int)

fun length(s: Span): Int = s.end - s.start
)--");
  // The type of welcome is inferred from send, which declares Boolean, so changing the parameter
  // type does not alter any result type. What changes is what callers may pass: welcome is updated
  // along with send, while the new ping() still gives an Int where a String is now required.
  const std::string notify_kt = t(R"--(
package app

class Notifier {
    fun send(id: Int, msg: String): Boolean = deliver(id.toString(), msg)

    fun welcome(id: Int) = send(id, "welcome")

    private fun deliver(to: String, msg: String) = to.isNotEmpty()
}
)--");
  // A coroutineScope returns when all coroutines launched in it have finished, so an added launch
  // needs no count to be raised, unlike the WaitGroup and the latch above. The launches do not
  // depend on one another and can follow in either order. A class can declare the property client
  // once, however the two initialisers differ.
  const std::string sync_kt = t(R"--(
package app

import kotlinx.coroutines.coroutineScope
import kotlinx.coroutines.launch

class Sync(private val api: Api) {
    suspend fun all() = coroutineScope {
        launch { pullUsers() }
    }
}
)--");
  // Two different modules added at one spot are independent lines. The same module at 1.5.6 and
  // 1.4.14 is a different matter: Gradle accepts both lines and by default takes the newer
  // version, so the build passes while one side's choice is dropped without notice.
  const std::string gradle = t(R"--(
plugins {
    kotlin("jvm") version "1.9.24"
}

dependencies {
    implementation("io.ktor:ktor-server-core:2.3.11")
    testImplementation(kotlin("test"))
}
)--");
  // Once CodingKeys is written out, it decides which properties are coded and under what name. A
  // stored property without a default and without a case keeps Decodable from being synthesised,
  // so a property and its case must arrive together. In the clash both sides add the same email
  // property, but one reads it from "email" and the other from "mail".
  const std::string user_swift = t(R"--(
struct User: Codable {
    let id: Int
    let name: String

    enum CodingKeys: String, CodingKey {
        case id
        case name = "full_name"
    }
}
)--");
  // The argument label id stays the same when its type changes, so the new call send(id: 42, msg:
  // "ping") still looks right beside the new signature. It fails on the type alone, since an
  // integer literal cannot stand for a String.
  const std::string notify_swift = t(R"--(
final class Notifier {
    func send(id: Int, msg: String) -> Bool {
        deliver(to: String(id), msg: msg)
    }

    func welcome(id: Int) -> Bool {
        send(id: id, msg: "welcome")
    }

    private func deliver(to: String, msg: String) -> Bool { !to.isEmpty }
}
)--");
  // The tools version comment has to stay at the top of a manifest, and the additions go further
  // down, into the targets array. Its entries end in commas, so adding one leaves its neighbours
  // untouched. Target names must be unique within the package: KitNet defined twice is refused,
  // even though one entry lists dependencies and the other a path.
  const std::string package_swift = t(R"--(
// swift-tools-version:5.9
import PackageDescription

let package = Package(
    name: "Kit",
    targets: [
        .target(name: "Kit"),
        .testTarget(name: "KitTests", dependencies: ["Kit"]),
    ]
)
)--");
  // The added entry takes its anchors in threes: the existing line, then what one side puts after
  // it, then the other. It does this for two places at once, the property and its key, and both
  // must end up with both sides' lines.
  return {
      // Arms are tried in order: the wider one first hides the narrower.
      given("cs/relational-arms-added-before-the-discard-by-both", Topic::Kept, "Sizes.cs", size_cs,
            {{"        > 1000 => \"bulk\",\n", "        > 1000 => \"bulk\",\n        > 500 => \"large\",\n"}},
            {{"        > 1000 => \"bulk\",\n", "        > 1000 => \"bulk\",\n        > 100 => \"medium\",\n"}},
            {edit(size_cs, {{"        > 1000 => \"bulk\",\n", "        > 1000 => \"bulk\",\n        > 500 => \"large\",\n        > 100 => \"medium\",\n"}})}),
      added_clash("cs/flags-given-one-power-of-two-by-both", "Perm.cs", perm_cs, "    Write = 2,\n", "    Delete = 4,\n",
                  "    Admin = 4,\n"),
      added_after("cs/flags-given-their-own-powers-of-two", "Perm.cs", perm_cs, "    Write = 2,\n", "    Delete = 4,\n",
                  "    Admin = 8,\n"),
      added_clash("cs/same-minimal-route-mapped-twice", "Program.cs", app_cs,
                  "app.MapPost(\"/items\", (ItemStore s, Item i) => s.Add(i));\n",
                  "app.MapGet(\"/items/{id}\", (ItemStore s, int id) => s.Find(id));\n",
                  "app.MapGet(\"/items/{id}\", (ItemStore s, string id) => s.BySlug(id));\n"),
      added_after("cs/minimal-routes-mapped-by-both", "Program.cs", app_cs,
                  "app.MapPost(\"/items\", (ItemStore s, Item i) => s.Add(i));\n",
                  "app.MapGet(\"/items/{id}\", (ItemStore s, int id) => s.Find(id));\n",
                  "app.MapDelete(\"/items/{id}\", (ItemStore s, int id) => s.Remove(id));\n"),
      clash("cs/parameter-type-changed-vs-new-call-with-literal", "Notifier.cs", notify_cs,
            {{"    public bool Send(int id, string msg) => Deliver(id.ToString(), msg);\n",
              "    public bool Send(string id, string msg) => Deliver(id, msg);\n"},
             {"public bool Welcome(int id)", "public bool Welcome(string id)"}},
            {{"    public bool Welcome(int id) => Send(id, \"welcome\");\n",
              "    public bool Welcome(int id) => Send(id, \"welcome\");\n\n    public bool Ping() => Send(42, \"ping\");\n"}}),
      // Destructuring is by position: a property put in the middle takes
      // the place the new code reads as the end.
      clash("kotlin/property-inserted-in-middle-vs-new-destructuring", "Span.kt", range_kt,
            {{"(val start: Int, val end: Int)", "(val start: Int, val step: Int = 1, val end: Int)"}},
            {{"fun length(s: Span): Int = s.end - s.start\n",
              "fun length(s: Span): Int = s.end - s.start\n\nfun mid(s: Span): Int {\n    val (start, end) = s\n"
              "    return (start + end) / 2\n}\n"}}),
      joined("kotlin/property-appended-vs-new-destructuring", Topic::Plain, "Span.kt", range_kt,
             {{"(val start: Int, val end: Int)", "(val start: Int, val end: Int, val step: Int = 1)"}},
             {{"fun length(s: Span): Int = s.end - s.start\n",
               "fun length(s: Span): Int = s.end - s.start\n\nfun mid(s: Span): Int {\n    val (start, end) = s\n"
               "    return (start + end) / 2\n}\n"}}),
      clash("kotlin/parameter-type-changed-vs-new-call-with-literal", "Notifier.kt", notify_kt,
            {{"    fun send(id: Int, msg: String): Boolean = deliver(id.toString(), msg)\n",
              "    fun send(id: String, msg: String): Boolean = deliver(id, msg)\n"},
             {"fun welcome(id: Int)", "fun welcome(id: String)"}},
            {{"    fun welcome(id: Int) = send(id, \"welcome\")\n",
              "    fun welcome(id: Int) = send(id, \"welcome\")\n\n    fun ping() = send(42, \"ping\")\n"}}),
      added_after("kotlin/coroutines-launched-by-both", "Sync.kt", sync_kt, "        launch { pullUsers() }\n",
                  "        launch { pullOrders() }\n", "        launch { pullInvoices() }\n"),
      added_clash("kotlin/same-lazy-property-added-twice", "Sync.kt", sync_kt, "class Sync(private val api: Api) {\n",
                  "    private val client by lazy { api.client() }\n", "    private val client by lazy { Client(api) }\n"),
      added_after("kotlin/gradle-dependencies-added-by-both", "build.gradle.kts", gradle,
                  "    implementation(\"io.ktor:ktor-server-core:2.3.11\")\n",
                  "    implementation(\"io.ktor:ktor-server-netty:2.3.11\")\n",
                  "    implementation(\"ch.qos.logback:logback-classic:1.5.6\")\n"),
      added_clash("kotlin/same-gradle-dependency-added-at-two-versions", "build.gradle.kts", gradle,
                  "    implementation(\"io.ktor:ktor-server-core:2.3.11\")\n",
                  "    implementation(\"ch.qos.logback:logback-classic:1.5.6\")\n",
                  "    implementation(\"ch.qos.logback:logback-classic:1.4.14\")\n"),
      added("swift/coded-properties-and-their-keys-added-by-both", Topic::Kept, "User.swift", user_swift,
            {{"    let name: String\n", "    let email: String\n", "    let age: Int\n"},
             {"        case name = \"full_name\"\n", "        case email\n", "        case age\n"}}),
      clash("swift/same-coded-property-added-with-two-keys", "User.swift", user_swift,
            {{"    let name: String\n", "    let name: String\n    let email: String\n"},
             {"        case name = \"full_name\"\n", "        case name = \"full_name\"\n        case email\n"}},
            {{"    let name: String\n", "    let name: String\n    let email: String\n"},
             {"        case name = \"full_name\"\n", "        case name = \"full_name\"\n        case email = \"mail\"\n"}}),
      clash("swift/parameter-type-changed-vs-new-call-with-literal", "Notifier.swift", notify_swift,
            {{"    func send(id: Int, msg: String) -> Bool {\n        deliver(to: String(id), msg: msg)",
              "    func send(id: String, msg: String) -> Bool {\n        deliver(to: id, msg: msg)"},
             {"func welcome(id: Int)", "func welcome(id: String)"}},
            {{"        send(id: id, msg: \"welcome\")\n    }\n",
              "        send(id: id, msg: \"welcome\")\n    }\n\n    func ping() -> Bool {\n        send(id: 42, msg: \"ping\")\n    }\n"}}),
      added_after("swift/package-targets-added-by-both", "Package.swift", package_swift,
                  "        .target(name: \"Kit\"),\n", "        .target(name: \"KitNet\", dependencies: [\"Kit\"]),\n",
                  "        .executableTarget(name: \"kit\", dependencies: [\"Kit\"]),\n"),
      added_clash("swift/same-target-added-twice", "Package.swift", package_swift, "        .target(name: \"Kit\"),\n",
                  "        .target(name: \"KitNet\", dependencies: [\"Kit\"]),\n",
                  "        .target(name: \"KitNet\", path: \"Sources/Net\"),\n"),
  };
}

}  // namespace

// Gathers the scenarios of all five builders into one list, and it is the one function here
// visible outside the file, since the builders sit in an unnamed namespace. The order is fixed:
// Go, Rust, C with C++ and Zig, Java, then C#, Kotlin and Swift, each in the order its builder
// lists them.
std::vector<MergeScenario> round_seven_systems_edits() {
  std::vector<MergeScenario> all;
  // A new builder has to be named in this list, or its scenarios are compiled but never returned.
  // The list works because all five functions have the same type, no parameters and a vector as
  // result; one with a different signature would keep the compiler from deducing a common element
  // type.
  for (auto part : {go_cases, rust_cases, c_and_cpp_cases, java_cases, csharp_kotlin_swift_cases}) {
    // The vector returned by part() is a temporary that lives until this inner loop ends, and
    // nothing else refers to it. That is why its elements can be taken by non-const reference and
    // moved from, which saves copying the long file texts they hold.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  // Nothing here checks for repeated scenario names, so keeping them distinct is left to whoever
  // adds one. The language prefix, such as "go/" or "rs/", keeps apart scenarios that otherwise
  // share a name, like parameter-type-changed-vs-new-call-with-literal, which occurs for several
  // languages.
  return all;
}

}  // namespace zorv::testing
