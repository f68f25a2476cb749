#!/usr/bin/env bash
# The installed package started as a user would, under Xvfb with a session bus of its own: the
# manager shows, `gapplication action com.harrowlake.quillbox quick-search` reaches the running
# program and shows quick search, and the web process runs in WebKit's sandbox where bubblewrap can
# make its namespaces here (else Quillbox says why, once). Run by scripts/test_debian13.sh inside
# its Debian 13; needs xvfb, dbus, libglib2.0-bin and xdotool.
set -euo pipefail

fail() {
  echo "installed package: $*" >&2
  [ ! -f "${work:-}/stderr" ] || sed 's/^/  quillbox: /' "$work/stderr" >&2
  exit 1
}
# wait_for WHAT COMMAND...: until COMMAND succeeds, for up to a minute.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 600); do
    "$@" >/dev/null 2>&1 && return 0
    [ -z "${program:-}" ] || kill -0 "$program" 2>/dev/null || fail "quillbox ended while waiting for $what"
    sleep 0.1
  done
  fail "no $what after 60 s"
}
# The web processes started in this test's session, found by name among the descendants of its
# dbus-run-session (a minimal system has no ps): the program's, and a copy's that the bus might
# start. This chroot sees every process on the machine, and other programs' web processes, some
# run without the sandbox on purpose, are none of its business. Each as "pid start-time", the
# start time telling a process from a later one given its pid. Read with builtins only.
web_processes() {
  local dir stat pid rest up hops
  local -A parent=() start=() comm=()
  for dir in /proc/[0-9]*; do
    { read -r stat <"$dir/stat"; } 2>/dev/null || continue
    pid=${dir#/proc/}
    rest=${stat##*) }
    read -r _ parent[$pid] _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ start[$pid] _ <<<"$rest"
    comm[$pid]=${stat#*(}
    comm[$pid]=${comm[$pid]%) *}
  done
  for pid in "${!comm[@]}"; do
    [ "${comm[$pid]}" = WebKitWebProces ] || continue
    up=${parent[$pid]} hops=0
    while [ -n "$up" ] && [ "$up" != "$session" ] && ((++hops < 64)); do up=${parent[$up]:-}; done
    [ "$up" != "$session" ] || echo "$pid ${start[$pid]}"
  done
}
# start_time PID: its start time as /proc says now.
start_time() {
  local stat rest
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  rest=${stat##*) }
  read -r _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ rest _ <<<"$rest"
  echo "$rest"
}
# check_sandboxed: fails on any web process of the session outside WebKit's sandbox; true once it
# has looked at one. One that ended meanwhile is not looked at, nor a later process given its pid
# while it was read.
check_sandboxed() {
  local pid started status ns
  checked=0
  while read -r pid started; do
    status=$(cat "/proc/$pid/status" 2>/dev/null) && ns=$(readlink "/proc/$pid/ns/pid" 2>/dev/null) || continue
    [ "$(start_time "$pid")" = "$started" ] || continue
    [ "$ns" != "$(readlink "/proc/$program/ns/pid")" ] || fail "web process $pid shares the program's PID namespace"
    grep -q '^Seccomp:[[:space:]]*2' <<<"$status" || fail "web process $pid has no seccomp filter"
    checked=$((checked + 1))
  done < <(web_processes)
  [ "$checked" -gt 0 ]
}

if [ "${1:-}" = --in-session ]; then
  work=$2 session=$PPID
  /usr/bin/quillbox 2>"$work/stderr" &
  program=$!
  wait_for "manager window" xdotool search --onlyvisible --name '^Quillbox$'
  echo "installed package: the manager shows"
  gapplication action com.harrowlake.quillbox quick-search
  wait_for "quick search after the desktop action" xdotool search --onlyvisible --name 'squeda r'
  echo "installed package: gapplication's quick-search action shows quick search"

  wait_for "web process" test -n "$(web_processes)"
  notice=$(grep -c '^Quillbox: las páginas se ejecutan sin el aislamiento de WebKit (' "$work/stderr" || true)
  if bwrap --ro-bind / / --proc /proc --unshare-pid --unshare-net --unshare-ipc --unshare-uts true 2>/dev/null; then
    [ "$notice" = 0 ] || fail "says it runs without the sandbox where bubblewrap works"
    # WebKit may be replacing the only one just then: looked at again until one stays.
    tries=0
    until check_sandboxed; do
      ((++tries < 600)) || fail "no web process stayed to be looked at"
      kill -0 "$program" 2>/dev/null || fail "quillbox ended while its web processes were looked at"
      sleep 0.1
    done
    echo "installed package: the web processes ($checked) run in WebKit's sandbox"
  else
    [ "$notice" = 1 ] || fail "bubblewrap cannot isolate here, but the notice shows $notice times"
    echo "installed package: bubblewrap cannot isolate here; Quillbox runs without the sandbox and says so"
  fi
  kill "$program"
  wait "$program" || true
  exit 0
fi

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  # A document portal that the session started may still hold its file system there.
  ! mountpoint -q "$XDG_RUNTIME_DIR/doc" 2>/dev/null || umount -l "$XDG_RUNTIME_DIR/doc" || true
  rm -rf "$work" || true
}
trap cleanup EXIT
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The first free display: Xvfb writes its number once it listens.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wait_for "X display" test -s "$work/display"
export DISPLAY=":$(cat "$work/display")"
dbus-run-session -- bash "$0" --in-session "$work"
