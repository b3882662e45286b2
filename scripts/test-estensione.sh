#!/usr/bin/env bash
# The browser extension's parts that need no browser, under Node's test runner: each
# extension/test/*.test.ts is bundled by esbuild (the catalogue with it) into a temporary folder
# and run from the repository's root, where the tests read the manifest and the id.
set -euo pipefail
cd "$(dirname "$0")/.."

cartella=$(mktemp -d)
trap 'rm -rf "$cartella"' EXIT
node_modules/.bin/esbuild extension/test/*.test.ts --bundle --platform=node --format=esm \
    --target=node18 --outdir="$cartella" --out-extension:.js=.mjs --log-level=warning
node --test "$cartella"/*.test.mjs
