# Sourced by scripts/test and scripts/asan: when no display is set and Xvfb
# is there, starts a private one and exports DISPLAY; it is stopped when the
# sourcing script exits. GUI tests skip where none can be started.
xvfb_pid=""
stop_display() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap stop_display EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      xvfb_pid=$!
      # A busy machine can take seconds to bring the server up; a GUI test
      # that met a display not yet answering would skip, and a skip passes.
      # -noreset: an X server resets whenever its last client leaves, and a
      # script connecting during that reset was refused and skipped too.
      for _ in $(seq 1 100); do
        kill -0 "$xvfb_pid" 2>/dev/null || break
        xdpyinfo -display ":$n" >/dev/null 2>&1 && break
        sleep 0.2
      done
      if kill -0 "$xvfb_pid" 2>/dev/null && xdpyinfo -display ":$n" >/dev/null 2>&1; then
        export DISPLAY=":$n"; break
      fi
      kill "$xvfb_pid" 2>/dev/null || true
      xvfb_pid=""
    fi
  done
fi
