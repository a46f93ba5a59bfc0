#!/usr/bin/env bash
# The layers point one way (docs/ARCHITECTURE.md, "Layers"): core/ includes
# nothing of app/ and no GUI header, every include keeps to its folder's
# rank or below, and no folders of core/ or app/ include each other in a
# circle. The rules and core's table of ranks are in layers.py beside this
# file, which the build also runs (target quillfen_layers).
# Usage: layers.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
root="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
exec python3 "$root/tests/scripts/layers.py" "$root"
