// The application shell as a person uses it: navigation, settings, the language, a menu and a
// dialog by keyboard, notices, and closing the window while a replica still waits.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Programma, cli } from "./programma.mjs";

// A device with Bunches made by tovrin-cli: "Casa Rossi" with a second replica in "usb/".
function dispositivo(quanti = 1) {
    const casa = mkdtempSync(join(tmpdir(), "tovrin-shell-"));
    const dati = join(casa, "dati");
    mkdirSync(join(casa, "usb"));
    cli(dati, "crea", join(casa, "casa.tovrin"), "--etichetta", "Casa Rossi", "--kdf-ops", "1", "--kdf-mem", "8192");
    cli(dati, "replica", "crea", "Casa Rossi", join(casa, "usb", "casa.tovrin"));
    for (let i = 1; i < quanti; i++)
        cli(dati, "crea", join(casa, `b${i}.tovrin`), "--etichetta", `Bunch ${i}`, "--kdf-ops", "1", "--kdf-mem", "8192");
    return { casa, dati };
}

const ambiente = (dati, lingua = "it_IT.UTF-8") => ({ TOVRIN_DATI: dati, LC_ALL: lingua });

describe("the shell", () => {
    let p;
    let d;
    before(async () => {
        d = dispositivo(20);
        p = await Programma.avvia([], { ambiente: ambiente(d.dati) });
        await p.collega();
    });
    after(async () => {
        await p?.chiudi();
        rmSync(d.casa, { recursive: true, force: true });
    });

    test("starts on the Bunch panel with every known Bunch", async (t) => {
        const pronto = Number(await p.valuta("document.getElementById('app').dataset.prontoAlle"));
        t.diagnostic(`start to an interactive panel with 20 Bunches: ${Math.round(pronto - p.avviatoAlle)} ms`);
        await new Promise((r) => setTimeout(r, 2000));
        const m = p.memoria();
        t.diagnostic(`memory after start: ${m.processi} processes, RSS ${m.rss.toFixed(0)} MiB, PSS ${m.pss.toFixed(0)} MiB`);
        assert.equal(await p.valuta("location.hash || '#/cassaforti'"), "#/cassaforti");
        assert.equal(await p.valuta("document.querySelectorAll('.scheda-bunch').length"), 20);
        const testo = await p.testo();
        assert.match(testo, /Casa Rossi/);
        assert.match(testo, /2 repliche attive/);
        assert.equal(await p.valuta("document.title"), "tovrin");
    });

    test("routes: the navigation, and a login route with no Bunch open lands on the panel without a history entry", async () => {
        await p.clicca("Impostazioni");
        await p.attendi("location.hash === '#/impostazioni'");
        assert.equal(await p.valuta("document.querySelector('h1').textContent"), "Impostazioni");
        assert.equal(await p.valuta("document.querySelector('a[aria-current=page]').textContent"), "Impostazioni");
        const lunghezza = await p.valuta("history.length");
        await p.valuta("location.hash = '#/login/abc/modifica'");
        await p.attendi("location.hash === '#/cassaforti'");
        assert.equal(await p.valuta("history.length"), lunghezza + 1, "the login route's own entry, replaced");
        await p.valuta("location.hash = '#/qualcosa'");
        await p.attendi("document.querySelector('h1')?.textContent === 'Bunch'");
        await p.clicca("Aiuto");
        await p.attendi("document.querySelector('h1')?.textContent === 'Aiuto'");
    });

    test("a menu and a dialog by keyboard; focus goes back to the menu button", async () => {
        await p.clicca("Menu");
        await p.attendi("document.activeElement?.getAttribute('role') === 'menuitem'");
        const voce = () => p.valuta("document.activeElement.textContent.trim()");
        assert.equal(await voce(), "Scarica il foglio per importare…");
        await p.premi("ArrowUp");
        assert.equal(await voce(), "Impostazioni", "cycles to the last");
        await p.premi("ArrowDown");
        assert.equal(await voce(), "Scarica il foglio per importare…", "and back to the first");
        await p.premi("ArrowDown");
        assert.equal(await voce(), "Nuovo Bunch");
        await p.premi("ArrowDown");
        await p.premi("ArrowDown");
        assert.equal(await voce(), "Scorciatoie da tastiera");
        await p.premi("Enter");
        await p.attendi("document.querySelector('dialog[open]') !== null");
        assert.match(await p.valuta("document.querySelector('dialog[open]').innerText"), /Blocca il Bunch/);
        assert.equal(await p.valuta("document.activeElement.textContent.trim()"), "Chiudi");
        await p.premi("Escape");
        await p.attendi("document.querySelector('dialog[open]') === null");
        assert.equal(await p.valuta("document.activeElement?.getAttribute('aria-label')"), "Menu");

        await p.valuta("document.activeElement.blur()");
        await p.premi("?");
        await p.attendi("document.querySelector('dialog[open]') !== null");
        await p.premi("Escape");
        await p.attendi("document.querySelector('dialog[open]') === null");
    });

    test("the sync button's notice, and its close button", async () => {
        await p.attendi("document.querySelector('.bottone-sync')?.dataset.fase === 'ferma'", 20000);
        await p.clicca("Stato della sincronizzazione: Allineate");
        await p.attendi("document.querySelector('.notifica') !== null");
        assert.equal(await p.valuta("document.querySelector('[role=status]').innerText.split('\\n')[0]"),
            "Tutte le repliche attive sono allineate.");
        await p.clicca("Chiudi");
        await p.attendi("document.querySelector('.notifica') === null");
    });

    test("the language switch redraws everything in English, and is kept", async (t) => {
        await p.clicca("Impostazioni");
        await p.attendi("location.hash === '#/impostazioni'");
        const ms = await p.valuta(`new Promise((risolvi) => {
            const inizio = performance.now();
            new MutationObserver((_, o) => {
                if (document.querySelector('h1')?.textContent === 'Settings') {
                    o.disconnect();
                    risolvi(performance.now() - inizio);
                }
            }).observe(document.body, { subtree: true, childList: true });
            [...document.querySelectorAll('button')].find((b) => b.textContent === 'English').click();
        })`);
        t.diagnostic(`language switch, command and redraw: ${ms.toFixed(1)} ms`);
        const testo = await p.testo();
        for (const atteso of ["Settings", "Help", "Theme", "Auto-lock", "Clear the clipboard", "Information"])
            assert.match(testo, new RegExp(atteso), atteso);
        assert.doesNotMatch(testo, /Impostazioni|Aiuto|Tema\n/);
        assert.equal(await p.valuta("document.documentElement.lang"), "en");
        assert.equal(await p.valuta("document.querySelector('[aria-pressed=true]')?.textContent"), "Automatic");
        const imp = await p.comando("impostazioni");
        assert.equal(imp.valore.lingua, "en");
        await p.clicca("Italiano");
        await p.attendi("document.querySelector('h1')?.textContent === 'Impostazioni'");
    });

    test("the theme follows the choice", async () => {
        await p.clicca("Scuro");
        await p.attendi("document.documentElement.dataset.tema === 'scuro'");
        assert.equal(await p.valuta("getComputedStyle(document.body).colorScheme"), "dark");
        await p.clicca("Automatico");
        await p.attendi("document.documentElement.dataset.tema === undefined");
    });

    test("a narrow window puts the navigation at the bottom", async () => {
        await p.finestra(360, 560);
        try {
            await p.attendi("innerWidth === 360");
            const nav = await p.valuta(
                "(() => { const r = document.querySelector('.navigazione').getBoundingClientRect(); return [r.bottom, r.width === document.documentElement.clientWidth]; })()",
            );
            assert.deepEqual(nav, [560, true]);
            assert.equal(await p.valuta("document.documentElement.scrollWidth <= 360"), true, "nothing wider than the window");
        } finally {
            await p.cdp.Emulation.clearDeviceMetricsOverride();
        }
    });
});

