// Host dialogs answered from TOVRIN_TEST_SCELTE, and web addresses handed to BROWSER.

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Programma } from "./programma.mjs";

const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

describe("host dialogs in test mode", () => {
    let p;
    let cartella;
    before(async () => {
        cartella = mkdtempSync(join(tmpdir(), "tovrin-scelte-"));
        writeFileSync(join(cartella, "scelte"), `${cartella}/Casa Rossi.tovrin\n\n`);
        // Stands in for the browser: writes the arguments it got, as JSON.
        const browser = join(cartella, "browser");
        writeFileSync(
            browser,
            [
                `#!${process.execPath}`,
                'const fs = require("node:fs");',
                `fs.writeFileSync(${JSON.stringify(join(cartella, "aperto.tmp"))}, JSON.stringify(process.argv.slice(2)));`,
                `fs.renameSync(${JSON.stringify(join(cartella, "aperto.tmp"))}, ${JSON.stringify(join(cartella, "aperto"))});`,
                "",
            ].join("\n"),
        );
        chmodSync(browser, 0o755);
        p = await Programma.avvia([], {
            ambiente: { TOVRIN_TEST_SCELTE: join(cartella, "scelte"), BROWSER: browser },
        });
        await p.collega();
    });
    after(async () => {
        await p?.chiudi();
        rmSync(cartella, { recursive: true, force: true });
    });

    test("pick a file: the first line's path, then cancelled by an empty line and by no line left", async () => {
        const argomenti = { titolo: "Dove si trova la replica?", filtro: "Bunch tovrin", estensioni: ["tovrin"] };
        assert.deepEqual(await p.comando("scegli_file", argomenti), { valore: `${cartella}/Casa Rossi.tovrin` });
        assert.deepEqual(await p.comando("scegli_file", argomenti), { valore: null });
        assert.deepEqual(await p.comando("salva_file", { titolo: "x", nome: "a.tovrin" }), { valore: null });
    });

    test("open an address: http and https only, given to BROWSER as its one argument", async () => {
        assert.deepEqual(await p.comando("apri_indirizzo", { indirizzo: "javascript:alert(1)" }), {
            errore: "Si aprono solo indirizzi web (http o https).",
        });
        assert.equal(existsSync(join(cartella, "aperto")), false);
        const indirizzo = "https://esempio.it/aiuto?a=1&b=$(x);c";
        assert.deepEqual(await p.comando("apri_indirizzo", { indirizzo }), { valore: null });
        const fine = Date.now() + 10000;
        while (!existsSync(join(cartella, "aperto")) && Date.now() < fine) await pausa(50);
        assert.deepEqual(JSON.parse(readFileSync(join(cartella, "aperto"), "utf8")), [indirizzo]);
    });
});
