#!/usr/bin/python3
"""Resident memory of `velmo -server` executables: at start, and per idle registered host.

    bench/signal/exe_memory.py [--hosts N=100] VELMO [VELMO ...]

Each executable is started in turn (alternating, --rounds times) with no display set, asked
for /healthz, then N hosts register over WebSocket and stay idle. Prints RSS at start, after
the hosts, and the growth per host; the first executable is the baseline of the ratios.
Compare a desktop build with a server-only one (-DVELMO_DESKTOP=OFF).
"""
import argparse
import asyncio
import json
import os
import socket
import statistics
import subprocess
import time
import urllib.request

import websockets


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


async def hold_hosts(url, n, pid):
    conns = []
    for i in range(n):
        ws = await websockets.connect(url)
        await ws.send(json.dumps({"type": "register", "name": f"bench-{i}"}))
        reply = json.loads(await asyncio.wait_for(ws.recv(), 10))
        assert reply["type"] == "registered", reply
        conns.append(ws)
    await asyncio.sleep(0.5)
    after = rss_kib(pid)
    for ws in conns:
        await ws.close()
    return after


def measure(exe, hosts):
    port = free_port()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    p = subprocess.Popen([exe, "-server", f"127.0.0.1:{port}"], env=env, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz", timeout=1).read()
                break
            except OSError:
                time.sleep(0.05)
        time.sleep(0.3)
        start = rss_kib(p.pid)
        after = asyncio.run(hold_hosts(f"ws://127.0.0.1:{port}/ws", hosts, p.pid))
        return start, after
    finally:
        p.terminate()
        p.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hosts", type=int, default=100)  # the server admits 120 connections a minute per address
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("exes", nargs="+")
    a = ap.parse_args()
    results = {exe: [] for exe in a.exes}
    for _ in range(a.rounds):
        for exe in a.exes:
            results[exe].append(measure(exe, a.hosts))
    base = statistics.median(s for s, _ in results[a.exes[0]])
    print(f"{'executable':50} {'RSS at start':>14} {'ratio':>6} {'per idle host':>14}")
    for exe in a.exes:
        start = statistics.median(s for s, _ in results[exe])
        per_host = statistics.median((after - s) / a.hosts for s, after in results[exe])
        print(f"{exe:50} {start / 1024:11.1f} MiB {start / base:6.2f} {per_host:10.2f} KiB")


if __name__ == "__main__":
    main()