describe("opening and locking a Bunch", () => {
    test("a wrong password keeps the dialog with its message; the right one opens; Ctrl+L locks", async () => {
        const d = dispositivo();
        const p = await Programma.avvia([], { ambiente: ambiente(d.dati) });
        try {
            await p.collega();
            await p.clicca("Apri Casa Rossi");
            await p.attendi("document.activeElement?.type === 'password'");
            assert.match(await p.valuta("document.querySelector('dialog[open]').innerText"), /Apri «Casa Rossi»/);
            await p.cdp.Input.insertText({ text: "non-è-questa-la-password" });
            await p.premi("Enter");
            await p.attendi("document.querySelector('dialog[open] .riga-stato')?.textContent === 'Password sbagliata.'", 20000);
            assert.equal(await p.valuta("document.activeElement.disabled"), false);
            assert.equal(await p.valuta("location.hash || '#/cassaforti'"), "#/cassaforti");

            await p.valuta("document.activeElement.value = ''");
            await p.cdp.Input.insertText({ text: "cavallo-batteria-graffetta-42" });
            await p.clicca("Apri");
            await p.attendi("location.hash === '#/login'", 20000);
            assert.equal(await p.valuta("document.querySelector('dialog[open]')"), null);
            assert.equal(await p.valuta("document.title"), "Casa Rossi — tovrin");
            assert.match(await p.testo(), /Login/);
            // The password typed is in no field any more.
            assert.equal(await p.valuta("[...document.querySelectorAll('input')].some((i) => i.value !== '')"), false);

            await p.premi("l", 2);
            await p.attendi("location.hash === '#/cassaforti'");
            await p.attendi("window.tovrin.app.foto.aperta === null");
            assert.equal(await p.valuta("document.title"), "tovrin");
            assert.doesNotMatch(await p.testo(), /\bLogin\b/);
        } finally {
            await p.chiudi();
            rmSync(d.casa, { recursive: true, force: true });
        }
    });
});

