#!/bin/sh
# A short, real journey with a built zorv, in a throw-away project:
# git repository, init, a spec, a seal, history, one seal in detail and
# the chain check. Each command is printed before it runs; the first one
# that fails ends the journey with its status.
#
#   scripts/demo_journey.sh path/to/zorv
#
# Nothing is built here and nothing outside the temporary directory is
# touched: HOME points into it and the agent-identity variables are unset,
# so the journey runs as the human user.

set -u

if [ $# -lt 1 ]; then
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

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorv-journey.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT INT TERM
mkdir "$WORK/home" "$WORK/project"

export HOME="$WORK/home"
export GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME="Demo User" GIT_AUTHOR_EMAIL="demo@example.com"
export GIT_COMMITTER_NAME="Demo User" GIT_COMMITTER_EMAIL="demo@example.com"
unset ZORV_AGENT_ID CLAUDE_CODE_SESSION_ID CLAUDE_SESSION_ID ANTHROPIC_SESSION_ID \
  CLAUDECODE CODEX_SESSION CODEX_SESSION_ID ZORV_FORMAT

cd "$WORK/project" || exit 1

# The command line as a reader would type it: arguments with blanks quoted.
show_command() {
  line='$'
  for arg in "$@"; do
    case "$arg" in
      *[[:space:]]*|'') line="$line \"$arg\"" ;;
      *) line="$line $arg" ;;
    esac
  done
  printf '\n%s\n' "$line"
}

run() {
  show_command "$@"
  "$@"
  rc=$?
  if [ $rc -ne 0 ]; then
    printf '\njourney stopped: "%s" failed with status %s\n' "$*" "$rc" >&2
    exit $rc
  fi
}

zorv() {
  show_command zorv "$@"
  "$ZORV" "$@"
  rc=$?
  if [ $rc -ne 0 ]; then
    printf '\njourney stopped: "zorv %s" failed with status %s\n' "$*" "$rc" >&2
    exit $rc
  fi
}

write_file() {
  show_command write "$1"
  mkdir -p "$(dirname "$1")"
  printf '%s' "$2" > "$1"
}

run git init -q
write_file src/greet.py 'def greet(name):
    return "hello " + name
'
write_file README.md '# greeter
'
run git add -A
run git commit -q -m "Initial commit"

zorv init --yes
zorv plan "Add a friendly greeting"
write_file src/greet.py 'def greet(name):
    return "hello, " + name + "!"
'

# Sealing needs the seal command; a build without it ends the journey
# after the overview and the history.
show_command zorv seal -s "Friendlier greeting" --spec add-a-friendly-greeting --status complete
seal_err="$WORK/seal.err"
"$ZORV" seal -s "Friendlier greeting" --spec add-a-friendly-greeting --status complete 2>"$seal_err"
rc=$?
cat "$seal_err" >&2
if [ $rc -ne 0 ]; then
  if grep -q "is not available yet" "$seal_err"; then
    zorv status --format human
    zorv log
    printf '\nnote: `zorv seal` is not available in this build yet; the journey ends here.\n'
    exit 0
  fi
  printf '\njourney stopped: "zorv seal" failed with status %s\n' "$rc" >&2
  exit $rc
fi

zorv status --format human
zorv log
head_id=$("$ZORV" log --format json-compact | sed -n 's/^\[{"id":"\([0-9a-f]*\)".*/\1/p')
if [ -z "$head_id" ]; then
  printf '\njourney stopped: no seal id in "zorv log --format json-compact"\n' >&2
  exit 1
fi
zorv show "$(printf '%.12s' "$head_id")" --diff
zorv verify --chain

printf '\njourney complete.\n'
