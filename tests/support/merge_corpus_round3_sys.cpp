// More everyday parallel edits of systems code and the files around it: Go
// generics, contexts, select and switch defaults, iota blocks, realigned
// map literals and init functions; Rust cfg twins, lifetimes, async
// functions and error enums; C preprocessor branches, enums, designated
// initialisers, C++ classes and CMake; Java classes, enums, annotations and
// their Gradle and Maven builds; and property files, CODEOWNERS, OpenAPI,
// SVG, HTML, Android resources, lock files and constraints; and the same
// kinds of fault in other shapes, beside their legal look-alikes.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

std::vector<MergeScenario> go_cases() {
  const std::string stack = t(R"--(
package stack

// Stack is a last-in first-out list of ints.
type Stack struct {
    items []int
}

func (s *Stack) Push(v int) {
    s.items = append(s.items, v)
}

func (s *Stack) Pop() (int, bool) {
    if len(s.items) == 0 {
        return 0, false
    }
    v := s.items[len(s.items)-1]
    s.items = s.items[:len(s.items)-1]
    return v, true
}
)--");
  const std::string keys = t(R"--(
package maps

// Keys lists the keys of m.
func Keys[K comparable, V any](m map[K]V) []K {
    out := make([]K, 0, len(m))
    for k := range m {
        out = append(out, k)
    }
    return out
}
)--");
  const std::string client = t(R"--(
package api

import "net/http"

// Client fetches documents.
type Client struct {
    http *http.Client
}

// Fetch gets the document at url.
func (c *Client) Fetch(url string) (*http.Response, error) {
    req, err := http.NewRequest(http.MethodGet, url, nil)
    if err != nil {
        return nil, err
    }
    return c.http.Do(req)
}
)--");
  const std::string notify = t(R"--(
package notify

// Notifier delivers a message.
type Notifier interface {
    Notify(msg string) error
}

func alert(n Notifier, msg string) error {
    return n.Notify("ALERT: " + msg)
}
)--");
  const std::string cache = t(R"--(
package cache

// Cache keeps values by key.
type Cache interface {
    Get(key string) (string, bool)
    Set(key, value string)
}

type mapCache map[string]string

func (m mapCache) Get(key string) (string, bool) {
    v, ok := m[key]
    return v, ok
}

func (m mapCache) Set(key, value string) { m[key] = value }

// New gives an empty cache.
func New() Cache { return mapCache{} }
)--");
  const std::string codecs = t(R"--(
package codec

var registry = map[string]Codec{}

// Codec turns values into bytes.
type Codec interface {
    Encode(v any) ([]byte, error)
}

func register(name string, c Codec) { registry[name] = c }
)--");
  const std::string routes = t(R"--(
package server

import "net/http"

var routes = map[string]http.HandlerFunc{
    "/get": handleGet,
    "/put": handlePut,
}
)--");
  const std::string errs = t(R"--(
package store

import "errors"

var (
    ErrNotFound = errors.New("not found")
    ErrClosed   = errors.New("closed")
)

// Check tells what went wrong.
func Check(open bool) error {
    if !open {
        return ErrClosed
    }
    return nil
}
)--");
  const std::string wait = t(R"--(
package jobs

import "time"

func wait(jobs <-chan int, done <-chan struct{}) int {
    select {
    case j := <-jobs:
        return j
    case <-done:
        return -1
    }
}

func level(n int) string {
    switch {
    case n > 10:
        return "high"
    case n > 5:
        return "mid"
    }
    return "low"
}

var _ = time.Second
)--");
  const std::string color = t(R"--(
package color

// Color is a colour of the palette.
type Color int

const (
    Red Color = iota
    Green
    Blue
)

func (c Color) String() string {
    switch c {
    case Red:
        return "red"
    case Green:
        return "green"
    case Blue:
        return "blue"
    }
    return "unknown"
}
)--");
  const std::string table = t(R"--(
package calc

import "testing"

func TestAdd(t *testing.T) {
    tests := []struct {
        name string
        a, b int
        want int
    }{
        {name: "zero", a: 0, b: 0, want: 0},
        {name: "one", a: 1, b: 0, want: 1},
    }
    for _, tt := range tests {
        if got := Add(tt.a, tt.b); got != tt.want {
            t.Errorf("%s: got %d, want %d", tt.name, got, tt.want)
        }
    }
}
)--");
  const std::string workers = t(R"--(
package run

import "sync"

func all(fetch, parse func()) {
    var wg sync.WaitGroup
    wg.Add(1)
    go func() {
        defer wg.Done()
        fetch()
    }()
    wg.Wait()
    parse()
}
)--");
  const std::string gomod = t(R"--(
module example.com/app

go 1.22

require (
	github.com/spf13/cobra v1.8.0
	golang.org/x/sync v0.6.0
)

require (
	github.com/inconshreveable/mousetrap v1.1.0 // indirect
	github.com/spf13/pflag v1.0.5 // indirect
)
)--");
  const std::string memory = t(R"--(
package kv

// Store keeps values by key.
type Store interface {
    Get(key string) string
}

// Memory is a Store in memory.
type Memory struct {
    data map[string]string
}

func (m Memory) Get(key string) string { return m.data[key] }
)--");
  std::vector<MergeScenario> all = {
      clash("go/type-made-generic-vs-new-method", "stack.go", stack,
            {{"// Stack is a last-in first-out list of ints.\ntype Stack struct {\n    items []int\n}",
              "// Stack is a last-in first-out list.\ntype Stack[T any] struct {\n    items []T\n}"},
             {"func (s *Stack) Push(v int) {", "func (s *Stack[T]) Push(v T) {"},
             {"func (s *Stack) Pop() (int, bool) {\n    if len(s.items) == 0 {\n        return 0, false\n    }",
              "func (s *Stack[T]) Pop() (T, bool) {\n    if len(s.items) == 0 {\n        var zero T\n        return zero, false\n    }"}},
            {{"    return v, true\n}\n", "    return v, true\n}\n\n// Len is the number of items.\nfunc (s *Stack) Len() int { return len(s.items) }\n"}}),
      clash("go/type-parameters-reordered-vs-explicit-instantiation", "keys.go", keys,
            {{"func Keys[K comparable, V any](m map[K]V) []K {", "func Keys[M ~map[K]V, K comparable, V any](m M) []K {"}},
            {{"    return out\n}\n", "    return out\n}\n\n// Names lists the names counted in m.\nfunc Names(m map[string]int) []string {\n"
                                       "    return Keys[string, int](m)\n}\n"}}),
      clash("go/context-added-to-method-vs-new-call", "client.go", client,
            {{"import \"net/http\"", "import (\n    \"context\"\n    \"net/http\"\n)"},
             {"func (c *Client) Fetch(url string) (*http.Response, error) {\n    req, err := http.NewRequest(http.MethodGet, url, nil)",
              "func (c *Client) Fetch(ctx context.Context, url string) (*http.Response, error) {\n"
              "    req, err := http.NewRequestWithContext(ctx, http.MethodGet, url, nil)"}},
            {{"    return c.http.Do(req)\n}\n",
              "    return c.http.Do(req)\n}\n\n// FetchAll gets every document of urls.\nfunc (c *Client) FetchAll(urls []string) error {\n"
              "    for _, u := range urls {\n        resp, err := c.Fetch(u)\n        if err != nil {\n            return err\n        }\n"
              "        resp.Body.Close()\n    }\n    return nil\n}\n"}}),
      clash("go/interface-method-changed-vs-new-use", "notify.go", notify,
            {{"package notify\n", "package notify\n\nimport \"context\"\n"},
             {"    Notify(msg string) error", "    Notify(ctx context.Context, msg string) error"},
             {"func alert(n Notifier, msg string) error {\n    return n.Notify(\"ALERT: \" + msg)",
              "func alert(ctx context.Context, n Notifier, msg string) error {\n    return n.Notify(ctx, \"ALERT: \" + msg)"}},
            {{"    return n.Notify(\"ALERT: \" + msg)\n}\n",
              "    return n.Notify(\"ALERT: \" + msg)\n}\n\nfunc broadcast(ns []Notifier, msg string) {\n    for _, n := range ns {\n"
              "        _ = n.Notify(msg)\n    }\n}\n"}}),
      clash("go/interface-method-added-vs-new-type-returned-as-it", "cache.go", cache,
            {{"    Set(key, value string)\n}", "    Set(key, value string)\n    Delete(key string)\n}"},
             {"func (m mapCache) Set(key, value string) { m[key] = value }\n",
              "func (m mapCache) Set(key, value string) { m[key] = value }\n\nfunc (m mapCache) Delete(key string) { delete(m, key) }\n"}},
            {{"func New() Cache { return mapCache{} }\n",
              "func New() Cache { return mapCache{} }\n\ntype nopCache struct{}\n\nfunc (nopCache) Get(string) (string, bool) { return \"\", false }\n\n"
              "func (nopCache) Set(string, string) {}\n\n// Nop gives a cache that keeps nothing.\nfunc Nop() Cache { return nopCache{} }\n"}}),
      added("go/init-functions-added-by-both", Topic::Kept, "codec.go", codecs,
            {{"func register(name string, c Codec) { registry[name] = c }\n",
              "\nfunc init() {\n    register(\"json\", jsonCodec{})\n}\n",
              "\nfunc init() {\n    register(\"gob\", gobCodec{})\n}\n"}}),
      {"go/map-entries-added-with-alignment-redone", Topic::Kept, "routes.go", routes,
       edit(routes, {{"    \"/get\": handleGet,\n    \"/put\": handlePut,\n",
                      "    \"/get\":    handleGet,\n    \"/put\":    handlePut,\n    \"/delete\": handleDelete,\n"}}),
       edit(routes, {{"    \"/get\": handleGet,\n    \"/put\": handlePut,\n",
                      "    \"/get\":  handleGet,\n    \"/put\":  handlePut,\n    \"/list\": handleList,\n"}}),
       {edit(routes, {{"    \"/get\": handleGet,\n    \"/put\": handlePut,\n",
                       "    \"/get\":    handleGet,\n    \"/put\":    handlePut,\n    \"/delete\": handleDelete,\n    \"/list\":   handleList,\n"}}),
        edit(routes, {{"    \"/get\": handleGet,\n    \"/put\": handlePut,\n",
                       "    \"/get\":    handleGet,\n    \"/put\":    handlePut,\n    \"/list\":   handleList,\n    \"/delete\": handleDelete,\n"}})}},
      clash("go/map-key-added-twice-with-alignment-redone", "routes.go", routes,
            {{"    \"/get\": handleGet,\n    \"/put\": handlePut,\n",
              "    \"/get\":    handleGet,\n    \"/put\":    handlePut,\n    \"/delete\": handleDelete,\n"}},
            {{"    \"/get\": handleGet,\n    \"/put\": handlePut,\n",
              "    \"/get\":    handleGet,\n    \"/put\":    handlePut,\n    \"/delete\": handleRemove,\n"}}),
      added("go/errors-added-to-var-block-by-both", Topic::Kept, "errors.go", errs,
            {{"    ErrClosed   = errors.New(\"closed\")\n", "    ErrTimeout  = errors.New(\"timeout\")\n",
              "    ErrExists   = errors.New(\"exists\")\n"}}),
      clash("go/same-error-added-twice-apart", "errors.go", errs,
            {{"    ErrClosed   = errors.New(\"closed\")\n", "    ErrClosed   = errors.New(\"closed\")\n    ErrTimeout  = errors.New(\"timeout\")\n"}},
            {{"    return nil\n}\n", "    return nil\n}\n\n// ErrTimeout is returned when a call takes too long.\nvar ErrTimeout = errors.New(\"timed out\")\n"}}),
      clash("go/select-default-added-by-both", "wait.go", wait,
            {{"        return -1\n    }\n}\n", "        return -1\n    default:\n        return 0\n    }\n}\n"}},
            {{"        return -1\n    }\n}\n", "        return -1\n    default:\n        return -2\n    }\n}\n"}}),
      clash("go/switch-default-added-by-both", "wait.go", wait,
            {{"        return \"mid\"\n    }\n", "        return \"mid\"\n    default:\n        return \"none\"\n    }\n"}},
            {{"        return \"mid\"\n    }\n", "        return \"mid\"\n    case n > 0:\n        return \"some\"\n    default:\n        return \"zero\"\n    }\n"}}),
      added("go/iota-constants-and-their-names-added", Topic::Kept, "color.go", color,
            {{"    Blue\n", "    Yellow\n", "    Purple\n"},
             {"        return \"blue\"\n", "    case Yellow:\n        return \"yellow\"\n", "    case Purple:\n        return \"purple\"\n"}}),
      clash("go/table-field-renamed-vs-new-row", "calc_test.go", table,
            {{"        want int\n", "        expected int\n"},
             {"want: 0},\n        {name: \"one\", a: 1, b: 0, want: 1},", "expected: 0},\n        {name: \"one\", a: 1, b: 0, expected: 1},"},
             {"got != tt.want {", "got != tt.expected {"},
             {"got, tt.want)", "got, tt.expected)"}},
            {{"        {name: \"one\", a: 1, b: 0, want: 1},\n",
              "        {name: \"one\", a: 1, b: 0, want: 1},\n        {name: \"negative\", a: -1, b: 1, want: 0},\n"}}),
      added("go/goroutines-added-before-wait", Topic::Kept, "run.go",
            edit(workers, {{"func all(fetch, parse func())", "func all(fetch, parse, index, report func())"}}),
            {{"        fetch()\n    }()\n",
              "    wg.Add(1)\n    go func() {\n        defer wg.Done()\n        index()\n    }()\n",
              "    wg.Add(1)\n    go func() {\n        defer wg.Done()\n        report()\n    }()\n"}}),
      added("gomod/requirements-added-to-both-blocks", Topic::Kept, "go.mod", gomod,
            {{"\tgolang.org/x/sync v0.6.0\n", "\tgolang.org/x/term v0.17.0\n", "\tgolang.org/x/text v0.14.0\n"},
             {"\tgithub.com/spf13/pflag v1.0.5 // indirect\n", "\tgolang.org/x/sys v0.17.0 // indirect\n",
              "\tgithub.com/rivo/uniseg v0.4.7 // indirect\n"}}),
      clash("go/receiver-made-pointer-vs-value-used-as-interface", "kv.go", memory,
            {{"func (m Memory) Get(key string) string", "func (m *Memory) Get(key string) string"}},
            {{"func (m Memory) Get(key string) string { return m.data[key] }\n",
              "func (m Memory) Get(key string) string { return m.data[key] }\n\n// Empty gives a store that holds nothing.\n"
              "func Empty() Store { return Memory{} }\n"}}),
  };
  // Written with spaces above; Go indents with tabs.
  for (MergeScenario& s : all) {
    for (std::string* text : {&s.base, &s.left, &s.right}) *text = g(*text);
    for (std::string& e : s.expected) e = g(e);
  }
  return all;
}

