#!/usr/bin/env bash
# Runs the real program under X in capture mode with several presets and
# checks what each frame drew (the window's theme, the language of its
# texts, the palette, the share dialog, the scope bar), what the program
# wrote on standard error, and the first start of scripts/run without a
# kubeconfig.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
source "$src/tests/scripts/gui_lib.bash"
gui_begin capture
gui_on_display
# Never the real profile, and no kubeconfig.
gui_private_profile
unset KUBECONFIG
gui_screenshot_checks "$src"

# The captures run side by side (capture_async, each in a copy of the
# profile as it is when it starts), three seconds of warm-up unless named.
gui_warmup=3
# The dark theme, the menu bar and the object list's tab; the frame log
# reports frames and repaint causes (looked at once the captures are done).
gui_settings dark en
WARMUP=14 capture_async dark "{'states': {'window': ['dark']}, 'texts': {'window': ['Quillfen Diagnostics Graph View', 'Object List'], 'pods': ['No context selected']}, 'no_views': ['palette', 'share']}" \
  QUILLFEN_FRAME_LOG=
# The command palette with a query: the matching actions.
capture_async palette "{'states': {'window': ['dark']}, 'texts': {'palette': ['Reset layout']}, 'no_texts': {'palette': ['Share Quillfen']}}" \
  QUILLFEN_PALETTE_QUERY=layout
# The share dialog.
capture_async share "{'states': {'window': ['dark']}, 'texts': {'share': ['Share Quillfen']}, 'no_views': ['palette']}" QUILLFEN_START_DIALOG=share
# The light theme in French, the high-contrast one in German.
gui_settings light fr
capture_async light "{'states': {'window': ['light']}, 'texts': {'window': ['Nouveau canevas'], 'pods': ['Aucun contexte sélectionné']}}"
gui_settings contrast de
capture_async contrast "{'states': {'window': ['contrast']}, 'texts': {'share': ['Quillfen teilen']}}" QUILLFEN_START_DIALOG=share
# Japanese: the palette's texts in the CJK fallback face.
gui_settings dark ja
WARMUP=4 capture_async japanese "{'states': {'window': ['dark']}, 'matches': {'palette': ['[\\u3040-\\u30ff\\u4e00-\\u9fff]{2,}']}}" QUILLFEN_PALETTE_QUERY=
gui_settings dark en
# The scope bar below the menu bar, against the demo cluster: two chosen
# contexts with their names, and the namespaces button with its count; the
# palette's contexts group lists every context of the demo kubeconfig.
export KUBECONFIG="$work/kubeconfig"
gui_start_demo "$fake" "$KUBECONFIG"
gui_settings dark en '"default_contexts": ["demo", "demo-second"]'
WARMUP=6 capture_async scope "{'matches': {'window': [r'Contexts 2 demo demo-second Namespaces \\d+']}, 'no_texts': {'window': ['no kubeconfig']}, 'no_views': ['palette']}"
WARMUP=6 capture_async palette-contexts "{'texts': {'palette': ['demo-second', 'demo-viewer']}, 'no_texts': {'palette': ['Reset layout']}}" \
  QUILLFEN_PALETTE_QUERY=ctx
# The first start without a kubeconfig: scripts/run starts the demo cluster
# as --demo does and says so on the terminal and in the header; a real
# kubeconfig wins (the demo one of the script, its context "demo").
gui_join
run_capture() {
  local name="$1"; shift
  env "$@" QUILLFEN_BUILD_DIR="$build" QUILLFEN_RUN_PREBUILT=1 QUILLFEN_CAPTURE="$work/$name.png" \
    QUILLFEN_CAPTURE_WARMUP=6 timeout 90 bash "$src/scripts/run" >"$work/$name.out" 2>"$work/$name.err"
  if ! grep -qx "capture: wrote $work/$name.png" "$work/$name.err"; then
    echo "FAIL $name: no capture"; cat "$work/$name.out" "$work/$name.err"; fail=1; return 1
  fi
}
# fresh_profile NAME : HOME and the XDG folders of a first start.
fresh_profile() {
  local d="$work/fresh-$1" v
  for v in home config data cache state; do mkdir -p "$d/$v"; done
  echo "HOME=$d/home XDG_CONFIG_HOME=$d/config XDG_DATA_HOME=$d/data XDG_CACHE_HOME=$d/cache XDG_STATE_HOME=$d/state"
}
# shellcheck disable=SC2046
if run_capture first-start -u KUBECONFIG $(fresh_profile first-start); then
  grep -q "No kubeconfig was found" "$work/first-start.err" ||
    { echo "FAIL first-start: the terminal does not say why the demo started"; fail=1; }
  check first-start "{'texts': {'window': ['demo cluster: no kubeconfig was found']}, 'matches': {'window': [r'Contexts 1 demo Namespaces \\d+']}}"
