#!/usr/bin/env bash
# The window at scale: starts the fake's generated cluster, starts the program
# under a private X server pointed at it with a private profile, lets it open
# on Pods, and reports
#   - time to first rows (the program's "rows shown" log line: from the list
#     request, and from the program's start), beside `kubectl get pods -A`
#     against the same fake;
#   - the fake's own start (to its kubeconfig) and resident memory;
#   - our process's CPU over the measuring window (from /proc/PID/stat),
#     after the first rows;
#   - resident memory over time (VmRSS every --rss-every seconds), at the end,
#     and its peak over the window (the kernel's mark, started again at the
#     first rows) and before it;
#   - optionally a heap profile of the whole run (heaptrack).
#
# Usage: bench/window_scale.sh [options]
#   --build DIR        build folder (default: ./build)
#   --program PATH     the program to run (default: the build's app/quillfen)
#   --pods N           generated pods (default 10000)
#   --seconds S        measuring window after the first rows (default 60)
#   --refresh-ms MS    auto-refresh period of the list and the maps (default
#                      2000, the list's default; a map holds it at 5 s at least)
#   --no-auto-refresh  auto-refresh off
#   --display N        X display number (default 157)
#   --heaptrack FILE   run the program under heaptrack, writing FILE(.zst)
#   --no-kubectl       skip the kubectl peer figure
#   --no-compression   the kubeconfig asks both clients not to accept gzip
#                      answers (the fake, as a real server, packs answers of
#                      more than 128 KiB for a client that accepts them)
#   --settle S         do not wait for the "rows shown" line (builds without
#                      it): start measuring S seconds after the start
#   --demo             the fake's demo cluster instead of the generated one
#   --start-tab TAB    the tab the program opens on (e.g. tab-graph; several
#                      by commas), written into the profile's saved layout as
#                      a returning user finds it; give --settle with a tab
#                      that shows no rows
#   --env NAME=VALUE   set a variable for the program (repeatable), e.g.
#                      QUILLFEN_FRAME_LOG=1 (capture presets such as
#                      QUILLFEN_GRAPH_3D act only in capture mode)
#   --click X,Y[,B]    once settled, click there (xdotool; screen pixels;
#                      button B, 1 by default, 3 the right one), e.g. a map's
#                      3D button; repeatable, the clicks 2 s apart in order;
#                      then wait 5 s before measuring
#   --type TEXT        type TEXT (xdotool) in its place among the clicks, into
#                      the field the clicks before it chose
#   --profile-file NAME=TEXT  one more file of the private profile's folder
#                      (beside settings.json), e.g. the object list's columns
#   --expect NAME=REGEX  after the clicks, wait up to 20 s for a request to the
#                      fake matching REGEX (grep -E on its request log's lines,
#                      "SECONDS METHOD PATH?QUERY"), and fail naming NAME
#                      when none came (repeatable): a click that missed
#   --count NAME=REGEX the requests matching REGEX over the measuring window,
#                      and the mean time between them (repeatable)
#   --shot FILE        a screenshot (PNG) as the measuring window starts
#   --rss-every S      read the resident size every S seconds (default 5; a
#                      fraction such as 0.5 catches a short peak); the peak
#                      over the window is the largest of these readings
#   --cpus LIST        run the program and kubectl on these cores (taskset -c)
#   --fake-cpus LIST   run the fake on these cores
#   --keep-log FILE    copy the program's log there at the end
#   --setting K=JSON   one more member of the private settings (repeatable),
#                      e.g. history_collection_enabled=false
# Needs Xvfb (and heaptrack for --heaptrack). Prints one summary block; the
# figures are for a person to read, not checked here.
set -uo pipefail

build="build"
pods=10000
seconds=60
refresh_ms=2000
auto_refresh=true
display=157
heap=""
peer=1
settle=""
program=""
compression=1
demo=0
start_tab=""
app_env=()
cpus=""
fake_cpus=""
keep_log=""
extra_settings=""
click=""
shot=""
rss_every=5
steps=()
profile_files=()
expects=()
counts=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    --pods) pods="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --refresh-ms) refresh_ms="$2"; shift ;;
    --no-auto-refresh) auto_refresh=false ;;
    --display) display="$2"; shift ;;
    --heaptrack) heap="$2"; shift ;;
    --no-kubectl) peer=0 ;;
    --no-compression) compression=0 ;;
    --settle) settle="$2"; shift ;;
    --program) program="$2"; shift ;;
    --demo) demo=1 ;;
    --start-tab) start_tab="$2"; shift ;;
    --env) app_env+=("$2"); shift ;;
    --cpus) cpus="$2"; shift ;;
    --fake-cpus) fake_cpus="$2"; shift ;;
    --keep-log) keep_log="$2"; shift ;;
    --click) click="${click:+$click }$2"; steps+=("click $2"); shift ;;
    --type) steps+=("type $2"); shift ;;
    --profile-file) profile_files+=("$2"); shift ;;
    --expect) expects+=("$2"); shift ;;
    --count) counts+=("$2"); shift ;;
    --shot) shot="$2"; shift ;;
    --rss-every) rss_every="$2"; shift ;;
    --setting) extra_settings="$extra_settings  \"${2%%=*}\": ${2#*=},
