#!/usr/bin/env bash
# The window left alone with the tabs a user keeps open, on the demo: the
# object list in front, and behind it a cluster map, a logs tab following a
# pod, a terminal in that pod, its Pod Metrics and the diagnostics, each of
# them opened and shown once as a user does. Reports the program's CPU over
# the window (all its threads, the main thread, and the busiest threads by
# name) from one run of bench/window_scale.sh, the reads the tabs made of
# the cluster over it, and with --frame-log the frames drawn and what asked
# for them.
#
# Target: under 2 % of a core over 30 s with the default refresh.
#
# The tabs come from the private profile's saved layout. Their pod is the
# demo's nginx, given as a user gives it: the list's filter leaves its row
# alone at the top of the list, and its row menu (opened by a right click on
# the row, at the pointer) opens each tool, so no click depends on where the
# columns fall. Each tab must then have read the pod (its log stream, its
# shell, its metrics, as the fake saw them), or the run fails. xdotool;
# screen pixels of the window the program opens on a 1920x1080 screen,
# English, the default window size. --front TAB leaves that tab in front
# instead of the list (a tab in front keeps its own cadence: the metrics are
# read every 15 s). --shot keeps a screenshot as the window starts, to check
# that it shows what the row says.
#
# Usage: bench/idle_tabs.sh [--build DIR] [--seconds S] [--display N]
#                           [--front list|map|logs|terminal|metrics|diagnostics]
#                           [--cpus LIST] [--fake-cpus LIST] [--setting K=JSON]...
#                           [--shot FILE] [--frame-log]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="build" seconds=30 display=162 front=list
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --display) display="$2"; shift ;;
    --front) front="$2"; shift ;;
    --cpus | --fake-cpus | --setting | --shot) pass+=("$1" "$2"); shift ;;
    --frame-log) pass+=(--env QUILLFEN_FRAME_LOG=1) ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

tabs="tab-pods,tab-graph,tab-logs,tab-terminal,tab-pod-metrics,tab-diagnostics"
# The tab strip: the titles' places, which no data moves.
declare -A tab_at=([list]="245,200" [map]="353,200" [logs]="444,200" [terminal]="526,200"
  [metrics]="628,200" [diagnostics]="738,200")
[ -n "${tab_at[$front]:-}" ] || { echo "unknown tab $front" >&2; exit 2; }
list="${tab_at[list]}"
# The list's filter field (right of its header, wherever the columns fall),
# the first row, and the row menu's entries below the pointer that opened it.
filter="1590,236" row="300,369,3"
menu_logs="350,455" menu_shell="350,474" menu_metrics="350,493"
pod=default/nginx

steps=(--click "$filter" --type '^nginx$'
  --click "$row" --click "$menu_logs" --click "$list"
  --click "$row" --click "$menu_shell" --click "$list"
  --click "$row" --click "$menu_metrics" --click "$list"
  --click "${tab_at[map]}" --click "$list" --click "${tab_at[diagnostics]}"
  --click "${tab_at[$front]}")
api="/api/v1/namespaces/${pod%/*}/pods/${pod#*/}"
metrics="GET /apis/metrics.k8s.io/v1beta1/namespaces/${pod%/*}/pods/${pod#*/}$"
checks=(--expect "the logs tab's stream of $pod=GET $api/log\?.*follow=true"
  --expect "the terminal's shell in $pod=GET $api/exec\?"
  --expect "the Pod Metrics tab's reading of $pod=$metrics"
  --count "pod metrics readings=$metrics"
  --count "log streams opened=GET $api/log\?"
  --count "map reads=GET /apis/batch/v1/cronjobs\?limit=[0-9]+$")

"$here/window_scale.sh" --build "$build" --demo --start-tab "$tabs" --settle 12 --no-kubectl \
  --seconds "$seconds" --display "$display" \
  --profile-file 'object_list_columns.json={"problems_first": false}' \
  "${steps[@]}" "${checks[@]}" ${pass[@]+"${pass[@]}"}
