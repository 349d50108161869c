#!/bin/sh
# Stand-in for systemctl in tests. Every call is appended to $FAKE_SYSTEMCTL_DIR/calls as
# its arguments in brackets. The unit counts as loaded while its file exists in the user's
# unit folder (as after a daemon-reload); "start" and "stop" change the active state.
# A file "fail-<verb>" makes that verb fail with the file's text on standard error; files
# "load", "active" and "freezer" force what "show" reports.
dir=$FAKE_SYSTEMCTL_DIR
for a in "$@"; do printf '[%s]' "$a"; done >> "$dir/calls"
echo >> "$dir/calls"

[ "$1" = --user ] || { echo "fake systemctl: expected --user" >&2; exit 64; }
verb=$2
if [ -f "$dir/fail-$verb" ]; then cat "$dir/fail-$verb" >&2; exit 1; fi

unit_file=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/velmo-host.service
case $verb in
  show)
    if [ -f "$dir/load" ]; then load=$(cat "$dir/load")
    elif [ -f "$unit_file" ]; then load=loaded
    else load=not-found; fi
    active=$(cat "$dir/active" 2>/dev/null || echo inactive)
    # systemctl prints properties in its own order, not in the order asked for.
    echo "FreezerState=$(cat "$dir/freezer" 2>/dev/null || echo running)"
    echo "ActiveState=$active"
    echo "LoadState=$load"
    ;;
  start) echo active > "$dir/active" ;;
  stop) echo inactive > "$dir/active" ;;
  disable) [ "$3" = --now ] && echo inactive > "$dir/active" ;;
esac
exit 0
