// The browser bridge as a browser uses it: a native-messaging client starts the real program
// in relay mode, which speaks to the running window over its socket.

import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { Estensione } from "./estensione_finta.mjs";
import { TESTO_NOTIFICHE, finestraConProva } from "./programma.mjs";

const PAGINA = "https://accedi.example.com/login";

describe("browser bridge", () => {
    let p;
    let casa;
    let dati;
    let estensione;
    let gettone;
    before(async () => {
        ({ p, casa, dati } = await finestraConProva("tovrin-ponte-"));
        estensione = new Estensione(dati);
    });
    after(async () => {
        await estensione?.chiudi();
        await p?.chiudi();
        rmSync(casa, { recursive: true, force: true });
    });

    test("an unpaired extension learns only that the program runs", async () => {
        assert.deepEqual(await estensione.chiedi({ tipo: "stato" }), { abbinato: false, aperto: false, bunch: "", n: 1 });
        assert.deepEqual(await estensione.chiedi({ tipo: "cerca", url: PAGINA }), { errore: "non-abbinato", n: 2 });
    });

    test("pairing shows the extension's code in the window and gives a token once confirmed", async () => {
        const risposta = estensione.chiedi({ tipo: "abbina", codice: "0042", browser: "Chromium" });
        await p.attendi("document.querySelector('dialog[open] .codice-abbinamento')?.textContent === '0042'");
        assert.match(await p.valuta("document.querySelector('dialog[open]').innerText"), /Collegare l'estensione di Chromium\?/);
        await p.clicca("Collega");
        const { gettone: dato, n } = await risposta;
        assert.equal(n, 3);
        assert.match(dato, /^[A-Za-z0-9_-]{43}$/);
        gettone = dato;
        await p.attendi(`/Estensione di Chromium collegata\\./.test(${TESTO_NOTIFICHE})`);
        assert.deepEqual(await estensione.chiedi({ tipo: "stato", gettone }), { abbinato: true, aperto: true, bunch: "Prova", n: 4 });
    });

    test("a login typed into a page is saved, proposed there, filled, and updated", async () => {
        const base = { gettone, url: PAGINA };
        const salvato = await estensione.chiedi({ ...base, tipo: "salva", utente: "anna", password: "Prima-Password-1" });
        assert.equal(salvato.esito, "creato");
        assert.equal(salvato.nome, "accedi.example.com");
        await p.attendi(`/Login «accedi\\.example\\.com» salvato dal browser\\./.test(${TESTO_NOTIFICHE})`);

        const { voci } = await estensione.chiedi({ ...base, tipo: "cerca" });
        assert.equal(voci.length, 1);
        assert.deepEqual({ nome: voci[0].nome, utente: voci[0].utente, totp: voci[0].totp }, {
            nome: "accedi.example.com",
            utente: "anna",
            totp: false,
        });
        const valori = await estensione.chiedi({ ...base, tipo: "valori", rec: voci[0].rec });
        assert.equal(valori.password, "Prima-Password-1");
        assert.deepEqual((await estensione.chiedi({ ...base, url: "https://altro.example/", tipo: "cerca" })).voci, []);

        assert.equal((await estensione.chiedi({ ...base, tipo: "verifica", utente: "anna", password: "Seconda-2" })).tipo, "aggiorna");
        assert.equal((await estensione.chiedi({ ...base, tipo: "salva", utente: "anna", password: "Seconda-2" })).esito, "aggiornato");
        // The notice opens the login, which shows the new password among its items.
        await p.clicca("Apri");
        await p.attendi(`location.hash === '#/login/${encodeURIComponent(voci[0].rec)}'`);
        assert.equal((await estensione.chiedi({ ...base, tipo: "valori", rec: voci[0].rec })).password, "Seconda-2");
    });

    test("unlinking it in the settings closes the gate at once", async () => {
        await p.valuta("location.hash = '#/impostazioni'");
        await p.attendi("document.querySelector('.elenco-abbinati')?.innerText.includes('Chromium')");
        await p.clicca("Scollega Chromium");
        await p.attendi(`/Estensione di Chromium scollegata\\./.test(${TESTO_NOTIFICHE})`);
        const risposta = await estensione.chiedi({ tipo: "cerca", gettone, url: PAGINA });
        assert.equal(risposta.errore, "non-abbinato");
    });

    test("with the window closed the relay answers that it is closed", async () => {
        await p.chiudi();
        p = undefined;
        const risposta = await estensione.chiedi({ tipo: "stato", gettone });
        assert.equal(risposta.errore, "chiusa");
    });
});
