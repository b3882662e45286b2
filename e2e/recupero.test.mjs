// A recovery key made in the window and printed, the Bunch locked, then opened with the code
// typed as a person copies it from the sheet.

import assert from "node:assert/strict";
import { appendFileSync, existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { PASSWORD, TESTO_NOTIFICHE, cli, finestraConProva } from "./programma.mjs";

describe("recovery key", () => {
    let p;
    let casa;
    let dati;
    let scelte;
    let codice;
    before(async () => {
        ({ p, casa, dati, scelte } = await finestraConProva("tovrin-recupero-", (d, bunch) =>
            cli(d, "aggiungi", bunch, "--descrizione", "Posta di casa", "--codice", "posta"),
        ));
    });
    after(async () => {
        await p?.chiudi();
        rmSync(casa, { recursive: true, force: true });
    });

    const dialogo = () => p.valuta("document.querySelector('dialog[open]:last-of-type')?.innerText ?? ''");
    const scriviIn = async (etichetta, testo) => {
        await p.valuta(`(() => {
            const l = [...document.querySelectorAll('dialog[open] label')].find((e) => e.textContent.trim() === ${JSON.stringify(etichetta)});
            const c = document.getElementById(l.htmlFor);
            c.focus();
            c.select?.();
        })()`);
        await p.cdp.Input.insertText({ text: testo });
    };
    const attivo = (nome) =>
        `[...document.querySelectorAll('dialog[open] button')].some((b) => b.textContent.trim() === ${JSON.stringify(nome)} && !b.disabled)`;

    test("the sheet is printed and the key written once its last group is typed back", async () => {
        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Altre azioni per Prova");
        await p.clicca("Chiave di recupero…");
        await p.attendi("/Chiave di recupero di «Prova»/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        codice = await p.valuta("document.querySelector('dialog[open] .codice-recupero').textContent");
        assert.match(codice, /^([0-9A-HJKMNP-TV-Z]{4}-){8}[0-9A-HJKMNP-TV-Z]{4}$/);
        assert.equal(await p.valuta("document.querySelector('dialog[open] svg[aria-label=\"QR della chiave di recupero\"]') !== null"), true);
        assert.match(await dialogo(), /Questo foglio APRE il Bunch al posto della password/);

        // Printed to a file here, as test mode answers every dialog.
        const pdf = join(casa, "foglio.pdf");
        appendFileSync(scelte, `${pdf}\n`);
        await p.clicca("Stampa il foglio");
        const fine = Date.now() + 20000;
        while (!existsSync(pdf) || readFileSync(pdf).length < 1000) {
            assert.ok(Date.now() < fine, "the sheet was not printed");
            await new Promise((r) => setTimeout(r, 100));
        }
        assert.equal(readFileSync(pdf).subarray(0, 5).toString(), "%PDF-");

        // A wrong group keeps the button off; the right one in lower case, with O for 0, turns it on.
        await scriviIn("Ultimo gruppo del codice (conferma)", "ZZZZ");
        await scriviIn("Password del Bunch", PASSWORD);
        assert.equal(await p.valuta(attivo("Attiva questa chiave")), false);
        const ultimo = codice.slice(-4).toLowerCase().replaceAll("0", "o");
        await scriviIn("Ultimo gruppo del codice (conferma)", ultimo);
        await p.attendi(attivo("Attiva questa chiave"));
        await p.clicca("Attiva questa chiave");
        await p.attendi(`/Chiave di recupero n\\. ${codice.slice(-4)} attiva/.test(${TESTO_NOTIFICHE})`, 30000);
    });

    test("locked, the Bunch opens with the code typed by hand, and only with a well-written one", async () => {
        await p.clicca("Blocca il Bunch (Ctrl+L)");
        await p.attendi("window.tovrin.app.foto.aperta === null");
        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Apri Prova");
        await p.clicca("Ho dimenticato la password: chiave di recupero");
        await p.attendi("/Apri «Prova» con la chiave di recupero/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        await scriviIn("Codice di recupero", codice.slice(0, 20));
        await p.attendi("/\\d+ caratteri su 36/.test(document.querySelector('dialog[open] .riga-stato')?.textContent ?? '')");
        assert.equal(await p.valuta(attivo("Apri")), false);
        // A wrong check group: a typing error, said before anything is derived.
        const sbagliato = codice.slice(0, -1) + (codice.endsWith("0") ? "1" : "0");
        await scriviIn("Codice di recupero", sbagliato);
        await p.attendi("/C'è un errore di battitura/.test(document.querySelector('dialog[open] .riga-stato')?.textContent ?? '')");
        await scriviIn("Codice di recupero", codice.toLowerCase().replaceAll("-", " "));
        await p.attendi("document.querySelector('dialog[open] .riga-stato')?.textContent === 'Codice ben scritto.'");
        await p.clicca("Apri");
        await p.attendi("location.hash.startsWith('#/login')", 30000);
        await p.attendi(`/Aperto con la chiave di recupero: scegli ora una password nuova/.test(${TESTO_NOTIFICHE})`, 20000);
        await p.attendi("/Posta di casa/.test(document.body.innerText)", 20000);
    });

    test("right after, a new password replaces the old one in the file, and only it opens the Bunch", async () => {
        await p.attendi("/Cambiare la password di «Prova»\\?/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        assert.match(await dialogo(), /Hai aperto con la chiave di recupero: la password di prima non serve\./);
        // Eleven characters are never enough, whatever they are.
        await scriviIn("Password nuova", "Qz7#vL2!mR9");
        await p.attendi("/troppo debole/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        await scriviIn("Password nuova", NUOVA);
        await scriviIn("Ripeti la password nuova", NUOVA);
        await p.attendi("/Robustezza: \\d+ bit$/m.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        assert.equal(await p.valuta(attivo("Cambia la password")), false);
        await p.cliccaElemento("[...document.querySelectorAll('dialog[open] label.spunta')].find((l) => l.textContent.startsWith('Ho capito'))");
        await p.attendi(attivo("Cambia la password"));
        await p.clicca("Cambia la password");
        await p.attendi("/Password cambiata/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 60000);
        assert.match(await dialogo(), /Prova\.tovrin — riscritta con il Bunch nuovo/);
        assert.match(await dialogo(), /1 login nel Bunch nuovo; 0 login eliminati non portati\./);
        await p.clicca("Chiudi");

        await p.clicca("Blocca il Bunch (Ctrl+L)");
        await p.attendi("window.tovrin.app.foto.aperta === null");
        await p.valuta("location.hash = '#/cassaforti'");
        await p.apriBunch("Prova", NUOVA);
        await p.attendi("/Posta di casa/.test(document.body.innerText)", 20000);
        // The file itself holds the new Bunch: the old password opens nothing there any more.
        assert.throws(() => cli(dati, "elenca", join(casa, "Prova.tovrin")), /Password sbagliata/);
    });
});

const NUOVA = "lanterna-ombrello-tramonto-17";
