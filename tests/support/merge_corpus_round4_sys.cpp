// Everyday parallel edits in the languages and files no analyzer reads:
// Kotlin, Swift, Scala, Ruby, PHP, Lua, Perl, R, Haskell and Zig; shell and
// PowerShell scripts; Ansible, Helm, Terraform modules, Nix, Bazel, Justfile,
// GitLab CI, pre-commit and Renovate configs; translation catalogues, LaTeX
// and reST documents, JSON with comments, TOML arrays of tables, YAML
// documents and anchors, quoted env files and numbered migrations. Each
// fault beside a legal look-alike.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Builds scenarios from one base file per group and two sets of edits to it. An edit is a pair of
// search text and replacement text, and the search text is copied from the base character by
// character, indentation and line breaks included. Changing a base string therefore means checking
// each edit that quotes it.
std::vector<MergeScenario> jvm_and_apple_cases() {
  // The data class has no default values, so a third property makes any two-argument construction
  // invalid. The rename-like edit must also touch guest(), which is why that side carries two
  // pairs.
  const std::string user_kt = t(R"--(
package app

data class User(val id: Long, val name: String)

fun guest(): User = User(0, "guest")
)--");
  // Shared by a rename, a duplicate and an overload scenario. load() sits alone in the class,
  // which leaves room for one side to insert above it and the other below it, with unchanged lines
  // between the insertions.
  const std::string repo_kt = t(R"--(
package app

class Repo {
    fun load(id: Long): String {
        return "item-$id"
    }
}

fun first(repo: Repo): String = repo.load(1)
)--");
  // The when is used as an expression, so Kotlin demands a branch for every entry. An edit that
  // adds an entry has to add its branch too, or the side would already be broken before any merge.
  const std::string state_kt = t(R"--(
package app

enum class State {
    IDLE,
    RUNNING,
}

fun label(s: State): String = when (s) {
    State.IDLE -> "idle"
    State.RUNNING -> "running"
}
)--");
  // The underscore makes the path argument unlabelled. A parameter added without an underscore,
  // such as timeout, must be named at the call, so older calls stop matching.
  const std::string net_swift = t(R"--(
import Foundation

struct Client {
    func get(_ path: String) -> String {
        return "GET " + path
    }
}

func ping(_ c: Client) -> String {
    return c.get("/ping")
}
)--");
  // The switch has no default branch and must stay exhaustive, so a new case needs a matching line
  // in sides. That links two distant places in the file within a single side's change.
  const std::string shape_swift = t(R"--(
enum Shape {
    case circle
    case square
}

extension Shape {
    var sides: Int {
        switch self {
        case .circle: return 0
        case .square: return 4
        }
    }
}
)--");
  // Conf has no default arguments, and Defaults holds a single val. That val serves as the line to
  // insert after, while the object header gives the other side a separate place to insert.
  const std::string conf_scala = t(R"--(
package app

case class Conf(host: String, port: Int)

object Defaults {
  val local: Conf = Conf("localhost", 8080)
}
)--");
  // In the clashes each side is fine alone and the union is not. For User, one side makes the
  // constructor take three arguments and updates guest(), while the other adds admin() with two,
  // so the joined file does not compile. Same-name additions go above and below existing lines, so
  // a line-based merge could accept both. The joined cases stay legal: State ends as STARTING,
  // IDLE, RUNNING, PAUSED with four branches, and the load() overloads take Long, String and
  // List<Long>, which differ in parameter type.
  return {
      clash("kotlin/property-added-to-data-class-vs-new-construction", "User.kt", user_kt,
            {{"data class User(val id: Long, val name: String)", "data class User(val id: Long, val name: String, val email: String)"},
             {"User(0, \"guest\")", "User(0, \"guest\", \"\")"}},
            {{"fun guest(): User = User(0, \"guest\")\n",
              "fun guest(): User = User(0, \"guest\")\n\nfun admin(): User = User(1, \"admin\")\n"}}),
      clash("kotlin/method-renamed-vs-new-call", "Repo.kt", repo_kt,
            {{"    fun load(id: Long): String {", "    fun fetch(id: Long): String {"}, {"repo.load(1)", "repo.fetch(1)"}},
            {{"fun first(repo: Repo): String = repo.load(1)\n",
              "fun first(repo: Repo): String = repo.load(1)\n\nfun second(repo: Repo): String = repo.load(2)\n"}}),
      clash("kotlin/same-method-added-twice", "Repo.kt", repo_kt,
            {{"        return \"item-$id\"\n    }\n", "        return \"item-$id\"\n    }\n\n    fun count(): Int {\n        return 0\n    }\n"}},
            {{"class Repo {\n", "class Repo {\n    fun count(): Int {\n        return 10\n    }\n\n"}}),
      joined("kotlin/enum-entry-and-when-branch-added-by-both", Topic::Kept, "State.kt", state_kt,
             {{"    RUNNING,\n}", "    RUNNING,\n    PAUSED,\n}"}, {"    State.RUNNING -> \"running\"\n", "    State.RUNNING -> \"running\"\n    State.PAUSED -> \"paused\"\n"}},
             {{"class State {\n    IDLE,\n", "class State {\n    STARTING,\n    IDLE,\n"}, {"fun label(s: State): String = when (s) {\n", "fun label(s: State): String = when (s) {\n    State.STARTING -> \"starting\"\n"}}),
      joined("kotlin/overloads-added-apart", Topic::Plain, "Repo.kt", repo_kt,
             {{"        return \"item-$id\"\n    }\n", "        return \"item-$id\"\n    }\n\n    fun load(key: String): String {\n"
               "        return \"item-$key\"\n    }\n"}},
             {{"class Repo {\n", "class Repo {\n    fun load(ids: List<Long>): List<String> {\n        return ids.map { \"item-$it\" }\n"
               "    }\n\n"}}),
      clash("swift/label-added-to-method-vs-new-call", "Client.swift", net_swift,
            {{"    func get(_ path: String) -> String {\n        return \"GET \" + path", "    func get(_ path: String, timeout: Int) -> String {\n        return \"GET \" + path + \" \" + String(timeout)"},
             {"c.get(\"/ping\")", "c.get(\"/ping\", timeout: 5)"}},
            {{"    return c.get(\"/ping\")\n}\n", "    return c.get(\"/ping\")\n}\n\nfunc health(_ c: Client) -> String {\n    return c.get(\"/health\")\n}\n"}}),
      clash("swift/same-case-added-twice", "Shape.swift", shape_swift,
            {{"    case square\n}", "    case square\n    case triangle\n}"}, {"        case .square: return 4\n", "        case .square: return 4\n        case .triangle: return 3\n"}},
            {{"enum Shape {\n", "enum Shape {\n    case triangle\n"}, {"        case .circle: return 0\n", "        case .triangle: return 3\n        case .circle: return 0\n"}}),
      joined("swift/cases-added-by-both-with-their-sides", Topic::Kept, "Shape.swift", shape_swift,
             {{"    case square\n}", "    case square\n    case triangle\n}"}, {"        case .square: return 4\n", "        case .square: return 4\n        case .triangle: return 3\n"}},
             {{"enum Shape {\n", "enum Shape {\n    case line\n"}, {"        case .circle: return 0\n", "        case .line: return 1\n        case .circle: return 0\n"}}),
      clash("scala/field-added-to-case-class-vs-new-construction", "Conf.scala", conf_scala,
            {{"case class Conf(host: String, port: Int)", "case class Conf(host: String, port: Int, tls: Boolean)"}, {"Conf(\"localhost\", 8080)", "Conf(\"localhost\", 8080, false)"}},
            {{"  val local: Conf = Conf(\"localhost\", 8080)\n", "  val local: Conf = Conf(\"localhost\", 8080)\n  val test: Conf = Conf(\"test\", 9090)\n"}}),
      added("scala/vals-added-by-both", Topic::Kept, "Conf.scala", conf_scala,
            {{"  val local: Conf = Conf(\"localhost\", 8080)\n", "  val staging: Conf = Conf(\"staging\", 80)\n", "  val prod: Conf = Conf(\"prod\", 443)\n"}}),
      clash("scala/same-val-added-twice", "Conf.scala", conf_scala,
            {{"  val local: Conf = Conf(\"localhost\", 8080)\n", "  val local: Conf = Conf(\"localhost\", 8080)\n  val prod: Conf = Conf(\"prod\", 443)\n"}},
            {{"object Defaults {\n", "object Defaults {\n  val prod: Conf = Conf(\"prod.example\", 8443)\n"}}),
  };
}

