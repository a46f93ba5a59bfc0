#!/usr/bin/env bash
# kubectl get, -o json, chunked lists and api-resources against the fake cluster.
source "$2/tests/fakecluster/kubectl_env.bash"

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

# Chunked: every pod comes back, in pages the server cut.
all="$(k get pods -A --no-headers | wc -l)"
chunked="$(k get pods -A --chunk-size=2 --no-headers -v=6 2>"$work/chunk.log" | wc -l)"
[ "$all" = "$chunked" ] || fail "chunked list gave $chunked pods, plain $all"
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
echo "kubectl get checks passed"