describe("the replica map", () => {
    test("a closed Bunch's map shows this device and its replicas; choosing one shows its row", async () => {
        const d = dispositivo();
        const p = await Programma.avvia([], { ambiente: ambiente(d.dati) });
        try {
            await p.collega();
            await p.clicca("Mappa delle repliche");
            await p.attendi("document.querySelector('dialog[open] .mappa') !== null");
            const testo = await p.valuta("document.querySelector('dialog[open]').innerText");
            assert.match(testo, /Repliche di «Casa Rossi»/);
            assert.match(testo, /1 dispositivo · 2 repliche · 1 luogo · 0 ponti/);
            assert.match(testo, /Bunch chiuso: vedi solo questo dispositivo/);
            assert.equal(await p.valuta("document.querySelectorAll('dialog[open] .mappa-nodo.replica').length"), 2);
            assert.equal(await p.valuta("document.querySelectorAll('dialog[open] .mappa-arco').length"), 2);
            await p.valuta("document.querySelector('dialog[open] .mappa-nodo.replica').focus()");
            await p.premi("Enter");
            await p.attendi("document.querySelector('dialog[open]') === null");
            await p.attendi("document.querySelector('.riga-replica.evidenziata') !== null");
        } finally {
            await p.chiudi();
            rmSync(d.casa, { recursive: true, force: true });
        }
    });
});

