#!/usr/bin/env bash
# Google Drive on the loopback fake: a Bunch of 10,000 logins aligned into a new, empty Drive
# replica (`replica crea BUNCH drive:ACCOUNT`), and one save reaching the Bunch's Drive replica
# beside its disk one (`aggiungi`, against the same save with the disk replica alone). Each is
# timed by the shell's clock over 5 rounds (medians), with the requests the fake answered.
# Runs inside a D-Bus session of its own with an unlocked keyring: the permission is kept there.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${TOVRIN_FIGURE_DENTRO:-}" ]; then
    scripts/install-deps.sh
    cmake --preset release >/dev/null
    cmake --build build/release -j2 --target genera_bunch tovrin-cli tovrin-drive-finto
    TOVRIN_FIGURE_DENTRO=1 exec host/biometria/con_bus_privato.sh "$0" "$@"
fi

genera=build/release/bench/genera_bunch
cli=build/release/cli/tovrin-cli
export TOVRIN_PASSWORD='lampione-verde cammina sul tetto 1987'
bunch=build/release/bench/bunch-10000.tovrin
if [ ! -f "$bunch" ]; then
    echo "genero $bunch ..."
    "$genera" "$bunch" 10000
fi

tmp=$(mktemp -d)
build/release/testing/drive_finto/tovrin-drive-finto --account figure@example.com >"$tmp/porta" &
finto=$!
trap 'kill $finto; rm -rf "$tmp"' EXIT
until grep -q porta "$tmp/porta"; do sleep 0.1; done
radice="http://127.0.0.1:$(awk '{print $2}' "$tmp/porta")"
export TOVRIN_GOOGLE_CLIENT_ID=figure TOVRIN_GOOGLE_CLIENT_SECRET=figure
export TOVRIN_GOOGLE_AUTH="$radice/o/oauth2/v2/auth" TOVRIN_GOOGLE_TOKEN="$radice/token"
export TOVRIN_GOOGLE_REVOKE="$radice/revoke" TOVRIN_GOOGLE_API="$radice"
export BROWSER="$PWD/e2e/browser_google.mjs"

richieste() { node -e 'fetch(process.argv[1]).then((r) => r.json()).then((j) => console.log(j.n))' "$radice/_finto/richieste"; }
# misura NAME COMMAND...: wall seconds and the requests it made, appended to $tmp/NAME.
misura() {
    local nome=$1
    shift
    local prima
    prima=$(richieste)
    local inizio=${EPOCHREALTIME/,/.}
    "$@" >/dev/null 2>"$tmp/errori" || { cat "$tmp/errori" >&2; exit 1; }
    local fine=${EPOCHREALTIME/,/.}
    echo "$fine $inizio $(($(richieste) - prima))" | awk '{ printf "%.3f %d\n", $1 - $2, $3 }' >>"$tmp/$nome"
}

for giro in 1 2 3 4 5; do
    export TOVRIN_DATI="$tmp/dati-$giro"
    cp "$bunch" "$tmp/copia-$giro.tovrin"
    "$cli" google accedi --account figure@example.com >/dev/null 2>&1
    "$cli" bunch "$tmp/copia-$giro.tovrin" >/dev/null 2>&1 || true
    "$cli" elenca "$tmp/copia-$giro.tovrin" >/dev/null
    misura allinea "$cli" replica crea "$tmp/copia-$giro.tovrin" drive:figure@example.com
    misura salva-drive "$cli" aggiungi "$tmp/copia-$giro.tovrin" --descrizione "Nuovo servizio" \
        --elemento "utente=nuova"
    cp "$bunch" "$tmp/sola-$giro.tovrin"
    TOVRIN_DATI="$tmp/sola-dati-$giro" "$cli" elenca "$tmp/sola-$giro.tovrin" >/dev/null
    TOVRIN_DATI="$tmp/sola-dati-$giro" misura salva-disco "$cli" aggiungi "$tmp/sola-$giro.tovrin" \
        --descrizione "Nuovo servizio" --elemento "utente=nuova"
done

mediana() { sort -n "$tmp/$1" | awk '{ t[NR] = $1; r[NR] = $2 } END { printf "%.3f s, %d requests", t[int((NR + 1) / 2)], r[int((NR + 1) / 2)] }'; }
echo "10,000 logins into an empty Drive replica (replica crea): $(mediana allinea)"
echo "one save, disk and Drive replicas (aggiungi):             $(mediana salva-drive)"
echo "the same save, disk replica alone:                         $(mediana salva-disco)"
