#!/usr/bin/env python3
"""Fails when a page of the tree's documentation names a path of the tree that does not exist.

A path is a back-quoted name that starts with one of the tree's top-level folders
(`components/yeb_desktop/...`), or a header path as
code includes it (`base/async.h`); a trailing `:line` is dropped and `*`, `<name>` or `…` stand for any
part of a name. Pages: README.md, CONTRIBUTING.md and docs/*.md, or the files given.
"""
import glob
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
tops = sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)) and not d.startswith('.')
              and d != 'build')
pages = sys.argv[1:] or ['README.md', 'CONTRIBUTING.md'] + sorted(glob.glob('docs/*.md', root_dir=root))
def included(pattern):
    """A header path as code includes it (`base/async`), under some library's include folder."""
    return any(glob.glob(os.path.join(root, top, '**', 'include', pattern), recursive=True)
               for top in tops if top != 'build')


token = re.compile(r'`([^`\s]+)`')
bad = []
for page in pages:
    with open(os.path.join(root, page), encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            for name in token.findall(line):
                if name.split('/', 1)[0] not in tops or '/' not in name:
                    continue
                path = re.sub(r':[0-9][0-9,-]*$', '', name)
                pattern = re.sub(r'<[^>]*>|…|\.\.\.', '*', path)
                if not glob.glob(os.path.join(root, pattern)) and not included(pattern):
                    bad.append(f'{page}:{n}: `{name}` names no file or folder of the tree')
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
