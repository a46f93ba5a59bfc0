#!/usr/bin/env bash
# The layers point one way (docs/ARCHITECTURE.md, "Layers"): core/ includes
# nothing of app/ and no GUI header, core/kube/ takes from the rest of core
# only the leaf readers, and an app folder includes only its own layer and
# the layers below it. Prints every include that points up.
# Usage: layers.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
root="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
cd "$root"

# Rank of an app file by its path: toolkit 1, runtime 2, views 3, window 4,
# entry 5. A folder not named here is a view folder (views come and go; the
# lower layers are few and listed).
rank_of() {
  case "$1" in
    app/main.cpp | app/entry.hpp | app/entry.cpp) echo 5 ;;
    app/window/*) echo 4 ;;
    app/shell/*) echo 2 ;;
    app/ui/* | app/i18n.hpp | app/i18n.cpp) echo 1 ;;
    app/*/*) echo 3 ;;
    *) echo 0 ;;
  esac
}
layer_name=(core toolkit runtime views window entry)

gui='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](imgui[^>"]*|backends/imgui[^>"]*|GLFW/[^>"]*|GL/[^>"]*|ft2build\.h|freetype[^>"]*|librsvg[^>"]*|vterm[^>"]*\.h|md4c[^>"]*\.h)[>"]'
fail=0

# core/kube: of the rest of core, only the leaf readers.
kube_leaves='core/(kube/[^"]+|bounded_text\.hpp|bounded_json\.hpp|k8s_time\.hpp)'
while IFS= read -r hit; do
  echo "the API client reaches up into core: $hit"
  fail=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/' core/kube \
           --include='*.hpp' --include='*.cpp' --include='*.h' | grep -vE "\"$kube_leaves\"" || true)

# core: no app/ include, no GUI header.
while IFS= read -r hit; do
  echo "core reaches the window side: $hit"
  fail=1
done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"app/|$gui" core \
           --include='*.hpp' --include='*.cpp' --include='*.h' || true)

# app: every quoted include of another app file keeps to its layer or below.
while IFS= read -r file; do
  from=$(rank_of "$file")
  while IFS= read -r line; do
    n=${line%%:*}
    target=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${line#*:}")
    to=$(rank_of "$target")
    if [ "$to" -gt "$from" ]; then
      echo "$file:$n: the ${layer_name[$from]} includes the ${layer_name[$to]} ($target)"
      fail=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/' "$file" || true)
done < <(find app -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sort)

if [ "$fail" -ne 0 ]; then
  echo "layers: includes point up (see docs/ARCHITECTURE.md, Layers)" >&2
  exit 1
fi
echo "layers: every include points down"
