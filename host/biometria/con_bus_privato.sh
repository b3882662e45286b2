#!/bin/sh
# Runs a command inside a D-Bus session of its own, with an unlocked gnome-keyring-daemon
# serving the Secret Service there, in a home and runtime folder that vanish afterwards.
set -eu
casa=$(mktemp -d)
trap 'rm -rf "$casa"' EXIT
mkdir -m 0700 "$casa/run"
HOME="$casa" XDG_RUNTIME_DIR="$casa/run" XDG_DATA_HOME="$casa/dati" \
    dbus-run-session -- sh -c '
        eval "$(printf prova | gnome-keyring-daemon --unlock --components=secrets)"
        export GNOME_KEYRING_CONTROL
        exec "$@"' sh "$@"
