#!/usr/bin/env bash
# Quillfen's MCP server beside the official MCP SDK's server (no tools, the
# same raw client for both: tests/mcp_client/bench.mjs), in one run, the two
# taken in turn round after round:
#   - 10,000 sequential pings over stdio (`quillfen mcp` vs the SDK's stdio
#     server), from the raw client and from the SDK's client: median and p99
#     answer time;
#   - 1,000 pings on one kept-alive HTTP connection (the test server with
#     the token vs the SDK's Streamable HTTP server, JSON answers, one
#     session): median and p99;
#   - pings padded to a 4 MiB line over stdio: the time to read, parse and
#     answer one; and the parse alone (bench/mcp_server_bench.cpp beside the
#     SDK's ReadBuffer, each in its transport's read pieces);
#   - 100 connections that send half a head and stall and 64 without the
#     token that keep their connections (reopening one the server closes),
#     then 20 pings of a new client with the token, each on a connection of
#     its own: their median and longest answer time, and when the stalled
#     ones are closed;
#   - 500 connections that send nothing and reconnect as soon as they are
#     closed (from four processes), then 2,000 pings by curl with the token,
#     each on a connection of its own: how many were closed with no answer,
#     and the answer time's median, p99 and longest (against 100 ms); once
#     on the machine as it is, once with each server on two cores that four
#     busy loops share, as on a loaded machine;
#   - floods of connections without the token that reconnect as soon as
#     they are closed, from four processes: silent ones, ones that send one
#     byte of a head, ones that send half a head, and each mix of these
#     kinds, at 500 and 2,000 connections; 2,000 that connect and hang up at
#     once; 64 that send whole requests; 64 that send a head for a 2 GB
#     body, or an endless chunked one, and then the body as fast as it is
#     taken; and the one-byte and mixed floods and the hang-ups again with
#     each server started under a hard descriptor limit of 256, then of
#     1,024 (soft = hard, as prlimit sets them). Each while curl sends 1,000
#     pings with the token, each on a connection of its own: how many were
#     closed with no answer, the median and p99, and whether the row meets
#     its goal (none lost, p99 under 50 ms, the median at or under the
#     SDK's).
# Prints each figure for both, the ratio ours/SDK (below 1: ours is faster),
# the machine's load and the open descriptor limit the servers run under
# (ours sizes its pending connections to it).
#
# Usage: bench/mcp_server.sh [BUILD_DIR] [ROUNDS]   (default ./build, 3)
# QUILLFEN_BENCH_SERVER_CORES (a taskset list, say 3,4) pins both HTTP
# servers to those cores, away from the clients, on a machine others share.
# Needs node >= 18, the packages of tests/mcp_client (scripts/setup), curl,
# prlimit and taskset.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
rounds="${2:-3}"
client="$src/tests/mcp_client"
[ -f "$client/node_modules/@modelcontextprotocol/sdk/package.json" ] ||
  { echo "tests/mcp_client has no packages: run scripts/setup" >&2; exit 1; }
program="$build/app/quillfen"
server="$build/tests/quillfen-mcp-test-server"
work="$(mktemp -d /tmp/quillfen-mcp-bench.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"
cd "$client"

token="quillfen_$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')"
pin=()
[ -z "${QUILLFEN_BENCH_SERVER_CORES:-}" ] || pin=(taskset -c "$QUILLFEN_BENCH_SERVER_CORES")
coproc OURS { "${pin[@]}" "$server" http 0 "$token"; }
pids+=("$OURS_PID")
read -r ours_port <&"${OURS[0]}"
coproc PEER { "${pin[@]}" node sdk_server.mjs http 0; }
pids+=("$PEER_PID")
read -r peer_port <&"${PEER[0]}"

