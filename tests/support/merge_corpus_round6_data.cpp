// Everyday parallel edits of infrastructure, pipeline, schema, style,
// template and translation files: Kubernetes manifests of several
// documents, Helm helpers, GitLab CI templates, Ansible handlers, Actions
// step outputs, Terraform modules and locals, Dockerfile command chains,
// Cargo features, requirements with hashes, SQL indexes and constraints,
// GraphQL interfaces and unions, protobuf reservations, SCSS and Less,
// Jinja blocks, Maven properties, toctrees and message catalogues. Each
// fault beside a legal look-alike.

#include "support/merge_corpus.hpp"
#include "support/merge_corpus_texts.hpp"

namespace zorv::testing {

namespace {

// These cases start from one manifest of three YAML documents that depend on one another through a
// ConfigMap name and a pod label. The clashing ones mostly break such a link: the two edits touch
// lines far apart, each side is consistent by itself, and the fault appears once both are in one
// file.
std::vector<MergeScenario> manifest_cases() {
  const std::string app = t(R"--(
apiVersion: v1
kind: ConfigMap
metadata:
  name: api-config
data:
  LOG_LEVEL: info
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: api
spec:
  selector:
    matchLabels:
      app: api
  template:
    metadata:
      labels:
        app: api
    spec:
      containers:
        - name: api
          image: registry.example.com/api:2.1.0
          envFrom:
            - configMapRef:
                name: api-config
---
apiVersion: v1
kind: Service
metadata:
  name: api
spec:
  selector:
    app: api
  ports:
    - port: 80
      targetPort: 8080
)--");
  // The first find text runs on into data: because the shorter "  name: api-config" is also part
  // of the more deeply indented envFrom reference and would fit two places. The second pair
  // carries the full indentation and moves that reference, so the renaming side leaves nothing
  // behind that it could see.
  const Changes config_renamed = {{"  name: api-config\ndata:", "  name: api-settings\ndata:"},
                                  {"                name: api-config\n", "                name: api-settings\n"}};
  // A second consumer of the ConfigMap under its old name, api-config. It resolves against the
  // base text and dangles once the other side's rename to api-settings is applied.
  const std::string worker_doc = t(R"--(
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: worker
spec:
  template:
    spec:
      containers:
        - name: worker
          image: registry.example.com/worker:2.1.0
          envFrom:
            - configMapRef:
                name: api-config
)--");
  // Opens with its own --- separator, as pdb_doc does, so the two additions stay separate YAML
  // documents whichever comes first.
  const std::string ingress_doc = t(R"--(
---
apiVersion: networking.k8s.io/v1
kind: Ingress
metadata:
  name: api
spec:
  rules:
    - host: api.example.com
)--");
  // Sharing the name api with the Deployment, Service and Ingress is legal, since Kubernetes needs
  // names to be unique per kind within a namespace. This keeps the append case free of a real
  // collision.
  const std::string pdb_doc = t(R"--(
---
apiVersion: policy/v1
kind: PodDisruptionBudget
metadata:
  name: api
spec:
  minAvailable: 1
)--");
  // This is the last line of the base and occurs once, so text placed after it lands at the end of
  // the file. Replacements that add a document repeat this line first, because an edit swaps out
  // the text it finds.
  const std::string tail = "      targetPort: 8080\n";
  // The CACHE_TTL case puts one key on either side of the LOG_LEVEL line, "60" below it and "300"
  // above, so a line merge could take both and leave a duplicate key in one mapping. In the label
  // case the rename covers the Deployment selector, the pod labels and the existing Service
  // selector, while the new api-internal Service still selects app: api and would match none of
  // the renamed pods. The config value and image bump share no name or key, so both simply apply.
  return {
      clash("k8s/config-map-renamed-vs-new-consumer", "deploy/app.yaml", app, config_renamed,
             {{tail, std::string(tail) + worker_doc}}),
      added_after("k8s/documents-appended-by-both", "deploy/app.yaml", app, tail, ingress_doc, pdb_doc),
      joined("k8s/config-value-vs-image-bump", Topic::Plain, "deploy/app.yaml", app,
             {{"  LOG_LEVEL: info\n", "  LOG_LEVEL: debug\n"}},
             {{"api:2.1.0\n", "api:2.2.0\n"}}),
      clash("k8s/same-config-key-added-in-one-document-apart", "deploy/app.yaml", app,
            {{"  LOG_LEVEL: info\n", "  LOG_LEVEL: info\n  CACHE_TTL: \"60\"\n"}},
            {{"  name: api-config\ndata:\n", "  name: api-config\ndata:\n  CACHE_TTL: \"300\"\n"}}),
      clash("k8s/label-renamed-vs-new-selector", "deploy/app.yaml", app,
             {{"    matchLabels:\n      app: api\n", "    matchLabels:\n      app: api-server\n"},
              {"      labels:\n        app: api\n", "      labels:\n        app: api-server\n"},
              {"  selector:\n    app: api\n", "  selector:\n    app: api-server\n"}},
             {{tail, std::string(tail) + t(R"--(
---
apiVersion: v1
kind: Service
metadata:
  name: api-internal
spec:
  selector:
    app: api
  ports:
    - port: 9090
)--")}}),
  };
}

// Covers GitLab CI, Ansible and GitHub Actions, three formats in which jobs, handlers and steps
// find each other by plain strings. YAML itself accepts a stale string, so the broken link shows
// up when the tool reads or runs the file.
std::vector<MergeScenario> pipeline_cases() {
  const std::string gitlab = t(R"--(
stages:
  - test
  - deploy

.test-base:
  image: python:3.12
  before_script:
    - pip install -r requirements.txt

unit:
  extends: .test-base
  stage: test
  script:
    - pytest tests/unit

deploy:
  stage: deploy
  script:
    - ./deploy.sh
)--");
  // Starts with a blank line, so it can follow the last script line of the unit job and still
  // begin a new top-level job. It extends .test-base and sits in stage test, which makes it serve
  // both the case where the template is renamed and the one where just its image changes.
  const std::string lint_job = "\nlint:\n  extends: .test-base\n  stage: test\n  script:\n    - ruff check .\n";
  // The words "reload nginx" appear twice, as the notify value and as the handler's name, and
  // Ansible ties the two together by exact text. The find texts tell them apart by their key and
  // indentation.
  const std::string play = t(R"--(
- hosts: web
  become: true
  tasks:
    - name: Install nginx
      ansible.builtin.apt:
        name: nginx
        state: present

    - name: Copy site config
      ansible.builtin.template:
        src: site.conf.j2
        dest: /etc/nginx/sites-enabled/site.conf
      notify: reload nginx

  handlers:
    - name: reload nginx
      ansible.builtin.service:
        name: nginx
        state: reloaded
)--");
  // Begins with the state: present line that it replaces, so that line survives and the new task
  // follows it. The task notifies "reload nginx" in lower case, which matters once the other side
  // has renamed the handler to "Reload nginx".
  const std::string tls_task = "        state: present\n\n    - name: Copy TLS certificate\n      ansible.builtin.copy:\n"
                               "        src: site.pem\n        dest: /etc/ssl/site.pem\n      notify: reload nginx\n";
  // The step id version is the middle part of steps.version.outputs.value. Renaming the id
  // therefore means changing the expression in the make step as well.
  const std::string workflow = t(R"--(
name: release
on:
  push:
    tags: ["v*"]
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - id: version
        run: echo "value=${GITHUB_REF_NAME#v}" >> "$GITHUB_OUTPUT"
      - run: make dist VERSION=${{ steps.version.outputs.value }}
)--");
  // Holds one axis as a flow list on a single line and the other as a block list with an item per
  // line, so additions to the two axes take different textual shapes within the same mapping.
  const std::string matrix = t(R"--(
name: ci
on: [push]
jobs:
  test:
    runs-on: ${{ matrix.os }}
    strategy:
      matrix:
        os: [ubuntu-latest, macos-latest]
        python:
          - "3.11"
          - "3.12"
    steps:
      - uses: actions/checkout@v4
      - run: make test
)--");
  // A renamed template, stage, handler or step id each meets a new user of the old name: lint
  // extends .test-base, docs runs in stage deploy, the TLS task notifies the lower-case handler,
  // and the release step reads steps.version, which GitHub Actions evaluates to an empty text when
  // no such step exists. The doubled names disagree in content too; restart nginx is a service
  // restart on one side and nginx -s stop on the other. Editing a template's image or a handler's
  // state keeps the name, so those partners combine without harm.
  return {
      clash("gitlab/template-renamed-vs-new-job-extending-it", ".gitlab-ci.yml", gitlab,
             {{".test-base:\n", ".python-base:\n"}, {"  extends: .test-base\n", "  extends: .python-base\n"}},
             {{"    - pytest tests/unit\n", std::string("    - pytest tests/unit\n") + lint_job}}),
      joined("gitlab/template-edited-vs-new-job-extending-it", Topic::Plain, ".gitlab-ci.yml", gitlab,
             {{"  image: python:3.12\n", "  image: python:3.13\n"}},
             {{"    - pytest tests/unit\n", std::string("    - pytest tests/unit\n") + lint_job}}),
      clash("gitlab/stage-renamed-vs-new-job-in-it", ".gitlab-ci.yml", gitlab,
             {{"  - deploy\n\n", "  - release\n\n"}, {"  stage: deploy\n", "  stage: release\n"}},
             {{"    - ./deploy.sh\n", "    - ./deploy.sh\n\ndocs:\n  stage: deploy\n  script:\n    - make docs\n"}}),
      clash("ansible/handler-renamed-vs-new-notify", "playbooks/web.yml", play,
            {{"      notify: reload nginx\n", "      notify: Reload nginx\n"}, {"    - name: reload nginx\n", "    - name: Reload nginx\n"}},
            {{"        state: present\n", tls_task}}),
      clash("ansible/same-handler-added-twice", "playbooks/web.yml", play,
            {{"  handlers:\n", "  handlers:\n    - name: restart nginx\n      ansible.builtin.service:\n        name: nginx\n"
                              "        state: restarted\n\n"}},
            {{"        state: reloaded\n", "        state: reloaded\n\n    - name: restart nginx\n      ansible.builtin.command: nginx -s stop\n"}}),
      joined("ansible/task-added-vs-handler-edited", Topic::Plain, "playbooks/web.yml", play,
             {{"        state: reloaded\n", "        state: restarted\n"}}, {{"        state: present\n", tls_task}}),
      clash("gha/step-id-renamed-vs-new-output-use", ".github/workflows/release.yml", workflow,
             {{"      - id: version\n", "      - id: meta\n"},
              {"${{ steps.version.outputs.value }}\n", "${{ steps.meta.outputs.value }}\n"}},
             {{"VERSION=${{ steps.version.outputs.value }}\n",
               "VERSION=${{ steps.version.outputs.value }}\n      - run: gh release create v${{ steps.version.outputs.value }}\n"}}),
      clash("gha/same-step-id-added-twice", ".github/workflows/release.yml", workflow,
            {{"      - uses: actions/checkout@v4\n", "      - uses: actions/checkout@v4\n      - id: sha\n        run: echo \"value=$(git rev-parse --short HEAD)\" >> \"$GITHUB_OUTPUT\"\n"}},
            {{"VERSION=${{ steps.version.outputs.value }}\n", "VERSION=${{ steps.version.outputs.value }}\n      - id: sha\n        run: sha256sum dist/* > SHA256SUMS\n"}}),
      joined("gha/matrix-list-and-flow-list-extended", Topic::Kept, ".github/workflows/ci.yml", matrix,
             {{"          - \"3.12\"\n", "          - \"3.12\"\n          - \"3.13\"\n"}},
             {{"[ubuntu-latest, macos-latest]", "[ubuntu-latest, macos-latest, windows-latest]"}}),
      clash("gha/same-matrix-axis-added-twice-apart", ".github/workflows/ci.yml", matrix,
            {{"        os: [ubuntu-latest, macos-latest]\n", "        os: [ubuntu-latest, macos-latest]\n        node: [\"20\"]\n"}},
            {{"          - \"3.12\"\n", "          - \"3.12\"\n        node: [\"22\"]\n"}}),
  };
}

// The faults here concern Terraform addresses, module.NAME and local.NAME, which are built from a
// block label or a map key elsewhere in the file. A rename has to reach the uses, and a use added
// in parallel escapes it.
std::vector<MergeScenario> terraform_cases() {
  // One resource reads both the module output and the local, so either rename needs exactly two
  // replacements in this text: the declaration and its single use.
  const std::string main_tf = t(R"--(
module "network" {
  source = "./modules/network"
  cidr   = "10.0.0.0/16"
}

locals {
  common_tags = {
    team    = "platform"
    managed = "terraform"
  }
}

resource "aws_instance" "web" {
  ami       = "ami-0abcdef1234567890"
  subnet_id = module.network.public_subnet_id
  tags      = local.common_tags
}
)--");
  // Uses module.network and local.common_tags together, so the same addition collides with the
  // module rename in one case and with the local rename in another. The blank line at its head
  // separates it from the resource above.
  const std::string bastion = t(R"--(

resource "aws_instance" "bastion" {
  ami       = "ami-0abcdef1234567890"
  subnet_id = module.network.public_subnet_id
  tags      = local.common_tags
}
)--");
  // Takes in the closing brace so that the new resource lands after the web block and not inside
  // it.
  const std::string end = "  tags      = local.common_tags\n}\n";
  // In the tag case cost is put after managed on one side and before team on the other, with the
  // values "web" and "shared"; the hunks do not overlap, yet the map would name cost twice. The
  // owner and env pair is the harmless counterpart, two different keys at one spot. Adding azs to
  // the module changes its inputs but not its label, so the bastion's reference still resolves.
  return {
      clash("hcl/module-renamed-vs-new-reference", "infra/main.tf", main_tf,
             {{"module \"network\" {", "module \"vpc\" {"},
              {"  subnet_id = module.network.public_subnet_id\n", "  subnet_id = module.vpc.public_subnet_id\n"}},
             {{end, std::string(end) + bastion}}),
      clash("hcl/local-renamed-vs-new-reference", "infra/main.tf", main_tf,
             {{"  common_tags = {", "  default_tags = {"}, {"  tags      = local.common_tags\n", "  tags      = local.default_tags\n"}},
             {{end, std::string(end) + bastion}}),
      joined("hcl/module-input-vs-new-resource", Topic::Plain, "infra/main.tf", main_tf,
             {{"  cidr   = \"10.0.0.0/16\"\n", "  cidr   = \"10.0.0.0/16\"\n  azs    = 3\n"}},
             {{end, std::string(end) + bastion}}),
      clash("hcl/same-tag-added-to-locals-map-apart", "infra/main.tf", main_tf,
            {{"    managed = \"terraform\"\n", "    managed = \"terraform\"\n    cost    = \"web\"\n"}},
            {{"    team    = \"platform\"\n", "    cost    = \"shared\"\n    team    = \"platform\"\n"}}),
      added_after("hcl/tags-added-to-locals-map-by-both", "infra/main.tf", main_tf, "    managed = \"terraform\"\n",
                  "    owner   = \"web\"\n", "    env     = \"prod\"\n"),
  };
}

// A RUN chain is one shell command spread over lines by trailing backslashes, so a merge has to
// keep those continuations right as well as keep both sides' commands.
std::vector<MergeScenario> docker_cases() {
  // The first chain ends in a line without a backslash, while the middle line of the second chain
  // has one. That difference decides which of the two can be extended without touching an existing
  // line.
  const std::string dockerfile = t(R"--(
FROM golang:1.22 AS build
WORKDIR /src
COPY . .
RUN go mod download \
    && go build -o /out/app ./cmd/app

FROM debian:bookworm-slim
RUN apt-get update \
    && apt-get install -y --no-install-recommends ca-certificates \
    && rm -rf /var/lib/apt/lists/*
COPY --from=build /out/app /usr/local/bin/app
ENTRYPOINT ["app"]
)--");
  // The last link of the build chain. To append after it, a side must also give this line a
  // backslash, so both sides rewrite the same line even though each of them means just to add a
  // command.
  const std::string chain_end = "    && go build -o /out/app ./cmd/app\n";
  return {
      {"docker/commands-appended-to-one-run-chain", Topic::Kept, "Dockerfile", dockerfile,
       edit(dockerfile, {{chain_end, "    && go build -o /out/app ./cmd/app \\\n    && go vet ./...\n"}}),
       edit(dockerfile, {{chain_end, "    && go build -o /out/app ./cmd/app \\\n    && go build -o /out/migrate ./cmd/migrate\n"}}),
       {edit(dockerfile, {{chain_end, "    && go build -o /out/app ./cmd/app \\\n    && go vet ./... \\\n"
                                      "    && go build -o /out/migrate ./cmd/migrate\n"}}),
        edit(dockerfile, {{chain_end, "    && go build -o /out/app ./cmd/app \\\n    && go build -o /out/migrate ./cmd/migrate \\\n"
                                      "    && go vet ./...\n"}})}},
      added_after("docker/commands-inserted-into-one-run-chain", "Dockerfile", dockerfile,
                  "    && apt-get install -y --no-install-recommends ca-certificates \\\n",
                  "    && apt-get install -y --no-install-recommends tzdata \\\n",
                  "    && update-ca-certificates \\\n"),
      clash("docker/stage-renamed-vs-new-copy-from-it", "Dockerfile", dockerfile,
             {{"FROM golang:1.22 AS build\n", "FROM golang:1.22 AS builder\n"},
              {"COPY --from=build /out/app", "COPY --from=builder /out/app"}},
             {{"ENTRYPOINT [\"app\"]\n", "COPY --from=build /out/migrate /usr/local/bin/migrate\nENTRYPOINT [\"app\"]\n"}}),
  };
}

// Package manifests in TOML and a pinned requirements list. The rules at stake are unique keys
// within a TOML table, feature lists that name existing features, and hashes that belong to one
// particular version.
std::vector<MergeScenario> manifest_file_cases() {
  // The serde feature points at the optional dependency through dep:serde, so removing one calls
  // for removing the other. The two lines differ right after the equals sign, a bracket against a
  // brace, which keeps their find texts distinct.
  const std::string cargo = t(R"--(
[package]
name = "ledger"
version = "0.3.0"
edition = "2021"

[features]
default = ["std"]
std = []
serde = ["dep:serde"]

[dependencies]
serde = { version = "1", optional = true }
)--");
  // Each package takes two physical lines, joined into one requirement by the backslash. A version
  // and its hash therefore have to change together, and an edit that swaps one without the other
  // leaves a pin that pip refuses to install.
  const std::string reqs = t(R"--(
certifi==2024.2.2 \
    --hash=sha256:0569859f95fc761b18b45ef421b1290a0f65f147e92a1e5eb3e635f9a5e4e66f
idna==3.6 \
    --hash=sha256:c05567e9c24a6b9faaa835c4821bad0590fbb9d5779e7caa6e1cc4978e7eb24f
)--");
  // The lint list closes its last item with a comma, so a new rule can be added as a whole line
  // without editing "F". The dev group likewise stands on a line of its own.
  const std::string pyproject = t(R"--(
[project]
name = "ledger"
version = "0.3.0"
dependencies = ["httpx>=0.27"]

[project.optional-dependencies]
dev = ["pytest>=8"]

[tool.ruff.lint]
select = [
    "E",
    "F",
]
)--");
  // Cargo rejects a feature list that names an unknown feature, which is what full = ["std",
  // "serde"] becomes after the removal; for the same reason the side that puts log into default
  // also defines it. In the idna case one side moves to 3.7 with a new hash while the other lists
  // a second hash under 3.6. Joining them would place a hash given for 3.6 under the 3.7 pin. The
  // alloc and docs cases repeat a key within one TOML table at two separate spots, which TOML
  // forbids, whereas docs beside s3, and "I" beside "UP", are distinct.
  return {
      clash("cargo/feature-removed-vs-new-feature-enabling-it", "Cargo.toml", cargo,
             {{"serde = [\"dep:serde\"]\n", ""}, {"serde = { version = \"1\", optional = true }\n", ""}},
             {{"serde = [\"dep:serde\"]\n", "serde = [\"dep:serde\"]\nfull = [\"std\", \"serde\"]\n"}}),
      joined("cargo/default-features-and-new-features-by-both", Topic::Kept, "Cargo.toml", cargo,
             {{"default = [\"std\"]\n", "default = [\"std\", \"log\"]\n"}, {"std = []\n", "std = []\nlog = []\n"}},
             {{"serde = [\"dep:serde\"]\n", "serde = [\"dep:serde\"]\nasync = []\n"}}),
      clash("cargo/same-feature-added-twice-apart", "Cargo.toml", cargo,
            {{"std = []\n", "std = []\nalloc = []\n"}},
            {{"serde = [\"dep:serde\"]\n", "serde = [\"dep:serde\"]\nalloc = [\"std\"]\n"}}),
      joined("req/hashed-pin-bumped-vs-package-added-after", Topic::Plain, "requirements.txt", reqs,
             {{"certifi==2024.2.2 \\\n    --hash=sha256:0569859f95fc761b18b45ef421b1290a0f65f147e92a1e5eb3e635f9a5e4e66f\n",
               "certifi==2024.7.4 \\\n    --hash=sha256:5a1e7645bc0ec61a09e26c36f6106dd4cf40c6db3a1fb6352b0244e7fb057c7b\n"}},
             {{"    --hash=sha256:c05567e9c24a6b9faaa835c4821bad0590fbb9d5779e7caa6e1cc4978e7eb24f\n",
               "    --hash=sha256:c05567e9c24a6b9faaa835c4821bad0590fbb9d5779e7caa6e1cc4978e7eb24f\nurllib3==2.2.1 \\\n"
               "    --hash=sha256:450b20ec296a467077128bff42b73080516e71b56ff59a60a02bef2232c4fa9d\n"}}),
      clash("req/hashed-pin-bumped-vs-hash-added", "requirements.txt", reqs,
            {{"idna==3.6 \\\n    --hash=sha256:c05567e9c24a6b9faaa835c4821bad0590fbb9d5779e7caa6e1cc4978e7eb24f\n",
              "idna==3.7 \\\n    --hash=sha256:82fee1fc78add43492d3a1898bfa6d8a904cc97d8427f683ed8e798d07761aa0\n"}},
            {{"    --hash=sha256:c05567e9c24a6b9faaa835c4821bad0590fbb9d5779e7caa6e1cc4978e7eb24f\n",
              "    --hash=sha256:c05567e9c24a6b9faaa835c4821bad0590fbb9d5779e7caa6e1cc4978e7eb24f \\\n"
              "    --hash=sha256:9ecdbbd083b06798ae1e86adcbfe8ab1479cf864e4ee30fe4e46a003d12491ca\n"}}),
      added("pyproject/extra-group-and-lint-rule-by-both", Topic::Kept, "pyproject.toml", pyproject,
            {{"dev = [\"pytest>=8\"]\n", "docs = [\"mkdocs>=1.6\"]\n", "s3 = [\"boto3>=1.34\"]\n"},
             {"    \"F\",\n", "    \"I\",\n", "    \"UP\",\n"}}),
      clash("pyproject/same-extra-group-added-apart", "pyproject.toml", pyproject,
            {{"dev = [\"pytest>=8\"]\n", "dev = [\"pytest>=8\"]\ndocs = [\"mkdocs>=1.6\"]\n"}},
            {{"[project.optional-dependencies]\n", "[project.optional-dependencies]\ndocs = [\"sphinx>=7\"]\n"}}),
  };
}

// Uses a migration for clashes of names and columns, and a seed file for the punctuation of a
// VALUES list, where the last row ends the statement.
std::vector<MergeScenario> sql_cases() {
  // The text ");" followed by a blank line occurs once, after the table, because the index
  // statement at the end of the file is followed by a single newline. Edits can therefore use it
  // to insert between table and index, away from additions made at the end.
  const std::string migration = t(R"--(
CREATE TABLE orders (
    id BIGSERIAL PRIMARY KEY,
    customer_id BIGINT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE INDEX idx_orders_customer ON orders (customer_id);
)--");
  // Rows are separated by commas and the last one carries the semicolon, so its ending depends on
  // its position in the list.
  const std::string plans = t(R"--(
INSERT INTO plans (code, name, price_cents)
VALUES
    ('free', 'Free', 0),
    ('pro', 'Pro', 1900);
)--");
  // Appending a plan turns this semicolon into a comma, so two sides that each append a row both
  // change this line in the same way and then differ in the row that follows.
  const std::string last_plan = "    ('pro', 'Pro', 1900);\n";
  // In the first case the merged row endings depend on the order: with team first it must end in a
  // comma and enterprise in the semicolon, and the other way round in the second text. Pasting
  // both sides' rows as written would end the statement after the first and leave the second
  // outside it. Two team rows at 4900 and 3900 give one code two prices.  The index and constraint
  // cases put the two statements on opposite sides of idx_orders_customer, so just the repeated
  // name connects them. Dropping created_at also removes the comma after customer_id, which has
  // become the last column.
  return {
      {"sql/plans-appended-to-values-on-their-own-line", Topic::Kept, "db/seeds/plans.sql", plans,
       edit(plans, {{last_plan, "    ('pro', 'Pro', 1900),\n    ('team', 'Team', 4900);\n"}}),
       edit(plans, {{last_plan, "    ('pro', 'Pro', 1900),\n    ('enterprise', 'Enterprise', 19900);\n"}}),
       {edit(plans, {{last_plan, "    ('pro', 'Pro', 1900),\n    ('team', 'Team', 4900),\n    ('enterprise', 'Enterprise', 19900);\n"}}),
        edit(plans, {{last_plan, "    ('pro', 'Pro', 1900),\n    ('enterprise', 'Enterprise', 19900),\n    ('team', 'Team', 4900);\n"}})}},
      clash("sql/one-plan-code-appended-twice", "db/seeds/plans.sql", plans,
            {{last_plan, "    ('pro', 'Pro', 1900),\n    ('team', 'Team', 4900);\n"}},
            {{last_plan, "    ('pro', 'Pro', 1900),\n    ('team', 'Teams', 3900);\n"}}),
      clash("sql/same-index-name-created-twice", "db/migrations/0042_orders.sql", migration,
            {{"CREATE INDEX idx_orders_customer ON orders (customer_id);\n",
              "CREATE INDEX idx_orders_customer ON orders (customer_id);\nCREATE INDEX idx_orders_created ON orders (created_at);\n"}},
            {{");\n\n", ");\n\nCREATE INDEX idx_orders_created ON orders (created_at DESC);\n"}}),
      clash("sql/same-constraint-name-added-twice", "db/migrations/0042_orders.sql", migration,
            {{"CREATE INDEX idx_orders_customer ON orders (customer_id);\n",
              "CREATE INDEX idx_orders_customer ON orders (customer_id);\n\nALTER TABLE orders ADD CONSTRAINT orders_customer_fk "
              "FOREIGN KEY (customer_id) REFERENCES customers (id);\n"}},
            {{");\n\n", ");\n\nALTER TABLE orders ADD CONSTRAINT orders_customer_fk FOREIGN KEY (customer_id) "
                         "REFERENCES customers (id) ON DELETE CASCADE;\n\n"}}),
      added_after("sql/indexes-added-by-both", "db/migrations/0042_orders.sql", migration,
                  "CREATE INDEX idx_orders_customer ON orders (customer_id);\n",
                  "CREATE INDEX idx_orders_created ON orders (created_at);\n",
                  "CREATE UNIQUE INDEX idx_orders_id_customer ON orders (id, customer_id);\n"),
      clash("sql/column-dropped-vs-new-index-on-it", "db/migrations/0042_orders.sql", migration,
             {{"    created_at TIMESTAMPTZ NOT NULL DEFAULT now()\n", ""}, {"    customer_id BIGINT NOT NULL,\n", "    customer_id BIGINT NOT NULL\n"}},
             {{"CREATE INDEX idx_orders_customer ON orders (customer_id);\n",
               "CREATE INDEX idx_orders_customer ON orders (customer_id);\nCREATE INDEX idx_orders_created ON orders (created_at);\n"}}),
  };
}

// Covers GraphQL and protobuf, where a declaration in one place puts duties on another: an
// interface on the types that implement it, a message on the numbers of its fields.
std::vector<MergeScenario> schema_cases() {
  // The line id: ID! stands in the interface and in both types, so edits that aim at one of them
  // include the opening line of the block. The name and title lines are unique and serve as
  // anchors for User and Post.
  const std::string graphql = t(R"--(
interface Node {
  id: ID!
}

type User implements Node {
  id: ID!
  name: String!
}

type Post implements Node {
  id: ID!
  title: String!
}

union SearchResult = User | Post

type Query {
  search(term: String!): [SearchResult!]!
}
)--");
  // Field numbers 1 to 3 are taken, which makes 4 the natural next choice for two people working
  // apart.
  const std::string proto = t(R"--(
syntax = "proto3";

package shop.v1;

message Order {
  string id = 1;
  string customer_id = 2;
  int64 total_cents = 3;
}
)--");
  // Method names must be unique within a protobuf service, whatever their request and response
  // types are, since there is no overloading.
  const std::string service = t(R"--(
syntax = "proto3";

package shop.v1;

service Orders {
  rpc GetOrder(GetOrderRequest) returns (Order);
  rpc ListOrders(ListOrdersRequest) returns (ListOrdersResponse);
}
)--");
  // Carries the id that Node demands in the base and nothing more. It is a complete implementation
  // until the interface gains another field.
  const std::string tag_type = "\ntype Tag implements Node {\n  id: ID!\n  label: String!\n}\n";
  // Held in a named variable rather than built inside the list below, so the text stays alive for
  // as long as tag_member is used. That matters if the pairs are views, like those spelled out in
  // json_cases.
  const std::string tagged = std::string("  title: String!\n}\n") + tag_type;
  // Two changes that belong together: the new member on the union line and the type it names,
  // placed before Query. A union that lists Comment without the type would not be valid.
  const Changes comment_member = {
      {"union SearchResult = User | Post\n", "union SearchResult = User | Post | Comment\n"},
      {"type Query {", "type Comment implements Node {\n  id: ID!\n  body: String!\n}\n\ntype Query {"}};
  // The second entry is used again on its own when the merged texts are built. The first cannot
  // be, because its find text ends right after Post and no longer matches once Comment has been
  // added.
  const Changes tag_member = {{"union SearchResult = User | Post\n", "union SearchResult = User | Post | Tag\n"},
                              {"  title: String!\n}\n", tagged}};
  // Protobuf reserves numbers and names in separate statements, so retiring total_cents takes two
  // lines: one blocks the number 3 and the other blocks the name.
  const std::string reserved = "  reserved 3;\n  reserved \"total_cents\";\n";
  // Adding createdAt to Node updates User and Post, but Tag, written in parallel, lacks it and so
  // fails to implement the interface. For the union, the merged texts apply comment_member first
  // and then rewrite the result, once to Comment | Tag and once to Tag | Comment, with the Tag
  // type added both times. In the removal case the new Query field post returns a type that is
  // gone. In the last protobuf case the collision is on 4, not on the reserved 3:
  // total_minor_units and note would both take number 4 in one message.
  return {
      clash("graphql/interface-field-added-vs-new-implementation", "schema.graphql", graphql,
             {{"interface Node {\n  id: ID!\n", "interface Node {\n  id: ID!\n  createdAt: String!\n"},
              {"  name: String!\n", "  name: String!\n  createdAt: String!\n"},
              {"  title: String!\n", "  title: String!\n  createdAt: String!\n"}},
             {{"  title: String!\n}\n", std::string("  title: String!\n}\n") + tag_type}}),
      joined("graphql/type-field-vs-new-implementation", Topic::Plain, "schema.graphql", graphql,
             {{"  name: String!\n", "  name: String!\n  email: String\n"}},
             {{"  title: String!\n}\n", std::string("  title: String!\n}\n") + tag_type}}),
      {"graphql/union-members-added-by-both", Topic::Kept, "schema.graphql", graphql, edit(graphql, comment_member),
       edit(graphql, tag_member),
       {edit(edit(graphql, comment_member), {{"User | Post | Comment", "User | Post | Comment | Tag"}, tag_member[1]}),
        edit(edit(graphql, comment_member), {{"User | Post | Comment", "User | Post | Tag | Comment"}, tag_member[1]})}},
      clash("graphql/type-removed-vs-union-member", "schema.graphql", graphql,
             {{"type Post implements Node {\n  id: ID!\n  title: String!\n}\n\n", ""},
              {"union SearchResult = User | Post\n", "union SearchResult = User\n"}},
             {{"type Query {\n  search(term: String!): [SearchResult!]!\n}\n",
               "type Query {\n  search(term: String!): [SearchResult!]!\n  post(id: ID!): Post\n}\n"}}),
      clash("proto/same-rpc-added-twice", "shop/v1/orders.proto", service,
            {{"  rpc GetOrder(GetOrderRequest) returns (Order);\n",
              "  rpc GetOrder(GetOrderRequest) returns (Order);\n  rpc CancelOrder(CancelOrderRequest) returns (Order);\n"}},
            {{"  rpc ListOrders(ListOrdersRequest) returns (ListOrdersResponse);\n",
              "  rpc ListOrders(ListOrdersRequest) returns (ListOrdersResponse);\n  rpc CancelOrder(CancelOrderRequest) returns (CancelOrderResponse);\n"}}),
      {"proto/field-removed-and-reserved-vs-field-added", Topic::Kept, "shop/v1/order.proto", proto,
       edit(proto, {{"  int64 total_cents = 3;\n", reserved}}),
       edit(proto, {{"  int64 total_cents = 3;\n", "  int64 total_cents = 3;\n  string currency = 4;\n"}}),
       {edit(proto, {{"  int64 total_cents = 3;\n", reserved + "  string currency = 4;\n"}})}},
      clash("proto/field-reserved-vs-new-field-reusing-the-number", "shop/v1/order.proto", proto,
             {{"  int64 total_cents = 3;\n", "  reserved 3;\n  int64 total_minor_units = 4;\n"}},
             {{"  string customer_id = 2;\n", "  string customer_id = 2;\n  string note = 4;\n"}}),
  };
}

// Variables and mixins in SCSS and Less are looked up by name when the sheet is compiled, so a
// missed rename stops the build. A repeated property is quieter: it compiles, and the later value
// wins.
std::vector<MergeScenario> style_cases() {
  // Both variables and the mixin have one use apiece here, so a rename is complete with two
  // replacements. The .card and .button rules give property additions two separate places to go.
  const std::string scss = t(R"--(
$brand: #0d6efd;
$radius: 4px;

@mixin card-shadow {
  box-shadow: 0 1px 2px rgba(0, 0, 0, 0.2);
}

.card {
  border-radius: $radius;
  @include card-shadow;
}

.button {
  background: $brand;
}
)--");
  // The same shape as the SCSS sheet, but with the @ sign that Less uses for variables. The same
  // sign also opens ordinary at-rules in CSS, so a checker has to tell the two apart by the kind
  // of file.
  const std::string less = t(R"--(
@brand: #0d6efd;

.button {
  color: white;
  background: @brand;
}
)--");
  // Reads $brand and $radius at once. It breaks when $brand is renamed, yet follows along when
  // $radius goes from 4px to 6px, so one addition serves a fault and its harmless twin.
  const std::string badge = "\n.badge {\n  background: $brand;\n  border-radius: $radius;\n}\n";
  // The anchors for new rules include the closing brace, so the added rule comes after .button,
  // while the new include sits before that brace and belongs to .button. The padding case adds 8px
  // and 12px to .card on either side of the @include line; both lines could merge without overlap,
  // and the card would silently take whichever comes last. Color and padding added at one spot are
  // different properties, so their order does not matter.
  return {
      clash("scss/variable-renamed-vs-new-use", "styles/main.scss", scss,
             {{"$brand: #0d6efd;", "$primary: #0d6efd;"}, {"  background: $brand;\n", "  background: $primary;\n"}},
             {{"  background: $brand;\n}\n", std::string("  background: $brand;\n}\n") + badge}}),
      clash("scss/mixin-renamed-vs-new-include", "styles/main.scss", scss,
             {{"@mixin card-shadow {", "@mixin elevation-1 {"}, {"  @include card-shadow;\n", "  @include elevation-1;\n"}},
             {{"  background: $brand;\n}\n", "  background: $brand;\n  @include card-shadow;\n}\n"}}),
      joined("scss/value-changed-vs-new-rule", Topic::Plain, "styles/main.scss", scss,
             {{"$radius: 4px;", "$radius: 6px;"}},
             {{"  background: $brand;\n}\n", std::string("  background: $brand;\n}\n") + badge}}),
      clash("scss/same-property-added-to-one-rule-apart", "styles/main.scss", scss,
            {{"  border-radius: $radius;\n", "  border-radius: $radius;\n  padding: 8px;\n"}},
            {{"  @include card-shadow;\n}\n", "  @include card-shadow;\n  padding: 12px;\n}\n"}}),
      added_after("scss/properties-added-to-one-rule-by-both", "styles/main.scss", scss, "  background: $brand;\n",
                  "  color: white;\n", "  padding: 4px 8px;\n"),
      clash("less/variable-renamed-vs-new-use", "styles/theme.less", less,
             {{"@brand: #0d6efd;", "@primary: #0d6efd;"}, {"  background: @brand;\n", "  background: @primary;\n"}},
             {{"  background: @brand;\n}\n", "  background: @brand;\n}\n\n.link {\n  color: @brand;\n}\n"}}),
  };
}

// Jinja and Helm templates define named pieces that are called by name. Jinja refuses a block
// defined twice in one template, whereas Helm accepts a repeated define and lets the last one
// loaded win.
std::vector<MergeScenario> template_cases() {
  // The endblock tag closes three blocks here, so the edit that adds to the head anchors on the
  // tag together with the </head> line after it.
  const std::string jinja = t(R"--(
<!doctype html>
<html lang="en">
<head>
  <title>{% block title %}Shop{% endblock %}</title>
  {% block styles %}<link rel="stylesheet" href="/static/app.css">{% endblock %}
</head>
<body>
  {% block content %}{% endblock %}
</body>
</html>
)--");
  // The line app.kubernetes.io/name: api appears in both definitions, so edits anchor on the
  // define lines or on part-of, which occurs once. Nothing in this text includes
  // api.selectorLabels yet, so renaming it takes a single change.
  const std::string helpers = t(R"--(
{{- define "api.labels" -}}
app.kubernetes.io/name: api
app.kubernetes.io/part-of: shop
{{- end }}

{{- define "api.selectorLabels" -}}
app.kubernetes.io/name: api
{{- end }}
)--");
  // Declares the macro and calls it once in the same file. The find texts separate the two by what
  // surrounds the name: the macro keyword in front of one, and the quoted arguments behind the
  // other.
  const std::string macro = t(R"--(
{% macro field(name, label) %}
  <label for="{{ name }}">{{ label }}</label>
  <input id="{{ name }}" name="{{ name }}">
{% endmacro %}

<form method="post">
  {{ field("email", "Email") }}
</form>
)--");
  // The doubled scripts block is empty in the head and holds a script tag in the body, so the
  // copies differ in place and content. For the macro, the added field("name", "Name") call is
  // left without a definition once the macro is called input_field. The doubled api.fullname is
  // the subtle one: for a release called prod, one side yields api-prod and the other prod-api,
  // and a template engine that takes the last definition would rename resources without an error.
  // Footer and scripts blocks have different names and can share the spot.
  return {
      clash("jinja/same-block-added-twice", "templates/base.html", jinja,
            {{"{% endblock %}\n</head>\n", "{% endblock %}\n  {% block scripts %}{% endblock %}\n</head>\n"}},
            {{"  {% block content %}{% endblock %}\n", "  {% block content %}{% endblock %}\n  {% block scripts %}<script src=\"/static/app.js\"></script>{% endblock %}\n"}}),
      added_after("jinja/blocks-added-by-both", "templates/base.html", jinja, "  {% block content %}{% endblock %}\n",
                  "  {% block footer %}{% endblock %}\n", "  {% block scripts %}{% endblock %}\n"),
      clash("jinja/macro-renamed-vs-new-call", "templates/signup.html", macro,
             {{"{% macro field(name, label) %}", "{% macro input_field(name, label) %}"},
              {"  {{ field(\"email\", \"Email\") }}\n", "  {{ input_field(\"email\", \"Email\") }}\n"}},
             {{"  {{ field(\"email\", \"Email\") }}\n", "  {{ field(\"email\", \"Email\") }}\n  {{ field(\"name\", \"Name\") }}\n"}}),
      clash("helm/named-template-renamed-vs-new-include", "charts/api/templates/_helpers.tpl", helpers,
             {{"{{- define \"api.selectorLabels\" -}}", "{{- define \"api.matchLabels\" -}}"}},
             {{"app.kubernetes.io/part-of: shop\n", "app.kubernetes.io/part-of: shop\n{{ include \"api.selectorLabels\" . }}\n"}}),
      clash("helm/same-named-template-defined-twice", "charts/api/templates/_helpers.tpl", helpers,
            {{"{{- define \"api.labels\" -}}", "{{- define \"api.fullname\" -}}\napi-{{ .Release.Name }}\n{{- end }}\n\n{{- define \"api.labels\" -}}"}},
            {{"{{- define \"api.selectorLabels\" -}}\napp.kubernetes.io/name: api\n{{- end }}\n",
              "{{- define \"api.selectorLabels\" -}}\napp.kubernetes.io/name: api\n{{- end }}\n\n{{- define \"api.fullname\" -}}\n"
              "{{ .Release.Name }}-api\n{{- end }}\n"}}),
  };
}

// Gathers formats with little syntax to reveal a duplicate: XML properties, submodules, chart
// dependencies, CSV rows, toctrees, message catalogues and Markdown tables. For several of them
// the key is a convention, such as the first column or a name field, and not something the parser
// enforces.
std::vector<MergeScenario> xml_and_doc_cases() {
  // The version text ${jackson.version} refers to a property named by its element. Maven leaves
  // such a reference unreplaced when no property of that name exists, and the dependency then has
  // no usable version.
  const std::string pom = t(R"--(
<project>
  <modelVersion>4.0.0</modelVersion>
  <artifactId>ledger</artifactId>
  <properties>
    <jackson.version>2.17.0</jackson.version>
  </properties>
  <dependencies>
    <dependency>
      <groupId>com.fasterxml.jackson.core</groupId>
      <artifactId>jackson-databind</artifactId>
      <version>${jackson.version}</version>
    </dependency>
  </dependencies>
</project>
)--");
  // Entries belong to the toctree through their three-space indentation, so added entries need the
  // same indent to count as part of the directive.
  const std::string toctree = t(R"--(
Ledger documentation
====================

.. toctree::
   :maxdepth: 2

   install
   usage
)--");
  // The raw literal keeps the backslash and n in the Content-Type line as two characters, which is
  // how a catalogue writes them. The source comments above the entries occur once each and can
  // serve as anchors.
  const std::string po = t(R"--(
msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

#: src/cart.py:12
msgid "Your cart is empty"
msgstr "Ihr Warenkorb ist leer"

#: src/cart.py:30
msgid "Checkout"
msgstr "Zur Kasse"
)--");
  // The first column acts as the key of a row. Markdown does not check it, so a repeated option
  // renders as two contradicting lines.
  const std::string table = t(R"--(
| Option    | Default | Description          |
|-----------|---------|----------------------|
| `timeout` | `30`    | Seconds per request. |
| `retries` | `3`     | Attempts per call.   |
)--");
  // The path and url lines start with real tab characters, and the find texts in the cases hold
  // them too. Turning the tabs into spaces in just one of the two places would stop the texts from
  // matching.
  const std::string gitmodules = t(R"--(
[submodule "vendor/protos"]
	path = vendor/protos
	url = https://github.com/example/protos.git
[submodule "vendor/themes"]
	path = vendor/themes
	url = https://github.com/example/themes.git
)--");
  // Dependencies form a YAML list, so a second entry with the same name is not a duplicate key. It
  // has to be recognised by the name field inside the items.
  const std::string chart = t(R"--(
apiVersion: v2
name: shop
version: 0.4.0
dependencies:
  - name: postgresql
    version: 15.2.0
    repository: https://charts.bitnami.com/bitnami
)--");
  // The header row names sku as the first column, and the two existing rows have different values
  // there.
  const std::string csv = t(R"--(
sku,name,price
A-100,Mug,8.50
A-200,Cap,12.00
)--");
  // Takes its version from ${jackson.version} instead of a fixed number. It therefore follows a
  // bump to 2.17.1 with no change of its own, but loses its version when the property is renamed.
  const std::string jackson_dep = "    <dependency>\n      <groupId>com.fasterxml.jackson.datatype</groupId>\n"
                                  "      <artifactId>jackson-datatype-jsr310</artifactId>\n"
                                  "      <version>${jackson.version}</version>\n    </dependency>\n";
  // The pom rename extends its second find text through the closing tags, though only the version
  // reference in it changes. The doubled entries differ in substance: vendor/icons has two URLs,
  // redis is 19.0.1 or 18.6.4, A-300 costs 15.00 or 14.00, Remove is translated as Entfernen or
  // Löschen, and backoff defaults to 0.5 or 1. Their two insertions go to different places in the
  // file, so no shared hunk hints at the problem. In the first catalogue case both sides change
  // just msgstr lines, of different messages, so the two apply together.
  return {
      clash("pom/property-renamed-vs-new-use", "pom.xml", pom,
             {{"    <jackson.version>2.17.0</jackson.version>\n", "    <jackson-bom.version>2.17.0</jackson-bom.version>\n"},
              {"      <version>${jackson.version}</version>\n    </dependency>\n  </dependencies>",
               "      <version>${jackson-bom.version}</version>\n    </dependency>\n  </dependencies>"}},
             {{"  </dependencies>\n", jackson_dep + "  </dependencies>\n"}}),
      joined("pom/property-bumped-vs-new-use", Topic::Plain, "pom.xml", pom,
             {{"2.17.0</jackson.version>", "2.17.1</jackson.version>"}},
             {{"  </dependencies>\n", jackson_dep + "  </dependencies>\n"}}),
      clash("pom/same-property-added-twice", "pom.xml", pom,
            {{"    <jackson.version>2.17.0</jackson.version>\n", "    <jackson.version>2.17.0</jackson.version>\n    <junit.version>5.10.2</junit.version>\n"}},
            {{"  <properties>\n", "  <properties>\n    <junit.version>5.10.1</junit.version>\n"}}),
      clash("gitmodules/same-submodule-added-twice", ".gitmodules", gitmodules,
            {{"	url = https://github.com/example/protos.git\n",
              "	url = https://github.com/example/protos.git\n[submodule \"vendor/icons\"]\n	path = vendor/icons\n"
              "	url = https://github.com/example/icons.git\n"}},
            {{"	url = https://github.com/example/themes.git\n",
              "	url = https://github.com/example/themes.git\n[submodule \"vendor/icons\"]\n	path = vendor/icons\n"
              "	url = https://github.com/other/icons.git\n"}}),
      clash("helm/same-chart-dependency-added-twice", "charts/shop/Chart.yaml", chart,
            {{"dependencies:\n", "dependencies:\n  - name: redis\n    version: 19.0.1\n    repository: https://charts.bitnami.com/bitnami\n"}},
            {{"    repository: https://charts.bitnami.com/bitnami\n",
              "    repository: https://charts.bitnami.com/bitnami\n  - name: redis\n    version: 18.6.4\n"
              "    repository: https://charts.bitnami.com/bitnami\n"}}),
      added_after("helm/chart-dependencies-added-by-both", "charts/shop/Chart.yaml", chart,
                  "    repository: https://charts.bitnami.com/bitnami\n",
                  "  - name: redis\n    version: 19.0.1\n    repository: https://charts.bitnami.com/bitnami\n",
                  "  - name: rabbitmq\n    version: 14.0.0\n    repository: https://charts.bitnami.com/bitnami\n"),
      clash("csv/same-sku-added-twice-apart", "data/products.csv", csv,
            {{"A-200,Cap,12.00\n", "A-200,Cap,12.00\nA-300,Tote,15.00\n"}},
            {{"A-100,Mug,8.50\n", "A-100,Mug,8.50\nA-300,Tote bag,14.00\n"}}),
      added_after("rst/toctree-entries-added-by-both", "docs/index.rst", toctree, "   usage\n", "   api\n", "   faq\n"),
      clash("rst/same-toctree-entry-added-apart", "docs/index.rst", toctree,
            {{"   usage\n", "   usage\n   changelog\n"}}, {{"   install\n", "   changelog\n   install\n"}}),
      joined("po/msgid-changed-vs-translation-of-another", Topic::Plain, "locale/de/LC_MESSAGES/messages.po", po,
             {{"msgstr \"Ihr Warenkorb ist leer\"\n", "msgstr \"Dein Warenkorb ist leer\"\n"}},
             {{"msgstr \"Zur Kasse\"\n", "msgstr \"Zur Kasse gehen\"\n"}}),
      clash("po/same-msgid-added-apart", "locale/de/LC_MESSAGES/messages.po", po,
            {{"msgstr \"Zur Kasse\"\n", "msgstr \"Zur Kasse\"\n\n#: src/cart.py:44\nmsgid \"Remove\"\nmsgstr \"Entfernen\"\n"}},
            {{"#: src/cart.py:12\n", "#: src/cart.py:8\nmsgid \"Remove\"\nmsgstr \"Löschen\"\n\n#: src/cart.py:12\n"}}),
      added_after("mdtable/option-rows-added-by-both", "docs/options.md", table,
                  "| `retries` | `3`     | Attempts per call.   |\n", "| `backoff` | `0.5`   | Seconds between tries. |\n",
                  "| `proxy`   | none    | Proxy URL.           |\n"),
      clash("mdtable/same-option-row-added-apart", "docs/options.md", table,
            {{"| `retries` | `3`     | Attempts per call.   |\n", "| `retries` | `3`     | Attempts per call.   |\n| `backoff` | `0.5`   | Seconds between tries. |\n"}},
            {{"|-----------|---------|----------------------|\n", "|-----------|---------|----------------------|\n| `backoff` | `1`     | Seconds to wait.     |\n"}}),
  };
}

// JSON allows no comma after the last member, so appending to an object also changes the line
// before it. Repeated names in one object usually parse without complaint, with the last value
// kept, which makes doubled keys easy to miss.
std::vector<MergeScenario> json_cases() {
  // The @lib alias is the last in paths and has no comma, while @app has one. An alias can thus be
  // inserted before @lib as whole lines, but adding one after it means editing the @lib line.
  const std::string tsconfig = t(R"--(
{
  "compilerOptions": {
    "strict": true,
    "baseUrl": ".",
    "paths": {
      "@app/*": ["src/app/*"],
      "@lib/*": ["src/lib/*"]
    }
  }
}
)--");
  // A property is named twice, as a key under properties and as a string in the required list.
  // Renaming or adding a mandatory property has to touch both places.
  const std::string schema = t(R"--(
{
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "properties": {
    "id": { "type": "string" },
    "email": { "type": "string", "format": "email" }
  },
  "required": ["id", "email"]
}
)--");
  // The id line already ends in a comma, so this insertion leaves it as it was. The pair holds
  // views into string literals, which live for the whole program, so it can be reused in several
  // edits.
  const std::pair<std::string_view, std::string_view> name_property = {
      "    \"id\": { \"type\": \"string\" },\n", "    \"id\": { \"type\": \"string\" },\n    \"name\": { \"type\": \"string\" },\n"};
  // Here email gains the comma that its former last place did not need, and age becomes the last
  // member without one. It touches a different line from name_property, so the two can be applied
  // in one edit.
  const std::pair<std::string_view, std::string_view> age_property = {
      "    \"email\": { \"type\": \"string\", \"format\": \"email\" }\n",
      "    \"email\": { \"type\": \"string\", \"format\": \"email\" },\n    \"age\": { \"type\": \"integer\" }\n"};
  // The first rule ends in a comma and the second does not, so inserting between them needs no
  // punctuation change.
  const std::string eslint = t(R"--(
{
  "root": true,
  "extends": ["eslint:recommended"],
  "rules": {
    "no-unused-vars": "error",
    "eqeqeq": "warn"
  }
}
)--");
  // The alias case lists two merged texts because either new alias may come last and go without
  // the comma. For the schema, name and age land at fixed places under properties, so the two
  // accepted texts differ just in the required array, "name", "age" or "age", "name". The age
  // addition beside the email rename is optional and leaves required alone, so nothing overlaps in
  // meaning. The doubled @ui alias leads to src/ui or packages/ui/src, and no-console is warn or
  // off, so keeping the last value would quietly drop one side's decision.
  return {
      {"tsconfig/path-aliases-added-by-both", Topic::Kept, "tsconfig.json", tsconfig,
       edit(tsconfig, {{"      \"@lib/*\": [\"src/lib/*\"]\n", "      \"@lib/*\": [\"src/lib/*\"],\n      \"@ui/*\": [\"src/ui/*\"]\n"}}),
       edit(tsconfig, {{"      \"@lib/*\": [\"src/lib/*\"]\n", "      \"@lib/*\": [\"src/lib/*\"],\n      \"@test/*\": [\"test/*\"]\n"}}),
       {edit(tsconfig, {{"      \"@lib/*\": [\"src/lib/*\"]\n",
                         "      \"@lib/*\": [\"src/lib/*\"],\n      \"@ui/*\": [\"src/ui/*\"],\n      \"@test/*\": [\"test/*\"]\n"}}),
        edit(tsconfig, {{"      \"@lib/*\": [\"src/lib/*\"]\n",
                         "      \"@lib/*\": [\"src/lib/*\"],\n      \"@test/*\": [\"test/*\"],\n      \"@ui/*\": [\"src/ui/*\"]\n"}})}},
      clash("tsconfig/same-alias-added-with-two-targets", "tsconfig.json", tsconfig,
            {{"      \"@lib/*\": [\"src/lib/*\"]\n", "      \"@lib/*\": [\"src/lib/*\"],\n      \"@ui/*\": [\"src/ui/*\"]\n"}},
            {{"      \"@app/*\": [\"src/app/*\"],\n", "      \"@ui/*\": [\"packages/ui/src/*\"],\n      \"@app/*\": [\"src/app/*\"],\n"}}),
      joined("jsonschema/property-renamed-vs-new-property", Topic::Plain, "schemas/user.schema.json", schema,
             {{"    \"email\": { \"type\": \"string\", \"format\": \"email\" }\n", "    \"emailAddress\": { \"type\": \"string\", \"format\": \"email\" }\n"},
              {"  \"required\": [\"id\", \"email\"]\n", "  \"required\": [\"id\", \"emailAddress\"]\n"}},
             {{"    \"id\": { \"type\": \"string\" },\n", "    \"id\": { \"type\": \"string\" },\n    \"age\": { \"type\": \"integer\" },\n"}}),
      {"jsonschema/properties-and-required-extended-by-both", Topic::Kept, "schemas/user.schema.json", schema,
       edit(schema, {name_property, {"[\"id\", \"email\"]", "[\"id\", \"email\", \"name\"]"}}),
       edit(schema, {age_property, {"[\"id\", \"email\"]", "[\"id\", \"email\", \"age\"]"}}),
       {edit(schema, {name_property, age_property, {"[\"id\", \"email\"]", "[\"id\", \"email\", \"name\", \"age\"]"}}),
        edit(schema, {name_property, age_property, {"[\"id\", \"email\"]", "[\"id\", \"email\", \"age\", \"name\"]"}})}},
      clash("eslint/same-rule-added-with-two-levels-apart", ".eslintrc.json", eslint,
            {{"    \"no-unused-vars\": \"error\",\n", "    \"no-unused-vars\": \"error\",\n    \"no-console\": \"warn\",\n"}},
            {{"  \"rules\": {\n", "  \"rules\": {\n    \"no-console\": \"off\",\n"}}),
      added_after("eslint/rules-added-by-both", ".eslintrc.json", eslint, "    \"no-unused-vars\": \"error\",\n",
                  "    \"no-console\": \"warn\",\n", "    \"prefer-const\": \"error\",\n"),
  };
}

// Compose files, a shell script and a Makefile: texts whose faults mostly appear when something is
// started, such as an undeclared volume, a taken port or a call to a missing function.
std::vector<MergeScenario> service_cases() {
  // The volume db-data is declared at the bottom and mounted by the db service. The list item "-
  // db" is also the beginning of the mount line, so find texts for it include the line end to
  // match just the depends_on entry.
  const std::string compose = t(R"--(
services:
  api:
    image: shop/api:1.8
    ports:
      - "8080:8080"
    environment:
      DATABASE_URL: postgres://db/shop
    depends_on:
      - db
  db:
    image: postgres:16
    volumes:
      - db-data:/var/lib/postgresql/data

volumes:
  db-data:
)--");
  // A shell case runs the first arm that matches, and *) matches whatever is left, so new arms
  // have to stand before it to be reachable.
  const std::string shell = t(R"--(
#!/usr/bin/env bash
set -euo pipefail

usage() {
  echo "usage: $0 {start|stop}"
}

case "${1:-}" in
  start)
    docker compose up -d
    ;;
  stop)
    docker compose down
    ;;
  *)
    usage
    exit 1
    ;;
esac
)--");
  // Recipe lines start with a real tab, as make requires, and the find texts below write it as \t.
  // Replacing the tabs here with spaces would break both the Makefile and the matching.
  const std::string makefile = t(R"--(
.PHONY: build test

build:
	cargo build --release

test:
	cargo test --workspace
)--");
  // Adds the target after the last recipe of the file, well away from where fmt_target goes.
  const std::pair<std::string_view, std::string_view> lint_target = {
      "\tcargo test --workspace\n", "\tcargo test --workspace\n\nlint:\n\tcargo clippy -- -D warnings\n"};
  // Goes between build and test. With the two targets at separate places, the .PHONY line is the
  // one spot where both sides meet.
  const std::pair<std::string_view, std::string_view> fmt_target = {"\tcargo build --release\n",
                                                                    "\tcargo build --release\n\nfmt:\n\tcargo fmt\n"};
  // The backup service mounts db-data, which is undeclared after the rename to pg-data. The port
  // case is valid YAML with two different services, but both publish host port 9000, to 80 and to
  // 8025, and the host can bind it once. Both new shell arms anchor on the end of the stop arm,
  // which keeps them ahead of the catch-all in either order, while the help arm would call usage
  // after it has become print_usage. For make, the two accepted texts differ just in the .PHONY
  // order, lint fmt or fmt lint; the targets keep their places.
  return {
      clash("compose/volume-renamed-vs-new-mount", "docker-compose.yml", compose,
             {{"      - db-data:/var/lib/postgresql/data\n", "      - pg-data:/var/lib/postgresql/data\n"},
              {"volumes:\n  db-data:\n", "volumes:\n  pg-data:\n"}},
             {{"      - db\n", "      - db\n  backup:\n    image: shop/backup:1.0\n    volumes:\n      - db-data:/data:ro\n"}}),
      joined("compose/env-and-port-by-both", Topic::Plain, "docker-compose.yml", compose,
             {{"      DATABASE_URL: postgres://db/shop\n", "      DATABASE_URL: postgres://db/shop\n      LOG_LEVEL: info\n"}},
             {{"      - \"8080:8080\"\n", "      - \"8080:8080\"\n      - \"9090:9090\"\n"}}),
      clash("compose/same-host-port-published-by-two-new-services", "docker-compose.yml", compose,
            {{"      - db\n", "      - db\n  admin:\n    image: shop/admin:1.0\n    ports:\n      - \"9000:80\"\n"}},
            {{"      - db-data:/var/lib/postgresql/data\n",
              "      - db-data:/var/lib/postgresql/data\n  mail:\n    image: mailhog/mailhog\n    ports:\n      - \"9000:8025\"\n"}}),
      added("sh/case-arms-added-before-catch-all-by-both", Topic::Kept, "scripts/ctl.sh", shell,
            {{"    docker compose down\n    ;;\n", "  logs)\n    docker compose logs -f\n    ;;\n",
              "  status)\n    docker compose ps\n    ;;\n"}}),
      joined("sh/usage-text-and-case-arm-by-both", Topic::Kept, "scripts/ctl.sh", shell,
             {{"{start|stop}", "{start|stop|logs}"},
              {"    docker compose down\n    ;;\n", "    docker compose down\n    ;;\n  logs)\n    docker compose logs -f\n    ;;\n"}},
             {{"set -euo pipefail\n", "set -euo pipefail\ncd \"$(dirname \"$0\")/..\"\n"}}),
      clash("sh/function-renamed-vs-new-case-arm-calling-it", "scripts/ctl.sh", shell,
             {{"usage() {", "print_usage() {"}, {"    usage\n", "    print_usage\n"}},
             {{"    docker compose down\n    ;;\n", "    docker compose down\n    ;;\n  help)\n    usage\n    ;;\n"}}),
      {"make/phony-and-targets-by-both-on-one-line", Topic::Kept, "Makefile", makefile,
       edit(makefile, {{".PHONY: build test\n", ".PHONY: build test lint\n"}, lint_target}),
       edit(makefile, {{".PHONY: build test\n", ".PHONY: build test fmt\n"}, fmt_target}),
       {edit(makefile, {{".PHONY: build test\n", ".PHONY: build test lint fmt\n"}, lint_target, fmt_target}),
        edit(makefile, {{".PHONY: build test\n", ".PHONY: build test fmt lint\n"}, lint_target, fmt_target})}},
  };
}

}  // namespace

// The single way out of this file for the groups above, which sit in an unnamed namespace and
// cannot be called from elsewhere. The scenarios are built afresh on each call, so a caller may
// change or move from the result freely.
std::vector<MergeScenario> round_six_data_edits() {
  std::vector<MergeScenario> all;
  // The list holds pointers to functions, which works because the groups share one signature. Its
  // order is the order of the result. A new group has to be entered here, or its scenarios are not
  // returned.
  for (auto part : {manifest_cases, pipeline_cases, terraform_cases, docker_cases, manifest_file_cases, sql_cases,
                    schema_cases, style_cases, template_cases, xml_and_doc_cases, json_cases, service_cases}) {
    // The vector returned by part() is a temporary that the loop keeps alive until it ends.
    // Binding by non-const reference lets the scenarios, with their long texts, be moved out; with
    // a const reference std::move would fall back to copying.
    for (MergeScenario& s : part()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace zorv::testing
