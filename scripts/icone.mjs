#!/usr/bin/env node
// Writes page/src/shell/icone-tabella.ts: the outline of every icon that
// page/src/shell/icone-usate.json lists, taken from @material-symbols/svg-400 (outlined; a name
// ending in "-fill" is the filled variant). "rinominate" maps our name to the package's where
// the package renamed a symbol. The table is committed, so a build needs nothing but the sources.
//
//   node scripts/icone.mjs              writes the table
//   node scripts/icone.mjs --controlla  fails when the committed table is not what it would write

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const radice = join(dirname(fileURLToPath(import.meta.url)), "..");
const elenco = join(radice, "page/src/shell/icone-usate.json");
const tabella = join(radice, "page/src/shell/icone-tabella.ts");
const simboli = join(radice, "node_modules/@material-symbols/svg-400/outlined");

function tracciato(nome) {
    const svg = readFileSync(join(simboli, `${nome}.svg`), "utf8");
    // The page draws every icon in this box; another one would be scaled wrong.
    if (!svg.includes('viewBox="0 -960 960 960"')) throw new Error(`${nome}: riquadro diverso`);
    const tracciati = [...svg.matchAll(/<path d="([^"]+)"\s*\/>/g)];
    if (tracciati.length !== 1 || /<(?!svg|path|\/svg)/.test(svg))
        throw new Error(`${nome}: non è un solo tracciato`);
    return tracciati[0][1];
}

function genera() {
    const { icone, rinominate = {} } = JSON.parse(readFileSync(elenco, "utf8"));
    const righe = [...new Set(icone)].sort().map((nome) => {
        const base = nome.replace(/-fill$/, "");
        const fonte = (rinominate[base] ?? base) + nome.slice(base.length);
        return `    ${JSON.stringify(nome)}:\n        ${JSON.stringify(tracciato(fonte))},`;
    });
    return [
        "// Written by scripts/icone.mjs from icone-usate.json: edit the list, not this file.",
        "// Outlines from @material-symbols/svg-400 (Apache License 2.0), viewBox 0 -960 960 960.",
        "export const ICONE: Readonly<Record<string, string>> = {",
        ...righe,
        "};",
        "",
    ].join("\n");
}

const testo = genera();
if (process.argv.includes("--controlla")) {
    let scritto = "";
    try {
        scritto = readFileSync(tabella, "utf8");
    } catch {}
    if (scritto !== testo) {
        console.error("page/src/shell/icone-tabella.ts non è aggiornata: node scripts/icone.mjs");
        process.exitCode = 1;
    }
} else {
    writeFileSync(tabella, testo);
}
