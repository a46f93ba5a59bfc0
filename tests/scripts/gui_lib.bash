# Shared steps of the GUI capture scripts, sourced by them (not a test of its
# own). The sourcing script sets `build` and `src`, then calls gui_begin.

# gui_begin NAME : the program (`bin`), the fake server (`fake`) and a work
# folder (`work`, /tmp/quillfen-gui-NAME.*). At exit every process in
# `gui_pids` is ended, the captures are copied to $QUILLFEN_GUI_KEEP when it
# names a folder, and the work folder goes.
gui_pids=()
gui_begin() {
  bin="${QUILLFEN_GUI_PROGRAM:-$build/app/quillfen}"
  fake="$build/tests/fakecluster/quillfen-fakecluster"
  work="$(mktemp -d "/tmp/quillfen-gui-$1.XXXXXX")"
  trap gui_end EXIT
  # One GL shader cache for the run's captures: in its private profile's
  # empty cache each program start compiled the software GL's shaders again,
  # a fifth of a capture's CPU. The cache is keyed by the driver's build and
  # the shader, and made for programs sharing it side by side.
  export MESA_SHADER_CACHE_DIR="$build/tests/gl-shader-cache"
  mkdir -p "$MESA_SHADER_CACHE_DIR"
}
gui_end() {
  local pid
  for pid in "${gui_pids[@]}"; do kill "$pid" 2>/dev/null; done
  # Captures still running side by side end with their servers gone; the
  # work folder goes only after them.
  for pid in "${gui_async_pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "${QUILLFEN_GUI_KEEP:-}" ] && cp "$work"/*.png "$work"/*.json "$work"/*.spec "$QUILLFEN_GUI_KEEP"/ 2>/dev/null
  rm -rf "$work"
}

