#!/usr/bin/env bash
# Runs the real program under X in capture mode with the cluster map in 3D
# (Mesa's software GL under Xvfb draws the real frame) and checks its
# states: the demo cluster's scene, a selected object with its pinned card,
# the city view, the traffic view, and the 10,000-pod generated cluster.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin map3d
gui_on_display
gui_private_profile

kubeconfig="$work/kubeconfig"
gui_start_demo "$fake" "$kubeconfig"
export KUBECONFIG="$kubeconfig"

gui_warmup=14
gui_screenshot_checks "$src"
export QUILLFEN_START_TAB=tab-graph QUILLFEN_GRAPH_3D=1

# The generated cluster of 10,000 pods in 3D: the longest capture (60 s),
# so it starts first and the others run beside it.
big_config="$work/big.kubeconfig"
if gui_start_big "$big_config"; then
  gui_settings dark en '"default_contexts": [], "default_namespaces": []'
  KUBECONFIG="$big_config" WARMUP=60 capture_async dense3d "{'has': ['#121216'], 'min_colours': 60}"
fi

# Dark palette: bg0 #121216, red #e85858, amber #e6aa3c, green #58be82.
# Lit spheres shade their health colour, so a real 3D frame has many
# colours; the flat 2D fallback with its notice would have few.
gui_settings dark en '"default_contexts": ["demo"], "default_namespaces": []'
capture_async map3d "{'has': ['#121216'], 'min_colours': 120}"
capture_async map3d-card "{'has': ['#121216'], 'min_colours': 120}" QUILLFEN_GRAPH_SELECT=shop/Deployment/frontend QUILLFEN_GRAPH_TOOLTIP=1
capture_async city "{'has': ['#121216'], 'min_colours': 60}" QUILLFEN_GRAPH_CITY=1
capture_async traffic "{'has': ['#121216'], 'min_colours': 60}" QUILLFEN_GRAPH_VIEW=traffic

gui_join
[ $fail -eq 0 ] && echo "all 3D map captures look right"
exit $fail
