#!/usr/bin/env python3
"""Every subcommand's --json output, in success and in failure, checked against the JSON Schema
kept for it in tools/command/schemas; and every field a schema names is in the subcommand's
--help."""
import json
import os
import struct
import subprocess
import sys
import tempfile

import jsonschema

command, schemas, demo, image, test_image = sys.argv[1:6]
scratch = tempfile.mkdtemp(prefix="quavertell-json-")
failures = []


def schema(name):
    with open(os.path.join(schemas, name + ".schema.json")) as file:
        loaded = json.load(file)
    jsonschema.Draft202012Validator.check_schema(loaded)
    return jsonschema.Draft202012Validator(loaded)


MESSAGES = schema("messages")


def path(name):
    return os.path.join(scratch, name)


def write(name, data):
    with open(path(name), "wb") as file:
        file.write(data)
    return path(name)


def archive_of(entries, count=None):
    """An archive of (name bytes, data) WAVE entries; `count` in the header when given."""
    directory, body = b"", b""
    offset = 64 + 144 * len(entries)
    for name, data in entries:
        directory += b"WAVE" + name.ljust(128, b"\0") + struct.pack("<III", offset + len(body), len(data), 0)
        body += data + b"\0" * (-len(data) % 4)
    header = b"ODAR" + b"\0" * 4 + struct.pack("<I", len(entries) if count is None else count) + b"\0" * 52
    return header + directory + body


def wav(rate, channels, bits, frames):
    data = b"\0" * (frames * channels * bits // 8)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    return b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + \
        b"data" + struct.pack("<I", len(data)) + data


beep = write("beep.wav", wav(8000, 1, 8, 800))
write("loud.wav", wav(22050, 2, 16, 100))
broken = write("broken.oda", archive_of([(b"bad\xff\xfe", wav(8000, 1, 8, 10)), (b"loud", wav(22050, 2, 16, 10))], 9))
table = write("objects.connect", b"Quavertell.Speaker.OSoundVectorData.S HostSpeaker.Speaker.OSoundVectorData.O\n")
cut = write("cut.script", b"play 0 --no-wait\nwait 100\nstop\nstart\nplay 2\n")

# (what, arguments, the schema of standard output or None, "lines" when it is one object a line,
#  the exit status)
CASES = [
    ("pack", ["oda", "pack", "--json", path("a.oda"), beep], "oda-pack", "object", 0),
    ("pack refused", ["oda", "pack", "--json", path("b.oda"), beep, path("loud.wav")], None, None, 1),
    ("pack unreadable", ["oda", "pack", "--json", path("c.oda"), path("none.wav")], None, None, 2),
    ("list", ["oda", "list", "--json", demo], "oda-list", "object", 0),
    ("list broken", ["oda", "list", "--json", broken], "oda-list", "object", 1),
    ("list unknown option", ["oda", "list", "--json", "--bogus", demo], None, None, 2),
    ("check", ["oda", "check", "--json", demo], "oda-check", "object", 0),
    ("check broken", ["oda", "check", "--json", broken], "oda-check", "object", 1),
    ("extract", ["oda", "extract", "--json", demo, path("out")], "oda-extract", "object", 0),
    ("extract one", ["oda", "extract", "--json", "-o", path("one.wav"), demo, "chime"], "oda-extract", "object", 0),
    ("extract unknown", ["oda", "extract", "--json", demo, path("out2"), "chmie"], None, None, 2),
    ("extract exists", ["oda", "extract", "--json", demo, path("out")], "oda-extract", "object", 1),
    ("play", ["play", "--json", "--archive", demo, "0", "9"], "play-result", "lines", 1),
    ("play cut off", ["play", "--json", "--archive", demo, "--script", cut], "play-result", "lines", 1),
    ("play unreadable", ["play", "--json", "--archive", path("none.oda"), "0"], None, None, 2),
    ("run", ["run", "--json", "--for", "0.5", "--connect", table, test_image], None, None, 0),
    ("run bad table", ["run", "--json", "--connect", path("none.connect")], None, None, 2),
    ("inspect", ["inspect", "--json", image], "inspect", "object", 0),
    # ALSA's own configuration always offers its "null" device.
    ("list devices", ["play", "--list-devices", "--json"], "list-devices", "object", 0),
    ("list devices operand", ["play", "--list-devices", "--json", "0"], None, None, 2),
    ("inspect no image", ["inspect", "--json", beep], None, None, 2),
]

for what, args, out_schema, shape, status in CASES:
    done = subprocess.run([command] + args, capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    said = f"{what}: {' '.join(args)}"
    if done.returncode != status:
        failures.append(f"{said}: exit status {done.returncode}, not {status}: {done.stderr.decode(errors='replace')}")
        continue
    try:
        if out_schema is None:
            if done.stdout.strip():
                failures.append(f"{said}: standard output is not empty: {done.stdout[:200]!r}")
        else:
            documents = done.stdout.decode().splitlines() if shape == "lines" else [done.stdout.decode()]
            if not documents or any(not text.strip() for text in documents):
                failures.append(f"{said}: no JSON on standard output")
            for text in documents:
                schema(out_schema).validate(json.loads(text))
        # The agent's log may come first on standard error; the command's own JSON object ends it.
        lines = done.stderr.decode().splitlines()
        if not lines:
            failures.append(f"{said}: no JSON object on standard error")
        else:
            ending = json.loads(lines[-1])
            MESSAGES.validate(ending)
            if ending["exitStatus"] != status:
                failures.append(f"{said}: the JSON on standard error says exit status {ending['exitStatus']}")
            # A failure is said as an error, unless the output itself is the report (check).
            if status != 0 and out_schema is None and not ending["errors"]:
                failures.append(f"{said}: a failure with no error in the JSON on standard error")
    except (ValueError, jsonschema.ValidationError) as error:
        failures.append(f"{said}: {str(error)[:600]}")

# Every field of a subcommand's output is named in its --help.
for words, name in [(["oda", "pack"], "oda-pack"), (["oda", "list"], "oda-list"), (["oda", "check"], "oda-check"),
                    (["oda", "extract"], "oda-extract"), (["play"], "play-result"), (["inspect"], "inspect")]:
    shown = subprocess.run([command] + words + ["--help"], capture_output=True, text=True).stdout
    shown = " ".join(shown.split())  # wrapped lines joined

    def fields(node):
        for key, value in node.get("properties", {}).items():
            yield key
            yield from fields(value)
            yield from fields(value.get("items", {}))
    for field in fields(schema(name).schema):
        if f'"{field}"' not in shown:
            failures.append(f"{' '.join(words)} --help does not name the field \"{field}\"")

for failure in failures:
    print("FAILED:", failure)
print(f"{len(CASES)} runs checked against their schemas, {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
