#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and captures the diagnostics: the panel tab and each view tab, in
# the dark and the light theme. The demo has failing pods, so a tab whose
# load came back shows its red problem count in the header; a tab still
# loading, or failed, would not.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin diag
gui_on_display "$0" "$@"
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

[ $fail -eq 0 ] && echo "all diagnostics captures look right"
exit $fail
