#!/usr/bin/env bash
# The official MCP SDK client and the Inspector's command-line client, at the
# versions pinned in tests/mcp_client/package-lock.json, against `quillfen
# mcp` (stdio), the test tool set served over stdio and HTTP
# (quillfen-mcp-test-server) and, where an X server can be had, the HTTP
# server of a running window switched on in settings.json.
# Arguments: build folder, source folder. Exit 77: node or the pinned
# packages are missing (scripts/setup installs them).
set -uo pipefail
build="$(cd "$1" && pwd)"
src="$(cd "$2" && pwd)"
client="$src/tests/mcp_client"
command -v node >/dev/null 2>&1 || { echo "node is not installed: skipped"; exit 77; }
node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)' ||
  { echo "node $(node --version) is older than 18: skipped"; exit 77; }
for pkg in sdk inspector-cli; do
  [ -f "$client/node_modules/@modelcontextprotocol/$pkg/package.json" ] ||
    { echo "@modelcontextprotocol/$pkg is not installed in tests/mcp_client (scripts/setup): skipped"; exit 77; }
done
source "$src/tests/scripts/gui_lib.bash"
gui_begin mcp-client
gui_private_profile
program="$bin"
server="$build/tests/quillfen-mcp-test-server"
inspector="$client/node_modules/@modelcontextprotocol/inspector-cli/build/index.js"
fail=0
run() { (cd "$client" && timeout 120 "$@") || fail=1; }
# inspect WHAT EXPECTED ARGS... : one Inspector call whose output holds EXPECTED.
inspect() {
  local what="$1" expected="$2" out
  shift 2
  # It finds its own package.json from the working folder.
  out="$(cd "$(dirname "$inspector")" && timeout 60 node "$inspector" "$@" 2>"$work/inspector.err")"
  if grep -q -- "$expected" <<<"$out"; then
    echo "ok inspector: $what"
  else
    echo "FAIL inspector: $what"; echo "$out" | head -20; head -20 "$work/inspector.err"; fail=1
  fi
}

# The program's own stdio server, then the test tools over stdio.
run node check.mjs stdio "$program" mcp
MCP_TOOLS=test run node check.mjs stdio "$server" stdio
inspect "tools/list through quillfen mcp" '"tools"' "$program" mcp --method tools/list
inspect "tools/call over stdio" '"text": "hi"' "$server" stdio --method tools/call --tool-name echo --tool-arg text=hi

# The test tools over HTTP.
token="quillfen_$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')"
coproc HTTP { "$server" http 0 "$token"; }
gui_pids+=("$HTTP_PID")
read -r port <&"${HTTP[0]}"
url="http://127.0.0.1:$port/mcp"
MCP_TOOLS=test run node check.mjs http "$url" "$token"
inspect "tools/list over HTTP" '"name": "slow"' "$url" --transport http --header "Authorization: Bearer $token" --method tools/list
inspect "tools/call over HTTP" '"text": "slept"' "$url" --transport http --header "Authorization: Bearer $token" \
  --method tools/call --tool-name slow --tool-arg ms=10

# A running window with the HTTP server on: its settings and its token made
# beforehand in the same profile, so the window reads them.
[ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1 && gui_private_display
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  window_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  window_token="$("$server" window "$window_port")"
  KUBECONFIG="$work/none" timeout 120 "$program" >"$work/window.out" 2>&1 &
  gui_pids+=("$!")
  for _ in $(seq 1 150); do
    curl -s -o /dev/null "http://127.0.0.1:$window_port/mcp" 2>/dev/null && break
    sleep 0.2
  done
  run node check.mjs http "http://127.0.0.1:$window_port/mcp" "$window_token"
  inspect "tools/list through the window's HTTP server" '"tools"' "http://127.0.0.1:$window_port/mcp" \
    --transport http --header "Authorization: Bearer $window_token" --method tools/list
else
  echo "no X server: the window's HTTP server is not checked"
fi

[ $fail -eq 0 ] && echo "the SDK client and the Inspector agree with the server"
exit $fail
