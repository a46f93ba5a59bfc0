#!/usr/bin/env bash
# Runs the real program under X in capture mode on the demo cluster and
# checks what it draws: the update dialog in each state of the update
# (capture presets, QUILLFEN_UPDATE_STATE), the settings window's Updates
# section in the states it words, and the About screen over its live map in
# 2D and 3D (an event's caption, a warning's, the paused camera), dark and
# light. Arguments: build folder, source folder. Exit 77: no X server.
set -uo pipefail
build="$1"
src="$2"
source "$src/tests/scripts/gui_lib.bash"
gui_begin updates
gui_on_display
gui_private_profile

kubeconfig="$work/kubeconfig"
gui_start_demo "$fake" "$kubeconfig"
export KUBECONFIG="$kubeconfig"
: >"$work/no-contexts"
# A demo pod for the event caption (the map draws every pod).
about_ns="$(kubectl get pods -A -o jsonpath='{.items[0].metadata.namespace}' 2>/dev/null)"
about_pod="$(kubectl get pods -A -o jsonpath='{.items[0].metadata.name}' 2>/dev/null)"
[ -n "$about_pod" ] || { echo "FAIL: the demo cluster lists no pod"; exit 1; }

gui_warmup=2
gui_screenshot_checks "$src"
section="QUILLFEN_START_TAB=tab-settings QUILLFEN_SETTINGS_SECTION=updates"

