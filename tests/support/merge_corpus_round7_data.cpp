// Everyday parallel edits of server and service configuration, rule files
// where order decides, monitoring and deployment files, build files,
// manifests, notebooks, documents, database changes, resources and the
// languages no analyzer reads: the last matching rule, regular-expression
// locations, repeated keys that are lists, one name given twice, numbers
// both sides take next, one list item set twice, lists whose last item
// gains a separator, closed sets against new exhaustive matches, instances
// given twice and one-line lists both extend. Each fault beside a legal
// look-alike.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// Files where the last (or first) matching rule decides.
std::vector<MergeScenario> rule_order_cases() {
  // The two folder rules share no path, and the catch-all stands above them because a later match
  // overrides an earlier one. An appended rule therefore outranks these lines: docs/api/intro.md
  // goes to the writers if the *.md rule comes last, and to the backend team if /docs/api/ does.
  const std::string owners = t(R"--(
# Default owners
*             @acme/core
/docs/        @acme/docs
/services/    @acme/backend
)--");
  const std::string dockerignore = t(R"--(
.git
node_modules
*.md
)--");
  // The last line ignores the contents of logs rather than the folder itself. Git can't bring back
  // a file whose parent folder is ignored, so writing logs/ here would make the appended
  // !logs/.gitkeep useless and empty the clash of meaning.
  const std::string gitignore = t(R"--(
__pycache__/
.venv/
logs/*
)--");
  const std::string attributes = t(R"--(
* text=auto
*.sh text eol=lf
)--");
  // nginx tries regular-expression locations from top to bottom and stops at the first match,
  // unlike prefix locations, where the longest match counts. The .php block gives both sides a
  // regex location to insert in front of.
  const std::string nginx = t(R"--(
server {
    listen 80;
    server_name shop.example.com;

    location / {
        root /srv/shop;
    }

    location ~ \.php$ {
        fastcgi_pass unix:/run/php/php-fpm.sock;
    }
}
)--");
  // Members of an upstream block form a pool, so two servers added under the same line can stand
  // in either order. This makes the group the legal counterpart of the ordered locations above.
  const std::string upstream = t(R"--(
upstream api {
    server 10.0.0.11:8080;
    server 10.0.0.12:8080;
}

server {
    listen 80;

    location /api/ {
        proxy_pass http://api;
    }
}
)--");
  // Rewrite rules run from top to bottom, and L ends the pass at a match. If the general blog rule
  // lands above the one for blog/archive, that path is sent to /news/archive and the narrower rule
  // is not reached.
  const std::string htaccess = t(R"--(
RewriteEngine On
RewriteRule ^old-shop/(.*)$ /shop/$1 [R=301,L]
RewriteRule ^index\.php$ - [L]
)--");
  // Opening line of the PHP location, used both as the text to find and as the tail of each
  // replacement. Because the replacement ends with it, the new block lands before the PHP location
  // and that location stays whole.
  const std::string php_anchor = "    location ~ \\.php$ {\n";
  // A clash here needs one path that both new patterns match and for which they give different
  // outcomes: /admin/logo.png meets both nginx locations, one denying and one setting an expiry. A
  // legal twin needs patterns with no such path, such as *.psd and *.mp4, or lines with the same
  // effect. The insertion cases give the new lines alone, while the nginx clash is written as
  // replacements and must repeat its anchor, or the PHP location would lose its opening line.
  return {
      added_clash("codeowners/overlapping-rules-appended-by-both", ".github/CODEOWNERS", owners,
                  "/services/    @acme/backend\n", "/docs/api/    @acme/backend\n", "*.md          @acme/writers\n"),
      added("codeowners/rules-for-two-new-top-folders-appended", Topic::Kept, ".github/CODEOWNERS", owners,
            {{"/services/    @acme/backend\n", "/infra/       @acme/platform\n", "/mobile/      @acme/apps\n"}}),
      added_clash("dockerignore/negation-and-folder-appended-by-both", ".dockerignore", dockerignore, "*.md\n",
                  "!docs/*.md\n", "docs/\n"),
      added("dockerignore/exclusions-appended-by-both", Topic::Kept, ".dockerignore", dockerignore,
            {{"*.md\n", "coverage/\n", "*.log\n"}}),
      added_clash("gitignore/kept-file-and-hidden-files-appended-by-both", ".gitignore", gitignore, "logs/*\n",
                  "!logs/.gitkeep\n", "logs/.*\n"),
      added_clash("gitattributes/overlapping-rules-appended-by-both", ".gitattributes", attributes,
                  "*.sh text eol=lf\n", "*.svg text eol=lf\n", "assets/** -text\n"),
      added("gitattributes/lfs-rules-for-two-extensions", Topic::Kept, ".gitattributes", attributes,
            {{"*.sh text eol=lf\n", "*.psd filter=lfs diff=lfs merge=lfs -text\n",
              "*.mp4 filter=lfs diff=lfs merge=lfs -text\n"}}),
      clash("nginx/regex-locations-inserted-at-one-place", "sites/shop.conf", nginx,
            {{php_anchor, "    location ~ ^/admin/ {\n        deny all;\n    }\n\n" + std::string(php_anchor)}},
            {{php_anchor, "    location ~* \\.(png|css|js)$ {\n        expires 30d;\n    }\n\n" + std::string(php_anchor)}}),
      added("nginx/upstream-servers-added-by-both", Topic::Kept, "sites/api.conf", upstream,
            {{"    server 10.0.0.12:8080;\n", "    server 10.0.0.13:8080;\n", "    server 10.0.0.14:8080 backup;\n"}}),
      added_clash("apache/rewrite-rules-inserted-at-one-place", "public/.htaccess", htaccess,
                  "RewriteRule ^old-shop/(.*)$ /shop/$1 [R=301,L]\n", "RewriteRule ^blog/(.*)$ /news/$1 [R=301,L]\n",
                  "RewriteRule ^blog/archive$ /archive [R=301,L]\n"),
  };
}

// Service units, schedules and tables of names.
std::vector<MergeScenario> service_cases() {
  // The unit holds one directive of each kind the cases need: ExecStartPre may be repeated and
  // runs in file order, After takes a list separated by spaces, and User and Restart lie far
  // enough apart for two separate insertions.
  const std::string unit = t(R"--(
[Unit]
Description=Shop API
After=network.target

[Service]
User=shop
ExecStartPre=/usr/local/bin/shop-api check-config
ExecStart=/usr/local/bin/shop-api serve
Restart=on-failure

[Install]
WantedBy=multi-user.target
)--");
  // Cron treats each job line on its own, so two different jobs can be appended in either order.
  // The column comment serves as an anchor above the first job, which keeps the two backup lines
  // of the clash apart.
  const std::string crontab = t(R"--(
MAILTO=ops@example.com
SHELL=/bin/bash

# m h dom mon dow command
*/10 * * * * /opt/shop/bin/sync-stock
15 1 * * * /opt/shop/bin/rotate-logs
)--");
  // The runs of spaces between address and name are part of the anchors in the edits below, so
  // realigning these columns means changing those strings as well.
  const std::string hosts = t(R"--(
127.0.0.1   localhost
::1         localhost
10.0.0.5    db.internal
10.0.0.6    cache.internal
)--");
  // The base has a general section and a Python one, which leaves a place between them and a place
  // at the end. Sections are read from top to bottom and a later match overrides an earlier one.
  const std::string editorconfig = t(R"--(
root = true

[*]
charset = utf-8
end_of_line = lf

[*.py]
indent_size = 4
)--");
  // The clashes marked as apart put their two lines at different anchors, so no line is touched by
  // both sides and a merge by lines alone would go through. Environment=SHOP_WORKERS=4 lands under
  // User and =8 under Restart, and systemd then uses 8. The two backup jobs would run at 02:30 and
  // at 03:00. In the editorconfig pair, a .yml file matches both new sections and ends with an
  // indent of 4, while .yaml matches just the first and keeps 2. The After case accepts both
  // orders of the added names.
  return {
      added("systemd/start-steps-added-by-both", Topic::Kept, "deploy/shop-api.service", unit,
            {{"ExecStartPre=/usr/local/bin/shop-api check-config\n", "ExecStartPre=/usr/bin/mkdir -p /run/shop\n",
              "ExecStartPre=/usr/local/bin/shop-api migrate\n"}}),
      {"systemd/after-line-extended-by-both", Topic::Kept, "deploy/shop-api.service", unit,
       edit(unit, {{"After=network.target\n", "After=network.target postgresql.service\n"}}),
       edit(unit, {{"After=network.target\n", "After=network.target redis.service\n"}}),
       {edit(unit, {{"After=network.target\n", "After=network.target postgresql.service redis.service\n"}}),
        edit(unit, {{"After=network.target\n", "After=network.target redis.service postgresql.service\n"}})}},
      clash("systemd/same-environment-variable-set-twice-apart", "deploy/shop-api.service", unit,
            {{"User=shop\n", "User=shop\nEnvironment=SHOP_WORKERS=4\n"}},
            {{"Restart=on-failure\n", "Restart=on-failure\nEnvironment=SHOP_WORKERS=8\n"}}),
      added("cron/jobs-added-at-the-end-by-both", Topic::Kept, "deploy/crontab", crontab,
            {{"15 1 * * * /opt/shop/bin/rotate-logs\n", "0 3 * * * /opt/shop/bin/backup\n",
              "*/30 * * * * /opt/shop/bin/refresh-prices\n"}}),
      clash("cron/same-command-scheduled-twice-apart", "deploy/crontab", crontab,
            {{"# m h dom mon dow command\n", "# m h dom mon dow command\n0 3 * * * /opt/shop/bin/backup\n"}},
            {{"15 1 * * * /opt/shop/bin/rotate-logs\n", "15 1 * * * /opt/shop/bin/rotate-logs\n30 2 * * * /opt/shop/bin/backup\n"}}),
      added("hosts/names-added-by-both", Topic::Kept, "deploy/hosts", hosts,
            {{"10.0.0.6    cache.internal\n", "10.0.0.7    search.internal\n", "10.0.0.8    queue.internal\n"}}),
      clash("hosts/same-name-given-two-addresses-apart", "deploy/hosts", hosts,
            {{"10.0.0.5    db.internal\n", "10.0.0.5    db.internal\n10.0.0.9    metrics.internal\n"}},
            {{"10.0.0.6    cache.internal\n", "10.0.0.6    cache.internal\n10.0.0.19   metrics.internal\n"}}),
      clash("editorconfig/overlapping-sections-added-by-both", ".editorconfig", editorconfig,
            {{"end_of_line = lf\n", "end_of_line = lf\n\n[*.{yml,yaml}]\nindent_size = 2\n"}},
            {{"[*.py]\nindent_size = 4\n", "[*.py]\nindent_size = 4\n\n[*.yml]\nindent_size = 4\n"}}),
  };
}

