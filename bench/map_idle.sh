#!/usr/bin/env bash
# A map left alone, beside the object list in the same run: the program's
# CPU (all its threads, and the main thread alone) over a window after the
# view settled, on the demo cluster and on the 10,000-pod generated one,
# with auto-refresh off and on (2 s for the list, a map's 5 s), for the
# object list, the 2D map and the 3D map. Each case is a run of
# bench/window_scale.sh (its own fake, X server and private profile); the
# tab is opened from the profile's saved layout, and the 3D map by a click
# on the map's 3D button. The busiest threads of each case follow its row,
# summed by name. A map's row also counts the reads it made of the cluster
# over the window, as the fake saw them (its list of CronJobs, which only a
# map reads, once a read) and the mean time between them: with auto-refresh
# on, a map left alone in front reads once a period (5 s at least) plus the
# time a read takes, whether or not the window draws a frame.
#
# Targets: with auto-refresh off a map idles under 1 % of a core for the
# program's threads; with it on (the default refresh) an idle 2D or 3D map
# takes at most 1.2 times the object list's CPU at 10,000 pods, and under
# 1.5 % of a core on the demo. The list's figures are the peer. The in-app history collector samples every context every 30 s
# whatever the tab (the threads quillfen-hist, quillfen-store and much of
# quillfen-net): `--setting history_collection_enabled=false` shows the
# figures without it.
#
# Usage: bench/map_idle.sh [--build DIR] [--seconds S] [--only demo|10k]
#                          [--views "list map2d map3d"] [--refresh "off on"]
#                          [--settle-10k S]  (default 90: the first read of
#                          the generated cluster must be over before the
#                          window opens; on a loaded machine give more)
#                          [--cpus LIST] [--fake-cpus LIST] [--display N]
#                          [--setting K=JSON]... [--shots DIR]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="build" seconds=30 only="" settle_big=90 views="list map2d map3d" refreshes="off on"
display=161 shots=""
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --only) only="$2"; shift ;;
    --views) views="$2"; shift ;;
    --refresh) refreshes="$2"; shift ;;
    --settle-10k) settle_big="$2"; shift ;;
    --display) display="$2"; shift ;;
    --cpus | --fake-cpus | --setting) pass+=("$1" "$2"); shift ;;
    --shots) shots="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$shots" ] && mkdir -p "$shots"
# The 3D button of the first map's toolbar in the window the program opens
# on a 1920x1080 screen (English, the default window size); --shots keeps
# a screenshot of each case to check that it shows what the row says.
click_3d="720,233"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-8s %-8s %10s %10s  %s\n' cluster view refresh "all %" "main %" "map reads"
# A map's read lists CronJobs across the cluster first (its first page).
map_reads='map reads=GET /apis/batch/v1/cronjobs\?limit=[0-9]+$'
for cluster in demo 10k; do
  [ -n "$only" ] && [ "$only" != "$cluster" ] && continue
  if [ "$cluster" = demo ]; then size=(--demo); settle=15; else size=(--pods 10000); settle="$settle_big"; fi
  for refresh in $refreshes; do
    flags=(); [ "$refresh" = off ] && flags=(--no-auto-refresh)
    for view in $views; do
      case "$view" in
        list) tab=() ;;
        map2d) tab=(--start-tab tab-graph --count "$map_reads") ;;
        map3d) tab=(--start-tab tab-graph --click "$click_3d" --count "$map_reads") ;;
        *) echo "unknown view $view" >&2; exit 2 ;;
      esac
      shot=(); [ -n "$shots" ] && shot=(--shot "$shots/$cluster-$view-$refresh.png")
      out="$("$here/window_scale.sh" --build "$build" "${size[@]}" "${flags[@]}" "${tab[@]}" \
        ${pass[@]+"${pass[@]}"} "${shot[@]}" \
        --no-kubectl --seconds "$seconds" --settle "$settle" --display "$display" 2>&1)"
      all="$(printf '%s\n' "$out" | sed -n 's/^cpu of our process over the window: \([0-9.]*\) %.*/\1/p')"
      main="$(printf '%s\n' "$out" | sed -n 's/^cpu of the main thread over the window: \([0-9.]*\) %.*/\1/p')"
      reads="$(printf '%s\n' "$out" | sed -n 's/^requests over the window: map reads //p')"
      printf '%-6s %-8s %-8s %10s %10s  %s\n' "$cluster" "$view" "$refresh" "${all:-?}" "${main:-?}" \
        "${reads:--}"
      if [ -z "$all" ]; then
        printf '%s\n' "$out" | tail -5
        continue
      fi
      # "  1.56  14704_quillfen-hist" lines: summed by the name after the id.
      printf '%s\n' "$out" | sed -n '/^cpu by thread/,$p' | awk '
        /^ +[0-9.]+ +[0-9]+_/ { name = $2; sub(/^[0-9]+_/, "", name); by[name] += $1 }
        END { for (n in by) printf "%.2f %s\n", by[n], n }' | sort -rn | head -5 |
        awk '{ printf "%s%s %s", (NR > 1 ? ", " : "         threads: "), $2, $1 } END { if (NR) print "" }'
    done
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
