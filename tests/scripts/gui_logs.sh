#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and checks what the logs tab drew: streaming (access lines),
# ended (a pod whose container stopped), failed (a pod that does not
# exist), empty (no pod chosen) and filtered (exclude and search), in the
# dark and the light theme.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin logs
gui_on_display
gui_private_profile
export KUBECONFIG="$work/kubeconfig"
gui_start_demo "$fake" "$KUBECONFIG"
gui_warmup=5
gui_screenshot_checks "$src"

# The demo's pods get generated names: a frontend (it keeps writing) and a
# payments pod (its container stopped after its last line).
frontend="$(kubectl get pods -n shop -o name 2>/dev/null | sed -n 's|^pod/\(frontend-.*\)|\1|p' | head -1)"
payments="$(kubectl get pods -n shop -o name 2>/dev/null | sed -n 's|^pod/\(payments-.*\)|\1|p' | head -1)"
[ -n "$frontend" ] && [ -n "$payments" ] || { echo "FAIL: the demo has no frontend or payments pod"; exit 1; }

for theme in dark light; do
  gui_settings "$theme" en
  # Streaming: the pod's access lines as they come (the probes' among
  # them: nothing is filtered), the Live switch on.
  capture_async "streaming-$theme" "{'states': {'window': ['$theme'], 'logs': ['streaming']}, 'texts': {'logs': ['Streaming enabled', 'kube-probe/', 'Exclude (regex)']}, 'matches': {'logs': [r'\"GET /\\S* HTTP/1\\.1\" 200 ']}}" \
    QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD="shop/$frontend"
  # Ended: the status line under the container's last (error) lines.
  capture_async "ended-$theme" "{'states': {'window': ['$theme'], 'logs': ['ended']}, 'texts': {'logs': ['Stream ended: the container stopped.', 'could not reach the ledger']}}" \
    QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD="shop/$payments"
  # Failed: the error label, the server's sentence and Reconnect.
  capture_async "failed-$theme" "{'states': {'window': ['$theme'], 'logs': ['failed']}, 'texts': {'logs': ['Error', 'pods \"no-such-pod\" not found', 'Reconnect']}}" \
    QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD=shop/no-such-pod
  # Empty: no pod chosen, the picker and its hint.
  capture_async "empty-$theme" "{'states': {'window': ['$theme'], 'logs': ['empty']}, 'texts': {'logs': ['No pod selected', 'View Logs']}}" \
    QUILLFEN_START_TAB=tab-logs
  # Filtered: probes left out, "api" searched, the shown-of-total label.
  capture_async "filtered-$theme" "{'states': {'window': ['$theme'], 'logs': ['streaming']}, 'matches': {'logs': [r'api match \\d+ of \\d+', r'kube-probe \\d+ of \\d+ lines']}, 'no_texts': {'logs': ['kube-probe/']}}" \
    QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD="shop/$frontend" QUILLFEN_LOGS_EXCLUDE=kube-probe QUILLFEN_LOGS_SEARCH=api
done

# History mode: the lines the demo's collector kept for the pod over the
# last 6 hours; meanwhile the program samples the demo into its own local
# history from start-up on, which sqlite3 reads back.
context="$(kubectl config current-context 2>/dev/null)"
gui_settings dark en "\"default_contexts\": [\"$context\"]"
if capture "history-dark" QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD="shop/$frontend" \
  QUILLFEN_LOGS_HISTORY=6 QUILLFEN_HISTORY_DB="$work/history.sqlite"; then
  check "history-dark" "{'states': {'logs': ['history']}, 'matches': {'logs': [r'\\d+ stored lines over the last 6 h']}}"
  if command -v sqlite3 >/dev/null 2>&1; then
    spans="$(sqlite3 "$work/history.sqlite" 'SELECT count(*) FROM pod_state_spans' 2>&1)"
    samples="$(sqlite3 "$work/history.sqlite" 'SELECT count(*) FROM metric_samples' 2>&1)"
    if ! [ "${spans:-0}" -gt 0 ] 2>/dev/null || ! [ "${samples:-0}" -gt 0 ] 2>/dev/null; then
      echo "FAIL history: the local history holds no pod states ($spans) or samples ($samples)"
      fail=1
    fi
  fi
fi

gui_join
[ $fail -eq 0 ] && echo "all logs tab captures look right"
exit $fail
