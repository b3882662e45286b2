import assert from "node:assert/strict";
import { test } from "node:test";

import { impostaLingua } from "../src/messaggi";
import type { Allineamento, VoceAllineamento } from "../src/shell/stato";
import { contenutoSync, decidi, memoriaIniziale, rimedio, type Memoria } from "../src/views/esito_sync";

const T0 = 1_000_000;

function voce(campi: Partial<VoceAllineamento> = {}): VoceAllineamento {
    return {
        id: "c1",
        descrizione: "/casa.tovrin",
        tipo: "disco",
        occasionale: false,
        stato: "allineata",
        ricevuti: 0,
        errore: null,
        causa: null,
        ...campi,
    };
}

function corsa(campi: Partial<Allineamento> = {}): Allineamento {
    return {
        idBunch: "b",
        etichetta: "Casa",
        iniziata: T0,
        finita: null,
        passo: "cerco",
        fatto: 0,
        totale: 0,
        origine: "automatica",
        esito: null,
        errore: null,
        copie: [voce()],
        ...campi,
    };
}

const fallita = (iniziata: number, causa = "non-trovata"): Allineamento =>
    corsa({
        iniziata,
        finita: iniziata + 100,
        passo: "fine",
        esito: "parziale",
        copie: [voce(), voce({ id: "c2", stato: "irraggiungibile", causa, errore: "manca" })],
    });

// Feeds the runs one after another at the given times, as redraws would, and answers what
// each redraw decided.
function sequenza(passi: Array<[Allineamento | null, number, ((m: Memoria) => Memoria)?]>): boolean[] {
    let m = memoriaIniziale();
    return passi.map(([a, adesso, cambia]) => {
        if (cambia !== undefined) m = cambia(m);
        const d = decidi(a, true, m, adesso);
        m = d.memoria;
        return d.visibile;
    });
}

test("visibility while running: a user's at once, an automatic one after 350 ms", () => {
    const utente = corsa({ origine: "utente" });
    assert.deepEqual(decidi(utente, true, memoriaIniziale(), T0).visibile, true);
    const presto = decidi(corsa(), true, memoriaIniziale(), T0 + 100);
    assert.deepEqual([presto.visibile, presto.ridisegnaTra], [false, 250]);
    assert.equal(decidi(corsa(), true, memoriaIniziale(), T0 + 350).visibile, true);
    assert.equal(decidi(corsa(), false, memoriaIniziale(), T0 + 5000).visibile, false, "its Bunch is gone");
    assert.equal(decidi(null, true, memoriaIniziale(), T0).visibile, false);
});

test("a successful user run stays 6 s after it ends; an automatic one never shows", () => {
    const fine = T0 + 2000;
    const ok = corsa({ origine: "utente", finita: fine, passo: "fine", esito: "ok" });
    const subito = decidi(ok, true, memoriaIniziale(), fine + 1000);
    assert.deepEqual([subito.visibile, subito.ridisegnaTra], [true, 5000]);
    assert.equal(decidi(ok, true, memoriaIniziale(), fine + 6000).visibile, false);
    assert.equal(decidi({ ...ok, origine: "automatica" }, true, memoriaIniziale(), fine).visibile, false);
    // Forced by the header's button: it stays, with no timer to hide it.
    const forzata = decidi(ok, true, { ...memoriaIniziale(), forzataPer: T0 }, fine + 60_000);
    assert.deepEqual([forzata.visibile, forzata.ridisegnaTra], [true, null]);
});

test("a failed user run stays until closed, and only that run is closed", () => {
    const ko = { ...fallita(T0), origine: "utente" as const };
    const chiudi = (m: Memoria): Memoria => ({ ...m, chiusaPer: T0 });
    assert.deepEqual(sequenza([[ko, T0 + 60_000], [ko, T0 + 61_000, chiudi]]), [true, false]);
    const dopo = { ...ko, iniziata: T0 + 90_000, finita: T0 + 90_100 };
    assert.deepEqual(sequenza([[ko, T0 + 200, chiudi], [dopo, T0 + 90_200]]), [false, true]);
});

test("an automatic failure shows once per distinct outcome", () => {
    const chiudi = (corsaChiusa: number) => (m: Memoria): Memoria => ({ ...m, chiusaPer: corsaChiusa });
    const t1 = T0;
    const t2 = T0 + 5000;
    const t3 = T0 + 20_000;
    assert.deepEqual(
        sequenza([
            [fallita(t1), t1 + 200],
            [fallita(t1), t1 + 1000, chiudi(t1)],
            // The same outcome again: not shown, neither while it runs nor when it ends.
            [corsa({ iniziata: t2 }), t2 + 50],
            [fallita(t2), t2 + 200],
            // Another cause is another outcome.
            [fallita(t3, "permesso"), t3 + 200],
        ]),
        [true, false, false, false, true],
    );
    // Left open, it stays while the outcome repeats.
    assert.deepEqual(sequenza([[fallita(t1), t1 + 200], [fallita(t2), t2 + 400]]), [true, true]);
});

