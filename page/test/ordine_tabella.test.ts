import assert from "node:assert/strict";
import { test } from "node:test";

import { cliccaIntestazione, leggiDisposizione, ordinaRighe, spostaColonna, type ChiaveOrdine } from "../src/shell/ordine_tabella";

const note = ["a", "b", "c"];
const predefinite = { colonne: ["a", "b"], ordine: [{ k: "a", giu: false }] };

test("leggiDisposizione keeps what it knows and falls back to the defaults", () => {
    const casi: Array<[string, unknown, unknown]> = [
        ["nothing stored", undefined, predefinite],
        ["not JSON", "{colonne", predefinite],
        ["a number", 3, predefinite],
        ["no columns", { ordine: [] }, predefinite],
        ["only unknown columns", { colonne: ["x", "y"], ordine: [] }, predefinite],
        [
            "an unknown column among known ones",
            { colonne: ["c", "x", "a"], ordine: [{ k: "x", giu: true }, { k: "c", giu: true }] },
            { colonne: ["c", "a"], ordine: [{ k: "c", giu: true }] },
        ],
        [
            "as JSON text, doubles dropped",
            JSON.stringify({ colonne: ["b", "b"], ordine: [{ k: "b" }, { k: "b", giu: true }] }),
            { colonne: ["b"], ordine: [{ k: "b", giu: false }] },
        ],
    ];
    for (const [nome, salvata, attesa] of casi) assert.deepEqual(leggiDisposizione(salvata, note, predefinite), attesa, nome);
    // The defaults handed out are copies: changing them does not change the table's own.
    leggiDisposizione(undefined, note, predefinite).colonne.push("c");
    assert.deepEqual(predefinite.colonne, ["a", "b"]);
});

test("cliccaIntestazione cycles one column, and Shift edits the secondary keys", () => {
    const su = (k: string): ChiaveOrdine => ({ k, giu: false });
    const giu = (k: string): ChiaveOrdine => ({ k, giu: true });
    const casi: Array<[string, ChiaveOrdine[], string, boolean, ChiaveOrdine[]]> = [
        ["another column: it alone, ascending", [su("a"), su("b")], "c", false, [su("c")]],
        ["first ascending: descending", [su("a"), su("b")], "a", false, [giu("a")]],
        ["first descending: unsorted", [giu("a")], "a", false, []],
        ["a secondary key clicked: it alone", [su("a"), giu("b")], "b", false, [su("b")]],
        ["Shift adds ascending", [su("a")], "b", true, [su("a"), su("b")]],
        ["Shift turns ascending into descending", [su("a"), su("b")], "b", true, [su("a"), giu("b")]],
        ["Shift removes a descending key", [su("a"), giu("b")], "b", true, [su("a")]],
    ];
    for (const [nome, ordine, k, maiuscolo, atteso] of casi) assert.deepEqual(cliccaIntestazione(ordine, k, maiuscolo), atteso, nome);
});

test("spostaColonna", () => {
    assert.deepEqual(spostaColonna(["a", "b", "c"], "c", 0), ["c", "a", "b"]);
    assert.deepEqual(spostaColonna(["a", "b", "c"], "a", 9), ["b", "c", "a"]);
    assert.deepEqual(spostaColonna(["a", "b"], "x", 0), ["a", "b"]);
});

test("ordinaRighe: empty values last both ways, numbers as numbers, Italian order, stable", () => {
    type R = { id: number; v: string | number | null };
    const righe: R[] = [
        { id: 1, v: "zeta" },
        { id: 2, v: "" },
        { id: 3, v: "Èrba" },
        { id: 4, v: "erba" },
        { id: 5, v: null },
        { id: 6, v: "file10" },
        { id: 7, v: "file9" },
    ];
    const ids = (ordine: ChiaveOrdine[]): number[] => ordinaRighe(righe, ordine, (r) => r.v).map((r) => r.id);
    // Accents and case are the same letter: 3 and 4 tie and keep their order either way.
    assert.deepEqual(ids([{ k: "v", giu: false }]), [3, 4, 7, 6, 1, 2, 5]);
    assert.deepEqual(ids([{ k: "v", giu: true }]), [1, 6, 7, 3, 4, 2, 5]);
    assert.deepEqual(ids([]), [1, 2, 3, 4, 5, 6, 7]);

    const numeri = [{ n: 10 }, { n: 9 }, { n: 100 }];
    assert.deepEqual(ordinaRighe(numeri, [{ k: "n", giu: false }], (r) => r.n).map((r) => r.n), [9, 10, 100]);

    // A second key breaks the first one's ties.
    const coppie = [
        { a: "x", b: "2" },
        { a: "x", b: "1" },
        { a: "w", b: "3" },
    ];
    const per = (r: { a: string; b: string }, k: string): string => (k === "a" ? r.a : r.b);
    assert.deepEqual(
        ordinaRighe(coppie, [{ k: "a", giu: false }, { k: "b", giu: true }], per).map((r) => r.a + r.b),
        ["w3", "x2", "x1"],
    );
});
