"""Channel strings and bit rates: every form parsed, bad ones refused with the forms named;
opening through python-can's entry point; the adapters listed by detect_available_configs; the
package without its library."""

import logging
import os
import shutil
import subprocess
import sys
import textwrap

import can
import pytest

from nuvaro_can._channel import Channel, parse_channel, speed_code


@pytest.mark.parametrize(
    "text, expected",
    [
        ("brivel", Channel("brivel", text="brivel")),
        ("BRIVEL", Channel("brivel", text="BRIVEL")),
        ("fentra", Channel("fentra", index=0, text="fentra")),
        ("fentra:#3", Channel("fentra", index=3, text="fentra:#3")),
        ("fentra:FT4XYZ12", Channel("fentra", serial="FT4XYZ12", text="fentra:FT4XYZ12")),
        ("fentra:A B", Channel("fentra", serial="A B", text="fentra:A B")),
        ("galdir:192.168.1.20:5000", Channel("galdir", address=bytes([192, 168, 1, 20]), port=5000, text="galdir:192.168.1.20:5000")),
        ("galdir:localhost:1", Channel("galdir", address=bytes([127, 0, 0, 1]), port=1, text="galdir:localhost:1")),
        ("lornex", Channel("lornex", port=0x378, text="lornex")),
        ("lornex:0x278", Channel("lornex", port=0x278, text="lornex:0x278")),
        ("lornex:888", Channel("lornex", port=888, text="lornex:888")),
        ("sim:fentra", Channel("fentra", simulated=True, sim_bus="sim:fentra", text="sim:fentra")),
        ("sim:GALDIR/bench-1", Channel("galdir", simulated=True, sim_bus="sim:galdir/bench-1", text="sim:GALDIR/bench-1")),
        ("sim:lornex/a_b.c", Channel("lornex", simulated=True, sim_bus="sim:lornex/a_b.c", text="sim:lornex/a_b.c")),
    ],
)
def test_every_channel_form(text, expected):
    assert parse_channel(text) == expected


@pytest.mark.parametrize(
    "text, why",
    [
        (None, "no channel given"),
        ("", "unknown family"),
        ("can0", "unknown family"),
        ("brivel:1", "takes nothing"),
        ("fentra:#", "device number"),
        ("fentra:#x1", "device number"),
        ("galdir:10.0.0.1", "HOST:PORT"),
        ("galdir:10.0.0.1:0", "HOST:PORT"),
        ("galdir:10.0.0.1:65536", "HOST:PORT"),
        ("galdir::5000", "HOST:PORT"),
        ("lornex:parport0", "port address"),
        ("lornex:0x10000", "0xFFFF"),
        ("sim:brivel", "simulated families"),
        ("sim:mosket", "simulated families"),
        ("sim:fentra/", "simulated bus name"),
        ("sim:fentra/a b", "simulated bus name"),
    ],
)
def test_bad_channels_are_refused_with_the_forms(text, why):
    with pytest.raises(ValueError) as e:
        parse_channel(text)
    assert why in str(e.value)
    assert "sim:fentra" in str(e.value) and "galdir:HOST:PORT" in str(e.value)


@pytest.mark.parametrize(
    "family, rate, code",
    [
        ("fentra", None, 250),
        ("fentra", 10000, 10),
        ("lornex", 33333, 33),
        ("galdir", 62500, 62),
        ("brivel", 83333, 83),
        ("lornex", 1000000, 1000),
        ("fentra", 800000, 800),
        ("fentra", "125000", 125),
    ],
)
def test_bit_rates_map_to_the_family_codes(family, rate, code):
    assert speed_code(family, rate) == code


@pytest.mark.parametrize("family, rate", [("lornex", 800000), ("fentra", 250001), ("galdir", 0), ("fentra", 2000000)])
def test_unsupported_bit_rates_name_the_rates_that_work(family, rate):
    with pytest.raises(ValueError) as e:
        speed_code(family, rate)
    text = str(e.value)
    assert str(rate) in text and "250000" in text and "1000000" in text
    rates = text.split("the rates are")[1]
    assert ("800000" in rates) == (family == "fentra")


