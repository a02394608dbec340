// The sixth group of everyday systems edits: field types changed against
// new uses of a member the new type lacks, closed sets against new
// exhaustive switches, members declared twice in reopened scopes, routes and
// placeholders taken twice, columns and the fields they scan into, build
// constraints, shadowing by embedding or by members, derives a new field
// cannot meet, defaults given twice, parallel lists that must stay in step.
// Each fault beside a legal look-alike.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Builds test scenarios in which two sides each change the same small source text, grouped by
// language. Each language function keeps its starting texts as local strings and returns a list of
// entries, and an entry names its edits as pairs of a fragment quoted from the start text and its
// replacement. Entries made with clash and added_clash hold two changes that cannot both stand,
// while joined, added, added_after and given hold changes that can. round_six_systems_edits runs
// the five language functions in order and moves their entries into one list. The functions share
// no state, but the quoted fragments repeat the wording and indentation of the start texts, so a
// text and its entries must change together.
std::vector<MergeScenario> go_cases() {
  // Get takes only a read lock, which is what makes the lock type matter. When one side turns
  // sync.RWMutex into sync.Mutex it must also rewrite the RLock and RUnlock pair here, because a
  // plain Mutex has neither. A new Len from the other side that still calls RLock then fails to
  // compile, while a new Set that calls Lock and Unlock works with both types.
  const std::string store = t(R"--(
package store

import "sync"

type Store struct {
    mu    sync.RWMutex
    items map[string]int
}

func (s *Store) Get(k string) int {
    s.mu.RLock()
    defer s.mu.RUnlock()
    return s.items[k]
}
)--");
  // Len is written so that it survives the change of jobs from a slice to a map, since len accepts
  // both. The new Push does not: append works on slices only, so the line it adds is wrong as soon
  // as jobs is a map, although the two edits touch different lines.
  const std::string queue = t(R"--(
package queue

type Job struct {
    ID   string
    Name string
}

type Queue struct {
    jobs []Job
}

func (q *Queue) Len() int {
    return len(q.jobs)
}
)--");
  // The patterns carry a method and a path, so GET /items and POST /items can stand together. Two
  // new patterns are compatible when the method or the path differs, as with GET and DELETE on
  // /items/{id}. A different wildcard name alone does not tell two patterns apart.
  const std::string mux = t(R"--(
package api

import "net/http"

func Routes(h *Handler) *http.ServeMux {
    mux := http.NewServeMux()
    mux.HandleFunc("GET /items", h.List)
    mux.HandleFunc("POST /items", h.Create)
    return mux
}
)--");
  // The status parameter is left out of the log call so that an edit can add it without touching
  // the signature. The attributes are alternating keys and values, one pair to a line, so a whole
  // line can be inserted after the path line without shifting the pairs that follow.
  const std::string logmw = t(R"--(
package api

import (
    "log/slog"
    "net/http"
)

func logRequest(r *http.Request, status int) {
    slog.Info("request",
        "method", r.Method,
        "path", r.URL.Path,
    )
}
)--");
  // The query names two columns and Scan has two targets, on separate lines, so one logical change
  // needs two edits that must land in the same order. Email and Role already exist and are both
  // strings. If the columns came out as email, role and the targets as Role, Email, the code would
  // still compile and fill each field with the other's value.
  const std::string users = t(R"--(
package repo

import "context"

type User struct {
    ID    int64
    Name  string
    Email string
    Role  string
}

func (r *Repo) Get(ctx context.Context, id int64) (User, error) {
    var u User
    err := r.db.QueryRowContext(ctx, `
        SELECT id,
               name
        FROM users WHERE id = $1`, id).Scan(
        &u.ID,
        &u.Name,
    )
    return u, err
}
)--");
  // The placeholder $1 is bound to the first argument after the query, here true. Each side adds a
  // condition on $2 and one argument of its own, orgID or role. Kept together as written, both
  // conditions would read $2 while three arguments are passed, so the second condition would
  // compare with the wrong value.
  const std::string finder = t(R"--(
package repo

import "context"

func (r *Repo) Active(ctx context.Context) ([]int64, error) {
    rows, err := r.db.QueryContext(ctx, `
        SELECT id FROM users
        WHERE active = $1`,
        true,
    )
    if err != nil {
        return nil, err
    }
    return collect(rows)
}
)--");
  // The constraint is one line that must stay above the package clause with a blank line between
  // them. One side widens it to linux or darwin and the other narrows it to linux on amd64, so
  // keeping either line whole loses the other side's change.
  const std::string tagged = t(R"--(
//go:build linux

package sys

func pageSize() int { return 4096 }
)--");
  // Service embeds *Logger, so s.Info is found on the embedded type one level down. Go picks the
  // method at the shallowest depth, so a Flush declared on Service hides the one on Logger. The
  // call s.Flush() added to Run would then compile and empty the service's name instead of the
  // logger's out slice.
  const std::string service = t(R"--(
package app

type Logger struct{ out []string }

func (l *Logger) Info(msg string) { l.out = append(l.out, msg) }

type Service struct {
    *Logger
    name string
}

func Run(s *Service) {
    s.Info("start " + s.name)
}
)--");
  // The error from ReadFile is carried to the last line and returned beside cfg. One side puts an
  // early return before parse and rewrites the three lines below it, and the other changes only
  // the cfg.Path line among them. The accepted result therefore needs both the early return and
  // cleanPath(path).
  const std::string load = t(R"--(
package config

import "os"

func Load(path string) (*Config, error) {
    data, err := os.ReadFile(path)
    cfg := parse(data)
    cfg.Path = path
    return cfg, err
}
)--");
  // An interface in Go is met by having its methods, with no declaration, so a wider interface can
  // break a type that never names it. The memBlob added by one side gets Read from the embedded
  // *bytes.Reader and defines Size itself, which is enough for this Blob but not once io.Closer is
  // embedded too.
  const std::string iface = t(R"--(
package storage

import "io"

type Blob interface {
    io.Reader
    Size() int64
}
)--");
  // The timeout length and the final call sit on separate lines with no name in common apart from
  // ctx. One side swaps the constant for c.timeout and the other puts a metrics call before the
  // return, so each edit keeps its meaning when the other is applied.
  const std::string fetch = t(R"--(
package client

import (
    "context"
    "time"
)

func (c *Client) Fetch(ctx context.Context, id string) (*Item, error) {
    ctx, cancel := context.WithTimeout(ctx, 5*time.Second)
    defer cancel()
    return c.get(ctx, "/items/"+id)
}
)--");
  // The constraint lists the types that Sum accepts, and the tilde lets in named types built on
  // them. The new Mean calls Sum with a []float64, so T becomes float64. Without ~float64 in the
  // list that call is rejected, though Sum itself still compiles.
  const std::string num = t(R"--(
package mathx

type Number interface {
    ~int | ~int64 | ~float64
}

func Sum[T Number](xs []T) T {
    var total T
    for _, x := range xs {
        total += x
    }
    return total
}
)--");
  // The db tags tie each field to a column, and the Go compiler does not compare them. Two fields
  // called Email and Mail that both carry the tag email would therefore build, leaving one column
  // claimed twice. Fields with the tags email and plan do not meet.
  const std::string row = t(R"--(
package repo

type Account struct {
    ID   int64  `db:"id"`
    Name string `db:"name"`
}
)--");
  // The deferred Stop comes straight after the ticker is made, so a return placed below it still
  // stops the ticker. The loop ends only through ctx.Done. If two cases receive from w.jobs, Go
  // accepts them and picks one at random when both are ready, so a job would go to handle or to
  // queue by chance.
  const std::string worker = t(R"--(
package worker

import (
    "context"
    "time"
)

func (w *Worker) Run(ctx context.Context) error {
    ticker := time.NewTicker(w.every)
    defer ticker.Stop()
    for {
        select {
        case <-ctx.Done():
            return ctx.Err()
        case <-ticker.C:
            w.tick(ctx)
        }
    }
}
)--");
  // The quoted fragments include their leading spaces and line ends, so changing the indentation
  // of a start text breaks the entries that use it. added_after and added_clash take one anchor
  // line and the two texts added at it, while clash and joined take a full edit list for each
  // side. given also spells out the accepted results, built by edit from the same start text;
  // where two orders are equally good both are listed, as for email then role and role then email.
  return {
      added_clash("go/same-db-column-given-to-two-new-fields", "account.go", row, "    Name string `db:\"name\"`\n",
                  "    Email string `db:\"email\"`\n", "    Mail  string `db:\"email\"`\n"),
      added_after("go/db-fields-added-by-both", "account.go", row, "    Name string `db:\"name\"`\n",
                  "    Email string `db:\"email\"`\n", "    Plan  string `db:\"plan\"`\n"),
      // The stop must stay deferred beside the new early return.
      joined("go/ticker-interval-changed-vs-early-return-added", Topic::Plain, "worker.go", worker,
             {{"time.NewTicker(w.every)", "time.NewTicker(w.interval())"}},
             {{"    defer ticker.Stop()\n", "    defer ticker.Stop()\n    if w.disabled {\n        return nil\n    }\n"}}),
      added_clash("go/same-select-case-added-twice", "worker.go", worker, "            w.tick(ctx)\n",
                  "        case j := <-w.jobs:\n            w.handle(ctx, j)\n", "        case j := <-w.jobs:\n            w.queue(j)\n"),
      clash("go/rwmutex-made-mutex-vs-new-read-lock", "store.go", store,
            {{"    mu    sync.RWMutex\n", "    mu    sync.Mutex\n"},
             {"    s.mu.RLock()\n    defer s.mu.RUnlock()\n", "    s.mu.Lock()\n    defer s.mu.Unlock()\n"}},
            {{"    return s.items[k]\n}\n", "    return s.items[k]\n}\n\nfunc (s *Store) Len() int {\n    s.mu.RLock()\n"
              "    defer s.mu.RUnlock()\n    return len(s.items)\n}\n"}}),
      joined("go/rwmutex-made-mutex-vs-new-write-lock", Topic::Kept, "store.go", store,
             {{"    mu    sync.RWMutex\n", "    mu    sync.Mutex\n"},
              {"    s.mu.RLock()\n    defer s.mu.RUnlock()\n", "    s.mu.Lock()\n    defer s.mu.Unlock()\n"}},
             {{"    return s.items[k]\n}\n", "    return s.items[k]\n}\n\nfunc (s *Store) Set(k string, v int) {\n    s.mu.Lock()\n"
               "    defer s.mu.Unlock()\n    s.items[k] = v\n}\n"}}),
      clash("go/slice-field-made-map-vs-new-append", "queue.go", queue,
            {{"    jobs []Job\n", "    jobs map[string]Job\n"}},
            {{"    return len(q.jobs)\n}\n", "    return len(q.jobs)\n}\n\nfunc (q *Queue) Push(j Job) {\n"
              "    q.jobs = append(q.jobs, j)\n}\n"}}),
      added_after("go/mux-patterns-added-by-both", "routes.go", mux, "    mux.HandleFunc(\"POST /items\", h.Create)\n",
                  "    mux.HandleFunc(\"GET /items/{id}\", h.Get)\n", "    mux.HandleFunc(\"DELETE /items/{id}\", h.Delete)\n"),
      // The mux panics on two patterns that match the same requests.
      added_clash("go/mux-pattern-added-twice-with-two-wildcard-names", "routes.go", mux,
                  "    mux.HandleFunc(\"POST /items\", h.Create)\n", "    mux.HandleFunc(\"GET /items/{id}\", h.Get)\n",
                  "    mux.HandleFunc(\"GET /items/{itemID}\", h.Show)\n"),
      added_after("go/slog-attributes-added-by-both", "log.go", logmw, "        \"path\", r.URL.Path,\n",
                  "        \"status\", status,\n", "        \"remote\", r.RemoteAddr,\n"),
      added_clash("go/same-slog-key-added-twice", "log.go", logmw, "        \"path\", r.URL.Path,\n",
                  "        \"status\", status,\n", "        \"status\", r.Response.StatusCode,\n"),
      // Scan takes the columns in the order the query names them.
      given("go/columns-and-scan-targets-added-by-both", Topic::Kept, "users.go", users,
            {{"               name\n", "               name,\n               email\n"}, {"        &u.Name,\n", "        &u.Name,\n        &u.Email,\n"}},
            {{"               name\n", "               name,\n               role\n"}, {"        &u.Name,\n", "        &u.Name,\n        &u.Role,\n"}},
            {edit(users, {{"               name\n", "               name,\n               email,\n               role\n"},
                          {"        &u.Name,\n", "        &u.Name,\n        &u.Email,\n        &u.Role,\n"}}),
             edit(users, {{"               name\n", "               name,\n               role,\n               email\n"},
                          {"        &u.Name,\n", "        &u.Name,\n        &u.Role,\n        &u.Email,\n"}})}),
      // Both take the next placeholder number for their own argument.
      clash("go/same-placeholder-number-taken-by-both", "find.go", finder,
            {{"        WHERE active = $1`,\n        true,\n", "        WHERE active = $1\n        AND org_id = $2`,\n        true,\n        orgID,\n"}},
            {{"        WHERE active = $1`,\n        true,\n", "        WHERE active = $1\n        AND role = $2`,\n        true,\n        role,\n"}}),
      clash("go/build-constraint-changed-both-ways", "page.go", tagged, {{"//go:build linux\n", "//go:build linux || darwin\n"}},
            {{"//go:build linux\n", "//go:build linux && amd64\n"}}),
      // The outer method now shadows the promoted one the other side calls.
      clash("go/promoted-method-added-vs-same-name-on-outer-type", "service.go", service,
            {{"func (l *Logger) Info(msg string) { l.out = append(l.out, msg) }\n",
              "func (l *Logger) Info(msg string) { l.out = append(l.out, msg) }\n\nfunc (l *Logger) Flush() { l.out = nil }\n"},
             {"    s.Info(\"start \" + s.name)\n", "    s.Info(\"start \" + s.name)\n    s.Flush()\n"}},
            {{"    name string\n}\n", "    name string\n}\n\nfunc (s *Service) Flush() { s.name = \"\" }\n"}}),
      joined("go/promoted-method-added-vs-other-method-on-outer-type", Topic::Plain, "service.go", service,
             {{"func (l *Logger) Info(msg string) { l.out = append(l.out, msg) }\n",
               "func (l *Logger) Info(msg string) { l.out = append(l.out, msg) }\n\nfunc (l *Logger) Flush() { l.out = nil }\n"},
              {"    s.Info(\"start \" + s.name)\n", "    s.Info(\"start \" + s.name)\n    s.Flush()\n"}},
             {{"    name string\n}\n", "    name string\n}\n\nfunc (s *Service) Rename(n string) { s.name = n }\n"}}),
      given("go/body-wrapped-in-if-err-nil-vs-line-edited-inside", Topic::Kept, "load.go", load,
            {{"    cfg := parse(data)\n    cfg.Path = path\n    return cfg, err\n",
              "    if err != nil {\n        return nil, err\n    }\n    cfg := parse(data)\n    cfg.Path = path\n    return cfg, nil\n"}},
            {{"    cfg.Path = path\n", "    cfg.Path = cleanPath(path)\n"}},
            {edit(load, {{"    cfg := parse(data)\n    cfg.Path = path\n    return cfg, err\n",
                          "    if err != nil {\n        return nil, err\n    }\n    cfg := parse(data)\n    cfg.Path = cleanPath(path)\n"
                          "    return cfg, nil\n"}})}),
      added_after("go/interfaces-embedded-by-both", "blob.go", iface, "    io.Reader\n", "    io.Closer\n", "    io.Seeker\n"),
      // The new type has no Close, which the embedded interface now asks for.
      clash("go/interface-embedded-vs-new-implementation-returned-as-it", "blob.go", iface,
            {{"    io.Reader\n", "    io.Reader\n    io.Closer\n"}},
            {{"    Size() int64\n}\n", "    Size() int64\n}\n\ntype memBlob struct{ *bytes.Reader }\n\n"
              "func (m memBlob) Size() int64 { return m.Reader.Size() }\n\n"
              "func FromBytes(b []byte) Blob { return memBlob{bytes.NewReader(b)} }\n"}}),
      joined("go/timeout-changed-vs-call-added-under-it", Topic::Plain, "fetch.go", fetch,
             {{"5*time.Second", "c.timeout"}},
             {{"    return c.get(ctx, \"/items/\"+id)\n", "    c.metrics.Inc(\"fetch\")\n    return c.get(ctx, \"/items/\"+id)\n"}}),
      // Dropping a type from the constraint breaks the new instantiation.
      clash("go/constraint-term-dropped-vs-new-call-with-it", "sum.go", num, {{"~int | ~int64 | ~float64", "~int | ~int64"}},
            {{"    return total\n}\n", "    return total\n}\n\nfunc Mean(xs []float64) float64 {\n"
              "    return Sum(xs) / float64(len(xs))\n}\n"}}),
  };
}