// Monitoring, tracing and deployment files.
std::vector<MergeScenario> monitoring_cases() {
  // Job names must be unique within scrape_configs. Two jobs give one insertion point between them
  // and one at the end, so the postgres job can arrive twice without the edits touching.
  const std::string prometheus = t(R"--(
global:
  scrape_interval: 30s

scrape_configs:
  - job_name: api
    static_configs:
      - targets: ["api:9100"]
  - job_name: worker
    static_configs:
      - targets: ["worker:9100"]
)--");
  // A pipeline refers to receivers, processors and exporters by the names declared above it. Both
  // otel cases rest on this link: a name changed in one place must change in the other, and an
  // added processor takes effect once a pipeline lists it.
  const std::string otel = t(R"--(
receivers:
  otlp:
    protocols:
      grpc:

processors:
  batch:

exporters:
  otlphttp:
    endpoint: https://collector.example.com

service:
  pipelines:
    traces:
      receivers: [otlp]
      processors: [batch]
      exporters: [otlphttp]
)--");
  // Literals under one generator become keys of one config map, so a key may appear once.
  // LOG_LEVEL and REGION serve as the upper and lower anchor for the two CACHE_TTL lines, 60 and
  // 300.
  const std::string kustomization = t(R"--(
apiVersion: kustomize.config.k8s.io/v1beta1
kind: Kustomization
resources:
  - deployment.yaml
  - service.yaml
configMapGenerator:
  - name: api-env
    literals:
      - LOG_LEVEL=info
      - REGION=eu-west-1
)--");
  // The tags map separates two places at the top level: after instance_type and after the closing
  // brace. The clash sets desired_count to 3 in the first and to 4 in the second, and both are the
  // same top-level variable.
  const std::string tfvars = t(R"--(
region        = "eu-west-1"
instance_type = "t3.small"

tags = {
  team = "shop"
}
)--");
  // Both resources carry the label logs but differ in type, so their addresses differ. The
  // versioning resource reads the bucket's id, which gives the rename one existing reference to
  // update.
  const std::string tf = t(R"--(
resource "aws_s3_bucket" "logs" {
  bucket = "shop-logs"
}

resource "aws_s3_bucket_versioning" "logs" {
  bucket = aws_s3_bucket.logs.id
  versioning_configuration {
    status = "Enabled"
  }
}
)--");
  // A complete rename of the bucket as one side would make it: the declaration, the reference
  // inside the versioning resource, and a moved block that maps the old address to the new one so
  // that Terraform keeps the existing bucket. The versioning resource keeps its own label. The
  // first pair includes the resource type, because the label "logs" also occurs on the other
  // resource.
  const Changes bucket_renamed = {
      {"resource \"aws_s3_bucket\" \"logs\" {", "resource \"aws_s3_bucket\" \"access_logs\" {"},
      {"  bucket = aws_s3_bucket.logs.id\n", "  bucket = aws_s3_bucket.access_logs.id\n"},
      {"    status = \"Enabled\"\n  }\n}\n",
       "    status = \"Enabled\"\n  }\n}\n\nmoved {\n  from = aws_s3_bucket.logs\n  to   = aws_s3_bucket.access_logs\n}\n"}};
  // Last line of the traces pipeline and of the whole file. The new metrics pipeline is written
  // after it, so its four-space indent makes it a sibling of traces under pipelines.
  const std::string pipeline_tail = "      exporters: [otlphttp]\n";
  // Two clashes here are broken references rather than repeated names. In the otel one, the
  // receiver becomes otlp/app while the new metrics pipeline still asks for otlp, which is then
  // declared nowhere. In the Terraform one, the new public access block reads
  // aws_s3_bucket.logs.id after the bucket has become access_logs. The processors case has a
  // single accepted result, because one side inserts before batch and the other after it:
  // [memory_limiter, batch, attributes/env] is the sole order that respects both edits.
  return {
      clash("prometheus/same-job-name-added-twice", "monitoring/prometheus.yml", prometheus,
            {{"      - targets: [\"api:9100\"]\n",
              "      - targets: [\"api:9100\"]\n  - job_name: postgres\n    static_configs:\n      - targets: [\"db:9187\"]\n"}},
            {{"      - targets: [\"worker:9100\"]\n",
              "      - targets: [\"worker:9100\"]\n  - job_name: postgres\n    static_configs:\n      - targets: [\"pg-exporter:9187\"]\n"}}),
      added("prometheus/jobs-appended-by-both", Topic::Kept, "monitoring/prometheus.yml", prometheus,
            {{"      - targets: [\"worker:9100\"]\n",
              "  - job_name: postgres\n    static_configs:\n      - targets: [\"db:9187\"]\n",
              "  - job_name: redis\n    static_configs:\n      - targets: [\"redis:9121\"]\n"}}),
      clash("otel/receiver-renamed-vs-new-pipeline-using-it", "otel/collector.yaml", otel,
            {{"  otlp:\n", "  otlp/app:\n"}, {"      receivers: [otlp]\n", "      receivers: [otlp/app]\n"}},
            {{pipeline_tail, std::string(pipeline_tail) +
                                 "    metrics:\n      receivers: [otlp]\n      processors: [batch]\n      exporters: [otlphttp]\n"}}),
      given("otel/processors-added-and-listed-by-both", Topic::Kept, "otel/collector.yaml", otel,
            {{"processors:\n  batch:\n", "processors:\n  memory_limiter:\n    check_interval: 1s\n    limit_mib: 512\n  batch:\n"},
             {"      processors: [batch]\n", "      processors: [memory_limiter, batch]\n"}},
            {{"processors:\n  batch:\n", "processors:\n  batch:\n  attributes/env:\n    actions:\n      - key: env\n"
                                        "        value: prod\n        action: insert\n"},
             {"      processors: [batch]\n", "      processors: [batch, attributes/env]\n"}},
            {edit(otel, {{"processors:\n  batch:\n",
                          "processors:\n  memory_limiter:\n    check_interval: 1s\n    limit_mib: 512\n  batch:\n"
                          "  attributes/env:\n    actions:\n      - key: env\n        value: prod\n        action: insert\n"},
                         {"      processors: [batch]\n", "      processors: [memory_limiter, batch, attributes/env]\n"}})}),
      added("kustomize/literals-added-by-both", Topic::Kept, "deploy/overlays/prod/kustomization.yaml", kustomization,
            {{"      - REGION=eu-west-1\n", "      - CACHE_TTL=300\n", "      - FEATURE_SEARCH=on\n"}}),
      clash("kustomize/same-literal-set-twice-apart", "deploy/overlays/prod/kustomization.yaml", kustomization,
            {{"      - LOG_LEVEL=info\n", "      - CACHE_TTL=60\n      - LOG_LEVEL=info\n"}},
            {{"      - REGION=eu-west-1\n", "      - REGION=eu-west-1\n      - CACHE_TTL=300\n"}}),
      clash("tfvars/same-variable-set-twice-apart", "env/prod.tfvars", tfvars,
            {{"instance_type = \"t3.small\"\n", "instance_type = \"t3.small\"\ndesired_count = 3\n"}},
            {{"  team = \"shop\"\n}\n", "  team = \"shop\"\n}\n\ndesired_count = 4\n"}}),
      added("tfvars/variables-added-by-both", Topic::Kept, "env/prod.tfvars", tfvars,
            {{"instance_type = \"t3.small\"\n", "desired_count = 3\n", "enable_cdn    = true\n"}}),
      clash("terraform/bucket-moved-vs-new-reference", "infra/logs.tf", tf, bucket_renamed,
            {{"    status = \"Enabled\"\n  }\n}\n",
              "    status = \"Enabled\"\n  }\n}\n\nresource \"aws_s3_bucket_public_access_block\" \"logs\" {\n"
              "  bucket                  = aws_s3_bucket.logs.id\n  block_public_acls       = true\n}\n"}}),
  };
}

