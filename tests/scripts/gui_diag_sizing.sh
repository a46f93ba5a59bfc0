#!/usr/bin/env bash
# The diagnostics sizing view on the demo cluster with its fake collector:
# the Now face (the live pods' requests against their usage, the lists of
# pods without requests or limits) and the History face (the collector's
# 95th percentiles, the table and the selected pod's recommendation), each
# with the over-reserved cart pod selected, in the dark and the light theme.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin diag-sizing
gui_on_display "$0" "$@"
gui_private_profile
export KUBECONFIG="$work/kubeconfig"
gui_start_demo "$fake" "$KUBECONFIG"
gui_warmup=10
gui_screenshot_checks "$src"

for theme in dark light; do
  gui_settings "$theme" en
  for mode in now history; do
    name="sizing-$mode-$theme"
    WARMUP=14 capture_async "$name" "{'min_colours': 8}" QUILLFEN_START_TAB=tab-diag-sizing QUILLFEN_SIZING_MODE="$mode" \
      QUILLFEN_DIAG_SELECT=cart-
  done
done
gui_join
exit "$fail"
