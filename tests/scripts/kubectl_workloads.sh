#!/usr/bin/env bash
# kubectl get -w, scale, rollout restart, delete, auth can-i and top against the fake cluster.
source "$2/tests/fakecluster/kubectl_env.bash"

wait_for "frontend +3/3" k get deploy -n shop || fail "frontend never became ready"

wait_for "^$(k get deploy cart -n shop -o jsonpath='{.spec.replicas}')$" \
  bash -c "timeout $patience $KUBECTL get pods -n shop -l app=cart --no-headers | grep -c Running" ||
  fail "cart pods never ran"
old_cart="$(k get pods -n shop -l app=cart -o name | sort)"
cart_replicas="$(echo "$old_cart" | wc -l)"
# Creation times have whole seconds, and a scale-down takes the newest pods
# only where the times tell them apart (among equals the order is the
# server's own): on a quick machine the pods made below could share the
# second of the demo's first ones.
sleep 1

# Watch: a scale-up shows as new pods on the watch. The scale waits until
# the watch has listed what is there, so the change comes while it watches.
timeout "$patience" "$KUBECTL" get pods -n shop -l app=cart -w --output-watch-events \
  >"$work/watch.txt" 2>&1 &
watch_pid=$!
wait_for_file "^ADDED" "$work/watch.txt" || fail "the watch listed nothing: $(cat "$work/watch.txt")"
k scale deploy cart -n shop --replicas=4 | grep -q "scaled" || fail "scale"
wait_for "^4$" bash -c "timeout $patience $KUBECTL get pods -n shop -l app=cart --no-headers | grep -c Running" ||
  fail "cart never had 4 running pods"
# The watch sees the new pods and their changes (it may lag behind the lists).
until_watch=$((SECONDS + patience))
until [ "$(grep -c "^ADDED" "$work/watch.txt")" -ge 4 ] && grep -q "^MODIFIED" "$work/watch.txt"; do
  [ "$SECONDS" -lt "$until_watch" ] || break
  sleep 0.2
done
kill "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
[ "$(grep -c "^ADDED" "$work/watch.txt")" -ge 4 ] || fail "watch: $(cat "$work/watch.txt")"
grep -q "^MODIFIED" "$work/watch.txt" || fail "watch saw no change: $(cat "$work/watch.txt")"
[ "$(k get deploy cart -n shop -o jsonpath='{.spec.replicas}')" = 4 ] || fail "replicas not 4"

# Scaling back down removes the newest pods: the ones from before stay.
k scale deploy cart -n shop --replicas="$cart_replicas" | grep -q "scaled" || fail "scale down"
until_down=$((SECONDS + patience))
until [ "$(k get pods -n shop -l app=cart -o name | sort)" = "$old_cart" ]; do
  [ "$SECONDS" -lt "$until_down" ] || fail "after scale-down: $(k get pods -n shop -l app=cart -o name), want $old_cart"
  sleep 0.3
done

# A crash loop restarts after a back-off that doubles, and its repeated
# BackOff events are counted on one event.
crash="$(k get pods -n shop -l app=payments -o name | sed -n 1p)"
wait_for "^[2-9] back-off (20s|40s)" k get -n shop "$crash" \
  -o jsonpath='{.status.containerStatuses[0].restartCount} {.status.containerStatuses[0].state.waiting.message}' ||
  fail "crash loop: $(k get -n shop "$crash" -o jsonpath='{.status.containerStatuses[0]}')"
wait_for "^[2-9]" k get events -n shop --field-selector "reason=BackOff,involvedObject.name=${crash#pod/}" \
  -o jsonpath='{.items[0].count}' || fail "BackOff events were not merged"
