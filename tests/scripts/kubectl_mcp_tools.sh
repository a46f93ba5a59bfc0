#!/usr/bin/env bash
# The MCP SDK client calls every tool of `quillfen mcp` over stdio against
# the fake cluster, with kubectl reading the same cluster beside it
# (tests/mcp_client/tools.mjs). Exit 77: kubectl, node or the pinned SDK is
# missing (scripts/setup installs the SDK).
src="$(cd "$2" && pwd)"
client="$src/tests/mcp_client"
command -v node >/dev/null 2>&1 || { echo "node is not installed: skipped"; exit 77; }
[ -f "$client/node_modules/@modelcontextprotocol/sdk/package.json" ] ||
  { echo "@modelcontextprotocol/sdk is not installed in tests/mcp_client (scripts/setup): skipped"; exit 77; }
source "$src/tests/fakecluster/kubectl_env.bash"
build="$(cd "$build" && pwd)"

wait_for "CrashLoopBackOff|Error" k get pods -n shop -l app=payments --no-headers ||
  fail "the payments pod never crashed"
wait_for "frontend +[1-9]" k get deploy -n shop || fail "frontend never became ready"
# The profile's settings file, made by the program's own writer.
"$build/tests/quillfen-mcp-test-server" window 0 >/dev/null || fail "could not write the settings"
settings="$(find "$XDG_CONFIG_HOME" -name settings.json | head -1)"
[ -n "$settings" ] || fail "no settings file under $XDG_CONFIG_HOME"
(cd "$client" && KUBECTL="$KUBECTL" timeout 300 node tools.mjs "$build/app/quillfen" "$settings") ||
  fail "the tools disagree with kubectl"
