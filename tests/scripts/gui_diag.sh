#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and checks what the diagnostics drew: the panel tab and each view
# tab, in the dark and the light theme, each with the demo's problems in the
# texts only that view draws. Then, in the dark theme, the views worked
# through their capture presets: the timeline zoomed into its last minutes
# with a pod selected, the state bands with a pod selected, the events log
# with a selected event and grouped by reason with a group open, the sizing
# chart's history face; the checks narrowed to a namespace, over a week, from
# a fixture, from collectors that serve them otherwise (too old, cut, off
# the grid, slow to answer a refresh), and a failing row's action menu
# (a right click found in a grab of the screen, tests/scripts/screen_grab.py); and, once the collector's
# database is taken down
# (a status patch through kubectl), the collector notice above the timeline
# and the history source section under an empty state view.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin diag
gui_on_display "$0" "$@"
# The pointer off the window: a hovered row or chart would stand in for the
# selection the presets make, and its tooltip cover the view.
command -v xdotool >/dev/null 2>&1 && xdotool mousemove "$(( ${screen%x*} - 1 ))" "$(( ${screen#*x} - 1 ))"
gui_private_profile
export KUBECONFIG="$work/kubeconfig"
gui_start_demo "$fake" "$KUBECONFIG"
gui_warmup=2
gui_screenshot_checks "$src"

# The two longest first, beside everything else: the checks from a
# collector slow to answer, where a refresh after the first load keeps the
# answer on show with a spinner in its status line, and a right click on the
# checks' first failing row.
checks_fake() {
  "$fake" --demo --kubeconfig "$work/kc-$1" --collector-scans "$1" >"$work/fake-$1.log" 2>&1 &
  gui_pids+=("$!")
  for _ in $(seq 1 100); do [ -s "$work/kc-$1" ] && break; sleep 0.1; done
  [ -s "$work/kc-$1" ] && return 0
  echo "FAIL: the demo cluster with $1 checks did not start"; cat "$work/fake-$1.log"; fail=1
  return 1
}

checks_tab=(QUILLFEN_START_TAB=tab-diag-checks)
gui_settings dark en
# Its answers take 10 s. The first holds the shot; the answer stands a
# second instead of the minute, so the refresh starts in the frame that
# shows the first answer, and the shot of it in flight follows within the
# 10 s that refresh takes: no wait for the minute. Its cluster is its own,
# so the patch of the demo cluster below need not wait for it: it runs in a
# subshell of its own, waited for at the end.
checks_refresh_capture() (
  fail=0
  capture_async "checks-refresh" "{'states': {'diag-checks': ['refreshing', 'slots-failed']}, 'texts': {'diag-checks': ['6 rules · 4 failing now', 'containers-ready']}, 'no_texts': {'diag-checks': ['Reading 24 h of checks']}}" \
    "${checks_tab[@]}" KUBECONFIG="$work/kc-slow" QUILLFEN_CHECKS_REFRESH=1
  gui_join
  exit $fail
)
refresh_pid=""
checks_fake slow && { checks_refresh_capture & refresh_pid=$!; gui_pids+=("$refresh_pid"); }

