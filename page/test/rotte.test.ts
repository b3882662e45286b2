import assert from "node:assert/strict";
import { test } from "node:test";

import { hashDi, leggiRotta, type Rotta } from "../src/shell/rotte";
import { statoBottoneSync, testoUscita } from "../src/shell/sincronia";
import type { Fotografia } from "../src/shell/stato";
import { impostaLingua } from "../src/messaggi";

test("routes read from the hash, and written back the same", () => {
    const casi: Array<[string, Rotta, string]> = [
        ["", { vista: "cassaforti" }, "#/cassaforti"],
        ["#/cassaforti", { vista: "cassaforti" }, "#/cassaforti"],
        ["#/qualcosa/altro", { vista: "cassaforti" }, "#/cassaforti"],
        ["#login", { vista: "login" }, "#/login"],
        ["#/login/nuovo", { vista: "login", modo: "nuovo" }, "#/login/nuovo"],
        ["#/login/a%2Fb", { vista: "login", rec: "a/b" }, "#/login/a%2Fb"],
        ["#/login/r1/modifica", { vista: "login", rec: "r1", modo: "modifica" }, "#/login/r1/modifica"],
        [
            "#/login/r1/versione/op%207",
            { vista: "login", rec: "r1", modo: "versione", op: "op 7" },
            "#/login/r1/versione/op%207",
        ],
        // A broken escape is kept as it came rather than failing the route.
        ["#/login/%E0%A4%A", { vista: "login", rec: "%E0%A4%A" }, "#/login/%25E0%25A4%25A"],
        ["#/aiuto", { vista: "aiuto" }, "#/aiuto"],
        ["#/aiuto/sincronizzazione", { vista: "aiuto", ancora: "sincronizzazione" }, "#/aiuto/sincronizzazione"],
        ["#/impostazioni", { vista: "impostazioni" }, "#/impostazioni"],
    ];
    for (const [hash, rotta, scritto] of casi) {
        assert.deepEqual(leggiRotta(hash), rotta, hash);
        assert.equal(hashDi(rotta), scritto, hash);
    }
});

function foto(fase: Fotografia["sincronia"]["fase"], inAttesa: number, programmata: number | null): Fotografia {
    return {
        dispositivo: { id: "d", nome: "d" },
        cassaforti: [],
        aperta: null,
        sincronia: { fase, inAttesa, programmata, riprova: false, lavori: 0, corrente: null },
        puoUscire: true,
    };
}

test("the sync button: running, due, waiting replicas, aligned", () => {
    const casi: Array<[Fotografia, number, string, string]> = [
        [foto("in-corso", 2, null), 2, "Allineo…", "in-corso"],
        [foto("ferma", 0, 1000), 1, "Da sincronizzare", "in-attesa"],
        [foto("ferma", 1, 1000), 1, "1 replica da allineare", "in-attesa"],
        [foto("errore", 3, null), 3, "3 repliche da allineare", "in-attesa"],
        [foto("ferma", 0, null), 0, "Allineate", "ferma"],
        [foto("errore", 0, null), 0, "Allineate", "errore"],
    ];
    for (const [f, n, testo, fase] of casi) {
        const s = statoBottoneSync(f);
        assert.deepEqual([s.n, s.testo, s.fase], [n, testo, fase], testo);
        assert.equal(s.etichetta, `Stato della sincronizzazione: ${testo}`);
    }
    impostaLingua("en");
    assert.equal(statoBottoneSync(foto("ferma", 2, null)).testo, "2 replicas to sync");
    impostaLingua("it");
});

test("the quit dialog names unsaved changes alone, else the waiting replicas", () => {
    assert.equal(testoUscita(3, true), "Ci sono modifiche non salvate in un login.");
    assert.match(testoUscita(1, false), /^Una replica non ha ancora ricevuto le ultime modifiche\. Se esci adesso/);
    assert.match(testoUscita(2, false), /^2 repliche non hanno ancora ricevuto/);
});
