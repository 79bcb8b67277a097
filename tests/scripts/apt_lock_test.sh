#!/usr/bin/env bash
# scripts/apt.sh against apt-get itself while another process holds one of the
# package manager's locks, as a new system's first updates do: the command
# waits, says once for whom, and goes on when the lock is let go; with a short
# wait it gives up with a line of its own and apt-get never runs.
#
# apt runs on a package state of its own (APT_CONFIG): a status file with one
# installed package, no sources, its lists, cache, logs and lock files in a
# temporary folder, none of the machine's configuration parts (whose hooks
# would touch the real caches). The machine's locks and state are not touched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/apt.sh"
[[ $(id -u) -eq 0 ]] || { echo "skipped: apt-get's locks need root"; exit 77; }

tmp=$(mktemp -d)
holder_pid=""
cleanup() {
  [[ -z $holder_pid ]] || kill "$holder_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp"/{dpkg/updates,dpkg/info,lists/partial,cache/archives/partial,state,log,none}
cat >"$tmp/dpkg/status" <<'EOF'
Package: lock-test-installed
Status: install ok installed
Priority: optional
Section: misc
Installed-Size: 1
Maintainer: nobody <nobody@localhost>
Architecture: all
Version: 1.0
Description: a package that is installed

EOF
cat >"$tmp/apt.conf" <<EOF
Dir::Etc::parts "$tmp/none/";
Dir::Etc::main "/dev/null";
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$tmp/none/";
Dir::Etc::preferencesparts "$tmp/none/";
Dir::State "$tmp/state/";
Dir::State::status "$tmp/dpkg/status";
Dir::State::Lists "$tmp/lists/";
Dir::Cache "$tmp/cache/";
Dir::Log "$tmp/log/";
EOF
export APT_CONFIG=$tmp/apt.conf DEBIAN_FRONTEND=noninteractive
unset APT_LOCK_WAIT

# Holds the lock files as apt does (fcntl write locks on the whole file) until
# killed; returns once they are held.
hold() {
  coproc HOLDER {
    exec /usr/bin/python3 -c '
import fcntl, os, signal, sys
fds = [os.open(p, os.O_RDWR | os.O_CREAT, 0o640) for p in sys.argv[1:]]
for fd in fds:
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("held", flush=True)
signal.pause()
' "$@"
  }
  holder_pid=$HOLDER_PID
  local line
  read -r line <&"${HOLDER[0]}"
  [[ $line == held ]]
}
release() {
  kill "$holder_pid"
  wait "$holder_pid" || true
  holder_pid=""
}

failures=0
fail() {
  echo "FAIL ($1): $2"
  sed 's/^/    | /' "$tmp/out"
  failures=$((failures + 1))
}

# Runs apt_get as the scripts do (errexit on), its output in $tmp/out; the
# holder is let go as soon as apt_get says it waits, unless `keep`.
run() {  # keep|release, apt_get's arguments...
  local keep=$1 line said=""
  shift
  : >"$tmp/out"
  exec {fd}< <(
    set +e
    (set -e; apt_get "$@") 2>&1
    echo "exit $?"
  )
  # A command that has not said it waits within a minute (apt waiting by
  # itself, or for ever) gets the lock then, and fails below.
  local rc give_up=$((SECONDS + 60))
  while :; do
    rc=0
    if [[ -n $holder_pid ]]; then
      IFS= read -r -t "$((give_up > SECONDS ? give_up - SECONDS : 1))" line <&"$fd" || rc=$?
    else
      IFS= read -r line <&"$fd" || rc=$?
    fi
    if ((rc > 128)); then
      release
      continue
    fi
    ((rc == 0)) || break
    echo "$line" >>"$tmp/out"
    if [[ $keep == release && -z $said && -n $holder_pid && $line == "waiting for the package manager"* ]]; then
      said=1
      release
    fi
  done
  exec {fd}<&-
  [[ -z $holder_pid ]] || release
}

count() { grep -c -- "$1" "$tmp/out" || true; }

# The lock each command meets on a busy system, let go while it waits: the
# command goes on and ends as apt-get does.
#   lock file | exit | what apt-get says at its end | apt_get's arguments
cases=(
  "lists/lock|0|Reading package lists|update -q"
  "dpkg/lock-frontend|0|0 upgraded, 0 newly installed|install -y -q --no-upgrade lock-test-installed"
  "dpkg/lock|0|0 upgraded, 0 newly installed|install -y -q --no-upgrade lock-test-installed"
  "cache/archives/lock|0|0 upgraded, 0 newly installed|install -y -q --no-upgrade lock-test-installed"
  # No lock of its own, but it reads the lists an update is rewriting; apt's
  # own failure after the wait comes back as it is, once.
  "lists/lock|100|You must put some 'deb-src' URIs|source --download-only no-such-source"
)
for c in "${cases[@]}"; do
  IFS='|' read -r lock want_rc last args <<<"$c"
  name="$args, $lock held"
  hold "$tmp/$lock"
  pid=$holder_pid
  read -ra argv <<<"$args"
  run release "${argv[@]}"
  [[ $(tail -n1 "$tmp/out") == "exit $want_rc" ]] || fail "$name" "exit status, want $want_rc"
  [[ $(count "^waiting for the package manager (pid $pid: /usr/bin/python3 -c .*) to finish, up to 5 minutes$") == 1 ]] ||
    fail "$name" "one line saying it waits, naming the holder"
  [[ $(count "$last") == 1 ]] || fail "$name" "apt-get ran once to its end ($last)"
  # apt waited for nothing itself: no line of its own a second.
  [[ $(count "Waiting for cache lock") == 0 ]] || fail "$name" "apt's own waiting lines"
done

# A lock held longer than the wait: one clear line, and apt-get never ran.
for lock in dpkg/lock-frontend lists/lock; do
  hold "$tmp/$lock"
  pid=$holder_pid
  args=(install -y -q --no-upgrade lock-test-installed)
  [[ $lock == lists/lock ]] && args=(update -q)
  APT_LOCK_WAIT=2 run keep "${args[@]}"
  name="${args[0]}, $lock held past APT_LOCK_WAIT=2"
  [[ $(tail -n1 "$tmp/out") == "exit 100" ]] || fail "$name" "exit status, want 100"
  [[ $(count "^the package manager (pid $pid: .*) is still busy after 2 seconds: run this again when it has finished") == 1 ]] ||
    fail "$name" "the line saying it gave up"
  [[ $(count "Reading package lists") == 0 ]] || fail "$name" "apt-get ran"
done

# Nothing held: not a word of waiting.
run release install -y -q --no-upgrade lock-test-installed
[[ $(tail -n1 "$tmp/out") == "exit 0" && $(count "waiting for") == 0 ]] ||
  fail "install, no lock held" "exit 0 and no waiting line"

((failures == 0)) || exit 1
echo "all cases passed"
