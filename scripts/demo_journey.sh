#!/usr/bin/env bash
# Two agents at once, with a built zorv, in a throw-away git project: two
# tasks give two workspaces; each agent reads its context, changes the same
# file in its own workspace and seals against its spec, both at the same
# time; the person sees both in the status, brings the work together,
# commits it into git and checks the chains; the merged file then runs.
# Each command is printed before it runs; the first one that fails ends the
# journey with a failure.
#
#   scripts/demo_journey.sh path/to/zorv
#
# Nothing is built here and nothing outside the temporary directory is
# touched: HOME points into it and the agent-identity variables are unset,
# so the person's commands run as the human user.

set -Eeuo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 path/to/zorv" >&2
  exit 2
fi
ZORV=$1
case "$ZORV" in
  /*) ;;
  *) ZORV="$(pwd)/$ZORV" ;;
esac
if [ ! -x "$ZORV" ] || [ -d "$ZORV" ]; then
  echo "$0: $ZORV is not an executable program" >&2
  exit 2
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorv-journey.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'printf "\njourney stopped: the step above failed\n" >&2' ERR
mkdir "$WORK/home" "$WORK/project"

export HOME="$WORK/home"
export GIT_CONFIG_NOSYSTEM=1
unset GIT_CONFIG_GLOBAL GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
unset ZORV_AGENT_ID CLAUDE_CODE_SESSION_ID CLAUDE_SESSION_ID ANTHROPIC_SESSION_ID \
  CLAUDECODE CODEX_SESSION CODEX_SESSION_ID ZORV_FORMAT
# zorv finish commits through libgit2, which reads the identity from git's
# configuration; this one lives in the temporary HOME.
git config --global user.name "Demo User"
git config --global user.email "demo@example.com"
git config --global init.defaultBranch main

cd "$WORK/project"

# The command line as a reader would type it: arguments with blanks quoted.
show_command() {
  local line='$' arg
  for arg in "$@"; do
    case "$arg" in
      *[[:space:]\"]* | '') line="$line '$arg'" ;;
      *) line="$line $arg" ;;
    esac
  done
  printf '\n%s\n' "$line"
}
run() {
  show_command "$@"
  "$@"
}
zorv() {
  show_command zorv "$@"
  "$ZORV" "$@"
}
section() { printf '\n== %s ==\n' "$1"; }

section "a small git project"
cat >app.py <<'EOF'
import sys


def greet(name):
    return "hello " + name


def main(argv):
    print(greet(argv[1] if len(argv) > 1 else "world"))


if __name__ == "__main__":
    main(sys.argv)
EOF
run git init -q
run git add app.py
run git commit -q -m "A greeting"

section "zorv in the project, one task workspace per agent"
zorv init --yes
run git add -A
run git commit -q -m "Set up zorv"
zorv task "Add a slug helper"
zorv task "Add a word count"

# One agent's session in its workspace: context, its import sealed as a
# checkpoint, then its function sealed as the spec's completion. Output goes
# to a log shown once both are done.
agent() {
  local id=$1 spec=$2 summary=$3 import=$4 change=$5
  (
    show_command cd "workspaces/$spec"
    cd "workspaces/$spec"
    export ZORV_AGENT_ID=$id
    zorv context --spec "$spec" --format brief
    "${import}_import"
    zorv seal -s "Import $import" --spec "$spec"
    "$change"
    zorv diff
    zorv seal -s "$summary" --spec "$spec" --status complete
  ) >"$WORK/$id.log" 2>&1
}
# agent-a: imports re after sys, adds slugify() after main().
re_import() {
  printf '\n(agent-a edits app.py: import re)\n'
  sed -i -e 's/^import sys$/import sys\nimport re/' app.py
}
slug_change() {
  printf '\n(agent-a edits app.py: slugify)\n'
  sed -i -e 's/^if __name__ == "__main__":$/def slugify(text):\n    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")\n\n\n&/' app.py
}
# agent-b: imports collections before sys, adds word_count() after greet().
collections_import() {
  printf '\n(agent-b edits app.py: import collections)\n'
  sed -i -e 's/^import sys$/import collections\n&/' app.py
}
count_change() {
  printf '\n(agent-b edits app.py: word_count)\n'
  sed -i -e 's/^def main(argv):$/def word_count(text):\n    return collections.Counter(text.split())\n\n\n&/' app.py
}

section "two agents at once, each in its own workspace"
agent agent-a add-a-slug-helper "Add slugify()" re slug_change &
pid_a=$!
agent agent-b add-a-word-count "Add word_count()" collections count_change &
pid_b=$!
status_a=0 status_b=0
wait "$pid_a" || status_a=$?
wait "$pid_b" || status_b=$?
for id in agent-a agent-b; do
  printf '\n--- %s ---\n' "$id"
  sed -e '1{/^$/d}' -e "s/^/[$id] /" "$WORK/$id.log"
done
if [ "$status_a" -ne 0 ] || [ "$status_b" -ne 0 ]; then
  printf '\njourney stopped: an agent failed (agent-a %s, agent-b %s)\n' "$status_a" "$status_b" >&2
  exit 1
fi
# The flow the README shows is the one the program recommends: no hint
# against it.
if grep -q 'HINT:' "$WORK/agent-a.log" "$WORK/agent-b.log"; then
  printf '\njourney stopped: a seal of the README'"'"'s flow printed a hint against it\n' >&2
  exit 1
fi

section "the person: both agents' work, brought together and committed"
zorv status --format human
zorv converge-workspaces --format human
zorv finish --yes
run git log --stat -1
zorv verify --all-chains

section "the merged file"
run cat app.py
run python3 app.py agents
run python3 -c 'import app; print(app.slugify("Two Agents, One File")); print(app.word_count("to be or not to be"))'

# Both changes, each once, and nothing else: a merge that lost or doubled a
# part would still run, so the file itself is checked.
cat >"$WORK/expected.py" <<'EOF'
import collections
import sys
import re


def greet(name):
    return "hello " + name


def word_count(text):
    return collections.Counter(text.split())


def main(argv):
    print(greet(argv[1] if len(argv) > 1 else "world"))


def slugify(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


if __name__ == "__main__":
    main(sys.argv)
EOF
if ! diff -u "$WORK/expected.py" app.py >"$WORK/merge.diff"; then
  printf '\njourney stopped: app.py is not both agents'"'"' changes merged:\n' >&2
  cat "$WORK/merge.diff" >&2
  exit 1
fi
if [ -n "$(git status --porcelain -- app.py)" ]; then
  echo "journey stopped: the merged app.py is not what git holds" >&2
  exit 1
fi
if [ -n "$(git status --porcelain)" ]; then
  echo "journey stopped: finish left changes git does not hold:" >&2
  git status --porcelain >&2
  exit 1
fi

printf '\njourney complete: two agents, one file, one commit.\n'