describe("a Bunch shared with another device", () => {
    // Device A (the window) and device B (tovrin-cli with its own data folder) share casa.tovrin;
    // B also keeps a replica of its own in "b/", which A never reaches.
    test("the open Bunch knows B's replica: listed as known elsewhere, reached through the bridge", async () => {
        const d = dispositivo();
        const datiB = join(d.casa, "dati-b");
        mkdirSync(join(d.casa, "b"));
        // B learns of the Bunch from the shared file, and makes its own replica.
        cli(datiB, "replica", "crea", join(d.casa, "casa.tovrin"), join(d.casa, "b", "casa.tovrin"));
        const apri = async (p) => {
            await p.clicca("Apri Casa Rossi");
            await p.attendi("document.activeElement?.type === 'password'");
            await p.cdp.Input.insertText({ text: "cavallo-batteria-graffetta-42" });
            await p.premi("Enter");
            await p.attendi("location.hash === '#/login'", 20000);
        };
        // B's window opens it: the work after opening records what B sees inside the Bunch.
        const b = await Programma.avvia([], { ambiente: ambiente(datiB) });
        try {
            await b.collega();
            await apri(b);
            // Its sightings are saved and propagated once the work after opening ends.
            await b.attendi("window.tovrin.app.foto.sincronia.lavori === 0", 20000);
            await new Promise((r) => setTimeout(r, 1500));
        } finally {
            await b.chiudi();
        }
        // Both run on this machine: A would reach B's replica and link it. Out of reach, it stays
        // B's alone.
        renameSync(join(d.casa, "b"), join(d.casa, "b-altrove"));
        const p = await Programma.avvia([], { ambiente: ambiente(d.dati) });
        try {
            await p.collega();
            await apri(p);
            // A's first opening that finds a replica to connect brings up the procedure by itself.
            const dialogo = "document.querySelector('dialog[open]')?.innerText ?? ''";
            await p.attendi(`/Sistema le repliche di «Casa Rossi»/.test(${dialogo})`, 20000);
            const procedura = await p.valuta(dialogo);
            assert.match(procedura, /Non collegata/);
            assert.match(procedura, /vista da /);
            assert.match(procedura, /Regola d'oro rispettata/, "casa.tovrin is the bridge both reach");
            await p.clicca("Non raggiungibile da qui");
            await p.attendi(`/Raggiungibile da qui/.test(${dialogo})`);
            await p.clicca("Fatto");
            await p.valuta("location.hash = '#/cassaforti'");
            await p.attendi("/1 replica conosciuta altrove/.test(document.body.innerText)", 20000);
            // Said out of reach, it is no longer a replica to connect.
            assert.doesNotMatch(await p.testo(), /non collegata qui/);
            await p.clicca("Mappa delle repliche");
            await p.attendi("document.querySelector('dialog[open] .mappa') !== null");
            const testo = await p.valuta("document.querySelector('dialog[open]').innerText");
            assert.match(testo, /2 dispositivi · 3 repliche · 1 luogo · 1 ponte/);
            assert.match(testo, /via casa\.tovrin/);
        } finally {
            await p.chiudi();
            rmSync(d.casa, { recursive: true, force: true });
        }
    });
});

describe("closing the window", () => {
    // A replica that cannot be reached waits for the changes; the window then asks before
    // quitting, once however often the close comes, and can retry until it is back.
    test("with a replica waiting: one dialog; «Riprova e poi esci» quits by itself once it is aligned", async () => {
        const d = dispositivo();
        const usb = join(d.casa, "usb");
        renameSync(usb, `${usb}-via`);
        // It answers with a failure: the replica cannot be reached.
        assert.throws(() => cli(d.dati, "sincronizza"));
        const p = await Programma.avvia([], { ambiente: ambiente(d.dati) });
        try {
            await p.collega();
            await p.attendi("window.tovrin.app.foto.sincronia.inAttesa === 1");
            for (let i = 0; i < 3; i++) await p.valuta("window.close()");
            await p.attendi("document.querySelector('dialog[data-uscita]') !== null");
            await new Promise((r) => setTimeout(r, 300));
            assert.equal(await p.valuta("document.querySelectorAll('dialog[data-uscita]').length"), 1);
            const dialogo = await p.valuta("document.querySelector('dialog[data-uscita]').innerText");
            assert.match(dialogo, /Sincronizzazione non completata/);
            assert.match(dialogo, /Una replica non ha ancora ricevuto le ultime modifiche\. Se esci adesso/);
            assert.equal(await p.valuta("document.activeElement.textContent"), "Riprova e poi esci");
            assert.equal(await p.attendiUscita(300), null);

            renameSync(`${usb}-via`, usb);
            await p.clicca("Riprova e poi esci");
            assert.deepEqual(await p.attendiUscita(20000), { codice: 0, segnale: null });
        } finally {
            await p.chiudi();
            rmSync(d.casa, { recursive: true, force: true });
        }
    });

    test("with unsaved changes: the default goes back; «Esci senza salvare» quits", async () => {
        const d = dispositivo();
        const p = await Programma.avvia([], { ambiente: ambiente(d.dati) });
        try {
            await p.collega();
            // What the login editor does while it holds changes.
            await p.valuta("window.tovrin.app.impostaGuardia(() => true)");
            await p.valuta("window.close()");
            await p.attendi("document.querySelector('dialog[data-uscita]') !== null");
            assert.match(await p.valuta("document.querySelector('dialog[data-uscita]').innerText"),
                /Ci sono modifiche non salvate in un login\./);
            assert.equal(await p.valuta("document.activeElement.textContent"), "Annulla");
            await p.premi("Enter");
            await p.attendi("document.querySelector('dialog[data-uscita]') === null");
            assert.equal(await p.attendiUscita(500), null, "still open with the changes");

            await p.valuta("window.close()");
            await p.clicca("Esci senza salvare");
            assert.deepEqual(await p.attendiUscita(10000), { codice: 0, segnale: null });
        } finally {
            await p.chiudi();
            rmSync(d.casa, { recursive: true, force: true });
        }
    });

    test("with nothing waiting it closes at once", async () => {
        const d = dispositivo();
        const p = await Programma.avvia([], { ambiente: ambiente(d.dati) });
        try {
            await p.collega();
            await p.attendi("window.tovrin.app.foto.puoUscire === true", 20000);
            await p.valuta("window.close()");
            assert.deepEqual(await p.attendiUscita(10000), { codice: 0, segnale: null });
        } finally {
            await p.chiudi();
            rmSync(d.casa, { recursive: true, force: true });
        }
    });
});