// Build files and version catalogues.
std::vector<MergeScenario> build_cases() {
  // The last source has no trailing comma, and this drives the Meson case: a side that appends a
  // file must first add a comma to 'cart.c', so both sides change that same line.
  const std::string meson = t(R"--(
project('shop', 'c')

sources = files(
  'main.c',
  'cart.c'
)

executable('shop', sources)
)--");
  // The cart target depends on :util, so renaming util touches two places in the base. That deps
  // line together with the closing parenthesis ends the file and serves as the anchor for appended
  // targets.
  const std::string bazel = t(R"--(
load("@rules_cc//cc:defs.bzl", "cc_library", "cc_test")

cc_library(
    name = "util",
    srcs = ["util.cc"],
    hdrs = ["util.h"],
)

cc_library(
    name = "cart",
    srcs = ["cart.cc"],
    deps = [":util"],
)
)--");
  // The kotlin version is referred to twice, by a library and by the plugin, and ktor once. A
  // rename of kotlin must follow both references, while the ktor reference is unique enough to
  // serve as an anchor.
  const std::string catalog = t(R"--(
[versions]
kotlin = "1.9.22"
ktor = "2.3.7"

[libraries]
ktor-server-core = { module = "io.ktor:ktor-server-core", version.ref = "ktor" }
kotlin-test = { module = "org.jetbrains.kotlin:kotlin-test", version.ref = "kotlin" }

[plugins]
kotlin-jvm = { id = "org.jetbrains.kotlin.jvm", version.ref = "kotlin" }
)--");
  // All sources stand on one line, so two sides that each add a file necessarily change the same
  // line. The edits include the closing parenthesis to fix the place where new names go.
  const std::string cmake = t(R"--(
cmake_minimum_required(VERSION 3.20)
project(shop C)

add_executable(shop main.c cart.c)
target_link_libraries(shop PRIVATE m)
)--");
  // A test target that depends on :util by name, shared by two cases: beside the rename of util it
  // is a broken reference, and beside a new orders library it is a legal addition. The empty line
  // at its start keeps it apart from the target it is appended to.
  const std::string cc_test = t(R"--(

cc_test(
    name = "util_test",
    srcs = ["util_test.cc"],
    deps = [":util"],
)
)--");
  // The Meson case can't be met by stacking the added lines: 'orders.c' followed by 'payments.c'
  // needs a comma that neither side wrote there, so the two accepted texts put it in. In the
  // version rename, the anchors begin at kotlin-test and kotlin.jvm, because version.ref =
  // "kotlin" alone occurs twice. The side that adds kotlin-reflect still refers to kotlin, a key
  // the rename removed. In the legal catalogue case both sides add a version and a library that
  // refers to it, so the insertions at both anchors must survive together.
  return {
      {"meson/sources-appended-after-an-item-without-comma", Topic::Kept, "meson.build", meson,
       edit(meson, {{"  'cart.c'\n", "  'cart.c',\n  'orders.c'\n"}}),
       edit(meson, {{"  'cart.c'\n", "  'cart.c',\n  'payments.c'\n"}}),
       {edit(meson, {{"  'cart.c'\n", "  'cart.c',\n  'orders.c',\n  'payments.c'\n"}}),
        edit(meson, {{"  'cart.c'\n", "  'cart.c',\n  'payments.c',\n  'orders.c'\n"}})}},
      clash("bazel/target-renamed-vs-new-test-depending-on-it", "src/BUILD.bazel", bazel,
            {{"    name = \"util\",\n", "    name = \"strings\",\n"}, {"    deps = [\":util\"],\n", "    deps = [\":strings\"],\n"}},
            {{"    deps = [\":util\"],\n)\n", "    deps = [\":util\"],\n)\n" + cc_test}}),
      added("bazel/targets-appended-by-both", Topic::Kept, "src/BUILD.bazel", bazel,
            {{"    deps = [\":util\"],\n)\n", cc_test,
              "\ncc_library(\n    name = \"orders\",\n    srcs = [\"orders.cc\"],\n    deps = [\":cart\"],\n)\n"}}),
      clash("gradle/version-renamed-vs-new-library-using-it", "gradle/libs.versions.toml", catalog,
            {{"kotlin = \"1.9.22\"\n", "kotlin-lang = \"1.9.22\"\n"},
             {"kotlin-test\", version.ref = \"kotlin\" }", "kotlin-test\", version.ref = \"kotlin-lang\" }"},
             {"kotlin.jvm\", version.ref = \"kotlin\" }", "kotlin.jvm\", version.ref = \"kotlin-lang\" }"}},
            {{"version.ref = \"ktor\" }\n",
              "version.ref = \"ktor\" }\nkotlin-reflect = { module = \"org.jetbrains.kotlin:kotlin-reflect\", version.ref = "
              "\"kotlin\" }\n"}}),
      added("gradle/libraries-and-versions-added-by-both", Topic::Kept, "gradle/libs.versions.toml", catalog,
            {{"ktor = \"2.3.7\"\n", "exposed = \"0.46.0\"\n", "koin = \"3.5.3\"\n"},
             {"version.ref = \"ktor\" }\n",
              "exposed-core = { module = \"org.jetbrains.exposed:exposed-core\", version.ref = \"exposed\" }\n",
              "koin-ktor = { module = \"io.insert-koin:koin-ktor\", version.ref = \"koin\" }\n"}}),
      clash("gradle/same-version-key-added-twice-apart", "gradle/libs.versions.toml", catalog,
            {{"ktor = \"2.3.7\"\n", "ktor = \"2.3.7\"\nserialization = \"1.6.2\"\n"}},
            {{"kotlin = \"1.9.22\"\n", "kotlin = \"1.9.22\"\nserialization = \"1.6.0\"\n"}}),
      {"cmake/executable-sources-extended-by-both", Topic::Kept, "CMakeLists.txt", cmake,
       edit(cmake, {{"main.c cart.c)", "main.c cart.c orders.c)"}}),
       edit(cmake, {{"main.c cart.c)", "main.c cart.c payments.c)"}}),
       {edit(cmake, {{"main.c cart.c)", "main.c cart.c orders.c payments.c)"}}),
        edit(cmake, {{"main.c cart.c)", "main.c cart.c payments.c orders.c)"}})}},
  };
}

// Package manifests and environments.
std::vector<MergeScenario> manifest_cases() {
  // The edits on this text spell the indent of the require lines as a tab, although the literal is
  // typed with four spaces. Keep the two in step when changing either.
  const std::string gomod = g(R"--(
module example.com/shop

go 1.22

require (
    github.com/go-chi/chi/v5 v5.0.12
    github.com/jackc/pgx/v5 v5.5.5
)
)--");
  // The file has two lists at different depths: conda packages at two spaces and pip packages at
  // six. An added line belongs to a list through its indent, so the insertions for the pip part
  // must keep theirs.
  const std::string conda = t(R"--(
name: analysis
channels:
  - conda-forge
dependencies:
  - python=3.11
  - numpy=1.26
  - pandas=2.1
  - pip:
      - requests==2.31.0
)--");
  // The same kind of line appears in two tables, and a package belongs to the table it stands
  // under. Merged lines must therefore stay beneath their own header.
  const std::string pipfile = t(R"--(
[[source]]
url = "https://pypi.org/simple"
verify_ssl = true
name = "pypi"

[packages]
flask = "==3.0.0"

[dev-packages]
pytest = "*"
)--");
  // The key flutter occurs twice at different depths, as a dependency and as a top-level section,
  // which is legal because they sit in different maps. The repeated provider key of the clash sits
  // twice in one map.
  const std::string pubspec = t(R"--(
name: shop_app
environment:
  sdk: ">=3.2.0 <4.0.0"

dependencies:
  flutter:
    sdk: flutter
  http: ^1.1.0

flutter:
  assets:
    - assets/images/
)--");
  // The clashes here give one package two differing demands from two anchors: scipy at 1.11 and
  // 1.12, provider at ^6.0.5 and ^6.1.1, and one Go module replaced by a local folder and by a
  // fork. The legal cases for conda, Pipfile and pubspec insert at two anchors at once, so a merge
  // has to join two pairs of additions and keep each pair in its own list or table.
  return {
      clash("gomod/same-module-replaced-twice-apart", "go.mod", gomod,
            {{"go 1.22\n", "go 1.22\n\nreplace github.com/jackc/pgx/v5 => ../pgx\n"}},
            {{"\tgithub.com/jackc/pgx/v5 v5.5.5\n)\n",
              "\tgithub.com/jackc/pgx/v5 v5.5.5\n)\n\nreplace github.com/jackc/pgx/v5 => github.com/acme/pgx/v5 v5.5.6\n"}}),
      clash("conda/same-package-pinned-twice-apart", "environment.yml", conda,
            {{"  - python=3.11\n", "  - python=3.11\n  - scipy=1.11\n"}},
            {{"  - pandas=2.1\n", "  - pandas=2.1\n  - scipy=1.12\n"}}),
      added("conda/packages-added-by-both", Topic::Kept, "environment.yml", conda,
            {{"  - pandas=2.1\n", "  - scipy=1.11\n", "  - matplotlib=3.8\n"},
             {"      - requests==2.31.0\n", "      - httpx==0.26.0\n", "      - rich==13.7.0\n"}}),
      added("pipfile/packages-added-to-both-sections", Topic::Kept, "Pipfile", pipfile,
            {{"flask = \"==3.0.0\"\n", "gunicorn = \"==21.2.0\"\n", "flask-cors = \"==4.0.0\"\n"},
             {"pytest = \"*\"\n", "black = \"*\"\n", "mypy = \"*\"\n"}}),
      clash("pubspec/same-dependency-added-twice-apart", "pubspec.yaml", pubspec,
            {{"    sdk: flutter\n  http: ^1.1.0\n", "    sdk: flutter\n  http: ^1.1.0\n  provider: ^6.1.1\n"}},
            {{"dependencies:\n", "dependencies:\n  provider: ^6.0.5\n"}}),
      added("pubspec/dependencies-and-assets-added-by-both", Topic::Kept, "pubspec.yaml", pubspec,
            {{"  http: ^1.1.0\n", "  provider: ^6.1.1\n", "  intl: ^0.19.0\n"},
             {"    - assets/images/\n", "    - assets/icons/\n", "    - assets/fonts/\n"}}),
  };
}

