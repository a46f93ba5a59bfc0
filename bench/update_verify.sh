#!/usr/bin/env bash
# The streamed package check beside minisign on the same file, in one run:
# a package of random bytes (200 MiB by default) signed with a fresh key by
# minisign (prehashed), then checked by quillfen-update-verify and by
# `minisign -V`, paired run by run with farm-bench --vs. Both verdicts are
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
farm-bench -n "$runs" --timeout 600 --vs "minisign -V -q -p $work/key.pub -m $work/package" \
  -- "$ours" "$work/package" "$work/key.pub"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
