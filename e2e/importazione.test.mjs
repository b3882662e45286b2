// Importing a sheet into an empty Bunch, exporting it in a password ZIP and importing that file
// back, in the window as a person does; files come from the host's dialogs (TOVRIN_TEST_SCELTE).

import assert from "node:assert/strict";
import { appendFileSync, existsSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { PASSWORD, TESTO_NOTIFICHE, cli, finestraConProva } from "./programma.mjs";

const ZIP = "zip-password-lunga";

describe("import and export of logins as files", () => {
    let p;
    let casa;
    let dati;
    let scelte;
    const esportato = () => join(casa, "esportazione.zip");
    before(async () => {
        ({ p, casa, dati, scelte } = await finestraConProva("tovrin-importazione-"));
    });
    after(async () => {
        await p?.chiudi();
        rmSync(casa, { recursive: true, force: true });
    });

    const risponde = (percorso) => appendFileSync(scelte, `${percorso}\n`);
    const dialogo = () => p.valuta("document.querySelector('dialog[open]')?.innerText ?? ''");
    const notifica = () => p.valuta(TESTO_NOTIFICHE);
    const attendiNotifica = (re) => p.attendi(`${re}.test(${TESTO_NOTIFICHE})`, 30000);
    const login = () => JSON.parse(cli(dati, "elenca", "Prova", "--json"));

    test("a CSV sheet from the empty list: counts in the preview, one login created, then the warning", async () => {
        const csv = join(casa, "foglio.csv");
        writeFileSync(csv, "codice;descrizione;username;password\n;Posta di casa;anna;0123 segreta\n");
        risponde(csv);
        await p.clicca("Importa un foglio");
        await p.attendi("/Importare 1 login\\?/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 20000);
        const anteprima = await dialogo();
        assert.match(anteprima, /Dal foglio «.*» di «foglio\.csv»: 1 login con 2 elementi/);
        assert.match(anteprima, /1 login senza codice/);
        assert.doesNotMatch(anteprima, /0123 segreta|anna/, "the preview shows no value");
        await p.clicca("Importa");
        await p.attendi("/Distruggi il foglio/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 20000);
        assert.match(await dialogo(), /«foglio\.csv» contiene i tuoi login in chiaro/);
        assert.match(await notifica(), /Importazione: 1 creati, 0 aggiornati, 0 rifiutati\./);
        await p.clicca("Ho capito");
        const elenco = login();
        assert.equal(elenco.length, 1);
        assert.match(JSON.stringify(elenco), /Posta di casa/);
    });

    test("a JSON export in a password ZIP: Esporta waits for every condition, the file lands where chosen", async () => {
        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Altre azioni per Prova");
        await p.clicca("Esporta…");
        await p.clicca("JSON");
        await p.attendi("/Esporta JSON/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        const disattivo = "document.querySelector('dialog[open] button[type=submit]').disabled";
        const scrivi = async (indice, testo) => {
            await p.valuta(`document.querySelectorAll('dialog[open] input[type=password]')[${indice}].focus()`);
            await p.valuta(`document.querySelectorAll('dialog[open] input[type=password]')[${indice}].select()`);
            await p.cdp.Input.insertText({ text: testo });
        };
        assert.match(await dialogo(), /Lo ZIP è cifrato con AES-256/);
        await scrivi(0, ZIP.slice(0, 9));
        await scrivi(1, ZIP.slice(0, 9));
        await scrivi(2, PASSWORD);
        await p.valuta("document.querySelector('dialog[open] input[type=checkbox]').click()");
        assert.equal(await p.valuta(disattivo), true, "9 characters are too few");
        await scrivi(0, ZIP);
        assert.equal(await p.valuta(disattivo), true, "the two ZIP passwords differ");
        await scrivi(1, ZIP);
        await p.attendi(`!${disattivo}`);

        // In clear the ZIP fields go and the warning names the Bunch; back to the ZIP.
        await p.valuta("document.querySelector('dialog[open] input[value=chiaro]').click()");
        assert.match(await dialogo(), /Il file conterrà TUTTE le password di «Prova» in chiaro:/);
        await p.valuta("document.querySelector('dialog[open] input[value=zip]').click()");
        await p.attendi(`!${disattivo}`);

        risponde(esportato());
        await p.clicca("Esporta");
        await attendiNotifica("/Esportati 1 login in /");
        assert.match(await notifica(), /Il file è cifrato: tieni da parte la password dello ZIP\./);
        assert.ok(existsSync(esportato()));
        assert.equal(readFileSync(esportato()).subarray(0, 2).toString(), "PK");
        assert.equal(statSync(esportato()).mode & 0o077, 0, "readable by its owner only");
        assert.equal(await p.valuta("[...document.querySelectorAll('input')].some((i) => i.value !== '')"), false);
    });

    test("a wrong Bunch password at export is said in the Bunch's own words, and nothing is written", async () => {
        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Altre azioni per Prova");
        await p.clicca("Esporta…");
        await p.clicca("JSON");
        await p.attendi("/Esporta JSON/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        await p.valuta("document.querySelector('dialog[open] input[value=chiaro]').click()");
        await p.valuta("document.querySelectorAll('dialog[open] input[type=password]')[2].focus()");
        await p.cdp.Input.insertText({ text: "non-e-la-password" });
        await p.valuta("document.querySelector('dialog[open] input[type=checkbox]').click()");
        await p.attendi("!document.querySelector('dialog[open] button[type=submit]').disabled");
        const dove = join(casa, "sbagliata.json");
        risponde(dove);
        await p.clicca("Esporta");
        await attendiNotifica("/Password sbagliata\\./");
        assert.doesNotMatch(await notifica(), /Non riuscito/);
        assert.ok(!existsSync(dove));
    });

    test("the exported ZIP imported back asks its password and creates nothing", async () => {
        await p.valuta("location.hash = '#/login'");
        risponde(esportato());
        await p.clicca("Menu");
        await p.clicca("Importa un file esportato…");
        await p.attendi("document.activeElement?.id === 'zip-pw'", 20000);
        assert.match(await dialogo(), /«esportazione\.zip» è un archivio ZIP cifrato/);
        await p.cdp.Input.insertText({ text: ZIP });
        await p.clicca("Apri");
        await p.attendi("/Importare 1 login\\?/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 20000);
        assert.match(await dialogo(), /Dal file «esportazione\.zip» \(JSON\): 1 login con 2 elementi, di cui 0 obsoleti\./);
        await p.clicca("Importa");
        await attendiNotifica("/Importazione: 0 creati/");
        assert.equal(login().length, 1);
    });

    test("a wrong ZIP password is said as such, and cancelling the preview imports nothing", async () => {
        risponde(esportato());
        await p.clicca("Menu");
        await p.clicca("Importa un file esportato…");
        await p.attendi("document.activeElement?.id === 'zip-pw'", 20000);
        await p.cdp.Input.insertText({ text: "non-e-questa" });
        await p.clicca("Apri");
        await attendiNotifica("/Password dello ZIP sbagliata, o archivio rovinato\\./");

        const csv = join(casa, "altro.csv");
        writeFileSync(csv, "descrizione\nBanca\n");
        risponde(csv);
        await p.clicca("Menu");
        await p.clicca("Importa un foglio Excel o Google…");
        await p.attendi("/Importare 1 login\\?/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 20000);
        await p.clicca("Annulla");
        await p.attendi("document.querySelector('dialog[open]') === null");
        assert.equal(login().length, 1);
        // What was read is gone: nothing is left to import.
        assert.match((await p.comando("importa_esegui")).errore ?? "", /Niente da importare/);
    });

    test("a file deposited into the closed Bunch is applied at the next opening and listed", async () => {
        const csv = join(casa, "deposito.csv");
        writeFileSync(csv, "codice,descrizione\nd1,Deposito di Bruno\n");
        await p.premi("l", 2);
        await p.attendi("location.hash === '#/cassaforti'");
        risponde(csv);
        await p.clicca("Altre azioni per Prova");
        await p.clicca("Deposita un file senza aprire…");
        await p.attendi("/Depositare 1 login\\?/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 20000);
        assert.match(await dialogo(), /non si potrà più leggerlo/);
        await p.clicca("Deposita");
        await attendiNotifica("/Deposito scritto in «.*»: lo porto anche alle altre repliche/");

        await p.apriBunch("Prova");
        // Applied once the replicas are aligned after the opening, in the background.
        await p.attendi("/Deposito di Bruno/.test(document.body.innerText)", 45000);
        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Altre azioni per Prova");
        await p.clicca("Depositi ricevuti");
        await p.attendi("/1 creati, 0 aggiornati, 0 rifiutati/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 20000);
        assert.match(await dialogo(), /da [^,]+, \d/);
        await p.clicca("Chiudi");
    });
});