// Notebooks and documents.
std::vector<MergeScenario> document_cases() {
  // JSON allows no comma after the last element, so appending a cell changes the closing brace of
  // the existing one from } to }, on both sides. The single cell makes that brace the last in the
  // array.
  const std::string notebook = t(R"--(
{
 "cells": [
  {
   "cell_type": "markdown",
   "metadata": {},
   "source": [
    "# Sales report"
   ]
  }
 ],
 "metadata": {
  "kernelspec": {
   "display_name": "Python 3",
   "language": "python",
   "name": "python3"
  }
 },
 "nbformat": 4,
 "nbformat_minor": 5
}
)--");
  // End of the only cell: its source line, the closing bracket and the closing brace. The source
  // line makes the anchor unique and lets the replacements rewrite the brace that follows.
  const std::string cell_end = "    \"# Sales report\"\n   ]\n  }\n";
  // The text starts by closing the previous cell with a comma and ends with its own closing brace
  // without one. It therefore replaces the final brace of a cell rather than following it, and can
  // be placed after the source array's closing bracket.
  const std::string code_cell =
      "  },\n  {\n   \"cell_type\": \"code\",\n   \"execution_count\": null,\n   \"metadata\": {},\n"
      "   \"outputs\": [],\n   \"source\": [\n    \"import pandas as pd\"\n   ]\n  }\n";
  // Built in the same shape as code_cell, with a leading brace and comma and a final bare brace.
  // This sameness lets the accepted results chain the two cells in either order.
  const std::string text_cell =
      "  },\n  {\n   \"cell_type\": \"markdown\",\n   \"metadata\": {},\n   \"source\": [\n    \"## Method\"\n   ]\n  }\n";
  // Two entries give an anchor before the first and one after the last. The field columns are
  // aligned differently in the two, so the line with the year 1994 and its wider padding belongs
  // to the second entry alone.
  const std::string bib = t(R"--(
@article{knuth1984,
  author  = {Donald E. Knuth},
  title   = {Literate Programming},
  journal = {The Computer Journal},
  year    = {1984}
}

@book{lamport1994,
  author    = {Leslie Lamport},
  title     = {LaTeX: A Document Preparation System},
  publisher = {Addison-Wesley},
  year      = {1994}
}
)--");
  // Each section carries a label that other text could refer to. Labels share one namespace across
  // the document, whatever the titles of their sections say.
  const std::string latex = t(R"--(
\section{Method}
\label{sec:method}
We sample the logs daily.

\section{Conclusion}
\label{sec:conclusion}
Sampling works.
)--");
  // The empty line after the Unreleased heading is part of the anchor, so a new release section
  // goes between that heading and 1.2.0, the place where both sides cut their release.
  const std::string changelog = t(R"--(
# Changelog

## [Unreleased]

## [1.2.0] - 2024-04-01
### Added
- Export to CSV.
)--");
  // "Install" has seven letters, so its underline is seven equals signs, exactly the line Git
  // writes between the two halves of a conflict. Changing the title's length would take away what
  // this text tests.
  const std::string readme = t(R"--(
Install
=======

Run the installer:

    ./install.sh

Usage
-----

Start the server with `shop serve`.
)--");
  // The title has seven letters and is framed by seven equals signs above and below, so the
  // look-alike of a conflict separator occurs twice. The longer underline of "Releases", with
  // eight signs, is a near miss.
  const std::string rst = t(R"--(
=======
Support
=======

Write to the team at support@example.com.

Releases
========

We release every month.
)--");
  // A .TP request starts a tagged entry made of a tag line and its text. An added option must keep
  // its three lines together, or a description would end up under another option's tag.
  const std::string manpage = t(R"--(
.TH SHOP 1 "2024-04-01" "1.2" "Shop manual"
.SH OPTIONS
.TP
.B \-v
Print more.
.TP
.B \-q
Print less.
)--");
  // The [[...]] lines are anchors that other text can link to, and each must be unique in the
  // document. The two existing sections offer two separate places for a new one.
  const std::string adoc = t(R"--(
= Shop Guide
:toc:

[[install]]
== Install

Run the installer.

[[usage]]
== Usage

Run `shop serve`.
)--");
  // For the notebook, the accepted results cut the last four characters, two spaces, a brace and a
  // newline, from the first added cell, because the second one opens with the same brace plus a
  // comma. Without the cut there would be two closing braces in a row. The Markdown and
  // reStructuredText cases are not faults: the sides edit distant sentences, and the line of seven
  // equals signs must come through as ordinary text. In the clashes, one citation key, label,
  // release number or anchor gets two different contents.
  return {
      {"ipynb/cells-appended-by-both", Topic::Kept, "notebooks/report.ipynb", notebook,
       edit(notebook, {{cell_end, "    \"# Sales report\"\n   ]\n" + code_cell}}),
       edit(notebook, {{cell_end, "    \"# Sales report\"\n   ]\n" + text_cell}}),
       {edit(notebook, {{cell_end, "    \"# Sales report\"\n   ]\n" + code_cell.substr(0, code_cell.size() - 4) + text_cell}}),
        edit(notebook, {{cell_end, "    \"# Sales report\"\n   ]\n" + text_cell.substr(0, text_cell.size() - 4) + code_cell}})}},
      clash("bib/same-key-added-twice-apart", "paper/refs.bib", bib,
            {{"@article{knuth1984,\n", "@inproceedings{dijkstra1968,\n  author    = {Edsger W. Dijkstra},\n"
                                      "  title     = {Go To Statement Considered Harmful},\n  year      = {1968}\n}\n\n"
                                      "@article{knuth1984,\n"}},
            {{"  year      = {1994}\n}\n", "  year      = {1994}\n}\n\n@article{dijkstra1968,\n  author  = {Edsger W. Dijkstra},\n"
                                         "  title   = {Go To Statement Considered Harmful},\n  journal = {CACM},\n  year    = {1968}\n}\n"}}),
      added("bib/entries-appended-by-both", Topic::Kept, "paper/refs.bib", bib,
            {{"  year      = {1994}\n}\n",
              "\n@book{kernighan1988,\n  author    = {Brian W. Kernighan and Dennis M. Ritchie},\n"
              "  title     = {The C Programming Language},\n  year      = {1988}\n}\n",
              "\n@article{hoare1978,\n  author  = {C. A. R. Hoare},\n  title   = {Communicating Sequential Processes},\n"
              "  year    = {1978}\n}\n"}}),
      clash("latex/same-label-in-two-new-sections", "paper/body.tex", latex,
            {{"We sample the logs daily.\n", "We sample the logs daily.\n\n\\section{Results}\n\\label{sec:results}\nErrors fell.\n"}},
            {{"Sampling works.\n", "Sampling works.\n\n\\section{Results in detail}\n\\label{sec:results}\nThe tables.\n"}}),
      clash("changelog/same-release-cut-by-both", "CHANGELOG.md", changelog,
            {{"## [Unreleased]\n\n", "## [Unreleased]\n\n## [1.3.0] - 2024-05-02\n### Added\n- Dark mode.\n\n"}},
            {{"## [Unreleased]\n\n", "## [Unreleased]\n\n## [1.3.0] - 2024-05-03\n### Fixed\n- Crash on an empty cart.\n\n"}}),
      joined("md/seven-letter-setext-heading-with-edits-by-both", Topic::Plain, "README.md", readme,
             {{"Run the installer:\n", "Run the installer as root:\n"}},
             {{"Start the server with `shop serve`.\n", "Start the server with `shop serve --port 8080`.\n"}}),
      joined("rst/seven-letter-title-with-edits-by-both", Topic::Plain, "docs/support.rst", rst,
             {{"Write to the team at support@example.com.\n", "Write to the team at help@example.com.\n"}},
             {{"We release every month.\n", "We release every second month.\n"}}),
      added("man/options-added-by-both", Topic::Kept, "man/shop.1", manpage,
            {{"Print less.\n", ".TP\n.B \\-n\nChange nothing.\n", ".TP\n.B \\-f\nForce.\n"}}),
      clash("asciidoc/same-anchor-given-two-sections", "docs/guide.adoc", adoc,
            {{"Run the installer.\n", "Run the installer.\n\n[[config]]\n== Configure\n\nEdit shop.toml.\n"}},
            {{"Run `shop serve`.\n", "Run `shop serve`.\n\n[[config]]\n== Configuration reference\n\nEvery key.\n"}}),
  };
}

// Database changes and models.
std::vector<MergeScenario> database_cases() {
  // The select list ends without a comma, so both sides must change the u.email line to add a
  // column below it. The accepted results carry a comma after the first added column, which
  // neither side wrote there.
  const std::string view = t(R"--(
CREATE OR REPLACE VIEW active_users AS
SELECT
  u.id,
  u.email
FROM users u
WHERE u.deleted_at IS NULL;
)--");
  // Liquibase identifies a change set by its id and author together with the file path. Since
  // author and file are equal here, the next free number is the one thing that can tell two new
  // sets apart.
  const std::string liquibase = t(R"--(
<?xml version="1.0" encoding="UTF-8"?>
<databaseChangeLog xmlns="http://www.liquibase.org/xml/ns/dbchangelog">
    <changeSet id="6" author="shop">
        <addColumn tableName="orders">
            <column name="note" type="varchar(255)"/>
        </addColumn>
    </changeSet>
</databaseChangeLog>
)--");
  // The line "- not_null" occurs under both columns, so it can't mark a place by itself. The edits
  // use the whole status entry, from its name to its last test, to reach the end of the list.
  const std::string schema = t(R"--(
version: 2
models:
  - name: stg_orders
    columns:
      - name: order_id
        tests:
          - unique
          - not_null
      - name: status
        tests:
          - not_null
)--");
  // Covers the end of the last change set and the end of the root element. Replacements put the
  // new set between the two tags and then repeat the root's closing tag, so the document stays
  // well formed.
  const std::string cs_end = "    </changeSet>\n</databaseChangeLog>\n";
  // Both new change sets take id 7, the number after the existing 6, though one creates an index
  // and the other drops a column. Here the conflict lies in the number and not in the work done.
  // The dbt clash describes customer_id once above order_id and once below status, with different
  // tests, so the edits are apart but the column is listed twice. Its legal twin appends two
  // columns with different names at one place. The view case accepts the two new columns in either
  // order.
  return {
      {"sql/view-columns-appended-after-the-last", Topic::Kept, "db/views/active_users.sql", view,
       edit(view, {{"  u.email\n", "  u.email,\n  u.created_at\n"}}),
       edit(view, {{"  u.email\n", "  u.email,\n  u.last_login_at\n"}}),
       {edit(view, {{"  u.email\n", "  u.email,\n  u.created_at,\n  u.last_login_at\n"}}),
        edit(view, {{"  u.email\n", "  u.email,\n  u.last_login_at,\n  u.created_at\n"}})}},
      clash("liquibase/change-sets-take-the-same-id", "db/changelog.xml", liquibase,
            {{cs_end, "    </changeSet>\n    <changeSet id=\"7\" author=\"shop\">\n        <createIndex indexName=\"ix_orders_status\" "
                      "tableName=\"orders\">\n            <column name=\"status\"/>\n        </createIndex>\n    </changeSet>\n"
                      "</databaseChangeLog>\n"}},
            {{cs_end, "    </changeSet>\n    <changeSet id=\"7\" author=\"shop\">\n        <dropColumn tableName=\"orders\" "
                      "columnName=\"legacy_ref\"/>\n    </changeSet>\n</databaseChangeLog>\n"}}),
      clash("dbt/same-column-documented-twice-apart", "models/staging/schema.yml", schema,
            {{"      - name: order_id\n", "      - name: customer_id\n        tests:\n          - not_null\n      - name: order_id\n"}},
            {{"      - name: status\n        tests:\n          - not_null\n",
              "      - name: status\n        tests:\n          - not_null\n      - name: customer_id\n        tests:\n"
              "          - relationships:\n              to: ref('stg_customers')\n              field: customer_id\n"}}),
      added("dbt/columns-appended-by-both", Topic::Kept, "models/staging/schema.yml", schema,
            {{"      - name: status\n        tests:\n          - not_null\n",
              "      - name: customer_id\n        tests:\n          - not_null\n",
              "      - name: placed_at\n        tests:\n          - not_null\n"}}),
  };
}