def test_bus_refuses_bad_arguments_before_opening_anything():
    with pytest.raises(ValueError, match="the forms are"):
        can.Bus(interface="nuvaro", channel="nonsense")
    with pytest.raises(ValueError, match="the rates are"):
        can.Bus(interface="nuvaro", channel="sim:fentra", bitrate=123456)
    with pytest.raises(ValueError, match="variant"):
        can.Bus(interface="nuvaro", channel="sim:lornex", variant=7)
    with pytest.raises(can.CanInitializationError, match="CAN FD"):
        can.Bus(interface="nuvaro", channel="brivel", fd=True)


def test_keyword_arguments_python_can_passes_to_every_bus_are_taken():
    with can.Bus(interface="nuvaro", channel="brivel", fd=False, single_handle=True, app_name="x") as bus:
        bus.send(can.Message(arbitration_id=1, is_extended_id=False))
        assert bus.recv(5.0) is not None


def test_missing_adapters_fail_to_open_with_what_the_driver_said(tmp_path):
    # Port 1 on this machine: nothing listens there. No FTDI device has this serial number.
    with pytest.raises(can.CanInitializationError, match="fentra:NOSUCH0"):
        can.Bus(interface="nuvaro", channel="fentra:NOSUCH0")


def test_one_brivel_per_process():
    with can.Bus(interface="nuvaro", channel="brivel"):
        with pytest.raises(can.CanInitializationError, match="one adapter per process"):
            can.Bus(interface="nuvaro", channel="brivel")
    with can.Bus(interface="nuvaro", channel="brivel"):
        pass  # free again


@pytest.fixture
def simulated_usb():
    """Only simulated FTDI devices in this process, whatever adapters the machine has."""
    from nuvaro_can import _library

    lib = _library.sim()
    lib.NuvaroSimHideUsb(True)
    yield
    lib.NuvaroSimHideUsb(False)


def fentra_configs():
    return [c for c in can.detect_available_configs("nuvaro") if c["channel"].startswith("fentra")]


def test_detect_available_configs_lists_the_simulated_channels():
    configs = can.detect_available_configs("nuvaro")
    channels = {c["channel"] for c in configs}
    assert {"brivel", "sim:fentra", "sim:galdir", "sim:lornex"} <= channels
    assert all(c["interface"] == "nuvaro" for c in configs)


def test_detect_available_configs_lists_the_fentra_adapters_plugged(simulated_usb, sim_name, caplog):
    import nuvaro_can.sim as nsim

    assert fentra_configs() == []
    simulated = f"sim:fentra/{sim_name}"
    adapters = [nsim.SimAdapter(simulated, "fentra", 250) for _ in range(2)]
    try:
        configs = fentra_configs()
        assert configs == [
            {"interface": "nuvaro", "channel": f"fentra:{a.serial}", "description": "USB <-> Serial"} for a in adapters
        ]
        # An entry opens as it is; while it is open nothing is listed, so that no probe takes the
        # device from under a driver reopening it.
        with can.Bus(**configs[1], bitrate=250000) as bus:
            nsim.Partner(simulated).send(can.Message(arbitration_id=0x55, is_extended_id=False, data=b"hi"))
            heard = bus.recv(10.0)
            assert heard is not None and bytes(heard.data) == b"hi"
            caplog.set_level(logging.INFO, logger="can.nuvaro")
            assert fentra_configs() == []
            assert "not listed while one of this process is open" in caplog.text
        assert len(fentra_configs()) == 2
    finally:
        for a in adapters:
            a.unplug()
    assert fentra_configs() == []


class _FailingList:
    def NuvaroFindFentraAdapters(self, found, size, error, error_size):
        error.value = b"FT_CreateDeviceInfoList: FT_OTHER_ERROR"
        return -1


