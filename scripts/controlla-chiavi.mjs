#!/usr/bin/env node
// Every text the C++ sources and the page pass as a literal to traduci() or plurale() must be a
// key of assets/catalogo.json; otherwise it would stay Italian in English without a word.
// Tests are left out: they pass missing keys on purpose.
//
//   node scripts/controlla-chiavi.mjs [--radice <folder>] [--catalogo <file>]

import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { pathToFileURL } from "node:url";

const SALTATE = new Set(["node_modules", "build", ".git"]);
const PREFISSI_CPP = new Set(["u8", "u", "U", "L"]);
const PRIMA_DI_REGEX = new Set([
    "return", "typeof", "case", "do", "else", "in", "of", "instanceof", "new", "delete", "void",
    "throw", "yield", "await",
]);

function decodificaCpp(corpo) {
    const byte = [];
    const testo = (s) => byte.push(...Buffer.from(s, "utf8"));
    for (let i = 0; i < corpo.length; i++) {
        if (corpo[i] !== "\\") {
            const c = corpo.codePointAt(i);
            testo(String.fromCodePoint(c));
            if (c > 0xffff) i++;
            continue;
        }
        const e = corpo[++i];
        const semplici = { n: 10, t: 9, r: 13, a: 7, b: 8, f: 12, v: 11 };
        if (e in semplici) byte.push(semplici[e]);
        else if (e === "x") {
            const m = /^[0-9a-fA-F]+/.exec(corpo.slice(i + 1));
            byte.push(parseInt(m[0], 16) & 0xff);
            i += m[0].length;
        } else if (e === "u" || e === "U") {
            const n = e === "u" ? 4 : 8;
            testo(String.fromCodePoint(parseInt(corpo.slice(i + 1, i + 1 + n), 16)));
            i += n;
        } else if (/[0-7]/.test(e)) {
            const m = /^[0-7]{1,3}/.exec(corpo.slice(i));
            byte.push(parseInt(m[0], 8) & 0xff);
            i += m[0].length - 1;
        } else testo(e);
    }
    return Buffer.from(byte).toString("utf8");
}

function decodificaTs(corpo) {
    return corpo.replace(
        /\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|\r\n|[\s\S])/g,
        (_, e) => {
            if (e[0] === "u" && e.length > 1)
                return String.fromCodePoint(parseInt(e.replace(/[u{}]/g, ""), 16));
            if (e[0] === "x" && e.length > 1) return String.fromCharCode(parseInt(e.slice(1), 16));
            const semplici = { n: "\n", t: "\t", r: "\r", b: "\b", f: "\f", v: "\v", 0: "\0" };
            if (e in semplici) return semplici[e];
            return /^(\r\n|\n|\r|\u2028|\u2029)$/.test(e) ? "" : e;
        },
    );
}

