#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and checks the object list in each of its states: loading,
# read failed, partial, empty, no match, the problems of a Pods list and the
# whole Pods list of two contexts, Nodes with their usage, the delete
# confirmation and the scale dialog, two canvases, and the light theme.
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

# Dark palette: bg1 #18181e, red #e85858, amber #e6aa3c, green #58be82.
# The states without rows show no running pod's green dot below the header
# and the type bar; each of their checks must refuse a full table.
no_rows="'lacks': ['#58be82'], 'within': (0.0, 0.3, 1.0, 0.95)"
spec_empty="{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 12, $no_rows}"
spec_no_match="{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 12, $no_rows}"
spec_failed="{'has': ['#202028'], 'min_colours': 12, $no_rows}"
spec_loading="{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 8, $no_rows}"
# check_refuses NAME SPEC LABEL : the check of state LABEL must fail on NAME.
check_refuses() {
  if python3 "$checker" "$work/$1.png" "$screen" "$2" >/dev/null; then
    echo "FAIL: the $3 check passes on the $1 screenshot"; fail=1
  fi
}

# Pods of two contexts, every row: the green dots of running pods, the
# pills of failing ones, two context colours in the marker column.
settings dark '["demo", "demo-second"]' '[]'
if capture pods QUILLFEN_OBJECT_ALL_ROWS=1; then
  check pods "{'at': {(0.5, 0.97): '#18181e'}, 'has': ['#58be82', '#e85858'], 'min_colours': 60}"
  check_refuses pods "$spec_empty" empty
  check_refuses pods "$spec_no_match" no-match
  check_refuses pods "$spec_failed" failed
  check_refuses pods "$spec_loading" loading
fi
# The same list opening on its problems, with the filter strip.
capture_async problems "{'has': ['#e85858', '#e6aa3c'], 'min_colours': 40}"
# Nothing matches the search: the no-match state.
capture_async no-match "$spec_no_match" QUILLFEN_OBJECT_SEARCH=no-such-object-anywhere
# Nodes with their CPU, memory and disk figures and bars.
capture_async nodes "{'at': {(0.5, 0.9): '#18181e'}, 'has': ['#58be82'], 'min_colours': 30}" QUILLFEN_OBJECT_TYPES=Node QUILLFEN_OBJECT_ALL_ROWS=1
# A namespace without pods: the empty state.
settings dark '["demo"]' '["kube-public@@demo"]'
capture_async empty "$spec_empty"
# The viewer may not list pods across the cluster: beside the admin's
# rows its read fails, and the list is partial.
settings dark '["demo", "demo-viewer"]' '[]'
capture_async partial "{'has': ['#e6aa3c', '#58be82'], 'min_colours': 30}" QUILLFEN_OBJECT_ALL_ROWS=1
# Nothing listens: the read-failed box in red.
settings dark '["demo"]' '[]'
KUBECONFIG="$work/dead.kubeconfig" capture_async failed "$spec_failed"
# A server that never answers: the loading state.
KUBECONFIG="$work/silent.kubeconfig" WARMUP=3 capture_async loading "$spec_loading"
# The shared confirmation modal of a delete and the scale dialog, armed by
# capture presets: the card (bg1) over the dimmed backdrop.
settings dark '["demo"]' '[]'
capture_async confirm-delete "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e'], 'min_colours': 30}" QUILLFEN_OBJECT_TYPES=Deployment \
  QUILLFEN_OBJECT_CONFIRM=delete:Deployment/shop/payments
capture_async scale "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e'], 'min_colours': 30}" QUILLFEN_OBJECT_TYPES=Deployment QUILLFEN_OBJECT_CONFIRM=scale:Deployment/shop/payments
# Two start-up canvases side by side, each its own list: the running pods'
# and the ready nodes' green dots in each half.
gui_settings dark en '"default_contexts": ["demo"], "default_namespaces": [], "default_layout": "2-cols",
  "startup_canvases": [{"title": "Pods", "selected_object_types": ["Pod"]},
                       {"title": "Nodes", "selected_object_types": ["Node"]}]'
capture_async canvases "{'has_in': {(0.0, 0.3, 0.5, 0.9): ['#58be82'], (0.5, 0.3, 1.0, 0.9): ['#58be82']}, 'min_colours': 40}" QUILLFEN_OBJECT_ALL_ROWS=1
# The light theme's panel and colours.
settings light '["demo", "demo-second"]' '[]'
capture_async pods-light "{'at': {(0.5, 0.97): '#f4f4f5'}, 'has': ['#007f34', '#be2229'], 'min_colours': 60}" QUILLFEN_OBJECT_ALL_ROWS=1

gui_join
[ $fail -eq 0 ] && echo "all object list captures look right"
exit $fail
