// The key checker's reading of sources: what counts as a literal key and what is skipped.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { chiavi } from "./controlla-chiavi.mjs";

const casi = [
    // [language, source, keys found, keys not literal]
    ["cpp", 'traduci("Non riuscito: {0}", e.what());', ["Non riuscito: {0}"], 0],
    ["cpp", 'plurale(n, "{0} replica", "{0} repliche")', ["{0} replica", "{0} repliche"], 0],
    ["cpp", 'traduci("Apri " "«{0}»")', ["Apri «{0}»"], 0],
    ["cpp", 'traduci(R"(a "b")")', ['a "b"'], 0],
    ["cpp", 'traduci(R"x(a )" b)x")', ['a )" b'], 0],
    ["cpp", 'traduci(u8"\\u00abx\\xc2\\xbb \\"q\\"\\n")', ['«x» "q"\n'], 0],
    ["cpp", "traduci(testo); plurale(n, s, p);", [], 3],
    ["cpp", "std::string traduci(std::string_view italiano);", [], 1],
    ["cpp", 'traduci(vero ? "a" : "b")', [], 1],
    ["cpp", '// traduci("commento")\n/* plurale(1, "a", "b") */', [], 0],
    ["cpp", 'auto s = "traduci(\\"dentro\\")"; char c = \'"\'; traduci("dopo");', ["dopo"], 0],
    ["cpp", 'int k = 1\'000; traduci("dopo")', ["dopo"], 0],
    ["cpp", 'traduciCon("no"); f.traduci("sì", 1)', ["sì"], 0],
    ["ts", "traduci('a'); traduci(\"b\"); traduci(`c`)", ["a", "b", "c"], 0],
    ["ts", 'traduci("a" + "b", x)', ["ab"], 0],
    ["ts", "traduci(`a ${b}`)", [], 1],
    ["ts", 'const t = `${f("}")} ${traduci("dentro")}`; traduci("fuori")', ["dentro", "fuori"], 0],
    ["ts", 'if (/"/.test(x)) traduci("k"); const d = a / b / c; traduci("j")', ["k", "j"], 0],
    ["ts", "const r = /[/'\"]/g; traduci('k')", ["k"], 0],
    ["ts", "function traduci(italiano: string, ...argomenti: unknown[]): string {}", [], 1],
    ["ts", "traduci('it\\'s \\u{1F600}')", ["it's 😀"], 0],
];

test("literal keys and what is skipped", () => {
    for (const [lingua, sorgente, attese, altre] of casi) {
        const esito = chiavi(sorgente, lingua === "ts");
        assert.deepEqual(
            { chiavi: esito.trovate.map((t) => t.chiave), altre: esito.altre },
            { chiavi: attese, altre },
            sorgente,
        );
    }
    const { trovate } = chiavi('\n/* a\nb */ x;\ntraduci(\n"k")', false);
    assert.equal(trovate[0].riga, 5);
});

test("a key missing from the catalogue fails the check, tests aside", () => {
    const script = join(dirname(fileURLToPath(import.meta.url)), "controlla-chiavi.mjs");
    const radice = mkdtempSync(join(tmpdir(), "chiavi-"));
    try {
        mkdirSync(join(radice, "assets"));
        mkdirSync(join(radice, "page"));
        mkdirSync(join(radice, "node_modules"));
        writeFileSync(join(radice, "assets/catalogo.json"), '{"Aiuto": "Help"}');
        writeFileSync(join(radice, "a.cpp"), 'traduci("Aiuto");');
        writeFileSync(join(radice, "a_test.cpp"), 'traduci("Assente");');
        writeFileSync(join(radice, "node_modules/x.ts"), 'traduci("Assente");');
        const esegui = () =>
            spawnSync(process.execPath, [script, "--radice", radice], { encoding: "utf8" });
        let esito = esegui();
        assert.equal(esito.status, 0, esito.stderr);

        const pagina = '\ntraduci("Aiuto"); plurale(n, "Aiuto", "Assente");';
        writeFileSync(join(radice, "page/b.ts"), pagina);
        esito = esegui();
        assert.equal(esito.status, 1);
        assert.match(esito.stderr, /page\/b\.ts:2: "Assente" non è nel catalogo/);
    } finally {
        rmSync(radice, { recursive: true });
    }
});