// Many of these languages accept a repeated definition or resolve names only at run time, so a bad
// union may load without complaint and misbehave later. The edits keep both versions
// distinguishable by giving them different bodies or values.
std::vector<MergeScenario> script_cases() {
  // Associations, validations and a method give three kinds of insertion point. display_name is
  // not called elsewhere in the base, so renaming it needs no second edit on that side.
  const std::string model_rb = t(R"--(
class User < ApplicationRecord
  has_many :posts

  validates :email, presence: true

  def display_name
    name.presence || email
  end
end
)--");
  // Both route additions name the posts line as their anchor, which tests two insertions at one
  // place rather than at separated ones.
  const std::string routes_rb = t(R"--(
Rails.application.routes.draw do
  resources :users
  resources :posts

  root "home#index"
end
)--");
  // Raw literal, so the backslashes in the use line are single characters. The root route and the
  // users route act as two separate anchors for the duplicate case.
  const std::string routes_php = t(R"--(
<?php

use Illuminate\Support\Facades\Route;

Route::get('/', [HomeController::class, 'index']);
Route::get('/users', [UserController::class, 'index']);
)--");
  // Both entries end in a comma, including the last, so a key can be inserted after either one
  // without altering an existing line.
  const std::string config_php = t(R"--(
<?php

return [
    'name' => env('APP_NAME', 'Laravel'),
    'debug' => (bool) env('APP_DEBUG', false),
];
)--");
  // The table and the function are separate scopes for the same key name: depth may appear once in
  // M.defaults and again in another table without colliding.
  const std::string mod_lua = t(R"--(
local M = {}

M.defaults = {
  width = 80,
  height = 24,
}

function M.area(w, h)
  return w * h
end

return M
)--");
  // The hash is built from a plain list of pairs, in which Perl lets a later pair overwrite an
  // earlier one. The column alignment belongs to the search text, so it cannot be reformatted here
  // alone.
  const std::string perl = t(R"--(
use strict;
use warnings;

my %limits = (
    cpu    => 2,
    memory => 512,
);

sub limit {
    my ($name) = @_;
    return $limits{$name};
}

1;
)--");
  // summary_of() calls clean_data(), so a rename has to change the definition and this call
  // together to leave that side consistent.
  const std::string r_script = t(R"--(
clean_data <- function(df) {
  df[complete.cases(df), ]
}

summary_of <- function(df) {
  summary(clean_data(df))
}
)--");
  // Haskell wants the equations of one function next to each other. New area equations must be
  // inserted inside this group, and the edits place them directly after an existing equation.
  const std::string shape_hs = t(R"--(
module Shape where

data Shape
  = Circle Double
  | Square Double
  deriving (Show, Eq)

area :: Shape -> Double
area (Circle r) = pi * r * r
area (Square s) = s * s
)--");
  // The switch has no else prong, so Zig requires one for each enum field. Field and prong are
  // therefore added in pairs.
  const std::string zig = t(R"--(
const std = @import("std");

pub const Level = enum {
    debug,
    info,
};

pub fn name(l: Level) []const u8 {
    return switch (l) {
        .debug => "debug",
        .info => "info",
    };
}
)--");
  // Where a duplicate is accepted by the language, position decides which one survives. In the
  // Perl case disk => 20 goes before cpu and disk => 10 after memory, so the hash ends with 10.
  // The two Lua perimeter functions even agree, giving 10 for sides 2 and 3, so the clash rests on
  // the repeated name and not on the result. In R, rows_of() still calls clean_data() after the
  // rename and fails only when it runs. The Haskell union has four constructors and four
  // equations, so area stays total.
  return {
      added("ruby/validations-and-associations-added-by-both", Topic::Kept, "app/models/user.rb", model_rb,
            {{"  has_many :posts\n", "  has_many :comments\n", "  has_one :profile\n"},
             {"  validates :email, presence: true\n", "  validates :email, uniqueness: true\n", "  validates :name, length: { maximum: 50 }\n"}}),
      clash("ruby/same-method-added-twice", "app/models/user.rb", model_rb,
            {{"    name.presence || email\n  end\n", "    name.presence || email\n  end\n\n  def admin?\n    role == \"admin\"\n  end\n"}},
            {{"  has_many :posts\n", "  has_many :posts\n\n  def admin?\n    admin\n  end\n"}}),
      clash("ruby/method-renamed-vs-new-call", "app/models/user.rb", model_rb,
            {{"  def display_name\n", "  def label\n"}},
            {{"    name.presence || email\n  end\n", "    name.presence || email\n  end\n\n  def greeting\n    \"Hello, #{display_name}\"\n  end\n"}}),
      added_after("ruby/routes-added-by-both", "config/routes.rb", routes_rb, "  resources :posts\n", "  resources :comments\n", "  resources :tags\n"),
      clash("php/same-route-added-twice", "routes/web.php", routes_php,
            {{"Route::get('/users', [UserController::class, 'index']);\n", "Route::get('/users', [UserController::class, 'index']);\nRoute::get('/about', [PageController::class, 'about']);\n"}},
            {{"Route::get('/', [HomeController::class, 'index']);\n", "Route::get('/', [HomeController::class, 'index']);\nRoute::get('/about', [AboutController::class, 'show']);\n"}}),
      added_after("php/routes-added-by-both", "routes/web.php", routes_php, "Route::get('/users', [UserController::class, 'index']);\n",
                  "Route::get('/posts', [PostController::class, 'index']);\n", "Route::get('/tags', [TagController::class, 'index']);\n"),
      clash("php/same-config-key-added-twice", "config/app.php", config_php,
            {{"    'debug' => (bool) env('APP_DEBUG', false),\n", "    'debug' => (bool) env('APP_DEBUG', false),\n    'timezone' => 'UTC',\n"}},
            {{"    'name' => env('APP_NAME', 'Laravel'),\n", "    'name' => env('APP_NAME', 'Laravel'),\n    'timezone' => 'Europe/Berlin',\n"}}),
      added_after("php/config-keys-added-by-both", "config/app.php", config_php, "    'debug' => (bool) env('APP_DEBUG', false),\n",
                  "    'timezone' => 'UTC',\n", "    'locale' => 'en',\n"),
      clash("lua/same-table-key-added-twice", "mod.lua", mod_lua,
            {{"  height = 24,\n", "  height = 24,\n  depth = 1,\n"}}, {{"  width = 80,\n", "  depth = 8,\n  width = 80,\n"}}),
      clash("lua/same-function-added-twice", "mod.lua", mod_lua,
            {{"  return w * h\nend\n", "  return w * h\nend\n\nfunction M.perimeter(w, h)\n  return 2 * (w + h)\nend\n"}},
            {{"M.defaults = {\n", "function M.perimeter(w, h)\n  return w + w + h + h\nend\n\nM.defaults = {\n"}}),
      joined("lua/same-key-in-another-table", Topic::Plain, "mod.lua", mod_lua,
             {{"  height = 24,\n", "  height = 24,\n  depth = 1,\n"}},
             {{"  return w * h\nend\n", "  return w * h\nend\n\nM.limits = {\n  depth = 9,\n}\n"}}),
      added_after("lua/table-keys-added-by-both", "mod.lua", mod_lua, "  height = 24,\n", "  depth = 1,\n", "  color = \"red\",\n"),
      clash("perl/same-hash-key-added-twice", "limits.pl", perl,
            {{"    memory => 512,\n", "    memory => 512,\n    disk   => 10,\n"}}, {{"    cpu    => 2,\n", "    disk   => 20,\n    cpu    => 2,\n"}}),
      clash("r/function-renamed-vs-new-call", "analysis.R", r_script,
            {{"clean_data <- function(df) {", "drop_incomplete <- function(df) {"}, {"summary(clean_data(df))", "summary(drop_incomplete(df))"}},
            {{"  summary(clean_data(df))\n}\n", "  summary(clean_data(df))\n}\n\nrows_of <- function(df) {\n  nrow(clean_data(df))\n}\n"}}),
      joined("haskell/constructors-and-equations-added-by-both", Topic::Kept, "Shape.hs", shape_hs,
             {{"  | Square Double\n", "  | Square Double\n  | Rect Double Double\n"}, {"area (Square s) = s * s\n", "area (Square s) = s * s\narea (Rect w h) = w * h\n"}},
             {{"  = Circle Double\n", "  = Circle Double\n  | Triangle Double Double\n"}, {"area (Circle r) = pi * r * r\n", "area (Circle r) = pi * r * r\narea (Triangle b h) = b * h / 2\n"}}),
      clash("zig/same-enum-field-added-twice", "level.zig", zig,
            {{"    info,\n};", "    info,\n    warn,\n};"}, {"        .info => \"info\",\n", "        .info => \"info\",\n        .warn => \"warn\",\n"}},
            {{"    debug,\n    info,\n", "    debug,\n    warn,\n    info,\n"}, {"        .debug => \"debug\",\n", "        .debug => \"debug\",\n        .warn => \"warning\",\n"}}),
  };
}

