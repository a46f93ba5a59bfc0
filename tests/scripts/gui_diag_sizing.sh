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
  # Now: the pods' usage against their requests, and those without any.
  WARMUP=14 capture_async "sizing-now-$theme" "{'states': {'window': ['$theme']}, 'texts': {'diag-sizing': ['Pods above the diagonal reserve more than they use', 'Without requests 1']}, 'no_texts': {'diag-sizing': ['95th percentile']}}" \
    QUILLFEN_START_TAB=tab-diag-sizing QUILLFEN_SIZING_MODE=now QUILLFEN_DIAG_SELECT=cart-
  # History: the 95th percentiles over the window, the chosen pod's advice.
  WARMUP=14 capture_async "sizing-history-$theme" "{'states': {'window': ['$theme']}, 'texts': {'diag-sizing': ['95th percentile over the window against requests', 'Recommended resources', 'demo · shop']}, 'matches': {'diag-sizing': [r'shop/cart-\\S+ .* Over-reserved']}}" \
    QUILLFEN_START_TAB=tab-diag-sizing QUILLFEN_SIZING_MODE=history QUILLFEN_DIAG_SELECT=cart-
done
gui_join
exit "$fail"
