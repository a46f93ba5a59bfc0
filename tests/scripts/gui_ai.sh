#!/usr/bin/env bash
# Runs the real program under X in capture mode with the AI Copilot tab
# pointed at the demo cluster's crash-looping payments Deployment
# (QUILLFEN_AI_TARGET) and checks what it draws in each state: the notices
# of the settings problems and of no target, idle, analyzing, streaming,
# answered with a follow-up, interrupted by a cancel, the failure card, and
# the same through the fake claude tool; dark and light; and an answer that
# never ends, cut at its cap, and an answer line past its bound. The provider is
# the fake one (plain HTTP, as Ollama), its answer picked by the model name.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin ai
gui_on_display
gui_private_profile

kubeconfig="$work/kubeconfig"
gui_start_demo "$fake" "$kubeconfig"
export KUBECONFIG="$kubeconfig"

# start_provider VAR PIECE_MS : a fake provider; its base URL goes into VAR.
# Not called in a command substitution: the provider's pid must reach this
# shell's gui_pids, or the provider outlives the script.
start_provider() {
  local out="$work/provider-$2.out"
  "$build/tests/fakeprovider/quillfen-fakeprovider" --plain --piece-ms "$2" >"$out" 2>&1 &
  gui_pids+=("$!")
  for _ in $(seq 1 100); do [ -s "$out" ] && break; sleep 0.1; done
  printf -v "$1" '%s' "$(head -1 "$out")"
}
start_provider quick 20
start_provider slow 400
case "$quick $slow" in
  http://127.0.0.1:*" "http://127.0.0.1:*) ;;
  *) echo "FAIL: the fake provider did not start: $quick $slow"; exit 1 ;;
esac
export QUILLFEN_CLAUDE_PATH="$build/tests/fakeprovider/quillfen-fake-claude"

gui_warmup=2
gui_screenshot_checks "$src"
target="QUILLFEN_AI_TARGET=demo/shop/Deployment/payments"
tab="QUILLFEN_START_TAB=tab-ai"
# settings THEME AI-MEMBERS
settings() {
  gui_settings "$1" en "\"default_contexts\": [\"demo\"], \"default_namespaces\": [], \"ai\": {$2}"
}
ollama() { echo "\"provider\": \"ollama\", \"model\": \"$1\", \"base_url\": \"${2:-$quick}\""; }

for theme in dark light; do
  # The notices, first match wins: no provider (even without a target), a
  # key missing, a model missing, then no target.
  settings "$theme" '"provider": "none"'
  capture_async "no-provider-$theme" "{'states': {'ai': ['notice']}, 'texts': ['No AI provider configured', 'Choose an AI provider in Settings to enable the AI Copilot.', 'Open Settings', 'AI Copilot'], 'no_texts': ['No object selected', 'Ask a follow-up question']}" $tab
  settings "$theme" '"provider": "anthropic"'
  capture_async "missing-key-$theme" "{'states': {'ai': ['notice']}, 'texts': ['API key missing', 'Anthropic needs an API key. Add it in Settings to use the AI Copilot.', 'Provider Anthropic (claude-opus-5)']}" $target
  settings "$theme" "$(ollama "")"
  capture_async "incomplete-$theme" "{'states': {'ai': ['notice']}, 'texts': ['AI provider settings incomplete', 'The base URL or the model is missing. Complete them in Settings.']}" $target
  settings "$theme" "$(ollama llama3)"
  capture_async "no-target-$theme" "{'states': {'ai': ['notice']}, 'texts': ['No object selected', 'Right-click an object in the Object List and choose Ask AI.'], 'no_texts': ['Open Settings']}" $tab
  # Ready: idle until Diagnose, with the object in the header and where it lives.
  capture_async "idle-$theme" "{'states': {'ai': ['idle']}, 'texts': ['payments', 'Deployment', 'Diagnose', 'Context demo', 'Namespace shop', 'Provider Ollama (llama3)', 'Run a diagnosis to get an AI analysis of this object.', 'Send'], 'no_texts': ['Clear', 'Cancel']}" $target
  # Running: no head yet; then a first piece and a stream that stalls. The
  # copilot holds the shot until a turn has ended: these two are shots of a
  # turn under way, taken when their warm-up ends.
  settings "$theme" "$(ollama hang-head)"
  WARMUP=8 capture_async "analyzing-$theme" "{'states': {'ai': ['analyzing']}, 'texts': ['Analyzing', 'Cancel'], 'no_texts': ['Clear', 'Run a diagnosis']}" $target QUILLFEN_AI_AUTORUN="$quick" QUILLFEN_CAPTURE_HOLD=off
  settings "$theme" "$(ollama ollama-stall)"
  WARMUP=8 capture_async "streaming-$theme" "{'states': {'ai': ['streaming']}, 'texts': ['1. Most likely cause', 'missing DATABASE_URL', 'Restart count 14, state CrashLoopBackOff', 'Cancel'], 'no_texts': ['Copy answer', 'Analyzing']}" $target QUILLFEN_AI_AUTORUN="$quick/" QUILLFEN_CAPTURE_HOLD=off
  # Answered, then a follow-up answered too.
  settings "$theme" "$(ollama llama3)"
  capture_async "answered-$theme" "{'states': {'ai': ['answered']}, 'texts': ['Most likely cause', 'Why does it restart?', 'Copy answer', 'Clear', 'Diagnose'], 'no_texts': ['Stopped before the end of the answer', 'Cancel']}" $target QUILLFEN_AI_AUTORUN="$quick" QUILLFEN_AI_ASK="Why does it restart?"
  # Cancelled while the slow answer streams: the part received stays.
  settings "$theme" "$(ollama llama3 "$slow")"
  capture_async "interrupted-$theme" "{'states': {'ai': ['answered']}, 'texts': ['Stopped before the end of the answer', 'Copy answer', 'Most likely'], 'no_texts': ['Cancel', 'Diagnosis failed']}" $target QUILLFEN_AI_AUTORUN="$slow" QUILLFEN_AI_CANCEL_MS=600
  # Failures: the key refused (with Open Settings), and a stream that ends
  # in the provider's error after some text.
  settings "$theme" "$(ollama status-401)"
  capture_async "refused-$theme" "{'states': {'ai': ['failed']}, 'texts': ['Diagnosis failed', 'The provider refused the API key (HTTP 401). Check it in Settings.', 'AI provider returned HTTP 401 Unauthorized', 'Retry', 'Open Settings']}" $target QUILLFEN_AI_AUTORUN="$quick"
  settings "$theme" "$(ollama ollama-cut)"
  capture_async "cut-$theme" "{'states': {'ai': ['failed']}, 'texts': ['Diagnosis failed', 'The provider stopped the answer and reported an error.', 'the model runner stopped unexpectedly', 'Stopped before the end of the answer', 'Retry'], 'no_texts': ['Open Settings']}" $target QUILLFEN_AI_AUTORUN="$quick"
  # The claude tool: an answer, and signed out.
  settings "$theme" '"provider": "claude_code", "model": "sonnet"'
  capture_async "claude-answered-$theme" "{'states': {'ai': ['answered']}, 'texts': ['Provider Claude Code (your subscription) (sonnet)', 'Most likely cause', 'Copy answer']}" $target QUILLFEN_AI_AUTORUN=" "
  settings "$theme" '"provider": "claude_code", "model": "claude-signed-out"'
  capture_async "claude-signed-out-$theme" "{'states': {'ai': ['failed']}, 'texts': ['Diagnosis failed', 'The claude CLI is not signed in. Run', 'Retry'], 'no_texts': ['Open Settings']}" $target QUILLFEN_AI_AUTORUN="/"
