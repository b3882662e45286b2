#!/usr/bin/env bash
# The page's functions that need no DOM, under Node's test runner: each page/test/*.test.ts is
# bundled by esbuild (the catalogue with it) into a temporary folder and run from there. Also
# checks that the committed icon table is the one scripts/icone.mjs would write.
set -euo pipefail
cd "$(dirname "$0")/.."

node scripts/icone.mjs --controlla

cartella=$(mktemp -d)
trap 'rm -rf "$cartella"' EXIT
node_modules/.bin/esbuild page/test/*.test.ts --bundle --platform=node --format=esm \
    --target=node18 --outdir="$cartella" --out-extension:.js=.mjs --log-level=warning
node --test "$cartella"/*.test.mjs