// Covers Bash and PowerShell, which treat a repeat differently: Bash quietly replaces a function
// that is defined again, while PowerShell refuses a parameter list with the same name twice.
std::vector<MergeScenario> shell_cases() {
  // The closing lines of log() and build() serve as insertion points for new functions. The final
  // build call sits on its own line, and the search text for it starts with a line break so that
  // it matches a whole line.
  const std::string deploy = t(R"--(
#!/usr/bin/env bash
set -euo pipefail

SERVICES=(api web)

log() {
  echo "[deploy] $*"
}

build() {
  for s in "${SERVICES[@]}"; do
    log "building $s"
  done
}

build
)--");
  // The last parameter has no trailing comma. Anything added after $Force must also put a comma on
  // that line, whereas an insertion after $Environment brings its own.
  const std::string ps1 = t(R"--(
param(
    [string]$Environment = "dev",
    [switch]$Force
)

function Get-Target {
    return "app-$Environment"
}

Write-Host (Get-Target)
)--");
  // For cleanup(), the version removing build lands after log() and the one removing dist after
  // the build() function, so Bash would keep the dist version. The array case pairs a changed line
  // near the top with a line added at the end, and nothing overlaps. For PowerShell the union
  // would read Environment, Retries = 1, Force, Retries = 3.
  return {
      clash("sh/same-function-added-twice", "deploy.sh", deploy,
            {{"  echo \"[deploy] $*\"\n}\n", "  echo \"[deploy] $*\"\n}\n\ncleanup() {\n  rm -rf build\n}\n"}},
            {{"  done\n}\n", "  done\n}\n\ncleanup() {\n  rm -rf dist\n}\n"}}),
      joined("sh/array-elements-added-by-both", Topic::Kept, "deploy.sh", deploy,
             {{"SERVICES=(api web)", "SERVICES=(api web worker)"}}, {{"\nbuild\n", "\nbuild\nlog \"done\"\n"}}),
      clash("powershell/same-parameter-added-twice", "deploy.ps1", ps1,
            {{"    [switch]$Force\n", "    [switch]$Force,\n    [int]$Retries = 3\n"}},
            {{"    [string]$Environment = \"dev\",\n", "    [string]$Environment = \"dev\",\n    [int]$Retries = 1,\n"}}),
  };
}

