#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and captures the pod tools of a pod's usage: the metrics of a
# running pod, of the OOM-killed recommender and of a pod without metrics,
# the notices of a cluster whose metrics API is missing and of one whose
# metrics-server does not answer, the start-up
# breakdown of a slow-starting and of a crash-looping pod, and the sizing
# advice with its YAML block.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin pod-metrics
gui_on_display
gui_private_profile
export KUBECONFIG="$work/kubeconfig"
# The demo, its grafana pulling its image for 20 s instead of 45: its
# captures show the pull under way, then done.
pull_seconds=20
cp -r "$src/tests/fakecluster/scenarios/demo" "$work/scenario"
sed -i "s/^    pull_seconds: 45$/    pull_seconds: $pull_seconds/" "$work/scenario/scenario.yaml"
grep -q "pull_seconds: $pull_seconds" "$work/scenario/scenario.yaml" ||
  { echo "FAIL: the demo scenario has no 45 s pull to shorten"; exit 1; }
gui_start_demo "$fake" "$KUBECONFIG" --scenario "$work/scenario"
gui_warmup=6
gui_screenshot_checks "$src"
gui_settings dark en '"metrics_polling_interval_ms": 2000'

pod_named() {
  kubectl get pods -n "$1" -o name 2>/dev/null | sed -n "s|^pod/\($2-.*\)|\1|p" | head -1
}
frontend="$(pod_named shop frontend)"
recommender="$(pod_named shop recommender)"
payments="$(pod_named shop payments)"
grafana="$(pod_named monitoring grafana)"
report="$(pod_named batch report)"
for p in frontend recommender payments grafana; do
  [ -n "${!p}" ] || { echo "FAIL: the demo has no $p pod"; exit 1; }
done

# Start-up: the slow image pull of grafana (still pulling now, done later) and
# the crash loop of payments.
capture_async startup-slow "{'texts': {'pod-startup': ['Startup breakdown grafana-', 'so far', 'the image is downloaded']}, 'matches': {'pod-startup': [r'Pulling \\S+ since']}, 'no_texts': {'pod-startup': ['Started']}}" QUILLFEN_START_TAB=tab-pod-startup QUILLFEN_POD="monitoring/$grafana"
capture_async startup-crash "{'texts': {'pod-startup': ['Startup breakdown payments-', 'the image was already on the node', 'the container is created']}}" QUILLFEN_START_TAB=tab-pod-startup QUILLFEN_POD="shop/$payments"
# Sizing: the collector's figures against each pod's requests, the
# over-reserved cart selected with its recommendation and YAML block.
WARMUP=8 capture_async sizing "{'texts': {'diag-sizing': ['Recommended resources', 'Over-reserved', 'demo · shop']}}" QUILLFEN_START_TAB=tab-diag-sizing QUILLFEN_DIAG_SELECT=cart-
# Metrics: a running pod's charts against its request and limit (a few
# readings 2 s apart), the crash-looping recommender, a pod without metrics.
WARMUP=9 capture_async running "{'texts': {'pod-metrics': ['Pod Metrics frontend-', 'CPU used', 'Memory used', 'Limit 128 Mi Request 128 Mi']}, 'matches': {'pod-metrics': [r'Last update: \\d\\d:\\d\\d:\\d\\d']}}" QUILLFEN_START_TAB=tab-pod-metrics QUILLFEN_POD="shop/$frontend"
capture_async recommender "{'texts': {'pod-metrics': ['Pod Metrics recommender-', 'No metrics available for this pod.']}}" QUILLFEN_START_TAB=tab-pod-metrics QUILLFEN_POD="shop/$recommender"
[ -n "$report" ] && capture_async no-metrics "{'texts': {'pod-metrics': ['Pod Metrics report-', 'No metrics available for this pod.']}}" QUILLFEN_START_TAB=tab-pod-metrics \
  QUILLFEN_POD="batch/$report"

# A cluster whose metrics API is not there: the notice offers the install.
# One where it is installed and its APIService does not answer: no install,
# the way to the assistant that says why.
for state in missing apiservice-down; do
  "$fake" --demo --kubeconfig "$work/$state.kubeconfig" --metrics-server "$state" \
    >"$work/$state.log" 2>&1 &
  gui_pids+=("$!")
done
for state in missing apiservice-down; do
  for _ in $(seq 1 100); do [ -s "$work/$state.kubeconfig" ] && break; sleep 0.1; done
done
missing_front="$(KUBECONFIG="$work/missing.kubeconfig" pod_named shop frontend)"
[ -n "$missing_front" ] && capture_async metrics-missing "{'texts': {'pod-metrics': ['Install…']}, 'no_texts': {'pod-metrics': ['Installed, not ready', 'CPU used']}}" \
  QUILLFEN_START_TAB=tab-pod-metrics QUILLFEN_POD="shop/$missing_front" \
  KUBECONFIG="$work/missing.kubeconfig"
down_front="$(KUBECONFIG="$work/apiservice-down.kubeconfig" pod_named shop frontend)"
for p in missing_front down_front; do
  [ -n "${!p}" ] || { echo "FAIL: a metrics-server fake has no frontend pod ($p)"; fail=1; }
done
[ -n "$down_front" ] && capture_async metrics-not-ready \
  "{'texts': {'pod-metrics': ['Installed, not ready', 'Check Metrics Server']}, 'no_texts': ['Install…']}" \
  QUILLFEN_START_TAB=tab-pod-metrics QUILLFEN_POD="shop/$down_front" \
  KUBECONFIG="$work/apiservice-down.kubeconfig"

# The grafana pulls its image for $pull_seconds s from the fake's start.
sleep_left=$((pull_seconds + 5 - SECONDS))
[ $sleep_left -gt 0 ] && sleep "$sleep_left"
capture_async startup-slow-done "{'texts': {'pod-startup': ['Startup breakdown grafana-', 'total', 'Started', 'the container starts']}, 'matches': {'pod-startup': [r'Pulled \\d+s']}}" QUILLFEN_START_TAB=tab-pod-startup \
  QUILLFEN_POD="monitoring/$grafana"

gui_join
[ $fail -eq 0 ] && echo "all pod metrics captures look right"
exit $fail
