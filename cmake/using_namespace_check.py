#!/usr/bin/env python3
"""Finds `using namespace` at namespace scope in public headers.

Usage: using_namespace_check.py ROOT [--skip DIR]...

Reads every .h and .hpp file below a folder named `include` under ROOT (build folders, hidden
folders and the --skip folders left out) and prints one line per directive found outside every
function, class and block, as FILE:LINE, then exits with 1. A directive in a public header reaches
every file that includes it; a function-scope one stays in that function. The service-client
generator checks the headers it writes with the same function (`violations`).
"""
import os
import re
import sys

MESSAGE = ("`using namespace` at namespace scope in a public header reaches every file that includes "
           "it: name what the header uses with using-declarations or namespace aliases, or move the "
           "directive into a function")

_RAW_STRING = re.compile(r'(?:u8|[uUL])?R"([^ ()\\\t\n]{0,16})\(')
_DIRECTIVE = re.compile(r"\busing\s+namespace\b")
_NAMESPACE_HEAD = re.compile(r"(?:\binline\s+)?\bnamespace\b[\w:\s]*$")
_LINKAGE_HEAD = re.compile(r'\bextern\s*"\s*"\s*$')


def _blank(text):
    """The text with comments, preprocessor lines and literal contents blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive runs to the end of its line, continued by a backslash.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = False
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif (m := _RAW_STRING.match(text, i)) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + m.group(1) + '"'
            end = text.find(close, m.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
        elif c == '"' or (c == "'" and not _digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _digit_separator(text, i):
    # 1'000 and 0xFF'FF; u'x', U'x', L'x' and u8'x' are character literals.
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "_"):
        j -= 1
    word = text[j:i]
    return bool(word) and word[0].isdigit()


def violations(text):
    """Line numbers (from 1) of each `using namespace` at namespace scope in C++ text."""
    clean = _blank(text)
    found = []
    directives = {m.start() for m in _DIRECTIVE.finditer(clean)}
    scopes = []  # True for a namespace or a linkage block, False for anything else
    head = 0
    for i, c in enumerate(clean):
        if i in directives and all(scopes):
            found.append(clean.count("\n", 0, i) + 1)
        if c == "{":
            prefix = clean[head:i]
            scopes.append(bool(_NAMESPACE_HEAD.search(prefix) or _LINKAGE_HEAD.search(prefix)))
            head = i + 1
        elif c == "}":
            if scopes:
                scopes.pop()
            head = i + 1
        elif c == ";":
            head = i + 1
    return found


def headers(root, skip):
    skip = {os.path.realpath(s) for s in skip}
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and os.path.realpath(os.path.join(folder, d)) not in skip
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        rel = os.path.relpath(folder, root)
        if "include" not in rel.split(os.sep):
            continue
        for name in sorted(files):
            if name.endswith((".h", ".hpp")):
                yield os.path.join(folder, name)


def main(argv):
    args = argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    root, skip = args[0], []
    rest = args[1:]
    while rest:
        if rest[0] != "--skip" or len(rest) < 2:
            print(__doc__, file=sys.stderr)
            return 2
        skip.append(rest[1])
        rest = rest[2:]
    bad = []
    for path in headers(root, skip):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in violations(f.read()):
                bad.append(f"{os.path.relpath(path, root)}:{line}")
    for b in bad:
        print(f"{b}: {MESSAGE}.")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
