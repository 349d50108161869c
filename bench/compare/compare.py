#!/usr/bin/python3
"""Streaming cost of Velmo beside x11vnc on one private X screen, measured in one run.

Both servers watch the same 1920 x 1080 Xvfb screen while compare_scene draws one scene at a
time: a still desktop with a clock, the stamped 300 x 16 marker redrawn ten times a second,
and the whole desktop scrolling. For each scene the two systems take turns (the order flips
every round); a round connects that system's client, lets the first full picture pass, then
measures for --seconds:

  host CPU   user + system time of the server process from /proc, as % of one core
  updates/s  frames composed by Velmo's viewer (compare_viewer) / FramebufferUpdate
             messages received by our RFB client
  KB/update  payload bytes received (Velmo: "video" messages; RFB: the TCP stream)
  latency    from the scene program's XSync after drawing a marker to the first update the
             client shows it in (one monotonic clock for all processes)
  gap        the longest time between two updates

Velmo is measured twice on the same host: "Velmo" with a viewer announcing every coding it
decodes, and "tiles" with one announcing none, which gets JPEG tiles only (the stream before the
further codings), so the codings' gain is a ratio within the run.

Both sides encode JPEG at quality 70 with 4:2:0 chroma (x11vnc through the Tight encoding's
fine-quality and subsampling requests; what it actually sends is checked and printed).

  bench/compare/compare.py [--build build-rel] [--rounds 3] [--seconds 20] [--scenes idle,line,motion]
"""

import argparse
import ctypes
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

