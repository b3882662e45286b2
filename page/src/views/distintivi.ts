// The badges of a Bunch card and of its replica rows, from the snapshot alone: which one wins,
// with which words and tone. No DOM here, so the page tests read them as they are.

import { plurale, traduci } from "../messaggi";
import { formattaDataOra, formattaQuando } from "../shell/formati";
import type { BunchNoto, CopiaNota } from "../shell/stato";

// "nota" is plain text beside the badges: the engine's words about the last alignment.
export type Tono = "successo" | "avviso" | "pericolo" | "primario" | "tenue" | "nota";

export interface Distintivo {
    testo: string;
    tono: Tono;
    suggerimento?: string;
}

const GIORNO_MS = 86_400_000;

// Every replica is a tombstone: the Bunch was deleted on another device.
export function cancellatoAltrove(b: BunchNoto): boolean {
    return b.copie.length > 0 && b.copie.every((c) => c.lapide !== undefined);
}

export function copieAttive(b: BunchNoto): number {
    return b.copie.filter((c) => c.attiva).length;
}

// The card's state: the first that applies.
export function distintivoBunch(b: BunchNoto, aperta: boolean): Distintivo {
    if (cancellatoAltrove(b)) return { testo: traduci("Cancellato altrove"), tono: "pericolo" };
    if (aperta) return { testo: traduci("Aperto"), tono: "primario" };
    if (b.inAttesa > 0) return { testo: traduci("{0} da allineare", b.inAttesa), tono: "avviso" };
    return { testo: traduci("Allineata"), tono: "successo" };
}

// Whole days since the last alignment, or null when it never was or cannot be read.
export function giorniDa(quando: string | undefined, adesso: number): number | null {
    if (quando === undefined) return null;
    const t = Date.parse(quando);
    if (Number.isNaN(t)) return null;
    return Math.max(0, Math.floor((adesso - t) / GIORNO_MS));
}

// A replica that waits for changes and was last aligned a day ago or more: "non vista".
function nonVista(c: CopiaNota, adesso: number): number | null {
    if (!c.inAttesa) return null;
    const giorni = giorniDa(c.ultimoAllineamento, adesso);
    return giorni !== null && giorni >= 1 ? giorni : null;
}

// The row's main badge: the first that applies.
export function distintivoCopia(c: CopiaNota, attive: number, adesso: number): Distintivo {
    if (c.lapide !== undefined)
        return { testo: traduci("Lapide: Bunch cancellato altrove"), tono: "pericolo" };
    if (c.morta === true) return { testo: traduci("Dichiarata morta"), tono: "pericolo" };
    if (c.dissociata === true) return { testo: traduci("Dissociata"), tono: "tenue" };
    const giorni = nonVista(c, adesso);
    if (giorni !== null)
        return {
            testo: plurale(giorni, "non vista da {0} giorno", "non vista da {0} giorni"),
            tono: "avviso",
        };
    if (c.inAttesa) {
        const d: Distintivo = { testo: traduci("Da allineare"), tono: "avviso" };
        if (c.ultimoEsito !== undefined) d.suggerimento = testoUltimoEsito(c.ultimoEsito);
        return d;
    }
    if (c.ultimoAllineamento !== undefined)
        return {
            testo: traduci("Allineata {0}", formattaQuando(c.ultimoAllineamento, new Date(adesso))),
            tono: "successo",
        };
    if (c.attiva && attive === 1) return { testo: traduci("Unica replica"), tono: "tenue" };
    return { testo: traduci("Mai allineata"), tono: "tenue" };
}

// The engine keeps a replica's last outcome in its own words, "state: cause"; each part is
// shown in the user's language where the catalogue has it.
export function testoUltimoEsito(esito: string): string {
    const due = esito.indexOf(": ");
    if (due < 0) return traduci(esito);
    return `${traduci(esito.slice(0, due))}: ${traduci(esito.slice(due + 2))}`;
}

// Every badge of a row, in order: the main one, then the marks beside it.
export function distintiviCopia(
    b: BunchNoto,
    c: CopiaNota,
    inUso: boolean,
    adesso: number,
): Distintivo[] {
    const attive = copieAttive(b);
    const lista = [distintivoCopia(c, attive, adesso)];
    if (b.copiaPreferita === c.id && attive > 1)
        lista.push({ testo: traduci("Preferita"), tono: "primario" });
    if (c.occasionale === true)
        lista.push({
            testo: traduci("Rimovibile"),
            tono: "tenue",
            suggerimento: traduci("Non trattiene l'uscita: si allinea quando torna collegata."),
        });
    // Waiting excludes detached, dead and tombstoned replicas: this goes with the main badge.
    if (nonVista(c, adesso) !== null)
        lista.push({
            testo: traduci("ultima volta {0}", formattaDataOra(c.ultimoAllineamento)),
            tono: "tenue",
        });
    if (inUso) lista.push({ testo: traduci("In uso"), tono: "primario" });
    if (c.ultimoEsito !== undefined && c.ultimoEsito !== "allineata")
        lista.push({ testo: testoUltimoEsito(c.ultimoEsito), tono: "nota" });
    return lista;
}