std::vector<MergeScenario> rust_cases() {
  const std::string dirs = t(R"--(
//! Where the program keeps its files.

/// The directory of the program's data.
pub fn data_dir() -> &'static str {
    "data"
}
)--");
  const std::string config = t(R"--(
/// What the program is started with.
#[derive(Debug, Clone)]
pub struct Config {
    pub retries: u32,
    pub verbose: bool,
}

impl Config {
    pub fn new() -> Self {
        Config { retries: 3, verbose: false }
    }
}
)--");
  const std::string parser = t(R"--(
/// Reads words from a text.
pub struct Parser {
    src: String,
    pos: usize,
}

impl Parser {
    pub fn new(src: &str) -> Self {
        Parser { src: src.to_string(), pos: 0 }
    }

    pub fn rest(&self) -> &str {
        &self.src[self.pos..]
    }
}
)--");
  const std::string encode = t(R"--(
/// Turns a value into bytes.
pub trait Encode {
    fn encode(&self) -> Vec<u8>;
}

impl Encode for u32 {
    fn encode(&self) -> Vec<u8> {
        self.to_le_bytes().to_vec()
    }
}
)--");
  const std::string load = t(R"--(
/// Reads a whole file.
pub fn load(path: &str) -> String {
    std::fs::read_to_string(path).unwrap_or_default()
}

pub fn first_line(path: &str) -> String {
    load(path).lines().next().unwrap_or("").to_string()
}
)--");
  const std::string lib = t(R"--(
pub mod store {
    pub fn open() -> bool {
        true
    }
}

pub fn start() -> bool {
    store::open()
}
)--");
  const std::string errors = t(R"--(
use std::fmt;

/// What can go wrong when reading a record.
#[derive(Debug)]
pub enum Error {
    Io(std::io::Error),
    Parse(usize),
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Error::Io(e) => write!(f, "io: {e}"),
            Error::Parse(line) => write!(f, "parse error at line {line}"),
        }
    }
}

