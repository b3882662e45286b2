#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60),
# starting from its seed corpus. A crash fails the run and leaves the input in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
secondi=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

# Leaks inside libraries we cannot free are listed there, each with its reason.
export LSAN_OPTIONS="suppressions=$(pwd)/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

for bersaglio in build/fuzz/fuzz/fuzz_*; do
    [ -x "$bersaglio" ] || continue
    nome=$(basename "$bersaglio")
    semi="fuzz/corpus/${nome#fuzz_}"
    lavoro="build/fuzz/corpus/${nome#fuzz_}"
    mkdir -p "$lavoro"
    echo "== $nome (${secondi}s)"
    (cd build/fuzz && "../../$bersaglio" -max_total_time="$secondi" -print_final_stats=1 \
        "../../$lavoro" "../../$semi")
done
