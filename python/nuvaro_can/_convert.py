"""can.Message <-> the library's CANMsg record, and adapter time stamps -> float seconds."""

import time

import can

from ._library import CANMsg

_ID11_BITS = 18  # an extended identifier is Id11 << 18 | Id18


def to_canmsg(msg: can.Message) -> CANMsg:
    """The record for a frame; ValueError for what a classic CAN adapter cannot send."""
    if msg.is_fd:
        raise ValueError("nuvaro: CAN FD frames cannot be sent: the adapters are classic CAN")
    if msg.is_error_frame:
        raise ValueError("nuvaro: error frames cannot be sent")
    ident = msg.arbitration_id
    limit = 0x1FFFFFFF if msg.is_extended_id else 0x7FF
    if not 0 <= ident <= limit:
        raise ValueError(f"nuvaro: identifier 0x{ident:X} does not fit a {'29' if msg.is_extended_id else '11'}-bit identifier")
    if not 0 <= msg.dlc <= 8:
        raise ValueError(f"nuvaro: a classic CAN frame has a DLC of 0 to 8, not {msg.dlc}")
    r = CANMsg()
    r.Id29 = ident
    if msg.is_extended_id:
        r.Extended = 1
        r.Id11 = ident >> _ID11_BITS
        r.Id18 = ident & 0x3FFFF
    else:
        r.Id11 = ident
    r.DLC = msg.dlc
    r.RTR = 1 if msg.is_remote_frame else 0
    if not msg.is_remote_frame:
        data = bytes(msg.data)
        for i in range(min(len(data), 8)):
            r.Data[i] = data[i]
    return r


def from_canmsg(r: CANMsg, timestamp: float, channel) -> can.Message:
    extended = r.Extended != 0
    ident = ((r.Id11 << _ID11_BITS) + r.Id18) if extended else r.Id11
    dlc = min(r.DLC, 8)
    remote = r.RTR != 0
    return can.Message(
        timestamp=timestamp,
        arbitration_id=ident & (0x1FFFFFFF if extended else 0x7FF),
        is_extended_id=extended,
        is_remote_frame=remote,
        dlc=dlc,
        data=None if remote else bytes(r.Data)[:dlc],
        channel=channel,
        check=False,
    )


class Stamper:
    """Float seconds since the epoch for received frames.

    ticks: the adapter counts milliseconds in TimeStamp (FENTRA); its clock is tied to the host's
    at the first frame, so spacing and order follow the adapter. Otherwise the local time of day
    the driver wrote (to the millisecond) is used, and the host's clock when there is none.
    """

    def __init__(self, ticks: bool):
        self.ticks = ticks
        self.anchor = None
        self.last_ticks = 0
        self.wraps = 0
        self.hour_key = None
        self.hour_start = 0.0
        self.today = None
        self.today_until = 0.0

    def __call__(self, r: CANMsg) -> float:
        if self.ticks:
            t = r.TimeStamp
            if t < self.last_ticks and self.last_ticks - t > 0x80000000:
                self.wraps += 1
            self.last_ticks = t
            ms = t + (self.wraps << 32)
            if self.anchor is None:
                self.anchor = time.time() - ms / 1000.0
            return self.anchor + ms / 1000.0
        if r.Hour or r.Minute or r.Second or r.Millisecond:
            return self._wall(r)
        return time.time()

    def _wall(self, r: CANMsg) -> float:
        now = time.time()
        if now >= self.today_until:  # the date, looked at once a second
            self.today = time.localtime(now)
            self.today_until = now + 1.0
        today = self.today
        key = (today.tm_year, today.tm_yday, r.Hour)
        if key != self.hour_key:  # mktime once an hour keeps daylight saving right
            self.hour_key = key
            self.hour_start = time.mktime((today.tm_year, today.tm_mon, today.tm_mday, r.Hour, 0, 0, 0, 0, -1))
        t = self.hour_start + r.Minute * 60 + r.Second + r.Millisecond / 1000.0
        if t > now + 3600:  # stamped before midnight, read after it
            t -= 86400
        return t
