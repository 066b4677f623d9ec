"""nuvaro_can: python-can interface "nuvaro" for the NuvaroLink CAN adapters (FENTRA USB, LORNEX
parallel port, GALDIR Ethernet, BRIVEL loop-back) and their simulations::

    import can
    with can.Bus(interface="nuvaro", channel="sim:fentra", bitrate=250000) as bus:
        bus.send(can.Message(arbitration_id=0x123, data=b"\\x01\\x02"))
        print(bus.recv(1.0))
"""

from .bus import NuvaroBus

try:
    from ._paths import VERSION as __version__
except ImportError:  # a bare source tree
    __version__ = "0"
__all__ = ["NuvaroBus", "__version__"]
