import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
    COLORI_CONTENITORE,
    coloreDi,
    dominioDi,
    formattaDataOra,
    formattaQuando,
    indiceColore,
    inizialeDi,
    type ValoreData,
} from "../src/shell/formati";
import type { Lingua } from "../src/messaggi";

// Dates are built in local time, as the formatters show them.
test("formattaDataOra", () => {
    const casi: Array<[ValoreData, Lingua, string]> = [
        [new Date(2026, 0, 5, 7, 3), "it", "05/01/2026, 07:03"],
        [new Date(2026, 0, 5, 7, 3), "en", "05/01/2026, 07:03"],
        // A 24-hour clock that starts at 00, not 24.
        [new Date(2026, 11, 31, 0, 5).getTime(), "it", "31/12/2026, 00:05"],
        [new Date(2026, 11, 31, 23, 59).toISOString(), "en", "31/12/2026, 23:59"],
        [null, "it", "—"],
        [undefined, "en", "—"],
        ["", "it", "—"],
        ["non una data", "it", "non una data"],
        [Number.NaN, "en", "NaN"],
    ];
    for (const [valore, lingua, atteso] of casi)
        assert.equal(formattaDataOra(valore, lingua), atteso, `${String(valore)} ${lingua}`);
});

test("formattaQuando", () => {
    const adesso = new Date(2026, 2, 1, 10, 0);
    const casi: Array<[ValoreData, Lingua, string]> = [
        [new Date(2026, 2, 1, 8, 4), "it", "oggi 08:04"],
        [new Date(2026, 2, 1, 23, 59), "en", "today 23:59"],
        // Yesterday across the end of a month.
        [new Date(2026, 1, 28, 0, 0), "it", "ieri 00:00"],
        [new Date(2026, 1, 28, 23, 59), "en", "yesterday 23:59"],
        [new Date(2026, 1, 27, 23, 59), "it", "27/02/2026"],
        [new Date(2026, 2, 2, 9, 0), "en", "02/03/2026"],
        [new Date(2025, 2, 1, 10, 0), "it", "01/03/2025"],
        [null, "en", "—"],
        ["ieri", "it", "ieri"],
    ];
    for (const [valore, lingua, atteso] of casi)
        assert.equal(formattaQuando(valore, adesso, lingua), atteso, `${String(valore)} ${lingua}`);
    // Yesterday across the end of a year.
    const capodanno = new Date(2026, 0, 1, 0, 1);
    assert.equal(formattaQuando(new Date(2025, 11, 31, 22, 30), capodanno, "it"), "ieri 22:30");
});

test("dominioDi", () => {
    const casi: Array<[string, string]> = [
        ["https://www.example.com/login?x=1", "example.com"],
        ["www.example.com", "example.com"],
        ["accounts.Google.com/signin", "accounts.google.com"],
        ["http://www2.example.com", "www2.example.com"],
        ["example.com:8080/x", "example.com"],
        ["ftp://www.files.example.org", "files.example.org"],
        ["  https://banca.it  ", "banca.it"],
        ["www", "www"],
        ["non un indirizzo", "non un indirizzo"],
        ["", ""],
    ];
    for (const [indirizzo, atteso] of casi) assert.equal(dominioDi(indirizzo), atteso, indirizzo);
});

test("inizialeDi", () => {
    const casi: Array<[string, string]> = [
        ["amazon", "A"],
        ["  (1)password", "1"],
        ["élan", "É"],
        ["—", "?"],
        ["", "?"],
    ];
    for (const [testo, atteso] of casi) assert.equal(inizialeDi(testo), atteso, testo);
});

describe("coloreDi", () => {
    // Indices worked out apart from the code, on the 32-bit unsigned hash.
    const casi: Array<[string, number]> = [
        ["", 0],
        ["a", 1],
        ["Fineco", 2],
        ["Banca Intesa", 3],
        // The hash passes 2³¹ here: a signed value would give no index at all.
        ["Agenzia delle Entrate", 2],
        // Over every UTF-16 unit.
        ["😀", 3],
    ];
    for (const [testo, indice] of casi)
        test(JSON.stringify(testo), () => {
            assert.equal(indiceColore(testo), indice);
            assert.equal(coloreDi(testo), COLORI_CONTENITORE[indice]);
        });
});
