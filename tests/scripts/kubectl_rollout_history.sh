#!/usr/bin/env bash
# kubectl rollout history of the demo's Deployment, StatefulSet and DaemonSet
# against the fake cluster: the revisions their controllers keep (ReplicaSets
# numbered by an annotation, ControllerRevisions), made when a template first
# came, one more for each new template, none for a scale, and an undo giving
# the old template the next number.
source "$2/tests/fakecluster/kubectl_env.bash"

# The revision numbers `kubectl rollout history` lists, on one line.
revisions() { k rollout history "$@" | awk '$1 ~ /^[0-9]+$/ { printf "%s ", $1 }'; }

# The sets the cluster started with: one revision each, made with the set.
wait_for "^1 $" revisions sts/nginx-sts -n default ||
  fail "statefulset history: $(k rollout history sts/nginx-sts -n default 2>&1)"
wait_for "^1 $" revisions ds/fluentd-gcp-v3.2.0 -n kube-system ||
  fail "daemonset history: $(k rollout history ds/fluentd-gcp-v3.2.0 -n kube-system 2>&1)"
sts_made="$(k get sts nginx-sts -n default -o jsonpath='{.metadata.creationTimestamp}')"
k get controllerrevisions -n default -o json >"$work/revs.json"
python3 - "$work/revs.json" "$sts_made" <<'PY' || fail "statefulset revision: $(cat "$work/revs.json")"
import json, sys
revs = json.load(open(sys.argv[1]))["items"]
assert len(revs) == 1, revs
r = revs[0]
owner = [o for o in r["metadata"]["ownerReferences"] if o.get("controller")]
assert owner and owner[0]["kind"] == "StatefulSet" and owner[0]["name"] == "nginx-sts", r
assert r["revision"] == 1 and r["metadata"]["creationTimestamp"] == sys.argv[2], r
h = r["metadata"]["labels"]["controller.kubernetes.io/hash"]
assert r["metadata"]["name"] == "nginx-sts-" + h and r["metadata"]["labels"]["app"] == "nginx-sts", r
PY
k get controllerrevisions -n default | grep -Eq "^nginx-sts-[a-z0-9]+ +statefulset\.apps/nginx-sts +1 +" ||
  fail "controllerrevisions table: $(k get controllerrevisions -n default)"
wait_for "^nginx-sts-" k get sts nginx-sts -n default -o jsonpath='{.status.updateRevision}' ||
  fail "statefulset status names no revision"

# A new template is a new revision; a scale is none; an undo puts the first
# template back as revision 3.
k set image sts/nginx-sts -n default nginx=k8s.gcr.io/nginx-slim:0.9 >/dev/null || fail "set image sts"
wait_for "^1 2 $" revisions sts/nginx-sts -n default ||
  fail "after set image: $(k rollout history sts/nginx-sts -n default 2>&1)"
k rollout history sts/nginx-sts -n default --revision=2 | grep -q "Image:.*nginx-slim:0.9" ||
  fail "revision 2: $(k rollout history sts/nginx-sts -n default --revision=2 2>&1)"
k scale sts/nginx-sts -n default --replicas=3 >/dev/null || fail "scale sts"
sleep 1
[ "$(revisions sts/nginx-sts -n default)" = "1 2 " ] ||
  fail "after scale: $(k rollout history sts/nginx-sts -n default 2>&1)"
k rollout undo sts/nginx-sts -n default >/dev/null || fail "undo sts"
wait_for "^2 3 $" revisions sts/nginx-sts -n default ||
  fail "after undo: $(k rollout history sts/nginx-sts -n default 2>&1)"
k rollout history sts/nginx-sts -n default --revision=3 | grep -q "Image:.*nginx-slim:0.8" ||
  fail "revision 3: $(k rollout history sts/nginx-sts -n default --revision=3 2>&1)"

k set image ds/fluentd-gcp-v3.2.0 -n kube-system \
  fluentd-gcp=gcr.io/stackdriver-agents/stackdriver-logging-agent:0.6-1.6.0-2 >/dev/null ||
  fail "set image ds"
wait_for "^1 2 $" revisions ds/fluentd-gcp-v3.2.0 -n kube-system ||
  fail "daemonset after set image: $(k rollout history ds/fluentd-gcp-v3.2.0 -n kube-system 2>&1)"

# A Deployment carries its current ReplicaSet's revision.
deploy_revision() {
  k get deploy cart -n shop -o jsonpath='{.metadata.annotations.deployment\.kubernetes\.io/revision} '
  k get rs -n shop -l app=cart -o json | python3 -c '
import json, sys
rs = [r for r in json.load(sys.stdin)["items"] if r["spec"]["replicas"] > 0]
print(" ".join(r["metadata"]["annotations"]["deployment.kubernetes.io/revision"] for r in rs))'
}
wait_for "^1 1$" deploy_revision || fail "cart revision: $(deploy_revision 2>&1)"
k set image deploy/cart -n shop cart=registry.demo/shop/cart:1.9.1 >/dev/null || fail "set image deploy"
wait_for "^2 2$" deploy_revision || fail "cart revision after set image: $(deploy_revision 2>&1)"
k scale deploy/cart -n shop --replicas=3 >/dev/null || fail "scale deploy"
wait_for "^2 2$" deploy_revision || fail "cart revision after scale: $(deploy_revision 2>&1)"
[ "$(revisions deploy/cart -n shop)" = "1 2 " ] || fail "cart history: $(k rollout history deploy/cart -n shop)"
k rollout undo deploy/cart -n shop >/dev/null || fail "undo deploy"
wait_for "^3 3$" deploy_revision || fail "cart revision after undo: $(deploy_revision 2>&1)"
[ "$(revisions deploy/cart -n shop)" = "2 3 " ] || fail "cart history after undo: $(k rollout history deploy/cart -n shop)"
[ "$(k get rs -n shop -l app=cart -o name | wc -l)" = 2 ] || fail "undo made a replica set: $(k get rs -n shop -l app=cart)"

# The set's revisions go with it.
k delete sts nginx-sts -n default >/dev/null || fail "delete sts"
wait_for "^0$" bash -c "timeout $patience $KUBECTL get controllerrevisions -n default --no-headers 2>/dev/null | wc -l" ||
  fail "revisions stayed: $(k get controllerrevisions -n default)"
echo "kubectl rollout history checks passed"
