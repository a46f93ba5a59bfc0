#!/usr/bin/env bash
# Object YAML read back by other readers than yaml-cpp: PyYAML's own reader
# and libyaml's (YAML 1.1; go-yaml is a port of libyaml) and, where kubectl
# is installed, kubectl's (go-yaml, what `kubectl apply -f` reads). The
# values of tests/fixtures/object_yaml/scalars.json, as keys and as values,
# and the recorded objects of tests/fixtures must read back as the JSON they
# were written from. Arguments: build folder, source folder. Exit 77: skipped.
set -euo pipefail
build="$1"
src="$2"
if ! python3 -c 'import yaml' 2>/dev/null; then
  echo "python3 with PyYAML is not available" >&2
  exit 77
fi
export QUILLFEN_YAML_DUMP="$build/tests/quillfen-yaml-dump" KUBECTL="${KUBECTL:-/usr/bin/kubectl}"
python3 - "$src" <<'EOF'
import glob, json, os, subprocess, sys, tempfile
import yaml

src = sys.argv[1]
table = json.load(open(os.path.join(src, "tests/fixtures/object_yaml/scalars.json")))
objects = []  # (what it is, object)
for i, value in enumerate(row[0] for part in ("changed", "kept") for row in table[part]):
    spec = {"value": value, "list": [value, {"k": value}, [value]]}
    if isinstance(value, str):
        spec["as key"] = {value: value}
        spec["list"].append({value: "v"})
    objects.append((f"value {json.dumps(value)}",
                    {"apiVersion": "example.com/v1", "kind": "Widget",
                     "metadata": {"name": f"w{i}"}, "spec": spec}))
for path in sorted(glob.glob(os.path.join(src, "tests/fixtures/**/*.json"), recursive=True)):
    if path.endswith("scalars.json"):
        continue
    value = json.load(open(path))
    objects.append((os.path.relpath(path, src), value if isinstance(value, dict) else {"items": value}))

dump = subprocess.run([os.environ["QUILLFEN_YAML_DUMP"]], check=True, capture_output=True, text=True,
                      input="".join(json.dumps(o) + "\n" for _, o in objects))
texts = [json.loads(line) for line in dump.stdout.split("\n") if line]
assert len(texts) == len(objects), "the writer answered another number of documents"

def same(a, b, loose_numbers):
    """JSON equality that tells booleans from numbers and strings from the
    dates and numbers a reader may make of them. kubectl's JSON has one
    number type and holds integers past 64-bit signed ones as floats, so
    there numbers are the same when they are as floats."""
    numbers = (int, float)
    if loose_numbers and isinstance(a, numbers) and isinstance(b, numbers) and \
            not isinstance(a, bool) and not isinstance(b, bool):
        return float(a) == float(b)
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k], loose_numbers) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y, loose_numbers) for x, y in zip(a, b))
    return a == b

failures = []
readers = {"PyYAML": yaml.SafeLoader}
if getattr(yaml, "__with_libyaml__", False):
    readers["libyaml"] = yaml.CSafeLoader
for reader, loader in readers.items():
    for (what, obj), text in zip(objects, texts):
        try:
            back = yaml.load(text, Loader=loader)
        except yaml.YAMLError as e:
            back = f"<not read: {e}>"
        if not same(back, obj, False):
            failures.append(f"{reader}: {what}\n--- written:\n{text}--- read back: {back!r}")

# kubectl reads every object with a kind in one call, without a cluster.
kubectl = os.environ["KUBECTL"]
kinds = [(what, obj, text) for (what, obj), text in zip(objects, texts) if "kind" in obj]
if os.access(kubectl, os.X_OK):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "objects.yaml")
        with open(path, "w") as f:
            f.write("---\n".join(text for _, _, text in kinds))
        run = subprocess.run([kubectl, "annotate", "--local", "-f", path, "-o", "json", "read-back=1"],
                             capture_output=True, text=True, env={**os.environ, "KUBECONFIG": os.devnull})
        if run.returncode != 0:
            failures.append(f"kubectl: {run.stderr.strip()}")
        else:
            # One JSON document per object, one after the other.
            items, at, decoder, out = [], 0, json.JSONDecoder(), run.stdout
            while True:
                while at < len(out) and out[at].isspace():
                    at += 1
                if at == len(out):
                    break
                item, at = decoder.raw_decode(out, at)
                items.append(item)
            if len(items) != len(kinds):
                failures.append(f"kubectl read {len(items)} objects of {len(kinds)}")
            for (what, obj, text), back in zip(kinds, items):
                annotations = back["metadata"]["annotations"]
                del annotations["read-back"]
                if not annotations and "annotations" not in obj.get("metadata", {}):
                    del back["metadata"]["annotations"]
                if not same(back, obj, True):
                    failures.append(f"kubectl: {what}\n--- written:\n{text}--- read back: {back!r}")
    readers["kubectl"] = None
else:
    print(f"kubectl is not installed at {kubectl}: its reader is not checked")

for f in failures:
    print(f, file=sys.stderr)
if failures:
    sys.exit(1)
print(f"{len(objects)} objects read back unchanged by {', '.join(readers)}")
EOF