for theme in dark light; do
  gui_settings "$theme" en

  # The dialog, one capture per state.
  capture_async "dialog-available-$theme" "{'views': ['update'], 'no_views': ['settings'], 'states': {'window': ['$theme']}, 'texts': ['Version 9.9.9 is available.', \"What's new\", 'Install and restart', 'Later']}" QUILLFEN_UPDATE_STATE=available
  capture_async "dialog-nopackage-$theme" "{'views': ['update'], 'no_views': ['settings'], 'states': {'window': ['$theme']}, 'texts': ['This copy of quillfen cannot update itself: version 9.9.9 can be downloaded from the Quillfen web site.', 'Open the Quillfen web site'], 'no_texts': ['Install and restart']}" QUILLFEN_UPDATE_STATE=available-nopackage
  capture_async "dialog-downloading-$theme" "{'views': ['update'], 'no_views': ['settings'], 'states': {'window': ['$theme']}, 'texts': ['10.5 of 41.9 MB', 'Cancel'], 'matches': ['Downloading… 25 ?%']}" QUILLFEN_UPDATE_STATE=downloading
  capture_async "dialog-installing-$theme" "{'views': ['update'], 'no_views': ['settings'], 'states': {'window': ['$theme']}, 'texts': ['Installing version 9.9.9…']}" QUILLFEN_UPDATE_STATE=installing
  capture_async "dialog-saved-$theme" "{'views': ['update'], 'no_views': ['settings'], 'states': {'window': ['$theme']}, 'texts': ['Version 9.9.9 was downloaded and its signature checked, but quillfen could not install it itself.', \"Install it from a terminal: sudo apt install '/home/user/Downloads/quillfen_9.9.9_amd64.deb'\"]}" QUILLFEN_UPDATE_STATE=saved-deb
  capture_async "dialog-signature-$theme" "{'views': ['update'], 'no_views': ['settings'], 'states': {'window': ['$theme']}, 'texts': ['The download is not signed by quillfen. Nothing was installed.', 'Try again'], 'no_texts': ['Install and restart']}" QUILLFEN_UPDATE_STATE=failed-signature
  capture_async "dialog-install-failed-$theme" "{'views': ['update'], 'no_views': ['settings'], 'states': {'window': ['$theme']}, 'texts': ['The update could not be installed: pkexec exited with 126']}" QUILLFEN_UPDATE_STATE=failed-install
  capture_async "dialog-cancelled-$theme" "{'views': ['update'], 'no_views': ['settings'], 'states': {'window': ['$theme']}, 'texts': ['Update cancelled. Nothing was installed.']}" QUILLFEN_UPDATE_STATE=failed-cancelled

  # The settings window's section.
  capture_async "section-uptodate-$theme" "{'states': {'window': ['$theme'], 'updates': ['check-enabled']}, 'texts': ['Check for updates on startup', 'Check for updates', 'quillfen is up to date.']}" $section QUILLFEN_UPDATE_STATE=uptodate
  capture_async "section-check-failed-$theme" "{'states': {'window': ['$theme'], 'updates': ['check-failed-shown']}, 'texts': ['Could not check for updates: HTTP 503 Service Unavailable']}" $section QUILLFEN_UPDATE_STATE=check-failed
  capture_async "section-available-$theme" "{'states': {'window': ['$theme'], 'updates': ['check-enabled']}, 'texts': ['Version 9.9.9 is available.', 'This copy of quillfen cannot update itself: version 9.9.9 can be downloaded from the Quillfen web site.'], 'no_texts': ['Install and restart']}" $section QUILLFEN_UPDATE_STATE=available-nopackage
  capture_async "section-downloading-$theme" "{'states': {'window': ['$theme'], 'updates': ['check-disabled']}, 'matches': ['Downloading… 25 ?%']}" $section QUILLFEN_UPDATE_STATE=downloading
  capture_async "section-cancelled-$theme" "{'states': {'window': ['$theme'], 'updates': ['check-enabled']}, 'texts': ['Update cancelled. Nothing was installed.']}" $section QUILLFEN_UPDATE_STATE=failed-cancelled

  # About over the live map: a warning's caption on a demo pod, a normal
  # event of an object the map does not hold, the paused camera; 2D and 3D.
  capture_async "about-2d-$theme" "{'states': {'window': ['$theme'], 'about': ['live', '2d', 'caption-warning', 'logo']}, 'texts': ['Quillfen', 'Version 0.1.0', 'Drag to pan, wheel to zoom. Esc closes.', 'Website', 'Repository', 'Close', 'Back-off restarting failed container'], 'matches': ['BackOff on Pod [a-z0-9-]+/[a-z0-9-]+ \\\\(3 times\\\\)', 'Your live infrastructure on demo: [0-9]+ objects, ringed by severity.'], 'no_texts': ['This object is not on the map.']}" QUILLFEN_ABOUT=2d "QUILLFEN_ABOUT_EVENT=Pod/$about_ns/$about_pod/BackOff/Warning/3/Back-off restarting failed container"
  capture_async "about-notonmap-$theme" "{'states': {'window': ['$theme'], 'about': ['live', 'caption']}, 'texts': ['This object is not on the map.'], 'matches': ['Scheduled on Pod nowhere/ghost']}" QUILLFEN_ABOUT=2d "QUILLFEN_ABOUT_EVENT=Pod/nowhere/ghost/Scheduled/Normal/1/Assigned"
  WARMUP=6 capture_async "about-paused-$theme" "{'states': {'window': ['$theme'], 'about': ['live', 'paused']}, 'texts': ['Automatic camera paused for 20 s after you moved the view.'], 'no_texts': ['Drag to pan, wheel to zoom. Esc closes.']}" QUILLFEN_ABOUT=2d QUILLFEN_ABOUT_PAUSED=1
  capture_async "about-3d-$theme" "{'states': {'window': ['$theme'], 'about': ['live', '3d', 'logo']}, 'texts': ['Drag to orbit, wheel to zoom. Esc closes.'], 'matches': ['Your live infrastructure on demo: [0-9]+ objects, raised by severity.']}" QUILLFEN_ABOUT=3d
  # Without a context to show, the card alone in the middle, with the logo.
  capture_async "about-connect-$theme" "{'states': {'window': ['$theme'], 'about': ['connect', 'logo']}, 'texts': ['Quillfen', 'Version 0.1.0', 'Connect a context to see your infrastructure here.', 'Close'], 'no_texts': ['Drag to pan, wheel to zoom. Esc closes.']}" QUILLFEN_ABOUT=2d KUBECONFIG="$work/no-contexts"
done
gui_join

# Each check fails on another state's capture.
gui_check_refuses dialog-available-dark "{'texts': ['The download is not signed by quillfen. Nothing was installed.']}" signature
gui_check_refuses section-uptodate-dark "{'states': {'updates': ['check-disabled']}}" check-disabled
gui_check_refuses about-2d-dark "{'states': {'about': ['3d']}}" 3d
gui_check_refuses about-3d-dark "{'states': {'about': ['paused']}}" paused
gui_check_refuses about-2d-dark "{'states': {'about': ['connect']}}" connect

[ $fail -eq 0 ] && echo "all update and about captures look right"
exit $fail
