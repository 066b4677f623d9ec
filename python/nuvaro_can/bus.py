"""NuvaroBus: python-can's bus over a NuvaroLink adapter of any family, real or simulated."""

import atexit
import collections
import contextlib
import logging
import math
import os
import sys
import tempfile
import threading
import time
import weakref
from typing import Optional, Tuple

import can
from can.bus import BusState

from . import _detect, _families, _library
from ._channel import parse_channel, speed_code
from ._convert import Stamper, from_canmsg, to_canmsg

log = logging.getLogger("can.nuvaro")

# Library texts: to the logger, and into the error of an open that fails.
_capture = threading.local()


def _on_library_text(code, text):
    message = text.decode(errors="replace") if text else ""
    # Most texts are flow control and connection news; an overflow means frames were lost.
    log.log(logging.WARNING if "overflow" in message.lower() else logging.INFO, "%s (code %d)", message, code)
    lines = getattr(_capture, "lines", None)
    if lines is not None:
        lines.append(message)


_LOG_CALLBACK = _library.LogCallback(_on_library_text)  # lives as long as the module

# The FENTRA close writes its report on standard output; it goes to the log instead.
_STDOUT_FD = 1


@contextlib.contextmanager
def _stdout_to_log():
    if sys.platform.startswith("win"):
        yield  # the library's C run-time has a standard output of its own there
        return
    try:
        sys.stdout.flush()
    except (AttributeError, ValueError, OSError):
        pass
    with tempfile.TemporaryFile() as sink:
        saved = os.dup(_STDOUT_FD)
        os.dup2(sink.fileno(), _STDOUT_FD)
        try:
            yield
        finally:
            os.dup2(saved, _STDOUT_FD)
            os.close(saved)
            sink.seek(0)
            for line in sink.read().decode(errors="replace").splitlines():
                if line.strip():
                    log.info("%s", line)


# Buses still open at interpreter exit are closed while the library's threads can still call
# back into Python.
_open_buses = weakref.WeakSet()


@atexit.register
def _close_all():
    for bus in list(_open_buses):
        bus.shutdown()


_LOOPBACK = bytes((127, 0, 0, 1))  # where simulated GALDIR adapters listen

# How long shutdown lets the adapter send what is still queued.
_DRAIN_TIMEOUT = 2.0
_SEND_RETRY = 0.001
_QUIET = 0.3


