#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and checks the object views: the details window of a Pod and of a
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

# The screenshot checks of the shell's own GUI test, reused as they stand.
gui_warmup=5
gui_screenshot_checks "$src"

# A failing pod of the demo (its name is generated when the cluster starts).
pod="$(kubectl get pods -n shop -o name 2>/dev/null | sed -n 's|^pod/\(payments-.*\)|\1|p' | head -1)"
[ -n "$pod" ] || pod="nginx"
pod_ns=shop
[ "$pod" = nginx ] && pod_ns=default

# The dark theme's modal card (bg1) over the dimmed backdrop, and its colours:
# red for the failing pod's warnings, the text colour, the muted colour.
capture_async pod-details "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e', '#202028'], 'min_colours': 60}" QUILLFEN_OBJECT_DETAILS="Pod/$pod_ns/$pod"
capture_async deployment-details "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e', '#202028'], 'min_colours': 60}" QUILLFEN_OBJECT_DETAILS=Deployment/shop/payments
# The events tab of a deployment: warnings in amber, striped rows.
capture_async events "{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 40}" QUILLFEN_START_TAB=tab-events QUILLFEN_OBJECT_EVENTS=Deployment/shop/payments
# The YAML tab of a Secret: its values masked.
capture_async yaml "{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 20}" QUILLFEN_START_TAB=tab-yaml QUILLFEN_OBJECT_YAML=Secret/default/s1
# A failed read: the error under the title, Refresh enabled again.
capture_async yaml-failed "{'at': {(0.5, 0.9): '#18181e'}, 'has': ['#e85858'], 'min_colours': 12}" QUILLFEN_START_TAB=tab-yaml QUILLFEN_OBJECT_YAML=Secret/default/no-such-secret
# An object without events: the empty state and its hint.
capture_async events-empty "{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 12}" QUILLFEN_START_TAB=tab-events QUILLFEN_OBJECT_EVENTS=Namespace//batch
# The selection dialogs.
capture_async contexts "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e'], 'min_colours': 40}" QUILLFEN_OBJECT_DIALOG=contexts
capture_async namespaces "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e'], 'min_colours': 40}" QUILLFEN_OBJECT_DIALOG=namespaces

# A kubeconfig without a current context: nothing is chosen, and the list
# offers the contexts dialog.
grep -v '^current-context:' "$KUBECONFIG" >"$work/no-current.kubeconfig"
capture_async no-context "{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 12}" KUBECONFIG="$work/no-current.kubeconfig"
# The light theme: the card (bg1) over its dimmed backdrop, the events
# tab's highlighted messages on the light panel.
settings light
capture_async details-light "{'at': {(0.02, 0.9): '#949495'}, 'has': ['#f4f4f5', '#ebebec'], 'min_colours': 60}" QUILLFEN_OBJECT_DETAILS="Pod/$pod_ns/$pod"
capture_async events-light "{'at': {(0.5, 0.9): '#f4f4f5'}, 'min_colours': 40}" QUILLFEN_START_TAB=tab-events QUILLFEN_OBJECT_EVENTS=Deployment/shop/payments

gui_join
[ $fail -eq 0 ] && echo "all object view captures look right"
exit $fail
