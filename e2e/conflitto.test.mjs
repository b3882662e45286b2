// Two devices changed one login while apart: the card says so, the versions show side by side
// with what differs marked, and «Tieni questa» resolves it without losing an item.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Programma, cli } from "./programma.mjs";

describe("concurrent versions of a login", () => {
    let p;
    let casa;
    before(async () => {
        casa = mkdtempSync(join(tmpdir(), "tovrin-conflitto-"));
        const qui = join(casa, "qui");
        const altrove = join(casa, "altrove");
        const file = join(casa, "casa.tovrin");
        const chiavetta = join(casa, "chiavetta.tovrin");
        cli(qui, "crea", file, "--etichetta", "Casa", "--kdf-ops", "1", "--kdf-mem", "8192");
        cli(qui, "aggiungi", "Casa", "--descrizione", "Banca", "--codice", "banca", "--elemento", "utente=mario", "--elemento", "pin=1111");
        cli(qui, "replica", "crea", "Casa", chiavetta);
        // Apart: this device changes the PIN in its file, another one in the stick.
        cli(qui, "replica", "dissocia", "Casa", chiavetta);
        cli(qui, "sostituisci", "Casa", "banca", "pin", "--valore", "2222");
        cli(altrove, "sostituisci", chiavetta, "banca", "pin", "--valore", "3333");
        cli(qui, "replica", "riassocia", "Casa", chiavetta);

        p = await Programma.avvia([], { ambiente: { TOVRIN_DATI: qui, LC_ALL: "it_IT.UTF-8" } });
        await p.collega();
        await p.apriBunch("Casa");
    });
    after(async () => {
        await p?.chiudi();
        rmSync(casa, { recursive: true, force: true });
    });

    test("side by side, the differing PIN marked and no secret shown; «Tieni questa» resolves it", async () => {
        await p.cliccaElemento("[...document.querySelectorAll('.riga-login-titolo')].find((t) => t.textContent === 'Banca')");
        await p.attendi("/scritta in contemporanea/.test(document.querySelector('.scheda-login')?.innerText ?? '')");
        await p.clicca("Confronta le versioni");
        await p.attendi("document.querySelector('dialog[open] table.confronto') !== null");
        const colonne = await p.valuta("[...document.querySelectorAll('dialog[open] thead th')].map((t) => t.querySelector('.confronto-stato').textContent)");
        assert.deepEqual(colonne, ["versione corrente", "in conflitto"]);
        const segnati = await p.valuta(
            "[...document.querySelectorAll('dialog[open] .confronto-elementi li.diverso .elemento-etichetta')].map((e) => e.textContent)",
        );
        assert.deepEqual(segnati, ["pin", "pin"]);
        const testo = await p.valuta("document.querySelector('dialog[open]').innerText");
        assert.doesNotMatch(testo, /2222|3333/, "a secret stays masked");
        assert.match(testo, /mario/);

        await p.clicca("Tieni questa");
        await p.attendi("/Conflitto risolto/.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        await p.attendi("!/scritta in contemporanea/.test(document.querySelector('.scheda-login')?.innerText ?? '')");
        // The other PIN was kept, obsolete.
        assert.match(cli(join(casa, "qui"), "mostra", "Casa", "banca", "--json", "--rivela"), /3333/);
    });
});
