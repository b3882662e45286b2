#!/usr/bin/env bash
# Builds the program and starts it. Until the window exists, that is the command-line front
# end; arguments are passed on (default: its help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(nproc)" --target tovrin-cli
if [ $# -eq 0 ]; then set -- --help; fi
exec build/debug/cli/tovrin-cli "$@"
