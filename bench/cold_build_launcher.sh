#!/usr/bin/env bash
# Compiler and linker launcher of bench/cold_build.sh: runs the command and
# appends "<cpu seconds> <output>" to $QUILLFEN_CPU_LOG, so the cold build can
# say which files and links its CPU time went to.
out="?"
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out="$a"
  prev="$a"
done
"$@"
rc=$?
# Fields 16 and 17 of this shell's stat: CPU time of its waited-for children
# (user, system), in clock ticks.
read -r -a st </proc/$$/stat
echo "$(((st[15] + st[16]) * 100 / $(getconf CLK_TCK))) $out" |
  awk '{ printf "%.2f %s\n", $1 / 100, $2 }' >>"${QUILLFEN_CPU_LOG:-/dev/null}"
exit $rc