impl From<std::io::Error> for Error {
    fn from(e: std::io::Error) -> Self {
        Error::Io(e)
    }
}
)--");
  return {
      added("rs/cfg-twins-added-by-both", Topic::Kept, "dirs.rs", dirs,
            {{"    \"data\"\n}\n", "\n#[cfg(unix)]\npub fn config_dir() -> &'static str {\n    \"/etc/app\"\n}\n",
              "\n#[cfg(windows)]\npub fn config_dir() -> &'static str {\n    \"C:\\\\ProgramData\\\\app\"\n}\n"}}),
      added("rs/feature-twins-added-by-both", Topic::Kept, "dirs.rs", dirs,
            {{"    \"data\"\n}\n", "\n#[cfg(feature = \"portable\")]\npub fn cache_dir() -> &'static str {\n    \"cache\"\n}\n",
              "\n#[cfg(not(feature = \"portable\"))]\npub fn cache_dir() -> &'static str {\n    \"/var/cache/app\"\n}\n"}}),
      clash("rs/cfg-function-vs-plain-twin", "dirs.rs", dirs,
            {{"    \"data\"\n}\n", "    \"data\"\n}\n\n#[cfg(unix)]\npub fn log_dir() -> &'static str {\n    \"/var/log/app\"\n}\n"}},
            {{"//! Where the program keeps its files.\n",
              "//! Where the program keeps its files.\n\npub fn log_dir() -> &'static str {\n    \"log\"\n}\n"}}),
      joined("rs/derive-added-vs-new-function-taking-type", Topic::Kept, "config.rs", config,
             {{"#[derive(Debug, Clone)]", "#[derive(Debug, Clone, PartialEq, Eq)]"}},
             {{"        Config { retries: 3, verbose: false }\n    }\n}\n",
               "        Config { retries: 3, verbose: false }\n    }\n}\n\n/// Whether c asks for more than the usual retries.\n"
               "pub fn is_persistent(c: &Config) -> bool {\n    c.retries > 3\n}\n"}}),
      joined("rs/impl-added-vs-new-function-building-type", Topic::Kept, "config.rs", config,
             {{"impl Config {", "impl Default for Config {\n    fn default() -> Self {\n        Config::new()\n    }\n}\n\nimpl Config {"}},
             {{"        Config { retries: 3, verbose: false }\n    }\n}\n",
               "        Config { retries: 3, verbose: false }\n    }\n}\n\npub fn quiet() -> Config {\n    Config { retries: 1, verbose: false }\n}\n"}}),
      clash("rs/struct-given-lifetime-vs-new-impl", "parser.rs", parser,
            {{"pub struct Parser {\n    src: String,", "pub struct Parser<'a> {\n    src: &'a str,"},
             {"impl Parser {\n    pub fn new(src: &str) -> Self {\n        Parser { src: src.to_string(), pos: 0 }",
              "impl<'a> Parser<'a> {\n    pub fn new(src: &'a str) -> Self {\n        Parser { src, pos: 0 }"},
             {"    pub fn rest(&self) -> &str {", "    pub fn rest(&self) -> &'a str {"}},
            {{"        &self.src[self.pos..]\n    }\n}\n",
              "        &self.src[self.pos..]\n    }\n}\n\nimpl Default for Parser {\n    fn default() -> Self {\n        Parser::new(\"\")\n    }\n}\n"}}),
      clash("rs/trait-given-type-parameter-vs-new-impl", "encode.rs", encode,
            {{"pub trait Encode {\n    fn encode(&self) -> Vec<u8>;", "pub trait Encode<W> {\n    fn encode(&self, out: &mut W);"},
             {"impl Encode for u32 {\n    fn encode(&self) -> Vec<u8> {\n        self.to_le_bytes().to_vec()",
              "impl Encode<Vec<u8>> for u32 {\n    fn encode(&self, out: &mut Vec<u8>) {\n        out.extend(self.to_le_bytes())"}},
            {{"        self.to_le_bytes().to_vec()\n    }\n}\n",
              "        self.to_le_bytes().to_vec()\n    }\n}\n\nimpl Encode for bool {\n    fn encode(&self) -> Vec<u8> {\n        vec![*self as u8]\n    }\n}\n"}}),
      clash("rs/function-made-async-vs-new-caller", "load.rs", load,
            {{"pub fn load(path: &str) -> String {", "pub async fn load(path: &str) -> String {"},
             {"pub fn first_line(path: &str) -> String {\n    load(path).lines()",
              "pub async fn first_line(path: &str) -> String {\n    load(path).await.lines()"}},
            {{"    load(path).lines().next().unwrap_or(\"\").to_string()\n}\n",
              "    load(path).lines().next().unwrap_or(\"\").to_string()\n}\n\npub fn total_len(paths: &[&str]) -> usize {\n"
              "    paths.iter().map(|p| load(p).len()).sum()\n}\n"}}),
      clash("rs/module-added-twice", "lib.rs", lib,
            {{"pub fn start() -> bool {", "pub mod cache {\n    pub fn clear() {}\n}\n\npub fn start() -> bool {"}},
            {{"    store::open()\n}\n", "    store::open()\n}\n\nmod cache {\n    pub fn size() -> usize {\n        0\n    }\n}\n"}}),
      clash("rs/one-name-used-from-two-paths", "errors.rs", errors,
            {{"use std::fmt;\n", "use std::fmt;\nuse std::fmt::Result;\n"}},
            {{"use std::fmt;\n", "use std::fmt;\nuse std::io::Result;\n"}}),
      added("rs/error-variants-with-display-and-from", Topic::Kept, "errors.rs", errors,
            {{"    Parse(usize),\n", "    Utf8(std::string::FromUtf8Error),\n", "    Closed,\n"},
             {"            Error::Parse(line) => write!(f, \"parse error at line {line}\"),\n",
              "            Error::Utf8(e) => write!(f, \"utf-8: {e}\"),\n", "            Error::Closed => write!(f, \"closed\"),\n"},
             {"        Error::Io(e)\n    }\n}\n",
              "\nimpl From<std::string::FromUtf8Error> for Error {\n    fn from(e: std::string::FromUtf8Error) -> Self {\n        Error::Utf8(e)\n    }\n}\n",
              "\npub fn closed() -> Error {\n    Error::Closed\n}\n"}}),
      clash("rs/variant-added-vs-new-exhaustive-match", "errors.rs", errors,
            {{"    Parse(usize),\n", "    Parse(usize),\n    Closed,\n"},
             {"            Error::Parse(line) => write!(f, \"parse error at line {line}\"),\n",
              "            Error::Parse(line) => write!(f, \"parse error at line {line}\"),\n            Error::Closed => write!(f, \"closed\"),\n"}},
            {{"        Error::Io(e)\n    }\n}\n",
              "        Error::Io(e)\n    }\n}\n\npub fn exit_code(e: &Error) -> i32 {\n    match e {\n        Error::Io(_) => 74,\n"
              "        Error::Parse(_) => 65,\n    }\n}\n"}}),
  };
}

