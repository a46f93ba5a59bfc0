#!/usr/bin/env bash
# Runs the real program under X in capture mode with the cluster map open
# and checks its states: loading, read failed, nothing matching, the map of
# the demo cluster with its attention list, a focused object, the bubbles,
# the density row of the 10,000-pod generated cluster, and the light theme.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin map
gui_on_display
gui_private_profile

kubeconfig="$work/kubeconfig"
gui_start_demo "$fake" "$kubeconfig"
export KUBECONFIG="$kubeconfig"

# Servers that never answer (loading) and that are not there (read failed).
gui_unreachable_kubeconfigs "$kubeconfig"

gui_warmup=12
gui_screenshot_checks "$src"
export QUILLFEN_START_TAB=tab-graph

# The generated cluster of 10,000 pods: too dense to read at the fitted
# zoom, so the density row offers its ways out. Its two captures take the
# longest (60 s each), so they start first and the others run beside them.
big_config="$work/big.kubeconfig"
if gui_start_big "$big_config"; then
  gui_settings dark en '"default_contexts": [], "default_namespaces": []'
  KUBECONFIG="$big_config" WARMUP=60 capture_async dense "{'min_colours': 40}"
  KUBECONFIG="$big_config" WARMUP=60 capture_async dense-bubbles "{'has_in': {(0.0, 0.0, 1.0, 1.0): ['#58be82']}, 'min_colours': 12}" QUILLFEN_GRAPH_BUBBLES=1
fi

# Dark palette: bg0 #0f0f12, red #e85858, amber #e6aa3c, green #58be82.
# Status colours show in full only in small marks (rings, dots, the legend),
# so the checks look for them at every pixel, not on the 7-pixel grid.
gui_settings dark en '"default_contexts": ["demo"], "default_namespaces": []'
KUBECONFIG="$work/silent.kubeconfig" WARMUP=4 capture_async loading "{'lacks': ['#58be82', '#e85858'], 'within': (0.0, 0.15, 1.0, 1.0), 'min_colours': 4}"
KUBECONFIG="$work/dead.kubeconfig" capture_async failed "{'has_in': {(0.0, 0.0, 1.0, 1.0): ['#e85858']}, 'lacks': ['#58be82'], 'within': (0.0, 0.1, 1.0, 1.0)}"
capture_async nothing "{'lacks': ['#58be82'], 'within': (0.0, 0.3, 1.0, 1.0), 'min_colours': 8}" QUILLFEN_GRAPH_SEARCH=no-such-object-anywhere
# The demo's map: ready objects green, the crash loop and the OOM kill red
# in the map and in the attention list.
capture_async map "{'has_in': {(0.0, 0.0, 1.0, 1.0): ['#58be82', '#e85858', '#e6aa3c']}, 'min_colours': 30}"
capture_async focus "{'has_in': {(0.0, 0.0, 1.0, 1.0): ['#58be82']}, 'min_colours': 20}" QUILLFEN_GRAPH_SEARCH=frontend QUILLFEN_GRAPH_SELECT=shop/Deployment/frontend
capture_async bubbles "{'has_in': {(0.0, 0.0, 1.0, 1.0): ['#58be82', '#e85858']}, 'min_colours': 30}" QUILLFEN_GRAPH_BUBBLES=1
capture_async failures "{'has_in': {(0.0, 0.0, 1.0, 1.0): ['#e85858']}, 'min_colours': 20}" QUILLFEN_GRAPH_VIEW=failures
# A viewer of one namespace, who may not list the namespaces: the map of the
# context's own namespace, not the refusal.
capture_async viewer "{'texts': ['default'], 'no_texts': ['could not be read', 'forbidden'], 'views': ['graph']}" QUILLFEN_GRAPH_CONTEXT=demo-viewer
gui_settings light en '"default_contexts": ["demo"], "default_namespaces": []'
capture_async map-light "{'has_in': {(0.0, 0.0, 1.0, 1.0): ['#007f34', '#be2229']}, 'min_colours': 30}"
capture_async bubbles-light "{'has_in': {(0.0, 0.0, 1.0, 1.0): ['#007f34']}, 'min_colours': 20}" QUILLFEN_GRAPH_BUBBLES=1
KUBECONFIG="$work/dead.kubeconfig" capture_async failed-light "{'has_in': {(0.0, 0.0, 1.0, 1.0): ['#be2229']}, 'within': (0.0, 0.1, 1.0, 1.0)}"

gui_join
[ $fail -eq 0 ] && echo "all map captures look right"
exit $fail