[ "$(k get events -n shop --field-selector "reason=BackOff,involvedObject.name=${crash#pod/}" -o name | wc -l)" = 1 ] ||
  fail "more than one BackOff event for $crash"

# Rollout restart: a new replica set, the old pods go.
old_rs="$(k get rs -n shop -l app=frontend -o name)"
k rollout restart deploy frontend -n shop | grep -q restarted || fail "rollout restart"
k rollout status deploy frontend -n shop --timeout="$((patience - 5))s" >/dev/null || fail "rollout status"
wait_for "^3$" bash -c "timeout $patience $KUBECTL get pods -n shop -l app=frontend --no-headers | grep -c Running" ||
  fail "frontend pods after restart"
k get deploy frontend -n shop -o jsonpath='{.spec.template.metadata.annotations}' | grep -q restartedAt ||
  fail "no restartedAt annotation"
[ "$(k get rs -n shop -l app=frontend -o name | wc -l)" = 2 ] || fail "no second replica set"
k get rs -n shop "${old_rs#replicaset.apps/}" -o jsonpath='{.spec.replicas}' | grep -q '^0$' ||
  fail "old replica set not scaled down"

# EndpointSlices: the cart Service's slice holds the ready addresses of the
# cart pods that are not going, and a watch sees it follow a deleted pod
# and its replacement.
same_addresses() {
  k get pods -n shop -l app=cart -o json >"$work/cart-pods.json" &&
    k get endpointslices -n shop -l kubernetes.io/service-name=cart -o json >"$work/cart-eps.json" &&
    python3 - "$work/cart-pods.json" "$work/cart-eps.json" <<'PY'
import json, sys
pods = json.load(open(sys.argv[1]))["items"]
slices = json.load(open(sys.argv[2]))["items"]
want = sorted(p["status"]["podIP"] for p in pods
              if p["status"].get("podIP") and "deletionTimestamp" not in p["metadata"]
              and any(c["type"] == "Ready" and c["status"] == "True" for c in p["status"].get("conditions", [])))
have = sorted(a for s in slices for e in (s.get("endpoints") or []) if e["conditions"]["ready"]
              for a in e["addresses"])
assert slices and all(s["metadata"]["labels"]["endpointslice.kubernetes.io/managed-by"] ==
                      "endpointslice-controller.k8s.io" and s["addressType"] == "IPv4" for s in slices), slices
assert want and want == have, (want, have)
print("same")
PY
}
wait_for "" same_addresses || fail "cart slice: $(cat "$work/cart-eps.json")"
k get endpointslices -n shop | grep -Eq "^cart-[a-z0-9]{5} +IPv4 +8080 +10\.244\." ||
  fail "endpointslices table: $(k get endpointslices -n shop)"
timeout "$patience" "$KUBECTL" get endpointslices -n shop -w --output-watch-events \
  >"$work/eps-watch.txt" 2>&1 &
eps_watch_pid=$!
wait_for_file "^ADDED +cart-" "$work/eps-watch.txt" || fail "slice watch: $(cat "$work/eps-watch.txt")"

# Delete: a pod is replaced; a deployment takes its replica sets and pods along.
victim="$(k get pods -n shop -l app=cart -o name | sed -n 1p)"
k delete -n shop "$victim" | grep -q deleted || fail "delete pod"
wait_for_file "^MODIFIED +cart-" "$work/eps-watch.txt" || fail "slice watch: $(cat "$work/eps-watch.txt")"
kill "$eps_watch_pid" 2>/dev/null || true
wait "$eps_watch_pid" 2>/dev/null || true
wait_for "" same_addresses || fail "cart slice after the delete: $(cat "$work/cart-eps.json")"
k delete deploy grafana -n monitoring | grep -q deleted || fail "delete deployment"
wait_for "^0$" bash -c "timeout $patience $KUBECTL get pods -n monitoring -l app=grafana --no-headers | wc -l" ||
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
k top pods -n shop >"$work/top.txt" || fail "top pods"
grep -q "frontend-" "$work/top.txt" || fail "top pods: $(cat "$work/top.txt")"
# Usage only of running containers: the crash-looping pods have none.
if grep -q "payments-" "$work/top.txt"; then fail "usage of a crash-looping pod: $(cat "$work/top.txt")"; fi
k patch apiservice v1beta1.metrics.k8s.io --subresource=status --type=merge \
  -p '{"status":{"conditions":[{"type":"Available","status":"False","reason":"FailedDiscoveryCheck"}]}}' \
  >/dev/null || fail "patch apiservice status"
if k top pods -n shop 2>"$work/err.txt"; then fail "top pods with metrics unavailable"; fi
grep -Eqi "metrics api not available|ServiceUnavailable" "$work/err.txt" || fail "top message: $(cat "$work/err.txt")"
echo "kubectl workload checks passed"