fi
# shellcheck disable=SC2046
if run_capture real-kubeconfig $(fresh_profile real) KUBECONFIG="$KUBECONFIG"; then
  grep -q "Demo cluster running" "$work/real-kubeconfig.out" &&
    { echo "FAIL real-kubeconfig: a demo cluster started beside a real kubeconfig"; fail=1; }
  check real-kubeconfig "{'matches': {'window': [r'Contexts 1 demo Namespaces \\d+']}, 'no_texts': {'window': ['no kubeconfig']}, 'no_views': ['palette']}"
fi
kill "$fake_pid" 2>/dev/null
unset KUBECONFIG

if grep -qx "capture: wrote $work/dark.png" "$work/dark.err" 2>/dev/null; then
  grep -Eq '^frames: [0-9]+ in [0-9.]+ s$' "$work/dark.err" || { echo "FAIL dark: no frame count"; fail=1; }
  grep -Eq '^  repaint cause x[0-9]+: .*capture' "$work/dark.err" || { echo "FAIL dark: no repaint causes"; fail=1; }
fi
# A capture into a folder that does not exist: the message, and the window closes.
env QUILLFEN_CAPTURE="$work/missing/x.png" QUILLFEN_CAPTURE_WARMUP=0 timeout 60 "$bin" \
  >"$work/missing.out" 2>"$work/missing.err"
grep -q "^capture: cannot write $work/missing/x.png: " "$work/missing.err" ||
  { echo "FAIL: no cannot-write message"; cat "$work/missing.err"; fail=1; }

# A driver that makes an OpenGL 3.3 context but cannot compile the interface's
# shaders (Mesa told to accept no shading language past 1.30): the program
# ends with the driver's reason instead of showing an empty window, on
# standard error and in its log file (a data folder of its own, so the log
# holds this start alone), read as JSON lines.
env MESA_GL_VERSION_OVERRIDE=3.3 MESA_GLSL_VERSION_OVERRIDE=130 QUILLFEN_CAPTURE="$work/no-shaders.png" \
  XDG_DATA_HOME="$work/no-shaders-data" timeout 60 "$bin" >"$work/no-shaders.out" 2>"$work/no-shaders.err"
code=$?
[ "$code" -eq 1 ] || { echo "FAIL no-shaders: exit $code, not 1"; fail=1; }
no_shaders="the window cannot be drawn: the graphics driver cannot compile the interface's shaders (GLSL 3.30 is needed): "
grep -q "^Error: $no_shaders.*GLSL 3.30 is not supported" "$work/no-shaders.err" ||
  { echo "FAIL no-shaders: no message naming the cause"; cat "$work/no-shaders.err"; fail=1; }
[ ! -e "$work/no-shaders.png" ] || { echo "FAIL no-shaders: a capture was written"; fail=1; }
logged="$(python3 - "$work/no-shaders-data" "$no_shaders" <<'PY'
import json, pathlib, sys
data, reason = sys.argv[1], sys.argv[2]
logs = sorted(pathlib.Path(data).rglob("*.log"))
lines = [json.loads(l) for f in logs for l in f.read_text().splitlines() if l.strip()]
found = [l for l in lines if l["level"] == "ERROR" and l["message"].startswith(reason)
         and "GLSL 3.30 is not supported" in l["message"]]
print(len(found) if logs else "no log file")
PY
)"
[ "$logged" = 1 ] || { echo "FAIL no-shaders: the reason is not in the log file once ($logged)"; fail=1; }

[ $fail -eq 0 ] && echo "all GUI captures look right"
exit $fail
