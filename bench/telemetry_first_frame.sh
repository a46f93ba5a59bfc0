#!/usr/bin/env bash
# The first frame with telemetry on beside telemetry off, in one run: the
# program started again and again on a private X server over the fake's demo
# cluster, each start with a fresh profile, telemetry on and off in turn
# (the order swapped every round), telemetry's service a loopback receiver
# that counts what it gets. The first frame is seen from outside: it sets
# the window to the settings' size (60 % of the screen here, while the
# window opens at 1280 x 800), so the time from the start to that size is
# the time to the first frame (polled every 5 ms). Target: the first frame
# no later with telemetry on than off (a ratio on/off of about 1).
#
# Usage: bench/telemetry_first_frame.sh [--build DIR] [--rounds N] [--display N]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build" rounds=10 display=163
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    --display) display="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
program="$build/app/quillfen"
fake="$build/tests/fakecluster/quillfen-fakecluster"
[ -x "$program" ] && [ -x "$fake" ] || { echo "build $program and $fake first" >&2; exit 2; }
work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
"$fake" --demo --kubeconfig "$work/kubeconfig" >"$work/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/kubeconfig" ] && break; sleep 0.1; done
export KUBECONFIG="$work/kubeconfig"

# The receiver: 204 for a post, a country for the lookup; one line per request.
python3 - "$work/receiver.log" "$work/receiver.port" <<'PY' &
import http.server, sys
log, port_file = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def note(self):
        with open(log, "a") as f: f.write(self.command + " " + self.path + "\n")
    def do_GET(self):
        self.note(); body = b'{"country_code":"ZZ"}'
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0") or 0)); self.note()
        self.send_response(204); self.end_headers()
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(port_file, "w").write(str(s.server_address[1]))
s.serve_forever()
PY
pids+=($!)
for _ in $(seq 1 50); do [ -s "$work/receiver.port" ] && break; sleep 0.1; done
receiver="http://127.0.0.1:$(cat "$work/receiver.port")"
: >"$work/receiver.log"

want_w=960 want_h=600  # 60 % of 1600 x 1000
run_once() {  # run_once true|false : milliseconds to the first frame
  local telemetry="$1" p="$work/profile"
  rm -rf "$p"
  mkdir -p "$p/home" "$p/config/com.quillfen.quillfen-app" "$p/data" "$p/cache" "$p/state"
  cat >"$p/config/com.quillfen.quillfen-app/settings.json" <<JSON
{
  "refresh_interval_ms": 5000,
  "auto_refresh_enabled": true,
  "pod_logs_streaming_default": true,
  "show_request_info": false,
  "events_refresh_interval_ms": 10000,
  "check_updates_on_startup": false,
  "window_width_percent": 60,
  "window_height_percent": 60,
  "telemetry_enabled": $telemetry,
  "telemetry_api_url": "$receiver",
  "telemetry_api_key": "bench",
  "theme": "dark",
  "language": "en"
}
JSON
  local t0 t1 id="" geo
  t0=$(date +%s%N)
  HOME="$p/home" XDG_CONFIG_HOME="$p/config" XDG_DATA_HOME="$p/data" XDG_CACHE_HOME="$p/cache" \
    XDG_STATE_HOME="$p/state" "$program" >"$work/program.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 4000); do
    [ -z "$id" ] && id="$(xdotool search --pid "$pid" --name '^Quillfen$' 2>/dev/null | head -1)"
    if [ -n "$id" ]; then
      geo="$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: //p')"
      if [ "$geo" = "${want_w}x${want_h}" ]; then t1=$(date +%s%N); break; fi
    fi
    sleep 0.005
  done
  # Long enough for telemetry's report to be sent when it runs.
  sleep 4
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ -n "${t1:-}" ] && echo $(( (t1 - t0) / 1000000 )) || echo "-"
}

on=() off=()
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then order="false true"; else order="true false"; fi
  for t in $order; do
    before=$(wc -l <"$work/receiver.log")
    ms=$(run_once "$t")
    got=$(( $(wc -l <"$work/receiver.log") - before ))
    echo "round $r telemetry $t: first frame after $ms ms, $got requests to the receiver"
    [ "$ms" = "-" ] && continue
    if [ "$t" = true ]; then on+=("$ms"); else off+=("$ms"); fi
  done
done
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1; s+=$1} END {printf "median %d ms, mean %.0f ms over %d", a[int((NR+1)/2)], s/NR, NR}'; }
echo "telemetry off: $(stats "${off[@]}")"
echo "telemetry on:  $(stats "${on[@]}")"
m_on=$(printf '%s\n' "${on[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
m_off=$(printf '%s\n' "${off[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "ratio of the medians on/off: $(awk -v a="$m_on" -v b="$m_off" 'BEGIN {printf "%.2f", a/b}')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
