"""One small driver per adapter family over the library's exports, all with the same few
operations, so the bus never asks which family it drives.

FENTRA and GALDIR act on a process-wide "actual adapter": every call here first makes this
bus's adapter the actual one, under a lock, so that several buses of a family can live in one
process. BRIVEL and LORNEX exist once per process.
"""

import ctypes
import threading

import can

from ._library import CANMsg

# A wait without limit is served in slices of this length, so a closed bus is noticed.
WAIT_SLICE_MS = 1000
# With several GALDIR buses open, waits are shorter: the library's wait follows whichever
# adapter is actual when it starts, and another bus may change that meanwhile.
SHARED_GALDIR_SLICE_MS = 20


class _Once:
    """One open adapter of a per-process family at a time."""

    def __init__(self, family):
        self.family = family
        self.lock = threading.Lock()
        self.owner = None

    def claim(self, owner, what):
        with self.lock:
            if self.owner is not None:
                raise can.CanInitializationError(
                    f"nuvaro: {what}: the {self.family} driver drives one adapter per process, "
                    f"and {self.owner} is already open"
                )
            self.owner = what

    def release(self):
        with self.lock:
            self.owner = None


_BRIVEL = _Once("BRIVEL")
_LORNEX = _Once("LORNEX")


class _InUse:
    """How many FENTRA adapters this process has open or is opening. Listing the adapters opens
    each device for a moment; a driver opening or reopening its adapter (after a USB reset or a
    replug) at that moment would fail, so a list is made under the lock while none is open."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = 0

    def enter(self):
        with self.lock:
            self.count += 1

    def leave(self):
        with self.lock:
            self.count -= 1


FENTRA_IN_USE = _InUse()


class Driver:
    """What the bus needs of a family. Calls may come from two threads (send and receive)."""

    has_counters = False

    def open(self, speed, log, listen_only):  # raises CanInitializationError
        raise NotImplementedError

    def close(self):
        """Closes the adapter; calls still running on other threads return soon after."""
        raise NotImplementedError

    def release(self):
        """Frees what close left for calls that were still running; none runs any more."""

    def send(self, msg: CANMsg) -> bool:
        raise NotImplementedError

    def take(self, msg: CANMsg) -> bool:
        raise NotImplementedError

    def wait(self, timeout_ms: int) -> bool:
        raise NotImplementedError

    def pending_tx(self) -> int:
        return 0

    def set_acceptance(self, filters) -> None:
        """Lets the adapter drop what the filters would; python-can checks after it anyway."""

    def counters(self):
        return (0, 0)

    def clear(self):
        pass


class BrivelDriver(Driver):
    def __init__(self, lib, channel):
        self.lib = lib
        self.what = channel.text

    def open(self, speed, log, listen_only):
        _BRIVEL.claim(self, self.what)
        self.lib.BRIVEL_Open()
        self.lib.BRIVEL_SetTimeStampMode(True)

    def close(self):
        self.lib.BRIVEL_Close()
        _BRIVEL.release()

    def send(self, msg):
        return self.lib.BRIVEL_SendCANMessage(msg)

    def take(self, msg):
        return self.lib.BRIVEL_GetCANMessage(ctypes.byref(msg))

    def wait(self, timeout_ms):
        return self.lib.BRIVEL_WaitForRxMessage(timeout_ms)

    def clear(self):
        self.lib.BRIVEL_ClearBuffers()


class FentraDriver(Driver):
    has_counters = True

    def __init__(self, lib, channel, device_text=None):
        self.lib = lib
        self.what = channel.text
        if device_text is not None:  # simulated: by the serial number the simulation gave
            mode, text = 1, device_text
        elif channel.serial is not None:
            mode, text = 1, channel.serial
        else:
            mode, text = 0, str(channel.index or 0)
        self.in_use = False
        self.record = lib.FENTRA_PrepareAdapterEx(mode, text.encode())
        if not self.record:
            raise can.CanInitializationError(f"nuvaro: {self.what}: no memory for an adapter record")

    def _call(self, fn, *args):
        self.lib.FENTRA_SelectActualAdapterAccess(self.record)
        try:
            return fn(*args)
        finally:
            self.lib.FENTRA_UnselectActualAdapterAccess()

    def open(self, speed, log, listen_only):
        FENTRA_IN_USE.enter()
        ok = False
        try:
            if listen_only:
                ok = self._call(self.lib.FENTRA_OpenListenOnly, speed, True, log)
            else:
                ok = self._call(self.lib.FENTRA_Open, speed, True, log, 0)
        finally:
            if not ok:
                FENTRA_IN_USE.leave()
        if not ok:
            self.lib.FENTRA_DestroyAdapter(self.record)
            self.record = None
            raise can.CanInitializationError(f"nuvaro: {self.what}: the FENTRA adapter did not open")
        self.in_use = True
        self._call(self.lib.FENTRA_SetTimeStampMode, True)

    def close(self):
        if self.record:
            self._call(self.lib.FENTRA_Close)
        if self.in_use:
            self.in_use = False
            FENTRA_IN_USE.leave()

    def release(self):
        if self.record:
            self.lib.FENTRA_DestroyAdapter(self.record)
            self.record = None

    def send(self, msg):
        return self._call(self.lib.FENTRA_SendCANMessage, msg)

    def take(self, msg):
        return self._call(self.lib.FENTRA_GetCANMessage, ctypes.byref(msg))

    def wait(self, timeout_ms):
        return self.lib.FENTRA_WaitForRxMessage2(timeout_ms, self.record)

    def pending_tx(self):
        return self._call(self.lib.FENTRA_GetTXBufferLength)

    def counters(self):
        return (self._call(self.lib.FENTRA_GetTEC), self._call(self.lib.FENTRA_GetREC))

    def clear(self):
        self._call(self.lib.FENTRA_ClearBuffers)


class GaldirDriver(Driver):
    has_counters = True
    _lock = threading.Lock()  # the actual GALDIR adapter of the process
    _open = 0

    def __init__(self, lib, channel, address=None, port=None):
        self.lib = lib
        self.what = channel.text
        self.address = (ctypes.c_uint8 * 4)(*(address or channel.address))
        self.port = port or channel.port
        self.record = lib.GALDIR_PrepareAdapter(self.address, self.port)
        if not self.record:
            raise can.CanInitializationError(f"nuvaro: {self.what}: no memory for an adapter record")
        self.opened = False

    def _call(self, fn, *args):
        with GaldirDriver._lock:
            self.lib.GALDIR_SelectActualAdapter(self.record)
            return fn(*args)

    def open(self, speed, log, listen_only):
        if listen_only:
            raise can.CanInitializationError(f"nuvaro: {self.what}: GALDIR has no listen-only mode")
        if not self._call(self.lib.GALDIR_Open, speed, log, self.address, self.port):
            self.lib.GALDIR_DestroyAdapter(self.record)
            self.record = None
            raise can.CanInitializationError(f"nuvaro: {self.what}: the GALDIR adapter did not open")
        with GaldirDriver._lock:
            GaldirDriver._open += 1
        self.opened = True

    def close(self):
        if self.record:
            self._call(self.lib.GALDIR_Close)

    def release(self):
        if self.record:
            with GaldirDriver._lock:
                self.lib.GALDIR_DestroyAdapter(self.record)  # no longer the actual one after this
                if self.opened:
                    GaldirDriver._open -= 1
            self.record = None

    def send(self, msg):
        return self._call(self.lib.GALDIR_SendCANMessage, msg)

    def take(self, msg):
        return self._call(self.lib.GALDIR_GetCANMessage, ctypes.byref(msg))

    def wait(self, timeout_ms):
        with GaldirDriver._lock:
            self.lib.GALDIR_SelectActualAdapter(self.record)
            if GaldirDriver._open > 1:
                timeout_ms = min(timeout_ms, SHARED_GALDIR_SLICE_MS)
        # The library reads the actual adapter as the wait starts; a wait that another bus's
        # call redirects only ends early or late, never loses a frame (it is a hint to take).
        return self.lib.GALDIR_WaitForRxMessage(timeout_ms)

    def pending_tx(self):
        return self._call(self.lib.GALDIR_GetTXBufferLength)

    def counters(self):
        return (self._call(self.lib.GALDIR_GetTEC), self._call(self.lib.GALDIR_GetREC))


class LornexDriver(Driver):
    has_counters = True

    def __init__(self, lib, channel, variant=0, port=None):
        self.lib = lib
        self.what = channel.text
        self.port = port or channel.port
        self.variant = variant
        self.listen_only = False

    def open(self, speed, log, listen_only):
        _LORNEX.claim(self, self.what)
        if not self.lib.LORNEX_Open(self.port, speed, log, None, self.variant, False, False, 1):
            _LORNEX.release()
            raise can.CanInitializationError(
                f"nuvaro: {self.what}: the LORNEX adapter did not open at port 0x{self.port:X}"
            )
        self.listen_only = listen_only
        if listen_only:
            self.lib.LORNEX_SetListenOnlyMode()
        self.lib.LORNEX_SetTimeStampMode(True)

    def set_acceptance(self, filters):
        from ._filters import mcp_acceptance

        registers = mcp_acceptance(filters)
        self.lib.LORNEX_EnterCriticalSectionSPI()
        try:
            self.lib.LORNEX_SetConfigMode()  # the controller takes masks and filters only there
            if registers is None:
                self.lib.LORNEX_SetDefaultFilters()
            else:
                mask0, values0, mask1, values1 = registers
                self.lib.LORNEX_SetMaskGroup(0, mask0, values0[0], values0[1], None, None)
                self.lib.LORNEX_SetMaskGroup(1, mask1, *values1)
            if self.listen_only:
                self.lib.LORNEX_SetListenOnlyMode()
            else:
                self.lib.LORNEX_SetNormalMode()
        finally:
            self.lib.LORNEX_LeaveCriticalSectionSPI()

    def close(self):
        self.lib.LORNEX_Close()
        self.lib.LORNEX_ClearBuffers()
        _LORNEX.release()

    def send(self, msg):
        return self.lib.LORNEX_SendCANMessage(msg)

    def take(self, msg):
        return self.lib.LORNEX_GetCANMessage(ctypes.byref(msg))

    def wait(self, timeout_ms):
        return self.lib.LORNEX_WaitForRxMessage(timeout_ms)

    def pending_tx(self):
        return self.lib.LORNEX_GetTXBufferLength()

    def counters(self):
        return (self.lib.LORNEX_GetTEC(), self.lib.LORNEX_GetREC())

    def clear(self):
        self.lib.LORNEX_ClearBuffers()
