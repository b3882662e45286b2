#!/usr/bin/env bash
# Builds the program and starts its window. With no display (a server, a container) the
# window runs offscreen; TOVRIN_TEST_DEVTOOLS=<port> then lets a browser look at the page.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/npm-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tovrin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
    echo "no display: the window runs offscreen" >&2
fi
# The web engine refuses to start as root with its sandbox on.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
exec build/release/host/tovrin "$@"
