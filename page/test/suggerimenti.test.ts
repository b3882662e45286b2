import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { iniziaCon, suggerisci, type OpzioniClassifica } from "../src/shell/suggerimenti";

describe("suggerisci", () => {
    const casi: Array<[string, readonly string[], string, OpzioniClassifica, string[]]> = [
        [
            "chi comincia, chi ha una parola che comincia, chi contiene; ognuno nell'ordine dato",
            ["abbancare", "Banca Intesa", "la banca", "Amazon", "Bancomat", "banca"],
            "banc",
            {},
            ["Banca Intesa", "Bancomat", "banca", "la banca", "abbancare"],
        ],
        [
            "ogni separatore apre una parola; altri segni no",
            ["a+b", "a b", "a.b", "a_b", "a@b", "a/b", "a-b", "a\tb"],
            "b",
            {},
            ["a b", "a.b", "a_b", "a@b", "a/b", "a-b", "a\tb", "a+b"],
        ],
        [
            "accenti e maiuscole non contano",
            ["Città di Roma", "PERCHÉ", "cita"],
            "CITTA",
            {},
            ["Città di Roma"],
        ],
        ["accenti anche nel testo scritto", ["perche no", "PERCHÉ"], "perché", {}, ["perche no", "PERCHÉ"]],
        [
            "il testo scritto non si suggerisce",
            ["Amazon", "Amazon Prime", "amazon"],
            "Amazon",
            {},
            ["Amazon Prime", "amazon"],
        ],
        ["al più max", ["b1", "b2", "b3", "b4"], "b", { max: 3 }, ["b1", "b2", "b3"]],
        [
            "otto, se non si dice",
            ["a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"],
            "a",
            {},
            ["a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"],
        ],
        ["senza testo, i primi", ["z", "y", "x"], "", { max: 2 }, ["z", "y"]],
        ["spazi soli valgono come niente", ["z", "y"], "  ", {}, ["z", "y"]],
        [
            "per parola: solo l'ultima, senza quelle già scritte",
            ["banca", "Lavoro", "bar", "casa"],
            "lavoro personale ba",
            { parola: true },
            ["banca", "bar"],
        ],
        [
            "per parola, dopo uno spazio: tutte le altre",
            ["banca", "Lavoro", "bar", "casa"],
            "LAVORO ",
            { parola: true, max: 2 },
            ["banca", "bar"],
        ],
        ["per parola, l'ultima resta fuori", ["bar", "barca"], "casa bar", { parola: true }, ["barca"]],
        ["nessuno", ["uno", "due"], "tre", {}, []],
    ];
    for (const [nome, candidati, testo, opzioni, attesi] of casi)
        test(nome, () => assert.deepEqual(suggerisci(candidati, testo, opzioni), attesi));
});

test("iniziaCon: l'inizio del testo o di una sua parola, ripiegati", () => {
    const casi: Array<[string, string, boolean]> = [
        ["la banca", "BAN", true],
        ["Città", "citt", true],
        ["mario@posta.it", "posta", true],
        ["abbancare", "ban", false],
        ["qualunque", "", true],
    ];
    for (const [candidato, digitato, atteso] of casi)
        assert.equal(iniziaCon(candidato, digitato), atteso, `${candidato} ${digitato}`);
});
