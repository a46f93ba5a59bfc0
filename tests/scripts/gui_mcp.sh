#!/usr/bin/env bash
# Runs the real program under X in capture mode with the MCP section in the
# Settings tab (QUILLFEN_SETTINGS_SECTION=mcp) and checks what it draws in
# each state: the HTTP server stopped, listening (also with a call in its
# log), its port in use, failed; the token missing, masked and copied; the
# contexts loading, loaded and failed; Secret values and actions on and
# off; every client snippet over stdio and HTTP with the token masked; the regenerate question; dark and
# light. The listening capture is also called over HTTP meanwhile: the old
# token refused after a regeneration is the panel test's (tests/mcp_panel_test.cpp).
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin mcp
gui_on_display
gui_private_profile

kubeconfig="$work/kubeconfig"
gui_start_demo "$fake" "$kubeconfig"
export KUBECONFIG="$kubeconfig"

gui_warmup=2
gui_screenshot_checks "$src"
# A free port of its own for each capture that listens: they run side by side.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port="$(free_port)"
program="$(realpath "$bin")"
section="QUILLFEN_START_TAB=tab-settings QUILLFEN_SETTINGS_SECTION=mcp"
# settings THEME HTTP SECRETS ACTIONS [CONTEXTS]
settings() {
  gui_settings "$1" en "\"default_contexts\": [\"demo\"], \"default_namespaces\": [], \"mcp\": {\"http_enabled\": $2, \"http_port\": $port, \"expose_secret_values\": $3, \"allow_actions\": $4, \"contexts\": ${5:-[]}}"
}

for theme in dark light; do
  # Off: stopped, no token yet, the demo's contexts, both switches off, the
  # stdio snippets.
  settings "$theme" false false false
  capture_async "stopped-$theme" "{'states': {'mcp': ['stopped', 'token-missing', 'contexts-loaded', 'contexts-all', 'secrets-off', 'actions-off', 'transport-stdio']}, 'no_states': {'mcp': ['listening']}, 'texts': ['HTTP server off. The stdio command works without it.', 'Generated when the HTTP server is first turned on.', 'claude mcp add quillfen --env', 'Clients can only read.'], 'no_texts': ['No call yet.']}" $section
  # On, with Secret values and actions: listening, the token masked, the
  # HTTP snippets carrying the masked token only.
  port="$(free_port)"
  settings "$theme" true true true
  capture_async "listening-$theme" "{'states': {'mcp': ['listening', 'token-masked', 'secrets-on', 'actions-on', 'transport-http']}, 'texts': ['Listening on http://127.0.0.1:$port/mcp', 'No call yet.', 'quillfen_\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022', 'Secret values reach the client', 'Clients can delete objects', 'claude mcp add --transport http quillfen http://127.0.0.1:$port/mcp'], 'no_matches': ['quillfen_[0-9a-f]{64}']}" $section QUILLFEN_MCP_TRANSPORT=http
  # With a call in its log: the count, the tool, the client.
  port="$(free_port)"
  settings "$theme" true false false
  capture_async "listening-calls-$theme" "{'states': {'mcp': ['listening']}, 'texts': ['Listening on http://127.0.0.1:$port/mcp'], 'matches': ['1 call since the app started. Last: list_pods, .*, from Capture Client'], 'no_texts': ['No call yet.']}" $section QUILLFEN_MCP_CALLED=list_pods
  # Copied: the token's note, then a snippet's.
  port="$(free_port)"
  settings "$theme" true true true
  capture_async "token-copied-$theme" "{'states': {'mcp': ['token-copied', 'listening']}, 'texts': ['Copied']}" $section QUILLFEN_MCP_COPIED=token
  port="$(free_port)"
  settings "$theme" true true true
  capture_async "snippet-copied-$theme" "{'states': {'mcp': ['snippet-copied']}, 'no_states': {'mcp': ['token-copied']}, 'texts': ['Copied']}" $section QUILLFEN_MCP_COPIED=cursor QUILLFEN_MCP_TRANSPORT=http QUILLFEN_MCP_SCROLL=end
  port="$(free_port)"
  settings "$theme" true true true
  capture_async "regenerate-$theme" "{'texts': ['Regenerate the access token?', 'Every client configured with the current token loses access']}" $section QUILLFEN_MCP_ASK=regenerate
  # The lower snippets, both transports: Claude Desktop (mcp-remote pinned
  # over HTTP) and Cursor (no "type").
  settings "$theme" false false false
  # Some contexts chosen, in the order they were ticked; one the kubeconfig
  # no longer lists has no checkbox.
  settings "$theme" false false false '["demo-viewer", "demo", "gone"]'
  capture_async "contexts-some-$theme" "{'states': {'mcp': ['contexts-some', 'contexts-loaded']}, 'texts': ['demo-token', 'demo-second', 'demo-viewer'], 'no_texts': ['gone']}" $section
  # HTTP chosen while the server is off: the note, and the texts without a token.
  capture_async "http-off-$theme" "{'states': {'mcp': ['transport-http', 'stopped']}, 'texts': ['Turn on the HTTP server above for this configuration to work.', \"--header 'Authorization: Bearer '\"]}" $section QUILLFEN_MCP_TRANSPORT=http
  capture_async "snippets-stdio-$theme" "{'states': {'mcp': ['transport-stdio']}, 'texts': ['Merge into %APPDATA%\\\\Claude\\\\claude_desktop_config.json', 'Merge into ~/.cursor/mcp.json', '\"command\": \"$program\"', '\"KUBECONFIG\": \"$kubeconfig\"'], 'no_texts': ['mcp-remote', 'Claude Desktop reaches HTTP servers']}" $section QUILLFEN_MCP_SCROLL=end
  capture_async "snippets-http-$theme" "{'states': {'mcp': ['transport-http']}, 'texts': ['\"mcp-remote@0.15.1\",', '\"Authorization:Bearer \"', 'Claude Desktop reaches HTTP servers through mcp-remote', '\"url\": \"http://127.0.0.1:$port/mcp\"'], 'no_texts': ['KUBECONFIG']}" $section QUILLFEN_MCP_SCROLL=end QUILLFEN_MCP_TRANSPORT=http
