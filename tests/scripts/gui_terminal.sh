#!/usr/bin/env bash
# Runs the real program under X in capture mode against the fake demo
# cluster, whose terminal execs run real programs in a pseudo-terminal, and
# checks what the terminal tab drew: connecting, connected (a shell printing colours,
# 256 colours, truecolor and wide characters), ended (without and with a
# reason), failed (a pod that does not exist), and output that would hang
# libvterm, in the dark and light theme.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin terminal
gui_on_display
gui_private_profile
export KUBECONFIG="$work/kubeconfig"
gui_start_demo "$fake" "$KUBECONFIG" --pty-exec
# The terminal holds the shot until its shell is opened and given its
# input, and an ended one's reason is in; what the shell prints for its
# input, or its end, each shot waits to see drawn (`gui_await`: the states
# and texts its check looks for), however long the shell takes. Twelve
# short captures: all at once.
gui_warmup=2
gui_await=1
export QUILLFEN_GUI_PARALLEL="${QUILLFEN_GUI_PARALLEL:-12}"
gui_screenshot_checks "$src"

# A second kubeconfig whose API server accepts connections and never answers
# holds an opening in Connecting for as long as a capture takes.
python3 - "$work/stall.port" <<'PY' &
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
with open(sys.argv[1], "w") as f:
    f.write(str(s.getsockname()[1]))
held = []
while True:
    held.append(s.accept()[0])
PY
gui_pids+=("$!")
for _ in $(seq 1 50); do [ -s "$work/stall.port" ] && break; sleep 0.1; done
cat >"$work/stall.kubeconfig" <<YAML
apiVersion: v1
kind: Config
current-context: stall
contexts:
- name: stall
  context: {cluster: stall, user: stall, namespace: shop}
clusters:
- name: stall
  cluster: {server: "https://127.0.0.1:$(cat "$work/stall.port")", insecure-skip-tls-verify: true}
users:
- name: stall
  user: {token: not-a-secret}
YAML

frontend="$(kubectl get pods -n shop -o name 2>/dev/null | sed -n 's|^pod/\(frontend-.*\)|\1|p' | head -1)"
[ -n "$frontend" ] || { echo "FAIL: the demo has no frontend pod"; exit 1; }
pod="shop/$frontend"
colours='printf "\033[1;31mred \033[32mgreen \033[38;5;208morange \033[38;2;90;140;250mtruecolor \033[7minverse\033[0m \342\224\214\342\224\200\342\224\220 \344\270\255\n"; for i in 1 2 3; do echo "file $i" > "f$i.txt"; done; ls -la; printf "\033[44m%60s\033[0m\n" " "'

hostile='printf "\n\342\200\213\033#8\033[b"; echo the shell answers $((6 * 7))'

for theme in dark light; do
  gui_settings "$theme" en
  # Connecting: an opening whose API server never answers.
  capture_async "connecting-$theme" "{'states': {'window': ['$theme'], 'terminal': ['connecting']}, 'texts': {'terminal': ['Connecting…']}}" QUILLFEN_START_TAB=tab-terminal QUILLFEN_POD="$pod" \
    KUBECONFIG="$work/stall.kubeconfig:$KUBECONFIG" QUILLFEN_CAPTURE_HOLD=off
  # Connected: a shell that printed colours, a listing and a blue bar.
  capture_async "connected-$theme" "{'states': {'window': ['$theme'], 'terminal': ['connected']}, 'texts': {'terminal': ['Connected', 'red green orange truecolor inverse ┌─┐ 中', 'f3.txt']}}" QUILLFEN_START_TAB=tab-terminal QUILLFEN_POD="$pod" \
    QUILLFEN_TERM_INPUT="$colours"
  # Ended: the shell exits; with a failing exit code the reason shows in red.
  capture_async "ended-$theme" "{'states': {'window': ['$theme'], 'terminal': ['ended']}, 'texts': {'terminal': ['The shell has ended.', 'Reconnect']}}" QUILLFEN_START_TAB=tab-terminal QUILLFEN_POD="$pod" \
    QUILLFEN_TERM_INPUT="exit"
  capture_async "ended-reason-$theme" "{'states': {'window': ['$theme'], 'terminal': ['ended']}, 'texts': {'terminal': ['The shell has ended: command terminated with non-zero exit code']}}" QUILLFEN_START_TAB=tab-terminal QUILLFEN_POD="$pod" \
    QUILLFEN_TERM_INPUT="exit 3"
  # Output that would hang libvterm: a zero-width character, the screen
  # filled with E (DECALN) and a REP that has no character to repeat; the
  # shell's next line still shows.
  capture_async "hostile-$theme" "{'states': {'window': ['$theme'], 'terminal': ['connected']}, 'texts': {'terminal': ['EEEEEEEEEEEEEEEEEEEE', 'the shell answers 42']}}" QUILLFEN_START_TAB=tab-terminal QUILLFEN_POD="$pod" \
    QUILLFEN_TERM_INPUT="$hostile"
  # Failed: the red title and the server's sentence, with Reconnect.
  capture_async "failed-$theme" "{'states': {'window': ['$theme'], 'terminal': ['failed']}, 'texts': {'terminal': ['Terminal unavailable', 'pods \"no-such-pod\" not found', 'Reconnect']}}" QUILLFEN_START_TAB=tab-terminal QUILLFEN_POD=shop/no-such-pod
done
gui_join

# Each check fails on another state's capture.
gui_check_refuses connected-dark "{'texts': {'terminal': ['EEEEEEEEEEEEEEEEEEEE', 'the shell answers 42']}}" hostile

[ $fail -eq 0 ] && echo "all terminal tab captures look right"
exit $fail
