// The interface's texts in Italian or English, as on the native side (app/messages): every text
// is written in Italian where it is shown, and that text is its own key in the catalogue.

import catalogo from "../../assets/catalogo.json";

export type Lingua = "it" | "en";
// null and undefined stand for a missing argument and give "".
export type Argomento = string | number | null | undefined;

let lingua: Lingua = "it";
let tabella: Map<string, string> | null = null;

// Built on the first lookup in English; a row that is not a text is left out. A Map, so that
// keys such as "constructor" cannot reach the prototype of the JSON object.
function inglese(): Map<string, string> {
    if (tabella === null) {
        tabella = new Map();
        for (const [chiave, valore] of Object.entries(catalogo as Record<string, unknown>))
            if (typeof valore === "string") tabella.set(chiave, valore);
    }
    return tabella;
}

// "it" or "en"; anything else (a stray stored value) throws and changes nothing.
export function impostaLingua(nuova: Lingua): void {
    if (nuova !== "it" && nuova !== "en") throw new Error(`lingua sconosciuta: ${String(nuova)}`);
    lingua = nuova;
    if (typeof document !== "undefined") document.documentElement.lang = nuova;
}

export function linguaAttuale(): Lingua {
    return lingua;
}

// The text in the current language. Only when arguments are given is every "{n}" replaced by
// argument n, all in one pass, so an argument that reads "{1}" stays as it is.
export function traduci(italiano: string, ...argomenti: Argomento[]): string {
    const testo = lingua === "en" ? (inglese().get(italiano) ?? italiano) : italiano;
    if (argomenti.length === 0) return testo;
    return testo.replace(/\{([0-9]+)\}/g, (_, cifre: string) => {
        const a = argomenti[Number(cifre)];
        return a === null || a === undefined ? "" : String(a);
    });
}

// The singular text only when n is exactly 1 (0 takes the plural), with n as argument {0}.
export function plurale(n: number, singolare: string, plurale: string): string {
    return n === 1 ? traduci(singolare, n) : traduci(plurale, n);
}
