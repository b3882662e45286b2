// Two people share a Bunch, each at their own window with their own data folder: Bea asks to
// join (her name, a password of her own, the code and the fingerprint to read aloud), Anna
// approves typing the fingerprint she heard, and Bea, with the replica file Anna shares, opens
// the Bunch with her own password once she has compared the founder's fingerprint.

import assert from "node:assert/strict";
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { PASSWORD, Programma, cli } from "./programma.mjs";

const PASSWORD_BEA = "gabbiano-ombrello-tastiera-77";

describe("users and invitations", () => {
    let casa;
    let datiAnna;
    let datiBea;
    let file;
    let scelteBea;
    let anna;
    let bea;
    // What Bea sends and reads aloud, and what Anna reads back to her.
    let codice;
    let improntaBea;
    let improntaFondatore;

    before(async () => {
        casa = mkdtempSync(join(tmpdir(), "tovrin-utenti-"));
        datiAnna = join(casa, "anna");
        datiBea = join(casa, "bea");
        mkdirSync(join(casa, "condivisa"));
        file = join(casa, "condivisa", "famiglia.tovrin");
        cli(datiAnna, "crea", file, "--etichetta", "Famiglia", "--kdf-ops", "1", "--kdf-mem", "8192");
        cli(datiAnna, "aggiungi", "Famiglia", "--descrizione", "Luce e gas", "--organizzazione", "Enel");
        cli(datiAnna, "aggiungi", "Famiglia", "--descrizione", "Conto di casa", "--organizzazione", "Banca");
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
    const notifica = (p) => p.valuta("document.querySelector('.notifica')?.innerText ?? ''");
    // The field whose label reads etichetta, focused, its text selected.
    const scriviIn = async (p, etichetta, testo) => {
        await p.valuta(`(() => {
            const l = [...document.querySelectorAll('dialog[open] label')].find((e) => e.textContent.trim() === ${JSON.stringify(etichetta)});
            const c = document.getElementById(l.htmlFor);
            c.focus();
            c.select?.();
        })()`);
        await p.cdp.Input.insertText({ text: testo });
    };
    const spunta = (p, testo) =>
        p.cliccaElemento(
            `[...document.querySelectorAll('dialog[open] label.spunta')].find((e) => e.textContent.includes(${JSON.stringify(testo)}))?.querySelector('input')`,
        );
    const disabilitato = (p, testo) =>
        p.valuta(
            `[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === ${JSON.stringify(testo)})?.disabled`,
        );

    test("Bea prepares her request in her window: a code to send and a fingerprint to read aloud", async () => {
        await bea.clicca("Chiedi di entrare in un Bunch");
        await bea.attendi("/Qualcuno ti vuole nel suo Bunch\\?/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        assert.equal(await bea.valuta("document.activeElement.maxLength"), 60, "the name comes first");
        await bea.cdp.Input.insertText({ text: "Bea" });
        await scriviIn(bea, "La tua password per quel Bunch", "corta");
        await bea.attendi("/Ancora debole/.test(document.querySelector('dialog[open]').innerText)");
        await scriviIn(bea, "La tua password per quel Bunch", PASSWORD_BEA);
        await bea.attendi("/Robusta \\(\\d+ bit stimati\\)/.test(document.querySelector('dialog[open]').innerText)");
        await scriviIn(bea, "Ripeti la password", PASSWORD_BEA.slice(0, -1));
        await bea.attendi("/Le due password non coincidono\\./.test(document.querySelector('dialog[open]').innerText)");
        assert.doesNotMatch(await dialogo(bea), /Robusta/, "the mismatch takes the strength line's place");
        await bea.cdp.Input.insertText({ text: PASSWORD_BEA.slice(-1) });
        await bea.attendi("/Robusta/.test(document.querySelector('dialog[open]').innerText)");
        assert.equal(await disabilitato(bea, "Prepara il codice"), true, "not before the box is ticked");
        await spunta(bea, "Ho capito: se dimentico questa password");
        await bea.attendi("!document.querySelector('dialog[open] button[type=submit]').disabled");
        await bea.clicca("Prepara il codice");

        await bea.attendi("/La tua richiesta/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 20000);
        const testo = await dialogo(bea);
        assert.match(testo, /1\. Manda questo codice a chi ti invita/);
        assert.match(testo, /4\. Alla prima apertura ti mostro l'impronta del fondatore/);
        codice = await bea.valuta("document.querySelector('dialog[open] textarea').value");
        improntaBea = await bea.valuta("document.querySelector('dialog[open] .impronta-grande').textContent");
        assert.match(codice, /^tovrin-richiesta\/1:[A-Za-z0-9_-]+$/);
        assert.ok(improntaBea.length >= 8, improntaBea);
        // Nothing left of the password anywhere on the page.
        assert.equal(await bea.valuta(`document.documentElement.outerHTML.includes(${JSON.stringify(PASSWORD_BEA)})`), false);
        assert.equal(await bea.valuta("[...document.querySelectorAll('input[type=password]')].some((i) => i.value !== '')"), false);

        await bea.clicca("Copia il codice");
        await bea.attendi("/Copiato/.test(document.querySelector('.notifica')?.innerText ?? '')");
        assert.deepEqual((await bea.comando("prova_appunti", { atteso: codice })).valore?.uguale, true);
        await bea.clicca("Fatto");
        await bea.attendi("document.querySelector('dialog[open]') === null");
    });

    test("Anna invites: the pasted code reads, a wrong fingerprint is refused, the one she heard lets Bea in", async () => {
        await anna.apriBunch("Famiglia");
        await anna.valuta("location.hash = '#/cassaforti'");
        await anna.clicca("Altre azioni per Famiglia");
        await anna.clicca("Invita…");
        await anna.attendi("/Invita in «Famiglia»/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        assert.equal(await anna.valuta("document.activeElement.tagName"), "TEXTAREA");
        // Not a code yet.
        await anna.cdp.Input.insertText({ text: "ciao" });
        await anna.attendi("/Non è un codice di richiesta di tovrin\\./.test(document.querySelector('dialog[open]').innerText)");
        assert.equal(await disabilitato(anna, "Approva"), true);
        // As it came by mail: broken over lines.
        const incollato = codice.match(/.{1,40}/g).join("\n  ");
        await scriviIn(anna, "Codice di richiesta", incollato);
        await anna.attendi("/Richiesta di «Bea»\\./.test(document.querySelector('dialog[open]').innerText)");
        assert.equal(await anna.valuta("document.querySelector('dialog[open] .impronta-grande').textContent"), improntaBea);
        assert.equal(await anna.valuta("document.getElementById('perm-invita').checked"), false);
        assert.equal(await anna.valuta("document.getElementById('perm-amministra').checked"), false);

        // Ticking the box is not enough: what she heard must be typed, and the engine compares it.
        await spunta(anna, "L'impronta che mi ha detto è IDENTICA a questa");
        assert.equal(await disabilitato(anna, "Approva"), true);
        const sbagliata = improntaBea.replace(/[0-9A-Z]$/, (c) => (c === "7" ? "8" : "7"));
        await scriviIn(anna, "L'impronta che ti ha letto", sbagliata);
        await anna.clicca("Approva");
        await anna.attendi("/Non riuscito: L'impronta non corrisponde a quella della richiesta/.test(document.querySelector('dialog[open]')?.innerText ?? '')", 20000);
        assert.equal(JSON.parse(cli(datiAnna, "utenti", "Famiglia", "--json")).length, 0, "nobody was let in");

        // As heard over the phone: lower case, spaced out.
        await scriviIn(anna, "L'impronta che ti ha letto", improntaBea.toLowerCase().replaceAll("-", " "));
        await anna.clicca("Approva");
        await anna.attendi("/Fatto\\. Ora condividi con lei il file del Bunch/.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        improntaFondatore = /leggigliela a voce, (.+)\.$/.exec(await notifica(anna))?.[1];
        assert.ok(improntaFondatore, await notifica(anna));

        // The card tells who is in, and the file says so too.
        await anna.attendi("/2 utenti: /.test(document.querySelector('.scheda-bunch-utenti')?.innerText ?? '')");
        const riga = await anna.valuta("document.querySelector('.scheda-bunch-utenti-testo').textContent");
        assert.equal(riga, `2 utenti: Proprietario (tu), Bea · ${improntaFondatore}`);
        const utenti = JSON.parse(cli(datiAnna, "utenti", "Famiglia", "--json"));
        const nuova = utenti.find((u) => u.nome === "Bea");
        assert.equal(nuova?.impronta, improntaBea);
        assert.deepEqual(nuova?.permessi, { invita: false, amministra: false });
        assert.ok(readFileSync(file).includes("acc/"), "her access block is in the shared file");
    });

    test("Anna's users dialog: who is in, with what, and Bea's permissions changed", async () => {
        await anna.clicca("Utenti…");
        await anna.attendi("/Utenti di «Famiglia»/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        const righe = await anna.valuta("[...document.querySelectorAll('dialog[open] .riga-utente')].map((r) => r.innerText)");
        assert.equal(righe.length, 2);
        assert.match(righe[0], /Proprietario \(tu\)\nfondatore: tutti i permessi/);
        assert.match(righe[1], /Bea\nnessun permesso sul Bunch/);
        assert.ok(righe[1].includes(improntaBea));
        assert.match(await dialogo(anna), /Epoca della chiave del Bunch: 0\./);
        assert.deepEqual(
            await anna.valuta("[...document.querySelectorAll('dialog[open] .riga-utente')].map((r) => [...r.querySelectorAll('button')].map((b) => b.textContent))"),
            [[], ["Permessi…", "Revoca…"]],
            "only on Bea's row",
        );

        await anna.clicca("Permessi…");
        await anna.attendi("/Permessi di «Bea»/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        await anna.cliccaElemento("document.getElementById('perm-invita')");
        await anna.clicca("Salva");
        await anna.attendi("/Permessi aggiornati\\./.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);
        const bea = JSON.parse(cli(datiAnna, "utenti", "Famiglia", "--json")).find((u) => u.nome === "Bea");
        assert.deepEqual(bea.permessi, { invita: true, amministra: false });
    });

    test("Bea adds the shared file and opens it with her own password, once the founder's fingerprint is confirmed", async () => {
        appendFileSync(scelteBea, `${file}\n`);
        await bea.clicca("Aggiungi una replica esistente");
        await bea.clicca("File sul disco…");
        await bea.attendi("document.querySelectorAll('.scheda-bunch').length === 1", 20000);

        const apri = async () => {
            await bea.clicca("Apri Famiglia");
            await bea.attendi("document.activeElement?.type === 'password'");
            await bea.cdp.Input.insertText({ text: PASSWORD_BEA });
            await bea.premi("Enter");
            await bea.attendi("/Primo ingresso in «Famiglia»/.test(document.querySelector('dialog[open]:last-of-type')?.innerText ?? '')", 20000);
        };
        // Not the same as what Anna reads her: she does not open.
        await apri();
        assert.equal(await bea.valuta("document.querySelector('dialog[open]:last-of-type .impronta-grande').textContent"), improntaFondatore);
        assert.equal(await disabilitato(bea, "Apri"), true);
        await bea.clicca("Annulla");
        await bea.attendi("/Apertura annullata: l'impronta del fondatore non è stata confermata\\./.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        assert.equal(await bea.valuta("window.tovrin.app.foto.aperta"), null);
        await bea.clicca("Annulla");

        await apri();
        await spunta(bea, "L'impronta che mi ha detto è IDENTICA a questa");
        await bea.clicca("Apri");
        await bea.attendi("location.hash.startsWith('#/login')", 20000);
        await bea.attendi("document.querySelectorAll('.riga-login').length === 2", 20000);
        const titoli = await bea.valuta("[...document.querySelectorAll('.riga-login-titolo')].map((t) => t.textContent).sort()");
        assert.deepEqual(titoli, ["Conto di casa", "Luce e gas"]);

        // Her card: the same two people, herself marked, with her own fingerprint.
        await bea.attendi("window.tovrin.app.foto.sincronia.fase !== 'in-corso'", 20000);
        await bea.valuta("location.hash = '#/cassaforti'");
        await bea.attendi("document.querySelector('.scheda-bunch-utenti-testo') !== null");
        assert.equal(
            await bea.valuta("document.querySelector('.scheda-bunch-utenti-testo').textContent"),
            `2 utenti: Proprietario, Bea (tu) · ${improntaBea}`,
        );
        // With the invite permission Anna gave her, she may invite; never change permissions.
        await bea.clicca("Altre azioni per Famiglia");
        const voci = await bea.valuta("[...document.querySelectorAll('[role=menuitem]')].map((v) => v.textContent.trim())");
        assert.ok(voci.includes("Utenti…") && voci.includes("Invita…"), voci.join(", "));
        assert.ok(!voci.includes("Attiva gli utenti (prova)…"));
        await bea.premi("Escape");
        await bea.clicca("Utenti…");
        await bea.attendi("/Utenti di «Famiglia»/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        assert.equal(await bea.valuta("document.querySelectorAll('dialog[open] .riga-utente button').length"), 0);
        assert.match(await dialogo(bea), /Bea \(tu\)\ninvita/);
        await bea.clicca("Chiudi");
    });
});
