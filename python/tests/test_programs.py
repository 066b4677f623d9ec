"""python-can's own programs and notifier on the simulated channels: can.logger writes what the
partner sent, can.player replays that log to the partner frame for frame, and a Notifier feeds
several listeners."""

import signal
import subprocess
import sys
import time

import can

import nuvaro_can.sim as nsim

COUNT = 200


def key(m):
    return (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc, bytes(m.data))


def logged_key(m):
    """What the Linux CAN log format keeps of a frame: not the length of a remote frame."""
    return (m.arbitration_id, m.is_extended_id, m.is_remote_frame, None if m.is_remote_frame else m.dlc, bytes(m.data))


def run_logger(log_path, channel):
    """can.logger on the channel while the partner sends COUNT frames (a fraction of a second),
    stopped with Ctrl+C once they are in the file or after a generous while."""
    cmd = [sys.executable, "-m", "can.logger", "-i", "nuvaro", "-c", channel, "-b", "250000",
           f"--sim-traffic={COUNT}", "-f", str(log_path)]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    end = time.monotonic() + 10
    lines = 0
    while time.monotonic() < end and proc.poll() is None:
        time.sleep(0.2)
        if log_path.exists():
            lines = sum(1 for _ in log_path.open())
            if lines >= COUNT:
                break
    time.sleep(0.5)  # anything beyond COUNT would show up now
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    return out, err


def test_logger_writes_what_the_partner_sent(tmp_path, sim_name):
    log_path = tmp_path / "heard.log"
    out, err = run_logger(log_path, f"sim:fentra/{sim_name}")
    logged = list(can.LogReader(str(log_path)))
    assert [logged_key(m) for m in logged] == [logged_key(m) for m in nsim.pattern(COUNT)], err
    assert "Connected to NuvaroBus" in out


def test_player_replays_a_log_to_the_partner_frame_for_frame(tmp_path, sim_name):
    source = tmp_path / "source.log"
    with can.Logger(str(source)) as writer:
        for i, m in enumerate(nsim.pattern(COUNT)):
            m.timestamp = 1000.0 + i * 0.0005
            writer(m)
    replayed = tmp_path / "replayed.log"
    cmd = [sys.executable, "-m", "can.player", "-i", "nuvaro", "-c", f"sim:galdir/{sim_name}", "-b", "500000",
           f"--sim-record={replayed}", str(source)]
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    heard = list(can.LogReader(str(replayed)))
    assert [logged_key(m) for m in heard] == [logged_key(m) for m in nsim.pattern(COUNT)]


def test_notifier_feeds_several_listeners(sim_name):
    channel = f"sim:galdir/{sim_name}"
    with can.Bus(interface="nuvaro", channel=channel) as bus:
        buffered = can.BufferedReader()
        seen = []
        notifier = can.Notifier(bus, [buffered, seen.append], timeout=0.1)
        try:
            nsim.Partner(channel).play(nsim.pattern(COUNT), 0.001)
            got = []
            while len(got) < COUNT:
                m = buffered.get_message(20.0)
                if m is None:
                    break
                got.append(m)
        finally:
            notifier.stop()
    assert [key(m) for m in got] == [key(m) for m in nsim.pattern(COUNT)]
    assert [key(m) for m in seen] == [key(m) for m in got]