// Application resources and project files.
std::vector<MergeScenario> resource_cases() {
  // Each resource name may be defined once in a file. The two existing strings give one insertion
  // point after each, which keeps the repeated "checkout" entries from touching.
  const std::string strings_xml = t(R"--(
<?xml version="1.0" encoding="utf-8"?>
<resources>
    <string name="app_name">Shop</string>
    <string name="cart_title">Your cart</string>
</resources>
)--");
  // The comments split the file into groups but do not scope the keys, so checkout.title added to
  // the cart group and to the checkout group is still one key with two texts.
  const std::string dot_strings = t(R"--(
/* Cart */
"cart.title" = "Your cart";
"cart.empty" = "Your cart is empty";

/* Checkout */
"checkout.pay" = "Pay now";
)--");
  // A plist dictionary pairs a key element with the value element after it. Nothing but their
  // order links them, so a merge that mixed the lines of two added pairs would give a key the
  // wrong text.
  const std::string plist = t(R"--(
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleName</key>
    <string>Shop</string>
    <key>CFBundleVersion</key>
    <string>42</string>
</dict>
</plist>
)--");
  // MSBuild evaluates properties from top to bottom across all groups, so a property set in a
  // later group replaces the earlier value. The item group in between gives the second side a
  // place for a new property group.
  const std::string props = t(R"--(
<Project>
  <PropertyGroup>
    <TargetFramework>net8.0</TargetFramework>
    <Nullable>enable</Nullable>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Serilog" Version="3.1.1" />
  </ItemGroup>
</Project>
)--");
  // The clashes add one key in two places with two values; in the MSBuild case the second value
  // even sits in a group of its own, and LangVersion ends as latest rather than 12.0. Where an
  // entry takes two lines, as in the plist, the added text holds key and value together. The legal
  // cases insert at a single anchor under different names, so adjacency by itself must not count
  // as a clash.
  return {
      clash("android/same-string-added-twice-apart", "app/src/main/res/values/strings.xml", strings_xml,
            {{"    <string name=\"app_name\">Shop</string>\n",
              "    <string name=\"app_name\">Shop</string>\n    <string name=\"checkout\">Checkout</string>\n"}},
            {{"    <string name=\"cart_title\">Your cart</string>\n",
              "    <string name=\"cart_title\">Your cart</string>\n    <string name=\"checkout\">Pay</string>\n"}}),
      added("android/strings-added-by-both", Topic::Kept, "app/src/main/res/values/strings.xml", strings_xml,
            {{"    <string name=\"cart_title\">Your cart</string>\n", "    <string name=\"checkout\">Checkout</string>\n",
              "    <string name=\"wishlist\">Wish list</string>\n"}}),
      clash("ios-strings/same-key-added-twice-apart", "Shop/en.lproj/Localizable.strings", dot_strings,
            {{"\"cart.empty\" = \"Your cart is empty\";\n",
              "\"cart.empty\" = \"Your cart is empty\";\n\"checkout.title\" = \"Checkout\";\n"}},
            {{"\"checkout.pay\" = \"Pay now\";\n", "\"checkout.pay\" = \"Pay now\";\n\"checkout.title\" = \"Review order\";\n"}}),
      clash("plist/same-key-added-twice-apart", "Shop/Info.plist", plist,
            {{"    <string>Shop</string>\n",
              "    <string>Shop</string>\n    <key>NSCameraUsageDescription</key>\n    <string>Scan a receipt.</string>\n"}},
            {{"    <string>42</string>\n",
              "    <string>42</string>\n    <key>NSCameraUsageDescription</key>\n    <string>Scan a product code.</string>\n"}}),
      added("plist/keys-added-by-both", Topic::Kept, "Shop/Info.plist", plist,
            {{"    <string>42</string>\n",
              "    <key>NSCameraUsageDescription</key>\n    <string>Scan a receipt.</string>\n",
              "    <key>NSLocationWhenInUseUsageDescription</key>\n    <string>Find a store.</string>\n"}}),
      clash("msbuild/same-property-set-in-two-groups", "Directory.Build.props", props,
            {{"    <Nullable>enable</Nullable>\n", "    <Nullable>enable</Nullable>\n    <LangVersion>12.0</LangVersion>\n"}},
            {{"  </ItemGroup>\n", "  </ItemGroup>\n  <PropertyGroup>\n    <LangVersion>latest</LangVersion>\n  </PropertyGroup>\n"}}),
  };
}

