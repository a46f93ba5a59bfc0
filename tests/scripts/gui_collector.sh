#!/usr/bin/env bash
# Runs the real program under X in capture mode with the collector section in
# the Settings tab (QUILLFEN_SETTINGS_SECTION=collector) and checks what it
# draws: the lines of a check (ready, not installed, failed); the version
# list, the latest hint, another version picked, a refused version and pull
# secret with Install off; the manifest preview; the word of each job while
# it runs; the removal review being read and shown, with a binding given by
# kubectl; the team panel absent, checking, allowed, denied, failed, with the
# review card, the reader list and both questions; dark, light and Japanese.
# Then, on a second cluster without the collector, an install, its review
# and its removal, each checked with kubectl; and once more with another
# application's pod in the namespace, which keeps it.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin collector
gui_on_display
gui_private_profile

kubeconfig="$work/kubeconfig"
gui_start_demo "$fake" "$kubeconfig"
export KUBECONFIG="$kubeconfig"
# A second cluster without the collector, for the install and the removal.
bare="$work/bare.kubeconfig"
"$fake" --demo --collector absent --kubeconfig "$bare" >"$work/bare.log" 2>&1 &
gui_pids+=("$!")
for _ in $(seq 1 100); do [ -s "$bare" ] && break; sleep 0.1; done
[ -s "$bare" ] || { echo "FAIL: the second fake cluster did not start"; cat "$work/bare.log"; exit 1; }
gui_unreachable_kubeconfigs "$kubeconfig"
# A teammate given access by hand, as an administrator would.
kubectl --kubeconfig "$kubeconfig" --context demo --request-timeout=20s create rolebinding \
  quillfen-history-reader-team-reader --role=quillfen-history-reader --user=team-reader -n quillfen >/dev/null ||
  { echo "FAIL: kubectl could not create the reader binding"; exit 1; }

gui_warmup=2
gui_screenshot_checks "$src"
section="QUILLFEN_START_TAB=tab-settings QUILLFEN_SETTINGS_SECTION=collector"
bottom="QUILLFEN_COLLECTOR_SCROLL=end"
# settings THEME CONTEXT [MEMBERS] [LANGUAGE]
settings() {
  gui_settings "$1" "${4:-en}" "\"default_contexts\": [\"$2\"], \"default_namespaces\": []${3:+, $3}"
}
# tr LANGUAGE KEY [COUNT] : the program's text of KEY in LANGUAGE (its
# {count} filled in), quoted for a spec.
tr() {
  python3 - "$src" "$@" <<'PY'
import json, sys
src, lang, key = sys.argv[1:4]
for part in ("main", "extra"):
    with open(f"{src}/assets/i18n/{part}/{lang}.json", encoding="utf-8") as f:
        table = json.load(f)
    if key in table:
        text = table[key]
        if len(sys.argv) > 4:
            text = text.replace("{count}", sys.argv[4])
        print(repr(text))
        break
else:
    sys.exit(f"no key {key}")
PY
}

