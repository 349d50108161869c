#!/usr/bin/python3
"""The RFB side of bench/wan: our RFB client (bench/compare) against HOST:PORT, printing
"frame <monotonic ns> <marker counter or -1> <bytes received so far>" for every update, as
compare_viewer does for Velmo. Ends when stdin ends.

  rfb_watch.py HOST PORT
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare"))
import compare  # noqa: E402


def main():
    host, port = sys.argv[1], int(sys.argv[2])

    def on_update(at, marker, total):
        print(f"frame {at} {marker} {total}", flush=True)

    client = compare.RfbClient(port, on_update, host=host)
    sys.stdin.read()
    client.close()


if __name__ == "__main__":
    main()
