#!/usr/bin/env bash
# Exit statuses of the command line: help 0, usage errors 2, a busy server address 1.
set -u
velmo=$1
fail=0
expect() {
  local want=$1; shift
  "$velmo" "$@" >/dev/null 2>&1
  local got=$?
  if [ "$got" -ne "$want" ]; then echo "velmo $*: exit $got, want $want"; fail=1; fi
}
expect 0 -h
expect 0 --help
expect 2 -no-such-option
expect 2 -server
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