for theme in dark light; do
  settings "$theme" demo
  capture_async "allowed-$theme" "{'states': {'window': ['$theme'], 'collector': ['team-allowed', 'collector-rows']}, 'no_states': {'collector': ['install-off']}, 'texts': ['Target: demo', 'Also keep pod logs for 48 h', 'Team access to the history', \"You can read this cluster's history.\", 'Give access to a teammate', 'Given access through the reader role', 'User team-reader', 'quillfen-history-reader-team-reader', 'Remove'], 'matches': ['demo: [0-9]+/[0-9]+ pod\\\\(s\\\\) ready', \"\\\\(this app's version\\\\) \\\\S+:[0-9]\"]}" $section QUILLFEN_COLLECTOR_DO=check
  capture_async "review-$theme" "{'states': {'window': ['$theme'], 'collector': ['team-review']}, 'texts': ['name: quillfen-history-reader-alice', 'kind: RoleBinding', 'Give access…']}" $section $bottom QUILLFEN_TEAM_NAME=alice
  capture_async "removal-review-$theme" "{'states': {'window': ['$theme'], 'collector': ['collector-review']}, 'texts': ['RoleBinding quillfen-history-reader-team-reader history access for team-reader', 'Deployment quillfen-collector', 'Namespace quillfen', 'Delete permanently from 1 cluster Cancel'], 'matches': ['^[0-9]+ objects will be deleted:$'], 'no_texts': ['Review what will be deleted…']}" $section $bottom QUILLFEN_REMOVAL_REVIEW=1
  capture_async "give-question-$theme" "{'states': {'window': ['$theme'], 'collector': ['team-question']}, 'texts': ['Give access to the history?', 'User alice will be able to read the history of every namespace of demo.']}" $section QUILLFEN_TEAM_NAME=alice QUILLFEN_TEAM_ASK=give
  capture_async "remove-question-$theme" "{'states': {'window': ['$theme'], 'collector': ['team-question']}, 'texts': ['Remove this access?', 'The RoleBinding quillfen-history-reader-team-reader (User team-reader) is deleted from demo.']}" $section QUILLFEN_TEAM_ASK=remove
  capture_async "problem-$theme" "{'states': {'window': ['$theme']}, 'texts': [\"Namespaces and service account names use lowercase letters, digits and '-'.\"], 'no_states': {'collector': ['team-review']}}" $section QUILLFEN_TEAM_NAME=ci QUILLFEN_TEAM_KIND=sa QUILLFEN_TEAM_NAMESPACE=Tools
  capture_async "checking-$theme" "{'states': {'window': ['$theme'], 'collector': ['team-checking']}, 'texts': ['Checking your access…']}" $section QUILLFEN_TEAM_HOLD=check
  capture_async "version-list-$theme" "{'states': {'window': ['$theme'], 'collector': ['version-list']}, 'texts': [\"(this app's version)\", 'Other version…'], 'matches': ['^latest$']}" $section QUILLFEN_COLLECTOR_VERSION=open
  capture_async "manifest-$theme" "{'states': {'window': ['$theme'], 'collector': ['collector-manifest']}, 'texts': ['Copy', '# Quillfen cluster history: read this before you apply it.', 'kind: Namespace', 'name: quillfen-postgres']}" $section QUILLFEN_COLLECTOR_DO=manifest
  capture_async "installing-$theme" "{'states': {'window': ['$theme'], 'collector': ['collector-pending', 'install-off', 'review-off']}, 'texts': ['Installing…'], 'no_texts': ['Install in the cluster', 'Checking…']}" $section QUILLFEN_COLLECTOR_HOLD=install QUILLFEN_COLLECTOR_DO=install
  capture_async "removing-$theme" "{'states': {'window': ['$theme'], 'collector': ['collector-pending', 'review-off']}, 'no_states': {'collector': ['collector-review']}, 'texts': ['Removing…', 'Review what will be deleted…'], 'no_texts': ['Install in the cluster']}" $section $bottom QUILLFEN_REMOVAL_REVIEW=1 QUILLFEN_COLLECTOR_DO=confirm QUILLFEN_COLLECTOR_HOLD=remove
  # Refused version: Install stays off though the capture presses it.
  settings "$theme" demo '"collector_version": "two words"'
  capture_async "invalid-version-$theme" "{'states': {'window': ['$theme'], 'collector': ['version-invalid', 'install-off']}, 'no_states': {'collector': ['collector-pending', 'collector-rows', 'pull-secret-invalid']}, 'texts': ['Not an image reference: letters, digits and . / : - _ @ only.', 'Other version… two words', ':two words', 'Show the manifests Check Install in the cluster'], 'no_texts': ['Installing…']}" $section QUILLFEN_COLLECTOR_DO=install
  settings "$theme" demo-viewer
  capture_async "denied-$theme" "{'states': {'window': ['$theme'], 'collector': ['team-denied']}, 'matches': [\"You cannot read this cluster's history. Missing: .*read the Secret quillfen-bridge\"]}" $section
  settings "$theme" demo
  KUBECONFIG="$bare" capture_async "absent-$theme" "{'states': {'window': ['$theme'], 'collector': ['team-absent', 'collector-rows']}, 'texts': ['The collector is not installed in this cluster.', 'demo: not installed'], 'no_texts': ['Give access to a teammate']}" $section QUILLFEN_COLLECTOR_DO=check
  KUBECONFIG="$work/dead.kubeconfig" capture_async "failed-$theme" "{'states': {'window': ['$theme'], 'collector': ['team-failed', 'collector-rows']}, 'matches': ['Could not check your access: .+', 'demo: Error: .+']}" $section QUILLFEN_COLLECTOR_DO=check
