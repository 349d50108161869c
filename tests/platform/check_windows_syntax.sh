#!/usr/bin/env bash
# Syntax-checks the Windows sources of the capture, input and platform packages with the
# MinGW cross compiler: they include only the standard library, the system headers and our
# own standard-only headers, so they must compile on their own.
set -euo pipefail
compiler="$1"
src="$2"
status=0
for file in "$src"/capture/*_windows.cpp "$src"/input/*_windows.cpp "$src"/input/win_*.cpp \
            "$src"/platform/*_windows.cpp; do
  if ! "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I "$src" "$file"; then
    echo "FAILED: $file"
    status=1
  fi
done
exit $status
