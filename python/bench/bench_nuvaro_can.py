"""Frames per second through can.Bus: the BRIVEL loop-back (and a simulated FENTRA pair) beside
python-can's own "virtual" interface doing the same work in the same run, and the CPU an idle
bus takes while it waits in recv.

    PYTHONPATH=build/release/python/site python3 python/bench/bench_nuvaro_can.py [frames]
"""

import resource
import sys
import threading
import time

import can

FRAMES = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
IDLE_SECONDS = 5.0


def message(i):
    return can.Message(arbitration_id=i & 0x7FF, is_extended_id=False, data=i.to_bytes(4, "little"))


def loopback(tx, rx, count):
    """Sends count frames, then receives them: one thread, as a loop-back allows."""
    messages = [message(i) for i in range(count)]
    start = time.perf_counter()
    for m in messages:
        tx.send(m)
    sent = time.perf_counter()
    got = 0
    while got < count and rx.recv(5.0) is not None:
        got += 1
    done = time.perf_counter()
    return count / (sent - start), got / (done - sent), got


def streamed(tx, rx, count):
    """A sender and a receiver thread at once, as on a bus with two nodes."""
    got = [0]

    def receive():
        while got[0] < count and rx.recv(10.0) is not None:
            got[0] += 1

    t = threading.Thread(target=receive)
    start = time.perf_counter()
    t.start()
    for i in range(count):
        tx.send(message(i), timeout=10.0)
    t.join()
    return got[0] / (time.perf_counter() - start), got[0]


def idle_cpu(bus):
    """CPU seconds per wall second while the bus waits in recv on a silent bus."""
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    while time.perf_counter() - start < IDLE_SECONDS:
        bus.recv(1.0)
    after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu / (time.perf_counter() - start)


def main():
    rows = []
    with can.Bus(interface="virtual", channel="bench", receive_own_messages=True) as v:
        s, r, n = loopback(v, v, FRAMES)
        rows.append(("virtual, own messages (loop-back)", s, r, n))
    with can.Bus(interface="nuvaro", channel="brivel") as b:
        s, r, n = loopback(b, b, FRAMES)
        rows.append(("nuvaro brivel (loop-back)", s, r, n))
    print(f"{'loop-back, ' + str(FRAMES) + ' frames':40} {'send/s':>10} {'recv/s':>10} {'received':>9}")
    for name, s, r, n in rows:
        print(f"{name:40} {s:10.0f} {r:10.0f} {n:9d}")

    print()
    print(f"{'two buses, sender and receiver threads':40} {'frames/s':>10} {'received':>9}")
    with can.Bus(interface="virtual", channel="bench2") as a, can.Bus(interface="virtual", channel="bench2") as b:
        fps, n = streamed(a, b, FRAMES)
        print(f"{'virtual':40} {fps:10.0f} {n:9d}")
    with can.Bus(interface="nuvaro", channel="sim:fentra/bench", bitrate=1000000) as a, can.Bus(
        interface="nuvaro", channel="sim:fentra/bench", bitrate=1000000
    ) as b:
        fps, n = streamed(a, b, FRAMES)
        print(f"{'nuvaro sim:fentra at 1 Mbit/s':40} {fps:10.0f} {n:9d}")

    print()
    print(f"{'idle bus in recv, ' + str(IDLE_SECONDS) + ' s':40} {'% of a core':>12}")
    with can.Bus(interface="virtual", channel="idle") as v:
        print(f"{'virtual':40} {100 * idle_cpu(v):12.2f}")
    for channel in ("brivel", "sim:fentra/idle", "sim:galdir/idle", "sim:lornex/idle"):
        with can.Bus(interface="nuvaro", channel=channel) as bus:
            print(f"{'nuvaro ' + channel:40} {100 * idle_cpu(bus):12.2f}")


if __name__ == "__main__":
    main()
