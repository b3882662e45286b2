// The login list as a person uses it: search as you type, the quick filters, and the keyboard
// from the search field into the list and to a login.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Programma, cli } from "./programma.mjs";

describe("the login list", () => {
    let p;
    let casa;
    before(async () => {
        casa = mkdtempSync(join(tmpdir(), "tovrin-login-"));
        const dati = join(casa, "dati");
        cli(dati, "crea", join(casa, "casa.tovrin"), "--etichetta", "Casa", "--kdf-ops", "1", "--kdf-mem", "8192");
        const aggiungi = (...a) => cli(dati, "aggiungi", "Casa", ...a);
        aggiungi("--descrizione", "Banca Intesa", "--organizzazione", "Intesa", "--tipo", "conto", "--elemento", "pin=90817");
        aggiungi("--descrizione", "Carta Visa", "--organizzazione", "Intesa", "--tipo", "carta di credito");
        aggiungi("--descrizione", "Carta prepagata", "--organizzazione", "Poste", "--tipo", "carta di credito");
        aggiungi("--descrizione", "Posta", "--organizzazione", "Gmail", "--tipo", "email", "--elemento", "totp=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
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
    const scrivi = async (testo) => {
        await p.valuta("(() => { const c = document.getElementById('ricerca'); c.focus(); c.select(); })()");
        await p.cdp.Input.insertText({ text: testo });
    };

    test("typing narrows the list, highlights, and an item's value finds its login without showing it", async () => {
        assert.equal(await conteggio(), "4 login");
        await scrivi("carta");
        await p.attendi("document.querySelectorAll('.riga-login').length === 2");
        assert.deepEqual(await titoli(), ["Carta prepagata", "Carta Visa"]);
        assert.equal(await conteggio(), "2 di 4");
        assert.equal(await p.valuta("document.querySelector('.riga-login mark').textContent"), "Carta");

        await scrivi("90817");
        await p.attendi("document.querySelectorAll('.riga-login').length === 1");
        assert.match(await p.testo(), /trovato in «pin»/);

        await scrivi("/(/");
        await p.attendi("/Espressione non valida \\(ignorata\\)/.test(document.body.innerText)");
        assert.equal((await titoli()).length, 4, "a broken expression filters nothing");
    });

    test("a quick filter adds its token, and pressing it again takes it away", async () => {
        await scrivi("");
        await p.attendi("document.querySelectorAll('.riga-login').length === 4");
        await p.clicca("carta di credito 2");
        await p.attendi("document.getElementById('ricerca').value === 'tipo:=\"carta di credito\"'");
        await p.attendi("document.querySelectorAll('.riga-login').length === 2");
        await p.clicca("carta di credito 2");
        await p.attendi("document.getElementById('ricerca').value === ''");
        await p.attendi("document.querySelectorAll('.riga-login').length === 4");
    });

    test("from the search field: Arrow Down into the list, Arrow Up back, Enter opens; Escape empties", async () => {
        await scrivi("posta");
        await p.attendi("document.querySelectorAll('.riga-login').length === 1");
        await p.premi("Escape");
        await p.attendi("document.getElementById('ricerca').value === ''");
        assert.equal(await p.valuta("location.hash"), "#/login", "Escape went no further");
        await p.attendi("document.querySelectorAll('.riga-login').length === 4");
        await p.premi("ArrowDown");
        assert.equal(await p.valuta("document.activeElement.querySelector('.riga-login-titolo')?.textContent"), "Banca Intesa");
        await p.premi("ArrowDown");
        assert.equal(await p.valuta("document.activeElement.querySelector('.riga-login-titolo')?.textContent"), "Carta prepagata");
        await p.premi("ArrowUp");
        await p.premi("ArrowUp");
        assert.equal(await p.valuta("document.activeElement.id"), "ricerca");
        await p.premi("Enter");
        await p.attendi("location.hash.startsWith('#/login/')");
    });

    test("a login's card: a secret shown only when asked, and replaced without losing the old value", async () => {
        await p.valuta("location.hash = '#/login'");
        await scrivi("banca");
        await p.attendi("document.querySelectorAll('.riga-login').length === 1");
        await p.premi("Enter");
        await p.attendi("document.querySelector('.scheda-login-titolo')?.textContent === 'Banca Intesa'");
        const valorePin = "[...document.querySelectorAll('.elemento:not(.obsoleto)')].find((e) => e.querySelector('.elemento-etichetta').textContent === 'pin')?.querySelector('.elemento-valore').textContent";
        assert.equal(await p.valuta(valorePin), "••••••••");
        assert.doesNotMatch(await p.valuta("document.body.innerHTML"), /90817/);
        await p.valuta("document.querySelector('.scheda-login [aria-label=\"Mostra\"]').click()");
        await p.attendi(`${valorePin} === "90817"`);

        await p.clicca("Azioni su pin");
        await p.clicca("Sostituisci (il valore attuale diventa obsoleto)");
        await p.attendi("document.querySelector('dialog[open] input[type=password]') !== null");
        await p.valuta("document.querySelector('dialog[open] input[type=password]').focus()");
        await p.cdp.Input.insertText({ text: "11223" });
        await p.clicca("Sostituisci");
        await p.attendi("/«pin» sostituito/.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        await p.attendi("/1 elemento obsoleto/.test(document.querySelector('.scheda-login')?.innerText ?? '')");
        await p.valuta("document.querySelector('.scheda-login [aria-label=\"Mostra\"]').click()");
        await p.attendi(`${valorePin} === "11223"`);
    });

    test("a past version from the history, restored; a deleted login comes back with «Annulla»", async () => {
        await p.clicca("Altre azioni");
        await p.clicca("Cronologia");
        await p.attendi("document.querySelectorAll('dialog[open] .versione').length === 2");
        assert.match(await p.valuta("document.querySelector('dialog[open]').innerText"), /versione corrente/);
        await p.valuta("document.querySelectorAll('dialog[open] button.versione')[1].click()");
        await p.attendi("/Stai guardando una versione passata/.test(document.querySelector('.scheda-login')?.innerText ?? '')");
        await p.clicca("Ripristina questa versione");
        await p.attendi("/Ripristinato/.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        await p.attendi("!/versione passata/.test(document.querySelector('.scheda-login')?.innerText ?? '')");
        // Both pins it had since stay, obsolete.
        await p.attendi("/2 elementi obsoleti/.test(document.querySelector('.scheda-login')?.innerText ?? '')");

        await p.clicca("Altre azioni");
        await p.clicca("Elimina il login");
        await p.attendi("/«Banca Intesa» eliminato/.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        await p.attendi("location.hash === '#/login'");
        await p.attendi("![...document.querySelectorAll('.riga-login-titolo')].some((t) => t.textContent === 'Banca Intesa')");
        await p.clicca("Annulla");
        await p.attendi("[...document.querySelectorAll('.riga-login-titolo')].some((t) => t.textContent === 'Banca Intesa')", 20000);
    });

    test("a 2FA seed shows its live code, never itself", async () => {
        await p.valuta("location.hash = '#/login'");
        await scrivi("posta");
        await p.attendi("document.querySelectorAll('.riga-login').length === 1");
        await p.premi("Enter");
        await p.attendi("/^\\d{3} \\d{3}$/.test(document.querySelector('.codice-2fa-cifre')?.textContent ?? '')", 10000);
        assert.match(await p.valuta("document.querySelector('.codice-2fa-secondi').textContent"), /^\d+ s$/);
        assert.doesNotMatch(await p.valuta("document.body.innerHTML"), /GEZDGNBVGY3TQOJQ/);
    });

    test("an attribute edited in place with Enter, then undone from the notice", async () => {
        // The notice and the sync panel of the tests before may still cover the card's lower rows.
        await p.attendi("document.querySelector('.notifica') === null && (document.querySelector('.pannello-sync')?.hidden ?? true)", 15000);
        await p.clicca("Modifica organizzazione");
        await p.attendi("document.activeElement?.getAttribute('aria-label') === 'organizzazione'");
        await p.valuta("document.activeElement.select()");
        await p.cdp.Input.insertText({ text: "Google" });
        await p.premi("Enter");
        await p.attendi("/«organizzazione» salvato/.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        await p.attendi("/Google/.test(document.querySelector('.elenco-attributi')?.innerText ?? '')");
        await p.clicca("Annulla");
        await p.attendi("/Gmail/.test(document.querySelector('.elenco-attributi')?.innerText ?? '')", 20000);
        await p.clicca("Storia di organizzazione");
        await p.attendi("document.querySelectorAll('dialog[open] .versione').length === 3");
        await p.premi("Escape");
    });

    test("a new login from the form, then an edit that replaces its password and keeps the old one", async () => {
        await p.valuta("location.hash = '#/login'");
        await p.attendi("document.querySelector('.riga-login') !== null");
        await p.valuta("document.activeElement?.blur()");
        await p.premi("n");
        await p.attendi("document.activeElement?.id?.startsWith('descrizione')", 10000);
        await p.cdp.Input.insertText({ text: "Teatro" });
        await p.attendi("/Libero\\./.test(document.querySelector('.editor-login')?.innerText ?? '')");
        const campo = (etichetta) => `[...document.querySelectorAll('.elemento.nuovo')].find((e) => e.querySelector('[aria-label=etichetta]').value === '${etichetta}').querySelector('[aria-label=valore]')`;
        await p.valuta(`${campo("username")}.focus()`);
        await p.cdp.Input.insertText({ text: "anna" });
        await p.clicca("Genera una password");
        await p.attendi("/Robustezza stimata: \\d+ bit/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        await p.clicca("Usa questa");
        await p.attendi(`${campo("password")}.value.length === 20`);
        await p.clicca("Salva");
        await p.attendi("/Login creato/.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        await p.attendi("document.querySelector('.scheda-login-titolo')?.textContent === 'Teatro'");
        assert.match(await p.valuta("document.querySelector('.scheda-login').innerText"), /anna/);

        await p.clicca("Modifica");
        await p.attendi("document.querySelector('.editor-login h2')?.textContent === 'Modifica login'");
        await p.clicca("Opzioni dell'elemento password");
        await p.clicca("Sostituisci (il valore attuale diventa obsoleto)");
        await p.attendi("document.activeElement?.getAttribute('aria-label') === 'valore'");
        await p.cdp.Input.insertText({ text: "nuova-password-9" });
        await p.premi("s", 2);
        await p.attendi("/Salvato\\./.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        await p.attendi("/1 elemento obsoleto/.test(document.querySelector('.scheda-login')?.innerText ?? '')");
    });

    test("the form's labels: suggestions with a favourite star, the same label twice, a 2FA seed's code", async () => {
        await p.attendi("document.querySelector('.scheda-login-titolo')?.textContent === 'Teatro'");
        await p.clicca("Modifica");
        await p.attendi("document.querySelector('.editor-login h2')?.textContent === 'Modifica login'");
        const preferite = () => p.valuta("document.querySelector('.chip-preferite').innerText");
        assert.match(await preferite(), /Spunta la stellina/);

        // A label from the Bunch's own, starred on the way: it becomes the favourites' chip.
        await p.clicca("Aggiungi un elemento");
        await p.attendi("document.activeElement?.getAttribute('aria-label') === 'etichetta'");
        await p.cdp.Input.insertText({ text: "pi" });
        await p.attendi("document.querySelector('[role=option]')?.textContent === 'pin'");
        await p.clicca("Aggiungi «pin» ai preferiti");
        await p.attendi("document.querySelector('.chip-preferite').innerText.trim() === 'pin'");
        await p.cliccaElemento("document.querySelector('[role=option]')");
        await p.attendi("document.activeElement?.getAttribute('aria-label') === 'valore'");
        await p.cdp.Input.insertText({ text: "4321" });

        // A label a saved item in use already has: replaced only when the user says so.
        await p.clicca("Aggiungi un elemento");
        await p.attendi("document.activeElement?.getAttribute('aria-label') === 'etichetta'");
        await p.cdp.Input.insertText({ text: "Password" });
        await p.premi("Enter");
        await p.attendi("/«password» c'è già/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        await p.clicca("Sì, sostituisci");
        await p.attendi("/«password» c'era già: il valore precedente è ora obsoleto\\./.test(document.querySelector('.notifica')?.innerText ?? '')");
        await p.attendi("document.activeElement?.getAttribute('aria-label') === 'valore'");
        await p.cdp.Input.insertText({ text: "terza-password-7" });

        // A seed typed under a 2FA label shows its code at once.
        await p.clicca("Aggiungi un elemento");
        await p.attendi("document.activeElement?.getAttribute('aria-label') === 'etichetta'");
        await p.cdp.Input.insertText({ text: "totp" });
        await p.premi("Enter");
        await p.cdp.Input.insertText({ text: "GEZDGNBVGY3TQOJQ" });
        await p.attendi("/^\\d{3} \\d{3}$/.test(document.querySelector('.codice-digitato .codice-2fa-cifre')?.textContent ?? '')");

        await p.premi("s", 2);
        await p.attendi("/Salvato\\./.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        await p.attendi("/2 elementi obsoleti/.test(document.querySelector('.scheda-login')?.innerText ?? '')");
        assert.doesNotMatch(await p.valuta("document.querySelector('.scheda-login').innerText"), /GEZDGNBVGY3TQOJQ/);
        // The favourite was kept in the Bunch.
        await p.clicca("Modifica");
        await p.attendi("document.querySelector('.chip-preferite')?.innerText.trim() === 'pin'");
        // An old password back in use: a copy of it, and the one in use goes obsolete.
        await p.cliccaElemento("document.querySelector('.editor-login .elementi-obsoleti summary')");
        await p.clicca("Rimetti in uso");
        await p.attendi("/di nuovo in uso/.test(document.querySelector('.editor-elementi').innerText)");
        await p.premi("s", 2);
        await p.attendi("!location.hash.endsWith('/modifica')", 20000);
        await p.attendi("/3 elementi obsoleti/.test(document.querySelector('.scheda-login')?.innerText ?? '')");
    });

    test("the login check from the card menu: its report, the breach service off", async () => {
        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Altre azioni per Casa");
        await p.clicca("Controllo dei login…");
        await p.attendi("/Esaminati \\d+ login in uso/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 20000);
        const testo = await p.valuta("document.querySelector('dialog[open]').innerText");
        assert.match(testo, /è spento: si accende in Impostazioni/);
        assert.doesNotMatch(testo, /nuova-password-9/);
        await p.clicca("Chiudi");
    });

    test("a copied secret sits on the clipboard, and locking clears it", async () => {
        const appunti = async (atteso) => (await p.comando("prova_appunti", { atteso })).valore;
        await p.valuta("location.hash = '#/login'");
        await scrivi("banca");
        await p.attendi("document.querySelectorAll('.riga-login').length === 1");
        await p.premi("Enter");
        await p.attendi("document.querySelector('.scheda-login-titolo')?.textContent === 'Banca Intesa'");
        // Copied straight from the Bunch: the page never held the value. (The last notice
        // would take the click.)
        await p.attendi("document.querySelector('.notifica') === null", 15000);
        await p.clicca("Copia pin");
        await p.attendi("/copiat/i.test(document.querySelector('.notifica')?.innerText ?? '')");
        // The PIN in use since the past version was restored.
        assert.deepEqual(await appunti("90817"), { uguale: true, vuoto: false });
        await p.valuta("document.activeElement?.blur()");
        await p.premi("l", 2);
        await p.attendi("window.tovrin.app.foto.aperta === null");
        assert.deepEqual(await appunti("90817"), { uguale: false, vuoto: true });
    });
});
