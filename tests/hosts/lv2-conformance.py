#!/usr/bin/env python3
"""Checks the generated LV2 bundle's Turtle with lv2_validate (sord_validate
against the installed LV2 schemas).

Complaints that come from JUCE's Turtle generator, not from anything the
project declares, are listed below and reported as known; any other
complaint fails the check.

usage: lv2-conformance.py BUNDLE_DIR
"""
import glob
import re
import subprocess
import sys

# (message, the triple's predicate or object that the message is about, why)
KNOWN = [
    ("Subject not in domain <http://lv2plug.in/ns/lv2core#Port>", "http://lv2plug.in/ns/lv2core#portProperty",
     "JUCE marks switches and choices of its patch parameters with lv2:portProperty, a property of ports"),
    ("Subject not in domain <http://usefulinc.com/ns/doap#Project>", "http://usefulinc.com/ns/doap#maintainer",
     "JUCE writes doap:maintainer on the plug-in; the schemas leave lv2:Plugin outside doap:Project"),
    ("Subject not in domain <http://usefulinc.com/ns/doap#Project>", "http://usefulinc.com/ns/doap#release",
     "JUCE writes doap:release on the plug-in, as above"),
    ("Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>",
     "http://lv2plug.in/ns/extensions/ui#noUserResize", "JUCE's ui.ttl lists ui:noUserResize as extension data"),
    ("Object not in range <http://lv2plug.in/ns/lv2core#Feature>", "http://lv2plug.in/ns/ext/options#interface",
     "JUCE's ui.ttl lists opts:interface as an optional feature"),
    ("Use of undefined property", ":Program",
     "JUCE's program preset stores its own undeclared <URI:Program> state property"),
    ("has no label", ":Program", "the same undeclared property"),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    ttls = sorted(glob.glob(sys.argv[1].rstrip("/") + "/*.ttl"))
    if not ttls:
        print("lv2-conformance: no .ttl files in", sys.argv[1])
        return 1
    run = subprocess.run(["lv2_validate"] + ttls, capture_output=True, text=True)
    text = run.stdout + run.stderr
    blocks, current = [], None
    for line in text.splitlines():
        if line.startswith("error:") or line.startswith("warning:"):
            current = [line]
            blocks.append(current)
        elif current is not None and (line.startswith(" ") or not line.strip()):
            if line.strip():
                current.append(line.strip())
        else:
            current = None
    known, unknown = {}, []
    for b in blocks:
        body = " ".join(b)
        for message, about, why in KNOWN:
            if message in b[0] and about in body:
                known[why] = known.get(why, 0) + 1
                break
        else:
            unknown.append(" | ".join(b))
    summary = re.search(r"Found \d+ errors? among \d+ files.*", text)
    print("lv2-conformance:", summary.group(0) if summary else "lv2_validate said nothing",
          "(%d files of ours)" % len(ttls))
    for why, n in sorted(known.items()):
        print("  known, from JUCE's generator (%d): %s" % (n, why))
    for u in unknown:
        print("  NOT KNOWN:", u)
    if unknown or (run.returncode != 0 and not blocks):
        print("lv2-conformance: failed")
        return 1
    print("lv2-conformance: no complaint of ours")
    return 0


if __name__ == "__main__":
    sys.exit(main())
