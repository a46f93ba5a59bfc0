#!/usr/bin/env bash
# kubectl get, -o json, chunked lists and api-resources against the fake cluster.
source "$2/tests/fakecluster/kubectl_env.bash"

# The controller creates the demo's pods after start: wait for them.
wait_for "kube-system +coredns-" k get pods -A || fail "no kube-system pods came up"
out="$(k get pods -A)" || fail "get pods -A"
echo "$out" | sed -n 1p | grep -q "NAMESPACE *NAME *READY *STATUS *RESTARTS *AGE" || fail "pods table header: $out"
echo "$out" | grep -q "kube-system" || fail "no kube-system pods in: $out"

k get pods -A -o json >"$work/pods.json" || fail "get pods -o json"
python3 - "$work/pods.json" <<'PY' || fail "pods json"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["kind"] == "List" and d["items"], d
for p in d["items"]:
    assert p["kind"] == "Pod" and p["metadata"]["uid"] and p["metadata"]["resourceVersion"], p
PY

# Chunked: every pod comes back, in pages the server cut. While the demo
# still starts pods the two counts may differ; once it is still they agree.
until_still=$((SECONDS + patience))
while :; do
  all="$(k get pods -A --no-headers | wc -l)"
  chunked="$(k get pods -A --chunk-size=2 --no-headers -v=6 2>"$work/chunk.log" | wc -l)"
  [ "$all" = "$chunked" ] && break
  [ "$SECONDS" -lt "$until_still" ] || fail "chunked list gave $chunked pods, plain $all"
  sleep 0.5
done
grep -q "continue=" "$work/chunk.log" || fail "no continue token was used"

k api-resources >"$work/res.txt" || fail "api-resources"
for r in "pods.*po.*v1.*true.*Pod" "deployments.*deploy.*apps/v1.*true.*Deployment" \
         "nodes.*no.*v1.*false.*Node" "pods.*metrics.k8s.io/v1beta1.*PodMetrics"; do
  grep -Eq "$r" "$work/res.txt" || fail "api-resources lacks $r"
done

k get deploy -A -o wide >/dev/null || fail "get deployments -o wide"
k get nodes >/dev/null || fail "get nodes"
if k get pods definitely-not-there 2>"$work/err.txt"; then fail "missing pod found"; fi
grep -q 'pods "definitely-not-there" not found' "$work/err.txt" || fail "not-found message: $(cat "$work/err.txt")"
# Sorting by any field path: the server's table rows carry the whole objects.
k get pods -A --sort-by=.spec.nodeName -o wide --no-headers >"$work/sorted.txt" 2>"$work/err.txt" ||
  fail "sort-by .spec.nodeName: $(cat "$work/err.txt")"
grep -o 'demo-[a-z0-9-]*' "$work/sorted.txt" >"$work/nodes.txt"
[ -s "$work/nodes.txt" ] && LC_ALL=C sort -C "$work/nodes.txt" || fail "not sorted by node: $(cat "$work/sorted.txt")"
k get deploy -A --sort-by=.spec.replicas >/dev/null 2>"$work/err.txt" || fail "sort-by .spec.replicas: $(cat "$work/err.txt")"

# Only the demo's three nodes.
[ "$(k get nodes -o name | sort | tr '\n' ' ')" = "node/demo-control-plane node/demo-worker-1 node/demo-worker-2 " ] ||
  fail "nodes: $(k get nodes -o name)"

# events.k8s.io/v1 shows the core events in its own form.
k api-resources --api-group=events.k8s.io | grep -Eq "^events +ev +events.k8s.io/v1 +true +Event" ||
  fail "no events.k8s.io/v1 events in discovery"
wait_for "Scheduled" k get events.v1.events.k8s.io -n shop || fail "events.k8s.io list"
note="$(k get events.v1.events.k8s.io -n shop --field-selector reason=Scheduled -o jsonpath='{.items[0].note}')"
echo "$note" | grep -q "^Successfully assigned shop/" || fail "events.k8s.io note: $note"

# Created objects come back with the fields a real server fills in.
k create deployment probe -n default --image=registry.demo/probe:1.0 >/dev/null || fail "create deployment"
[ "$(k get deploy probe -n default -o jsonpath='{.spec.strategy.type} {.spec.strategy.rollingUpdate.maxSurge} {.spec.revisionHistoryLimit} {.spec.progressDeadlineSeconds}')" = "RollingUpdate 25% 10 600" ] ||
  fail "deployment defaults: $(k get deploy probe -n default -o yaml)"
[ "$(k get deploy probe -n default -o jsonpath='{.spec.template.spec.restartPolicy} {.spec.template.spec.dnsPolicy} {.spec.template.spec.terminationGracePeriodSeconds} {.spec.template.spec.containers[0].imagePullPolicy} {.spec.template.spec.containers[0].terminationMessagePolicy}')" = "Always ClusterFirst 30 IfNotPresent File" ] ||
  fail "pod template defaults: $(k get deploy probe -n default -o yaml)"
echo "kubectl get checks passed"
