#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and checks what the object list drew in each of its states: loading,
# read failed, partial, empty, no match, the problems of a Pods list and the
# whole Pods list of two contexts, Nodes with their usage, the delete
# confirmation, the scale dialog and a row's menu, two canvases, and the
# light theme.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin objects
# Without a display the script runs itself again on a private X server.
gui_on_display
gui_private_profile
# settings THEME CONTEXTS NAMESPACES : the user's settings; CONTEXTS and
# NAMESPACES are JSON lists ("namespace@@context" for the namespaces).
settings() { gui_settings "$1" en "\"default_contexts\": $2, \"default_namespaces\": $3"; }

# The demo cluster and its kubeconfig.
kubeconfig="$work/kubeconfig"
gui_start_demo "$fake" "$kubeconfig"
export KUBECONFIG="$kubeconfig"

# A server that accepts connections and never answers (the loading state),
# and an address where nothing listens (the failed state).
gui_unreachable_kubeconfigs "$kubeconfig"

gui_warmup=6
gui_screenshot_checks "$src"

# The states without rows: each check names what only its state draws and
# refuses a running pod's row, and must fail on a full table.
no_rows="'no_matches': {'pods': [r'\\bRunning\\b', 'CrashLoopBackOff']}"
spec_empty="{'texts': {'pods': ['No Pod in the selected namespaces.']}, $no_rows}"
spec_no_match="{'texts': {'pods': ['No match', 'Clear all']}, $no_rows}"
spec_failed="{'texts': {'pods': ['The cluster could not be read', 'Connection refused', 'Retry']}, $no_rows}"
spec_loading="{'texts': {'pods': ['Loading...']}, $no_rows}"

# Pods of two contexts, every row: running pods beside failing ones.
settings dark '["demo", "demo-second"]' '[]'
if capture pods QUILLFEN_OBJECT_ALL_ROWS=1; then
  check pods "{'states': {'window': ['dark']}, 'texts': {'window': ['Contexts 2 demo demo-second']}, 'matches': {'pods': [r'cart-\\S+ shop 1/1 0 Running', r'payments-\\S+ shop 0/1 \\d+ CrashLoopBackOff']}, 'no_texts': {'pods': ['healthy objects hidden']}}"
  gui_check_refuses pods "$spec_empty" empty
  gui_check_refuses pods "$spec_no_match" no-match
  gui_check_refuses pods "$spec_failed" failed
  gui_check_refuses pods "$spec_loading" loading
fi
# The same list opening on its problems, with the filter strip.
capture_async problems "{'matches': {'pods': [r'\\d+ problems \\d+ healthy objects hidden Show all', 'CrashLoopBackOff']}, 'no_matches': {'pods': [r'\\bRunning\\b']}}"
# Nothing matches the search: the no-match state.
capture_async no-match "$spec_no_match" QUILLFEN_OBJECT_SEARCH=no-such-object-anywhere
# Nodes with their CPU, memory and disk figures.
capture_async nodes "{'texts': {'pods': ['ROLES', 'demo-worker-2 Ready worker']}, 'matches': {'pods': [r'[\\d.]+ / 4 vCPU [\\d.]+ / 16 Gi']}}" QUILLFEN_OBJECT_TYPES=Node QUILLFEN_OBJECT_ALL_ROWS=1
# A namespace without pods: the empty state.
settings dark '["demo"]' '["kube-public@@demo"]'
capture_async empty "$spec_empty"
# The viewer may not list pods across the cluster: beside the admin's
# rows its read fails, and the list is partial.
settings dark '["demo", "demo-viewer"]' '[]'
capture_async partial "{'texts': {'pods': ['Listing Pod across demo-viewer was refused; read in default instead', 'Running']}}" QUILLFEN_OBJECT_ALL_ROWS=1
# Nothing listens: the read-failed box.
settings dark '["demo"]' '[]'
KUBECONFIG="$work/dead.kubeconfig" capture_async failed "$spec_failed"
# A server that never answers: the loading state.
KUBECONFIG="$work/silent.kubeconfig" WARMUP=3 capture_async loading "$spec_loading"
# The shared confirmation modal of a delete and the scale dialog, armed by
# capture presets.
settings dark '["demo"]' '[]'
capture_async confirm-delete "{'texts': {'object-dialogs': ['Delete Deployment?', 'payments (shop)', 'This cannot be undone.']}}" QUILLFEN_OBJECT_TYPES=Deployment \
  QUILLFEN_OBJECT_CONFIRM=delete:Deployment/shop/payments
capture_async scale "{'texts': {'object-dialogs': ['Scale Deployment', 'Current replicas: 2', 'New replica count:']}}" QUILLFEN_OBJECT_TYPES=Deployment QUILLFEN_OBJECT_CONFIRM=scale:Deployment/shop/payments
# A Deployment row's context menu: each entry with its icon, Delete's red.
capture_async row-menu "{'icons': {'row-menu': ['info', 'yaml', 'info', 'scale', 'refresh', 'event', 'delete']}, 'texts': {'row-menu': ['Click to view details', 'View YAML', 'Ask AI', 'Scale', 'Restart', 'Events', 'Delete']}}" \
  QUILLFEN_OBJECT_TYPES=Deployment QUILLFEN_OBJECT_CONFIRM=menu:Deployment/shop/payments
# Two start-up canvases side by side, each its own list: pods in one,
# nodes in the other.
gui_settings dark en '"default_contexts": ["demo"], "default_namespaces": [], "default_layout": "2-cols",
  "startup_canvases": [{"title": "Pods", "selected_object_types": ["Pod"]},
                       {"title": "Nodes", "selected_object_types": ["Node"]}]'
capture_async canvases "{'texts': {'window': ['Pods Nodes'], 'pods': ['Running'], 'canvas-1': ['demo-worker-1 Ready']}, 'no_texts': {'canvas-1': ['Running']}}" QUILLFEN_OBJECT_ALL_ROWS=1
# The light theme.
settings light '["demo", "demo-second"]' '[]'
capture_async pods-light "{'states': {'window': ['light']}, 'texts': {'pods': ['Running', 'CrashLoopBackOff']}}" QUILLFEN_OBJECT_ALL_ROWS=1

gui_join
[ $fail -eq 0 ] && echo "all object list captures look right"
exit $fail