# gui_on_display : without a display, starts a private X server (Xvfb) for
# this script; skips (77) when none can be had. Sets `screen`.
gui_on_display() {
  if [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb >/dev/null 2>&1 || { echo "no X server and no Xvfb: skipped"; exit 77; }
    # Servers started side by side can race for the same free display and
    # one of them gives up: a few more starts before the script skips.
    local attempt
    for attempt in 1 2 3 4 5; do
      gui_private_display && break
      [ "$attempt" -eq 5 ] && { echo "no private X server started: skipped"; exit 77; }
      echo "private X server start $attempt failed: trying again"
      sleep "0.$((RANDOM % 9 + 1))"
    done
  fi
  # A shared server started without -noreset resets whenever its last client
  # leaves and refuses connections meanwhile: ask again for a few seconds.
  local _
  for _ in $(seq 1 25); do
    screen="$(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2; exit}')"
    [ -n "$screen" ] && break
    sleep 0.2
  done
  [ -n "$screen" ] || { echo "the X server does not answer: skipped"; exit 77; }
}

# gui_private_display [NAME] : an Xvfb that picks its own free display
# number (-displayfd): scripts started side by side, and other users'
# servers, cannot race for one number as a number chosen before the start
# could. Only holders of the script's random cookie may connect. The server
# ends with the script (`gui_pids`). NAME keeps a second server's files apart
# from the first one's.
gui_private_display() {
  local cookie number="" server
  export XAUTHORITY="$work/Xauthority${1:-}"
  rm -f "$XAUTHORITY"
  cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  # The server takes every cookie of the file whatever display it names;
  # the number is not known before the start.
  xauth -q -f "$XAUTHORITY" add :0 . "$cookie" 2>/dev/null || return 1
  Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$work/display${1:-}" >"$work/xvfb${1:-}.log" 2>&1 &
  server=$!
  gui_pids+=("$server")
  for _ in $(seq 1 100); do
    number="$(tr -dc 0-9 <"$work/display${1:-}")"
    [ -n "$number" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$number" ]; then
    cat "$work/xvfb${1:-}.log"
    kill "$server" 2>/dev/null
    return 1
  fi
  xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie" 2>/dev/null || return 1
  export DISPLAY=":$number"
}

# gui_screen_tools NAME : whether the tools of a check that clicks what the
# window shows are there (xdotool moves and clicks, xwd grabs the screen;
# scripts/setup installs both). A check without them fails: skipped, it
# would pass unseen.
gui_screen_tools() {
  local tool
  for tool in xdotool xwd; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL $1: no $tool (scripts/setup installs it)"; return 1; }
  done
}

# gui_grab_screen OUT.ppm : the screen as a binary PPM.
gui_grab_screen() { python3 "$src/tests/scripts/screen_grab.py" grab "$1"; }

# gui_private_profile : HOME and the XDG folders inside $work, never the real
# profile. Sets `appdir`, the program's settings folder.
gui_private_profile() {
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  appdir="$XDG_CONFIG_HOME/com.quillfen.quillfen-app"
  mkdir -p "$appdir"
}

# gui_settings THEME LANGUAGE [MEMBERS] : writes the user's settings with that
# theme and language, and further JSON members when given.
gui_settings() {
  cat >"$appdir/settings.json" <<JSON
{
  "refresh_interval_ms": 5000,
  "auto_refresh_enabled": true,
  "pod_logs_streaming_default": true,
  "show_request_info": false,
  "events_refresh_interval_ms": 10000,${3:+
  $3,}
  "theme": "$1",
  "language": "$2"
}
JSON
}

# gui_start_demo FAKE KUBECONFIG [FLAGS...] : starts the fake demo cluster
# writing that kubeconfig and waits for it. Sets `fake_pid`; exits when it
# does not start.
gui_start_demo() {
  # QUILLFEN_GUI_FAKE_FLAGS: more flags for it, such as --answer-delay 2000
  # to see which captures do not wait for their data (docs/TESTING.md).
  # shellcheck disable=SC2086
  "$1" --demo --kubeconfig "$2" "${@:3}" ${QUILLFEN_GUI_FAKE_FLAGS:-} >"$work/fake.log" 2>&1 &
  fake_pid=$!
  gui_pids+=("$fake_pid")
  for _ in $(seq 1 100); do [ -s "$2" ] && break; sleep 0.1; done
  [ -s "$2" ] || { echo "FAIL: the fake cluster did not start"; cat "$work/fake.log"; exit 1; }
}

# gui_start_big KUBECONFIG : starts the fake's generated cluster of 10,000
# pods (context "big") writing that kubeconfig and waits for it; when it
# does not start, says so with its log, sets `fail` and fails.
gui_start_big() {
  "$fake" --generate namespaces=200,pods=10000,deployments=2000,nodes=50,events=1000 \
    --kubeconfig "$1" --context big >"$work/big.log" 2>&1 &
  gui_pids+=("$!")
  for _ in $(seq 1 600); do [ -s "$1" ] && break; sleep 0.1; done
  [ -s "$1" ] && return 0
  echo "FAIL: the generated cluster did not start"; cat "$work/big.log"; fail=1
  return 1
}

# gui_screenshot_checks SRC : sets up `capture NAME ENV...` and `check NAME
# SPEC` (what the capture drew, tests/scripts/capture_check.py). A capture
# waits ${WARMUP:-$gui_warmup} frames; failures set `fail`.
gui_screenshot_checks() {
  fail=0
}
capture() {
  gui_join
  gui_capture_now "$@"
}
# The program's time limit: its warm-up, the longest a view may hold the shot
# past it while its data comes in (60 s, app/window/app_state.cpp), and a
# start and an exit on a busy machine.
gui_capture_now() {
  local name="$1" warmup="${WARMUP:-$gui_warmup}" started=$SECONDS; shift
  # QUILLFEN_GUI_WARMUP_MAX: every warm-up at most that long, to see which
  # captures rely on theirs (docs/TESTING.md).
  [ -n "${QUILLFEN_GUI_WARMUP_MAX:-}" ] && [ "$warmup" -gt "$QUILLFEN_GUI_WARMUP_MAX" ] &&
    warmup=$QUILLFEN_GUI_WARMUP_MAX
  env QUILLFEN_CAPTURE="$work/$name.png" QUILLFEN_CAPTURE_WARMUP="$warmup" "$@" \
    timeout $((warmup + 60 + 40)) "$bin" >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  if [ $rc -ne 0 ] || ! grep -qx "capture: wrote $work/$name.png" "$work/$name.err"; then
    echo "FAIL $name: exit code $rc after $((SECONDS - started)) s"; cat "$work/$name.err"; fail=1; return 1
  fi
}
check() {
  # Kept with the captures, for `capture_check.py cross`.
  [ -n "${QUILLFEN_GUI_KEEP:-}" ] && printf '%s\n' "$2" >"$work/$1.spec"
  gui_checker spec "$work/$1.png" "$screen" "$2" || fail=1
}

# gui_check_refuses CAPTURE SPEC WHAT : SPEC must fail on CAPTURE (a check
# that passes on another state's capture checks nothing); sets `fail` when not.
gui_check_refuses() {
  if gui_checker spec "$work/$1.png" "$screen" "$2" >/dev/null 2>&1; then
    echo "FAIL: the $3 check passes on the $1 capture"; fail=1
  fi
}

# What a capture's frame drew (NAME.json beside NAME.png, written by the
# program in capture mode): per view ("window", or a tab's id without "tab-":
# "pods", "logs", "graph", "diag-timeline", ...) its states and the lines of
# text it put on screen. CAPTURE is a capture's name in $work or the path of
# its PNG; VIEW, where optional, empty or left out means any view. A refusal
# naming a view needs that view to have drawn. A failure prints the view's
# lines and sets `fail`. In `check NAME SPEC`, the SPEC keys 'texts',
# 'no_texts', 'matches', 'no_matches', 'states', 'no_states' and 'views' do
# the same (tests/scripts/capture_check.py).
gui_drawn_checker="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/capture_check.py"
# The checker needs the standard library only: without `site` (-S) Python
# starts in half the CPU (no site-packages' .pth files), and it runs once a
# check.
gui_checker() { python3 -S "$gui_drawn_checker" "$@"; }
gui_capture_png() { case "$1" in *.png) echo "$1" ;; *) echo "$work/$1.png" ;; esac; }
gui_drawn() { gui_checker drawn "$(gui_capture_png "$1")" "$2" "$3" "$4" || fail=1; }
# gui_expect_text CAPTURE TEXT [VIEW] : a drawn line holds TEXT.
gui_expect_text() { gui_drawn "$1" text "${3:-}" "$2"; }
# gui_refute_text CAPTURE TEXT [VIEW] : no drawn line holds TEXT.
gui_refute_text() { gui_drawn "$1" no-text "${3:-}" "$2"; }
# gui_expect_match CAPTURE REGEX [VIEW] / gui_refute_match : by Python regex.
gui_expect_match() { gui_drawn "$1" match "${3:-}" "$2"; }
gui_refute_match() { gui_drawn "$1" no-match "${3:-}" "$2"; }
# gui_expect_state CAPTURE VIEW STATE / gui_refute_state CAPTURE VIEW STATE
gui_expect_state() { gui_drawn "$1" state "$2" "$3"; }
gui_refute_state() { gui_drawn "$1" no-state "$2" "$3"; }
# gui_show_drawn CAPTURE [VIEW] : prints what was drawn (for writing checks).
# A check must fail on every other state's capture: with QUILLFEN_GUI_KEEP
# set, each `check` spec is kept beside its capture, and
# `tests/scripts/capture_check.py cross FOLDER` names every spec that also
# passes on another capture of the folder.
gui_show_drawn() { gui_checker show "$(gui_capture_png "$1")" "${2:-}"; }

