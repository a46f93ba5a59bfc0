#!/usr/bin/env bash
# Runs the real program under X in capture mode with several presets and
# checks each screenshot (size, not blank, the theme's colours where they
# must be) and what the program wrote on standard error.
# Arguments: build folder, source folder. Exit 77: no X server available.
set -uo pipefail
build="$1"
src="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
bin="${QUILLFEN_GUI_PROGRAM:-$build/app/quillfen}"
work="$(mktemp -d /tmp/quillfen-gui.XXXXXX)"
fake_pid=""
cleanup() {
  # The private X server, when gui_on_display started one.
  [ -n "${gui_pids[*]:-}" ] && kill "${gui_pids[@]}" 2>/dev/null
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null
  [ -n "${QUILLFEN_GUI_KEEP:-}" ] && cp "$work"/*.png "$QUILLFEN_GUI_KEEP"/ 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$src/tests/scripts/gui_lib.bash"
gui_on_display
# Never the real profile.
gui_private_profile
unset KUBECONFIG

# settings THEME LANGUAGE [MEMBER] : writes the user's settings with that theme
# and language, and one more member when given.
settings() { gui_settings "$@"; }

fail=0
# capture NAME ENV... : runs one capture; the PNG is $work/NAME.png, stderr $work/NAME.err
capture() {
  local name="$1"; shift
  env QUILLFEN_CAPTURE="$work/$name.png" QUILLFEN_CAPTURE_WARMUP="${WARMUP:-3}" "$@" \
    timeout 60 "$bin" >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  if grep -q "not part of this build" "$work/$name.out" "$work/$name.err" 2>/dev/null; then
    echo "the program's start-up does not open the window yet: skipped"
    exit 77
  fi
  if [ $rc -ne 0 ]; then
    echo "FAIL $name: exit code $rc"; cat "$work/$name.err"; fail=1; return 1
  fi
  if ! grep -qx "capture: wrote $work/$name.png" "$work/$name.err"; then
    echo "FAIL $name: no capture line"; cat "$work/$name.err"; fail=1; return 1
  fi
}

# check NAME SPEC : SPEC is a python dict of checks, see below.
check() {
  python3 - "$work/$1.png" "$screen" "$2" <<'PY' || fail=1
import sys, zlib, struct, ast, itertools
path, screen, spec = sys.argv[1], sys.argv[2], ast.literal_eval(sys.argv[3])
data = open(path, 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
pos, chunks = 8, {}
idat = b''
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT': idat += body
    pos += 12 + n
assert depth == 8 and ctype == 6, 'not 8-bit RGBA'
raw = zlib.decompress(idat)
bpp, stride = 4, w * 4
# The rows' filters undone a whole row at a time where the filter allows
# it (a byte-wise loop in Python costs seconds a capture on a busy machine).
low7 = int.from_bytes(b'\x7f' * stride, 'little')
high = int.from_bytes(b'\x80' * stride, 'little')
rows, prev, i = [], bytes(stride), 0
for y in range(h):
    f = raw[i]; line = raw[i + 1:i + 1 + stride]; i += 1 + stride
    if f == 2:
        # Up: bytes added to the row above, modulo 256, all at once.
        a, b = int.from_bytes(line, 'little'), int.from_bytes(prev, 'little')
        line = (((a & low7) + (b & low7)) ^ ((a ^ b) & high)).to_bytes(stride, 'little')
    elif f == 1:
        # Sub: each channel is a running sum along the row.
        out = bytearray(stride)
        for c in range(bpp):
            out[c::bpp] = bytes(v & 255 for v in itertools.accumulate(line[c::bpp]))
        line = bytes(out)
    elif f in (3, 4):
        line = bytearray(line)
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]; c = prev[x - bpp] if x >= bpp else 0
            if f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            else:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        line = bytes(line)
    rows.append(line); prev = line
def px(x, y):
    x = int(x * w) if isinstance(x, float) else x; y = int(y * h) if isinstance(y, float) else y
    r = rows[y]; return '#%02x%02x%02x' % (r[x * 4], r[x * 4 + 1], r[x * 4 + 2])
sw, sh = (int(v) for v in screen.split('x'))
errors = []
want = (round(sw * spec.get('pct', 80) / 100), round(sh * spec.get('pct', 80) / 100))
if (w, h) != want: errors.append('size %dx%d, expected %dx%d' % (w, h, *want))
colours = set()
for y in range(0, h, 7):
    for x in range(0, w, 7): colours.add(px(x, y))
if len(colours) < spec.get('min_colours', 8): errors.append('looks blank: %d colours' % len(colours))
for (x, y), c in spec.get('at', {}).items():
    if px(x, y) != c: errors.append('pixel %s,%s is %s, expected %s' % (x, y, px(x, y), c))
for c in spec.get('has', []):
    if c not in colours: errors.append('colour %s not found' % c)
# Every colour of a box (fractions x0, y0, x1, y1), as '#rrggbb': each row's
# pixels taken as 32-bit words, so a box costs a set per row, not a Python
# step per pixel.
def box_colours(bx0, by0, bx1, by1):
    words = set()
    xa, xb = int(bx0 * w), min(w, int(bx1 * w))
    for y in range(int(by0 * h), min(h, int(by1 * h))):
        if xa < xb: words.update(memoryview(rows[y][xa * 4:xb * 4]).cast('I'))
    # A word's bytes in memory order are R, G, B, A; alpha is left out.
    return {'#' + v.to_bytes(4, sys.byteorder)[:3].hex() for v in words}
# 'lacks': colours that must not show, within the 'within' box when given,
# else anywhere.
if spec.get('lacks'):
    inside = box_colours(*spec.get('within', (0.0, 0.0, 1.0, 1.0)))
    for c in spec['lacks']:
        if c in inside: errors.append('colour %s found where it must not be' % c)
# 'has_in': {(x0, y0, x1, y1): [colours]}: colours that must show in a box.
for (bx0, by0, bx1, by1), wanted in spec.get('has_in', {}).items():
    seen = box_colours(bx0, by0, bx1, by1)
    for c in wanted:
        if c not in seen: errors.append('colour %s not found in %s' % (c, (bx0, by0, bx1, by1)))
# Marks of the view itself, which another view (the object list a start
# tab that did not open leaves) lacks. 'blocks': {colour: n}: a solid n x n
# square of the colour on the n-pixel grid (bars, bands, marks; text never
# fills one). 'hline': {colour: n}: a row of at least n pixels of it (a
# chart's rule or grid, a band across the window).
def solid_block(c, n):
    for y in range(0, h - n + 1, n):
        for x in range(0, w - n + 1, n):
            if all(rows[yy][xx * 4:xx * 4 + 3] == c for yy in range(y, y + n) for xx in range(x, x + n)):
                return True
    return False
def has_run(c, n):
    want = c * n
    for r in rows:
        rgb = bytearray(r); del rgb[3::4]
        at = rgb.find(want)
        while at >= 0 and at % 3:
            at = rgb.find(want, at + 1)
        if at >= 0: return True
    return False
for c, n in spec.get('blocks', {}).items():
    if not solid_block(bytes.fromhex(c[1:]), n): errors.append('no solid %dx%d block of %s' % (n, n, c))
for c, n in spec.get('hline', {}).items():
    if not has_run(bytes.fromhex(c[1:]), n): errors.append('no row of %d px of %s' % (n, c))
if errors:
    print('FAIL', path, '; '.join(errors)); sys.exit(1)
print('ok', path, '%dx%d' % (w, h), len(colours), 'colours')
PY
}

# The captures run side by side (capture_async, each in a copy of the
# profile as it is when it starts), three seconds of warm-up unless named.
gui_warmup=3
# The dark theme: menu bar and the object list's pane (bg1) filling the
# docking area; the frame log reports frames and repaint causes (looked at
# once the captures are done).
settings dark en
WARMUP=14 capture_async dark "{'at': {(0.5, 0.6): '#18181e', (0.02, 0.97): '#18181e', (0.5, 33): '#30303a'}, 'min_colours': 3}" \
  QUILLFEN_FRAME_LOG=
# The command palette over a dimmed window: its card, its rows and its footer.
# The backdrop dims the pane (#18181e) with black at alpha 100.
capture_async palette "{'at': {(0.05, 0.9): '#0f0f12', (0.5, 0.5): '#18181e'}, 'has': ['#18181e']}" \
  QUILLFEN_PALETTE_QUERY=layout
# The share dialog.
capture_async share "{'at': {(0.05, 0.9): '#0f0f12'}, 'has': ['#18181e', '#202028']}" QUILLFEN_START_DIALOG=share
# The light and the high-contrast themes: their panel background and border.
settings light fr
capture_async light "{'at': {(0.5, 0.6): '#f4f4f5', (0.5, 33): '#dadade'}, 'min_colours': 3}"
settings contrast de
# The share card (#0d0d0d) over the dimmed pane.
capture_async contrast "{'at': {(0.05, 0.9): '#080808', (0.5, 0.36): '#0d0d0d'}, 'has': ['#737373']}" \
  QUILLFEN_START_DIALOG=share
# Japanese: the CJK fallback face is loaded for the palette's texts.
settings dark ja
WARMUP=4 capture_async japanese "{'has': ['#18181e', '#202028']}" QUILLFEN_PALETTE_QUERY=
settings dark en
# The scope bar below the menu bar, against the demo cluster: the contexts
# button, two chosen contexts with their identicons and names, and the
# namespaces button with its counts.
fake="$build/tests/fakecluster/quillfen-fakecluster"
if [ -x "$fake" ]; then
  export KUBECONFIG="$work/kubeconfig"
  gui_start_demo "$fake" "$KUBECONFIG"
  settings dark en '"default_contexts": ["demo", "demo-second"]'
  # The bar's panel colour and its bottom line; the pane below it.
  WARMUP=6 capture_async scope "{'at': {(0.9, 50): '#121216', (0.5, 69): '#30303a', (0.5, 0.6): '#18181e'}}"
  # The palette's contexts group: every context of the demo kubeconfig, the
  # one the data worker serves ticked.
  WARMUP=6 capture_async palette-contexts "{'at': {(0.05, 0.9): '#0f0f12'}, 'has': ['#202028']}" \
    QUILLFEN_PALETTE_QUERY=ctx
  # The fake goes once every capture that reads it is done.
  gui_join
  kill "$fake_pid" 2>/dev/null
  fake_pid=""
  unset KUBECONFIG
  settings dark en
fi
gui_join
if grep -q "not part of this build" "$work"/*.out "$work"/*.err 2>/dev/null; then
  echo "the program's start-up does not open the window yet: skipped"
  exit 77
fi
if grep -qx "capture: wrote $work/dark.png" "$work/dark.err" 2>/dev/null; then
  grep -Eq '^frames: [0-9]+ in [0-9.]+ s$' "$work/dark.err" || { echo "FAIL dark: no frame count"; fail=1; }
  grep -Eq '^  repaint cause x[0-9]+: .*capture' "$work/dark.err" || { echo "FAIL dark: no repaint causes"; fail=1; }
fi
# A capture into a folder that does not exist: the message, and the window closes.
env QUILLFEN_CAPTURE="$work/missing/x.png" QUILLFEN_CAPTURE_WARMUP=0 timeout 60 "$bin" \
  >"$work/missing.out" 2>"$work/missing.err"
grep -q "^capture: cannot write $work/missing/x.png: " "$work/missing.err" ||
  { echo "FAIL: no cannot-write message"; cat "$work/missing.err"; fail=1; }

[ $fail -eq 0 ] && echo "all GUI captures look right"
exit $fail
