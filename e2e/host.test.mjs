// The real program, started offscreen: modes, first screen, security policy, commands and
// the quit handshake.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";
import { Programma } from "./programma.mjs";

describe("program entry", () => {
    for (const argomenti of [["chrome-extension://x"], ["--parent-window=0", "chrome-extension://abc/"]]) {
        // With nothing on its standard input the browser is gone: the relay ends at once.
        test(`relay mode, no window: ${argomenti.join(" ")}`, async () => {
            const p = await Programma.avvia(argomenti);
            const uscita = await p.attendiUscita(10000);
            await p.chiudi();
            assert.ok(uscita, "still running");
            assert.equal(uscita.codice, 0);
            assert.doesNotMatch(p.stderr, /DevTools listening/);
        });
    }

    test("chrome-extension:/ is not the extension: the window opens, and closes at once before the page holds it", async () => {
        const p = await Programma.avvia(["chrome-extension:/"]);
        try {
            await p.collega();
            assert.equal(await p.valuta("document.title"), "tovrin");
            await p.valuta("window.close()");
            assert.deepEqual(await p.attendiUscita(10000), { codice: 0, segnale: null });
        } finally {
            await p.chiudi();
        }
    });
});

describe("application mode", () => {
    let p;
    before(async () => {
        p = await Programma.avvia();
        await p.collega();
    });
    after(async () => {
        await p?.chiudi();
    });

    test("first screen: the Bunch panel, and the version among the settings", async (t) => {
        assert.equal(await p.valuta("document.getElementById('app').dataset.stato"), "pronto");
        assert.equal(await p.valuta("document.querySelector('h1').textContent"), "Bunch");
        assert.deepEqual(await p.valuta("[innerWidth, innerHeight]"), [1200, 800]);
        const pronto = Number(await p.valuta("document.getElementById('app').dataset.prontoAlle"));
        t.diagnostic(`start to first screen: ${Math.round(pronto - p.avviatoAlle)} ms`);
        await p.valuta("location.hash = '#/impostazioni'");
        await p.attendi("document.querySelector('.informazioni') !== null");
        assert.match(await p.valuta("document.querySelector('.informazioni').innerText"), /tovrin 0\.1\.1 · /);
        await p.valuta("location.hash = '#/cassaforti'");
    });

    test("the security policy is in force: an inline script does not run", async () => {
        const politica = await p.valuta(
            "document.querySelector('meta[http-equiv=Content-Security-Policy]').content",
        );
        assert.match(politica, /script-src 'self' 'wasm-unsafe-eval'/);
        assert.match(politica, /object-src 'none'/);
        const esito = await p.valuta(`new Promise((risolvi) => {
            let violazione = null;
            document.addEventListener("securitypolicyviolation", (e) => (violazione = e.violatedDirective));
            const s = document.createElement("script");
            s.textContent = "window.__inline = true";
            document.body.append(s);
            setTimeout(() => risolvi({ eseguito: window.__inline === true, violazione }), 200);
        })`);
        assert.deepEqual(esito, { eseguito: false, violazione: "script-src-elem" });
    });

    test("commands with fixed answers, through the page", async () => {
        const casi = [
            ["condividi_testo", { titolo: "t", testo: "x" }, { errore: "Solo su Android." }],
            [
                "drive_token",
                { interattivo: true, account: null },
                { errore: "Google Drive nell'app desktop non è ancora disponibile." },
            ],
            ["drive_dimentica", { token: "x" }, { valore: null }],
            ["autofill_stato", undefined, { valore: { disponibile: false, attivo: false } }],
            ["autofill_attiva", {}, { valore: null }],
            ["autofill_carica", { voci: [{ a: 1 }], scade: 1700000000000 }, { valore: null }],
            ["autofill_proroga", { scade: 1 }, { valore: null }],
            ["autofill_svuota", {}, { valore: null }],
            ["autofill_da_salvare", {}, { valore: { voci: [] } }],
            ["autoprova_cartella", {}, { valore: null }],
            ["autoprova_passo", { testo: "passo" }, { valore: null }],
            ["autoprova_fine", { esito: "ok", superata: true }, { valore: null }],
            [
                "drive_token",
                { account: null },
                { errore: "comando drive_token: manca l'argomento interattivo" },
            ],
            [
                "autofill_proroga",
                { scade: -1 },
                { errore: "comando autofill_proroga: l'argomento scade non è un intero senza segno" },
            ],
            [
                "appunti_copia",
                { testo: "utente@esempio.it" },
                { valore: { copiato: true, avviso: "Copiato.", argomenti: [] } },
            ],
            ["appunti_copia", {}, { errore: "comando appunti_copia: manca l'argomento testo" }],
            ["non_esiste", {}, { errore: "comando sconosciuto: non_esiste" }],
        ];
        for (const [nome, argomenti, atteso] of casi)
            assert.deepEqual(await p.comando(nome, argomenti), atteso, nome);
    });

    test("the page cannot be navigated to another site", async () => {
        let richieste = 0;
        const sito = createServer((_, risposta) => {
            richieste++;
            risposta.end("<p>altro sito</p>");
        });
        await new Promise((r) => sito.listen(0, "127.0.0.1", r));
        try {
            await p.valuta(`location.href = "http://127.0.0.1:${sito.address().port}/"`);
            await new Promise((r) => setTimeout(r, 1000));
            assert.match(await p.valuta("location.href"), /^tovrin:\/\/app\/index\.html(#.*)?$/);
            assert.equal(richieste, 0);
        } finally {
            sito.close();
        }
    });

    // The page runs whatever code reaches it: it must not read, overwrite or create files.
    test("the page gets no file or place commands", async () => {
        const casa = p.casa;
        const casi = [
            ["file_leggi", { percorso: "/etc/passwd" }],
            ["file_accoda", { percorso: `${casa}/x.tovrin`, posizione: 0, dati: "QQ", lunghezzaVista: 0 }],
            ["file_sostituisci", { percorso: `${casa}/y`, dati: "QQ" }],
            ["file_distruggi", { percorso: `${casa}/x.tovrin` }],
            ["file_tovrin_in", { cartella: casa }],
            ["luogo_leggi", { cartella: "/etc", percorso: "passwd" }],
            ["luogo_elenca", { cartella: casa, sotto: "dati" }],
            [
                "luogo_scrivi_se_non_esiste",
                { cartella: `${casa}/.config`, percorso: "autostart/x.desktop", dati: "QQ" },
            ],
            ["luogo_sottocartelle_tovrin", { cartella: casa }],
            ["cerca_bunch", { cartella: casa }],
            ["in_cartella_google_drive", { percorso: casa }],
            ["cartelle_drive", {}],
            ["cartella_telefono", {}],
        ];
        for (const [nome, argomenti] of casi) {
            const atteso = { errore: `comando sconosciuto: ${nome}` };
            assert.deepEqual(await p.comando(nome, argomenti), atteso, nome);
        }
        for (const nome of ["x.tovrin", "y", ".config/autostart"])
            assert.equal(existsSync(`${casa}/${nome}`), false, nome);
    });

    // Last: it ends the program.
    test("quit: the page's own way out exits with 0", async () => {
        assert.deepEqual(await p.comando("imposta_puo_uscire", {}), {
            errore: "comando imposta_puo_uscire: manca l'argomento valore",
        });
        p.valuta("window.tovrin.comando('esci')").catch(() => {});
        assert.deepEqual(await p.attendiUscita(10000), { codice: 0, segnale: null });
    });
});