std::vector<MergeScenario> c_cases() {
  const std::string net = t(R"--(
#include "net.h"

void net_init(void) {
    sock_init();
#ifdef USE_TLS
    tls_init();
#endif
    log_ready();
}
)--");
  const std::string colors = t(R"--(
enum color {
    COLOR_RED,
    COLOR_GREEN,
    COLOR_BLUE,
};

enum shape {
    SHAPE_CIRCLE,
    SHAPE_SQUARE
};
)--");
  const std::string ops = t(R"--(
#include "file.h"

static const struct file_ops disk_ops = {
    .open = disk_open,
    .read = disk_read,
};

int on_signal(int sig) {
    switch (sig) {
    case SIGINT:
        return stop();
    case SIGTERM:
        return stop();
    }
    return 0;
}
)--");
  const std::string buffer_h = t(R"--(
#pragma once

#include <cstddef>
#include <vector>

class Buffer {
public:
    void clear();
    std::size_t size() const;

private:
    std::vector<char> data_;
};
)--");
  const std::string shapes = t(R"--(
#pragma once

#include <memory>

class Shape {
public:
    virtual ~Shape() = default;
    virtual double area() const = 0;
};

class Circle : public Shape {
public:
    explicit Circle(double r) : r_(r) {}
    double area() const override { return 3.14159 * r_ * r_; }

private:
    double r_;
};
)--");
  const std::string buffer_cpp = t(R"--(
#include "buffer.hpp"

void Buffer::clear() {
    data_.clear();
}

std::size_t Buffer::size() const {
    return data_.size();
}

void reset_all(Buffer& a, Buffer& b) {
    a.clear();
    b.clear();
}
)--");
  const std::string cmake = t(R"--(
cmake_minimum_required(VERSION 3.20)
project(tool CXX)

option(WITH_TESTS "Build the tests" ON)

add_executable(tool
  src/main.cpp
  src/args.cpp
)
target_include_directories(tool PRIVATE include)
)--");
  return {
      {"c/line-in-ifdef-vs-else-branch", Topic::Kept, "net.c", net,
       edit(net, {{"    tls_init();\n", "    tls_init();\n    tls_load_certs();\n"}}),
       edit(net, {{"    tls_init();\n#endif", "    tls_init();\n#else\n    plain_init();\n#endif"}}),
       {edit(net, {{"    tls_init();\n#endif", "    tls_init();\n    tls_load_certs();\n#else\n    plain_init();\n#endif"}})}},
      added("c/enum-members-appended-with-commas", Topic::Kept, "color.h", colors,
            {{"    COLOR_BLUE,\n", "    COLOR_CYAN,\n", "    COLOR_MAGENTA,\n"}}),
      {"c/enum-members-appended-after-last-without-comma", Topic::Kept, "color.h", colors,
       edit(colors, {{"    SHAPE_SQUARE\n", "    SHAPE_SQUARE,\n    SHAPE_TRIANGLE\n"}}),
       edit(colors, {{"    SHAPE_SQUARE\n", "    SHAPE_SQUARE,\n    SHAPE_HEXAGON\n"}}),
       {edit(colors, {{"    SHAPE_SQUARE\n", "    SHAPE_SQUARE,\n    SHAPE_TRIANGLE,\n    SHAPE_HEXAGON\n"}}),
        edit(colors, {{"    SHAPE_SQUARE\n", "    SHAPE_SQUARE,\n    SHAPE_HEXAGON,\n    SHAPE_TRIANGLE\n"}})}},
      added("c/designated-initialiser-fields-added", Topic::Kept, "ops.c", ops,
            {{"    .read = disk_read,\n", "    .write = disk_write,\n", "    .close = disk_close,\n"}}),
      clash("c/same-designated-field-set-twice", "ops.c", ops,
            {{"    .read = disk_read,\n", "    .read = disk_read,\n    .write = disk_write,\n"}},
            {{"    .open = disk_open,\n", "    .open = disk_open,\n    .write = disk_write_sync,\n"}}),
      clash("c/switch-default-added-by-both", "ops.c", ops,
            {{"        return stop();\n    }\n", "        return stop();\n    default:\n        return 0;\n    }\n"}},
            {{"        return stop();\n    }\n", "        return stop();\n    default:\n        log_signal(sig);\n        return -1;\n    }\n"}}),
      clash("c/same-case-added-twice", "ops.c", ops,
            {{"    case SIGTERM:\n", "    case SIGHUP:\n        return reload();\n    case SIGTERM:\n"}},
            {{"        return stop();\n    }\n", "        return stop();\n    case SIGHUP:\n        return 0;\n    }\n"}}),
      clash("c/same-static-function-added-twice", "ops.c", ops,
            {{"static const struct", "static int clamp(int v) {\n    return v < 0 ? 0 : v;\n}\n\nstatic const struct"}},
            {{"    return 0;\n}\n", "    return 0;\n}\n\nstatic int clamp(int v) {\n    return v > 255 ? 255 : v;\n}\n"}}),
      added("cpp/methods-declared-by-both", Topic::Kept, "buffer.hpp", buffer_h,
            {{"    std::size_t size() const;\n", "    void reserve(std::size_t n);\n", "    bool empty() const;\n"}}),
      clash("cpp/same-member-added-twice", "buffer.hpp", buffer_h,
            {{"    std::vector<char> data_;\n", "    std::vector<char> data_;\n    int flags_ = 0;\n"}},
            {{"private:\n", "private:\n    unsigned flags_ = 0;\n"}}),
      clash("cpp/pure-virtual-added-vs-new-subclass", "shapes.hpp", shapes,
            {{"    virtual double area() const = 0;\n", "    virtual double area() const = 0;\n    virtual double perimeter() const = 0;\n"},
             {"    double area() const override { return 3.14159 * r_ * r_; }\n",
              "    double area() const override { return 3.14159 * r_ * r_; }\n    double perimeter() const override { return 2 * 3.14159 * r_; }\n"}},
            {{"    double r_;\n};\n",
              "    double r_;\n};\n\nclass Square : public Shape {\npublic:\n    explicit Square(double s) : s_(s) {}\n"
              "    double area() const override { return s_ * s_; }\n\nprivate:\n    double s_;\n};\n\n"
              "inline std::unique_ptr<Shape> unit_square() { return std::make_unique<Square>(1.0); }\n"}}),
      clash("cpp/method-renamed-vs-new-call", "buffer.cpp", buffer_cpp,
            {{"void Buffer::clear() {", "void Buffer::reset() {"}, {"    a.clear();\n    b.clear();", "    a.reset();\n    b.reset();"}},
            {{"    b.clear();\n}\n", "    b.clear();\n}\n\nvoid drain(Buffer& buf) {\n    if (buf.size() > 0)\n        buf.clear();\n}\n"}}),
      added("cmake/sources-added-to-one-target", Topic::Kept, "CMakeLists.txt", cmake,
            {{"  src/args.cpp\n", "  src/config.cpp\n", "  src/log.cpp\n"}}),
      clash("cmake/target-renamed-vs-new-use", "CMakeLists.txt", cmake,
            {{"add_executable(tool\n", "add_executable(toolctl\n"}, {"target_include_directories(tool ", "target_include_directories(toolctl "}},
            {{"target_include_directories(tool PRIVATE include)\n",
              "target_include_directories(tool PRIVATE include)\ntarget_link_libraries(tool PRIVATE pthread)\n"}}),
      clash("cmake/same-option-added-twice", "CMakeLists.txt", cmake,
            {{"option(WITH_TESTS \"Build the tests\" ON)\n", "option(WITH_TESTS \"Build the tests\" ON)\noption(WITH_DOCS \"Build the docs\" ON)\n"}},
            {{"project(tool CXX)\n", "project(tool CXX)\n\noption(WITH_DOCS \"Build the manual\" OFF)\n"}}),
  };
}

