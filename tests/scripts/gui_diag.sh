#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and checks what the diagnostics drew: the panel tab and each view
# tab, in the dark and the light theme, each with the demo's problems in the
# texts only that view draws. Then, in the dark theme, the views worked
# through their capture presets: the timeline zoomed into its last minutes
# with a pod selected, the state bands with a pod selected, the events log
# with a selected event and grouped by reason with a group open, the sizing
# chart's history face; and, once the collector's database is taken down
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
gui_warmup=8
gui_screenshot_checks "$src"

# Each view in its own tab, and the panel with every section open: the
# texts only that view draws, with the demo's problems in them.
declare -A drawn=(
  [panel]="'diagnostics': ['container payments keeps exiting: application error (1)', 'selector app=dictionary1 matches no pod']"
  [saturation]="'diag-saturation': ['Saturation over time', 'allocatable', 'demo-worker-2']"
  [timeline]="'diag-timeline': ['Restarts', 'Warnings', 'Rollouts', 'Hover a mark for the detail.']"
  [state]="'diag-state': ['State over time', 'waiting to start Ready finished', 'Hover a band for the detail.']"
  [sizing]="'diag-sizing': ['Sizing: usage vs requests', 'Usage (95th percentile)', 'At risk: peak near limit']"
  [events]="'diag-events': ['Time Type Reason Object Namespace Count Message', 'Warning BackOff Pod/payments-']"
  [checks]="'diag-checks': ['Checks over time', 'vrox evaluates the cluster-health rules every minute']"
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
    capture_async "$view-$theme" "{'states': {'window': ['$theme']}, 'texts': {${drawn[$view]}}, 'no_texts': {'diag-$view': ['selected: ', 'Selected: ', 'Reset zoom', 'is not running', 'Recommended resources', 'first seen']}}" QUILLFEN_START_TAB="tab-diag-$view" "${extra[@]}"
  done
done

# The demo's collector has seen its crash-looping and unpullable pods only
# since the fake made them: zoomed into the last minutes, they stand blocked.
capture_async "state-recent" "{'texts': {'diag-state': ['blocked', 'payments-', 'Reset zoom']}}" QUILLFEN_START_TAB=tab-diag-state QUILLFEN_DIAG_ZOOM=0.05

# A mark opened: the timeline zoomed into its last minutes with the payments
# pod selected; one click on its restart mark, found in a grab of the screen,
# opens the pod, and the capture shows what that opened.
timeline_open_capture() {
  local name=timeline-mark-opened app geometry spot shared_display="$DISPLAY" shared_auth="${XAUTHORITY-}"
  for tool in xdotool xwd convert; do
    command -v "$tool" >/dev/null 2>&1 || { echo "no $tool: $name is skipped"; return; }
  done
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
  env QUILLFEN_CAPTURE="$work/$name.png" QUILLFEN_CAPTURE_WARMUP=50 QUILLFEN_START_TAB=tab-diag-timeline \
    QUILLFEN_DIAG_ZOOM=0.05 QUILLFEN_DIAG_SELECT=Pod/payments timeout 120 "$bin" >"$work/$name.out" 2>"$work/$name.err" &
  app=$!
  # The window shows the mark once the load is in, which takes longer on a
  # busy machine: look for it every two seconds until shortly before the
  # capture is due.
  sleep 8
  spot=""
  for _ in $(seq 1 12); do
    sleep 2
    geometry="$(xdotool search --onlyvisible --name '^Quillfen' 2>/dev/null | head -1 |
      xargs -r xdotool getwindowgeometry --shell)"
    [ -n "$geometry" ] || continue
    xwd -root -silent | convert xwd:- "$work/screen.ppm"
    # The restart lane's red within the window: the middle of the widest run
    # of it is the mark.
    spot="$(python3 - "$work/screen.ppm" "$geometry" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace(): pos += 1
    if data[pos:pos + 1] == b'#':
        pos = data.index(b'\n', pos)
        continue
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[pos:end]); pos = end
pos += 1
w, h = int(fields[1]), int(fields[2])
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
)"
    [ -n "$spot" ] && break
  done
  if [ -z "$geometry" ]; then
    echo "FAIL $name: no window of the program on the screen"; fail=1
  elif [ -n "$spot" ]; then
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
    check "$name" "{'views': ['details'], 'texts': {'details': ['payments-', 'Pod']}}"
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
  capture_async "$name" "{'texts': {$texts}}" "${env_words[@]}"
done

# The collector's database down: two of its three workloads ready.
if command -v kubectl >/dev/null 2>&1; then
  # The captures before saw the database up.
  gui_join
  if kubectl patch statefulset quillfen-postgres -n quillfen --subresource=status --type=merge \
      -p '{"status":{"readyReplicas":0}}' >"$work/patch.out" 2>&1; then
    capture_async "timeline-collector-notice" "{'texts': {'diag-timeline': ['The collector in demo is not running: 2/3', 'Check again', 'Restarts']}}" \
      QUILLFEN_START_TAB=tab-diag-timeline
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
[ $fail -eq 0 ] && echo "all diagnostics captures look right"
exit $fail
