#!/usr/bin/env bash
# Exit statuses of the command line: help 0, usage errors 2, a busy server address 1.
set -u
velmo=$1
fail=0
expect() {
  local want=$1; shift
  [ "$1" = env ] || set -- "$velmo" "$@"
  "$@" >/dev/null 2>&1
  local got=$?
  if [ "$got" -ne "$want" ]; then echo "$*: exit $got, want $want"; fail=1; fi
}
expect 0 -h
expect 0 --help
expect 2 -no-such-option
expect 2 -server
# Without any display the desktop application says so instead of crashing in the toolkit.
expect 1 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=/nonexistent "$velmo"
# The server needs no display: it serves with none set.
python3 - "$velmo" <<'PY' || fail=1
import os, socket, subprocess, sys, time, urllib.request
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
p = subprocess.Popen([sys.argv[1], "-server", f"127.0.0.1:{port}"], env=env, stderr=subprocess.PIPE)
try:
    for _ in range(100):
        try:
            if urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz", timeout=1).read() == b"ok":
                sys.exit(0)
        except OSError:
            time.sleep(0.1)
    print("server without a display did not answer /healthz"); sys.exit(1)
finally:
    p.terminate(); p.wait()
PY
expect 2 -server 127.0.0.1:99999
# Hold a port, then ask the server for it.
python3 - "$velmo" <<'PY' || fail=1
import socket, subprocess, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
port = s.getsockname()[1]
r = subprocess.run([sys.argv[1], "-server", f"127.0.0.1:{port}"], capture_output=True, timeout=20)
err = r.stderr.decode()
if r.returncode != 1 or "address already in use" not in err:
    print("busy address:", r.returncode, err); sys.exit(1)
PY
[ $fail -eq 0 ] && echo "cli exit codes: ok"
exit $fail