# capture_async NAME SPEC ENV... : what `if capture NAME ENV...; then check
# NAME SPEC; fi` does, in the background (`gui_async`), so that captures,
# which mostly wait out their warm-up, run side by side.
capture_async() {
  local name="$1" spec="$2"
  shift 2
  gui_async "$name" gui_capture_and_check "$name" "$spec" "$@"
}
# With `gui_await` set, the shot waits until the program has drawn what the
# check looks for (its states and texts: QUILLFEN_CAPTURE_AWAIT, as long as a
# hold at most) instead of relying on the warm-up to cover it.
gui_capture_and_check() {
  local name="$1" spec="$2" awaited=()
  shift 2
  [ -n "${gui_await:-}" ] && awaited=("QUILLFEN_CAPTURE_AWAIT=$(gui_checker await "$spec")")
  gui_capture_now "$name" "${awaited[@]}" "$@" && check "$name" "$spec"
}
# gui_async NAME COMMAND... : runs COMMAND in the background, at most
# ${QUILLFEN_GUI_PARALLEL:-4} at a time; it fails by its status or by
# setting `fail`. Each runs in its own copy of the private profile as it is
# when it starts (its settings, its local history), so a settings change for
# the next capture, or another capture's history, cannot reach it. Only for
# captures that change nothing the others see (no install, no patch of the
# fake cluster); `capture`, `gui_join` or the script's end waits for them.
gui_async_pids=()
gui_async_names=()
gui_async() {
  local name="$1" copy var running pid
  shift
  if [[ "$HOME" != "$work"/* ]]; then
    # No private profile to copy: one at a time, as `capture` does.
    gui_join
    "$@" || fail=1
    return
  fi
  while :; do
    running=()
    for pid in "${gui_async_pids[@]}"; do kill -0 "$pid" 2>/dev/null && running+=("$pid"); done
    [ "${#running[@]}" -lt "${QUILLFEN_GUI_PARALLEL:-4}" ] && break
    wait -n "${running[@]}" 2>/dev/null
  done
  # The copy is made here, before the script goes on to change the settings
  # for its next capture.
  copy="$work/profile-$name"
  mkdir -p "$copy"
  for var in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME; do
    cp -a "${!var}" "$copy/$var" || { echo "FAIL $name: the profile could not be copied"; fail=1; return 1; }
  done
  (
    for var in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME; do
      export "$var=$copy/$var"
    done
    fail=0
    "$@" || fail=1
    echo "$fail" >"$work/$name.async-rc"
  ) >"$work/$name.async" 2>&1 &
  gui_async_pids+=("$!")
  gui_async_names+=("$name")
}
# gui_join : waits for the captures started by capture_async and prints what
# each wrote, in the order they were started; a failed one sets `fail`.
gui_join() {
  local i
  for i in "${!gui_async_pids[@]}"; do
    wait "${gui_async_pids[$i]}" 2>/dev/null
    cat "$work/${gui_async_names[$i]}.async"
    case "$(cat "$work/${gui_async_names[$i]}.async-rc" 2>/dev/null)" in
      0) ;;
      1) fail=1 ;;
      *) echo "FAIL ${gui_async_names[$i]}: the capture did not finish"; fail=1 ;;
    esac
  done
  gui_async_pids=()
  gui_async_names=()
}

# gui_unreachable_kubeconfigs KUBECONFIG : beside it, silent.kubeconfig
# naming a server that accepts connections and never answers (a loading
# state) and dead.kubeconfig naming an address where nothing listens (a
# failed read), in $work. Sets `silent_pid`.
gui_unreachable_kubeconfigs() {
  local silent_port dead_port server
  silent_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  python3 - "$silent_port" <<'PY' &
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64)
held, end = [], time.time() + 600
while time.time() < end:
    c, _ = s.accept(); held.append(c)
PY
  silent_pid=$!
  gui_pids+=("$silent_pid")
  dead_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  server="$(sed -n 's/^ *server: *//p' "$1" | head -1)"
  sed "s|$server|https://127.0.0.1:$silent_port|" "$1" >"$work/silent.kubeconfig"
  sed "s|$server|https://127.0.0.1:$dead_port|" "$1" >"$work/dead.kubeconfig"
}
