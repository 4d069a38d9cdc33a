# Sessions of the agent's real image from Python, on the virtual clock.
import os
import subprocess
import sys

import pytest
import quavertell

COMPLETED, BUSY, INVALID_COMMAND = quavertell.STATUS_COMPLETED, quavertell.STATUS_BUSY, quavertell.STATUS_INVALID_COMMAND


def statuses(session):
    return [(r.sound_index, r.status_name if r.answered else r.why) for r in session.results]


def test_a_busy_command_a_refusal_and_the_recording():
    with quavertell.Session() as session:
        session.send(0, tag=0x7A6B)
        session.run(for_ms=100)
        session.send(1)  # while 0 plays
        assert session.run()
        session.send(9)
        assert session.run()
        assert statuses(session) == [(1, "STATUS_BUSY"), (0, "STATUS_COMPLETED"), (9, "STATUS_INVALID_COMMAND")]
        chime = quavertell.Archive(quavertell.DEMO_ARCHIVE)[0]
        # The whole sound, and only it, reached the speaker, padded to full pieces.
        recording = session.recording
        assert recording[: len(chime.samples)].tolist() == chime.samples.tolist()
        assert len(recording) % 512 == 0 and not recording[len(chime.samples):].any()
        assert all(p.bits == 16 and p.sampling_rate == 16000 and p.command == 0 for p in session.pieces)
        # Each result names the command it answers; the first piece carries the command's tag.
        assert [r.command.number for r in session.results] == [1, 0, 2]
        assert [c.sound_index for c in session.commands] == [0, 1, 9]
        assert session.time_ms >= chime.duration * 1000
        assert session.pieces[0].handoff_word == 0x7A6B


def test_a_stop_cuts_the_sound_and_a_start_plays_again():
    with quavertell.Session() as session:
        session.send(0)
        session.run(for_ms=100)
        session.stop()
        session.start()
        session.send(2)
        assert session.run(until=lambda s: any(r.sound_index == 2 for r in s.results), for_ms=5000)
        cut, played = session.results
        assert not cut.answered and cut.status is None and cut.command.sound_index == 0
        assert "stopped or started again" in cut.why
        assert (played.answered, played.status, played.command.number) == (True, COMPLETED, 1)
        # The one cut off is settled too: a run to the end has nothing left to wait for.
        assert session.run()


def test_a_command_left_open_is_said_when_the_session_closes():
    session = quavertell.Session()
    session.send(3)
    session.run(for_ms=50)
    session.close()
    (left,) = session.results
    assert not left.answered and left.command.sound_index == 3 and left.why
    # The closing report names it too, as a failure of the run.
    assert any(line["failing"] and "index 3" in line["text"] for line in session.report), session.report


def test_a_session_that_plays_whole_reports_nothing_failing():
    with quavertell.Session() as session:
        session.send(1)
        session.run()
    assert not any(line["failing"] for line in session.report), session.report


def test_fault_rules_and_the_log():
    with quavertell.Session(fail=["GetVolumeSwitch=7"]) as session:
        session.send(1)
        session.run()
        assert "Quavertell::SetPowerAndVolume() : OPENR::GetVolumeSwitch() FAILED 7" in session.log
        assert statuses(session) == [(1, "STATUS_COMPLETED")]


def test_an_object_of_your_own_from_its_image():
    image, table = os.environ["QUAVERTELL_TEST_CONTROLLER"], os.environ["QUAVERTELL_TEST_CONNECT"]
    with quavertell.Session(images=[image], table=table, controller=False) as session:
        session.run(for_ms=10000)
        assert any("STATUS_BUSY" in line for line in session.log)
        assert sum("STATUS_COMPLETED" in line for line in session.log) == 3
        # Its commands come from the object: one given to no controller would never be sent.
        with pytest.raises(RuntimeError, match="controller=False has no host controller"):
            session.send(0)


def test_until_may_send_and_stop_but_not_end_the_run_it_is_asked_from():
    def until(session):
        if len(session.results) == 1 and len(session.commands) == 1:
            session.send(1)
        if session.time_ms >= 1500 and len(session.commands) == 2:
            session.stop()
            for call in (session.close, session.run):
                with pytest.raises(RuntimeError, match="inside run\(\)'s until"):
                    call()
            return True
        return False

    with quavertell.Session() as session:
        session.send(0)
        assert session.run(until=until, for_ms=5000)
        # The second sound, sent as the first one's result came, was cut off by the stop.
        assert [(r.sound_index, r.answered) for r in session.results] == [(0, True), (1, False)]
    with pytest.raises(RuntimeError, match="closed"):
        session.run()


