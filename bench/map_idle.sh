#!/usr/bin/env bash
# A map left alone, beside the object list in the same run: the program's
# CPU (all its threads, and the main thread alone) over a window after the
# view settled, on the demo cluster and on the 10,000-pod generated one,
# with auto-refresh off and on (2 s for the list, a map's 5 s), for the
# object list, the 2D map and the 3D map. Each case is a run of
# bench/window_scale.sh (its own fake, X server and private profile).
#
# Targets (issue "maps that idle"): with auto-refresh off a map idles under
# 1 % of a core for the program's threads; with it on the main thread stays
# under 2 %; the 3D map the same when not animating. The list's figures are
# the peer.
#
# Usage: bench/map_idle.sh [--build DIR] [--seconds S] [--only demo|10k]
#                          [--settle-10k S]  (default 90: the first read of
#                          the generated cluster must be over before the
#                          window opens; on a loaded machine give more)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="build" seconds=30 only="" settle_big=90
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --only) only="$2"; shift ;;
    --settle-10k) settle_big="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
display=161
printf '%-6s %-8s %-8s %10s %10s\n' cluster view refresh "all %" "main %"
for cluster in demo 10k; do
  [ -n "$only" ] && [ "$only" != "$cluster" ] && continue
  if [ "$cluster" = demo ]; then size=(--demo); settle=15; else size=(--pods 10000); settle="$settle_big"; fi
  for refresh in off on; do
    flags=(); [ "$refresh" = off ] && flags=(--no-auto-refresh)
    for view in list map2d map3d; do
      case "$view" in
        list) tab=() ;;
        map2d) tab=(--start-tab tab-graph) ;;
        map3d) tab=(--start-tab tab-graph --env QUILLFEN_GRAPH_3D=1) ;;
      esac
      out="$("$here/window_scale.sh" --build "$build" "${size[@]}" "${flags[@]}" "${tab[@]}" \
        --no-kubectl --seconds "$seconds" --settle "$settle" --display "$display" 2>&1)"
      all="$(printf '%s\n' "$out" | sed -n 's/^cpu of our process over the window: \([0-9.]*\) %.*/\1/p')"
      main="$(printf '%s\n' "$out" | sed -n 's/^cpu of the main thread over the window: \([0-9.]*\) %.*/\1/p')"
      printf '%-6s %-8s %-8s %10s %10s\n' "$cluster" "$view" "$refresh" "${all:-?}" "${main:-?}"
      [ -z "$all" ] && printf '%s\n' "$out" | tail -5
    done
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
