#!/usr/bin/env bash
# The build's default parallelism: one job per core, no more than the
# available memory holds at about 3 GiB a job, and never none.
# Usage: build_jobs.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
root="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
. "$root/scripts/jobs.sh"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

fail=0
# cores, MemAvailable in KiB (empty: the line is missing), expected jobs
while read -r cores avail want; do
  {
    echo "MemTotal:       99999999 kB"
    [ "$avail" = "-" ] || echo "MemAvailable:   $avail kB"
  } > "$dir/meminfo"
  got="$(quillfen_default_jobs "$dir/meminfo" "$cores")"
  if [ "$got" != "$want" ]; then
    echo "FAIL: $cores cores, MemAvailable $avail kB: $got jobs, want $want"
    fail=1
  fi
done <<'CASES'
16 15728640 5
16 16777216 5
2 25165824 2
15 24117248 7
4 1048576 1
8 - 8
CASES
# The real machine's answer is a whole number of at least one.
got="$(quillfen_default_jobs)"
[[ "$got" =~ ^[1-9][0-9]*$ ]] || { echo "FAIL: this machine: '$got'"; fail=1; }
[ "$fail" -eq 0 ] && echo "build jobs: all cases pass"
exit "$fail"