class NuvaroBus(can.BusABC):
    """A CAN bus on a NuvaroLink adapter.

    :param channel: the adapter, one of: ``brivel``, ``fentra``, ``fentra:SERIAL``,
        ``fentra:#INDEX``, ``galdir:HOST:PORT``, ``lornex``, ``lornex:0x378``, ``sim:fentra``,
        ``sim:galdir``, ``sim:lornex``, ``sim:FAMILY/NAME``.
    :param bitrate: bit/s (default 250000): 10000, 20000, 33333, 50000, 62500, 83333, 100000,
        125000, 250000, 500000, 1000000; FENTRA also 800000.
    :param listen_only: receive without acknowledging or sending (FENTRA, LORNEX).
    :param variant: LORNEX adapter variant 0 to 3 (high-speed rev. 0, rev. 1, low-speed,
        single-wire).
    :param receive_own_messages: also receive what this bus sent (BRIVEL always does).
    :param sim_traffic: simulated channels: the partner sends this many numbered frames of every
        kind (standard, extended, remote), one every ``sim_period`` seconds (default 0.001).
    :param sim_record: simulated channels: a log file into which the partner's received frames
        are written when the bus shuts down.
    """

    def __init__(
        self,
        channel=None,
        can_filters=None,
        bitrate: Optional[int] = None,
        listen_only: bool = False,
        variant: int = 0,
        receive_own_messages: bool = False,
        fd: bool = False,
        sim_traffic: int = 0,
        sim_period: float = 0.001,
        sim_record: Optional[str] = None,
        **kwargs,
    ):
        if fd:
            raise can.CanInitializationError("nuvaro: CAN FD is not supported: the adapters are classic CAN")
        chan = parse_channel(channel)
        speed = speed_code(chan.family, bitrate)
        if chan.family == "lornex" and variant not in (0, 1, 2, 3):
            raise ValueError(f"nuvaro: LORNEX variant {variant} does not exist; the variants are 0 to 3")
        self.channel = chan.text
        self.channel_info = f"NuvaroLink {chan.text}"
        self._channel_parts = chan
        self._closed = False
        self._users = 0
        self._lock = threading.Lock()
        self._idle = threading.Event()
        self._own = collections.deque() if receive_own_messages and chan.family != "brivel" else None
        self._rx = _library.CANMsg()
        self._stamp = Stamper(ticks=chan.family == "fentra")
        self._sim = None
        self._sim_record = sim_record
        self._driver = None

        lib = _library.link()
        self._heard = []
        if chan.simulated:
            self._sim = _sim_adapter(chan, speed)
        try:
            self._driver = self._make_driver(lib, chan, variant, self._sim)
            _capture.lines = []
            try:
                self._driver.open(speed, _LOG_CALLBACK, listen_only)
            except can.CanInitializationError as e:
                said = "; ".join(_capture.lines)
                self._driver = None
                raise can.CanInitializationError(f"{e}" + (f": {said}" if said else "")) from None
            finally:
                _capture.lines = None
            if self._sim is not None:
                if not self._sim.wait_ready():
                    raise can.CanInitializationError(f"nuvaro: {chan.text}: the simulated adapter did not join its bus")
                self._start_partner(sim_traffic, sim_period)
        except BaseException:
            self._release()
            raise
        _open_buses.add(self)
        super().__init__(channel=channel, can_filters=can_filters, **kwargs)

    @staticmethod
    def _make_driver(lib, chan, variant, sim):
        if chan.family == "brivel":
            return _families.BrivelDriver(lib, chan)
        if chan.family == "fentra":
            return _families.FentraDriver(lib, chan, device_text=sim.serial if sim else None)
        if chan.family == "galdir":
            if sim:
                return _families.GaldirDriver(lib, chan, address=_LOOPBACK, port=sim.port)
            return _families.GaldirDriver(lib, chan)
        return _families.LornexDriver(lib, chan, variant=variant, port=sim.port if sim else None)

    def _start_partner(self, traffic, period):
        from . import sim

        partner = sim.Partner(self._channel_parts.sim_bus)
        if self._sim_record:
            partner.record(True)
        if traffic:
            partner.play(sim.pattern(int(traffic)), float(period))

    # ---- python-can's operations ----------------------------------------------------------

    # Every call into the library counts as a user, so that shutdown frees the adapter only once
    # no thread is inside it. A plain lock: this runs twice for every frame.
    def _enter(self):
        with self._lock:
            if self._closed:
                raise can.CanOperationError(f"nuvaro: {self.channel}: the bus is shut down")
            self._users += 1

    def _leave(self):
        with self._lock:
            self._users -= 1
            if self._users == 0 and self._closed:
                self._idle.set()

    @contextlib.contextmanager
    def _using(self):
        self._enter()
        try:
            yield
        finally:
            self._leave()

    def send(self, msg: can.Message, timeout: Optional[float] = None) -> None:
        frame = to_canmsg(msg)
        self._enter()
        try:
            driver = self._driver
            if not driver.send(frame):
                end = None if timeout is None else time.monotonic() + timeout
                while not driver.send(frame):
                    if self._closed:
                        raise can.CanOperationError(f"nuvaro: {self.channel}: shut down while sending")
                    if end is not None and time.monotonic() >= end:
                        raise can.CanOperationError(
                            f"nuvaro: {self.channel}: the transmit queue stayed full for {timeout} s; frame not sent"
                        )
                    time.sleep(_SEND_RETRY)
        finally:
            self._leave()
        if self._own is not None:
            own = msg.__class__(
                timestamp=time.time(),
                arbitration_id=msg.arbitration_id,
                is_extended_id=msg.is_extended_id,
                is_remote_frame=msg.is_remote_frame,
                dlc=msg.dlc,
                data=msg.data,
                channel=self.channel,
                is_rx=False,
            )
            self._own.append(own)

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[can.Message], bool]:
        if self._own:
            return self._own.popleft(), False
        self._enter()
        try:
            driver, frame = self._driver, self._rx
            if driver.take(frame):
                return from_canmsg(frame, self._stamp(frame), self.channel), False
            end = None if timeout is None else time.monotonic() + timeout
            while not self._closed:
                if end is None:
                    slice_ms = _families.WAIT_SLICE_MS
                else:
                    left = end - time.monotonic()
                    if left <= 0:
                        return None, False
                    slice_ms = min(_families.WAIT_SLICE_MS, math.ceil(left * 1000))
                driver.wait(slice_ms)
                if driver.take(frame):
                    return from_canmsg(frame, self._stamp(frame), self.channel), False
                if self._own:
                    return self._own.popleft(), False
            return None, False
        finally:
            self._leave()

    def _apply_filters(self, filters) -> None:
        if self._driver is not None and not self._closed:
            with self._using():
                self._driver.set_acceptance(filters)

    def flush_tx_buffer(self) -> None:
        with self._using():
            self._driver.clear()

    @property
    def state(self) -> BusState:
        with self._using():
            if not self._driver.has_counters:
                return BusState.ACTIVE
            tec, rec = self._driver.counters()
        return BusState.PASSIVE if tec >= 128 or rec >= 128 else BusState.ACTIVE

    @state.setter
    def state(self, new_state: BusState) -> None:
        if new_state != BusState.ACTIVE:
            raise NotImplementedError("nuvaro: open the bus with listen_only=True for a passive bus")

    def shutdown(self) -> None:
        with self._lock:
            if self._closed:
                return
        self._drain()
        with self._lock:
            self._closed = True
        try:
            super().shutdown()
        finally:
            self._release()
            _open_buses.discard(self)

    def _drain(self):
        """Lets the adapter send what is still queued, for a while."""
        if self._driver is None:
            return
        end = time.monotonic() + _DRAIN_TIMEOUT
        with contextlib.suppress(can.CanOperationError):
            with self._using():
                while self._driver.pending_tx() > 0 and time.monotonic() < end:
                    time.sleep(0.005)
        if self._sim is not None and self._sim_record:
            from . import sim

            partner = sim.Partner(self._channel_parts.sim_bus)
            while True:  # until the bus has been quiet for a moment
                more = partner.take(1000, timeout=_QUIET)
                if not more:
                    break
                self._heard += more

    def _release(self):
        """Closes the adapter, waits for calls still running, frees the rest."""
        with self._lock:
            self._closed = True
            if self._users == 0:
                self._idle.set()
        driver, simulated = self._driver, self._sim
        if driver is not None:
            with _stdout_to_log():
                driver.close()  # wakes a receive waiting in the library
            self._idle.wait(timeout=10)
            driver.release()
        if simulated is not None:
            if self._sim_record:
                self._write_record()
            simulated.unplug()
        self._driver = None
        self._sim = None

    def _write_record(self):
        with can.Logger(self._sim_record) as out:
            for m in self._heard:
                out(m)

    @staticmethod
    def _detect_available_configs():
        return _detect.available_configs()


def _sim_adapter(chan, kbit):
    from . import sim

    return sim.SimAdapter(chan.sim_bus, chan.family, kbit)
