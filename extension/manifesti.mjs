#!/usr/bin/env node
// What the build adds around the bundles: each browser's manifest from manifest.json, the
// description in the catalogue's two languages, and the toolbar icon drawn here.
//
//   node extension/manifesti.mjs <folder> chromium|firefox

import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { deflateSync } from "node:zlib";

const qui = dirname(fileURLToPath(import.meta.url));

export const ID_FIREFOX = "estensione@tovrin.app";
const DESCRIZIONE = "Riempie e salva i login dei siti con tovrin, il programma sul tuo computer.";
const LATI = [16, 32, 48, 128];

// Chromium's id for a key: the SHA-256 of the DER public key, its first 32 hex digits written
// with the letters a to p.
export function idEstensione(chiave) {
    const impronta = createHash("sha256").update(Buffer.from(chiave, "base64")).digest("hex");
    return [...impronta.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join("");
}

// The program's version, from the top CMakeLists.txt; browsers take up to four numbers.
export function versione(cmake) {
    const m = /project\(\s*tovrin\s+VERSION\s+([0-9]+(?:\.[0-9]+){0,3})/.exec(cmake);
    if (m === null) throw new Error("versione del progetto non trovata in CMakeLists.txt");
    return m[1];
}

export function manifesto(modello, browser, numero) {
    const { key, ...comune } = modello;
    const icone = Object.fromEntries(LATI.map((l) => [String(l), `icone/${l}.png`]));
    const base = { ...comune, version: numero, icons: icone, action: { ...comune.action, default_icon: icone } };
    if (browser === "chromium") return { ...base, key, background: { service_worker: "background.js" } };
    if (browser !== "firefox") throw new Error(`browser sconosciuto: ${browser}`);
    const { minimum_chrome_version: _, ...senzaChrome } = base;
    return {
        ...senzaChrome,
        background: { scripts: ["background.js"] },
        browser_specific_settings: { gecko: { id: ID_FIREFOX, strict_min_version: "115.0" } },
    };
}

// _locales: Italian as written, English from the catalogue; a missing row stops the build.
export function lingue(catalogo) {
    const inglese = catalogo[DESCRIZIONE];
    if (typeof inglese !== "string") throw new Error(`manca nel catalogo: ${DESCRIZIONE}`);
    return { it: { descrizione: { message: DESCRIZIONE } }, en: { descrizione: { message: inglese } } };
}

// The icon: the program's blue rounded square with a keyhole, 4×4 samples a pixel.
function dentro(x, y) {
    const r = 0.22;
    const cx = Math.min(Math.max(x, r), 1 - r);
    const cy = Math.min(Math.max(y, r), 1 - r);
    if ((x - cx) ** 2 + (y - cy) ** 2 > r * r) return null;
    const foro = (x - 0.5) ** 2 + (y - 0.41) ** 2 < 0.15 ** 2;
    const t = (y - 0.45) / 0.3;
    const gambo = t >= 0 && t <= 1 && Math.abs(x - 0.5) < 0.055 + 0.05 * t;
    return foro || gambo ? [255, 255, 255] : [0x2f, 0x5b, 0xd3];
}

const CRC = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(byte) {
    let c = 0xffffffff;
    for (const b of byte) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function pezzo(tipo, dati) {
    const lunghezza = Buffer.alloc(4);
    lunghezza.writeUInt32BE(dati.length);
    const corpo = Buffer.concat([Buffer.from(tipo, "ascii"), dati]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(corpo));
    return Buffer.concat([lunghezza, corpo, crc]);
}

export function icona(lato) {
    const n = 4;
    const righe = Buffer.alloc(lato * (lato * 4 + 1));
    for (let y = 0; y < lato; y++) {
        for (let x = 0; x < lato; x++) {
            let [r, g, b, a] = [0, 0, 0, 0];
            for (let i = 0; i < n; i++)
                for (let j = 0; j < n; j++) {
                    const c = dentro((x + (i + 0.5) / n) / lato, (y + (j + 0.5) / n) / lato);
                    if (c === null) continue;
                    r += c[0];
                    g += c[1];
                    b += c[2];
                    a++;
                }
            const o = y * (lato * 4 + 1) + 1 + x * 4;
            if (a > 0) righe.set([r / a, g / a, b / a, (255 * a) / (n * n)].map(Math.round), o);
        }
    }
    const testa = Buffer.alloc(13);
    testa.writeUInt32BE(lato, 0);
    testa.writeUInt32BE(lato, 4);
    testa.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        pezzo("IHDR", testa),
        pezzo("IDAT", deflateSync(righe)),
        pezzo("IEND", Buffer.alloc(0)),
    ]);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
    const [uscita, browser] = process.argv.slice(2);
    const leggi = (percorso) => readFileSync(join(qui, percorso), "utf8");
    const modello = JSON.parse(leggi("manifest.json"));
    const numero = versione(leggi("../CMakeLists.txt"));
    const json = (valore) => JSON.stringify(valore, null, 2) + "\n";
    writeFileSync(join(uscita, "manifest.json"), json(manifesto(modello, browser, numero)));
    for (const [lingua, messaggi] of Object.entries(lingue(JSON.parse(leggi("../assets/catalogo.json"))))) {
        mkdirSync(join(uscita, "_locales", lingua), { recursive: true });
        writeFileSync(join(uscita, "_locales", lingua, "messages.json"), json(messaggi));
    }
    mkdirSync(join(uscita, "icone"), { recursive: true });
    for (const lato of LATI) writeFileSync(join(uscita, "icone", `${lato}.png`), icona(lato));
}
