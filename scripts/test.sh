#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests under ASan + UBSan, a short run of
# each fuzz target, and a build of the benchmarks so they cannot rot.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset debug -j "$jobs"

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

# End to end: the real window program offscreen, driven over the DevTools protocol. Qt
# WebEngine aborts under ASan (a new/delete size mismatch inside Chromium), so these run
# the release build.
scripts/npm-deps.sh
scripts/test-pagina.sh
scripts/estensione.sh
scripts/test-estensione.sh
TOVRIN_PROGRAMMA=build/release/host/tovrin node --test e2e/

scripts/fuzz.sh 15
