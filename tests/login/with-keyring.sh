#!/bin/sh
# Runs a command on a private D-Bus session bus with an unlocked keyring in a throwaway
# home, so credential-store tests touch nobody's real keyring.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
dbus-run-session -- sh -c 'printf velmo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
