// Dates, addresses and the little badges of a login, in the interface language.

import { linguaAttuale, type Lingua } from "../messaggi";

export type ValoreData = Date | number | string | null | undefined;

const LOCALI: Record<Lingua, string> = { it: "it-IT", en: "en-GB" };
const GIORNO: Intl.DateTimeFormatOptions = { day: "2-digit", month: "2-digit", year: "numeric" };
const ORA: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" };

// A list formats a date per row: the formatters are made once per language and form.
const formattatori = new Map<string, Intl.DateTimeFormat>();
function formato(lingua: Lingua, forma: "giorno" | "ora" | "entrambi"): Intl.DateTimeFormat {
    const chiave = `${lingua} ${forma}`;
    let f = formattatori.get(chiave);
    if (f === undefined) {
        const opzioni = forma === "giorno" ? GIORNO : forma === "ora" ? ORA : { ...GIORNO, ...ORA };
        f = new Intl.DateTimeFormat(LOCALI[lingua], opzioni);
        formattatori.set(chiave, f);
    }
    return f;
}

// null for no date at all (shown as "—").
function leggiData(valore: ValoreData): Date | null {
    if (valore === null || valore === undefined || valore === "") return null;
    return valore instanceof Date ? valore : new Date(valore);
}

// Day, month, year, hour and minute, or "—" for no date and the value itself for an invalid one.
export function formattaDataOra(valore: ValoreData, lingua: Lingua = linguaAttuale()): string {
    const data = leggiData(valore);
    if (data === null) return "—";
    if (Number.isNaN(data.getTime())) return String(valore);
    return formato(lingua, "entrambi").format(data);
}

// Day, month and year alone.
export function formattaData(valore: ValoreData, lingua: Lingua = linguaAttuale()): string {
    const data = leggiData(valore);
    if (data === null) return "—";
    if (Number.isNaN(data.getTime())) return String(valore);
    return formato(lingua, "giorno").format(data);
}

function stessoGiorno(a: Date, b: Date): boolean {
    return (
        a.getFullYear() === b.getFullYear() &&
        a.getMonth() === b.getMonth() &&
        a.getDate() === b.getDate()
    );
}

// "oggi 14:05" / "ieri 14:05" (English "today" / "yesterday"), else the date alone. Those two
// words are written here, not looked up: the form belongs with the date.
export function formattaQuando(
    valore: ValoreData,
    adesso: Date = new Date(),
    lingua: Lingua = linguaAttuale(),
): string {
    const data = leggiData(valore);
    if (data === null) return "—";
    if (Number.isNaN(data.getTime())) return String(valore);
    const ieri = new Date(adesso.getFullYear(), adesso.getMonth(), adesso.getDate() - 1);
    const giorno = stessoGiorno(data, adesso)
        ? (lingua === "en" ? "today" : "oggi")
        : stessoGiorno(data, ieri)
          ? (lingua === "en" ? "yesterday" : "ieri")
          : null;
    if (giorno === null) return formato(lingua, "giorno").format(data);
    return `${giorno} ${formato(lingua, "ora").format(data)}`;
}

// The host name without a first label "www"; an address without a scheme is read as https.
// What cannot be read as an address comes back as it was.
export function dominioDi(indirizzo: string): string {
    const testo = indirizzo.trim();
    try {
        const conSchema = /^[a-z][a-z0-9+.-]*:\/\//i.test(testo) ? testo : `https://${testo}`;
        const host = new URL(conSchema).hostname;
        if (host === "") return indirizzo;
        return host.startsWith("www.") ? host.slice(4) : host;
    } catch {
        return indirizzo;
    }
}

// The first letter or digit, upper-cased, or "?".
export function inizialeDi(testo: string): string {
    const trovata = /[\p{L}\p{N}]/u.exec(testo);
    return trovata === null ? "?" : trovata[0].toUpperCase();
}

// The four container colours of the badges, from the theme.
export const COLORI_CONTENITORE = [
    "var(--primario-tenue)",
    "var(--pericolo-tenue)",
    "var(--evidenza)",
    "var(--superficie-alta)",
] as const;

// The same text always gets the same colour: h = h·31 + code over every UTF-16 unit, kept as
// an unsigned 32-bit value.
export function indiceColore(testo: string): number {
    let h = 0;
    for (let i = 0; i < testo.length; i++) h = (Math.imul(h, 31) + testo.charCodeAt(i)) >>> 0;
    return h % COLORI_CONTENITORE.length;
}

export function coloreDi(testo: string): string {
    return COLORI_CONTENITORE[indiceColore(testo)] ?? COLORI_CONTENITORE[0];
}
