#!/usr/bin/env bash
# Installs the npm packages of package-lock.json into node_modules/, again only when the
# lock file changed. Several builds may ask at once: one installs, the others wait.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v npm >/dev/null; then
    # Debian's nodejs comes without npm; other builds of Node.js carry their own.
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends npm
fi

mkdir -p build
exec 9>build/.npm-deps.lock
flock 9

impronta=$(sha256sum package-lock.json | cut -d' ' -f1)
segno=node_modules/.tovrin-lock
if [ -f "$segno" ] && [ "$(cat "$segno")" = "$impronta" ]; then
    exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$impronta" >"$segno"