done
gui_join

# The port held by another program: PortInUse with Retry. The captures
# start once it listens (it says so in a file), not after a guessed pause
# that a busy machine could outlast.
python3 -c "
import socket, time, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $port)); s.listen(1)
open(sys.argv[1], 'w').write('listening')
time.sleep(120)" "$work/holder.ready" &
holder=$!
gui_pids+=("$holder")
for _ in $(seq 1 100); do [ -s "$work/holder.ready" ] && break; sleep 0.1; done
[ -s "$work/holder.ready" ] || { echo "FAIL: nothing came to hold port $port"; fail=1; }
for theme in dark light; do
  settings "$theme" true false false
  capture_async "port-in-use-$theme" "{'states': {'mcp': ['port-in-use']}, 'texts': ['Port $port is already in use: pick another port.', 'Retry']}" $section
done
gui_join
kill "$holder" 2>/dev/null

# A local key that cannot be read: no token, Error with the reason.
for theme in dark light; do
  settings "$theme" true false false
  printf short >"$appdir/.key"
  capture_async "failed-$theme" "{'states': {'mcp': ['error']}, 'texts': ['Cannot listen on port $port: Invalid encryption key length', 'Cannot store the token: Invalid encryption key length', 'Retry']}" $section
  rm -f "$appdir/.key" "$appdir/mcp-token.enc"
done
gui_join

# The kubeconfig: a pipe nobody writes (its read never ends: loading), and a
# file that is not a kubeconfig (failed).
mkfifo "$work/never.kubeconfig"
printf 'apiVersion: v1\nkind: Config\ncontexts: [oops\n' >"$work/broken.kubeconfig"
for theme in dark light; do
  settings "$theme" false false false
  KUBECONFIG="$work/never.kubeconfig" capture_async "contexts-loading-$theme" "{'states': {'mcp': ['contexts-loading']}, 'texts': ['Loading contexts...']}" $section QUILLFEN_CAPTURE_HOLD=off
  KUBECONFIG="$work/broken.kubeconfig" capture_async "contexts-failed-$theme" "{'states': {'mcp': ['contexts-failed']}, 'texts': ['Cannot read the kubeconfig:']}" $section
done
gui_join

# Each check fails on another state's capture.
gui_check_refuses stopped-dark "{'states': {'mcp': ['listening']}}" listening
gui_check_refuses listening-dark "{'states': {'mcp': ['stopped']}}" stopped
gui_check_refuses port-in-use-dark "{'states': {'mcp': ['error']}}" failed
gui_check_refuses failed-dark "{'states': {'mcp': ['port-in-use']}}" port-in-use
gui_check_refuses contexts-failed-dark "{'states': {'mcp': ['contexts-loading']}}" contexts-loading

[ $fail -eq 0 ] && echo "all MCP panel captures look right"
exit $fail
