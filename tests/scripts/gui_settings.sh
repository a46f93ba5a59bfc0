#!/usr/bin/env bash
# Runs the real program under X in capture mode with the Settings tab open at
# each of its sections (QUILLFEN_SETTINGS_SECTION) on the demo cluster, in
# the dark and light themes and in Japanese, and checks what each draws: the
# list of sections, the page of the section asked for and none of another's,
# the version footer and the save bar. A stored graph interval off the
# slider's grid is shown where it falls and is no unsaved change; a start
# section this build does not list falls back to the first one.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin settings
gui_on_display
gui_private_profile

kubeconfig="$work/kubeconfig"
gui_start_demo "$fake" "$kubeconfig"
export KUBECONFIG="$kubeconfig"

gui_warmup=2
gui_screenshot_checks "$src"
tab="QUILLFEN_START_TAB=tab-settings"
members='"default_contexts": ["demo"], "default_namespaces": [], "graph_refresh_interval_ms": 2500'

# tr LANGUAGE KEY : the program's text of KEY in LANGUAGE, quoted for a spec,
# from the tables `load_texts` read (one Python run a language: a run a key
# was some 700 starts of Python, minutes of the script on a busy machine).
declare -A texts_of
load_texts() {
  local lang="$1" key value
  shift
  while IFS=$'\t' read -r key value; do texts_of["$lang:$key"]="$value"; done < <(
    python3 - "$src" "$lang" "$@" <<'PY'
import json, sys
src, lang, keys = sys.argv[1], sys.argv[2], sys.argv[3:]
tables = []
for part in ("main", "extra"):
    with open(f"{src}/assets/i18n/{part}/{lang}.json", encoding="utf-8") as f:
        tables.append(json.load(f))
for key in keys:
    for table in tables:
        if key in table:
            print(key + "\t" + repr(table[key].rstrip(":：")))
            break
    else:
        sys.exit(f"no key {key}")
PY
  )
}
tr() {
  [ -n "${texts_of[$1:$2]+set}" ] || { echo "no key $2 in $1" >&2; return 1; }
  printf '%s' "${texts_of[$1:$2]}"
}

# The sections this build lists, each with the keys of texts only its page
# draws.
sections=(general startup window display logs metrics graph ai telemetry mcp)
declare -A body=(
  [general]="enableAutoRefresh eventsRefreshIntervalLabel"
  [startup]="startupCanvases defaultContexts"
  [window]="windowWidthLabel allowMultipleInstances"
  [display]="selectLanguage selectTheme"
  [logs]="enableLogRotation maxFileSize"
  [metrics]="metricsHistoryRetention"
  [graph]="graphRefreshInterval showNodeLabels"
  [ai]="aiProvider aiPrivacyNote"
  [telemetry]="enableTelemetry"
  [mcp]="settingsSectionMcp"
)
titles="settingsSectionGeneral settingsSectionStartup settingsSectionWindow settingsSectionDisplay logRotation metricsServer graphVisualization aiCopilot telemetry"
for lang in en ja; do load_texts "$lang" $titles ${body[*]} version save cancel; done

# spec SECTION LANGUAGE THEME : the list, the section's page, no other page,
# in that theme.
spec() {
  local section="$1" lang="$2" theme="$3" key other texts="" refused="" states
  for key in $titles ${body[$section]} version save cancel; do texts+="$(tr "$lang" "$key"), "; done
  for other in "${sections[@]}"; do
    [ "$other" = "$section" ] && continue
    [ "$other" = mcp ] && continue  # its key is also the list's entry
    key="${body[$other]%% *}"
    refused+="$(tr "$lang" "$key"), "
  done
  states="'section-$section'"
  echo "{'states': {'settings': [$states], 'window': ['$theme']}, 'no_states': {'settings': ['unsaved', 'save-error', 'saving']}, 'texts': {'settings': [$texts]}, 'no_texts': {'settings': [$refused]}}"
}

for theme in dark light; do
  gui_settings "$theme" en "$members"
  for section in "${sections[@]}"; do
    capture_async "$section-$theme" "$(spec "$section" en "$theme")" "$tab" QUILLFEN_SETTINGS_SECTION="$section"
  done
done
gui_join
gui_settings dark ja "$members"
for section in "${sections[@]}"; do
  capture_async "$section-ja" "$(spec "$section" ja dark)" "$tab" QUILLFEN_SETTINGS_SECTION="$section"
done
# A section this build does not list, or a name that is none, starts at
# the first one.
gui_settings dark en "$members"
capture_async "unknown-section" "$(spec general en dark)" "$tab" QUILLFEN_SETTINGS_SECTION=Graph
gui_join

# The graph page shows the stored 2.5 s where the slider's range starts and
# reports no unsaved change (checked by every capture above).
gui_expect_text graph-dark "Graph Refresh Interval 10s" settings

[ $fail -eq 0 ] && echo "all settings captures look right"
exit $fail
