#!/usr/bin/env python3
"""Checks every quoted #include against the floor order of the tree.

A file may include from its own folder and from folders on lower floors, never
from a higher floor; inside the code reader, code2d/ and rs/ sit below qr/, dm/
and oned/, which sit below pipeline/ and do not include each other. A header
named *_internal.h is private to the top folder that holds it. A test may also
include the test kit, but never a rig under another folder's tests/.
Prints each offending include and exits 1 if there is one. KNOWN lists the
climbs not yet mended, so that a new one fails and a mended one must leave
the list.
"""
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..'))
INCLUDE_ROOTS = [ROOT, os.path.join(ROOT, 'code', 'src')]
SKIP_TOP = {'build', 'out', '.git', '.ci'}
EXTS = ('.c', '.cc', '.cpp', '.h', '.hpp', '.cu', '.cuh', '.inc', '.def')

# (path prefix, floor); the longest matching prefix wins.
FLOORS = [
    ('platform/', 0),
    ('support/', 1),
    ('cpukernels/', 2),
    ('zrkcnn/', 3), ('code/src/', 3),
    ('imaging/', 4),
    ('vendor/', 5),
    ('textrec/', 6),
    ('codereader/', 7),
    ('grading/', 8),
    ('src/', 9), ('dispatcher/', 9),
    ('sdk/', 10),
    ('modules/', 11),
    ('testkit/', 12),
    ('tools/', 13), ('examples/', 13),
    ('bench/', 14), ('fuzz/', 14),
]
# Sub-floors of the code reader: siblings on one sub-floor stay apart.
CODEREADER = {'code2d': 0, 'rs': 1, 'qr': 2, 'dm': 2, 'oned': 2, 'pipeline': 3}

# (including file, included header) pairs still waiting for their move.
KNOWN = set()

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def rel(path):
    return os.path.relpath(path, ROOT).replace(os.sep, '/')


def floor_of(rpath):
    best = None
    for prefix, floor in FLOORS:
        if rpath.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, floor)
    return best


def test_owner(rpath):
    """The folder whose tests/ holds the file, or None."""
    parts = rpath.split('/')
    if 'tests' in parts[:-1]:
        return '/'.join(parts[:parts.index('tests')])
    return None


def test_side(rpath):
    """Tests, fuzz targets, the test kit and benches: they may use the test kit
    and internal headers."""
    parts = rpath.split('/')
    return ('tests' in parts[:-1] or 'fuzz' in parts[:-1]
            or parts[0] in ('testkit', 'bench', 'fuzz'))


def resolve(src, name):
    for base in [os.path.dirname(src)] + INCLUDE_ROOTS:
        cand = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(cand) and cand.startswith(ROOT + os.sep):
            return cand
    return None


def problems(src, dst):
    s, d = rel(src), rel(dst)
    sf, df = floor_of(s), floor_of(d)
    if sf is None or df is None:
        return []
    out = []
    s_owner, d_owner = test_owner(s), test_owner(d)
    if d_owner is not None and d_owner != s_owner and not s.startswith('testkit/'):
        out.append('another folder\'s test rig')
        return out
    if df[0] == 'testkit/' and test_side(s):
        return out
    if df[1] > sf[1]:
        out.append('climbs from floor %d to %d' % (sf[1], df[1]))
    elif s.startswith('codereader/') and d.startswith('codereader/'):
        sub_s, sub_d = s.split('/')[1], d.split('/')[1]
        if sub_s in CODEREADER and sub_d in CODEREADER and sub_s != sub_d:
            if CODEREADER[sub_d] >= CODEREADER[sub_s]:
                out.append('code reader %s/ reaches %s/' % (sub_s, sub_d))
    if os.path.basename(d).endswith('_internal.h') and not test_side(s):
        if s.split('/')[0] != d.split('/')[0] or (d.startswith('code/src/') and not s.startswith('code/src/')):
            out.append('internal header of another folder')
    return out


def main():
    found = 0
    seen = set()
    for top in sorted(os.listdir(ROOT)):
        if top in SKIP_TOP or top.startswith('.'):
            continue
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, top)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith('.'))
            for f in sorted(filenames):
                if not f.endswith(EXTS):
                    continue
                src = os.path.join(dirpath, f)
                with open(src, encoding='utf-8', errors='replace') as fh:
                    for lineno, line in enumerate(fh, 1):
                        m = INCLUDE_RE.match(line)
                        if not m:
                            continue
                        dst = resolve(src, m.group(1))
                        if dst is None:
                            continue
                        for why in problems(src, dst):
                            if (rel(src), rel(dst)) in KNOWN:
                                seen.add((rel(src), rel(dst)))
                                continue
                            print('%s:%d: %s (%s)' % (rel(src), lineno, m.group(1), why))
                            found += 1
    for src, dst in sorted(KNOWN - seen):
        print('%s: no longer includes %s: drop it from KNOWN' % (src, dst))
        found += 1
    if found:
        print('%d include(s) break the floor order' % found)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
