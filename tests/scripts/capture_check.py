#!/usr/bin/env python3
"""Checks a capture against what its shot frame drew.

The program in capture mode writes NAME.png and beside it NAME.json: per
view ("window" for what no tab drew, else the tab's id without "tab-":
"pods", "logs", "graph", "diag-timeline", ...) the states it reported and
the lines of text it put on screen.

  capture_check.py spec PNG SCREEN SPEC
      SPEC is a Python literal dict:
        'pct': N             the window is N % of the screen (default 80)
        'texts': [T] or {VIEW: [T]}      each T is part of a drawn line
        'no_texts': [T] or {VIEW: [T]}   no drawn line holds T
        'matches': [R] or {VIEW: [R]}    a drawn line matches regex R
        'no_matches': [R] or {VIEW: [R]} no drawn line matches R
        'states': {VIEW: [W]}            the view reported state W
        'no_states': {VIEW: [W]}         it did not
        'icons': {VIEW: [STEM]}          the view drew these built-in icons
                                         ("yaml", "delete"), in this order
        'views': [VIEW]                  the view drew something
        'no_views': [VIEW]               the view drew nothing
      A list without a view means any view; a VIEW named for a refusal must
      have drawn, so that a view that is not there cannot pass it.
  capture_check.py drawn PNG KIND VIEW VALUE
      One check of the kinds above (text, no-text, match, no-match, state,
      no-state, icons with VALUE the stems joined by commas); VIEW may be
      empty for the text kinds.
  capture_check.py show PNG [VIEW]
      Prints the record's lines.
  capture_check.py await SPEC
      Prints what of SPEC the program can wait to see drawn before its shot
      (QUILLFEN_CAPTURE_AWAIT): its states and texts, as a JSON list of
      [KIND, VIEW, VALUE].
  capture_check.py cross FOLDER
      For captures kept with their specs (QUILLFEN_GUI_KEEP): names every
      spec whose checks on what was drawn also pass on another capture,
      which they must not.
"""
import ast
import json
import re
import struct
import sys


def record_of(png):
    path = png[:-4] + '.json' if png.endswith('.png') else png + '.json'
    with open(path, encoding='utf-8') as f:
        return path, json.load(f)


def lines_of(record, view):
    views = record['views']
    if view:
        return views.get(view, {}).get('lines', [])
    return [line for v in views.values() for line in v.get('lines', [])]


def excerpt(record, view):
    out = []
    for name, v in record['views'].items():
        if view and name != view:
            continue
        out.append('  [%s] states: %s' % (name, ', '.join(v.get('states', [])) or '-'))
        if v.get('icons'):
            out.append('  [%s] icons: %s' % (name, ', '.join(v['icons'])))
        for line in v.get('lines', [])[:40]:
            out.append('    ' + line[:160])
        if len(v.get('lines', [])) > 40:
            out.append('    ... %d lines more' % (len(v['lines']) - 40))
    return '\n'.join(out)


def one(record, kind, view, value):
    """The error of one check, or None."""
    views = record['views']
    where = ' in %s' % view if view else ''
    refusal = kind.startswith('no-')
    if view and view not in views:
        return 'view %s drew nothing' % view
    if refusal and record.get('truncated'):
        return 'the record was truncated: %r cannot be refused' % value
    if kind == 'icons':
        want = value.split(',') if isinstance(value, str) else list(value)
        got = views[view].get('icons', [])
        if got != want:
            return 'icons %s%s, expected %s' % (', '.join(got) or 'none', where, ', '.join(want))
        return None
    if kind in ('state', 'no-state'):
        has = value in views[view].get('states', [])
        if kind == 'state' and not has:
            return 'no state %r%s' % (value, where)
        if kind == 'no-state' and has:
            return 'state %r%s' % (value, where)
        return None
    lines = lines_of(record, view)
    if kind in ('text', 'no-text'):
        hits = [line for line in lines if value in line]
    elif kind in ('match', 'no-match'):
        pattern = re.compile(value)
        hits = [line for line in lines if pattern.search(line)]
    else:
        return 'unknown check %s' % kind
    if not refusal and not hits:
        return 'no drawn text %s %r%s' % ('matches' if kind == 'match' else 'holds', value, where)
    if refusal and hits:
        return 'drawn text %r%s: %r' % (value, where, hits[0][:160])
    return None


