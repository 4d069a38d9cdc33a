# Reading and building sound archives from Python.
import os
import pathlib
import re

import numpy
import pytest
import quavertell

from conftest import wav_bytes

STATUS_COMPLETED, STATUS_INVALID_WAV = 1, 5


@pytest.mark.parametrize(
    "sound, status, fmt, reason",
    [
        (wav_bytes(16000, 16), STATUS_COMPLETED, "16000 Hz 16-bit mono", None),
        (wav_bytes(8000, 8), STATUS_COMPLETED, "8000 Hz 8-bit mono", None),
        (wav_bytes(16000, 16, channels=2), STATUS_INVALID_WAV, "16000 Hz 16-bit stereo", "2 channels"),
        (wav_bytes(44100, 16), STATUS_INVALID_WAV, "44100 Hz 16-bit mono", "44100 Hz"),
        (wav_bytes(16000, 16, format_tag=3), STATUS_INVALID_WAV, "16000 Hz 16-bit mono, format tag 3", "format tag 3"),
        (wav_bytes(16000, 16, frames=0), STATUS_INVALID_WAV, "16000 Hz 16-bit mono", "no sound"),
    ],
    ids=["16k16", "8k8", "stereo", "44k1", "float-tag", "empty"],
)
def test_an_entry_tells_what_play_would_answer(tmp_path, sound, status, fmt, reason):
    # pack() refuses what the agent does not play, so the sound is swapped into a packed archive.
    path = tmp_path / "one.oda"
    quavertell.pack(path, [("good", wav_bytes())])
    archive_bytes = bytearray(path.read_bytes())
    header = 64
    offset = int.from_bytes(archive_bytes[header + 132 : header + 136], "little")
    archive_bytes[offset:] = sound
    archive_bytes[header + 136 : header + 140] = len(sound).to_bytes(4, "little")
    entry0 = quavertell.Archive(bytes(archive_bytes))[0]
    assert (entry0.status, entry0.format) == (status, fmt)
    if reason is None:
        assert entry0.reason is None and entry0.status_name == "STATUS_COMPLETED"
    else:
        assert reason in entry0.reason and entry0.status_name == "STATUS_INVALID_WAV"
    assert entry0.data == sound and entry0.size == len(sound)


def test_pack_then_read_back_every_field(tmp_path):
    beep = tmp_path / "beep.wav"
    beep.write_bytes(wav_bytes(8000, 8, frames=800))
    path = tmp_path / "mine.oda"
    assert quavertell.pack(path, [beep, ("voice", wav_bytes(frames=3200))]) == []
    archive = quavertell.Archive(path)
    assert len(archive) == 2 and archive.declared == 2 and archive.missing is None
    assert [(e.index, e.name, e.type) for e in archive] == [(0, "beep", "WAVE"), (1, "voice", "WAVE")]
    assert archive[-1].duration == pytest.approx(0.2) and archive[0].duration == pytest.approx(0.1)
    assert archive.find("voice").index == 1
    assert archive.bytes() == path.read_bytes()
    # The samples as the agent's reader finds them.
    assert archive[0].samples.dtype == numpy.uint8 and len(archive[0].samples) == 800
    voice = archive[1].samples
    assert voice.dtype == numpy.int16 and voice[:3].tolist() == [0, 37, 74]


def test_pack_converts_what_the_agent_does_not_play(tmp_path):
    path = tmp_path / "converted.oda"
    lines = quavertell.pack(path, [("stereo", wav_bytes(44100, 16, channels=2, frames=4410))], convert=True,
                            quality="fast")
    assert lines == ["stereo: converted from 44100 Hz stereo WAV, Signed 16 bit PCM to 16000 Hz 16-bit mono"]
    entry = quavertell.Archive(path)[0]
    assert entry.status == STATUS_COMPLETED and entry.duration == pytest.approx(0.1, abs=0.001)


def test_a_name_that_is_not_utf8_keeps_its_bytes(tmp_path):
    path = tmp_path / "names.oda"
    quavertell.pack(path, [(os.fsdecode(b"bad\xff"), wav_bytes()), (b"raw\xfe", wav_bytes())])
    entry = quavertell.Archive(path)[0]
    assert entry.name_bytes == b"bad\xff" and os.fsencode(entry.name) == b"bad\xff"
    assert quavertell.Archive(path)[1].name_bytes == b"raw\xfe"


@pytest.mark.parametrize("name", [b"plain.oda", b"caf\xe9.oda"], ids=["ascii", "not-utf8"])
def test_a_path_is_its_bytes_as_str_bytes_or_path(tmp_path, name):
    as_bytes = os.fsencode(tmp_path) + b"/" + name
    quavertell.pack(as_bytes, [("beep", wav_bytes())])
    assert os.path.exists(as_bytes)
    for given in (as_bytes, os.fsdecode(as_bytes), pathlib.Path(os.fsdecode(as_bytes))):
        if not isinstance(given, bytes):  # an Archive of bytes is the archive's own bytes
            assert [e.name for e in quavertell.Archive(given)] == ["beep"]
        with quavertell.Session(archive=given) as session:
            session.send(0)
            session.run()
            assert [r.status_name for r in session.results] == ["STATUS_COMPLETED"]
    # A name that is not UTF-8 is shown escaped in messages, not refused for its bytes.
    missing = os.fsencode(tmp_path) + b"/no" + name
    with pytest.raises(OSError, match="cannot read '.*/no" + re.escape(name.decode("utf-8", "backslashreplace"))):
        quavertell.Archive(os.fsdecode(missing))


