import assert from "node:assert/strict";
import { test } from "node:test";

import { impostaLingua } from "../src/messaggi";
import {
    anteprima,
    foglioSenzaLogin,
    nomeDiFoglio,
    puoEsportare,
    righeDeposito,
    type CampiEsportazione,
    type Lettura,
} from "../src/views/importa_testi";

impostaLingua("it");

const pronti: CampiEsportazione = {
    imballo: "zip",
    passwordBunch: "pw del bunch",
    zip: "0123456789",
    ripeti: "0123456789",
    capito: true,
};

test("Esporta waits for the Bunch password, the box and, for a ZIP, a long enough password typed twice", () => {
    assert.equal(puoEsportare(pronti), true);
    assert.equal(puoEsportare({ ...pronti, zip: "012345678", ripeti: "012345678" }), false, "9 characters");
    assert.equal(puoEsportare({ ...pronti, ripeti: "0123456788" }), false, "different");
    assert.equal(puoEsportare({ ...pronti, passwordBunch: "" }), false);
    assert.equal(puoEsportare({ ...pronti, capito: false }), false);
    // Ten characters, some outside the basic plane, count as characters and not as UTF-16 units.
    const emoji = "🔑🔑🔑🔑🔑";
    assert.equal(puoEsportare({ ...pronti, zip: emoji, ripeti: emoji }), false);
    // Without a ZIP its fields no longer matter.
    for (const imballo of ["gzip", "chiaro"] as const)
        assert.equal(puoEsportare({ ...pronti, imballo, zip: "", ripeti: "x" }), true);
});

function lettura(altro: Partial<Lettura> = {}): Lettura {
    return {
        nome: "bunch.json",
        formato: "json",
        foglio: "",
        login: 3,
        elementi: 7,
        obsoleti: 1,
        righe: 3,
        riparate: 0,
        illeggibili: 0,
        righeIllegibili: [],
        campiIgnorati: [],
        senzaCodice: 0,
        numeri: 0,
        errori: [],
        ...altro,
    };
}

test("the preview of an export says only what applies", () => {
    const semplice = anteprima(lettura());
    assert.equal(semplice.titolo, "Importare 3 login?");
    assert.equal(semplice.frasi.length, 2);
    assert.equal(semplice.frasi[0], "Dal file «bunch.json» (JSON): 3 login con 7 elementi, di cui 1 obsoleti.");

    const guasto = anteprima(
        lettura({
            riparate: 2,
            illeggibili: 12,
            righeIllegibili: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
            campiIgnorati: ["colore", "peso"],
        }),
    );
    assert.deepEqual(guasto.frasi.slice(1, 4), [
        "2 righe lette con correzioni automatiche.",
        "12 righe illeggibili (righe 1, 2, 3, 4, 5, 6, 7, 8, 9, 10).",
        "Campi sconosciuti, non importati: colore, peso.",
    ]);
});

test("a sheet's preview and its reasons for importing nothing", () => {
    const foglio = lettura({ nome: "miei.xlsx", formato: "xlsx", foglio: "data", senzaCodice: 2, numeri: 1 });
    const a = anteprima(foglio);
    assert.equal(a.frasi[0], "Dal foglio «data» di «miei.xlsx»: 3 login con 7 elementi (i valori non si mostrano).");
    assert.ok(a.frasi.some((f) => f.startsWith("2 login senza codice")));
    assert.ok(a.frasi.some((f) => f.startsWith("1 celle erano numeri")));
    assert.ok(!a.frasi.some((f) => f.includes("righe saltate")));

    assert.equal(foglioSenzaLogin(foglio), null);
    assert.equal(
        foglioSenzaLogin(lettura({ login: 0, errori: [{ riga: 1, motivo: "manca la colonna «descrizione» nella riga 1" }] })),
        "Nella riga 1 del foglio «data» manca la colonna «descrizione».",
    );
    assert.equal(
        foglioSenzaLogin(lettura({ login: 0, illeggibili: 2, righeIllegibili: [3, 5] })),
        "Nessun login da importare: righe saltate 3, 5 (senza descrizione, codice non valido o ripetuto).",
    );
    assert.equal(foglioSenzaLogin(lettura({ login: 0 })), "Nessun login da importare: il foglio «data» è vuoto.");

    assert.equal(nomeDiFoglio("/a/B.XLSX"), true);
    assert.equal(nomeDiFoglio("/a/b.tsv"), true);
    assert.equal(nomeDiFoglio("/a/b.csv.zip"), false);
});

test("a received deposit shows its depositor, or ?, and its error or its counts", () => {
    const base = { nome: "d1", da: "", creato: "", creati: ["1", "2"], aggiornati: [], rifiutati: [] };
    const righe = righeDeposito({ ...base, rifiutati: [{ codice: "x", motivo: "no" }, { codice: "y", motivo: "boh" }] });
    assert.match(righe[0] ?? "", /^da \?, /);
    assert.equal(righe[1], "2 creati, 0 aggiornati, 2 rifiutati");
    assert.equal(righe[2], "x: no · y: boh");
    assert.deepEqual(righeDeposito({ ...base, da: "Anna", errore: "rotto" }).slice(1), ["rotto"]);
});
