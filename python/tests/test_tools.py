"""Logs that python-can writes, replayed by nuvaro-send onto a simulated bus and played to
nuvaro-dump: every frame arrives once and in order, the direction flags python-can adds are read,
and the error frame in the log is skipped with a note instead of refusing the whole log."""

import os
import subprocess

import can
import pytest

SEND = os.environ.get("NUVARO_SEND")
DUMP = os.environ.get("NUVARO_DUMP")


def key(m):
    """What the log format keeps of a frame: not the length of a remote frame."""
    return (m.arbitration_id, m.is_extended_id, m.is_remote_frame, None if m.is_remote_frame else m.dlc,
            bytes(m.data))


def messages():
    """Every kind of frame, received and sent ones (R and T at the end of their lines), with an error
    frame in the middle. 5 ms apart: the families used here queue what they receive (LORNEX's
    controller would drop frames under load at this pace)."""
    out = []
    for i in range(60):
        kind = i % 4
        if kind == 0:
            m = can.Message(arbitration_id=0x100 + i, is_extended_id=False, data=bytes([i, i ^ 0xFF]))
        elif kind == 1:
            m = can.Message(arbitration_id=0x18FF0000 + i, is_extended_id=True, data=bytes(range(i % 9)))
        elif kind == 2:
            m = can.Message(arbitration_id=0x7F0 + i % 16, is_extended_id=False, is_remote_frame=True, dlc=0)
        else:
            m = can.Message(arbitration_id=0x1ABCDE00 + i, is_extended_id=True, data=b"\x11\x22\x33", is_rx=False)
        m.timestamp = 1700000000.0 + i * 0.005
        out.append(m)
    error = can.Message(arbitration_id=0, is_error_frame=True, data=bytes(8), timestamp=1700000000.1525)
    out.insert(31, error)
    return out


def write_log(path, writer):
    sent = messages()
    if writer == "Logger":
        with can.Logger(str(path)) as log:
            for m in sent:
                log(m)
    else:
        log = can.io.CanutilsLogWriter(str(path), channel="vcan0")
        for m in sent:
            log.on_message_received(m)
        log.stop()
    frames = [m for m in sent if not m.is_error_frame]
    return frames


def read_log_text(text, tmp_path):
    path = tmp_path / "out.log"
    path.write_text(text)
    return list(can.LogReader(str(path)))


def run(cmd):
    # The tools carry their own sanitizer run-time; the one preloaded for the interpreter is not theirs.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120, env=env)


pytestmark = pytest.mark.skipif(not SEND or not DUMP, reason="the tools were not built")


@pytest.mark.parametrize("writer", ["Logger", "CanutilsLogWriter"])
def test_nuvaro_send_replays_a_python_can_log_frame_for_frame(tmp_path, writer):
    log = tmp_path / "python.log"
    frames = write_log(log, writer)
    text = log.read_text()
    assert " R\n" in text and " T\n" in text and "20000080#" in text  # what the tools must read

    proc = run([SEND, "--simulate", "--family=fentra", "--bitrate=500", f"--file={log}"])
    assert proc.returncode == 0, proc.stderr
    assert "skipped 1 error frame of" in proc.stderr
    heard = read_log_text(proc.stdout, tmp_path)
    assert [key(m) for m in heard] == [key(m) for m in frames]


@pytest.mark.parametrize("writer", ["Logger", "CanutilsLogWriter"])
def test_nuvaro_dump_shows_a_python_can_log_frame_for_frame(tmp_path, writer):
    log = tmp_path / "python.log"
    frames = write_log(log, writer)
    proc = run([DUMP, "--simulate", "--family=mosket", f"--simulate-source={log}", f"--count={len(frames)}",
                "--time-limit=60"])
    assert proc.returncode == 0, proc.stderr
    assert "skipped 1 error frame of" in proc.stderr
    shown = read_log_text(proc.stdout, tmp_path)
    assert [key(m) for m in shown] == [key(m) for m in frames]
