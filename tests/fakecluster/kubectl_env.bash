# Sourced by tests/scripts/kubectl_*.sh: starts the fake cluster (the demo
# scenario unless FAKE_ARGS says otherwise) and points kubectl at it.
# Exits 77 (skipped) where kubectl is missing.
set -eu  # no pipefail: `kubectl ... | grep -q` must not fail when grep stops reading early
build="$1"
KUBECTL="${KUBECTL:-/usr/bin/kubectl}"
if [ ! -x "$KUBECTL" ]; then
  echo "kubectl is not installed at $KUBECTL; skipping" >&2
  exit 77
fi
work="$(mktemp -d /tmp/quillfen-kubectl.XXXXXX)"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"
export KUBECONFIG="$work/kubeconfig"
"$build/tests/fakecluster/quillfen-fakecluster" ${FAKE_ARGS:---demo} --kubeconfig "$KUBECONFIG" \
  >"$work/fake.log" 2>&1 &
fake_pid=$!
cleanup() {
  kill "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 100); do [ -s "$KUBECONFIG" ] && break; sleep 0.1; done
if [ ! -s "$KUBECONFIG" ]; then
  echo "the fake cluster did not start:" >&2
  cat "$work/fake.log" >&2
  exit 1
fi
# kubectl with a hard time limit, so that no check can hang.
k() { timeout 20 "$KUBECTL" "$@"; }
fail() {
  echo "FAIL: $*" >&2
  echo "--- fake cluster log:" >&2
  cat "$work/fake.log" >&2
  exit 1
}
# Waits until a command's output matches a pattern (up to ~10 s).
wait_for() {
  local pattern="$1"
  shift
  for _ in $(seq 1 50); do
    if "$@" 2>/dev/null | grep -Eq "$pattern"; then return 0; fi
    sleep 0.2
  done
  return 1
}
