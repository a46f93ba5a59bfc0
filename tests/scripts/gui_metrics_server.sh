#!/usr/bin/env bash
# Runs the real program under X in capture mode against fake clusters that
# present metrics-server missing (the demo), ready, not ready (kubelet
# certificate, image pull, starting), without its APIService and unreadable,
# and checks the assistant's cards in each state, its two confirmations, an
# install running with its Cancel, the helm program absent, kubectl
# installing into the demo until it is ready with usage in the object list,
# and a failed install.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$(cd "$2" && pwd)"
bin="${QUILLFEN_GUI_PROGRAM:-$build/app/quillfen}"
fake="$build/tests/fakecluster/quillfen-fakecluster"
work="$(mktemp -d /tmp/quillfen-gui-msrv.XXXXXX)"
pids=()
cleanup() {
  # The fakes, and the private X server when gui_on_display started one.
  for p in "${pids[@]}" "${gui_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${gui_async_pids[@]}"; do wait "$p" 2>/dev/null; done
  [ -n "${QUILLFEN_GUI_KEEP:-}" ] && cp "$work"/*.png "$work"/*.json "$work"/*.spec "$QUILLFEN_GUI_KEEP"/ 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$src/tests/scripts/gui_lib.bash"
gui_on_display
gui_private_profile
command -v kubectl >/dev/null 2>&1 || { echo "kubectl is not installed: skipped"; exit 77; }

# start_fake NAME STATE [--demo] : a fake cluster whose kubeconfig keeps only
# its context NAME; metrics-server presented in STATE.
start_fake() {
  local name="$1" state="$2"; shift 2
  "$fake" "$@" --metrics-server "$state" --context "$name" --kubeconfig "$work/$name.kubeconfig" \
    >"$work/$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/$name.kubeconfig" ] && break; sleep 0.1; done
  [ -s "$work/$name.kubeconfig" ] || { echo "FAIL: the fake cluster $name did not start"; cat "$work/$name.log"; exit 1; }
  for extra in "$name-token" "$name-viewer" "$name-second"; do
    kubectl --kubeconfig "$work/$name.kubeconfig" config delete-context "$extra" >/dev/null 2>&1
  done
}
start_fake demo missing --demo
start_fake ms-ready ready
start_fake ms-kcert kubelet-cert
start_fake ms-pull image-pull
start_fake ms-noapi no-apiservice
start_fake ms-start starting
# A context whose server does not answer: Unknown after the reading's budget.
dead_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
server="$(sed -n 's/^ *server: *//p' "$work/ms-ready.kubeconfig" | head -1)"
sed "s|$server|https://127.0.0.1:$dead_port|; s|ms-ready|ms-down|g" "$work/ms-ready.kubeconfig" >"$work/ms-down.kubeconfig"
export KUBECONFIG="$work/demo.kubeconfig:$work/ms-ready.kubeconfig:$work/ms-kcert.kubeconfig:$work/ms-pull.kubeconfig:$work/ms-noapi.kubeconfig:$work/ms-start.kubeconfig:$work/ms-down.kubeconfig"
export QUILLFEN_METRICS_SERVER_MANIFEST_URL="$src/tests/fixtures/metrics-server/components.yaml"

# Stand-ins: a helm that hangs, and a folder with kubectl alone (no helm).
mkdir -p "$work/bin-hang" "$work/bin-kubectl"
printf '#!/bin/sh\nexec sleep 300\n' >"$work/bin-hang/helm"
chmod +x "$work/bin-hang/helm"
ln -s "$(command -v kubectl)" "$work/bin-kubectl/kubectl"

gui_warmup=2
gui_screenshot_checks "$src"
gui_settings dark en '"default_contexts": ["demo"], "default_namespaces": []'
settings_tab="QUILLFEN_START_TAB=tab-settings"
# The assistant is the Metrics Server section of the settings window.
export QUILLFEN_SETTINGS_SECTION=metrics

# Every context's card in its state, with the demo's install button.
capture_async cards "{'texts': {'settings': ['demo in use Install… Not installed', 'ms-ready Ready', 'ms-kcert Skip kubelet certificate check… Installed, not ready', 'Its container is waiting: ImagePullBackOff.', 'ms-noapi Install again… Installed, not ready', 'ms-start Installed, not ready', 'ms-down Cannot tell']}, 'no_texts': {'window': ['Install metrics-server on demo?', 'Stop verifying kubelet certificates'], 'settings': ['The install failed', 'helm is not installed']}}" "$settings_tab"
# The install's confirmation names the command and what it creates.
capture_async confirm-install "{'texts': {'window': ['Install metrics-server on demo?', 'kubectl --context=demo apply -f', 'Kubelet certificates stay verified.', 'Cancel Install on demo']}, 'no_texts': {'window': ['Stop verifying kubelet certificates']}}" "$settings_tab" QUILLFEN_METRICS_SERVER_ASK=install:demo
# The certificate switch's confirmation: it opens once ms-kcert's card has
# read its state.
capture_async confirm-skip "{'texts': {'window': ['Stop verifying kubelet certificates on ms-kcert?', 'Quillfen will add --kubelet-insecure-tls to the Deployment kube-system/metrics-server.', 'Cancel Skip the check']}, 'no_texts': {'window': ['Install metrics-server on demo?']}}" "$settings_tab" QUILLFEN_METRICS_SERVER_ASK=skip:ms-kcert
# Helm hangs: the card shows the install running, with Cancel (the shot is
# of the install under way, so nothing holds it).
PATH="$work/bin-hang:$PATH" capture_async installing "{'texts': {'settings': ['demo in use Cancel Installing…']}, 'no_texts': {'settings': ['demo in use Install…', 'The install failed']}}" "$settings_tab" QUILLFEN_METRICS_SERVER_METHOD=helm \
  QUILLFEN_METRICS_SERVER_ASK=install:demo QUILLFEN_METRICS_SERVER_ANSWER=confirm QUILLFEN_CAPTURE_HOLD=off
# No helm here: the method's line says so, once the look for helm has ended.
PATH="$work/bin-kubectl:/usr/bin:/bin" capture_async helm-absent "{'texts': {'settings': ['helm is not installed on this computer: install it, or choose the other method.']}}" "$settings_tab" QUILLFEN_METRICS_SERVER_METHOD=helm
# kubectl applies a manifest that is not there: the failure, with kubectl's
# words, once the card has read its state and kubectl has ended.
QUILLFEN_METRICS_SERVER_MANIFEST_URL="$work/no-such-manifest.yaml" capture_async failed "{'texts': {'settings': ['demo in use Install… Not installed', 'The install failed: error: the path', 'no-such-manifest.yaml\" does not exist']}}" "$settings_tab" \
  QUILLFEN_METRICS_SERVER_ASK=install:demo QUILLFEN_METRICS_SERVER_ANSWER=confirm
# kubectl installs into the demo: the fake's Deployment becomes ready, and
# the wait sees it.
# Alone, after the others: it changes the demo cluster they show.
if capture installed "$settings_tab" QUILLFEN_METRICS_SERVER_ASK=install:demo \
  QUILLFEN_METRICS_SERVER_ANSWER=confirm; then
  check installed "{'texts': {'settings': ['demo in use Ready']}, 'no_texts': {'settings': ['demo in use Install…', 'The install failed']}}"
fi
if kubectl --context demo get apiservice v1beta1.metrics.k8s.io -o jsonpath='{.status.conditions[0].status}' | grep -qx True; then
  :
else
  echo "FAIL: the demo's APIService is not Available after the install"; fail=1
fi
# The nodes with their usage in the object list once it is installed.
capture_async nodes-usage "{'texts': {'pods': ['NAME ▾ STATUS ROLES CPU MEMORY DISK']}, 'matches': {'pods': [r'demo-worker-1 Ready worker \\d+(\\.\\d+)? / 4 vCPU \\d+(\\.\\d+)? / 16 Gi']}}" QUILLFEN_START_TAB=tab-pods QUILLFEN_OBJECT_TYPES=Node QUILLFEN_OBJECT_ALL_ROWS=1

gui_join
[ $fail -eq 0 ] && echo "all metrics-server captures look right"
exit $fail