// Mostly formats made of nested keys or named blocks, where whether a repeat is a fault depends on
// its scope. The edits must keep the indentation exact, because in the YAML bases it decides which
// mapping or list an added line joins.
std::vector<MergeScenario> infra_cases() {
  // The vars lines are indented by four spaces, and so are the task items. The last line closes
  // the only task, so text appended after it with four spaces and a dash starts a new task.
  const std::string playbook = t(R"--(
- hosts: web
  become: true
  vars:
    http_port: 80
    max_clients: 200
  tasks:
    - name: install nginx
      apt:
        name: nginx
        state: present
)--");
  // The tag is quoted because YAML would otherwise read 1.25 as a number. Keys added after
  // repository or tag belong to image, and keys added after port belong to service.
  const std::string values = t(R"--(
replicaCount: 1

image:
  repository: nginx
  tag: "1.25"

service:
  type: ClusterIP
  port: 80
)--");
  // Two blocks with different labels but the same type and default keys. A variable is identified
  // by its label, so the repeated inner keys are legal while a repeated label is not.
  const std::string variables_tf = t(R"--(
variable "region" {
  type    = string
  default = "eu-west-1"
}

variable "instance_type" {
  type    = string
  default = "t3.micro"
}
)--");
  // The padding before the equals signs is part of the search text. Inputs share one block with
  // source, so a name given twice in it is an error in Terraform.
  const std::string module_tf = t(R"--(
module "vpc" {
  source = "./modules/vpc"
  cidr   = "10.0.0.0/16"
  name   = "main"
}
)--");
  // buildInputs is a list, where elements may simply be appended, while mkShell receives an
  // attribute set, where a name may be defined once. The base offers both kinds of insertion
  // point.
  const std::string nix = t(R"--(
{ pkgs ? import <nixpkgs> {} }:

pkgs.mkShell {
  buildInputs = [
    pkgs.go
    pkgs.git
  ];
  shellHook = ''
    echo ready
  '';
}
)--");
  // deps already ends in a comma and closes on its own line, so each side can add a label as a
  // whole line.
  const std::string build = t(R"--(
load("@rules_go//go:def.bzl", "go_library")

go_library(
    name = "server",
    srcs = ["server.go"],
    deps = [
        "//lib/log",
    ],
)
)--");
  // Recipe bodies depend on their indentation, and a blank line separates recipes. The texts added
  // after the last recipe therefore begin with a line break.
  const std::string justfile = t(R"--(
default: build

build:
    cargo build

test:
    cargo test
)--");
  // Jobs are top-level keys named build and test, and the same words also appear in the stages
  // list and as stage values. Those repeats are legal because they are not keys of one mapping.
  const std::string gitlab = t(R"--(
stages:
  - build
  - test

build:
  stage: build
  script:
    - make

test:
  stage: test
  script:
    - make test
)--");
  // Hooks are list items under the one repository, so two additions with the same indentation
  // simply extend the list.
  const std::string precommit = t(R"--(
repos:
  - repo: https://github.com/pre-commit/pre-commit-hooks
    rev: v4.5.0
    hooks:
      - id: trailing-whitespace
      - id: end-of-file-fixer
)--");
  // Strict JSON without comments. Keys are inserted between existing members, so the added line
  // must end in a comma to keep the object valid.
  const std::string renovate = t(R"--(
{
  "extends": ["config:recommended"],
  "labels": ["dependencies"],
  "packageRules": [
    {
      "matchPackagePatterns": ["^eslint"],
      "groupName": "eslint"
    }
  ]
}
)--");
  // Duplicates are placed in the same scope but at different lines. For keepalive, 15 follows
  // http_port and 5 follows max_clients, both under vars. For the Nix attribute, the search text
  // spans the closing bracket and shellHook, so it lands in the attribute set and not in the list.
  // The GitLab search text for the build job ends with the blank line, and the replacement
  // restores one after lint, so the test job stays separated. In the Terraform pair, only one env
  // block has a default, so choosing either one changes whether callers must supply a value.
  return {
      clash("ansible/same-var-added-twice", "site.yml", playbook,
            {{"    max_clients: 200\n", "    max_clients: 200\n    keepalive: 5\n"}}, {{"    http_port: 80\n", "    http_port: 80\n    keepalive: 15\n"}}),
      added_after("ansible/tasks-added-by-both", "site.yml", playbook, "        state: present\n",
                  "    - name: start nginx\n      service:\n        name: nginx\n        state: started\n",
                  "    - name: open port\n      ufw:\n        rule: allow\n        port: \"80\"\n"),
      clash("helm/same-value-added-twice", "values.yaml", values,
            {{"  tag: \"1.25\"\n", "  tag: \"1.25\"\n  pullPolicy: IfNotPresent\n"}}, {{"  repository: nginx\n", "  repository: nginx\n  pullPolicy: Always\n"}}),
      added_after("helm/values-added-by-both", "values.yaml", values, "  port: 80\n", "  targetPort: 8080\n", "  nodePort: 30080\n"),
      clash("terraform/same-variable-added-twice", "variables.tf", variables_tf,
            {{"  default = \"t3.micro\"\n}\n", "  default = \"t3.micro\"\n}\n\nvariable \"env\" {\n  type    = string\n  default = \"dev\"\n}\n"}},
            {{"  default = \"eu-west-1\"\n}\n", "  default = \"eu-west-1\"\n}\n\nvariable \"env\" {\n  type = string\n}\n"}}),
      clash("terraform/same-module-input-added-twice", "main.tf", module_tf,
            {{"  name   = \"main\"\n", "  name   = \"main\"\n  azs    = 2\n"}}, {{"  cidr   = \"10.0.0.0/16\"\n", "  cidr   = \"10.0.0.0/16\"\n  azs    = 3\n"}}),
      added_after("terraform/module-inputs-added-by-both", "main.tf", module_tf, "  name   = \"main\"\n", "  azs    = 2\n", "  nat    = true\n"),
      added_after("nix/build-inputs-added-by-both", "shell.nix", nix, "    pkgs.git\n", "    pkgs.gopls\n", "    pkgs.delve\n"),
      clash("nix/same-attribute-added-twice", "shell.nix", nix,
            {{"  ];\n  shellHook", "  ];\n  CGO_ENABLED = \"0\";\n  shellHook"}}, {{"pkgs.mkShell {\n", "pkgs.mkShell {\n  CGO_ENABLED = \"1\";\n"}}),
      added_after("bazel/deps-added-by-both", "BUILD.bazel", build, "        \"//lib/log\",\n", "        \"//lib/metrics\",\n", "        \"//lib/trace\",\n"),
      clash("bazel/same-target-added-twice", "BUILD.bazel", build,
            {{"        \"//lib/log\",\n    ],\n)\n", "        \"//lib/log\",\n    ],\n)\n\ngo_library(\n    name = \"client\",\n    srcs = [\"client.go\"],\n)\n"}},
            {{"load(\"@rules_go//go:def.bzl\", \"go_library\")\n", "load(\"@rules_go//go:def.bzl\", \"go_library\")\n\ngo_library(\n    name = \"client\",\n    srcs = [\"client/main.go\"],\n)\n"}}),
      clash("just/same-recipe-added-twice", "justfile", justfile,
            {{"    cargo test\n", "    cargo test\n\nlint:\n    cargo clippy\n"}}, {{"    cargo build\n", "    cargo build\n\nlint:\n    cargo fmt --check\n"}}),
      added_after("just/recipes-added-by-both", "justfile", justfile, "    cargo test\n", "\nlint:\n    cargo clippy\n", "\nfmt:\n    cargo fmt\n"),
      clash("gitlab/same-job-added-twice", ".gitlab-ci.yml", gitlab,
            {{"    - make test\n", "    - make test\n\nlint:\n  stage: test\n  script:\n    - make lint\n"}},
            {{"    - make\n\n", "    - make\n\nlint:\n  stage: build\n  script:\n    - golangci-lint run\n\n"}}),
      added_after("gitlab/jobs-added-by-both", ".gitlab-ci.yml", gitlab, "    - make test\n",
                  "\nlint:\n  stage: test\n  script:\n    - make lint\n", "\ndocs:\n  stage: test\n  script:\n    - make docs\n"),
      added_after("precommit/hooks-added-by-both", ".pre-commit-config.yaml", precommit, "      - id: end-of-file-fixer\n",
                  "      - id: check-yaml\n", "      - id: check-added-large-files\n"),
      clash("renovate/same-key-added-twice", "renovate.json", renovate,
            {{"  \"labels\": [\"dependencies\"],\n", "  \"labels\": [\"dependencies\"],\n  \"schedule\": [\"before 6am\"],\n"}},
            {{"  \"extends\": [\"config:recommended\"],\n", "  \"extends\": [\"config:recommended\"],\n  \"schedule\": [\"every weekend\"],\n"}}),
  };
}