// Most pairs here turn on something rustc checks across distance: a derive that asks something of
// each field, a match that must name each variant, or a name used far from where it is declared.
// The two sides often edit separate lines, so comparing lines alone would not show the fault.
std::vector<MergeScenario> rust_cases() {
  // Both existing fields, String and u32, support Eq and Hash, yet the struct derives only
  // PartialEq, which leaves room for one side to extend the list. A derive applies its demand to
  // fields added later as well: u64 meets it, f64 does not. The same line also serves the pair
  // that adds Eq on one side and PartialOrd on the other.
  const std::string point = t(R"--(
#[derive(Debug, Clone, PartialEq)]
pub struct Sample {
    pub name: String,
    pub count: u32,
}
)--");
  // The struct has no Default yet, so each side can supply one. A derived Default would give port
  // 0 and the handwritten one gives port 8080, but the compiler never gets to choose, because a
  // type may implement a trait only once. The derive sits at the top and the impl goes below the
  // last method.
  const std::string config = t(R"--(
#[derive(Debug, Clone)]
pub struct Config {
    pub port: u16,
    pub verbose: bool,
}

impl Config {
    pub fn port(&self) -> u16 {
        self.port
    }
}
)--");
  // The parameter N is named in the struct header, the buffer length, the impl header and the body
  // of capacity. A rename to CAP has to reach each of these. A new is_full that compares self.len
  // with N is then left with a name that no longer exists.
  const std::string ring = t(R"--(
pub struct Ring<const N: usize> {
    buf: [u8; N],
    len: usize,
}

impl<const N: usize> Ring<N> {
    pub fn capacity(&self) -> usize {
        N
    }
}
)--");
  // The module util is private but slug is pub, so a re-export from the crate root can make slug
  // public. Narrowing it to pub(crate) leaves title working, since title is in the same crate, but
  // a pub use of slug may not expose it beyond that limit.
  const std::string lib = t(R"--(
mod util {
    pub fn slug(s: &str) -> String {
        s.to_lowercase()
    }
}

pub fn title(s: &str) -> String {
    util::slug(s)
}
)--");
  // English supplies only name, so greet comes from the trait and yields "hello en". Rewording the
  // default and giving English its own greet can stand together, because the override simply takes
  // precedence. When both sides override greet, one inserts it after name and the other before it,
  // so the duplicate lands in two places within one impl block.
  const std::string greet = t(R"--(
pub trait Greeter {
    fn name(&self) -> String;
    fn greet(&self) -> String {
        format!("hello {}", self.name())
    }
}

pub struct English;

impl Greeter for English {
    fn name(&self) -> String {
        "en".to_string()
    }
}
)--");
  // The match has no wildcard arm, so a new variant forces an arm in weight, and the side that
  // adds Critical brings one with the value 9. The label function added by the other side was
  // written for two variants and has no arm for the third.
  const std::string level = t(R"--(
#[derive(Debug, Clone, Copy)]
pub enum Level {
    Low,
    High,
}

pub fn weight(l: Level) -> u32 {
    match l {
        Level::Low => 1,
        Level::High => 5,
    }
}
)--");
  // The enum starts with no repr attribute, so both sides can insert one on the line after the
  // derive. The attribute fixes the type that holds the discriminant, and u8 and u16 cannot both
  // be that type.
  const std::string opcode = t(R"--(
#[derive(Debug, Clone, Copy)]
pub enum Opcode {
    Nop,
    Halt,
}
)--");
  // The struct derives Default, so a field added here must have a default of its own. Vec<String>
  // gives an empty list and Option<String> gives None, which is why the two new fields can be kept
  // together. Each field brings its attribute along, and the attribute must stay directly above
  // its own field.
  const std::string event = t(R"--(
#[derive(Debug, Default)]
pub struct Event {
    pub kind: String,
    pub at: u64,
}
)--");
  // Display matches on each variant with no wildcard, so adding Locked takes two edits, one in the
  // enum and one in fmt. The new arm goes directly below the Io arm, which is the line the other
  // side rewords. A result that kept the old Io line would lose the rewording, and one that took
  // only the new line would lose the Locked arm.
  const std::string errors = t(R"--(
use std::fmt;

#[derive(Debug)]
pub enum StoreError {
    NotFound(String),
    Io(std::io::Error),
}

impl fmt::Display for StoreError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            StoreError::NotFound(k) => write!(f, "not found: {k}"),
            StoreError::Io(e) => write!(f, "io: {e}"),
        }
    }
}
)--");
  // Where a pair fails, a near twin often shows what makes the difference: Eq with an f64 field
  // against Eq with a u64 field, or one greet override against two. The derive entry accepts three
  // results, because the order of names in a derive list has no effect; the third also moves Clone
  // before Debug. The errors entry accepts a single text, as the new arm has one place relative to
  // the reworded one.
  return {
      // Two representation hints conflict.
      added_clash("rs/repr-added-twice-with-two-widths", "opcode.rs", opcode, "#[derive(Debug, Clone, Copy)]\n",
                  "#[repr(u8)]\n", "#[repr(u16)]\n"),
      added_after("rs/attributed-fields-added-by-both", "event.rs", event, "    pub at: u64,\n",
                  "    #[doc = \"labels set by the sender\"]\n    pub tags: Vec<String>,\n",
                  "    #[deprecated]\n    pub note: Option<String>,\n"),
      // The new variant brings its own arm beside the arm the other side rewrites.
      given("rs/error-variant-added-with-arm-vs-neighbouring-arm-rewritten", Topic::Kept, "errors.rs", errors,
            {{"    Io(std::io::Error),\n", "    Io(std::io::Error),\n    Locked { key: String },\n"},
             {"            StoreError::Io(e) => write!(f, \"io: {e}\"),\n",
              "            StoreError::Io(e) => write!(f, \"io: {e}\"),\n            StoreError::Locked { key } => write!(f, \"locked: {key}\"),\n"}},
            {{"            StoreError::Io(e) => write!(f, \"io: {e}\"),\n", "            StoreError::Io(e) => write!(f, \"io error: {e}\"),\n"}},
            {edit(errors, {{"    Io(std::io::Error),\n", "    Io(std::io::Error),\n    Locked { key: String },\n"},
                           {"            StoreError::Io(e) => write!(f, \"io: {e}\"),\n",
                            "            StoreError::Io(e) => write!(f, \"io error: {e}\"),\n"
                            "            StoreError::Locked { key } => write!(f, \"locked: {key}\"),\n"}})}),
      // A new variant against a new exhaustive match elsewhere: the match lacks it.
      clash("rs/error-variant-added-vs-new-exhaustive-code-match", "errors.rs", errors,
            {{"    Io(std::io::Error),\n", "    Io(std::io::Error),\n    Locked { key: String },\n"},
             {"            StoreError::Io(e) => write!(f, \"io: {e}\"),\n",
              "            StoreError::Io(e) => write!(f, \"io: {e}\"),\n            StoreError::Locked { key } => write!(f, \"locked: {key}\"),\n"}},
            {{"    }\n}\n", "    }\n}\n\npub fn code(e: &StoreError) -> u16 {\n    match e {\n        StoreError::NotFound(_) => 404,\n"
              "        StoreError::Io(_) => 500,\n    }\n}\n"}}),
      // Eq and Hash cannot be derived for a struct holding an f64.
      clash("rs/eq-derived-vs-float-field-added", "sample.rs", point,
            {{"#[derive(Debug, Clone, PartialEq)]", "#[derive(Debug, Clone, PartialEq, Eq, Hash)]"}},
            {{"    pub count: u32,\n", "    pub count: u32,\n    pub ratio: f64,\n"}}),
      joined("rs/eq-derived-vs-integer-field-added", Topic::Plain, "sample.rs", point,
             {{"#[derive(Debug, Clone, PartialEq)]", "#[derive(Debug, Clone, PartialEq, Eq, Hash)]"}},
             {{"    pub count: u32,\n", "    pub count: u32,\n    pub rank: u64,\n"}}),
      clash("rs/default-derived-vs-default-impl", "config.rs", config,
            {{"#[derive(Debug, Clone)]", "#[derive(Debug, Clone, Default)]"}},
            {{"        self.port\n    }\n}\n", "        self.port\n    }\n}\n\nimpl Default for Config {\n    fn default() -> Self {\n"
              "        Config { port: 8080, verbose: false }\n    }\n}\n"}}),
      clash("rs/const-generic-renamed-vs-new-method-using-it", "ring.rs", ring,
            {{"pub struct Ring<const N: usize> {\n    buf: [u8; N],", "pub struct Ring<const CAP: usize> {\n    buf: [u8; CAP],"},
             {"impl<const N: usize> Ring<N> {", "impl<const CAP: usize> Ring<CAP> {"}, {"        N\n", "        CAP\n"}},
            {{"        N\n    }\n", "        N\n    }\n\n    pub fn is_full(&self) -> bool {\n        self.len == N\n    }\n"}}),
      clash("rs/function-made-crate-private-vs-new-re-export", "lib.rs", lib,
            {{"    pub fn slug(", "    pub(crate) fn slug("}},
            {{"mod util {\n", "pub use util::slug;\n\nmod util {\n"}}),
      joined("rs/default-method-changed-vs-override-added", Topic::Plain, "greet.rs", greet,
             {{"format!(\"hello {}\", self.name())", "format!(\"hello, {}!\", self.name())"}},
             {{"        \"en\".to_string()\n    }\n", "        \"en\".to_string()\n    }\n\n    fn greet(&self) -> String {\n"
               "        \"hi\".to_string()\n    }\n"}}),
      clash("rs/same-trait-method-overridden-by-both", "greet.rs", greet,
            {{"        \"en\".to_string()\n    }\n", "        \"en\".to_string()\n    }\n\n    fn greet(&self) -> String {\n"
              "        \"hi\".to_string()\n    }\n"}},
            {{"impl Greeter for English {\n", "impl Greeter for English {\n    fn greet(&self) -> String {\n"
              "        \"good day\".to_string()\n    }\n\n"}}),
      // A new arm for the new variant, beside a new exhaustive match.
      clash("rs/variant-added-with-arm-vs-new-exhaustive-match", "level.rs", level,
            {{"    High,\n}", "    High,\n    Critical,\n}"}, {"        Level::High => 5,\n", "        Level::High => 5,\n        Level::Critical => 9,\n"}},
            {{"        Level::High => 5,\n    }\n}\n", "        Level::High => 5,\n    }\n}\n\npub fn label(l: Level) -> &'static str {\n"
              "    match l {\n        Level::Low => \"low\",\n        Level::High => \"high\",\n    }\n}\n"}}),
      given("rs/derives-extended-by-both-on-one-line", Topic::Kept, "sample.rs", point,
            {{"PartialEq)]", "PartialEq, Eq)]"}}, {{"PartialEq)]", "PartialEq, PartialOrd)]"}},
            {edit(point, {{"PartialEq)]", "PartialEq, Eq, PartialOrd)]"}}), edit(point, {{"PartialEq)]", "PartialEq, PartialOrd, Eq)]"}}),
             edit(point, {{"Debug, Clone, PartialEq)]", "Clone, Debug, Eq, PartialEq, PartialOrd)]"}})}),
  };
}