std::vector<MergeScenario> java_cases() {
  const std::string repo = t(R"--(
package com.acme.users;

import java.util.HashMap;
import java.util.Map;

public class UserRepository {
    private final Map<String, User> users = new HashMap<>();
    private int count;

    public UserRepository() {
    }

    public void save(User user) {
        users.put(user.id(), user);
        count++;
    }

    public User find(String id) {
        return users.get(id);
    }
}
)--");
  const std::string level = t(R"--(
package com.acme.log;

public enum Level {
    LOW,
    MEDIUM,
    HIGH;

    public boolean loud() {
        return this == HIGH;
    }
}
)--");
  const std::string client = t(R"--(
package com.acme.net;

public final class Client {
    private final String host;

    public Client(String host) {
        this.host = host;
    }

    public String host() {
        return host;
    }

    public static Client local() {
        return new Client("localhost");
    }
}
)--");
  const std::string codecs = t(R"--(
package com.acme.codec;

public final class Codecs {
    public interface Codec {
        byte[] encode(String s);
    }

    static final class Utf8 implements Codec {
        @Override
        public byte[] encode(String s) {
            return s.getBytes(java.nio.charset.StandardCharsets.UTF_8);
        }
    }

    private Codecs() {
    }
}
)--");
  const std::string status = t(R"--(
package com.acme.http;

final class Status {
    static String reason(int code) {
        return switch (code) {
            case 200 -> "OK";
            case 404 -> "Not Found";
            default -> "Unknown";
        };
    }

    static java.util.List<String> raw(java.util.List list) {
        return list;
    }
}
)--");
  const std::string gradle = t(R"--(
plugins {
    id 'java'
}

dependencies {
    implementation 'com.google.guava:guava:33.0.0-jre'
    testImplementation 'org.junit.jupiter:junit-jupiter:5.10.1'
}
)--");
  const std::string kts = t(R"--(
plugins {
    kotlin("jvm") version "1.9.22"
}

dependencies {
    implementation("io.ktor:ktor-server-core:2.3.7")
}
)--");
  const std::string pom = t(R"--(
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>com.acme</groupId>
  <artifactId>shop</artifactId>
  <version>1.0.0</version>
  <properties>
    <maven.compiler.release>21</maven.compiler.release>
  </properties>
  <build>
    <plugins>
      <plugin>
        <artifactId>maven-surefire-plugin</artifactId>
        <version>3.2.3</version>
      </plugin>
    </plugins>
  </build>
</project>
)--");
  return {
      added("java/imports-added-by-both", Topic::Kept, "UserRepository.java", repo,
            {{"import java.util.Map;\n", "import java.util.Optional;\n", "import java.util.List;\n"}}),
      added("java/methods-appended-by-both", Topic::Kept, "UserRepository.java", repo,
            {{"        return users.get(id);\n    }\n",
              "\n    public int size() {\n        return count;\n    }\n",
              "\n    public void delete(String id) {\n        users.remove(id);\n    }\n"}}),
      clash("java/same-method-added-twice", "UserRepository.java", repo,
            {{"        return users.get(id);\n    }\n", "        return users.get(id);\n    }\n\n    public int size() {\n        return count;\n    }\n"}},
            {{"    public User find(", "    public int size() {\n        return users.size();\n    }\n\n    public User find("}}),
      added("java/overloads-added-by-both", Topic::Kept, "UserRepository.java", repo,
            {{"        return users.get(id);\n    }\n",
              "\n    public void saveAll(java.util.List<User> list) {\n        list.forEach(this::save);\n    }\n",
              "\n    public void saveAll(User... list) {\n        for (User u : list) save(u);\n    }\n"}}),
      {"java/enum-constants-appended", Topic::Kept, "Level.java", level, edit(level, {{"    HIGH;\n", "    HIGH,\n    CRITICAL;\n"}}),
       edit(level, {{"    HIGH;\n", "    HIGH,\n    URGENT;\n"}}),
       {edit(level, {{"    HIGH;\n", "    HIGH,\n    CRITICAL,\n    URGENT;\n"}}), edit(level, {{"    HIGH;\n", "    HIGH,\n    URGENT,\n    CRITICAL;\n"}})}},
      clash("java/field-renamed-vs-new-use", "UserRepository.java", repo,
            {{"    private int count;", "    private int saved;"}, {"        count++;", "        saved++;"}},
            {{"        return users.get(id);\n    }\n", "        return users.get(id);\n    }\n\n    public boolean isEmpty() {\n        return count == 0;\n    }\n"}}),
      clash("java/method-renamed-vs-new-call", "UserRepository.java", repo,
            {{"    public User find(String id) {", "    public User findById(String id) {"}},
            {{"        count++;\n    }\n", "        count++;\n    }\n\n    public boolean exists(String id) {\n        return find(id) != null;\n    }\n"}}),
      added("java/annotations-added-to-one-method", Topic::Kept, "UserRepository.java", repo,
            {{"        count++;\n    }\n\n", "    @Deprecated\n", "    @SuppressWarnings(\"unused\")\n"}}),
      clash("java/same-annotation-added-twice", "Status.java", status,
            {{"    static java.util.List<String> raw(", "    @SuppressWarnings(\"unchecked\")\n    static java.util.List<String> raw("}},
            {{"    static java.util.List<String> raw(", "    @SuppressWarnings(\"rawtypes\")\n    static java.util.List<String> raw("}}),
      clash("java/constructor-parameter-added-vs-new-instantiation", "Client.java", client,
            {{"    private final String host;\n", "    private final String host;\n    private final int port;\n"},
             {"    public Client(String host) {\n        this.host = host;\n", "    public Client(String host, int port) {\n        this.host = host;\n        this.port = port;\n"},
             {"new Client(\"localhost\")", "new Client(\"localhost\", 8080)"}},
            {{"        return new Client(\"localhost\");\n    }\n",
              "        return new Client(\"localhost\");\n    }\n\n    public static Client of(String host) {\n        return new Client(host);\n    }\n"}}),
      clash("java/interface-method-added-vs-new-implementation", "Codecs.java", codecs,
            {{"        byte[] encode(String s);\n", "        byte[] encode(String s);\n\n        String decode(byte[] b);\n"},
             {"            return s.getBytes(java.nio.charset.StandardCharsets.UTF_8);\n        }\n",
              "            return s.getBytes(java.nio.charset.StandardCharsets.UTF_8);\n        }\n\n        @Override\n"
              "        public String decode(byte[] b) {\n            return new String(b, java.nio.charset.StandardCharsets.UTF_8);\n        }\n"}},
            {{"    private Codecs() {", "    static final class Latin1 implements Codec {\n        @Override\n        public byte[] encode(String s) {\n"
                                        "            return s.getBytes(java.nio.charset.StandardCharsets.ISO_8859_1);\n        }\n    }\n\n    private Codecs() {"}}),
      added("java/switch-cases-added-by-both", Topic::Kept, "Status.java", status,
            {{"            case 404 -> \"Not Found\";\n", "            case 500 -> \"Internal Server Error\";\n",
              "            case 503 -> \"Service Unavailable\";\n"}}),
      clash("java/same-switch-case-added-twice", "Status.java", status,
            {{"            case 200 -> \"OK\";\n", "            case 200 -> \"OK\";\n            case 201 -> \"Created\";\n"}},
            {{"            case 404 -> \"Not Found\";\n", "            case 404 -> \"Not Found\";\n            case 201 -> \"Created!\";\n"}}),
      added("gradle/dependencies-appended-by-both", Topic::Kept, "build.gradle", gradle,
            {{"    implementation 'com.google.guava:guava:33.0.0-jre'\n", "    implementation 'org.slf4j:slf4j-api:2.0.9'\n",
              "    implementation 'com.fasterxml.jackson.core:jackson-databind:2.16.1'\n"}}),
      clash("gradle/same-dependency-added-at-two-versions", "build.gradle.kts", kts,
            {{"    implementation(\"io.ktor:ktor-server-core:2.3.7\")\n",
              "    implementation(\"io.ktor:ktor-server-core:2.3.7\")\n    implementation(\"io.ktor:ktor-server-netty:2.3.7\")\n"}},
            {{"dependencies {\n", "dependencies {\n    implementation(\"io.ktor:ktor-server-netty:2.3.6\")\n"}}),
      added("maven/plugins-and-properties-added", Topic::Kept, "pom.xml", pom,
            {{"    <maven.compiler.release>21</maven.compiler.release>\n", "    <junit.version>5.10.1</junit.version>\n",
              "    <slf4j.version>2.0.9</slf4j.version>\n"},
             {"        <version>3.2.3</version>\n      </plugin>\n",
              "      <plugin>\n        <artifactId>maven-jar-plugin</artifactId>\n        <version>3.3.0</version>\n      </plugin>\n",
              "      <plugin>\n        <artifactId>maven-shade-plugin</artifactId>\n        <version>3.5.1</version>\n      </plugin>\n"}}),
      clash("maven/same-property-added-twice", "pom.xml", pom,
            {{"    <maven.compiler.release>21</maven.compiler.release>\n", "    <maven.compiler.release>21</maven.compiler.release>\n    <junit.version>5.10.1</junit.version>\n"}},
            {{"  <properties>\n", "  <properties>\n    <junit.version>5.9.3</junit.version>\n"}}),
      clash("maven/same-plugin-added-twice", "pom.xml", pom,
            {{"        <version>3.2.3</version>\n      </plugin>\n",
              "        <version>3.2.3</version>\n      </plugin>\n      <plugin>\n        <artifactId>maven-jar-plugin</artifactId>\n        <version>3.3.0</version>\n      </plugin>\n"}},
            {{"    <plugins>\n", "    <plugins>\n      <plugin>\n        <artifactId>maven-jar-plugin</artifactId>\n        <version>3.2.2</version>\n      </plugin>\n"}}),
  };
}

