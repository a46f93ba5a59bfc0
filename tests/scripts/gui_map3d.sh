#!/usr/bin/env bash
# Runs the real program under X in capture mode with the cluster map in 3D
# (Mesa's software GL under Xvfb draws the real frame) and checks what it
# drew in its states: the demo cluster's scene, a selected object with its pinned card,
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

gui_warmup=2
gui_screenshot_checks "$src"
export QUILLFEN_START_TAB=tab-graph QUILLFEN_GRAPH_3D=1

# The generated cluster of 10,000 pods in 3D: the longest capture (the map
# holds the shot until every object is read and laid out), so it starts
# first and the others run beside it.
big_config="$work/big.kubeconfig"
if gui_start_big "$big_config"; then
  gui_settings dark en '"default_contexts": [], "default_namespaces": []'
  KUBECONFIG="$big_config" capture_async dense3d "{'states': {'graph': ['3d-scene']}, 'texts': {'graph': ['Front to back: one band per namespace', 'team-199']}}"
fi

# A real 3D frame reports its scene; the flat 2D fallback reports no-gpu.
gui_settings dark en '"default_contexts": ["demo"], "default_namespaces": []'
capture_async map3d "{'states': {'graph': ['3d-scene', 'topology']}, 'no_states': {'graph': ['no-gpu']}, 'texts': {'graph': ['Height: severity.', 'Drag to orbit', 'recommender', 'kube-system']}, 'no_texts': {'graph': ['Deployment / shop']}}"
capture_async map3d-card "{'states': {'graph': ['3d-scene']}, 'texts': {'graph': ['Deployment / shop', 'Ready (3/3)']}}" QUILLFEN_GRAPH_SELECT=shop/Deployment/frontend QUILLFEN_GRAPH_TOOLTIP=1
capture_async city "{'states': {'graph': ['3d-scene']}, 'texts': {'graph': ['Height: CPU of the pod', 'Ground taken: memory of the pod']}}" QUILLFEN_GRAPH_CITY=1
capture_async traffic "{'states': {'graph': ['3d-scene', 'traffic-path']}, 'texts': {'graph': ['Left to right: ingress, service']}}" QUILLFEN_GRAPH_VIEW=traffic

gui_join
[ $fail -eq 0 ] && echo "all 3D map captures look right"
exit $fail
