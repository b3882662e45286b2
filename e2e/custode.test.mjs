// The password keeper in the window, against the services it speaks to on a bus of the test's
// own (servizi_bus.mjs).

import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { TESTO_NOTIFICHE, finestraConProva } from "./programma.mjs";
import { serviziSuBus } from "./servizi_bus.mjs";

const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

describe("password keeper", () => {
    let servizi;
    let p;
    let casa;
    before(async () => {
        servizi = await serviziSuBus();
        ({ p, casa } = await finestraConProva("tovrin-custode-", undefined, servizi.ambiente));
    });
    after(async () => {
        await p?.chiudi();
        servizi?.ferma();
        rmSync(casa, { recursive: true, force: true });
    });

    const blocca = async () => {
        await p.clicca("Blocca il Bunch (Ctrl+L)");
        await p.attendi("window.tovrin.app.foto.aperta === null");
        await p.valuta("location.hash = '#/cassaforti'");
    };

    test("switched on, a typed opening keeps the password, and the next opening needs none", async () => {
        await p.valuta("location.hash = '#/impostazioni'");
        await p.attendi("/Sblocco con l'impronta/.test(document.body.innerText)");
        assert.match(await p.valuta("document.body.innerText"), /ogni programma avviato con il tuo utente/);
        await p.clicca("Acceso");
        await p.attendi(`/Acceso: alla prossima apertura di un Bunch con la password/.test(${TESTO_NOTIFICHE})`);

        await blocca();
        await p.apriBunch("Prova");
        await p.attendi(`/Da ora «Prova» si apre con l'impronta\\./.test(${TESTO_NOTIFICHE})`, 20000);

        await blocca();
        await p.clicca("Apri Prova");
        // Tried by itself a moment after the dialog appears: nothing typed.
        await p.attendi("location.hash.startsWith('#/login')", 20000);
        assert.equal(await p.valuta("window.tovrin.app.foto.aperta !== null"), true);
    });

    test("switched off, every kept password is forgotten and the dialog asks for it again", async () => {
        await p.valuta("location.hash = '#/impostazioni'");
        await p.clicca("Spento");
        await p.attendi(`/le password conservate sono state cancellate/.test(${TESTO_NOTIFICHE})`);
        assert.deepEqual(await p.valuta("window.tovrin.comando('biometria_conservati')"), []);
        await blocca();
        await p.clicca("Apri Prova");
        await p.attendi("document.activeElement?.type === 'password'");
        await pausa(400);
        assert.equal(await p.valuta("[...document.querySelectorAll('dialog[open] button')].some((b) => b.textContent.includes(\"Usa l'impronta\") && !b.hidden)"), false);
        await p.clicca("Annulla");
    });
});