std::vector<MergeScenario> data_cases() {
  const std::string props = t(R"--(
# Server
server.port=8080
server.address=0.0.0.0

# Database
spring.datasource.url=jdbc:postgresql://db/app
spring.datasource.username=app
)--");
  const std::string owners = t(R"--(
# Default owners
*       @acme/core

/docs/  @acme/docs
/api/   @acme/backend
)--");
  const std::string openapi = t(R"--(
openapi: 3.0.3
info:
  title: Users
  version: 1.0.0
paths:
  /users:
    get:
      summary: List users
      responses:
        "200":
          description: OK
  /users/{id}:
    get:
      summary: Get a user
      responses:
        "200":
          description: OK
components:
  schemas:
    User:
      type: object
      required:
        - id
      properties:
        id:
          type: string
        name:
          type: string
)--");
  const std::string svg = t(R"--(
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
  <g id="marks">
    <circle id="dot" cx="50" cy="50" r="4"/>
  </g>
</svg>
)--");
  const std::string html = t(R"--(
<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>Acme</title>
</head>
<body>
  <main id="content"></main>
</body>
</html>
)--");
  const std::string strings = t(R"--(
<?xml version="1.0" encoding="utf-8"?>
<resources>
    <string name="app_name">Acme</string>
    <string name="ok">OK</string>
</resources>
)--");
  const std::string cargo_lock = t(R"--(
# This file is automatically @generated by Cargo.
version = 3

[[package]]
name = "anyhow"
version = "1.0.79"

[[package]]
name = "serde"
version = "1.0.195"
)--");
  const std::string constraints = t(R"--(
certifi==2024.2.2
idna==3.6
urllib3==2.2.0
)--");
  const std::string attributes = t(R"--(
* text=auto
*.png binary
)--");
  const std::string schema = t(R"--(
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  total INTEGER NOT NULL
);
)--");
  return {
      added("properties/keys-appended-by-both", Topic::Kept, "application.properties", props,
            {{"server.address=0.0.0.0\n", "server.shutdown=graceful\n", "server.compression.enabled=true\n"}}),
      clash("properties/same-key-added-apart", "application.properties", props,
            {{"server.address=0.0.0.0\n", "server.address=0.0.0.0\nserver.servlet.context-path=/api\n"}},
            {{"spring.datasource.username=app\n", "spring.datasource.username=app\nserver.servlet.context-path=/v1\n"}}),
      joined("properties/value-changed-vs-key-added-beside", Topic::Kept, "application.properties", props,
             {{"server.port=8080", "server.port=9090"}}, {{"server.address=0.0.0.0\n", "server.address=0.0.0.0\nserver.http2.enabled=true\n"}}),
      added("codeowners/rules-appended-by-both", Topic::Kept, ".github/CODEOWNERS", owners,
            {{"/api/   @acme/backend\n", "/web/   @acme/frontend\n", "/infra/ @acme/platform\n"}}),
      clash("codeowners/same-path-given-two-owners", ".github/CODEOWNERS", owners,
            {{"/api/   @acme/backend\n", "/api/   @acme/backend\n/deploy/ @acme/platform\n"}},
            {{"/docs/  @acme/docs\n", "/docs/  @acme/docs\n/deploy/ @acme/sre\n"}}),
      added("openapi/paths-added-by-both", Topic::Kept, "openapi.yaml", openapi,
            {{"  /users/{id}:\n    get:\n      summary: Get a user\n      responses:\n        \"200\":\n          description: OK\n",
              "  /teams:\n    get:\n      summary: List teams\n      responses:\n        \"200\":\n          description: OK\n",
              "  /health:\n    get:\n      summary: Health\n      responses:\n        \"200\":\n          description: OK\n"}}),
      added("openapi/operations-added-to-one-path", Topic::Kept, "openapi.yaml", openapi,
            {{"      summary: Get a user\n      responses:\n        \"200\":\n          description: OK\n",
              "    delete:\n      summary: Delete a user\n      responses:\n        \"204\":\n          description: Deleted\n",
              "    put:\n      summary: Replace a user\n      responses:\n        \"200\":\n          description: OK\n"}}),
      clash("openapi/same-operation-added-twice", "openapi.yaml", openapi,
            {{"      summary: Get a user\n      responses:\n        \"200\":\n          description: OK\n",
              "      summary: Get a user\n      responses:\n        \"200\":\n          description: OK\n"
              "    delete:\n      summary: Delete a user\n      responses:\n        \"204\":\n          description: Deleted\n"}},
            {{"  /users/{id}:\n", "  /users/{id}:\n    delete:\n      summary: Remove a user\n      responses:\n        \"200\":\n          description: Removed\n"}}),
      clash("openapi/schema-renamed-vs-new-ref", "openapi.yaml", openapi,
            {{"    User:\n", "    Account:\n"}},
            {{"      summary: Get a user\n      responses:\n        \"200\":\n          description: OK\n",
              "      summary: Get a user\n      responses:\n        \"200\":\n          description: OK\n          content:\n"
              "            application/json:\n              schema:\n                $ref: \"#/components/schemas/User\"\n"}}),
      added("openapi/schema-properties-and-required-added", Topic::Kept, "openapi.yaml", openapi,
            {{"        - id\n", "        - email\n", "        - name\n"},
             {"        name:\n          type: string\n", "        email:\n          type: string\n", "        age:\n          type: integer\n"}}),
      clash("openapi/same-property-added-twice", "openapi.yaml", openapi,
            {{"        name:\n          type: string\n", "        name:\n          type: string\n        email:\n          type: string\n"}},
            {{"      properties:\n", "      properties:\n        email:\n          type: string\n          format: email\n"}}),
      added("svg/shapes-added-to-group", Topic::Kept, "icon.svg", svg,
            {{"    <circle id=\"dot\" cx=\"50\" cy=\"50\" r=\"4\"/>\n", "    <rect id=\"frame\" x=\"10\" y=\"10\" width=\"80\" height=\"80\"/>\n",
              "    <line id=\"rule\" x1=\"0\" y1=\"90\" x2=\"100\" y2=\"90\"/>\n"}}),
      clash("svg/same-id-added-twice", "icon.svg", svg,
            {{"    <circle id=\"dot\" cx=\"50\" cy=\"50\" r=\"4\"/>\n", "    <circle id=\"dot\" cx=\"50\" cy=\"50\" r=\"4\"/>\n    <rect id=\"frame\" x=\"10\" y=\"10\" width=\"80\" height=\"80\"/>\n"}},
            {{"  <g id=\"marks\">\n", "  <g id=\"marks\">\n    <rect id=\"frame\" x=\"0\" y=\"0\" width=\"100\" height=\"100\"/>\n"}}),
      added("html/head-tags-added-by-both", Topic::Kept, "index.html", html,
            {{"  <title>Acme</title>\n", "  <link rel=\"stylesheet\" href=\"site.css\">\n", "  <meta name=\"viewport\" content=\"width=device-width\">\n"}}),
      clash("html/same-meta-added-twice", "index.html", html,
            {{"  <title>Acme</title>\n", "  <title>Acme</title>\n  <meta name=\"description\" content=\"Acme tools\">\n"}},
            {{"  <meta charset=\"utf-8\">\n", "  <meta charset=\"utf-8\">\n  <meta name=\"description\" content=\"Tools by Acme\">\n"}}),
      added("xml/string-resources-added-by-both", Topic::Kept, "res/values/strings.xml", strings,
            {{"    <string name=\"ok\">OK</string>\n", "    <string name=\"cancel\">Cancel</string>\n", "    <string name=\"retry\">Retry</string>\n"}}),
      clash("xml/same-string-resource-added-twice", "res/values/strings.xml", strings,
            {{"    <string name=\"ok\">OK</string>\n", "    <string name=\"ok\">OK</string>\n    <string name=\"cancel\">Cancel</string>\n"}},
            {{"    <string name=\"app_name\">Acme</string>\n", "    <string name=\"app_name\">Acme</string>\n    <string name=\"cancel\">Abort</string>\n"}}),
      added("lock/packages-added-at-one-place", Topic::Kept, "Cargo.lock", cargo_lock,
            {{"name = \"anyhow\"\nversion = \"1.0.79\"\n", "\n[[package]]\nname = \"libc\"\nversion = \"0.2.153\"\n",
              "\n[[package]]\nname = \"log\"\nversion = \"0.4.20\"\n"}}),
      clash("req/same-constraint-added-twice", "constraints.txt", constraints,
            {{"idna==3.6\n", "idna==3.6\nrequests==2.31.0\n"}}, {{"urllib3==2.2.0\n", "urllib3==2.2.0\nrequests==2.32.0\n"}}),
      clash("gitattributes/same-pattern-given-two-attributes", ".gitattributes", attributes,
            {{"*.png binary\n", "*.png binary\n*.svg text eol=lf\n"}}, {{"* text=auto\n", "* text=auto\n*.svg binary\n"}}),
      joined("sql/column-renamed-vs-comment-naming-it", Topic::Kept, "002_orders.sql", schema,
             {{"  total INTEGER NOT NULL", "  amount INTEGER NOT NULL"}},
             {{");\n", ");\n\n-- Every total is kept in cents.\nCREATE TABLE refunds (\n  id INTEGER PRIMARY KEY,\n  order_id INTEGER NOT NULL\n);\n"}}),
  };
}

