import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { intervalliEvidenza, ripiega } from "../src/shell/ripiega";

test("ripiega: prima lettera della scomposizione, minuscola, stessa lunghezza", () => {
    const casi: Array<[string, string]> = [
        ["Èlite ÇA va", "elite ca va"],
        ["Straße", "straße"],
        // Lower-casing "İ" whole would give two units.
        ["İstanbul", "istanbul"],
        // A Hangul syllable decomposes into three jamo: only the first stays.
        ["한국", "\u1112\u1100"],
        // Outside the basic plane nothing changes, not even the case.
        ["𝐀b😀É", "𝐀b😀e"],
        ["\ud800X", "\ud800x"],
        ["", ""],
    ];
    for (const [testo, atteso] of casi) {
        const piegato = ripiega(testo);
        assert.equal(piegato, atteso, testo);
        assert.equal(piegato.length, testo.length, testo);
    }
});

describe("intervalliEvidenza", () => {
    const casi: Array<[string, string, readonly string[], Array<[number, number]>]> = [
        ["ogni occorrenza", "Banca banca", ["banca"], [[0, 5], [6, 11]]],
        ["sul testo ripiegato", "Città di CITTÀ", ["citta"], [[0, 5], [9, 14]]],
        // After an astral character the positions are still those of the input.
        ["posizioni dell'originale", "😀Èx", ["ex"], [[2, 4]]],
        ["ordinate per inizio", "abcabc", ["c", "a"], [[0, 1], [2, 3], [3, 4], [5, 6]]],
        ["chi si sovrappone a una tenuta cade", "abcdef", ["bcd", "ab", "cde"], [[0, 2], [2, 5]]],
        ["anche lo stesso termine", "aaaa", ["aa"], [[0, 2], [2, 4]]],
        ["un termine vuoto non trova nulla", "abc", [""], []],
        ["nessun termine", "abc", [], []],
    ];
    for (const [nome, testo, termini, attesi] of casi)
        test(nome, () => assert.deepEqual(intervalliEvidenza(testo, termini), attesi));
});
