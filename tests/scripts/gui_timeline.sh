#!/usr/bin/env bash
# The time charts on the demo cluster: the timeline zoomed to the last half
# of its window and the state bands, each with the payments pods selected
# (the rest drawn fainter), the saturation view with
# each node's week-over-week usage trend, and the sizing history with its
# Week / week column, in the dark and the light theme. The usage trends come
# from a capture fixture (the fake's collector has none to give).
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin timeline
gui_on_display "$0" "$@"
gui_private_profile
export KUBECONFIG="$work/kubeconfig"
gui_start_demo "$fake" "$KUBECONFIG"
gui_warmup=2
gui_screenshot_checks "$src"

# Two weeks of days: every demo node's memory rises 200 MiB a day (it reaches
# its allocatable memory within the year), so whichever node the saturation
# view lists first shows it; the cart grows, payments stays flat.
python3 - "$work/trends.json" <<'PY'
import json, sys
mi = 1024 * 1024
def trend(kind, ns, name, base_mi, per_day_mi, allocatable=None):
    days = [{"daysAgo": d, "cpuP95Millicores": 300.0, "memoryP95Bytes": (base_mi + per_day_mi * (13 - d)) * mi}
            for d in range(14)]
    week = lambda m: {"cpuMeanMillicores": 200.0, "cpuP95Millicores": 300.0,
                      "memoryMeanBytes": m * mi, "memoryP95Bytes": m * mi, "samples": 2016}
    return {"context": "", "kind": kind, "namespace": ns, "name": name, "replicas": 2,
            "thisWeek": week(base_mi + per_day_mi * 10), "previousWeek": week(base_mi + per_day_mi * 3),
            "days": days, "allocatableCpuMillicores": None,
            "allocatableMemoryBytes": allocatable, "firstAt": "2026-12-03T00:00:00Z",
            "lastAt": "2026-12-17T00:00:00Z"}
answer = {"trends": [trend("Node", "", node, 2048, 200, 16384.0 * mi)
                     for node in ("demo-control-plane", "demo-worker-1", "demo-worker-2")] + [
                     trend("Pod", "shop", "cart", 200, 12),
                     trend("Pod", "shop", "payments", 300, 0)],
          "resolution": "daily", "truncated": False, "generatedAt": "2026-12-17T00:00:00Z",
          "errors": []}
json.dump(answer, open(sys.argv[1], "w"))
PY

# Each check names texts only its view draws in this state, so a capture
# of another view (the object list, when a start tab did not open) or of
# the view without its presets fails: the zoomed timeline with its restart
# lane, the selected pod's band, the trend of the first node's memory
# beside the saturation charts, the cart's growth in the sizing table.
for theme in dark light; do
  gui_settings "$theme" en
  # The Warnings lane leads with Warning events only, never a routine one.
  capture_async "timeline-$theme" "{'states': {'window': ['$theme']}, 'texts': {'diag-timeline': ['Reset zoom', 'Restarts', 'Warnings']}, 'matches': {'diag-timeline': [r'\\d+ rollouts, [1-9]\\d* containers restarting', 'warning mark: ']},
    'no_matches': {'diag-timeline': ['warning mark: (Pulled|Created|Started|Killing|Scheduled|SuccessfulCreate|ScalingReplicaSet) ']}}" \
    QUILLFEN_START_TAB=tab-diag-timeline QUILLFEN_DIAG_ZOOM=0.5 QUILLFEN_DIAG_SELECT=payments
  capture_async "state-$theme" "{'states': {'window': ['$theme']}, 'texts': {'diag-state': ['selected: payments-', 'State over time']}}" \
    QUILLFEN_START_TAB=tab-diag-state QUILLFEN_DIAG_SELECT=payments
  capture_async "saturation-$theme" "{'states': {'window': ['$theme']}, 'texts': {'diag-saturation': ['memory growing ~200 Mi/day over 14 days', '100% allocatable']}}" \
    QUILLFEN_START_TAB=tab-diag-saturation QUILLFEN_TRENDS_FIXTURE="$work/trends.json"
  # The sizing view does not hold the shot for its trends: its warm-up
  # covers them.
  WARMUP=16 capture_async "sizing-history-$theme" "{'states': {'window': ['$theme']}, 'texts': {'diag-sizing': ['+12.0 Mi/day', 'Recommended resources']}}" \
    QUILLFEN_START_TAB=tab-diag-sizing QUILLFEN_SIZING_MODE=history QUILLFEN_TRENDS_FIXTURE="$work/trends.json" QUILLFEN_DIAG_SELECT=cart-
done
gui_join
exit "$fail"
