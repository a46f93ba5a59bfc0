#!/usr/bin/env bash
# kubectl logs (tail, timestamps, previous, follow) and exec (WebSocket) against the fake cluster.
source "$2/tests/fakecluster/kubectl_env.bash"

wait_for "frontend-.*Running" k get pods -n shop || fail "frontend pods never ran"
pod="$(k get pods -n shop -l app=frontend -o name | sed -n 1p)"
[ -n "$pod" ] || fail "no frontend pod"

[ "$(k logs -n shop "$pod" --tail=2 | wc -l)" = 2 ] || fail "logs --tail=2"
k logs -n shop "$pod" --tail=1 --timestamps | grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z ' ||
  fail "logs --timestamps"
# Following streams new lines until the client stops.
timeout "$patience" "$KUBECTL" logs -f -n shop "$pod" --tail=0 >"$work/follow.txt" 2>&1 &
follow_pid=$!
wait_for_file "HTTP/1.1" "$work/follow.txt" || true
kill "$follow_pid" 2>/dev/null || true
wait "$follow_pid" 2>/dev/null || true
grep -q "HTTP/1.1" "$work/follow.txt" || fail "logs -f gave: $(cat "$work/follow.txt")"

crash="$(k get pods -n shop -l app=payments -o name | sed -n 1p)"
k logs -p -n shop "$crash" | grep -q "panic:" || fail "logs -p of a restarted container"
if k logs -p -n shop "$pod" 2>"$work/err.txt"; then fail "logs -p of a container that never restarted"; fi
grep -q "previous terminated container" "$work/err.txt" || fail "logs -p message: $(cat "$work/err.txt")"
if k logs -n default sleep -c nope 2>"$work/err.txt"; then fail "logs of a container the pod lacks"; fi
grep -q "container nope is not valid for pod sleep" "$work/err.txt" || fail "container message: $(cat "$work/err.txt")"

[ "$(k exec -n shop "$pod" -- echo hello)" = hello ] || fail "exec echo"
k exec -n shop "$pod" -- env | grep -q "^BACKEND_URL=http://cart:8080" || fail "exec env"
set +e
k exec -n shop "$pod" -- sh -c 'echo out; exit 3' >"$work/out.txt" 2>"$work/err.txt"
rc=$?
set -e
[ "$rc" = 3 ] || fail "exec exit code $rc, want 3"
grep -q out "$work/out.txt" || fail "exec output before exit"
grep -q "command terminated with exit code 3" "$work/err.txt" || fail "exit message: $(cat "$work/err.txt")"
[ "$(printf 'one\ntwo\n' | k exec -i -n shop "$pod" -- cat | wc -l)" = 2 ] || fail "exec -i cat"
if k exec -n shop "$pod" -- no-such-tool 2>"$work/err.txt"; then fail "exec of a missing command"; fi
if k --context demo-viewer exec -n default nginx -- true 2>"$work/err.txt"; then fail "viewer may exec"; fi
grep -q 'cannot create resource "pods/exec"' "$work/err.txt" || fail "exec denial: $(cat "$work/err.txt")"
echo "kubectl logs and exec checks passed"
