import assert from "node:assert/strict";
import { test } from "node:test";

import { impostaLingua } from "../src/messaggi";
import type { BunchNoto, CopiaNota } from "../src/shell/stato";
import { distintiviCopia, distintivoBunch, distintivoCopia, testoUltimoEsito } from "../src/views/distintivi";

const ADESSO = Date.parse("2024-06-10T12:00:00Z");
const GIORNO = 86_400_000;
const iso = (ms: number): string => new Date(ms).toISOString();

function copia(campi: Partial<CopiaNota> = {}): CopiaNota {
    return { id: "c1", tipo: "disco", descrizione: "/casa.tovrin", rif: "/casa.tovrin", attiva: true, inAttesa: false, ...campi };
}

function bunch(copie: CopiaNota[], campi: Partial<BunchNoto> = {}): BunchNoto {
    return {
        id: "b",
        etichetta: "Casa",
        impronta: "AB12",
        aggiunta: iso(ADESSO),
        ultimaApertura: null,
        copiaPreferita: null,
        inAttesa: 0,
        copie,
        ...campi,
    };
}

const lapide = { quando: iso(ADESSO), nomeDispositivo: "Mac", etichetta: "Casa" };

test("the main badge of a replica: the first that applies", () => {
    impostaLingua("it");
    const casi: Array<[string, CopiaNota, number, string]> = [
        ["tombstone over everything", copia({ lapide, morta: true, dissociata: true, attiva: false }), 1, "Lapide: Bunch cancellato altrove"],
        ["dead over detached", copia({ morta: true, dissociata: true, attiva: false }), 1, "Dichiarata morta"],
        ["detached", copia({ dissociata: true, attiva: false, ultimoAllineamento: iso(ADESSO) }), 1, "Dissociata"],
        ["waiting, last seen 3 days ago", copia({ inAttesa: true, ultimoAllineamento: iso(ADESSO - 3 * GIORNO - 1000) }), 2, "non vista da 3 giorni"],
        ["waiting, one day exactly", copia({ inAttesa: true, ultimoAllineamento: iso(ADESSO - GIORNO) }), 2, "non vista da 1 giorno"],
        ["waiting, seen today", copia({ inAttesa: true, ultimoAllineamento: iso(ADESSO - 3600_000) }), 2, "Da allineare"],
        ["waiting, never seen", copia({ inAttesa: true }), 2, "Da allineare"],
        ["aligned before", copia({ ultimoAllineamento: iso(ADESSO - 60_000) }), 1, "Allineata oggi"],
        ["the only active one, never aligned", copia(), 1, "Unica replica"],
        ["never aligned", copia(), 2, "Mai allineata"],
    ];
    for (const [nome, c, attive, inizio] of casi)
        assert.ok(distintivoCopia(c, attive, ADESSO).testo.startsWith(inizio), `${nome}: ${distintivoCopia(c, attive, ADESSO).testo}`);
});

test("a waiting replica's badge carries its last result as tooltip", () => {
    impostaLingua("it");
    const d = distintivoCopia(copia({ inAttesa: true, ultimoEsito: "non raggiungibile: manca" }), 2, ADESSO);
    assert.deepEqual(d, { testo: "Da allineare", tono: "avviso", suggerimento: "non raggiungibile: manca" });
});

test("the marks beside the main badge", () => {
    impostaLingua("it");
    const vecchia = iso(ADESSO - 5 * GIORNO);
    const a = copia({ id: "a", occasionale: true, inAttesa: true, ultimoAllineamento: vecchia, ultimoEsito: "non raggiungibile" });
    const b = copia({ id: "b", ultimoEsito: "allineata", ultimoAllineamento: iso(ADESSO) });
    const due = bunch([a, b], { copiaPreferita: "a" });
    const testi = (bn: BunchNoto, c: CopiaNota, inUso: boolean): string[] =>
        distintiviCopia(bn, c, inUso, ADESSO).map((d) => d.testo);

    const conA = testi(due, a, true);
    assert.equal(conA[0], "non vista da 5 giorni");
    assert.deepEqual(conA.slice(1, 3), ["Preferita", "Rimovibile"]);
    assert.match(conA[3] ?? "", /^ultima volta 05\/06\/2024/);
    assert.deepEqual(conA.slice(4), ["In uso", "non raggiungibile"]);
    assert.equal(distintiviCopia(due, a, true, ADESSO)[2]?.suggerimento, "Non trattiene l'uscita: si allinea quando torna collegata.");

    assert.deepEqual(testi(due, b, false).slice(1), [], "an aligned result adds nothing");
    // Preferred means something only among several active replicas.
    const sola = bunch([a], { copiaPreferita: "a" });
    assert.ok(!testi(sola, a, false).includes("Preferita"));
});

test("the card's badge: deleted elsewhere, open, waiting, aligned", () => {
    impostaLingua("en");
    try {
        const tutte = bunch([copia({ lapide, attiva: false })]);
        assert.equal(distintivoBunch(tutte, true).testo, "Deleted elsewhere");
        const attesa = bunch([copia()], { inAttesa: 2 });
        assert.equal(distintivoBunch(attesa, true).testo, "Open");
        assert.equal(distintivoBunch(attesa, false).testo, "2 to sync");
        assert.equal(distintivoBunch(bunch([copia()]), false).testo, "Synced");
        const mezza = bunch([copia({ lapide, attiva: false }), copia({ id: "c2" })]);
        assert.notEqual(distintivoBunch(mezza, false).testo, "Deleted elsewhere", "one tombstone is not all");
    } finally {
        impostaLingua("it");
    }
});

test("a replica's last outcome, kept in the engine's words, is shown in the user's language", () => {
    impostaLingua("en");
    try {
        const casi: [string, string][] = [
            ["allineata", "synced"],
            ["non raggiungibile", "not reachable"],
            [
                "non raggiungibile: il file della replica non c'è più (cancellato o spostato): non lo ricreo",
                "not reachable: the replica's file is gone (deleted or moved): I am not creating it again",
            ],
            ["discorde: è un altro Bunch", "does not match: it is another Bunch"],
            // A cause the catalogue does not know stays as it came.
            ["incompleta: qualcosa di nuovo", "incomplete: qualcosa di nuovo"],
        ];
        for (const [esito, atteso] of casi) assert.equal(testoUltimoEsito(esito), atteso, esito);
    } finally {
        impostaLingua("it");
    }
});