// The languages no analyzer reads.
std::vector<MergeScenario> language_cases() {
  // The last parameter has no comma, and the closing parenthesis follows on the next line. The
  // edits include that parenthesis in the anchor to mark the end of the list.
  const std::string ps = t(R"--(
param(
    [Parameter(Mandatory)]
    [string]$Environment,

    [int]$Replicas = 2
)

Write-Host "Deploying $Replicas replicas to $Environment"
)--");
  // A sub becomes importable by name once it is listed in @EXPORT_OK, so an added sub comes with
  // an added word in the qw list. That list is separated by spaces on one line, which both sides
  // must change.
  const std::string perl = t(R"--(
package Shop::Format;
use strict;
use warnings;
use Exporter 'import';
our @EXPORT_OK = qw(money date);

sub money { sprintf '%.2f', shift }
sub date { scalar localtime shift }

1;
)--");
  // R separates list entries with commas, and the last one has none. Each side therefore rewrites
  // the port line, and the joined text needs one more comma than either side wrote after its own
  // entry.
  const std::string r = t(R"--(
config <- list(
  host = "localhost",
  port = 5432
)

connect <- function(cfg) {
  DBI::dbConnect(RPostgres::Postgres(), host = cfg$host, port = cfg$port)
}
)--");
  // Order has no ToJSON instance in the base, which leaves both sides free to write one. The place
  // before Item and the end of the file keep the two instances apart.
  const std::string haskell = t(R"--(
module Shop.Json where

import Data.Aeson

data Order = Order { orderId :: Int, total :: Double }

data Item = Item { sku :: String, qty :: Int }

render :: Order -> String
render o = show (orderId o)
)--");
  // Item already has its implicit format and Order has none. Implicit values are found by type, so
  // the name given to a new one doesn't protect it from a second value of the same type.
  const std::string scala = t(R"--(
package shop

import play.api.libs.json._

case class Order(id: Long, total: BigDecimal)

object JsonFormats {
  implicit val itemFormat: OFormat[Item] = Json.format[Item]
}
)--");
  // The type and the match both contain a line starting with "| Paid". The anchor for the type
  // includes the empty line after it, and the one for the match includes the arrow, which keeps
  // the two edits from hitting the wrong place.
  const std::string ocaml = t(R"--(
type status =
  | Pending
  | Paid

let is_open = function
  | Pending -> true
  | Paid -> false
)--");
  // A switch expression must cover every value of the enum it switches on. The enum stands on one
  // line, so adding a value changes that line and adds an arm to the existing switch.
  const std::string dart = t(R"--(
enum Status { pending, paid }

bool isOpen(Status s) => switch (s) {
      Status.pending => true,
      Status.paid => false,
    };
)--");
  // A Zig switch without an else branch must name each field of the enum. The anchors take in the
  // closing "};" because it shows whether a line ends the enum or the switch.
  const std::string zig = t(R"--(
const Status = enum {
    pending,
    paid,
};

fn isOpen(s: Status) bool {
    return switch (s) {
        .pending => true,
        .paid => false,
    };
}
)--");
  // Mapping a key again in the same mode silently replaces the earlier mapping, so a repeat gives
  // no error when the file loads. The edits match the end of the last line by its description.
  const std::string lua = t(R"--(
local builtin = require("telescope.builtin")

vim.keymap.set("n", "<leader>ff", builtin.find_files, { desc = "Find files" })
vim.keymap.set("n", "<leader>fb", builtin.buffers, { desc = "Buffers" })
)--");
  // Plug lines count between plug#begin and plug#end, so the plugin anchor lies inside that pair.
  // The mappings below it give two places for adding <leader>gb.
  const std::string vim = t(R"--(
call plug#begin()
Plug 'tpope/vim-fugitive'
call plug#end()

nnoremap <leader>gs :Git<CR>
nnoremap <leader>w :write<CR>
)--");
  // Struct and method stand apart, as the edits need: one side adds its Square before Circle, the
  // other after the area method, both ahead of the module's closing end.
  const std::string julia = t(R"--(
module Shapes

export area

struct Circle
    r::Float64
end

area(c::Circle) = pi * c.r^2

end
)--");
  // Three kinds of clash meet here. Definitions given twice: the Scala formats have different
  // names, orderFormat and orderJson, but the same type, so an implicit lookup can't choose
  // between them. Later lines that replace earlier ones: <leader>fg ends on git_files in Lua and
  // <leader>gb on GBrowse in Vim. Matches that are no longer complete: one side adds refunded and
  // extends the existing match, while the other adds a label function that knows two values. The
  // Perl results keep the subs in the same order as the export words.
  return {
      {"powershell/parameters-appended-after-the-last", Topic::Kept, "deploy.ps1", ps,
       edit(ps, {{"    [int]$Replicas = 2\n)", "    [int]$Replicas = 2,\n\n    [switch]$DryRun\n)"}}),
       edit(ps, {{"    [int]$Replicas = 2\n)", "    [int]$Replicas = 2,\n\n    [string]$Region = 'eu-west-1'\n)"}}),
       {edit(ps, {{"    [int]$Replicas = 2\n)", "    [int]$Replicas = 2,\n\n    [switch]$DryRun,\n\n    [string]$Region = 'eu-west-1'\n)"}}),
        edit(ps, {{"    [int]$Replicas = 2\n)", "    [int]$Replicas = 2,\n\n    [string]$Region = 'eu-west-1',\n\n    [switch]$DryRun\n)"}})}},
      given("perl/exports-and-subs-added-by-both", Topic::Kept, "lib/Shop/Format.pm", perl,
            {{"qw(money date)", "qw(money date percent)"}, {"sub date { scalar localtime shift }\n",
                                                          "sub date { scalar localtime shift }\nsub percent { sprintf '%d%%', 100 * shift }\n"}},
            {{"qw(money date)", "qw(money date weight)"}, {"sub date { scalar localtime shift }\n",
                                                         "sub date { scalar localtime shift }\nsub weight { sprintf '%.1f kg', shift }\n"}},
            {edit(perl, {{"qw(money date)", "qw(money date percent weight)"},
                         {"sub date { scalar localtime shift }\n",
                          "sub date { scalar localtime shift }\nsub percent { sprintf '%d%%', 100 * shift }\n"
                          "sub weight { sprintf '%.1f kg', shift }\n"}}),
             edit(perl, {{"qw(money date)", "qw(money date weight percent)"},
                         {"sub date { scalar localtime shift }\n",
                          "sub date { scalar localtime shift }\nsub weight { sprintf '%.1f kg', shift }\n"
                          "sub percent { sprintf '%d%%', 100 * shift }\n"}})}),
      {"r/list-entries-appended-after-the-last", Topic::Kept, "R/config.R", r,
       edit(r, {{"  port = 5432\n", "  port = 5432,\n  user = \"analyst\"\n"}}),
       edit(r, {{"  port = 5432\n", "  port = 5432,\n  dbname = \"shop\"\n"}}),
       {edit(r, {{"  port = 5432\n", "  port = 5432,\n  user = \"analyst\",\n  dbname = \"shop\"\n"}}),
        edit(r, {{"  port = 5432\n", "  port = 5432,\n  dbname = \"shop\",\n  user = \"analyst\"\n"}})}},
      clash("haskell/same-instance-given-twice-apart", "src/Shop/Json.hs", haskell,
            {{"data Item = Item { sku :: String, qty :: Int }\n",
              "instance ToJSON Order where\n  toJSON o = object [\"id\" .= orderId o]\n\n"
              "data Item = Item { sku :: String, qty :: Int }\n"}},
            {{"render o = show (orderId o)\n",
              "render o = show (orderId o)\n\ninstance ToJSON Order where\n  toJSON o = object [\"id\" .= orderId o, \"total\" .= total o]\n"}}),
      added_clash("scala/same-implicit-type-given-twice", "app/shop/JsonFormats.scala", scala,
                  "  implicit val itemFormat: OFormat[Item] = Json.format[Item]\n",
                  "  implicit val orderFormat: OFormat[Order] = Json.format[Order]\n",
                  "  implicit val orderJson: OFormat[Order] = Json.format[Order]\n"),
      clash("ocaml/constructor-added-vs-new-exhaustive-match", "lib/status.ml", ocaml,
            {{"  | Paid\n\n", "  | Paid\n  | Refunded\n\n"}, {"  | Paid -> false\n", "  | Paid -> false\n  | Refunded -> false\n"}},
            {{"  | Paid -> false\n", "  | Paid -> false\n\nlet label = function\n  | Pending -> \"pending\"\n  | Paid -> \"paid\"\n"}}),
      clash("dart/enum-value-added-vs-new-switch-expression", "lib/status.dart", dart,
            {{"enum Status { pending, paid }", "enum Status { pending, paid, refunded }"},
             {"      Status.paid => false,\n", "      Status.paid => false,\n      Status.refunded => false,\n"}},
            {{"    };\n", "    };\n\nString label(Status s) => switch (s) {\n      Status.pending => 'pending',\n"
                           "      Status.paid => 'paid',\n    };\n"}}),
      clash("zig/enum-field-added-vs-new-switch", "src/status.zig", zig,
            {{"    paid,\n};\n", "    paid,\n    refunded,\n};\n"}, {"        .paid => false,\n", "        .paid => false,\n        .refunded => false,\n"}},
            {{"        .paid => false,\n    };\n}\n", "        .paid => false,\n    };\n}\n\nfn label(s: Status) []const u8 {\n"
                                                 "    return switch (s) {\n        .pending => \"pending\",\n        .paid => \"paid\",\n"
                                                 "    };\n}\n"}}),
      clash("lua/same-key-mapped-twice-apart", "lua/config/keymaps.lua", lua,
            {{"local builtin = require(\"telescope.builtin\")\n\n",
              "local builtin = require(\"telescope.builtin\")\n\nvim.keymap.set(\"n\", \"<leader>fg\", builtin.live_grep, { desc = \"Grep\" })\n"}},
            {{"{ desc = \"Buffers\" })\n", "{ desc = \"Buffers\" })\nvim.keymap.set(\"n\", \"<leader>fg\", builtin.git_files, { desc = \"Git files\" })\n"}}),
      added("lua/keys-mapped-by-both", Topic::Kept, "lua/config/keymaps.lua", lua,
            {{"{ desc = \"Buffers\" })\n", "vim.keymap.set(\"n\", \"<leader>fg\", builtin.live_grep, { desc = \"Grep\" })\n",
              "vim.keymap.set(\"n\", \"<leader>fh\", builtin.help_tags, { desc = \"Help\" })\n"}}),
      clash("vim/same-mapping-added-twice-apart", ".vimrc", vim,
            {{"nnoremap <leader>gs :Git<CR>\n", "nnoremap <leader>gs :Git<CR>\nnnoremap <leader>gb :Git blame<CR>\n"}},
            {{"nnoremap <leader>w :write<CR>\n", "nnoremap <leader>w :write<CR>\nnnoremap <leader>gb :GBrowse<CR>\n"}}),
      added("vim/plugins-added-by-both", Topic::Kept, ".vimrc", vim,
            {{"Plug 'tpope/vim-fugitive'\n", "Plug 'tpope/vim-surround'\n", "Plug 'junegunn/fzf.vim'\n"}}),
      clash("julia/same-method-added-twice-apart", "src/Shapes.jl", julia,
            {{"struct Circle\n", "struct Square\n    side::Float64\nend\n\narea(s::Square) = s.side^2\n\nstruct Circle\n"}},
            {{"area(c::Circle) = pi * c.r^2\n", "area(c::Circle) = pi * c.r^2\n\nstruct Square\n    side::Float64\nend\n\n"
                                               "area(s::Square) = s.side * s.side\n"}}),
  };
}

// One-line lists both sides extend, in data files and schemas.
std::vector<MergeScenario> one_line_list_cases() {
  // The branches form a flow list on a single line, so both sides change that line. The order of
  // branch names has no effect on which pushes start the workflow.
  const std::string workflow = t(R"--(
on:
  push:
    branches: [main, release]
jobs:
  test:
    runs-on: ubuntu-latest
)--");
  // The features array is nested in an inline table, so the line that both sides change also holds
  // the version. The edits touch just the tail of the array, and the rest of the line must stay as
  // it is.
  const std::string cargo = t(R"--(
[package]
name = "shop"
version = "0.4.0"

[dependencies]
tokio = { version = "1.36", features = ["rt", "macros"] }
)--");
  // The dependency list is an argument in the middle of a line that goes on after its closing
  // bracket. Added names must go before that bracket and keep the ")," behind it.
  const std::string swift = t(R"--(
// swift-tools-version:5.9
import PackageDescription

let package = Package(
    name: "Shop",
    targets: [
        .target(name: "App", dependencies: ["Core", "Networking"]),
    ]
)
)--");
  // A union may name just types that the schema defines, so adding a member also means adding its
  // type. The change thus falls in two places, one a line of its own and one a shared line.
  const std::string graphql = t(R"--(
type User { id: ID! }
type Post { id: ID! }

union SearchResult = User | Post
)--");
  // A new required property appears in two forms: as a name in the one-line array and as an entry
  // in the object. The last entry has no trailing comma, so both sides also rewrite the email
  // line.
  const std::string json_schema = t(R"--(
{
  "type": "object",
  "required": ["id", "email"],
  "properties": {
    "id": { "type": "string" },
    "email": { "type": "string" }
  }
}
)--");
  // Nix lists separate their items with spaces, so unlike the lists above there is no comma to
  // place. Items can be joined by putting one after the other before the closing bracket.
  const std::string nix = t(R"--(
{ pkgs ? import <nixpkgs> { } }:
pkgs.mkShell {
  packages = [ pkgs.go pkgs.gopls ];
}
)--");
  // In the list cases both sides rewrite one line, and the accepted texts hold both new items, in
  // either order. The JSON schema case has four accepted texts because its array and its object
  // can be ordered independently: name before age or after it in each, so two times two. The
  // GraphQL case lists two, with types and union members in matching order. The closing clash sets
  // env.CGO_ENABLED to "0" and "1" in one attribute set, which Nix does not allow, so it is not a
  // list to be joined.
  return {
      {"yaml/flow-list-extended-by-both", Topic::Kept, ".github/workflows/ci.yml", workflow,
       edit(workflow, {{"[main, release]", "[main, release, develop]"}}),
       edit(workflow, {{"[main, release]", "[main, release, \"hotfix/**\"]"}}),
       {edit(workflow, {{"[main, release]", "[main, release, develop, \"hotfix/**\"]"}}),
        edit(workflow, {{"[main, release]", "[main, release, \"hotfix/**\", develop]"}})}},
      {"toml/inline-array-extended-by-both", Topic::Kept, "Cargo.toml", cargo,
       edit(cargo, {{"\"rt\", \"macros\"]", "\"rt\", \"macros\", \"net\"]"}}),
       edit(cargo, {{"\"rt\", \"macros\"]", "\"rt\", \"macros\", \"time\"]"}}),
       {edit(cargo, {{"\"rt\", \"macros\"]", "\"rt\", \"macros\", \"net\", \"time\"]"}}),
        edit(cargo, {{"\"rt\", \"macros\"]", "\"rt\", \"macros\", \"time\", \"net\"]"}})}},
      {"swift/target-dependencies-extended-by-both", Topic::Kept, "Package.swift", swift,
       edit(swift, {{"[\"Core\", \"Networking\"]", "[\"Core\", \"Networking\", \"Storage\"]"}}),
       edit(swift, {{"[\"Core\", \"Networking\"]", "[\"Core\", \"Networking\", \"Analytics\"]"}}),
       {edit(swift, {{"[\"Core\", \"Networking\"]", "[\"Core\", \"Networking\", \"Storage\", \"Analytics\"]"}}),
        edit(swift, {{"[\"Core\", \"Networking\"]", "[\"Core\", \"Networking\", \"Analytics\", \"Storage\"]"}})}},
      {"graphql/union-members-and-their-types-added-by-both", Topic::Kept, "schema.graphql", graphql,
       edit(graphql, {{"type Post { id: ID! }\n", "type Post { id: ID! }\ntype Comment { id: ID! }\n"},
                      {"= User | Post\n", "= User | Post | Comment\n"}}),
       edit(graphql, {{"type Post { id: ID! }\n", "type Post { id: ID! }\ntype Tag { id: ID! }\n"},
                      {"= User | Post\n", "= User | Post | Tag\n"}}),
       {edit(graphql, {{"type Post { id: ID! }\n", "type Post { id: ID! }\ntype Comment { id: ID! }\ntype Tag { id: ID! }\n"},
                       {"= User | Post\n", "= User | Post | Comment | Tag\n"}}),
        edit(graphql, {{"type Post { id: ID! }\n", "type Post { id: ID! }\ntype Tag { id: ID! }\ntype Comment { id: ID! }\n"},
                       {"= User | Post\n", "= User | Post | Tag | Comment\n"}})}},
      {"jsonschema/required-and-properties-added-by-both", Topic::Kept, "schemas/user.json", json_schema,
       edit(json_schema, {{"[\"id\", \"email\"]", "[\"id\", \"email\", \"name\"]"},
                          {"    \"email\": { \"type\": \"string\" }\n", "    \"email\": { \"type\": \"string\" },\n    \"name\": { \"type\": \"string\" }\n"}}),
       edit(json_schema, {{"[\"id\", \"email\"]", "[\"id\", \"email\", \"age\"]"},
                          {"    \"email\": { \"type\": \"string\" }\n", "    \"email\": { \"type\": \"string\" },\n    \"age\": { \"type\": \"integer\" }\n"}}),
       {edit(json_schema, {{"[\"id\", \"email\"]", "[\"id\", \"email\", \"name\", \"age\"]"},
                           {"    \"email\": { \"type\": \"string\" }\n", "    \"email\": { \"type\": \"string\" },\n    \"name\": { \"type\": \"string\" },\n    \"age\": { \"type\": \"integer\" }\n"}}),
        edit(json_schema, {{"[\"id\", \"email\"]", "[\"id\", \"email\", \"age\", \"name\"]"},
                           {"    \"email\": { \"type\": \"string\" }\n", "    \"email\": { \"type\": \"string\" },\n    \"age\": { \"type\": \"integer\" },\n    \"name\": { \"type\": \"string\" }\n"}}),
        edit(json_schema, {{"[\"id\", \"email\"]", "[\"id\", \"email\", \"name\", \"age\"]"},
                           {"    \"email\": { \"type\": \"string\" }\n", "    \"email\": { \"type\": \"string\" },\n    \"age\": { \"type\": \"integer\" },\n    \"name\": { \"type\": \"string\" }\n"}}),
        edit(json_schema, {{"[\"id\", \"email\"]", "[\"id\", \"email\", \"age\", \"name\"]"},
                           {"    \"email\": { \"type\": \"string\" }\n", "    \"email\": { \"type\": \"string\" },\n    \"name\": { \"type\": \"string\" },\n    \"age\": { \"type\": \"integer\" }\n"}})}},
      {"nix/package-list-extended-by-both", Topic::Kept, "shell.nix", nix,
       edit(nix, {{"pkgs.go pkgs.gopls ]", "pkgs.go pkgs.gopls pkgs.golangci-lint ]"}}),
       edit(nix, {{"pkgs.go pkgs.gopls ]", "pkgs.go pkgs.gopls pkgs.delve ]"}}),
       {edit(nix, {{"pkgs.go pkgs.gopls ]", "pkgs.go pkgs.gopls pkgs.golangci-lint pkgs.delve ]"}}),
        edit(nix, {{"pkgs.go pkgs.gopls ]", "pkgs.go pkgs.gopls pkgs.delve pkgs.golangci-lint ]"}})}},
      clash("nix/same-attribute-path-set-twice-apart", "shell.nix", nix,
            {{"pkgs.mkShell {\n", "pkgs.mkShell {\n  env.CGO_ENABLED = \"0\";\n"}},
            {{"pkgs.gopls ];\n", "pkgs.gopls ];\n  env.CGO_ENABLED = \"1\";\n"}}),
  };
}

