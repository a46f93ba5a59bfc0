#!/usr/bin/env bash
# The embedded config.toml, read by Python's own TOML reader, holds exactly
# the built-in AppConfig values (same sections, keys, types and values).
# Arguments: build folder, source folder. Exit 77: skipped.
set -euo pipefail
build="$1"
dump="$build/tests/quillfen-config-dump"
if ! python3 -c 'import tomllib' 2>/dev/null; then
  echo "python3 with tomllib is not available" >&2
  exit 77
fi
"$dump" | python3 -c '
import json, sys, tomllib
doc = json.load(sys.stdin)
parsed = tomllib.loads(doc["embedded_text"])
builtin = doc["builtin"]
if parsed != builtin:
    for section in sorted(set(parsed) | set(builtin)):
        a, b = parsed.get(section), builtin.get(section)
        if a != b:
            print(f"[{section}] config.toml: {a!r}\n[{section}] built-in:    {b!r}", file=sys.stderr)
    sys.exit(1)
# Booleans must stay booleans and numbers numbers (1 == True in Python).
for section, keys in builtin.items():
    for key, value in keys.items():
        if type(parsed[section][key]) is not type(value):
            print(f"{section}.{key}: {type(parsed[section][key]).__name__} vs {type(value).__name__}", file=sys.stderr)
            sys.exit(1)
print(f"config.toml matches the built-in values: {sum(len(k) for k in builtin.values())} keys in {len(builtin)} sections")
'
