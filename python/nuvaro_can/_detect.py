"""What can.detect_available_configs("nuvaro") lists: the FENTRA adapters found, the loop-back
adapter and the simulated channels. Never raises: a list that cannot be made is logged."""

import ctypes
import logging

from . import _library
from ._families import FENTRA_IN_USE

log = logging.getLogger("can.nuvaro")

_FIRST_GUESS = 16  # adapters; a longer list is asked for again at its length


def _config(channel, **more):
    return dict(interface="nuvaro", channel=channel, **more)


def fentra_adapters():
    """(serial, description) of each FENTRA adapter found, or [] with the reason logged."""
    try:
        lib = _library.sim()
        error = ctypes.create_string_buffer(256)
        with FENTRA_IN_USE.lock:
            if FENTRA_IN_USE.count:
                log.info("nuvaro: FENTRA adapters are not listed while one of this process is open")
                return []
            size, n = 0, _FIRST_GUESS
            while n > size:
                size = n
                found = (_library.FoundFentra * size)()
                n = lib.NuvaroFindFentraAdapters(found, size, error, len(error))
        if n < 0:
            log.warning("nuvaro: FENTRA adapters cannot be listed: %s", error.value.decode(errors="replace"))
            return []
        return [(a.serial.decode(errors="replace"), a.description.decode(errors="replace")) for a in found[:n]]
    except Exception as e:  # python-can lets nothing but NotImplementedError through
        log.warning("nuvaro: FENTRA adapters cannot be listed: %s", e)
        return []


def available_configs():
    configs = [_config(f"fentra:{serial}", description=description) for serial, description in fentra_adapters()]
    configs.append(_config("brivel"))
    configs += [_config(f"sim:{family}") for family in ("fentra", "galdir", "lornex")]
    return configs
