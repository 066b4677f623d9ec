"""Channel strings and bit rates: what a user types, turned into what the drivers take."""

import ipaddress
import re
import socket
from dataclasses import dataclass
from typing import Optional

FAMILIES = ("brivel", "fentra", "galdir", "lornex")
SIM_FAMILIES = ("fentra", "galdir", "lornex")

FORMS = (
    "brivel",
    "fentra",
    "fentra:SERIAL",
    "fentra:#INDEX",
    "galdir:HOST:PORT",
    "lornex",
    "lornex:PORTADDRESS",
    "sim:fentra",
    "sim:galdir",
    "sim:lornex",
    "sim:FAMILY/NAME",
)

# CAN_SPEED codes by bit rate in bit/s. The fractional rates are named by their rounded-down
# kbit/s code; their usual spellings are all taken.
_SPEED_CODES = {
    10000: 10,
    20000: 20,
    33000: 33,
    33300: 33,
    33333: 33,
    50000: 50,
    62500: 62,
    83000: 83,
    83300: 83,
    83333: 83,
    100000: 100,
    125000: 125,
    250000: 250,
    500000: 500,
    1000000: 1000,
}
# FENTRA's controller also runs at 800 kbit/s.
_EXTRA_CODES = {"fentra": {800000: 800}}
_SHOWN_RATES = (10000, 20000, 33333, 50000, 62500, 83333, 100000, 125000, 250000, 500000, 1000000)

DEFAULT_BITRATE = 250000
LORNEX_FIRST_PORT = 0x378


@dataclass(frozen=True)
class Channel:
    family: str  # one of FAMILIES
    simulated: bool = False
    sim_bus: str = ""  # simulated: the bus's name ("sim:fentra" or "sim:fentra/NAME")
    serial: Optional[str] = None  # fentra
    index: Optional[int] = None  # fentra
    address: Optional[bytes] = None  # galdir, four bytes
    port: Optional[int] = None  # galdir TCP port, lornex port address
    text: str = ""


def _bad(text: str, why: str) -> ValueError:
    return ValueError(f"nuvaro: bad channel {text!r}: {why}; the forms are: " + ", ".join(FORMS))


def _ipv4(host: str, text: str) -> bytes:
    try:
        return ipaddress.IPv4Address(host).packed
    except ValueError:
        pass
    try:
        return ipaddress.IPv4Address(socket.gethostbyname(host)).packed
    except (OSError, UnicodeError, ValueError):
        raise _bad(text, f"no IPv4 address for host {host!r}") from None


def _number(value: str) -> int:
    return int(value, 0)


def parse_channel(channel) -> Channel:
    """The channel a string names; ValueError with the accepted forms otherwise."""
    if channel is None:
        raise _bad("", "no channel given")
    text = str(channel).strip()
    family, _, rest = text.partition(":")
    family = family.lower()
    if family == "sim":
        sim_family, _, name = rest.partition("/")
        sim_family = sim_family.lower()
        if sim_family not in SIM_FAMILIES:
            raise _bad(text, "the simulated families are " + ", ".join(SIM_FAMILIES))
        if "/" in rest and not re.fullmatch(r"[A-Za-z0-9_.-]+", name):
            raise _bad(text, "a simulated bus name is letters, digits, '_', '.' and '-'")
        bus = f"sim:{sim_family}" + (f"/{name}" if name else "")
        return Channel(sim_family, simulated=True, sim_bus=bus, text=text)
    if family not in FAMILIES:
        raise _bad(text, "unknown family")
    if family == "brivel":
        if rest:
            raise _bad(text, "brivel takes nothing after its name")
        return Channel("brivel", text=text)
    if family == "fentra":
        if not rest:
            return Channel("fentra", index=0, text=text)
        if rest.startswith("#"):
            if not rest[1:].isdigit():
                raise _bad(text, "fentra:#INDEX takes a device number")
            return Channel("fentra", index=int(rest[1:]), text=text)
        if len(rest) > 127:
            raise _bad(text, "a serial number has at most 127 characters")
        return Channel("fentra", serial=rest, text=text)
    if family == "galdir":
        host, sep, port = rest.rpartition(":")
        if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536:
            raise _bad(text, "galdir needs HOST:PORT, port 1 to 65535")
        return Channel("galdir", address=_ipv4(host, text), port=int(port), text=text)
    # lornex
    if not rest:
        return Channel("lornex", port=LORNEX_FIRST_PORT, text=text)
    try:
        port = _number(rest)
    except ValueError:
        raise _bad(text, "lornex takes a port address such as 0x378") from None
    if not 0 < port <= 0xFFFF:
        raise _bad(text, "a port address lies between 0x1 and 0xFFFF")
    return Channel("lornex", port=port, text=text)


def speed_code(family: str, bitrate) -> int:
    """The family's CAN_SPEED code for a bit rate in bit/s; ValueError naming the rates that work."""
    rate = DEFAULT_BITRATE if bitrate is None else int(bitrate)
    code = _SPEED_CODES.get(rate) or _EXTRA_CODES.get(family, {}).get(rate)
    if code is None:
        rates = sorted(set(_SHOWN_RATES) | set(_EXTRA_CODES.get(family, {})))
        raise ValueError(
            f"nuvaro: {family} cannot run at {rate} bit/s; the rates are "
            + ", ".join(str(r) for r in rates)
            + " bit/s"
        )
    return code
