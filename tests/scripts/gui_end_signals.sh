#!/usr/bin/env bash
# Ends the real program on the demo cluster, once its local history has
# recorded, with each of SIGTERM (a logout, `kill`), SIGINT (Ctrl-C in its
# terminal) and SIGHUP (its terminal closed), and checks that each ends it as
# Quillfen > Exit does: exit code 0, no write-ahead log left beside
# history.sqlite, and a copy of that file alone holds the samples (read by
# Python's sqlite3, not by our store). `quillfen mcp` with the store open (a
# history call answered) ends on SIGTERM the same way.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
source "$src/tests/scripts/gui_lib.bash"
gui_begin end_signals
gui_on_display
gui_private_profile
export KUBECONFIG="$work/kubeconfig"
gui_start_demo "$fake" "$KUBECONFIG"
gui_screenshot_checks "$src"
gui_settings dark en '"default_contexts": ["demo"], "default_namespaces": [], "check_updates_on_startup": false'

# samples FILE... : the samples SQLite reads from copies of FILE (the store)
# and the files after it (its log), so the running program's own files are
# never opened; a copy torn by a write under way prints an error.
samples() {
  local copy="$work/read-$BASHPID-$RANDOM" i=0 f
  mkdir -p "$copy"
  for f in "$@"; do
    [ -e "$f" ] || continue
    cp "$f" "$copy/history.sqlite$([ $i -gt 0 ] && echo -wal)" || return 1
    i=$((i + 1))
  done
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM metric_samples").fetchone()[0])' \
    "$copy/history.sqlite" 2>&1
  rm -rf "$copy"
}

# ended PID LIMIT : waits at most LIMIT seconds for PID, a child of this
# shell, to end (killed after that); sets `rc` to its exit status.
ended() {
  local pid="$1" limit="$2" killer
  (sleep "$limit"; kill -KILL "$pid" 2>/dev/null) &
  killer=$!
  wait "$pid"
  rc=$?
  kill "$killer" 2>/dev/null
  wait "$killer" 2>/dev/null
}

# end_with SIGNAL : starts the window (the signal at its default, as a
# desktop start has it: a background job of this shell would ignore SIGINT),
# waits for its first samples and ends it with SIGNAL.
end_with() {
  local sig="$1" db="$XDG_CONFIG_HOME/com.quillfen.quillfen-app/history.sqlite" pid n="" rc
  env --default-signal=INT,HUP,TERM "$bin" >"$work/$sig.out" 2>"$work/$sig.err" &
  pid=$!
  for _ in $(seq 1 600); do
    n="$(samples "$db" "$db-wal")"
    [ "$n" -gt 0 ] 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ "$n" -gt 0 ] 2>/dev/null; then
    echo "FAIL $sig: the store recorded no sample ($n)"; cat "$work/$sig.err"
    kill -KILL "$pid" 2>/dev/null
    return 1
  fi
  kill -s "$sig" "$pid"
  ended "$pid" 60
  local bad=0
  [ "$rc" = 0 ] || { echo "FAIL $sig: exit status $rc, not 0"; bad=1; }
  [ -e "$db-wal" ] && { echo "FAIL $sig: a write-ahead log of $(stat -c %s "$db-wal") bytes is left beside the store"; bad=1; }
  n="$(samples "$db")"
  [ "$n" -gt 0 ] 2>/dev/null || { echo "FAIL $sig: a copy of history.sqlite alone holds no samples ($n)"; bad=1; }
  [ $bad -eq 0 ] && echo "ok $sig: exit 0, no log beside the store, $n samples in the file alone"
  return $bad
}

for sig in TERM INT HUP; do gui_async "$sig" end_with "$sig"; done
gui_join

# `quillfen mcp` on a fifo kept open: a history call opens the store, whose
# log is then beside it; SIGTERM ends the server with its input still open.
db="$appdir/history.sqlite"
cp "$work/profile-TERM/XDG_CONFIG_HOME/com.quillfen.quillfen-app/history.sqlite" "$db" 2>/dev/null
mkfifo "$work/mcp.in"
env --default-signal=TERM "$bin" mcp <"$work/mcp.in" >"$work/mcp.out" 2>"$work/mcp.err" &
mcp_pid=$!
exec 7>"$work/mcp.in"
printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"end-signals","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_history","arguments":{"context":"demo","view":"pod_states"}}}' >&7
for _ in $(seq 1 300); do grep -q '"id":2' "$work/mcp.out" 2>/dev/null && break; sleep 0.1; done
if ! grep -q '"id":2' "$work/mcp.out"; then
  echo "FAIL mcp: the history call was not answered"; cat "$work/mcp.out" "$work/mcp.err"; fail=1
elif [ ! -e "$db-wal" ]; then
  echo "FAIL mcp: the history call left the store closed: nothing to check"; fail=1
else
  kill -TERM "$mcp_pid"
  ended "$mcp_pid" 30
  [ "$rc" = 0 ] || { echo "FAIL mcp: exit status $rc, not 0"; cat "$work/mcp.err"; fail=1; }
  [ -e "$db-wal" ] && { echo "FAIL mcp: a write-ahead log is left beside the store"; fail=1; }
fi
exec 7>&-
kill -KILL "$mcp_pid" 2>/dev/null

[ $fail -eq 0 ] && echo "every end signal ends the program as its Exit does"
exit $fail