def view_check(record, kind, view):
    drew = view in record['views'] and bool(record['views'][view].get('lines'))
    if kind == 'view' and not drew:
        return 'view %s drew nothing' % view
    if kind == 'no-view' and drew:
        return 'view %s drew: %r' % (view, record['views'][view]['lines'][0][:160])
    return None


def spec_checks(spec):
    for key, kind in (('texts', 'text'), ('no_texts', 'no-text'), ('matches', 'match'),
                      ('no_matches', 'no-match'), ('states', 'state'), ('no_states', 'no-state')):
        value = spec.get(key)
        if value is None:
            continue
        if isinstance(value, dict):
            for view, items in value.items():
                for item in ([items] if isinstance(items, str) else items):
                    yield kind, view, item
        else:
            for item in value:
                yield kind, '', item
    for view, stems in spec.get('icons', {}).items():
        yield 'icons', view, tuple(stems)
    for view in spec.get('views', []):
        yield 'view', view, ''
    for view in spec.get('no_views', []):
        yield 'no-view', view, ''


def png_size(path):
    with open(path, 'rb') as f:
        head = f.read(24)
    if head[:8] != b'\x89PNG\r\n\x1a\n' or head[12:16] != b'IHDR':
        raise ValueError('not a PNG')
    return struct.unpack('>II', head[16:24])


def cross(folder):
    import glob
    import os
    specs = sorted(glob.glob(os.path.join(folder, '*.spec')))
    records = {}
    for path in sorted(glob.glob(os.path.join(folder, '*.json'))):
        try:
            with open(path, encoding='utf-8') as f:
                record = json.load(f)
        except (OSError, ValueError):
            continue
        if isinstance(record, dict) and 'views' in record:
            records[os.path.basename(path)[:-5]] = record
    loose = 0
    for spec_path in specs:
        name = os.path.basename(spec_path)[:-5]
        with open(spec_path, encoding='utf-8') as f:
            checks = list(spec_checks(ast.literal_eval(f.read().strip())))
        if not checks:
            print('%s: no checks on what was drawn' % name)
            loose += 1
            continue
        for other, record in records.items():
            if other == name:
                continue
            if all((view_check(record, kind, view) if kind in ('view', 'no-view')
                    else one(record, kind, view, value)) is None for kind, view, value in checks):
                print('%s: its checks pass on %s too' % (name, other))
                loose += 1
    print('%d specs, %d captures, %d loose' % (len(specs), len(records), loose))
    return 1 if loose else 0


def main(argv):
    mode, png = argv[1], argv[2]
    if mode == 'cross':
        return cross(png)
    if mode == 'await':
        checks = spec_checks(ast.literal_eval(png))
        print(json.dumps([[kind, view, value] for kind, view, value in checks
                          if kind in ('state', 'text')], ensure_ascii=False))
        return 0
    if mode == 'show':
        _, record = record_of(png)
        print(excerpt(record, argv[3] if len(argv) > 3 else ''))
        return 0
    errors = []
    try:
        _, record = record_of(png)
    except (OSError, ValueError) as e:
        print('FAIL', png, 'no record of what was drawn:', e)
        return 1
    if mode == 'spec':
        screen, spec = argv[3], ast.literal_eval(argv[4])
        try:
            w, h = png_size(png)
            sw, sh = (int(v) for v in screen.split('x'))
            want = (round(sw * spec.get('pct', 80) / 100), round(sh * spec.get('pct', 80) / 100))
            if (w, h) != want:
                errors.append('size %dx%d, expected %dx%d' % (w, h, *want))
        except (OSError, ValueError) as e:
            errors.append(str(e))
        colours = sorted(set(spec) & {'at', 'has', 'lacks', 'has_in', 'within', 'blocks', 'hline',
                                      'min_colours'})
        if colours:
            errors.append('colour checks (%s) pass on other states\' screenshots: '
                          'check what was drawn instead' % ', '.join(colours))
        checks = list(spec_checks(spec))
        if not checks:
            errors.append('no check on what was drawn')
    else:
        checks = [(argv[3], argv[4], argv[5])]
    focus = ''
    for kind, view, value in checks:
        if kind in ('view', 'no-view'):
            err = view_check(record, kind, view)
        else:
            err = one(record, kind, view, value)
        if err:
            errors.append(err)
            focus = focus or view
    if errors:
        print('FAIL', png, '; '.join(errors))
        print(excerpt(record, focus if focus in record['views'] else ''))
        return 1
    print('ok', png, '%d checks on what was drawn' % len(checks))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
