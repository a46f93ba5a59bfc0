#!/usr/bin/env bash
# A shell that kubectl exec -it runs in the fake's pseudo-terminal: it starts
# with no signal blocked, and the fake ends on SIGTERM, taking with it a
# program that ignores the hang-up and outlives its client.
FAKE_ARGS="--demo --pty-exec"
source "$2/tests/fakecluster/kubectl_env.bash"
command -v python3 >/dev/null || { echo "python3 is missing; skipping" >&2; exit 77; }

wait_for "^sleep .*Running" k get pods -n default || fail "the sleep pod never ran"
KUBECTL="$KUBECTL" python3 - "$work" "$patience" <<'EOF' || fail "the shell in the terminal"
import os, pty, re, select, signal, sys, time
work, patience = sys.argv[1], float(sys.argv[2])
pid, fd = pty.fork()
if pid == 0:
    os.execv(os.environ['KUBECTL'], ['kubectl', 'exec', '-it', '-n', 'default', 'sleep', '--', '/bin/sh'])
seen = b''
def read_until(pattern):
    global seen
    deadline = time.time() + patience
    while not re.search(pattern, seen):
        if time.time() > deadline:
            sys.exit('no %r in %r' % (pattern, seen))
        if select.select([fd], [], [], 0.2)[0]:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                sys.exit('the terminal closed: %r' % seen)
    return re.search(pattern, seen)
os.write(fd, b'trap "" HUP; echo "pid=$$"; grep SigBlk /proc/self/status; echo done-$((6*7)); exec sleep 100000\n')
read_until(rb'done-42')
shell = int(read_until(rb'pid=(\d+)').group(1))
blocked = read_until(rb'SigBlk:\s*([0-9a-f]+)').group(1)
if int(blocked, 16) != 0:
    sys.exit('the shell starts with signals blocked: SigBlk %s' % blocked.decode())
os.kill(pid, signal.SIGKILL)
os.waitpid(pid, 0)
open(work + '/shell.pid', 'w').write(str(shell))
EOF
shell_pid="$(cat "$work/shell.pid")"
kill -TERM "$fake_pid"
# Ended: gone, or a zombie its parent (this script) has not waited for.
running() { [ -d "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
deadline=$((SECONDS + patience))
while running "$fake_pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
running "$fake_pid" && fail "the fake still runs after SIGTERM"
if running "$shell_pid"; then
  kill -KILL "$shell_pid"
  fail "the program in the terminal outlived the fake"
fi
echo "the fake's terminal checks passed"
