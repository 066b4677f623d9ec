"""Frames through can.Bus: every kind of frame both ways, order over many frames, time-outs,
time stamps, own messages, a bus shut down twice."""

import threading
import time

import can
import pytest


KINDS = [
    can.Message(arbitration_id=0x123, is_extended_id=False, data=b"\x01\x02\x03"),
    can.Message(arbitration_id=0x7FF, is_extended_id=False, data=bytes(range(8))),
    can.Message(arbitration_id=0x000, is_extended_id=False, data=b""),
    can.Message(arbitration_id=0x1FFFFFFF, is_extended_id=True, data=b"\xaa" * 8),
    can.Message(arbitration_id=0x00040000, is_extended_id=True, data=b"\x55"),
    can.Message(arbitration_id=0x321, is_extended_id=False, is_remote_frame=True, dlc=5),
    can.Message(arbitration_id=0x18FEF100, is_extended_id=True, is_remote_frame=True, dlc=8),
    can.Message(arbitration_id=0x10, is_extended_id=False, is_remote_frame=True, dlc=0),
]


def same_frame(a: can.Message, b: can.Message) -> bool:
    return (
        a.arbitration_id == b.arbitration_id
        and a.is_extended_id == b.is_extended_id
        and a.is_remote_frame == b.is_remote_frame
        and a.dlc == b.dlc
        and (a.is_remote_frame or bytes(a.data) == bytes(b.data))
    )


def pair(family, name):
    """Two buses on one simulated bus, or BRIVEL looping back into itself."""
    if family == "brivel":
        bus = can.Bus(interface="nuvaro", channel="brivel")
        return bus, bus
    channel = f"sim:{family}/{name}"
    a = can.Bus(interface="nuvaro", channel=channel, bitrate=500000)
    try:
        b = can.Bus(interface="nuvaro", channel=channel, bitrate=500000)
    except Exception:
        a.shutdown()
        raise
    return a, b


@pytest.fixture(params=["brivel", "fentra", "galdir"])
def buses(request, sim_name):
    a, b = pair(request.param, sim_name)
    yield a, b
    a.shutdown()
    b.shutdown()


def test_every_kind_of_frame_arrives_as_sent(buses):
    tx, rx = buses
    before = time.time()
    for m in KINDS:
        tx.send(m)
    got = [rx.recv(10.0) for _ in KINDS]
    assert all(g is not None for g in got), got
    for sent, received in zip(KINDS, got):
        assert same_frame(sent, received), (sent, received)
        assert before - 1.0 <= received.timestamp <= time.time() + 1.0
    assert all(x.timestamp <= y.timestamp for x, y in zip(got, got[1:]))


def test_order_is_kept_over_ten_thousand_frames(buses):
    tx, rx = buses
    count = 10000
    got = []

    def receive():
        while len(got) < count:
            m = rx.recv(20.0)
            if m is None:
                return
            got.append(m)

    if tx is rx:  # BRIVEL: one queue, send all first
        for i in range(count):
            tx.send(can.Message(arbitration_id=i & 0x7FF, is_extended_id=False, data=i.to_bytes(4, "little")))
        receive()
    else:
        t = threading.Thread(target=receive)
        t.start()
        for i in range(count):
            tx.send(can.Message(arbitration_id=i & 0x7FF, is_extended_id=False, data=i.to_bytes(4, "little")), timeout=20.0)
        t.join(120)
    assert len(got) == count
    assert [int.from_bytes(m.data, "little") for m in got] == list(range(count))


def test_recv_waits_the_time_out_and_no_longer_than_asked(buses):
    _, rx = buses
    start = time.monotonic()
    assert rx.recv(0.3) is None
    took = time.monotonic() - start
    assert 0.25 <= took < 10.0
    assert rx.recv(0) is None


def test_a_waiting_recv_wakes_for_a_frame(buses):
    tx, rx = buses
    got = []
    t = threading.Thread(target=lambda: got.append(rx.recv(30.0)))
    t.start()
    time.sleep(0.2)
    tx.send(KINDS[0])
    t.join(30)
    assert got and got[0] is not None and same_frame(got[0], KINDS[0])


def test_shutdown_twice_and_use_after_shutdown(sim_name):
    bus = can.Bus(interface="nuvaro", channel=f"sim:fentra/{sim_name}")
    bus.shutdown()
    bus.shutdown()
    with pytest.raises(can.CanOperationError):
        bus.send(KINDS[0])
    with pytest.raises(can.CanOperationError):
        bus.recv(0.1)


def test_own_messages_come_back_when_asked(sim_name):
    with can.Bus(interface="nuvaro", channel=f"sim:fentra/{sim_name}", receive_own_messages=True) as bus:
        bus.send(KINDS[3])
        m = bus.recv(5.0)
        assert m is not None and same_frame(m, KINDS[3]) and not m.is_rx


def test_buses_left_open_are_closed_at_interpreter_exit():
    import os
    import subprocess
    import sys

    program = (
        "import can\n"
        "a = can.Bus(interface='nuvaro', channel='sim:fentra')\n"
        "b = can.Bus(interface='nuvaro', channel='sim:galdir')\n"
        "c = can.Bus(interface='nuvaro', channel='brivel')\n"
        "a.send(can.Message(arbitration_id=1, is_extended_id=False))\n"
        "import threading; threading.Thread(target=lambda: c.recv(None), daemon=True).start()\n"
    )
    out = subprocess.run([sys.executable, "-c", program], env=dict(os.environ), capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout == ""
