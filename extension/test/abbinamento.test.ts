import assert from "node:assert/strict";
import { test } from "node:test";

import { codiceCasuale, nomeBrowser } from "../src/abbinamento";

test("the pairing code: four digits, no draw favoured", () => {
    const limite = Math.floor(2 ** 32 / 10_000) * 10_000;
    const casi: Array<[number[], string]> = [
        [[0], "0000"],
        [[42], "0042"],
        [[9999], "9999"],
        [[10_000 + 7], "0007"],
        [[limite - 1], "9999"],
        // The top of the range would repeat the lowest codes: drawn again.
        [[limite, 2 ** 32 - 1, 1234], "1234"],
    ];
    for (const [estrazioni, atteso] of casi) {
        const coda = [...estrazioni];
        assert.equal(codiceCasuale(() => coda.shift()!), atteso, String(estrazioni));
        assert.equal(coda.length, 0);
    }
    assert.match(codiceCasuale(), /^[0-9]{4}$/);
});

test("the browser's name for tovrin's dialog", () => {
    const chrome = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
    const casi: Array<[string[] | undefined, string, string]> = [
        [["Not_A Brand", "Chromium", "Google Chrome"], chrome, "Chrome"],
        [["Chromium", "Microsoft Edge", "Not A(Brand"], chrome + " Edg/120.0", "Edge"],
        [["Chromium", "Brave", "Not A(Brand"], chrome, "Brave"],
        [["Opera", "Chromium", "Not A(Brand"], chrome + " OPR/105.0", "Opera"],
        [["Not_A Brand", "Chromium"], chrome, "Chromium"],
        [[], chrome + " Edg/120.0", "Edge"],
        [undefined, chrome + " OPR/105.0", "Opera"],
        [undefined, chrome + " Vivaldi/6.5", "Vivaldi"],
        [undefined, chrome, "Chrome"],
        [undefined, "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "Firefox"],
        [undefined, "", "Chromium"],
    ];
    for (const [marche, agente, atteso] of casi) assert.equal(nomeBrowser(marche, agente), atteso, `${marche} ${agente}`);
});