# The marker's geometry, as in marker.hpp.
MARKER_X, MARKER_Y, MARKER_W, MARKER_H = 200, 200, 300, 16
CELL, INSET, CELLS = 16, 6, 18
SAMPLES = [(MARKER_X + INSET + i * CELL + CELL // 2, MARKER_Y + MARKER_H // 2) for i in range(CELLS)]

QUALITY = 70
WIDTH, HEIGHT = 1920, 1080
TICK = os.sysconf("SC_CLK_TCK")


def marker_of(luma):
    if luma[0] > 80 or luma[1] < 175:
        return -1
    counter = 0
    for v in luma[2:]:
        counter = counter << 1 | (1 if v < 128 else 0)
    return counter


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


class Jpeg:
    """TurboJPEG through ctypes: decoding of the RFB client's JPEG rectangles."""

    SAMP = {0: "4:4:4", 1: "4:2:2", 2: "4:2:0", 3: "grey", 4: "4:4:0", 5: "4:1:1"}

    def __init__(self):
        self.tj = ctypes.CDLL("libturbojpeg.so.0")
        self.tj.tjInitDecompress.restype = ctypes.c_void_p
        self.handle = ctypes.c_void_p(self.tj.tjInitDecompress())

    def decode(self, data):
        w, h, samp, cs = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        if self.tj.tjDecompressHeader3(self.handle, data, ctypes.c_ulong(len(data)), ctypes.byref(w),
                                       ctypes.byref(h), ctypes.byref(samp), ctypes.byref(cs)) != 0:
            raise RuntimeError("bad JPEG from the RFB server")
        out = ctypes.create_string_buffer(w.value * h.value * 3)
        if self.tj.tjDecompress2(self.handle, data, ctypes.c_ulong(len(data)), out, w, 0, h, 0, 0) != 0:
            raise RuntimeError("JPEG decoding failed")
        return out.raw, w.value, samp.value


def luminance_quantiser(data):
    """The first entry of the first quantisation table: 10 for libjpeg's quality 70."""
    i = data.find(b"\xff\xdb")
    return data[i + 5] if i >= 0 else -1


class RfbClient:
    """Our RFB 3.8 client: no authentication, Tight encoding with JPEG, updates requested one
    after the other. Only the marker's cells are kept of the picture."""

    def __init__(self, port, on_update, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.stream = self.sock.makefile("rb")
        self.bytes = 0
        self.luma = [0] * CELLS
        self.zlib = [zlib.decompressobj() for _ in range(4)]
        self.jpeg = Jpeg()
        self.jpeg_seen = None  # (subsampling, quantiser) of the first JPEG rectangle
        self.on_update = on_update
        self.closed = False
        self.handshake()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def read(self, n):
        data = self.stream.read(n)
        if len(data) != n:
            raise EOFError("RFB server closed the connection")
        self.bytes += n
        return data

    def u8(self):
        return self.read(1)[0]

    def handshake(self):
        self.read(12)
        self.sock.sendall(b"RFB 003.008\n")
        types = self.read(self.u8())
        if 1 not in types:
            raise RuntimeError("the RFB server wants authentication")
        self.sock.sendall(b"\x01")
        if struct.unpack(">I", self.read(4))[0] != 0:
            raise RuntimeError("RFB security handshake failed")
        self.sock.sendall(b"\x01")  # shared
        w, h = struct.unpack(">HH", self.read(4))
        self.read(16)
        self.read(struct.unpack(">I", self.read(4))[0])
        self.size = (w, h)
        # 32 bits, depth 24, little-endian true colour, red in bits 16..23.
        self.sock.sendall(struct.pack(">B3xBBBBHHHBBB3x", 0, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0))
        # Tight, a coarse quality level first, then the fine quality and 4:2:0 chroma that override it.
        encodings = [7, -32 + 7, -512 + QUALITY, -767]
        self.sock.sendall(struct.pack(f">BxH{len(encodings)}i", 2, len(encodings), *encodings))
        self.request(False)

    def request(self, incremental):
        self.sock.sendall(struct.pack(">BBHHHH", 3, 1 if incremental else 0, 0, 0, *self.size))

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def run(self):
        try:
            while True:
                kind = self.u8()
                if kind == 0:
                    self.read(1)
                    for _ in range(struct.unpack(">H", self.read(2))[0]):
                        self.rect()
                    self.request(True)
                    self.on_update(time.monotonic_ns(), marker_of(self.luma), self.bytes)
                elif kind == 2:
                    pass
                elif kind == 3:
                    self.read(3)
                    self.read(struct.unpack(">I", self.read(4))[0])
                else:
                    raise RuntimeError(f"unexpected RFB message {kind}")
        except (EOFError, OSError, ValueError):
            if not self.closed:
                raise

    def samples_in(self, x, y, w, h):
        return [(i, sx - x, sy - y) for i, (sx, sy) in enumerate(SAMPLES) if x <= sx < x + w and y <= sy < y + h]

    @staticmethod
    def luma_of(r, g, b):
        return (r * 77 + g * 150 + b * 29) >> 8

    def rect(self):
        x, y, w, h, enc = struct.unpack(">HHHHi", self.read(12))
        inside = self.samples_in(x, y, w, h)
        if enc == 0:
            data = self.read(w * h * 4)
            for i, px, py in inside:
                o = (py * w + px) * 4
                self.luma[i] = self.luma_of(data[o + 2], data[o + 1], data[o])
        elif enc == 7:
            self.tight(w, h, inside)
        else:
            raise RuntimeError(f"unexpected RFB encoding {enc}")

    def compact_length(self):
        n, shift = 0, 0
        for k in range(3):
            b = self.u8()
            n |= (b & (0x7F if k < 2 else 0xFF)) << shift
            shift += 7
            if k < 2 and not b & 0x80:
                break
        return n

    def tight(self, w, h, inside):
        control = self.u8()
        for i in range(4):
            if control & (1 << i):
                self.zlib[i] = zlib.decompressobj()
        kind = control >> 4
        if kind == 8:
            r, g, b = self.read(3)
            for i, _, _ in inside:
                self.luma[i] = self.luma_of(r, g, b)
            return
        if kind == 9:
            data = self.read(self.compact_length())
            if self.jpeg_seen is None or inside:
                pixels, pitch_w, samp = self.jpeg.decode(data)
                if self.jpeg_seen is None:
                    self.jpeg_seen = (Jpeg.SAMP.get(samp, str(samp)), luminance_quantiser(data))
                for i, px, py in inside:
                    o = (py * pitch_w + px) * 3
                    self.luma[i] = self.luma_of(*pixels[o:o + 3])
            return
        if kind > 9:
            raise RuntimeError("bad Tight control byte")
        stream = kind & 3
        filt = self.u8() if kind & 4 else 0
        palette = None
        if filt == 1:
            colours = self.u8() + 1
            palette = self.read(3 * colours)
            size = ((w + 7) // 8 if colours == 2 else w) * h
        else:
            size = w * h * 3
        data = self.read(size) if size < 12 else self.zlib[stream].decompress(self.read(self.compact_length()))
        if not inside:
            return
        if palette is not None:
            for i, px, py in inside:
                if len(palette) == 6:
                    index = data[py * ((w + 7) // 8) + px // 8] >> (7 - px % 8) & 1
                else:
                    index = data[py * w + px]
                self.luma[i] = self.luma_of(*palette[3 * index:3 * index + 3])
            return
        pixels = bytearray(data) if filt == 2 else data
        if filt == 2:  # gradient: each value is a residual from left + above - above-left
            for py in range(h):
                for px in range(w):
                    for c in range(3):
                        left = pixels[(py * w + px - 1) * 3 + c] if px else 0
                        above = pixels[((py - 1) * w + px) * 3 + c] if py else 0
                        corner = pixels[((py - 1) * w + px - 1) * 3 + c] if px and py else 0
                        predicted = min(255, max(0, left + above - corner))
                        o = (py * w + px) * 3 + c
                        pixels[o] = (pixels[o] + predicted) & 0xFF
        for i, px, py in inside:
            o = (py * w + px) * 3
            self.luma[i] = self.luma_of(*pixels[o:o + 3])


class Recorder:
    """Updates seen by one client: (monotonic ns, marker, bytes so far)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.updates = []

    def add(self, at, marker, total):
        with self.lock:
            self.updates.append((at, marker, total))

    def window(self, start, end):
        with self.lock:
            return [u for u in self.updates if start <= u[0] <= end]


class Scene:
    def __init__(self, build, name, env):
        self.proc = subprocess.Popen([f"{build}/bench/compare/compare_scene", name], env=env,
                                     stdout=subprocess.PIPE, text=True)
        self.lock = threading.Lock()
        self.draws = []
        threading.Thread(target=self.collect, daemon=True).start()

    def collect(self):
        for line in self.proc.stdout:
            counter, at = line.split()
            with self.lock:
                self.draws.append((int(counter), int(at)))

    def window(self, start, end):
        with self.lock:
            return [d for d in self.draws if start <= d[1] <= end]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def latency_ms(draws, updates):
    """Median time from drawing a marker to the first update showing it."""
    first = {}
    for at, marker, _ in updates:
        if marker >= 0 and marker not in first:
            first[marker] = at
    lat = [(first[c] - at) / 1e6 for c, at in draws if c in first and first[c] >= at]
    return statistics.median(lat) if lat else None


def measure(system, scene, seconds):
    """One round: returns a dict of figures."""
    rec = Recorder()
    client = system.connect(rec)
    try:
        deadline = time.monotonic() + 30
        while not rec.updates and time.monotonic() < deadline:
            time.sleep(0.05)
        if not rec.updates:
            raise RuntimeError(f"{system.name}: no picture arrived")
        time.sleep(2)
        cpu0, start = cpu_seconds(system.pid), time.monotonic_ns()
        time.sleep(seconds)
        cpu1, end = cpu_seconds(system.pid), time.monotonic_ns()
    finally:
        system.disconnect(client)
    wall = (end - start) / 1e9
    ups = rec.window(start, end)
    before = [u for u in rec.updates if u[0] < start]
    base = before[-1][2] if before else (ups[0][2] if ups else 0)
    count = len(ups)
    total = (ups[-1][2] - base) if ups else 0
    gaps = [(b[0] - a[0]) / 1e6 for a, b in zip(ups, ups[1:])]
    return {
        "cpu": 100 * (cpu1 - cpu0) / wall,
        "cpu_ms": 1000 * (cpu1 - cpu0) / count if count else None,
        "ups": count / wall,
        "kb": total / count / 1e3 if count else 0,
        "kbps": total / wall / 1e3,
        "lat": latency_ms(scene.window(start, end), ups),
        "gap": max(gaps) if gaps else None,
    }


class Velmo:
    name = "Velmo"

    def __init__(self, build, env, tmp):
        self.build = build
        port = free_port()
        self.url = f"ws://127.0.0.1:{port}/ws"
        self.env = dict(env, HOME=tmp, XDG_CONFIG_HOME=f"{tmp}/config", VELMO_SIGNAL_URL=self.url)
        self.password = "compare-" + os.urandom(4).hex()
        self.server = subprocess.Popen([f"{build}/src/app/velmo", "-server", f"127.0.0.1:{port}"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: http_ok(f"http://127.0.0.1:{port}/healthz"), "the rendezvous server")
        subprocess.run([f"{build}/tools/demo/velmo-set-password"], input=self.password + "\n", text=True,
                       env=self.env, check=True, stdout=subprocess.DEVNULL)
        self.host = subprocess.Popen([f"{build}/src/app/velmo", "--service", "run", "-name", "compare-host"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.host.pid
        self.id = registered_id(f"{tmp}/config/velmo/velmo.log")

    def connect(self, rec, flags=()):
        viewer = subprocess.Popen([f"{self.build}/bench/compare/compare_viewer", *flags, self.url, self.id],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=self.env)
        viewer.stdin.write(self.password + "\n")
        viewer.stdin.flush()

        def collect():
            for line in viewer.stdout:
                parts = line.split()
                if parts[0] == "frame":
                    rec.add(int(parts[1]), int(parts[2]), int(parts[3]))
        threading.Thread(target=collect, daemon=True).start()
        return viewer

    def disconnect(self, viewer):
        viewer.stdin.close()
        try:
            viewer.wait(10)
        except subprocess.TimeoutExpired:
            viewer.kill()
            viewer.wait()
        time.sleep(1)  # the host notices the end of the session

    def stop(self):
        for p in (self.host, self.server):
            p.terminate()
            p.wait()


class VelmoTiles:
    """The same Velmo host, its viewer announcing no coding beyond JPEG tiles."""
    name = "tiles"

    def __init__(self, velmo):
        self.velmo = velmo
        self.pid = velmo.pid

    def connect(self, rec):
        return self.velmo.connect(rec, ["--codings", ""])

    def disconnect(self, viewer):
        self.velmo.disconnect(viewer)

    def stop(self):
        pass


class X11vnc:
    name = "x11vnc"

    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["x11vnc", "-display", env["DISPLAY"], "-rfbport", str(self.port), "-localhost",
                                      "-nopw", "-forever", "-shared", "-ncache", "0", "-quiet"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        self.jpeg_seen = None
        wait_for(lambda: port_open(self.port), "x11vnc")

    def connect(self, rec):
        return RfbClient(self.port, rec.add)

    def disconnect(self, client):
        self.jpeg_seen = self.jpeg_seen or client.jpeg_seen
        client.close()
        time.sleep(1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def registered_id(log):
    """The ID a Velmo host writes to its log once registered; waits for it."""
    found = []

    def registered():
        try:
            for line in open(log, encoding="utf-8"):
                if "ID этого компьютера: " in line:
                    found.append(line.rsplit(": ", 1)[1].strip())
        except FileNotFoundError:
            pass
        return bool(found)
    wait_for(registered, "the Velmo host's registration")
    return found[-1]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def http_ok(url):
    try:
        return urllib.request.urlopen(url, timeout=0.5).status == 200
    except OSError:
        return False


def wait_for(check, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    raise RuntimeError(f"{what} did not come up")


def start_xvfb():
    for n in range(60, 99):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            break
    proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), "Xvfb")
    return proc, f":{n}"


def fmt(values, spec, both=True):
    values = [v for v in values if v is not None]
    if not values:
        return "—"
    if not both:
        return format(statistics.median(values), spec)
    return f"{format(min(values), spec)} / {format(statistics.median(values), spec)}"


def median(results, key):
    values = [r[key] for r in results if r[key] is not None]
    return statistics.median(values) if values else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-rel")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--scenes", default="idle,line,motion")
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    systems = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmo-compare-") as tmp:
            velmo = Velmo(build, env, tmp)
            systems = [velmo, X11vnc(env), VelmoTiles(velmo)]
            results = {}
            for scene_name in args.scenes.split(","):
                scene = Scene(build, scene_name, env)
                time.sleep(1)
                try:
                    for r in range(args.rounds):
                        for system in (systems if r % 2 == 0 else systems[::-1]):
                            res = measure(system, scene, args.seconds)
                            results.setdefault((scene_name, system.name), []).append(res)
                            print(f"  {scene_name:6} round {r + 1} {system.name:6}  cpu {res['cpu']:5.1f} %  "
                                  f"{res['ups']:5.1f} updates/s  {res['kb']:7.1f} KB/update", file=sys.stderr)
                finally:
                    scene.stop()
            report(results, args, systems[1].jpeg_seen)
    finally:
        for s in systems[::-1]:
            s.stop()
        xvfb.terminate()
        xvfb.wait()


def report(results, args, jpeg_seen):
    print(f"\nVelmo beside x11vnc (Tight, JPEG {QUALITY} 4:2:0), Xvfb {WIDTH}x{HEIGHT}, "
          f"{args.rounds} alternating rounds of {args.seconds:.0f} s (min / median; latency and CPU per update: median)")
    if jpeg_seen:
        print(f"x11vnc's JPEG: {jpeg_seen[0]}, luminance DC quantiser {jpeg_seen[1]} (libjpeg quality 70 gives 10)")
    print()
    head = f"| {'scene':7}| {'system':7}| {'host CPU %':13}| {'CPU ms/update':14}| {'updates/s':13}| " \
           f"{'KB/update':15}| {'KB/s':13}| {'latency ms':11}| {'longest gap ms':15}|"
    print(head)
    print("|" + "|".join("-" * (len(c)) for c in head.split("|")[1:-1]) + "|")
    scenes = list(dict.fromkeys(s for s, _ in results))
    for scene in scenes:
        for system in ("Velmo", "tiles", "x11vnc"):
            rs = results.get((scene, system), [])
            gaps = [r["gap"] for r in rs if r["gap"] is not None]
            print(f"| {scene:7}| {system:7}| {fmt([r['cpu'] for r in rs], '.1f'):13}| "
                  f"{fmt([r['cpu_ms'] for r in rs], '.2f', False):14}| {fmt([r['ups'] for r in rs], '.1f'):13}| "
                  f"{fmt([r['kb'] for r in rs], '.1f'):15}| {fmt([r['kbps'] for r in rs], '.1f'):13}| "
                  f"{fmt([r['lat'] for r in rs], '.0f', False):11}| {(f'{max(gaps):.0f}' if gaps else '—'):15}|")
    print()
    ratios = [("motion", "cpu_ms", "host CPU per update"), ("line", "kb", "bytes per update"),
              ("idle", "kbps", "bytes per second"), ("line", "lat", "latency"), ("motion", "lat", "latency")]
    for scene, key, what in ratios:
        v, x = median(results.get((scene, "Velmo"), []), key), median(results.get((scene, "x11vnc"), []), key)
        if v is not None and x:
            print(f"{scene:7} {what:20} Velmo / x11vnc = {v / x:.2f}")
    for scene, key, what in [("motion", "kb", "bytes per update"), ("line", "kb", "bytes per update"),
                             ("motion", "cpu_ms", "host CPU per update")]:
        v, t = median(results.get((scene, "Velmo"), []), key), median(results.get((scene, "tiles"), []), key)
        if v is not None and t:
            print(f"{scene:7} {what:20} Velmo / tiles  = {v / t:.2f}")


if __name__ == "__main__":
    main()