// These texts cover CMake, C macros and C++ together. In several pairs the two additions are far
// apart in the text yet meet in one scope, one overload set or one list of enumerators, so a join
// by position would look tidy and still not build.
std::vector<MergeScenario> c_and_cpp_cases() {
  // A std::map orders its entries by key, so ssh and dns may be added in either order with the
  // same result. It also holds one value for a key, so two smtp entries with 25 and 587 cannot
  // both survive, and the list would still compile.
  const std::string ports = t(R"--(
#include <map>
#include <string>

const std::map<std::string, int> kPorts = {
    {"http", 80},
    {"https", 443},
};
)--");
  // The switch has no default, and a value without a case leaves it and reaches return 0. With
  // Critical in the enum, a label function that lists only Low and High would return an empty
  // string for it. The look-alike has a default branch, so Critical gets "high" by a choice
  // written in the code.
  const std::string level = t(R"--(
#pragma once

enum class Level { Low, High };

inline int weight(Level l) {
    switch (l) {
    case Level::Low: return 1;
    case Level::High: return 5;
    }
    return 0;
}
)--");
  // The method is pure virtual, so a concrete handler has to override it by its exact name. The
  // side that renames it to handle also updates Printer. The Counter class added by the other side
  // still marks on_event as an override, which then overrides nothing and is an error, and Counter
  // would lack handle as well.
  const std::string handler = t(R"--(
#include "event.hpp"

class Handler {
public:
    virtual ~Handler() = default;
    virtual void on_event(const Event& e) = 0;
};

class Printer : public Handler {
public:
    void on_event(const Event& e) override { print(e); }
};
)--");
  // The two blocks reopen one namespace, so a function added in the first and a function added in
  // the second share a scope. Two definitions of debug(), one returning false and one returning
  // true, are a redefinition even though the added lines do not touch. With debug and build the
  // names differ and both can stay.
  const std::string ns = t(R"--(
#include <string>

namespace app {
std::string name() { return "app"; }
}  // namespace app

namespace app {
int version() { return 1; }
}  // namespace app
)--");
  // The include guard stops a second inclusion of the header, but it does nothing about a name
  // defined twice within it. Defining FEATURE_TRACE as 1 and then as 0 is not allowed, since a
  // macro may be repeated only with the same replacement text.
  const std::string feature = t(R"--(
#ifndef FEATURES_H
#define FEATURES_H

#define FEATURE_CACHE 1

#endif
)--");
  // The source files stand one to a line and the linked library stands on a line with the closing
  // parenthesis. New sources can be added as whole lines, but two libraries added to the same line
  // have to be combined within it.
  const std::string cmake = t(R"--(
add_library(core STATIC
    src/store.cpp
    src/index.cpp
)
target_link_libraries(core PUBLIC fmt::fmt)
)--");
  // The alias names the alternatives and std::visit needs a visitor that can be called with each
  // of them. Adding Triangle to the variant asks for a third lambda in area, which the other side
  // wrote with one for Circle and one for Square.
  const std::string shape = t(R"--(
#include <variant>

struct Circle { double r; };
struct Square { double side; };

using Shape = std::variant<Circle, Square>;
)--");
  // The CMake link entry lists both orders of the two added libraries, since either side's name
  // may come first. In the entry made with added, each row holds an anchor and the text that each
  // side puts there, and an empty string means that side adds nothing at that place. So one side
  // writes debug in the first namespace block and the other writes build in the second.
  return {
      added_after("cmake/sources-added-to-a-library-by-both", "CMakeLists.txt", cmake, "    src/index.cpp\n",
                  "    src/cache.cpp\n", "    src/journal.cpp\n"),
      given("cmake/libraries-linked-by-both-on-one-line", Topic::Kept, "CMakeLists.txt", cmake,
            {{"PUBLIC fmt::fmt)", "PUBLIC fmt::fmt spdlog::spdlog)"}}, {{"PUBLIC fmt::fmt)", "PUBLIC fmt::fmt ZLIB::ZLIB)"}},
            {edit(cmake, {{"PUBLIC fmt::fmt)", "PUBLIC fmt::fmt spdlog::spdlog ZLIB::ZLIB)"}}),
             edit(cmake, {{"PUBLIC fmt::fmt)", "PUBLIC fmt::fmt ZLIB::ZLIB spdlog::spdlog)"}})}),
      clash("cpp/variant-alternative-added-vs-new-overloaded-visitor", "shape.hpp", shape,
            {{"struct Square { double side; };\n", "struct Square { double side; };\nstruct Triangle { double b, h; };\n"},
             {"std::variant<Circle, Square>", "std::variant<Circle, Square, Triangle>"}},
            {{"using Shape = std::variant<Circle, Square>;\n", "using Shape = std::variant<Circle, Square>;\n\n"
              "inline double area(const Shape& s) {\n    return std::visit(overloaded{\n"
              "        [](const Circle& c) { return 3.14159 * c.r * c.r; },\n"
              "        [](const Square& q) { return q.side * q.side; },\n    }, s);\n}\n"}}),
      added_after("cpp/map-entries-added-by-both", "ports.cpp", ports, "    {\"https\", 443},\n", "    {\"ssh\", 22},\n",
                  "    {\"dns\", 53},\n"),
      // An initializer list keeps the first of two equal keys.
      added_clash("cpp/same-map-key-added-twice", "ports.cpp", ports, "    {\"https\", 443},\n", "    {\"smtp\", 25},\n",
                  "    {\"smtp\", 587},\n"),
      clash("cpp/enum-class-value-added-vs-new-switch-without-default", "level.hpp", level,
            {{"enum class Level { Low, High };", "enum class Level { Low, High, Critical };"}},
            {{"    return 0;\n}\n", "    return 0;\n}\n\ninline const char* label(Level l) {\n    switch (l) {\n"
              "    case Level::Low: return \"low\";\n    case Level::High: return \"high\";\n    }\n    return \"\";\n}\n"}}),
      joined("cpp/enum-class-value-added-vs-new-switch-with-default", Topic::Kept, "level.hpp", level,
             {{"enum class Level { Low, High };", "enum class Level { Low, High, Critical };"}},
             {{"    return 0;\n}\n", "    return 0;\n}\n\ninline const char* label(Level l) {\n    switch (l) {\n"
               "    case Level::Low: return \"low\";\n    default: return \"high\";\n    }\n}\n"}}),
      clash("cpp/virtual-renamed-vs-new-override", "handler.cpp", handler,
            {{"    virtual void on_event(const Event& e) = 0;\n", "    virtual void handle(const Event& e) = 0;\n"},
             {"    void on_event(const Event& e) override { print(e); }\n", "    void handle(const Event& e) override { print(e); }\n"}},
            {{"    void on_event(const Event& e) override { print(e); }\n};\n",
              "    void on_event(const Event& e) override { print(e); }\n};\n\nclass Counter : public Handler {\npublic:\n"
              "    void on_event(const Event&) override { ++count; }\n    int count = 0;\n};\n"}}),
      clash("cpp/same-function-added-to-two-reopened-namespaces", "app.cpp", ns,
            {{"std::string name() { return \"app\"; }\n", "std::string name() { return \"app\"; }\nbool debug() { return false; }\n"}},
            {{"int version() { return 1; }\n", "int version() { return 1; }\nbool debug() { return true; }\n"}}),
      added("cpp/functions-added-to-two-reopened-namespaces", Topic::Plain, "app.cpp", ns,
            {{"std::string name() { return \"app\"; }\n", "bool debug() { return false; }\n", ""},
             {"int version() { return 1; }\n", "", "int build() { return 7; }\n"}}),
      added_clash("c/same-macro-defined-twice-with-two-values", "features.h", feature, "#define FEATURE_CACHE 1\n",
                  "#define FEATURE_TRACE 1\n", "#define FEATURE_TRACE 0\n"),
      added_after("c/feature-macros-added-by-both", "features.h", feature, "#define FEATURE_CACHE 1\n",
                  "#define FEATURE_TRACE 1\n", "#define FEATURE_METRICS 1\n"),
  };
}

