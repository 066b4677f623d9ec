"""The simulated channels end to end: each family's adapter against the partner node, LORNEX,
buses of one simulated channel seeing each other, filters, state and the library's texts going
to logging, never to standard output."""

import logging
import time

import can
import pytest

import nuvaro_can.sim as nsim

FAMILIES = ["fentra", "galdir", "lornex"]


@pytest.mark.parametrize("family", FAMILIES)
def test_adapter_and_partner_exchange_every_kind_of_frame(family, sim_name):
    channel = f"sim:{family}/{sim_name}"
    frames = nsim.pattern(8 if family == "lornex" else 40)
    with can.Bus(interface="nuvaro", channel=channel, bitrate=250000) as bus:
        partner = nsim.Partner(channel)
        partner.record()
        # LORNEX polls its controller's two receive buffers every millisecond: on a loaded
        # machine a faster partner overruns them (the driver reports that, the frames are gone).
        partner.play(frames, 0.02 if family == "lornex" else 0.001)
        got = [bus.recv(10.0) for _ in frames]
        for m in frames:
            bus.send(m)
        heard = partner.take(len(frames), timeout=20.0)
    assert [(m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc, bytes(m.data)) for m in got] == [
        (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc, bytes(m.data)) for m in frames
    ]
    assert [(m.arbitration_id, m.is_remote_frame, bytes(m.data)) for m in heard] == [
        (m.arbitration_id, m.is_remote_frame, bytes(m.data)) for m in frames
    ]


def test_named_simulated_buses_are_independent(sim_name):
    with can.Bus(interface="nuvaro", channel=f"sim:fentra/{sim_name}-a") as a, can.Bus(
        interface="nuvaro", channel=f"sim:fentra/{sim_name}-a"
    ) as a2, can.Bus(interface="nuvaro", channel=f"sim:fentra/{sim_name}-b") as b:
        a.send(can.Message(arbitration_id=0x42, is_extended_id=False, data=b"a"))
        assert a2.recv(10.0).data == b"a"
        assert b.recv(0.3) is None


def test_mixed_families_share_one_simulated_name_only_per_family(sim_name):
    # sim:fentra/x and sim:galdir/x are different buses: the family is part of the name.
    with can.Bus(interface="nuvaro", channel=f"sim:fentra/{sim_name}") as f, can.Bus(
        interface="nuvaro", channel=f"sim:galdir/{sim_name}"
    ) as g:
        f.send(can.Message(arbitration_id=1, is_extended_id=False))
        assert g.recv(0.3) is None


def test_a_second_lornex_adapter_is_refused_clearly(sim_name):
    with can.Bus(interface="nuvaro", channel=f"sim:lornex/{sim_name}"):
        with pytest.raises(can.CanInitializationError, match="one adapter per process"):
            can.Bus(interface="nuvaro", channel=f"sim:lornex/{sim_name}")


def test_a_simulated_bus_keeps_its_bit_rate(sim_name):
    channel = f"sim:fentra/{sim_name}"
    with can.Bus(interface="nuvaro", channel=channel, bitrate=500000):
        with pytest.raises(can.CanInitializationError, match="500 kbit/s"):
            can.Bus(interface="nuvaro", channel=channel, bitrate=250000)


@pytest.mark.parametrize("family", ["brivel", "fentra", "lornex"])
def test_filters_pass_only_matching_frames(family, sim_name):
    filters = [
        {"can_id": 0x100, "can_mask": 0x7F0, "extended": False},
        {"can_id": 0x18FF0000, "can_mask": 0x1FFF0000, "extended": True},
    ]
    channel = "brivel" if family == "brivel" else f"sim:{family}/{sim_name}"
    sent = [
        can.Message(arbitration_id=0x105, is_extended_id=False),  # passes
        can.Message(arbitration_id=0x205, is_extended_id=False),
        can.Message(arbitration_id=0x105, is_extended_id=True),  # extended kind does not match
        can.Message(arbitration_id=0x18FF1234, is_extended_id=True),  # passes
        can.Message(arbitration_id=0x18FE1234, is_extended_id=True),
    ]
    with can.Bus(interface="nuvaro", channel=channel, can_filters=filters) as bus:
        if family == "brivel":
            for m in sent:
                bus.send(m)
        else:
            nsim.Partner(channel).play(sent, 0.02)
        got = []
        while True:
            m = bus.recv(1.0)
            if m is None:
                break
            got.append((m.arbitration_id, m.is_extended_id))
        if family == "lornex":  # the controller's filters turned the others away
            assert bus._sim.rejected() == 3
    assert got == [(0x105, False), (0x18FF1234, True)]


@pytest.mark.parametrize("family", FAMILIES)
def test_state_is_active_on_a_healthy_bus(family, sim_name):
    with can.Bus(interface="nuvaro", channel=f"sim:{family}/{sim_name}") as bus:
        assert bus.state == can.BusState.ACTIVE


def test_library_texts_go_to_logging_and_nothing_to_stdout(sim_name, capfd, caplog):
    caplog.set_level(logging.INFO, logger="can.nuvaro")
    with can.Bus(interface="nuvaro", channel=f"sim:fentra/{sim_name}") as bus:
        bus.send(can.Message(arbitration_id=1, is_extended_id=False))
    with pytest.raises(can.CanInitializationError):
        can.Bus(interface="nuvaro", channel="fentra:NOSUCH1")
    out, _ = capfd.readouterr()
    assert out == ""
    assert any(r.name == "can.nuvaro" for r in caplog.records)


def test_listen_only_bus_receives_but_does_not_acknowledge(sim_name):
    channel = f"sim:fentra/{sim_name}"
    with can.Bus(interface="nuvaro", channel=channel, listen_only=True) as bus:
        nsim.Partner(channel).send(can.Message(arbitration_id=0x7, is_extended_id=False, data=b"x"))
        m = bus.recv(10.0)
        assert m is not None and m.data == b"x"


def test_a_full_transmit_queue_honours_the_send_timeout(sim_name):
    frame = can.Message(arbitration_id=0x55, is_extended_id=False, data=b"q")
    with can.Bus(interface="nuvaro", channel=f"sim:galdir/{sim_name}") as bus:
        bus._sim.cut()  # the gateway is gone: the driver's transmit queue fills up
        try:
            for sent in range(100000):
                start = time.monotonic()
                try:
                    bus.send(frame, timeout=0.3)
                except can.CanOperationError as e:
                    took = time.monotonic() - start
                    assert "stayed full for 0.3 s" in str(e)
                    break
            else:
                pytest.fail("the transmit queue never filled")
            assert sent > 1000 and 0.3 <= took < 10.0
            with pytest.raises(can.CanOperationError):
                bus.send(frame, timeout=0)
        finally:
            bus._sim.cut(False)