// Settings one of which the last line gives: servers, containers, shells,
// editors, documents and mounts.
std::vector<MergeScenario> last_setting_cases() {
  // The server block offers two anchors in a row at the same depth, server_name and
  // ssl_certificate. Directives added after either of them belong to the server and not to the
  // nested location.
  const std::string nginx = t(R"--(
server {
    listen 443 ssl;
    server_name shop.example.com;
    ssl_certificate /etc/ssl/shop.crt;

    location / {
        root /srv/shop;
    }
}
)--");
  // Docker honours just the last HEALTHCHECK of a build stage, while LABEL lines with different
  // keys add up. That difference separates the two cases on this text.
  const std::string dockerfile = t(R"--(
FROM python:3.12-slim
WORKDIR /app
COPY . .
RUN pip install -r requirements.txt
EXPOSE 8000
CMD ["gunicorn", "shop.wsgi"]
)--");
  // Options are set from top to bottom and a repeated set overrides the value before it. The
  // comment line splits the file into two groups, so shiftwidth=2 and shiftwidth=4 land well
  // apart.
  const std::string vimrc = t(R"--(
set number
set expandtab

" search
set ignorecase
)--");
  // The second field, the mount point, identifies an entry here, while the first names the device.
  // The column spacing is part of the anchors and must match them exactly.
  const std::string fstab = t(R"--(
UUID=1a2b /     ext4 defaults 0 1
UUID=3c4d /home ext4 defaults 0 2
)--");
  const std::string ssh = t(R"--(
Host bastion
    HostName bastion.example.com
    User ops

Host *
    ServerAliveInterval 30
)--");
  // Each line is one key with one value and no sections divide them. The first and last lines
  // serve as anchors, so that save-exact lies between the two fund settings.
  const std::string npmrc = t(R"--(
registry=https://registry.npmjs.org/
save-exact=true
engine-strict=true
)--");
  // The comments make groups for the reader but no scopes, so a setting added to the shared group
  // and again to the signing group is one setting given two values, 15.0 and 16.0.
  const std::string xcconfig = t(R"--(
// Shared settings
PRODUCT_NAME = Shop
SWIFT_VERSION = 5.0

// Signing
CODE_SIGN_STYLE = Automatic
)--");
  // LaTeX skips a package that is already loaded, but stops with an option clash when the second
  // request brings options the first did not have. Hence one side loads hyperref plainly and the
  // other with hidelinks.
  const std::string latex = t(R"--(
\documentclass{article}
\usepackage{graphicx}
\usepackage{amsmath}

\begin{document}
\end{document}
)--");
  // Both pods belong to the target block, and the edits stay between its do and end. SnapKit is
  // added above Alamofire by one side and below Kingfisher by the other, with different version
  // demands.
  const std::string podfile = t(R"--(
platform :ios, '15.0'

target 'Shop' do
  use_frameworks!
  pod 'Alamofire', '~> 5.8'
  pod 'Kingfisher', '~> 7.10'
end
)--");
  // In each clash the two lines are valid alone and sit at different anchors; together they set
  // one thing twice. What follows differs by format: Docker and Vim take the last line, ssh the
  // first value, and nginx refuses a second client_max_body_size in one block. A case for another
  // format should rest on that format's own rule. The legal twins add two different settings at a
  // single anchor, so the new lines touch but do not compete. In the fstab clash, two devices, one
  // xfs and one ext4, claim /data.
  return {
      clash("nginx/same-directive-set-twice-in-one-block", "sites/shop.conf", nginx,
            {{"    server_name shop.example.com;\n",
              "    server_name shop.example.com;\n    client_max_body_size 10m;\n"}},
            {{"    ssl_certificate /etc/ssl/shop.crt;\n",
              "    ssl_certificate /etc/ssl/shop.crt;\n    client_max_body_size 50m;\n"}}),
      added("nginx/directives-added-to-one-block-by-both", Topic::Kept, "sites/shop.conf", nginx,
            {{"    ssl_certificate /etc/ssl/shop.crt;\n", "    ssl_certificate_key /etc/ssl/shop.key;\n",
              "    client_max_body_size 10m;\n"}}),
      clash("docker/health-check-added-twice-apart", "Dockerfile", dockerfile,
            {{"WORKDIR /app\n", "WORKDIR /app\nHEALTHCHECK CMD curl -f http://localhost:8000/health || exit 1\n"}},
            {{"EXPOSE 8000\n", "EXPOSE 8000\nHEALTHCHECK --interval=30s CMD python -m shop.health\n"}}),
      added("docker/labels-added-by-both", Topic::Kept, "Dockerfile", dockerfile,
            {{"WORKDIR /app\n", "LABEL org.opencontainers.image.source=https://github.com/acme/shop\n",
              "LABEL org.opencontainers.image.licenses=MIT\n"}}),
      clash("vim/same-option-set-twice-apart", ".vimrc", vimrc,
            {{"set expandtab\n", "set expandtab\nset shiftwidth=2\n"}},
            {{"set ignorecase\n", "set ignorecase\nset shiftwidth=4\n"}}),
      added("vim/options-set-by-both", Topic::Kept, ".vimrc", vimrc,
            {{"set ignorecase\n", "set smartcase\n", "set incsearch\n"}}),
      clash("fstab/same-mount-point-added-twice", "deploy/fstab", fstab,
            {{"UUID=1a2b /     ext4 defaults 0 1\n", "UUID=1a2b /     ext4 defaults 0 1\nUUID=5e6f /data xfs  defaults 0 2\n"}},
            {{"UUID=3c4d /home ext4 defaults 0 2\n", "UUID=3c4d /home ext4 defaults 0 2\nUUID=7a8b /data ext4 noatime  0 2\n"}}),
      added("fstab/mounts-added-by-both", Topic::Kept, "deploy/fstab", fstab,
            {{"UUID=3c4d /home ext4 defaults 0 2\n", "UUID=5e6f /data xfs  defaults 0 2\n",
              "tmpfs     /tmp  tmpfs size=1g   0 0\n"}}),
      clash("ssh/same-host-added-twice-apart", "deploy/ssh_config", ssh,
            {{"    User ops\n", "    User ops\n\nHost db\n    HostName 10.0.0.5\n    ProxyJump bastion\n"}},
            {{"    ServerAliveInterval 30\n", "    ServerAliveInterval 30\n\nHost db\n    HostName db.internal\n"}}),
      added("ssh/hosts-added-by-both", Topic::Kept, "deploy/ssh_config", ssh,
            {{"    User ops\n", "\nHost db\n    HostName 10.0.0.5\n    ProxyJump bastion\n",
              "\nHost cache\n    HostName 10.0.0.6\n    ProxyJump bastion\n"}}),
      clash("npmrc/same-setting-added-twice-apart", ".npmrc", npmrc,
            {{"registry=https://registry.npmjs.org/\n", "registry=https://registry.npmjs.org/\nfund=false\n"}},
            {{"engine-strict=true\n", "engine-strict=true\nfund=true\n"}}),
      clash("xcconfig/same-setting-added-twice-apart", "Config/Shared.xcconfig", xcconfig,
            {{"SWIFT_VERSION = 5.0\n", "SWIFT_VERSION = 5.0\nIPHONEOS_DEPLOYMENT_TARGET = 15.0\n"}},
            {{"CODE_SIGN_STYLE = Automatic\n", "CODE_SIGN_STYLE = Automatic\nIPHONEOS_DEPLOYMENT_TARGET = 16.0\n"}}),
      added("xcconfig/settings-added-by-both", Topic::Kept, "Config/Shared.xcconfig", xcconfig,
            {{"SWIFT_VERSION = 5.0\n", "IPHONEOS_DEPLOYMENT_TARGET = 15.0\n", "ENABLE_BITCODE = NO\n"}}),
      clash("latex/same-package-loaded-twice-with-options", "paper/main.tex", latex,
            {{"\\usepackage{graphicx}\n", "\\usepackage{graphicx}\n\\usepackage{hyperref}\n"}},
            {{"\\usepackage{amsmath}\n", "\\usepackage{amsmath}\n\\usepackage[hidelinks]{hyperref}\n"}}),
      added("latex/packages-added-by-both-at-one-place", Topic::Kept, "paper/main.tex", latex,
            {{"\\usepackage{amsmath}\n", "\\usepackage{hyperref}\n", "\\usepackage{booktabs}\n"}}),
      clash("podfile/same-pod-added-twice-apart", "Podfile", podfile,
            {{"  use_frameworks!\n", "  use_frameworks!\n  pod 'SnapKit', '~> 5.6'\n"}},
            {{"  pod 'Kingfisher', '~> 7.10'\n", "  pod 'Kingfisher', '~> 7.10'\n  pod 'SnapKit', '~> 5.7'\n"}}),
  };
}