def test_a_run_for_a_time_takes_the_clock_there_when_nothing_is_left_to_do():
    with quavertell.Session() as session:
        assert session.run(for_ms=1000) and session.time_ms == 1000
        session.send(1)  # a quarter of a second of sound, sent at 1 s
        assert session.run(for_ms=2000) and session.time_ms == 3000
        assert not session.run(until=lambda s: False, for_ms=500) and session.time_ms == 3500
        assert [r.time_ms for r in session.results] == [1224.0]


@pytest.mark.parametrize(
    "settings, error, message",
    [
        (dict(archive="/nonexistent.oda"), OSError, "cannot read '/nonexistent.oda': No such file"),
        (dict(archive="/"), OSError, "cannot read '/': Is a directory"),
        (dict(archive="{tmp}/sound.wav"), ValueError, "sound.wav: not an ODA archive: bad magic"),
        (dict(image="/nonexistent.so"), OSError, "cannot read '/nonexistent.so'"),
        (dict(images=["/nonexistent.so"]), OSError, "cannot read '/nonexistent.so'"),
        (dict(fail=["NoSuchCall"]), ValueError, "fail: unknown call"),
        (dict(volume_switch=4), ValueError, "volume_switch 4"),
        (dict(speaker_hold=-1), ValueError, "speaker_hold -1"),
        (dict(table="/nonexistent.connect"), OSError, "cannot read '/nonexistent.connect'"),
        (dict(design_data={"KEY": "/nonexistent.bin"}), OSError, "cannot read '/nonexistent.bin'"),
        (dict(design_data={"": "/nonexistent.bin"}), ValueError, "design_data: a key is empty"),
        (dict(design_data={"TIVEN_SOUND": "/nonexistent.bin"}), ValueError, "is given with archive="),
        (dict(image="{tmp}/sound.wav"), RuntimeError, "did not start"),
        (dict(controller=False), ValueError, "give table="),
    ],
    ids=["archive", "archive-folder", "archive-sound", "image", "other-image", "fail", "volume", "hold", "table",
         "design-data", "design-data-no-key", "design-data-archive-key", "image-no-image", "no-controller-no-table"],
)
def test_bad_settings_raise(tmp_path, wav, settings, error, message):
    (tmp_path / "sound.wav").write_bytes(wav())
    settings = {k: (v.format(tmp=tmp_path) if isinstance(v, str) else v) for k, v in settings.items()}
    with pytest.raises(error, match=message):
        quavertell.Session(**settings)


@pytest.mark.parametrize("for_ms", [-1, float("nan"), float("inf"), 1e300])
def test_a_run_for_no_duration_raises(for_ms):
    with quavertell.Session() as session:
        with pytest.raises(ValueError, match="for_ms"):
            session.run(for_ms=for_ms)
        with pytest.raises(ValueError, match="for_ms"):
            session.run(until=lambda s: False, for_ms=for_ms)
        assert session.time_ms == 0


def test_a_command_takes_the_32_bit_fields_the_command_line_takes():
    with quavertell.Session() as session:
        session.send(2**32 - 1, tag=2**32 - 1)  # -1 to the agent, as `play 4294967295`
        session.send(-2**31, agent_id=2**32 - 1)
        for field in [dict(index=2**32), dict(index=-2**31 - 1), dict(index=0, agent_id=2**40), dict(index=0, tag=-2**63)]:
            with pytest.raises(ValueError, match="is not a 32-bit number"):
                session.send(**field)
        # Any truth value ends the run, as `if` takes it.
        assert session.run(until=lambda s: s.results)
        session.run()
    assert [(c.sound_index, c.agent_id, c.tag) for c in session.commands] == [(-1, 2, -1), (-2**31, -1, 0)]
    assert [r.status_name for r in session.results] == ["STATUS_INVALID_COMMAND", "STATUS_INVALID_COMMAND"]


def test_a_closed_session_refuses_work():
    session = quavertell.Session()
    session.close()
    with pytest.raises(RuntimeError, match="closed"):
        session.send(0)


def test_sessions_one_after_another_keep_apart():
    with quavertell.Session() as first:
        first.send(1)
        first.run()
        # One image is one object: a second session of it waits for the first to end.
        with pytest.raises(RuntimeError, match="loaded already"):
            quavertell.Session()
    with quavertell.Session() as second:
        assert second.results == [] and second.log == [] and second.time_ms == 0
        second.send(4)
        second.run()
        assert statuses(second) == [(4, "STATUS_COMPLETED")]
    assert statuses(first) == [(1, "STATUS_COMPLETED")]


def test_the_example_plays_the_demo():
    done = subprocess.run([sys.executable, os.environ["QUAVERTELL_EXAMPLE"]], capture_output=True, text=True,
                          check=True)
    assert done.stdout.splitlines()[0].startswith("0 chime: STATUS_COMPLETED")
