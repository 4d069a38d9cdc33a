#!/usr/bin/env python3
"""The page on the sound archive's layout holds for the archive the build made: every hex dump in it
shows the demo archive's own bytes, and its example reader gives the entries `oda list` lists.

Usage: ArchiveFormatDocTest.py PAGE.md DEMO.oda QUAVERTELL"""
import json
import re
import subprocess
import sys

page, archive, quavertell = sys.argv[1:]
text = open(page, encoding="utf-8").read()
data = open(archive, "rb").read()
failures = []

# Each dump line: "0000abcd: 4f44 4152 ...  ascii".
dumps = 0
for block in re.findall(r"```text\n(.*?)```", text, re.S):
    for line in block.splitlines():
        found = re.match(r"([0-9a-f]{8}): ((?:[0-9a-f]{2,4} ?)+)", line)
        if not found:
            continue
        dumps += 1
        offset = int(found.group(1), 16)
        shown = bytes.fromhex(found.group(2).replace(" ", ""))
        if data[offset:offset + len(shown)] != shown:
            failures.append(f"the dump at {found.group(1)} is not the archive's bytes there")
if dumps == 0:
    failures.append("the page shows no hex dump")

# The page's reader, run as a script of the user's would run it.
code = re.findall(r"```python\n(.*?)```", text, re.S)
namespace = {}
exec(code[0], namespace)
read = [(index, kind, name, len(payload)) for index, kind, name, payload in namespace["entries"](archive)]
listed = json.loads(subprocess.run([quavertell, "oda", "list", "--json", archive], check=True,
                                   capture_output=True, text=True).stdout)
expected = [(e["index"], e["type"], e["name"], e["size"]) for e in listed["entries"]]
if read != expected:
    failures.append(f"the page's reader gives {read}, oda list {expected}")

# The listing it shows is the command's.
shown = re.search(r"```console\n\$ quavertell oda list demo.oda\n(.*?)```", text, re.S)
actual = subprocess.run([quavertell, "oda", "list", archive], check=True, capture_output=True, text=True).stdout
if shown is None or shown.group(1) != actual:
    failures.append("the page's oda list is not the command's:\n" + actual)

for failure in failures:
    print("FAILED:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