// Here identity is often more than a name: a message with its context, a key with its document, or
// a row with its table. Legal cases repeat part of that identity, while the clashes repeat the
// whole.
std::vector<MergeScenario> document_cases() {
  // In a raw literal the \n in the Content-Type line stays a backslash and a letter, as the
  // catalogue format expects, and does not become a line break.
  const std::string po = t(R"--(
msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "Hello"
msgstr "Hallo"

msgid "Goodbye"
msgstr "Auf Wiedersehen"
)--");
  // The backslashes are single here but doubled in the edits below, which use ordinary string
  // literals. Both spellings must yield the same characters for the search text to match.
  const std::string latex = t(R"--(
\documentclass{article}
\usepackage{amsmath}

\newcommand{\R}{\mathbb{R}}

\begin{document}
Let $x \in \R$.
\end{document}
)--");
  // The label line refers to the section that follows it, so an inserted label is given its own
  // heading. Underlines must be at least as long as their titles, as with the eleven dashes under
  // Quick start.
  const std::string rst = t(R"--(
Guide
=====

.. _install:

Install
-------

Run the installer.
)--");
  // The comment line makes this invalid for a strict JSON parser. target is the last member and
  // lacks a comma, so a side that appends after it has to rewrite that line as well.
  const std::string jsonc = t(R"--(
{
  // Compiler settings.
  "compilerOptions": {
    "strict": true,
    "target": "es2022"
  }
}
)--");
  // name appears under both headers without conflict, since each header opens its own table.
  // Double brackets append an element to the bin array, so the header itself may be repeated.
  const std::string toml = t(R"--(
[package]
name = "tool"
version = "0.1.0"

[[bin]]
name = "tool"
path = "src/main.rs"
)--");
  // The --- line starts a second document. apiVersion, kind and metadata occur twice in the text
  // but once per document, so a check for repeated keys has to restart at the separator.
  const std::string multi = t(R"--(
apiVersion: v1
kind: ConfigMap
metadata:
  name: app
data:
  mode: prod
---
apiVersion: v1
kind: Service
metadata:
  name: app
spec:
  port: 80
)--");
  // development and test both pull in defaults through the merge key, so a key added under
  // defaults reaches both of them. The << key recurs legally because it sits in different
  // mappings.
  const std::string anchors = t(R"--(
defaults: &defaults
  adapter: postgres
  pool: 5

development:
  <<: *defaults
  database: dev

test:
  <<: *defaults
  database: test
)--");
  // Values are quoted, so a key has to be recognised by the part before the equals sign, whatever
  // the quoted text contains.
  const std::string env = t(R"--(
APP_NAME="My App"
DATABASE_URL="postgres://localhost/app"
)--");
  // The migration number appears in a comment and again as a row in schema_version. Two migrations
  // can thus create different tables and still collide on the number.
  const std::string migrations = t(R"--(
-- 001: users
CREATE TABLE users (id INTEGER PRIMARY KEY);
INSERT INTO schema_version (version) VALUES (1);

-- 002: posts
CREATE TABLE posts (id INTEGER PRIMARY KEY, user_id INTEGER);
INSERT INTO schema_version (version) VALUES (2);
)--");
  // Save under the contexts menu and button makes two separate messages, while without a context
  // the same msgid is a duplicate. In the YAML clash both type keys land under spec, NodePort
  // before port and ClusterIP after it. The migration clash is unusual in that both sides insert
  // after the same line: tags and likes are different tables, but each records version 3. Its
  // look-alike reuses the values 2 and 1 in audit_version and seed_version, so no row repeats
  // within one table.
  return {
      added_after("po/messages-added-by-both", "locale/de.po", po, "msgstr \"Auf Wiedersehen\"\n",
                  "\nmsgid \"Save\"\nmsgstr \"Speichern\"\n", "\nmsgid \"Cancel\"\nmsgstr \"Abbrechen\"\n"),
      joined("po/same-message-under-two-contexts", Topic::Plain, "locale/de.po", po,
             {{"msgstr \"Auf Wiedersehen\"\n", "msgstr \"Auf Wiedersehen\"\n\nmsgctxt \"menu\"\nmsgid \"Save\"\nmsgstr \"Speichern\"\n"}},
             {{"msgstr \"Hallo\"\n", "msgstr \"Hallo\"\n\nmsgctxt \"button\"\nmsgid \"Save\"\nmsgstr \"Sichern\"\n"}}),
      clash("po/same-message-added-twice", "locale/de.po", po,
            {{"msgstr \"Auf Wiedersehen\"\n", "msgstr \"Auf Wiedersehen\"\n\nmsgid \"Save\"\nmsgstr \"Speichern\"\n"}},
            {{"msgstr \"Hallo\"\n", "msgstr \"Hallo\"\n\nmsgid \"Save\"\nmsgstr \"Sichern\"\n"}}),
      clash("latex/same-command-defined-twice", "paper.tex", latex,
            {{"\\newcommand{\\R}{\\mathbb{R}}\n", "\\newcommand{\\R}{\\mathbb{R}}\n\\newcommand{\\N}{\\mathbb{N}}\n"}},
            {{"\\usepackage{amsmath}\n", "\\usepackage{amsmath}\n\\newcommand{\\N}{\\mathbf{N}}\n"}}),
      added_after("latex/packages-added-by-both", "paper.tex", latex, "\\usepackage{amsmath}\n", "\\usepackage{graphicx}\n", "\\usepackage{hyperref}\n"),
      clash("rst/same-label-added-twice", "guide.rst", rst,
            {{"Run the installer.\n", "Run the installer.\n\n.. _usage:\n\nUsage\n-----\n\nRun the tool.\n"}},
            {{"Guide\n=====\n", "Guide\n=====\n\n.. _usage:\n\nQuick start\n-----------\n\nRead on.\n"}}),
      clash("jsonc/same-option-added-twice", "settings.jsonc", jsonc,
            {{"    \"target\": \"es2022\"\n", "    \"target\": \"es2022\",\n    \"module\": \"esnext\"\n"}},
            {{"    \"strict\": true,\n", "    \"strict\": true,\n    \"module\": \"commonjs\",\n"}}),
      joined("jsonc/options-added-by-both-with-comments", Topic::Kept, "settings.jsonc", jsonc,
             {{"    \"strict\": true,\n", "    \"strict\": true,\n    // Emit declarations.\n    \"declaration\": true,\n"}},
             {{"    \"target\": \"es2022\"\n", "    \"target\": \"es2022\",\n    \"sourceMap\": true\n"}}),
      added_after("toml/array-tables-added-by-both", "Cargo.toml", toml, "path = \"src/main.rs\"\n",
                  "\n[[bin]]\nname = \"tool-gen\"\npath = \"src/gen.rs\"\n", "\n[[bin]]\nname = \"tool-check\"\npath = \"src/check.rs\"\n"),
      joined("yaml/key-of-one-document-added-in-another", Topic::Kept, "app.yaml", multi,
             {{"  mode: prod\n", "  mode: prod\n  level: info\n"}}, {{"  port: 80\n", "  port: 80\n  type: ClusterIP\n"}}),
      clash("yaml/same-key-added-twice-in-one-document", "app.yaml", multi,
            {{"  port: 80\n", "  port: 80\n  type: ClusterIP\n"}}, {{"spec:\n", "spec:\n  type: NodePort\n"}}),
      added("yaml/keys-added-to-anchor-and-alias", Topic::Kept, "database.yml", anchors,
            {{"  pool: 5\n", "  timeout: 5000\n", "  encoding: unicode\n"}}),
      clash("env/same-quoted-key-added-twice", ".env", env,
            {{"DATABASE_URL=\"postgres://localhost/app\"\n", "DATABASE_URL=\"postgres://localhost/app\"\nREDIS_URL=\"redis://localhost:6379\"\n"}},
            {{"APP_NAME=\"My App\"\n", "APP_NAME=\"My App\"\nREDIS_URL=\"redis://cache:6379\"\n"}}),
      joined("sql/same-version-row-in-two-tables", Topic::Plain, "migrations.sql", migrations,
             {{"schema_version (version) VALUES (2);\n", "schema_version (version) VALUES (2);\n"
                                                         "INSERT INTO audit_version (version) VALUES (2);\n"}},
             {{"schema_version (version) VALUES (1);\n", "schema_version (version) VALUES (1);\n"
                                                         "INSERT INTO seed_version (version) VALUES (1);\n"}}),
      clash("sql/migration-number-taken-by-both", "migrations.sql", migrations,
            {{"VALUES (2);\n", "VALUES (2);\n\n-- 003: tags\nCREATE TABLE tags (id INTEGER PRIMARY KEY);\n"
                              "INSERT INTO schema_version (version) VALUES (3);\n"}},
            {{"VALUES (2);\n", "VALUES (2);\n\n-- 003: likes\nCREATE TABLE likes (id INTEGER PRIMARY KEY);\n"
                              "INSERT INTO schema_version (version) VALUES (3);\n"}}),
  };
}

}  // namespace

// Joins the groups into one list, in the order they are named below. The group functions are local
// to this source file, so a new group produces no scenarios until it is added to that list.
std::vector<MergeScenario> round_four_systems_edits() {
  std::vector<MergeScenario> all;
  // The braced list holds function pointers, and its type can be deduced only if all of them have
  // the same signature. A group that takes a parameter would not compile here.
  for (auto part : {jvm_and_apple_cases, script_cases, shell_cases, infra_cases, document_cases}) {
    // The vector returned by part() is a temporary that the range loop keeps alive until it
    // finishes, so taking its elements by reference and moving the strings out of them is valid.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
