// Google Drive end to end: two devices (two data folders), each with a replica on its own
// disk, meet through one replica on a fake Google Drive. The first is the window, which signs
// in and makes the Drive replica; the second is tovrin-cli, which starts from the Drive file
// alone. They edit apart and nothing is lost.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { CLI, PASSWORD, TESTO_NOTIFICHE, cli, finestraConProva } from "./programma.mjs";
import { googleFinto } from "./google_finto.mjs";
import { serviziSuBus } from "./servizi_bus.mjs";

describe("Google Drive", () => {
    let servizi;
    let google;
    let p;
    let casa;
    let scelte;
    let secondo;
    let ambiente;
    before(async () => {
        servizi = await serviziSuBus();
        google = await googleFinto();
        ambiente = { ...servizi.ambiente, ...google.ambiente };
        ({ p, casa, scelte } = await finestraConProva("tovrin-drive-", undefined, ambiente));
        secondo = mkdtempSync(join(tmpdir(), "tovrin-drive-2-"));
    });
    after(async () => {
        await p?.chiudi();
        google?.ferma();
        servizi?.ferma();
        if (casa) rmSync(casa, { recursive: true, force: true });
        if (secondo) rmSync(secondo, { recursive: true, force: true });
    });

    // tovrin-cli on the second device's data folder.
    const cli2 = (...argomenti) =>
        execFileSync(CLI, argomenti, {
            env: { ...process.env, ...ambiente, TOVRIN_DATI: join(secondo, "dati"), TOVRIN_PASSWORD: PASSWORD, LC_ALL: "C.UTF-8" },
            encoding: "utf8",
            stdio: ["ignore", "pipe", "pipe"],
        });

    let idDrive;

    test("the window signs in and makes the Drive replica, which shows where it is", async () => {
        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Crea una replica");
        await p.clicca("Google Drive (online)");
        await p.attendi(`/Replica creata e allineata\\./.test(${TESTO_NOTIFICHE})`, 30000);
        const file = await google.file();
        assert.equal(file.length, 1);
        assert.equal(file[0].nome, "Prova.tovrin");
        assert.ok(file[0].dimensione > 100);
        assert.deepEqual(file[0].proprieta, {}, "no busy signal left behind");
        idDrive = file[0].id;
        await p.attendi(`document.body.innerText.includes(${JSON.stringify(idDrive)})`);
        const testo = await p.valuta("document.body.innerText");
        assert.match(testo, /Google Drive \(prova@example\.com\) · Prova\.tovrin/);
        assert.match(testo, /ID Google/);
        assert.match(testo, /per aprirlo serve comunque la password/);

        // Pasting the same file's link back is told in the dialog, which stays open to mend it.
        await p.clicca("Aggiungi una replica esistente");
        await p.clicca("Google Drive (online)");
        await p.clicca("prova@example.com");
        await p.attendi("document.querySelector('dialog[open] input.campo') !== null", 10000);
        await p.cdp.Input.insertText({ text: `guarda qui: https://drive.google.com/file/d/${idDrive}/view` });
        await p.premi("Enter");
        await p.attendi("/è già una replica di «Prova»/.test(document.querySelector('dialog[open] .riga-stato')?.textContent ?? '')", 10000);
        await p.premi("Escape");
    });

    test("a second device starts from the Drive link alone and keeps a disk replica too", () => {
        cli2("google", "accedi", "--account", "prova@example.com");
        const link = `https://drive.google.com/file/d/${idDrive}/view?usp=sharing`;
        cli2("elenca", `drive:prova@example.com:${link}`);
        cli2("replica", "crea", "Prova", join(secondo, "Prova.tovrin"));
        assert.match(cli2("bunch"), /Google Drive \(prova@example\.com\) · Prova/);
    });

    test("edits made apart on both devices all arrive on both", async () => {
        // The window saves a login: the save reaches the Drive replica before it answers.
        await p.valuta("location.hash = '#/login'");
        await p.valuta("document.activeElement?.blur()");
        await p.premi("n");
        await p.attendi("document.activeElement?.id?.startsWith('descrizione')", 10000);
        await p.cdp.Input.insertText({ text: "Dalla finestra" });
        await p.clicca("Salva");
        await p.attendi("/Login creato/.test(document.querySelector('.notifica')?.innerText ?? '')", 20000);

        // Meanwhile the second device saved one of its own, into Drive and its own disk.
        cli2("aggiungi", "Prova", "--descrizione", "Dal secondo");
        assert.match(cli2("elenca", "Prova"), /Dalla finestra/);

        await p.valuta("location.hash = '#/cassaforti'");
        await p.clicca("Altre azioni per Prova");
        await p.clicca("Sincronizza ora");
        await p.attendi(`/Tutte le repliche sono allineate/.test(${TESTO_NOTIFICHE})`, 30000);
        await p.valuta("location.hash = '#/login'");
        await p.attendi("/Dal secondo/.test(document.body.innerText)", 10000);

        // Both devices wrote the Drive file, and neither left its busy signal on.
        const [file] = await google.file();
        assert.ok(file.revisioni >= 3);
        assert.deepEqual(file.proprieta, {});
    });

    // Google's desktop folder keeps only the last writer's file: a Bunch there is used through
    // Drive online. A path of that folder's shape on this disk stands for it.
    const cartellaGoogle = () => {
        const dove = join(casa, "Library", "CloudStorage", "GoogleDrive-prova@example.com", "My Drive");
        mkdirSync(dove, { recursive: true });
        return dove;
    };

    test("a Bunch picked in Google's desktop folder is copied to Drive online, the folder's file untouched", async () => {
        const altrove = join(casa, "Vacanze.tovrin");
        cli(join(casa, "altri-dati"), "crea", altrove, "--etichetta", "Vacanze", "--kdf-ops", "1", "--kdf-mem", "8192");
        const nellaCartella = join(cartellaGoogle(), "Vacanze.tovrin");
        copyFileSync(altrove, nellaCartella);
        const prima = readFileSync(nellaCartella);

        await p.valuta("location.hash = '#/cassaforti'");
        appendFileSync(scelte, `${nellaCartella}\n`);
        await p.clicca("Aggiungi una replica esistente");
        await p.clicca("File sul disco…");
        await p.clicca("prova@example.com");
        await p.attendi(`/ne ho fatto una copia su Google Drive online \\(«Vacanze-online\\.tovrin»\\)/.test(${TESTO_NOTIFICHE})`, 30000);
        assert.ok((await google.file()).some((f) => f.nome === "Vacanze-online.tovrin" && f.dimensione > 100));
        assert.deepEqual(readFileSync(nellaCartella), prima);
        await p.attendi("/Google Drive \\(prova@example\\.com\\) · Vacanze/.test(document.body.innerText)");
    });

    test("a replica in Google's desktop folder moves to Drive online, and only then is left", async () => {
        const trasferimento = join(casa, "trasferimento.tovrin");
        cli(join(casa, "dati"), "trasferimento", "Prova", trasferimento);
        const nellaCartella = join(cartellaGoogle(), "Prova.tovrin");
        copyFileSync(trasferimento, nellaCartella);
        cli(join(casa, "dati"), "replica", "aggiungi", "Prova", nellaCartella);

        await p.valuta("location.hash = '#/cassaforti'");
        await p.attendi("/è nella cartella di Google Drive per il desktop/.test(document.body.innerText)", 15000);
        await p.clicca("Passa a Drive online…");
        await p.attendi("/Prova-online\\.tovrin/.test(document.querySelector('dialog[open]')?.innerText ?? '')");
        await p.clicca("Passa a Drive online");
        await p.clicca("prova@example.com");
        await p.attendi(`/la replica nella cartella è dissociata qui \\(non cancellata\\)/.test(${TESTO_NOTIFICHE})`, 30000);
        assert.ok((await google.file()).some((f) => f.nome === "Prova-online.tovrin"));
        const copie = (await p.valuta("window.tovrin.comando('stato')")).cassaforti.find((b) => b.etichetta === "Prova").copie;
        assert.equal(copie.find((c) => c.rif === nellaCartella).dissociata, true);
        assert.ok(copie.some((c) => c.descrizione.endsWith("Prova-online.tovrin") && c.attiva));
    });
});
