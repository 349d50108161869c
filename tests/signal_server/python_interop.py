#!/usr/bin/env python3
"""Drives `velmo -server` with Python's websockets library: register, pair, relay, peer-left."""
import asyncio
import json
import socket
import subprocess
import sys
import time
import urllib.request

import websockets


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def recv(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), 5))


async def scenario(url):
    async with websockets.connect(url) as host, websockets.connect(url) as viewer:
        await host.send(json.dumps({"type": "register", "name": "py-host", "desired_id": "0123"}))
        reg = await recv(host)
        assert reg["type"] == "registered" and len(reg["host_id"]) == 9, reg
        assert reg["host_kind"] == "computer", reg

        await viewer.send(json.dumps({"type": "connect-request", "host_id": reg["host_id"], "name": "py"}))
        req = await recv(host)
        assert req == {"type": "connect-request", "host_id": reg["host_id"], "name": "py"}, req

        await host.send(json.dumps({"type": "connect-response", "accepted": True,
                                    "perms": {"view": True, "control": True}}))
        resp = await recv(viewer)
        assert list(resp) == ["type", "host_kind", "accepted", "perms", "ice_servers"], list(resp)
        assert len(resp["ice_servers"]) == 1 and resp["ice_servers"][0]["urls"][0].startswith("stun:"), resp

        await viewer.send(json.dumps({"type": "offer", "sdp": "v=0"}))
        offer = await recv(host)
        assert offer["sdp"] == "v=0" and "ice_servers" in offer, offer

        await host.close()
        left = await recv(viewer)
        assert left == {"type": "peer-left"}, left


def main():
    binary = sys.argv[1]
    port = free_port()
    server = subprocess.Popen([binary, "-server", f"127.0.0.1:{port}"], stderr=subprocess.PIPE)
    try:
        for _ in range(100):
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz", timeout=1) as r:
                    assert r.read() == b"ok"
                    break
            except OSError:
                time.sleep(0.05)
        else:
            raise SystemExit("server did not come up")
        asyncio.run(scenario(f"ws://127.0.0.1:{port}/ws"))
    finally:
        server.terminate()
        server.wait(5)
    log = server.stderr.read().decode()
    assert "[signal] хост зарегистрирован:" in log and "[signal] запрос подключения к" in log, log
    print("python interop: ok")


if __name__ == "__main__":
    main()
