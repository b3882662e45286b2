#!/usr/bin/env bash
# The command line on a Bunch of 10,000 logins saved one per segment (5 items each) at the
# default Argon2id parameters: `elenca --json`, `aggiungi`, and `password` with the Bunch in
# three replicas, against one bare derivation.
# Wall times are medians of 5 rounds, each round running the three in turn; the ratios are
# to the derivation's median; peak memory is the largest resident set of the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release -j2 --target genera_bunch tovrin-cli

genera=build/release/bench/genera_bunch
cli=build/release/cli/tovrin-cli
# A benchmark password, nothing else opens with it.
export TOVRIN_PASSWORD='lampione-verde cammina sul tetto 1987'
bunch=build/release/bench/bunch-10000.tovrin
# Made once: it takes longer than every timing together.
if [ ! -f "$bunch" ]; then
    echo "genero $bunch ..."
    "$genera" "$bunch" 10000
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TOVRIN_DATI="$tmp/dati"

# misura NAME COMMAND...: one run under /usr/bin/time -v; appends "wall user+sys rss_kb" to
# $tmp/NAME. The wall time is the shell's clock around the run (time's own is in hundredths of
# a second); CPU time and peak memory are time's. A failed command stops the script.
misura() {
    local nome=$1
    shift
    local inizio=${EPOCHREALTIME/,/.}
    if ! /usr/bin/time -v -o "$tmp/tempo" "$@" >"$tmp/uscita" 2>"$tmp/errori"; then
        echo "$nome non riuscito:" >&2
        cat "$tmp/errori" "$tmp/tempo" >&2
        exit 1
    fi
    local fine=${EPOCHREALTIME/,/.}
    awk -F': ' -v inizio="$inizio" -v fine="$fine" '
        /User time/   { cpu += $2 }
        /System time/ { cpu += $2 }
        /Maximum resident set size/ { rss = $2 }
        END { printf "%.3f %.2f %d\n", fine - inizio, cpu, rss }' "$tmp/tempo" >>"$tmp/$nome"
}

for giro in 1 2 3 4 5; do
    misura deriva "$genera" --deriva
    misura elenca "$cli" elenca "$bunch" --json
    righe=$(grep -o '"rec":' "$tmp/uscita" | wc -l)
    [ "$righe" -eq 10000 ] || { echo "elenca: $righe righe invece di 10000" >&2; exit 1; }
    cp "$bunch" "$tmp/copia.tovrin"
    # A data folder of its own: in the folder of elenca the copy would be a replica of the
    # same Bunch and the save would reach the benchmark's Bunch too.
    TOVRIN_DATI="$tmp/dati-aggiungi-$giro" \
        misura aggiungi "$cli" aggiungi "$tmp/copia.tovrin" --descrizione "Nuovo servizio" \
        --utente "nuova@esempio.it" --elemento "utente=nuova" --elemento "password=Xk9-pQ2-vL7" \
        --segreto password
    # The password change rewrites every replica: three copies of the Bunch, known here.
    cambio="$tmp/cambio-$giro"
    mkdir "$cambio"
    for r in a b c; do cp "$bunch" "$cambio/$r.tovrin"; done
    for r in b c; do
        TOVRIN_DATI="$cambio/dati" "$cli" replica aggiungi "$cambio/a.tovrin" "$cambio/$r.tovrin" \
            >/dev/null
    done
    TOVRIN_DATI="$cambio/dati" TOVRIN_NUOVA_PASSWORD='ombrello giallo sotto la pioggia 2031' \
        misura password "$cli" password "$cambio/a.tovrin"
    rm -rf "$cambio"
done

mediana() { cut -d' ' -f"$2" "$tmp/$1" | sort -g | sed -n 3p; }
massimo() { cut -d' ' -f3 "$tmp/$1" | sort -g | tail -1; }

base=$(mediana deriva 1)
echo
echo "macchina: $(nproc) core, carico $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Bunch: 10000 login, un segmento ciascuno, $(stat -c %s "$bunch") byte"
printf '%-10s %9s %9s %9s %11s\n' "" "reale s" "cpu s" "rapporto" "picco MiB"
for nome in deriva elenca aggiungi password; do
    wall=$(mediana "$nome" 1)
    cpu=$(mediana "$nome" 2)
    rss=$(massimo "$nome")
    awk -v n="$nome" -v w="$wall" -v c="$cpu" -v b="$base" -v r="$rss" \
        'BEGIN { printf "%-10s %9.3f %9.2f %8.2fx %11.1f\n", n, w, c, w / b, r / 1024 }'
done
echo "obiettivi: elenca <= 1.25x (meta 1.1x), picco <= 256 MiB, aggiungi <= 1.3x"