// The same kinds of fault in other shapes, and their legal look-alikes.
std::vector<MergeScenario> variant_cases() {
  const std::string shapes = t(R"--(
package com.acme.geo;

public final class Shapes {
    abstract static class Shape {
        abstract double area();
    }

    static final class Circle extends Shape {
        private final double r;

        Circle(double r) {
            this.r = r;
        }

        @Override
        double area() {
            return Math.PI * r * r;
        }
    }
}
)--");
  const std::string store_cs = t(R"--(
namespace Acme.Storage
{
    public interface IStore
    {
        string Get(string key);
    }

    public class MemStore : IStore
    {
        private readonly System.Collections.Generic.Dictionary<string, string> data = new();

        public string Get(string key) => data[key];
    }
}
)--");
  const std::string text_h = t(R"--(
#pragma once

#include <string>

class Text {
public:
    void clear();

private:
    std::string s_;
};
)--");
  const std::string sys_c = t(R"--(
#include <unistd.h>

#ifdef _WIN32
static int page_size(void) { return 4096; }
#else
static int page_size(void) { return (int)sysconf(_SC_PAGESIZE); }
#endif

int main(void) {
    return page_size() > 0 ? 0 : 1;
}
)--");
  const std::string limits = t(R"--(
package com.acme.net;

public final class Limits {
    private int timeout;

    public int timeout() {
        return timeout;
    }
}
)--");
  const std::string consts = t(R"--(
package limits

const (
    MaxConns = 100
    MaxBody  = 1 << 20
)

func Allowed(n int) bool { return n <= MaxConns }
)--");
  const std::string ticker = t(R"--(
package tick

// Source gives the time.
type Source interface {
    Now() int64
}

type wall struct{}

func (wall) Now() int64 { return 0 }
)--");
  const std::string reply = t(R"--(
pub enum Reply {
    Done,
    Failed(String),
}

pub fn done() -> Reply {
    Reply::Done
}
)--");
  const std::string schema = t(R"--(
{
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "properties": {
    "owner": {
      "type": "string"
    }
  },
  "$defs": {
    "user": {
      "type": "object"
    }
  }
}
)--");
  const std::string props = t(R"--(
app.name: shop
app.region: eu
)--");
  const std::string net_c = t(R"--(
void net_init(void) {
#ifdef USE_TLS
    tls_init();
#endif
}
)--");
  return {
      clash("java/abstract-method-added-vs-new-subclass", "Shapes.java", shapes,
            {{"        abstract double area();\n", "        abstract double area();\n\n        abstract double perimeter();\n"},
             {"            return Math.PI * r * r;\n        }\n",
              "            return Math.PI * r * r;\n        }\n\n        @Override\n        double perimeter() {\n"
              "            return 2 * Math.PI * r;\n        }\n"}},
            {{"            return Math.PI * r * r;\n        }\n    }\n",
              "            return Math.PI * r * r;\n        }\n    }\n\n    static final class Unit extends Shape {\n"
              "        @Override\n        double area() {\n            return 1;\n        }\n    }\n"}}),
      clash("cs/interface-member-added-vs-new-class", "Store.cs", store_cs,
            {{"        string Get(string key);\n", "        string Get(string key);\n\n        void Put(string key, string value);\n"},
             {"        public string Get(string key) => data[key];\n",
              "        public string Get(string key) => data[key];\n\n        public void Put(string key, string value) => data[key] = value;\n"}},
            {{"        public string Get(string key) => data[key];\n    }\n",
              "        public string Get(string key) => data[key];\n    }\n\n    public class NullStore : IStore\n    {\n"
              "        public string Get(string key) => null;\n    }\n"}}),
      added("cpp/overloads-declared-by-both", Topic::Kept, "text.hpp", text_h,
            {{"    void clear();\n", "    void append(const char* s);\n", "    void append(const std::string& s);\n"}}),
      joined("c/twins-added-in-two-branches", Topic::Kept, "sys.c", sys_c,
             {{"static int page_size(void) { return 4096; }\n", "static int page_size(void) { return 4096; }\nstatic int cpu_count(void) { return 1; }\n"}},
             {{"static int page_size(void) { return (int)sysconf(_SC_PAGESIZE); }\n",
               "static int page_size(void) { return (int)sysconf(_SC_PAGESIZE); }\n"
               "static int cpu_count(void) { return (int)sysconf(_SC_NPROCESSORS_ONLN); }\n"}}),
      clash("java/same-field-added-twice", "Limits.java", limits,
            {{"    private int timeout;\n", "    private int timeout;\n    private int retries;\n"}},
            {{"        return timeout;\n    }\n", "        return timeout;\n    }\n\n    private long retries = 3;\n"}}),
      clash("go/same-constant-in-block-and-alone", "limits.go", consts,
            {{"    MaxBody  = 1 << 20\n", "    MaxBody  = 1 << 20\n    MaxIdle  = 10\n"}},
            {{"func Allowed(n int) bool { return n <= MaxConns }\n",
              "func Allowed(n int) bool { return n <= MaxConns }\n\n// MaxIdle is how many idle connections are kept.\nconst MaxIdle = 4\n"}}),
      clash("go/interface-result-changed-vs-new-implementation", "tick.go", ticker,
            {{"package tick\n", "package tick\n\nimport \"time\"\n"}, {"    Now() int64\n", "    Now() time.Time\n"},
             {"func (wall) Now() int64 { return 0 }", "func (wall) Now() time.Time { return time.Now() }"}},
            {{"func (wall) Now() int64 { return 0 }\n",
              "func (wall) Now() int64 { return 0 }\n\ntype fixed int64\n\nfunc (f fixed) Now() int64 { return int64(f) }\n"}}),
      clash("rs/enum-given-type-parameter-vs-new-impl", "reply.rs", reply,
            {{"pub enum Reply {\n    Done,\n    Failed(String),", "pub enum Reply<E> {\n    Done,\n    Failed(E),"},
             {"pub fn done() -> Reply {", "pub fn done<E>() -> Reply<E> {"}},
            {{"    Reply::Done\n}\n", "    Reply::Done\n}\n\nimpl Reply {\n    pub fn failed(&self) -> bool {\n"
                                    "        matches!(self, Reply::Failed(_))\n    }\n}\n"}}),
      clash("json/definition-renamed-vs-new-ref", "schema.json", schema,
            {{"    \"user\": {", "    \"account\": {"}},
            {{"    \"owner\": {\n      \"type\": \"string\"\n    }\n",
              "    \"owner\": {\n      \"type\": \"string\"\n    },\n    \"author\": {\n      \"$ref\": \"#/$defs/user\"\n    }\n"}}),
      clash("properties/same-key-added-with-two-separators", "app.properties", props,
            {{"app.region: eu\n", "app.region: eu\napp.currency=EUR\n"}}, {{"app.name: shop\n", "app.name: shop\napp.currency: GBP\n"}}),
      clash("c/else-branch-added-by-both", "net.c", net_c,
            {{"    tls_init();\n#endif", "    tls_init();\n#else\n    plain_init();\n#endif"}},
            {{"    tls_init();\n#endif", "    tls_init();\n#else\n    log_plain();\n#endif"}}),
  };
}

