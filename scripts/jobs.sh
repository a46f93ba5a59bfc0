# Sourced by scripts/build: the default number of compile jobs.
#
# One job per core, but no more than the memory holds: a unity unit takes up
# to about 3 GiB at RelWithDebInfo, and on a machine with many cores and
# little memory (16 and 16 GiB) the kernel killed the compilers. The
# arguments stand in for /proc/meminfo and the core count.
quillfen_default_jobs() {
  local meminfo="${1:-/proc/meminfo}" cores="${2:-$(nproc)}" avail_kib by_memory
  avail_kib="$(awk '/^MemAvailable:/ {print $2}' "$meminfo" 2>/dev/null || true)"
  if [ -n "$avail_kib" ]; then
    by_memory=$((avail_kib / (3 * 1024 * 1024)))
    [ "$by_memory" -ge 1 ] || by_memory=1
    [ "$by_memory" -lt "$cores" ] && cores="$by_memory"
  fi
  echo "$cores"
}
