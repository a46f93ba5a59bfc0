# Sourced by tests/scripts/kubectl_*.sh: starts the fake cluster (the demo
# scenario unless FAKE_ARGS says otherwise) and points kubectl at it.
# Exits 77 (skipped) where kubectl is missing.
#
# The checks run beside builds and other tests: every wait is for a
# condition, bounded by a deadline in seconds (KUBECTL_TEST_PATIENCE, 90 by
# default) rather than by a count of short sleeps, and a kubectl call is cut
# off only when it hangs, not when a loaded machine makes it slow.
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
patience="${KUBECTL_TEST_PATIENCE:-90}"
# The kubeconfig is written once the server listens; a fake that died says why.
deadline=$((SECONDS + patience))
until [ -s "$KUBECONFIG" ] || ! kill -0 "$fake_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do
  sleep 0.1
done
if [ ! -s "$KUBECONFIG" ]; then
  echo "the fake cluster did not start:" >&2
  cat "$work/fake.log" >&2
  exit 1
fi
# kubectl with a hard time limit, so that no check can hang.
k() { timeout "$patience" "$KUBECTL" "$@"; }
fail() {
  echo "FAIL: $*" >&2
  echo "--- fake cluster log:" >&2
  cat "$work/fake.log" >&2
  exit 1
}
# Waits until a command's output matches a pattern (up to the deadline).
# Asks again after 0.2 s, then less often, up to once a second: each kubectl
# call costs a tenth of a second of CPU, and the long waits (a crash loop's
# back-off of 20-40 s) polled 200 times on CI's two cores.
wait_for() {
  local pattern="$1" tries=0 pauses=(0.2 0.4 0.6 0.8 1)
  shift
  local until=$((SECONDS + patience))
  while :; do
    if "$@" 2>/dev/null | grep -Eq "$pattern"; then return 0; fi
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep "${pauses[tries]}"
    [ "$tries" -ge 4 ] || tries=$((tries + 1))
  done
}
# Waits until a file (a background kubectl's output) matches a pattern.
wait_for_file() {
  local pattern="$1" file="$2"
  local until=$((SECONDS + patience))
  until grep -Eq "$pattern" "$file" 2>/dev/null; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.2
  done
}