# One flood row for both servers: LIMIT (its label) KINDS CONNECTIONS
# OURS_PORT PEER_PORT.
flood_row() {
  node bench.mjs flood "$2" "$3" 1000 "http://127.0.0.1:$4/mcp" "$token" 4 |
    sed "s/^{/{\"limit\":\"$1\",/" >>"$work/floods.ours"
  node bench.mjs flood "$2" "$3" 1000 "http://127.0.0.1:$5/mcp" - 4 |
    sed "s/^{/{\"limit\":\"$1\",/" >>"$work/floods.peer"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo "open descriptors: at most $(ulimit -Sn) (hard limit $(ulimit -Hn)) as the servers start; ours raises its soft limit to the hard one (at most 65,536) as node does"
if [ ${#pin[@]} -gt 0 ]; then
  echo "HTTP servers: pinned to cores $QUILLFEN_BENCH_SERVER_CORES"
else
  echo "HTTP servers: not pinned"
fi
for round in $(seq 1 "$rounds"); do
  node bench.mjs stdio-pings 10000 "$program" mcp >>"$work/stdio.ours"
  node bench.mjs stdio-pings 10000 node sdk_server.mjs stdio >>"$work/stdio.peer"
  node bench.mjs sdk-stdio-pings 10000 "$program" mcp >>"$work/sdkclient.ours"
  node bench.mjs sdk-stdio-pings 10000 node sdk_server.mjs stdio >>"$work/sdkclient.peer"
  node bench.mjs http-pings 1000 "http://127.0.0.1:$ours_port/mcp" "$token" >>"$work/http.ours"
  node bench.mjs http-pings 1000 "http://127.0.0.1:$peer_port/mcp" - >>"$work/http.peer"
  node bench.mjs stdio-line 4194304 5 "$program" mcp >>"$work/line.ours"
  node bench.mjs stdio-line 4194304 5 node sdk_server.mjs stdio >>"$work/line.peer"
  "$build/bench/quillfen-bench" mcp_server --benchmark_format=json --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    python3 -c 'import json, sys; b = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median"][0]; print(json.dumps({"median_ms": b["real_time"]}))' \
    >>"$work/parse.ours"
  node bench.mjs sdk-parse 4194304 5 >>"$work/parse.peer"
done
# Once: the stalled connections take 10 s or more to go.
node bench.mjs slow-heads 100 64 "http://127.0.0.1:$ours_port/mcp" "$token" >"$work/heads.ours"
node bench.mjs slow-heads 100 64 "http://127.0.0.1:$peer_port/mcp" - >"$work/heads.peer"
node bench.mjs idle-flood 500 2000 "http://127.0.0.1:$ours_port/mcp" "$token" 4 >"$work/flood.ours"
node bench.mjs idle-flood 500 2000 "http://127.0.0.1:$peer_port/mcp" - 4 >"$work/flood.peer"
for size in 500 2000; do
  for kinds in silent byte head silent+byte silent+head byte+head silent+byte+head; do
    flood_row "as is" "$kinds" "$size" "$ours_port" "$peer_port"
  done
done
flood_row "as is" hangup 2000 "$ours_port" "$peer_port"
for kinds in request body chunked; do
  flood_row "as is" "$kinds" 64 "$ours_port" "$peer_port"
done
# Each server started again under a low hard limit (soft = hard), where the
# descriptors, not the floods, bound what is taken.
for limit in 256 1024; do
  coproc LOW_OURS { prlimit --nofile="$limit:$limit" "${pin[@]}" "$server" http 0 "$token"; }
  low_ours=$LOW_OURS_PID
  pids+=("$low_ours")
  read -r low_ours_port <&"${LOW_OURS[0]}"
  coproc LOW_PEER { prlimit --nofile="$limit:$limit" "${pin[@]}" node sdk_server.mjs http 0; }
  low_peer=$LOW_PEER_PID
  pids+=("$low_peer")
  read -r low_peer_port <&"${LOW_PEER[0]}"
  for kinds in byte silent+byte byte+head silent+byte+head hangup; do
    flood_row "$limit" "$kinds" 2000 "$low_ours_port" "$low_peer_port"
  done
  kill "$low_ours" "$low_peer" 2>/dev/null || true
  wait "$low_ours" "$low_peer" 2>/dev/null || true
done
# The same on two cores shared with four busy loops (the last two cores, or
# the first two of a small machine), each server started there afresh.
cores="$(($(nproc) - 2)),$(($(nproc) - 1))"
[ "$(nproc)" -ge 4 ] || cores="0,1"
busy=()
for c in ${cores//,/ } ${cores//,/ }; do
  taskset -c "$c" timeout 300 sh -c 'while :; do :; done' &
  busy+=("$!")
done
pids+=("${busy[@]}")
coproc BUSY_OURS { taskset -c "$cores" "$server" http 0 "$token"; }
pids+=("$BUSY_OURS_PID")
read -r busy_ours_port <&"${BUSY_OURS[0]}"
coproc BUSY_PEER { taskset -c "$cores" node sdk_server.mjs http 0; }
pids+=("$BUSY_PEER_PID")
read -r busy_peer_port <&"${BUSY_PEER[0]}"
node bench.mjs idle-flood 500 2000 "http://127.0.0.1:$busy_ours_port/mcp" "$token" 4 >"$work/busyflood.ours"
node bench.mjs idle-flood 500 2000 "http://127.0.0.1:$busy_peer_port/mcp" - 4 >"$work/busyflood.peer"
kill "${busy[@]}" 2>/dev/null || true
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], sys.argv[2]
def rows(name):
    return [json.loads(l) for l in open(f"{work}/{name}") if l.strip()]
def line(label, key, name):
    ours = statistics.median(r[key] for r in rows(name + ".ours"))
    peer = statistics.median(r[key] for r in rows(name + ".peer"))
    print(f"{label:<44} {ours:>10.3f} {peer:>10.3f} {ours / peer:>8.2f}")
print(f"median over {rounds} rounds, milliseconds      {'ours':>10} {'SDK':>10} {'ours/SDK':>8}")
line("stdio ping, median (10,000 in a row)", "median_ms", "stdio")
line("stdio ping, p99", "p99_ms", "stdio")
line("stdio, 10,000 pings in all", "total_ms", "stdio")
line("stdio ping from the SDK client, median", "median_ms", "sdkclient")
line("stdio ping from the SDK client, p99", "p99_ms", "sdkclient")
line("HTTP kept-alive ping, median (1,000)", "median_ms", "http")
line("HTTP kept-alive ping, p99", "p99_ms", "http")
line("4 MiB line, median answer (5 a round)", "median_ms", "line")
line("4 MiB line, parse alone", "median_ms", "parse")
for who in ("ours", "peer"):
    h = json.load(open(f"{work}/heads.{who}"))
    closed = (f"all {h['stalled']} closed at {h['first_closed_ms'] / 1000:.1f}-{h['last_closed_ms'] / 1000:.1f} s"
              if h["last_closed_ms"] is not None else f"{h['closed_within_15s']} of {h['stalled']} closed within 15 s")
    print(f"{h['stalled']} stalled heads and {h['tokenless']} tokenless keep-alive connections, "
          f"{'ours' if who == 'ours' else 'SDK '}: a new client answered in {h['new_client_median_ms']:.1f} ms "
          f"(longest {h['new_client_max_ms']:.1f} ms of 20); {h['tokenless_closed']} tokenless connections "
          f"closed by the server; {closed}")
for name, how in (("flood", "as it is"), ("busyflood", "on two busy cores")):
    for who in ("ours", "peer"):
        f = json.load(open(f"{work}/{name}.{who}"))
        print(f"{f['idle']} idle connections reconnecting ({f['idle_reconnects_per_s']:,.0f}/s), {how}, "
              f"{'ours' if who == 'ours' else 'SDK '}: {f['lost']} of {f['requests']} pings closed with no answer, "
              f"{f['refused']} refused at connect, {f['other']} other; answered in {f['p50_ms']:.1f} ms median, "
              f"p99 {f['p99_ms']:.1f} ms, longest {f['max_ms']:.1f} ms ({f['over_100ms']} over 100 ms)")
print()
print("floods without the token, reconnecting, from 4 processes; 1,000 pings with the token (ms);")
print("limit: the servers' descriptor limit (\"as is\": the shell's); lost: closed with no answer,")
print("refused at connect or failed otherwise (unanswered after 10 s among them); \"N of M\": only M")
print("pings done within the row's two minutes")
print(f"{'limit':>6} {'kinds':<18} {'conns':>5} | {'lost':>10} {'median':>7} {'p99':>7} | {'SDK lost':>10} {'median':>7} {'p99':>8} | "
      f"{'median':>6} {'p99':>6} | goal")
print(f"{'':>6} {'':<18} {'':>5} | {'ours':^26} | {'SDK':^27} | {'ours/SDK':^13} |")
for ours, peer in zip(rows("floods.ours"), rows("floods.peer")):
    def ms(f, key):
        return f[key] if f[key] is not None else float("inf")
    def lost(f):
        n = f["lost"] + f["refused"] + f["other"]
        return f"{n}" if f["done"] == f["requests"] else f"{n} of {f['done']}"
    met = (ours["done"] == ours["requests"] and ours["lost"] == 0 and ours["refused"] == 0 and ours["other"] == 0
           and ms(ours, "p99_ms") < 50 and ms(ours, "p50_ms") <= ms(peer, "p50_ms"))
    print(f"{ours['limit']:>6} {ours['kinds']:<18} {ours['idle']:>5} | {lost(ours):>10} "
          f"{ms(ours, 'p50_ms'):>7.2f} {ms(ours, 'p99_ms'):>7.2f} | "
          f"{lost(peer):>10} {ms(peer, 'p50_ms'):>7.2f} {ms(peer, 'p99_ms'):>8.2f} | "
          f"{ms(ours, 'p50_ms') / ms(peer, 'p50_ms'):>6.2f} {ms(ours, 'p99_ms') / ms(peer, 'p99_ms'):>6.2f} | "
          f"{'met' if met else 'MISSED'}")
PY