// Code in the languages no analyzer reads, defined twice or built short.
std::vector<MergeScenario> more_language_cases() {
  // Perl accepts a second sub of the same name in a package and uses the later body. One new count
  // measures the items list and the other reads a stored field, so the order of the two would
  // change the result.
  const std::string perl = t(R"--(
package Shop::Cart;
use strict;
use warnings;

sub total {
    my ($self) = @_;
    return $self->{total};
}

1;
)--");
  // Defining a function again in PowerShell replaces the earlier one without an error. The closing
  // brace belongs to each anchor, so the new functions stand beside the existing ones and not
  // inside them.
  const std::string ps = t(R"--(
function Get-Config {
    Get-Content config.json | ConvertFrom-Json
}

function Deploy-App {
    param([string]$Environment)
    Write-Host "Deploying to $Environment"
}
)--");
  // A Zig struct literal must give a value for each field that has no default. The sample function
  // holds the one literal in the base, which a side that adds a plain field has to complete.
  const std::string zig = t(R"--(
const Item = struct {
    sku: []const u8,
    qty: u32,
};

pub fn sample() Item {
    return Item{ .sku = "A-1", .qty = 1 };
}
)--");
  // The view reads the mail column by name, so a rename must change the table and the view
  // together. Any later statement that says mail depends on the old name.
  const std::string sql = t(R"--(
CREATE TABLE customers (
  id BIGINT PRIMARY KEY,
  mail TEXT NOT NULL
);

CREATE VIEW customer_mail AS
SELECT id, mail FROM customers;
)--");
  // Assigning to vim.opt sets the option at once, so with two assignments the lower one remains.
  // The comment and the empty line keep the anchors of the two sides from being neighbours.
  const std::string lua = t(R"--(
vim.opt.number = true
vim.opt.tabstop = 4

-- search
vim.opt.ignorecase = true
)--");
  // Nix lets an attribute be written as a nested set or as a dotted path. The nested inputs set
  // stands here so that one side can add to it while the other writes inputs.flake-utils.url above
  // it.
  const std::string flake = t(R"--(
{
  description = "shop";

  inputs = {
    nixpkgs.url = "github:NixOS/nixpkgs/nixos-24.05";
  };

  outputs = { self, nixpkgs }: { };
}
)--");
  // The two Zig cases form a pair that differs in one detail. With weight: u32, the new bulk
  // literal, which gives just sku and qty, no longer compiles; with weight: u32 = 0 it does, so
  // that merge is legal. In the SQL clash one side renames mail to email in the table and the
  // view, while the other adds an index on mail, a column that is then gone. The flake clash
  // spells one attribute in two ways, so comparing the left-hand sides as text would miss it.
  return {
      clash("perl/same-sub-added-twice-apart", "lib/Shop/Cart.pm", perl,
            {{"use warnings;\n", "use warnings;\n\nsub count {\n    my ($self) = @_;\n    return scalar @{ $self->{items} };\n}\n"}},
            {{"    return $self->{total};\n}\n", "    return $self->{total};\n}\n\nsub count {\n    my ($self) = @_;\n"
                                                  "    return $self->{count};\n}\n"}}),
      clash("powershell/same-function-added-twice-apart", "deploy.psm1", ps,
            {{"    Get-Content config.json | ConvertFrom-Json\n}\n",
              "    Get-Content config.json | ConvertFrom-Json\n}\n\nfunction Test-Health {\n    Invoke-WebRequest http://localhost/health\n}\n"}},
            {{"    Write-Host \"Deploying to $Environment\"\n}\n",
              "    Write-Host \"Deploying to $Environment\"\n}\n\nfunction Test-Health {\n    Test-NetConnection localhost -Port 80\n}\n"}}),
      clash("zig/struct-field-added-vs-new-literal", "src/item.zig", zig,
            {{"    qty: u32,\n};\n", "    qty: u32,\n    weight: u32,\n};\n"},
             {".qty = 1 };", ".qty = 1, .weight = 0 };"}},
            {{"    return Item{ .sku = \"A-1\", .qty = 1 };\n}\n",
              "    return Item{ .sku = \"A-1\", .qty = 1 };\n}\n\npub fn bulk() Item {\n    return Item{ .sku = \"B-9\", .qty = 100 };\n}\n"}}),
      joined("zig/struct-field-with-default-vs-new-literal", Topic::Kept, "src/item.zig", zig,
             {{"    qty: u32,\n};\n", "    qty: u32,\n    weight: u32 = 0,\n};\n"}},
             {{"    return Item{ .sku = \"A-1\", .qty = 1 };\n}\n",
               "    return Item{ .sku = \"A-1\", .qty = 1 };\n}\n\npub fn bulk() Item {\n    return Item{ .sku = \"B-9\", .qty = 100 };\n}\n"}}),
      clash("sql/column-renamed-vs-new-view-using-it", "db/schema.sql", sql,
            {{"  mail TEXT NOT NULL\n", "  email TEXT NOT NULL\n"}, {"SELECT id, mail FROM customers;", "SELECT id, email FROM customers;"}},
            {{"SELECT id, mail FROM customers;\n", "SELECT id, mail FROM customers;\n\nCREATE INDEX customers_mail ON customers (mail);\n"}}),
      clash("lua/same-option-set-twice-apart", "lua/config/options.lua", lua,
            {{"vim.opt.tabstop = 4\n", "vim.opt.tabstop = 4\nvim.opt.shiftwidth = 2\n"}},
            {{"vim.opt.ignorecase = true\n", "vim.opt.ignorecase = true\nvim.opt.shiftwidth = 4\n"}}),
      added("lua/options-set-by-both", Topic::Kept, "lua/config/options.lua", lua,
            {{"vim.opt.ignorecase = true\n", "vim.opt.smartcase = true\n", "vim.opt.incsearch = true\n"}}),
      clash("nix/same-flake-input-added-twice-apart", "flake.nix", flake,
            {{"  description = \"shop\";\n", "  description = \"shop\";\n\n  inputs.flake-utils.url = \"github:numtide/flake-utils\";\n"}},
            {{"    nixpkgs.url = \"github:NixOS/nixpkgs/nixos-24.05\";\n",
              "    nixpkgs.url = \"github:NixOS/nixpkgs/nixos-24.05\";\n    flake-utils.url = \"github:numtide/flake-utils/v1.0.0\";\n"}}),
      added("nix/flake-inputs-added-by-both", Topic::Kept, "flake.nix", flake,
            {{"    nixpkgs.url = \"github:NixOS/nixpkgs/nixos-24.05\";\n", "    flake-utils.url = \"github:numtide/flake-utils\";\n",
              "    devshell.url = \"github:numtide/devshell\";\n"}}),
  };
}

}  // namespace

// Gathers the groups into one list, in the order in which they are named below and, within a
// group, in the order written. A new group of cases joins the corpus by being named in the loop; a
// function left out of it would not contribute.
std::vector<MergeScenario> round_seven_data_edits() {
  // Starts empty and owns the scenarios once they have been moved in, so nothing refers back to
  // the groups' own vectors.
  std::vector<MergeScenario> all;
  // The braces hold functions, not results. They must all take no arguments and return the same
  // vector type, because auto deduces one element type for the list; a function with another
  // signature would not compile here.
  for (auto part : {rule_order_cases, service_cases, monitoring_cases, build_cases, manifest_cases, document_cases,
                    database_cases, resource_cases, language_cases, one_line_list_cases, last_setting_cases,
                    more_language_cases}) {
    // part() builds its group at this point, and the temporary vector lives until the inner loop
    // ends. Its elements can therefore be bound by a non-const reference and moved out, which
    // spares copying the long texts.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  // Returned by value, so the caller owns the list, and each call builds the scenarios anew.
  return all;
}

}  // namespace zorv::testing