def test_the_demo_archive_plays_whole(demo_archive):
    archive = quavertell.Archive(demo_archive)
    assert [e.name for e in archive] == ["chime", "beep", "double-beep", "sweep", "doorbell"]
    assert all(e.status_name == "STATUS_COMPLETED" for e in archive)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda p: quavertell.Archive(p / "absent.oda"), OSError, "cannot read '{p}/absent.oda': No such file"),
        (lambda p: quavertell.Archive(b"RIFF" + bytes(60)), ValueError, "<bytes>: not an ODA archive: bad magic"),
        (lambda p: quavertell.Archive(b""), ValueError, "<bytes>: not an ODA archive: it is empty"),
        (lambda p: quavertell.Archive(b"ODAR" + bytes(8)), ValueError, "shorter than its 64-byte header"),
        (lambda p: quavertell.Archive(p), OSError, "Is a directory"),
        (lambda p: quavertell.pack(p / "x.oda", [("midi?", b"nothing")]), ValueError, "midi?: refused: "),
        (lambda p: quavertell.pack(p / "x.oda", [p / "absent.wav"]), OSError, "cannot read '{p}/absent.wav'"),
        (lambda p: quavertell.pack(p / "x.oda", [("a", b"")], quality="great"), ValueError, "unknown quality 'great'"),
        (lambda p: quavertell.pack(p / "x.oda", ["a", "b", "c"][:0] + [("a", b"", 1)]), TypeError, "(name, bytes)"),
        (lambda p: quavertell.pack(p / "x.oda", [("s", wav_bytes(channels=2))]), ValueError, "--convert converts it"),
        (lambda p: quavertell.pack(p / "x.oda", str(p / "a.wav")), TypeError, "not one path: give [path]"),
        (lambda p: quavertell.pack(p / "x.oda", [("a\0b", wav_bytes())]), ValueError, "a\\x00b: refused: its entry name holds a NUL byte"),
        (lambda p: quavertell.pack(p / "x.oda", [("a", "text")]), TypeError, "a bytes-like object is required"),
    ],
    ids=["missing", "bad-magic", "empty", "short-header", "folder", "not-a-sound", "missing-input", "quality", "bad-pair",
         "stereo-without-convert", "one-path", "nul-in-name", "text-as-sound"],
)
def test_bad_input_raises_with_the_commands_message(tmp_path, call, error, message):
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert message.format(p=tmp_path) in str(raised.value)
    assert not (tmp_path / "x.oda").exists()


@pytest.mark.parametrize(
    "name, before, error",
    [
        ("notes.oda", b"my notes", FileExistsError),  # not an archive
        ("beep2.wav", wav_bytes(), FileExistsError),  # a sound, with the sounds to pack swapped in
        ("beep2.wav", None, ValueError),  # named for a sound
        ("old.oda", None, None),
        ("empty.oda", b"", None),
    ],
    ids=["text", "sound", "sound-name", "new", "empty"],
)
def test_pack_replaces_only_an_archive_unless_forced(tmp_path, name, before, error):
    path = tmp_path / name
    if before is not None:
        path.write_bytes(before)
    elif error is None:
        quavertell.pack(path, [("old", wav_bytes())])
    if error is not None:
        with pytest.raises(error, match="force=True"):
            quavertell.pack(path, [("beep", wav_bytes())])
        assert (path.read_bytes() if before is not None else None) == before
        quavertell.pack(path, [("beep", wav_bytes())], force=True)
    else:
        quavertell.pack(path, [("beep", wav_bytes())])
    assert [e.name for e in quavertell.Archive(path)] == ["beep"]


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_any_bytes_like_object_is_an_archive_or_a_sound(tmp_path, kind):
    quavertell.pack(tmp_path / "x.oda", [("beep", kind(wav_bytes()))])
    archive = quavertell.Archive(kind((tmp_path / "x.oda").read_bytes()))
    assert [(e.name, e.data) for e in archive] == [("beep", wav_bytes())]


def test_an_archive_that_declares_more_than_it_holds(tmp_path):
    path = tmp_path / "short.oda"
    quavertell.pack(path, [("a", wav_bytes())])
    data = bytearray(path.read_bytes()[:64 + 144])
    data[8:12] = (0xFFFFFFFF).to_bytes(4, "little")
    archive = quavertell.Archive(bytes(data))
    assert len(archive) == 1 and archive.declared == 0xFFFFFFFF
    assert archive.missing == "entries 1 to 4294967294 lie past the end of the archive (208 bytes)"
    assert archive[0].data is None and archive[0].status_name == "STATUS_INVALID_COMMAND"
    with pytest.raises(IndexError):
        archive[1]


@pytest.mark.parametrize(
    "sounds, message",
    [
        ([("beep", wav_bytes()), ("beep", wav_bytes(rate=8000, bits=8))], "entry 1 is named 'beep' as entry 0 is"),
        # A second of sound declared, a tenth of it there.
        ([("cut", wav_bytes()[:40] + (32000).to_bytes(4, "little") + wav_bytes()[44:])], "it plays cut short"),
    ],
    ids=["same-name", "cut-short"],
)
def test_pack_warns_of_what_plays_otherwise_than_its_files_say(tmp_path, sounds, message):
    with pytest.warns(UserWarning, match=message):
        quavertell.pack(tmp_path / "x.oda", sounds)
    assert len(quavertell.Archive(tmp_path / "x.oda")) == len(sounds)
