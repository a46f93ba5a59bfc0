#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and checks the logs tab: streaming (access lines with status
# colours), ended (a pod whose container stopped), failed (a pod that does
# not exist), empty (no pod chosen) and filtered (exclude and search), in
# the dark and the light theme.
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
  # Streaming: 2xx codes in green, the Live switch on.
  capture_async "streaming-$theme" "{'min_colours': 30}" QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD="shop/$frontend"
  # Ended: the amber status line under the error-level lines.
  capture_async "ended-$theme" "{'min_colours': 30}" QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD="shop/$payments"
  # Failed: the red error label and the server's sentence.
  capture_async "failed-$theme" "{'min_colours': 12}" QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD=shop/no-such-pod
  # Empty: no pod chosen, the picker and its hint.
  capture_async "empty-$theme" "{'min_colours': 12}" QUILLFEN_START_TAB=tab-logs
  # Filtered: probes left out, "api" highlighted, the shown-of-total label.
  capture_async "filtered-$theme" "{'min_colours': 30}" QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD="shop/$frontend" \
    QUILLFEN_LOGS_EXCLUDE=kube-probe QUILLFEN_LOGS_SEARCH=api
done

# History mode: the lines the demo's collector kept for the pod over the
# last 6 hours; meanwhile the program samples the demo into its own local
# history from start-up on, which sqlite3 reads back.
context="$(kubectl config current-context 2>/dev/null)"
gui_settings dark en "\"default_contexts\": [\"$context\"]"
if capture "history-dark" QUILLFEN_START_TAB=tab-logs QUILLFEN_LOGS_POD="shop/$frontend" \
  QUILLFEN_LOGS_HISTORY=6 QUILLFEN_HISTORY_DB="$work/history.sqlite"; then
  check "history-dark" "{'min_colours': 30}"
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
