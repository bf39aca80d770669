#!/usr/bin/env python3
"""Prints one line naming the tests that skipped in a ctest JUnit report, grouped by the reason each
test gave, so a skip never hides behind a passing total. Prints nothing when none skipped."""

import re
import sys
import xml.etree.ElementTree as ET


def reason(output: str) -> str:
    # GoogleTest prints "<file>:<line>: Skipped" and the message on the lines after it.
    m = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", output, re.S)
    text = m.group(1).strip() if m else ""
    return " ".join(text.split()) or "no reason given"


def main(path: str) -> int:
    groups: dict[str, list[str]] = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.get("status") != "skipped" and case.find("skipped") is None:
            continue
        out = case.find("system-out")
        # A parameterised test's name carries its parameter after "  # GetParam() = ".
        name = case.get("name", "?").split("  # ")[0]
        groups.setdefault(reason(out.text if out is not None and out.text else ""), []).append(name)
    total = sum(len(names) for names in groups.values())
    if total:
        parts = [f"{why}: {', '.join(sorted(names))}" for why, names in sorted(groups.items())]
        print(f"dev: {total} test{'s' if total != 1 else ''} skipped ({'; '.join(parts)})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