"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
build="$(cd "$build" && pwd)"
bin="${program:-$build/app/quillfen}"
fake="$build/tests/fakecluster/quillfen-fakecluster"
[ -x "$bin" ] && [ -x "$fake" ] || { echo "build the program and the fake first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 1; }
[ ${#steps[@]} = 0 ] || command -v xdotool >/dev/null || { echo "xdotool is not installed" >&2; exit 1; }
[ -z "$shot" ] || command -v import >/dev/null || { echo "import (ImageMagick) is not installed" >&2; exit 1; }
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"
pin=() fake_pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
[ -n "$fake_cpus" ] && fake_pin=(taskset -c "$fake_cpus")

work="$(mktemp -d /tmp/quillfen-window-scale.XXXXXX)"
fake_pid="" xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private profile: never the real one.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
appdir="$XDG_CONFIG_HOME/com.quillfen.quillfen-app"
mkdir -p "$appdir"
cat >"$appdir/settings.json" <<JSON
{
$extra_settings  "refresh_interval_ms": $refresh_ms,
  "graph_refresh_interval_ms": $refresh_ms,
  "auto_refresh_enabled": $auto_refresh,
  "pod_logs_streaming_default": true,
  "show_request_info": false,
  "events_refresh_interval_ms": 10000,
  "theme": "dark",
  "language": "en"
}
JSON
for file in ${profile_files[@]+"${profile_files[@]}"}; do
  printf '%s\n' "${file#*=}" >"$appdir/${file%%=*}"
done

# A start tab is opened as a returning user finds it: the saved layout holds
# it (QUILLFEN_START_TAB is a capture preset, which a normal run ignores).
if [ -n "$start_tab" ]; then
  tabs_json="$(printf '%s' "$start_tab" | python3 -c 'import json, sys; print(json.dumps(sys.stdin.read().split(",")))')"
  printf '{"surfaces":[{"area":{"min":{"x":0.0,"y":0.0},"max":{"x":0.0,"y":0.0}},"tree":{"tabs":%s,"active":0,"rect":{"min":{"x":0.0,"y":0.0},"max":{"x":0.0,"y":0.0}}}}]}\n' \
    "$tabs_json" >"$appdir/layout.json"
fi

kubeconfig="$work/kubeconfig"
# Every request the fake reads, a line each: what --expect and --count read.
requests="$work/requests.log"
if [ "$demo" = 1 ]; then
  ${fake_pin[@]+"${fake_pin[@]}"} "$fake" --demo --request-log "$requests" --kubeconfig "$kubeconfig" >"$work/fake.log" 2>&1 &
else
  ${fake_pin[@]+"${fake_pin[@]}"} "$fake" --generate "pods=$pods" --request-log "$requests" --kubeconfig "$kubeconfig" >"$work/fake.log" 2>&1 &
fi
fake_pid=$!
fake_t0=$(date +%s.%N)
for _ in $(seq 1 1200); do [ -s "$kubeconfig" ] && break; sleep 0.05; done
fake_start_s=$(python3 -c "print(f'{$(date +%s.%N)-$fake_t0:.2f}')")
[ -s "$kubeconfig" ] || { echo "the fake cluster did not start"; cat "$work/fake.log"; exit 1; }
if [ "$compression" = 0 ]; then
  sed -i 's/^\( *\)server: .*$/&\n\1disable-compression: true/' "$kubeconfig"
fi
export KUBECONFIG="$kubeconfig"

# The fake prints each object's list text on first use: one list of the
# objects (not the Table kubectl asks for, which prints none) before anything
# is timed, so neither side pays for it.
kubectl get --raw /api/v1/pods --request-timeout=300s >/dev/null 2>&1
peer_s="-"
if [ "$peer" = 1 ]; then
  t0=$(date +%s.%N)
  ${pin[@]+"${pin[@]}"} kubectl get pods -A --request-timeout=300s >/dev/null 2>"$work/kubectl.err" || peer_s="failed"
  t1=$(date +%s.%N)
  [ "$peer_s" = "-" ] && peer_s=$(python3 -c "print(f'{$t1-$t0:.2f}')")
fi

Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do xdpyinfo -display ":$display" >/dev/null 2>&1 && break; sleep 0.1; done
kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start on :$display (taken?)"; xvfb_pid=""; exit 1; }
export DISPLAY=":$display"

fake_rss_mib=$(( $(awk '/VmRSS/ {print $2}' "/proc/$fake_pid/status") / 1024 ))
[ -n "$start_tab" ] && export QUILLFEN_START_TAB="$start_tab"
for kv in ${app_env[@]+"${app_env[@]}"}; do export "$kv"; done
launched=$(date +%s.%N)
if [ -n "$heap" ]; then
  ${pin[@]+"${pin[@]}"} heaptrack -o "$heap" "$bin" >"$work/app.out" 2>"$work/app.err" &
else
  ${pin[@]+"${pin[@]}"} "$bin" >"$work/app.out" 2>"$work/app.err" &
fi
launcher=$!
app_pid=$launcher
# Under heaptrack the program is a child of the launcher (a shell script).
if [ -n "$heap" ]; then
  child=""
  for _ in $(seq 1 100); do
    child="$(pgrep -P "$launcher" -f "^$bin" | head -1)"
    [ -n "$child" ] && break
    sleep 0.1
  done
  app_pid="${child:-$launcher}"
fi

logfile=""
shown=""
first_ms="" rows=""
if [ -n "$settle" ]; then
  sleep "$settle"
else
  for _ in $(seq 1 1200); do
    [ -z "$logfile" ] && logfile="$(find "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$HOME" -name '*.log' 2>/dev/null | head -1)"
    if [ -n "$logfile" ]; then
      shown="$(grep -m1 'rows shown' "$logfile")"
      [ -n "$shown" ] && break
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$shown" ] || { echo "no rows were shown"; tail -20 "$work/app.err"; [ -n "$logfile" ] && tail -20 "$logfile"; exit 1; }
  first_ms="$(printf '%s' "$shown" | sed -n 's/.*rows shown, \([0-9]*\) ms after the request.*/\1/p')"
  rows="$(printf '%s' "$shown" | sed -n 's/.*"message":"\([0-9]*\) rows shown.*/\1/p')"
  # The line's own time, against the moment the program was started.
  since_start_ms="$(printf '%s' "$shown" | python3 -c '
import datetime, json, re, sys
stamp = json.loads(sys.stdin.read())["timestamp"]
stamp = re.sub(r"(\.\d{6})\d*", r"\1", stamp).replace("Z", "+00:00")
at = datetime.datetime.fromisoformat(stamp)
print(round((at.timestamp() - float(sys.argv[1])) * 1000))' "$launched" 2>/dev/null)"
fi
if [ ${#steps[@]} -gt 0 ]; then
  first=1
  for step in "${steps[@]}"; do
    [ "$first" = 1 ] || sleep 2
    first=0
    case "$step" in
      "click "*)
        IFS=, read -r cx cy cb <<<"${step#click }"
        xdotool mousemove --sync "$cx" "$cy" click "${cb:-1}" ;;
      "type "*) xdotool type --delay 40 "${step#type }" ;;
    esac
  done
  sleep 5
fi
for expect in ${expects[@]+"${expects[@]}"}; do
  found=0
  for _ in $(seq 1 200); do
    grep -Eq -- "${expect#*=}" "$requests" && { found=1; break; }
    sleep 0.1
  done
  if [ "$found" = 0 ]; then
    echo "${expect%%=*}: no request matched ${expect#*=}"
    exit 1
  fi
done
[ -n "$shot" ] && import -window root "$shot"
rss_first=$(awk '/VmRSS/ {print $2}' "/proc/$app_pid/status")
# The peak before the window, then the kernel's peak mark starts again from
# now, so the one at the end is the window's own (every page, not samples).
rss_peak_before=$(awk '/VmHWM/ {print $2}' "/proc/$app_pid/status")
window_hwm=1
echo 5 >"/proc/$app_pid/clear_refs" 2>/dev/null || window_hwm=0

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
# Each thread's CPU ticks ("tid name ticks" lines), to tell where the
# window's CPU goes.
thread_ticks() {
  for t in /proc/$app_pid/task/*; do
    [ -r "$t/stat" ] || continue
    # The name (in parentheses) may hold spaces: the fields after it count from its end.
    sed -n 's/^\([0-9]*\) (\(.*\)) [A-Z] \(.*\)$/\1 \2|\3/p' "$t/stat" |
      awk -F'|' '{ split($2, f, " "); gsub(/ /, "_", $1); print $1, f[11] + f[12] }'
  done
}
main_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/task/$app_pid/stat"; }
threads_start="$(thread_ticks)"
main_start=$(main_ticks)
start_ticks=$(cpu_ticks)
start_s=$(date +%s.%N)
rss_series=""
rss_window_peak=0
end=$(( $(date +%s) + seconds ))
while [ "$(date +%s)" -lt "$end" ]; do
  kill -0 "$app_pid" 2>/dev/null || { echo "the program ended"; tail -20 "$work/app.err"; exit 1; }
  rss_now=$(( $(awk '/VmRSS/ {print $2}' "/proc/$app_pid/status") / 1024 ))
  [ "$rss_now" -gt "$rss_window_peak" ] && rss_window_peak=$rss_now
  rss_series="$rss_series $rss_now"
  sleep "$rss_every"
done
stop_ticks=$(cpu_ticks)
main_stop=$(main_ticks)
stop_s=$(date +%s.%N)
threads_stop="$(thread_ticks)"
rss_end=$(awk '/VmRSS/ {print $2}' "/proc/$app_pid/status")
rss_peak=$(awk '/VmHWM/ {print $2}' "/proc/$app_pid/status")
cpu_pct=$(python3 -c "print(f'{100.0 * ($stop_ticks - $start_ticks) / $ticks / ($stop_s - $start_s):.2f}')")

[ "$demo" = 1 ] && pods="demo"
echo "load average at the start: $load_start   at the end: $(cut -d' ' -f1-3 /proc/loadavg)   cores: ${cpus:-any} (the fake: ${fake_cpus:-any})"
echo "pods: $pods   tab: ${start_tab:-default} ${app_env[*]+${app_env[*]}}  auto-refresh: $auto_refresh ($refresh_ms ms)   window: $seconds s   gzip accepted: $compression${click:+   clicked at $click}${extra_settings:+   settings:$(printf '%s' "$extra_settings" | tr -d '\n')}"
echo "first rows: ${first_ms:-?} ms after the request, ${since_start_ms:-?} ms after the program's start ($rows rows)   kubectl get pods -A: $peer_s s"
echo "the fake: kubeconfig written $fake_start_s s after its start, resident $fake_rss_mib MiB before the program started, $(( $(awk '/VmRSS/ {print $2}' "/proc/$fake_pid/status") / 1024 )) MiB at the end"
echo "cpu of our process over the window: $cpu_pct % of a core"
echo "cpu of the main thread over the window: $(python3 -c "print(f'{100.0 * ($main_stop - $main_start) / $ticks / ($stop_s - $start_s):.2f}')") % of a core"
if [ "$window_hwm" = 1 ]; then
  echo "resident at first rows: $((rss_first / 1024)) MiB   at the end: $((rss_end / 1024)) MiB   peak over the window: $((rss_peak / 1024)) MiB   peak before it: $((rss_peak_before / 1024)) MiB"
else
  echo "resident at first rows: $((rss_first / 1024)) MiB   at the end: $((rss_end / 1024)) MiB   peak of the whole run: $((rss_peak / 1024)) MiB"
fi
echo "resident over the window, every $rss_every s (MiB; peak of these $rss_window_peak):$rss_series"
echo "cpu by thread over the window (% of a core, threads above 0.05 %):"
awk -v ticks="$ticks" -v secs="$(python3 -c "print($stop_s - $start_s)")" '
  NR == FNR { before[$1] = $2; next }
  { used = $2 - before[$1]; if (used > 0) by[$1] += used }
  END { for (t in by) { pct = 100.0 * by[t] / ticks / secs; if (pct >= 0.05) printf "  %6.2f  %s\n", pct, t } }
' <(printf '%s\n' "$threads_start") <(printf '%s\n' "$threads_stop") | sort -rn
for count in ${counts[@]+"${counts[@]}"}; do
  grep -E -- "${count#*=}" "$requests" | python3 -c '
import sys
name, start, stop = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
at = [float(line.split()[0]) for line in sys.stdin]
at = [t for t in at if start <= t <= stop]
gaps = [b - a for a, b in zip(at, at[1:])]
every = f", every {sum(gaps) / len(gaps):.1f} s" if gaps else ""
print(f"requests over the window: {name} {len(at)} ({60 * len(at) / (stop - start):.1f} a minute{every})")
' "${count%%=*}" "$start_s" "$stop_s"
done
grep -h "^frames:\|^  repaint cause" "$work/app.err" | tail -12 || true
[ -n "$keep_log" ] && [ -z "$logfile" ] &&
  logfile="$(find "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$HOME" -name '*.log' 2>/dev/null | head -1)"
[ -n "$keep_log" ] && [ -n "$logfile" ] && cp "$logfile" "$keep_log"
true