// The Java pairs rest on rules that reach past the edited lines, such as exhaustive switch
// expressions, inherited default methods and the methods a collection type offers. The last two
// texts add one about a Maven dependency and one about annotations on a web endpoint.
std::vector<MergeScenario> java_cases() {
  // The seats method compares with PRO only, so a new TEAM constant needs no change there and gets
  // 1. A switch expression is stricter: without a default it must cover each constant, so a price
  // method that names FREE and PRO stops compiling once TEAM exists. With a default branch, TEAM
  // costs 12.
  const std::string billing = t(R"--(
package billing;

public class Billing {
    public enum Plan { FREE, PRO }

    public int seats(Plan p) {
        return p == Plan.PRO ? 10 : 1;
    }
}
)--");
  // Box implements both interfaces, which is what brings their methods together. If Named and
  // Sized each gain a default describe, Box inherits two bodies and must override the method
  // itself, which neither side does. The defaults title and empty have different names, so Box can
  // take both.
  const std::string printer = t(R"--(
package io;

interface Named {
    String name();
}

interface Sized {
    int size();
}

class Box implements Named, Sized {
    public String name() { return "box"; }
    public int size() { return 1; }
}
)--");
  // The tag method only calls add, which both List and Set have, so it keeps working when the
  // field becomes a HashSet. The new firstTag calls get(0), which Set does not offer. The imports
  // change with the field because the old ones no longer supply the names in use.
  const std::string tags = t(R"--(
package model;

import java.util.ArrayList;
import java.util.List;

public class Post {
    private final List<String> tags = new ArrayList<>();

    public void tag(String t) {
        tags.add(t);
    }
}
)--");
  // There is one dependency, so its closing tag is an anchor that occurs once. Both sides add the
  // same group and artifact after it, one at 2.0.9 and one at 2.0.12. The blocks differ in a
  // single line, and keeping both would declare one library twice with two versions.
  const std::string pom = t(R"--(
<project>
  <dependencies>
    <dependency>
      <groupId>com.google.guava</groupId>
      <artifactId>guava</artifactId>
      <version>33.0.0-jre</version>
    </dependency>
  </dependencies>
</project>
)--");
  // The method already has its mapping annotation, and both sides insert a line directly below it.
  // One limits the endpoint to the ADMIN role and the other opens it to everyone, so the choice
  // between them decides who may read the statistics.
  const std::string ctl = t(R"--(
package web;

@RestController
public class AdminController {
    @GetMapping("/admin/stats")
    public Stats stats() {
        return service.stats();
    }
}
)--");
  // The enum pair and the interface pair each come with a variant that can be joined, differing in
  // one respect: a default branch in the switch, or different method names. The list, Maven and
  // annotation entries are faults only. In the title and empty entry the added texts begin with a
  // line break, which keeps a blank line between the old method and the new one.
  return {
      clash("java/enum-constant-added-vs-new-switch-expression", "Billing.java", billing,
            {{"FREE, PRO }", "FREE, PRO, TEAM }"}},
            {{"        return p == Plan.PRO ? 10 : 1;\n    }\n", "        return p == Plan.PRO ? 10 : 1;\n    }\n\n"
              "    public int price(Plan p) {\n        return switch (p) {\n            case FREE -> 0;\n            case PRO -> 12;\n"
              "        };\n    }\n"}}),
      joined("java/enum-constant-added-vs-new-switch-expression-with-default", Topic::Kept, "Billing.java", billing,
             {{"FREE, PRO }", "FREE, PRO, TEAM }"}},
             {{"        return p == Plan.PRO ? 10 : 1;\n    }\n", "        return p == Plan.PRO ? 10 : 1;\n    }\n\n"
               "    public int price(Plan p) {\n        return switch (p) {\n            case FREE -> 0;\n            default -> 12;\n"
               "        };\n    }\n"}}),
      // A class may not inherit two unrelated defaults of one method.
      clash("java/same-default-method-added-to-two-interfaces", "Box.java", printer,
            {{"    String name();\n", "    String name();\n\n    default String describe() { return name(); }\n"}},
            {{"    int size();\n", "    int size();\n\n    default String describe() { return \"size \" + size(); }\n"}}),
      added("java/default-methods-added-to-two-interfaces", Topic::Plain, "Box.java", printer,
            {{"    String name();\n", "\n    default String title() { return name().toUpperCase(); }\n", ""},
             {"    int size();\n", "", "\n    default boolean empty() { return size() == 0; }\n"}}),
      clash("java/list-field-made-set-vs-new-indexed-get", "Post.java", tags,
            {{"import java.util.ArrayList;\nimport java.util.List;\n", "import java.util.HashSet;\nimport java.util.Set;\n"},
             {"    private final List<String> tags = new ArrayList<>();\n", "    private final Set<String> tags = new HashSet<>();\n"}},
            {{"        tags.add(t);\n    }\n", "        tags.add(t);\n    }\n\n    public String firstTag() {\n"
              "        return tags.get(0);\n    }\n"}}),
      clash("maven/same-dependency-added-at-two-versions", "pom.xml", pom,
            {{"    </dependency>\n", "    </dependency>\n    <dependency>\n      <groupId>org.slf4j</groupId>\n"
              "      <artifactId>slf4j-api</artifactId>\n      <version>2.0.9</version>\n    </dependency>\n"}},
            {{"    </dependency>\n", "    </dependency>\n    <dependency>\n      <groupId>org.slf4j</groupId>\n"
              "      <artifactId>slf4j-api</artifactId>\n      <version>2.0.12</version>\n    </dependency>\n"}}),
      // Two opposite access rules on one endpoint.
      added_clash("java/opposite-access-annotations-added-to-one-method", "AdminController.java", ctl,
                  "    @GetMapping(\"/admin/stats\")\n", "    @PreAuthorize(\"hasRole('ADMIN')\")\n", "    @PermitAll\n"),
  };
}