# A right click on the checks' first failing row offers its object's
# actions, the copilot's among them; on an X server of its own, as the
# timeline's mark, since the row is found in a grab of the screen: below the
# first rule's bar, the one opaque red run at the panel's left edge.
# In a subshell: the display it moves to, and the X server it starts, end
# with it. Its status is the check's.
checks_menu_capture() (
  name=checks-row-menu
  gui_screen_tools "$name" || exit 1
  if command -v Xvfb >/dev/null 2>&1; then
    gui_private_display -checks || { echo "FAIL $name: no X server of its own"; exit 1; }
    trap 'kill "${gui_pids[-1]}" 2>/dev/null' EXIT
  fi
  env QUILLFEN_CAPTURE="$work/$name.png" QUILLFEN_CAPTURE_WARMUP=50 QUILLFEN_CAPTURE_DRAW=all \
    QUILLFEN_CAPTURE_AFTER_CLICK=2 QUILLFEN_START_TAB=tab-diag-checks timeout 110 "$bin" >"$work/$name.out" 2>"$work/$name.err" &
  app=$!
  spot=""
  # Looked for every second from the start: it is found as soon as the
  # checks are in, up to 44 s on a busy machine.
  for _ in $(seq 1 44); do
    sleep 1
    window="$(xdotool search --onlyvisible --name '^Quillfen' 2>/dev/null | head -1)"
    [ -n "$window" ] || continue
    gui_grab_screen "$work/screen-checks.ppm" || continue
    spot="$(python3 - "$work/screen-checks.ppm" "$(xdotool getwindowgeometry --shell "$window")" "$src/tests/scripts" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
from screen_grab import read_ppm
width, _, pixels = read_ppm(sys.argv[1])
at = dict(pair.split('=') for pair in sys.argv[2].split() if '=' in pair)
left, top, w, h = (int(at[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))
bar = bytes.fromhex('e85858')
# The first rule's bar: the topmost opaque red at the section's left edge,
# below the panel's header; its first row lies about 48 pixels lower.
for y in range(top + h // 5, top + h):
    line = pixels[y * width * 3:(y + 1) * width * 3]
    hits = [x for x in range(left + w * 15 // 1000, left + w * 35 // 1000) if line[x * 3:x * 3 + 3] == bar]
    if hits:
        print(hits[0] + 120, y + 48)
        break
PY
)"
    [ -n "$spot" ] && break
  done
  # shellcheck disable=SC2086
  [ -n "$spot" ] && xdotool mousemove $spot click 3
  wait "$app"
  if [ -z "$window" ]; then echo "FAIL $name: no window of the program on the screen"; exit 1; fi
  if [ -z "$spot" ]; then echo "FAIL $name: no rule bar found on the screen"; exit 1; fi
  grep -qx "capture: wrote $work/$name.png" "$work/$name.err" || { echo "FAIL $name: no capture"; cat "$work/$name.err"; exit 1; }
  fail=0
  check "$name" "{'texts': {'diag-checks': ['Open', 'View YAML', 'View Logs', 'Ask AI', 'shop/payments-']}}"
  exit $fail
)
# Beside the other captures, in a profile of its own as theirs: it looks
# for the bar for up to 44 s, which a busy machine's first frame and first
# load stay well within, and its shot shows the menu two seconds after the
# click.
gui_async checks-row-menu checks_menu_capture

# Each view in its own tab, and the panel with every section open: the
# texts only that view draws, with the demo's problems in them.
declare -A drawn=(
  [panel]="'diagnostics': ['container payments keeps exiting: application error (1)', 'selector app=dictionary1 matches no pod']"
  [saturation]="'diag-saturation': ['Saturation over time', 'allocatable', 'demo-worker-2']"
  [timeline]="'diag-timeline': ['Restarts', 'Warnings', 'Rollouts', 'Hover a mark for the detail.']"
  [state]="'diag-state': ['State over time', 'waiting to start Ready finished', 'Hover a band for the detail.']"
  [sizing]="'diag-sizing': ['Sizing: usage vs requests', 'Usage (95th percentile)', 'At risk: peak near limit']"
  [events]="'diag-events': ['Time Type Reason Object Namespace Count Message', 'Warning BackOff Pod/payments-']"
  [checks]="'diag-checks': ['Checks over time 4 rules failing now, 7 objects', '6 rules · 4 failing now · 1440 checks over 24 h', 'containers-ready Every container of a running pod is ready', '3 failing now', 'shop/payments-', 'status.containerStatuses.ready was false, the rule wants = true', 'shop/cart-5d8f7c9b4-q2x7l recovered, last failed', 'vrox evaluates the cluster-health rules every minute']"
)
for theme in dark light; do
  gui_settings "$theme" en
  capture_async "panel-$theme" "{'states': {'window': ['$theme']}, 'texts': {${drawn[panel]}}}" QUILLFEN_START_TAB=tab-diagnostics QUILLFEN_DIAG_OPEN=all
  for view in saturation timeline state sizing events checks; do
    # The demo writes its events within one second, so which of them the log
    # shows first is the order of equals: the events log is searched for the
    # back-off it must list.
    extra=()
    [ "$view" = events ] && extra=(QUILLFEN_DIAG_EVENTS_QUERY=BackOff)
    # The sizing view picks its face once the collector's checks and its
    # history are in, which it does not hold the shot for: its warm-up
    # covers them.
    [ "$view" = sizing ] && extra=(QUILLFEN_CAPTURE_WARMUP=8)
    states="'window': ['$theme']"
    # The checks' strips drew passed and failed slots, and no refresh ran.
    [ "$view" = checks ] && states+=", 'diag-checks': ['slots-failed', 'slots-passed']"
    capture_async "$view-$theme" "{'states': {$states}, 'no_states': {'diag-$view': ['refreshing']}, 'texts': {${drawn[$view]}}, 'no_texts': {'diag-$view': ['selected: ', 'Selected: ', 'Reset zoom', 'is not running', 'Recommended resources', 'first seen', 'too old to serve checks', 'The answer was cut', 'View YAML']}}" QUILLFEN_START_TAB="tab-diag-$view" "${extra[@]}"
  done
done

# The demo's collector has seen its crash-looping and unpullable pods only
# since the fake made them: zoomed into the last minutes, they stand blocked.
capture_async "state-recent" "{'texts': {'diag-state': ['blocked', 'payments-', 'Reset zoom']}}" QUILLFEN_START_TAB=tab-diag-state QUILLFEN_DIAG_ZOOM=0.05

# A mark opened: the timeline zoomed into its last minutes; a click on a
# restart mark, found in a grab of the screen, selects its pod and a second
# click on it opens the pod, and the capture shows what that opened. Nothing
# is selected before: the demo has several crash-looping pods, and the
# widest mark need not be the one a preset would have chosen (a first click
# on another pod's mark only selects it).
timeline_open_capture() {
  local name=timeline-mark-opened app geometry spot shared_display="$DISPLAY" shared_auth="${XAUTHORITY-}"
  gui_screen_tools "$name" || { fail=1; return; }
  # On an X server of its own: on a display shared with other scripts, their
  # windows could cover the mark, or be found instead of this one; and this
  # script's other captures can go on beside it. Without Xvfb it waits for
  # them and takes the display as it is.
  if command -v Xvfb >/dev/null 2>&1; then
    gui_private_display -open || { echo "FAIL $name: no X server of its own"; fail=1; return; }
    xdotool mousemove "$(( ${screen%x*} - 1 ))" "$(( ${screen#*x} - 1 ))"
  else
    gui_join
  fi
  # Every frame drawn: the mark is looked for on the screen before the shot,
  # which shows what the clicks opened, six seconds after the first (at
  # 50 s at the latest).
  env QUILLFEN_CAPTURE="$work/$name.png" QUILLFEN_CAPTURE_WARMUP=50 QUILLFEN_CAPTURE_DRAW=all \
    QUILLFEN_CAPTURE_AFTER_CLICK=6 QUILLFEN_START_TAB=tab-diag-timeline QUILLFEN_DIAG_ZOOM=0.05 timeout 120 "$bin" >"$work/$name.out" 2>"$work/$name.err" &
  app=$!
  # The window shows the mark once the load is in, which takes longer on a
  # busy machine: look for it every second from the start until shortly
  # before the capture is due. It is clicked once two grabs a second apart
  # find it in one place: the collector's notice, which comes in with the
  # collector's state, moves the lanes down, and a click where the mark had
  # been before it came missed.
  # Where the restart lane's red is, within the window, on a grab of the
  # screen: the middle of the widest run of it is the mark.
  mark_spot() {
    gui_grab_screen "$work/screen.ppm" || return 0
    python3 - "$work/screen.ppm" "$geometry" "$src/tests/scripts" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
from screen_grab import read_ppm
w, h, data = read_ppm(sys.argv[1])
pos = 0
g = dict(l.split('=') for l in sys.argv[2].split() if '=' in l)
x0, y0, ww, wh = int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])
red = bytes.fromhex('e85858')
hits = {}
for y in range(y0 + int(wh * 0.22), min(h, y0 + int(wh * 0.40))):
    row = pos + y * w * 3
    for x in range(x0 + int(ww * 0.08), min(w, x0 + ww)):
        if data[row + x * 3:row + x * 3 + 3] == red:
            hits.setdefault(x, []).append(y)
runs, run = [], []
for x in sorted(hits):
    if run and x > run[-1] + 2:
        runs.append(run); run = []
    run.append(x)
if run: runs.append(run)
if runs:
    best = max(runs, key=lambda r: sum(len(hits[x]) for x in r))
    ys = [y for x in best for y in hits[x]]
    print((best[0] + best[-1]) // 2, sum(ys) // len(ys))
PY
  }
  spot="" seen=""
  for _ in $(seq 1 32); do
    sleep 1
    geometry="$(xdotool search --onlyvisible --name '^Quillfen' 2>/dev/null | head -1 |
      xargs -r xdotool getwindowgeometry --shell)"
    [ -n "$geometry" ] || continue
    seen="$(mark_spot)"
    [ -n "$seen" ] && [ "$seen" = "$spot" ] && break
    spot="$seen"
  done
  if [ -z "$geometry" ]; then
    echo "FAIL $name: no window of the program on the screen"; fail=1
  elif [ -n "$spot" ]; then
    # A second apart: closer, the two would be a double click, which resets
    # the zoom. The zoomed range is fixed in time, so the mark stays put.
    # shellcheck disable=SC2086
    xdotool mousemove $spot click 1 sleep 1
    # The second click where the mark is now: what comes in late (the
    # collector's notice) can still move the lanes after the first.
    seen="$(mark_spot)"
    [ -n "$seen" ] && spot="$seen"
    # shellcheck disable=SC2086
    xdotool mousemove $spot click 1
    xdotool mousemove "$(( ${screen%x*} - 1 ))" "$(( ${screen#*x} - 1 ))"
  else
    echo "FAIL $name: no restart mark found on the screen"; fail=1
  fi
  wait "$app"
  export DISPLAY="$shared_display"
  if [ -n "$shared_auth" ]; then export XAUTHORITY="$shared_auth"; else unset XAUTHORITY; fi
  if [ -n "$spot" ] && grep -qx "capture: wrote $work/$name.png" "$work/$name.err"; then
    check "$name" "{'views': ['details'], 'texts': {'details': ['Pod']}, 'matches': {'details': [r'(payments|recommender)-\\S+']}}"
  elif [ -n "$spot" ]; then
    echo "FAIL $name: no capture"; cat "$work/$name.err"; fail=1
  fi
}

gui_settings dark en
presets=(
  "timeline-zoomed-selected 'diag-timeline': ['Reset zoom', 'Selected: click again to open it'] QUILLFEN_START_TAB=tab-diag-timeline QUILLFEN_DIAG_ZOOM=0.05 QUILLFEN_DIAG_SELECT=Pod/payments"
  "state-selected 'diag-state': ['selected: cart-'] QUILLFEN_START_TAB=tab-diag-state QUILLFEN_DIAG_SELECT=cart-"
  "events-selected 'diag-events': ['Open View Logs View YAML', 'first seen'] QUILLFEN_START_TAB=tab-diag-events QUILLFEN_DIAG_SELECT=Pod/"
  "events-by-reason 'diag-events': ['BackOff 3 objects', 'Back-off restarting failed container'] QUILLFEN_START_TAB=tab-diag-events QUILLFEN_DIAG_EVENTS_MODE=by-reason QUILLFEN_DIAG_EVENTS_OPEN=BackOff"
  "sizing-history 'diag-sizing': ['Recommended resources', 'Over-reserved', 'demo · shop'] QUILLFEN_START_TAB=tab-diag-sizing QUILLFEN_SIZING_MODE=history QUILLFEN_DIAG_SELECT=cart-"
)
for entry in "${presets[@]}"; do
  name="${entry%% *}"
  texts="${entry#* }"
  texts="${texts%%] *}]"
  read -r -a env_words <<<"${entry#*] }"
  # No object opened: the mark's capture below shows the same zoom and
  # selection with the pod opened over them.
  capture_async "$name" "{'texts': {$texts}, 'no_views': ['details']}" "${env_words[@]}"
done

# The checks view: narrowed to a namespace where nothing fails now (the
# rules keep their order and counts, but show no failing rows), over a
# week, from a recorded answer (a fixture, and one that is not there), and
# from collectors of demo clusters of their own that serve the checks
# otherwise: too old to serve them (404), cut at their object cap, laid off
# the minute's grid (the one slow to answer runs first, above).
capture_async "checks-namespace" "{'texts': {'diag-checks': ['Checks over time 4 rules failing now, 0 objects', '6 rules · 4 failing now · 1440 checks over 24 h', 'containers-ready Every container of a running pod is ready failed in', 'monitoring/grafana recovered, last failed']}, 'no_texts': {'diag-checks': ['3 failing now', 'shop/payments-', 'batch/crunch-numbers']}}" \
  "${checks_tab[@]}" QUILLFEN_DIAG_NAMESPACES=monitoring
capture_async "checks-week" "{'texts': {'diag-checks': ['checks over 7d', 'monitoring/grafana recovered, last failed 1d ago']}}" \
  "${checks_tab[@]}" QUILLFEN_CHECKS_WINDOW=604800
capture_async "checks-fixture" "{'texts': {'diag-checks': ['3 rules · 2 failing now · 4 checks over 24 h', 'the rule store answered slowly', 'vrox\\'s last check ran', 'The answer was cut at 2,000 failing objects', 'budget-present Deployments with replicas have a disruption budget failed in 3 of 4 checks 1 failing now', 'shop/frontend failing since before', 'spec.disruptionBudget was none, the rule wants ≠ none', 'the cluster failing for', 'batch recovered, last failed', 'quota-set failed in 1 of 4 checks']}, 'no_texts': {'diag-checks': ['demo: the rule store answered slowly', 'Checks over time need the in-cluster collector']}}" \
  "${checks_tab[@]}" QUILLFEN_SCANS_FIXTURE="$src/tests/fixtures/history/scans.json"
capture_async "checks-fixture-missing" "{'texts': {'diag-checks': ['Checks over time need the in-cluster collector', 'demo: No such file or directory', 'Settings › Collector']}, 'no_texts': {'diag-checks': ['rules ·']}}" \
  "${checks_tab[@]}" QUILLFEN_SCANS_FIXTURE="$work/no-such-fixture.json"
if checks_fake outdated; then
  capture_async "checks-outdated" "{'texts': {'diag-checks': ['The collector in demo is too old to serve checks: update it from Settings › Collector.', 'Checks over time need the in-cluster collector', 'Settings › Collector']}, 'no_texts': {'diag-checks': ['rules ·', 'The history bridge answered']}}" \
    "${checks_tab[@]}" KUBECONFIG="$work/kc-outdated"
fi
if checks_fake truncated; then
  capture_async "checks-truncated" "{'texts': {'diag-checks': ['The answer was cut at 2,000 failing objects: the counts per rule are still whole.', '6 rules · 1 failing now', 'containers-ready', '2 failing now', 'shop/payments-']}, 'no_texts': {'diag-checks': ['batch/crunch-numbers', 'shop/legacy-admin-']}}" \
    "${checks_tab[@]}" KUBECONFIG="$work/kc-truncated"
fi
if checks_fake off-grid; then
  capture_async "checks-off-grid" "{'texts': {'diag-checks': ['containers-ready', '3 failing now']}, 'no_states': {'diag-checks': ['slots-failed', 'slots-passed']}}" \
    "${checks_tab[@]}" KUBECONFIG="$work/kc-off-grid"
fi


# The collector's database down: two of its three workloads ready.
if command -v kubectl >/dev/null 2>&1; then
  # The captures before saw the database up.
  gui_join
  if kubectl patch statefulset quillfen-postgres -n quillfen --subresource=status --type=merge \
      -p '{"status":{"readyReplicas":0}}' >"$work/patch.out" 2>&1; then
    # The collector's check is not held for: its warm-up covers it.
    capture_async "timeline-collector-notice" "{'texts': {'diag-timeline': ['The collector in demo is not running: 2/3', 'Check again', 'Restarts']}, 'no_views': ['details']}" \
      QUILLFEN_START_TAB=tab-diag-timeline QUILLFEN_CAPTURE_WARMUP=8
    # A namespace without pods: no state recorded, so the source section.
    capture_async "state-history-source" "{'texts': {'diag-state': ['No pod state recorded for the last 1 h.', 'History collector in the cluster']}}" QUILLFEN_START_TAB=tab-diag-state \
      QUILLFEN_DIAG_NAMESPACES=quiet
    # It looks for its mark in a grab of the screen (of its own).
    timeline_open_capture
  else
    echo "FAIL: the collector's status patch was refused"; cat "$work/patch.out"; fail=1
  fi
else
  echo "no kubectl: the collector notice captures are skipped"
fi

gui_join
[ -n "$refresh_pid" ] && { wait "$refresh_pid" || fail=1; }
[ $fail -eq 0 ] && echo "all diagnostics captures look right"
exit $fail
