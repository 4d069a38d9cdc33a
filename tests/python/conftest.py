# Fixtures of the Python module's tests: WAV files made here, and archives packed from them.
import io
import struct
import wave

import pytest


def wav_bytes(rate=16000, bits=16, channels=1, frames=1600, format_tag=None):
    """A WAV file of a rising ramp, made with the standard library (or by hand for odd tags)."""
    width = bits // 8
    if bits == 8:
        samples = bytes((i % 256) for i in range(frames * channels))
    else:
        samples = b"".join(struct.pack("<h", (i * 37) % 30000) for i in range(frames * channels))
    if format_tag is not None:
        fmt = struct.pack("<HHIIHH", format_tag, channels, rate, rate * channels * width, channels * width, bits)
        body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
        return b"RIFF" + struct.pack("<I", len(body)) + body
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(samples)
    return out.getvalue()


@pytest.fixture
def wav():
    return wav_bytes


@pytest.fixture
def demo_archive():
    import quavertell

    return quavertell.DEMO_ARCHIVE
