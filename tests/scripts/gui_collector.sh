#!/usr/bin/env bash
# Runs the real program under X in capture mode with the collector's rows,
# removal review and team access panel in the Settings tab
# (QUILLFEN_SETTINGS_SECTION=collector) and checks what it draws: the rows
# of a check (ready, not installed, failed), an install running and one
# done, the removal review with a binding given by kubectl; the team panel absent, checking, allowed,
# denied, failed, with the review card, the reader list and both questions;
# dark and light.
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
# A second cluster without the collector, for the install.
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

gui_warmup=6
gui_screenshot_checks "$src"
section="QUILLFEN_START_TAB=tab-settings QUILLFEN_SETTINGS_SECTION=collector"
# settings THEME CONTEXT
settings() { gui_settings "$1" en "\"default_contexts\": [\"$2\"], \"default_namespaces\": []"; }

for theme in dark light; do
  settings "$theme" demo
  capture_async "allowed-$theme" "{'states': {'collector': ['team-allowed', 'collector-rows']}, 'texts': ['Team access to the history', \"You can read this cluster's history.\", 'Give access to a teammate', 'Given access through the reader role', 'User team-reader', 'quillfen-history-reader-team-reader', 'Remove'], 'matches': ['demo: [0-9]+/[0-9]+ pod\\\\(s\\\\) ready']}" $section QUILLFEN_COLLECTOR_DO=check
  capture_async "review-$theme" "{'states': {'collector': ['team-review']}, 'texts': ['name: quillfen-history-reader-alice', 'kind: RoleBinding', 'Give access…']}" $section QUILLFEN_TEAM_NAME=alice
  capture_async "removal-review-$theme" "{'states': {'collector': ['collector-review']}, 'texts': ['RoleBinding quillfen-history-reader-team-reader — access given to team-reader', 'Deployment quillfen-collector', 'Namespace quillfen', 'Delete permanently from 1 cluster'], 'matches': ['[0-9]+ items will be deleted']}" $section QUILLFEN_COLLECTOR_DO=review
  capture_async "give-question-$theme" "{'states': {'collector': ['team-question']}, 'texts': ['Give access to the history?', 'User alice will be able to read the history of every namespace of demo.']}" $section QUILLFEN_TEAM_NAME=alice QUILLFEN_TEAM_ASK=give
  capture_async "remove-question-$theme" "{'states': {'collector': ['team-question']}, 'texts': ['Remove this access?', 'The RoleBinding quillfen-history-reader-team-reader (User team-reader) is deleted from demo.']}" $section QUILLFEN_TEAM_ASK=remove
  capture_async "problem-$theme" "{'texts': [\"Namespaces and service account names use lowercase letters, digits and '-'.\"], 'no_states': {'collector': ['team-review']}}" $section QUILLFEN_TEAM_NAME=ci QUILLFEN_TEAM_KIND=sa QUILLFEN_TEAM_NAMESPACE=Tools
  capture_async "checking-$theme" "{'states': {'collector': ['team-checking']}, 'texts': ['Checking your access…']}" $section QUILLFEN_TEAM_HOLD=check
  settings "$theme" demo-viewer
  capture_async "denied-$theme" "{'states': {'collector': ['team-denied']}, 'matches': [\"You cannot read this cluster's history. Missing: .*read the Secret quillfen-bridge\"]}" $section
  settings "$theme" demo
  KUBECONFIG="$bare" capture_async "absent-$theme" "{'states': {'collector': ['team-absent', 'collector-rows']}, 'texts': ['The collector is not installed in this cluster.', 'demo: not installed'], 'no_texts': ['Give access to a teammate']}" $section QUILLFEN_COLLECTOR_DO=check
  KUBECONFIG="$work/dead.kubeconfig" capture_async "failed-$theme" "{'states': {'collector': ['team-failed', 'collector-rows']}, 'matches': ['Could not check your access: .+', 'demo: Error: .+']}" $section QUILLFEN_COLLECTOR_DO=check
  KUBECONFIG="$work/silent.kubeconfig" capture_async "installing-$theme" "{'states': {'collector': ['collector-pending', 'team-checking']}, 'texts': ['Installing…']}" $section QUILLFEN_COLLECTOR_DO=install QUILLFEN_TEAM_HOLD=check
done
gui_join

# The install changes the second cluster: after the others, one at a time.
for theme in dark light; do
  settings "$theme" demo
  KUBECONFIG="$bare" capture "installed-$theme" $section QUILLFEN_COLLECTOR_DO=install
  check "installed-$theme" "{'states': {'collector': ['collector-rows']}, 'matches': ['demo: Namespace quillfen, Secret quillfen-postgres']}"
done

# Each check fails on another state's capture.
gui_check_refuses allowed-dark "{'states': {'collector': ['team-denied']}}" denied
gui_check_refuses denied-dark "{'states': {'collector': ['team-allowed']}}" allowed
gui_check_refuses absent-dark "{'texts': ['Give access to a teammate']}" allowed

[ $fail -eq 0 ] && echo "all collector captures look right"
exit $fail
