#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and captures the diagnostics: the panel tab and each view tab, in
# the dark and the light theme. The demo has failing pods, so a tab whose
# load came back shows its red problem count in the header; a tab still
# loading, or failed, would not. Then, in the dark theme, the views worked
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

red_dark="#e85858"
red_light="#be2229"
for theme in dark light; do
  gui_settings "$theme" en
  red="$([ "$theme" = dark ] && echo "$red_dark" || echo "$red_light")"
  # The panel with every section open, then each view in a tab of its own.
  if capture "panel-$theme" QUILLFEN_START_TAB=tab-diagnostics QUILLFEN_DIAG_OPEN=all; then
    check "panel-$theme" "{'min_colours': 8, 'has': ['$red']}"
  fi
  for view in saturation timeline state sizing events checks; do
    if capture "$view-$theme" QUILLFEN_START_TAB="tab-diag-$view"; then
      check "$view-$theme" "{'min_colours': 8, 'has': ['$red']}"
    fi
  done
done

gui_settings dark en
loaded="{'min_colours': 8, 'has': ['$red_dark']}"
presets=(
  "timeline-zoomed-selected QUILLFEN_START_TAB=tab-diag-timeline QUILLFEN_DIAG_ZOOM=0.05 QUILLFEN_DIAG_SELECT=Pod/payments"
  "state-selected QUILLFEN_START_TAB=tab-diag-state QUILLFEN_DIAG_SELECT=cart-"
  "events-selected QUILLFEN_START_TAB=tab-diag-events QUILLFEN_DIAG_SELECT=Pod/"
  "events-by-reason QUILLFEN_START_TAB=tab-diag-events QUILLFEN_DIAG_EVENTS_MODE=by-reason QUILLFEN_DIAG_EVENTS_OPEN=BackOff"
  "sizing-history QUILLFEN_START_TAB=tab-diag-sizing QUILLFEN_SIZING_MODE=history QUILLFEN_DIAG_SELECT=cart-"
)
for entry in "${presets[@]}"; do
  read -r -a words <<<"$entry"
  if capture "${words[@]}"; then
    check "${words[0]}" "$loaded"
  fi
done

# The collector's database down: two of its three workloads ready.
if command -v kubectl >/dev/null 2>&1; then
  if kubectl patch statefulset quillfen-postgres -n quillfen --subresource=status --type=merge \
      -p '{"status":{"readyReplicas":0}}' >"$work/patch.out" 2>&1; then
    amber_dark="#e6aa3c"
    if capture "timeline-collector-notice" QUILLFEN_START_TAB=tab-diag-timeline; then
      check "timeline-collector-notice" "{'min_colours': 8, 'has': ['$red_dark', '$amber_dark']}"
    fi
    # A namespace without pods: no state recorded, so the source section.
    if capture "state-history-source" QUILLFEN_START_TAB=tab-diag-state QUILLFEN_DIAG_NAMESPACES=quiet; then
      check "state-history-source" "{'min_colours': 6}"
    fi
  else
    echo "FAIL: the collector's status patch was refused"; cat "$work/patch.out"; fail=1
  fi
else
  echo "no kubectl: the collector notice captures are skipped"
fi

[ $fail -eq 0 ] && echo "all diagnostics captures look right"
exit $fail
