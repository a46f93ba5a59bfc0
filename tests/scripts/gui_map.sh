#!/usr/bin/env bash
# Runs the real program under X in capture mode with the cluster map open
# and checks what it drew in its states: loading, read failed, nothing
# matching, the map of the demo cluster with its attention list, a focused
# object, the bubbles, the failures view, the density row of the 10,000-pod
# generated cluster, in the dark and the light theme.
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

gui_warmup=2
gui_screenshot_checks "$src"
export QUILLFEN_START_TAB=tab-graph

# The generated cluster of 10,000 pods: too dense to read at the fitted
# zoom, so the density row offers its ways out. The map holds the shot until
# every object is read and laid out; its two captures take the longest, so
# they start first and the others run beside them.
big_config="$work/big.kubeconfig"
if gui_start_big "$big_config"; then
  gui_settings dark en '"default_contexts": [], "default_namespaces": []'
  KUBECONFIG="$big_config" capture_async dense "{'states': {'graph': ['dense', '2d', 'drawn']}, 'matches': {'graph': [r'\\d+ objects and \\d+ links — too dense to read', r'Hide healthy would remove \\d+ objects']}}"
  KUBECONFIG="$big_config" capture_async dense-bubbles "{'states': {'graph': ['bubbles', 'drawn']}, 'no_states': {'graph': ['dense']}, 'texts': {'graph': ['circle: cluster node > namespace > pod']}, 'matches': {'graph': [r'node-\\d{3} node-\\d{3}']}}" QUILLFEN_GRAPH_BUBBLES=1
fi

# The map of the demo cluster in its states, dark and light: what each drew
# and the state it reported.
for theme in dark light; do
  gui_settings "$theme" en '"default_contexts": ["demo"], "default_namespaces": []'
  # The shot is of the waiting: nothing holds it.
  KUBECONFIG="$work/silent.kubeconfig" WARMUP=4 capture_async "loading-$theme" "{'states': {'window': ['$theme'], 'graph': ['loading']}, 'texts': {'graph': ['Loading Kubernetes resources...']}, 'no_states': {'graph': ['drawn']}}" QUILLFEN_CAPTURE_HOLD=off
  KUBECONFIG="$work/dead.kubeconfig" capture_async "failed-$theme" "{'states': {'window': ['$theme'], 'graph': ['failed']}, 'texts': {'graph': ['The topology could not be read from demo.', 'Connection refused', 'Refresh']}, 'no_states': {'graph': ['drawn']}}"
  capture_async "nothing-$theme" "{'states': {'window': ['$theme'], 'graph': ['empty']}, 'texts': {'graph': ['Nothing matches this view and these filters.', 'Clear filters']}, 'no_states': {'graph': ['drawn']}}" QUILLFEN_GRAPH_SEARCH=no-such-object-anywhere
  # The demo's map: its namespaces with their problems, and the attention
  # list with the crash loops.
  capture_async "map-$theme" "{'states': {'window': ['$theme'], 'graph': ['topology', '2d', 'drawn']}, 'no_states': {'graph': ['focus', 'dense']}, 'texts': {'graph': ['kube-system', 'Diagnose all']}, 'matches': {'graph': [r'shop \\d+ problems?', r'Needs attention \\(\\d+\\)', r'payments-\\S+ Pod shop BackOff']}}"
  # A focused object: its neighbourhood only (with the nodes its pods run on:
  # the fake places them on any of its three nodes, the control plane
  # included), and its card.
  capture_async "focus-$theme" "{'states': {'window': ['$theme'], 'graph': ['focus', 'drawn']}, 'texts': {'graph': ['frontend neighbourhood', 'Status Ready (3/3)']}, 'matches': {'graph': [r'demo-(worker-\\d|control-plane)']}, 'no_texts': {'graph': ['kube-system', 'cart']}}" \
    QUILLFEN_GRAPH_SEARCH=frontend QUILLFEN_GRAPH_SELECT=shop/Deployment/frontend
  capture_async "bubbles-$theme" "{'states': {'window': ['$theme'], 'graph': ['bubbles', 'drawn']}, 'texts': {'graph': ['circle: cluster node > namespace > pod']}, 'matches': {'graph': [r'^demo-\\S+']}}" QUILLFEN_GRAPH_BUBBLES=1
  # The failures view: only what fails and what it hangs on.
  capture_async "failures-$theme" "{'states': {'window': ['$theme'], 'graph': ['failures', 'drawn']}, 'texts': {'graph': ['legacy-admin', 'payments']}, 'matches': {'graph': [r'shop \\d+ problems?']}, 'no_texts': {'graph': ['kube-system', 'cart']}}" QUILLFEN_GRAPH_VIEW=failures
done
# A viewer of one namespace, who may not list the namespaces: the map of the
# context's own namespace, not the refusal.
gui_settings dark en '"default_contexts": ["demo"], "default_namespaces": []'
capture_async viewer "{'texts': {'graph': ['demo-viewer', 'All namespaces (1)']}, 'no_texts': ['could not be read', 'forbidden'], 'no_matches': {'graph': [r'\\bkube-system\\b', r'\\bshop\\b']}}" QUILLFEN_GRAPH_CONTEXT=demo-viewer

gui_join
[ $fail -eq 0 ] && echo "all map captures look right"
exit $fail
