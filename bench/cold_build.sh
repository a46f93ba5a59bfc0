#!/usr/bin/env bash
# Times a cold build of a fresh clone: no compiler cache, a new build folder,
# the build limited to a given number of cores (taskset), as CI and a new
# machine get it. Prints the wall time, the CPU time (user + sys, which a
# loaded machine disturbs less than the wall time) and the load average.
#
#   bench/cold_build.sh [cores] [--tests] [--bench]
#
# cores    how many cores to build on (default 2); QUILLFEN_CORES picks which
#          ones (a taskset list such as "4,5"; default the first <cores>)
# --tests  also run the whole test suite as .ci/run does, and time it; the
#          scripts' and the unit cases' summed times and the longest cases
#          follow (QUILLFEN_TOP of them, as of the build steps)
# --bench  also build the benchmarks, which .ci/run leaves out (the build is
#          configured with the flags .ci/run gives scripts/test otherwise)
#
# QUILLFEN_CPU_LOG_COPY=<file> keeps the per-step CPU times ("<seconds> <output>").
# QUILLFEN_TARGETS="quillfen_core quillfen_fakecluster" builds only those
# targets: on a busy machine, two revisions' libraries that a change touches
# can be timed side by side in a fraction of the whole build's time.
# The clone is of the committed HEAD of this checkout (uncommitted changes are
# not measured), or of QUILLFEN_REV (a commit or branch, to measure an older
# state the same way); it is removed afterwards unless QUILLFEN_KEEP_CLONE=1.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores=2
tests=0
bench=0
for a in "$@"; do
  case "$a" in
    --tests) tests=1 ;;
    --bench) bench=1 ;;
    ''|*[!0-9]*) echo "usage: $0 [cores] [--tests] [--bench]" >&2; exit 2 ;;
    *) cores="$a" ;;
  esac
done
cpus="${QUILLFEN_CORES:-0-$((cores - 1))}"

"$repo/scripts/setup"
work="$(mktemp -d "${TMPDIR:-/tmp}/quillfen-cold.XXXXXX")"
cleanup() { [ "${QUILLFEN_KEEP_CLONE:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
git clone --quiet --no-local "$repo" "$work/src"
[ -z "${QUILLFEN_REV:-}" ] || git -C "$work/src" checkout --quiet "$(git -C "$repo" rev-parse "$QUILLFEN_REV")"
echo "cold build of $(git -C "$work/src" rev-parse --short HEAD) on $cores core(s) (cpus $cpus)"

export CCACHE_DISABLE=1
# The tests run as many at a time as scripts/test picks on that many cores
# (nproc reads the taskset), as CI runs them.
export QUILLFEN_JOBS="$cores"
unset QUILLFEN_TEST_JOBS
export QUILLFEN_BUILD_DIR="$work/src/build"
export QUILLFEN_BUILD_TARGETS="${QUILLFEN_TARGETS:-}"
TIMEFORMAT="%R %U %S"
report() {  # <what> <"real user sys">
  read -r real user sys <<<"$2"
  awk -v w="$1" -v r="$real" -v u="$user" -v s="$sys" -v n="$cores" 'BEGIN {
    printf "%s: wall %.0f s (%.1f min), CPU %.0f s (%.1f min, %.1f min on %d cores)\n",
      w, r, r / 60, u + s, (u + s) / 60, (u + s) / 60 / n, n }'
}
load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }

# Every compile and link records its CPU time (bench/cold_build_launcher.sh).
# The build finds the launcher as its "ccache", which compiles without a cache,
# so older trees that always launch through ccache are measured the same way.
export QUILLFEN_CPU_LOG="$work/cpu.log"
launcher="$repo/bench/cold_build_launcher.sh"
mkdir "$work/bin"
ln -s "$launcher" "$work/bin/ccache"
export PATH="$work/bin:$PATH"
load
# Configured as .ci/run configures it (its configure flags), unless --bench.
ci_flags=()
[ "$bench" = 1 ] || read -ra ci_flags <<<"$(sed -n 's/^exec scripts\/test *//p' "$work/src/.ci/run")"
t=$( { time taskset -c "$cpus" "$work/src/scripts/build" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" "${ci_flags[@]}" >"$work/build.log" 2>&1; } 2>&1 ) ||
  { grep -A5 FAILED "$work/build.log" || tail -20 "$work/build.log"; exit 1; }
report build "$t"
load
awk -v n="$cores" '{ c = "compile"; if ($2 !~ /\.o$/) c = "link"
    t[c] += $1; k[c]++ }
  END { for (c in t) printf "  %-7s %4d steps, CPU %6.0f s\n", c, k[c], t[c] }' "$work/cpu.log"
# By folder of the checkout (the fake apart from the other test files), so two
# revisions' logs say where a difference lies.
awk '{ p = $2; f = "other"
    if (p ~ /^tests\/fakecluster\//) f = "fake"
    else if (match(p, /^(core|app|tests|bench)\//)) f = substr(p, 1, RLENGTH - 1)
    t[f] += $1; k[f]++ }
  END { printf "  CPU by folder:"; for (f in t) printf " %s %.0f s (%d)", f, t[f], k[f]; print "" }' \
  "$work/cpu.log"
echo "  heaviest steps (CPU s):"
# sed reads the whole list: head would stop reading, sort would die of
# SIGPIPE and pipefail would end the script before the tests.
sort -rn "$work/cpu.log" | sed -n "1,${QUILLFEN_TOP:-15}s/^/    /p"
[ -z "${QUILLFEN_CPU_LOG_COPY:-}" ] || cp "$work/cpu.log" "$QUILLFEN_CPU_LOG_COPY"
if [ "$tests" = 1 ]; then
  # scripts/test builds first (nothing left to do) and then runs CTest.
  # A failing case still reports the run's time; the whole output is kept
  # outside the clone, which is removed.
  failed=0
  t=$( { time taskset -c "$cpus" "$work/src/scripts/test" >"$work/test.log" 2>&1; } 2>&1 ) || failed=1
  report tests "$t"
  grep -E "tests passed|tests failed" "$work/test.log" || true
  load
  # Each case's time from CTest's log (failed ones too): the scripts' and
  # the unit cases' sums, and the longest cases.
  cases="$work/src/build/Testing/Temporary/LastTest.log"
  if [ -f "$cases" ]; then
    awk '/^[0-9]+\/[0-9]+ Testing: /{name=$3} /^Test time =/{print $4, name}' "$cases" >"$work/cases.txt"
    awk '{ k = $2 ~ /^script\./ ? "scripts" : "unit cases"; t[k] += $1; n[k]++ }
      END { printf "  case time:"; for (k in t) printf " %s %.0f s (%d)", k, t[k], n[k]; print "" }' \
      "$work/cases.txt"
    echo "  longest cases (s):"
    sort -rn "$work/cases.txt" | sed -n "1,${QUILLFEN_TOP:-15}s/^/    /p"
  fi
  if [ "$failed" = 1 ]; then
    keep="${TMPDIR:-/tmp}/quillfen-cold-test-$(date +%s).log"
    cp "$work/test.log" "$keep"
    sed -n '/The following tests FAILED/,$p' "$work/test.log"
    echo "the whole test output: $keep"
    exit 1
  fi
fi
