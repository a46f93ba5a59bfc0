#!/usr/bin/env bash
# kubectl get -w, scale, rollout restart, delete, auth can-i and top against the fake cluster.
source "$2/tests/fakecluster/kubectl_env.bash"

wait_for "frontend +3/3" k get deploy -n shop || fail "frontend never became ready"

# Watch: a scale-up shows as new pods on the watch.
timeout 8 "$KUBECTL" get pods -n shop -l app=cart -w --output-watch-events >"$work/watch.txt" 2>&1 &
watch_pid=$!
sleep 1.5
k scale deploy cart -n shop --replicas=4 | grep -q "scaled" || fail "scale"
wait_for "^4$" bash -c "timeout 20 $KUBECTL get pods -n shop -l app=cart --no-headers | grep -c Running" ||
  fail "cart never had 4 running pods"
sleep 1
kill "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
[ "$(grep -c "^ADDED" "$work/watch.txt")" -ge 4 ] || fail "watch: $(cat "$work/watch.txt")"
grep -q "^MODIFIED" "$work/watch.txt" || fail "watch saw no change: $(cat "$work/watch.txt")"
[ "$(k get deploy cart -n shop -o jsonpath='{.spec.replicas}')" = 4 ] || fail "replicas not 4"

# Rollout restart: a new replica set, the old pods go.
old_rs="$(k get rs -n shop -l app=frontend -o name)"
k rollout restart deploy frontend -n shop | grep -q restarted || fail "rollout restart"
timeout 30 "$KUBECTL" rollout status deploy frontend -n shop --timeout=25s >/dev/null || fail "rollout status"
wait_for "^3$" bash -c "timeout 20 $KUBECTL get pods -n shop -l app=frontend --no-headers | grep -c Running" ||
  fail "frontend pods after restart"
k get deploy frontend -n shop -o jsonpath='{.spec.template.metadata.annotations}' | grep -q restartedAt ||
  fail "no restartedAt annotation"
[ "$(k get rs -n shop -l app=frontend -o name | wc -l)" = 2 ] || fail "no second replica set"
k get rs -n shop "${old_rs#replicaset.apps/}" -o jsonpath='{.spec.replicas}' | grep -q '^0$' ||
  fail "old replica set not scaled down"

# Delete: a pod is replaced; a deployment takes its replica sets and pods along.
victim="$(k get pods -n shop -l app=cart -o name | sed -n 1p)"
k delete -n shop "$victim" | grep -q deleted || fail "delete pod"
k delete deploy grafana -n monitoring | grep -q deleted || fail "delete deployment"
wait_for "^0$" bash -c "timeout 20 $KUBECTL get pods -n monitoring -l app=grafana --no-headers | wc -l" ||
  fail "grafana pods stayed"
[ "$(k get rs -n monitoring -l app=grafana --no-headers 2>/dev/null | wc -l)" = 0 ] || fail "grafana rs stayed"

# Access: the admin may, the viewer may only read "default".
[ "$(k auth can-i delete pods -n shop)" = yes ] || fail "admin can-i"
[ "$(k --context demo-viewer auth can-i list pods -n default)" = yes ] || fail "viewer list default"
[ "$(k --context demo-viewer auth can-i delete pods -n default || true)" = no ] || fail "viewer delete"
if k --context demo-viewer get pods -n shop 2>"$work/err.txt"; then fail "viewer listed shop"; fi
grep -q 'pods is forbidden: User "viewer" cannot list resource "pods" in API group "" in the namespace "shop"' \
  "$work/err.txt" || fail "forbidden message: $(cat "$work/err.txt")"

# Usage figures, then the metrics API made unavailable.
k top nodes | grep -q "demo-worker-1" || fail "top nodes"
k top pods -n shop | grep -q "frontend-" || fail "top pods"
k patch apiservice v1beta1.metrics.k8s.io --subresource=status --type=merge \
  -p '{"status":{"conditions":[{"type":"Available","status":"False","reason":"FailedDiscoveryCheck"}]}}' \
  >/dev/null || fail "patch apiservice status"
if k top pods -n shop 2>"$work/err.txt"; then fail "top pods with metrics unavailable"; fi
grep -Eqi "metrics api not available|ServiceUnavailable" "$work/err.txt" || fail "top message: $(cat "$work/err.txt")"
echo "kubectl workload checks passed"