done

# The rest of the version row, the refused pull secret and the other jobs'
# waiting, in one theme.
settings dark demo '"collector_version": " latest "'
capture_async latest "{'texts': ['latest — each install pulls the most recently published image.'], 'matches': ['^latest \\\\S+:latest$'], 'no_texts': ['Other version…']}" $section
# Other picked while the version is latest: the field, empty, with the app's
# version as its hint, and an unsaved change.
capture_async other-picked "{'states': {'settings': ['unsaved']}, 'matches': ['^Other version… [0-9.]+ \\\\S+:[0-9.]+$'], 'no_texts': ['latest — each install']}" $section QUILLFEN_COLLECTOR_VERSION=other
settings dark demo '"collector_pull_secret": "Reg_Cred"'
capture_async invalid-secret "{'states': {'collector': ['pull-secret-invalid', 'install-off']}, 'no_states': {'collector': ['version-invalid', 'collector-pending']}, 'texts': ['Reg_Cred', 'Not a Secret name: lowercase letters, digits, - and . only.']}" $section QUILLFEN_COLLECTOR_DO=install
settings dark demo
capture_async checking-job "{'states': {'collector': ['collector-pending', 'install-off']}, 'texts': ['Checking…'], 'no_texts': ['Installing…', 'Install in the cluster']}" $section QUILLFEN_COLLECTOR_HOLD=check QUILLFEN_COLLECTOR_DO=check
capture_async reading "{'states': {'collector': ['collector-reading']}, 'no_states': {'collector': ['collector-review']}, 'texts': ['Reading what Quillfen has on each cluster…']}" $section $bottom QUILLFEN_COLLECTOR_HOLD=review QUILLFEN_REMOVAL_REVIEW=1

# Japanese: the section and its removal review.
settings dark demo "" ja
capture_async ja-allowed "{'states': {'collector': ['team-allowed', 'collector-rows']}, 'texts': [$(tr ja collectorVersion), $(tr ja collectorShowManifest), $(tr ja collectorCheck), $(tr ja collectorInstall), $(tr ja teamTitle)], 'matches': ['demo: [0-9]+/[0-9]+ ']}" $section QUILLFEN_COLLECTOR_DO=check
capture_async ja-removal-review "{'states': {'collector': ['collector-review']}, 'texts': [$(tr ja collectorRemoveTitle), $(tr ja collectorRemoveConfirm_one 1), 'Namespace quillfen']}" $section $bottom QUILLFEN_REMOVAL_REVIEW=1
gui_join

# The install and the removal change the second cluster: after the others,
# one at a time, each seen from kubectl too.
for theme in dark light; do
  settings "$theme" demo
  KUBECONFIG="$bare" capture "installed-$theme" $section QUILLFEN_COLLECTOR_DO=install
  check "installed-$theme" "{'states': {'window': ['$theme'], 'collector': ['collector-rows']}, 'matches': ['demo: Namespace quillfen, Secret quillfen-postgres']}"
  kubectl --kubeconfig "$bare" --request-timeout=20s get deployment quillfen-collector -n quillfen >/dev/null ||
    { echo "FAIL installed-$theme: kubectl finds no Deployment quillfen-collector"; fail=1; }
  KUBECONFIG="$bare" capture "bare-review-$theme" $section $bottom QUILLFEN_REMOVAL_REVIEW=1
  check "bare-review-$theme" "{'states': {'window': ['$theme'], 'collector': ['collector-review']}, 'matches': ['^PersistentVolumeClaim data-quillfen-postgres-0 its data is deleted for good \\\\([0-9]+[GM]i\\\\)$', '^StatefulSet quillfen-postgres$']}"
  KUBECONFIG="$bare" capture "removed-$theme" $section $bottom QUILLFEN_REMOVAL_REVIEW=1 QUILLFEN_COLLECTOR_DO=confirm
  check "removed-$theme" "{'states': {'window': ['$theme'], 'collector': ['collector-rows']}, 'no_states': {'collector': ['collector-review']}, 'matches': ['^demo: removed .*Deployment quillfen-collector.*, Namespace quillfen$'], 'no_texts': ['it is kept.'], 'texts': ['Review what will be deleted…']}"
  for _ in $(seq 1 50); do
    kubectl --kubeconfig "$bare" --request-timeout=20s get namespace quillfen >/dev/null 2>&1 || break
    sleep 0.2
  done
  if kubectl --kubeconfig "$bare" --request-timeout=20s get namespace quillfen >/dev/null 2>&1; then
    echo "FAIL removed-$theme: kubectl still finds the namespace quillfen"; fail=1
  fi
