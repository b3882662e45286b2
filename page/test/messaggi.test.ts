import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import {
    impostaLingua,
    linguaAttuale,
    plurale,
    traduci,
    type Argomento,
    type Lingua,
} from "../src/messaggi";

describe("messaggi", () => {
    afterEach(() => impostaLingua("it"));

    test("traduci", () => {
        const casi: Array<[Lingua, string, Argomento[], string]> = [
            ["en", "Impostazioni", [], "Settings"],
            ["it", "Impostazioni", [], "Impostazioni"],
            ["en", "Testo che nessuno ha tradotto", [], "Testo che nessuno ha tradotto"],
            // A key that is also a property of every object is still just missing.
            ["en", "constructor", [], "constructor"],
            ["en", "toString", ["x"], "toString"],
            // Without arguments nothing is replaced, braces included.
            ["en", "Non riuscito: {0}", [], "Failed: {0}"],
            ["it", "Non riuscito: {0}", ["disco pieno"], "Non riuscito: disco pieno"],
            ["en", "Non riuscito: {0}", ["disco pieno"], "Failed: disco pieno"],
            // A placeholder with no argument, or a null one, gives nothing.
            ["en", "Ancora debole ({0} bit): {1}", [40], "Still weak (40 bits): "],
            ["it", "Ancora debole ({0} bit): {1}", [40], "Ancora debole (40 bit): "],
            ["en", "Ancora debole ({0} bit): {1}", [null, "x"], "Still weak ( bits): x"],
            ["it", "Ancora debole ({0} bit): {1}", [undefined, "x"], "Ancora debole ( bit): x"],
            // One pass: what an argument brings in is not read again.
            ["en", "Ancora debole ({0} bit): {1}", ["{1}", "x"], "Still weak ({1} bits): x"],
            // Only "{digits}" is a placeholder; a number too large names no argument.
            ["it", "a {} b {x} {0} {00} {99999999999999999999} {", ["y"], "a {} b {x} y y  {"],
        ];
        for (const [lingua, italiano, argomenti, atteso] of casi) {
            impostaLingua(lingua);
            assert.equal(traduci(italiano, ...argomenti), atteso, `${lingua} ${italiano}`);
        }
    });

    test("plurale sceglie il singolare solo per 1", () => {
        const casi: Array<[Lingua, number, string]> = [
            ["it", 0, "0 repliche da allineare"],
            ["it", 1, "1 replica da allineare"],
            ["it", 2, "2 repliche da allineare"],
            ["en", 0, "0 replicas to sync"],
            ["en", 1, "1 replica to sync"],
            ["en", 2, "2 replicas to sync"],
            ["en", -1, "-1 replicas to sync"],
        ];
        for (const [lingua, n, atteso] of casi) {
            impostaLingua(lingua);
            const testo = plurale(n, "{0} replica da allineare", "{0} repliche da allineare");
            assert.equal(testo, atteso);
        }
    });

    test("una lingua sconosciuta non cambia nulla", () => {
        impostaLingua("en");
        assert.throws(() => impostaLingua("fr" as Lingua));
        assert.equal(linguaAttuale(), "en");
        assert.equal(traduci("Annulla"), "Cancel");
    });
});
