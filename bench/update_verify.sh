#!/usr/bin/env bash
# The streamed package check beside minisign on the same file, in one run:
# a package of random bytes (200 MiB by default) signed with a fresh key by
# minisign (prehashed), then checked by quillfen-update-verify and by
# `minisign -V`, paired run by run (each pair one after the other, the order
# alternating, so that a change of the machine's load falls on both sides
# alike; the ratio is the median of the pairs' ratios). Both verdicts are
# printed for the good file and for one with a flipped byte: they must
# agree. Target: ours at 80 % or more of minisign's speed (ratio A/B of at
# most 1.25).
#
# Usage: bench/update_verify.sh [--build DIR] [--mib N] [--runs N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build" mib=200 runs=7
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    --mib) mib="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
ours="$build/bench/quillfen-update-verify"
[ -x "$ours" ] || { echo "build $ours first" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
minisign -G -W -p key.pub -s key.sec -f >/dev/null
head -c "$((mib * 1024 * 1024))" /dev/urandom > package
minisign -S -s key.sec -m package -t "version:0.5.1 file:package" >/dev/null
cp package tampered
printf '\xff' | dd of=tampered bs=1 seek=$((mib * 512 * 1024)) conv=notrunc status=none
cp package.minisig tampered.minisig

for f in package tampered; do
  a="$("$ours" "$f" key.pub 2>&1)" && ra=0 || ra=$?
  b="$(minisign -V -q -p key.pub -m "$f" 2>&1)" && rb=0 || rb=$?
  [ "$rb" = 0 ] && verdict=verified || verdict="refused${b:+: $b}"
  echo "$f: ours exit $ra ($a), minisign exit $rb ($verdict)"
  if [ "$ra" != "$rb" ]; then echo "the verdicts differ on $f" >&2; exit 1; fi
done
python3 - "$runs" "$ours" "$work" <<'PY'
import statistics, subprocess, sys, time
runs, ours, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
a = [ours, work + '/package', work + '/key.pub']
b = ['minisign', '-V', '-q', '-p', work + '/key.pub', '-m', work + '/package']
def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start
timed(a); timed(b)  # the file in the page cache for both
ta, tb = [], []
for i in range(runs):
    first, second = (a, b) if i % 2 == 0 else (b, a)
    t1, t2 = timed(first), timed(second)
    ta.append(t1 if first is a else t2)
    tb.append(t2 if first is a else t1)
ratios = [x / y for x, y in zip(ta, tb)]
print('A (ours):     median %.3f s, min %.3f s' % (statistics.median(ta), min(ta)))
print('B (minisign): median %.3f s, min %.3f s' % (statistics.median(tb), min(tb)))
print('A/B: median %.3f over %d pairs (from %.3f to %.3f)' %
      (statistics.median(ratios), runs, min(ratios), max(ratios)))
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