done

# A pod of another application in the namespace, owned by that
# application's operator: the review names it as what keeps the namespace,
# and the removal leaves the namespace and the pod, as kubectl sees.
settings dark demo
KUBECONFIG="$bare" capture "installed-again" $section QUILLFEN_COLLECTOR_DO=install
check "installed-again" "{'states': {'collector': ['collector-rows']}, 'matches': ['demo: Namespace quillfen, Secret quillfen-postgres']}"
kubectl --kubeconfig "$bare" --request-timeout=20s apply -f - >/dev/null <<'YAML' ||
apiVersion: v1
kind: Pod
metadata:
  name: user-operated-0
  namespace: quillfen
  labels: {app: my-db}
  ownerReferences:
  - {apiVersion: example.com/v1, kind: MyDatabase, name: my-db, uid: 0b7c6f1e-2f5d-4c1a-9e3b-5d1f0a6c7e21, controller: true}
spec:
  containers: [{name: db, image: postgres:16}]
YAML
  { echo "FAIL: kubectl could not create the operator's pod"; fail=1; }
KUBECONFIG="$bare" capture "kept-review" $section $bottom QUILLFEN_REMOVAL_REVIEW=1
check "kept-review" "{'states': {'collector': ['collector-review']}, 'texts': [\"The quillfen namespace also holds objects that are not Quillfen's (Pod user-operated-0): it is kept.\"], 'no_matches': ['^Namespace quillfen$'], 'matches': ['^Deployment quillfen-collector$']}"
KUBECONFIG="$bare" capture "kept-removed" $section $bottom QUILLFEN_REMOVAL_REVIEW=1 QUILLFEN_COLLECTOR_DO=confirm
check "kept-removed" "{'states': {'collector': ['collector-rows']}, 'matches': ['^demo: removed .*Deployment quillfen-collector', \"The quillfen namespace also holds objects that are not Quillfen's \\\\(Pod user-operated-0\\\\): it is kept\\\\.$\"], 'no_matches': ['^demo: removed .*Namespace quillfen']}"
kubectl --kubeconfig "$bare" --request-timeout=20s get namespace quillfen >/dev/null 2>&1 ||
  { echo "FAIL kept-removed: kubectl finds no namespace quillfen"; fail=1; }
kubectl --kubeconfig "$bare" --request-timeout=20s get pod user-operated-0 -n quillfen >/dev/null 2>&1 ||
  { echo "FAIL kept-removed: kubectl finds no pod user-operated-0"; fail=1; }
if kubectl --kubeconfig "$bare" --request-timeout=20s get deployment quillfen-collector -n quillfen >/dev/null 2>&1; then
  echo "FAIL kept-removed: kubectl still finds the Deployment quillfen-collector"; fail=1
fi

# Each check fails on another state's capture.
gui_check_refuses allowed-dark "{'states': {'collector': ['team-denied']}}" denied
gui_check_refuses denied-dark "{'states': {'collector': ['team-allowed']}}" allowed
gui_check_refuses absent-dark "{'texts': ['Give access to a teammate']}" allowed
gui_check_refuses checking-job "{'texts': ['Installing…']}" "the install's word"
gui_check_refuses installing-dark "{'texts': ['Checking…']}" "the check's word"
gui_check_refuses removing-dark "{'texts': ['Installing…']}" "the install's word"
gui_check_refuses allowed-dark "{'states': {'collector': ['install-off']}}" "Install off"

[ $fail -eq 0 ] && echo "all collector captures look right"
exit $fail