done
# A provider that never ends its answer, one run of characters without a
# blank: the turn ends at the answer's cap with what came kept, drawn
# wrapped at the panel's edge (no drawn line is longer than the panel).
settings dark "$(ollama ollama-endless-run)"
capture_async "too-long-dark" "{'states': {'ai': ['failed']}, 'texts': ['Diagnosis failed', 'The answer grew past 1 MiB, so the copilot stopped reading it.', 'The answer is longer than 1 MiB', 'Stopped before the end of the answer', 'Retry'], 'matches': ['^(restarting){8,}'], 'no_matches': ['(restarting){300,}'], 'no_texts': ['Open Settings']}" $target QUILLFEN_AI_AUTORUN="$quick"
# An answer line past its bound is refused by the program: the headline says
# so, not that the connection dropped.
settings dark "$(ollama long-line)"
capture_async "line-too-long-dark" "{'states': {'ai': ['failed']}, 'texts': ['Diagnosis failed', 'The provider sent an answer line longer than 1 MiB, so the copilot refused it.', 'An answer line is longer than 1 MiB', 'Retry'], 'no_texts': ['The connection dropped', 'AI stream failed', 'Open Settings']}" $target QUILLFEN_AI_AUTORUN="$quick"
# A target the cluster does not have: the card says the server's sentence as
# kubectl prints it, not the client's whole text with the Status inside it.
said="$(kubectl --context demo -n shop get pod nope 2>&1 | sed -n 's/^Error from server ([A-Za-z]*): //p')"
[ -n "$said" ] || { echo "FAIL: kubectl said nothing of the missing pod"; fail=1; }
settings dark "$(ollama llama3)"
capture_async "unreadable-dark" "{'states': {'ai': ['failed']}, 'texts': ['Diagnosis failed', 'The object could not be read from the cluster, so nothing was sent.', 'Failed to fetch Pod \\'nope\\': $said'], 'no_texts': ['ApiError', '\"kind\":\"Status\"', 'Open Settings']}" QUILLFEN_AI_TARGET=demo/shop/Pod/nope QUILLFEN_AI_AUTORUN="$quick"
gui_join

# Each check fails on another state's capture.
gui_check_refuses idle-dark "{'states': {'ai': ['answered']}}" answered
gui_check_refuses analyzing-dark "{'states': {'ai': ['streaming']}}" streaming
gui_check_refuses answered-dark "{'texts': ['Stopped before the end of the answer']}" interrupted
gui_check_refuses no-target-dark "{'texts': ['No AI provider configured']}" no-provider
gui_check_refuses too-long-dark "{'texts': ['The provider sent an answer line longer than 1 MiB, so the copilot refused it.']}" line-too-long
gui_check_refuses line-too-long-dark "{'texts': ['The object could not be read from the cluster, so nothing was sent.']}" unreadable

[ $fail -eq 0 ] && echo "all copilot captures look right"
exit $fail
