// The search by field as a person uses it: the dialog with its suggestions, an attribute and a
// label/value pair that narrow the list, the chip that tells the search and reopens it, a broken
// expression that keeps the dialog open, and the chip's own close button.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Programma, cli } from "./programma.mjs";

describe("the search by field", () => {
    let p;
    let casa;
    before(async () => {
        casa = mkdtempSync(join(tmpdir(), "tovrin-per-campo-"));
        const dati = join(casa, "dati");
        cli(dati, "crea", join(casa, "casa.tovrin"), "--etichetta", "Casa", "--kdf-ops", "1", "--kdf-mem", "8192");
        const aggiungi = (...a) => cli(dati, "aggiungi", "Casa", ...a);
        aggiungi("--descrizione", "Banca Intesa", "--organizzazione", "Intesa", "--tipo", "conto", "--elemento", "pin=90817");
        aggiungi("--descrizione", "Carta Visa", "--organizzazione", "Intesa", "--tipo", "carta di credito", "--elemento", "pin=1234");
        aggiungi("--descrizione", "Carta prepagata", "--organizzazione", "Poste", "--tipo", "carta di credito", "--elemento", "pin=90817");
        aggiungi("--descrizione", "Posta", "--organizzazione", "Gmail", "--tipo", "email", "--elemento", "password=segreta-di-posta");
        p = await Programma.avvia([], { ambiente: { TOVRIN_DATI: dati, LC_ALL: "it_IT.UTF-8" } });
        await p.collega();
        await p.apriBunch("Casa");
        await p.attendi("document.querySelectorAll('.riga-login').length === 4");
    });
    after(async () => {
        await p?.chiudi();
        rmSync(casa, { recursive: true, force: true });
    });

    const titoli = () => p.valuta("[...document.querySelectorAll('.riga-login-titolo')].map((t) => t.textContent)");
    const conteggio = () => p.valuta("document.querySelector('.conteggio-login').textContent");
    const chip = () => p.valuta("document.querySelector('.chip-per-campo .chip')?.textContent ?? null");
    const aperto = "document.querySelector('dialog[open] .per-campo') !== null";
    // The dialog's field labelled so (by its label or its accessible name), as an expression.
    const campo = (nome) =>
        `(() => {
            const d = document.querySelector('dialog[open]');
            const l = [...d.querySelectorAll('label')].find((l) => l.textContent === ${JSON.stringify(nome)});
            return l ? document.getElementById(l.htmlFor) : [...d.querySelectorAll('input')].find((c) => c.getAttribute('aria-label') === ${JSON.stringify(nome)});
        })()`;
    // Types into the field as the keyboard would, replacing what it held.
    const scrivi = async (nome, testo) => {
        await p.valuta(`(() => { const c = ${campo(nome)}; c.focus(); c.select(); })()`);
        await p.cdp.Input.insertText({ text: testo });
    };
    // The suggestions a field's datalist holds.
    const suggerimenti = (nome) => p.valuta(`[...(${campo(nome)}.list?.options ?? [])].map((o) => o.value)`);

    test("an attribute and a pair narrow the list; the chip tells the search and the count reads as for a search", async () => {
        await p.clicca("Ricerca per campo");
        await p.attendi(aperto);
        assert.match(await p.valuta("document.querySelector('dialog[open]').innerText"), /==testo \(esattamente\)/);
        assert.equal(await p.valuta("document.activeElement.id"), await p.valuta(`${campo("descrizione")}.id`));
        // The attributes' values from the headers, most frequent first; the labels after them.
        await p.attendi(`${campo("organizzazione")}.list?.options.length === 3`);
        assert.deepEqual(await suggerimenti("organizzazione"), ["Intesa", "Gmail", "Poste"]);
        await p.attendi(`${campo("etichetta dell'elemento 1")}.list?.options.length === 2`);
        assert.deepEqual(await suggerimenti("etichetta dell'elemento 1"), ["pin", "password"]);

        await scrivi("organizzazione", "intesa");
        await scrivi("etichetta dell'elemento 1", "pin");
        await scrivi("valore dell'elemento 1", "90817");
        await p.clicca("Trova");
        await p.attendi(`!(${aperto})`);
        await p.attendi("document.querySelectorAll('.riga-login').length === 1");
        assert.deepEqual(await titoli(), ["Banca Intesa"]);
        assert.equal(await chip(), "per campo: 2 condizioni");
        assert.equal(await conteggio(), "1 di 4");
        assert.doesNotMatch(await p.valuta("document.body.innerHTML"), /segreta-di-posta/);
    });

    test("an invalid /regex/ keeps the dialog open with its message; «Annulla» keeps the search as it was", async () => {
        await p.clicca("per campo: 2 condizioni");
        await p.attendi(aperto);
        assert.equal(await p.valuta(`${campo("organizzazione")}.value`), "intesa", "it reopens on the search");
        await scrivi("valore dell'elemento 1", "/(/");
        await p.clicca("Trova");
        await p.attendi("/Espressione non valida: \\/\\(\\/: /.test(document.querySelector('dialog[open] .per-campo-errore')?.textContent ?? '')");
        assert.ok(await p.valuta(aperto));
        assert.equal(await p.valuta(`${campo("valore dell'elemento 1")}.getAttribute('aria-invalid')`), "true");
        assert.equal(await p.valuta("document.activeElement.getAttribute('aria-label')"), "valore dell'elemento 1");

        await p.clicca("Annulla");
        await p.attendi(`!(${aperto})`);
        assert.equal(await chip(), "per campo: 2 condizioni");
        assert.deepEqual(await titoli(), ["Banca Intesa"]);
    });

    test("two pairs, any of them: the chip says how the pairs combine", async () => {
        await p.clicca("per campo: 2 condizioni");
        await p.attendi(aperto);
        assert.equal(await p.valuta("document.querySelector('dialog[open] .per-campo-modo-coppie').children.length"), 0, "no switch for one pair");
        await p.clicca("Aggiungi una coppia");
        await p.attendi("document.activeElement?.getAttribute('aria-label') === \"etichetta dell'elemento 2\"");
        await p.cdp.Input.insertText({ text: "pin" });
        await scrivi("valore dell'elemento 2", "1234");
        await p.cliccaElemento("[...document.querySelectorAll('dialog[open] .per-campo-scelta')].find((s) => s.textContent === 'almeno una (O)')");
        await p.clicca("Trova");
        await p.attendi(`!(${aperto})`);
        await p.attendi("document.querySelectorAll('.riga-login').length === 2");
        assert.deepEqual(await titoli(), ["Banca Intesa", "Carta Visa"]);
        assert.equal(await chip(), "per campo: 3 condizioni · coppie: almeno una");

        // Removing a pair in the dialog; the last one left is emptied, not removed.
        await p.clicca("per campo: 3 condizioni · coppie: almeno una");
        await p.attendi(aperto);
        await p.clicca("Togli questa coppia");
        await p.attendi("document.querySelectorAll('dialog[open] .per-campo-coppia').length === 1");
        await p.clicca("Togli questa coppia");
        assert.equal(await p.valuta("document.querySelectorAll('dialog[open] .per-campo-coppia').length"), 1);
        assert.equal(await p.valuta(`${campo("etichetta dell'elemento 1")}.value`), "");
        await p.clicca("Trova");
        await p.attendi(`!(${aperto})`);
        await p.attendi("document.querySelectorAll('.riga-login').length === 2");
        assert.equal(await chip(), "per campo: 1 condizione");
    });

    test("the chip's close button removes the search; Enter finds; «Azzera» removes it too, and a search with nothing set is none", async () => {
        await p.clicca("Togli la ricerca per campo");
        await p.attendi("document.querySelector('.chip-per-campo') === null");
        await p.attendi("document.querySelectorAll('.riga-login').length === 4");
        assert.equal(await conteggio(), "4 login");
        assert.equal(await p.valuta("document.activeElement.getAttribute('aria-label')"), "Ricerca per campo");

        await p.clicca("Ricerca per campo");
        await p.attendi(aperto);
        assert.equal(await p.valuta(`${campo("organizzazione")}.value`), "", "it opens empty");
        await scrivi("tipo istanza", "==email");
        await p.premi("Enter");
        await p.attendi("document.querySelectorAll('.riga-login').length === 1");
        assert.equal(await chip(), "per campo: 1 condizione");
        await p.clicca("Ricerca per campo");
        await p.attendi(aperto);
        await p.clicca("Azzera");
        await p.attendi("document.querySelectorAll('.riga-login').length === 4");
        assert.equal(await chip(), null);

        await p.clicca("Ricerca per campo");
        await p.attendi(aperto);
        await scrivi("descrizione", "   ");
        await p.clicca("Trova");
        await p.attendi(`!(${aperto})`);
        assert.equal(await chip(), null);
        assert.equal(await conteggio(), "4 login");
    });
});
