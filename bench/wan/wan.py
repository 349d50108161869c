#!/usr/bin/python3
"""Velmo beside x11vnc on a shaped link, as a user on a home connection sees them.

The host side (rendezvous server, Velmo's headless host, x11vnc, a private 1920 x 1080 Xvfb
and the scene program) runs in one network namespace, the viewers in another; a veth pair
joins them, shaped with tbf in both directions (this machine has no netem, so the link adds
queueing but no propagation delay). For every link rate and scene the chosen systems take
turns, the order flipping every round:

  Velmo q70    Velmo's measuring viewer (compare_viewer) asking for nothing: quality 70
  Velmo auto   the same asking for automatic quality
  Velmo tiles  automatic quality with a viewer announcing no coding beyond JPEG tiles (the
               stream before palette rectangles and video), the baseline for the codings
  Velmo vp8    automatic quality with a viewer announcing palette rectangles and VP8 only
  x11vnc       our RFB client (Tight, JPEG 70 at 4:2:0), one update requested after another

Per cell it prints frames/s at the viewer, the latency from the scene's drawing of a marker
to the first frame showing it (p50 / p95), the link's bytes per second towards the viewer,
the host's CPU per frame, and the p95 latency of each 5-s window.

  sudo bench/wan/wan.py [--build build] [--rates 5,10,20,50,0] [--scenes motion,line,linemotion]
                        [--systems q70,auto,tiles,x11vnc] [--rounds 1] [--seconds 20]

A rate of 0 is the unshaped link. Needs root (namespaces, veth, tc).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "compare"))
import compare  # noqa: E402

HOST_ADDR, VIEWER_ADDR = "10.213.0.1", "10.213.0.2"
WINDOW_S = 5


class Link:
    """Two namespaces joined by a shaped veth pair; removed again on close."""

    def __init__(self):
        tag = f"{os.getpid() % 100000}"
        self.host_ns, self.viewer_ns = f"velmo-wan-h{tag}", f"velmo-wan-v{tag}"
        self.host_if, self.viewer_if = f"vwh{tag}", f"vwv{tag}"
        run(["ip", "netns", "add", self.host_ns])
        run(["ip", "netns", "add", self.viewer_ns])
        run(["ip", "link", "add", self.host_if, "netns", self.host_ns, "type", "veth", "peer", "name",
             self.viewer_if, "netns", self.viewer_ns])
        for ns, dev, addr in ((self.host_ns, self.host_if, HOST_ADDR), (self.viewer_ns, self.viewer_if, VIEWER_ADDR)):
            run(["ip", "-n", ns, "addr", "add", f"{addr}/30", "dev", dev])
            run(["ip", "-n", ns, "link", "set", dev, "up"])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])

    def shape(self, mbit):
        """tbf at `mbit` Mbit/s both ways, or no shaping for 0. The queue holds 100 ms."""
        for ns, dev in ((self.host_ns, self.host_if), (self.viewer_ns, self.viewer_if)):
            subprocess.run(["ip", "netns", "exec", ns, "tc", "qdisc", "del", "dev", dev, "root"],
                           stderr=subprocess.DEVNULL)
            if mbit:
                burst = max(16 * 1024, int(mbit * 1e6 / 8 / 250) + 1600)
                run(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", dev, "root", "tbf", "rate",
                     f"{mbit}mbit", "burst", str(burst), "latency", "100ms"])

    def viewer_rx_bytes(self):
        out = subprocess.run(["ip", "netns", "exec", self.viewer_ns, "cat",
                              f"/sys/class/net/{self.viewer_if}/statistics/rx_bytes"],
                             capture_output=True, text=True, check=True)
        return int(out.stdout)

    def in_host(self, cmd):
        return ["ip", "netns", "exec", self.host_ns] + cmd

    def in_viewer(self, cmd):
        return ["ip", "netns", "exec", self.viewer_ns] + cmd

    def close(self):
        for ns in (self.host_ns, self.viewer_ns):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


def run(cmd):
    subprocess.run(cmd, check=True)


def in_namespace_wait(link, check_cmd, what, seconds=20):
    compare.wait_for(lambda: subprocess.run(link.in_host(check_cmd), stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL).returncode == 0, what, seconds)


class Watcher:
    """A viewer process in the viewer namespace printing "frame <ns> <marker> <bytes>"."""

    def __init__(self, cmd, stdin_text=""):
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.rec = compare.Recorder()
        if stdin_text:
            self.proc.stdin.write(stdin_text)
            self.proc.stdin.flush()
        threading.Thread(target=self.collect, daemon=True).start()

    def collect(self):
        for line in self.proc.stdout:
            parts = line.split()
            if parts and parts[0] == "frame":
                self.rec.add(int(parts[1]), int(parts[2]), int(parts[3]))

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class VelmoHost:
    def __init__(self, build, link, env, tmp):
        self.build, self.link = build, link
        port = 18000 + os.getpid() % 1000
        self.url = f"ws://{HOST_ADDR}:{port}/ws"
        self.env = dict(env, HOME=tmp, XDG_CONFIG_HOME=f"{tmp}/config", VELMO_SIGNAL_URL=self.url)
        self.password = "wan-" + os.urandom(4).hex()
        self.server = subprocess.Popen(link.in_host([f"{build}/src/app/velmo", "-server", f"{HOST_ADDR}:{port}"]),
                                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        in_namespace_wait(link, ["curl", "-sf", f"http://{HOST_ADDR}:{port}/healthz"], "the rendezvous server")
        subprocess.run([f"{build}/tools/demo/velmo-set-password"], input=self.password + "\n", text=True,
                       env=self.env, check=True, stdout=subprocess.DEVNULL)
        self.host = subprocess.Popen(link.in_host([f"{build}/src/app/velmo", "--service", "run", "-name", "wan-host"]),
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.id = compare.registered_id(f"{tmp}/config/velmo/velmo.log")

    def pid(self):
        # `ip netns exec` execs the program, so the process is the host itself.
        return self.host.pid

    def watch(self, quality, codings=None):
        cmd = [f"{self.build}/bench/compare/compare_viewer", *(["--codings", codings] if codings is not None else []),
               self.url, self.id]
        if quality:
            cmd.append(quality)
        return Watcher(self.link.in_viewer(cmd), self.password + "\n")

    def stop(self):
        for p in (self.host, self.server):
            p.send_signal(signal.SIGTERM)
            p.wait()


class X11vncHost:
    def __init__(self, link, env):
        self.link = link
        self.port = 5900 + os.getpid() % 1000
        self.proc = subprocess.Popen(link.in_host(["x11vnc", "-display", env["DISPLAY"], "-rfbport", str(self.port),
                                                   "-listen", HOST_ADDR, "-nopw", "-forever", "-shared", "-ncache", "0",
                                                   "-quiet"]), env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        in_namespace_wait(link, ["bash", "-c", f"exec 3<>/dev/tcp/{HOST_ADDR}/{self.port}"], "x11vnc")

    def pid(self):
        return self.proc.pid

    def watch(self):
        return Watcher(self.link.in_viewer([sys.executable, os.path.join(HERE, "rfb_watch.py"), HOST_ADDR,
                                            str(self.port)]))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def percentile(values, p):
    if not values:
        return None
    values = sorted(values)
    k = (len(values) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def latencies(draws, updates):
    """(draw time, ms) for every marker drawn that some update showed."""
    first = {}
    for at, marker, _ in updates:
        if marker >= 0 and marker not in first:
            first[marker] = at
    return [(at, (first[c] - at) / 1e6) for c, at in draws if c in first and first[c] >= at]


def measure(name, start_watch, host_pid, link, scene, seconds):
    watcher = start_watch()
    try:
        deadline = time.monotonic() + 30
        while not watcher.rec.updates and time.monotonic() < deadline:
            time.sleep(0.05)
        if not watcher.rec.updates:
            raise RuntimeError(f"{name}: no picture arrived")
        time.sleep(2)
        cpu0, rx0, start = compare.cpu_seconds(host_pid), link.viewer_rx_bytes(), time.monotonic_ns()
        time.sleep(seconds)
        cpu1, rx1, end = compare.cpu_seconds(host_pid), link.viewer_rx_bytes(), time.monotonic_ns()
        # Markers drawn near the end get a moment to arrive.
        time.sleep(1.5)
    finally:
        watcher.stop()
    time.sleep(1)  # the host notices the end of the session
    wall = (end - start) / 1e9
    ups = watcher.rec.window(start, end)
    lat = latencies(scene.window(start, end), watcher.rec.window(start, end + int(1.5e9)))
    values = [ms for _, ms in lat]
    windows = []
    for w in range(int(seconds // WINDOW_S)):
        lo, hi = start + w * WINDOW_S * 10**9, start + (w + 1) * WINDOW_S * 10**9
        windows.append(percentile([ms for at, ms in lat if lo <= at < hi], 95))
    return {
        "fps": len(ups) / wall,
        "p50": percentile(values, 50),
        "p95": percentile(values, 95),
        "kbps": (rx1 - rx0) / wall / 1e3,
        "cpu_ms": 1000 * (cpu1 - cpu0) / len(ups) if ups else None,
        "windows": windows,
    }


def num(v, spec):
    return "—" if v is None else format(v, spec)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--rates", default="5,10,20,50,0")
    ap.add_argument("--scenes", default="motion,line,linemotion")
    ap.add_argument("--systems", default="q70,auto,x11vnc")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--seconds", type=float, default=20)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("bench/wan needs root: it makes network namespaces and shapes the link with tc", file=sys.stderr)
        return 2
    for tool in ("ip", "tc", "Xvfb", "x11vnc", "curl"):
        if not shutil.which(tool):
            print(f"bench/wan needs {tool} (scripts/install-deps installs it)", file=sys.stderr)
            return 2
    build = os.path.abspath(args.build)
    rates = [float(r) for r in args.rates.split(",")]
    systems = args.systems.split(",")

    link = Link()
    xvfb = None
    hosts = []
    results = {}
    try:
        xvfb, display = compare.start_xvfb()
        env = dict(os.environ, DISPLAY=display)
        with tempfile.TemporaryDirectory(prefix="velmo-wan-") as tmp:
            velmo = VelmoHost(build, link, env, tmp)
            vnc = X11vncHost(link, env)
            hosts = [velmo, vnc]
            watchers = {
                "q70": (lambda: velmo.watch(""), velmo.pid()),
                "auto": (lambda: velmo.watch("auto"), velmo.pid()),
                "tiles": (lambda: velmo.watch("auto", codings=""), velmo.pid()),
                "vp8": (lambda: velmo.watch("auto", codings="zpal,vp8"), velmo.pid()),
                "x11vnc": (vnc.watch, vnc.pid()),
            }
            for scene_name in args.scenes.split(","):
                scene = compare.Scene(build, scene_name, env)
                time.sleep(1)
                try:
                    for mbit in rates:
                        link.shape(mbit)
                        for r in range(args.rounds):
                            order = systems if r % 2 == 0 else systems[::-1]
                            for system in order:
                                start_watch, pid = watchers[system]
                                res = measure(system, start_watch, pid, link, scene, args.seconds)
                                results.setdefault((mbit, scene_name, system), []).append(res)
                                print(f"  {mbit:4g} Mbit/s {scene_name:10} round {r + 1} {system:6}  {res['fps']:5.1f} fps  "
                                      f"p50 {num(res['p50'], '.0f')} p95 {num(res['p95'], '.0f')} ms  "
                                      f"{res['kbps']:7.0f} kB/s", file=sys.stderr, flush=True)
                finally:
                    scene.stop()
        report(results, rates, args, systems)
    finally:
        for h in hosts[::-1]:
            h.stop()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        link.close()
    return 0


def med(rs, key):
    values = [r[key] for r in rs if r[key] is not None]
    return statistics.median(values) if values else None


def report(results, rates, args, systems):
    print(f"\nVelmo beside x11vnc on a tbf-shaped veth link (queue 100 ms), Xvfb 1920x1080, "
          f"{args.rounds} round(s) of {args.seconds:.0f} s per cell (medians over rounds)\n")
    head = "| link | scene | system | frames/s | latency p50 / p95 ms | link kB/s | host CPU ms/frame | p95 per 5 s |"
    print(head)
    print("|" + "|".join("---" for _ in head.split("|")[1:-1]) + "|")
    scenes = args.scenes.split(",")
    for mbit in rates:
        for scene in scenes:
            for system in systems:
                rs = results.get((mbit, scene, system), [])
                if not rs:
                    continue
                windows = " ".join(num(w, ".0f") for w in rs[-1]["windows"])
                print(f"| {('%g Mbit/s' % mbit) if mbit else 'unshaped'} | {scene} | {system} | {num(med(rs, 'fps'), '.1f')} | "
                      f"{num(med(rs, 'p50'), '.0f')} / {num(med(rs, 'p95'), '.0f')} | {num(med(rs, 'kbps'), '.0f')} | "
                      f"{num(med(rs, 'cpu_ms'), '.2f')} | {windows} |")
    print()
    for mbit in rates:
        for scene in scenes:
            x = results.get((mbit, scene, "x11vnc"))
            for system in ("q70", "auto", "tiles", "vp8"):
                v = results.get((mbit, scene, system))
                if not v or not x:
                    continue
                vp, xp = med(v, "p95"), med(x, "p95")
                vf, xf = med(v, "fps"), med(x, "fps")
                if vp is None or xp is None:
                    continue
                print(f"{('%g Mbit/s' % mbit) if mbit else 'unshaped':10} {scene:10} {system:5} p95 − x11vnc's = "
                      f"{vp - xp:+6.0f} ms   frames/s ÷ x11vnc's = {vf / xf if xf else float('nan'):.2f}")


if __name__ == "__main__":
    sys.exit(main())