def _no_library():
    raise can.CanInterfaceNotImplementedError("nuvaro: no simulation library")


@pytest.mark.parametrize(
    "sim, said",
    [(lambda: _FailingList(), "FT_OTHER_ERROR"), (_no_library, "no simulation library")],
)
def test_detect_available_configs_logs_a_list_that_fails_and_goes_on(monkeypatch, caplog, sim, said):
    from nuvaro_can import _library

    monkeypatch.setattr(_library, "sim", sim)
    configs = can.detect_available_configs("nuvaro")
    assert [c["channel"] for c in configs] == ["brivel", "sim:fentra", "sim:galdir", "sim:lornex"]
    assert said in caplog.text


def test_the_package_without_its_library_says_what_to_install(tmp_path):
    import nuvaro_can

    here = os.path.dirname(nuvaro_can.__file__)
    copy = tmp_path / "site" / "nuvaro_can"
    shutil.copytree(here, copy, ignore=shutil.ignore_patterns("*.so", "*.dll", "_paths.py", "__pycache__"))
    for info in os.listdir(os.path.dirname(here)):
        if info.endswith(".dist-info"):
            shutil.copytree(os.path.join(os.path.dirname(here), info), tmp_path / "site" / info)
    program = textwrap.dedent(
        """
        import can
        try:
            can.Bus(interface="nuvaro", channel="brivel")
        except can.CanInterfaceNotImplementedError as e:
            print("REFUSED", e)
        """
    )
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "NUVARO_CAN_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(tmp_path / "site")
    out = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=60)
    if "REFUSED" not in out.stdout and out.returncode == 0:
        pytest.skip("NuvaroLink is installed on this system's library path")
    assert "REFUSED" in out.stdout, out.stderr
    assert "cmake --install" in out.stdout and "NuvaroLink" in out.stdout


@pytest.mark.parametrize(
    "filters, expected",
    [
        (None, None),
        ([], None),
        # one standard filter: mask 0x7F0 over id 0x120; buffer 0 repeats it
        (
            [{"can_id": 0x123, "can_mask": 0x7F0, "extended": False}],
            ("fe000000", ["24600000"] * 2, "fe000000", ["24600000"] * 4),
        ),
        # one extended filter: id 0x18FEF100 = SID 0x63F, EID 0x2F100
        (
            [{"can_id": 0x18FEF100, "can_mask": 0x1FFFFFFF, "extended": True}],
            ("ffe3ffff", ["c7eaf100"] * 2, "ffe3ffff", ["c7eaf100"] * 4),
        ),
        # no kind given: a standard filter in buffer 0, an extended one in buffer 1
        (
            [{"can_id": 0x7FF, "can_mask": 0x7FF}],
            ("ffe00000", ["ffe00000"] * 2, "000007ff", ["000807ff"] * 4),
        ),
        # three extended and two standard filters: each kind under its own mask
        (
            [{"can_id": 0x100 + i, "can_mask": 0x7FF, "extended": True} for i in range(3)]
            + [{"can_id": 0x10, "can_mask": 0x7F0, "extended": False}, {"can_id": 0x20, "can_mask": 0x7FF, "extended": False}],
            ("fe000000", ["02000000", "04000000"], "000007ff", ["00080100", "00080101", "00080102", "00080102"]),
        ),
        # more than six kinds of frame: everything passes the controller
        ([{"can_id": i, "can_mask": 0x7FF} for i in range(4)], None),
    ],
)
def test_filters_become_the_controllers_masks_and_filters(filters, expected):
    from nuvaro_can._filters import mcp_acceptance

    got = mcp_acceptance(filters)
    if expected is None:
        assert got is None
        return
    mask0, values0, mask1, values1 = got
    assert (mask0.hex(), [v.hex() for v in values0], mask1.hex(), [v.hex() for v in values1]) == expected
