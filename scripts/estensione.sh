#!/usr/bin/env bash
# The browser extension: type-checked, then bundled by esbuild into build/estensione/chromium
# and build/estensione/firefox, each with its manifest, texts and icons (extension/manifesti.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."

node_modules/.bin/tsc -p extension/tsconfig.json

for browser in chromium firefox; do
    case $browser in
        chromium) obiettivo=chrome102 ;;
        firefox) obiettivo=firefox115 ;;
    esac
    uscita=build/estensione/$browser
    rm -rf "$uscita"
    mkdir -p "$uscita"
    # No source maps: they would carry the sources into every page the content script runs in.
    node_modules/.bin/esbuild extension/src/background.ts extension/src/popup.ts \
        extension/src/contenuto.ts extension/src/riempi.ts --bundle --format=iife \
        --target=$obiettivo --charset=utf8 --legal-comments=none --outdir="$uscita" \
        --log-level=warning
    cp extension/src/popup.html extension/src/popup.css "$uscita"/
    node extension/manifesti.mjs "$uscita" $browser
done
echo "estensione in build/estensione/{chromium,firefox}"
