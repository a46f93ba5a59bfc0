#!/usr/bin/env bash
# The window left alone with the tabs a user keeps open, on the demo: the
# object list in front, and behind it a cluster map, a logs tab following a
# pod, a terminal in that pod, its Pod Metrics and the diagnostics, each of
# them opened and shown once as a user does. Reports the program's CPU over
# the window (all its threads, the main thread, and the busiest threads by
# name) from one run of bench/window_scale.sh, and with --frame-log the
# frames drawn and what asked for them.
#
# Target: under 2 % of a core over 30 s with the default refresh.
#
# The tabs come from the private profile's saved layout; their pod is set as
# a user sets it, by the row's buttons of a running pod in the object list
# (xdotool; screen pixels of the window the program opens on a 1920x1080
# screen, English, the default window size). --shot keeps a screenshot as
# the window starts, to check that it shows what the row says.
#
# Usage: bench/idle_tabs.sh [--build DIR] [--seconds S] [--display N]
#                           [--cpus LIST] [--fake-cpus LIST] [--setting K=JSON]...
#                           [--shot FILE] [--frame-log]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="build" seconds=30 display=162
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --display) display="$2"; shift ;;
    --cpus | --fake-cpus | --setting | --shot) pass+=("$1" "$2"); shift ;;
    --frame-log) pass+=(--env QUILLFEN_FRAME_LOG=1) ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

tabs="tab-pods,tab-graph,tab-logs,tab-terminal,tab-pod-metrics,tab-diagnostics"
list="245,200" map="353,200" diagnostics="738,200"
# "Show all" (the list opens on the problems), then the buttons of the first
# running pod's row: logs, shell, metrics. Each opens its tab in front; the
# list's tab is clicked again after each, and once after the map and the
# diagnostics have been looked at.
show_all="462,304" logs="1596,525" shell="1617,525" metrics="1640,525"
clicks=()
for spot in "$show_all" "$logs" "$list" "$shell" "$list" "$metrics" "$list" \
  "$map" "$list" "$diagnostics" "$list"; do
  clicks+=(--click "$spot")
done

"$here/window_scale.sh" --build "$build" --demo --start-tab "$tabs" --settle 12 --no-kubectl \
  --seconds "$seconds" --display "$display" "${clicks[@]}" ${pass[@]+"${pass[@]}"}
