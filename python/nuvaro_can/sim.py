"""The simulated channels ("sim:fentra", "sim:galdir", "sim:lornex", each also "/NAME"): a
virtual CAN bus in this process with a partner node on it, and one simulated adapter per bus
opened on the channel, driven by the same NuvaroLink driver as real hardware.

The partner acknowledges every frame (a CAN frame nobody acknowledges is sent again and again),
and a program or test can make it send frames and record what it hears::

    partner = nuvaro_can.sim.Partner("sim:fentra")
    partner.record()
    partner.send(can.Message(arbitration_id=0x123, data=b"\\x01"))
    heard = partner.take(1, timeout=1.0)

A simulated bus exists while a bus is open on it.
"""

import ctypes
import time
from typing import Iterable, List

import can

from . import _library
from ._convert import to_canmsg, from_canmsg

KINDS = {"fentra": 1, "lornex": 2, "galdir": 3}
# How long the simulated adapter may take to join its bus after the driver's open.
READY_TIMEOUT_MS = 10000


class SimAdapter:
    """One simulated adapter plugged into a simulated bus."""

    def __init__(self, bus_name: str, family: str, kbit: int):
        self.lib = _library.sim()
        error = ctypes.create_string_buffer(256)
        self.handle = self.lib.NuvaroSimPlug(bus_name.encode(), KINDS[family], kbit, error, len(error))
        if self.handle == 0:
            raise can.CanInitializationError(f"nuvaro: {bus_name}: {error.value.decode(errors='replace')}")
        serial = ctypes.create_string_buffer(64)
        port = ctypes.c_uint32()
        self.lib.NuvaroSimAdapterInfo(self.handle, serial, len(serial), ctypes.byref(port))
        self.serial = serial.value.decode()
        self.port = port.value

    def wait_ready(self) -> bool:
        return self.lib.NuvaroSimWaitReady(self.handle, READY_TIMEOUT_MS)

    def cut(self, cut: bool = True) -> None:
        """GALDIR: the gateway leaves the network (cut) or comes back."""
        if not self.lib.NuvaroSimCut(self.handle, cut):
            raise can.CanOperationError("nuvaro: only a simulated GALDIR adapter can be cut off")

    def rejected(self) -> int:
        """Frames the LORNEX controller's acceptance filters turned away."""
        return self.lib.NuvaroSimRejected(self.handle)

    def unplug(self):
        if self.handle:
            self.lib.NuvaroSimUnplug(self.handle)
            self.handle = 0


class Partner:
    """The partner node of a simulated bus, named by its channel ("sim:fentra/NAME")."""

    def __init__(self, channel: str):
        from ._channel import parse_channel

        chan = parse_channel(channel)
        if not chan.simulated:
            raise ValueError(f"nuvaro: {channel!r} is not a simulated channel")
        self.name = chan.sim_bus.encode()
        self.lib = _library.sim()

    def send(self, msg: can.Message) -> None:
        frame = to_canmsg(msg)
        if not self.lib.NuvaroSimPartnerSend(self.name, ctypes.byref(frame)):
            raise can.CanOperationError(f"nuvaro: no simulated bus {self.name.decode()} is open")

    def play(self, messages: Iterable[can.Message], period: float) -> None:
        """Sends the messages in order, one every period seconds from now."""
        frames = [to_canmsg(m) for m in messages]
        array = (_library.CANMsg * len(frames))(*frames)
        if not self.lib.NuvaroSimPartnerPlay(self.name, array, len(frames), int(period * 1e6)):
            raise can.CanOperationError(f"nuvaro: no simulated bus {self.name.decode()} is open")

    def record(self, on: bool = True) -> None:
        """Keeps every frame heard from now on (off: forgets them)."""
        if not self.lib.NuvaroSimPartnerRecord(self.name, on):
            raise can.CanOperationError(f"nuvaro: no simulated bus {self.name.decode()} is open")

    def take(self, count: int, timeout: float) -> List[can.Message]:
        """What the partner heard, oldest first: up to count frames, waiting at most timeout
        seconds in all for them."""
        out: List[can.Message] = []
        frames = (_library.CANMsg * max(count, 1))()
        end = time.monotonic() + timeout
        while len(out) < count:
            left = end - time.monotonic()
            if left <= 0:
                break
            n = self.lib.NuvaroSimPartnerTake(self.name, frames, count - len(out), int(left * 1000) + 1)
            out += [from_canmsg(frames[i], time.time(), self.name.decode()) for i in range(n)]
        return out


def pattern(count: int) -> List[can.Message]:
    """Frames of every kind, numbered: standard, extended, standard remote, extended without
    data, in turn."""
    out = []
    for i in range(count):
        k = i % 4
        if k == 0:
            out.append(can.Message(arbitration_id=0x100 + i % 0x100, is_extended_id=False, data=i.to_bytes(4, "big")))
        elif k == 1:
            out.append(can.Message(arbitration_id=0x1ABC0000 + i, is_extended_id=True, data=bytes((i + j) & 0xFF for j in range(8))))
        elif k == 2:
            out.append(can.Message(arbitration_id=0x7FF, is_extended_id=False, is_remote_frame=True, dlc=i % 9))
        else:
            out.append(can.Message(arbitration_id=i & 0x1FFFFFFF, is_extended_id=True, data=b""))
    return out
