// The login table as a person uses it: switching to it, sorting by a header, choosing columns,
// filtering from a cell's menu, opening a row; the view and the layout outlive a restart.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Programma, cli } from "./programma.mjs";

describe("the login table", () => {
    let p;
    let casa;
    let dati;

    const apri = async () => {
        p = await Programma.avvia([], { ambiente: { TOVRIN_DATI: dati, LC_ALL: "it_IT.UTF-8" } });
        await p.collega();
        await p.apriBunch("Casa");
    };

    before(async () => {
        casa = mkdtempSync(join(tmpdir(), "tovrin-tabella-"));
        dati = join(casa, "dati");
        cli(dati, "crea", join(casa, "casa.tovrin"), "--etichetta", "Casa", "--kdf-ops", "1", "--kdf-mem", "8192");
        const aggiungi = (...a) => cli(dati, "aggiungi", "Casa", ...a);
        aggiungi("--descrizione", "Banca Intesa", "--organizzazione", "Intesa Sanpaolo", "--tipo", "conto");
        aggiungi("--descrizione", "Carta Visa", "--organizzazione", "Intesa Sanpaolo", "--tipo", "carta di credito");
        aggiungi("--descrizione", "Wi-Fi", "--tipo", "rete");
        aggiungi("--descrizione", "Posta", "--organizzazione", "Gmail", "--tipo", "email", "--note", "prima riga\nseconda");
        await apri();
    });
    after(async () => {
        await p?.chiudi();
        rmSync(casa, { recursive: true, force: true });
    });

    const colonna = (titolo) =>
        p.valuta(`(() => {
            const i = [...document.querySelectorAll('thead th')].findIndex((t) => t.querySelector('.intestazione > span').textContent === ${JSON.stringify(titolo)});
            return [...document.querySelectorAll('tbody tr')].map((r) => r.cells[i]?.textContent ?? null);
        })()`);
    const intestazioni = () => p.valuta("[...document.querySelectorAll('thead .intestazione > span:first-child')].map((s) => s.textContent)");
    const barra = () => p.valuta("document.querySelector('.tabella-ordine').textContent");

    test("the switch shows the table with its default columns, sorted by description", async () => {
        await p.clicca("Tabella");
        await p.attendi("document.querySelectorAll('tbody tr').length === 4");
        assert.deepEqual(await intestazioni(), [
            "descrizione",
            "codice",
            "organizzazione",
            "utente (persona)",
            "entità soggetto",
            "tipo istanza",
            "url di accesso",
            "ultima variazione",
        ]);
        assert.deepEqual(await colonna("descrizione"), ["Banca Intesa", "Carta Visa", "Posta", "Wi-Fi"]);
        assert.equal(await barra(), "Ordinata per: descrizione ↑");
        assert.equal(await p.valuta("document.querySelector('[aria-sort]').getAttribute('aria-sort')"), "ascending");
    });

    test("headers sort: ascending, descending, none; empty values last both ways; Shift adds a key", async () => {
        await p.clicca("organizzazione");
        await p.attendi("document.querySelector('.tabella-ordine').textContent === 'Ordinata per: organizzazione ↑'");
        assert.deepEqual(await colonna("organizzazione"), ["Gmail", "Intesa Sanpaolo", "Intesa Sanpaolo", ""]);
        await p.clicca("organizzazione");
        await p.attendi("document.querySelector('.tabella-ordine').textContent === 'Ordinata per: organizzazione ↓'");
        assert.deepEqual(await colonna("organizzazione"), ["Intesa Sanpaolo", "Intesa Sanpaolo", "Gmail", ""]);
        await p.clicca("descrizione", 10000, { modificatori: 8 });
        await p.attendi("document.querySelector('.tabella-ordine').textContent === 'Ordinata per: organizzazione ↓, descrizione ↑'");
        await p.clicca("descrizione", 10000, { modificatori: 8 });
        assert.deepEqual(await colonna("descrizione"), ["Carta Visa", "Banca Intesa", "Posta", "Wi-Fi"]);
        // The first key was descending: one more click and nothing is sorted.
        await p.clicca("organizzazione");
        await p.attendi("document.querySelector('.tabella-ordine').textContent === \"Nell'ordine dell'elenco\"");
    });

    test("columns: hidden from a header's menu, shown and moved in «Colonne…», line feeds on one line", async () => {
        await p.clicca("utente (persona)", 10000, { tasto: "right" });
        await p.clicca("Nascondi la colonna");
        await p.attendi("!document.querySelector('thead').innerText.includes('utente (persona)')");

        await p.clicca("Colonne…");
        await p.attendi("document.querySelector('dialog[open]') !== null");
        await p.cliccaElemento("[...document.querySelectorAll('dialog[open] label')].find((l) => l.textContent.trim() === 'note')");
        await p.attendi("document.querySelector('thead').innerText.includes('note')");
        assert.match((await colonna("note")).join("|"), /prima riga ⏎ seconda/);
        await p.cliccaElemento(
            "[...document.querySelectorAll('dialog[open] li')].find((l) => l.textContent.trim() === 'codice').querySelector('[aria-label=\"Sposta prima\"]')",
        );
        await p.attendi("document.querySelector('thead .intestazione').textContent === 'codice'");
        // The focus stays on the same control of the same column.
        assert.equal(await p.valuta("document.activeElement.closest('li').textContent.trim()"), "codice");
        await p.clicca("Fatto");
        await p.attendi("document.querySelector('dialog[open]') === null");
    });

    test("a cell's menu filters by its value or excludes an empty one", async () => {
        await p.cliccaElemento("[...document.querySelectorAll('tbody td')].find((t) => t.textContent === 'Gmail')", { tasto: "right" });
        await p.clicca("Filtra per «Gmail»");
        await p.attendi("document.getElementById('ricerca').value === 'org:=Gmail'");
        await p.attendi("document.querySelectorAll('tbody tr').length === 1");
        await p.valuta("(() => { const c = document.getElementById('ricerca'); c.value = ''; c.dispatchEvent(new Event('input')); })()");
        await p.attendi("document.querySelectorAll('tbody tr').length === 4");

        const vuota = await p.valuta(
            "[...document.querySelectorAll('thead th')].findIndex((t) => t.textContent.startsWith('organizzazione'))",
        );
        await p.cliccaElemento(
            `[...document.querySelectorAll('tbody tr')].find((r) => r.cells[${vuota}].textContent === '').cells[${vuota}]`,
            { tasto: "right" },
        );
        await p.clicca("Escludi: organizzazione vuoto");
        await p.attendi(`document.getElementById('ricerca').value === '-org:""'`);
        await p.attendi("document.querySelectorAll('tbody tr').length === 3");
        assert.equal(await p.valuta("document.querySelector('.conteggio-login').textContent"), "3 di 4");
    });

    test("a row opens its login; back on the route the table is there; all of it after a restart", async () => {
        await p.cliccaElemento("[...document.querySelectorAll('tbody tr')].find((r) => r.textContent.includes('Posta'))");
        await p.attendi("location.hash.startsWith('#/login/')");
        await p.attendi("document.querySelector('.scheda-login') !== null || document.body.innerText.includes('Posta')");
        await p.valuta("location.hash = '#/login'");
        await p.attendi("document.querySelectorAll('tbody tr').length > 0");

        await p.chiudi();
        p = null;
        await apri();
        await p.attendi("document.querySelectorAll('tbody tr').length === 4");
        assert.equal((await intestazioni())[0], "codice", "the layout was kept");
        assert.ok((await intestazioni()).includes("note"));
        assert.ok(!(await intestazioni()).includes("utente (persona)"));

        // Keyboard: into the table from the search field, along it, Enter opens.
        await p.valuta("document.getElementById('ricerca').focus()");
        await p.premi("ArrowDown");
        await p.premi("ArrowDown");
        assert.equal(await p.valuta("document.activeElement.tagName"), "TR");
        await p.premi("ArrowUp");
        await p.premi("ArrowUp");
        assert.equal(await p.valuta("document.activeElement.id"), "ricerca");
        await p.premi("ArrowDown");
        await p.premi("Enter");
        await p.attendi("location.hash.startsWith('#/login/')");

        await p.clicca("Elenco");
        await p.attendi("document.querySelectorAll('.riga-login').length === 4");
    });
});
