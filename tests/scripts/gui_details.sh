#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and checks what the object views drew: the details window of a Pod and of a
# Deployment, the events tab, the YAML tab with a Secret masked, and the
# contexts and namespaces dialogs.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin details
# Without a display the script runs itself again on a private X server.
gui_on_display
gui_private_profile
# settings THEME : the user's settings with that theme.
settings() { gui_settings "$1" en; }
settings dark

# The demo cluster and its kubeconfig.
export KUBECONFIG="$work/kubeconfig"
gui_start_demo "$fake" "$KUBECONFIG"

gui_warmup=5
gui_screenshot_checks "$src"

# A failing pod of the demo (its name is generated when the cluster starts).
pod="$(kubectl get pods -n shop -o name 2>/dev/null | sed -n 's|^pod/\(payments-.*\)|\1|p' | head -1)"
[ -n "$pod" ] || pod="nginx"
pod_ns=shop
[ "$pod" = nginx ] && pod_ns=default

# The details window of a failing pod: its status, restarts and warnings;
# of its deployment: the replica counts.
capture_async pod-details "{'states': {'window': ['dark']}, 'texts': {'details': ['Pod Details', 'CrashLoopBackOff', 'Back-off restarting failed container']}, 'matches': {'details': [r'Restart Count \\d+']}, 'no_texts': {'details': ['Deployment Details']}}" QUILLFEN_OBJECT_DETAILS="Pod/$pod_ns/$pod"
capture_async deployment-details "{'texts': {'details': ['Deployment Details', 'Desired Replicas 2', 'Strategy RollingUpdate']}, 'no_texts': {'details': ['Pod Details']}}" QUILLFEN_OBJECT_DETAILS=Deployment/shop/payments
# The events tab of a deployment: its table with the back-off warnings.
capture_async events "{'states': {'window': ['dark']}, 'texts': {'events': ['Deployment Events payments', 'Timestamp Type Reason Count Message', 'Warning BackOff']}, 'matches': {'events': [r' [1-9]\\d* events']}}" QUILLFEN_START_TAB=tab-events QUILLFEN_OBJECT_EVENTS=Deployment/shop/payments
# The YAML tab of a Secret: its values masked.
capture_async yaml "{'texts': {'yaml': ['Secret/s1', 'password: \"********\"', 'kind: Secret']}, 'no_texts': {'yaml': ['YnVtYmxlYmVldHVuYQo', 'ZmVybmFuZAo', 'Error']}}" QUILLFEN_START_TAB=tab-yaml QUILLFEN_OBJECT_YAML=Secret/default/s1
# A failed read: the error under the title, Refresh enabled again.
capture_async yaml-failed "{'texts': {'yaml': ['Error', 'secrets \"no-such-secret\" not found', 'Refresh']}, 'no_texts': {'yaml': ['kind: Secret']}}" QUILLFEN_START_TAB=tab-yaml QUILLFEN_OBJECT_YAML=Secret/default/no-such-secret
# An object without events: the empty state and its hint.
capture_async events-empty "{'texts': {'events': ['Namespace Events batch', '0 events', 'No events found for this Namespace.']}}" QUILLFEN_START_TAB=tab-events QUILLFEN_OBJECT_EVENTS=Namespace//batch
# The selection dialogs.
capture_async contexts "{'texts': {'contexts-dialog': ['Select Contexts', 'demo-viewer demo']}}" QUILLFEN_OBJECT_DIALOG=contexts
capture_async namespaces "{'texts': {'namespaces-dialog': ['Select Namespaces', 'kube-node-lease', 'monitoring']}}" QUILLFEN_OBJECT_DIALOG=namespaces

# A kubeconfig without a current context: nothing is chosen, and the list
# offers the contexts dialog.
grep -v '^current-context:' "$KUBECONFIG" >"$work/no-current.kubeconfig"
capture_async no-context "{'texts': {'pods': ['No context selected', 'Choose a context']}}" KUBECONFIG="$work/no-current.kubeconfig"
# The light theme: the details window and the events tab.
settings light
capture_async details-light "{'states': {'window': ['light']}, 'texts': {'details': ['Pod Details', 'CrashLoopBackOff']}}" QUILLFEN_OBJECT_DETAILS="Pod/$pod_ns/$pod"
capture_async events-light "{'states': {'window': ['light']}, 'texts': {'events': ['Deployment Events payments', 'Warning BackOff']}}" QUILLFEN_START_TAB=tab-events QUILLFEN_OBJECT_EVENTS=Deployment/shop/payments

gui_join
[ $fail -eq 0 ] && echo "all object view captures look right"
exit $fail