// The tokens of a C++ or TypeScript text: identifiers, literal texts (`testo` set), other
// literals (`testo` undefined) and single punctuation characters; comments dropped.
export function lessa(sorgente, ts) {
    const gettoni = [];
    let riga = 1;
    let i = 0;
    const avanza = (fino) => {
        for (; i < fino; i++) if (sorgente[i] === "\n") riga++;
    };
    const fineStringa = (da, chiusura) => {
        let j = da;
        while (j < sorgente.length && sorgente[j] !== chiusura) j += sorgente[j] === "\\" ? 2 : 1;
        return j;
    };
    const regexPermessa = () => {
        const p = gettoni[gettoni.length - 1];
        if (!p) return true;
        if (p.tipo === "id") return PRIMA_DI_REGEX.has(p.valore);
        if (p.tipo === "punt") return !")]".includes(p.valore);
        return false;
    };
    // Inside a template literal's "${ }": tokens up to the brace that closes it.
    const modello = () => {
        let j = i + 1;
        let letterale = true;
        for (;;) {
            if (j >= sorgente.length) break;
            if (sorgente[j] === "`") break;
            if (sorgente[j] === "\\") j += 2;
            else if (sorgente[j] === "$" && sorgente[j + 1] === "{") {
                letterale = false;
                avanza(j + 2);
                let profondita = 1;
                while (i < sorgente.length && profondita > 0) {
                    const prima = gettoni.length;
                    passo();
                    const g = gettoni[gettoni.length - 1];
                    if (gettoni.length > prima && g.tipo === "punt") {
                        if (g.valore === "{") profondita++;
                        if (g.valore === "}") profondita--;
                    }
                }
                // The closing brace would end the argument list that holds the template.
                if (gettoni[gettoni.length - 1]?.valore === "}") gettoni.pop();
                j = i;
                continue;
            } else j++;
        }
        return { fine: j, letterale };
    };
    const passo = () => {
        const c = sorgente[i];
        const resto = sorgente.slice(i, i + 2);
        const inizio = riga;
        if (/\s/.test(c)) return avanza(i + 1);
        if (resto === "//") {
            const f = sorgente.indexOf("\n", i);
            return avanza(f < 0 ? sorgente.length : f);
        }
        if (resto === "/*") {
            const f = sorgente.indexOf("*/", i + 2);
            return avanza(f < 0 ? sorgente.length : f + 2);
        }
        if (/[A-Za-z_$]/.test(c)) {
            const id = /^[A-Za-z_$][A-Za-z0-9_$]*/.exec(sorgente.slice(i))[0];
            const dopo = i + id.length;
            if (!ts && sorgente[dopo] === '"' && /^(u8|u|U|L)?R$/.test(id)) {
                const delimitatore = /^"([^(\s]*)\(/.exec(sorgente.slice(dopo))[1];
                const apertura = dopo + delimitatore.length + 2;
                const chiusura = sorgente.indexOf(")" + delimitatore + '"', apertura);
                const testo = sorgente.slice(apertura, chiusura);
                gettoni.push({ tipo: "testo", testo, riga: inizio });
                return avanza(chiusura + delimitatore.length + 2);
            }
            if (!ts && sorgente[dopo] === '"' && PREFISSI_CPP.has(id)) return avanza(dopo);
            gettoni.push({ tipo: "id", valore: id, riga: inizio });
            return avanza(dopo);
        }
        if (/[0-9]/.test(c) || (c === "." && /[0-9]/.test(sorgente[i + 1] ?? ""))) {
            const numero = ts ? /^[0-9A-Za-z_.]+/ : /^([0-9A-Za-z_.]|'(?=[0-9A-Za-z]))+/;
            gettoni.push({ tipo: "numero", riga: inizio });
            return avanza(i + numero.exec(sorgente.slice(i))[0].length);
        }
        if (c === '"' || (c === "'" && ts)) {
            const f = fineStringa(i + 1, c);
            const corpo = sorgente.slice(i + 1, f);
            const testo = ts ? decodificaTs(corpo) : decodificaCpp(corpo);
            gettoni.push({ tipo: "testo", testo, riga: inizio });
            return avanza(f + 1);
        }
        if (c === "'") {
            gettoni.push({ tipo: "carattere", riga: inizio });
            return avanza(fineStringa(i + 1, c) + 1);
        }
        if (c === "`" && ts) {
            const posto = gettoni.length;
            const { fine, letterale } = modello();
            const g = letterale
                ? { tipo: "testo", testo: decodificaTs(sorgente.slice(i + 1, fine)), riga: inizio }
                : { tipo: "modello", riga: inizio };
            // Calls inside "${ }" stay, after the template that holds them.
            gettoni.splice(posto, 0, g);
            return avanza(fine + 1);
        }
        if (c === "/" && ts && regexPermessa()) {
            let j = i + 1;
            let classe = false;
            while (j < sorgente.length && sorgente[j] !== "\n" && (classe || sorgente[j] !== "/")) {
                if (sorgente[j] === "\\") j++;
                else if (sorgente[j] === "[") classe = true;
                else if (sorgente[j] === "]") classe = false;
                j++;
            }
            gettoni.push({ tipo: "regex", riga: inizio });
            return avanza(j + 1 + /^[a-z]*/.exec(sorgente.slice(j + 1))[0].length);
        }
        gettoni.push({ tipo: "punt", valore: c, riga: inizio });
        return avanza(i + 1);
    };
    while (i < sorgente.length) passo();
    return gettoni;
}

// The arguments of the call whose "(" is at gettoni[da]: each a list of tokens.
function argomenti(gettoni, da) {
    const lista = [[]];
    let profondita = 0;
    for (let k = da + 1; k < gettoni.length; k++) {
        const g = gettoni[k];
        if (g.tipo === "punt" && "([{".includes(g.valore)) profondita++;
        if (g.tipo === "punt" && ")]}".includes(g.valore)) {
            if (profondita === 0) return lista;
            profondita--;
        }
        if (g.tipo === "punt" && g.valore === "," && profondita === 0) lista.push([]);
        else lista[lista.length - 1].push(g);
    }
    return lista;
}

// An argument made only of literal texts (side by side in C++, joined by "+" in TypeScript).
function letterale(argomento, ts) {
    const testi = argomento.filter((g) => g.tipo === "testo");
    const altri = argomento.filter((g) => g.tipo !== "testo" && !(ts && g.valore === "+"));
    if (testi.length === 0 || altri.length > 0) return undefined;
    return testi.map((g) => g.testo).join("");
}

// The literal keys in a source: [{chiave, riga}], and how many key arguments are not literal.
export function chiavi(sorgente, ts) {
    const gettoni = lessa(sorgente, ts);
    const trovate = [];
    let altre = 0;
    gettoni.forEach((g, k) => {
        if (g.tipo !== "id" || (g.valore !== "traduci" && g.valore !== "plurale")) return;
        if (gettoni[k + 1]?.tipo !== "punt" || gettoni[k + 1].valore !== "(") return;
        const lista = argomenti(gettoni, k + 1);
        // plurale(n, singular, plural): both texts are keys.
        const posti = g.valore === "traduci" ? [0] : [1, 2];
        for (const p of posti) {
            if (!lista[p] || lista[p].length === 0) continue;
            const chiave = letterale(lista[p], ts);
            if (chiave === undefined) altre++;
            else trovate.push({ chiave, riga: lista[p][0].riga });
        }
    });
    return { trovate, altre };
}

function* sorgenti(cartella) {
    for (const voce of readdirSync(cartella, { withFileTypes: true })) {
        if (SALTATE.has(voce.name)) continue;
        const percorso = join(cartella, voce.name);
        if (voce.isDirectory()) yield* sorgenti(percorso);
        else if (/\.(cpp|h|ts)$/.test(voce.name) && !/(_test\.cpp|\.test\.ts)$/.test(voce.name))
            yield percorso;
    }
}

export function controlla(radice, catalogo) {
    const noti = new Set(Object.keys(JSON.parse(readFileSync(catalogo, "utf8"))));
    const mancanti = [];
    let controllate = 0;
    let altre = 0;
    for (const file of sorgenti(radice)) {
        const esito = chiavi(readFileSync(file, "utf8"), file.endsWith(".ts"));
        altre += esito.altre;
        for (const { chiave, riga } of esito.trovate) {
            controllate++;
            if (!noti.has(chiave))
                mancanti.push(`${relative(radice, file)}:${riga}: ${JSON.stringify(chiave)}`);
        }
    }
    return { mancanti, controllate, altre };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
    const opzione = (nome, base) => {
        const k = process.argv.indexOf(nome);
        return k < 0 ? base : process.argv[k + 1];
    };
    const radice = opzione("--radice", ".");
    const { mancanti, controllate, altre } = controlla(
        radice,
        opzione("--catalogo", join(radice, "assets/catalogo.json")),
    );
    for (const m of mancanti) console.error(`${m} non è nel catalogo`);
    console.log(
        `${controllate} testi letterali controllati, ${mancanti.length} mancanti; ` +
            `${altre} non letterali`,
    );
    process.exitCode = mancanti.length > 0 ? 1 : 0;
}