// Three languages share this function, and the variables for Kotlin and Swift end in kt and swift.
// Their pairs lean on scopes that are spread over several blocks, namely partial classes and
// extensions, and on closed types whose members a when or a switch must cover.
std::vector<MergeScenario> csharp_kotlin_swift_cases() {
  // The field uses new() without a type, so a change from List to HashSet touches the declared
  // type alone. Add exists on both collections and the existing method stays valid. The new First
  // reads _names[0], and HashSet has no indexer.
  const std::string names = t(R"--(
using System.Collections.Generic;

public class Roster
{
    private readonly List<string> _names = new();

    public void Add(string n) => _names.Add(n);
}
)--");
  // The two blocks are parts of one class, so a property in the first is visible in the second.
  // Gross can therefore add Net from one part to Tax from the other. For the same reason a
  // Currency property added to each part is declared twice, here with the defaults EUR and USD.
  const std::string part = t(R"--(
public partial class Invoice
{
    public decimal Net { get; set; }
}

public partial class Invoice
{
    public decimal Tax { get; set; }
}
)--");
  // Both additions go directly below the route attribute of the same action. In ASP.NET Core,
  // AllowAnonymous takes precedence over Authorize, so with both present the Admin role would no
  // longer be asked for, and nothing would fail to build.
  const std::string ctl = t(R"--(
[ApiController]
[Route("api/[controller]")]
public class ReportsController : ControllerBase
{
    [HttpGet("summary")]
    public IActionResult Summary() => Ok(_svc.Summary());
}
)--");
  // The if in seats has an else, so a new TEAM entry falls to 1 without an edit. A when used as a
  // value must cover each entry or have an else, so the price function with branches for FREE and
  // PRO only does not compile beside TEAM, while the version with else returns 12.
  const std::string plan_kt = t(R"--(
package billing

enum class Plan { FREE, PRO }

fun seats(p: Plan): Int = if (p == Plan.PRO) 10 else 1
)--");
  // The class has no display function, so one side can add a member and the other an extension.
  // With first "A" and last "B" the member gives "A B" and the extension gives "B, A". With both
  // present the code still compiles, and calls written for the extension quietly get the member's
  // order.
  const std::string user_kt = t(R"--(
package model

class User(val first: String, val last: String) {
    fun initials() = "${first[0]}${last[0]}"
}
)--");
  // The count function reads size, which List and MutableList both have, so it is unaffected when
  // the property becomes a read-only List. The new add function calls items.add, which exists only
  // on the mutable type.
  const std::string cart_kt = t(R"--(
package shop

class Cart {
    val items: MutableList<String> = mutableListOf()

    fun count() = items.size
}
)--");
  // The constants live in the companion object, one to a line, so new ones can follow TIMEOUT_MS
  // in either order. RETRIES with 3 and RETRIES with 5 are two declarations of one name in one
  // scope.
  const std::string companion_kt = t(R"--(
package net

class Client(val url: String) {
    companion object {
        const val TIMEOUT_MS = 5000
    }
}
)--");
  // Both extensions add to the same type, so a name may be used only once across them. Each side
  // adds initials to a different extension, one from first and one from last, and the type would
  // then declare it twice. The debugName property has its own name and reads fullName from the
  // other extension without trouble.
  const std::string user_swift = t(R"--(
struct User {
    let first: String
    let last: String
}

extension User {
    var fullName: String { first + " " + last }
}

extension User: CustomStringConvertible {
    var description: String { fullName }
}
)--");
  // FileStore is the one conforming type at the start, so the side that adds save to the protocol
  // can update each conformer it knows. The MemoryStore added by the other side has load alone and
  // no longer meets the protocol. There is no default implementation in an extension to fill the
  // gap.
  const std::string store_swift = t(R"--(
protocol Store {
    func load() -> [String]
}

struct FileStore: Store {
    func load() -> [String] { [] }
}
)--");
  // Neither new conformance needs another member: the compiler can write the comparison for
  // Equatable because Int and String have one, and Identifiable is met by the id that is already
  // there. The two names go into the same list on the same line, where their order does not
  // matter.
  const std::string model_swift = t(R"--(
struct Profile: Codable {
    let id: Int
    let name: String
}
)--");
  // Views in the stack are laid out in the order they are written, one to a line here. A divider
  // and a button added below the text can both be kept in either order, with only the layout
  // differing.
  const std::string view_swift = t(R"--(
import SwiftUI

struct ProfileView: View {
    let name: String

    var body: some View {
        VStack {
            Text(name)
        }
    }
}
)--");
  // Gold is the last member and has no comma after it, so adding Platinum also rewrites the Gold
  // line. A C# switch expression with no matching arm throws when it runs, so Fee(Tier.Platinum)
  // would throw although the code still builds with a warning.
  const std::string tier_cs = t(R"--(
namespace Shop;

public enum Tier
{
    Basic,
    Gold
}
)--");
  // The interface is sealed, so the compiler knows its direct subtypes and lets a when over them
  // go without an else. Both sides extend the text after the Close line: one adds the subtype Key,
  // the other a describe function that covers Click and Close and so misses Key.
  const std::string event_kt = t(R"--(
package app

sealed interface Event

data class Click(val x: Int) : Event
object Close : Event
)--");
  // A route is told apart by its method and path together. GET /version and POST /echo can be
  // added side by side, whereas two handlers for GET /ready answer the same request in two ways,
  // one with the text "yes" and one with a status alone.
  const std::string routes_kt = t(R"--(
package app

fun Application.routes() {
    routing {
        get("/health") { call.respondText("ok") }
    }
}
)--");
  // The compiler generates copy with parameters named after the constructor properties, so a
  // rename of price to cents also renames the argument. The renaming side updates discounted, but
  // the new free function still says copy(price = 0). The arithmetic multiplies before it divides
  // to keep precision: 99 gives 891 / 10, which is 89.
  const std::string item_kt = t(R"--(
package shop

data class Item(val name: String, val price: Int)

fun discounted(i: Item) = i.copy(price = i.price * 9 / 10)
)--");
  // The failed case carries one value, which the pattern in log binds as e. When a retryable flag
  // is added the pattern needs a second slot, as the changing side writes with an underscore. The
  // new code function still binds one name and casts it to NSError, which no longer fits a payload
  // of two values. Its done branch leaves out the payload and stays valid.
  const std::string result_swift = t(R"--(
enum Outcome {
    case done(Int)
    case failed(Error)
}

func log(_ o: Outcome) {
    switch o {
    case .done(let n): print("done", n)
    case .failed(let e): print("failed", e)
    }
}
)--");
  // The entries are not grouped by language, so look for the prefix in the scenario name. Several
  // pairs use an anchor that both sides extend, such as the Close line, while others edit blocks
  // far apart, as with the partial class and the Swift extensions. The conformance entry accepts
  // Equatable and Identifiable in either order. In the debugName text the backslash is doubled,
  // since these fragments are ordinary string literals while the start texts are raw ones.
  return {
      added_after("kotlin/routes-added-by-both", "Routes.kt", routes_kt, "        get(\"/health\") { call.respondText(\"ok\") }\n",
                  "        get(\"/version\") { call.respondText(VERSION) }\n", "        post(\"/echo\") { call.respond(call.receiveText()) }\n"),
      added_clash("kotlin/same-route-added-twice", "Routes.kt", routes_kt, "        get(\"/health\") { call.respondText(\"ok\") }\n",
                  "        get(\"/ready\") { call.respondText(\"yes\") }\n", "        get(\"/ready\") { call.respond(HttpStatusCode.OK) }\n"),
      clash("kotlin/property-renamed-vs-new-copy-naming-it", "Item.kt", item_kt,
            {{"val price: Int)", "val cents: Int)"}, {"i.copy(price = i.price * 9 / 10)", "i.copy(cents = i.cents * 9 / 10)"}},
            {{"* 9 / 10)\n", "* 9 / 10)\n\nfun free(i: Item) = i.copy(price = 0)\n"}}),
      clash("swift/case-payload-changed-vs-new-switch-binding-it", "Outcome.swift", result_swift,
            {{"    case failed(Error)\n", "    case failed(Error, retryable: Bool)\n"},
             {"    case .failed(let e): print(\"failed\", e)\n", "    case .failed(let e, _): print(\"failed\", e)\n"}},
            {{"    }\n}\n", "    }\n}\n\nfunc code(_ o: Outcome) -> Int {\n    switch o {\n    case .done: return 0\n"
              "    case .failed(let e): return (e as NSError).code\n    }\n}\n"}}),
      clash("kotlin/sealed-interface-member-added-vs-new-when", "Event.kt", event_kt,
            {{"object Close : Event\n", "object Close : Event\ndata class Key(val code: Int) : Event\n"}},
            {{"object Close : Event\n", "object Close : Event\n\nfun describe(e: Event): String = when (e) {\n"
              "    is Click -> \"click\"\n    Close -> \"close\"\n}\n"}}),
      clash("cs/enum-member-added-vs-new-switch-expression-without-discard", "Tier.cs", tier_cs,
            {{"    Basic,\n    Gold\n", "    Basic,\n    Gold,\n    Platinum\n"}},
            {{"    Gold\n}\n", "    Gold\n}\n\npublic static class Fees\n{\n    public static decimal Fee(Tier t) => t switch\n    {\n"
              "        Tier.Basic => 5m,\n        Tier.Gold => 0m,\n    };\n}\n"}}),
      clash("cs/list-field-made-hashset-vs-new-indexer", "Roster.cs", names,
            {{"    private readonly List<string> _names = new();\n", "    private readonly HashSet<string> _names = new();\n"}},
            {{"    public void Add(string n) => _names.Add(n);\n",
              "    public void Add(string n) => _names.Add(n);\n\n    public string First() => _names[0];\n"}}),
      clash("cs/same-property-added-to-two-partial-parts", "Invoice.cs", part,
            {{"    public decimal Net { get; set; }\n", "    public decimal Net { get; set; }\n    public string Currency { get; set; } = \"EUR\";\n"}},
            {{"    public decimal Tax { get; set; }\n", "    public decimal Tax { get; set; }\n    public string Currency { get; set; } = \"USD\";\n"}}),
      added("cs/properties-added-to-two-partial-parts", Topic::Plain, "Invoice.cs", part,
            {{"    public decimal Net { get; set; }\n", "    public string Currency { get; set; } = \"EUR\";\n", ""},
             {"    public decimal Tax { get; set; }\n", "", "    public decimal Gross => Net + Tax;\n"}}),
      added_clash("cs/opposite-access-attributes-added-to-one-action", "ReportsController.cs", ctl,
                  "    [HttpGet(\"summary\")]\n", "    [Authorize(Roles = \"Admin\")]\n", "    [AllowAnonymous]\n"),
      clash("kotlin/enum-entry-added-vs-new-when-expression", "Plan.kt", plan_kt, {{"FREE, PRO }", "FREE, PRO, TEAM }"}},
            {{"10 else 1\n", "10 else 1\n\nfun price(p: Plan): Int = when (p) {\n    Plan.FREE -> 0\n    Plan.PRO -> 12\n}\n"}}),
      joined("kotlin/enum-entry-added-vs-new-when-expression-with-else", Topic::Kept, "Plan.kt", plan_kt,
             {{"FREE, PRO }", "FREE, PRO, TEAM }"}},
             {{"10 else 1\n", "10 else 1\n\nfun price(p: Plan): Int = when (p) {\n    Plan.FREE -> 0\n    else -> 12\n}\n"}}),
      // A member beats an extension of the same name: the extension's callers change.
      clash("kotlin/member-added-vs-extension-of-same-name", "User.kt", user_kt,
            {{"    fun initials() = \"${first[0]}${last[0]}\"\n",
              "    fun initials() = \"${first[0]}${last[0]}\"\n\n    fun display() = \"$first $last\"\n"}},
            {{"    fun initials() = \"${first[0]}${last[0]}\"\n}\n",
              "    fun initials() = \"${first[0]}${last[0]}\"\n}\n\nfun User.display() = \"$last, $first\"\n"}}),
      clash("kotlin/mutable-list-made-read-only-vs-new-add", "Cart.kt", cart_kt,
            {{"    val items: MutableList<String> = mutableListOf()\n", "    val items: List<String> = emptyList()\n"}},
            {{"    fun count() = items.size\n", "    fun count() = items.size\n\n    fun add(item: String) {\n        items.add(item)\n    }\n"}}),
      added_after("kotlin/companion-constants-added-by-both", "Client.kt", companion_kt, "        const val TIMEOUT_MS = 5000\n",
                  "        const val RETRIES = 3\n", "        const val USER_AGENT = \"client/1\"\n"),
      added_clash("kotlin/same-companion-constant-added-twice", "Client.kt", companion_kt, "        const val TIMEOUT_MS = 5000\n",
                  "        const val RETRIES = 3\n", "        const val RETRIES = 5\n"),
      clash("swift/same-member-added-to-two-extensions", "User.swift", user_swift,
            {{"    var fullName: String { first + \" \" + last }\n",
              "    var fullName: String { first + \" \" + last }\n    var initials: String { String(first.prefix(1)) }\n"}},
            {{"    var description: String { fullName }\n",
              "    var description: String { fullName }\n    var initials: String { String(last.prefix(1)) }\n"}}),
      added("swift/members-added-to-two-extensions", Topic::Plain, "User.swift", user_swift,
            {{"    var fullName: String { first + \" \" + last }\n", "    var initials: String { String(first.prefix(1)) }\n", ""},
             {"    var description: String { fullName }\n", "", "    var debugName: String { \"User(\\(fullName))\" }\n"}}),
      clash("swift/protocol-requirement-added-vs-new-conformer", "Store.swift", store_swift,
            {{"    func load() -> [String]\n}\n", "    func load() -> [String]\n    func save(_ items: [String])\n}\n"},
             {"    func load() -> [String] { [] }\n", "    func load() -> [String] { [] }\n    func save(_ items: [String]) {}\n"}},
            {{"    func load() -> [String] { [] }\n}\n",
              "    func load() -> [String] { [] }\n}\n\nstruct MemoryStore: Store {\n    func load() -> [String] { [\"a\"] }\n}\n"}}),
      given("swift/conformances-added-by-both", Topic::Kept, "Profile.swift", model_swift,
            {{"struct Profile: Codable {", "struct Profile: Codable, Equatable {"}},
            {{"struct Profile: Codable {", "struct Profile: Codable, Identifiable {"}},
            {edit(model_swift, {{"struct Profile: Codable {", "struct Profile: Codable, Equatable, Identifiable {"}}),
             edit(model_swift, {{"struct Profile: Codable {", "struct Profile: Codable, Identifiable, Equatable {"}})}),
      added_after("swift/views-added-to-one-stack-by-both", "ProfileView.swift", view_swift, "            Text(name)\n",
                  "            Divider()\n", "            Button(\"Edit\") { edit() }\n"),
  };
}

}  // namespace

// Being outside the unnamed namespace, this is the one function here that other code can call. It
// builds a fresh list on each call, so a caller may change or consume what it gets.
std::vector<MergeScenario> round_six_systems_edits() {
  // The total is not known before the language functions run, so the list starts empty and grows
  // as entries arrive.
  std::vector<MergeScenario> all;
  // The braces hold plain function pointers, which requires the language functions to share one
  // signature. A new language function must be named here or its entries never reach the caller.
  // The order in the braces fixes the order of the result: Go, Rust, C and C++, Java, then C#,
  // Kotlin and Swift.
  for (auto part : {go_cases, rust_cases, c_and_cpp_cases, java_cases, csharp_kotlin_swift_cases}) {
    // The vector returned by part() is a temporary that the loop keeps alive until it ends, so the
    // reference s stays valid throughout. It is not const, which lets std::move pass on the
    // strings of an entry that nothing else will read.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  // Returning the local by name lets the compiler move it or build it in place, so the collected
  // texts are not copied again.
  return all;
}

}  // namespace zorv::testing
