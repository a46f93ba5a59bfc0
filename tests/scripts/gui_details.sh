#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster and checks the object views: the details window of a Pod and of a
# Deployment, the events tab, the YAML tab with a Secret masked, and the
# contexts and namespaces dialogs.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
bin="${QUILLFEN_GUI_PROGRAM:-$build/app/quillfen}"
fake="$build/tests/fakecluster/quillfen-fakecluster"
work="$(mktemp -d /tmp/quillfen-gui-details.XXXXXX)"
fake_pid=""
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  [ -n "${QUILLFEN_GUI_KEEP:-}" ] && cp "$work"/*.png "$QUILLFEN_GUI_KEEP"/ 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Without a display the script runs itself again on a private X server.
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "no X server and no xvfb-run: skipped"; exit 77; }
  rm -rf "$work"
  trap - EXIT
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash "$0" "$@"
fi
screen="$(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2; exit}')"
[ -n "$screen" ] || { echo "the X server does not answer: skipped"; exit 77; }

# Never the real profile.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
appdir="$XDG_CONFIG_HOME/com.quillfen.quillfen-app"
mkdir -p "$appdir"
# settings THEME : the user's settings with that theme.
settings() {
  cat >"$appdir/settings.json" <<JSON
{
  "refresh_interval_ms": 5000,
  "auto_refresh_enabled": true,
  "pod_logs_streaming_default": true,
  "show_request_info": false,
  "events_refresh_interval_ms": 10000,
  "theme": "$1",
  "language": "en"
}
JSON
}
settings dark

# The demo cluster and its kubeconfig.
export KUBECONFIG="$work/kubeconfig"
"$fake" --demo --kubeconfig "$KUBECONFIG" >"$work/fake.log" 2>&1 &
fake_pid=$!
for _ in $(seq 1 100); do [ -s "$KUBECONFIG" ] && break; sleep 0.1; done
[ -s "$KUBECONFIG" ] || { echo "FAIL: the fake cluster did not start"; cat "$work/fake.log"; exit 1; }

# The screenshot checks of the shell's own GUI test, reused as they stand.
checker="$work/check.py"
sed -n "/<<'PY'/,/^PY$/p" "$src/tests/scripts/gui_capture.sh" | sed '1d;$d' >"$checker"
[ -s "$checker" ] || { echo "FAIL: no screenshot checker in gui_capture.sh"; exit 1; }

fail=0
capture() {
  local name="$1"; shift
  env QUILLFEN_CAPTURE="$work/$name.png" QUILLFEN_CAPTURE_WARMUP="${WARMUP:-5}" "$@" \
    timeout 90 "$bin" >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  if [ $rc -ne 0 ] || ! grep -qx "capture: wrote $work/$name.png" "$work/$name.err"; then
    echo "FAIL $name: exit code $rc"; cat "$work/$name.err"; fail=1; return 1
  fi
}
check() { python3 "$checker" "$work/$1.png" "$screen" "$2" || fail=1; }

# A failing pod of the demo (its name is generated when the cluster starts).
pod="$(kubectl get pods -n shop -o name 2>/dev/null | sed -n 's|^pod/\(payments-.*\)|\1|p' | head -1)"
[ -n "$pod" ] || pod="nginx"
pod_ns=shop
[ "$pod" = nginx ] && pod_ns=default

# The dark theme's modal card (bg1) over the dimmed backdrop, and its colours:
# red for the failing pod's warnings, the text colour, the muted colour.
if capture pod-details QUILLFEN_OBJECT_DETAILS="Pod/$pod_ns/$pod"; then
  check pod-details "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e', '#202028'], 'min_colours': 60}"
fi
if capture deployment-details QUILLFEN_OBJECT_DETAILS=Deployment/shop/payments; then
  check deployment-details "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e', '#202028'], 'min_colours': 60}"
fi
# The events tab of a deployment: warnings in amber, striped rows.
if capture events QUILLFEN_START_TAB=tab-events QUILLFEN_OBJECT_EVENTS=Deployment/shop/payments; then
  check events "{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 40}"
fi
# The YAML tab of a Secret: its values masked.
if capture yaml QUILLFEN_START_TAB=tab-yaml QUILLFEN_OBJECT_YAML=Secret/default/s1; then
  check yaml "{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 20}"
fi
# A failed read: the error under the title, Refresh enabled again.
if capture yaml-failed QUILLFEN_START_TAB=tab-yaml QUILLFEN_OBJECT_YAML=Secret/default/no-such-secret; then
  check yaml-failed "{'at': {(0.5, 0.9): '#18181e'}, 'has': ['#e85858'], 'min_colours': 12}"
fi
# An object without events: the empty state and its hint.
if capture events-empty QUILLFEN_START_TAB=tab-events QUILLFEN_OBJECT_EVENTS=Namespace//batch; then
  check events-empty "{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 12}"
fi
# The selection dialogs.
if capture contexts QUILLFEN_OBJECT_DIALOG=contexts; then
  check contexts "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e'], 'min_colours': 40}"
fi
if capture namespaces QUILLFEN_OBJECT_DIALOG=namespaces; then
  check namespaces "{'at': {(0.02, 0.9): '#0f0f12'}, 'has': ['#18181e'], 'min_colours': 40}"
fi

# A kubeconfig without a current context: nothing is chosen, and the list
# offers the contexts dialog.
grep -v '^current-context:' "$KUBECONFIG" >"$work/no-current.kubeconfig"
if capture no-context KUBECONFIG="$work/no-current.kubeconfig"; then
  check no-context "{'at': {(0.5, 0.9): '#18181e'}, 'min_colours': 12}"
fi
# The light theme: the card (bg1) over its dimmed backdrop, the events
# tab's highlighted messages on the light panel.
settings light
if capture details-light QUILLFEN_OBJECT_DETAILS="Pod/$pod_ns/$pod"; then
  check details-light "{'at': {(0.02, 0.9): '#949495'}, 'has': ['#f4f4f5', '#ebebec'], 'min_colours': 60}"
fi
if capture events-light QUILLFEN_START_TAB=tab-events QUILLFEN_OBJECT_EVENTS=Deployment/shop/payments; then
  check events-light "{'at': {(0.5, 0.9): '#f4f4f5'}, 'min_colours': 40}"
fi

[ $fail -eq 0 ] && echo "all object view captures look right"
exit $fail