// References by name across a file: a field, a job, a service or a
// message renamed on one side and named anew on the other.
std::vector<MergeScenario> reference_cases() {
  const std::string addr = t(R"--(
package netx

// Addr is where a server listens.
type Addr struct {
    Host string
}

func local() Addr { return Addr{Host: "localhost"} }
)--");
  const std::string sum = t(R"--(
pub fn scale(x: i32) -> i32 {
    x * 2
}

pub fn show(x: i32) -> String {
    format!("{}", scale(x))
}
)--");
  const std::string conn = t(R"--(
#include <stddef.h>

struct conn {
    int fd;
    size_t sent;
};

void conn_note(struct conn *c, size_t n) {
    c->sent += n;
}
)--");
  const std::string ci = t(R"--(
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - run: make
  test:
    needs: build
    runs-on: ubuntu-latest
    steps:
      - run: make test
)--");
  const std::string compose = t(R"--(
services:
  db:
    image: postgres:16
  api:
    image: acme/api
    depends_on:
      - db
)--");
  const std::string proto = t(R"--(
syntax = "proto3";

message Address {
  string city = 1;
}

message User {
  string id = 1;
  Address home = 2;
}
)--");
  return {
      clash("go/field-added-vs-positional-literal", "addr.go", addr,
            {{"    Host string\n", "    Host string\n    Port int\n"}, {"Addr{Host: \"localhost\"}", "Addr{Host: \"localhost\", Port: 80}"}},
            {{"func local() Addr { return Addr{Host: \"localhost\"} }\n",
              "func local() Addr { return Addr{Host: \"localhost\"} }\n\nfunc any() Addr { return Addr{\"0.0.0.0\"} }\n"}}),
      clash("rs/parameter-added-vs-call-inside-macro", "scale.rs", sum,
            {{"pub fn scale(x: i32) -> i32 {\n    x * 2", "pub fn scale(x: i32, by: i32) -> i32 {\n    x * by"},
             {"scale(x))", "scale(x, 2))"}},
            {{"    format!(\"{}\", scale(x))\n}\n",
              "    format!(\"{}\", scale(x))\n}\n\npub fn debug(x: i32) {\n    println!(\"{} -> {}\", x, scale(x));\n}\n"}}),
      clash("c/struct-field-renamed-vs-new-use", "conn.c", conn,
            {{"    size_t sent;", "    size_t bytes_sent;"}, {"    c->sent += n;", "    c->bytes_sent += n;"}},
            {{"    c->sent += n;\n}\n", "    c->sent += n;\n}\n\nsize_t conn_sent(const struct conn *c) {\n    return c->sent;\n}\n"}}),
      clash("yaml/job-renamed-vs-new-needs", ".github/workflows/ci.yml", ci,
            {{"  build:\n", "  compile:\n"}, {"    needs: build\n", "    needs: compile\n"}},
            {{"      - run: make test\n", "      - run: make test\n  package:\n    needs: build\n    runs-on: ubuntu-latest\n"
                                         "    steps:\n      - run: make dist\n"}}),
      clash("yaml/service-renamed-vs-new-dependency", "compose.yaml", compose,
            {{"  db:\n", "  postgres:\n"}, {"      - db\n", "      - postgres\n"}},
            {{"      - db\n", "      - db\n  worker:\n    image: acme/worker\n    depends_on:\n      - db\n"}}),
      clash("proto/message-renamed-vs-new-field", "user.proto", proto,
            {{"message Address {", "message PostalAddress {"}, {"  Address home = 2;", "  PostalAddress home = 2;"}},
            {{"  Address home = 2;\n", "  Address home = 2;\n  Address work = 3;\n"}}),
  };
}

// Calls and imports against declarations the other side changed.
std::vector<MergeScenario> declaration_cases() {
  const std::string point = t(R"--(
package com.acme.geo;

public record Point(int x, int y) {
    public static Point origin() {
        return new Point(0, 0);
    }
}
)--");
  const std::string log_cpp = t(R"--(
#include <string>

void log_line(const std::string& msg);

void start() {
    log_line("start");
}
)--");
  const std::string report = t(R"--(
package com.acme.report;

import java.util.Map;

public final class Report {
    private final Map<String, Integer> counts = new java.util.HashMap<>();
}
)--");
  const std::string logging = t(R"--(
package app

import (
    "fmt"
)

func hello() { fmt.Println("hello") }
)--");
  return {
      clash("java/record-component-added-vs-new-construction", "Point.java", point,
            {{"public record Point(int x, int y) {", "public record Point(int x, int y, int z) {"}, {"new Point(0, 0)", "new Point(0, 0, 0)"}},
            {{"        return new Point(0, 0);\n    }\n",
              "        return new Point(0, 0);\n    }\n\n    public static Point unitX() {\n        return new Point(1, 0);\n    }\n"}}),
      joined("cpp/defaulted-parameter-added-vs-new-call", Topic::Plain, "log.cpp", log_cpp,
             {{"void log_line(const std::string& msg);", "void log_line(const std::string& msg, int level = 0);"}},
             {{"    log_line(\"start\");\n}\n", "    log_line(\"start\");\n}\n\nvoid stop() {\n    log_line(\"stop\");\n}\n"}}),
      clash("java/one-name-imported-from-two-packages", "Report.java", report,
            {{"import java.util.Map;\n", "import java.util.Map;\nimport java.util.List;\n"}},
            {{"import java.util.Map;\n", "import java.awt.List;\nimport java.util.Map;\n"}}),
      clash("go/one-alias-for-two-imports", "app.go", logging,
            {{"    \"fmt\"\n", "    \"fmt\"\n    log \"github.com/sirupsen/logrus\"\n"}},
            {{"    \"fmt\"\n)", "    \"fmt\"\n    \"log\"\n)"}}),
  };
}

}  // namespace

std::vector<MergeScenario> more_systems_edits() {
  std::vector<MergeScenario> all;
  for (auto part : {go_cases, rust_cases, c_cases, java_cases, data_cases, variant_cases, reference_cases, declaration_cases}) {
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
