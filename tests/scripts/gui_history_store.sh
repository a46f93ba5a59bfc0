#!/usr/bin/env bash
# Runs the real program under X in capture mode on the demo cluster with a
# local history database it cannot use in the private profile, and checks
# what the window says and what becomes of the file: random bytes and a
# file cut in half are kept aside as history.refused-<time>.sqlite (bytes
# unchanged), a toast says so and a new store records; a directory in its
# place and a file a newer build wrote stay as they are (the file byte for
# byte, nothing beside it), and the timeline, the state bands and the
# collector section say the local history is not being recorded, with the
# store's words why. A healthy profile says none of it, and its record is
# in history.sqlite alone once the program has ended.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin history_store
gui_on_display
gui_private_profile
export KUBECONFIG="$work/kubeconfig"
gui_start_demo "$fake" "$KUBECONFIG"
# The notices come from the collector's first pass, which samples the
# default context at start; the views do not hold the shot for it.
gui_warmup=8
gui_screenshot_checks "$src"
gui_settings dark en '"default_contexts": ["demo"], "default_namespaces": []'
db="$appdir/history.sqlite"

# lay CASE : what lies at the database's path before a start.
lay() {
  rm -rf "$db" "$appdir"/history.*
  case "$1" in
    random) head -c 65536 /dev/urandom >"$db" ;;
    half | newer)
      python3 - "$1" "$db" <<'PY'
import os, sqlite3, sys
case, path = sys.argv[1], sys.argv[2]
made = path + ".made"
c = sqlite3.connect(made)
c.execute("PRAGMA journal_mode=WAL")
c.execute("CREATE TABLE series (id INTEGER PRIMARY KEY, name TEXT NOT NULL)")
c.executemany("INSERT INTO series(name) VALUES (?)", [("pod-%06d-%s" % (i, "x" * 60),) for i in range(20000)])
c.execute("PRAGMA user_version = %d" % (3 if case == "half" else 9))
c.commit()
c.close()
data = open(made, "rb").read()
os.remove(made)
open(path, "wb").write(data[: len(data) // 2] if case == "half" else data)
PY
      ;;
    dir) mkdir "$db" ;;
    healthy) ;;
  esac
  cp -a "$db" "$work/laid-$1" 2>/dev/null
}
# folder NAME : the profile folder the capture NAME ran in (gui_async's copy).
folder() { echo "$work/profile-$1/XDG_CONFIG_HOME/com.quillfen.quillfen-app"; }

timeline="QUILLFEN_START_TAB=tab-diag-timeline"
state="QUILLFEN_START_TAB=tab-diag-state"
section="QUILLFEN_START_TAB=tab-settings QUILLFEN_SETTINGS_SECTION=collector"
not_recorded="'The local history is not being recorded:'"
dir_why="'^Failed to open history database at \"[^\"]+/history\\\\.sqlite\": a folder is in the way at that path$'"
newer_why="History database schema_version 9 is newer than this build understands (3)"
kept_toast() {
  echo "'^The local history could not be read \\\\($1\\\\): it was kept as .+/history\\\\.refused-[0-9]{8}_[0-9]{6}\\\\.sqlite and a new one was started\\\\.$'"
}
lay random
capture_async random "{'texts': {'diag-timeline': ['Restarts']}, 'matches': {'toasts': [$(kept_toast 'file is not a database')]}, 'no_texts': [$not_recorded]}" $timeline
lay half
capture_async half "{'texts': {'diag-state': ['State over time']}, 'matches': {'toasts': [$(kept_toast 'database disk image is malformed')]}, 'no_texts': [$not_recorded]}" $state
lay dir
capture_async dir-timeline "{'states': {'diag-timeline': ['history-not-recorded']}, 'texts': {'diag-timeline': [$not_recorded, 'Restarts']}, 'matches': {'diag-timeline': [$dir_why]}, 'no_texts': ['could not be read']}" $timeline
capture_async dir-state "{'states': {'diag-state': ['history-not-recorded']}, 'texts': {'diag-state': [$not_recorded]}, 'matches': {'diag-state': [$dir_why]}}" $state
lay newer
capture_async newer-timeline "{'states': {'diag-timeline': ['history-not-recorded']}, 'texts': {'diag-timeline': [$not_recorded, '$newer_why']}, 'no_texts': ['could not be read']}" $timeline
capture_async newer-section "{'states': {'collector': ['history-not-recorded']}, 'texts': {'collector': [$not_recorded, '$newer_why', 'Team access to the history']}}" $section
lay healthy
capture_async healthy "{'texts': {'diag-timeline': ['Restarts']}, 'no_texts': [$not_recorded, 'could not be read']}" $timeline
gui_join

# What became of the file.
for name in random half; do
  kept=("$(folder "$name")"/history.refused-*.sqlite)
  if [ "${#kept[@]}" -ne 1 ] || [ ! -f "${kept[0]}" ]; then
    echo "FAIL $name: not one file kept aside: $(ls "$(folder "$name")")"; fail=1; continue
  fi
  cmp -s "${kept[0]}" "$work/laid-$name" || { echo "FAIL $name: the kept file is not the one laid"; fail=1; }
  [ "$(head -c 15 "$(folder "$name")/history.sqlite")" = "SQLite format 3" ] ||
    { echo "FAIL $name: no new store at the path"; fail=1; }
done
for name in newer-timeline newer-section; do
  cmp -s "$(folder "$name")/history.sqlite" "$work/laid-newer" ||
    { echo "FAIL $name: the newer build's file was changed"; fail=1; }
  left="$(ls -A "$(folder "$name")" | grep -v '^settings\.json$' | tr '\n' ' ')"
  [ "$left" = "history.sqlite " ] || { echo "FAIL $name: beside the file: $left"; fail=1; }
done
for name in dir-timeline dir-state; do
  [ -d "$(folder "$name")/history.sqlite" ] && [ -z "$(ls -A "$(folder "$name")/history.sqlite")" ] ||
    { echo "FAIL $name: the directory did not stay as it was"; fail=1; }
  ls "$(folder "$name")" | grep -q refused && { echo "FAIL $name: something was kept aside"; fail=1; }
done

# The program's exit leaves the healthy store's record in history.sqlite
# itself: no log beside it, and a copy of the file alone holds what it wrote.
healthy_db="$(folder healthy)/history.sqlite"
[ -e "$healthy_db-wal" ] && { echo "FAIL healthy: a write-ahead log is left beside the store"; fail=1; }
cp "$healthy_db" "$work/healthy-alone.sqlite"
rows="$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM metric_samples").fetchone()[0])' "$work/healthy-alone.sqlite" 2>&1)"
[ "$rows" -gt 0 ] 2>/dev/null || { echo "FAIL healthy: the file alone holds no samples ($rows)"; fail=1; }

# Each check fails on another case's capture.
gui_check_refuses healthy "{'texts': [$not_recorded]}" "not recorded"
gui_check_refuses dir-timeline "{'matches': {'toasts': [$(kept_toast '.+')]}}" "kept aside"
gui_check_refuses healthy "{'matches': {'toasts': [$(kept_toast '.+')]}}" "kept aside"
gui_check_refuses random "{'texts': [$not_recorded]}" "not recorded"

[ $fail -eq 0 ] && echo "all history store captures look right"
exit $fail