test("the panel's lines: title, bar and phase while running", () => {
    impostaLingua("it");
    const casi: Array<[Partial<Allineamento>, number | null, string | null]> = [
        [{ passo: "cerco" }, null, "Cerco le repliche…"],
        [{ passo: "elenchi", fatto: 3, totale: 2 }, 0.5, "Leggo gli elenchi dei file: 1 di 2 repliche."],
        [{ passo: "copio", fatto: 3, totale: 4 }, 0.75, "Copio i file mancanti: 3 di 4."],
        [{ passo: "copio", fatto: 0, totale: 0 }, null, "Nessun file da copiare."],
        [{ passo: "controllo" }, null, "Controllo e annoto le repliche…"],
    ];
    for (const [campi, frazione, fase] of casi) {
        const c = contenutoSync(corsa(campi), "altro");
        assert.equal(c.titolo, "Sincronizzo «Casa»");
        assert.deepEqual([c.frazione, c.fase], [frazione, fase], JSON.stringify(campi));
    }
    assert.equal(contenutoSync(corsa({ etichetta: "" }), "altro").titolo, "Sincronizzo «Bunch»");
});

test("the panel's lines when finished: outcome, time, files, causes and remedies", () => {
    impostaLingua("it");
    const ok = contenutoSync(
        corsa({ finita: T0 + 2345, passo: "fine", esito: "ok", copie: [voce({ ricevuti: 2 }), voce({ id: "c2", ricevuti: 1 })] }),
        "altro",
    );
    assert.equal(ok.titolo, "«Casa»: tutte le repliche sono allineate");
    assert.equal(ok.frazione, 1);
    assert.match(ok.fine ?? "", /^Finito alle \d\d:\d\d, in 2\.3 s\. 3 file copiati\.$/);
    assert.deepEqual(ok.righe.map((r) => r.testo), ["allineata, 2 file ricevuti", "allineata, 1 file ricevuto"]);
    assert.equal(ok.nota, null);

    const nessuno = contenutoSync(corsa({ finita: T0 + 10, passo: "fine", esito: "ok" }), "altro");
    assert.match(nessuno.fine ?? "", /in meno di un secondo\. Nessun file da copiare: erano già allineate\.$/);

    const ko = contenutoSync(
        corsa({
            finita: T0 + 500,
            passo: "fine",
            esito: "parziale",
            copie: [
                voce({ id: "a", stato: "irraggiungibile", causa: "non-trovata", occasionale: true }),
                voce({ id: "b", stato: "irraggiungibile", causa: "sconosciuta", errore: "EIO strano" }),
                voce({ id: "c", stato: "attesa" }),
            ],
        }),
        "altro",
    );
    assert.equal(ko.titolo, "«Casa»: allineamento parziale");
    assert.deepEqual(ko.righe.map((r) => r.testo), ["non collegata (disco rimovibile)", "problema non riconosciuto", "non controllata"]);
    assert.match(ko.righe[0]?.rimedio ?? "", /^collega il disco o la chiavetta/);
    assert.deepEqual(ko.righe.map((r) => r.dettaglio), [null, "EIO strano", null], "the raw error only when unknown");
    assert.match(ko.nota ?? "", /^Le modifiche non si perdono/);
    assert.equal(contenutoSync(corsa({ finita: T0 + 1, esito: "errore", copie: [] }), "altro").titolo, "«Casa»: allineamento non riuscito");
});

test("permissions: the Mac's settings there, the folder's own elsewhere, in both languages", () => {
    const permesso = { causa: "permesso", occasionale: false, tipo: "disco" };
    impostaLingua("it");
    assert.match(rimedio(permesso, "mac"), /Impostazioni di Sistema/);
    assert.match(rimedio(permesso, "altro"), /su Linux/);
    assert.doesNotMatch(rimedio(permesso, "altro"), /macOS/);
    impostaLingua("en");
    try {
        assert.match(rimedio(permesso, "altro"), /^check the folder's permissions \(on Linux/);
        assert.match(rimedio({ ...permesso, tipo: "browser" }, "altro"), /browser/);
    } finally {
        impostaLingua("it");
    }
});
