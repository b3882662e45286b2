// Anna and Bea share a Bunch, each at their own window with their own data folder and one
// replica file between them: Anna shares a private login with Bea, who sees it and may only
// read it; Bea leaves taking her own login into a new Bunch of hers; Anna, as administrator,
// then shuts her out.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { CLI, Programma, cli } from "./programma.mjs";

const PASSWORD_BEA = "gabbiano-ombrello-tastiera-77";
const PASSWORD_NUOVA = "lanterna-pozzanghera-violino-58";
const KDF = ["--kdf-ops", "1", "--kdf-mem", "8192"];

// tovrin-cli at Bea's device, with her password.
function cliBea(dati, ...argomenti) {
    return execFileSync(CLI, argomenti, {
        env: { ...process.env, TOVRIN_DATI: dati, TOVRIN_PASSWORD: PASSWORD_BEA, LC_ALL: "C.UTF-8" },
        encoding: "utf8",
        stdio: ["ignore", "pipe", "pipe"],
    });
}

describe("sharing, leaving and removing users", () => {
    let casa;
    let datiAnna;
    let datiBea;
    let file;
    let suoi;
    let scelteBea;
    let anna;
    let bea;
    let idBea;

    before(async () => {
        casa = mkdtempSync(join(tmpdir(), "tovrin-condivisione-"));
        datiAnna = join(casa, "anna");
        datiBea = join(casa, "bea");
        mkdirSync(join(casa, "condivisa"));
        suoi = join(casa, "suoi");
        mkdirSync(suoi);
        file = join(casa, "condivisa", "famiglia.tovrin");
        // Anna's Bunch with users on, and Bea let in as the CLI does it.
        cli(datiAnna, "crea", file, "--etichetta", "Famiglia", ...KDF);
        cli(datiAnna, "aggiungi", "Famiglia", "--descrizione", "Luce e gas", "--codice", "luce");
        cli(datiAnna, "utenti", "attiva", "Famiglia", "--nome", "Anna");
        const [codice, impronta] = cliBea(datiBea, "richiesta", "--nome", "Bea", ...KDF).trim().split("\n");
        cli(datiAnna, "utenti", "approva", "Famiglia", codice, "--impronta", impronta);
        const utenti = JSON.parse(cli(datiAnna, "utenti", "Famiglia", "--json"));
        idBea = utenti.find((u) => u.nome === "Bea").id;
        const fondatore = utenti.find((u) => u.fondatore).impronta;
        // Anna's private login, and one of Bea's.
        cli(datiAnna, "aggiungi", "Famiglia", "--descrizione", "Posta di Anna", "--codice", "posta");
        cliBea(datiBea, "aggiungi", file, "--descrizione", "Bici di Bea", "--codice", "bici", "--fondatore", fondatore);

        scelteBea = join(casa, "scelte-bea");
        writeFileSync(scelteBea, "");
        [anna, bea] = await Promise.all([
            Programma.avvia([], { ambiente: { TOVRIN_DATI: datiAnna, LC_ALL: "it_IT.UTF-8" } }),
            Programma.avvia([], { ambiente: { TOVRIN_DATI: datiBea, TOVRIN_TEST_SCELTE: scelteBea, LC_ALL: "it_IT.UTF-8" } }),
        ]);
        await Promise.all([anna.collega(), bea.collega()]);
    });
    after(async () => {
        await Promise.all([anna?.chiudi(), bea?.chiudi()]);
        rmSync(casa, { recursive: true, force: true });
    });

    const dialogo = (p) => p.valuta("document.querySelector('dialog[open]:last-of-type')?.innerText ?? ''");
    const inDialogo = (p, re, limiteMs = 10000) =>
        p.attendi(`${re}.test(document.querySelector('dialog[open]:last-of-type')?.innerText ?? '')`, limiteMs);
    const notifica = (p, re, limiteMs = 20000) =>
        p.attendi(`${re}.test(document.querySelector('.notifica')?.innerText ?? '')`, limiteMs);
    const lineaChi = (p) => p.valuta("document.querySelector('.chi-lo-vede-testo')?.textContent ?? null");
    const apriLogin = async (p, titolo) => {
        await p.valuta("location.hash = '#/login'");
        await p.attendi(`[...document.querySelectorAll('.riga-login-titolo')].some((t) => t.textContent === ${JSON.stringify(titolo)})`, 20000);
        await p.cliccaElemento(
            `[...document.querySelectorAll('.riga-login-titolo')].find((t) => t.textContent === ${JSON.stringify(titolo)})`,
        );
        await p.attendi(`document.querySelector('.scheda-login-titolo')?.textContent === ${JSON.stringify(titolo)}`);
    };
    const titoli = (p) => p.valuta("[...document.querySelectorAll('.riga-login-titolo')].map((t) => t.textContent).sort()");

    test("Anna shares her private login with Bea, who sees it and may only read it", async () => {
        await anna.apriBunch("Famiglia");
        await apriLogin(anna, "Posta di Anna");
        assert.equal(await lineaChi(anna), "Chi lo vede: Privato: lo vedi solo tu.");
        await apriLogin(anna, "Luce e gas");
        assert.equal(
            await lineaChi(anna),
            "Chi lo vede: Di tutto il Bunch: lo vedono tutti gli utenti (login di prima degli utenti).",
        );
        assert.equal(await anna.valuta("document.querySelector('.chi-lo-vede button')"), null, "not hers to share");

        await apriLogin(anna, "Posta di Anna");
        await anna.clicca("Condividi…");
        await inDialogo(anna, "/«Lettura»: lo vede e lo copia/");
        assert.equal(await anna.valuta("document.querySelectorAll('dialog[open] .riga-condivisione').length"), 1, "only Bea");
        const scelta = "document.querySelector('dialog[open] select[aria-label=\"Accesso di Bea\"]')";
        assert.equal(await anna.valuta(`${scelta}.value`), "nessuno");
        // By keyboard: the next choice is «lettura».
        await anna.valuta(`${scelta}.focus()`);
        await anna.premi("ArrowDown");
        assert.equal(await anna.valuta(`${scelta}.selectedOptions[0].textContent`), "lettura");
        await anna.clicca("Salva");
        await notifica(anna, "/Fatto: chi lo vede è aggiornato\\./");
        await anna.attendi("document.querySelector('.chi-lo-vede-testo')?.textContent === 'Chi lo vede: Di te, condiviso con: Bea (lettura).'");
        // What the file says, read by the CLI on Anna's device.
        const visto = JSON.parse(cli(datiAnna, "mostra", "Famiglia", "posta", "--json")).chiLoVede;
        assert.deepEqual(visto.accesso, [{ id: idBea, nome: "Bea", accesso: "lettura", tolto: false }]);

        // Bea, with the same file.
        // Unless her terminal already made it known on her device.
        if ((await bea.valuta("document.querySelectorAll('.scheda-bunch').length")) === 0) {
            appendFileSync(scelteBea, `${file}\n`);
            await bea.clicca("Aggiungi una replica esistente");
            await bea.clicca("File sul disco…");
        }
        await bea.attendi("document.querySelectorAll('.scheda-bunch').length === 1", 20000);
        await bea.clicca("Apri Famiglia");
        await bea.attendi("document.activeElement?.type === 'password'");
        await bea.cdp.Input.insertText({ text: PASSWORD_BEA });
        await bea.premi("Enter");
        await bea.attendi("location.hash.startsWith('#/login')", 20000);
        await bea.attendi("window.tovrin.app.foto.sincronia.fase !== 'in-corso'", 20000);
        await bea.attendi("document.querySelectorAll('.riga-login').length === 3", 20000);
        assert.deepEqual(await titoli(bea), ["Bici di Bea", "Luce e gas", "Posta di Anna"]);
        await apriLogin(bea, "Posta di Anna");
        assert.equal(await lineaChi(bea), "Chi lo vede: Di Anna, condiviso con: Bea (lettura). Tu puoi solo leggerlo.");
        assert.equal(
            await bea.valuta("[...document.querySelectorAll('.scheda-login a.bottone')].some((a) => a.textContent.includes('Modifica'))"),
            false,
            "nothing to edit",
        );
        assert.equal(await bea.valuta("document.querySelector('.chi-lo-vede button')"), null);
        await apriLogin(bea, "Bici di Bea");
        assert.equal(await lineaChi(bea), "Chi lo vede: Privato: lo vedi solo tu.");
        // Her share dialog names Anna.
        await bea.clicca("Condividi…");
        await inDialogo(bea, /«Lettura»/.toString());
        assert.equal(await bea.valuta("document.querySelector('dialog[open] select').getAttribute('aria-label')"), "Accesso di Anna");
        await bea.clicca("Annulla");
    });

    test("Bea leaves with her own login and lands in her new Bunch", async () => {
        await bea.valuta("location.hash = '#/cassaforti'");
        await bea.clicca("Altre azioni per Famiglia");
        const voci = await bea.valuta("[...document.querySelectorAll('[role=menuitem]')].map((v) => v.textContent.trim())");
        assert.ok(voci.includes("Esci dal Bunch…"), voci.join(", "));
        assert.ok(!voci.includes("Rendi privati i login di tutti…"), "only the founder's");
        await bea.clicca("Esci dal Bunch…");
        await inDialogo(bea, "/Uscire da «Famiglia»\\?/");
        const testo = await dialogo(bea);
        assert.match(testo, /Il login di cui sei il proprietario va in un Bunch nuovo, tutto tuo/);
        assert.match(testo, /Può essere la stessa password che usi in questo Bunch\./);
        assert.equal(await bea.valuta("document.activeElement.type"), "password", "the password first");
        const esci = "[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === 'Esci e porta via i login')";
        await bea.cdp.Input.insertText({ text: "corta" });
        await inDialogo(bea, "/Ancora debole/");
        assert.equal(await bea.valuta(`${esci}.disabled`), true, "not with a weak password");
        await bea.valuta("document.activeElement.select()");
        await bea.cdp.Input.insertText({ text: PASSWORD_NUOVA });
        await inDialogo(bea, "/Robusta/");
        assert.equal(await bea.valuta("document.querySelector('dialog[open] input:not([type=password])').value"), "I miei login");
        await bea.attendi(`!${esci}.disabled`);
        await bea.clicca("Esci e porta via i login");

        appendFileSync(scelteBea, `${suoi}\n`);
        await inDialogo(bea, "/Dove metto il Bunch\\?/");
        await bea.clicca("Cartella sul disco…");
        await notifica(bea, "/Fatto: login portati nel Bunch nuovo «I miei login», ora aperto: 1\\./", 30000);
        await bea.attendi("location.hash.startsWith('#/login')");
        await bea.attendi("document.querySelectorAll('.riga-login').length === 1", 20000);
        assert.deepEqual(await titoli(bea), ["Bici di Bea"]);
        assert.equal(await bea.valuta("window.tovrin.app.foto.aperta.etichetta"), "I miei login");
        assert.equal(await bea.valuta(`document.documentElement.outerHTML.includes(${JSON.stringify(PASSWORD_NUOVA)})`), false);

        // The new file is where she said, and opens with her new password.
        const nuovi = readdirSync(suoi);
        assert.equal(nuovi.length, 1, nuovi.join(", "));
        const elenco = execFileSync(CLI, ["elenca", join(suoi, nuovi[0])], {
            env: { ...process.env, TOVRIN_DATI: join(casa, "verifica"), TOVRIN_PASSWORD: PASSWORD_NUOVA, LC_ALL: "C.UTF-8" },
            encoding: "utf8",
        });
        assert.match(elenco, /bici\tBici di Bea/);
        // In the shared file she is out, her login gone.
        const utenti = JSON.parse(cli(datiAnna, "utenti", "Famiglia", "--json"));
        assert.equal(utenti.find((u) => u.id === idBea)?.uscito, true);
        assert.doesNotMatch(cli(datiAnna, "elenca", "Famiglia"), /bici/);
    });

    test("Anna, as administrator, shuts the door on Bea and the users list says she was removed", async () => {
        await anna.valuta("location.hash = '#/cassaforti'");
        // Her window learns of the leaving from the shared file.
        await anna.clicca("Altre azioni per Famiglia");
        await anna.clicca("Sincronizza ora");
        await notifica(anna, "/Tutte le repliche sono allineate/");
        await anna.clicca("Utenti…");
        await inDialogo(anna, "/Utenti di «Famiglia»/");
        await anna.attendi("/uscito dal Bunch/.test(document.querySelector('dialog[open]').innerText)");
        assert.doesNotMatch(await dialogo(anna), /Esci dal Bunch…/, "the founder does not leave");
        const bottoni = await anna.valuta("[...document.querySelectorAll('dialog[open] .riga-utente button')].map((b) => b.textContent)");
        assert.deepEqual(bottoni, ["Revoca…"], "no «Permessi…» for one who left");
        await anna.clicca("Revoca…");
        await inDialogo(anna, "/Chiudere la porta a «Bea»\\?/");
        assert.match(await dialogo(anna), /cambia le password dei login che conosceva/);
        await anna.clicca("Revoca");
        await notifica(anna, "/«Bea» non fa più parte del Bunch\\. Consiglio: cambia le password dei login che vedeva\\./");

        await anna.clicca("Utenti…");
        await inDialogo(anna, "/Utenti di «Famiglia»/");
        const righe = await anna.valuta("[...document.querySelectorAll('dialog[open] .riga-utente')].map((r) => r.innerText)");
        assert.match(righe[1], /Bea\nnessun permesso sul Bunch · tolto dal Bunch/);
        assert.equal(await anna.valuta("document.querySelectorAll('dialog[open] .riga-utente button').length"), 0);
        assert.match(await dialogo(anna), /Epoca della chiave del Bunch: 1\./);
        await anna.clicca("Chiudi");
        const utenti = JSON.parse(cli(datiAnna, "utenti", "Famiglia", "--json"));
        assert.equal(utenti.find((u) => u.id === idBea)?.revocato, true);
        assert.ok(existsSync(file));
    });
});
