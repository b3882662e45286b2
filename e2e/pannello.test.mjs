// The Bunch panel as a person uses it: a card's menu by keyboard, aligning now, detaching and
// reattaching a replica, and a replica that cannot be reached, explained in the sync panel.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Programma, cli } from "./programma.mjs";

describe("the Bunch panel", () => {
    let p;
    let casa;
    let dati;
    let usb;
    before(async () => {
        casa = mkdtempSync(join(tmpdir(), "tovrin-pannello-"));
        dati = join(casa, "dati");
        usb = join(casa, "usb");
        mkdirSync(usb);
        cli(dati, "crea", join(casa, "casa.tovrin"), "--etichetta", "Casa Rossi", "--kdf-ops", "1", "--kdf-mem", "8192");
        cli(dati, "replica", "crea", "Casa Rossi", join(usb, "casa.tovrin"));
        p = await Programma.avvia([], { ambiente: { TOVRIN_DATI: dati, LC_ALL: "it_IT.UTF-8" } });
        await p.collega();
        await p.attendi("window.tovrin.app.foto.sincronia.fase !== 'in-corso'", 20000);
    });
    after(async () => {
        await p?.chiudi();
        rmSync(casa, { recursive: true, force: true });
    });

    const avviso = () => p.valuta("document.querySelector('.notifica-testo')?.textContent ?? null");
    const riga = (percorso) =>
        p.valuta(`[...document.querySelectorAll('.riga-replica')].find((r) => r.innerText.includes(${JSON.stringify(percorso)}))?.innerText ?? ''`);
    const attendiRiga = (percorso, testo, limiteMs) =>
        p.attendi(
            `[...document.querySelectorAll('.riga-replica')].some((r) => r.innerText.includes(${JSON.stringify(percorso)}) && r.innerText.includes(${JSON.stringify(testo)}))`,
            limiteMs,
        );

    test("renaming through the card's menu, by keyboard", async () => {
        await p.clicca("Altre azioni per Casa Rossi");
        await p.attendi("document.activeElement?.getAttribute('role') === 'menuitem'");
        assert.equal(await p.valuta("document.activeElement.textContent.trim()"), "Rinomina");
        await p.premi("Enter");
        await p.attendi("document.activeElement?.tagName === 'INPUT'");
        const dialogo = await p.valuta("document.querySelector('dialog[open]').innerText");
        assert.match(dialogo, /Nome su questo dispositivo/);
        assert.match(dialogo, /Cambia solo il nome mostrato qui; i file non cambiano\./);
        assert.equal(await p.valuta("document.activeElement.value"), "Casa Rossi");
        assert.equal(await p.valuta("document.activeElement.maxLength"), 60);
        // The text is selected: typing replaces it.
        await p.cdp.Input.insertText({ text: "Casa al mare" });
        await p.premi("Enter");
        await p.attendi("document.querySelector('dialog[open]') === null");
        await p.attendi("document.querySelector('.scheda-bunch-nome')?.textContent === 'Casa al mare'");
        assert.match(cli(dati, "bunch"), /Casa al mare/, "kept in the registry");

        // An empty name is refused where it was typed.
        await p.clicca("Altre azioni per Casa al mare");
        await p.clicca("Rinomina");
        await p.attendi("document.activeElement?.tagName === 'INPUT'");
        await p.valuta("document.activeElement.value = '   '");
        await p.premi("Enter");
        await p.attendi("document.querySelector('dialog[open] .riga-stato.errore')?.textContent === 'Il nome non può essere vuoto.'");
        await p.premi("Escape");
        await p.attendi("document.querySelector('dialog[open]') === null");
    });

    test("«Sincronizza ora» aligns every replica and says so", async () => {
        await p.clicca("Altre azioni per Casa al mare");
        await p.clicca("Sincronizza ora");
        await p.attendi("document.querySelector('.notifica-testo') !== null", 20000);
        assert.equal(await avviso(), "Tutte le repliche sono allineate (0 file copiati).");
        // The user's own run shows in the sync panel for a while.
        await p.attendi("document.querySelector('.pannello-sync:not([hidden])') !== null");
        assert.match(await p.valuta("document.querySelector('.pannello-sync').innerText"), /«Casa al mare»: tutte le repliche sono allineate/);
        await p.clicca("Chiudi");
    });

    test("detaching a replica, then reattaching it", async () => {
        const percorso = join(usb, "casa.tovrin");
        await p.clicca(`Azioni per la replica ${percorso}`);
        await p.clicca("Dissocia (smetti di sincronizzare)");
        await p.attendi("document.querySelector('dialog[open]') !== null");
        assert.match(await p.valuta("document.querySelector('dialog[open]').innerText"), /Dissociare questa replica\?/);
        await p.clicca("Dissocia");
        await p.attendi("document.querySelector('.notifica-testo')?.textContent === 'Replica dissociata.'");
        await attendiRiga(percorso, "Dissociata");
        assert.match(await p.testo(), /1 replica attiva/);

        // The only active one cannot be detached: its menu does not offer it.
        await p.clicca(`Azioni per la replica ${join(casa, "casa.tovrin")}`);
        await p.attendi("document.activeElement?.getAttribute('role') === 'menuitem'");
        const voci = await p.valuta("[...document.querySelectorAll('[role=menuitem]')].map((e) => e.textContent.trim())");
        assert.ok(!voci.includes("Dissocia (smetti di sincronizzare)"), voci.join(", "));
        await p.premi("Escape");

        await p.clicca(`Azioni per la replica ${percorso}`);
        await p.clicca("Riassocia (torna replica)");
        await p.attendi("document.querySelector('.notifica-testo')?.textContent === 'Replica riassociata e allineata.'", 20000);
        await p.attendi("document.body.innerText.includes('2 repliche attive')");
        assert.doesNotMatch(await riga(percorso), /Dissociata/);
    });

    test("a replica that cannot be reached waits, with its cause and remedy in the sync panel", async () => {
        renameSync(usb, `${usb}-via`);
        try {
            await p.clicca("Altre azioni per Casa al mare");
            await p.clicca("Sincronizza ora");
            await p.attendi("document.querySelector('.notifica-testo')?.textContent === 'Allineamento parziale: alcune repliche non rispondono.'", 20000);
            const percorso = join(usb, "casa.tovrin");
            await attendiRiga(percorso, "Da allineare");
            const pannello = await p.valuta("document.querySelector('.pannello-sync:not([hidden])')?.innerText ?? ''");
            assert.match(pannello, /«Casa al mare»: allineamento parziale/);
            assert.match(pannello, /la cartella non si trova/);
            assert.match(pannello, /Come rimediare: se è su un disco esterno o di rete/);
            assert.match(pannello, /Le modifiche non si perdono/);
            // A failed run of the user's stays until closed (a retry in between may take its
            // place for a moment).
            await new Promise((r) => setTimeout(r, 6500));
            await p.attendi("!document.querySelector('.pannello-sync').hidden", 3000);
            // Back in place first, so the engine's own retries end well and stay quiet.
            renameSync(`${usb}-via`, usb);
            await p.clicca("Vai alle repliche");
            await p.attendi("document.querySelector('.pannello-sync').hidden", 20000);
        } finally {
            if (existsSync(`${usb}-via`)) renameSync(`${usb}-via`, usb);
        }
    });
});
