// Creating a Bunch, adding an existing replica and making a sister replica, in the window as a
// person does; the folders and files come from the host's dialogs (TOVRIN_TEST_SCELTE).

import assert from "node:assert/strict";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Programma, cli } from "./programma.mjs";

const PASSWORD = "cavallo-batteria-graffetta-42";

describe("bringing Bunches onto this device", () => {
    let p;
    let casa;
    let scelte;
    before(async () => {
        casa = mkdtempSync(join(tmpdir(), "tovrin-creazione-"));
        for (const c of ["documenti", "chiavetta", "altrove"]) mkdirSync(join(casa, c));
        scelte = join(casa, "scelte");
        writeFileSync(scelte, "");
        p = await Programma.avvia([], {
            ambiente: { TOVRIN_DATI: join(casa, "dati"), TOVRIN_TEST_SCELTE: scelte, LC_ALL: "it_IT.UTF-8" },
        });
        await p.collega();
    });
    after(async () => {
        await p?.chiudi();
        rmSync(casa, { recursive: true, force: true });
    });

    // The next answer of the host's dialogs.
    const risponde = (percorso) => appendFileSync(scelte, `${percorso}\n`);

    test("a new Bunch: the name, a strong password twice, the box; then a folder", async () => {
        await p.clicca("Menu");
        await p.clicca("Nuovo Bunch");
        await p.attendi("document.querySelector('dialog[open] input')?.value === 'Personale'");
        const avanti = "document.querySelector('dialog[open] button[type=submit]').disabled";
        await p.valuta("document.querySelectorAll('dialog[open] input[type=password]')[0].focus()");
        await p.cdp.Input.insertText({ text: "corta" });
        await p.attendi("/Ancora debole/.test(document.querySelector('dialog[open]').innerText)");
        assert.equal(await p.valuta(avanti), true);

        await p.valuta("document.querySelectorAll('dialog[open] input[type=password]')[0].select()");
        await p.cdp.Input.insertText({ text: PASSWORD });
        await p.attendi("/Robusta \\(\\d+ bit stimati\\)/.test(document.querySelector('dialog[open]').innerText)");
        await p.valuta("document.querySelectorAll('dialog[open] input[type=password]')[1].focus()");
        await p.cdp.Input.insertText({ text: PASSWORD.slice(0, -1) });
        await p.attendi("/Le due password non coincidono/.test(document.querySelector('dialog[open]').innerText)");
        await p.cdp.Input.insertText({ text: PASSWORD.slice(-1) });
        await p.attendi("!/Le due password non coincidono/.test(document.querySelector('dialog[open]').innerText)");
        assert.equal(await p.valuta(avanti), true, "the box is not ticked yet");
        await p.valuta("document.querySelector('dialog[open] input[type=checkbox]').click()");
        await p.attendi(`!${avanti}`);

        risponde(join(casa, "documenti"));
        await p.clicca("Avanti");
        await p.attendi("/L'app crea il file «Personale.tovrin»/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        await p.clicca("Cartella sul disco…");
        await p.attendi("location.hash === '#/login'", 30000);
        assert.ok(existsSync(join(casa, "documenti", "Personale.tovrin")));
        assert.match(await p.valuta("document.querySelector('.notifica')?.innerText ?? ''"), /Bunch «Personale» creato e aperto/);
        assert.equal(await p.valuta("document.title"), "Personale — tovrin");
        assert.equal(await p.valuta("[...document.querySelectorAll('input')].some((i) => i.value !== '')"), false);
    });

    test("a sister replica on a stick, from the notice after the creation", async () => {
        risponde(join(casa, "chiavetta"));
        await p.clicca("Nuova replica");
        await p.clicca("Cartella sul disco…");
        await p.attendi("/Replica creata e allineata/.test(document.querySelector('.notifica')?.innerText ?? '')", 30000);
        assert.ok(existsSync(join(casa, "chiavetta", "Personale.tovrin")));
        const bunch = JSON.parse(cli(join(casa, "dati"), "bunch", "--json"));
        assert.equal(bunch[0].copie.length, 2);
    });

    test("the transfer file, saved where the save dialog says, opens on another device", async () => {
        const file = join(casa, "altrove", "trasferimento.tovrin");
        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Altre azioni per Personale");
        await p.clicca("Esporta…");
        await p.clicca("File tovrin cifrato");
        risponde(file);
        await p.clicca("Crea il file");
        await p.attendi(
            "/File di trasferimento salvato: trasferimento\\.tovrin \\(\\d+ KB\\)/.test(document.querySelector('.notifica')?.innerText ?? '')",
            20000,
        );
        assert.ok(existsSync(file));
        // Another device adds it as a replica and reads it with the password.
        const terzo = join(casa, "terzo-dati");
        cli(terzo, "elenca", file);
        assert.match(cli(terzo, "bunch"), /Personale/);
    });

    test("an existing replica from another device joins the list, to be opened with its password", async () => {
        const altroDati = join(casa, "altro-dati");
        cli(altroDati, "crea", join(casa, "altrove", "Lavoro.tovrin"), "--etichetta", "Lavoro", "--kdf-ops", "1", "--kdf-mem", "8192");
        await p.premi("l", 2);
        await p.attendi("location.hash === '#/cassaforti'");
        risponde(join(casa, "altrove", "Lavoro.tovrin"));
        await p.clicca("Menu");
        await p.clicca("Aggiungi una replica esistente");
        await p.clicca("File sul disco…");
        await p.attendi("/Bunch «Lavoro» aggiunto \\(impronta /.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        await p.attendi("document.querySelectorAll('.scheda-bunch').length === 2");
        assert.match(await p.testo(), /Lavoro/);
    });

    test("opening a Bunch at the default derivation, timed", async (t) => {
        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Apri Personale");
        await p.attendi("document.activeElement?.type === 'password'");
        await p.cdp.Input.insertText({ text: PASSWORD });
        const inizio = Date.now();
        await p.premi("Enter");
        await p.attendi("location.hash === '#/login'", 30000);
        t.diagnostic(`«Apri» with the right password to the logins shown: ${Date.now() - inizio} ms`);
        await p.valuta("location.hash = '#/cassaforti'");
        await p.attendi("/Aperto/.test(document.querySelector('[data-bunch] .scheda-bunch-stato')?.innerText ?? '')");
    });
});
