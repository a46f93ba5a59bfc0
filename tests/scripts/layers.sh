#!/usr/bin/env bash
# The layers point one way (docs/ARCHITECTURE.md, "Layers"): core/ includes
# nothing of app/ and no GUI header, core/api_client/ takes from the rest of core
# only the leaf readers, and an app folder includes only its own layer and
# the layers below it. Prints every include that points up.
# Usage: layers.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
root="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
cd "$root"

gui='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](imgui[^>"]*|backends/imgui[^>"]*|GLFW/[^>"]*|GL/[^>"]*|ft2build\.h|freetype[^>"]*|librsvg[^>"]*|md4c[^>"]*\.h)[>"]'
fail=0

# core/api_client: of the rest of core, only the leaf readers.
kube_leaves='core/(api_client/[^"]+|bounded_text\.hpp|bounded_json\.hpp|time_stamps\.hpp)'
while IFS= read -r hit; do
  echo "the API client reaches up into core: $hit"
  fail=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/' core/api_client \
           --include='*.hpp' --include='*.cpp' --include='*.h' | grep -vE "\"$kube_leaves\"" || true)

# core: no app/ include, no GUI header.
while IFS= read -r hit; do
  echo "core reaches the window side: $hit"
  fail=1
done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"app/|$gui" core \
           --include='*.hpp' --include='*.cpp' --include='*.h' || true)

# app: every quoted include of another app file keeps to its layer or below.
# Rank of an app file by its path: toolkit 1, runtime 2, views 3, window 4,
# entry 5. A folder not named here is a view folder (views come and go; the
# lower layers are few and listed). One awk pass over every app file.
up=$(find app -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sort |
  xargs awk '
    function rank(p) {
      if (p == "app/main.cpp" || p == "app/entry.hpp" || p == "app/entry.cpp") return 5
      if (p ~ /^app\/window\//) return 4
      if (p ~ /^app\/shell\//) return 2
      if (p ~ /^app\/ui\// || p == "app/i18n.hpp" || p == "app/i18n.cpp") return 1
      if (p ~ /^app\/[^\/]+\//) return 3
      return 0
    }
    BEGIN { split("toolkit runtime views window entry", name, " ") }
    /^[[:space:]]*#[[:space:]]*include[[:space:]]*"app\// {
      target = $0
      sub(/^[^"]*"/, "", target)
      sub(/".*$/, "", target)
      from = rank(FILENAME)
      to = rank(target)
      if (to > from)
        printf "%s:%d: the %s includes the %s (%s)\n", FILENAME, FNR,
               (from ? name[from] : "core"), name[to], target
    }')
if [ -n "$up" ]; then
  echo "$up"
  fail=1
fi

if [ "$fail" -ne 0 ]; then
  echo "layers: includes point up (see docs/ARCHITECTURE.md, Layers)" >&2
  exit 1
fi
echo "layers: every include points down"
